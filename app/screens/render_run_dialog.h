#pragma once

#include "panels/render_dialog/render_dialog.h"
#include "state/render_run.h"

namespace corvana {

// What the render dialog shows of a run.
[[nodiscard]] RenderDialogView renderDialogView(const RenderRun& run);

// The render dialog over one RenderRun: shows the run as it changes and hands it every action;
// closing the dialog cancels a render that is still running.
class RenderRunDialog final : public RenderDialog {
    Q_OBJECT

public:
    // Takes ownership of `run`; start() renders.
    RenderRunDialog(const AppTheme& theme, RenderRun* run, QWidget* parent = nullptr);
    ~RenderRunDialog() override;
    Q_DISABLE_COPY_MOVE(RenderRunDialog)

    [[nodiscard]] RenderRun& run() const { return *m_run; }

    // Starts the render and shows the dialog above its parent. Not window-modal: a modal dialog
    // would make the toolkit drop the window's close requests, so quitting during a render could
    // not even ask; the parent keeps its own input away meanwhile.
    void start();

private:
    RenderRun* m_run;
};

} // namespace corvana
