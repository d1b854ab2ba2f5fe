// afinfo: describes audio files like the macOS tool, from ffprobe's findings:
//   afinfo FILE...
// Each report holds the line "estimated duration: S sec". A file that is missing or not audio
// gives a message on standard error and exit status 1.
#include "tool_support.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace corvana::tools;
using namespace Qt::StringLiterals;

namespace {

const QString tool = u"afinfo"_s;

// ffprobe writes durations as JSON strings, so the value is read as text and then converted: "2.5"
// gives 2.5. A missing key, or text such as "N/A", gives -1, which the caller takes as unknown.
double numberField(const QJsonObject& object, const QString& key)
{
    bool ok = false;
    const double value = object.value(key).toString().toDouble(&ok);
    return ok ? value : -1.0;
}

// The text reaches `report` only in the last step, so a file that fails leaves it empty and main
// writes nothing for it to standard output.
int describe(const QString& argument, QByteArray& report)
{
    const QFileInfo file(argument);
    if (!file.exists())
        return fail(tool, argument + u": no such file"_s);
    if (!file.isFile() || !file.isReadable())
        return fail(tool, argument + u": cannot read the file"_s);

    // An absolute path can never be read as one of ffmpeg's protocol prefixes ("http:", ...).
    const QString path = file.absoluteFilePath();
    // a:0 selects the first audio stream alone, so a video with sound is described by that track,
    // and a file without sound yields an empty streams array.
    const ProcessOutcome probe =
        runProgram({u"ffprobe"_s,
                    {u"-v"_s, u"error"_s, u"-print_format"_s, u"json"_s, u"-show_format"_s,
                     u"-show_streams"_s, u"-select_streams"_s, u"a:0"_s, path},
                    Output::capture,
                    std::chrono::seconds(60)});
    if (!probe.started)
        return fail(tool, u"ffprobe is not installed (install ffmpeg)"_s);
    // Output that is not JSON becomes an empty object here, so it ends in the same empty streams
    // check as a file without audio.
    const QJsonObject info = QJsonDocument::fromJson(probe.standardOutput).object();
    const QJsonArray streams = info.value(u"streams"_s).toArray();
    if (!probe.succeeded() || streams.isEmpty()) {
        const QString detail = lastLine(probe.standardError);
        return fail(tool, argument + u": not an audio file"_s +
                              (detail.isEmpty() ? QString() : u" ("_s + detail + u')'));
    }
    const QJsonObject format = info.value(u"format"_s).toObject();
    const QJsonObject stream = streams.first().toObject();

    // The container's duration comes first, then the stream's, then 0. With "N/A" in the format
    // and "3.25" in the stream, the report says 3.250000 sec.
    double seconds = numberField(format, u"duration"_s);
    if (seconds < 0.0)
        seconds = numberField(stream, u"duration"_s);
    if (seconds < 0.0)
        seconds = 0.0;
    const int channels = stream.value(u"channels"_s).toInt();
    const QString sampleRate = stream.value(u"sample_rate"_s).toString();
    const int bits = stream.value(u"bits_per_sample"_s).toInt();
    const QString codec = stream.value(u"codec_name"_s).toString();
    // The stream's own bit rate wins and the container's is the default; with neither, the string
    // is empty and the line is left out below.
    const QString bitRate =
        stream.value(u"bit_rate"_s).toString(format.value(u"bit_rate"_s).toString());

    QString text;
    text += u"File:           "_s + path + u'\n';
    text += u"File type ID:   "_s + format.value(u"format_name"_s).toString() + u'\n';
    text += u"Num Tracks:     1\n----\n"_s;
    // A bit depth of 0, usual for compressed codecs, is left out: "2 ch, 44100 Hz, mp3", but "2
    // ch, 44100 Hz, pcm_s16le, 16-bit".
    text += u"Data format:     %1 ch, %2 Hz, %3%4\n"_s.arg(channels).arg(
        sampleRate, codec, bits > 0 ? u", %1-bit"_s.arg(bits) : QString());
    text += u"estimated duration: "_s + QString::number(seconds, 'f', 6) + u" sec\n"_s;
    text += u"audio bytes: "_s + format.value(u"size"_s).toString() + u'\n';
    if (!bitRate.isEmpty())
        text += u"bit rate: "_s + bitRate + u" bits per second\n"_s;
    text += u"----\n"_s;
    report += text.toUtf8();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    if (!args.isEmpty() && args.first() == u"--"_s)
        args.removeFirst();
    if (args.isEmpty()) {
        std::fputs("usage: afinfo audio-file ...\n", stderr);
        return 1;
    }
    // One bad file does not stop the others: their reports are still written, and the exit status
    // stays 1.
    int status = 0;
    for (const QString& argument : std::as_const(args)) {
        QByteArray report;
        if (describe(argument, report) != 0)
            status = 1;
        std::fwrite(report.constData(), 1, static_cast<size_t>(report.size()), stdout);
    }
    return status;
}
