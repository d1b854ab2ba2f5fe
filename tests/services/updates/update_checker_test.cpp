/*
 * Exercises the update check against an in-process HTTP server, with no outside network. A checker
 * is built from a manifest URL, a network manager and, where the result depends on it, a fixed
 * current version of 1.1.0, so the expectations don't move when the build's version does. Its
 * check() either yields an UpdateInfo or nothing, and failures of the network, the status or the
 * format end in the same empty result. The version comparison, the download address filter and the
 * environment override are called directly.
 */
#include "services/updates/update_checker.h"

#include "async_test.h"
#include "test_http_server.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace corvana;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::runAsync;
using test::ScriptedResponse;
using test::TestHttpServer;

TEST(UpdateChecker, ComparesThreeIntegerParts)
{
    // The candidate is compared with 1.1.0, so the flag tells whether it counts as later than
    // that.
    struct Case {
        const char* candidate;
        bool newer;
    };
    const Case cases[] = {
        {"1.1.0", false},   {"1.1.1", true},       {"1.2", true},
        {"1.1", false},     {"2", true},           {"1.10.0", true},
        {"1.1.0.9", false}, {"1.1.0-beta", false}, {"R1.2.0", false},
        {"1.0.9", false},   {"", false},           {"1.1.0.0.1", false},
        {"01.01.01", true}, {"1..1", false},       {"99999999999", false}, // not an int: 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateChecker::isNewer(QString::fromUtf8(c.candidate), u"1.1.0"_s), c.newer)
            << c.candidate;
}

TEST(UpdateChecker, TheCurrentVersionIsTheBuildsOwn)
{
    QNetworkAccessManager network;
    // Without a third argument the checker takes the build's version. Nothing is requested here,
    // so the address needs no listener.
    const UpdateChecker checker(u"http://127.0.0.1:1/version.json"_s, network);
    EXPECT_EQ(checker.currentVersion(), UpdateChecker::currentBuildVersion());
    EXPECT_EQ(checker.currentVersion().count(u'.'), 2) << "a three-part version from the build";
}

TEST(UpdateChecker, ReadsTheManifestFromARealServer)
{
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::optional<UpdateInfo> expected;
    };
    const auto json = [](const char* body, int status = 200) {
        return ScriptedResponse::json(QByteArray(body), status);
    };
    // A missing version falls back to the current one and is not newer. A null url counts as
    // absent and gives an empty string, while a number there rejects the whole manifest. Absent
    // notes stay nullopt, but empty notes come back as an empty string, and the comparison tells
    // the two apart.
    const Case cases[] = {
        {"newer with notes",
         json(
             R"({"version":"1.2.0","url":"https://corvana.studio/download","notes":"Faster renders"})"),
         UpdateInfo{true, u"1.2.0"_s, u"https://corvana.studio/download"_s, u"Faster renders"_s}},
        {"same version", json(R"({"version":"1.1.0","url":"https://x.test/"})"),
         UpdateInfo{false, u"1.1.0"_s, u"https://x.test/"_s, std::nullopt}},
        {"no version: the current one", json(R"({"url":"https://x.test/"})"),
         UpdateInfo{false, u"1.1.0"_s, u"https://x.test/"_s, std::nullopt}},
        {"no url, empty notes, unknown keys ignored",
         json(R"({"version":"2.0","notes":"","size":3,"url":null})"),
         UpdateInfo{true, u"2.0"_s, QString(), u""_s}},
        {"404", json(R"({"version":"9.0.0"})", 404), std::nullopt},
        {"not JSON", json("<html>moved</html>"), std::nullopt},
        {"not an object", json(R"(["9.0.0"])"), std::nullopt},
        {"version a number", json(R"({"version":2,"url":"https://x.test/"})"), std::nullopt},
        {"url a number", json(R"({"version":"2.0.0","url":7})"), std::nullopt},
        {"notes an object", json(R"({"version":"2.0.0","notes":{}})"), std::nullopt},
        {"empty body", json(""), std::nullopt},
    };
    TestHttpServer server;
    QNetworkAccessManager network;
    const UpdateChecker checker(server.baseUrl() + u"/version.json"_s, network, u"1.1.0"_s);
    for (const Case& c : cases) {
        // The route is set anew before each check, so one checker and one address serve the whole
        // table.
        server.route("GET", u"/version.json"_s, c.response);
        EXPECT_EQ(runAsync(checker.check()), c.expected) << c.name;
    }
    ASSERT_FALSE(server.requests().isEmpty());
    EXPECT_EQ(server.requests().first().method, "GET");
    EXPECT_TRUE(server.requests().first().body.isEmpty());
}

TEST(UpdateChecker, GivesNothingWithoutAnAnswer)
{
    QNetworkAccessManager network;
    // A port with no listener gives a connection error at once, unlike the silent server below,
    // which accepts the request and leaves it open.
    const UpdateChecker refused(
        u"http://127.0.0.1:%1/version.json"_s.arg(TestHttpServer::closedPort()), network);
    EXPECT_EQ(runAsync(refused.check()), std::nullopt);
    const UpdateChecker notAUrl(u"::not a url"_s, network);
    EXPECT_EQ(runAsync(notAUrl.check()), std::nullopt);

    TestHttpServer server;
    ScriptedResponse silent = ScriptedResponse::json(R"({"version":"9.0.0"})");
    silent.delay = ScriptedResponse::never;
    server.route("GET", u"/version.json"_s, silent);
    // The checker's own 300 ms limit must be the one that expires. The 5 s given to runAsync is
    // only the outer bound, well above it.
    const UpdateChecker slow(server.baseUrl() + u"/version.json"_s, network, u"1.1.0"_s, 300ms);
    EXPECT_EQ(runAsync(slow.check(), 5s), std::nullopt) << "past its time limit";
}

TEST(UpdateChecker, DownloadOpensOnlyWebAddresses)
{
    EXPECT_EQ(downloadAddress(u"https://corvana.studio/get"_s),
              QUrl(u"https://corvana.studio/get"_s));
    EXPECT_TRUE(downloadAddress(u"HTTP://corvana.studio/get"_s).has_value());
    for (const char* refused : {"", "file:///etc/passwd", "corvana://install", "javascript:x()",
                                "ftp://corvana.studio/x", "https://", "not a url", "/version"})
        EXPECT_EQ(downloadAddress(QString::fromUtf8(refused)), std::nullopt) << refused;
}

TEST(UpdateChecker, TheEnvironmentOverridesTheBuildsManifestUrl)
{
    // Cleared first, so a value set in the shell that runs the tests can't pass for the built-in
    // address.
    qunsetenv("CORVANA_UPDATE_URL");
    const QString built = UpdateChecker::manifestUrlFromEnvironment();
    EXPECT_TRUE(built.endsWith(u"/version.json"_s)) << built.toStdString();
    qputenv("CORVANA_UPDATE_URL", "http://127.0.0.1:9/version.json");
    EXPECT_EQ(UpdateChecker::manifestUrlFromEnvironment(), u"http://127.0.0.1:9/version.json"_s);
    // Blank text counts as not set, so the built-in address applies again.
    qputenv("CORVANA_UPDATE_URL", "  ");
    EXPECT_EQ(UpdateChecker::manifestUrlFromEnvironment(), built);
    qunsetenv("CORVANA_UPDATE_URL");
}
