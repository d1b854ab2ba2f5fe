/*
 * Shows the settings page: an account card when there is a session, then the providers grouped by
 * capability. The groups are first drawn from empty findings and drawn again whenever a search
 * ends. Each drawing replaces the widgets, so the model server fields are created anew and their
 * text and focus carried over. Editing those fields applies the setting and, if it is accepted,
 * starts another search. The pointers to the fields are null whenever no editor is shown, and the
 * methods test for that.
 */
#include "screens/settings_screen.h"

#include "services/accounts/auth_client.h"
#include "services/agent/model_server_setting.h"
#include "theme/material_icon.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// The card shows a refusal in the service's words; any other failure reaches it unchanged.
QCoro::Task<std::optional<QString>>
refusalOf(std::function<QCoro::Task<>(QString, QString)> changePassword, QString current,
          QString newPassword)
{
    try {
        // The parameters are taken by value because the coroutine's frame must own them while it
        // waits. Success ends with no value, a refusal with its message.
        co_await changePassword(std::move(current), std::move(newPassword));
    } catch (const AuthException& refused) {
        co_return refused.message();
    }
    co_return std::nullopt;
}

Argb statusColor(ProviderStatus status)
{
    // Green and cyan are the colours the legend in the header explains; an unavailable provider
    // leaves the switch and gets the muted text colour.
    switch (status) {
    case ProviderStatus::configured:
        return palette::green;
    case ProviderStatus::available:
        return palette::cyan;
    case ProviderStatus::unavailable:
        break;
    }
    return palette::textMuted;
}

QLabel* dot(Argb color, QWidget* parent)
{
    return kit::statusDot(color, 8, parent);
}

QWidget* legendItem(const AppTheme& theme, Argb color, const QString& text, QWidget* parent)
{
    auto* item = new QWidget(parent);
    auto* layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(dot(color, item));
    layout->addWidget(kit::plainLabel(text, theme.bodyFont(12), kit::Tone::secondary, item));
    return item;
}

// Builds one line: kind, name, status and detail, then a ready mark or, for an unavailable
// provider with a command, a copy button. With an extra widget the line is wrapped together with
// it, so the caller still gets a single widget to place.
QWidget* providerRow(const AppTheme& theme, const ProviderEntry& entry, QWidget* extra,
                     QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(10);
    const bool cloud = entry.kind == ProviderKind::cloud;
    auto* kind = new QLabel(row);
    kind->setPixmap(materialPixmap(cloud ? u"cloud" : u"computer", palette::textSecondary));
    kind->setToolTip(cloud ? u"Cloud"_s : u"Local"_s);
    layout->addWidget(kind);
    auto* name = new QLabel(entry.name, row);
    // Plain text keeps Qt from reading markup in a name.
    name->setTextFormat(Qt::PlainText);
    layout->addWidget(name);
    const Argb color = statusColor(entry.status);
    layout->addWidget(dot(color, row));
    // While a check is running only the word changes; the dot and the text colour still follow the
    // stored status.
    auto* status =
        new QLabel(entry.checking ? u"Checking"_s : providerStatusLabel(entry.status), row);
    status->setObjectName(u"providerStatus"_s);
    status->setFont(theme.bodyFont(12));
    kit::setTextColor(status, color);
    layout->addWidget(status);
    QLabel* detail = kit::plainLabel(entry.detail, theme.figuresFont(11), kit::Tone::muted, row);
    detail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The detail takes the spare width and is aligned right, which puts it next to the mark or
    // button at the end of the line.
    layout->addWidget(detail, 1);
    if (entry.status == ProviderStatus::unavailable) {
        // The studio cannot set a provider up itself; where one command does, it is offered
        // for the user to run.
        if (!entry.setUpCommand.isEmpty()) {
            auto* action = new QPushButton(u"Copy command"_s, row);
            action->setObjectName(u"copyCommand"_s);
            action->setToolTip(entry.setUpCommand);
            action->setCursor(Qt::PointingHandCursor);
            // The command is copied into the lambda because the entry is only a reference and may
            // be gone by the time of a click. The button is the context, so the connection ends
            // with it.
            QObject::connect(action, &QPushButton::clicked, action,
                             [action, command = entry.setUpCommand] {
                                 QGuiApplication::clipboard()->setText(command);
                                 Toast::showOn(action, u"Copied: "_s + command);
                             });
            layout->addWidget(action);
        }
    } else {
        auto* check = new QLabel(row);
        check->setObjectName(u"readyCheck"_s);
        check->setPixmap(materialPixmap(u"check_circle", palette::green));
        // If the icon cannot be drawn the pixmap is null, and a text tick stands in for it.
        if (check->pixmap().isNull())
            check->setText(u"✓"_s);
        kit::setTone(check, kit::Tone::ok);
        layout->addWidget(check);
    }
    if (!extra)
        return row;
    // Line and extra become children of one wrapper without spacing, so no rule or gap comes
    // between them.
    auto* both = new QWidget(parent);
    auto* column = new QVBoxLayout(both);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row->setParent(both);
    extra->setParent(both);
    column->addWidget(row);
    column->addWidget(extra);
    return both;
}

// `extra` goes under the row of the provider it is keyed by.
QFrame* groupSection(const AppTheme& theme, const ProviderGroup& group,
                     const std::function<QWidget*(const ProviderEntry&, QWidget*)>& extra,
                     QWidget* parent)
{
    QFrame* section = kit::card(u"providerGroup"_s, parent);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 12, 0, 4);
    layout->setSpacing(0);
    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(16, 0, 16, 8);
    auto* title = new QLabel(group.capability, section);
    title->setObjectName(u"groupTitle"_s);
    title->setFont(theme.titleFont(14));
    heading->addWidget(title);
    heading->addSpacing(8);
    // With three entries, one configured, one available and one unavailable, this reads 2/3 ready
    // and is green; with none ready it is muted.
    auto* count = new QLabel(u"%1/%2 ready"_s.arg(group.ready).arg(group.entries.size()), section);
    count->setObjectName(u"readyCount"_s);
    count->setFont(theme.figuresFont(12));
    kit::setTextColor(count, group.ready > 0 ? palette::green : palette::textMuted);
    heading->addWidget(count);
    heading->addStretch(1);
    layout->addLayout(heading);
    for (const ProviderEntry& entry : group.entries) {
        // A rule goes before each entry, the first included, where it divides the heading from the
        // list.
        layout->addWidget(kit::rule(section));
        layout->addWidget(
            providerRow(theme, entry, extra ? extra(entry, section) : nullptr, section));
    }
    return section;
}

} // namespace

AccountCardActions accountCardActions(const AccountSession& session)
{
    AccountCardActions actions;
    actions.logout = session.logout;
    actions.setConsent = session.setConsent;
    actions.resendVerification = session.resendVerification;
    // The wrapper is made only when the session can change a password. Wrapping an empty function
    // would give one that looks usable and throws when called.
    if (session.changePassword) {
        // Captures a copy of the function, so the action does not depend on the session object,
        // which is only a reference here.
        actions.changePassword = [change = session.changePassword](QString current,
                                                                   QString newPassword) {
            return refusalOf(change, std::move(current), std::move(newPassword));
        };
    }
    actions.deleteAccount = session.deleteAccount;
    actions.refresh = session.refresh;
    return actions;
}

// Groups stand in the order in which their capability first appears, and entries keep their
// catalog order. Capabilities A, B, A give group A with two entries, then group B with one, even
// though the two A entries were not neighbours.
QList<ProviderGroup> groupProviders(const QList<ProviderEntry>& catalog)
{
    QList<ProviderGroup> groups;
    for (const ProviderEntry& entry : catalog) {
        auto group = std::find_if(groups.begin(), groups.end(), [&entry](const ProviderGroup& g) {
            return g.capability == entry.capability;
        });
        if (group == groups.end()) {
            groups.append(ProviderGroup{entry.capability, {}, 0});
            // Appending may move the list's storage, so the iterator is taken again and points to
            // the new last group.
            group = groups.end() - 1;
        }
        group->entries.append(entry);
        // Both configured and available count as ready; a check still running makes no difference.
        if (entry.status != ProviderStatus::unavailable)
            ++group->ready;
    }
    return groups;
}

SettingsScreen::SettingsScreen(const AppTheme& theme, std::optional<AccountSession> session,
                               std::function<void()> onBack, QWidget* parent,
                               SettingsServices services)
    : QWidget(parent)
    , m_theme(theme)
    , m_services(std::move(services))
{
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* page = new QWidget(scroll);
    scroll->setWidget(page);
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(24, 24, 24, 32);
    auto* column = new QWidget(page);
    column->setMaximumWidth(760);
    // The column takes up to its 760 units; the two stretches share the rest, centring it.
    pageLayout->addStretch(1);
    // In a page 1200 wide the margins leave 1152: the column gets 760 and each stretch 196.
    pageLayout->addWidget(column, 1000);
    pageLayout->addStretch(1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    // 1: the header.
    auto* header = new QHBoxLayout;
    auto* back = new QToolButton(column);
    back->setIcon(materialIcon(u"arrow_back", palette::textPrimary, 20));
    if (back->icon().isNull())
        back->setText(u"←"_s);
    back->setToolTip(u"Back"_s);
    back->setAccessibleName(u"Back"_s);
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    // Called without a test, so the caller must pass a function that has a target.
    connect(back, &QToolButton::clicked, this, [onBack = std::move(onBack)] { onBack(); });
    header->addWidget(back);
    auto* title = new QLabel(u"Providers"_s, column);
    title->setFont(theme.titleFont(22));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(legendItem(theme, palette::green, u"Configured"_s, column));
    header->addSpacing(12);
    header->addWidget(legendItem(theme, palette::cyan, u"Local"_s, column));
    layout->addLayout(header);

    // 2: the account.
    if (session) {
        m_card = new AccountCard(theme, session->account, accountCardActions(*session), column);
        layout->addWidget(m_card);
    }

    // 3: the catalog, by capability, as found on this machine.
    m_groupsLayout = new QVBoxLayout;
    m_groupsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_groupsLayout);
    layout->addStretch(1);
    // Draws the catalog before anything has been found, so the page has its groups and fields
    // while the search runs. It also creates the status label that the check below reports to.
    showProviders({});
    if (m_services.modelServer) {
        connect(m_services.modelServer, &ModelServerSetting::changed, this,
                &SettingsScreen::refreshModelStatus);
        m_services.modelServer->check(); // the status is live: asked anew on every visit
    }
    // The task is not kept: the coroutine starts at once and goes on by itself after its first
    // wait.
    findProviders();
}

QCoro::Task<> SettingsScreen::findProviders()
{
    if (!m_services.findProviders)
        co_return;
    // Numbers the searches so that only the latest is shown. If a second starts while the first
    // waits, the counter is 2, and the first, holding 1, drops its result whichever ends first.
    const int mine = ++m_finds;
    const QPointer<SettingsScreen> self(this);
    const ProviderFindings found = co_await m_services.findProviders();
    // The screen may be destroyed during the wait, so the pointer is tested before the counter,
    // which is a member of the screen.
    if (self && mine == m_finds)
        showProviders(found);
}

void SettingsScreen::showProviders(const ProviderFindings& found)
{
    // What is typed in the model fields, and where the caret is, move to the new groups.
    const bool hadFields = m_address != nullptr;
    const QString address = hadFields ? m_address->text() : QString();
    const QString model = hadFields ? m_modelName->text() : QString();
    // 1 stands for the address field, 2 for the model field and 0 for neither. This is read before
    // the old groups are hidden, since hiding a field takes its focus away.
    const int focused = !hadFields                ? 0
                        : m_address->hasFocus()   ? 1
                        : m_modelName->hasFocus() ? 2
                                                  : 0;
    if (m_groups) {
        // Later: this may run inside a signal of one of its fields.
        m_groups->hide();
        m_groups->deleteLater();
    }
    // Cleared so that the test after the loop can tell whether the new groups brought an editor;
    // the old fields still exist until their deletion but are no longer used.
    m_address = nullptr;
    m_modelName = nullptr;
    m_modelStatus = nullptr;
    auto* groups = new QWidget(this);
    auto* column = new QVBoxLayout(groups);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    const auto extra = [this](const ProviderEntry& entry, QWidget* parent) -> QWidget* {
        // The editor belongs to one entry, found by its exact name; if that name changes in the
        // catalog, the editor disappears from the page.
        if (entry.name != u"Ollama" || !m_services.modelServer)
            return nullptr;
        return modelServerEditor(parent);
    };
    for (const ProviderGroup& group : groupProviders(providerCatalog(found)))
        column->addWidget(groupSection(m_theme, group, extra, groups));
    m_groups = groups;
    m_groupsLayout->addWidget(groups);
    if (!m_address)
        return;
    if (hadFields) {
        // Text that was typed but not yet applied wins over the stored values the new fields start
        // with. Setting text this way does not emit editingFinished, so nothing is applied here.
        m_address->setText(address);
        m_modelName->setText(model);
    }
    if (focused == 1)
        m_address->setFocus();
    else if (focused == 2)
        m_modelName->setFocus();
    // The new status label is empty until it is filled from the setting.
    refreshModelStatus();
}

// Besides returning the row, this sets the three field pointers that the other methods use, so
// only one editor can be current at a time. It needs the model server service, which the caller
// has tested.
QWidget* SettingsScreen::modelServerEditor(QWidget* parent)
{
    ModelServerSetting* setting = m_services.modelServer;
    auto* editor = new QWidget(parent);
    auto* layout = new QHBoxLayout(editor);
    layout->setContentsMargins(46, 0, 16, 12);
    layout->setSpacing(8);
    m_address = new QLineEdit(setting->storedAddress(), editor);
    m_address->setObjectName(u"modelServerAddress"_s);
    m_address->setAccessibleName(u"Model server address"_s);
    // What applies when the field is left blank: OLLAMA_HOST, or the default.
    m_address->setPlaceholderText(
        model_server::resolve(std::nullopt, std::nullopt,
                              qEnvironmentVariableIsSet("OLLAMA_HOST")
                                  ? std::optional(qEnvironmentVariable("OLLAMA_HOST"))
                                  : std::nullopt,
                              model_server::Precedence::preferencesFirst)
            .baseUrl);
    m_modelName = new QLineEdit(setting->storedModel(), editor);
    m_modelName->setObjectName(u"modelName"_s);
    m_modelName->setAccessibleName(u"Model"_s);
    m_modelName->setPlaceholderText(QString::fromUtf16(OllamaClient::defaultModel));
    m_modelStatus = new QLabel(editor);
    m_modelStatus->setObjectName(u"modelServerStatus"_s);
    m_modelStatus->setTextFormat(Qt::PlainText);
    m_modelStatus->setFont(m_theme.figuresFont(11));
    layout->addWidget(m_address, 3);
    layout->addWidget(m_modelName, 2);
    layout->addWidget(m_modelStatus, 3);
    // Qt sends this both on Enter and when the field loses focus, so one edit can arrive twice;
    // applyModelServer drops the repeat once the value is stored.
    connect(m_address, &QLineEdit::editingFinished, this, &SettingsScreen::applyModelServer);
    connect(m_modelName, &QLineEdit::editingFinished, this, &SettingsScreen::applyModelServer);
    return editor;
}

void SettingsScreen::applyModelServer()
{
    ModelServerSetting* setting = m_services.modelServer;
    if (!setting || !m_address)
        return;
    // Both fields are applied together, whichever was left. Outer spaces are cut first, so adding
    // a space to a stored address does not count as a change.
    const QString address = m_address->text().trimmed();
    const QString model = m_modelName->text().trimmed();
    if (address == setting->storedAddress() && model == setting->storedModel())
        return; // leaving a field unchanged asks nothing
    // A returned text is the reason for a refusal: it is shown in amber in the status label, the
    // typed values stay in the fields and no search starts.
    if (const std::optional<QString> error = setting->apply(address, model)) {
        m_modelStatus->setText(*error);
        kit::setTextColor(m_modelStatus, palette::amber);
        return;
    }
    // The accepted server may change what is found, so the catalog is searched again; the groups
    // are redrawn when that ends.
    findProviders();
}

void SettingsScreen::refreshModelStatus()
{
    // The setting can report a change while no editor is shown, and then there is no label to
    // update.
    if (!m_modelStatus || !m_services.modelServer)
        return;
    m_modelStatus->setText(m_services.modelServer->statusText());
    kit::setTextColor(m_modelStatus,
                      m_services.modelServer->ready() ? palette::green : palette::textMuted);
}

} // namespace corvana
