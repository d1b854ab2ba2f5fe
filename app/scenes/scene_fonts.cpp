/*
 * Registers the bundled fonts and picks the family for each kind of scene text. The pickers ask
 * the font database on each call and keep no result.
 */
#include "scenes/scene_fonts.h"

#include <QFontDatabase>
#include <QStringList>

#include <mutex>

// Outside the namespace: Q_INIT_RESOURCE declares a global initializer.
static void initFontResources()
{
    Q_INIT_RESOURCE(fonts);
}

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

QString firstInstalled(const QString& preferred, const QString& fallback)
{
    // The fallback is returned unchecked, so it has to be registered beforehand.
    return QFontDatabase::families().contains(preferred, Qt::CaseInsensitive) ? preferred
                                                                              : fallback;
}

} // namespace

void loadSceneFonts()
{
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished registering.
    std::call_once(once, [] {
        // Comes first, because the paths below are read from this resource.
        initFontResources();
        for (const QString& file :
             {u":/fonts/Inter-Regular.otf"_s, u":/fonts/Inter-Medium.otf"_s,
              u":/fonts/Inter-SemiBold.otf"_s, u":/fonts/JetBrainsMono-Regular.ttf"_s,
              u":/fonts/JetBrainsMono-Medium.ttf"_s})
            QFontDatabase::addApplicationFont(file);
    });
}

QString sceneTextFamily()
{
    return firstInstalled(u"SF Pro Text"_s, u"Inter"_s);
}

QString sceneFiguresFamily()
{
    return firstInstalled(u"Menlo"_s, u"JetBrains Mono"_s);
}

} // namespace corvana
