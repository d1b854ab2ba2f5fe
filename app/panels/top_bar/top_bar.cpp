/*
 * Builds a bar with a home button, the project chip, the service indicator, a label, and render
 * and settings buttons, and passes its buttons' clicks on as its own signals. The chip and the
 * indicator paint themselves at fixed pixel offsets, and their size hints add up the same offsets,
 * so the two must change together. setProjectName stores the name and also sizes the chip from the
 * room the other items leave; resizeEvent calls it with the same name just to redo that width.
 */
#include "panels/top_bar/top_bar.h"

#include "panels/common/spinner.h"
#include "panels/top_bar/top_bar_layout.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

constexpr int chipPadding = 10;
constexpr int chevron = 14;

} // namespace

// --- project chip ---

ProjectChip::ProjectChip(const AppTheme& theme, QWidget* parent)
    : QAbstractButton(parent)
    , m_theme(theme)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(u"Project menu"_s);
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ProjectChip::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    // The tooltip carries the full name, since the chip may show it cut short.
    setToolTip(name);
    updateGeometry();
    update();
}

int ProjectChip::naturalWidth() const
{
    const QFontMetricsF metrics(m_theme.bodyFont(13));
    // Rounded up so that a chip of this width shows its name whole: text 81.2 wide gives 82 + 20 +
    // 4 + 14 = 120, and shownText() then has 82 to fit it in.
    return int(std::ceil(metrics.horizontalAdvance(m_name))) + 2 * chipPadding + 4 + chevron;
}

QString ProjectChip::shownText() const
{
    const QFontMetricsF metrics(m_theme.bodyFont(13));
    // A chip narrower than the 38 pixels of padding, gap and chevron gets a width of zero here,
    // not a negative one.
    return metrics.elidedText(m_name, Qt::ElideRight,
                              std::max(0, width() - 2 * chipPadding - 4 - chevron));
}

QSize ProjectChip::sizeHint() const
{
    return {naturalWidth(), 30};
}

QSize ProjectChip::minimumSizeHint() const
{
    return {0, 30};
}

void ProjectChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toColor(palette::rule), 1));
    painter.setBrush(toColor(palette::ink));
    // The half-pixel inset centres the 1-pixel stroke on the outermost pixels, so it is sharp and
    // not cut off at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.setFont(m_theme.bodyFont(13));
    painter.setPen(toColor(palette::textPrimary));
    // Must leave the same width as shownText() elides to, or the name would be cut off or stop
    // short of the chevron.
    const QRectF text(chipPadding, 0, width() - 2 * chipPadding - 4 - chevron, height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, shownText());
    m_theme.paintIcon(
        painter,
        QRectF(width() - chipPadding - chevron, (height() - chevron) / 2.0, chevron, chevron),
        glyph::expandMore, palette::textSecondary);
}

// --- service indicator ---

ServiceStatus::ServiceStatus(const AppTheme& theme, QWidget* parent)
    : QAbstractButton(parent)
    , m_theme(theme)
    , m_spinner(new Spinner(palette::amber, 10, this))
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(30);
    m_spinner->hide();
    // Comes after setFixedHeight because it centres the spinner by height(). It also sets a
    // tooltip before the first real status arrives.
    setStatus(false, MediaPhase::unknown);
}

void ServiceStatus::setStatus(bool agentReady, MediaPhase media)
{
    m_agentReady = agentReady;
    m_media = media;
    setToolTip(top_bar::serviceTooltip(agentReady, media));
    const QFontMetricsF metrics(m_theme.figuresFont(11));
    // The left edge of the media dot, reached by the same steps as x in paintEvent: with "agent"
    // 30 wide, 10 + 8 + 6 + 30 + 14 = 68. The spinner is taken as 10 wide against the dot's 8, so
    // it starts one pixel earlier, at 67, to share the dot's centre.
    const double mediaX = 10 + 8 + 6 + metrics.horizontalAdvance(u"agent"_s) + 14;
    m_spinner->move(int(mediaX - 1), (height() - 10) / 2);
    m_spinner->setVisible(media == MediaPhase::starting);
    update();
}

QSize ServiceStatus::sizeHint() const
{
    const QFontMetricsF metrics(m_theme.figuresFont(11));
    // Padding, two dots with their gaps, both words and the space between them: with "agent" 30
    // and "media" 32 wide, 10 + 28 + 30 + 14 + 32 + 10 = 124.
    return {int(10 + 2 * (8 + 6) + metrics.horizontalAdvance(u"agent"_s) + 14 +
                metrics.horizontalAdvance(u"media"_s) + 10),
            30};
}

void ServiceStatus::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toColor(underMouse() ? palette::slateDim : palette::rule), 1));
    painter.setBrush(toColor(palette::ink));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QFont font = m_theme.figuresFont(11);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    const double mid = height() / 2.0;
    double x = 10;
    painter.setPen(Qt::NoPen);
    painter.setBrush(toColor(top_bar::agentDot(m_agentReady)));
    painter.drawEllipse(QPointF(x + 4, mid), 4, 4);
    x += 8 + 6;
    painter.setPen(toColor(palette::textSecondary));
    // The 100 is only room for left-aligned text; the next position comes from the measured width
    // of the word.
    painter.drawText(QRectF(x, 0, 100, height()), Qt::AlignLeft | Qt::AlignVCenter, u"agent"_s);
    x += metrics.horizontalAdvance(u"agent"_s) + 14;
    // While media is starting, the spinner stands where the dot would be. x moves on either way,
    // so the word after it keeps its place.
    if (m_media != MediaPhase::starting) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(toColor(top_bar::mediaDot(m_media)));
        painter.drawEllipse(QPointF(x + 4, mid), 4, 4);
    }
    x += 8 + 6;
    painter.setPen(toColor(palette::textSecondary));
    painter.drawText(QRectF(x, 0, 100, height()), Qt::AlignLeft | Qt::AlignVCenter, u"media"_s);
}

// --- top bar ---

TopBar::TopBar(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
    , m_home(new QToolButton(this))
    , m_chip(new ProjectChip(theme, this))
    , m_status(new ServiceStatus(theme, this))
    , m_local(new QLabel(this))
    , m_render(new QPushButton(u"Render"_s, this))
    , m_settings(new QToolButton(this))
{
    setObjectName(u"topBar"_s);
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(top_bar::height);

    m_home->setIcon(theme.icon(glyph::emblem, palette::cyan, 24));
    m_home->setIconSize(QSize(24, 24));
    m_home->setToolTip(u"Home"_s);
    m_home->setCursor(Qt::PointingHandCursor);

    auto* wordmark = new QLabel(u"Corvana"_s, this);
    wordmark->setFont(theme.titleFont(16));
    kit::setTone(wordmark, kit::Tone::primary);

    m_local->setObjectName(u"localChip"_s);
    m_local->setTextFormat(Qt::RichText); // fixed text of our own with an inline icon
    // The adjacent literals form one string, so the arg calls reach both placeholders. The cast to
    // int makes %2 the hexadecimal digits that the character reference needs, not the character
    // itself.
    m_local->setText(u"<span style=\"font-family: '%1'; font-size: 14px;\">&#x%2;</span>"
                     u"&nbsp;Local \u00B7 free"_s.arg(theme.iconFamily)
                         .arg(int(glyph::computer), 0, 16));
    m_local->setFont(theme.bodyFont(12));
    m_local->setFixedHeight(26);
    m_local->setToolTip(top_bar::localTooltip());

    m_render->setObjectName(u"render"_s);
    m_render->setIcon(theme.icon(glyph::play, palette::ink, 16));
    m_render->setIconSize(QSize(16, 16));
    m_render->setCursor(Qt::PointingHandCursor);

    m_settings->setIcon(theme.icon(glyph::settings, palette::textSecondary, 20));
    m_settings->setIconSize(QSize(20, 20));
    m_settings->setToolTip(u"Settings & providers"_s);
    m_settings->setCursor(Qt::PointingHandCursor);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 14, 1);
    layout->setSpacing(10);
    layout->addWidget(m_home);
    layout->addWidget(wordmark);
    // These 4 pixels are subtracted again by hand in setProjectName, so change both together.
    layout->addSpacing(4);
    layout->addWidget(m_chip);
    layout->addStretch(1);
    layout->addWidget(m_status);
    layout->addWidget(m_local);
    layout->addWidget(m_render);
    layout->addWidget(m_settings);

    connect(m_home, &QToolButton::clicked, this, &TopBar::homeClicked);
    connect(m_chip, &ProjectChip::clicked, this, &TopBar::projectClicked);
    connect(m_status, &ServiceStatus::clicked, this, &TopBar::serviceClicked);
    connect(m_render, &QPushButton::clicked, this, &TopBar::renderClicked);
    connect(m_settings, &QToolButton::clicked, this, &TopBar::settingsClicked);
}

void TopBar::setProjectName(const QString& name)
{
    // Returns early inside for an unchanged name, but the width below is still worked out, which
    // resizeEvent relies on.
    m_chip->setName(name);
    if (!layout())
        return;
    // The chip and the free space after it share what the other items leave, equally.
    int others = 0;
    int count = 0;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A hidden item takes no room in the layout, so it must not reduce the chip's share.
        if (child == m_chip || child->isHidden())
            continue;
        others += child->sizeHint().width();
        ++count;
    }
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    // count + 1 brings the chip back in, for one spacing per item. With a width of 1200, margins
    // of 24 and six other items totalling 500, 1200 - 24 - 500 - 4 - 70 leaves 602; a bar too
    // narrow for its items gives 0.
    const double free = std::max(0, width() - margins.left() - margins.right() - others - 4 -
                                        spacing * (count + 1));
    m_chip->setFixedWidth(int(top_bar::chipWidth(free, m_chip->naturalWidth())));
}

void TopBar::resizeEvent(QResizeEvent*)
{
    setProjectName(m_chip->name());
}

void TopBar::setProviderStatus(bool agentReady, MediaPhase media)
{
    m_status->setStatus(agentReady, media);
}

} // namespace corvana
