/*
 * Declares a login form whose look follows from a mode, a busy flag and an optional message. The
 * public actions change these, and a change becomes visible only when render has copied them into
 * the widgets.
 */
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "present/login_rules.h"

class CloudAuth;
class UrlOpener;
class QLabel;
class QLineEdit;
class QPushButton;
class Spinner;

// E-mail and password sign-in, account creation, and Google or Apple sign-in through the system
// browser. A successful sign-in shows up in the sign-in state, which the gate follows.
class LoginScreen : public QWidget {
    Q_OBJECT

public:
    LoginScreen(CloudAuth& auth, UrlOpener& urls, QWidget* parent = nullptr);

    LoginRules::Mode mode() const { return m_mode; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& message() const { return m_message; }

    void submit();
    void signInWithProvider(const QString& provider);
    void switchMode();

private:
    QWidget* buildHeader();
    QWidget* buildCard();
    QWidget* buildSwitchRow();
    // Shows or clears the errors of both fields as well as returning whether both passed.
    bool validate();
    void setBusy(bool busy);
    // Ends an action: stores its message, or none, and makes the form usable again.
    void finish(std::optional<QString> message);
    void render();

    // Both services are held by reference and must outlive the screen.
    CloudAuth& m_auth;
    UrlOpener& m_urls;
    LoginRules::Mode m_mode = LoginRules::Mode::SignIn;
    bool m_busy = false;
    // Without a value the message box is hidden.
    std::optional<QString> m_message;

    QLabel* m_heading = nullptr;
    QLineEdit* m_email = nullptr;
    QLabel* m_emailError = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_passwordError = nullptr;
    QPushButton* m_submit = nullptr;
    Spinner* m_submitSpinner = nullptr;
    QLabel* m_messageBox = nullptr;
    QPushButton* m_google = nullptr;
    QPushButton* m_apple = nullptr;
    QLabel* m_switchPrompt = nullptr;
    QPushButton* m_switchLink = nullptr;
};
