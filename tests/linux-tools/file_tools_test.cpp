// The real `afinfo`, `afplay` and `open` stand-ins, with the players, xdg-open and gdbus
// replaced by recording fakes where the real ones would need a desktop.
#include "services/media/tts_client.h"

#include "fake_tools.h"
#include "tool_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace corvana;
using namespace corvana::test;
using namespace Qt::StringLiterals;

namespace {

// Makes the parent folders first, because QFile creates a missing file but not a missing folder. A
// failed ASSERT_TRUE leaves only this helper: the test is marked failed, yet the caller carries
// on.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

} // namespace

TEST(Afinfo, ReportsTheDurationTheAppReads)
{
    QTemporaryDir dir;
    // Two containers are covered, and the third name has a leading dash, a space and an
    // apostrophe, which a tool that splits or re-quotes its arguments would mangle.
    const struct {
        const char* name;
        double seconds;
    } cases[] = {{"tone.aiff", 1.5}, {"short.wav", 0.25}, {"-odd name's.aiff", 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        writeTone(dir.filePath(name), c.seconds);
        // Relative to the working directory, so a name beginning with "-" reaches afinfo as is.
        ToolCall call{{name}};
        call.workingDirectory = dir.path();
        const ToolRun run = runTool(u"afinfo"_s, call);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The nominal length may be off by a millisecond, so 1.4995 still passes for 1.5. The
        // comparison with the probe below allows only a microsecond, so output rounded to
        // milliseconds would fail there whenever the probed length has finer digits.
        EXPECT_NEAR(TtsClient::parseDuration(run.out), c.seconds, 1e-3) << run.out.toStdString();
        EXPECT_NEAR(TtsClient::parseDuration(run.out), probeAudio(dir.filePath(name)).seconds,
                    1e-6);
        EXPECT_TRUE(run.out.contains(u"estimated duration: "_s)) << run.out.toStdString();
    }
}

TEST(Afinfo, FilesThatAreNotAudioFailOnStandardError)
{
    QTemporaryDir dir;
    QFile text(dir.filePath(u"notes.txt"_s));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // The text imitates afinfo's own duration line. A tool that echoed the file's content would
    // make parseDuration return 9 instead of 0.
    text.write("estimated duration: 9 sec\n");
    // Closing flushes the buffered line to disk before another process reads the file; fileName()
    // still works on the closed object.
    text.close();
    const QString cases[] = {dir.filePath(u"missing.aiff"_s), text.fileName(), dir.path()};
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        const ToolRun run = runTool(u"afinfo"_s, {path});
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.err.contains(path)) << run.err.toStdString();
        EXPECT_EQ(TtsClient::parseDuration(run.out), 0.0) << run.out.toStdString();
    }
    // Several files: each good one is reported, and a bad one still fails the run.
    writeTone(dir.filePath(u"good.aiff"_s), 0.5);
    const ToolRun mixed = runTool(u"afinfo"_s, {dir.filePath(u"good.aiff"_s), cases[0]});
    EXPECT_NE(mixed.exitCode, 0);
    EXPECT_NEAR(TtsClient::parseDuration(mixed.out), 0.5, 1e-3);
}

// Each test gets a fresh folder with a 0.4 second clip.aiff and a PATH limited to the fakes and
// the linked ffmpeg. A test decides which players exist, and how they behave, by adding fakes
// before it calls play().
class AfplayTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeTools fakes;
    // Has to stay below `dir`: members are initialised in declaration order, and this initialiser
    // already calls dir.filePath().
    ProgramLinks links{dir.filePath(u"bin"_s)};

    void SetUp() override
    {
        // The real ffmpeg stays available for the aplay route; no real player is.
        links.link({u"ffmpeg"_s});
        writeTone(dir.filePath(u"clip.aiff"_s), 0.4);
    }

    ToolRun play(const QStringList& arguments) const
    {
        // The fakes' folder is searched first, so a fake wins over a linked program of the same
        // name.
        ToolCall call{arguments, withPath(fakes.path() + u':' + links.folder())};
        // Lets the tests pass a bare "clip.aiff" and still expect the absolute path at the player,
        // which shows that afplay resolves the name itself.
        call.workingDirectory = dir.path();
        return runTool(u"afplay"_s, call);
    }
};

TEST_F(AfplayTest, PlaysThroughFfplayAndReturnsWhenItIsDone)
{
    const QString done = dir.filePath(u"done"_s);
    // The marker appears only after 0.3 seconds, so an afplay that started the player and returned
    // at once would fail the existence check. `/bin/sleep` is spelled out because the restricted
    // PATH does not offer it, and `:` is built into the shell.
    fakes.add(u"ffplay"_s, "/bin/sleep 0.3\n: > \"" + done.toUtf8() + "\"");
    const ToolRun run = play({u"clip.aiff"_s});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(done)) << "afplay returned before the player finished";
    EXPECT_EQ(fakes.recordedArguments(u"ffplay"_s),
              (QStringList{u"-nodisp"_s, u"-autoexit"_s, u"-loglevel"_s, u"quiet"_s,
                           dir.filePath(u"clip.aiff"_s)}));

    // The volume is a fraction for afplay and a percentage for ffplay: 0.5 becomes 50. The first
    // run shows that `-volume` is left out altogether when no `-v` is given.
    ASSERT_EQ(play({u"-v"_s, u"0.5"_s, u"clip.aiff"_s}).exitCode, 0);
    EXPECT_EQ(fakes.recordedArguments(u"ffplay"_s),
              (QStringList{u"-nodisp"_s, u"-autoexit"_s, u"-loglevel"_s, u"quiet"_s, u"-volume"_s,
                           u"50"_s, dir.filePath(u"clip.aiff"_s)}));
}

TEST_F(AfplayTest, FallsBackToPaplayThenAplay)
{
    // ffplay that cannot open the sound device hands over to paplay.
    fakes.add(u"ffplay"_s, "exit 1");
    fakes.add(u"paplay"_s, "exit 0");
    EXPECT_EQ(play({u"clip.aiff"_s}).exitCode, 0);
    EXPECT_EQ(fakes.recordedArguments(u"paplay"_s), QStringList{dir.filePath(u"clip.aiff"_s)});

    // aplay reads WAV only: the AIFF reaches it decoded by ffmpeg on its standard input.
    fakes.add(u"paplay"_s, "exit 1");
    const QString received = dir.filePath(u"received.wav"_s);
    // The fake stores its standard input so that the test can inspect what afplay piped in;
    // `/bin/cat` is absolute because of the restricted PATH.
    fakes.add(u"aplay"_s, "/bin/cat > \"" + received.toUtf8() + "\"");
    EXPECT_EQ(play({u"clip.aiff"_s}).exitCode, 0);
    EXPECT_EQ(fakes.recordedArguments(u"aplay"_s), (QStringList{u"-q"_s, u"-"_s}));
    // "RIFF" opens a WAV file where an AIFF would start with "FORM", so this proves the clip was
    // converted and not passed through. The length check below accepts 0.35 to 0.45 seconds.
    EXPECT_EQ(fileBytes(received).left(4), "RIFF");
    EXPECT_NEAR(probeAudio(received).seconds, 0.4, 0.05);
}

TEST_F(AfplayTest, MissingFileOrPlayerFailsClearly)
{
    // This player would succeed, so a non-zero exit can only come from afplay's own handling of
    // the absent file. The empty record below confirms that the player was not started.
    fakes.add(u"ffplay"_s, "exit 0");
    const ToolRun missing = play({u"absent.aiff"_s});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains(u"absent.aiff"_s)) << missing.err.toStdString();
    EXPECT_TRUE(fakes.recordedArguments(u"ffplay"_s).isEmpty());

    // PATH holds just the linked ffmpeg here, so a decoder is present but no player. The clip is
    // given by absolute path because this call bypasses play() and its working directory.
    ToolCall noPlayer{{dir.filePath(u"clip.aiff"_s)}, withPath(links.folder())};
    const ToolRun none = runTool(u"afplay"_s, noPlayer);
    EXPECT_NE(none.exitCode, 0);
    EXPECT_TRUE(none.err.contains(u"no audio player"_s)) << none.err.toStdString();
}

// PATH is the fakes' folder alone, and both fakes succeed unless a test adds them again with
// another exit code. The tests then read which of the two was called, and with what.
class OpenTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeTools fakes;

    void SetUp() override
    {
        fakes.add(u"xdg-open"_s, "exit 0");
        fakes.add(u"gdbus"_s, "exit 0");
    }

    // `bus`: whether a session bus is announced in the environment.
    ToolRun open(const QStringList& arguments, bool bus = false) const
    {
        ToolCall call{arguments, withPath(fakes.path())};
        // Both variables go, so that the result does not depend on the session running the tests:
        // a bus can also be found through its usual socket under XDG_RUNTIME_DIR. The address
        // inserted below leads nowhere, which is enough because the fake gdbus does not connect.
        call.environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        call.environment.remove(u"XDG_RUNTIME_DIR"_s);
        if (bus)
            call.environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent"_s);
        call.workingDirectory = dir.path();
        return runTool(u"open"_s, call);
    }
};

TEST_F(OpenTest, OpensFilesAndUrlsWithXdgOpen)
{
    touch(dir.filePath(u"render/final video.mp4"_s));
    touch(dir.filePath(u"-looks like an option"_s));
    // `argument` is what open receives and `target` what xdg-open must get: file names become
    // absolute and lose their "..", while the URL passes unchanged, with its "&" and space.
    const struct {
        const char* name;
        QString argument;
        QString target;
    } cases[] = {
        {"absolute file", dir.filePath(u"render/final video.mp4"_s),
         dir.filePath(u"render/final video.mp4"_s)},
        {"relative file", u"render/../render/final video.mp4"_s,
         dir.filePath(u"render/final video.mp4"_s)},
        {"dash file", u"-looks like an option"_s, dir.filePath(u"-looks like an option"_s)},
        {"folder", u"render"_s, dir.filePath(u"render"_s)},
        {"url", u"https://example.com/sign-in?state=a&b=c d"_s,
         u"https://example.com/sign-in?state=a&b=c d"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the dash file needs "--"; without it the name would be read as options.
        const bool dash = c.argument.startsWith(u'-');
        const ToolRun run = open(dash ? QStringList{u"--"_s, c.argument} : QStringList{c.argument});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(fakes.recordedArguments(u"xdg-open"_s), QStringList{c.target});
    }
    // Plain opening must not involve the file manager call, which belongs to `-R`.
    EXPECT_TRUE(fakes.recordedArguments(u"gdbus"_s).isEmpty());
}

TEST_F(OpenTest, RevealShowsTheItemInTheFileManagerOrOpensItsFolder)
{
    const QString video = dir.filePath(u"render/it's a \"cut\" [1].mp4"_s);
    touch(video);

    // No session bus: the folder is opened.
    ASSERT_EQ(open({u"-R"_s, video}).exitCode, 0);
    EXPECT_EQ(fakes.recordedArguments(u"xdg-open"_s), QStringList{dir.filePath(u"render"_s)});
    EXPECT_TRUE(fakes.recordedArguments(u"gdbus"_s).isEmpty());

    // A file manager on the bus selects the file; the URI is percent-encoded, so the quotes of
    // the name cannot break the call's GVariant text.
    fakes.add(u"xdg-open"_s, "exit 0");
    // Drops the record left by the folder opening above, so that the emptiness check after this
    // run speaks of this run alone.
    QFile::remove(fakes.path() + u"/xdg-open.args"_s);
    ASSERT_EQ(open({u"-R"_s, video}, true).exitCode, 0);
    // "/" is exempt from encoding, so the path keeps its separators, while "it's a" becomes
    // "it%27s%20a".
    const QString uri = u"file://"_s + QString::fromLatin1(QUrl::toPercentEncoding(video, "/"));
    EXPECT_FALSE(uri.contains(u'\''));
    // ShowItems takes an array of URIs and a startup id. The id is empty here but must still
    // arrive as an argument of its own, hence the trailing QString().
    EXPECT_EQ(fakes.recordedArguments(u"gdbus"_s),
              (QStringList{u"call"_s, u"--session"_s, u"--timeout"_s, u"5"_s, u"--dest"_s,
                           u"org.freedesktop.FileManager1"_s, u"--object-path"_s,
                           u"/org/freedesktop/FileManager1"_s, u"--method"_s,
                           u"org.freedesktop.FileManager1.ShowItems"_s, u"['"_s + uri + u"']"_s,
                           QString()}));
    EXPECT_TRUE(fakes.recordedArguments(u"xdg-open"_s).isEmpty());

    // No file manager answers: the folder again.
    fakes.add(u"gdbus"_s, "exit 1");
    ASSERT_EQ(open({u"-R"_s, video}, true).exitCode, 0);
    EXPECT_EQ(fakes.recordedArguments(u"xdg-open"_s), QStringList{dir.filePath(u"render"_s)});

    // A folder is revealed in its parent.
    ASSERT_EQ(open({u"-R"_s, dir.filePath(u"render"_s)}).exitCode, 0);
    EXPECT_EQ(fakes.recordedArguments(u"xdg-open"_s), QStringList{dir.path()});
}

TEST_F(OpenTest, FailuresAreReported)
{
    const struct {
        const char* name;
        QStringList arguments;
        const char* message;
    } cases[] = {
        {"missing file", {dir.filePath(u"gone.mp4"_s)}, "does not exist"},
        {"missing reveal", {u"-R"_s, dir.filePath(u"gone.mp4"_s)}, "does not exist"},
        {"unsupported option", {u"-a"_s, u"Preview"_s}, "unsupported option"},
        {"nothing to open", {}, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case; otherwise the record of an earlier run could be mistaken for a
        // call made by this one.
        QFile::remove(fakes.path() + u"/xdg-open.args"_s);
        const ToolRun run = open(c.arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(fakes.path() + u"/xdg-open.args"_s));
    }
    // xdg-open finding no application fails `open` too.
    fakes.add(u"xdg-open"_s, "exit 3");
    // The file exists, so this failure has to come from xdg-open's exit code and not from the
    // "does not exist" check.
    touch(dir.filePath(u"a.unknown"_s));
    EXPECT_NE(open({dir.filePath(u"a.unknown"_s)}).exitCode, 0);
}
