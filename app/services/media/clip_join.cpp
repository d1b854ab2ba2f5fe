/*
 * Joins finished clips into one video through a series of ffmpeg runs. The pictures of each clip
 * outside its crossfades, and each crossfade between two neighbours, are encoded as silent pieces;
 * a last run copies those pieces in playing order and adds sound mixed from the clips' own tracks.
 * Pictures and sound are both cut by the counts in `frames`, which keeps them the same length. The
 * pieces share one set of encoder settings because they are copied, not encoded again.
 */
#include "services/media/clip_join.h"

#include "services/media/render_forms.h"
#include "services/media/render_timing.h"

#include <QFile>

namespace corvana {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace forms = render_forms;

namespace {

// Makes text of a number because the form of QString::arg that fills several places in one pass
// takes only strings.
QString number(int value)
{
    return QString::number(value);
}

// One piece: the graph's [piece] output, with no sound.
QStringList pieceArguments(const QStringList& inputs, const QString& graph,
                           const EncodeSettings& settings, const QString& output)
{
    QStringList arguments{u"-hide_banner"_s, u"-y"_s};
    for (const QString& input : inputs)
        arguments << u"-i"_s << input;
    arguments << u"-filter_complex"_s << graph + u"[piece]"_s << u"-map"_s << u"[piece]"_s
              << settings.x264Arguments() << u"-an"_s << output;
    return arguments;
}

} // namespace

QCoro::Task<int> joinClips(const render_steps::RenderWorkspace& run, QStringList clips,
                           QList<int> frames, int fadeFrames, EncodeSettings settings,
                           QString output)
{
    const int count = static_cast<int>(clips.size());
    const QString failure = u"Joining the clips failed: %1"_s;

    QStringList pieces;
    int totalFrames = 0;
    for (int i = 0; i < count; ++i) {
        const bool first = i == 0;
        const bool last = i == count - 1;
        if (!first) {
            // The last half second of the clip before, faded into this clip's first.
            const QString join = run.file(u"join_"_s, i, u".mp4"_s);
            // Both sides are one fade long and restart at time 0, so an xfade at offset 0 covers
            // the whole piece. With 100 frames in the clip before and a fade of 15, the tail
            // starts at frame 85.
            const QString graph = u"[0:v]trim=start_frame=%1,setpts=PTS-STARTPTS[tail];"
                                  "[1:v]trim=end_frame=%2,setpts=PTS-STARTPTS[head];"
                                  "[tail][head]xfade=transition=fade:duration=%3:offset=0"_s.arg(
                                      number(frames[i - 1] - fadeFrames), number(fadeFrames),
                                      forms::fixedText(framesSeconds(fadeFrames), 3));
            // Named, not temporaries of the co_await: g++ 12 may destroy those twice.
            const QStringList inputs{clips[i - 1], clips[i]};
            QStringList arguments = pieceArguments(inputs, graph, settings, join);
            co_await run.step(u"ffmpeg"_s, std::move(arguments), failure);
            pieces << join;
        }
        const QString body = run.file(u"body_"_s, i, u".mp4"_s);
        // A body leaves out the frames its joins show. A middle clip must be longer than two
        // fades, or `to` would not lie after `from`.
        const int from = first ? 0 : fadeFrames;
        const int to = last ? frames[i] : frames[i] - fadeFrames;
        const QString graph = u"[0:v]trim=start_frame=%1:end_frame=%2,setpts=PTS-STARTPTS"_s.arg(
            number(from), number(to));
        const QStringList inputs{clips[i]};
        QStringList arguments = pieceArguments(inputs, graph, settings, body);
        co_await run.step(u"ffmpeg"_s, std::move(arguments), failure);
        pieces << body;
        // A crossfade overlaps two clips, so its length counts once: clips of 100 and 90 frames
        // with a fade of 15 give pieces of 85, 15 and 75 frames, 175 in all.
        totalFrames += frames[i] - (first ? 0 : fadeFrames);
    }

    const QString list = run.file(u"joined.txt"_s);
    QString lines;
    for (const QString& piece : std::as_const(pieces))
        lines += forms::concatListLine(piece);
    render_steps::writeFile(list, lines.toUtf8());

    // Each clip's sound padded and cut to its pictures' length, then crossfaded as they are.
    QStringList arguments{u"-hide_banner"_s, u"-y"_s, u"-f"_s, u"concat"_s,
                          u"-safe"_s,        u"0"_s,  u"-i"_s, list};
    QStringList graph;
    for (int i = 0; i < count; ++i) {
        arguments << u"-i"_s << clips[i];
        // Input 0 is the list, so clip i is input i + 1. apad adds endless silence for atrim to
        // end; without it a short track would pull all later sound forward.
        graph << u"[%1:a]aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                 "apad,atrim=end=%2[s%3]"_s.arg(
                     number(i + 1), forms::durationText(framesSeconds(frames[i])), number(i));
    }
    QString audio = u"s0"_s;
    const QString fade = forms::fixedText(framesSeconds(fadeFrames), 3);
    // Folds from the left: s0 and s1 give x1, then x1 and s2 give x2. A single clip skips this and
    // s0 is mapped directly.
    for (int j = 1; j < count; ++j) {
        const QString mixed = u"x"_s + number(j);
        graph << u"[%1][s%2]acrossfade=d=%3[%4]"_s.arg(audio, number(j), fade, mixed);
        audio = mixed;
    }
    arguments << u"-filter_complex"_s << graph.join(u';') << u"-map"_s << u"0:v:0"_s << u"-map"_s
              << u'[' + audio + u']' << u"-c:v"_s << u"copy"_s << u"-c:a"_s << u"aac"_s << output;
    const CommandResult muxed = co_await run.run(u"ffmpeg"_s, arguments, 300s);
    // Done before the exit code is tested, so a failed run clears its pieces too.
    for (const QString& piece : std::as_const(pieces))
        QFile::remove(piece);
    if (muxed.exitCode != 0) {
        QFile::remove(output);
        throw RenderException(failure.arg(render_steps::toolFailure(u"ffmpeg"_s, muxed)));
    }
    co_return totalFrames;
}

} // namespace corvana
