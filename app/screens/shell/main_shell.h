#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "services/update_checker.h"

class AppState;
class CloudAuth;
class NavRail;
class QLabel;
class QVBoxLayout;
class StatusDot;
class UpdateBanner;
class UrlOpener;
class UserBadge;

// The signed-in window's content: navigation rail, header bar (page name, server dot, user badge),
// the update banner, and the one current page. Switching pages discards the previous page.
class MainShell : public QWidget {
    Q_OBJECT

public:
    // Builds the page for an index (0 Dashboard, 1 Results, 2 Scout, 3 Settings).
    using PageFactory = std::function<QWidget*(int index, QWidget* parent)>;
    static PageFactory placeholders();

    MainShell(AppState& state, CloudAuth* auth, UrlOpener& urls, PageFactory pages = placeholders(),
              QWidget* parent = nullptr);

    QWidget* currentPage() const { return m_page; }
    bool updateDismissed() const { return m_updateDismissed; }

private:
    QWidget* buildHeader(CloudAuth* auth);
    void render();
    void renderBanner();
    void renderSyncError();
    void renderPage();

    AppState& m_state;
    UrlOpener& m_urls;
    PageFactory m_pages;
    bool m_updateDismissed = false;
    std::optional<UpdateInfo> m_bannerInfo;

    NavRail* m_rail = nullptr;
    QLabel* m_title = nullptr;
    StatusDot* m_dot = nullptr;
    QLabel* m_serverText = nullptr;
    UserBadge* m_badge = nullptr;
    QVBoxLayout* m_column = nullptr;
    QPointer<UpdateBanner> m_banner;
    QPointer<QWidget> m_syncError;
    QString m_syncErrorText;
    QPointer<QWidget> m_page;
    int m_pageIndex = -1;
};
