/*
 * Shows a plain settings page with a title and a button that calls the given function.
 */
#include "screens/placeholder_screens.h"

#include "theme/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

QLabel* title(const AppTheme& theme, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme.titleFont(22));
    return label;
}

} // namespace

SettingsPlaceholder::SettingsPlaceholder(const AppTheme& theme, std::function<void()> onBack,
                                         QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 40, 48, 40);
    layout->addWidget(title(theme, u"Settings"_s, this));
    auto* back = new QPushButton(u"Back"_s, this);
    // The function is called without a test, so it must hold a target: an empty std::function
    // throws.
    connect(back, &QPushButton::clicked, this, [onBack] { onBack(); });
    layout->addWidget(back, 0, Qt::AlignLeft);
    // Takes the spare height, which keeps the title and the button at the top.
    layout->addStretch(1);
}

} // namespace corvana
