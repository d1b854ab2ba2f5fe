#pragma once

#include "screens/home_parts.h"
#include "screens/script_dialog.h"
#include "state/home_state.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace corvana {

// The screen a signed-in user starts from: header, update banner, new video card, engine
// status, capabilities and saved projects, in one centred scrolling column. Wires the display
// parts to its HomeState; starts the state's start-up work as it is created.
class HomeScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumColumnWidth = 860;

    HomeScreen(const AppTheme& theme, std::unique_ptr<HomeState> state, QWidget* parent = nullptr);
    ~HomeScreen() override;
    Q_DISABLE_COPY_MOVE(HomeScreen)

    [[nodiscard]] HomeState& state() const { return *m_state; }
    [[nodiscard]] NewProjectCard* newProjectCard() const { return m_card; }
    [[nodiscard]] EngineStatus* engineStatus() const { return m_engine; }
    [[nodiscard]] ProjectList* projectList() const { return m_projects; }
    // Nothing while no update is known.
    [[nodiscard]] UpdateBanner* updateBanner() const { return m_banner; }
    // Nothing until "Start from a script" was first clicked.
    [[nodiscard]] ScriptDialog* scriptDialog() const { return m_scriptDialog; }

    // Shows "Start from a script".
    void openScriptDialog();
    // How the dialog asks for a file; Qt's file dialog unless set.
    void setScriptFileChooser(ScriptDialog::FileChooser chooser);

private:
    void showUpdate();
    void showProjects();
    void showPlanning();
    void showEngine();

    const AppTheme& m_theme;
    std::unique_ptr<HomeState> m_state;
    QVBoxLayout* m_column = nullptr;
    NewProjectCard* m_card = nullptr;
    EngineStatus* m_engine = nullptr;
    ProjectList* m_projects = nullptr;
    QPointer<UpdateBanner> m_banner;
    QPointer<ScriptDialog> m_scriptDialog;
    ScriptDialog::FileChooser m_chooseScriptFile;
};

} // namespace corvana
