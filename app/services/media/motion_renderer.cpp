#include "services/media/motion_renderer.h"

#include "models/json_fields.h"
#include "scenes/caption_painter.h"
#include "scenes/scene_fonts.h"
#include "services/media/background_layer.h"
#include "services/media/command_runner.h"
#include "services/media/frame_pool.h"
#include "services/media/render_client.h"

#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtEndian>

#include <QCoro/QCoroProcess>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace corvana::motion {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace forms = render_forms;

namespace {

// The fast renderer's fades at the two ends of the video.
constexpr double fadeInSeconds = 0.5;
constexpr double fadeOutSeconds = 0.6;

// Frames drawn ahead of the encoder: enough to ride out a slow frame and to keep every drawing
// thread busy, few enough to keep memory small (each is 3 MB at 1080p).
constexpr int queueCapacity = 6;

qsizetype frameBytes(QSize size)
{
    return qsizetype(size.width()) * size.height() * 4;
}

} // namespace

Timeline timeline(const QList<double>& durations)
{
    Timeline result;
    result.durations = durations;
    if (durations.isEmpty())
        return result;
    if (durations.size() > 1) {
        const forms::CrossfadeJoin join = forms::crossfadeJoin(durations);
        result.fadeSeconds = join.fadeSeconds;
        result.videoSeconds = join.videoSeconds;
    } else {
        result.videoSeconds = durations.first();
    }
    double start = 0.0;
    for (const double seconds : durations) {
        result.starts.append(start);
        start += seconds - result.fadeSeconds;
    }
    result.frameCount = int(std::lround(result.videoSeconds * frameRate));
    return result;
}

FrameState frameState(const Timeline& timeline, int frame)
{
    FrameState state;
    if (timeline.starts.isEmpty())
        return state;
    const double t = double(frame) / frameRate;
    qsizetype scene = 0;
    while (scene + 1 < timeline.starts.size() && timeline.starts[scene + 1] <= t)
        ++scene;
    const double into = t - timeline.starts[scene];
    if (scene > 0 && into < timeline.fadeSeconds) {
        state.base = {int(scene - 1), t - timeline.starts[scene - 1]};
        state.incoming = {int(scene), into};
        state.mix = into / timeline.fadeSeconds;
    } else {
        state.base = {int(scene), into};
    }
    state.brightness = std::min(1.0, t / fadeInSeconds);
    const qsizetype last = timeline.starts.size() - 1;
    const double fadeOutStart =
        timeline.starts[last] + std::max(0.0, timeline.durations[last] - fadeOutSeconds);
    if (t > fadeOutStart)
        state.brightness =
            std::min(state.brightness, std::max(0.0, 1.0 - (t - fadeOutStart) / fadeOutSeconds));
    return state;
}

Scene sceneForFrames(const RenderScene& payload, int index)
{
    Scene scene;
    scene.id = u"scene_"_s + QString::number(index);
    scene.type = payload.type ? payload.type->trimmed() : u"text_card"_s;
    scene.title = payload.title;
    scene.headline = payload.headline;
    scene.subtitle = payload.subtitle;
    scene.accent = 0xFF000000U | payload.accent.mid(2).toUInt(nullptr, 16);
    if (scene.isChart()) {
        Json data;
        if (payload.chartData.is_array() && !payload.chartData.empty())
            data = payload.chartData;
        else if (std::optional<Json> derived = forms::chartDataFromText(payload.subtitle))
            data = std::move(*derived);
        if (data.is_array()) {
            for (const Json& datum : data)
                scene.chartData.append(ChartDatum::fromJson(datum));
        }
        if (scene.chartData.isEmpty())
            scene.type = u"text_card"_s;
    }
    scene.background = payload.background;
    return scene;
}

FrameDrawer::FrameDrawer(QList<Scene> scenes, Timeline timeline, QSize size)
    : m_scenes(std::move(scenes))
    , m_timeline(std::move(timeline))
    , m_size(size)
    , m_style(videoStyle(size))
    , m_backdrops(std::make_shared<Backdrops>())
{
}

std::unique_ptr<FrameDrawer> FrameDrawer::copyForThread() const
{
    auto copy = std::make_unique<FrameDrawer>(m_scenes, m_timeline, m_size);
    copy->m_backdrops = m_backdrops;
    copy->m_cues = m_cues;
    copy->m_media = m_media;
    return copy;
}

SceneCardStyle FrameDrawer::videoStyle(QSize size)
{
    loadSceneFonts();
    SceneCardStyle style;
    style.textFamily = sceneTextFamily();
    style.figuresFamily = sceneFiguresFamily();
    // The preview's card is laid out for 640 x 360; a 1080p frame is three times that. The
    // short side sets it, so a vertical 1080p frame has the type of a widescreen one.
    style.scale = std::min(size.width(), size.height()) / 360.0;
    style.resolutionLabel = false;
    style.charts = SceneCardStyle::Charts::animated;
    style.videoFrame = true;
    return style;
}

// Shared by the drawers of one video's threads, which draw neighbouring frames: the scenes on
// screen around them are all they need.
struct FrameDrawer::Backdrops {
    std::mutex mutex;
    QList<std::pair<int, QImage>> images;
};

QImage FrameDrawer::backdrop(int scene)
{
    const std::lock_guard lock(m_backdrops->mutex);
    for (const auto& [index, image] : std::as_const(m_backdrops->images)) {
        if (index == scene)
            return image;
    }
    QImage image(m_size, QImage::Format_RGB32);
    image.fill(QColor::fromRgba(palette::ink));
    {
        QPainter p(&image);
        paintSceneBackdrop(p, QRectF(QPointF(0, 0), QSizeF(m_size)), m_scenes[scene], m_style);
    }
    // Scenes come in order, so the most recent three cover a crossfade drawn by one thread
    // while another has moved on to the next scene.
    if (m_backdrops->images.size() >= 3)
        m_backdrops->images.removeFirst();
    m_backdrops->images.append({scene, image});
    return image;
}

struct FrameDrawer::Buffer {
    explicit Buffer(QSize size)
        : bytes(new uchar[std::size_t(frameBytes(size))])
    {
    }
    std::unique_ptr<uchar[]> bytes;
    std::atomic_bool inUse{false};
};

QImage FrameDrawer::freeBuffer()
{
    // Called when the last image over a buffer goes, on whichever thread lets it go.
    const auto release = [](void* info) {
        auto* buffer = static_cast<std::shared_ptr<Buffer>*>(info);
        (*buffer)->inUse = false;
        delete buffer;
    };
    const auto wrap = [&](const std::shared_ptr<Buffer>& buffer) {
        return QImage(buffer->bytes.get(), m_size.width(), m_size.height(),
                      qsizetype(m_size.width()) * 4, QImage::Format_RGB32, release,
                      new std::shared_ptr<Buffer>(buffer));
    };
    for (const std::shared_ptr<Buffer>& buffer : m_buffers) {
        if (!buffer->inUse.exchange(true))
            return wrap(buffer);
    }
    // Enough for the queue, the pipe and the frames being drawn and kept.
    if (m_buffers.size() < 2 * std::size_t(queueCapacity)) {
        m_buffers.push_back(std::make_shared<Buffer>(m_size));
        m_buffers.back()->inUse = true;
        return wrap(m_buffers.back());
    }
    return QImage(m_size, QImage::Format_RGB32);
}

void FrameDrawer::paintMedia(QPainter& p, const BackdropMedia& media, const FrameLayer& layer)
{
    const QRectF area(QPointF(0, 0), QSizeF(m_size));
    if (!media.cover.isNull()) {
        const double duration = m_timeline.durations.value(layer.scene, 1.0);
        media_layers::paintBackground(p, area, media.cover,
                                      duration > 0.0 ? layer.seconds / duration : 0.0);
        return;
    }
    const int number = std::clamp(int(layer.seconds * frameRate) + 1, 1, media.frameCount);
    const QImage picture(media.framePrefix + u"%1.jpg"_s.arg(number, 5, 10, QLatin1Char('0')));
    // The frames were shaded as they were taken from the clip.
    if (picture.isNull())
        p.fillRect(area, Qt::black);
    else
        p.drawImage(area, picture);
}

void FrameDrawer::drawScene(QImage& target, const FrameLayer& layer)
{
    if (target.isNull())
        target = QImage(m_size, QImage::Format_RGB32);
    const BackdropMedia media = m_media.value(layer.scene);
    if (media.isEmpty()) {
        const QImage still = backdrop(layer.scene);
        std::memcpy(target.bits(), still.constBits(), std::size_t(still.sizeInBytes()));
    }
    QPainter p(&target);
    if (!media.isEmpty())
        paintMedia(p, media, layer);
    paintSceneContent(p, QRectF(QPointF(0, 0), QSizeF(m_size)), m_scenes[layer.scene], m_style,
                      layer.seconds);
}

QImage FrameDrawer::drawFrame(const FrameState& state)
{
    QImage frame = freeBuffer();
    drawScene(frame, state.base);
    if (state.incoming.scene >= 0 || state.brightness < 1.0) {
        QPainter p(&frame);
        if (state.incoming.scene >= 0) {
            drawScene(m_scratch, state.incoming);
            p.setOpacity(state.mix);
            p.drawImage(0, 0, m_scratch);
        }
        if (state.brightness < 1.0) {
            p.setOpacity(1.0 - state.brightness);
            p.fillRect(frame.rect(), Qt::black);
        }
    }
    return frame;
}

bool FrameDrawer::settled(const FrameState& state) const
{
    // A settled scene, fully lit and alone on screen, looks the same in every frame.
    // A picture pushes in and a clip plays: a scene with either never settles.
    return state.incoming.scene < 0 && state.brightness >= 1.0 &&
           m_media.value(state.base.scene).isEmpty() &&
           state.base.seconds >= scene_card::settleSeconds(m_scenes[state.base.scene]);
}

bool FrameDrawer::sameAsPrevious(int index) const
{
    if (index <= 0)
        return false;
    const FrameState state = frameState(m_timeline, index);
    const FrameState before = frameState(m_timeline, index - 1);
    return settled(state) && settled(before) && state.base.scene == before.base.scene &&
           captions::cueAt(m_cues, double(index) / frameRate) ==
               captions::cueAt(m_cues, double(index - 1) / frameRate);
}

QImage FrameDrawer::drawnFrame(int index)
{
    QImage image = drawFrame(frameState(m_timeline, index));
    if (const captions::Cue* cue = captions::cueAt(m_cues, double(index) / frameRate)) {
        QPainter p(&image);
        paintCaption(p, QRectF(QPointF(0, 0), QSizeF(m_size)), cue->text, m_style.textFamily);
    }
    return image;
}

QImage FrameDrawer::frame(int index)
{
    const FrameState state = frameState(m_timeline, index);
    const bool isSettled = settled(state);
    const captions::Cue* cue = captions::cueAt(m_cues, double(index) / frameRate);
    if (isSettled && m_previousSettledScene == state.base.scene && m_previousCue == cue)
        return m_previous;
    QImage image = drawnFrame(index);
    m_previousCue = cue;
    m_previousSettledScene = isSettled ? state.base.scene : -1;
    m_previous = isSettled ? image : QImage();
    return image;
}

qint64 narrationSamples(double seconds)
{
    return std::llround(seconds * narrationSampleRate);
}

QStringList narrationSegmentArguments(const QList<NarrationSegment>& segments)
{
    QStringList arguments{u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s};
    for (const NarrationSegment& segment : segments)
        arguments << u"-i"_s << segment.narration;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        arguments << u"-map"_s << u"%1:a:0"_s.arg(i) << u"-af"_s
                  << u"aresample=%1,aformat=sample_fmts=s16:channel_layouts=stereo,apad,"
                     u"atrim=end_sample=%2"_s.arg(
                         QString::number(narrationSampleRate),
                         QString::number(narrationSamples(segments[i].seconds)))
                  << u"-f"_s << u"s16le"_s << u"-ar"_s << QString::number(narrationSampleRate)
                  << u"-ac"_s << u"2"_s << segments[i].segment;
    }
    return arguments;
}

namespace {

// Reads a raw segment block by block; past its end (or for a silent scene) it gives silence.
class SegmentReader {
public:
    explicit SegmentReader(const QString& path)
    {
        if (path.isEmpty())
            return;
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly))
            throw RenderException(u"could not read the narration of a scene: "_s + path + u": "_s +
                                  m_file.errorString());
    }

    // The next `samples` samples (both channels) into `into`.
    void read(std::vector<qint16>& into, qint64 samples)
    {
        into.assign(std::size_t(samples) * 2, 0);
        if (!m_file.isOpen())
            return;
        const qint64 wanted = samples * narrationFrameBytes;
        qint64 got = 0;
        auto* bytes = reinterpret_cast<char*>(into.data());
        while (got < wanted) {
            const qint64 n = m_file.read(bytes + got, wanted - got);
            if (n < 0)
                throw RenderException(u"could not read "_s + m_file.fileName() + u": "_s +
                                      m_file.errorString());
            if (n == 0)
                break;
            got += n;
        }
        if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian) {
            for (qint16& sample : into)
                sample = qFromLittleEndian(sample);
        }
    }

private:
    QFile m_file;
};

class TrackWriter {
public:
    explicit TrackWriter(const QString& path)
        : m_file(path)
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail();
    }

    void write(std::vector<qint16>& samples)
    {
        if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian) {
            for (qint16& sample : samples)
                sample = qToLittleEndian(sample);
        }
        const auto size = qint64(samples.size()) * qint64(sizeof(qint16));
        if (m_file.write(reinterpret_cast<const char*>(samples.data()), size) != size)
            fail();
    }

    void close()
    {
        if (!m_file.flush())
            fail();
        m_file.close();
    }

private:
    [[noreturn]] void fail()
    {
        throw RenderException(u"could not write the narration track "_s + m_file.fileName() +
                              u": "_s + m_file.errorString());
    }

    QFile m_file;
};

// Samples per block read and written: a quarter of a megabyte of audio.
constexpr qint64 blockSamples = 65536;

} // namespace

void mixNarrationTrack(const Timeline& timeline, const QStringList& segments, const QString& track)
{
    TrackWriter out(track);
    const qsizetype count = timeline.durations.size();
    const qint64 fade = count > 1 ? narrationSamples(timeline.fadeSeconds) : 0;
    std::vector<qint16> tail; // the previous scene's last `fade` samples, still to be mixed
    std::vector<qint16> block;
    for (qsizetype i = 0; i < count; ++i) {
        SegmentReader in(segments.value(i));
        const qint64 length = narrationSamples(timeline.durations[i]);
        qint64 done = 0;
        if (i > 0 && fade > 0) {
            // The crossfade: the previous scene fades out as this one fades in, linearly.
            in.read(block, fade);
            for (qint64 k = 0; k < fade; ++k) {
                const double weight = (double(k) + 0.5) / double(fade);
                for (int c = 0; c < 2; ++c) {
                    const std::size_t at = std::size_t(k) * 2 + std::size_t(c);
                    const double mixed =
                        double(tail[at]) * (1.0 - weight) + double(block[at]) * weight;
                    block[at] = qint16(std::clamp(std::lround(mixed), -32768L, 32767L));
                }
            }
            out.write(block);
            done = fade;
        }
        // The rest up to this scene's own fade out, which the next scene mixes in.
        const qint64 kept = i + 1 < count ? fade : 0;
        while (done < length - kept) {
            const qint64 n = std::min(blockSamples, length - kept - done);
            in.read(block, n);
            out.write(block);
            done += n;
        }
        if (kept > 0)
            in.read(tail, kept);
    }
    out.close();
}

QStringList encoderArguments(const QString& track, const QString& output,
                             const EncodeSettings& settings)
{
    const QSize size = settings.size();
    QStringList arguments{u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s,
                          u"rawvideo"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-s"_s,
                          u"%1x%2"_s.arg(size.width()).arg(size.height()), u"-r"_s,
                          QString::number(frameRate),
                          // Raw 1080p frames are 3 MB each: ffmpeg need not queue many of them.
                          u"-thread_queue_size"_s, u"2"_s, u"-i"_s, u"pipe:0"_s};
    arguments << u"-f"_s << u"s16le"_s << u"-ar"_s << QString::number(narrationSampleRate)
              << u"-ac"_s << u"2"_s << u"-i"_s << track;
    arguments << u"-map"_s << u"0:v:0"_s << u"-map"_s << u"1:a:0"_s << u"-c:v"_s << u"libx264"_s
              << u"-crf"_s << u"20"_s << u"-preset"_s
              << settings.preset()
              // Half the preset's look-ahead: its frames are most of the encoder's memory at
              // 1080p (about 140 MB less), and the picture does not change.
              << u"-rc-lookahead"_s << u"20"_s << u"-pix_fmt"_s << u"yuv420p"_s << u"-c:a"_s
              << u"aac"_s << u"-ar"_s << u"44100"_s << u"-ac"_s << u"2"_s << u"-movflags"_s
              << u"+faststart"_s << output;
    return arguments;
}

FrameEncoder::FrameEncoder(QObject* parent)
    : QObject(parent)
{
    connect(this, &FrameEncoder::frameReady, this, &FrameEncoder::pump, Qt::QueuedConnection);
}

FrameEncoder::~FrameEncoder()
{
    if (m_pool)
        m_pool->stop();
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

qint64 FrameEncoder::processId() const
{
    return m_process && m_process->state() != QProcess::NotRunning ? m_process->processId() : 0;
}

void FrameEncoder::cancel()
{
    m_cancelled = true;
    if (m_pool)
        m_pool->stop();
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

void FrameEncoder::pump()
{
    if (!m_process || m_process->state() != QProcess::Running || m_cancelled)
        return;
    // At most one frame waits in the pipe's buffer while the next is handed over.
    while (m_nextFrame < m_frameCount && m_process->bytesToWrite() < m_frameBytes) {
        if (!m_current.bytes) {
            m_current = m_pool->peek();
            if (!m_current.bytes)
                break;
            m_currentWritten = 0;
        }
        m_process->write(m_current.bytes->constData(), m_current.bytes->size());
        ++m_nextFrame;
        if (++m_currentWritten >= m_current.repeats) {
            m_current = {};
            m_pool->release();
        }
        if (m_progress)
            m_progress(m_nextFrame);
    }
    if (m_nextFrame == m_frameCount && m_process->bytesToWrite() == 0)
        m_process->closeWriteChannel();
}

QCoro::Task<void> FrameEncoder::run(std::shared_ptr<FrameDrawer> drawer, QStringList arguments,
                                    Progress progress,
                                    std::shared_ptr<CommandCancellation> cancellation)
{
    m_progress = std::move(progress);
    m_cancellation = std::move(cancellation);
    m_frameCount = drawer->timeline().frameCount;
    m_frameBytes = yuv420Bytes(drawer->size());
    m_nextFrame = 0;
    m_current = {};

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PATH"_s, SystemCommandRunner::extendedPath());
#ifdef Q_OS_LINUX
    // Every frame reaches the encoder as one packet of several megabytes. glibc would map each
    // afresh and give it back to the kernel when freed: page faults that cost the encoder about
    // a sixth of its time. Blocks up to 32 MB (a 2160p frame is 12 MB) stay in its heap instead.
    if (!environment.contains(u"GLIBC_TUNABLES"_s))
        environment.insert(u"GLIBC_TUNABLES"_s, u"glibc.malloc.mmap_threshold=33554432:"
                                                u"glibc.malloc.trim_threshold=134217728"_s);
#endif
    const QString program = QStandardPaths::findExecutable(
        u"ffmpeg"_s, environment.value(u"PATH"_s).split(u':', Qt::SkipEmptyParts));
    if (program.isEmpty())
        throw ProcessError(ProcessError::Kind::failedToStart, "could not start ffmpeg: not found");

    m_process = new QProcess(this);
    m_process->setProcessEnvironment(environment);
    m_process->setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
    // The encoder must not outlive the program that feeds it.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    connect(m_process, &QProcess::bytesWritten, this, &FrameEncoder::pump);
    const auto cancelled = [this] {
        return m_cancelled || (m_cancellation && m_cancellation->isCancelled());
    };
    if (cancelled())
        throw RenderException(u"Render cancelled"_s);
    auto coProcess = qCoro(m_process);
    if (!co_await coProcess.start(program, arguments))
        throw ProcessError(ProcessError::Kind::failedToStart,
                           "could not start ffmpeg: " + m_process->errorString().toStdString());
    if (m_cancellation)
        m_cancellation->add(m_process);

    // Frames are drawn on several threads where it helps (a 2160p frame takes longer to draw
    // than to encode); the pool hands them over in order.
    m_pool = std::make_unique<FramePool>(*drawer, FramePool::defaultThreads(), queueCapacity,
                                         [this] { Q_EMIT frameReady(); });

    // No fixed limit: the run ends when ffmpeg has read every frame, fails, or is cancelled.
    while (!co_await coProcess.waitForFinished(60s)) {
    }
    m_pool->stop();
    if (m_cancellation)
        m_cancellation->remove(m_process);

    if (cancelled())
        throw RenderException(u"Render cancelled"_s);
    const bool completed = m_nextFrame == m_frameCount;
    if (m_process->exitStatus() != QProcess::NormalExit || m_process->exitCode() != 0 ||
        !completed) {
        const QString errors = QString::fromLocal8Bit(m_process->readAllStandardError());
        throw RenderException(u"ffmpeg failed: "_s +
                              (errors.trimmed().isEmpty()
                                   ? u"the encoder stopped before the last frame"_s
                                   : forms::tail(errors)));
    }
}

} // namespace corvana::motion
