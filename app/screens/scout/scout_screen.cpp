/*
 * Shows the state of the scout service as a page and sends the user's actions back to the app
 * state. The constructor builds a header that stays, and below it a block that is thrown away and
 * rebuilt. Change signals from the app state and the service, as well as palette and parent
 * changes, lead to render(), which updates the header in place and then calls renderCards(). The
 * page keeps no job list of its own: it reads the service each time, and the one view choice that
 * must outlast a rebuild is m_showSkipped.
 */
#include "screens/scout/scout_screen.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/chip.h"
#include "components/icons.h"
#include "components/plain_label.h"
#include "components/snack_bar.h"
#include "components/spinner.h"
#include "components/warning_box.h"
#include "present/export_rows.h"
#include "present/scout_view.h"
#include "screens/csv_export.h"
#include "screens/run_action.h"
#include "screens/run_query.h"
#include "screens/scout/job_card.h"
#include "screens/scout/job_detail_dialog.h"
#include "screens/scout/stats_bar.h"
#include "services/app_state.h"
#include "theme/theme.h"

using namespace std::chrono_literals;

namespace {

// The index handed to navigateTo(); it has to stay in step with the page order used there.
constexpr int settingsPage = 3;

// Fills the space where the cards would be. The stretches of 1 above and 2 below put the content a
// third of the way down the spare height: of 300 free pixels, 100 go above and 200 below.
QWidget* emptyState(const ScoutView::Empty& empty, const Theme& theme, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("scoutEmpty"));
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    auto* icon = new PlainLabel(box);
    icon->setAlignment(Qt::AlignCenter);
    const QColor faint = withOpacity(theme.color(Role::TextSecondary), 0.4);
    if (empty.running) {
        icon->setText(QStringLiteral("⌛"));
        icon->setStyleSheet(QStringLiteral("font-size: 40px; color: %1;").arg(cssColor(faint)));
    } else {
        icon->setPixmap(makeIcon(Icon::Radar, faint, 48).pixmap(48, 48));
    }
    column->addWidget(icon);
    auto* title = new PlainLabel(empty.title, box);
    title->setObjectName(QStringLiteral("scoutEmptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 500;"));
    column->addWidget(title);
    // The lines share one label, joined by line breaks; with no lines, no label is added.
    if (!empty.lines.isEmpty()) {
        auto* text = new PlainLabel(empty.lines.join(QLatin1Char('\n')), box);
        text->setObjectName(QStringLiteral("scoutEmptyText"));
        text->setAlignment(Qt::AlignCenter);
        text->setProperty("secondary", true);
        text->setStyleSheet(QStringLiteral("font-size: 12px;"));
        column->addWidget(text);
    }
    column->addStretch(2);
    return box;
}

}  // namespace

ScoutScreen::ScoutScreen(AppState& state, Seams seams, QWidget* parent)
    : QWidget(parent), m_state(state), m_seams(seams) {
    setObjectName(QStringLiteral("pageScout"));
    setProperty("page", true);
    // A QWidget subclass with its own meta-object needs this attribute for a background from a
    // style sheet to be painted.
    setAttribute(Qt::WA_StyledBackground);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(12);
    // The header must be built before the first render(), which uses the label, spinner and
    // buttons stored by buildHeader().
    m_column->addWidget(buildHeader());
    connect(&m_state, &AppState::changed, this, &ScoutScreen::render);
    connect(&m_state.scout(), &ScoutService::changed, this, &ScoutScreen::render);
    // The signals report later changes only, so the present state has to be drawn once here.
    render();
}

// Runs once and stores the widgets that render() later shows, hides or enables; the status text
// and the button states are left for render() to set.
QWidget* ScoutScreen::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* radar = new PlainLabel(header);
    radar->setPixmap(makeIcon(Icon::Radar, FixedColors::brandGreen, 28).pixmap(28, 28));
    row->addWidget(radar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new PlainLabel(QStringLiteral("Scout — Daily Job Matches"), header);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    texts->addWidget(title);
    m_status = new PlainLabel(header);
    m_status->setObjectName(QStringLiteral("scoutStatus"));
    m_status->setProperty("secondary", true);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("font-size: 12px;"));
    texts->addWidget(m_status);
    row->addLayout(texts, 1);
    m_spinner = new Spinner(18, header);
    m_spinner->setObjectName(QStringLiteral("scoutSpinner"));
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_run = new QPushButton(QStringLiteral("▶ Run Scout"), header);
    m_run->setObjectName(QStringLiteral("runScout"));
    // Names the button without the arrow glyph that its visible text starts with.
    m_run->setAccessibleName(QStringLiteral("Run Scout"));
    row->addWidget(m_run, 0, Qt::AlignVCenter);
    // The callback is empty because the page shows a run's progress and error from the service's
    // state, through render().
    connect(m_run, &QPushButton::clicked, this, [this] { runAction(this, m_state.runScout(), [](const QString&) {}); });
    m_export = new QPushButton(QStringLiteral("Export CSV…"), header);
    m_export->setObjectName(QStringLiteral("scoutExportCsv"));
    m_export->setProperty("oauth", true);
    row->addWidget(m_export, 0, Qt::AlignVCenter);
    connect(m_export, &QPushButton::clicked, this, &ScoutScreen::exportCsv);
    return header;
}

void ScoutScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Theme colours are written into style sheets and icons as the block is built, so existing
    // widgets cannot pick up a new theme; they have to be built again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) render();
}

void ScoutScreen::exportCsv() {
    const ScoutService& scout = m_state.scout();
    // Scored jobs come first, then reviewed ones. The skipped filter of the page is not applied,
    // so jobs hidden from the cards are exported too.
    const QList<ScoutJob> jobs = scout.scoredJobs() + scout.reviewedJobs();
    writeCsvExport(this, m_seams.files, ExportRows::scoutFileName(),
                   ExportRows::scoutJobs(jobs, scout.feedbackActions(), scout.feedbackJobIds()));
}

// The spinner and the run button swap places: while a run is going the button is hidden, so a
// second run cannot be started from here. Export is enabled when at least one of the two lists it
// writes has a job.
void ScoutScreen::render() {
    const ScoutService& scout = m_state.scout();
    m_status->setText(scout.status());
    m_status->setVisible(!scout.status().isEmpty());
    m_spinner->setVisible(scout.isRunning());
    m_run->setVisible(!scout.isRunning());
    m_export->setEnabled(!scout.scoredJobs().isEmpty() || !scout.reviewedJobs().isEmpty());
    renderCards();
}

void ScoutScreen::renderCards() {
    const ScoutService& scout = m_state.scout();
    const Theme theme = themeOf(this);
    // The old block leaves the layout and is hidden at once, so it never shows beside the new one.
    // It is deleted later, not here, because this call may come from a signal of a widget inside
    // it, such as a card's button, which must still exist when its handler returns.
    if (m_dynamic) {
        m_column->removeWidget(m_dynamic);
        m_dynamic->hide();
        m_dynamic->deleteLater();
    }
    m_dynamic = new QWidget(this);
    auto* column = new QVBoxLayout(m_dynamic);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_column->addWidget(m_dynamic, 1);

    // Setup is checked only while the server is online and no run is going; otherwise the box is
    // left out, whatever the settings hold.
    const std::optional<QString> missing = m_state.serverOnline() && !scout.isRunning()
                                               ? ScoutView::missingSetup(m_state.config(), scout.candidateSettingPath())
                                               : std::nullopt;
    if (missing) {
        auto* setup = new QWidget(m_dynamic);
        setup->setObjectName(QStringLiteral("scoutSetup"));
        auto* rows = new QVBoxLayout(setup);
        rows->setContentsMargins(0, 0, 0, 0);
        auto* box = new WarningBox(*missing, Role::Amber, setup);
        box->setObjectName(QStringLiteral("scoutSetupText"));
        rows->addWidget(box);
        auto* buttons = new QHBoxLayout;
        auto* settings = new QPushButton(QStringLiteral("Open Settings"), setup);
        settings->setObjectName(QStringLiteral("scoutOpenSettings"));
        settings->setProperty("oauth", true);
        connect(settings, &QPushButton::clicked, this, [this] { m_state.navigateTo(settingsPage); });
        buttons->addWidget(settings);
        // The folder button depends on the wording of the message: it appears only if the text
        // contains "scout_profile", so a change to that text in missingSetup() can remove it.
        if (missing->contains(QStringLiteral("scout_profile"))) {
            auto* folder = new QPushButton(QStringLiteral("Open Profile Folder"), setup);
            folder->setObjectName(QStringLiteral("scoutOpenFolder"));
            folder->setProperty("oauth", true);
            // Drops the last part of the path to get the containing folder:
            // "/data/scout/profile.txt" gives "/data/scout". The string is captured by value
            // because the click comes after this method has returned.
            const QString path = QFileInfo(scout.candidateSettingPath()).absolutePath();
            connect(folder, &QPushButton::clicked, this, [this, path] {
                // Creates the folder and any missing parents first, so there is something to open
                // before the file has been set up; an existing folder is left as it is.
                QDir().mkpath(path);
                m_seams.urls.open(QUrl::fromLocalFile(path));
            });
            buttons->addWidget(folder);
        }
        buttons->addStretch(1);
        rows->addLayout(buttons);
        column->addWidget(setup);
    }
    // An error does not end the rendering: the counters and the cards still follow below it.
    if (scout.lastError()) {
        auto* error = new WarningBox(*scout.lastError(), Role::Alert, m_dynamic);
        error->setObjectName(QStringLiteral("scoutError"));
        column->addWidget(error);
    }
    if (scout.stats()) column->addWidget(new StatsBar(*scout.stats(), m_state.modelPrices(), m_dynamic));

    const QList<ScoutJob> scored = scout.scoredJobs();
    const ScoutView::Lists lists = ScoutView::derive(scored, scout.feedbackJobIds(), m_showSkipped);
    // The row depends on the scored jobs, not on those shown. If derive() leaves none to show and
    // counts 3 as skipped, the row still appears with the toggle, which is the way to bring them
    // back.
    if (!scored.isEmpty()) {
        auto* row = new QHBoxLayout;
        auto* count = new PlainLabel(ScoutView::matchCount(static_cast<int>(lists.shown.size())), m_dynamic);
        count->setObjectName(QStringLiteral("scoutMatchCount"));
        count->setProperty("secondary", true);
        count->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 500;"));
        row->addWidget(count);
        if (lists.hiddenSkipped > 0) {
            auto* toggle =
                new ToggleChip(ScoutView::skippedToggle(lists.hiddenSkipped, m_showSkipped), m_showSkipped, m_dynamic);
            toggle->setObjectName(QStringLiteral("scoutSkippedToggle"));
            connect(toggle, &ToggleChip::toggled, this, [this](bool on) {
                m_showSkipped = on;
                // The flag is set first and the rebuild is queued, so the chip finishes handling
                // its own click before render() replaces it. The new chip then starts from the
                // stored flag.
                QMetaObject::invokeMethod(this, &ScoutScreen::render, Qt::QueuedConnection);
            });
            row->addWidget(toggle);
        }
        row->addStretch(1);
        column->addLayout(row);
    }
    if (lists.shown.isEmpty()) {
        // When skipped jobs are already on view, 0 is passed, so the empty state does not speak of
        // them as hidden.
        column->addWidget(emptyState(ScoutView::emptyState(scout.isRunning(), m_showSkipped ? 0 : lists.hiddenSkipped),
                                     theme, m_dynamic),
                          1);
        return;
    }
    // The scroll area is new on each rebuild, so the list starts again at the top.
    auto* scroll = new QScrollArea(m_dynamic);
    scroll->setObjectName(QStringLiteral("scoutCards"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* cards = new QWidget(scroll);
    cards->setProperty("page", true);
    cards->setAttribute(Qt::WA_StyledBackground);
    auto* list = new QVBoxLayout(cards);
    list->setContentsMargins(0, 0, 8, 0);
    list->setSpacing(8);
    // The handler holds a plain pointer to the screen; the cards are its descendants and are
    // destroyed with it.
    const FeedbackHandler feedback = [this](qint64 id, const QString& action) { giveFeedback(id, action); };
    for (const ScoutJob& job : lists.shown) {
        auto* card = new JobCard(job, m_seams.urls, feedback, cards);
        connect(card, &JobCard::opened, this, &ScoutScreen::openDetail);
        list->addWidget(card);
    }
    // Takes the spare height, so a few cards stay at the top instead of being spread out.
    list->addStretch(1);
    scroll->setWidget(cards);
    column->addWidget(scroll, 1);
}

void ScoutScreen::openDetail(const ScoutJob& job) {
    const FeedbackHandler feedback = [this](qint64 id, const QString& action) { giveFeedback(id, action); };
    // The parent is the window, not the card block, so a rebuild of the cards leaves an open
    // dialog alone. The dialog copies the job and deletes itself on closing, which is why no
    // pointer is kept.
    auto* dialog = new JobDetailDialog(job, m_seams.urls, feedback, window());
    // Returns at once instead of waiting for the dialog to close; feedback arrives through the
    // handler.
    dialog->open();
}

// The common end of the card and dialog buttons. The result comes back as a bool: true shows the
// message for the action for 2 seconds, false the failure text for 4, which leaves more time to
// read it. The action is captured by value for that later callback.
void ScoutScreen::giveFeedback(qint64 jobId, const QString& action) {
    runQuery<bool>(
        this, m_state.submitScoutFeedback(jobId, action), [](const QString&) {},
        [this, action](bool saved) {
            SnackBar::show(this, saved ? ScoutView::feedbackMessage(action) : ScoutView::feedbackFailed,
                           saved ? 2000ms : 4000ms);
        });
}
