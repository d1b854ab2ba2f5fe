/*
 * Builds the lists that describe what the studio can do and which providers stand behind it. Both
 * are computed afresh from the arguments, with no stored state: the findings of a machine check go
 * in, and rows with a status, a detail and perhaps a setup command come out. The platform is fixed
 * when the code is compiled and selects the wording and the install commands. The engine name read
 * from the voice list feeds the system voice row.
 */
#include "models/catalog.h"

#include <QRegularExpression>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

#ifdef Q_OS_MACOS
constexpr bool onMac = true;
#else
constexpr bool onMac = false;
#endif

// Both package names are passed, but one is used per platform, so a caller that has ruled out
// macOS may leave the first one empty.
QString installCommand(const QString& macPackage, const QString& debianPackages)
{
    return onMac ? u"brew install "_s + macPackage : u"sudo apt install "_s + debianPackages;
}

} // namespace

QList<Capability> capabilities(const QString& speechEngine)
{
    QString voice = u"macOS say \u00B7 on-device"_s;
    // Off macOS the engine is named when known: "Flite" gives "system speech (Flite) · on-device",
    // and an empty name drops the parentheses.
    if (!onMac) {
        voice = speechEngine.isEmpty()
                    ? u"system speech \u00B7 on-device"_s
                    : u"system speech ("_s + speechEngine + u") \u00B7 on-device"_s;
    }
    const QString ownFiles = u"your files \u00B7 on-device"_s;
    return {
        {u"Composition"_s, 1, u"ffmpeg \u00B7 on-device"_s, true},
        {u"Voiceover"_s, 1, voice, true},
        // The user's own files, imported into the galleries: nothing to generate, nothing to
        // send anywhere.
        {u"Image"_s, 1, ownFiles, true},
        {u"Video"_s, 1, ownFiles, true},
        {u"Music"_s, 1, ownFiles, true},
    };
}

QString speechEngineName(const QStringList& voices)
{
    if (onMac)
        return u"macOS say"_s;
    // Matches the last parenthesised group, and only at the end of the name, trailing spaces
    // allowed. "Slt (Flite)" gives "Flite", while "Slt (Flite) HD" gives no match. Static, so the
    // pattern is compiled once.
    static const QRegularExpression engine(u"\\(([^()]+)\\)\\s*$"_s);
    // The first voice with such an ending decides, so the order of the list matters when several
    // engines are installed.
    for (const QString& voice : voices) {
        const QRegularExpressionMatch match = engine.match(voice);
        if (match.hasMatch())
            return match.captured(1).trimmed();
    }
    return {};
}

QList<ProviderEntry> providerCatalog(const ProviderFindings& found)
{
    using enum ProviderStatus;
    constexpr ProviderKind cloud = ProviderKind::cloud;
    const QString checking = u"checking\u2026"_s;
    // Makes the row of a provider that is looked for on this machine. Before the first look has
    // ended, the result of the search is ignored and the row is marked as checking, with no
    // command, so that nobody is told to install something they may already have. After that, a
    // ready provider gets no command and a missing one gets the command passed in, if any.
    const auto onMachine = [&](const QString& name, const QString& capability, bool ready,
                               const QString& readyDetail, const QString& missingDetail,
                               const QString& command = QString()) {
        if (!found.checked)
            return ProviderEntry{name, capability, ProviderKind::local, unavailable, checking,
                                 {},   true};
        return ready ? ProviderEntry{name,      capability,  ProviderKind::local,
                                     available, readyDetail, {}}
                     : ProviderEntry{name,        capability,    ProviderKind::local,
                                     unavailable, missingDetail, command};
    };

    const QString engine = speechEngineName(found.voices);
    // With no voices this reads "0 voices", but the row then shows its missing detail instead.
    const QString voices = found.voices.size() == 1
                               ? u"1 voice"_s
                               : QString::number(found.voices.size()) + u" voices"_s;
    // A command is offered for the step that is missing. With the server online and the model
    // "abc" not pulled it is "ollama pull abc"; with the server offline it is the install command,
    // on macOS only. Otherwise it stays empty.
    QString modelCommand;
    if (found.modelServerOnline && !found.modelPulled && !found.model.isEmpty())
        modelCommand = u"ollama pull "_s + found.model;
    else if (!found.modelServerOnline && onMac)
        modelCommand = u"brew install ollama"_s;

    // The order here is the order of the catalog. Rows written out directly have a fixed status
    // that the findings do not change, and the cloud rows carry the name of their key variable as
    // detail.
    return {
        onMachine(u"Remotion"_s, u"Composition"_s, found.composer, u"composer project"_s,
                  u"no composer project installed"_s),
        onMachine(u"FFmpeg"_s, u"Composition"_s, found.ffmpeg, u"system binary"_s, u"not found"_s,
                  installCommand(u"ffmpeg"_s, u"ffmpeg"_s)),
        onMachine(u"System Voice"_s, u"Voiceover"_s, !found.voices.isEmpty(),
                  (engine.isEmpty() ? u"system speech"_s : engine) + u" \u00B7 "_s + voices,
                  u"no speech engine found"_s,
                  onMac ? QString() : installCommand(QString(), u"espeak-ng flite"_s)),
        // The studio cannot speak through Piper yet.
        {u"Piper"_s, u"Voiceover"_s, ProviderKind::local, unavailable, u"not supported yet"_s, {}},
        {u"ElevenLabs"_s, u"Voiceover"_s, cloud, unavailable, u"ELEVENLABS_API_KEY"_s, {}},
        {u"FLUX"_s, u"Image"_s, cloud, unavailable, u"FAL_KEY"_s, {}},
        {u"Local Diffusion"_s,
         u"Image"_s,
         ProviderKind::local,
         unavailable,
         u"not supported yet"_s,
         {}},
        {u"Seedance"_s, u"Video"_s, cloud, unavailable, u"FAL_KEY"_s, {}},
        {u"Claude"_s, u"Agent"_s, cloud, unavailable, u"ANTHROPIC_API_KEY"_s, {}},
        onMachine(u"Ollama"_s, u"Agent"_s, found.modelServerOnline && found.modelPulled,
                  found.modelStatus, found.modelStatus, modelCommand),
    };
}

QString providerStatusLabel(ProviderStatus status)
{
    // There is no default case, so a compiler can warn when a new status is not handled.
    // Unavailable leaves the switch for the shared return below.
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
