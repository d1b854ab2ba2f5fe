#include "services/media/captions.h"
#include "services/media/media_paths.h"
#include "services/media/render_client.h"

#include "async_test.h"
#include "fake_tools.h"
#include "media_test.h"
#include "render_test.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

using namespace corvana;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::runAsync;

namespace {

constexpr double frame = 1.0 / 30.0;

// `say` speaking a tone as long as the text asks (0.4 s and 20 ms a character), then 0.3 s of
// silence, as a voice pauses after a sentence: the sentence boundaries are where the silences end.
void addSentenceSpeech(test::FakeTools& tools)
{
    tools.add(u"say"_s,
              "if [ \"$2\" = '?' ]; then echo 'Fred               en_US    # Hi'; exit 0; "
              "fi\n"
              "text=\"$6\"\n"
              "d=$(awk \"BEGIN{print 0.4 + ${#text} * 0.02}\")\n"
              "exec '" +
                  test::realFfmpeg().toLocal8Bit() +
                  "' -v error -y -f lavfi -i sine=frequency=330:duration=$d "
                  "-af apad=pad_dur=0.3 -ar 22050 -ac 1 \"$4\"");
    tools.add(u"afinfo"_s,
              "d=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 \"$1\")\n"
              "echo \"estimated duration: $d sec\"");
}

// Where the sound starts again after each silence in the video's audio.
QList<double> soundStarts(const QString& video)
{
    QProcess ffmpeg;
    ffmpeg.start(test::realFfmpeg(),
                 {u"-hide_banner"_s, u"-i"_s, video, u"-af"_s, u"silencedetect=n=-40dB:d=0.05"_s,
                  u"-f"_s, u"null"_s, u"-"_s});
    ffmpeg.waitForFinished(60000);
    static const QRegularExpression end(uR"(silence_end: ([0-9.]+))"_s);
    QList<double> starts;
    auto it = end.globalMatch(QString::fromUtf8(ffmpeg.readAllStandardError()));
    while (it.hasNext())
        starts.append(it.next().captured(1).toDouble());
    return starts;
}

// White caption pixels in the band below the scene's content.
int captionPixels(const QImage& image)
{
    int count = 0;
    for (int y = 915; y < 1080; ++y) {
        for (int x = 560; x < 1360; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 215 && c.green() > 215 && c.blue() > 215)
                ++count;
        }
    }
    return count;
}

} // namespace

TEST(CaptionsRender, CuesFollowTheSpokenSentencesAndAreBurnedInOnlyWhileTheyShow)
{
    ASSERT_FALSE(test::realFfmpeg().isEmpty());
    test::FakeTools tools;
    addSentenceSpeech(tools);
    const Json payload = Json::parse(R"([
      {"title":"Opening","headline":"Eight billion","subtitle":"People","seconds":1.5,
       "narration":"Eight billion of us. We share <b>one</b> planet, 100% of %{pts}!"},
      {"title":"Close","type":"stat_card","headline":"8.1B","seconds":3.5}
    ])");
    for (const QString& runtime : {u"ffmpeg"_s, u"motion"_s}) {
        SCOPED_TRACE(runtime.toStdString());
        test::ScopedTempDir temp{u"captions 'render' 100%"_s};
        SystemCommandRunner runner;
        RenderClient client(runner);
        RenderJob job = test::renderJob(payload, runtime, u"Fred"_s);
        job.captions = true;
        const RenderResult result = runAsync(client.render(job), 600s);

        ASSERT_EQ(result.captions.size(), 3);
        EXPECT_EQ(result.captions[0].text, u"Eight billion of us.");
        // Cut at the comma, the text as typed.
        EXPECT_EQ(result.captions[1].text, u"We share <b>one</b> planet,\n100% of %{pts}!");
        // Without a script the scene says its headline (and subtitle), as it always did.
        EXPECT_EQ(result.captions[2].text, u"8.1B"_s);
        EXPECT_DOUBLE_EQ(result.captions[0].start, 0.0);

        // Each later cue starts where the voice starts its sentence, within a frame. The next
        // scene's voice rises through the crossfade, so it crosses the silence threshold a
        // little after its start.
        const QList<double> starts = soundStarts(result.path);
        for (qsizetype i = 1; i < result.captions.size(); ++i) {
            const double cue = result.captions[i].start;
            const double rise = i == 2 ? 3 * frame : frame;
            const bool matched = std::any_of(starts.begin(), starts.end(), [&](double start) {
                return start - cue >= -frame && start - cue <= rise;
            });
            EXPECT_TRUE(matched) << "cue " << i << " at " << cue;
        }

        const QImage during = test::decodedFrame(
            result.path, (result.captions[1].start + result.captions[1].end) / 2);
        const QImage after = test::decodedFrame(result.path, result.captions[2].end + 0.3);
        ASSERT_FALSE(during.isNull());
        ASSERT_FALSE(after.isNull());
        EXPECT_GT(captionPixels(during), 500);
        EXPECT_EQ(captionPixels(after), 0);
    }
}
