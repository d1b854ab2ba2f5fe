/*
 * Connects a render run to the dialog that displays it. Each change of the run is turned into a
 * complete new view by renderDialogView, while the dialog's signals go to the run's methods. The
 * dialog owns the run and closes it when it is destroyed.
 */
#include "screens/render_run_dialog.h"

namespace corvana {

RenderDialogView renderDialogView(const RenderRun& run)
{
    RenderDialogView view;
    // There is no default case, so a compiler can warn when the run gains a phase that is not
    // mapped here.
    switch (run.phase()) {
    case RenderRun::Phase::rendering:
        view.phase = RenderDialogView::Phase::rendering;
        break;
    case RenderRun::Phase::done:
        view.phase = RenderDialogView::Phase::done;
        break;
    case RenderRun::Phase::error:
        view.phase = RenderDialogView::Phase::error;
        break;
    case RenderRun::Phase::cancelled:
        view.phase = RenderDialogView::Phase::cancelled;
        break;
    }
    view.runtime = run.runtime();
    view.frame = run.frameText();
    view.quality = qualityName(run.quality());
    view.draftsOffered = run.draftsOffered();
    view.qualityChoosable = run.qualityChoosable();
    view.renderingText = run.renderingText();
    view.stepCount = run.stepCount();
    view.stepsDone = run.stepsDone();
    view.progressLine = run.progressLine();
    // Without a result the file name, path and summary keep their initial values.
    if (const auto& result = run.result()) {
        view.fileName = RenderRun::fileName(result->path);
        view.filePath = result->path;
        view.summary = RenderRun::resultSummary(*result);
    }
    view.errorText = run.errorText();
    view.mediaDown = run.mediaDown();
    view.starting = run.starting();
    view.music = run.music();
    view.musicChoosable = run.musicChoosable();
    return view;
}

RenderRunDialog::RenderRunDialog(const AppTheme& theme, RenderRun* run, QWidget* parent)
    : RenderDialog(theme, parent)
    , m_run(run)
{
    // As a child, the run is deleted by the base class destructor, so it still exists while this
    // class's own destructor runs.
    m_run->setParent(this);
    connect(this, &RenderDialog::revealRequested, m_run, &RenderRun::reveal);
    connect(this, &RenderDialog::playRequested, m_run, &RenderRun::play);
    connect(this, &RenderDialog::saveCopyRequested, m_run, [this] { m_run->saveCopy(); });
    connect(this, &RenderDialog::retryRequested, m_run, [this] { m_run->startAndRetry(); });
    connect(this, &RenderDialog::closing, m_run, &RenderRun::close);
    connect(this, &RenderDialog::musicChosen, m_run, &RenderRun::chooseMusic);
    connect(this, &RenderDialog::qualityChosen, m_run, [this](const QString& name) {
        // A name that matches no quality is ignored and the run keeps its choice.
        if (const std::optional<RenderQuality> quality = qualityFromName(name))
            m_run->chooseQuality(*quality);
    });
    connect(m_run, &RenderRun::changed, this, [this] { setView(renderDialogView(*m_run)); });
    // The signal tells only of later changes, so the first view is set directly.
    setView(renderDialogView(*m_run));
}

RenderRunDialog::~RenderRunDialog()
{
    // Covers a dialog destroyed without being closed first. After a normal close the run gets this
    // call a second time.
    m_run->close();
}

void RenderRunDialog::start()
{
    show();
    m_run->render();
}

} // namespace corvana
