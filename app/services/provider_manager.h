#pragma once

#include "models/catalog.h"
#include "models/provider_status.h"

#include <QObject>

#include <QCoro/QCoroTask>

namespace corvana {

class AgentService;
class OllamaClient;
class RenderClient;
class SystemCommandRunner;
class TtsClient;

// What the Providers page shows: the model server and its model, the system voices, ffmpeg and
// the composer project, each looked for at once. Never fails: what cannot be checked counts as
// not found.
QCoro::Task<ProviderFindings> findProviders(OllamaClient& ollama, const TtsClient& tts,
                                            const RenderClient& render,
                                            const SystemCommandRunner& runner);

// Whether the two local providers the studio depends on are usable: the agent (the model
// server) and the media tools (`say` and ffmpeg on the extended PATH). There is no media server
// to start; every start action probes again. Emits changed() after every probe.
class ProviderManager final : public QObject {
    Q_OBJECT

public:
    ProviderManager(AgentService& agent, TtsClient& tts, const SystemCommandRunner& runner,
                    QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(ProviderManager)

    [[nodiscard]] bool agentReady() const { return m_agentReady; }
    [[nodiscard]] MediaPhase mediaPhase() const { return m_mediaPhase; }

    // Runs the three checks at once and publishes their results, also when nothing changed.
    // Never fails: a check that fails counts as "not available". Overlapping probes each write
    // their own results; the one that completes last decides.
    QCoro::Task<> probe();

Q_SIGNALS:
    void changed();

private:
    AgentService& m_agent;
    TtsClient& m_tts;
    const SystemCommandRunner& m_runner;
    bool m_agentReady = false;
    MediaPhase m_mediaPhase = MediaPhase::unknown;
};

} // namespace corvana
