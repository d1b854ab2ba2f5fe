// Save and load of a full project store: 24 projects of 6 scenes each, on a real QSettings
// INI file, the way the studio saves after every edit.
#include "services/store/project_store.h"
#include "services/store/settings_preferences.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace corvana;

namespace {

StudioProject makeProject(int index)
{
    StudioProject project;
    project.id = QStringLiteral("proj_%1").arg(index);
    project.name = QStringLiteral("A 30-second explainer on topic %1").arg(index);
    project.scenes = sampleScenes();
    // Repeats the third sample scene as the closing one, so the sample list must hold at least
    // three. Its end at 27 s matches renderSeconds below.
    project.scenes.append(sampleScenes()[2].copyWith({.startSeconds = 23.0, .endSeconds = 27.0}));
    // The index becomes a two-digit seconds field, kept below 60 by the remainder: project 5 gets
    // 09:15:05.125.
    project.updatedAt =
        QStringLiteral("2025-03-04T09:15:%1.125").arg(index % 60, 2, 10, QChar(u'0'));
    project.renderPath = QStringLiteral("/tmp/corvana-media/render/render.mp4");
    project.renderSeconds = 27.0;
    project.renderBytes = 12'345'678;
    return project;
}

// Member order matters: the store uses the preferences and the preferences use a file in dir, so
// destruction in reverse order removes the folder last.
struct FullStore {
    QTemporaryDir dir;
    SettingsPreferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    ProjectStore store{preferences};
    FullStore()
    {
        for (int i = 0; i < ProjectStore::capacity; ++i)
            store.save(makeProject(i));
    }
};

void BM_SaveIntoFullStore(benchmark::State& state)
{
    FullStore full;
    // Has the id proj_5, which the constructor has already saved, and is built before the loop so
    // that only save() is timed.
    const StudioProject edited = makeProject(5);
    for (auto _ : state)
        full.store.save(edited);
    // Read after the loop, so this load is not part of the measured time.
    state.counters["projects"] = double(full.store.load().size());
}
BENCHMARK(BM_SaveIntoFullStore)->Unit(benchmark::kMillisecond);

void BM_LoadFullStore(benchmark::State& state)
{
    FullStore full;
    // DoNotOptimize keeps the compiler from dropping a result that nothing else reads.
    for (auto _ : state)
        benchmark::DoNotOptimize(full.store.load());
}
BENCHMARK(BM_LoadFullStore)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
