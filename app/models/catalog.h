#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace corvana {

// A capability of the studio; readiness 0 means it is on the roadmap.
struct Capability {
    QString name;
    int readiness = 0;
    QString detail; // what provides it; empty for one on the roadmap
    bool onDevice = false;

    [[nodiscard]] bool isReady() const { return readiness >= 1; }
};

enum class ProviderKind { local, cloud };
enum class ProviderStatus { configured, available, unavailable };

struct ProviderEntry {
    QString name;
    QString capability; // the capability it serves, or "Agent"
    ProviderKind kind;
    ProviderStatus status;
    QString detail;
    // A command that sets the provider up, for the user to copy; empty when there is none.
    QString setUpCommand;
    bool checking = false; // not looked for yet: neither set up nor missing
};

// What was found on this machine for the local providers.
struct ProviderFindings {
    bool checked = false; // false until the first look has ended
    bool modelServerOnline = false;
    bool modelPulled = false;
    QString model;
    QString modelStatus; // the model server's status line
    QStringList voices;  // the system voices, best first
    bool ffmpeg = false;
    bool composer = false; // the composer project of the cinematic runtime
};

// `speechEngine`: the engine behind the system voices when known ("Flite"), named in the
// voiceover's detail where it is not the system's own `say`.
QList<Capability> capabilities(const QString& speechEngine = QString());

// The providers in catalog order, the local ones as found ("checking…" before the first look).
QList<ProviderEntry> providerCatalog(const ProviderFindings& found);

// The engine behind the system voices: "macOS say" on macOS; elsewhere the engine a voice name
// ends with in parentheses ("Slt (Flite)" -> "Flite"); empty when there is none.
QString speechEngineName(const QStringList& voices);

// "Configured", "Available" or "Not set up".
QString providerStatusLabel(ProviderStatus status);

} // namespace corvana
