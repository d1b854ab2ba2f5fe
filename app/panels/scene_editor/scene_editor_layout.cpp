/*
 * Works out what the scene editor shows and what its controls ask for, from plain values and
 * without touching a widget. No function remembers anything between calls; the static lists and
 * patterns are constants built on first use. Unusable input gets a plain fallback instead of an
 * error: a NaN duration becomes the minimum, unreadable chart text 0, and a lookup without a match
 * an empty optional or -1.
 */
#include "panels/scene_editor/scene_editor_layout.h"

#include "theme/theme.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvana::scene_editor {

using namespace Qt::StringLiterals;

// `index` counts from 0. A move needs a neighbour on that side, and the last remaining scene
// cannot be deleted: index 0 of 1 allows adding alone.
SceneOps sceneOps(int index, int count)
{
    return {index >= 1, index < count - 1, true, count >= 2};
}

QString sceneCounter(int index, int count)
{
    return u"SCENE %1 / %2"_s.arg(index + 1).arg(count);
}

double steppedDuration(double duration, int direction)
{
    const double next = duration + (direction < 0 ? -0.5 : 0.5);
    // std::clamp would hand a NaN back, so it is caught before. Otherwise 14.8 stepped up gives
    // 15.3 and ends at 15.0; a direction of 0 counts as up.
    if (std::isnan(next))
        return minDuration;
    return std::clamp(next, minDuration, maxDuration);
}

QString durationText(double duration)
{
    // Rounded before formatting, to settle the halves: 4.25 becomes 42.5, then 43, and shows as
    // "4.3s".
    return QString::number(std::round(duration * 10.0) / 10.0, 'f', 1) + u"s"_s;
}

QString spokenText(const QString& narration)
{
    const double seconds = spokenSeconds(narration);
    if (seconds <= 0)
        return QString();
    return u"~"_s + QString::number(std::round(seconds * 10.0) / 10.0, 'f', 1) + u" s spoken"_s;
}

const QList<Argb>& swatches()
{
    static const QList<Argb> list{palette::cyan, palette::violet, palette::amber, palette::green};
    return list;
}

std::optional<int> framedSwatch(Argb accent)
{
    // Only an exactly equal colour counts; a near shade frames no swatch.
    const qsizetype index = swatches().indexOf(accent);
    if (index < 0)
        return std::nullopt;
    return int(index);
}

double parseChartValue(const QString& text)
{
    static const QRegularExpression number(uR"(^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$)"_s);
    // Case matters here: "nan" or "inf" reads as 0.
    static const QRegularExpression word(uR"(^([+-]?)(NaN|Infinity)$)"_s);
    const QString trimmed = text.trimmed();
    if (number.match(trimmed).hasMatch()) {
        bool ok = false;
        const double value = trimmed.toDouble(&ok);
        if (ok)
            return value;
        // Out of range: the nearest the type holds, with its sign.
        return trimmed.startsWith(u'-') ? -std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::infinity();
    }
    if (const auto match = word.match(trimmed); match.hasMatch()) {
        if (match.captured(2) == u"NaN")
            return std::numeric_limits<double>::quiet_NaN();
        return match.captured(1) == u"-" ? -std::numeric_limits<double>::infinity()
                                         : std::numeric_limits<double>::infinity();
    }
    return 0.0;
}

bool chartNeedsReseed(const QString& oldSceneId, qsizetype oldCount, const QString& newSceneId,
                      qsizetype newCount)
{
    return oldSceneId != newSceneId || oldCount != newCount;
}

QList<RuntimeSegment> runtimeSegments(const QStringList& runtimes)
{
    if (runtimes.size() < 2)
        return {};
    QList<RuntimeSegment> segments;
    for (const QString& runtime : runtimes) {
        if (runtime == u"ffmpeg") {
            // Chart scenes come out as their headline: say so before a render shows it.
            segments.append({runtime, u"Fast"_s, glyph::bolt,
                             u"Fast draws text cards only: chart scenes show their headline "
                             u"without the chart."_s});
        } else if (runtime == u"motion") {
            segments.append({runtime, u"Motion"_s, glyph::chart,
                             u"Motion draws every scene kind, charts included."_s});
        } else if (runtime == u"remotion") {
            segments.append({runtime, u"Cinematic"_s, glyph::sparkle, QString()});
        } else {
            // A runtime not named above still gets a segment, labelled with its own name: "other"
            // becomes "Other". The check keeps label[0] from being touched on an empty name.
            QString label = runtime;
            if (!label.isEmpty())
                label[0] = label[0].toUpper();
            segments.append({runtime, label, glyph::sparkle, QString()});
        }
    }
    return segments;
}

QString shownVoice(const QString& voice, const QStringList& voices)
{
    // The empty list is handled here because first() needs at least one element.
    if (voices.contains(voice) || voices.isEmpty())
        return voice;
    return voices.first();
}

QList<MediaItem> backgroundItems(const QList<MediaItem>& items)
{
    QList<MediaItem> result;
    for (const MediaItem& item : items) {
        if (item.kind == MediaKind::image || item.kind == MediaKind::clip)
            result.append(item);
    }
    return result;
}

SceneBackground backgroundOf(const MediaItem& item, double start)
{
    // Whatever is not a clip comes out as an image, music included, so callers should pass items
    // that backgroundItems has kept.
    if (item.kind != MediaKind::clip)
        return {mediaKindName(MediaKind::image), item.file, 0.0};
    // For a clip of 8 seconds, a start of 12 becomes 8, and -3 or NaN becomes 0. A length of 0 or
    // less sets no upper limit.
    double from = std::isfinite(start) ? std::max(0.0, start) : 0.0;
    if (item.seconds > 0)
        from = std::min(from, item.seconds);
    return {mediaKindName(MediaKind::clip), item.file, from};
}

int backgroundIndex(const QList<MediaItem>& items, const std::optional<SceneBackground>& background)
{
    if (!background)
        return -1;
    // Compared by file alone, not by kind or start; with duplicates the first one wins.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].file == background->file)
            return int(i);
    }
    return -1;
}

QString publishCardText(const QString& renderName, bool draft, bool outdated)
{
    QString text = u"Render: "_s + renderName;
    if (draft)
        text += u" \u00B7 Draft \u00B7 720p"_s;
    if (outdated)
        text += u"\nOut of date \u2014 the project changed after this render."_s;
    return text;
}

} // namespace corvana::scene_editor
