/*
 * Drives the agent service end to end against a local HTTP server that plays the model: a test
 * scripts the answer, runs the coroutine to its end, then checks the returned value and the
 * recorded request. Planning, revision, stage summaries and chat replies post to the same route,
 * so a scripted answer stays in force until another replaces it, and the last recorded request is
 * the one to inspect. Two kinds of failure are kept apart: an OllamaException when the answer
 * cannot be used or the server reports an error, and nlohmann's type_error when a decoded field
 * has the wrong kind.
 */
#include "services/agent/agent_service.h"

#include "models/scene_limits.h"
#include "services/media/render_client.h"
#include "services/media/render_forms.h"

#include "async_test.h"
#include "test_http_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvana;
using namespace Qt::StringLiterals;
using test::runAsync;
using test::ScriptedResponse;
using test::TestHttpServer;

namespace {

// Throws instead of returning an empty text, so a missing fixture stops the test with its name
// rather than as a puzzling prompt mismatch. The file is read without text translation, so prompts
// are compared down to their line endings. The folder macro has to be a string literal, because it
// is joined with "/" at compile time.
QString fixture(const char* name)
{
    QFile file(QStringLiteral(CORVANA_AGENT_FIXTURES "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + name);
    return QString::fromUtf8(file.readAll());
}

// What Ollama answers for a chat: the model's text as the message content.
ScriptedResponse modelSays(const QString& content)
{
    // Going through Json and dump() escapes quotes and line breaks, so an answer that is itself
    // JSON arrives as one string inside the message.
    const Json body{{"model", "qwen2.5:latest"},
                    {"message", {{"role", "assistant"}, {"content", content.toStdString()}}},
                    {"done", true}};
    return ScriptedResponse::json(QByteArray::fromStdString(body.dump()));
}

// Compares the whole what() text, so the "OllamaException: " prefix and the wording are part of
// what callers can rely on. An exception of another type is not caught here and fails the test by
// itself. The missing-exception failure is non-fatal, so a loop over cases carries on with the
// next one.
template <typename T> void expectOllamaFailure(QCoro::Task<T> task, const char* what)
{
    try {
        runAsync(std::move(task));
        ADD_FAILURE() << "expected " << what;
    } catch (const OllamaException& error) {
        EXPECT_STREQ(error.what(), what);
    }
}

QString deeplyNested()
{
    // As many closing as opening brackets, 200,000 characters in all, so the syntax is valid and
    // only the depth gives a reason to refuse it.
    constexpr qsizetype depth = 100'000;
    return QString(depth, u'[') + QString(depth, u']');
}

} // namespace

// The agent against a real HTTP server speaking Ollama's chat endpoint, with an empty skill
// folder of its own so the built-in prompts apply unless a test writes a skill file.
class AgentServiceTest : public ::testing::Test {
protected:
    TestHttpServer server;
    QTemporaryDir skills;
    // Has to stay below server and skills: members are initialized in declaration order and this
    // initializer uses both. Destruction runs in reverse, so the agent goes before the server and
    // the folder it was given.
    AgentService agent{std::make_unique<OllamaClient>(server.baseUrl()), skills.path()};

    // Holds for every later chat of the test until the next call, so one call can serve several
    // requests.
    void modelAnswers(const QString& content)
    {
        server.route("POST", u"/api/chat"_s, modelSays(content));
    }

    // The messages of the last chat request, as (role, content) pairs.
    QList<OllamaMessage> lastMessages() const
    {
        // Filters by path, so requests to other endpoints cannot be mistaken for the chat. Having
        // none is an exception, as last() must not be called on an empty list.
        const QList<test::RecordedRequest> chats = server.requestsTo(u"/api/chat"_s);
        if (chats.isEmpty())
            throw std::runtime_error("no chat request");
        const Json body = Json::parse(chats.last().body.toStdString());
        QList<OllamaMessage> messages;
        // at() throws on a missing key, so a request without a role or content fails the test
        // instead of reading as an empty text.
        for (const Json& message : body.at("messages"))
            messages.append({QString::fromStdString(message.at("role").get<std::string>()),
                             QString::fromStdString(message.at("content").get<std::string>())});
        return messages;
    }

    // The assertion returns from this helper only, so after a failure the calling test still runs
    // on. Truncating lets a second call replace a skill with a shorter text, and the file is
    // closed on return, before the service can look for it.
    void writeSkill(const QString& name, const QByteArray& text) const
    {
        QFile file(QDir(skills.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // The brief is fixed and names a length, so the requests sent through this helper carry a
    // target length line. Tests about the brief itself call planScenes directly.
    QList<Scene> plan(const QString& answer)
    {
        modelAnswers(answer);
        return runAsync(agent.planScenes(u"Black holes in 30 seconds"_s));
    }
};

TEST_F(AgentServiceTest, PlanSendsThePlanPromptAndTheBrief)
{
    // The plan returned here is ignored, but the answer still has to hold a scene, since planning
    // throws otherwise. The 75 words expected below come from 30 seconds at 2.5 words a second.
    plan(uR"([{"title":"Hook","type":"hero_title","seconds":5,"headline":"Black holes"}])"_s);
    const QList<OllamaMessage> expected{
        {u"system"_s, fixture("plan_prompt.txt")},
        {u"user"_s, u"Brief: Black holes in 30 seconds\nTarget length: 30 seconds, so about 75 "
                    u"words of narration in all."_s}};
    EXPECT_EQ(lastMessages(), expected);
    const Json body = Json::parse(server.requests().last().body.toStdString());
    EXPECT_EQ(body.at("model"), "qwen2.5:latest");
    // Streaming is off, so the answer comes back as one JSON body rather than a series of
    // fragments.
    EXPECT_EQ(body.at("stream"), false);
}

// In each case the first "[" and the last "]" of the answer belong to the scene array itself,
// which is what lets the cut work without understanding the prose. The last case has brackets
// within strings: a cut ending at the first "]" would stop inside "Use [brackets]" and lose both
// scenes.
TEST_F(AgentServiceTest, PlanCutsTheArrayOutOfTheModelsProse)
{
    const QString twoScenes =
        uR"([{"title":"Hook","headline":"A"}, {"title":"Close","headline":"B"}])"_s;
    const struct {
        const char* name;
        QString answer;
        int count;
    } cases[] = {
        {"bare", twoScenes, 2},
        {"prose around", u"Here is your plan:\n"_s + twoScenes + u"\nEnjoy the video!"_s, 2},
        {"code fence", u"```json\n"_s + twoScenes + u"\n```"_s, 2},
        {"brackets inside texts", uR"([{"headline":"Use [brackets]"}, {"subtitle":"x]"}])"_s, 2},
    };
    for (const auto& c : cases) {
        const QList<Scene> scenes = plan(c.answer);
        ASSERT_EQ(scenes.size(), c.count) << c.name;
        EXPECT_EQ(scenes.first().id, u"gen_0") << c.name;
    }
}

// Answers that do not decode and answers that decode to nothing usable end in the same exception.
// An empty array is therefore a failure, not an empty plan, and so is an array holding only
// numbers, strings, null or a nested list, because only objects become scenes.
TEST_F(AgentServiceTest, PlanFailsWhenNoSceneCanBeParsed)
{
    const QString cases[] = {
        // A "[" in the prose makes the cut start too early, so the text does not decode.
        uR"(Scenes [draft] follow: [{"title":"Hook"}])"_s,
        u"I cannot help with that."_s,
        uR"(] backwards [)"_s,
        uR"([{"title":"Hook",])"_s,
        u"[]"_s,
        uR"([1, "two", null, [3]])"_s,
        uR"({"scenes":"none"})"_s,
        // Nested 100,000 deep inside an otherwise fine scene: refused, not a crash.
        u"[{\"title\":\"Hook\",\"data\":"_s + deeplyNested() + u"}]"_s,
    };
    for (const QString& answer : cases) {
        modelAnswers(answer);
        expectOllamaFailure(agent.planScenes(u"x"_s),
                            "OllamaException: Model returned no usable scene plan");
    }
}

TEST_F(AgentServiceTest, PlanClampsLengthsAndRunsTheScenesBackToBack)
{
    // A length below the range rises to 1 second, one above it drops to 15, and a missing one
    // becomes 4.
    const QList<Scene> clamped = plan(uR"([{"seconds":0.5},{},{"seconds":40}])"_s);
    ASSERT_EQ(clamped.size(), 3);
    EXPECT_EQ(clamped[0].duration(), 1.0);
    EXPECT_EQ(clamped[1].duration(), 4.0);
    EXPECT_EQ(clamped[2].duration(), 15.0);

    const QList<Scene> running = plan(uR"([{"seconds":5},{"seconds":null},{"seconds":20}])"_s);
    ASSERT_EQ(running.size(), 3);
    // A null length counts as missing, so the scenes last 5, 4 and 15 seconds: 0 to 5, 5 to 9 and
    // 9 to 24. Each start is the previous end after clamping, not the sum of what the model asked
    // for. These values are exact in a double, so plain equality is enough.
    const std::pair<double, double> expected[] = {{0, 5}, {5, 9}, {9, 24}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(running[i].startSeconds, expected[i].first) << i;
        EXPECT_EQ(running[i].endSeconds, expected[i].second) << i;
    }
}

// A number counts as a length only with a time unit next to it, so "Top 10 rivers" yields none.
// Minutes are converted, as in 1.5 min giving 90 seconds. A length that is too short yields no
// value at all instead of being raised to a minimum.
TEST_F(AgentServiceTest, PlanAsksForTheBriefsLengthInWords)
{
    const struct {
        QString brief;
        std::optional<double> seconds;
    } cases[] = {
        {u"A 45-second explainer on bees"_s, 45.0},
        {u"bees, 2 minutes"_s, 120.0},
        {u"A 1.5-min tour"_s, 90.0},
        {u"Top 10 rivers"_s, std::nullopt},
        {u"3 s of noise"_s, std::nullopt}, // too short to plan for
        {u"Black holes"_s, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentService::briefSeconds(c.brief), c.seconds) << c.brief.toStdString();

    modelAnswers(uR"([{"headline":"Bees"}])"_s);
    runAsync(agent.planScenes(u"A 45-second explainer on bees"_s));
    // 45 seconds at 2.5 words a second is 112.5, and the prompt says 113, so the word count is
    // rounded up here rather than cut off.
    EXPECT_EQ(lastMessages().last().content,
              u"Brief: A 45-second explainer on bees\nTarget length: 45 seconds, so about 113 "
              u"words of narration in all.");
    // Without a length in the brief, the whole target line is left out; no default length is
    // suggested to the model.
    modelAnswers(uR"([{"headline":"Bees"}])"_s);
    runAsync(agent.planScenes(u"Bees"_s));
    EXPECT_EQ(lastMessages().last().content, u"Brief: Bees");
}

TEST_F(AgentServiceTest, PlanKeepsTheVoiceoverAndGivesItTimeToBeSpoken)
{
    // The first scene asks for 3 seconds, but its script needs 5.1, and the longer time wins. The
    // last scene has no script and keeps its 5 seconds. Outer spaces are trimmed from the script,
    // and one made only of spaces counts as absent rather than as an empty text.
    const QList<Scene> scenes = plan(uR"([
      {"headline":"8.1B","subtitle":"People","seconds":3,
       "narration":"  Eight point one billion people share one planet. That is a lot.  "},
      {"headline":"Close","seconds":4,"narration":"   "},
      {"headline":"Old","seconds":5}
    ])"_s);
    ASSERT_EQ(scenes.size(), 3);
    EXPECT_EQ(scenes[0].narration,
              u"Eight point one billion people share one planet. That is a lot."_s);
    // Twelve words at 2.5 a second, and the pause after them.
    EXPECT_NEAR(scenes[0].duration(), 12 / 2.5 + 0.3, 1e-9);
    // A scene with a script speaks exactly that script; its headline and subtitle are not added.
    EXPECT_EQ(narrationText(scenes[0]), *scenes[0].narration);
    // Without a script (or with an empty one) the scene says its texts, as plans always did.
    EXPECT_EQ(scenes[1].narration, std::nullopt);
    EXPECT_EQ(scenes[2].narration, std::nullopt);
    EXPECT_EQ(narrationText(scenes[2]), u"Old");
    EXPECT_EQ(scenes[2].duration(), 5.0);
}

// Far more entries than a plan may hold, each asking for the longest scene, with a single number
// among them to tell whether the limit counts entries or scenes.
TEST_F(AgentServiceTest, PlanKeepsAtMostMaxPlannedScenes)
{
    QStringList entries;
    for (int i = 0; i < 500; ++i)
        entries.append(i == 1 ? u"7"_s : uR"({"seconds":15})"_s); // one skipped entry
    const QList<Scene> scenes = plan(u'[' + entries.join(u',') + u']');
    ASSERT_EQ(scenes.size(), AgentService::maxPlannedScenes);
    // The entry at position 1 is skipped, so from the second kept scene on, the id runs one ahead
    // of the scene's index. An id equal to the limit shows that the limit counts kept scenes and
    // that the skipped entry used up none of it.
    EXPECT_EQ(scenes.last().id, u"gen_"_s + QString::number(AgentService::maxPlannedScenes));
    EXPECT_LE(AgentService::maxPlannedScenes, scene_limits::maxRenderScenes) << "a plan renders";
}

// Two numberings are at work. The id and the accent follow the entry's position in the model's
// array, while the default title and the times follow the scene's place among those kept. Of the
// five entries here, positions 0, 2 and 4 survive and become scenes one, two and three.
TEST_F(AgentServiceTest, PlanSkipsNonObjectsButKeepsTheirPositions)
{
    const QList<Scene> scenes = plan(
        uR"([{"seconds":2}, "a stray text", {"title":"Close","type":"outro","headline":" Bye ","subtitle":"s"}, 7, {}])"_s);
    ASSERT_EQ(scenes.size(), 3);

    EXPECT_EQ(scenes[0].id, u"gen_0");
    // An empty object is a valid scene: the title is numbered from one, the type falls back to a
    // text card and the texts are empty rather than missing.
    EXPECT_EQ(scenes[0].title, u"Scene 1");
    EXPECT_EQ(scenes[0].type, u"text_card");
    EXPECT_EQ(scenes[0].accent, palette::cyan);
    EXPECT_EQ(scenes[0].headline, u"");
    EXPECT_EQ(scenes[0].subtitle, u"");
    EXPECT_TRUE(scenes[0].chartData.isEmpty());

    EXPECT_EQ(scenes[1].id, u"gen_2");
    EXPECT_EQ(scenes[1].title, u"Close");
    EXPECT_EQ(scenes[1].type, u"outro"); // any kind is taken as it comes
    EXPECT_EQ(scenes[1].accent, palette::amber);
    // Planning keeps the spaces around a headline, unlike a revision, which trims them.
    EXPECT_EQ(scenes[1].headline, u" Bye ");
    EXPECT_EQ(scenes[1].startSeconds, 2.0); // the skipped text takes no time

    EXPECT_EQ(scenes[2].id, u"gen_4");
    EXPECT_EQ(scenes[2].title, u"Scene 3");     // the title follows its place, third of three
    EXPECT_EQ(scenes[2].accent, palette::cyan); // position 4 wraps to the first accent
    // The second scene starts at 2 and has no length, so it takes the default 4 seconds and ends
    // at 6. The third does the same and ends at 10.
    EXPECT_EQ(scenes[2].startSeconds, 6.0);
    EXPECT_EQ(scenes[2].endSeconds, 10.0);

    const QList<Scene> four = plan(u"[{},{},{},{}]"_s);
    // The accents repeat every four positions in this order, which is why position 2 was amber
    // above.
    const Argb accents[] = {palette::cyan, palette::violet, palette::amber, palette::green};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(four[i].accent, accents[i]) << i;
}

TEST_F(AgentServiceTest, PlanReadsChartDataPreferringData)
{
    const QList<Scene> scenes = plan(uR"([
        {"type":"bar_chart","data":[{"label":"Tokyo","value":37},"junk",{"value":2.5},{"label":"X"}],
         "chartData":[{"label":"ignored","value":1}]},
        {"type":"pie_chart","chartData":[{"label":"Gas","value":28}]},
        {"type":"bar_chart","data":{"label":"Tokyo","value":37},"chartData":[{"label":"no","value":1}]},
        {"type":"bar_chart","data":null,"chartData":[{"label":"fallback","value":3}]}
    ])"_s);
    ASSERT_EQ(scenes.size(), 4);
    // An entry that is not an object is dropped, while an object with a missing part is kept: no
    // label gives an empty text and no value gives 0.
    EXPECT_EQ(scenes[0].chartData,
              (QList<ChartDatum>{{u"Tokyo"_s, 37.0}, {u""_s, 2.5}, {u"X"_s, 0.0}}));
    EXPECT_EQ(scenes[1].chartData, (QList<ChartDatum>{{u"Gas"_s, 28.0}}));
    EXPECT_TRUE(scenes[2].chartData.isEmpty()); // "data" present but not a list
    // A null "data" counts as absent and lets "chartData" step in, whereas a "data" of the wrong
    // kind, as in the scene before, blocks the fallback.
    EXPECT_EQ(scenes[3].chartData, (QList<ChartDatum>{{u"fallback"_s, 3.0}}));
}

// A field that is present with the wrong kind is neither converted nor skipped: "5" is not read as
// 5, and one bad field discards the good scenes beside it. The JSON library's type_error comes
// through as it is, not as an OllamaException, so callers have to expect both. Null is not among
// these cases, since it reads as a missing field.
TEST_F(AgentServiceTest, PlanFailsWholeOnAFieldOfTheWrongKind)
{
    const QString cases[] = {
        uR"([{"seconds":"5"}])"_s,
        uR"([{"title":3}])"_s,
        uR"([{"headline":["a"]}])"_s,
        uR"([{"title":"ok"},{"type":false}])"_s,
        uR"([{"data":[{"label":"a","value":"37"}]}])"_s,
        uR"([{"data":[{"label":1,"value":37}]}])"_s,
    };
    for (const QString& answer : cases) {
        modelAnswers(answer);
        EXPECT_THROW(runAsync(agent.planScenes(u"x"_s)), nlohmann::json::type_error)
            << answer.toStdString();
    }
}

// Adds a fully filled scene to revise. Its timing, accent, type and chart hold recognizable
// values, so comparing whole scenes exposes a change to a field that a revision must leave alone.
// Each test gets a fresh copy, and one of them alters it before revising.
class AgentRevisionTest : public AgentServiceTest {
protected:
    Scene scene = [] {
        Scene s;
        s.id = u"gen_3"_s;
        s.type = u"bar_chart"_s;
        s.title = u"Cities"_s;
        s.startSeconds = 7.5;
        s.endSeconds = 13;
        s.accent = palette::violet;
        s.headline = u"Largest \"megacities\""_s;
        s.subtitle = u"Population, millions"_s;
        s.chartData = {{u"Tokyo"_s, 37}};
        return s;
    }();

    // Sends the scene as it stands at the time of the call, so a test can change it between two
    // revisions.
    Scene revise(const QString& answer)
    {
        modelAnswers(answer);
        return runAsync(agent.reviseScene(scene, u"Make it punchier"_s));
    }
};

TEST_F(AgentRevisionTest, SendsTheRevisePromptAndTheCurrentTexts)
{
    revise(uR"({"headline":"Giants","subtitle":"Millions of people"})"_s);
    // The headline's own quotes are sent unescaped inside the surrounding ones, since the message
    // is plain text for the model and not JSON. This scene has no narration, so no line mentions
    // one.
    const QList<OllamaMessage> expected{
        {u"system"_s, fixture("revise_prompt.txt")},
        {u"user"_s,
         u"Current headline: \"Largest \"megacities\"\"\nCurrent subtitle: \"Population, "
         u"millions\"\nInstruction: Make it punchier"_s}};
    EXPECT_EQ(lastMessages(), expected);
}

TEST_F(AgentRevisionTest, ReplacesOnlyTheTextsTheModelGave)
{
    // The object is cut out of the surrounding prose, and the new texts are trimmed.
    const Scene both =
        revise(u"Sure! {\"headline\": \"  Giants \", \"subtitle\": \"Millions\"} Done."_s);
    Scene expected = scene;
    expected.headline = u"Giants"_s;
    expected.subtitle = u"Millions"_s;
    EXPECT_EQ(both, expected);

    // A text of spaces counts as not given, so a revision can replace a headline but not blank it.
    const Scene subtitleOnly = revise(uR"({"headline":"   ","subtitle":" New line "})"_s);
    expected = scene;
    expected.subtitle = u"New line"_s;
    EXPECT_EQ(subtitleOnly, expected);

    // A null field or an empty object is a valid answer that changes nothing, not a failure.
    EXPECT_EQ(revise(uR"({"headline":null})"_s), scene);
    EXPECT_EQ(revise(u"```json\n{}\n```"_s), scene);
}

TEST_F(AgentRevisionTest, RevisesTheVoiceoverAndShowsTheCurrentOne)
{
    const Scene revised = revise(
        uR"({"headline":"Giants","narration":" Tokyo alone holds thirty-seven million. "})"_s);
    EXPECT_EQ(revised.narration, u"Tokyo alone holds thirty-seven million."_s);

    // Once the scene has a script, the message shows it between the subtitle and the instruction.
    // An answer without a narration then leaves the script as it was.
    scene.narration = u"Four cities, \"huge\"."_s;
    const Scene kept = revise(uR"({"headline":"Giants"})"_s);
    EXPECT_EQ(kept.narration, scene.narration);
    EXPECT_EQ(lastMessages().last().content,
              u"Current headline: \"Largest \"megacities\"\"\nCurrent subtitle: \"Population, "
              u"millions\"\nCurrent narration: \"Four cities, \"huge\".\"\nInstruction: Make it "
              u"punchier"_s);
}

// The message tells how far reading got. Without a "{" followed later by a "}" there is nothing to
// cut out, and the revision counts as unusable; a cut that does not decode counts as invalid JSON.
// The answer with two objects is of the second kind, because the cut runs from the first "{" to
// the last "}" and takes in the " and " between them.
TEST_F(AgentRevisionTest, FailsOnAnswersWithoutAUsableObject)
{
    const struct {
        QString answer;
        const char* what;
    } cases[] = {
        {u"Headline: Giants"_s, "OllamaException: Model returned no usable revision"},
        {u"} backwards {"_s, "OllamaException: Model returned no usable revision"},
        {u"{ headline: Giants }"_s, "OllamaException: Model revision was not valid JSON"},
        {uR"({"headline":"a"} and {"subtitle":"b"})"_s,
         "OllamaException: Model revision was not valid JSON"},
        {u"{\"headline\":"_s + deeplyNested() + u"}"_s,
         "OllamaException: Model revision was not valid JSON"},
    };
    for (const auto& c : cases) {
        modelAnswers(c.answer);
        expectOllamaFailure(agent.reviseScene(scene, u"x"_s), c.what);
    }
    // Valid JSON with a wrong field kind surfaces as the library's type_error, just as it does for
    // a plan.
    modelAnswers(uR"({"headline":42})"_s);
    EXPECT_THROW(runAsync(agent.reviseScene(scene, u"x"_s)), nlohmann::json::type_error);
}

TEST_F(AgentServiceTest, StageSummaryAsksForOneSentence)
{
    // The spaces around the sentence are trimmed. The stage key goes into the request as it is, in
    // quotes.
    modelAnswers(u"  I will lay out five scenes.  "_s);
    EXPECT_EQ(runAsync(agent.summarizeStage(u"scene_plan"_s)), u"I will lay out five scenes.");
    const QList<OllamaMessage> expected{
        {u"system"_s, fixture("production_prompt.txt")},
        {u"user"_s,
         u"In one short sentence, state what you will do for the \"scene_plan\" stage of "
         u"this video. No preamble."_s}};
    EXPECT_EQ(lastMessages(), expected);
}

TEST_F(AgentServiceTest, ReplySendsTheHistoryWithoutArtifacts)
{
    modelAnswers(u"Let's start with a hook."_s);
    // The agent's lines are sent under the role "assistant", and order is kept. The third message
    // loses only its artifact caption; its text still goes out.
    const QList<ChatMessage> history{
        {ChatRole::agent, u"Hi, I'm your agent."_s, std::nullopt},
        {ChatRole::user, u"A video on bees"_s, std::nullopt},
        {ChatRole::agent, u"Stage approved."_s, u"scene_plan ready for review"_s},
        {ChatRole::user, u"Shorter please"_s, std::nullopt},
    };
    EXPECT_EQ(runAsync(agent.reply(history)), u"Let's start with a hook.");
    const QList<OllamaMessage> expected{
        {u"system"_s, fixture("production_prompt.txt")},
        {u"assistant"_s, u"Hi, I'm your agent."_s},
        {u"user"_s, u"A video on bees"_s},
        {u"assistant"_s, u"Stage approved."_s},
        {u"user"_s, u"Shorter please"_s},
    };
    EXPECT_EQ(lastMessages(), expected);
}

TEST_F(AgentServiceTest, ChatErrorsPassThrough)
{
    // One route serves all four calls. The exception carries the HTTP status, not the error text
    // from the body, and the calls that parse JSON do not turn it into their own "no usable"
    // messages.
    server.route("POST", u"/api/chat"_s, ScriptedResponse::json(R"({"error":"x"})", 500));
    expectOllamaFailure(agent.summarizeStage(u"edit"_s),
                        "OllamaException: Ollama returned HTTP 500");
    expectOllamaFailure(agent.reply({}), "OllamaException: Ollama returned HTTP 500");
    expectOllamaFailure(agent.reviseScene(Scene{}, u"x"_s),
                        "OllamaException: Ollama returned HTTP 500");
    expectOllamaFailure(agent.planScenes(u"x"_s), "OllamaException: Ollama returned HTTP 500");
}

TEST_F(AgentServiceTest, SkillFilesReplaceBuiltInPromptsAndStayCached)
{
    modelAnswers(u"ok"_s);
    // Makes a complete request per call, because the prompt in use can only be seen in what was
    // sent. The system prompt is the first message.
    const auto systemPromptForStage = [this](const QString& key) {
        runAsync(agent.summarizeStage(key));
        return lastMessages().first().content;
    };

    // Missing: the built-in prompt, and the file is looked for again next time.
    EXPECT_EQ(systemPromptForStage(u"scene_plan"_s), AgentService::productionPrompt());
    // The file's text is used unchanged, including its final line break.
    writeSkill(u"stage-scene_plan.md"_s, "Plan the scenes.\n");
    EXPECT_EQ(systemPromptForStage(u"scene_plan"_s), u"Plan the scenes.\n");

    // Loaded once: later edits of the file are not seen during this run.
    writeSkill(u"stage-scene_plan.md"_s, "Changed.");
    EXPECT_EQ(systemPromptForStage(u"scene_plan"_s), u"Plan the scenes.\n");
    // Prompts are kept per key, so a skill loaded for one stage does not affect a stage without a
    // file.
    EXPECT_EQ(systemPromptForStage(u"compose"_s), AgentService::productionPrompt());

    // The plan's skill uses a hyphen, unlike the stage key; chat has its own.
    writeSkill(u"stage-scene-plan.md"_s, "Skill: plan.");
    writeSkill(u"production.md"_s, "Skill: chat.");
    // Planning needs an answer with a scene in it; the earlier "ok" would make it throw.
    modelAnswers(u"[{}]"_s);
    runAsync(agent.planScenes(u"x"_s));
    EXPECT_EQ(lastMessages().first().content, u"Skill: plan.");
    runAsync(agent.reply({}));
    EXPECT_EQ(lastMessages().first().content, u"Skill: chat.");
}

TEST_F(AgentServiceTest, AStageKeyCannotReachOutsideTheSkillFolder)
{
    // root/skills is the folder; root/outside/x.md would be "stage-/../../outside/x.md" away.
    QTemporaryDir root;
    // A real folder named "stage-" is needed for the path to resolve on systems that check each
    // step of it. From there, one ".." leads to skills and the next to the root.
    QDir(root.path()).mkpath(u"skills/stage-"_s);
    QDir(root.path()).mkpath(u"outside"_s);
    QFile file(root.filePath(u"outside/x.md"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("escaped");
    file.close();
    // Confirms that the joined path does lead to the outside file. Without this check, a mistake
    // in the setup would also produce the built-in prompt, and the test would pass without showing
    // anything.
    ASSERT_TRUE(QFile::exists(root.filePath(u"skills/stage-/../../outside/x.md"_s)));

    AgentService confined(std::make_unique<OllamaClient>(server.baseUrl()),
                          root.filePath(u"skills"_s));
    modelAnswers(u"ok"_s);
    // With "stage-" before it and ".md" after it, this key forms exactly the path checked above,
    // yet the built-in prompt is sent.
    runAsync(confined.summarizeStage(u"/../../outside/x"_s));
    EXPECT_EQ(lastMessages().first().content, AgentService::productionPrompt());
}

TEST_F(AgentServiceTest, TheShippedBundleLeavesTheBuiltInPromptsInPlace)
{
    // The default skill folder is the application's resources.
    AgentService bundled(std::make_unique<OllamaClient>(server.baseUrl()));
    modelAnswers(uR"([{"title":"Hook"}])"_s);
    runAsync(bundled.planScenes(u"x"_s));
    EXPECT_EQ(lastMessages().first().content, fixture("plan_prompt.txt"));
    runAsync(bundled.reply({}));
    EXPECT_EQ(lastMessages().first().content, fixture("production_prompt.txt"));
    EXPECT_TRUE(QFile::exists(u":/assets/skills/README.md"_s)); // the bundle is linked in
}

TEST_F(AgentServiceTest, StatusAlwaysNamesTheAgentsModel)
{
    // The server lists a different model on purpose: being online means that the server answers,
    // not that the agent's model is installed, and the name comes from the configuration rather
    // than from this list.
    server.route("GET", u"/api/tags"_s,
                 ScriptedResponse::json(R"({"models":[{"name":"llama3:8b"}]})"));
    const AgentStatus online = runAsync(agent.status());
    EXPECT_TRUE(online.online);
    EXPECT_EQ(online.model, u"qwen2.5:latest");

    // Nothing listens on this port, so the connection fails. Status reports that as offline and
    // does not throw, unlike the chat calls.
    AgentService down(std::make_unique<OllamaClient>(
        u"http://127.0.0.1:"_s + QString::number(TestHttpServer::closedPort())));
    const AgentStatus offline = runAsync(down.status());
    EXPECT_FALSE(offline.online);
    EXPECT_EQ(offline.model, u"qwen2.5:latest");
}

// A plan beyond the render limits (a model that runs on) is brought within them where it is
// read, so the planned project renders.
TEST_F(AgentServiceTest, PlanAppliesTheRenderLimits)
{
    // Each value equals its index, which later shows which entries were kept.
    Json data = Json::array();
    for (int i = 0; i < 5000; ++i)
        data.push_back(Json{{"label", std::string(100, 'L') + std::to_string(i)}, {"value", i}});
    const Json answer = Json::array({Json{{"title", std::string(50000, 't')},
                                          {"type", "bar_chart"},
                                          {"headline", "short"},
                                          {"subtitle", std::string(20000, 's')},
                                          {"data", data}},
                                     Json{{"headline", "\xF0\x9F\x9A\x80 only"},
                                          {"chartData", Json::array({{{"label", "ok"}}})}}});
    const QList<Scene> scenes = plan(QString::fromStdString(answer.dump()));
    ASSERT_EQ(scenes.size(), 2);

    const Scene& cut = scenes[0];
    EXPECT_EQ(cut.title.size(), scene_limits::maxTextLength);
    // The ellipsis takes the last place within the limit and is not added on top of it.
    EXPECT_EQ(cut.title.right(2), QString(u't') + QChar(0x2026));
    EXPECT_EQ(cut.subtitle.size(), scene_limits::maxTextLength);
    EXPECT_EQ(cut.headline, u"short"_s);
    ASSERT_EQ(cut.chartData.size(), scene_limits::maxChartEntries);
    // The last value being one less than the limit shows that the first entries are kept, in
    // order, and the rest dropped.
    EXPECT_EQ(cut.chartData.last().value, double(scene_limits::maxChartEntries - 1));
    EXPECT_EQ(cut.chartData.first().label,
              QString(scene_limits::maxChartLabelLength - 1, u'L') + QChar(0x2026));
    // A character outside the basic plane takes two UTF-16 units, and both survive when the text
    // is short enough.
    EXPECT_EQ(scenes[1].headline, u"\U0001F680 only"_s);
    EXPECT_EQ(scenes[1].chartData, (QList<ChartDatum>{{u"ok"_s, 0.0}}));

    // Closes the loop: the limited plan is written as a render payload and read back by the code
    // that checks it.
    EXPECT_NO_THROW(readRenderScenes(renderPayload(scenes)));
}
