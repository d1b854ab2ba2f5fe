/*
 * Builds the strings and JSON that the renderers hand to ffmpeg and the composer, and picks the
 * folder a composer project is run from. For a fast clip, sceneFilterChain sets the backdrop and
 * then sceneOverlayChain, which takes its positions from fastTextLayout and its caption lines from
 * captionChain; crossfadeJoin then describes how encoded clips overlap. For the composer,
 * sceneToCut turns each scene into a timed cut and propsFileText wraps the cuts. Scene accents go
 * into filters and cuts unescaped, so they must already have the form normHex returns. No call
 * leaves state behind for another, and only findComposerIn reads the disk.
 */
#include "services/media/render_forms.h"

#include "models/json_fields.h"
#include "models/scene_limits.h"
#include "scenes/caption_painter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvana::render_forms {

using namespace Qt::StringLiterals;
namespace jf = json_fields;

namespace {

// Vertical positions as fractions of the 1080-pixel frame, in whole pixels.
constexpr int kickerY = 356;    // 0.33
constexpr int accentBarY = 432; // 0.40
constexpr int headlineY = 486;  // 0.45

// Reads the source once and writes to a second string, so an added backslash is not escaped again
// in the same pass. `special` must hold the backslash itself, or one already in the text would
// swallow the character after it.
QString backslashEscaped(const QString& text, QStringView special)
{
    QString escaped;
    // Twice the length is the worst case, where each character needs a backslash.
    escaped.reserve(text.size() * 2);
    for (const QChar ch : text) {
        if (special.contains(ch))
            escaped.append(u'\\');
        escaped.append(ch);
    }
    return escaped;
}

// Halves go away from zero. With 3 decimals, 2.0626 becomes 2062.6, then 2063, then 2.063.
double roundTo(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace

QString normHex(const std::optional<QString>& accent)
{
    // Anchored at the very end: "$" would also match before a final line feed.
    static const QRegularExpression sixHexDigits(
        QRegularExpression::anchoredPattern(u"0x[0-9A-Fa-f]{6}"_s));
    // The default here covers only an absent accent. One that is present but empty becomes "0x",
    // fails the match below and gets the default there.
    QString hex = accent.value_or(u"22D3EE"_s);
    const qsizetype hash = hex.indexOf(u'#');
    if (hash >= 0)
        hex.remove(hash, 1);
    // "#A1b2C3" becomes "0xA1b2C3" with its case kept, while the short form "#FFF" becomes
    // "0xFFF", fails the six-digit match and gives the default.
    if (!hex.startsWith(u"0x"))
        hex.prepend(u"0x"_s);
    return sixHexDigits.match(hex).hasMatch() ? hex : u"0x22D3EE"_s;
}

QString tail(const QString& errorText)
{
    // Trimming comes before the split, so line feeds at the end of the output do not use up places
    // among the three lines kept.
    const QString trimmed = errorText.trimmed();
    const QStringList lines = trimmed.split(u'\n');
    if (lines.size() > 3)
        return lines.mid(lines.size() - 3).join(u'\n');
    return trimmed;
}

QString durationText(double seconds)
{
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // and it ignores the locale. 2.35 stays "2.35"; 4 comes out as "4" and gets its ".0" below.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                      std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
    if (!text.contains(u'.'))
        text.append(u".0"_s);
    return text;
}

QString fixedText(double value, int decimals)
{
    // QString::number writes a point whatever the user's locale is. A decimal comma would end the
    // filter in a graph.
    return QString::number(value, 'f', decimals);
}

double clipDuration(double seconds, double narrationSeconds)
{
    // A 4 s scene with 5.2 s of narration lasts 5.5 s, so the voice ends before the picture does.
    // A 1 s scene with 0.5 s of narration is held for 1.5 s.
    return std::max({seconds, narrationSeconds + 0.3, 1.5});
}

// Sizes are for a 1080-pixel frame; fastTextLayout scales them. A stat card ignores the length.
// Otherwise 16 characters still get 98, 17 to 26 get 84, and 27 or more get 62, counted in UTF-16
// units.
int headlineFontSize(const QString& kind, const QString& headline)
{
    if (kind == u"stat_card")
        return 124;
    if (headline.size() <= 16)
        return 98;
    return headline.size() <= 26 ? 84 : 62;
}

QString filterGraphValue(const QString& text)
{
    // ffmpeg's graph parser strips its layer first and the option parser second, so the option
    // layer must be the inner one. "a:b" becomes "a\:b" here and "a\\:b" after the second pass;
    // swapping the passes would leave the wrong characters for each parser.
    const QString optionLevel = backslashEscaped(text, u"\\':");
    return backslashEscaped(optionLevel, u"\\'[],;");
}

QString concatListLine(const QString& path)
{
    // Inside single quotes nothing is special but the quote itself: close, escape, reopen.
    QString quoted = path;
    // "it's.mp4" gives the line file 'it'\''s.mp4'.
    quoted.replace(u"'"_s, u"'\\''"_s);
    return u"file '"_s + quoted + u"'\n"_s;
}

FastTextLayout fastTextLayout(const RenderScene& scene, QSize frame)
{
    const QString kind = scene.type.value_or(QString());
    const int width = frame.width();
    const int height = frame.height();
    const int baseHeadline = headlineFontSize(kind, scene.headline);
    const auto whole = [](double value) { return int(std::lround(value)); };
    FastTextLayout layout;
    // Whole-number cross-multiplication avoids comparing rounded ratios. The match is exact: 1280
    // x 720 passes, while 854 x 480 (7686 against 7680) takes the fitted layout below.
    if (width * 9 == height * 16) {
        const double k = height / 1080.0;
        layout.kickerY = whole(kickerY * k);
        layout.kickerSize = whole(32 * k);
        layout.barY = whole(accentBarY * k);
        layout.barWidth = whole(96 * k);
        // At least one pixel, because drawbox reads a height of 0 as the full height of the frame.
        layout.barHeight = std::max(1, whole(6 * k));
        layout.headlineY = whole(headlineY * k);
        layout.headlineSize = whole(baseHeadline * k);
        // Hangs from the headline's size, so it moves with the kind of scene. At 1080 lines a size
        // of 98 puts it at 486 + 98 + 30 = 614, and a stat card's 124 at 640.
        layout.subtitleY = layout.headlineY + layout.headlineSize + whole(30 * k);
        layout.subtitleSize = whole(44 * k);
        return layout;
    }
    const bool vertical = height > width;
    // Scales by the shorter side, so 1080 x 1920 has k = 1 and type is not blown up by the tall
    // side.
    const double k = std::min(width, height) / 1080.0;
    const double grow = vertical ? 1.15 : 1.05;
    // A wide glyph of the fast renderer's font is at most about 0.6 of its size; texts are
    // drawn on one line, so a long one gets smaller type instead of running off the frame.
    const double usable = width * 0.88;
    const auto fitted = [&](double size, const QString& text, double floor) {
        // An empty text counts as one character, which keeps the division below from dividing by
        // zero.
        const auto characters = double(std::max<qsizetype>(1, text.size()));
        // The floor wins over the width. On a 1080-pixel wide vertical frame 950.4 pixels are
        // usable, so a 30-character headline wanting 71.3 gets 950.4 / 18 = 52.8, drawn at 53.
        return whole(std::max(floor * k, std::min(size, usable / (0.6 * characters))));
    };
    layout.kickerSize = fitted(32 * k * grow, scene.title, 14);
    layout.headlineSize = fitted(baseHeadline * k * grow, scene.headline, 22);
    layout.subtitleSize = fitted(44 * k * grow, scene.subtitle, 18);
    layout.barWidth = whole(96 * k);
    layout.barHeight = std::max(1, whole(6 * k));
    const int kickerToBar = layout.kickerSize + whole(44 * k);
    const int barToHeadline = whole(54 * k);
    const int headlineToSubtitle = layout.headlineSize + whole(30 * k);
    // Counts room for all three texts even when one is empty, so the others keep their spacing.
    const int block = kickerToBar + barToHeadline + headlineToSubtitle + layout.subtitleSize;
    const double safeTop = height * (vertical ? 0.10 : 0.05);
    const double safeBottom = height * (vertical ? 0.80 : 0.95);
    // A block taller than the safe area starts at its top instead of above it. On 1080 x 1920 with
    // a 22-character headline (size 72) and a short title and subtitle, the block is 81 + 54 + 102
    // + 51 = 288, so the kicker starts at (192 + 1536 - 288) / 2 = 720 and the bar at 801.
    layout.kickerY = std::max(whole(safeTop), whole((safeTop + safeBottom - block) / 2));
    layout.barY = layout.kickerY + kickerToBar;
    layout.headlineY = layout.barY + barToHeadline;
    layout.subtitleY = layout.headlineY + headlineToSubtitle;
    return layout;
}

QString sceneFilterChain(const RenderScene& scene, const QString& font, const SceneTextFiles& files,
                         double clipSeconds, bool first, bool last, QSize frame)
{
    const QString overlay = sceneOverlayChain(scene, font, files, clipSeconds, first, last, frame);
    const QString backdrop = QString::fromUtf16(sceneBackdropFilter);
    // The backdrop comes first so the vignette darkens the picture and not the texts. The comma is
    // left out when nothing follows, as ffmpeg rejects an empty filter.
    return overlay.isEmpty() ? backdrop : backdrop + u',' + overlay;
}

QString sceneOverlayChain(const RenderScene& scene, const QString& font,
                          const SceneTextFiles& files, double clipSeconds, bool first, bool last,
                          QSize frame)
{
    const QString fontFile = filterGraphValue(font);
    const FastTextLayout layout = fastTextLayout(scene, frame);
    const bool statCard = scene.type.value_or(QString()) == u"stat_card";
    // expansion=none: the texts are shown as written, so "100%" neither fails the render
    // ("Stray %") nor "%{pts}" turns into a number.
    const auto drawtext = [&](const QString& textFile) {
        // The words reach ffmpeg through a file, so only the two paths need escaping, not what the
        // scene says.
        return u"drawtext=fontfile="_s + fontFile + u":textfile="_s + filterGraphValue(textFile) +
               u":expansion=none"_s;
    };

    // ffmpeg applies the filters in list order, so later entries paint over earlier ones.
    QStringList chain;
    if (!scene.headline.isEmpty())
        chain.append(u"drawbox=x=(iw-%1)/2:y=%2:w=%1:h=%3:color=%4@1:t=fill"_s.arg(layout.barWidth)
                         .arg(layout.barY)
                         .arg(layout.barHeight)
                         .arg(scene.accent));
    // The single quotes around the alpha expression keep its commas from splitting the graph.
    // `arg` binds to the last literal only, so a "%1" inside a path is left alone.
    if (!scene.title.isEmpty() && !files.kicker.isEmpty())
        chain.append(drawtext(files.kicker) + u":fontcolor="_s + scene.accent +
                     u":fontsize=%1:x=(w-text_w)/2:y=%2:alpha='if(lt(t,0.3),t/0.3,1)'"_s
                         .arg(layout.kickerSize)
                         .arg(layout.kickerY));
    if (!scene.headline.isEmpty() && !files.headline.isEmpty())
        chain.append(drawtext(files.headline) + u":fontcolor="_s +
                     (statCard ? scene.accent : u"0xE2E8F0"_s) +
                     u":fontsize=%1:x=(w-text_w)/2:y=%2:alpha='if(lt(t,0.45),t/0.45,1)'"
                     u":shadowcolor=black@0.6:shadowx=0:shadowy=3"_s.arg(layout.headlineSize)
                         .arg(layout.headlineY));
    // Stays hidden until 0.35 s, after the kicker is fully in, then rises over 0.4 s: half visible
    // at 0.55 s, full at 0.75 s.
    if (!scene.subtitle.isEmpty() && !files.subtitle.isEmpty())
        chain.append(
            drawtext(files.subtitle) +
            u":fontcolor=0x94A3B8:fontsize=%1:x=(w-text_w)/2:y=%2"
            u":alpha='if(lt(t,0.35),0,if(lt(t,0.75),(t-0.35)/0.4,1))'"_s.arg(layout.subtitleSize)
                .arg(layout.subtitleY));
    // Takes the raw font path, as captionChain escapes it itself; passing `fontFile` would escape
    // it twice.
    if (const QString captions = captionChain(font, files.captions, frame); !captions.isEmpty())
        chain.append(captions);
    // Fades are added after the texts and captions, so these fade together with the picture.
    if (first)
        chain.append(u"fade=t=in:st=0:d=0.5"_s);
    // A 5.5 s clip starts its fade at 4.90. The lower bound of 0 covers a clip shorter than the
    // fade.
    if (last)
        chain.append(u"fade=t=out:st="_s + fixedText(std::max(0.0, clipSeconds - 0.6), 2) +
                     u":d=0.6"_s);
    return chain.join(u',');
}

QString captionChain(const QString& font, const QList<CaptionLineFile>& lines, QSize frame)
{
    const CaptionPlacement place = captionPlacement(QSizeF(frame));
    const int fontSize = int(std::lround(place.fontPixels));
    const int padding = int(std::lround(place.padding));
    QStringList chain;
    for (const CaptionLineFile& line : lines) {
        // The glyphs' lowest point sits `padding` above the box's lower edge; drawtext's
        // descent is negative.
        const int bottom =
            int(std::lround(place.bottom - place.padding - line.fromBottom * place.linePitch));
        // The time window includes its start but not its end, so when one line ends at 2.000 and
        // the next begins there, no frame shows both.
        chain.append(u"drawtext=fontfile="_s + filterGraphValue(font) + u":textfile="_s +
                     filterGraphValue(line.file) +
                     u":expansion=none:fontcolor=white:fontsize=%1:box=1:boxcolor=black@0.62"
                     u":boxborderw=%2:x=(w-text_w)/2:y=%3-ascent+descent"
                     u":enable='gte(t,%4)*lt(t,%5)'"_s.arg(
                         QString::number(fontSize), QString::number(padding),
                         QString::number(bottom), fixedText(line.start, 3),
                         fixedText(line.end, 3)));
    }
    return chain.join(u',');
}

// Folds the clips from left to right, each joined to the result so far. Clips of 4, 5 and 3 s get
// 0.5 s fades at offsets 3.500 and 8.000 and play for 11 s.
CrossfadeJoin crossfadeJoin(const QList<double>& clipSeconds)
{
    CrossfadeJoin join;
    if (clipSeconds.isEmpty())
        return join;
    const double shortest = *std::min_element(clipSeconds.begin(), clipSeconds.end());
    // Slightly under half the shortest clip, so the fades at the two ends of a middle clip do not
    // meet: with 0.8 s each takes 0.35 s. From 1.1 s up the limit of 0.5 s applies.
    join.fadeSeconds = std::clamp(shortest / 2 - 0.05, 0.1, 0.5);
    const QString fade = fixedText(join.fadeSeconds, 3);

    QStringList entries;
    // With a single clip the loop adds nothing: the graph stays empty and the labels name the
    // input's own streams.
    QString video = u"0:v"_s;
    QString audio = u"0:a"_s;
    double offset = clipSeconds.first();
    for (qsizetype j = 1; j < clipSeconds.size(); ++j) {
        const QString n = QString::number(j);
        // The offset counts from the start of the joined video, not of the clip, which is why
        // `offset` carries the running length.
        entries.append(u"[%1][%2:v]xfade=transition=fade:duration=%3:offset=%4[v%2]"_s.arg(
            video, n, fade, fixedText(offset - join.fadeSeconds, 3)));
        // acrossfade takes no offset and overlaps the end of the first stream, so sound stays with
        // the picture only if each clip's audio is as long as its video.
        entries.append(u"[%1][%2:a]acrossfade=d=%3[a%2]"_s.arg(audio, n, fade));
        video = u"v"_s + n;
        audio = u"a"_s + n;
        offset += clipSeconds[j] - join.fadeSeconds;
    }
    join.graph = entries.join(u';');
    join.videoLabel = video;
    join.audioLabel = audio;
    join.videoSeconds = offset;
    return join;
}

std::optional<Json> chartDataFromText(const QString& text)
{
    // A hyphen separates only with white space on both sides, so "Tel-Aviv" stays one label while
    // "Tokyo - Delhi" gives two.
    static const QRegularExpression separators(u"[\u00B7,|/]|\\s-\\s"_s);
    QStringList labels;
    for (const QString& piece : text.split(separators)) {
        const QString label = piece.trimmed();
        if (!label.isEmpty())
            labels.append(scene_limits::cutToLength(label, scene_limits::maxChartLabelLength));
    }
    if (labels.size() < 2)
        return std::nullopt;
    labels = labels.mid(0, 6);
    // Counted after the cut to six, so the values still span the bars shown. Three labels get 100,
    // 67 and 33; eight are cut to six, which get 100, 83, 67, 50, 33 and 17.
    const auto n = static_cast<double>(labels.size());
    Json data = Json::array();
    for (qsizetype j = 0; j < labels.size(); ++j) {
        // lround: halves away from zero.
        const long value = std::lround((n - static_cast<double>(j)) * 100.0 / n);
        data.push_back(Json{{"label", jf::utf8(labels[j])}, {"value", value}});
    }
    return data;
}

Json sceneToCut(int index, const RenderScene& scene, double start, double clipSeconds)
{
    const QString headline = scene.headline.trimmed();
    const QString subtitle = scene.subtitle.trimmed();
    const QString kind = scene.type ? scene.type->trimmed() : u"text_card"_s;

    // The end is rounded from the unrounded sum, so a following cut that starts at that same sum
    // gets the identical number. mid(2) drops the accent's "0x" to make "#RRGGBB".
    Json cut{{"id", "cut_" + std::to_string(index)},
             {"source", ""},
             {"in_seconds", roundTo(start, 3)},
             {"out_seconds", roundTo(start + clipSeconds, 3)},
             {"accentColor", "#" + jf::utf8(scene.accent.mid(2))}};

    if (kind == u"stat_card") {
        cut["type"] = "stat_card";
        cut["stat"] = headline.isEmpty() ? std::string("\u2014") : jf::utf8(headline);
        cut["subtitle"] = jf::utf8(subtitle);
        return cut;
    }
    if (kind == u"hero_title") {
        cut["type"] = "hero_title";
        cut["text"] = jf::utf8(headline);
        cut["heroSubtitle"] = jf::utf8(subtitle);
        return cut;
    }
    // The scene's own data wins when it is a non-empty array; otherwise the subtitle is read as
    // labels. The subtitle itself is not passed on with a chart.
    if (kind == u"bar_chart" || kind == u"pie_chart") {
        std::optional<Json> data;
        if (scene.chartData.is_array() && !scene.chartData.empty())
            data = scene.chartData;
        else
            data = chartDataFromText(subtitle);
        if (data) {
            cut["type"] = jf::utf8(kind);
            cut["title"] = jf::utf8(headline);
            cut["chartData"] = std::move(*data);
            cut["showValues"] = true;
            return cut;
        }
    }
    // Also reached by unknown types and by charts with fewer than two labels to draw. A text card
    // carries one text, so the subtitle is used only when the headline is empty.
    cut["type"] = "text_card";
    cut["text"] = jf::utf8(headline.isEmpty() ? subtitle : headline);
    return cut;
}

std::string propsFileText(const Json& cuts, const std::optional<RenderFormat>& format,
                          const QList<captions::Cue>& captions)
{
    Json props{{"cuts", cuts},
               {"audio", Json{{"narration", Json{{"src", "studio_narration.wav"}}}}}};
    // The optional keys are left out altogether when not wanted, rather than written as null or as
    // an empty list.
    if (format) {
        const QSize pixels = format->pixels();
        props["format"] =
            Json{{"width", pixels.width()}, {"height", pixels.height()}, {"fps", VideoFormat::fps}};
    }
    if (!captions.isEmpty()) {
        Json list = Json::array();
        for (const captions::Cue& cue : captions)
            list.push_back(Json{{"start", roundTo(cue.start, 3)},
                                {"end", roundTo(cue.end, 3)},
                                {"text", jf::utf8(cue.text)}});
        props["captions"] = std::move(list);
    }
    return props.dump();
}

QString renderingLine(const QString& runtime, qsizetype sceneCount)
{
    const QString n = QString::number(sceneCount);
    if (runtime == u"motion")
        return u"Animating "_s + n + u" scenes (charts, stats + narration)\u2026"_s;
    if (runtime == u"remotion")
        return u"Rendering "_s + n + u" cinematic scenes (motion graphics + narration)\u2026"_s;
    // Any runtime other than the two above gets this line.
    return u"Compositing "_s + n + u" scenes with ffmpeg + narration\u2026"_s;
}

QStringList composerCandidates(const QString& executableDir, const QString& dataDir)
{
    QStringList candidates;
    QString directory = QDir::cleanPath(executableDir);
    // Nearest folder first, which matters because findComposerIn takes the first match. From
    // /opt/app/bin the list is /opt/app/bin, /opt/app, /opt and /, then the data folder.
    for (int walked = 0; walked < 12 && !executableDir.isEmpty(); ++walked) {
        if (!candidates.contains(directory))
            candidates.append(directory);
        const QString parent = QFileInfo(directory).path();
        if (parent == directory)
            break; // the root
        directory = parent;
    }
    // Cleaned like the others because duplicates are found by comparing text: "/a/b/" and "/a/b"
    // must read the same.
    const QString data = QDir::cleanPath(dataDir);
    if (!dataDir.isEmpty() && !candidates.contains(data))
        candidates.append(data);
    return candidates;
}

namespace {

// Owned by the user or root, and not writable by everyone (unless `stickyFolderAllowed`, for the
// folder holding the project). `follow`: judge what a link points at.
bool trusted(const QString& path, bool follow, bool stickyFolderAllowed = false)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    // A path that cannot be examined, for instance a missing one, counts as a refusal.
    if ((follow ? ::stat(native.constData(), &info) : ::lstat(native.constData(), &info)) != 0)
        return false;
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return false;
    if ((info.st_mode & S_IWOTH) == 0)
        return true;
    // In a sticky folder others may add entries but not rename or delete ones they do not own, so
    // the checks on the project inside it still hold.
    return stickyFolderAllowed && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
#else
    Q_UNUSED(path);
    Q_UNUSED(follow);
    Q_UNUSED(stickyFolderAllowed);
    return true;
#endif
}

} // namespace

std::optional<QString> findComposerIn(const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        // Adding the slash only when missing keeps the root folder from turning into
        // "//remotion-composer".
        const QString holder = candidate.endsWith(u'/') ? candidate : candidate + u'/';
        const QString project = holder + u"remotion-composer"_s;
        const QString program = project + u"/node_modules/.bin/remotion"_s;
        const QFileInfo programInfo(program);
        // These checks follow links, which matters for the program: npm usually makes the entries
        // in .bin links.
        if (!QFileInfo(project + u"/node_modules"_s).isDir() ||
            !QFileInfo(project + u"/src/index.tsx"_s).isFile() || !programInfo.isFile() ||
            !programInfo.isExecutable())
            continue;
        // The project folder itself is judged without following a link. On Linux a link's own mode
        // reads as writable by everyone, so a project that is a link is skipped there and the
        // search goes on with the next candidate.
        const bool safe = trusted(holder, true, true) && trusted(project, false) &&
                          trusted(project + u"/node_modules"_s, true) &&
                          trusted(project + u"/node_modules/.bin"_s, true) &&
                          trusted(program, true) && trusted(project + u"/src"_s, true) &&
                          trusted(project + u"/src/index.tsx"_s, true);
        if (safe)
            return project;
    }
    return std::nullopt;
}

} // namespace corvana::render_forms
