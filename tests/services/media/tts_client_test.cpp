/*
 * Pins down how the speech client turns what the say and afinfo tools print or write into voices,
 * durations and clips. The two parsers are checked on literal text, with no process run. The
 * fixture's tests put shell scripts in the tools' place, run the client's coroutines to their end,
 * and check both the result and the arguments a script received. A script stays in force until
 * another is added under its name, so later steps build on earlier ones.
 */
#include "services/media/tts_client.h"

#include "services/media/media_paths.h"

#include "async_test.h"
#include "fake_tools.h"
#include "media_test.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace corvana;
using test::runAsync;

TEST(VoiceListing, ParsesTheMacOsLineShapeInPreferenceOrder)
{
    // Names may contain spaces, and both en_US and en-AU count as English. Zoe is listed first but
    // expected last, a repeated Fred appears once, and a line without # is dropped. With no
    // English voice, or no text at all, the answer is Samantha alone.
    const struct {
        const char* listing;
        std::vector<const char*> expected;
    } cases[] = {
        {"Alex                en_US    # Most people recognize me by my voice.\n", {"Alex"}},
        {"Bad News  en_US    # The light you see\n", {"Bad News"}},
        {"Amelie fr_CA # Bonjour\nAnna de_DE # Hallo\nDaniel en_GB # Hi\nKaren en-AU # Hi\n"
         "Rishi en_IN # Hi\n",
         {"Daniel", "Karen", "Rishi"}},
        {"Zoe en_US # a\r\nDaniel en_GB # b\r\nAlex en_US # c\r\n", {"Alex", "Daniel", "Zoe"}},
        {"Fred en_US # a\nFred en_US # again\nTessa en_ZA # b\nSamantha en_US # c\n",
         {"Samantha", "Tessa", "Fred"}},
        {"Ends en_US\nAlso en_US # ok\n", {"Also"}},
        {"Thomas fr_FR # Bonjour\n", {"Samantha"}},
        {"", {"Samantha"}},
    };
    for (const auto& c : cases) {
        QStringList expected;
        for (const char* name : c.expected)
            expected.append(QString::fromUtf8(name));
        EXPECT_EQ(TtsClient::parseVoiceListing(QString::fromUtf8(c.listing)), expected)
            << c.listing;
    }
}

TEST(DurationReport, ReadsTheEstimatedDuration)
{
    EXPECT_EQ(TtsClient::parseDuration(
                  QStringLiteral("File: x.aiff\nestimated duration: 3.456789 sec\n")),
              3.456789);
    EXPECT_EQ(TtsClient::parseDuration(QStringLiteral("estimated duration:12 sec")), 12.0);
    EXPECT_EQ(TtsClient::parseDuration(QStringLiteral("no such line")), 0.0);
    // A malformed number gives zero as a whole; its readable start, 1.2, is not used.
    EXPECT_EQ(TtsClient::parseDuration(QStringLiteral("estimated duration: 1.2.3 sec")), 0.0);
}

class TtsClientTest : public ::testing::Test {
protected:
    test::ScopedTempDir media{QStringLiteral("tts-client")}; // narration files of its own
    test::FakeTools tools;
    SystemCommandRunner runner;
    TtsClient tts{runner};
};

TEST_F(TtsClientTest, SynthesizeNumbersFilesAndPassesTheTextAfterEndOfOptions)
{
    // In the order checked below, $4 is the output path and $6 the text, so only the text "fail"
    // makes this script exit with an error.
    tools.add(QStringLiteral("say"),
              "[ \"$6\" = fail ] && { echo '  voice broke  ' >&2; exit 1; }\n"
              "printf 'FORM' > \"$4\"");
    tools.add(QStringLiteral("afinfo"), "echo 'estimated duration: 2.5 sec'");

    try {
        runAsync(tts.synthesize(QStringLiteral("fail"), QStringLiteral("Alex")));
        FAIL() << "expected TtsException";
    } catch (const TtsException& error) {
        // The tool's error output appears in the message without its surrounding spaces.
        EXPECT_STREQ(error.what(), "TtsException: say failed: voice broke");
    }

    const QString text = QStringLiteral("-v starts like an option; $(not run)");
    const TtsClip clip = runAsync(tts.synthesize(text, QStringLiteral("Bad News")));
    EXPECT_EQ(clip.path, mediaWorkDir() + QStringLiteral("/narration_1.aiff"));
    EXPECT_EQ(clip.voice, u"Bad News");
    // The four bytes are the FORM that the script wrote.
    EXPECT_EQ(clip.bytes, 4);
    EXPECT_EQ(clip.seconds, 2.5);
    EXPECT_EQ(tools.recordedArguments(QStringLiteral("say")),
              (QStringList{QStringLiteral("-v"), QStringLiteral("Bad News"), QStringLiteral("-o"),
                           clip.path, QStringLiteral("--"), text}));
    EXPECT_EQ(tools.recordedArguments(QStringLiteral("afinfo")), QStringList{clip.path});

    // Numbers start again with every program start: an earlier run's narration_2.aiff must not
    // pass for a synthesis that wrote nothing.
    const QString stale = mediaWorkDir() + QStringLiteral("/narration_2.aiff");
    QFile old(stale);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an earlier program's narration");
    old.close();
    // This say succeeds without writing, so a count of 0 shows that the 30 old bytes were not
    // measured.
    tools.add(QStringLiteral("say"), "exit 0");
    EXPECT_EQ(runAsync(tts.synthesize(QStringLiteral("quiet"), QStringLiteral("Alex"))).bytes, 0);
}

TEST_F(TtsClientTest, VoicesAndHealthFollowTheTool)
{
    tools.add(QStringLiteral("say"), "echo 'Zoe en_US # z'; echo 'Alex en_US # a'");
    EXPECT_EQ(runAsync(tts.voices()), (QStringList{QStringLiteral("Alex"), QStringLiteral("Zoe")}));
    EXPECT_EQ(tools.recordedArguments(QStringLiteral("say")),
              (QStringList{QStringLiteral("-v"), QStringLiteral("?")}));
    EXPECT_TRUE(runAsync(tts.health()));

    // A failing exit discards even a well-formed line, and the list stays empty instead of falling
    // back to Samantha.
    tools.add(QStringLiteral("say"), "echo 'Alex en_US # a'; exit 1");
    EXPECT_TRUE(runAsync(tts.voices()).isEmpty());
}

TEST_F(TtsClientTest, DurationIsZeroWhenTheToolIsMissingOrSilent)
{
    tools.isolate();
    EXPECT_EQ(runAsync(TtsClient::durationSeconds(runner, QStringLiteral("/x.aiff"))), 0.0);
    // A tool that runs and fails gives the same zero as one that cannot be found, and neither
    // throws.
    tools.add(QStringLiteral("afinfo"), "exit 1");
    EXPECT_EQ(runAsync(TtsClient::durationSeconds(runner, QStringLiteral("/x.aiff"))), 0.0);
}
