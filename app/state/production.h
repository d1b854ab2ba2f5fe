#pragma once

#include "models/studio_models.h"
#include "services/media/render_client.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvana {

// The last render of a project and the fingerprint of what it was made from.
struct RenderRecord {
    std::optional<QString> path;
    std::optional<double> seconds;
    std::optional<qint64> bytes;
    std::optional<QString> inputs;
    RenderQuality quality = RenderQuality::standard;
    // None: made by an earlier version, or recorded without one.
    std::optional<VideoFormat> format;

    [[nodiscard]] bool isDraft() const { return quality == RenderQuality::draft; }
};

// Where a project stands in production: its pipeline stage, the voice and runtime it is
// narrated and rendered with (and those on offer), its last render, and the work under way.
// Plain values: StudioState runs the actions (approve, narrate, revise, render, export) and
// keeps these up to date.
class Production final {
public:
    Production(int stage, QString voice, QString runtime, RenderRecord render);

    [[nodiscard]] int stage() const { return m_stage; }
    [[nodiscard]] QString stageName() const;
    [[nodiscard]] bool atCompose() const { return stageName() == u"compose"; }
    [[nodiscard]] bool atPublish() const { return stageName() == u"publish"; }
    // "Export video", "Render" or "Approve & continue".
    [[nodiscard]] QString approveLabel() const;
    // Kept inside the pipeline.
    void setStage(int stage) { m_stage = clampStage(stage); }

    [[nodiscard]] const QString& voice() const { return m_voice; }
    [[nodiscard]] const QStringList& voices() const { return m_voices; }
    [[nodiscard]] const QString& runtime() const { return m_runtime; }
    [[nodiscard]] const QStringList& runtimes() const { return m_runtimes; }
    void setVoice(const QString& voice) { m_voice = voice; }
    void setRuntime(const QString& runtime) { m_runtime = runtime; }
    // A list that arrives later: when the current choice is not on it, its first entry becomes
    // the choice. An empty list changes nothing; false then.
    bool offerVoices(const QStringList& voices) { return offer(voices, m_voices, m_voice); }
    bool offerRuntimes(const QStringList& runtimes)
    {
        return offer(runtimes, m_runtimes, m_runtime);
    }

    // The quality the next render is made at, as last chosen in the render dialog.
    [[nodiscard]] RenderQuality renderQuality() const { return m_renderQuality; }
    void setRenderQuality(RenderQuality quality) { m_renderQuality = quality; }

    [[nodiscard]] const RenderRecord& render() const { return m_render; }
    // A render recorded without what it was made from.
    void setRender(const QString& path, double seconds, qint64 bytes);
    // A render finished; at "compose" the project moves on to "publish" (true then).
    bool recordRender(const RenderResult& result, std::optional<QString> inputs);
    // The project changed since its last render, given the fingerprint of what a render now
    // would be made from. A render recorded without its inputs counts as current.
    // `fingerprint` is asked for only when there is a render recorded with its inputs: it hashes
    // every scene, and the inspector asks on each keystroke.
    [[nodiscard]] bool renderOutdated(const std::function<QString()>& fingerprint) const;

    [[nodiscard]] bool narrating() const { return m_narrating; }
    [[nodiscard]] bool revising() const { return m_revising; }
    void setNarrating(bool narrating) { m_narrating = narrating; }
    void setRevising(bool revising) { m_revising = revising; }

private:
    static bool offer(const QStringList& choices, QStringList& list, QString& current);

    int m_stage;
    QString m_voice;
    QStringList m_voices;
    QString m_runtime;
    QStringList m_runtimes{QStringLiteral("ffmpeg")};
    RenderRecord m_render;
    RenderQuality m_renderQuality = RenderQuality::standard;
    bool m_narrating = false;
    bool m_revising = false;
};

} // namespace corvana
