#pragma once

// What a project, a model's plan and a render may hold. Beyond these the tools fail in ways that
// help nobody (an argument list too long for `say`, an endless encode), so the renderer refuses
// such input before any tool runs.

#include <QString>
#include <QStringView>

namespace corvana::scene_limits {

// Scenes in one render.
inline constexpr int maxRenderScenes = 200;

// Scenes a model's plan keeps; later ones are dropped. The agent is asked for four to six.
inline constexpr int maxPlanScenes = 12;

// A scene lasts more than 0 and at most this many seconds.
inline constexpr double maxSceneSeconds = 600.0;

// Characters (code points: an emoji is one) in one text of a scene: title, type, headline,
// subtitle or accent. Ten thousand characters take far longer than the longest scene to speak,
// and keep the narration (two texts of at most four UTF-8 bytes a character) well below the
// 128 KiB a single program argument may have on Linux.
inline constexpr qsizetype maxTextLength = 10000;

// Entries of one chart, and characters in one entry's label: more bars than this cannot be
// told apart at any size the video has.
inline constexpr qsizetype maxChartEntries = 24;
inline constexpr qsizetype maxChartLabelLength = 40;

// Characters as the limits count them: code points, a surrogate pair being one.
inline qsizetype characterCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    return count;
}

// `text` when it has at most `limit` characters, else its first `limit` - 1 characters and an
// ellipsis (never half of a surrogate pair).
inline QString cutToLength(const QString& text, qsizetype limit)
{
    if (limit <= 0)
        return QString();
    if (characterCount(text) <= limit)
        return text;
    qsizetype units = 0;
    for (qsizetype kept = 0; kept < limit - 1; ++kept)
        units += text[units].isHighSurrogate() && units + 1 < text.size() &&
                         text[units + 1].isLowSurrogate()
                     ? 2
                     : 1;
    return text.left(units) + QChar(0x2026);
}

} // namespace corvana::scene_limits
