#include "screens/settings_screen.h"

#include "panels/account_card/account_card.h"
#include "theme/material_icon.h"
#include "theme/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

QString css(Argb argb)
{
    return toColor(argb).name(QColor::HexArgb);
}

Argb statusColor(ProviderStatus status)
{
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
    auto* label = new QLabel(parent);
    label->setFixedSize(8, 8);
    label->setStyleSheet(u"background: %1; border-radius: 4px;"_s.arg(css(color)));
    return label;
}

QWidget* legendItem(Argb color, const QString& text, QWidget* parent)
{
    auto* item = new QWidget(parent);
    auto* layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(dot(color, item));
    auto* label = new QLabel(text, item);
    label->setStyleSheet(u"color: %1; font-size: 12px;"_s.arg(css(palette::textSecondary)));
    layout->addWidget(label);
    return item;
}

QWidget* providerRow(const ProviderEntry& entry, QWidget* parent)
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
    name->setTextFormat(Qt::PlainText);
    layout->addWidget(name);
    const Argb color = statusColor(entry.status);
    layout->addWidget(dot(color, row));
    auto* status = new QLabel(providerStatusLabel(entry.status), row);
    status->setObjectName(u"providerStatus"_s);
    status->setStyleSheet(u"color: %1; font-size: 12px;"_s.arg(css(color)));
    layout->addWidget(status);
    auto* detail = new QLabel(entry.detail, row);
    detail->setTextFormat(Qt::PlainText);
    detail->setFont(AppTheme::dark().figuresFont(11));
    detail->setStyleSheet(u"color: %1;"_s.arg(css(palette::textMuted)));
    detail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(detail, 1);
    if (entry.status == ProviderStatus::unavailable) {
        // Setting providers up is not built yet; the button is there, and does nothing.
        auto* action = new QPushButton(cloud ? u"Add key"_s : u"Install"_s, row);
        action->setStyleSheet(
            u"QPushButton { background: transparent; color: %1;"
            " border: 1px solid %2; border-radius: 6px; padding: 4px 10px; }"_s.arg(
                css(palette::textPrimary), css(palette::slateDim)));
        layout->addWidget(action);
    } else {
        auto* check = new QLabel(row);
        check->setObjectName(u"readyCheck"_s);
        check->setPixmap(materialPixmap(u"check_circle", palette::green));
        if (check->pixmap().isNull())
            check->setText(u"✓"_s);
        check->setStyleSheet(u"color: %1;"_s.arg(css(palette::green)));
        layout->addWidget(check);
    }
    return row;
}

QFrame* groupSection(const ProviderGroup& group, QWidget* parent)
{
    auto* section = new QFrame(parent);
    section->setObjectName(u"providerGroup"_s);
    section->setStyleSheet(
        u"#providerGroup { background: %1; border: 1px solid %2;"
        " border-radius: 12px; }"_s.arg(css(palette::panel), css(palette::rule)));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 12, 0, 4);
    layout->setSpacing(0);
    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(16, 0, 16, 8);
    auto* title = new QLabel(group.capability, section);
    title->setObjectName(u"groupTitle"_s);
    title->setFont(AppTheme::dark().titleFont(14));
    heading->addWidget(title);
    heading->addSpacing(8);
    auto* count = new QLabel(u"%1/%2 ready"_s.arg(group.ready).arg(group.entries.size()), section);
    count->setObjectName(u"readyCount"_s);
    count->setFont(AppTheme::dark().figuresFont(12));
    count->setStyleSheet(
        u"color: %1;"_s.arg(css(group.ready > 0 ? palette::green : palette::textMuted)));
    heading->addWidget(count);
    heading->addStretch(1);
    layout->addLayout(heading);
    for (const ProviderEntry& entry : group.entries) {
        auto* rule = new QFrame(section);
        rule->setFixedHeight(1);
        rule->setStyleSheet(u"background: %1; border: none;"_s.arg(css(palette::rule)));
        layout->addWidget(rule);
        layout->addWidget(providerRow(entry, section));
    }
    return section;
}

} // namespace

QList<ProviderGroup> groupProviders(const QList<ProviderEntry>& catalog)
{
    QList<ProviderGroup> groups;
    for (const ProviderEntry& entry : catalog) {
        auto group = std::find_if(groups.begin(), groups.end(), [&entry](const ProviderGroup& g) {
            return g.capability == entry.capability;
        });
        if (group == groups.end()) {
            groups.append(ProviderGroup{entry.capability, {}, 0});
            group = groups.end() - 1;
        }
        group->entries.append(entry);
        if (entry.status != ProviderStatus::unavailable)
            ++group->ready;
    }
    return groups;
}

SettingsScreen::SettingsScreen(std::optional<AccountSession> session, std::function<void()> onBack,
                               QWidget* parent)
    : QWidget(parent)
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
    connect(back, &QToolButton::clicked, this, [onBack = std::move(onBack)] { onBack(); });
    header->addWidget(back);
    auto* title = new QLabel(u"Providers"_s, column);
    title->setFont(AppTheme::dark().titleFont(22));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(legendItem(palette::green, u"Configured"_s, column));
    header->addSpacing(12);
    header->addWidget(legendItem(palette::cyan, u"Local"_s, column));
    layout->addLayout(header);

    // 2: the account.
    if (session) {
        m_card = new AccountCard(std::move(*session), column);
        layout->addWidget(m_card);
    }

    // 3: the catalog, by capability.
    for (const ProviderGroup& group : groupProviders(providerCatalog()))
        layout->addWidget(groupSection(group, column));
    layout->addStretch(1);
}

} // namespace corvana
