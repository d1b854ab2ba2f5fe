// The real `say` stand-in: real engines, real AIFF files, checked with ffprobe and with the
// app's own parsers.
#include "services/media/tts_client.h"

#include "fake_tools.h"
#include "tool_run.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::test;
using namespace Qt::StringLiterals;

namespace {

QStringList listingLines(const QString& listing)
{
    // Skipping empty parts drops the piece after the final newline: "a\nb\n" gives two lines, and
    // an empty listing gives none.
    return listing.split(u'\n', Qt::SkipEmptyParts);
}

// Every test writes into its own temporary folder through file(), so output names can repeat
// between tests without clashing.
class SayTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString file(const QString& name) const { return dir.filePath(name); }

    // Speaks the text into a fresh AIFF and returns the run.
    ToolRun speak(const QString& voice, const QString& text, const QString& out) const
    {
        // "--" ends the options, so a text such as "-v" is spoken and not parsed.
        return runTool(u"say"_s, {u"-v"_s, voice, u"-o"_s, out, u"--"_s, text});
    }

    // Uses EXPECT because ASSERT cannot return from a non-void function. After a failed listing
    // the caller still gets a list, possibly an empty one, so first() on the result relies on at
    // least one installed engine.
    static QStringList listedVoices()
    {
        const ToolRun listing = runTool(u"say"_s, {u"-v"_s, u"?"_s});
        EXPECT_EQ(listing.exitCode, 0) << listing.err.toStdString();
        return TtsClient::parseVoiceListing(listing.out);
    }
};

// A real AIFF: the IFF container, big-endian PCM, and a length both afinfo and ffprobe agree on.
void expectAiff(const QString& path, double minSeconds, double maxSeconds)
{
    const QByteArray bytes = fileBytes(path);
    // Stops before the header bytes are examined. The minimum also holds for the empty text, whose
    // file has headers but no sound.
    ASSERT_GE(bytes.size(), 54) << path.toStdString();
    EXPECT_EQ(bytes.left(4), "FORM");
    // The type starts at offset 8 because bytes 4 to 7 hold the container's size.
    EXPECT_EQ(bytes.mid(8, 4), "AIFF");
    const Probe probe = probeAudio(path);
    EXPECT_EQ(probe.formatName, u"aiff"_s);
    EXPECT_EQ(probe.codec, u"pcm_s16be"_s);
    // Both bounds are inclusive, so a range of 0.0 to 0.0 demands a valid file of exactly no
    // length.
    EXPECT_GE(probe.seconds, minSeconds) << path.toStdString();
    EXPECT_LE(probe.seconds, maxSeconds) << path.toStdString();

    const ToolRun info = runTool(u"afinfo"_s, {path});
    EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
    EXPECT_NEAR(TtsClient::parseDuration(info.out), probe.seconds, 1e-3) << info.out.toStdString();
}

} // namespace

TEST_F(SayTest, ListingHasTheMacShapeAndEveryListedVoiceSpeaksWithItsOwnVoice)
{
    const ToolRun listing = runTool(u"say"_s, {u"-v"_s, u"?"_s});
    ASSERT_EQ(listing.exitCode, 0) << listing.err.toStdString();
    const QStringList lines = listingLines(listing.out);
    ASSERT_FALSE(lines.isEmpty()) << "no voice listed; is espeak-ng installed?";

    // Every line survives the app's parser whole: one voice per line, the full name kept.
    const QStringList voices = TtsClient::parseVoiceListing(listing.out);
    // Equal counts let later code pair lines.at(i) with voices.at(i); a dropped or split line
    // would shift every pair after it.
    ASSERT_EQ(voices.size(), lines.size()) << listing.out.toStdString();
    // The name group is lazy and so stops before the blanks that pad the locale column: "US
    // English (eSpeak)   en_US   # x" captures "US English (eSpeak)".
    static const QRegularExpression shape(u"^(.+?)\\s+en_(US|GB)\\s+# \\S"_s);
    QStringList inListingOrder;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = shape.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        inListingOrder.append(match.captured(1).trimmed());
    }
    // No macOS preferred name is listed, so the app keeps our best-first order.
    EXPECT_EQ(voices, inListingOrder);
    EXPECT_FALSE(voices.contains(u"Samantha"_s));

    // Each name maps back to its own engine voice: it speaks without a fallback note, and no
    // two voices sound identical.
    QSet<QByteArray> fingerprints;
    // The index in the file name gives each voice its own output, so no voice can be judged by
    // another's audio.
    for (qsizetype i = 0; i < voices.size(); ++i) {
        const QString out = file(u"voice_%1.aiff"_s.arg(i));
        const ToolRun run = speak(voices.at(i), u"Testing one, two, three."_s, out);
        ASSERT_EQ(run.exitCode, 0) << voices.at(i).toStdString() << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.isEmpty())
            << voices.at(i).toStdString() << ": " << run.err.toStdString();
        expectAiff(out, 0.8, 6.0);
        // The set keeps one entry per distinct file. If two voices produced the same bytes, it
        // would end up smaller than the voice list and the size check after the loop would fail.
        fingerprints.insert(QCryptographicHash::hash(fileBytes(out), QCryptographicHash::Sha1));
    }
    EXPECT_EQ(fingerprints.size(), voices.size());
}

TEST_F(SayTest, WritesAiffWhoseLengthFitsTheText)
{
    const QString voice = listedVoices().first();
    // The ranges are wide because speaking speed differs from voice to voice; they catch truncated
    // or runaway speech, not small deviations. The empty text must still succeed and give an AIFF
    // of zero length.
    const struct {
        const char* name;
        QString text;
        double minSeconds;
        double maxSeconds;
    } cases[] = {
        {"word", u"Hello."_s, 0.2, 2.5},
        {"sentence",
         u"A black hole is a region of space where gravity is so strong that nothing, not even "
         "light, can escape from it once it crosses the event horizon."_s,
         5.0, 20.0},
        {"unicode", u"Caf\u00e9 na\u00efve \u201cquoted\u201d \u2014 it\u2019s fine\u2026"_s, 1.0,
         8.0},
        {"empty", QString(), 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = file(QString::fromLatin1(c.name) + u".aiff"_s);
        const ToolRun run = speak(voice, c.text, out);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        expectAiff(out, c.minSeconds, c.maxSeconds);
    }
    // Without "--" the words after the options are the text, as macOS takes them.
    const ToolRun plain = runTool(u"say"_s, {u"-v"_s, voice, u"-o"_s, file(u"plain.aiff"_s),
                                             u"Hello"_s, u"there"_s, u"friend."_s});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    expectAiff(file(u"plain.aiff"_s), 0.6, 4.0);
    // A ".wav" output gets WAV, the only other format callers ask for.
    ASSERT_EQ(speak(voice, u"Hello."_s, file(u"hello.wav"_s)).exitCode, 0);
    // The call differs from the others only in the output name, so the extension alone selects the
    // container.
    EXPECT_EQ(probeAudio(file(u"hello.wav"_s)).formatName, u"wav"_s);
}

TEST_F(SayTest, HostileTextIsSpokenAndNeverExecuted)
{
    // Both paths lie in the test's own folder and are absolute, so a command or option that did
    // take effect would leave its trace there whatever directory the tool runs in.
    const QString marker = file(u"executed"_s);
    const QString stray = file(u"stray.aiff"_s);
    // The texts try different parsers: options of say or an engine, shell substitution, a quote
    // that closes early, a command after a newline, and a Lisp-style script expression.
    const QString texts[] = {
        u"-v"_s,
        u"--help"_s,
        u"-o "_s + stray,
        u"$(touch "_s + marker + u")"_s,
        u"`touch "_s + marker + u"`"_s,
        u"it's \"quoted\"; touch "_s + marker + u" #"_s,
        u"line one\nline two && touch "_s + marker,
        u"(voice_kal_diphone) (system \"touch "_s + marker + u"\")"_s,
    };
    // One voice of each engine: the hazards are the engines' own option and script parsers.
    const ToolRun listing = runTool(u"say"_s, {u"-v"_s, u"?"_s});
    const QStringList lines = listingLines(listing.out);
    const QStringList names = TtsClient::parseVoiceListing(listing.out);
    ASSERT_EQ(lines.size(), names.size());
    QStringList voices;
    QSet<QString> engines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Takes what follows the last " from " in the line as the engine's name. A line without
        // that word would come back whole and count as an engine of its own.
        const QString engine = lines.at(i).section(u" from "_s, -1);
        // Only the first voice of each engine is kept, which limits the run to engines times
        // texts.
        if (!engines.contains(engine)) {
            engines.insert(engine);
            voices.append(names.at(i));
        }
    }
    ASSERT_FALSE(voices.isEmpty());
    for (const QString& voice : std::as_const(voices)) {
        for (const QString& text : texts) {
            SCOPED_TRACE((voice + u": "_s + text).toStdString());
            const QString out = file(u"hostile.aiff"_s);
            // The name is reused for every text, so the old file has to go first; otherwise
            // earlier audio could satisfy the length check.
            QFile::remove(out);
            const ToolRun run = speak(voice, text, out);
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
            // Spoken: there is sound, not an empty file.
            EXPECT_GT(probeAudio(out).seconds, 0.2);
            EXPECT_FALSE(QFileInfo::exists(marker));
            EXPECT_FALSE(QFileInfo::exists(stray));
        }
    }
}

TEST_F(SayTest, MacVoiceNamesMapToInstalledVoicesAndUnknownNamesFallBack)
{
    const ToolRun listing = runTool(u"say"_s, {u"-v"_s, u"?"_s});
    const QStringList lines = listingLines(listing.out);
    ASSERT_FALSE(lines.isEmpty());
    const QStringList voices = TtsClient::parseVoiceListing(listing.out);
    // Samantha, the studio's default, is the best US female voice (the best voice without one).
    QString bestUsFemale = voices.first();
    // The listing is ordered best first, so the first US female line is the best one and the loop
    // can stop there. With no such line, the first voice set above stays as the expected one.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).contains(u"en_US"_s) && lines.at(i).contains(u"female"_s)) {
            bestUsFemale = voices.at(i);
            break;
        }
    }
    const QString text = u"Same words for every voice."_s;
    // Every call speaks the same words, so equal bytes mean the same voice was used; this relies
    // on an engine giving identical output for identical input.
    const auto render = [&](const QString& voice, const QString& name) {
        const QString out = file(name);
        const ToolRun run = speak(voice, text, out);
        EXPECT_EQ(run.exitCode, 0) << voice.toStdString() << ": " << run.err.toStdString();
        return std::make_pair(run, fileBytes(out));
    };

    const auto [reference, referenceBytes] = render(bestUsFemale, u"reference.aiff"_s);
    // Without this, two runs that both wrote nothing would compare as equal.
    ASSERT_FALSE(referenceBytes.isEmpty());
    const auto [samantha, samanthaBytes] = render(u"Samantha"_s, u"samantha.aiff"_s);
    EXPECT_EQ(samanthaBytes, referenceBytes);
    EXPECT_TRUE(samantha.err.isEmpty()) << samantha.err.toStdString();

    // Names are matched without regard to case.
    const auto [lower, lowerBytes] = render(voices.first().toLower(), u"lower.aiff"_s);
    // Rendered once and used twice: as the match for the lower-case name and as the expected
    // fallback for the unknown one.
    const auto [first, firstBytes] = render(voices.first(), u"first.aiff"_s);
    EXPECT_EQ(lowerBytes, firstBytes);

    // An unknown name speaks with the best voice and says so on standard error.
    const auto [unknown, unknownBytes] = render(u"No Such Voice"_s, u"unknown.aiff"_s);
    EXPECT_EQ(unknownBytes, firstBytes);
    EXPECT_TRUE(unknown.err.contains(u"No Such Voice"_s)) << unknown.err.toStdString();
    // The note must name the replacement as well as the requested voice, so a user can tell what
    // was actually heard.
    EXPECT_TRUE(unknown.err.contains(voices.first())) << unknown.err.toStdString();
}

TEST_F(SayTest, FailuresExitNonZeroWithAShortMessageAndNoFile)
{
    const QString out = file(u"never.aiff"_s);
    // The first case points at a folder that does not exist; the others use `out` in an existing
    // folder, so a file there would mean that say wrote before it had checked its arguments or
    // input.
    const struct {
        const char* name;
        QStringList arguments;
    } cases[] = {
        {"missing folder", {u"-o"_s, file(u"no/such/folder/x.aiff"_s), u"--"_s, u"Hi."_s}},
        {"voice without value", {u"-o"_s, out, u"-v"_s}},
        {"unknown option", {u"-x"_s, u"-o"_s, out, u"Hi."_s}},
        {"bad rate", {u"-r"_s, u"fast"_s, u"-o"_s, out, u"Hi."_s}},
        {"missing input file", {u"-f"_s, file(u"absent.txt"_s), u"-o"_s, out}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(u"say"_s, c.arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_FALSE(run.err.trimmed().isEmpty());
        // Counts lines after trimming, so a trailing newline is free; a full usage dump of more
        // than three lines would fail.
        EXPECT_LE(run.err.trimmed().split(u'\n').size(), 3) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    // Nothing but the requested file is left in its folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

TEST_F(SayTest, RateInWordsPerMinuteChangesTheLength)
{
    const QString text = u"Speaking rates are given in words per minute."_s;
    for (const QString& voice : {u"Slt (Flite)"_s, u"US English (eSpeak)"_s}) {
        SCOPED_TRACE(voice.toStdString());
        // Listed voices depend on the installed engines, so an absent one is skipped and not
        // treated as a failure.
        if (!listedVoices().contains(voice))
            continue; // an engine the set-up did not install
        double seconds[2] = {};
        const char* rates[2] = {"100", "300"};
        for (int i = 0; i < 2; ++i) {
            const QString out = file(u"rate_%1.aiff"_s.arg(i));
            ASSERT_EQ(runTool(u"say"_s, {u"-v"_s, voice, u"-r"_s, QString::fromLatin1(rates[i]),
                                         u"-o"_s, out, u"--"_s, text})
                          .exitCode,
                      0);
            seconds[i] = probeAudio(out).seconds;
        }
        // Tripling the rate would ideally cut the length to a third. Asking only for more than a
        // factor of two leaves room for pauses that do not shrink with the rate: 6 seconds at 100
        // words per minute must drop below 3 at 300.
        EXPECT_GT(seconds[0], 2.0 * seconds[1]);
    }
}

TEST_F(SayTest, ReadsTheTextFromAFileOrStandardInput)
{
    const QString voice = listedVoices().first();
    QFile text(file(u"text.txt"_s));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // The content starts with "--", so it would be misread if say handed it on as an ordinary
    // argument.
    text.write("-- Read from a file, dashes and all.\n");
    text.close();
    ASSERT_EQ(
        runTool(u"say"_s, {u"-v"_s, voice, u"-o"_s, file(u"f.aiff"_s), u"-f"_s, text.fileName()})
            .exitCode,
        0);
    expectAiff(file(u"f.aiff"_s), 1.0, 8.0);

    // With neither words nor `-f` on the command line, say has to take its text from standard
    // input.
    ToolCall call{{u"-v"_s, voice, u"-o"_s, file(u"in.aiff"_s)}};
    call.input = "Read from standard input.";
    ASSERT_EQ(runTool(u"say"_s, call).exitCode, 0);
    expectAiff(file(u"in.aiff"_s), 1.0, 8.0);
}

TEST_F(SayTest, EnginesFollowWhatIsInstalled)
{
    // Only eSpeak NG (and ffmpeg for the file) on PATH.
    ProgramLinks links(file(u"bin"_s));
    // Because this folder is the whole PATH, other engines installed on the machine stay out of
    // reach and the exact voice list below can be expected.
    links.link({u"espeak-ng"_s, u"ffmpeg"_s});
    ToolCall listing{{u"-v"_s, u"?"_s}, withPath(links.folder())};
    const ToolRun espeakOnly = runTool(u"say"_s, listing);
    ASSERT_EQ(espeakOnly.exitCode, 0);
    const QStringList voices = TtsClient::parseVoiceListing(espeakOnly.out);
    EXPECT_EQ(voices, (QStringList{u"US English (eSpeak)"_s, u"British English (eSpeak)"_s}));
    // Samantha has to work with whichever engine is left, so callers need not know what is
    // installed.
    ToolCall samantha{
        {u"-v"_s, u"Samantha"_s, u"-o"_s, file(u"espeak.aiff"_s), u"--"_s, u"Only eSpeak here."_s},
        withPath(links.folder())};
    ASSERT_EQ(runTool(u"say"_s, samantha).exitCode, 0);
    expectAiff(file(u"espeak.aiff"_s), 0.5, 6.0);

    // Pico (from contrib) comes first when present, and gets the text as one argument after
    // "--". The stand-in records its arguments and writes a real WAV.
    FakeTools pico;
    pico.add(u"pico2wave"_s, "exec /usr/bin/ffmpeg -hide_banner -loglevel error -y -f lavfi "
                             "-i sine=duration=1.25:sample_rate=16000 \"$4\"");
    ToolCall picoListing{{u"-v"_s, u"?"_s}, withPath(pico.path() + u':' + links.folder())};
    const QStringList withPico = TtsClient::parseVoiceListing(runTool(u"say"_s, picoListing).out);
    // Two Pico voices plus at least one from eSpeak, which is still linked: Pico is added in front
    // and does not replace the other engine. It also guards the at(1) below.
    ASSERT_GE(withPico.size(), 3);
    EXPECT_EQ(withPico.first(), u"US English (Pico)"_s);
    EXPECT_EQ(withPico.at(1), u"British English (Pico)"_s);

    // The text looks like an option, holds a shell substitution and has an unpaired apostrophe.
    ToolCall speakPico{{u"-v"_s, u"British English (Pico)"_s, u"-o"_s, file(u"pico.aiff"_s),
                        u"--"_s, u"-o $(rm -rf /) it's"_s},
                       withPath(pico.path() + u':' + links.folder())};
    const ToolRun run = runTool(u"say"_s, speakPico);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList recorded = pico.recordedArguments(u"pico2wave"_s);
    // Exactly six arguments means the text was not split at its blanks, and it makes the indexed
    // checks below valid.
    ASSERT_EQ(recorded.size(), 6);
    EXPECT_EQ(recorded.at(0), u"-l"_s);
    EXPECT_EQ(recorded.at(1), u"en-GB"_s);
    EXPECT_EQ(recorded.at(2), u"-w"_s);
    // The engine is told to write a WAV although an AIFF was requested, so say has to convert the
    // result afterwards.
    EXPECT_TRUE(recorded.at(3).endsWith(u".wav"_s));
    EXPECT_EQ(recorded.at(4), u"--"_s);
    EXPECT_EQ(recorded.at(5), u"-o $(rm -rf /) it's"_s);
    // The narrow range around 1.25 seconds ties the final file to the fake's tone; another
    // engine's speech would hardly fit it.
    expectAiff(file(u"pico.aiff"_s), 1.2, 1.3);

    // No engine at all: an empty listing, and a clear failure when asked to speak.
    ProgramLinks bare(file(u"bare"_s));
    // ffmpeg stays available, so the failure below is down to the missing engine and not to a
    // missing converter.
    bare.link({u"ffmpeg"_s});
    const ToolRun none = runTool(u"say"_s, ToolCall{{u"-v"_s, u"?"_s}, withPath(bare.folder())});
    // Listing no voices counts as success with empty output; only a request to speak fails.
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.out.isEmpty());
    const ToolRun mute = runTool(
        u"say"_s, ToolCall{{u"-o"_s, file(u"mute.aiff"_s), u"Hi."_s}, withPath(bare.folder())});
    EXPECT_NE(mute.exitCode, 0);
    EXPECT_TRUE(mute.err.contains(u"no speech engine"_s)) << mute.err.toStdString();
}
