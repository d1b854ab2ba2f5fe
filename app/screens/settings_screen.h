#pragma once

#include "auth/account_session.h"
#include "models/catalog.h"
#include "panels/account_card/account_card.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace corvana {

class AccountCard;
struct AppTheme;
class ModelServerSetting;

// The account card's actions, bound to a session of the auth gate.
[[nodiscard]] AccountCardActions accountCardActions(const AccountSession& session);

// What the settings screen reaches; each part is left out without its service.
struct SettingsServices {
    // The local-model row's address and model fields and its live status.
    ModelServerSetting* modelServer = nullptr;
    // Looks for the local providers each time the screen opens.
    std::function<QCoro::Task<ProviderFindings>()> findProviders;
};

// The providers of one capability, in catalog order, and how many of them are ready.
struct ProviderGroup {
    QString capability;
    QList<ProviderEntry> entries;
    int ready = 0; // entries whose status is not `unavailable`
};

// Groups in the order their capability first occurs in the catalog.
QList<ProviderGroup> groupProviders(const QList<ProviderEntry>& catalog);

// "Providers": the account card, then the provider catalog grouped by capability, the local
// providers as found on this machine, and the local model's server and name.
class SettingsScreen final : public QWidget {
    Q_OBJECT

public:
    // Without a session (a shell with no sign-in, in tests) the account card is left out.
    SettingsScreen(const AppTheme& theme, std::optional<AccountSession> session,
                   std::function<void()> onBack, QWidget* parent = nullptr,
                   SettingsServices services = {});

    [[nodiscard]] AccountCard* accountCard() const { return m_card; }
    // The local-model row's fields and status; null without a model-server setting.
    [[nodiscard]] QLineEdit* modelAddressField() const { return m_address; }
    [[nodiscard]] QLineEdit* modelNameField() const { return m_modelName; }
    [[nodiscard]] QLabel* modelStatusLabel() const { return m_modelStatus; }

    // Looks for the providers again and shows what it finds.
    QCoro::Task<> findProviders();

private:
    void showProviders(const ProviderFindings& found);
    QWidget* modelServerEditor(QWidget* parent);
    void applyModelServer();
    void refreshModelStatus();

    const AppTheme& m_theme;
    SettingsServices m_services;
    AccountCard* m_card = nullptr;
    QVBoxLayout* m_groupsLayout = nullptr;
    QPointer<QWidget> m_groups;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_modelName = nullptr;
    QLabel* m_modelStatus = nullptr;
    int m_finds = 0; // only the latest look is shown
};

} // namespace corvana
