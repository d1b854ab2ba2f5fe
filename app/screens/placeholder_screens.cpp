#include "screens/placeholder_screens.h"

#include "theme/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

QLabel* title(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(AppTheme::dark().titleFont(22));
    return label;
}

} // namespace

HomePlaceholder::HomePlaceholder(const QList<StudioProject>& projects,
                                 std::function<void()> onStartSample,
                                 std::function<void(const StudioProject&)> onReopen,
                                 std::function<void()> onSettings, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 40, 48, 40);
    layout->setSpacing(12);
    layout->addWidget(title(u"Corvana Studio"_s, this));

    auto* start = new QPushButton(u"Start the sample project"_s, this);
    connect(start, &QPushButton::clicked, this, [onStartSample] { onStartSample(); });
    auto* settings = new QPushButton(u"Settings"_s, this);
    connect(settings, &QPushButton::clicked, this, [onSettings] { onSettings(); });
    auto* actions = new QHBoxLayout;
    actions->addWidget(start);
    actions->addWidget(settings);
    actions->addStretch(1);
    layout->addLayout(actions);

    auto* recent =
        new QLabel(projects.isEmpty() ? u"No saved projects yet."_s : u"Recent projects"_s, this);
    recent->setStyleSheet(u"color: %1;"_s.arg(toColor(palette::textSecondary).name()));
    layout->addWidget(recent);
    for (const StudioProject& project : projects) {
        auto* open = new QPushButton(u"%1 · %2 scenes · %3"_s.arg(project.name)
                                         .arg(project.scenes.size())
                                         .arg(pipelineStages().at(clampStage(project.stage)).key),
                                     this);
        open->setStyleSheet(u"text-align: left; padding: 8px 12px;"_s);
        connect(open, &QPushButton::clicked, this, [onReopen, project] { onReopen(project); });
        layout->addWidget(open);
    }
    layout->addStretch(1);
}

SettingsPlaceholder::SettingsPlaceholder(std::function<void()> onBack, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 40, 48, 40);
    layout->addWidget(title(u"Settings"_s, this));
    auto* back = new QPushButton(u"Back"_s, this);
    connect(back, &QPushButton::clicked, this, [onBack] { onBack(); });
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

} // namespace corvana
