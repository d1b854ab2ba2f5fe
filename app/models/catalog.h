#pragma once

#include <QList>
#include <QString>

namespace corvana {

// A capability of the studio; readiness 0 means it is on the roadmap.
struct Capability {
    QString name;
    int readiness = 0;
    QString detail;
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
};

const QList<Capability>& capabilities();
const QList<ProviderEntry>& providerCatalog();

// "Configured", "Available" or "Not set up".
QString providerStatusLabel(ProviderStatus status);

} // namespace corvana
