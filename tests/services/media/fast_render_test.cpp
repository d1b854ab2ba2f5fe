// The single-encode Fast render and its scene cache, with the real ffmpeg behind a wrapper
// that records every call (and fails the calls a test names).
#include "services/media/media_paths.h"
#include "services/media/render_client.h"
#include "services/media/scene_cache.h"

#include "async_test.h"
#include "fake_tools.h"
#include "media_test.h"
#include "render_test.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace corvana;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::recordedCalls;
using test::runAsync;

namespace {

class FastRenderTest : public ::testing::Test {
protected:
    test::FakeTools tools;
    test::ScopedTempDir temp{u"fast-render"_s};
    SystemCommandRunner runner;
    RenderClient client{runner};
    QString cacheDir = SceneCache::defaultDirectory();

    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(cacheDir.startsWith(temp.path()));
        test::addSpeechTools(tools, "1");
        // FFMPEG_FAIL_WHEN, a shell pattern over the arguments, makes the calls it matches fail.
        test::addRecordingTool(tools, u"ffmpeg"_s,
                               "case \"$*\" in ${FFMPEG_FAIL_WHEN:-/never/}) "
                               "echo 'simulated failure' >&2; exit 1;; esac\n"
                               // FFMPEG_HANG_WHEN: write half of the last output, then hang.
                               "case \"$*\" in ${FFMPEG_HANG_WHEN:-/never/}) "
                               "for last do :; done; printf half > \"$last\"; "
                               "echo $$ > \"$0.pid\"; exec sleep 60;; esac\n"
                               "exec '" +
                                   test::realFfmpeg().toLocal8Bit() + "' \"$@\"");
    }
    void TearDown() override
    {
        qunsetenv("FFMPEG_FAIL_WHEN");
        qunsetenv("FFMPEG_HANG_WHEN");
    }

    RenderResult render(const char* payload, QStringList* progress = nullptr,
                        RenderClient* renderer = nullptr,
                        RenderQuality quality = RenderQuality::standard)
    {
        const RenderProgressCallback report = [progress](const RenderProgress& p) {
            if (progress)
                progress->append(renderPhaseName(p.phase) + u' ' + QString::number(p.scene));
        };
        RenderJob job = test::renderJob(Json::parse(payload), u"ffmpeg"_s, u"Fred"_s);
        job.quality = quality;
        return runAsync((renderer ? renderer : &client)->render(std::move(job), report), 600s);
    }

    // Encodes since the last call: scenes drawn, and crossfade joins.
    struct Encodes {
        int scenes = 0;
        int joins = 0;
        int say = 0;
    };
    Encodes newEncodes()
    {
        const QList<QStringList> calls = recordedCalls(tools, u"ffmpeg"_s);
        const QList<QStringList> said = recordedCalls(tools, u"say"_s);
        Encodes counted;
        for (qsizetype i = m_seenCalls; i < calls.size(); ++i) {
            counted.scenes += calls[i].contains(u"[body]"_s) ? 1 : 0;
            counted.joins += calls[i].join(u' ').contains(u"xfade"_s) ? 1 : 0;
        }
        counted.say = int(said.size() - m_seenSay);
        m_seenCalls = calls.size();
        m_seenSay = said.size();
        return counted;
    }

    QStringList stagedFolders() const
    {
        return QDir(cacheDir).entryList({u"*.part-*"_s}, QDir::Dirs);
    }

private:
    qsizetype m_seenCalls = 0;
    qsizetype m_seenSay = 0;
};

// What a finished video must be whatever its path: H.264 1080p30 with 44.1 kHz stereo AAC,
// `frames` frames long, the sound as long as the pictures.
void expectVideo(const RenderResult& result, int frames)
{
    EXPECT_DOUBLE_EQ(result.seconds, frames / 30.0);
    EXPECT_EQ(result.bytes, QFileInfo(result.path).size());
    EXPECT_EQ(test::videoFrameCount(result.path), frames);
    const test::MediaInfo info = test::probeMedia(result.path);
    EXPECT_EQ(info.videoCodec, u"h264");
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.frameRate, u"30/1");
    EXPECT_EQ(info.audioCodec, u"aac");
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_NEAR(info.audioDuration, frames / 30.0, 0.03);
}

// The mean PSNR of the luma and chroma planes over the frames `select` picks in both files.
double psnr(const QString& a, const QString& b, const QString& select)
{
    QProcess ffmpeg;
    ffmpeg.start(test::realFfmpeg(),
                 {u"-hide_banner"_s, u"-i"_s, a, u"-i"_s, b, u"-filter_complex"_s,
                  u"[0:v]select='%1'[x];[1:v]select='%1'[y];[x][y]psnr"_s.arg(select), u"-f"_s,
                  u"null"_s, u"-"_s});
    ffmpeg.waitForFinished(120000);
    const QRegularExpressionMatch match =
        QRegularExpression(u"PSNR .* average:([0-9.]+|inf)"_s)
            .match(QString::fromUtf8(ffmpeg.readAllStandardError()));
    if (!match.hasMatch())
        return 0.0;
    return match.captured(1) == u"inf" ? 1000.0 : match.captured(1).toDouble();
}

} // namespace

TEST_F(FastRenderTest, LengthIsFrameExactForOneTwoAndFiveScenes)
{
    // Clips of 1.5 s (45 frames) unless noted; narrations of 1 s; one join takes 15 frames.
    const struct {
        const char* payload;
        int frames;
    } cases[] = {
        {R"([{"headline":"Only","seconds":1.5}])", 45},
        // 1.61 s starts a 49th frame, as a clip of that length does.
        {R"([{"headline":"One","seconds":1.61},{"seconds":2}])", 49 + 60 - 15},
        {R"([{"headline":"A","seconds":1.5},{"seconds":1.5},{"title":"C","subtitle":"c",
             "seconds":1.5},{"seconds":1.5},{"headline":"E","seconds":1.5}])",
         5 * 45 - 4 * 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const qsizetype before = recordedCalls(tools, u"ffmpeg"_s).size();
        const RenderResult result = render(c.payload);
        EXPECT_EQ(result.path, mediaRenderDir() + u"/render.mp4"_s);
        EXPECT_FALSE(QFile::exists(mediaRenderDir() + u"/clip_0.mp4"_s)) << "not the two-pass";
        expectVideo(result, c.frames);
        // The designed backdrop is drawn once per render, however many scenes show it.
        const QList<QStringList> calls = recordedCalls(tools, u"ffmpeg"_s).mid(before);
        EXPECT_EQ(std::count_if(calls.cbegin(), calls.cend(),
                                [](const QStringList& call) {
                                    return call.last().endsWith(u"/backdrop.mp4"_s);
                                }),
                  1);
    }
    EXPECT_TRUE(stagedFolders().isEmpty());
}

TEST_F(FastRenderTest, PicturesAwayFromTheJoinsMatchTheTwoPassRender)
{
    const char* payload = R"([{"title":"Hook","headline":"Pictures","subtitle":"and sound",
                               "seconds":1.5,"accent":"a78bfa"},
                              {"type":"stat_card","headline":"8.1B","seconds":1.5}])";
    const QString single = temp.path() + u"/single.mp4"_s;
    ASSERT_TRUE(QFile::rename(render(payload).path, single));
    RenderClient twoPass{runner, RenderOptions{.cacheDirectory = QString(), .singleEncode = false}};
    const RenderResult reference = render(payload, nullptr, &twoPass);
    EXPECT_EQ(test::videoFrameCount(single), 75);
    // The two-pass render cuts its clips by time, not by frame, and may end one frame later.
    EXPECT_NEAR(test::videoFrameCount(reference.path), 75, 1);

    // Frames 30 to 44 are the crossfade; the rest must show the same pictures.
    EXPECT_GE(psnr(single, reference.path, u"lt(n,30)+gte(n,45)"_s), 40.0);
    // The crossfade itself sits at the same frames and blends the same pictures.
    EXPECT_GE(psnr(single, reference.path, u"between(n,30,44)"_s), 35.0);
}

TEST_F(FastRenderTest, ARerenderEncodesOnlyTheChangedSceneAndItsJoins)
{
    const char* first = R"([{"headline":"One","seconds":1.5},{"headline":"Two","seconds":1.5},
                            {"headline":"Three","seconds":1.5}])";
    QStringList progress;
    expectVideo(render(first, &progress), 105);
    Encodes encodes = newEncodes();
    EXPECT_EQ(encodes.scenes, 3);
    EXPECT_EQ(encodes.joins, 2);
    EXPECT_EQ(encodes.say, 3);

    const char* edited = R"([{"headline":"One","seconds":1.5},{"headline":"Deux","seconds":1.5},
                             {"headline":"Three","seconds":1.5}])";
    progress.clear();
    expectVideo(render(edited, &progress), 105);
    encodes = newEncodes();
    EXPECT_EQ(encodes.scenes, 1);
    EXPECT_EQ(encodes.joins, 2);
    EXPECT_EQ(encodes.say, 1);
    EXPECT_EQ(progress, (QStringList{u"narrating 1"_s, u"cached 0"_s, u"encoding 1"_s,
                                     u"cached 2"_s, u"joining -1"_s}));

    // Nothing changed: nothing is spoken or encoded, only the pieces copied together.
    progress.clear();
    expectVideo(render(edited, &progress), 105);
    encodes = newEncodes();
    EXPECT_EQ(encodes.scenes + encodes.joins + encodes.say, 0);
    EXPECT_EQ(progress,
              (QStringList{u"cached 0"_s, u"cached 1"_s, u"cached 2"_s, u"joining -1"_s}));
}

TEST_F(FastRenderTest, DamagedPiecesAreRebuilt)
{
    const char* payload = R"([{"headline":"One","seconds":1.5},{"seconds":1.5}])";
    render(payload);
    newEncodes();

    // A scene's picture cut short, and the join overwritten at the same size.
    const auto onePiece = [this](const QString& name) {
        QDirIterator pieces(cacheDir, {name}, QDir::Files, QDirIterator::Subdirectories);
        return pieces.hasNext() ? pieces.next() : QString();
    };
    const QString body = onePiece(u"body.mp4"_s);
    ASSERT_FALSE(body.isEmpty());
    QFile::resize(body, QFileInfo(body).size() / 2);
    const QString join = onePiece(u"join.mp4"_s);
    ASSERT_FALSE(join.isEmpty());
    {
        QFile file(join);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size() / 2);
        file.write(QByteArray(64, '\0'));
    }

    expectVideo(render(payload), 75);
    const Encodes encodes = newEncodes();
    EXPECT_EQ(encodes.scenes, 1);
    EXPECT_EQ(encodes.joins, 1);
    // The rebuilt video decodes without a single error.
    QProcess decode;
    decode.start(test::realFfmpeg(),
                 {u"-v"_s, u"error"_s, u"-i"_s, mediaRenderDir() + u"/render.mp4"_s, u"-f"_s,
                  u"null"_s, u"-"_s});
    decode.waitForFinished(120000);
    EXPECT_EQ(decode.exitCode(), 0);
    EXPECT_EQ(decode.readAllStandardError(), QByteArray());
}

TEST_F(FastRenderTest, AFailingStepFailsTheRenderAndReturnsNoEarlierVideo)
{
    const RenderResult earlier = render(R"([{"title":"Earlier","seconds":1.5}])");
    // The second scene cannot be drawn, on either path.
    qputenv("FFMPEG_FAIL_WHEN", "*kick_1.txt*");
    try {
        render(R"([{"title":"One","seconds":1.5},{"title":"Two","seconds":1.5}])");
        FAIL() << "expected RenderException";
    } catch (const RenderException& error) {
        EXPECT_STREQ(error.what(),
                     "RenderException: Encoding failed for scene 2 (ffmpeg: simulated failure)");
    }
    // Neither a half-built piece nor the failed run's folder is left to be taken later; the
    // earlier render stays as it was.
    EXPECT_TRUE(stagedFolders().isEmpty());
    EXPECT_TRUE(QDir(mediaWorkDir()).entryList({u"render.run-*"_s}, QDir::Dirs).isEmpty());
    EXPECT_EQ(test::videoFrameCount(earlier.path), 45);
}

TEST_F(FastRenderTest, ACancelledRenderEndsFfmpegAndLeavesOnlyWholePiecesInTheCache)
{
    const char* payload = R"([{"title":"One","seconds":1.5},{"title":"Two","seconds":1.5}])";
    // The second scene's pieces are half written when the render is cancelled.
    qputenv("FFMPEG_HANG_WHEN", "*kick_1.txt*");
    const QString pidFile = tools.path() + u"/ffmpeg.pid"_s;
    QCoro::Task<RenderResult> task =
        client.render(test::renderJob(Json::parse(payload), u"ffmpeg"_s, u"Fred"_s));
    ASSERT_TRUE(test::waitUntil([&] { return test::processRunning(pidFile); }, 120s));
    ASSERT_FALSE(stagedFolders().isEmpty()); // the pieces being written
    client.cancel();
    try {
        runAsync(std::move(task), 30s);
        FAIL() << "the cancelled render succeeded";
    } catch (const RenderException& error) {
        EXPECT_EQ(error.message(), u"Render cancelled");
    }
    EXPECT_FALSE(test::processRunning(pidFile));
    EXPECT_TRUE(stagedFolders().isEmpty());
    EXPECT_TRUE(QDir(mediaWorkDir()).entryList({u"render.run-*"_s}, QDir::Dirs).isEmpty());

    // The next render takes the first scene whole from the cache and builds the second anew.
    qunsetenv("FFMPEG_HANG_WHEN");
    newEncodes();
    expectVideo(render(payload), 75);
    const Encodes encodes = newEncodes();
    EXPECT_EQ(encodes.scenes, 1);
    EXPECT_EQ(encodes.joins, 1);
}

TEST_F(FastRenderTest, TheTwoPassRenderTakesOverWhenTheSingleEncodeFails)
{
    // The single-encode render fails at its very last step, the copy of the pieces.
    qputenv("FFMPEG_FAIL_WHEN", "*pieces.txt*");
    QStringList progress;
    const RenderResult result =
        render(R"([{"headline":"One","seconds":1.5},{"seconds":1.5}])", &progress);
    // The two-pass render's length comes from its clip times; its file may run one frame on.
    EXPECT_DOUBLE_EQ(result.seconds, 2.5);
    EXPECT_EQ(result.bytes, QFileInfo(result.path).size());
    EXPECT_NEAR(test::videoFrameCount(result.path), 75, 1);
    EXPECT_TRUE(QFile::exists(mediaRenderDir() + u"/clip_1.mp4"_s));
    EXPECT_EQ(progress,
              (QStringList{u"narrating 0"_s, u"encoding 0"_s, u"encoding 1"_s, u"joining -1"_s,
                           u"encoding 0"_s, u"encoding 1"_s, u"joining -1"_s}));
}

TEST_F(FastRenderTest, ADraftIs720pWithAFastPresetAndIsCachedApart)
{
    // 1.61 s is 49 frames, 2 s is 60; one join takes 15.
    const char* payload = R"([{"headline":"One","seconds":1.61},{"title":"Two","seconds":2}])";
    const int frames = 49 + 60 - 15;
    expectVideo(render(payload), frames);
    newEncodes();
    const qsizetype before = recordedCalls(tools, u"ffmpeg"_s).size();

    const RenderResult draft = render(payload, nullptr, nullptr, RenderQuality::draft);
    const Encodes encodes = newEncodes();
    // Every picture piece made again, the narration taken as it was.
    EXPECT_EQ(encodes.scenes, 2);
    EXPECT_EQ(encodes.joins, 1);
    EXPECT_EQ(encodes.say, 0);
    EXPECT_DOUBLE_EQ(draft.seconds, frames / 30.0);
    EXPECT_EQ(test::videoFrameCount(draft.path), frames);
    const test::MediaInfo info = test::probeMedia(draft.path);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
    EXPECT_EQ(info.audioCodec, u"aac");
    EXPECT_NEAR(info.audioDuration, frames / 30.0, 0.03);
    const QList<QStringList> calls = recordedCalls(tools, u"ffmpeg"_s);
    int encoded = 0;
    for (const QStringList& call : calls.mid(before)) {
        if (!call.contains(u"libx264"_s))
            continue;
        EXPECT_EQ(call.value(call.indexOf(u"-preset"_s) + 1), u"ultrafast")
            << call.join(u' ').toStdString();
        // The backdrop's one picture, made once per render, is no piece.
        if (!call.last().endsWith(u"/backdrop.mp4"_s))
            ++encoded;
    }
    EXPECT_EQ(encoded, 3) << "two bodies and a join";

    // The standard pieces were kept beside the draft's: nothing is encoded again.
    expectVideo(render(payload), frames);
    const Encodes again = newEncodes();
    EXPECT_EQ(again.scenes + again.joins + again.say, 0);
}

TEST_F(FastRenderTest, TheTwoPassJoinDecodesTwoClipsAtMostAndItsTracksEndTogether)
{
    RenderClient twoPass{runner, RenderOptions{.cacheDirectory = QString(), .singleEncode = false}};
    const qsizetype before = recordedCalls(tools, u"ffmpeg"_s).size();
    // 49, 60 and 45 frames, two joins of 15; the narrations (1 s) are shorter than their clips.
    const RenderResult result =
        render(R"([{"headline":"One","seconds":1.61},{"title":"Two","seconds":2},{"seconds":1.5}])",
               nullptr, &twoPass);
    const int frames = 49 + 60 + 45 - 2 * 15;
    EXPECT_DOUBLE_EQ(result.seconds, frames / 30.0);
    EXPECT_EQ(test::decodedFrameCount(result.path), frames);
    const test::MediaInfo info = test::probeMedia(result.path);
    EXPECT_NEAR(info.audioDuration, info.videoDuration, 1 / 30.0);
    EXPECT_NEAR(info.videoDuration, frames / 30.0, 1 / 30.0);

    // The join's memory is bounded by what one run decodes: never more than two clips'
    // pictures at once, whatever the number of scenes.
    const QList<QStringList> calls = recordedCalls(tools, u"ffmpeg"_s).mid(before);
    int joinRuns = 0;
    for (const QStringList& call : calls) {
        const QString line = call.join(u' ');
        if (!line.contains(u"clip_"_s) || !line.contains(u"libx264"_s) ||
            !line.contains(u"-filter_complex"_s))
            continue;
        ++joinRuns;
        EXPECT_LE(line.count(u"clip_"_s), 2) << line.toStdString();
    }
    EXPECT_EQ(joinRuns, 3 + 2) << "a body per clip and a join per neighbours";
}
