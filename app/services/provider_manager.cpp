#include "services/provider_manager.h"

#include "services/agent_service.h"
#include "services/command_runner.h"
#include "services/tts_client.h"

#include <QPointer>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// Any failure of a check reads as "not available".
template <typename Check> QCoro::Task<bool> orFalse(Check check)
{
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

} // namespace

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
    QPointer<ProviderManager> self(this);
    const bool agentUp = co_await std::move(agent);
    const bool speechUp = co_await std::move(speech);
    const bool ffmpegUp = co_await std::move(ffmpeg);
    if (!self)
        co_return;
    m_agentReady = agentUp;
    m_mediaPhase = speechUp && ffmpegUp ? MediaPhase::up : MediaPhase::down;
    Q_EMIT changed();
}

} // namespace corvana
