/*
 * Builds the start page as one scrolling column and ties its parts to the HomeState that the
 * screen owns. Clicks in the parts call methods of the state; the state answers by signals, on
 * which the show functions read it afresh and push the result into the parts. Requests from the
 * script dialog pass through this screen, which also takes a refusal back to the dialog. The
 * signals are connected before the state is started, an order that has to stay.
 */
#include "screens/home_screen.h"

#include "models/catalog.h"
#include "screens/home_parts.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvana {

using namespace Qt::StringLiterals;

HomeScreen::HomeScreen(const AppTheme& theme, std::unique_ptr<HomeState> state, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_state(std::move(state))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* page = new QWidget(scroll);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(32, 36, 32, 48);
    auto* column = new QWidget(page);
    column->setMaximumWidth(maximumColumnWidth);
    centring->addStretch(1);
    // The large factor lets the column grow to its maximum before the stretches gain much. In a
    // page 1200 wide the margins leave 1136, the column stops at 860 and each stretch gets 138.
    centring->addWidget(column, 100);
    centring->addStretch(1);
    scroll->setWidget(page);

    m_column = new QVBoxLayout(column);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);

    auto* header = new HomeHeader(theme, column);
    connect(header, &HomeHeader::settingsClicked, m_state.get(), &HomeState::openSettings);
    m_column->addWidget(header);
    m_column->addSpacing(8);

    m_card = new NewProjectCard(theme, column);
    // The state is the context object of this connection, so the connection ends with the state
    // and the captured raw pointer is not used after that.
    connect(m_card, &NewProjectCard::createRequested, m_state.get(),
            [state = m_state.get()](const QString& brief) { state->create(brief); });
    connect(m_card, &NewProjectCard::scriptRequested, this, &HomeScreen::openScriptDialog);
    m_column->addWidget(m_card);

    m_engine = new EngineStatus(theme, column);
    connect(m_engine, &EngineStatus::startClicked, m_state.get(),
            [state = m_state.get()] { state->startEngine(); });
    m_column->addWidget(m_engine);

    m_column->addWidget(sectionLabel(theme, u"Capabilities"_s, column));
    m_column->addWidget(new CapabilityGrid(theme, capabilities(), column));

    m_column->addWidget(sectionLabel(theme, u"Your projects"_s, column));
    m_projects = new ProjectList(theme, column);
    connect(m_projects, &ProjectList::openRequested, m_state.get(), &HomeState::reopen);
    connect(m_projects, &ProjectList::playRequested, m_state.get(), &HomeState::playRender);
    m_column->addWidget(m_projects);
    m_column->addStretch(1);

    connect(m_state.get(), &HomeState::updateChanged, this, &HomeScreen::showUpdate);
    connect(m_state.get(), &HomeState::projectsChanged, this, &HomeScreen::showProjects);
    connect(m_state.get(), &HomeState::planningChanged, this, &HomeScreen::showPlanning);
    connect(m_state.get(), &HomeState::engineChanged, this, &HomeScreen::showEngine);
    // The engine row has had no signal yet, so its first status is set by hand. The start comes
    // after the connections, so that a signal sent during it already reaches the screen.
    showEngine();
    m_state->start();
    setFocusProxy(m_card->briefField());
}

// The state is destroyed with the members, before QWidget deletes the child widgets, so the parts
// outlive it briefly.
HomeScreen::~HomeScreen() = default;

void HomeScreen::showUpdate()
{
    // The banner is rebuilt on each change. Deleting it also takes it out of the layout and clears
    // the QPointer, so updateBanner() gives null when the function returns early.
    delete m_banner;
    const std::optional<UpdateInfo>& update = m_state->update();
    if (!update || !update->available)
        return;
    m_banner = new UpdateBanner(m_theme, *update, m_card->parentWidget());
    connect(m_banner, &UpdateBanner::downloadClicked, m_state.get(), &HomeState::download);
    // Under the header and the space after it.
    m_column->insertWidget(2, m_banner);
}

void HomeScreen::showProjects()
{
    // One reading of the time serves the whole list, so the subtitles are all relative to the same
    // moment. They are appended in project order: subtitle 0 belongs to project 0.
    const qint64 now = m_state->now();
    QStringList subtitles;
    for (const StudioProject& project : m_state->projects())
        subtitles.append(projectSubtitle(project, now));
    m_projects->setProjects(m_state->projects(), subtitles);
}

void HomeScreen::showPlanning()
{
    const bool planning = m_state->planning();
    m_card->setPlanning(planning, m_state->planningSeconds());
}

void HomeScreen::showEngine()
{
    m_engine->setStatus(m_state->agentReady(), m_state->mediaPhase());
    // The dialog exists only after its first opening; from then on it follows the agent even while
    // it is open.
    if (m_scriptDialog)
        m_scriptDialog->setAgentOnline(m_state->agentReady());
}

void HomeScreen::setScriptFileChooser(ScriptDialog::FileChooser chooser)
{
    // The dialog takes its own copy when it is first built, so a chooser set after that does not
    // reach it.
    m_chooseScriptFile = std::move(chooser);
}

void HomeScreen::openScriptDialog()
{
    // Built once and then reused, so a script left in the field is still there at the next
    // opening.
    if (!m_scriptDialog) {
        m_scriptDialog = new ScriptDialog(m_theme, this, m_chooseScriptFile);
        connect(m_scriptDialog, &ScriptDialog::fileChosen, this, [this](const QString& path) {
            const ScriptText read = HomeState::readScript(path);
            if (read.error)
                m_scriptDialog->setError(*read.error);
            else
                m_scriptDialog->setScript(read.text);
        });
        connect(m_scriptDialog, &ScriptDialog::createRequested, this,
                [this](const QString& script, bool polish) {
                    // A project that starts at once leaves this screen, which goes later.
                    const QPointer<ScriptDialog> dialog = m_scriptDialog;
                    // A returned text is the reason for a refusal and keeps the dialog open; no
                    // value means the project started. After this call only the local pointer is
                    // used.
                    if (const std::optional<QString> error =
                            m_state->startFromScript(script, polish)) {
                        if (dialog)
                            dialog->setError(*error);
                    } else if (dialog) {
                        dialog->accept();
                    }
                });
    }
    // A new dialog begins as offline and has to be told the present state; a reused one may still
    // show the error of the last attempt.
    m_scriptDialog->setAgentOnline(m_state->agentReady());
    m_scriptDialog->setError(QString());
    m_scriptDialog->open();
    m_scriptDialog->setFocus();
}

} // namespace corvana
