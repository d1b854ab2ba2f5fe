/*
 * Covers how the model server's address and model are chosen, described and changed. Two table
 * tests check the pure functions: one resolves stored values, environment and defaults into a
 * server, the other turns a status into a line of text. The last test follows one setting through
 * its life with two servers, from the stored address through a change and refused input back to
 * the defaults.
 */
#include "services/agent/model_server_setting.h"

#include "services/store/memory_preferences.h"

#include "async_test.h"
#include "test_http_server.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;
using test::ScriptedResponse;
using test::TestHttpServer;

// Precedence decides only between the stored address and the host from the environment; the stored
// model is used either way. A blank value counts as unset, so the third case falls through to
// ":9000", whose missing host becomes 127.0.0.1. Without a port, a plain name gets 11434 and an
// https address 443, and a trailing slash is dropped.
TEST(ModelServer, TheStudioPrefersItsSettingTheCommandLineTheEnvironment)
{
    using enum model_server::Precedence;
    const std::optional<QString> none;
    const struct {
        std::optional<QString> stored;
        std::optional<QString> storedModel;
        std::optional<QString> host;
        model_server::Precedence precedence;
        const char16_t* baseUrl;
        const char16_t* model;
    } cases[] = {
        {none, none, none, preferencesFirst, u"http://localhost:11434", u"qwen2.5:latest"},
        {none, none, u"gpu-box:8080"_s, preferencesFirst, u"http://gpu-box:8080",
         u"qwen2.5:latest"},
        {u"  "_s, u" "_s, u":9000"_s, preferencesFirst, u"http://127.0.0.1:9000",
         u"qwen2.5:latest"},
        {u"studio-box"_s, u"llama3.2"_s, u"gpu-box"_s, preferencesFirst, u"http://studio-box:11434",
         u"llama3.2"},
        {u"studio-box"_s, u"llama3.2"_s, u"gpu-box"_s, environmentFirst, u"http://gpu-box:11434",
         u"llama3.2"},
        {u"https://ollama.example.org/x/"_s, none, none, environmentFirst,
         u"https://ollama.example.org:443/x", u"qwen2.5:latest"},
    };
    for (const auto& c : cases) {
        const ModelServer server =
            model_server::resolve(c.stored, c.storedModel, c.host, c.precedence);
        EXPECT_EQ(server.baseUrl, QString::fromUtf16(c.baseUrl)) << server.baseUrl.toStdString();
        EXPECT_EQ(server.model, QString::fromUtf16(c.model));
    }
}

TEST(ModelServer, StatusLines)
{
    // A model name without a tag means "latest": "qwen2.5" matches the first entry, while
    // "llama3.2" is not satisfied by the installed "llama3.2:1b". A missing status means that no
    // check has finished yet, which reads differently from a server that did not answer.
    const QStringList installed{u"qwen2.5:latest"_s, u"llama3.2:1b"_s};
    const struct {
        std::optional<OllamaStatus> status;
        const char16_t* model;
        const char16_t* text;
    } cases[] = {
        {std::nullopt, u"qwen2.5:latest", u"checking\u2026"},
        {OllamaStatus{false, {}}, u"qwen2.5:latest", u"server not reachable"},
        {OllamaStatus{true, installed}, u"qwen2.5:latest", u"qwen2.5:latest \u00B7 ready"},
        {OllamaStatus{true, installed}, u"qwen2.5", u"qwen2.5 \u00B7 ready"},
        {OllamaStatus{true, installed}, u"llama3.2",
         u"model not pulled: run `ollama pull llama3.2`"},
        {OllamaStatus{true, {}}, u"qwen2.5:7b", u"model not pulled: run `ollama pull qwen2.5:7b`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model_server::statusText(c.status, QString::fromUtf16(c.model)),
                  QString::fromUtf16(c.text));
}

// The setting against a real HTTP server: kept in the preferences, applied to the client at
// once, and the live status follows.
TEST(ModelServerSettingTest, KeepsAppliesAndChecks)
{
    TestHttpServer first;
    TestHttpServer second;
    first.route("GET", u"/api/tags"_s,
                ScriptedResponse::json(R"({"models":[{"name":"qwen2.5:latest"}]})"));
    second.route("GET", u"/api/tags"_s, ScriptedResponse::json(R"({"models":[]})"));
    MemoryPreferences preferences;
    // Has to be stored before the setting is built, because the constructor reads it and hands it
    // to the client.
    preferences.setValue(model_server::addressKey, first.baseUrl());
    OllamaClient client;
    ModelServerSetting setting(preferences, client);
    EXPECT_EQ(client.baseUrl(), first.baseUrl()) << "the stored address, at once";
    EXPECT_EQ(setting.statusText(), u"checking\u2026");
    test::runAsync(setting.check());
    EXPECT_EQ(setting.statusText(), u"qwen2.5:latest \u00B7 ready");
    EXPECT_TRUE(setting.ready());

    QSignalSpy changed(&setting, &ModelServerSetting::changed);
    // apply() returns an error if it refuses the input and nothing on success. The model name is
    // trimmed before it is used and stored.
    ASSERT_FALSE(setting.apply(second.baseUrl(), u" llama3.2 "_s).has_value());
    EXPECT_EQ(client.baseUrl(), second.baseUrl());
    EXPECT_EQ(client.model(), u"llama3.2");
    EXPECT_EQ(preferences.value(model_server::modelKey).toString(), u"llama3.2");
    // The new server's status needs a network round trip, so the line is read only after the
    // second notification.
    ASSERT_TRUE(test::waitUntil([&] { return changed.count() == 2; }));
    EXPECT_EQ(setting.statusText(), u"model not pulled: run `ollama pull llama3.2`");
    EXPECT_FALSE(setting.ready());

    // Refused: nothing kept, nothing applied.
    for (const QString& bad : {u"http://exa mple:80"_s, u"ftp://files.example.org"_s}) {
        EXPECT_TRUE(setting.apply(bad, u"llama3.2"_s).has_value()) << bad.toStdString();
        EXPECT_EQ(client.baseUrl(), second.baseUrl());
    }
    // The address is fine here, but the model name contains a space, and the client keeps its
    // previous model.
    EXPECT_TRUE(setting.apply(second.baseUrl(), u"two words"_s).has_value());
    EXPECT_EQ(client.model(), u"llama3.2");

    // Blank: back to the defaults, and nothing stored.
    ASSERT_FALSE(setting.apply(u" "_s, QString()).has_value());
    // An invalid value means that the key is gone, not that an empty text was stored, so later
    // defaults can apply.
    EXPECT_FALSE(preferences.value(model_server::addressKey).isValid());
    EXPECT_FALSE(preferences.value(model_server::modelKey).isValid());
    EXPECT_EQ(client.model(), u"qwen2.5:latest");
}
