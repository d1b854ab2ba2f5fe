#include "panels/render_dialog/render_dialog.h"

#include "panels/common/spinner.h"
#include "theme/theme.h"
#include "theme/widget_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

RenderDialog::RenderDialog(const AppTheme& theme, RenderRun* run, QWidget* parent)
    : QDialog(parent)
    , m_theme(theme)
    , m_run(run)
{
    m_run->setParent(this);
    setObjectName(u"renderDialog"_s);
    setWindowTitle(u"Render"_s);
    setFixedWidth(dialogWidth);
    setAttribute(Qt::WA_StyledBackground);

    // Header.
    m_icon = new QLabel(this);
    m_title = new QLabel(this);
    m_title->setFont(theme.titleFont(16));
    m_runtime = new QLabel(m_run->runtime() + u" \u00B7 1080p"_s, this);
    m_runtime->setTextFormat(Qt::PlainText);
    m_runtime->setFont(theme.figuresFont(11));
    kit::setTone(m_runtime, kit::Tone::muted);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(m_icon);
    header->addWidget(m_title);
    header->addStretch(1);
    header->addWidget(m_runtime);

    // Rendering.
    m_rendering = new QWidget(this);
    auto* renderingLayout = new QVBoxLayout(m_rendering);
    renderingLayout->setContentsMargins(0, 0, 0, 0);
    renderingLayout->setSpacing(10);
    m_bar = new QProgressBar(m_rendering);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    m_body = new QLabel(m_run->renderingText(), m_rendering);
    m_body->setFont(theme.figuresFont(12));
    m_body->setWordWrap(true);
    kit::setTone(m_body, kit::Tone::secondary);
    m_progressLine = new QLabel(m_rendering);
    m_progressLine->setTextFormat(Qt::PlainText);
    m_progressLine->setFont(theme.figuresFont(11));
    kit::setTone(m_progressLine, kit::Tone::muted);
    renderingLayout->addWidget(m_bar);
    renderingLayout->addWidget(m_body);
    renderingLayout->addWidget(m_progressLine);

    // Done.
    m_done = new QWidget(this);
    m_done->setObjectName(u"outputRow"_s);
    m_done->setAttribute(Qt::WA_StyledBackground);
    auto* doneLayout = new QHBoxLayout(m_done);
    doneLayout->setContentsMargins(12, 10, 12, 10);
    doneLayout->setSpacing(10);
    auto* film = new QLabel(m_done);
    film->setPixmap(theme.icon(glyph::film, palette::green, 20).pixmap(20, 20));
    m_file = new QLabel(m_done);
    m_file->setTextFormat(Qt::PlainText);
    m_file->setFont(theme.figuresFont(12));
    m_file->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_summary = new QLabel(m_done);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setFont(theme.figuresFont(11));
    kit::setTone(m_summary, kit::Tone::secondary);
    doneLayout->addWidget(film);
    doneLayout->addWidget(m_file, 1);
    doneLayout->addWidget(m_summary);

    // Failed: the render's own words (a tool's, so plain text), selectable to copy into a report.
    m_error = new QLabel(this);
    m_error->setObjectName(u"renderError"_s);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setWordWrap(true);
    m_error->setFont(theme.figuresFont(12));
    kit::setTone(m_error, kit::Tone::primary);
    m_mediaHint = new QLabel(
        u"The media provider is not running.\nClick \"Start & retry\" to launch it automatically."_s,
        this);
    m_mediaHint->setTextFormat(Qt::PlainText);
    m_mediaHint->setWordWrap(true);
    m_mediaHint->setFont(theme.figuresFont(12));
    kit::setTone(m_mediaHint, kit::Tone::secondary);

    // Actions.
    const auto action = [this](const QString& caption) {
        auto* button = new QPushButton(caption, this);
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
        return button;
    };
    m_cancel = action(u"Cancel"_s);
    m_reveal = action(u"Reveal"_s);
    m_save = action(u"Save a copy"_s);
    m_play = action(u"Play"_s);
    m_finish = action(u"Done"_s);
    m_finish->setObjectName(u"doneButton"_s);
    m_close = action(u"Close"_s);
    m_retry = action(u"Start && retry"_s); // "&&": a plain ampersand, not a mnemonic
    m_retry->setObjectName(u"retryButton"_s);
    m_retry->setIcon(theme.icon(glyph::play, palette::ink, 16));
    m_retry->setIconSize(QSize(16, 16));
    m_retrySpinner = new ButtonSpinner(m_retry, palette::ink);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    for (QPushButton* button : {m_cancel, m_reveal, m_save, m_play, m_finish, m_close, m_retry})
        actions->addWidget(button);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_finish, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_reveal, &QPushButton::clicked, m_run, &RenderRun::reveal);
    connect(m_play, &QPushButton::clicked, m_run, &RenderRun::play);
    connect(m_save, &QPushButton::clicked, m_run, [this] { m_run->saveCopy(); });
    connect(m_retry, &QPushButton::clicked, m_run, [this] { m_run->startAndRetry(); });
    connect(m_run, &RenderRun::changed, this, &RenderDialog::refresh);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(16);
    layout->addLayout(header);
    layout->addWidget(m_rendering);
    layout->addWidget(m_done);
    layout->addWidget(m_error);
    layout->addWidget(m_mediaHint);
    layout->addLayout(actions);
    refresh();
}

RenderDialog::~RenderDialog()
{
    m_run->close();
}

QPushButton* RenderDialog::button(const QString& caption) const
{
    for (QPushButton* b : {m_cancel, m_reveal, m_save, m_play, m_finish, m_close, m_retry}) {
        if (b->text() == caption || (b == m_retry && caption == u"Start & retry"))
            return b;
    }
    return nullptr;
}

void RenderDialog::start()
{
    show();
    m_run->render();
}

void RenderDialog::done(int result)
{
    m_run->close();
    QDialog::done(result);
}

void RenderDialog::refresh()
{
    const RenderRun::Phase phase = m_run->phase();
    const bool rendering = phase == RenderRun::Phase::rendering;
    const bool done = phase == RenderRun::Phase::done;
    const bool failed = phase == RenderRun::Phase::error;
    const bool cancelled = phase == RenderRun::Phase::cancelled;
    if (rendering) {
        m_icon->setPixmap(m_theme.icon(glyph::film, palette::cyan, 22).pixmap(22, 22));
        m_title->setText(u"Rendering"_s);
    } else if (done) {
        m_icon->setPixmap(m_theme.icon(glyph::checkCircle, palette::green, 22).pixmap(22, 22));
        m_title->setText(u"Render complete"_s);
    } else if (cancelled) {
        m_icon->setPixmap(m_theme.icon(glyph::film, palette::textMuted, 22).pixmap(22, 22));
        m_title->setText(u"Render cancelled"_s);
    } else {
        m_icon->setPixmap(m_theme.icon(glyph::error, palette::amber, 22).pixmap(22, 22));
        m_title->setText(u"Render failed"_s);
    }
    m_rendering->setVisible(rendering);
    m_bar->setRange(0, m_run->stepCount());
    m_bar->setValue(m_run->stepsDone());
    m_progressLine->setText(m_run->progressLine());
    m_done->setVisible(done);
    if (const auto& result = m_run->result()) {
        m_file->setText(RenderRun::fileName(result->path));
        m_file->setToolTip(result->path);
        m_summary->setText(RenderRun::resultSummary(*result));
    }
    m_error->setText(m_run->errorText());
    m_error->setVisible(failed);
    m_mediaHint->setVisible(failed && m_run->mediaDown());
    m_cancel->setVisible(rendering);
    for (QPushButton* b : {m_reveal, m_save, m_play, m_finish})
        b->setVisible(done);
    m_close->setVisible(failed || cancelled);
    m_retry->setVisible(failed && m_run->mediaDown());
    m_retry->setEnabled(!m_run->starting());
    m_retry->setText(m_run->starting() ? u"Starting\u2026"_s : u"Start && retry"_s);
    m_retrySpinner->setSpinning(m_run->starting());
    adjustSize();
}

} // namespace corvana
