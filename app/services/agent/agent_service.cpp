/*
 * Builds the message lists sent to the model and turns its free-text answers back into scenes.
 * Each coroutine that talks to the model pairs a system text with user text and awaits one chat
 * call. Planning and revising then cut the JSON out of the answer, while stage summaries and chat
 * replies go back as plain text. System texts mostly come through a cached file lookup with the
 * built-in prompts as fallback, so a prompt and the code reading its answer have to agree on field
 * names. Limits on text, charts and scene length are applied while a plan is parsed.
 */
#include "services/agent/agent_service.h"

#include "models/json_fields.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace corvana {

using namespace Qt::StringLiterals;
namespace jf = json_fields;

namespace {

// Planned scenes take their accents from this cycle, by position in the model's list.
constexpr std::array<Argb, 4> planAccents = {palette::cyan, palette::violet, palette::amber,
                                             palette::green};

// The first scene_limits::maxChartEntries maps of the list, labels cut to their limit.
QList<ChartDatum> parseChartData(const Json* value)
{
    // A missing value or one that is not an array gives an empty list, which is also what a scene
    // without a chart gets.
    QList<ChartDatum> data;
    if (!value || !value->is_array())
        return data;
    for (const Json& entry : *value) {
        // The limit counts kept entries, so a skipped non-object does not use up a place.
        if (data.size() == scene_limits::maxChartEntries)
            break;
        if (!entry.is_object())
            continue;
        ChartDatum datum = ChartDatum::fromJson(entry);
        datum.label = scene_limits::cutToLength(datum.label, scene_limits::maxChartLabelLength);
        data.append(std::move(datum));
    }
    return data;
}

// A text of the plan, cut where the renderer's limit would refuse it.
QString planText(const Json& entry, const char* key, const QString& fallback)
{
    // The fallback passes through the same cut as the model's own text.
    return scene_limits::cutToLength(jf::text(entry, key).value_or(fallback),
                                     scene_limits::maxTextLength);
}

} // namespace

// Finds the first number followed by a time unit and converts it to seconds: "2-minute" gives 120,
// "1.5 minutes" gives 90. The word boundary after the unit keeps "5 scenes" from being read as
// five seconds.
std::optional<double> AgentService::briefSeconds(const QString& brief)
{
    // "45-second", "45 seconds", "45s", "2-minute", "1.5 minutes".
    static const QRegularExpression length(
        uR"((\d+(?:\.\d+)?)\s*-?\s*(seconds?|secs?|s|minutes?|mins?)\b)"_s,
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = length.match(brief);
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern admits only digits with an optional decimal part, so the conversion cannot fail
    // on a match.
    const double value = match.captured(1).toDouble();
    const double seconds =
        match.captured(2).startsWith(u'm', Qt::CaseInsensitive) ? value * 60 : value;
    // Both ends are included: 5 and 600 pass. Only the first match is judged; a later length in
    // the brief is not tried when this one is out of range.
    if (seconds < 5 || seconds > 600)
        return std::nullopt;
    return seconds;
}

// Without a usable length the request is the brief line alone, and the total named in the system
// prompt stands.
QString AgentService::planRequest(const QString& brief)
{
    QString request = u"Brief: "_s + brief;
    if (const std::optional<double> seconds = briefSeconds(brief)) {
        const auto words = qRound(*seconds * spokenWordsPerSecond);
        // The arguments are filled into the literal before it is appended, so a "%1" typed in the
        // brief is left untouched.
        request += u"\nTarget length: %1 seconds, so about %2 words of narration in all."_s.arg(
            QString::number(*seconds), QString::number(words));
    }
    return request;
}

// The field names listed here are the keys parseScenes looks up, so the two must change together.
// A skill file that replaces this text has to ask for the same keys.
const QString& AgentService::planPrompt()
{
    static const QString text =
        uR"PROMPT(You turn a one-line video brief into a scene plan for Corvana Studio.
Respond with ONLY a JSON array (no prose, no markdown fences) of 4 to 6 scenes.
Each scene is an object with these fields:
  "title":    short label (e.g. "Hook", "Stat", "Close")
  "type":     one of hero_title, stat_card, bar_chart, pie_chart, text_card
  "seconds":  number, the scene duration (total across scenes ~20-30s)
  "headline": the main on-screen line
  "subtitle": a short supporting line
  "narration": the voiceover spoken over the scene: one to three sentences
              written to be heard, not read (numbers as they are said, such as
              "eight point one billion"; no symbols, abbreviations or lists)
  "data":     ONLY for bar_chart/pie_chart — an array of 3-5 objects
              {"label": "Tokyo", "value": 37} with real illustrative numbers
The narration carries the story; the headline and subtitle are what is shown.
When the brief names a length, the narrations together are spoken in about
that time (about 2.5 words a second) and the scenes' seconds add up to it.
Start with a hero_title hook and end with a text_card close.)PROMPT"_s;
    return text;
}

// Used directly, with no skill file in its place. The three names are the keys reviseScene reads,
// and asking for a single object is what lets it cut the answer at the outer braces.
const QString& AgentService::revisePrompt()
{
    static const QString text =
        uR"PROMPT(You revise one scene of a short video. Given the current scene and an instruction, respond with ONLY a JSON object (no prose, no code fences) with three fields: "headline", "subtitle" and "narration". Keep the headline punchy and the subtitle a short supporting line. The narration is the scene's voiceover: one to three sentences written to be heard, numbers as they are said.)PROMPT"_s;
    return text;
}

// The fallback for both summarizeStage and reply. Their answers are passed on as plain text, so no
// format is asked for.
const QString& AgentService::productionPrompt()
{
    static const QString text =
        uR"PROMPT(You are the production agent inside Corvana Studio, a desktop app for
AI-orchestrated video production. Videos move through a fixed pipeline:
idea -> script -> scene_plan -> assets -> edit -> compose -> publish. Each
creative stage ends at a human approval gate.

Be concise and concrete. When the user describes a video, propose a short plan
in terms of scenes (a hook, a few content beats, a close) with rough timings.
Speak as a collaborator, not a chatbot. Keep replies under 120 words.)PROMPT"_s;
    return text;
}

AgentService::AgentService(std::unique_ptr<OllamaClient> client, QString skillFolder)
    : m_client(client ? std::move(client) : std::make_unique<OllamaClient>())
    , m_skillFolder(std::move(skillFolder))
{
    // skill() joins folder and name by plain concatenation and relies on this closing slash.
    if (!m_skillFolder.endsWith(u'/'))
        m_skillFolder.append(u'/');
}

// Looks in the cache first, then checks the name, then reads the file. A cached text is kept as
// long as this service lives, so later edits to the file do not show. A file that exists but is
// empty counts as loaded and gives an empty prompt, not the fallback.
QString AgentService::skill(const QString& name, const QString& fallback)
{
    if (const auto cached = m_skills.constFind(name); cached != m_skills.constEnd())
        return *cached;
    // Stage keys end up in the name; keep every lookup inside the skill folder.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.startsWith(u'.'))
        return fallback;
    QFile file(m_skillFolder + name);
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    const QByteArray bytes = file.readAll();
    // readAll reports no failure itself; without this test a partly read prompt would be cached
    // for good.
    if (file.error() != QFileDevice::NoError)
        return fallback;
    const QString text = QString::fromUtf8(bytes);
    m_skills.insert(name, text);
    return text;
}

QList<Scene> AgentService::parseScenes(const QString& reply)
{
    QList<Scene> scenes;
    // Taking the outermost brackets drops any prose or code fence around the list.
    const qsizetype open = reply.indexOf(u'[');
    const qsizetype close = reply.lastIndexOf(u']');
    // Covers a missing bracket, as indexOf and lastIndexOf give -1, and a "]" that comes only
    // before the first "[".
    if (open < 0 || close <= open)
        return scenes;
    Json list;
    try {
        list = jf::parse(reply.mid(open, close - open + 1).toStdString());
    } catch (const Json::parse_error&) {
        return scenes; // not JSON, or nested deeper than any plan
    }
    if (!list.is_array())
        return scenes;

    // Scenes are laid end to end: lengths of 4 and 6 give 0 to 4 and 4 to 10.
    double runningTotal = 0.0;
    // Two counts run here: i is the place in the model's list, scenes.size() the number kept. For
    // an object, a string and another object, the kept scenes are gen_0 and gen_2 with cyan and
    // amber accents, but their default titles are "Scene 1" and "Scene 2".
    for (std::size_t i = 0; i < list.size() && scenes.size() < maxPlannedScenes; ++i) {
        const Json& entry = list[i];
        if (!entry.is_object())
            continue; // skipped, but it keeps its position for ids and accents
        // A missing length becomes 4 and one of 40 becomes 15. The narration step below may still
        // raise it past 15, up to maxSceneSeconds: a script of 12 spoken seconds turns 4 into
        // 12.3.
        double length = std::clamp(jf::number(entry, "seconds").value_or(4.0), 1.0, 15.0);
        Scene scene;
        scene.id = u"gen_"_s + QString::number(i);
        scene.type = planText(entry, "type", u"text_card"_s);
        // A default title names the scene's place in the plan, as the timeline counts it.
        scene.title = planText(entry, "title", u"Scene "_s + QString::number(scenes.size() + 1));
        // The cycle wraps, so the entry at index 4 takes cyan again.
        scene.accent = planAccents[i % planAccents.size()];
        scene.headline = planText(entry, "headline", QString());
        scene.subtitle = planText(entry, "subtitle", QString());
        // A blank narration leaves the field unset, since later code tests for its presence to
        // decide whether there is a script.
        if (const QString narration = planText(entry, "narration", QString()).trimmed();
            !narration.isEmpty())
            scene.narration = narration;
        const Json* data = jf::find(entry, "data");
        // "chartData" is looked up only when "data" is not found; a "data" of the wrong shape
        // gives an empty chart instead.
        scene.chartData = parseChartData(data ? data : jf::find(entry, "chartData"));
        // The video waits for the voice: a scene lasts at least as long as its script takes.
        if (scene.narration)
            length = std::min(std::max(length, spokenSeconds(*scene.narration) + 0.3),
                              scene_limits::maxSceneSeconds);
        // Start and end use the final length, after narration has stretched it, so the next scene
        // moves back by the same amount.
        scene.startSeconds = runningTotal;
        scene.endSeconds = runningTotal + length;
        runningTotal += length;
        scenes.append(std::move(scene));
    }
    return scenes;
}

QCoro::Task<QList<Scene>> AgentService::planScenes(QString brief)
{
    QList<OllamaMessage> messages{
        {u"system"_s, skill(u"stage-scene-plan.md"_s, planPrompt())},
        {u"user"_s, planRequest(brief)},
    };
    const QString answer = co_await m_client->chat(std::move(messages));
    // parseScenes is static, so nothing after the wait touches the service.
    QList<Scene> scenes = parseScenes(answer);
    if (scenes.isEmpty())
        throw UnusableAnswerException(u"Model returned no usable scene plan"_s);
    co_return scenes;
}

// The scene is taken by value because it is read again after the wait, when the caller's own may
// have changed or gone.
QCoro::Task<Scene> AgentService::reviseScene(Scene scene, QString instruction)
{
    // The current narration is quoted only when the scene has one. The prompt asks for one
    // regardless, so a silent scene can gain a script here.
    QList<OllamaMessage> messages{
        {u"system"_s, revisePrompt()},
        {u"user"_s, u"Current headline: \""_s + scene.headline + u"\"\nCurrent subtitle: \""_s +
                        scene.subtitle + u"\""_s +
                        (scene.narration ? u"\nCurrent narration: \""_s + *scene.narration + u"\""_s
                                         : QString()) +
                        u"\nInstruction: "_s + instruction},
    };
    const QString answer = co_await m_client->chat(std::move(messages));

    const qsizetype open = answer.indexOf(u'{');
    const qsizetype close = answer.lastIndexOf(u'}');
    if (open < 0 || close <= open)
        throw UnusableAnswerException(u"Model returned no usable revision"_s);
    Json object;
    try {
        object = jf::parse(answer.mid(open, close - open + 1).toStdString());
    } catch (const Json::parse_error&) {
        throw UnusableAnswerException(u"Model revision was not valid JSON"_s);
    }
    if (!object.is_object())
        throw UnusableAnswerException(u"Model revision was not valid JSON"_s);

    // A missing or blank field keeps the current text: an answer holding only "headline" leaves
    // the subtitle as it was.
    const auto replacement = [&object](const char* key, const QString& current) {
        const QString text = jf::text(object, key).value_or(QString()).trimmed();
        return text.isEmpty() ? current : text;
    };
    Scene::Changes changes;
    changes.headline = replacement("headline", scene.headline);
    changes.subtitle = replacement("subtitle", scene.subtitle);
    // With an empty current text, a blank result means the model gave no narration, and the change
    // is then left unset.
    if (const QString narration = replacement("narration", QString()); !narration.isEmpty())
        changes.narration = narration;
    co_return scene.copyWith(changes);
}

// The key picks the skill file and is named in the question: "edit" looks for "stage-edit.md". A
// key containing a slash is refused by skill() and gets the built-in prompt.
QCoro::Task<QString> AgentService::summarizeStage(QString stageKey)
{
    QList<OllamaMessage> messages{
        {u"system"_s, skill(u"stage-"_s + stageKey + u".md"_s, productionPrompt())},
        {u"user"_s, u"In one short sentence, state what you will do for the \""_s + stageKey +
                        u"\" stage of this video. No preamble."_s},
    };
    co_return co_await m_client->chat(std::move(messages));
}

QCoro::Task<QString> AgentService::reply(QList<ChatMessage> history)
{
    // Each call sends the system text first and then the whole history in its order.
    QList<OllamaMessage> messages{{u"system"_s, skill(u"production.md"_s, productionPrompt())}};
    for (const ChatMessage& message : history) {
        // Artifact captions are the studio's decoration, not part of what was said.
        messages.append(
            {message.role == ChatRole::user ? u"user"_s : u"assistant"_s, message.content});
    }
    co_return co_await m_client->chat(std::move(messages));
}

QCoro::Task<AgentStatus> AgentService::status()
{
    // The model the agent asks for, whether or not the server lists it; read before the wait,
    // as the service may be gone when the server answers.
    QString model = m_client->model();
    // Only the online flag is taken from the answer; whether the model is installed is not
    // reported here.
    const OllamaStatus server = co_await m_client->status();
    co_return AgentStatus{server.online, std::move(model)};
}

} // namespace corvana
