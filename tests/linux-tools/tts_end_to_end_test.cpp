// TtsClient over the real stand-ins: the app's own calls, the real engines, real files.
#include "services/media/command_runner.h"
#include "services/media/media_paths.h"
#include "services/media/tool_path.h"
#include "services/media/tts_client.h"

#include "async_test.h"
#include "media_test.h"
#include "tool_run.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::test;
using namespace Qt::StringLiterals;

TEST(TtsEndToEnd, SynthesizesWithTheStandInsFirstOnPath)
{
    // The studio and the CLI find the stand-ins the same way at start.
    if (!qEnvironmentVariableIsSet("CORVANA_TOOLS_DIR"))
        qputenv("CORVANA_TOOLS_DIR", toolsDir().toLocal8Bit());
    useBundledTools();
    const ScopedTempDir media(u"tts-end-to-end"_s); // narration files of its own
    ASSERT_TRUE(qgetenv("PATH").startsWith(QFileInfo(toolsDir()).absoluteFilePath().toLocal8Bit()));
    const SystemCommandRunner runner;
    TtsClient tts(runner);

    EXPECT_TRUE(runAsync(tts.health()));
    const QStringList voices = runAsync(tts.voices());
    ASSERT_FALSE(voices.isEmpty());
    EXPECT_NE(voices.first(), u"Samantha"_s) << "the listing did not parse";

    // The studio's default voice, and the first listed one the CLI defaults to.
    for (const QString& voice : {u"Samantha"_s, voices.first()}) {
        SCOPED_TRACE(voice.toStdString());
        const TtsClip clip =
            runAsync(tts.synthesize(u"-- Black holes bend light, and \"time\" itself."_s, voice));
        EXPECT_EQ(QFileInfo(clip.path).absolutePath(),
                  QFileInfo(mediaWorkDir()).absoluteFilePath());
        EXPECT_TRUE(clip.path.endsWith(u".aiff"_s));
        EXPECT_EQ(clip.voice, voice);
        EXPECT_EQ(clip.bytes, QFileInfo(clip.path).size());
        EXPECT_GT(clip.bytes, 10000);
        EXPECT_GT(clip.seconds, 1.5);
        EXPECT_LT(clip.seconds, 10.0);
        EXPECT_NEAR(clip.seconds, probeAudio(clip.path).seconds, 1e-3);
        EXPECT_EQ(probeAudio(clip.path).codec, u"pcm_s16be"_s);
        QFile::remove(clip.path);
    }
}
