#pragma once

#include "auth/account_session.h"
#include "models/catalog.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace corvana {

class AccountCard;

// The providers of one capability, in catalog order, and how many of them are ready.
struct ProviderGroup {
    QString capability;
    QList<ProviderEntry> entries;
    int ready = 0; // entries whose status is not `unavailable`
};

// Groups in the order their capability first occurs in the catalog.
QList<ProviderGroup> groupProviders(const QList<ProviderEntry>& catalog);

// "Providers": the account card, then the built-in provider catalog grouped by capability.
// A read-only overview: it probes nothing and changes nothing.
class SettingsScreen final : public QWidget {
    Q_OBJECT

public:
    // Without a session (a shell with no sign-in, in tests) the account card is left out.
    SettingsScreen(std::optional<AccountSession> session, std::function<void()> onBack,
                   QWidget* parent = nullptr);

    [[nodiscard]] AccountCard* accountCard() const { return m_card; }

private:
    AccountCard* m_card = nullptr;
};

} // namespace corvana
