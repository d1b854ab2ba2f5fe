/*
 * Lays out a one-row strip: an icon, a sideways-scrolling row of capability chips and a runtime
 * label. The constructor builds one chip for each entry of capabilities() and keeps them in
 * m_chips in that order. Later calls change only texts: setSpeechEngine() renews the chips'
 * tooltips by position, and setRuntime() fills the label.
 */
#include "panels/capability_bar/capability_bar.h"

#include "models/catalog.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// Readiness decides the dot's colour, the word after the name and the text's tone together. A
// ready capability named "Captions" reads "Captions · ready" beside a green dot. The computer icon
// is added only for capabilities that run on the device.
QWidget* chip(const AppTheme& theme, const Capability& capability, QWidget* parent)
{
    const bool ready = capability.isReady();
    auto* chip = new QWidget(parent);
    chip->setToolTip(capability.detail);
    auto* layout = new QHBoxLayout(chip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* dot = kit::statusDot(ready ? palette::green : palette::textMuted, 6, chip);
    auto* text = new QLabel(chip);
    text->setTextFormat(Qt::PlainText);
    text->setText(capability.name + u" \u00B7 "_s + (ready ? u"ready"_s : u"roadmap"_s));
    QFont font = theme.bodyFont(11.5);
    text->setFont(font);
    kit::setTone(text, ready ? kit::Tone::secondary : kit::Tone::muted);
    layout->addWidget(dot);
    layout->addWidget(text);
    if (capability.onDevice) {
        auto* icon = new QLabel(chip);
        icon->setPixmap(theme.icon(glyph::computer, palette::cyan, 13).pixmap(13, 13));
        layout->addWidget(icon);
    }
    return chip;
}

} // namespace

CapabilityBar::CapabilityBar(const AppTheme& theme, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"capabilityBar"_s);
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(barHeight);

    auto* icon = new QLabel(this);
    icon->setPixmap(theme.icon(glyph::dashboard, palette::textMuted, 14).pixmap(14, 14));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row grow to the viewport's width, so that the trailing stretch keeps the chips at
    // the left when there is room to spare.
    scroll->setWidgetResizable(true);
    // One row of chips: the strip's height is the bar's, not a scroll area's usual minimum.
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    kit::setRole(scroll, "bare");
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(14);
    for (const Capability& capability : capabilities()) {
        m_chips.append(chip(theme, capability, row));
        rowLayout->addWidget(m_chips.last());
    }
    rowLayout->addStretch(1);
    // The scroll area takes ownership of the row, which was created without a parent. The row's
    // layout is already in place, so its size hint counts the chips.
    scroll->setWidget(row);
    scroll->viewport()->setAutoFillBackground(false);

    m_runtime = new QLabel(this);
    m_runtime->setTextFormat(Qt::PlainText);
    m_runtime->setFont(theme.figuresFont(11));
    kit::setTone(m_runtime, kit::Tone::muted);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 1, 16, 0);
    layout->setSpacing(10);
    layout->addWidget(icon);
    layout->addWidget(scroll, 1);
    layout->addWidget(m_runtime);
}

// Matches chips and entries by index, so capabilities(engine) must keep the order of the
// capabilities() call that built the chips. The loop stops at the shorter list. Names, dots and
// readiness stay as first built.
void CapabilityBar::setSpeechEngine(const QString& engine)
{
    const QList<Capability> table = capabilities(engine);
    for (qsizetype i = 0; i < m_chips.size() && i < table.size(); ++i)
        m_chips[i]->setToolTip(table[i].detail);
}

// An empty name clears the label, prefix included.
void CapabilityBar::setRuntime(const QString& runtime)
{
    m_runtime->setText(runtime.isEmpty() ? QString() : u"runtime: "_s + runtime);
}

} // namespace corvana
