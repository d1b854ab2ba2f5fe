/*
 * Lays out the form for starting a video from a script and turns its buttons into signals. It
 * neither reads files nor starts projects: the owner handles fileChosen and createRequested, then
 * answers through setScript, setError or accept. The dialog therefore stays open after a click on
 * the create button until the owner closes it. Whether polishing can be chosen follows
 * setAgentOnline.
 */
#include "screens/script_dialog.h"

#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

namespace {

QLabel* textLine(const QString& text, const QFont& font, kit::Tone tone, QWidget* parent)
{
    QLabel* label = kit::plainLabel(text, font, tone, parent);
    // Wrapping lets long texts, such as the introduction or an error, use several lines instead of
    // widening the dialog.
    label->setWordWrap(true);
    return label;
}

std::optional<QString> chooseScriptFile(QWidget* parent)
{
    const QString path = QFileDialog::getOpenFileName(
        parent, u"Open a script"_s, QString(), u"Scripts (*.txt *.md *.markdown);;All files (*)"_s);
    // Qt returns an empty path when the user cancels, which becomes no value here, as FileChooser
    // requires.
    return path.isEmpty() ? std::nullopt : std::optional(path);
}

} // namespace

ScriptDialog::ScriptDialog(const AppTheme& theme, QWidget* parent, FileChooser chooseFile)
    : QDialog(parent)
    , m_chooseFile(chooseFile ? std::move(chooseFile) : FileChooser(chooseScriptFile))
{
    setWindowTitle(u"Start from a script"_s);
    setObjectName(u"scriptDialog"_s);
    resize(640, 520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 20);
    layout->setSpacing(12);
    layout->addWidget(
        textLine(u"Start from a script"_s, theme.titleFont(16), kit::Tone::primary, this));
    layout->addWidget(textLine(
        u"Paste your script or open a .txt or .md file. The first heading is the title; each "
        u"heading or paragraph becomes a scene, a paragraph led by a figure a stat card, and "
        u"a list of \u201Clabel: value\u201D lines a chart. No model needed."_s,
        theme.bodyFont(13), kit::Tone::secondary, this));

    m_text = new QPlainTextEdit(this);
    m_text->setPlaceholderText(u"# Your title\n\nA paragraph becomes a scene.\n\n8.1 billion "
                               u"people share one planet.\n\nTokyo: 37\nDelhi: 32"_s);
    m_text->setFont(theme.bodyFont(13));
    // The only stretched item in the column, so the field takes the extra height when the dialog
    // grows.
    layout->addWidget(m_text, 1);

    m_error = textLine(QString(), theme.bodyFont(13), kit::Tone::warning, this);
    m_error->setObjectName(u"scriptError"_s);
    // Stays hidden until setError gets a text; a hidden label takes no room in the layout.
    m_error->hide();
    layout->addWidget(m_error);

    auto* options = new QHBoxLayout;
    options->setSpacing(10);
    m_open = new QPushButton(u"Open file\u2026"_s, this);
    kit::setRole(m_open, "outlined");
    m_open->setCursor(Qt::PointingHandCursor);
    connect(m_open, &QPushButton::clicked, this, [this] {
        // A cancelled choice sends no signal, so the text and any error stay as they are.
        if (const std::optional<QString> path = m_chooseFile(this))
            Q_EMIT fileChosen(*path);
    });
    options->addWidget(m_open);
    options->addStretch(1);
    m_polish = new QCheckBox(u"Let the agent polish the wording"_s, this);
    m_polish->setFont(theme.bodyFont(13));
    options->addWidget(m_polish);
    layout->addLayout(options);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(u"Cancel"_s, this);
    kit::setRole(cancel, "outlined");
    cancel->setCursor(Qt::PointingHandCursor);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_create = kit::filledButton(u"Create video"_s, this, kit::Filled::dialog);
    m_create->setDefault(true);
    m_create->setCursor(Qt::PointingHandCursor);
    connect(m_create, &QPushButton::clicked, this, [this] {
        // The text is sent just as typed, with an empty field sent too; judging it is left to the
        // receiver. Polish counts only when the box is both enabled and checked.
        Q_EMIT createRequested(m_text->toPlainText(),
                               m_polish->isEnabled() && m_polish->isChecked());
    });
    buttons->addWidget(m_create);
    layout->addLayout(buttons);

    // Polishing is off until the owner reports the agent online, so a caller has to do that after
    // building the dialog.
    setAgentOnline(false);
    setFocusProxy(m_text);
}

void ScriptDialog::setScript(const QString& text)
{
    // Replaces whatever was in the field, and the error goes with it because it spoke of the
    // earlier text or file.
    m_text->setPlainText(text);
    setError(QString());
}

void ScriptDialog::setError(const QString& message)
{
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

void ScriptDialog::setAgentOnline(bool online)
{
    m_polish->setEnabled(online);
    // The tick is removed, not just greyed out, so it does not come back by itself when the agent
    // returns; the user has to set it again.
    if (!online)
        m_polish->setChecked(false);
    m_polish->setToolTip(online ? u"The agent revises each scene's wording before the studio "
                                  u"opens"_s
                                : u"The agent is offline; the scenes are made without it"_s);
}

} // namespace corvana
