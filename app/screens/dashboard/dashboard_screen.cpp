/*
 * Shows the state of the app as one page that is thrown away and rebuilt when something it
 * displays has changed. AppState::changed and palette changes both lead to render, which joins the
 * shown values into one text, compares it with that of the last build, and then builds either the
 * offline panel or the full page. Buttons do not touch the widgets: they call AppState, and the
 * page follows through the next change notice. A value newly shown on the page must therefore also
 * go into render's text, unless its widget follows the state by itself as ActivityPanel does.
 */
#include "screens/dashboard/dashboard_screen.h"

#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "components/icons.h"
#include "components/plain_label.h"
#include "components/snack_bar.h"
#include "components/spinner.h"
#include "components/stat_card.h"
#include "present/cost_text.h"
#include "present/dashboard_text.h"
#include "screens/dashboard/activity_panel.h"
#include "screens/dashboard/dashboard_parts.h"
#include "screens/results/text_bits.h"
#include "screens/run_action.h"
#include "services/app_state.h"

namespace {

// Page numbers handed to AppState::navigateTo; they have to follow the order of the app's pages.
constexpr int settingsPage = 3;
constexpr int resultsPage = 1;

QString seenClearedText() {
    return QStringLiteral("Seen-email memory cleared — next scan will reprocess all emails.");
}

// One ink colours the text and the icon, and at half opacity the border.
QPushButton* outlinedButton(const QString& text, const QString& name, const QColor& ink, Icon icon, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setIcon(makeIcon(icon, ink, 16));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 8px; "
                                         "padding: 10px 18px; background: transparent; }")
                              .arg(cssColor(ink), cssColor(withOpacity(ink, 0.5))));
    return button;
}

}  // namespace

// The state is held by reference and must outlive the screen. The first render is called by hand,
// since the signal tells only of later changes.
DashboardScreen::DashboardScreen(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("dashboardScreen"));
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    connect(&m_state, &AppState::changed, this, &DashboardScreen::render);
    render();
}

// Until the first render m_page is null and palette events are left alone, as the constructor
// builds the page anyway. Afterwards render still compares its text, in which the surface colour's
// name stands for the theme, so a palette event that leaves that colour as it was redraws nothing.
void DashboardScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The page draws with the theme it was built in: a new theme draws it anew.
    if (event->type() == QEvent::PaletteChange && m_page) render();
}

// Compares first and builds second, because change notices can come often and a rebuild replaces
// each widget on the page. In the list below a missing scan error is entered as "\x01", so that it
// differs from an error with empty text. The auto-scan text is worked out for the present moment,
// so it moves on when a notice arrives and not by a timer here.
void DashboardScreen::render() {
    const AppState& s = m_state;
    // Everything the page shows, as one text: a notice that changes none of it redraws nothing.
    QStringList inputs{themeOf(this).colors.surface.name(),
                       QString::number(s.serverOnline()),
                       QString::number(s.loading()),
                       QString::number(s.apiKeySet()),
                       QString::number(s.accountsConfigured()),
                       QString::number(s.resumeReady()),
                       QString::number(s.totalSeen()),
                       QString::number(s.scanning()),
                       s.scanProgress(),
                       s.scanError().value_or(QStringLiteral("\x01")),
                       QString::number(s.autoScanEnabled()),
                       DashboardText::autoScanText(s.intervalHours(), s.nextScanAt(), QDateTime::currentDateTime())};
    // Without results no entry is added, which keeps "no results yet" apart from results with
    // nothing in them, entered as "0/0/0". The page shows just the counts, so the counts are
    // enough.
    if (const std::optional<ScanResults>& latest = s.latestResults())
        inputs << QStringLiteral("%1/%2/%3")
                      .arg(latest->interviews.size())
                      .arg(latest->jobListings.size())
                      .arg(latest->rejections.size());
    // Both cost texts are part of a run's entry, so new model prices redraw the table even when
    // the runs are the same.
    for (const ScanRun& run : s.history())
        inputs << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                      .arg(run.id)
                      .arg(run.runAt)
                      .arg(run.emailsScanned)
                      .arg(run.interviews)
                      .arg(run.jobListings)
                      .arg(run.rejections)
                      .arg(CostText::runCostDetail(run.usage, s.modelPrices()) +
                           CostText::runCost(run.usage, s.modelPrices()));
    // The separator keeps neighbouring values apart: without it "1" and "23" would join to the
    // same text as "12" and "3", and a real change could go unnoticed.
    const QString drawn = inputs.join(QChar(0x1F));
    // The page test matters on the first call, when there is nothing on screen to keep.
    if (m_page && drawn == m_drawn) return;
    m_drawn = drawn;

    // Taken from the old page before it goes and handed to the new scroll bar at the end; 0 when
    // there was no page.
    int scrolled = 0;
    if (m_page) {
        if (auto* old = m_page->findChild<QScrollArea*>()) scrolled = old->verticalScrollBar()->value();
        // The old page leaves the layout first and is hidden before it loses its parent, since a
        // widget without a parent is a window of its own.
        m_outer->removeWidget(m_page);
        m_page->hide();
        m_page->setParent(nullptr);
        // Deleted later and not at once, because a click on one of the page's own widgets may have
        // caused the change that led here, and that widget's handler may still be running.
        m_page->deleteLater();
    }
    auto* holder = new QWidget(this);
    auto* holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(holder);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the page follow the width of the view, so that long warnings wrap and the cards share
    // the room.
    scroll->setWidgetResizable(true);
    auto* page = new QWidget(scroll);
    page->setProperty("page", true);
    page->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 24, 28, 28);
    column->setSpacing(14);
    // While the state is still loading, the normal page is built even though the server is not
    // online yet, so the offline panel does not flash up at the start.
    if (!s.serverOnline() && !s.loading())
        buildOffline(column, page);
    else
        build(column, page);
    scroll->setWidget(page);
    holderColumn->addWidget(scroll);
    m_page = holder;
    m_outer->addWidget(holder);
    scroll->verticalScrollBar()->setValue(scrolled);
}

// Offers the two ways out when the server is not running: ask again, or go to Settings to start
// it. The stretches above and below the panel keep it in the middle of the page.
void DashboardScreen::buildOffline(QVBoxLayout* column, QWidget* page) {
    const Theme theme = themeOf(this);
    auto* panel = new QWidget(page);
    panel->setObjectName(QStringLiteral("offlinePanel"));
    auto* inner = new QVBoxLayout(panel);
    inner->setSpacing(10);
    QLabel* icon = colouredLabel(QStringLiteral("☁"), theme.color(Role::TextSecondary), 48, panel);
    inner->addWidget(icon, 0, Qt::AlignHCenter);
    inner->addWidget(
        colouredLabel(QStringLiteral("Backend server is not running"), theme.color(Role::TextPrimary), 18, panel, 600),
        0, Qt::AlignHCenter);
    inner->addWidget(colouredLabel(QStringLiteral("Go to Settings → Backend Server and tap Start."),
                                   theme.color(Role::TextSecondary), 13, panel),
                     0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* retry = new QPushButton(QStringLiteral("Retry"), panel);
    retry->setObjectName(QStringLiteral("retry"));
    retry->setIcon(makeIcon(Icon::Refresh, Qt::white, 16));
    // The error callback is empty, so this page adds no message of its own; when the status
    // changes, the state's notice redraws it.
    connect(retry, &QPushButton::clicked, this,
            [this] { runAction(this, m_state.refreshStatus(), [](const QString&) {}); });
    QPushButton* settings = outlinedButton(QStringLiteral("Settings"), QStringLiteral("offlineSettings"),
                                           FixedColors::mint, Icon::Settings, panel);
    connect(settings, &QPushButton::clicked, this, [this] { m_state.navigateTo(settingsPage); });
    buttons->addWidget(retry);
    buttons->addWidget(settings);
    buttons->addStretch(1);
    inner->addLayout(buttons);
    column->addStretch(1);
    column->addWidget(panel, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

// Puts the page together from top to bottom. Before the first scan the getting-started card takes
// the place of the warnings, figures and scan buttons, as it covers the same missing settings. The
// history follows below whenever there is one.
void DashboardScreen::build(QVBoxLayout* column, QWidget* page) {
    const AppState& s = m_state;
    // Either a stored run or loaded results end the first-run view. Results with an empty history
    // therefore give the figures and buttons but no table.
    const bool firstRun = s.history().isEmpty() && !s.latestResults();
    const bool canScan = s.apiKeySet() && s.accountsConfigured() && s.resumeReady();
    auto* title = new PlainLabel(QStringLiteral("Dashboard"), page);
    title->setObjectName(QStringLiteral("dashboardTitle"));
    title->setProperty("headline", true);
    column->addWidget(title);
    auto* subtitle = new PlainLabel(QStringLiteral("Email triage overview"), page);
    subtitle->setProperty("secondary", true);
    column->addWidget(subtitle);
    if (!firstRun) {
        if (!s.apiKeySet())
            column->addWidget(warningPanel(QStringLiteral("Anthropic API key is not set. Go to Settings."), page));
        if (!s.accountsConfigured())
            column->addWidget(
                warningPanel(QStringLiteral("Email account credentials are not configured. Go to Settings."), page));
        // This method also runs offline while the state is loading. The resume warning waits until
        // the server is online, so it does not appear too early; the two above do not wait.
        if (s.serverOnline() && !s.resumeReady())
            column->addWidget(warningPanel(
                QStringLiteral("No active resume found — scans are disabled. Add your resume in Settings → Resumes."),
                page));
        buildStats(column, page);
        if (s.autoScanEnabled())
            column->addWidget(
                autoScanBadge(
                    DashboardText::autoScanText(s.intervalHours(), s.nextScanAt(), QDateTime::currentDateTime()), page),
                0, Qt::AlignLeft);
        buildScanControls(column, page, canScan);
    } else {
        // Filled by position, so the order must follow the fields of GettingStarted. Three
        // neighbours are bools, and swapping them would compile and mark the wrong steps as done.
        // The two callbacks start out empty and are set next.
        GettingStarted values{s.apiKeySet(), s.accountsConfigured(), s.resumeReady(),
                              s.scanning(),  s.scanProgress(),       s.scanError()};
        // Set in each case, as the card calls it without a check.
        values.openSettings = [this] { m_state.navigateTo(settingsPage); };
        // Left empty when a scan cannot run, which the card reads as a disabled button.
        if (canScan) values.scan = [this] { scan(); };
        column->addWidget(gettingStartedCard(values, page));
    }
    if (!s.history().isEmpty()) {
        auto* heading = new PlainLabel(QStringLiteral("Recent scans"), page);
        heading->setObjectName(QStringLiteral("recentScans"));
        heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
        column->addWidget(heading);
        column->addWidget(historyTable(
            s.history(), s.modelPrices(),
            [this](qint64 id) {
                // Opening the results page is handed to runAction as a callback and not placed
                // after the call, so that runAction settles when it happens.
                runAction(
                    this, m_state.selectRun(id), [](const QString&) {}, [this] { m_state.navigateTo(resultsPage); });
            },
            page));
        // Takes the state and not values, because it follows history and flags by itself. That is
        // why the flags are not part of render's text.
        column->addWidget(new ActivityPanel(m_state, page));
    }
    // Takes up the spare height, so a short page stays at the top and its parts are not pulled
    // apart.
    column->addStretch(1);
}

// Draws five cards in one row: four counts and the model cost. The email count is the running
// total from the state, while the other three come from the latest results and are 0 when there
// are none.
void DashboardScreen::buildStats(QVBoxLayout* column, QWidget* page) {
    const std::optional<ScanResults>& latest = m_state.latestResults();
    struct Figure {
        QString label;
        qint64 value;
        Role colour;
        QString glyph;
    };
    const Figure figures[] = {
        {QStringLiteral("Emails scanned"), m_state.totalSeen(), Role::BrandGreen, QStringLiteral("✉")},
        {QStringLiteral("Interviews"), latest ? latest->interviews.size() : 0, Role::Success, QStringLiteral("✆")},
        {QStringLiteral("Job listings"), latest ? latest->jobListings.size() : 0, Role::Amber, QStringLiteral("▣")},
        {QStringLiteral("Rejections"), latest ? latest->rejections.size() : 0, Role::Alert, QStringLiteral("⊘")},
    };
    auto* grid = new QGridLayout;
    grid->setSpacing(12);
    // The index is at once the place in `figures`, the grid column and the end of the object name,
    // giving "stat0" to "stat3". A fifth figure needs a higher limit here and a new column for the
    // cost card, which sits in column 4.
    for (int i = 0; i < 4; ++i) {
        auto* card = new StatCard(figures[i].label, QString::number(figures[i].value), figures[i].colour, page);
        card->setObjectName(QStringLiteral("stat%1").arg(i));
        // The sign goes above the card's own content. The cast gives null if the card is not laid
        // out as a column, and the card then simply has no sign.
        if (auto* inner = qobject_cast<QVBoxLayout*>(card->layout()))
            inner->insertWidget(0, colouredLabel(figures[i].glyph, themeOf(this).color(figures[i].colour), 20, card));
        grid->addWidget(card, 0, i);
    }
    // The newest run of the history is the latest scan; its model cost, priced now.
    const std::optional<ModelUsage> usage =
        m_state.history().isEmpty() ? std::nullopt : m_state.history().first().usage;
    // With an empty history `usage` is empty too, and CostText words that case, so the card is
    // there from the start.
    auto* cost =
        new StatCard(QStringLiteral("Model cost"), CostText::runCost(usage, m_state.modelPrices()), Role::Info, page);
    cost->setObjectName(QStringLiteral("statModelCost"));
    cost->setToolTip(CostText::runCostDetail(usage, m_state.modelPrices()));
    if (auto* inner = qobject_cast<QVBoxLayout*>(cost->layout()))
        inner->insertWidget(0, colouredLabel(QStringLiteral("$"), themeOf(this).color(Role::Info), 20, cost));
    grid->addWidget(cost, 0, 4);
    column->addLayout(grid);
}

// A running scan replaces the buttons with a progress panel, so neither a second scan nor a reset
// can be started from here meanwhile.
void DashboardScreen::buildScanControls(QVBoxLayout* column, QWidget* page, bool canScan) {
    if (m_state.scanning()) {
        auto* panel = new QFrame(page);
        panel->setObjectName(QStringLiteral("progressPanel"));
        panel->setProperty("card", true);
        auto* row = new QHBoxLayout(panel);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(14);
        row->addWidget(new Spinner(24, panel));
        auto* texts = new QVBoxLayout;
        texts->addWidget(
            colouredLabel(QStringLiteral("Scanning…"), themeOf(this).color(Role::TextPrimary), 14, panel, 600));
        QLabel* progress = colouredLabel(m_state.scanProgress(), themeOf(this).color(Role::TextSecondary), 12, panel);
        progress->setObjectName(QStringLiteral("scanProgress"));
        texts->addWidget(progress);
        row->addLayout(texts, 1);
        column->addWidget(panel);
        // Leaves before the error banner as well, so the error of an earlier scan is not shown
        // beside the progress of a new one.
        return;
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* scanButton = new QPushButton(QStringLiteral("Scan Inbox Now"), page);
    scanButton->setObjectName(QStringLiteral("scanNow"));
    scanButton->setIcon(makeIcon(Icon::Radar, Qt::white, 18));
    // The button stays visible but disabled while the key, the accounts or the resume are missing;
    // the warnings higher up say which.
    scanButton->setEnabled(canScan);
    connect(scanButton, &QPushButton::clicked, this, &DashboardScreen::scan);
    QPushButton* reset = outlinedButton(QStringLiteral("Reset Seen Emails"), QStringLiteral("resetSeen"),
                                        themeOf(this).color(Role::TextSecondary), Icon::Refresh, page);
    reset->setToolTip(
        QStringLiteral("Clears seen-email memory so the next scan re-fetches everything.\n"
                       "Scan history and results are kept."));
    connect(reset, &QPushButton::clicked, this, &DashboardScreen::confirmReset);
    row->addWidget(scanButton);
    row->addWidget(reset);
    row->addStretch(1);
    column->addLayout(row);
    if (const std::optional<QString>& error = m_state.scanError()) column->addWidget(errorBanner(*error, page));
}

void DashboardScreen::scan() {
    // A scan that cannot start leaves its text in the state's scan error, which this page shows.
    runAction(this, m_state.startScan(), [](const QString&) {});
}

// Asks before clearing. The dialog belongs to the window and not to the page, because render may
// replace the page while the question is open.
void DashboardScreen::confirmReset() {
    auto* dialog = new ResetConfirmation(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DashboardScreen> screen(this);
    // The screen is the connection's context, so Qt drops the connection if the screen is
    // destroyed before the user answers.
    connect(dialog, &QDialog::accepted, this, [this] {
        // An answer given while this screen is not visible is ignored, and nothing is cleared.
        if (!isVisible()) return;
        runAction(this, m_state.resetSeenEmails(), [](const QString&) {});
        SnackBar::show(window(), seenClearedText());
    });
    // Returns at once, unlike exec, so the page goes on receiving changes. That is why the answer
    // comes by signal and the dialog is on the heap, deleting itself when closed.
    dialog->open();
}
