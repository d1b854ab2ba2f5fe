/*
 * Keeps one child widget on screen that matches the gate's state, and swaps it when that state
 * changes. The constructor and the gate's stateChanged signal both lead to follow(), which builds
 * the content for the new state and hands it to replace(). A new session within the same sign-in
 * takes another path: accountChanged passes it to the callback the builder returned, so the
 * signed-in widget stays in place.
 */
#include "screens/auth_gate_view.h"

#include "panels/common/spinner.h"
#include "screens/auth_screen.h"
#include "theme/widget_kit.h"

#include <QVBoxLayout>

namespace corvana {

AuthGateView::AuthGateView(const AppTheme& theme, AuthGate& gate, SignInServices signIn,
                           SignedInBuilder builder, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_gate(gate)
    , m_signIn(std::move(signIn))
    , m_builder(std::move(builder))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&gate, &AuthGate::stateChanged, this, &AuthGateView::follow);
    connect(&gate, &AuthGate::accountChanged, this, [this] {
        if (m_setSession && m_gate.state() == AuthGate::State::signedIn)
            m_setSession(m_gate.session());
    });
    connect(&gate, &AuthGate::notice, this,
            [this](const QString& text) { Toast::showOn(this, text); });
    // The signal reports only later changes, so the state the gate already has is read here.
    follow();
}

AuthGateView::~AuthGateView()
{
    // The signed-in content (the shell) saves as it closes; let it go before the gate does.
    delete m_content;
}

void AuthGateView::follow()
{
    const AuthGate::State state = m_gate.state();
    // m_shown starts empty, so the first call gets through whatever the state; a repeated state
    // keeps the present widget and what was typed in it.
    if (m_shown == state)
        return;
    m_shown = state;
    // The old callback belongs to content about to go, so it is dropped before anything new is
    // built.
    m_setSession = nullptr;
    switch (state) {
    case AuthGate::State::restoring: {
        auto* page = new QWidget(this);
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(new Spinner(palette::cyan, 36, page), 0, Qt::AlignCenter);
        replace(page);
        break;
    }
    case AuthGate::State::signedOut: {
        AuthGate* gate = &m_gate;
        auto* screen = new AuthScreen(
            m_theme,
            SignInController::Services{
                .client = m_gate.client(),
                .urlOpener = m_signIn.urlOpener,
                .locale = m_signIn.locale,
                // Not awaited: the gate takes it from here, also after this screen has gone.
                .onAuthed =
                    [gate = QPointer<AuthGate>(gate)](Session session) {
                        if (gate)
                            gate->onAuthed(std::move(session));
                    },
                .timing = m_signIn.timing},
            this);
        screen->setNotes(m_gate.signedOutNotes());
        replace(screen);
        break;
    }
    case AuthGate::State::signedIn: {
        SignedInContent built = m_builder(m_gate.session());
        m_setSession = std::move(built.setSession);
        replace(built.widget);
        break;
    }
    }
}

void AuthGateView::replace(QWidget* content)
{
    // Usually asked for from inside the old content's own click: it goes once that returns.
    if (m_content) {
        // Deletion waits for the event loop, so hiding keeps the old widget from sharing the
        // layout with the new one meanwhile.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        // Changing a widget's parent hides it, hence the show() below.
        content->setParent(this);
        layout()->addWidget(content);
        content->show();
    }
}

} // namespace corvana
