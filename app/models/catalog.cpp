#include "models/catalog.h"

namespace corvana {

const QList<Capability>& capabilities()
{
    static const QList<Capability> table{
        {QStringLiteral("Composition"), 1, QStringLiteral("ffmpeg · on-device"), true},
        {QStringLiteral("Voiceover"), 1, QStringLiteral("macOS say · on-device"), true},
        {QStringLiteral("Image"), 0, QStringLiteral("roadmap"), false},
        {QStringLiteral("Video"), 0, QStringLiteral("roadmap"), false},
        {QStringLiteral("Music"), 0, QStringLiteral("roadmap"), false},
    };
    return table;
}

const QList<ProviderEntry>& providerCatalog()
{
    using enum ProviderKind;
    using enum ProviderStatus;
    static const QList<ProviderEntry> table{
        {QStringLiteral("Remotion"), QStringLiteral("Composition"), local, available,
         QStringLiteral("Node runtime")},
        {QStringLiteral("FFmpeg"), QStringLiteral("Composition"), local, available,
         QStringLiteral("system binary")},
        {QStringLiteral("System Voice"), QStringLiteral("Voiceover"), local, available,
         QStringLiteral("macOS say · :8765")},
        {QStringLiteral("Piper"), QStringLiteral("Voiceover"), local, available,
         QStringLiteral("offline TTS")},
        {QStringLiteral("ElevenLabs"), QStringLiteral("Voiceover"), cloud, unavailable,
         QStringLiteral("ELEVENLABS_API_KEY")},
        {QStringLiteral("FLUX"), QStringLiteral("Image"), cloud, unavailable,
         QStringLiteral("FAL_KEY")},
        {QStringLiteral("Local Diffusion"), QStringLiteral("Image"), local, unavailable,
         QStringLiteral("MLX / Metal")},
        {QStringLiteral("Seedance"), QStringLiteral("Video"), cloud, unavailable,
         QStringLiteral("FAL_KEY")},
        {QStringLiteral("Claude"), QStringLiteral("Agent"), cloud, unavailable,
         QStringLiteral("ANTHROPIC_API_KEY")},
        {QStringLiteral("Ollama"), QStringLiteral("Agent"), local, unavailable,
         QStringLiteral("local LLM")},
    };
    return table;
}

QString providerStatusLabel(ProviderStatus status)
{
    switch (status) {
    case ProviderStatus::configured:
        return QStringLiteral("Configured");
    case ProviderStatus::available:
        return QStringLiteral("Available");
    case ProviderStatus::unavailable:
        break;
    }
    return QStringLiteral("Not set up");
}

} // namespace corvana
