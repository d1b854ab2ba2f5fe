#include "services/media/render_client.h"

#include "models/scene_limits.h"
#include "services/media/media_paths.h"
#include "services/media/render_forms.h"

#include "async_test.h"
#include "fake_tools.h"
#include "media_test.h"
#include "render_test.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvana;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::processRunning;
using test::runAsync;

namespace {

// A render's tools work in a fresh folder that becomes the render folder when it succeeds; the
// paths they were given are compared as they are after that move.
QString settled(QString text)
{
    // Matches the work folder's name with a process id and six characters:
    // "/render.run-4711-aB3xYz/clip_0.mp4" becomes "/render/clip_0.mp4". A name without the
    // number, such as "render.run-cccccc", is left as it is.
    static const QRegularExpression runFolder(u"/render\\.run-[0-9]+-[A-Za-z0-9]{6}"_s);
    // Replaces every match in the text, so a whole list file with several paths is settled in one
    // call. The parameter is a copy, and the caller's string stays as it was.
    return text.replace(runFolder, u"/render"_s);
}

// Settles each argument of one call, so that a path inside a filter graph is handled like one that
// stands alone.
QStringList settled(QStringList call)
{
    for (QString& argument : call)
        argument = settled(argument);
    return call;
}

// The outer index is the number of the call and the inner one the position of the argument; tests
// address both directly, as in calls[1][9]. The record grows over a whole test, so a second
// render's calls follow those of the first.
QList<QStringList> settledCalls(const test::FakeTools& tools, const QString& name)
{
    QList<QStringList> calls = test::recordedCalls(tools, name);
    for (QStringList& call : calls)
        call = settled(call);
    return calls;
}

// A file that cannot be opened reads as "<missing>", which shows up in a failed comparison and
// cannot be mistaken for an empty file.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                          : QStringLiteral("<missing>");
}

// Keeps long lists of plain arguments readable. The items are read as UTF-8 and can be joined to
// lists that hold computed paths.
QStringList strings(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

// Writes a few bytes to the last argument, the output file of every ffmpeg call here.
constexpr const char* writeOutput = "for last do :; done\nprintf 'video' > \"$last\"\n";

// Copies the fixture composer project (with its program's executable bit) below `root`.
QString copyComposerFixture(const QString& root)
{
    const QString source = QStringLiteral(CORVANA_FIXTURES_DIR "/composer/remotion-composer");
    const QString target = root + QStringLiteral("/remotion-composer");
    // The Hidden filter matters: the project's program lies in node_modules/.bin, and a walk
    // without it would pass that folder by.
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Cutting off the length of the source path leaves the part below it with its leading
        // slash, which is then appended to the target.
        const QString copy = target + file.mid(source.size());
        QDir().mkpath(QFileInfo(copy).path());
        // QFile::copy carries the permissions over, and with them the program's executable bit. It
        // does not overwrite, so copying twice below the same root would fail here.
        EXPECT_TRUE(QFile::copy(file, copy)) << qPrintable(copy);
    }
    return target;
}

// Emulates `npx --no NAME ARGS`: runs the project's own node_modules/.bin/NAME, and refuses
// what it would have to download.
constexpr const char* npxBody =
    "pwd > \"$0.cwd\"\n"
    "[ \"$1\" = --no ] || { echo 'npx would install' >&2; exit 1; }\n"
    "shift; name=$1; shift\n"
    "[ -x \"node_modules/.bin/$name\" ] || "
    "{ echo 'npm error could not determine executable to run' >&2; exit 1; }\n"
    "exec \"node_modules/.bin/$name\" \"$@\"";

// Sets an environment variable while it lives.
class ScopedEnv {
public:
    // The old value is read in the initialisers, before the body overwrites it. Only the pointer
    // to the name is kept, so the name must outlive the object; the tests pass string literals.
    ScopedEnv(const char* name, const QString& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_saved(qgetenv(name))
    {
        // The value is stored in the local 8-bit encoding, the form in which child processes find
        // it in their environment.
        qputenv(name, value.toLocal8Bit());
    }
    // A variable that was not set before is removed again instead of being left empty, since
    // programs may treat the two differently. Where two objects change the same variable, they
    // must go in reverse order of creation, as members and locals do.
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }
    // A copy would put the saved value back a second time, perhaps while the first object should
    // still be in force.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_saved;
};

// Unlike readText this does no decoding, so the bytes of a real video can be compared exactly.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Waits, with the event loop running, until `done` holds or ten seconds pass.
template <typename Predicate> bool waitUntil(Predicate done)
{
    // The clock is monotonic, so a change of the system time neither shortens nor prolongs the
    // wait.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) {
        // Handles the events that are pending, for at most 20 ms, and returns at once when there
        // are none. The client's own work goes on here; the short sleep below keeps the loop from
        // spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    // Asks once more after the loop, so a condition that came true in the last round still counts.
    // The predicate is therefore called at least twice and must bear that.
    return done();
}

// The order of the members is part of the set-up: they are made from top to bottom and destroyed
// from bottom to top. Environment changes thus come before the objects that may read them, and are
// undone before the folders they point to are deleted.
class RenderClientTest : public ::testing::Test {
protected:
    // Made before TMPDIR moves, as the fake tools' folder goes on PATH, where a colon splits.
    test::FakeTools tools;
    // Also in the ordinary temporary folder: npm cannot run a project whose path holds ":".
    QTemporaryDir cwd;
    // The user's data and cache folders: kept renders, a composer project, the fallback media
    // folder.
    QTemporaryDir home;
    // Must follow `home`, whose path it uses. With it the data folder, where kept renders and the
    // composer project go, is the test's own and not that of the person running the tests.
    ScopedEnv dataHome{"XDG_DATA_HOME", home.filePath(QStringLiteral("data"))};
    // The folder name is awkward on purpose. It holds a quote, a colon, commas, brackets, a
    // semicolon and a percent sign, which have a meaning of their own in a filter graph, a concat
    // list or a shell, so an unescaped path makes a test fail.
    test::ScopedTempDir temp{QStringLiteral("render it's a: \"test\", [dir]; 100%")};
    // After `temp`, which points the cache at its own folder: the media folder's fallback and
    // the scene cache go to `home` here.
    ScopedEnv cacheHome{"XDG_CACHE_HOME", home.filePath(QStringLiteral("cache"))};
    // Declared before both clients, which are built from it, so it is destroyed after them.
    SystemCommandRunner runner;
    // The two-pass render with nothing cached, whose every tool call is exact; `fast` is the
    // single-encode render with its cache under the test's own folder.
    RenderClient client{runner, RenderOptions{.cacheDirectory = QString(), .singleEncode = false}};
    // Takes the default options. Tests that count or compare single tool calls use `client`
    // instead, as a cached scene would leave calls out.
    RenderClient fast{runner};
    // Read once while the fixture is made, after `temp` has moved the temporary folder, so it
    // names the render folder inside the test's own one.
    QString renderDir = mediaRenderDir();
    QString savedCwd = QDir::currentPath();

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a
        // folder that was not made.
        ASSERT_TRUE(temp.isValid());
        // The working folder is never searched for a composer project; a test may plant one.
        QDir::setCurrent(cwd.path());
    }
    // Runs before the members are destroyed, so the process has left `cwd` by the time that folder
    // is deleted.
    void TearDown() override { QDir::setCurrent(savedCwd); }

    // Gives a path as it is after a successful render has moved its folder into place. While a
    // render is running, its files are still in the run folder and not here.
    QString work(const QString& name) const { return renderDir + u'/' + name; }
    // What is left of the render folders: the render folder and nothing else.
    QStringList workFolders() const
    {
        // Gives bare names sorted by name, so a test can compare the whole list. A finished or
        // failed render that left its run folder behind shows up as an extra entry.
        return QDir(temp.path() + u"/corvana-media"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// Builds the exact argument list expected for one scene's clip. `audio` is either the narration
// file or a source of silence; both are the second input, so the mapping of 1:a:0 holds for
// either. The filter apad goes on without end, and only -t with `seconds` stops the clip.
QStringList clipArguments(const QString& colour, const QStringList& audio, const QString& chain,
                          const QString& seconds, const QString& clip)
{
    return QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-y"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"),        QStringLiteral("-i"), colour} +
           audio +
           QStringList{QStringLiteral("-vf"),
                       chain,
                       QStringLiteral("-af"),
                       QStringLiteral("apad"),
                       QStringLiteral("-map"),
                       QStringLiteral("0:v:0"),
                       QStringLiteral("-map"),
                       QStringLiteral("1:a:0"),
                       QStringLiteral("-c:v"),
                       QStringLiteral("libx264"),
                       QStringLiteral("-crf"),
                       QStringLiteral("20"),
                       QStringLiteral("-preset"),
                       QStringLiteral("medium"),
                       QStringLiteral("-pix_fmt"),
                       QStringLiteral("yuv420p"),
                       QStringLiteral("-c:a"),
                       QStringLiteral("aac"),
                       QStringLiteral("-ar"),
                       QStringLiteral("44100"),
                       QStringLiteral("-ac"),
                       QStringLiteral("2"),
                       QStringLiteral("-t"),
                       seconds,
                       clip};
}

} // namespace

// Uses three scenes that differ in what sets their length: a narration longer than the scene, a
// scene longer than its narration, and an empty scene. Every later number, from frame counts to
// the total, follows from the three lengths 5.3, 6.0 and 4.0 s.
TEST_F(RenderClientTest, FastRenderRunsEachSceneThenTheCrossfadeJoin)
{
    // The client calls say as "-v VOICE -o FILE -- TEXT", so $4 is the output file and $6 the
    // text. The other say scripts here count on the same positions.
    test::addRecordingTool(tools, QStringLiteral("say"), "printf 'FORM' > \"$4\"");
    // Reports 5 s for the first narration and 2 s for any other, so the two narrated scenes fall
    // on either side of the choice between narration and scene length.
    tools.add(QStringLiteral("afinfo"), "case \"$1\" in *narr_0.aiff) echo 'estimated duration: "
                                        "5.0 sec';; *) echo 'estimated duration: 2 sec';; esac");
    test::addRecordingTool(tools, QStringLiteral("ffmpeg"), writeOutput);

    const Json payload = Json::parse(R"([
        {"title":"Intro"},
        {"title":"Population","type":"stat_card","headline":"8.1B","subtitle":"People",
         "seconds":6,"accent":"#A78BFA"},
        {}
    ])");
    // Collects phase, scene and count as text. Scene numbers start at 0 here, while error messages
    // count from 1, and the join belongs to no scene and reports -1.
    QStringList progress;
    const RenderResult result = runAsync(client.render(
        test::renderJob(payload, QStringLiteral("ffmpeg"), QStringLiteral("Bad News")),
        [&progress](const RenderProgress& p) {
            progress.append(renderPhaseName(p.phase) + u' ' + QString::number(p.scene) + u'/' +
                            QString::number(p.sceneCount));
        }));

    // Every scene is narrated before the first is encoded.
    EXPECT_EQ(progress, strings({"narrating 0/3", "narrating 1/3", "encoding 0/3", "encoding 1/3",
                                 "encoding 2/3", "joining -1/3"}));

    // Only scenes with text are narrated; the text comes after the end of the options.
    // Two scenes are spoken at once, so their calls are in either order.
    QList<QStringList> said = settledCalls(tools, QStringLiteral("say"));
    // Sorts by argument 3, the output path, which puts narr_0.aiff before narr_1.aiff however the
    // two processes were scheduled.
    std::sort(said.begin(), said.end(),
              [](const QStringList& a, const QStringList& b) { return a.value(3) < b.value(3); });
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[0], (QStringList{QStringLiteral("-v"), QStringLiteral("Bad News"),
                                    QStringLiteral("-o"), work(QStringLiteral("narr_0.aiff")),
                                    QStringLiteral("--"), QStringLiteral("Intro")}));
    // The headline and the subtitle are joined with ". " into one text, so the voice pauses
    // between them.
    EXPECT_EQ(said[1].last(), u"8.1B. People");

    // The title stands in for the missing headline, and repeats as the kicker.
    EXPECT_EQ(readText(work(QStringLiteral("kick_0.txt"))), u"INTRO");
    EXPECT_EQ(readText(work(QStringLiteral("head_0.txt"))), u"Intro");
    // No file is written for an absent text, and the expected filter chain of this scene
    // accordingly has no third drawtext.
    EXPECT_FALSE(QFile::exists(work(QStringLiteral("sub_0.txt"))));
    EXPECT_EQ(readText(work(QStringLiteral("sub_1.txt"))), u"People");

    const QList<QStringList> calls = settledCalls(tools, QStringLiteral("ffmpeg"));
    // Three clips, five pieces and the final join. The pieces alternate along the film: body 0,
    // join 1, body 1, join 2, body 2, at the indexes 3 to 7.
    ASSERT_EQ(calls.size(), 3 + 5 + 1);
    // Paths inside a filter graph need the graph's own escaping, while the same paths as plain
    // arguments stay as they are. The expected text uses the production helper for that, so this
    // test fixes where paths are escaped and not how.
    const QString font = render_forms::filterGraphValue(RenderClient::fastRenderFont());
    const auto text = [&](const char* name) {
        return render_forms::filterGraphValue(work(QString::fromLatin1(name)));
    };
    // Narration of 5.0 s: a 5.3 s clip.
    EXPECT_EQ(calls[0],
              clipArguments(
                  QStringLiteral("color=c=0x0F172A:s=1920x1080:rate=30:duration=5.3"),
                  {QStringLiteral("-i"), work(QStringLiteral("narr_0.aiff"))},
                  u"vignette=PI/4.5,drawbox=x=(iw-96)/2:y=432:w=96:h=6:color=0x22D3EE@1:t=fill,"
                  "drawtext=fontfile="_s +
                      font + u":textfile="_s + text("kick_0.txt") +
                      u":expansion=none:fontcolor=0x22D3EE:fontsize=32:x=(w-text_w)/2:y=356:"
                      "alpha='if(lt(t,0.3),t/0.3,1)',drawtext=fontfile="_s +
                      font + u":textfile="_s + text("head_0.txt") +
                      u":expansion=none:fontcolor=0xE2E8F0:fontsize=98:x=(w-text_w)/2:y=486:"
                      "alpha='if(lt(t,0.45),t/0.45,1)':shadowcolor=black@0.6:shadowx=0:shadowy=3,"
                      "fade=t=in:st=0:d=0.5"_s,
                  QStringLiteral("5.3"), work(QStringLiteral("clip_0.mp4"))));
    // 6 s with a 2 s narration stays 6 s; the stat card's subtitle sits at 486 + 124 + 30.
    EXPECT_EQ(calls[1][5], u"color=c=0x0F172A:s=1920x1080:rate=30:duration=6.0");
    // In a narrated scene's call the sound input takes two arguments, so index 5 is the colour
    // source and index 9 the filter chain. The scene's own accent replaces 0x22D3EE, and a stat
    // card sets its headline at size 124 where the first scene has 98.
    EXPECT_TRUE(calls[1][9].contains(u"fontcolor=0xA78BFA:fontsize=124:"));
    EXPECT_TRUE(calls[1][9].contains(u"fontsize=44:x=(w-text_w)/2:y=640:"));
    // An empty scene: silence, the vignette and the last clip's fade-out.
    EXPECT_EQ(calls[2],
              clipArguments(QStringLiteral("color=c=0x0F172A:s=1920x1080:rate=30:duration=4.0"),
                            strings({"-f", "lavfi", "-i",
                                     "anullsrc=channel_layout=stereo:sample_rate=44100"}),
                            QStringLiteral("vignette=PI/4.5,fade=t=out:st=3.40:d=0.6"),
                            QStringLiteral("4.0"), work(QStringLiteral("clip_2.mp4"))));
    // The join: each clip's body and each half-second crossfade of neighbours in a run of its
    // own (159, 180 and 120 frames; joins of 15), then the pieces copied with one sound track.
    const QStringList x264 =
        strings({"-c:v", "libx264", "-crf", "20", "-preset", "medium", "-pix_fmt", "yuv420p"});
    // Every piece is encoded with the same x264 settings and without sound. Equal settings are
    // what lets the last call put the pieces together by copying the video.
    const auto piece = [&](const QStringList& inputs, const QString& graph, const char* name) {
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-y")};
        for (const QString& input : inputs)
            arguments << QStringLiteral("-i") << work(input);
        return arguments +
               QStringList{QStringLiteral("-filter_complex"), graph + u"[piece]"_s,
                           QStringLiteral("-map"), QStringLiteral("[piece]")} +
               x264 + QStringList{QStringLiteral("-an"), work(QString::fromLatin1(name))};
    };
    // 5.3 s at 30 frames a second are 159 frames. The last 15 belong to the crossfade into the
    // next clip, so the body ends before frame 144.
    EXPECT_EQ(calls[3],
              piece({u"clip_0.mp4"_s},
                    u"[0:v]trim=start_frame=0:end_frame=144,setpts=PTS-STARTPTS"_s, "body_0.mp4"));
    // Both inputs of the crossfade are exactly as long as the fade: the tail runs from frame 144
    // to the end at 159, the head is the next clip's first 15 frames. That is why the fade starts
    // at offset 0 and lasts 15/30 = 0.500 s.
    EXPECT_EQ(calls[4], piece({u"clip_0.mp4"_s, u"clip_1.mp4"_s},
                              u"[0:v]trim=start_frame=144,setpts=PTS-STARTPTS[tail];"
                              "[1:v]trim=end_frame=15,setpts=PTS-STARTPTS[head];"
                              "[tail][head]xfade=transition=fade:duration=0.500:offset=0"_s,
                              "join_1.mp4"));
    // A clip in the middle gives up 15 frames at each end: of its 180 frames, 15 up to 165 remain.
    EXPECT_EQ(calls[5],
              piece({u"clip_1.mp4"_s},
                    u"[0:v]trim=start_frame=15:end_frame=165,setpts=PTS-STARTPTS"_s, "body_1.mp4"));
    // The last clip has no successor and runs to its end at frame 120. All pieces together make
    // 144 + 15 + 150 + 15 + 105 = 429 frames, or 14.3 s, which is the length reported below.
    EXPECT_EQ(calls[7][calls[7].indexOf(QStringLiteral("-filter_complex")) + 1],
              u"[0:v]trim=start_frame=15:end_frame=120,setpts=PTS-STARTPTS[piece]");
    // Input 0 is the list of pieces, so the clips start at input 1 while their labels start at s0.
    // Padding and then trimming makes each sound track exactly as long as its clip; a track that
    // was a little off would shift everything after it.
    const auto sound = [](int input, const char* seconds) {
        return u"[%1:a]aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo,apad,"
               "atrim=end=%2[s%3]"_s.arg(input)
                   .arg(QString::fromLatin1(seconds))
                   .arg(input - 1);
    };
    // The pictures come from the concat list by copy, the sound from the clips through crossfades
    // of the same 0.5 s as the pictures. The option -safe 0 is needed because the list holds
    // absolute paths, which the concat reader otherwise refuses.
    EXPECT_EQ(
        calls[8],
        (QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                     QStringLiteral("-i"), work(QStringLiteral("joined.txt"))} +
         QStringList{QStringLiteral("-i"), work(QStringLiteral("clip_0.mp4")), QStringLiteral("-i"),
                     work(QStringLiteral("clip_1.mp4")), QStringLiteral("-i"),
                     work(QStringLiteral("clip_2.mp4")), QStringLiteral("-filter_complex"),
                     sound(1, "5.3") + u';' + sound(2, "6.0") + u';' + sound(3, "4.0") +
                         u";[s0][s1]acrossfade=d=0.500[x1];[x1][s2]acrossfade=d=0.500[x2]"_s,
                     QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-map"),
                     QStringLiteral("[x2]")} +
         strings({"-c:v", "copy", "-c:a", "aac"}) +
         QStringList{work(QStringLiteral("render.mp4"))}));

    EXPECT_EQ(result.path, work(QStringLiteral("render.mp4")));
    // Each of the two crossfades shortens the film by half a second: 15.3 - 1.0 = 14.3.
    EXPECT_DOUBLE_EQ(result.seconds, 5.3 + 6.0 + 4.0 - 1.0);
    // The last fake call wrote the five bytes of "video", so the size is that of the file on disk.
    EXPECT_EQ(result.bytes, 5);
}

TEST_F(RenderClientTest, TwoScenesAreSpokenAtOnceAndAFailureWaitsForTheOther)
{
    // The first scene's voice takes a second; the second's fails at once.
    const QString log = tools.path() + u"/spoken.log"_s;
    // Each voice logs its start and end with the text from $6. The first sleeps between the two
    // and the second logs its end before it fails, so the order of the lines shows which one the
    // client waited for.
    tools.add(u"say"_s, "echo \"start $6\" >> '" + log.toLocal8Bit() +
                            "'\n"
                            "case \"$6\" in One*) sleep 1;; esac\n"
                            "echo \"end $6\" >> '" +
                            log.toLocal8Bit() +
                            "'\n"
                            "case \"$6\" in Two*) echo 'no voice' >&2; exit 1;; esac\n"
                            "printf 'FORM' > \"$4\"");
    test::addRecordingTool(tools, u"ffmpeg"_s, writeOutput);
    const Json payload =
        Json::parse(R"([{"headline":"One","seconds":2},{"headline":"Two","seconds":2}])");
    try {
        // The limit of 60 s turns a render that would never return into a failed test.
        runAsync(client.render(test::renderJob(payload, u"ffmpeg"_s, u"Fred"_s)), 60s);
        FAIL() << "the render succeeded";
    } catch (const RenderException& error) {
        // The message counts scenes from 1 and carries the tool's name and what it wrote to its
        // error output.
        EXPECT_EQ(error.message(), u"Narration failed for scene 2 (say: no voice)");
    }
    // The second started while the first was speaking, and the failure was reported only once
    // the first had ended: no narration is left running after a failed render.
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString spoken = QString::fromUtf8(file.readAll());
    QStringList lines = spoken.split(u'\n', Qt::SkipEmptyParts);
    // Two starts and two ends: neither voice was left out or killed halfway.
    ASSERT_EQ(lines.size(), 4) << spoken.toStdString();
    // The sleeping voice ends last. Had the failure ended the render at once, its last line would
    // be absent here, as the log is read right after the render returns.
    EXPECT_EQ(lines.takeLast(), u"end One") << spoken.toStdString();
    lines.sort(); // the two start in either order
    EXPECT_EQ(lines, (QStringList{u"end Two"_s, u"start One"_s, u"start Two"_s}));
    EXPECT_TRUE(test::recordedCalls(tools, u"ffmpeg"_s).isEmpty()) << "nothing encoded";
}

TEST_F(RenderClientTest, OneSceneIsCopiedAndAFailedJoinIsConcatenated)
{
    tools.add(QStringLiteral("say"), "printf 'FORM' > \"$4\"");
    tools.add(QStringLiteral("afinfo"), "echo 'estimated duration: 1 sec'");
    // The call is matched with a space added at both ends, so ' -filter_complex ' is found only as
    // a whole argument, wherever it stands. Any other call writes its output file as usual.
    test::addRecordingTool(
        tools, QStringLiteral("ffmpeg"),
        "case \" $* \" in *' -filter_complex '*) echo 'xfade: no' >&2; exit 1;; esac\n" +
            QByteArray(writeOutput));

    const RenderResult single = runAsync(client.render(test::renderJob(
        Json::parse(R"([{"seconds":2}])"), QStringLiteral("ffmpeg"), QStringLiteral("Alex"))));
    QList<QStringList> calls = settledCalls(tools, QStringLiteral("ffmpeg"));
    // The clip and a plain copy of it: one scene has nothing to crossfade with, so the failing
    // option is not used and the length stays 2.0.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1], (QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-y"),
                                     QStringLiteral("-i"), work(QStringLiteral("clip_0.mp4")),
                                     QStringLiteral("-c"), QStringLiteral("copy"),
                                     work(QStringLiteral("render.mp4"))}));
    EXPECT_EQ(single.seconds, 2.0);

    // Asks for remotion, but neither npx nor a composer project is set up here, so the render
    // takes the ffmpeg path and its calls can be compared with those of the first.
    const RenderResult joined = runAsync(
        client.render(test::renderJob(Json::parse(R"([{"seconds":2},{"seconds":3}])"),
                                      QStringLiteral("remotion"), QStringLiteral("Alex"))));
    calls = settledCalls(tools, QStringLiteral("ffmpeg"));
    // The record still holds the two calls of the first render. The second adds two clips, the
    // failed first piece and the concatenation. The first clip's 2 s are 60 frames, of which the
    // body would have taken 60 - 15 = 45.
    ASSERT_EQ(calls.size(), 6);
    // The first piece of the crossfaded join fails; the clips are concatenated instead.
    EXPECT_EQ(calls[4][calls[4].indexOf(QStringLiteral("-filter_complex")) + 1],
              u"[0:v]trim=start_frame=0:end_frame=45,setpts=PTS-STARTPTS[piece]");
    const QString list = work(QStringLiteral("concat.txt"));
    EXPECT_EQ(calls[5],
              (QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                           QStringLiteral("0"), QStringLiteral("-i"), list, QStringLiteral("-c"),
                           QStringLiteral("copy"), work(QStringLiteral("render.mp4"))}));
    // The work folder's name holds a quote; the list escapes it.
    QString expected;
    // Inside single quotes a concat list has no escape for a quote: the quote is closed, an
    // escaped one is written, and the quoting starts again. The folder part "it's a" thus becomes
    // "it'\''s a".
    for (const char* clip : {"clip_0.mp4", "clip_1.mp4"})
        expected +=
            u"file '"_s + work(QString::fromLatin1(clip)).replace(u"'"_s, u"'\\''"_s) + u"'\n"_s;
    // The list was written before the folder was moved, so its paths still name the run folder and
    // have to be settled before they are compared.
    EXPECT_EQ(settled(readText(list)), expected);
    // Clips that are concatenated do not overlap, so 2 + 3 s stay 5.0, where a crossfaded film
    // would last 4.5 s.
    EXPECT_EQ(joined.seconds, 5.0);
    EXPECT_EQ(joined.bytes, 5);
}

// A payload is refused as it is read (render_job_test); a job made from the studio's scenes, or
// by hand, is checked by the renderer itself.
TEST_F(RenderClientTest, BadJobsFailBeforeAnyToolRuns)
{
    // Both tools would succeed if they were called, so only the recorded calls can show that a
    // refused job got as far as a tool.
    test::addRecordingTool(tools, QStringLiteral("say"), "exit 0");
    test::addRecordingTool(tools, QStringLiteral("ffmpeg"), "exit 0");
    // Sets the end of the scene and nothing else about its time, so the number passed in is the
    // one that the messages report as "seconds".
    const auto studioScene = [](double seconds, const QString& subtitle = QString()) {
        Scene scene;
        scene.endSeconds = seconds;
        scene.subtitle = subtitle;
        return scene;
    };
    QList<Scene> tooMany;
    // The comparison with <= makes one scene more than the limit: 201 where 200 are allowed.
    for (int i = 0; i <= scene_limits::maxRenderScenes; ++i)
        tooMany.append(studioScene(1));
    // The bad values lie on or just past a limit: 0, 600.5 and one character too many. In one job
    // the first scene is good and the second bad, which shows that the message names the right
    // scene. The runtimes vary because the check applies to each of them.
    const struct {
        RenderJob job;
        const char* message;
    } refused[] = {
        {RenderJob{}, "nothing to render: the payload has no scenes"},
        {RenderJob::fromScenes(tooMany, RenderRuntime::ffmpeg, u"Alex"_s),
         "the payload has 201 scenes; at most 200 can be rendered"},
        {RenderJob::fromScenes({studioScene(1), studioScene(0)}, RenderRuntime::motion, u"Alex"_s),
         "scene 2: \"seconds\" must be a number above 0 and at most 600, but is 0"},
        {RenderJob::fromScenes({studioScene(600.5)}, RenderRuntime::remotion, u"Alex"_s),
         "scene 1: \"seconds\" must be a number above 0 and at most 600, but is 600.5"},
        {RenderJob::fromScenes({studioScene(1, QString(scene_limits::maxTextLength + 1, u'a'))},
                               RenderRuntime::ffmpeg, u"Alex"_s),
         "scene 1: \"subtitle\" has 10001 characters; at most 10000 are allowed"},
    };
    for (const auto& c : refused) {
        try {
            runAsync(client.render(c.job));
            ADD_FAILURE() << "expected RenderException: " << c.message;
        } catch (const RenderException& error) {
            EXPECT_EQ(error.message().toStdString(), c.message);
        }
        // A refused job must not leave the client marked as busy, or the next job in this loop
        // would be turned away for the wrong reason.
        EXPECT_FALSE(client.isRendering());
    }
    EXPECT_TRUE(settledCalls(tools, QStringLiteral("say")).isEmpty());
    EXPECT_TRUE(settledCalls(tools, QStringLiteral("ffmpeg")).isEmpty());
}

// Goes through the states in which a composer project can be found: none, one in the wrong place,
// a complete one, and one without its program. npx is on PATH throughout, so the project alone
// decides.
TEST_F(RenderClientTest, RuntimesOfferTheComposerOnlyWhenItCanRun)
{
    tools.add(QStringLiteral("npx"), npxBody);
    // npx by itself is not enough; with no project to run it in, the list ends at the two ffmpeg
    // runtimes.
    EXPECT_EQ(runAsync(client.runtimes()), strings({"ffmpeg", "motion"}));

    // One planted in the working folder is never run.
    copyComposerFixture(cwd.path());
    // SetUp made `cwd` the working folder, so the copy lies where a lookup by relative path would
    // find it.
    EXPECT_FALSE(RenderClient::findComposer());

    const QString project = copyComposerFixture(studioDataDir());
    EXPECT_EQ(RenderClient::findComposer(), project);
    // The same client gives a different answer than before, so a project that is added later is
    // noticed without a restart.
    EXPECT_EQ(runAsync(client.runtimes()), strings({"ffmpeg", "motion", "remotion"}));

    // Without its own renderer program npx would download one: not offered.
    const QString program = project + QStringLiteral("/node_modules/.bin/remotion");
    QFile::remove(program);
    // npx and the project's sources are still there; removing the one program file is enough to
    // drop the project.
    EXPECT_FALSE(RenderClient::findComposer());
    EXPECT_FALSE(runAsync(client.remotionAvailable()));
}

TEST_F(RenderClientTest, AComposerProjectAnotherUserCouldChangeIsSkipped)
{
    const QString project = copyComposerFixture(studioDataDir());
    // chmod and chown take the path in the file system's own encoding, not as a QString.
    const QByteArray native = QFile::encodeName(project);
    // Each case changes one entry of the project and puts it back. `change` returns false where
    // the change cannot be made, and an empty `entry` stands for the project folder itself.
    const struct {
        const char* what;
        const char* entry;
        std::function<bool(const QByteArray&)> change;
        std::function<void(const QByteArray&)> undo;
    } cases[] = {
        {"world-writable program", "/node_modules/.bin/remotion",
         [](const QByteArray& p) { return ::chmod(p.constData(), 0777) == 0; },
         [](const QByteArray& p) { ::chmod(p.constData(), 0755); }},
        {"world-writable sources", "/src",
         [](const QByteArray& p) { return ::chmod(p.constData(), 0777) == 0; },
         [](const QByteArray& p) { ::chmod(p.constData(), 0755); }},
        {"project of another user", "",
         [](const QByteArray& p) {
             // Only root may give a file away, so for other users the condition ends before chown
             // is called and the project stays unchanged.
             return ::geteuid() == 0 && ::chown(p.constData(), 65534, 65534) == 0;
         },
         [](const QByteArray& p) { [[maybe_unused]] const int r = ::chown(p.constData(), 0, 0); }},
        {"entry of another user", "/src/index.tsx",
         [](const QByteArray& p) {
             // Here the folders keep their owner and one source file does not, so the check has to
             // look at entries below the top folder.
             return ::geteuid() == 0 && ::chown(p.constData(), 65534, 65534) == 0;
         },
         [](const QByteArray& p) { [[maybe_unused]] const int r = ::chown(p.constData(), 0, 0); }},
    };
    for (const auto& c : cases) {
        const QByteArray path = native + c.entry;
        // Shows before each change that the project is accepted. This proves that the previous
        // undo worked and that the refusal below comes from this one change.
        ASSERT_EQ(RenderClient::findComposer(), project) << c.what;
        if (!c.change(path)) {
            std::fprintf(stderr, "skipped %s: giving a file away needs root\n", c.what);
            // Nothing was changed in this case, so there is nothing to undo before the next one.
            continue;
        }
        EXPECT_FALSE(RenderClient::findComposer()) << c.what;
        c.undo(path);
    }
}

TEST_F(RenderClientTest, OpenAndRevealStartOpenDetached)
{
    // The tool runs detached, so the test can only watch for a file. The arguments are copied
    // under a temporary name and then renamed, so open.done appears complete and is never seen
    // half written.
    tools.add(QStringLiteral("open"), "cp \"$0.args\" \"$0.tmp\" && mv \"$0.tmp\" \"$0.done\"");
    const QString done = tools.path() + QStringLiteral("/open.done");
    // Waits for the next finished call, then deletes its file so that the following wait cannot
    // pick up the old one. After ten seconds without a call it returns "<missing>", which the
    // comparison reports.
    const auto nextCall = [&done] {
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(done) && timer.elapsed() < 10000)
            QThread::msleep(20);
        const QString arguments = readText(done);
        QFile::remove(done);
        return arguments;
    };
    const QString path = work(QStringLiteral("render.mp4"));
    client.open(path);
    // Arguments are recorded one to a line, so a path with spaces in a single line shows that it
    // was passed as one argument. Nothing was rendered here; the path is only handed over.
    EXPECT_EQ(nextCall(), path + u'\n');
    client.reveal(path);
    // Revealing uses the same tool with -R in front, which selects the file in its folder instead
    // of opening it.
    EXPECT_EQ(nextCall(), u"-R\n"_s + path + u'\n');
}

// Hangs the render once while it narrates and once while it encodes, then checks that cancelling
// ends the process, the run folder and the busy state alike.
TEST_F(RenderClientTest, CancelEndsEveryToolAndASecondRenderIsRefused)
{
    tools.add(QStringLiteral("afinfo"), "echo 'estimated duration: 1 sec'");
    const Json payload = Json::parse(R"([{"headline":"One"},{"headline":"Two"}])");
    // The hung tool records its pid; the ffmpeg one ignores SIGTERM, so only the kill after the
    // grace ends it.
    const struct {
        // Names the tool that hangs. Its script writes its own process id and then replaces itself
        // with sleep through exec, so the id in the file is that of the sleeping process. An
        // ignored signal stays ignored across exec, which is how the second case resists SIGTERM.
        const char* hung;
        QByteArray say;
        QByteArray ffmpeg;
    } cases[] = {
        {"say", "echo $$ > \"$0.pid\"; exec sleep 30", writeOutput},
        {"ffmpeg", "printf FORM > \"$4\"", "echo $$ > \"$0.pid\"; trap '' TERM; exec sleep 30"},
    };
    for (const auto& c : cases) {
        // Must match the name that the script builds from its own path with "$0.pid".
        const QString pidFile = tools.path() + u'/' + QString::fromLatin1(c.hung) + u".pid"_s;
        tools.add(QStringLiteral("say"), c.say);
        tools.add(QStringLiteral("ffmpeg"), c.ffmpeg);
        // A QCoro task starts to run when it is created, not when it is awaited. The render is
        // therefore under way while the test goes on, and the task has to be kept to collect its
        // result later.
        QCoro::Task<RenderResult> first = client.render(
            test::renderJob(payload, QStringLiteral("ffmpeg"), QStringLiteral("Alex")));
        // Cancelling makes sense only once the tool is running, so the test waits for a live
        // process and not just for the call.
        ASSERT_TRUE(waitUntil([&] { return processRunning(pidFile); })) << c.hung;
        EXPECT_TRUE(client.isRendering());

        try {
            // The second render is refused through an exception from its own task; the first one
            // goes on, as the cancellation below still finds it running.
            runAsync(client.render(
                test::renderJob(payload, QStringLiteral("ffmpeg"), QStringLiteral("Alex"))));
            ADD_FAILURE() << "a second render ran";
        } catch (const RenderException& error) {
            EXPECT_EQ(error.message(), u"A render is already running");
        }

        client.cancel();
        try {
            // Awaits the first render after the cancel, so that everything checked below describes
            // the state once its task has ended.
            runAsync(std::move(first));
            ADD_FAILURE() << "the cancelled render succeeded";
        } catch (const RenderException& error) {
            EXPECT_EQ(error.message(), u"Render cancelled") << c.hung;
        }
        // The process is already gone when the task ends, so a caller who starts a new render on
        // "Render cancelled" does not meet a tool of the old one.
        EXPECT_FALSE(processRunning(pidFile)) << c.hung << " still runs";
        EXPECT_FALSE(client.isRendering());
        EXPECT_TRUE(workFolders().filter(u"render.run-"_s).isEmpty()) << c.hung;
        QFile::remove(pidFile);
    }
}

// A render folder whose process was killed outright goes at the next render start; one whose
// process still runs, or one without a process in its name, is left to the day-old rule.
TEST_F(RenderClientTest, ARenderRemovesTheFoldersOfKilledRenders)
{
    tools.add(QStringLiteral("say"), "printf '%s' \"$6\" > \"$4\"");
    tools.add(QStringLiteral("afinfo"), "echo 'estimated duration: 1 sec'");
    tools.add(QStringLiteral("ffmpeg"), writeOutput);
    // A process that has ended: its id, as it printed it.
    QProcess ended;
    // The shell prints its own process id. After waitForFinished it has ended and been collected,
    // so the id stands for a process that no longer runs.
    ended.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    ASSERT_TRUE(ended.waitForFinished(30000));
    const QString endedPid = QString::fromLatin1(ended.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(endedPid.isEmpty());
    QProcess running;
    // A process that outlives the render, to stand for another render still at work. It is stopped
    // only after the client has looked at the folders.
    running.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted(30000));
    const QString media = temp.path() + u"/corvana-media"_s;
    const QString killed = u"render.run-"_s + endedPid + u"-aaaaaa"_s;
    const QString alive = u"render.run-"_s + QString::number(running.processId()) + u"-bbbbbb"_s;
    const QString earlier = u"render.run-cccccc"_s;
    for (const QString& name : {killed, alive, earlier}) {
        // Each folder gets a subfolder and a file, so an attempt to remove it that handles only
        // empty folders would leave it behind.
        ASSERT_TRUE(QDir().mkpath(media + u'/' + name + u"/pieces"_s));
        QFile piece(media + u'/' + name + u"/narr_0.aiff"_s);
        ASSERT_TRUE(piece.open(QIODevice::WriteOnly));
    }

    runAsync(client.render(test::renderJob(Json::parse(R"([{"headline":"One"}])"),
                                           QStringLiteral("ffmpeg"), QStringLiteral("Alex"))));
    running.kill();
    running.waitForFinished();
    // The names come sorted, and a digit sorts before a letter, so the folder with the process id
    // stands before "render.run-cccccc". The render's own run folder is absent because it was
    // moved to "render".
    EXPECT_EQ(workFolders(), (QStringList{QStringLiteral("render"), alive, earlier}));
}

TEST_F(RenderClientTest, KeepsOneRenderFilePerProject)
{
    // The "video" is the narration text: say writes it, each clip and the copy pass it on.
    tools.add(QStringLiteral("say"), "printf '%s' \"$6\" > \"$4\"");
    tools.add(QStringLiteral("afinfo"), "echo 'estimated duration: 1 sec'");
    // In the copy call $4 is the input clip, and in a clip's call $8 is the narration file. Both
    // pass their input on, so the finished "video" holds the headline and tells which render it
    // came from.
    tools.add(QStringLiteral("ffmpeg"), "for last do :; done\n"
                                        "case \" $* \" in *' copy '*) cp \"$4\" \"$last\";;\n"
                                        "*) cat \"$8\" > \"$last\";; esac");
    // Renders one scene and keeps the result, as an application does after each render. The next
    // render replaces the render folder, so a kept file that survives it must be a real copy.
    const auto renderAndKeep = [this](const char* headline, const QString& projectId,
                                      const QString& name) {
        const RenderResult result = runAsync(
            client.render(test::renderJob(Json::array({Json{{"headline", headline}}}),
                                          QStringLiteral("ffmpeg"), QStringLiteral("Alex"))));
        return runAsync(client.keepRender(projectId, name, result.path));
    };
    const QString renders = studioDataDir() + u"/renders"_s;
    // A kept file of an earlier version, which the next keep of its project replaces.
    ASSERT_TRUE(QDir().mkpath(renders));
    // An empty file directly below the renders folder, named after the project id, where the new
    // layout has a folder per project.
    QFile flat(renders + u"/project-a.mp4"_s);
    ASSERT_TRUE(flat.open(QIODevice::WriteOnly));
    flat.close();
    const QString alpha = renderAndKeep("Alpha", QStringLiteral("project-a"), u"\u00DCber!"_s);
    // The id gives the folder and the project's name the file. The exclamation mark is dropped
    // from the name, while the umlaut stays.
    EXPECT_EQ(alpha, renders + u"/project-a/\u00DCber.mp4"_s);
    EXPECT_EQ(fileBytes(alpha), "Alpha");
    EXPECT_FALSE(flat.exists()) << "the earlier version's file stayed beside the new one";

    // Another project of the same name keeps its own file.
    const QString bravo = renderAndKeep("Bravo", QStringLiteral("../b/2"), u"\u00DCber!"_s);
    // Dropping the last part of the file's folder must lead back to the renders folder. So
    // "../b/2" became one safe folder name, and neither its dots nor its slashes moved the file
    // elsewhere.
    EXPECT_EQ(QFileInfo(bravo).path().section(u'/', 0, -2), renders);
    EXPECT_EQ(QFileInfo(bravo).fileName(), u"\u00DCber.mp4");
    EXPECT_EQ(fileBytes(bravo), "Bravo");
    EXPECT_EQ(fileBytes(alpha), "Alpha") << "the next render replaced a kept one";

    // A copy that fails leaves the kept file as it was.
    EXPECT_THROW(runAsync(client.keepRender(QStringLiteral("project-a"), u"\u00DCber!"_s,
                                            work(QStringLiteral("missing.mp4")))),
                 RenderException);
    // The source does not exist, so the copy cannot succeed; the earlier file is replaced only by
    // a complete new one.
    EXPECT_EQ(fileBytes(alpha), "Alpha");

    // Renamed: the render is kept under the new name and the old one goes.
    const QString renamed =
        renderAndKeep("Charlie", QStringLiteral("project-a"), u"\u6771\u4EAC"_s);
    EXPECT_EQ(renamed, renders + u"/project-a/\u6771\u4EAC.mp4"_s);
    // Hidden files are listed too, so a temporary file left by the copy would also be found here.
    EXPECT_EQ(QDir(renders + u"/project-a"_s).entryList(QDir::Files | QDir::Hidden),
              QStringList{u"\u6771\u4EAC.mp4"_s});

    // Names: plain ids as they are; anything else made safe, with a hash so ids never share one.
    EXPECT_EQ(RenderClient::keptRenderName(QStringLiteral("p_1-x")), u"p_1-x.mp4");
    // "a/b" turns into "a_b-" with a hash behind it, while the id "a_b" is kept as it is. Without
    // the hash, two different projects would share one name.
    const QString slash = RenderClient::keptRenderName(QStringLiteral("a/b"));
    EXPECT_TRUE(slash.startsWith(u"a_b-")) << qPrintable(slash);
    EXPECT_NE(slash, RenderClient::keptRenderName(QStringLiteral("a_b")));
    EXPECT_FALSE(RenderClient::keptRenderName(QStringLiteral("../../x")).contains(u'/'));
    // An empty id still gives a usable name, as the readable part falls back to "project".
    EXPECT_TRUE(RenderClient::keptRenderName(QString()).startsWith(u"project-"));
}

TEST_F(RenderClientTest, TheMediaFolderIsTheUsersAlone)
{
    test::addRecordingTool(tools, QStringLiteral("say"), "printf FORM > \"$4\"");
    tools.add(QStringLiteral("afinfo"), "echo 'estimated duration: 1 sec'");
    test::addRecordingTool(tools, QStringLiteral("ffmpeg"), writeOutput);
    // The folder that the planted links point to. It holds one file, and after each case the
    // folder must have just that file with the same bytes, which shows that nothing was written or
    // deleted through a link.
    QTemporaryDir victim;
    const QString bait = victim.filePath(QStringLiteral("private.txt"));
    QFile::copy(QStringLiteral(CORVANA_FIXTURES_DIR "/composer/remotion-composer/src/index.tsx"),
                bait);
    const QByteArray baitBytes = fileBytes(bait);
    const QString preferred = temp.path() + u"/corvana-media"_s;
    const QString fallback = home.filePath(QStringLiteral("cache")) + u"/corvana-media"_s;
    // The plain remove comes first because it deletes a link itself and fails on a folder. In the
    // other order, removeRecursively would go through the link and empty the victim folder.
    const auto reset = [&] {
        QFile::remove(preferred);
        QDir(preferred).removeRecursively();
        QFile::remove(fallback);
        QDir(fallback).removeRecursively();
    };
    const auto plantLink = [&](const QString& at) {
        // The fallback's parent folder may not exist yet, and a link cannot be made without it.
        QDir().mkpath(QFileInfo(at).path());
        return QFile::link(victim.path(), at);
    };

    const struct {
        const char* what;
        std::function<bool()> plant; // false: cannot be set up here
        QString expected;            // empty: no private folder at all
    } cases[] = {
        {"nothing there yet", [] { return true; }, preferred},
        {"a link planted in its place", [&] { return plantLink(preferred); }, fallback},
        {"a folder of another user",
         [&] {
             // For a user other than root the condition stops at the first test, so no folder is
             // left behind when the case is skipped.
             return ::geteuid() == 0 && QDir().mkdir(preferred) &&
                    ::chown(QFile::encodeName(preferred).constData(), 65534, 65534) == 0;
         },
         fallback},
        {"an own folder others may enter",
         [&] {
             // The mode is set in a step of its own because mkdir applies the umask, which would
             // take some of the open permissions away.
             return QDir().mkdir(preferred) &&
                    ::chmod(QFile::encodeName(preferred).constData(), 0777) == 0;
         },
         preferred},
        {"a link planted inside an own folder",
         [&] {
             // The media folder itself is acceptable here, so it is used, but the link inside it
             // has the name of the render folder and must be replaced, not followed.
             return QDir().mkdir(preferred) && plantLink(preferred + u"/render"_s) &&
                    ::chmod(QFile::encodeName(preferred).constData(), 0700) == 0;
         },
         preferred},
        {"links in both places", [&] { return plantLink(preferred) && plantLink(fallback); },
         QString()},
    };
    for (const auto& c : cases) {
        // Each case starts with neither folder present, whatever the one before it planted or
        // rendered.
        reset();
        if (!c.plant()) {
            std::fprintf(stderr, "skipped %s: giving a folder away needs root\n", c.what);
            continue;
        }
        // The record of calls runs through all the cases, so the test compares counts instead of
        // expecting an empty list.
        const int callsBefore = static_cast<int>(settledCalls(tools, QStringLiteral("say")).size());
        if (c.expected.isEmpty()) {
            // With both places taken there is no folder to fall back on. The function reports this
            // as an error of its own, and a render turns it into the exception that its callers
            // handle.
            EXPECT_THROW(mediaWorkDir(), MediaFolderError) << c.what;
            EXPECT_THROW(runAsync(client.render(
                             test::renderJob(Json::parse(R"([{"headline":"x"}])"),
                                             QStringLiteral("ffmpeg"), QStringLiteral("Alex")))),
                         RenderException)
                << c.what;
            // The render stopped before it narrated, so no output was made without a private
            // folder to hold it.
            EXPECT_EQ(settledCalls(tools, QStringLiteral("say")).size(), callsBefore) << c.what;
        } else {
            EXPECT_EQ(mediaWorkDir(), c.expected) << c.what;
            struct stat info {};
            // lstat describes the entry itself and not what a link points to, so a link could not
            // pass with the mode of its target.
            ASSERT_EQ(::lstat(QFile::encodeName(c.expected).constData(), &info), 0);
            // The mask removes the file type bits from the mode. In the case of the folder with
            // mode 0777 this also shows that its permissions were tightened to 0700.
            EXPECT_EQ(info.st_mode & 0777, 0700u) << c.what;
            const RenderResult result = runAsync(
                client.render(test::renderJob(Json::parse(R"([{"headline":"x"}])"),
                                              QStringLiteral("ffmpeg"), QStringLiteral("Alex"))));
            EXPECT_EQ(result.path, c.expected + u"/render/render.mp4"_s) << c.what;
            EXPECT_FALSE(QFileInfo(c.expected + u"/render"_s).isSymLink()) << c.what;
        }
        EXPECT_EQ(QDir(victim.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("private.txt")})
            << c.what;
        EXPECT_EQ(fileBytes(bait), baitBytes) << c.what;
    }
    // Removes the preferred folder and the fallback once more, so that the folder found below was
    // made by the call there.
    reset();

    // A missing temporary folder: the private fallback, not a folder made at the given place.
    const QString missing = temp.path() + u"/missing"_s;
    // Overrides TMPDIR for the rest of this test. As a local object it restores the value before
    // the fixture's own folder setting is undone.
    const ScopedEnv noTemp("TMPDIR", missing);
    EXPECT_EQ(mediaWorkDir(), fallback);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// ---- real renders with ffmpeg ----

TEST_F(RenderClientTest, RealSingleEncodeRenderUnderAnAwkwardFolderName)
{
    // Stands in for the speech tools with a narration of 1 s, so the length of each clip is known
    // although its sound is real.
    test::addSpeechTools(tools, "1");
    // The headline would fail ("Stray %") or change (%{pts}) if drawtext expanded it.
    const Json payload = Json::parse(R"([
        {"title":"Hook","headline":"100% of %{pts}: it's \"odd\"","subtitle":"a, b; [c] \\ d",
         "seconds":1,"accent":"a78bfa"},
        {"title":"","seconds":1}
    ])");
    const RenderResult result = runAsync(
        fast.render(test::renderJob(payload, QStringLiteral("ffmpeg"), QStringLiteral("Fred"))),
        240s);
    // The file lies below the folder with the awkward name, so ffmpeg took its path through every
    // step.
    EXPECT_TRUE(result.path.startsWith(temp.path()));
    // Both scenes ask for 1 s and become 1.5 s clips, the one without any text included.
    EXPECT_DOUBLE_EQ(result.seconds, 2.5); // 1.5 + 1.5 - 0.5
    EXPECT_EQ(result.bytes, QFileInfo(result.path).size());

    const test::MediaInfo info = test::probeMedia(result.path);
    EXPECT_EQ(info.videoCodec, u"h264");
    EXPECT_EQ(info.audioCodec, u"aac");
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.frameRate, u"30/1");
    EXPECT_NEAR(info.videoDuration, 2.5, 0.1);
    // The 1 s narration is padded to its 1.5 s clip, so the sound keeps pace with the pictures.
    EXPECT_NEAR(info.audioDuration, 2.5, 0.1);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
}

TEST_F(RenderClientTest, RealConcatFallbackWhenTheCrossfadeJoinFails)
{
    test::addSpeechTools(tools, "1");
    // ffmpeg that fails only for the crossfade join and is the real one otherwise.
    tools.add(QStringLiteral("ffmpeg"), "case \" $* \" in *' -filter_complex '*) echo 'xfade: "
                                        "simulated failure' >&2; exit 1;; esac\n"
                                        "exec '" +
                                            test::realFfmpeg().toLocal8Bit() + "' \"$@\"");
    const Json payload =
        Json::parse(R"([{"headline":"One","seconds":1},{"headline":"Two","seconds":1.5}])");
    const RenderResult result = runAsync(
        client.render(test::renderJob(payload, QStringLiteral("ffmpeg"), QStringLiteral("Fred"))),
        240s);
    // Two clips of 1.5 s follow one another. The reported length has to match the way the film was
    // joined in the end, not the way that was tried first.
    EXPECT_DOUBLE_EQ(result.seconds, 3.0); // no overlap
    ASSERT_GT(result.bytes, 0);

    // Checks the file itself, so that the fallback is known to give the same format as the normal
    // join and a length that agrees with the reported one.
    const test::MediaInfo info = test::probeMedia(result.path);
    EXPECT_EQ(info.videoCodec, u"h264");
    EXPECT_EQ(info.audioCodec, u"aac");
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.frameRate, u"30/1");
    EXPECT_NEAR(info.videoDuration, 3.0, 0.1);
    EXPECT_NEAR(info.audioDuration, 3.0, 0.1);
}

TEST_F(RenderClientTest, RealStepFailuresNeverReturnAnEarlierFile)
{
    const QByteArray real = test::realFfmpeg().toLocal8Bit();
    const QByteArray realFfmpeg = "exec '" + real + "' \"$@\"";
    // Puts back both tools that a case may have replaced. It runs at the start of each pass, so a
    // failure set up for one step does not carry over into the next case.
    const auto useRealTools = [&] {
        test::addSpeechTools(tools, "1");
        tools.add(QStringLiteral("ffmpeg"), realFfmpeg);
    };
    useRealTools();
    const Json two =
        Json::parse(R"([{"headline":"One","seconds":1},{"headline":"Two","seconds":1}])");
    // This finished render is the one that must survive. All the failures below use the same
    // render folder, so a mistake in the order of steps would damage or return this file.
    const RenderResult good = runAsync(
        client.render(test::renderJob(two, QStringLiteral("ffmpeg"), QStringLiteral("Fred"))),
        240s);
    ASSERT_GT(good.bytes, 0);
    const QByteArray goodBytes = fileBytes(good.path);

    // Each stand-in fails one step and is the real tool otherwise.
    const QByteArray sayRest =
        "exec '" + real + "' -v error -y -f lavfi -i sine=duration=1 -ar 22050 -ac 1 \"$4\"";
    const struct {
        const char* step;
        QByteArray say; // empty: the working stand-in
        QByteArray ffmpeg;
        Json payload;
        const char* message;
    } cases[] = {
        {"say fails", "case \"$6\" in Two*) echo 'no voice for Two' >&2; exit 1;; esac\n" + sayRest,
         realFfmpeg, two, "Narration failed for scene 2 (say: no voice for Two)"},
        {"say writes nothing", "exit 0", realFfmpeg, two,
         "Narration failed for scene 1 (say wrote no audio)"},
        {"a clip fails",
         {},
         "case \" $* \" in *clip_1.mp4' '*) echo 'Conversion failed!' >&2; exit 1;; esac\n" +
             realFfmpeg,
         two,
         "Encoding failed for scene 2 (ffmpeg: Conversion failed!)"},
        {"the join and the concatenation fail",
         {},
         "case \" $* \" in *' -filter_complex '*) echo 'xfade: no' >&2; exit 1;;\n"
         "*' concat '*) echo 'concat.txt: Invalid data' >&2; exit 1;; esac\n" +
             realFfmpeg,
         two,
         "Joining the clips failed: ffmpeg: concat.txt: Invalid data"},
        {"the join writes nothing",
         {},
         "case \" $* \" in *' -filter_complex '*) exit 0;; esac\n" + realFfmpeg,
         two,
         "Joining the clips failed: no video was written"},
        {"the copy of one clip fails",
         {},
         "case \" $* \" in *' copy '*) echo 'copy: no' >&2; exit 1;; esac\n" + realFfmpeg,
         Json::parse(R"([{"headline":"One","seconds":1}])"),
         "Writing the video failed: ffmpeg: copy: no"},
    };
    for (const auto& c : cases) {
        useRealTools();
        if (!c.say.isEmpty())
            tools.add(QStringLiteral("say"), c.say);
        tools.add(QStringLiteral("ffmpeg"), c.ffmpeg);
        try {
            const RenderResult result =
                runAsync(client.render(test::renderJob(c.payload, QStringLiteral("ffmpeg"),
                                                       QStringLiteral("Fred"))),
                         240s);
            ADD_FAILURE() << c.step << ": returned " << qPrintable(result.path);
        } catch (const RenderException& error) {
            EXPECT_EQ(error.message().toStdString(), c.message) << c.step;
        }
        // The new folder takes the place of the old one only after success, so the earlier file
        // keeps its exact bytes through each failure.
        EXPECT_EQ(fileBytes(good.path), goodBytes) << c.step;
        // The run folder of a failed render is removed, which leaves just the finished one.
        EXPECT_EQ(workFolders(), QStringList{QStringLiteral("render")}) << c.step;
    }
}

// Adds a composer project in the data folder, where the client looks for one. npx is left to each
// test, because one of them uses the installed program instead of a script.
class ComposerRenderTest : public RenderClientTest {
protected:
    QString project;
    void SetUp() override
    {
        // The base version has to run first, as it checks the temporary folder and moves the
        // working folder.
        RenderClientTest::SetUp();
        project = copyComposerFixture(studioDataDir());
        test::addSpeechTools(tools, "1");
        // Records every call and is the real ffmpeg.
        test::addRecordingTool(tools, QStringLiteral("ffmpeg"),
                               "exec '" + test::realFfmpeg().toLocal8Bit() + "' \"$@\"");
    }
};

TEST_F(ComposerRenderTest, RendersThroughTheProjectsOwnProgram)
{
    // The script refuses any call without --no and runs only the project's own program, so a
    // render that succeeds shows that nothing had to be downloaded.
    tools.add(QStringLiteral("npx"), npxBody);
    const Json payload = Json::parse(R"([
        {"type":"bar_chart","headline":"Cities","subtitle":"Tokyo · Delhi · Shanghai · Sao Paulo",
         "seconds":1},
        {"type":"stat_card","headline":"","subtitle":"","seconds":2,"accent":"#A78BFA"}
    ])");
    QStringList phases;
    const RenderResult result = runAsync(
        client.render(
            test::renderJob(payload, QStringLiteral("remotion"), QStringLiteral("Fred")),
            [&phases](const RenderProgress& p) { phases.append(renderPhaseName(p.phase)); }),
        240s);

    // Only the first scene has text, so narrating is reported once. There is no encoding phase,
    // because the composer draws the pictures and ffmpeg only prepares the sound here.
    EXPECT_EQ(phases, strings({"narrating", "joining", "composing"}));
    const QString props = work(QStringLiteral("rm_props.json"));
    // The cuts follow one another without overlap: 0 to 1.5 s, then 2 s more up to 3.5. The
    // subtitle is split at its dots into chart labels with falling values, and an empty headline
    // becomes a dash so that the card is not blank.
    EXPECT_EQ(readText(props),
              QString::fromUtf8(
                  R"({"cuts":[{"id":"cut_0","source":"","in_seconds":0.0,"out_seconds":1.5,)"
                  R"("accentColor":"#22D3EE","type":"bar_chart","title":"Cities","chartData":[)"
                  R"({"label":"Tokyo","value":100},{"label":"Delhi","value":75},)"
                  R"({"label":"Shanghai","value":50},{"label":"Sao Paulo","value":25}],)"
                  R"("showValues":true},{"id":"cut_1","source":"","in_seconds":1.5,)"
                  R"("out_seconds":3.5,"accentColor":"#A78BFA","type":"stat_card","stat":"—",)"
                  R"("subtitle":""}],"audio":{"narration":{"src":"studio_narration.wav"}}})"));

    const QString output = work(QStringLiteral("render.mp4"));
    // The output path is in the run folder during the call and is settled like the others, while
    // the entry file and the working folder belong to the project.
    EXPECT_EQ(settled(tools.recordedArguments(QStringLiteral("npx"))),
              (QStringList{QStringLiteral("--no"), QStringLiteral("remotion"),
                           QStringLiteral("render"), project + QStringLiteral("/src/index.tsx"),
                           QStringLiteral("Explainer"), output, QStringLiteral("--props"), props}));
    // The script notes where it was started. It has to be the project folder, since the program is
    // looked up relative to it.
    EXPECT_EQ(readText(tools.path() + QStringLiteral("/npx.cwd")).trimmed(),
              QDir(project).canonicalPath());

    const QList<QStringList> calls = settledCalls(tools, QStringLiteral("ffmpeg"));
    // At least three, because only the sound steps are fixed here; further ffmpeg calls are
    // allowed.
    ASSERT_GE(calls.size(), 3);
    // The 1 s narration is padded to the 1.5 s of its cut and brought to 44100 Hz in stereo. The
    // silence made for the other scene has the same format, which the joining by copy needs.
    EXPECT_EQ(
        calls[0],
        (QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-y"), QStringLiteral("-i"),
                     work(QStringLiteral("rm_narr_0.aiff")), QStringLiteral("-af"),
                     QStringLiteral("apad"), QStringLiteral("-t"), QStringLiteral("1.5"),
                     QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-ac"),
                     QStringLiteral("2"), work(QStringLiteral("rm_seg_0.wav"))}));
    EXPECT_EQ(calls[1], strings({"-hide_banner", "-y", "-f", "lavfi", "-i",
                                 "anullsrc=r=44100:cl=stereo", "-t", "2.0"}) +
                            QStringList{work(QStringLiteral("rm_seg_1.wav"))});
    // The track is written into the project's public folder, not into the render folder, and the
    // props name it by its file name alone.
    const QString track = project + QStringLiteral("/public/studio_narration.wav");
    EXPECT_EQ(calls[2], strings({"-hide_banner", "-y", "-f", "concat", "-safe", "0", "-i"}) +
                            QStringList{work(QStringLiteral("rm_concat.txt"))} +
                            strings({"-c", "copy"}) + QStringList{track});
    EXPECT_NEAR(test::probeMedia(track).duration, 3.5, 0.05);

    EXPECT_EQ(result.path, output);
    // No half second is taken off, as the cuts do not overlap: 1.5 + 2.0.
    EXPECT_DOUBLE_EQ(result.seconds, 3.5);
    EXPECT_EQ(result.bytes, QFileInfo(output).size());
    const test::MediaInfo info = test::probeMedia(output);
    EXPECT_EQ(info.videoCodec, u"h264");
    EXPECT_EQ(info.audioCodec, u"aac");
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_NEAR(info.duration, 3.5, 0.1);
}

TEST_F(ComposerRenderTest, AFailingComposerReportsTheTailOfItsErrors)
{
    tools.add(QStringLiteral("npx"), npxBody);
    // Passed on through the environment to the fixture's program, which then fails as the message
    // below shows.
    qputenv("COMPOSER_FIXTURE_FAIL", "1");
    try {
        runAsync(client.render(test::renderJob(Json::parse(R"([{"headline":"x","seconds":1}])"),
                                               QStringLiteral("remotion"), QStringLiteral("Fred"))),
                 240s);
        ADD_FAILURE() << "expected RenderException";
    } catch (const RenderException& error) {
        // what() puts the type's name in front, while message() gives the text alone. The tool's
        // last lines are kept with their line breaks, so the actual error is still readable.
        EXPECT_STREQ(error.what(), "RenderException: remotion failed: Rendering frames\n"
                                   "Error: the Explainer composition crashed\nat frame 12");
    }
    // The expectations above do not end the test, so the setting is removed whether the render
    // failed as expected or succeeded, and later tests are not affected.
    qunsetenv("COMPOSER_FIXTURE_FAIL");
}

TEST_F(ComposerRenderTest, AFailedNarrationStepNeverLeavesAnEarlierTrack)
{
    tools.add(QStringLiteral("npx"), npxBody);
    const QString track = project + QStringLiteral("/public/studio_narration.wav");
    const Json payload = Json::parse(R"([{"headline":"x","seconds":1}])");
    // A first render that succeeds leaves its narration track in the project, outside the render
    // folder, where the next render could find it.
    runAsync(
        client.render(test::renderJob(payload, QStringLiteral("remotion"), QStringLiteral("Fred"))),
        240s);
    // Without a track to begin with, its absence at the end would prove nothing.
    ASSERT_TRUE(QFileInfo(track).size() > 0);

    const QByteArray realFfmpeg = "exec '" + test::realFfmpeg().toLocal8Bit() + "' \"$@\"";
    // The first case fails while the segments are joined into the track, the second while the
    // first segment is made. The words of the message tell the two steps apart, and only the
    // second can name a scene.
    const struct {
        QByteArray ffmpeg;
        const char* message;
    } cases[] = {
        {"case \" $* \" in *' concat '*) echo 'no track' >&2; exit 1;; esac\n" + realFfmpeg,
         "Joining the narration failed: ffmpeg: no track"},
        {"case \" $* \" in *rm_seg_0.wav' '*) echo 'no segment' >&2; exit 1;; esac\n" + realFfmpeg,
         "Preparing the narration failed for scene 1 (ffmpeg: no segment)"},
    };
    for (const auto& c : cases) {
        tools.add(QStringLiteral("ffmpeg"), c.ffmpeg);
        try {
            runAsync(client.render(test::renderJob(payload, QStringLiteral("remotion"),
                                                   QStringLiteral("Fred"))),
                     240s);
            ADD_FAILURE() << "expected RenderException: " << c.message;
        } catch (const RenderException& error) {
            EXPECT_EQ(error.message().toStdString(), c.message);
        }
    }
    // The composer never got to run on the earlier render's track.
    EXPECT_FALSE(QFile::exists(track));
    // The failed renders removed their run folders; the folder of the first render is still in
    // place.
    EXPECT_EQ(workFolders(), QStringList{QStringLiteral("render")});
}

// The cinematic runtime takes narrations from the scene cache as the others do: a re-render of
// an unchanged project speaks nothing, an edited scene is spoken anew.
TEST_F(ComposerRenderTest, ARerenderSpeaksOnlyWhatChanged)
{
    tools.add(QStringLiteral("npx"), npxBody);
    // Uses `fast`, the client with the scene cache, and returns the phases, since a phase that is
    // not reported shows that its work was not done.
    const auto render = [this](const char* payload) {
        QStringList phases;
        const RenderResult result =
            runAsync(fast.render(test::renderJob(Json::parse(payload), QStringLiteral("remotion"),
                                                 QStringLiteral("Fred")),
                                 [&phases](const RenderProgress& p) {
                                     phases.append(renderPhaseName(p.phase));
                                 }),
                     240s);
        // The narration track is whole: one 1 s narration padded to each 1.5 s cut.
        EXPECT_NEAR(
            test::probeMedia(project + QStringLiteral("/public/studio_narration.wav")).duration,
            3.0, 0.05);
        EXPECT_NEAR(test::probeMedia(result.path).duration, 3.0, 0.1);
        return phases;
    };
    // Returns what was spoken since the test began, not only in the last render, so an unchanged
    // list means that nothing new was said.
    const auto saidSoFar = [this] {
        QStringList texts;
        for (const QStringList& call : test::recordedCalls(tools, QStringLiteral("say")))
            texts.append(call.last());
        // Two scenes are spoken at once: what was said, in any order.
        texts.sort();
        return texts;
    };
    const char* first = R"([{"headline":"One","seconds":1},{"headline":"Two","seconds":1}])";
    EXPECT_EQ(render(first), strings({"narrating", "narrating", "joining", "composing"}));
    EXPECT_EQ(saidSoFar(), strings({"One", "Two"}));
    // Both narrations come from the cache and the narrating phase is not reported at all. The
    // track is still joined again and the composer still runs.
    EXPECT_EQ(render(first), strings({"joining", "composing"}));
    EXPECT_EQ(saidSoFar(), strings({"One", "Two"})) << "an unchanged project spoke again";
    // One headline changes and one text is added to the list. The scene with "One" is taken from
    // the cache although its neighbour is new, so each scene is cached by itself.
    render(R"([{"headline":"One","seconds":1},{"headline":"Deux","seconds":1}])");
    EXPECT_EQ(saidSoFar(), strings({"Deux", "One", "Two"}));
}

TEST_F(ComposerRenderTest, RealNpxRunsTheLocalProgramWithoutDownloading)
{
    // No script is set up for npx in this test, so the lookup finds the installed one or none, and
    // a machine without it skips the test.
    if (!runAsync(runner.exists(QStringLiteral("npx"))))
        GTEST_SKIP() << "npx is not installed";
    const RenderResult result = runAsync(
        client.render(test::renderJob(Json::parse(R"([{"headline":"Real npx","seconds":1}])"),
                                      QStringLiteral("remotion"), QStringLiteral("Fred"))),
        240s);
    // The scene asks for 1 s and gets the same 1.5 s as in the ffmpeg renders.
    EXPECT_DOUBLE_EQ(result.seconds, 1.5);
    EXPECT_NEAR(test::probeMedia(result.path).duration, 1.5, 0.1);
    // The fast renderer did not run: its clips are missing.
    EXPECT_FALSE(QFile::exists(work(QStringLiteral("clip_0.mp4"))));
}
