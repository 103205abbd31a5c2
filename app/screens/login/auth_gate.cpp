/*
 * Decides which of three pages fills the gate and turns sign-in links into sessions. A link, from
 * startup or received later, starts a code exchange in the background, and that exchange switches
 * no page itself. The page changes when the auth service reports a state to follow, which picks
 * login or shell and has show swap the widget. Without an auth service the constructor goes
 * straight to the shell and connects no listener.
 */
#include "screens/login/auth_gate.h"

#include <QUrlQuery>
#include <QVBoxLayout>

#include "components/spinner.h"
#include "platform/deep_links.h"
#include "screens/login/login_screen.h"
#include "services/app_log.h"
#include "services/cloud/cloud_auth.h"
#include "services/detach.h"

namespace {

// The link is taken by value because the coroutine can outlive the caller's reference. Standard
// exceptions end here as a log line, so a failed exchange leaves the current page in place.
QCoro::Task<void> exchange(CloudAuth& auth, QUrl link) {
    try {
        co_await auth.exchangeCodeFromLink(link);
        appLog(QStringLiteral("[OAuth] session established ✓"));
    } catch (const std::exception& error) {
        appLog(QStringLiteral("[OAuth] ") + displayTextOf(error));
    }
}

QWidget* waitingPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("gateWaiting"));
    auto* column = new QVBoxLayout(page);
    column->addWidget(new Spinner(36, page), 0, Qt::AlignCenter);
    return page;
}

}  // namespace

QString loggableLink(const QUrl& link) {
    QUrl shown = link.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    QStringList keys;
    // Keeps the key and drops the value: ?code=abc&state=x is logged as ?code=…&state=….
    for (const auto& item : QUrlQuery(link).queryItems()) keys.append(item.first + QStringLiteral("=…"));
    QString text = shown.toString();
    if (!keys.isEmpty()) text += QLatin1Char('?') + keys.join(QLatin1Char('&'));
    if (link.hasFragment()) text += QStringLiteral("#…");
    return text;
}

AuthGate::AuthGate(AppState& state, CloudAuth* auth, DeepLinks& links, UrlOpener& urls, MainShell::PageFactory pages,
                   QWidget* parent)
    : QWidget(parent), m_state(state), m_auth(auth), m_urls(urls), m_pages(std::move(pages)) {
    setObjectName(QStringLiteral("authGate"));
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!m_auth) {
        show(Page::Shell);
        return;
    }
    // m_page already starts as Waiting, but show still builds the page because m_current is null.
    show(Page::Waiting);
    if (const std::optional<QUrl>& initial = links.initialLink()) {
        appLog(QStringLiteral("[OAuth] initial link: ") + loggableLink(*initial));
        handleLink(*initial);
    }
    m_linkListener = connect(&links, &DeepLinks::received, this, [this](const QUrl& link) {
        appLog(QStringLiteral("[OAuth] deep link received: ") + loggableLink(link));
        handleLink(link);
    });
    m_stateListener = m_auth->listen(this, [this](const AuthState& state) { follow(state); });
}

AuthGate::~AuthGate() {
    // Both connections go before the members and child pages are destroyed, so a late notification
    // can't run follow on a half-destroyed gate.
    disconnect(m_linkListener);
    disconnect(m_stateListener);
}

void AuthGate::handleLink(const QUrl& link) {
    if (!m_auth || link.scheme() != QLatin1String("quillory")) return;
    appLog(QStringLiteral("[OAuth] exchanging PKCE code…"));
    detach(exchange(*m_auth, link), QStringLiteral("OAuth"));
}

void AuthGate::follow(const AuthState& state) {
    if (!state.session) {
        show(Page::Login);
        return;
    }
    // A refreshed token keeps the shell as it is; another user gets a fresh one.
    if (m_page == Page::Shell && m_shellUser == state.session->user.id) return;
    m_shellUser = state.session->user.id;
    // Without this, show would return early for Shell and the previous user's shell would stay up.
    if (m_page == Page::Shell) m_page = Page::Waiting;
    show(Page::Shell);
}

void AuthGate::show(Page page) {
    if (page == m_page && m_current) return;
    m_page = page;
    if (m_current) {
        layout()->removeWidget(m_current);
        m_current->hide();
        // Deletion waits for the event loop, since code of the replaced page may still be on the
        // call stack.
        m_current->deleteLater();
    }
    switch (page) {
        case Page::Waiting:
            m_current = waitingPage(this);
            break;
        case Page::Login:
            m_current = new LoginScreen(*m_auth, m_urls, this);
            break;
        case Page::Shell:
            m_current = new MainShell(m_state, m_auth, m_urls, m_pages, this);
            break;
    }
    layout()->addWidget(m_current);
    m_current->show();
    if (page == Page::Login) m_current->setFocus();
}
