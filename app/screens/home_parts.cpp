#include "screens/home_parts.h"

#include "models/palette.h"
#include "services/provider_manager.h"
#include "state/home_state.h"
#include "theme/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

QLabel* plainLabel(const QString& text, const QFont& font, Argb color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setStyleSheet(u"color: %1; background: transparent;"_s.arg(styleHex(color)));
    return label;
}

// A cyan filled button with dark text.
QString filledButtonStyle()
{
    return uR"(QPushButton { background: %1; color: %2; border: none; border-radius: 8px;
        padding: 8px 16px; font-weight: 600; }
        QPushButton:hover { background: %3; }
        QPushButton:disabled { background: %4; color: %2; })"_s.arg(
        styleHex(palette::cyan), styleHex(palette::ink), toColor(palette::cyan).lighter(115).name(),
        styleRgba(palette::cyan, 0.55));
}

QIcon glyphIcon(Icon icon, Argb color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(iconFont(size));
    painter.setPen(toColor(color));
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, iconText(icon));
    return QIcon(pixmap);
}

// One frame of a small turning arc, drawn in `color`.
QIcon spinnerIcon(int step, Argb color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toColor(color), 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF box(2, 2, size - 4, size - 4);
    painter.drawArc(box, -step * 30 * 16, 270 * 16);
    return QIcon(pixmap);
}

} // namespace

// --- ElidedLabel ---

ElidedLabel::ElidedLabel(QString text, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    m_text = text;
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

QLabel* iconLabel(Icon icon, quint32 color, int pixelSize, QWidget* parent)
{
    auto* label = new QLabel(iconText(icon), parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(iconFont(pixelSize));
    label->setStyleSheet(u"color: %1; background: transparent;"_s.arg(styleHex(color)));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* sectionLabel(const QString& text, QWidget* parent)
{
    QFont font = AppTheme::dark().labelFont(11);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    font.setCapitalization(QFont::AllUppercase);
    QLabel* label = plainLabel(text, font, palette::textMuted, parent);
    label->setContentsMargins(2, 12, 0, 2);
    return label;
}

// --- HomeHeader ---

HomeHeader::HomeHeader(QWidget* parent)
    : QWidget(parent)
{
    const AppTheme& theme = AppTheme::dark();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    // The accent mark: a cyan disc with the product's play mark in ink.
    auto* icon = new QLabel(this);
    constexpr int size = 44;
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, size, size);
        gradient.setColorAt(0, toColor(palette::cyan));
        gradient.setColorAt(1, toColor(palette::cyan).darker(125));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(QRectF(0, 0, size, size));
        painter.setFont(iconFont(28));
        painter.setPen(toColor(palette::ink));
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, iconText(Icon::play));
    }
    icon->setPixmap(pixmap);
    icon->setFixedSize(size, size);
    layout->addWidget(icon);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(
        plainLabel(u"Corvana Studio"_s, theme.titleFont(22), palette::textPrimary, this));
    titles->addWidget(plainLabel(u"AI-orchestrated video production"_s, theme.bodyFont(13),
                                 palette::textSecondary, this));
    layout->addLayout(titles, 1);

    auto* settings = new QPushButton(u"Settings"_s, this);
    settings->setIcon(glyphIcon(Icon::settings, palette::textPrimary, 18));
    settings->setCursor(Qt::PointingHandCursor);
    settings->setStyleSheet(uR"(QPushButton { background: transparent; color: %1;
        border: 1px solid %2; border-radius: 8px; padding: 7px 14px; }
        QPushButton:hover { border-color: %3; })"_s.arg(styleHex(palette::textPrimary),
                                                        styleHex(palette::slateDim),
                                                        styleHex(palette::textSecondary)));
    connect(settings, &QPushButton::clicked, this, &HomeHeader::settingsClicked);
    layout->addWidget(settings, 0, Qt::AlignVCenter);
}

// --- UpdateBanner ---

UpdateBanner::UpdateBanner(const UpdateInfo& update, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(u"updateBanner"_s);
    setStyleSheet(
        u"#updateBanner { background: %1; border: 1px solid %2; border-radius: 10px; }"_s.arg(
            styleRgba(palette::cyan, 0.1), styleRgba(palette::cyan, 0.4)));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 10, 10);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(Icon::update, palette::cyan, 20, this));
    m_text = plainLabel(updateBannerText(update), AppTheme::dark().bodyFont(14),
                        palette::textPrimary, this);
    m_text->setWordWrap(true);
    layout->addWidget(m_text, 1);
    m_download = new QPushButton(u"Download"_s, this);
    m_download->setStyleSheet(filledButtonStyle());
    m_download->setCursor(Qt::PointingHandCursor);
    m_download->setEnabled(downloadAddress(update.url).has_value());
    connect(m_download, &QPushButton::clicked, this, &UpdateBanner::downloadClicked);
    layout->addWidget(m_download);
}

QString UpdateBanner::text() const
{
    return m_text->text();
}

// --- NewProjectCard ---

NewProjectCard::NewProjectCard(QWidget* parent)
    : QFrame(parent)
{
    const AppTheme& theme = AppTheme::dark();
    setObjectName(u"newProjectCard"_s);
    setStyleSheet(
        u"#newProjectCard { background: %1; border: 1px solid %2; border-radius: 12px; }"_s.arg(
            styleHex(palette::panel), styleHex(palette::rule)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(12);
    layout->addWidget(
        plainLabel(u"Start a new video"_s, theme.titleFont(16), palette::textPrimary, this));

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_brief = new QLineEdit(this);
    m_brief->setPlaceholderText(u"Describe your video — e.g. \"a 30s explainer on black holes\""_s);
    m_brief->setStyleSheet(uR"(QLineEdit { background: %1; color: %2; border: 1px solid %3;
        border-radius: 8px; padding: 9px 12px; selection-background-color: %4; }
        QLineEdit:focus { border-color: %4; }
        QLineEdit:disabled { color: %5; })"_s.arg(
        styleHex(palette::ink), styleHex(palette::textPrimary), styleHex(palette::rule),
        styleHex(palette::cyan), styleHex(palette::textSecondary)));
    connect(m_brief, &QLineEdit::returnPressed, this,
            [this] { Q_EMIT createRequested(m_brief->text()); });
    row->addWidget(m_brief, 1);

    m_create = new QPushButton(u"Create"_s, this);
    m_create->setIcon(glyphIcon(Icon::sparkle, palette::ink, 18));
    m_create->setStyleSheet(filledButtonStyle());
    m_create->setCursor(Qt::PointingHandCursor);
    m_create->setMinimumWidth(128);
    connect(m_create, &QPushButton::clicked, this,
            [this] { Q_EMIT createRequested(m_brief->text()); });
    row->addWidget(m_create);
    layout->addLayout(row);

    m_progress = plainLabel(QString(), theme.bodyFont(12), palette::textSecondary, this);
    m_progress->hide();
    layout->addWidget(m_progress);

    m_spinner.setInterval(80);
    connect(&m_spinner, &QTimer::timeout, this, &NewProjectCard::showSpinnerFrame);
}

void NewProjectCard::setPlanning(bool planning, int seconds)
{
    m_brief->setEnabled(!planning);
    m_create->setEnabled(!planning);
    m_create->setText(planning ? u"Planning…"_s : u"Create"_s);
    if (planning) {
        m_progress->setText(u"The agent is planning your scenes on this computer · "_s +
                            elapsedText(seconds));
        m_progress->show();
        if (!m_spinner.isActive()) {
            m_spinner.start();
            showSpinnerFrame();
        }
    } else {
        m_progress->hide();
        m_spinner.stop();
        m_create->setIcon(glyphIcon(Icon::sparkle, palette::ink, 18));
    }
}

void NewProjectCard::showSpinnerFrame()
{
    m_create->setIcon(spinnerIcon(m_spinnerStep++ % 12, palette::ink, 16));
}

// --- StatusPill ---

StatusPill::StatusPill(QWidget* parent)
    : QWidget(parent)
{
    setFont(AppTheme::dark().bodyFont(12));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusPill::setLook(const QString& label, quint32 color)
{
    m_label = label;
    m_color = color;
    updateGeometry();
    update();
}

QSize StatusPill::sizeHint() const
{
    // Padding 10, dot 7, gap 6, label, padding 10.
    return {10 + 7 + 6 + fontMetrics().horizontalAdvance(m_label) + 10,
            fontMetrics().height() + 10};
}

void StatusPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = toColor(m_color);
    const QRectF patch = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = color;
    fill.setAlphaF(0.12f);
    QColor border = color;
    border.setAlphaF(0.4f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(patch, patch.height() / 2, patch.height() / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(10, height() / 2.0 - 3.5, 7, 7));
    painter.setPen(color);
    painter.drawText(QRect(23, 0, width() - 23, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     m_label);
}

// --- EngineStatus ---

EngineStatus::EngineStatus(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(u"engineStatus"_s);
    setStyleSheet(
        u"#engineStatus { background: %1; border: 1px solid %2; border-radius: 12px; }"_s.arg(
            styleHex(palette::panel), styleHex(palette::rule)));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 12, 10);
    layout->setSpacing(10);
    layout->addWidget(iconLabel(Icon::bolt, palette::cyan, 18, this));
    layout->addWidget(
        plainLabel(u"Local engine"_s, AppTheme::dark().titleFont(14), palette::textPrimary, this));
    layout->addSpacing(6);
    m_agent = new StatusPill(this);
    m_media = new StatusPill(this);
    layout->addWidget(m_agent);
    layout->addWidget(m_media);
    layout->addStretch(1);
    m_start = new QPushButton(u"Start"_s, this);
    m_start->setCursor(Qt::PointingHandCursor);
    m_start->setStyleSheet(uR"(QPushButton { background: transparent; color: %1; border: none;
        padding: 6px 10px; font-weight: 600; }
        QPushButton:hover { color: %2; })"_s.arg(styleHex(palette::cyan),
                                                 toColor(palette::cyan).lighter(120).name()));
    connect(m_start, &QPushButton::clicked, this, &EngineStatus::startClicked);
    layout->addWidget(m_start);
    setStatus(false, MediaPhase::unknown);
}

void EngineStatus::setStatus(bool agentReady, MediaPhase mediaPhase)
{
    const PillLook agent = pillLook(u"Agent"_s, agentReady, false);
    m_agent->setLook(agent.label, agent.color);
    const PillLook media = pillLook(u"Voice + Render"_s, mediaPhase == MediaPhase::up,
                                    mediaPhase == MediaPhase::starting);
    m_media->setLook(media.label, media.color);
    m_start->setVisible(offersEngineStart(mediaPhase));
}

// --- CapabilityGrid ---

CapabilityGrid::CapabilityGrid(const QList<Capability>& capabilities, QWidget* parent)
    : QWidget(parent)
{
    const AppTheme& theme = AppTheme::dark();
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    constexpr int columns = 3;
    for (qsizetype i = 0; i < capabilities.size(); ++i) {
        const Capability& capability = capabilities.at(i);
        auto* card = new QFrame(this);
        card->setObjectName(u"capabilityCard"_s);
        card->setStyleSheet(
            u"#capabilityCard { background: %1; border: 1px solid %2; border-radius: 10px; }"_s.arg(
                styleHex(palette::panel), styleHex(palette::rule)));
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(14, 12, 14, 12);
        layout->setSpacing(6);
        auto* top = new QHBoxLayout;
        auto* name = new ElidedLabel(capability.name, card);
        name->setFont(theme.titleFont(14));
        top->addWidget(name, 1);
        if (capability.onDevice) {
            QLabel* device = iconLabel(Icon::computer, palette::cyan, 14, card);
            device->setToolTip(u"Runs on this computer"_s);
            top->addWidget(device);
        }
        layout->addLayout(top);

        auto* status = new QHBoxLayout;
        status->setSpacing(8);
        const bool ready = capability.readiness > 0;
        status->addWidget(plainLabel(ready ? u"Ready"_s : u"Roadmap"_s, theme.figuresFont(12),
                                     ready ? palette::green : palette::textMuted, card));
        auto* detail = new ElidedLabel(capability.detail, card);
        detail->setFont(theme.bodyFont(12));
        QPalette muted = detail->palette();
        muted.setColor(QPalette::WindowText, toColor(palette::textMuted));
        detail->setPalette(muted);
        detail->setToolTip(capability.detail);
        status->addWidget(detail, 1);
        layout->addLayout(status);
        grid->addWidget(card, int(i / columns), int(i % columns));
    }
    for (int column = 0; column < columns; ++column)
        grid->setColumnStretch(column, 1);
}

// --- ProjectRow ---

ProjectRow::ProjectRow(const StudioProject& project, const QString& subtitle, QWidget* parent)
    : QFrame(parent)
{
    const AppTheme& theme = AppTheme::dark();
    setObjectName(u"projectRow"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(uR"(#projectRow { background: %1; border: 1px solid %2; border-radius: 10px; }
        #projectRow:hover, #projectRow:focus { border-color: %3; })"_s.arg(
        styleHex(palette::panel), styleHex(palette::rule), styleHex(palette::slateDim)));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 10, 10);
    layout->setSpacing(12);

    const bool rendered = project.hasRender();
    m_tile = iconLabel(rendered ? Icon::film : Icon::notes, palette::cyan, 20, this);
    m_tile->setObjectName(u"projectTile"_s);
    m_tile->setFixedSize(40, 40);
    m_tile->setStyleSheet(u"#projectTile { color: %1; background: %2; border-radius: 8px; }"_s.arg(
        styleHex(palette::cyan), styleRgba(palette::cyan, 0.12)));
    layout->addWidget(m_tile);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_name = new ElidedLabel(project.name, this);
    m_name->setFont(theme.titleFont(14));
    texts->addWidget(m_name);
    m_subtitle = plainLabel(subtitle, theme.figuresFont(12), palette::textSecondary, this);
    texts->addWidget(m_subtitle);
    layout->addLayout(texts, 1);

    if (rendered) {
        m_play = new QToolButton(this);
        m_play->setToolTip(u"Play render"_s);
        m_play->setIcon(glyphIcon(Icon::play, palette::cyan, 22));
        m_play->setIconSize(QSize(22, 22));
        m_play->setCursor(Qt::PointingHandCursor);
        m_play->setStyleSheet(uR"(QToolButton { background: transparent; border: none;
            border-radius: 16px; padding: 5px; }
            QToolButton:hover { background: %1; })"_s.arg(styleRgba(palette::cyan, 0.15)));
        connect(m_play, &QToolButton::clicked, this, &ProjectRow::playClicked);
        layout->addWidget(m_play);
    }
    layout->addWidget(iconLabel(Icon::chevronRight, palette::textMuted, 20, this));
}

void ProjectRow::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ProjectRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A click is a press and a release on the row, as with a button.
    const bool clicked = m_pressed && event->button() == Qt::LeftButton &&
                         rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (clicked)
        Q_EMIT opened();
}

void ProjectRow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        Q_EMIT opened();
        return;
    }
    QFrame::keyPressEvent(event);
}

// --- ProjectList ---

ProjectList::ProjectList(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    setProjects({}, {});
}

void ProjectList::setProjects(const QList<StudioProject>& projects, const QStringList& subtitles)
{
    delete m_empty;
    m_empty = nullptr;
    qDeleteAll(m_rows);
    m_rows.clear();
    if (projects.isEmpty()) {
        auto* empty = new QFrame(this);
        empty->setObjectName(u"emptyProjects"_s);
        empty->setStyleSheet(
            u"#emptyProjects { background: %1; border: 1px dashed %2; border-radius: 10px; }"_s.arg(
                styleHex(palette::panel), styleHex(palette::slateDim)));
        auto* row = new QHBoxLayout(empty);
        row->setContentsMargins(18, 22, 18, 22);
        row->setSpacing(12);
        row->addWidget(iconLabel(Icon::film, palette::textMuted, 22, empty));
        row->addWidget(
            plainLabel(u"No projects yet — describe a video above to start your first one."_s,
                       AppTheme::dark().bodyFont(14), palette::textSecondary, empty),
            1);
        layout()->addWidget(empty);
        m_empty = empty;
        return;
    }
    for (qsizetype i = 0; i < projects.size(); ++i) {
        auto* row = new ProjectRow(projects.at(i), subtitles.value(i), this);
        connect(row, &ProjectRow::opened, this, [this, i] { Q_EMIT openRequested(i); });
        connect(row, &ProjectRow::playClicked, this, [this, i] { Q_EMIT playRequested(i); });
        layout()->addWidget(row);
        m_rows.append(row);
    }
}

} // namespace corvana
