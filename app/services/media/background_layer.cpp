#include "services/media/background_layer.h"

#include "services/media/media_library.h"
#include "services/media/render_client.h"
#include "services/media/render_forms.h"

#include <QColor>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace corvana::media_layers {

using namespace Qt::StringLiterals;
namespace forms = render_forms;

namespace {

constexpr int framesPerSecond = 30;

QString number(double value)
{
    return forms::fixedText(value, 3);
}

QString coverFilter(QSize frame)
{
    return u"scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2,setsar=1"_s
        .arg(frame.width())
        .arg(frame.height());
}

// Every channel scaled down in RGB: drawbox's translucent black greys a picture's colours out.
QString shadeFilter()
{
    const QString level = number(1.0 - backgroundShade);
    return u"colorlevels=romax=%1:gomax=%1:bomax=%1"_s.arg(level);
}

// The same shade on limited-range YUV, where it costs a table lookup a sample: scaling every RGB
// channel by the level scales luma's height above black and both chromas' distance from grey.
QString yuvShadeFilter()
{
    const QString level = number(1.0 - backgroundShade);
    return u"format=yuv420p,lutyuv=y=16+(val-16)*%1:u=128+(val-128)*%1:v=128+(val-128)*%1"_s.arg(
        level);
}

// A file named by the user, absolute so that no name reads as an option or a protocol.
QString resolved(const QString& libraryDirectory, const QString& reference)
{
    return QFileInfo(MediaLibrary::resolveIn(libraryDirectory, reference)).absoluteFilePath();
}

// The name the user knows the file by: the name it was imported under, else its own.
QString shownName(const QString& libraryDirectory, const QString& reference)
{
    if (isLibraryName(reference)) {
        const SystemCommandRunner runner;
        if (const std::optional<MediaItem> item =
                MediaLibrary(runner, libraryDirectory).item(reference))
            return item->name;
    }
    return QFileInfo(reference).fileName();
}

} // namespace

void resolveMediaFiles(RenderJob& job, const QString& libraryDirectory)
{
    int number = 0;
    for (RenderScene& scene : job.scenes) {
        ++number;
        if (!scene.background)
            continue;
        const QString path = resolved(libraryDirectory, scene.background->file);
        if (!QFileInfo(path).isFile())
            throw RenderException(u"Scene %1's background is missing: %2"_s.arg(number).arg(
                shownName(libraryDirectory, scene.background->file)));
        scene.background->file = path;
    }
    if (job.music) {
        const QString path = resolved(libraryDirectory, job.music->file);
        if (!QFileInfo(path).isFile())
            throw RenderException(u"The music is missing: "_s +
                                  shownName(libraryDirectory, job.music->file));
        job.music->file = path;
    }
}

QStringList fastInputArguments(const SceneBackground& background, double offset)
{
    if (background.isClip())
        return {u"-stream_loop"_s, u"-1"_s,        u"-ss"_s, number(background.start + offset),
                u"-i"_s,           background.file};
    // No pattern: a "%" in a file name is a character, not a frame number.
    return {u"-f"_s,    u"image2"_s,    u"-pattern_type"_s, u"none"_s,
            u"-loop"_s, u"1"_s,         u"-framerate"_s,    QString::number(framesPerSecond),
            u"-i"_s,    background.file};
}

QString fastChain(const SceneBackground& background, QSize frame, int offsetFrames, int sceneFrames,
                  int frames)
{
    QString chain;
    if (background.isClip()) {
        chain = u"fps=%1,"_s.arg(framesPerSecond) + coverFilter(frame);
    } else {
        // A slow push-in over the whole scene, the same in its body and in its joins.
        chain = coverFilter(frame) +
                u",zoompan=z='1+%1*(on+%2)/%3':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:"
                u"s=%4x%5:fps=%6"_s.arg(number(pushIn))
                    .arg(offsetFrames)
                    .arg(std::max(1, sceneFrames))
                    .arg(frame.width())
                    .arg(frame.height())
                    .arg(framesPerSecond);
    }
    return chain + u',' + shadeFilter() +
           u",format=yuv420p,trim=end_frame=%1,setpts=PTS-STARTPTS"_s.arg(frames);
}

QString musicGraph(const QString& narration, const QString& music, double seconds, double volume,
                   const QString& out)
{
    const QString format = u"aformat=sample_fmts=fltp:sample_rates=44100:channel_layouts=stereo"_s;
    const double fadeOutStart = std::max(0.0, seconds - musicFadeOut);
    // The voice keys a compressor on the music: about 12 dB down while it speaks, back within
    // half a second after.
    return u"[%1]%2,volume=%3dB,atrim=end=%4,afade=t=in:d=%5,afade=t=out:st=%6:d=%7[bed];"
           u"[%8]%2,asplit=2[voice][key];"
           u"[bed][key]sidechaincompress=threshold=0.015:ratio=8:attack=20:release=400[ducked];"
           u"[voice][ducked]amix=inputs=2:duration=first:normalize=0[%9]"_s.arg(
               music, format, number(volume), number(seconds), number(musicFadeIn),
               number(fadeOutStart), number(musicFadeOut), narration, out);
}

QStringList musicPassArguments(const QString& video, const MusicBed& music, double seconds,
                               const QString& output)
{
    return {u"-hide_banner"_s,
            u"-loglevel"_s,
            u"error"_s,
            u"-y"_s,
            u"-i"_s,
            video,
            u"-stream_loop"_s,
            u"-1"_s,
            u"-i"_s,
            music.file,
            u"-filter_complex"_s,
            musicGraph(u"0:a"_s, u"1:a"_s, seconds, music.volume, u"mixed"_s),
            u"-map"_s,
            u"0:v:0"_s,
            u"-map"_s,
            u"[mixed]"_s,
            u"-c:v"_s,
            u"copy"_s,
            u"-c:a"_s,
            u"aac"_s,
            u"-ar"_s,
            u"44100"_s,
            u"-ac"_s,
            u"2"_s,
            u"-movflags"_s,
            u"+faststart"_s,
            output};
}

QStringList musicTrackArguments(const QString& track, const MusicBed& music, double seconds,
                                const QString& output)
{
    return {u"-hide_banner"_s,
            u"-loglevel"_s,
            u"error"_s,
            u"-y"_s,
            u"-f"_s,
            u"s16le"_s,
            u"-ar"_s,
            u"44100"_s,
            u"-ac"_s,
            u"2"_s,
            u"-i"_s,
            track,
            u"-stream_loop"_s,
            u"-1"_s,
            u"-i"_s,
            music.file,
            u"-filter_complex"_s,
            musicGraph(u"0:a"_s, u"1:a"_s, seconds, music.volume, u"mixed"_s),
            u"-map"_s,
            u"[mixed]"_s,
            u"-f"_s,
            u"s16le"_s,
            u"-ar"_s,
            u"44100"_s,
            u"-ac"_s,
            u"2"_s,
            output};
}

QStringList clipFramesArguments(const SceneBackground& background, QSize frame, double seconds,
                                const QString& pattern)
{
    // The frames are shaded here, once, rather than over every frame drawn.
    const QString filters =
        u"fps=%1,"_s.arg(framesPerSecond) + coverFilter(frame) + u',' + yuvShadeFilter();
    return {u"-hide_banner"_s,
            u"-loglevel"_s,
            u"error"_s,
            u"-y"_s,
            u"-stream_loop"_s,
            u"-1"_s,
            u"-ss"_s,
            number(background.start),
            u"-i"_s,
            background.file,
            u"-an"_s,
            u"-vf"_s,
            filters,
            u"-frames:v"_s,
            QString::number(std::max(1, int(std::ceil(seconds * framesPerSecond)) + 1)),
            u"-q:v"_s,
            u"3"_s,
            pattern};
}

QImage coverImage(const QString& path, QSize size)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return image;
    const QImage scaled =
        image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect middle((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
                       size.width(), size.height());
    QImage cover = scaled.copy(middle).convertToFormat(QImage::Format_RGB32);
    // Shaded once here rather than over every frame it is drawn in: the same picture, since
    // the push-in only moves pixels.
    QPainter painter(&cover);
    painter.fillRect(cover.rect(), QColor(0, 0, 0, int(backgroundShade * 255)));
    return cover;
}

void paintBackground(QPainter& painter, const QRectF& area, const QImage& cover, double progress)
{
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = 1.0 + pushIn * std::clamp(progress, 0.0, 1.0);
    painter.translate(area.center());
    painter.scale(scale, scale);
    painter.drawImage(QRectF(-area.width() / 2, -area.height() / 2, area.width(), area.height()),
                      cover);
    painter.restore();
}

} // namespace corvana::media_layers
