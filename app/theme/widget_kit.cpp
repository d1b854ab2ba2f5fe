/*
 * Styles the application's widgets through one style sheet and supplies the small widgets that
 * rely on it. appStyleSheet() takes the rule text above it and puts the theme's colours in place
 * of the '@' names. The kit functions create or mark widgets with a "role" or "tone" property or
 * an object name, and the sheet's selectors match on exactly those strings. Colours known only at
 * run time go into a widget's own sheet instead, through setTextColor() and setFill(). Toast is a
 * message label that its host owns; it places itself near the host's bottom edge, follows the
 * host's resizes and hides after a time.
 */
#include "theme/widget_kit.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QHash>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>

#include <algorithm>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

// Rules per part of the app. Colours are named with '@' and filled in from the theme, so that
// the sheet reads like the design and a theme change is one table.
constexpr char16_t baseRules[] = uR"(
QToolTip { background-color: @slate; color: @text; border: none; border-radius: 6px;
    padding: 4px 8px; font-family: "@textFamily"; font-size: 12px; }

QLabel[tone="primary"] { color: @text; }
QLabel[tone="secondary"] { color: @textSecondary; }
QLabel[tone="muted"] { color: @textMuted; }
QLabel[tone="accent"] { color: @primary; }
QLabel[tone="warning"] { color: @amber; }
QLabel[tone="ok"] { color: @green; }

QFrame[role="card"] { background: @surface; border: 1px solid @outline; border-radius: 12px; }
QFrame[role="tile"] { background: @surface; border: 1px solid @outline; border-radius: 10px; }
QFrame[role="rule"] { background: @outline; border: none; }

QPushButton[role="filled"] { background: @primary; color: @onPrimary; border: none;
    border-radius: 8px; padding: 8px 16px; font-weight: 600; }
QPushButton[role="filled"]:hover { background: @primaryLight; }
QPushButton[role="filled"]:disabled { background: @primaryFaded; color: @onPrimary; }
QPushButton[role="filledDialog"], QPushButton[role="filledWarning"] { background: @primary;
    color: @onPrimary; border: none; border-radius: 6px; padding: 8px 16px; font-weight: 600; }
QPushButton[role="filledWarning"] { background: @amber; }
QPushButton[role="filledDialog"]:disabled, QPushButton[role="filledWarning"]:disabled {
    background: @slateDim; }

/* Home */
QPushButton#homeSettings { background: transparent; color: @text; border: 1px solid @slateDim;
    border-radius: 8px; padding: 7px 14px; }
QPushButton#homeSettings:hover { border-color: @textSecondary; }
#updateBanner { background: @primary10; border: 1px solid @primary40; border-radius: 10px; }
QLineEdit#briefField { background: @background; color: @text; border: 1px solid @outline;
    border-radius: 8px; padding: 9px 12px; selection-background-color: @primary; }
QLineEdit#briefField:focus { border-color: @primary; }
QLineEdit#briefField:disabled { color: @textSecondary; }
QPushButton#engineStart { background: transparent; color: @primary; border: none;
    padding: 6px 10px; font-weight: 600; }
QPushButton#engineStart:hover { color: @primaryLighter; }
#projectRow { background: @surface; border: 1px solid @outline; border-radius: 10px; }
#projectRow:hover, #projectRow:focus { border-color: @slateDim; }
QLabel#projectTile { color: @primary; background: @primary12; border-radius: 8px; }
QToolButton#playRender { background: transparent; border: none; border-radius: 16px;
    padding: 5px; }
QToolButton#playRender:hover { background: @primary15; }
QPushButton[role="outlined"] { background: transparent; color: @text; border: 1px solid @slateDim;
    border-radius: 8px; padding: 7px 14px; }
QPushButton[role="outlined"]:hover { border-color: @textSecondary; }
QPushButton[role="outlined"]:disabled { color: @textMuted; }
#scriptDialog { background: @surface; }
#scriptDialog QPlainTextEdit { background: @background; color: @text; border: 1px solid @outline;
    border-radius: 8px; padding: 6px; selection-background-color: @primary; }
#scriptDialog QPlainTextEdit:focus { border-color: @primary; }
#scriptDialog QCheckBox { color: @text; }
#scriptDialog QCheckBox:disabled { color: @textMuted; }
#emptyProjects { background: @surface; border: 1px dashed @slateDim; border-radius: 10px; }

/* Settings and the account card */
QPushButton#copyCommand { background: transparent; color: @text; border: 1px solid @slateDim;
    border-radius: 6px; padding: 4px 10px; }
QLineEdit#modelServerAddress, QLineEdit#modelName { background: @background; color: @text;
    border: 1px solid @outline; border-radius: 6px; padding: 4px 8px; }
QLineEdit#modelServerAddress:focus, QLineEdit#modelName:focus { border-color: @primary; }
QPushButton#signOut { background: transparent; color: @text; border: 1px solid @slateDim;
    border-radius: 6px; padding: 6px 12px; }
QPushButton#signOut:disabled { color: @textMuted; }
#verifyBanner { background: @amber12; border: 1px solid @amber40; border-radius: 8px; }
QPushButton#resend { color: @primary; border: none; padding: 4px 8px; font-weight: 600; }
QPushButton[role="textAction"], QPushButton[role="textActionWarning"] { color: @text;
    border: none; padding: 6px 8px; text-align: left; }
QPushButton[role="textActionWarning"] { color: @amber; }
QPushButton[role="textAction"]:hover, QPushButton[role="textActionWarning"]:hover {
    background: @slate60; border-radius: 6px; }
QPushButton[role="plainAction"] { background: transparent; color: @textSecondary; border: none;
    padding: 8px 12px; }
QPushButton[role="plainAction"]:disabled { color: @textMuted; }
QDialog[role="accountDialog"] { background: @surface; border: 1px solid @slateDim; }
QDialog[role="accountDialog"] QLineEdit { background: @background; border: 1px solid @outline;
    border-radius: 8px; padding: 8px 10px; color: @text; lineedit-password-character: 8226; }
QDialog[role="accountDialog"] QLineEdit:focus { border-color: @primary; }

/* Sign-in */
#authCard { background: @surface; border: 1px solid @outline; border-radius: 16px; }
#authCard QLineEdit, #authCard QComboBox { background: @background; border: 1px solid @outline;
    border-radius: 8px; padding: 0 10px; color: @text; lineedit-password-character: 8226; }
#authCard QLineEdit:focus, #authCard QComboBox:focus { border-color: @primary; }
#authCard QLineEdit:disabled, #authCard QComboBox:disabled { color: @textMuted; }
QLabel#authNotes { color: @text; background: @primary12; border-radius: 8px; padding: 8px 10px;
    font-size: 13px; }
QPushButton#authSubmit { background: @primary; color: @onPrimary; border: none;
    border-radius: 8px; font-weight: 600; font-size: 15px; }
QPushButton#authSubmit:disabled { background: @slateDim; }
QPushButton[role="link"] { color: @primary; border: none; padding: 2px; font-size: 13px; }
QPushButton[role="quietLink"] { color: @textSecondary; border: none; padding: 2px;
    font-size: 12px; }
QPushButton[role="link"]:disabled, QPushButton[role="quietLink"]:disabled { color: @textMuted; }
QPushButton[role="providerButton"] { background: transparent; color: @text;
    border: 1px solid @outline; border-radius: 8px; padding: 0 12px; }
QPushButton[role="providerButton"]:hover { border-color: @slateDim; }
QPushButton[role="providerButton"]:disabled { color: @textMuted; }
QLabel#browserCode { color: @text; font-family: monospace; font-weight: 600; }

/* Studio: top bar, render dialog */
#topBar { background: @surface; border-bottom: 1px solid @outline; }
#topBar QToolButton { border: none; border-radius: 8px; padding: 4px; background: transparent; }
#topBar QToolButton:hover { background: @slate; }
#topBar QPushButton#render { background: @primary; color: @onPrimary; border: none;
    border-radius: 8px; padding: 6px 14px; font-weight: 600; }
#topBar QPushButton#render:hover { background: #5ee1f2; }
QLabel#localChip { color: @green; background: @green10; border: 1px solid @green35;
    border-radius: 13px; padding: 3px 12px; }
#renderDialog { background: @surface; border: 1px solid @outline; }
#renderDialog QPushButton { border-radius: 8px; padding: 7px 14px; border: 1px solid @outline;
    color: @text; background: transparent; }
#renderDialog QPushButton:hover { border-color: @textMuted; }
#renderDialog QPushButton#doneButton { background: @green; color: @onPrimary; border: none;
    font-weight: 600; }
#renderDialog QPushButton#retryButton { background: @primary; color: @onPrimary; border: none;
    font-weight: 600; }
#renderDialog QPushButton:disabled { color: @textMuted; }
#renderDialog QProgressBar { background: @slate; border: none; border-radius: 3px;
    max-height: 6px; }
#renderDialog QProgressBar::chunk { background: @primary; border-radius: 3px; }
#outputRow { background: @background; border: 1px solid @outline; border-radius: 8px; }

#capabilityBar { background: @surface; border-top: 1px solid @outline; }
QScrollArea[role="bare"] { background: transparent; }

/* Side panel */
#sidePanel { background: @surface; border-right: 1px solid @outline; }
#composerBox { background: @background; border: 1px solid @outline; border-radius: 10px; }
#composerBox QLineEdit { background: transparent; border: none; color: @text; }
QLabel#bubbleText { color: @text; background: @background; border: 1px solid @outline;
    border-radius: 10px; padding: 8px 10px; }
QLabel#bubbleText[mine="true"] { background: @slate; }
QPushButton#chatAction { background: transparent; color: @primary; border: 1px solid @primary50;
    border-radius: 7px; padding: 5px 10px; }
QPushButton#chatAction:hover { background: @primary12; }
#artifact { background: @violet12; border: 1px solid @violet40; border-radius: 8px; }
#mediaGallery[dropping="true"] { background: @primary12; }
QFrame#mediaTile { background: @surface; border: 1px solid @outline; border-radius: 8px; }
QFrame#mediaTile:hover { border-color: @slateDim; }
QLabel#mediaLength { background: rgba(15, 23, 42, 200); border-radius: 4px; padding: 1px 5px; }
QFrame#mediaTile QToolButton { border: none; border-radius: 6px; padding: 2px; }
QFrame#mediaTile QToolButton:hover { background: @slate; }
#mediaGallery QProgressBar { background: @slate; border: none; border-radius: 3px;
    max-height: 6px; }
#mediaGallery QProgressBar::chunk { background: @primary; border-radius: 3px; }
#importRefusals { background: @amber12; border: 1px solid @amber40; border-radius: 8px; }

/* Studio */
#studio { background: @background; }
QWidget#studioDim { background: rgba(15, 23, 42, 150); }
QToolButton#previewPlay { border: none; background: transparent; }
#revisionPrompt { background: @surface; border: 1px solid @outline; }
#revisionPrompt QLabel { color: @text; }
#revisionPrompt QLineEdit { background: @background; color: @text; border: 1px solid @outline;
    border-radius: 6px; padding: 6px 8px; }
#revisionPrompt QLineEdit:focus { border-color: @primary; }
#revisionPrompt QPushButton { border-radius: 8px; padding: 7px 14px; border: 1px solid @outline;
    color: @text; background: transparent; }
#revisionPrompt QPushButton#reviseButton { background: @violet; color: @background; border: none;
    font-weight: 600; }

/* Inspector */
#sceneEditor { background: @surface; border-left: 1px solid @outline; }
#sceneEditor QLineEdit, #sceneEditor QPlainTextEdit { background: @background; color: @text;
    border: 1px solid @outline; border-radius: 6px; padding: 4px 6px;
    selection-background-color: @primary; }
#sceneEditor QLineEdit:focus, #sceneEditor QPlainTextEdit:focus { border-color: @primary; }
#sceneEditor QToolButton { border: none; border-radius: 6px; padding: 3px;
    background: transparent; }
#sceneEditor QToolButton:hover:enabled { background: @slate; }
#sceneEditor QToolButton#stepper { border: 1px solid @outline; background: @background; }
#sceneEditor QPushButton { border-radius: 8px; padding: 7px 10px; font-weight: 600; }
#sceneEditor QPushButton#narrate { border: 1px solid @primary; color: @primary;
    background: transparent; }
#sceneEditor QPushButton#revise { border: 1px solid @violet; color: @violet;
    background: transparent; }
#sceneEditor QPushButton#approve { border: none; color: @background; background: @green; }
#sceneEditor QPushButton#history { border: 1px solid @outline; color: @textSecondary;
    background: transparent; font-weight: 500; }
#sceneEditor QPushButton:disabled { color: @textMuted; border-color: @outline; }
#sceneEditor QComboBox { background: @background; color: @text; border: 1px solid @outline;
    border-radius: 6px; padding: 4px 8px; }
#sceneEditor QScrollArea { background: transparent; border: none; }
#sceneEditorHeader { border-bottom: 1px solid @outline; }
#runtimePicker, #qualityPicker { background: @background; border: 1px solid @outline;
    border-radius: 8px; }
#runtimePicker QToolButton, #qualityPicker QToolButton { color: @textSecondary;
    background: transparent; border-radius: 6px; padding: 5px; font-weight: 600; }
#runtimePicker QToolButton[selected="true"], #qualityPicker QToolButton[selected="true"] {
    color: @primary; background: @primary16; }
#runtimePicker QToolButton:hover:enabled, #qualityPicker QToolButton:hover:enabled {
    background: @slate; }
#qualityPicker QToolButton:disabled { color: @textMuted; }
#qualityPicker QToolButton[selected="true"]:disabled { color: @textSecondary; background: @slate; }
#backgroundPicker QToolButton { border: 1px solid @outline; border-radius: 6px; padding: 2px;
    background: @background; color: @textSecondary; }
#backgroundPicker QToolButton[selected="true"] { border: 2px solid @primary; color: @primary; }
#sceneEditor QDoubleSpinBox { background: @background; color: @text; border: 1px solid @outline;
    border-radius: 6px; padding: 3px 6px; }
#sceneEditor QDoubleSpinBox::up-button, #sceneEditor QDoubleSpinBox::down-button {
    border: none; width: 16px; }
#sceneEditor QDoubleSpinBox::up-arrow { image: url(:/icons/spin-up.svg); width: 10px; height: 6px; }
#sceneEditor QDoubleSpinBox::down-arrow { image: url(:/icons/spin-down.svg); width: 10px;
    height: 6px; }

QLabel#toast { background-color: @slate; color: @text; border-radius: 8px; padding: 10px 16px; }
QLabel#notice { background: @slate; color: @text; border-radius: 8px; padding: 10px 14px; }

QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle { background: @slate; border-radius: 3px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 28px; }
QScrollBar::handle:horizontal { min-width: 28px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: @slateDim; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QComboBox QAbstractItemView { background: @surface; color: @text; border: 1px solid @outline;
    selection-background-color: @slate; selection-color: @text; outline: none; }

QDialog, QMessageBox { background: @background; }
QMessageBox QLabel { color: @text; }
QDialogButtonBox QPushButton, QMessageBox QPushButton { background: @surface; color: @text;
    border: 1px solid @slateDim; border-radius: 6px; padding: 6px 14px; min-width: 64px; }
QDialogButtonBox QPushButton:hover, QMessageBox QPushButton:hover { border-color: @textSecondary; }
QDialogButtonBox QPushButton:default, QMessageBox QPushButton:default { background: @primary;
    color: @onPrimary; border: none; font-weight: 600; }
)";

// Replaces each '@' name in one pass from left to right, so inserted values are not searched
// again. In "color: @text;" the match runs from 7 to 12: "color: " is copied, then the value of
// "text", `from` becomes 12 and the last line adds ";".
QString fill(const QString& sheet, const QHash<QString, QString>& values)
{
    // The match takes as many letters and then digits as it can, so "@primary12" is looked up as
    // "primary12" and "@slateDim" as "slateDim", not as a shorter name with text left over. A name
    // with letters after its digits would be cut at the digits.
    static const QRegularExpression token(u"@([A-Za-z]+[0-9]*)"_s);
    QString out;
    out.reserve(sheet.size());
    qsizetype from = 0;
    for (const auto& match : token.globalMatch(sheet)) {
        out += QStringView(sheet).mid(from, match.capturedStart() - from);
        // A name missing from the table is put back as it was, '@' included, so a misspelt colour
        // stays visible in the finished sheet.
        out += values.value(match.captured(1), match.captured(0));
        from = match.capturedEnd();
    }
    out += QStringView(sheet).mid(from);
    return out;
}

// The strings must equal the values in the QLabel[tone="..."] rules: a new tone needs an enum
// value, a case here and a rule in the sheet. A label whose tone has no rule gets no colour from
// these rules.
const char* toneName(kit::Tone tone)
{
    switch (tone) {
    case kit::Tone::primary:
        return "primary";
    case kit::Tone::secondary:
        return "secondary";
    case kit::Tone::muted:
        return "muted";
    case kit::Tone::accent:
        return "accent";
    case kit::Tone::warning:
        return "warning";
    case kit::Tone::ok:
        return "ok";
    }
    // Reached only by a value outside the enum, which then reads as ordinary text. With no default
    // case above, the compiler can warn when a new tone is left out.
    return "primary";
}

} // namespace

// Builds the table of names that fill() looks up; keys are written without the '@'. Main colours
// come from the theme, further shades straight from the palette, so those do not follow a changed
// AppTheme. A number at the end of a name is its opacity in percent: "primary12" is the primary
// colour at 0.12, written with alpha 30. A new '@' name in the rules needs an entry here.
QString appStyleSheet(const AppTheme& theme)
{
    const QHash<QString, QString> values{
        {u"background"_s, styleHex(theme.background)},
        {u"surface"_s, styleHex(theme.surface)},
        {u"outline"_s, styleHex(theme.outline)},
        {u"primary"_s, styleHex(theme.primary)},
        {u"primaryLight"_s, toColor(theme.primary).lighter(115).name()},
        {u"primaryLighter"_s, toColor(theme.primary).lighter(120).name()},
        {u"primaryFaded"_s, styleRgba(theme.primary, 0.55)},
        {u"primary10"_s, styleRgba(theme.primary, 0.1)},
        {u"primary12"_s, styleRgba(theme.primary, 0.12)},
        {u"primary15"_s, styleRgba(theme.primary, 0.15)},
        {u"primary16"_s, styleRgba(theme.primary, 0.16)},
        {u"primary40"_s, styleRgba(theme.primary, 0.4)},
        {u"primary50"_s, styleRgba(theme.primary, 0.5)},
        {u"green10"_s, styleRgba(palette::green, 0.10)},
        {u"green35"_s, styleRgba(palette::green, 0.35)},
        {u"violet"_s, styleHex(palette::violet)},
        {u"violet12"_s, styleRgba(palette::violet, 0.12)},
        {u"violet40"_s, styleRgba(palette::violet, 0.4)},
        {u"amber12"_s, styleRgba(palette::amber, 0.12)},
        {u"amber40"_s, styleRgba(palette::amber, 0.4)},
        {u"slate60"_s, styleRgba(palette::slate, 0.6)},
        {u"onPrimary"_s, styleHex(theme.onPrimary)},
        {u"text"_s, styleHex(theme.onSurface)},
        {u"textSecondary"_s, styleHex(palette::textSecondary)},
        {u"textMuted"_s, styleHex(palette::textMuted)},
        {u"slate"_s, styleHex(palette::slate)},
        {u"slateDim"_s, styleHex(palette::slateDim)},
        {u"amber"_s, styleHex(palette::amber)},
        {u"green"_s, styleHex(palette::green)},
        {u"textFamily"_s, theme.textFamily},
    };
    // fromUtf16() without a length reads up to the terminating zero that the string literal
    // carries.
    return fill(QString::fromUtf16(baseRules), values);
}

namespace kit {

// The role is stored as a string for the sheet's [role="..."] selectors. Nothing is polished again
// here, unlike in setTone(), so set the role before the widget is first shown; the functions below
// do so right after creating it.
void setRole(QWidget* widget, const char* role)
{
    widget->setProperty("role", QString::fromLatin1(role));
}

void setTone(QLabel* label, Tone tone)
{
    const QString name = QString::fromLatin1(toneName(tone));
    // Polishing again costs a style lookup, so an unchanged tone stops here. A label that never
    // had a tone reads as an empty string, which no tone name equals, so its first tone always
    // goes through.
    if (label->property("tone").toString() == name)
        return;
    label->setProperty("tone", name);
    // A property the sheet selects on is read when the widget is polished, so polish again.
    if (label->style()) {
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
}

// The colour is written as #aarrggbb, so its alpha counts: 0x80FFFFFF becomes "color: #80ffffff;".
// The call replaces the widget's whole own sheet, so a fill set earlier by setFill() on the same
// widget is lost, and the other way round.
void setTextColor(QWidget* widget, Argb color)
{
    // Setting a sheet restyles the widget even when it is the same one: callers refresh on
    // every keystroke.
    const QString sheet = u"color: %1;"_s.arg(toColor(color).name(QColor::HexArgb));
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

// The radius only chooses between the two rounded looks of the sheet and is not used as a measure:
// up to 10 gives "tile", drawn with 10px corners, and anything above gives "card" with 12px. The
// object name lets the sheet address this one frame, and such an #name rule wins over the role's
// rule. The parent owns the frame; without one the caller does.
QFrame* card(const QString& objectName, QWidget* parent, int radius)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(objectName);
    setRole(frame, radius <= 10 ? "tile" : "card");
    return frame;
}

// A separator line: its height is fixed at one pixel, its width is left to the layout, and the
// "rule" role gives it the outline colour as background.
QFrame* rule(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    setRole(line, "rule");
    return line;
}

QLabel* plainLabel(const QString& text, const QFont& font, Tone tone, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // QLabel would otherwise detect rich text by itself; this way a text such as "<b>" is shown as
    // typed, which matters for names and messages that come from outside.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    // The property can be set directly because the label is new and has not been polished yet;
    // setTone() is for changing it later. The tone rules set only the colour, so the font given
    // above stays in force.
    label->setProperty("tone", QString::fromLatin1(toneName(tone)));
    return label;
}

// Starts from the label font and makes it heavier, wider and upper case; the 1.2 pixels replace
// the 0.4 that labelFont() sets. The capitals exist only in the drawing, so text() still returns
// the string as it was passed in.
QLabel* caption(const QString& text, const AppTheme& theme, QWidget* parent)
{
    QFont font = theme.labelFont(11);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    font.setCapitalization(QFont::AllUppercase);
    return plainLabel(text, font, Tone::muted, parent);
}

QLabel* statusDot(Argb color, int diameter, QWidget* parent)
{
    auto* dot = new QLabel(parent);
    // The size has to be fixed before the colour is set, because setDotColor() works out the
    // corner radius from the current width.
    dot->setFixedSize(diameter, diameter);
    setDotColor(dot, color);
    return dot;
}

void setDotColor(QLabel* dot, Argb color)
{
    // Half the width as corner radius turns the square into a disc: a width of 8 gives 4.
    // Whole-number division makes that 4 for a width of 9 too. Call this again to recolour a dot;
    // its size stays as it is.
    setFill(dot, color, dot->width() / 2);
}

// Writes background, corner radius and border into the widget's own sheet, for example
// "background: #ff22c55e; border-radius: 4px;". A given frame wins over the button case, so a
// framed button gets its 2px border. The text has no selector, so Qt applies it to child widgets
// as well. Unlike setTextColor(), it does not compare with the old sheet, so every call restyles
// the widget.
void setFill(QWidget* widget, Argb color, int radius, std::optional<Argb> frame)
{
    QString sheet = u"background: %1; border-radius: %2px;"_s.arg(
        toColor(color).name(QColor::HexArgb), QString::number(radius));
    if (frame)
        sheet += u" border: 2px solid %1;"_s.arg(toColor(*frame).name(QColor::HexArgb));
    else if (qobject_cast<QAbstractButton*>(widget))
        sheet += u" border: none;"_s; // a button's own frame would show around the colour
    widget->setStyleSheet(sheet);
}

// The look only selects a role; colours, corners and padding come from the sheet. "filled" has 8px
// corners and a lighter shade on hover, "filledDialog" has 6px corners, and "filledWarning" is the
// dialog form in amber. Each role string must match its selector, or the button falls back to the
// plain style.
QPushButton* filledButton(const QString& text, QWidget* parent, Filled look)
{
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    switch (look) {
    case Filled::large:
        setRole(button, "filled");
        break;
    case Filled::dialog:
        setRole(button, "filledDialog");
        break;
    case Filled::warning:
        setRole(button, "filledWarning");
        break;
    }
    return button;
}

} // namespace kit

// --- Toast ---

Toast::Toast(QWidget* host, Placement placement)
    : QLabel(host)
    , m_placement(placement)
{
    // The name does two jobs: it picks the QLabel#toast or QLabel#notice rule of the sheet, and
    // showOn() finds an existing toast by it.
    setObjectName(placement.centred ? u"toast"_s : u"notice"_s);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    if (placement.centred)
        setAlignment(Qt::AlignCenter);
    // The message lies over other controls, so mouse events pass through it to whatever is
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // One timer serves every message. When it fires, the label is hidden and not deleted, so the
    // same object can show the next message. The interval set here is replaced whenever showFor()
    // starts the timer with its own duration.
    m_timer.setSingleShot(true);
    m_timer.setInterval(lifetimeMs);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
    // The host is both parent and watched object, so it must not be null. Its resize events reach
    // eventFilter(), which keeps the message in place.
    host->installEventFilter(this);
}

Toast::Toast(const AppTheme& theme, QWidget* host, Placement placement)
    : Toast(host, placement)
{
    setFont(theme.bodyFont(13));
    // A child that was never hidden explicitly would appear together with its host, as an empty
    // box before the first message.
    hide();
}

// Keeps one toast per window: the first call creates it, later calls reuse it and replace its
// text, so messages do not pile up. The window owns it, and the returned pointer is valid only
// while the window lives.
Toast* Toast::showOn(QWidget* anchor, const QString& text, std::chrono::milliseconds duration)
{
    QWidget* window = anchor->window();
    // Only direct children are searched, so a toast deeper in the window is not taken over. The
    // lookup needs windowPlacement to be centred, because other placements are named "notice" and
    // a new toast would be made on every call.
    auto* toast = window->findChild<Toast*>(u"toast"_s, Qt::FindDirectChildrenOnly);
    if (!toast)
        toast = new Toast(window, windowPlacement);
    toast->showFor(text, duration);
    return toast;
}

void Toast::showNotice(const QString& message)
{
    showFor(message, std::chrono::milliseconds(lifetimeMs));
}

// The text comes first because the height depends on it, and placing comes before showing so that
// the label does not flash at its old position. raise() lifts it above siblings added since the
// last message.
void Toast::showFor(const QString& message, std::chrono::milliseconds duration)
{
    setText(message);
    place();
    show();
    raise();
    // Starting a running timer begins the time anew: a message of 3000 ms, followed after 2000 ms
    // by another of 3000 ms, leaves the label visible until 5000 ms.
    m_timer.start(duration);
}

void Toast::place()
{
    const QWidget* host = parentWidget();
    // Leaves 16 pixels on each side of a narrow host and stops growing at maxWidth. With a
    // maxWidth of 480, a host 400 wide gives 368 and a host 1000 wide gives 480. The floor of 120
    // keeps a tiny host from squeezing the text to nothing, but a smaller maxWidth still wins.
    const int width = std::min(m_placement.maxWidth, std::max(120, host->width() - 32));
    // The width must be fixed before any height is asked for, since the wrapped text needs more
    // lines the narrower it is.
    setFixedWidth(width);
    if (m_placement.centred) {
        adjustSize();
    } else {
        const int height = heightForWidth(width);
        // heightForWidth() returns -1 when a widget has no height that depends on its width; the
        // size hint is used then.
        setFixedHeight(height > 0 ? height : sizeHint().height());
    }
    // Centres the label sideways and keeps bottomGap pixels free below it: a host 600 high, a
    // label 40 high and a gap of 24 give y = 536. `this->` is needed because the local `width`
    // hides the method.
    move((host->width() - this->width()) / 2, host->height() - height() - m_placement.bottomGap);
}

bool Toast::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden toast is skipped, as showFor() places it again before it appears. Moving the label
    // does not resize the host, so this cannot set itself off again.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    // The event goes on to the base class and is not consumed here, so the host still handles its
    // own resize.
    return QLabel::eventFilter(watched, event);
}

} // namespace corvana
