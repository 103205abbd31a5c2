#include "screens/results/mail_web_view.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "platform/seams.h"
#include "present/link_rules.h"
#include "present/mail_html.h"

namespace {

bool loadsInside(const QUrl& url) {
    const QString text = url.toString();
    return text.startsWith(QLatin1String("about:")) || text.startsWith(QLatin1String("data:"));
}

// One profile for every mail view, made with the first: off the record, so cookies, cache and
// storage stay in memory and go with the process.
QWebEngineProfile& mailProfile() {
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(QCoreApplication::instance());
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile->setSpellCheckEnabled(false);
    }
    return *profile;
}

// Every sub-resource of the email is refused unless it is inline (data:, cid:); remote images
// pass only once the user allowed them for this email.
class RemoteContentGuard : public QWebEngineUrlRequestInterceptor {
public:
    explicit RemoteContentGuard(std::function<void()> onBlocked, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_onBlocked(std::move(onBlocked)) {}
    bool imagesAllowed = false;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("data") || scheme == QLatin1String("cid") || loadsInside(url)) return;
        const bool image = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage;
        const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
        if (imagesAllowed && image && web) return;
        info.block(true);
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame) m_onBlocked();
    }

private:
    std::function<void()> m_onBlocked;
};

}  // namespace

// The page of a mail view: only about: and data: load inside it; a link the user clicks goes to
// the system browser. Redirects, refreshes, forms and frames that lead elsewhere load nowhere: the
// mail does not get to open the browser on its own.
class MailPage : public QWebEnginePage {
public:
    MailPage(UrlOpener& urls, QObject* parent) : QWebEnginePage(&mailProfile(), parent), m_urls(urls) {
        QWebEngineSettings* s = settings();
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

    // A link that asks for a new window (target="_blank") is handed out the same way.
    bool popup = false;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (loadsInside(url)) return true;
        if (type == NavigationTypeLinkClicked || popup) handOut(url);
        (void)isMainFrame;
        if (popup) deleteLater();
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override {
        auto* catcher = new MailPage(m_urls, parent());
        catcher->popup = true;
        return catcher;
    }

private:
    void handOut(const QUrl& url) {
        const std::optional<QUrl> parsed = LinkRules::parse(url.toString(), false);
        if (parsed && LinkRules::openable(*parsed)) m_urls.open(*parsed);
    }
    UrlOpener& m_urls;
};

namespace {
// The backend keeps at most this much of an email's HTML; more would not fit the engine's
// data-URL load anyway.
constexpr qsizetype htmlLimit = 150'000;
}  // namespace

MailWebView::MailWebView(const QString& html, UrlOpener& urls, QWidget* parent)
    : QWidget(parent), m_html(MailHtml::wrapForLightRendering(html.left(htmlLimit))) {
    setObjectName(QStringLiteral("mailWebView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    m_page = new MailPage(urls, m_view);
    auto* guard = new RemoteContentGuard(
        [this] {
            if (m_remoteBlocked) return;
            m_remoteBlocked = true;
            emit remoteContentBlocked();
        },
        m_page);
    m_page->setUrlRequestInterceptor(guard);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    column->addWidget(m_view);
    connect(m_page, &QWebEnginePage::loadFinished, this, [this] { emit loaded(); });
    load();
}

MailWebView::~MailWebView() {
    // The page goes before the view that shows it.
    m_view->setPage(nullptr);
    delete m_page;
}

bool MailWebView::imagesAllowed() const {
    return static_cast<RemoteContentGuard*>(m_page->findChild<QWebEngineUrlRequestInterceptor*>())->imagesAllowed;
}

void MailWebView::loadImages() {
    static_cast<RemoteContentGuard*>(m_page->findChild<QWebEngineUrlRequestInterceptor*>())->imagesAllowed = true;
    load();
}

void MailWebView::load() {
    // about:blank as the base: relative links resolve to nothing loadable, and no file: origin.
    m_page->setHtml(m_html, QUrl(QStringLiteral("about:blank")));
}
