#pragma once

#include "auth/sign_in_controller.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corvana {

class Spinner;
struct AppTheme;

// What a signed-out user sees: one card to sign in or create an account, the browser sign-in
// with GitHub or Google, and the password-reset request. The work is the controller's; this
// widget shows its state and hands it the form.
class AuthScreen final : public QWidget {
    Q_OBJECT

public:
    AuthScreen(const AppTheme& theme, SignInController::Services services,
               QWidget* parent = nullptr);

    [[nodiscard]] SignInController& controller() const { return *m_controller; }
    // Lines shown under the heading until the screen goes (an account just deleted, a keyring
    // that could not be read); none hides them.
    void setNotes(const QStringList& notes);

private:
    void refresh();
    [[nodiscard]] SignInForm form() const;

    SignInController* m_controller;
    QLabel* m_heading = nullptr;
    QLabel* m_notes = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_useCase = nullptr;
    QWidget* m_sourceRow = nullptr;
    QComboBox* m_source = nullptr;
    QWidget* m_consentRow = nullptr;
    QCheckBox* m_consent = nullptr;
    QPushButton* m_forgot = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_submit = nullptr;
    Spinner* m_submitSpinner = nullptr;
    QPushButton* m_modeLink = nullptr;
    QWidget* m_providers = nullptr;
    QPushButton* m_github = nullptr;
    QPushButton* m_google = nullptr;
    QWidget* m_waitingRow = nullptr;
    QLabel* m_browserCode = nullptr;
};

} // namespace corvana
