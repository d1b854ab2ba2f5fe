#pragma once

// Helpers for the tests that render for real: a private temporary folder for the media work
// files, speech stand-ins that write real audio, and ffprobe's view of a finished file.

#include "fake_tools.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvana::test {

// Points TMPDIR (and so the media work directory) and XDG_CACHE_HOME (and so the render
// cache) at a fresh folder named after `name`, so tests running side by side never share
// render files or cached pieces. The folder name may hold any text.
class ScopedTempDir {
public:
    explicit ScopedTempDir(const QString& name = QStringLiteral("corvana-test"))
        : m_dir(QDir::tempPath() + u'/' + name + QStringLiteral("-XXXXXX"))
    {
        for (Saved& saved : m_saved) {
            saved.had = qEnvironmentVariableIsSet(saved.name);
            saved.value = qgetenv(saved.name);
        }
        qputenv("TMPDIR", m_dir.path().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (m_dir.path() + QStringLiteral("/cache")).toLocal8Bit());
    }
    ~ScopedTempDir()
    {
        for (const Saved& saved : m_saved) {
            if (saved.had)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    [[nodiscard]] QString path() const { return m_dir.path(); }
    [[nodiscard]] bool isValid() const { return m_dir.isValid(); }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool had = false;
    };
    QTemporaryDir m_dir;
    Saved m_saved[2] = {{"TMPDIR", {}, false}, {"XDG_CACHE_HOME", {}, false}};
};

// The real ffmpeg, looked up before any fake folder is put on PATH.
inline QString realFfmpeg()
{
    static const QString path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return path;
}

// Runs the real ffmpeg quietly, overwriting its output: the media tests make their fixtures
// from its own test sources.
inline void ffmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(realFfmpeg(),
                  QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"), QStringLiteral("-y")} +
                      arguments);
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// A fake tool that also keeps every call: <name>.<n>.args for the n-th call from 0.
inline void addRecordingTool(FakeTools& tools, const QString& name, const QByteArray& body)
{
    tools.add(name, body,
              "n=$(cat \"$0.count\" 2>/dev/null || echo 0)\n"
              "cp \"$0.args\" \"$0.$n.args\"\n"
              "echo $((n + 1)) > \"$0.count\"");
}

inline QList<QStringList> recordedCalls(const FakeTools& tools, const QString& name)
{
    QList<QStringList> calls;
    for (int n = 0; QFile::exists(tools.path() + u'/' + name + u'.' + QString::number(n) +
                                  QStringLiteral(".args"));
         ++n)
        calls.append(tools.recordedArguments(name + u'.' + QString::number(n)));
    return calls;
}

// `say` writing a real AIFF of `seconds` (mono, 22.05 kHz, like the macOS voices), `say -v ?`
// listing `voice`, and `afinfo` measuring with ffprobe.
inline void addSpeechTools(FakeTools& tools, const QByteArray& seconds = "1",
                           const QByteArray& voice = "Fred")
{
    addRecordingTool(tools, QStringLiteral("say"),
                     "if [ \"$2\" = '?' ]; then echo '" + voice +
                         "               en_US    # Hello'; exit 0; fi\n"
                         "exec '" +
                         realFfmpeg().toLocal8Bit() +
                         "' -v error -y -f lavfi -i sine=frequency=330:duration=" + seconds +
                         " -ar 22050 -ac 1 \"$4\"");
    tools.add(QStringLiteral("afinfo"),
              "d=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 \"$1\")\n"
              "echo \"estimated duration: $d sec\"");
}

struct MediaInfo {
    QString videoCodec;
    QString audioCodec;
    int width = 0;
    int height = 0;
    QString frameRate;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0.0;
    double videoDuration = 0.0;
    double audioDuration = 0.0;
};

inline MediaInfo probeMedia(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=duration:stream=codec_type,codec_name,width,height,"
                                "r_frame_rate,sample_rate,channels,duration"),
                 QStringLiteral("-of"), QStringLiteral("json"), path});
    probe.waitForFinished(30000);
    MediaInfo info;
    const auto json =
        nlohmann::json::parse(probe.readAllStandardOutput().toStdString(), nullptr, false);
    if (json.is_discarded() || !json.contains("format"))
        return info;
    info.duration = std::stod(json["format"].value("duration", std::string("0")));
    for (const auto& stream : json.value("streams", nlohmann::json::array())) {
        const double seconds = std::stod(stream.value("duration", std::string("0")));
        if (stream.value("codec_type", std::string()) == "video") {
            info.videoCodec = QString::fromStdString(stream.value("codec_name", std::string()));
            info.width = stream.value("width", 0);
            info.height = stream.value("height", 0);
            info.frameRate = QString::fromStdString(stream.value("r_frame_rate", std::string()));
            info.videoDuration = seconds;
        } else if (stream.value("codec_type", std::string()) == "audio") {
            info.audioCodec = QString::fromStdString(stream.value("codec_name", std::string()));
            info.sampleRate = std::stoi(stream.value("sample_rate", std::string("0")));
            info.channels = stream.value("channels", 0);
            info.audioDuration = seconds;
        }
    }
    return info;
}

// The number of video frames in the file, from its packets (no decoding); -1 when unreadable.
inline int videoFrameCount(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                 QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"),
                 QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), path});
    probe.waitForFinished(30000);
    bool ok = false;
    const int frames = probe.readAllStandardOutput().trimmed().toInt(&ok);
    return ok && probe.exitCode() == 0 ? frames : -1;
}

// The number of video frames a decoder gets out of the file; -1 when unreadable.
inline int decodedFrameCount(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                 QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                 QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), path});
    probe.waitForFinished(120000);
    bool ok = false;
    const int frames = probe.readAllStandardOutput().trimmed().toInt(&ok);
    return ok && probe.exitCode() == 0 ? frames : -1;
}

// One decoded frame of the video at `seconds`, of `size` pixels; null when it cannot be read or
// has another size.
inline QImage decodedFrame(const QString& video, double seconds, QSize size = QSize(1920, 1080))
{
    QProcess ffmpeg;
    ffmpeg.start(realFfmpeg(),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"),
                  QString::number(seconds), QStringLiteral("-i"), video,
                  QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                  QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                  QStringLiteral("-")});
    ffmpeg.waitForFinished(60000);
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    if (bytes.size() != qsizetype(size.width()) * size.height() * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), size.width(), size.height(),
                  qsizetype(size.width()) * 3, QImage::Format_RGB888)
        .copy();
}

} // namespace corvana::test
