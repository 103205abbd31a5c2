/*
 * Keeps the signed-in window in step with AppState. The constructor builds the fixed frame once, a
 * rail beside a column that starts with the header bar, and then connects AppState::changed to
 * render. Clicks on the rail, the badge and the retry button call into the state, and render reads
 * the state back and replaces only the parts that differ. Banner, sync strip and page share
 * m_column in that order below the header, so their insert positions depend on one another.
 */
#include "screens/shell/main_shell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/nav_rail.h"
#include "components/plain_label.h"
#include "components/status_dot.h"
#include "components/warning_box.h"
#include "present/shell_text.h"
#include "screens/login/user_badge.h"
#include "screens/run_action.h"
#include "screens/shell/page_placeholder.h"
#include "screens/shell/update_banner.h"
#include "services/app_state.h"
#include "theme/theme.h"

MainShell::PageFactory MainShell::placeholders() {
    return
        [](int index, QWidget* parent) -> QWidget* { return new PagePlaceholder(ShellText::pageTitle(index), parent); };
}

MainShell::MainShell(AppState& state, CloudAuth* auth, UrlOpener& urls, PageFactory pages, QWidget* parent)
    : QWidget(parent), m_state(state), m_urls(urls), m_pages(std::move(pages)) {
    setObjectName(QStringLiteral("mainShell"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_rail = new NavRail({{ShellText::pageTitle(0), Icon::Dashboard},
                          {ShellText::pageTitle(1), Icon::Inbox},
                          {ShellText::pageTitle(2), Icon::Radar},
                          {ShellText::pageTitle(3), Icon::Settings}},
                         this);
    row->addWidget(m_rail);
    auto* divider = new QFrame(this);
    divider->setProperty("vdivider", true);
    row->addWidget(divider);

    auto* area = new QWidget(this);
    area->setProperty("page", true);
    area->setAttribute(Qt::WA_StyledBackground);
    m_column = new QVBoxLayout(area);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_column->addWidget(buildHeader(auth));
    row->addWidget(area, 1);

    connect(m_rail, &NavRail::destinationChosen, this, [this](int index) { m_state.navigateTo(index); });
    connect(m_rail, &NavRail::refreshRequested, this,
            [this] { runAction(this, m_state.refreshStatus(), [](const QString&) {}); });
    // Connected last, because render uses m_rail, m_title, m_dot, m_serverText and m_column
    // without null checks. The direct call below shows the state as it already is, without waiting
    // for a change.
    connect(&m_state, &AppState::changed, this, &MainShell::render);
    render();
}

QWidget* MainShell::buildHeader(CloudAuth* auth) {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("shellHeader"));
    header->setProperty("header", true);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(52);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(20, 0, 12, 0);
    line->setSpacing(8);
    m_title = new PlainLabel(header);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    line->addWidget(m_title);
    line->addStretch(1);
    m_dot = new StatusDot(8, header);
    m_dot->setObjectName(QStringLiteral("serverDot"));
    line->addWidget(m_dot);
    m_serverText = new PlainLabel(header);
    m_serverText->setObjectName(QStringLiteral("serverText"));
    line->addWidget(m_serverText);
    line->addSpacing(12);
    m_badge = new UserBadge(auth, header);
    // The state's sign-out lets the cloud writes under way finish first.
    connect(m_badge, &UserBadge::signOutChosen, this,
            [this] { runAction(this, m_state.signOut(), [](const QString&) {}); });
    line->addWidget(m_badge);
    return header;
}

void MainShell::render() {
    // Forces an out-of-range index onto a real page: with four pages, 7 becomes 3 and -1 becomes
    // 0. renderPage clamps the same way, so rail, title and page agree.
    const int index = std::clamp(m_state.pageIndex(), 0, ShellText::pageCount - 1);
    m_rail->setSelected(index);
    m_title->setText(ShellText::pageTitle(index));
    const ShellText::ServerIndicator server = ShellText::serverIndicator(m_state.serverOnline());
    const QColor colour = themeOf(this).color(server.colour);
    m_dot->setState(colour, server.text);
    m_serverText->setText(server.text);
    m_serverText->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(colour)));
    // The banner goes before the sync strip, which looks at m_banner to find its own place in the
    // column.
    renderBanner();
    renderSyncError();
    renderPage();
}

// A pull that failed leaves this computer without what the user has elsewhere: the strip says so
// until a sync works or the user signs out, and offers the sync again.
void MainShell::renderSyncError() {
    const QString text = m_state.cloudSyncError() ? ShellText::syncFailureText(*m_state.cloudSyncError()) : QString();
    // State changes unrelated to syncing end here, so the strip and its button survive them. The
    // m_syncError test rebuilds a strip that was destroyed while its text stayed the same.
    if (text == m_syncErrorText && (m_syncError || text.isEmpty())) return;
    if (m_syncError) m_syncError->deleteLater();
    // deleteLater leaves the object alive until control returns to the event loop, so the QPointer
    // would still be set; it is cleared by hand.
    m_syncError = nullptr;
    m_syncErrorText = text;
    if (text.isEmpty()) return;
    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("syncError"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 8, 16, 0);
    row->setSpacing(10);
    auto* box = new WarningBox(text, Role::Alert, strip);
    box->setObjectName(QStringLiteral("syncErrorText"));
    row->addWidget(box, 1);
    auto* retry = new QPushButton(ShellText::syncRetryButton(), strip);
    retry->setObjectName(QStringLiteral("syncRetry"));
    retry->setCursor(Qt::PointingHandCursor);
    connect(retry, &QPushButton::clicked, strip, [this, retry] {
        retry->setEnabled(false);
        // A sync that fails again keeps this strip (same text): the button comes back for another try.
        const auto again = [retry] { retry->setEnabled(true); };
        runAction(
            retry, m_state.syncWithCloud(), [again](const QString&) { again(); }, again);
    });
    row->addWidget(retry);
    // The header is item 0. With a banner at 1 the strip goes to 2, otherwise to 1; a banner that
    // arrives later is inserted at 1 and pushes the strip down.
    m_column->insertWidget(m_banner ? 2 : 1, strip);
    m_syncError = strip;
}

void MainShell::renderBanner() {
    const std::optional<UpdateInfo>& info = m_state.updateInfo();
    const bool shown = ShellText::bannerShown(info, m_updateDismissed);
    // Rebuilds only when the version, the critical flag or the notes differ. Reading info relies
    // on bannerShown being false when there is no update, since shown is tested first.
    const bool same = m_banner && shown && m_bannerInfo && m_bannerInfo->version == info->version &&
                      m_bannerInfo->critical == info->critical && m_bannerInfo->notes == info->notes;
    if (same) return;
    // The close button's click reaches this line through render, so the banner must outlive the
    // call; deleting it at once would destroy the button while its signal is still being
    // delivered.
    if (m_banner) m_banner->deleteLater();
    m_banner = nullptr;
    m_bannerInfo.reset();
    if (!shown) return;
    m_bannerInfo = info;
    m_banner = new UpdateBanner(*info, m_urls, [this] {
        m_updateDismissed = true;
        render();
    });
    m_column->insertWidget(1, m_banner);
}

void MainShell::renderPage() {
    const int index = std::clamp(m_state.pageIndex(), 0, ShellText::pageCount - 1);
    // render runs on each state change, so without this return any change would rebuild the page
    // and lose its edits. m_pageIndex starts at -1, which no clamped index equals, so the first
    // call builds a page.
    if (index == m_pageIndex && m_page) return;
    // Only the current page exists: a page's unsaved edits end with it.
    if (m_page) {
        // Taken out of the layout and hidden at once, because the deferred delete would otherwise
        // leave the old page sharing the column with the new one for a while.
        m_column->removeWidget(m_page);
        m_page->hide();
        m_page->deleteLater();
    }
    m_pageIndex = index;
    m_page = m_pages(index, this);
    m_column->addWidget(m_page, 1);
}
