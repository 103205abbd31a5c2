#include "screens/results/mail_page.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include "present/link_rules.h"

namespace {

QUrl blankUrl() {
    return QUrl(QStringLiteral("about:blank"));
}

bool loadsInside(const QUrl& url) {
    const QString text = url.toString();
    return text.startsWith(QLatin1String("about:")) || text.startsWith(QLatin1String("data:"));
}

void lockDown(QWebEngineSettings* s) {
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
}

void handOut(const std::function<void(const QUrl&)>& openLink, const QUrl& url) {
    const std::optional<QUrl> parsed = LinkRules::parse(url.toString(), false);
    if (openLink && parsed && LinkRules::openable(*parsed)) openLink(*parsed);
}

// The engine's objects of the mail view, made with the first email that has HTML and kept with the
// application: the off-the-record profile (cookies, cache and storage stay in memory and go with the
// process) and the warm page. They go before the engine itself shuts down, the page before its
// profile.
class MailEngine : public QObject {
public:
    static MailEngine& instance() {
        if (!s_engine) {
            s_engine = new MailEngine(QCoreApplication::instance());
            // Registered after the engine's own clean-up (the profile started it), so it runs first.
            qAddPostRoutine([] {
                s_closed = true;
                delete s_engine;
            });
        }
        return *s_engine;
    }
    // True once the application has shut the engine down: a view let go later just drops its page.
    static bool closed() { return s_closed; }
    ~MailEngine() override {
        delete spare;
        delete profile;
    }

    QWebEngineProfile* profile = nullptr;
    QPointer<MailPage> spare;

private:
    explicit MailEngine(QObject* parent) : QObject(parent), profile(new QWebEngineProfile) {
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile->setSpellCheckEnabled(false);
    }
    static inline QPointer<MailEngine> s_engine;
    static inline bool s_closed = false;
};

// A link that asks for a new window (target="_blank") lands here: it is handed out like any clicked
// link and loads nowhere.
class PopupCatcher : public QWebEnginePage {
public:
    PopupCatcher(QWebEngineProfile* profile, std::function<void(const QUrl&)> openLink, QObject* parent)
        : QWebEnginePage(profile, parent), m_openLink(std::move(openLink)) {
        lockDown(settings());
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (loadsInside(url)) return true;
        handOut(m_openLink, url);
        deleteLater();
        return false;
    }

private:
    std::function<void(const QUrl&)> m_openLink;
};

}  // namespace

// Every sub-resource of the email is refused unless it is inline (data:, cid:); remote images pass
// only once the user allowed them for this email. A request is the current email's when its first
// party is the current load's mark; one still on its way from an earlier email is refused and told
// to no one.
class RemoteContentGuard : public QWebEngineUrlRequestInterceptor {
public:
    RemoteContentGuard(std::function<void()> onBlocked, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_onBlocked(std::move(onBlocked)) {}
    bool imagesAllowed = false;
    QUrl mark;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("data") || scheme == QLatin1String("cid") || loadsInside(url)) return;
        const bool current = !mark.isEmpty() && info.firstPartyUrl() == mark;
        const bool image = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage;
        const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
        if (current && imagesAllowed && image && web) return;
        info.block(true);
        if (current && info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame) m_onBlocked();
    }

private:
    std::function<void()> m_onBlocked;
};

MailPage::MailPage(QWebEngineProfile* profile) : QWebEnginePage(profile) {
    lockDown(settings());
    m_guard = new RemoteContentGuard(
        [this] {
            if (m_owner.remoteBlocked) m_owner.remoteBlocked();
        },
        this);
    setUrlRequestInterceptor(m_guard);
    connect(this, &QWebEnginePage::loadingChanged, this, &MailPage::loadingDone);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, [this] {
        m_rendererAlive = false;
        m_blankPending = false;
        if (std::exchange(m_loadWaiting, false)) load();
    });
}

void MailPage::loadingDone(const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
    if (m_blankPending && info.url() == blankUrl()) {
        m_blankPending = false;
        if (std::exchange(m_loadWaiting, false)) load();
        return;
    }
    if (m_mark.isEmpty() || info.url() != m_mark) return;
    // One entry: no way back to an earlier email, and no earlier email's text kept.
    history()->clear();
    emit emailLoaded();
}

MailPage* MailPage::take() {
    MailEngine& engine = MailEngine::instance();
    MailPage* page = engine.spare;
    engine.spare = nullptr;
    if (!page) return new MailPage(engine.profile);
    page->setParent(nullptr);
    return page;
}

void MailPage::park(MailPage* page) {
    if (!page) return;
    // The renderer may keep images it decoded in a memory cache that outlives the document; a copy
    // from there would reach the next email without a request the guard could refuse. After an
    // email whose images were loaded, the page goes with its renderer process.
    const bool reusable = page->m_rendererAlive && !page->imagesAllowed();
    if (MailEngine::closed()) {
        delete page;
        return;
    }
    MailEngine& engine = MailEngine::instance();
    if (engine.spare || !reusable) {
        delete page;
    } else {
        page->forgetEmail();
        page->setParent(&engine);
        engine.spare = page;
    }
    if (engine.spare) return;
    // A new page starts its renderer now, while nothing waits for it.
    engine.spare = new MailPage(engine.profile);
    engine.spare->setParent(&engine);
    engine.spare->goBlank();
}

void MailPage::forgetEmail() {
    m_owner = {};
    m_guard->imagesAllowed = false;
    m_guard->mark.clear();
    m_html.clear();
    m_mark.clear();
    setZoomFactor(1.0);
    goBlank();
}

void MailPage::goBlank() {
    m_blankPending = true;
    setUrl(blankUrl());
}

void MailPage::showEmail(const QString& html, Owner owner) {
    m_owner = std::move(owner);
    m_guard->imagesAllowed = false;
    m_html = html;
    loadWhenBlank();
}

void MailPage::reloadWithImages() {
    m_guard->imagesAllowed = true;
    loadWhenBlank();
}

void MailPage::loadWhenBlank() {
    // A load started while the blank one is still on its way can be lost (a new page drops it).
    if (m_blankPending)
        m_loadWaiting = true;
    else
        load();
}

bool MailPage::imagesAllowed() const {
    return m_guard->imagesAllowed;
}

void MailPage::load() {
    // about:blank as the base: relative links resolve to nothing loadable, and no file: origin.
    m_mark = QUrl(QStringLiteral("about:blank#%1").arg(++m_loads));
    m_guard->mark = m_mark;
    setHtml(m_html, m_mark);
}

bool MailPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    Q_UNUSED(isMainFrame);
    // Back and forward would lead to an earlier email in this page.
    if (type == NavigationTypeBackForward) return false;
    if (loadsInside(url)) return true;
    if (type == NavigationTypeLinkClicked) handOut(m_owner.openLink, url);
    return false;
}

QWebEnginePage* MailPage::createWindow(WebWindowType) {
    return new PopupCatcher(profile(), m_owner.openLink, this);
}
