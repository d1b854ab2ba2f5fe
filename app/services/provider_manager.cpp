/*
 * Finds out which local tools are usable by starting several checks side by side and then awaiting
 * their results one after another. Small wrappers turn an exception in a check into false or an
 * empty value, so one missing tool does not hide what the others found. findProviders() hands its
 * findings to the caller, while ProviderManager::probe() stores its results in the object and
 * signals them.
 */
#include "services/provider_manager.h"

#include "services/agent/agent_service.h"
#include "services/agent/model_server_setting.h"
#include "services/media/command_runner.h"
#include "services/media/render_client.h"
#include "services/media/tts_client.h"

#include <QPointer>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// Any failure of a check reads as "not available".
template <typename Check> QCoro::Task<bool> orFalse(Check check)
{
    // The co_await has to stand inside the try: an exception from the check is rethrown at that
    // point.
    try {
        co_return co_await std::move(check);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> agentOnline(AgentService& agent)
{
    const AgentStatus status = co_await agent.status();
    co_return status.online;
}

template <typename T> QCoro::Task<T> orEmpty(QCoro::Task<T> task)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        co_return T{};
    }
}

} // namespace

QCoro::Task<ProviderFindings> findProviders(OllamaClient& ollama, const TtsClient& tts,
                                            const RenderClient& render,
                                            const SystemCommandRunner& runner)
{
    // Read once before the first await, so the name that is looked for, described and returned
    // stays the same throughout.
    const QString model = ollama.model();
    QCoro::Task<OllamaStatus> server = ollama.status();
    QCoro::Task<QStringList> voices = orEmpty(tts.voices());
    QCoro::Task<bool> ffmpeg = orFalse(runner.exists(u"ffmpeg"_s));
    QCoro::Task<bool> composer = orFalse(render.remotionAvailable());
    ProviderFindings found;
    const OllamaStatus status = co_await std::move(server);
    found.modelServerOnline = status.online;
    found.modelPulled = status.online && model_server::hasModel(status.models, model);
    found.model = model;
    found.modelStatus = model_server::statusText(status, model);
    found.voices = co_await std::move(voices);
    found.ffmpeg = co_await std::move(ffmpeg);
    found.composer = co_await std::move(composer);
    found.checked = true;
    co_return found;
}

ProviderManager::ProviderManager(AgentService& agent, TtsClient& tts,
                                 const SystemCommandRunner& runner, QObject* parent)
    : QObject(parent)
    , m_agent(agent)
    , m_tts(tts)
    , m_runner(runner)
{
}

QCoro::Task<> ProviderManager::probe()
{
    // Coroutines start eagerly: all three checks are under way before the first await.
    QCoro::Task<bool> agent = orFalse(agentOnline(m_agent));
    QCoro::Task<bool> speech = orFalse(m_tts.health());
    QCoro::Task<bool> ffmpeg = orFalse(m_runner.exists(u"ffmpeg"_s));
    // The manager may be destroyed while the checks run, so results wait in locals and members are
    // touched only after this pointer is tested.
    QPointer<ProviderManager> self(this);
    const bool agentUp = co_await std::move(agent);
    const bool speechUp = co_await std::move(speech);
    const bool ffmpegUp = co_await std::move(ffmpeg);
    if (!self)
        co_return;
    m_agentReady = agentUp;
    // Speech without ffmpeg, or ffmpeg without speech, counts as down.
    m_mediaPhase = speechUp && ffmpegUp ? MediaPhase::up : MediaPhase::down;
    Q_EMIT changed();
}

} // namespace corvana
