#include "screens/results/mail_web_view.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "platform/seams.h"
#include "present/mail_html.h"
#include "screens/results/mail_page.h"

namespace {
// The backend keeps at most this much of an email's HTML; more would not fit the engine's
// data-URL load anyway.
constexpr qsizetype htmlLimit = 150'000;
}  // namespace

MailWebView::MailWebView(const QString& html, UrlOpener& urls, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mailWebView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    m_page = MailPage::take();
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    // A reused page still holds the last frame of the email before; nothing shows until this one is in.
    m_view->hide();
    column->addWidget(m_view);
    connect(m_page, &MailPage::emailLoaded, this, [this] {
        m_view->show();
        emit loaded();
    });
    // The page may serve a later email after this view is gone; what it hands out checks the view.
    QPointer<MailWebView> self(this);
    MailPage::Owner owner;
    owner.openLink = [self, &urls](const QUrl& url) {
        if (self) urls.open(url);
    };
    owner.remoteBlocked = [self] {
        if (!self || self->m_remoteBlocked) return;
        self->m_remoteBlocked = true;
        emit self->remoteContentBlocked();
    };
    m_page->showEmail(MailHtml::wrapForLightRendering(html.left(htmlLimit)), std::move(owner));
}

MailWebView::~MailWebView() {
    // The page leaves the view before the view goes, and is parked for the next email.
    disconnect(m_page, nullptr, this, nullptr);
    m_view->setPage(nullptr);
    MailPage::park(m_page);
}

bool MailWebView::imagesAllowed() const {
    return m_page->imagesAllowed();
}

void MailWebView::loadImages() {
    m_page->reloadWithImages();
}
