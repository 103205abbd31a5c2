#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "screens/shell/main_shell.h"

class AppState;
class CloudAuth;
class DeepLinks;
class LoginScreen;
class UrlOpener;
struct AuthState;

// The app's home page: a progress indicator until the first sign-in state, then the login screen
// while nobody is signed in and the main shell while a session exists. Completes browser sign-ins
// from the links of the app's URL scheme. Without a cloud project (a null `auth`) it shows the
// shell at once.
class AuthGate : public QWidget {
    Q_OBJECT

public:
    enum class Page { Waiting, Login, Shell };

    AuthGate(AppState& state, CloudAuth* auth, DeepLinks& links, UrlOpener& urls,
             MainShell::PageFactory pages = MainShell::placeholders(), QWidget* parent = nullptr);
    ~AuthGate() override;

    Page page() const { return m_page; }
    QWidget* current() const { return m_current; }

    // Exchanges the code of a quillory link for a session; other links are ignored.
    void handleLink(const QUrl& link);

private:
    void follow(const AuthState& state);
    void show(Page page);

    AppState& m_state;
    CloudAuth* m_auth;
    UrlOpener& m_urls;
    MainShell::PageFactory m_pages;
    Page m_page = Page::Waiting;
    QString m_shellUser;
    QPointer<QWidget> m_current;
    QMetaObject::Connection m_stateListener;
    QMetaObject::Connection m_linkListener;
};

// A link as the log may show it: scheme, host and path with the query's keys but not its values
// (a returned sign-in link carries the authorisation code).
QString loggableLink(const QUrl& link);
