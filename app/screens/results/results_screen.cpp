/*
 * Shows the emails of one scan run and keeps the page in step with the app state. Each state
 * change and each edit of the search text ends in render(), which renews the strip if its
 * signature moved, syncs the model, then shows either the card column or an empty message. The
 * column gets its widgets from createRow and updateRow, while m_memory keeps what was expanded or
 * seen, so a rebuilt card starts as it was left. A theme change takes its own path, because it
 * must redraw rows whose data stayed the same. Exports read the state, not the rows, so the search
 * text does not narrow them.
 */
#include "screens/results/results_screen.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "components/plain_label.h"
#include "components/snack_bar.h"
#include "present/export_rows.h"
#include "screens/csv_export.h"
#include "screens/results/card_column.h"
#include "screens/results/email_card.h"
#include "screens/results/email_detail_dialog.h"
#include "screens/results/history_strip.h"
#include "screens/results/results_toolbar.h"
#include "screens/results/section_parts.h"
#include "screens/results/text_bits.h"
#include "screens/run_action.h"
#include "screens/run_query.h"
#include "services/api_client.h"
#include "services/app_state.h"

namespace {

// The run the page shows: the one chosen in the strip, else the newest.
std::optional<qint64> displayedRunId(const AppState& state) {
    if (state.selectedRunId()) return state.selectedRunId();
    if (!state.history().isEmpty()) return state.history().first().id;
    // No choice and an empty history: the export then keeps a default run and passes no id for the
    // file name.
    return std::nullopt;
}

// Every run of the history with its emails, oldest first; one that does not load fails the export,
// which would otherwise be silently incomplete.
QCoro::Task<QList<ExportRows::RunEmails>> loadAllRuns(ApiClient& api, QList<ScanRun> history) {
    // `history` is taken by value because the coroutine needs it across every wait; `api` is only
    // a reference and must outlive the task. The history starts with the newest run, so walking it
    // backwards gives oldest first. Runs load one after another, each request starting when the
    // one before has answered.
    QList<ExportRows::RunEmails> runs;
    for (auto it = history.crbegin(); it != history.crend(); ++it) {
        std::optional<ScanResults> results = co_await api.getResultsForRun(it->id);
        // The throw ends up in runQuery's catch, so its text reaches the failure callback and the
        // runs loaded so far are dropped before any file is written.
        if (!results) throw std::runtime_error("scan " + std::to_string(it->id) + " could not be loaded");
        runs.append({*it, std::move(*results)});
    }
    co_return runs;
}

}  // namespace

ResultsScreen::ResultsScreen(AppState& state, Seams seams, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_files(seams.files),
      m_context{state, seams.urls, seams.clipboard, [this](const EmailItem& email, Role colour, QWidget* over) {
                    // m_context is read when a card asks for the dialog, not while the initialiser
                    // around this lambda is still building it.
                    EmailDetailDialog::show(email, colour, m_context, over);
                }} {
    setObjectName(QStringLiteral("resultsScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("resultsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);
    auto* page = new QWidget(m_scroll);
    page->setProperty("page", true);
    page->setAttribute(Qt::WA_StyledBackground);
    m_content = new QVBoxLayout(page);
    m_content->setContentsMargins(28, 24, 28, 28);
    m_content->setSpacing(14);
    auto* title = new PlainLabel(QStringLiteral("Results"), page);
    title->setObjectName(QStringLiteral("resultsTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
    m_content->addWidget(title);
    m_toolbar = new ResultsToolbar(page);
    // Ctrl+F / ⌘F from anywhere on the page, not only from inside the toolbar.
    auto* find = new QShortcut(QKeySequence::Find, this);
    // The default context would answer anywhere in the window; this one needs the focus on the
    // page or a child of it.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, m_toolbar, &ResultsToolbar::focusSearch);
    m_content->addWidget(m_toolbar);
    connect(m_toolbar, &ResultsToolbar::queryChanged, this, &ResultsScreen::search);
    connect(m_toolbar, &ResultsToolbar::exportRequested, this, &ResultsScreen::exportCsv);

    m_empty = new QWidget(page);
    m_empty->setObjectName(QStringLiteral("resultsEmpty"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(0, 60, 0, 0);
    m_emptyGlyph = new PlainLabel(m_empty);
    m_emptyGlyph->setStyleSheet(QStringLiteral("font-size: 40px;"));
    m_emptyTitle = new PlainLabel(m_empty);
    m_emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    m_emptyTitle->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    m_emptyText = new PlainLabel(m_empty);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setProperty("secondary", true);
    for (QLabel* label : {m_emptyGlyph, m_emptyTitle, m_emptyText}) emptyColumn->addWidget(label, 0, Qt::AlignHCenter);
    m_content->addWidget(m_empty);

    m_column = new CardColumn(
        m_model, *m_scroll, [this](const ResultsModel::Row& row, QWidget* parent) { return createRow(row, parent); },
        [this](QWidget* widget, const ResultsModel::Row& row) { updateRow(widget, row); }, page);
    m_content->addWidget(m_column);
    // Takes the spare height, so a short list stays at the top.
    m_content->addStretch(1);
    m_scroll->setWidget(page);

    connect(&m_state, &AppState::changed, this, &ResultsScreen::render);
    // A flag the backend refused is already back to its old value; the user learns why.
    connect(&m_state, &AppState::flagRefused, this,
            [this](const QString&, const QString& message) { SnackBar::show(window(), message); });
    // Comes last because render() uses the toolbar, the empty message and the column, and the
    // state may already hold results that no later notice would announce.
    render();
}

// The cast turns both a missing widget and a row of another kind into null.
EmailCard* ResultsScreen::cardOf(const QString& uid) const {
    return qobject_cast<EmailCard*>(m_column->widgetAt(m_model.rowOf(uid)));
}

QWidget* ResultsScreen::createRow(const ResultsModel::Row& row, QWidget* parent) {
    switch (row.kind) {
        case ResultsModel::Kind::Section:
            return new SectionHeader(row.title, row.colour, row.count, parent);
        case ResultsModel::Kind::JdBar:
            return new JdFetchBar(row.jd, parent);
        case ResultsModel::Kind::Email:
            break;
    }
    // An unknown uid yields the default marks: collapsed and not seen.
    const Memory memory = m_memory.value(row.key);
    auto* card = new EmailCard(row.email, row.colour, m_context, memory.expanded, memory.seen, parent);
    connect(card, &EmailCard::toggled, this, [this](const QString& uid, bool expanded, bool seen) {
        // Kept per uid outside the card, since a card exists only in or near the view and is built
        // again from these marks.
        m_memory.insert(uid, {expanded, seen});
        m_column->relayout();
    });
    return card;
}

// Passes on only what can change in place. A section keeps the title and colour it was built with,
// so a row that differs in those needs a new widget.
void ResultsScreen::updateRow(QWidget* widget, const ResultsModel::Row& row) {
    if (auto* card = qobject_cast<EmailCard*>(widget))
        card->refresh(row.email);
    else if (auto* header = dynamic_cast<SectionHeader*>(widget))
        header->setCount(row.count);
    else if (auto* bar = dynamic_cast<JdFetchBar*>(widget))
        bar->setCounts(row.jd);
}

// Rebuilds the strip only when the selection or a run's id, time or count text changed; other
// notices leave the existing widget alone. Zero is reserved for "must rebuild", which changeEvent
// uses.
void ResultsScreen::renderStrip() {
    const QList<ScanRun>& runs = m_state.history();
    // has_value() is hashed too, so that no selection and a selected id of -1 give different
    // input.
    size_t signature = qHashMulti(0, m_state.selectedRunId().value_or(-1), m_state.selectedRunId().has_value());
    for (const ScanRun& run : runs) signature = qHashMulti(signature, run.id, run.runAt, ResultsText::runCount(run));
    if (m_strip && signature == m_stripSignature && m_stripSignature != 0) return;
    m_stripSignature = signature;
    if (m_strip) {
        // Deletion is deferred because a click inside the strip can lead here through selectRun
        // and the state's notice, while the strip's own handler is still running. Removing the
        // parent takes it out of the layout at once, so the index used below stays right.
        m_strip->hide();
        m_strip->setParent(nullptr);
        m_strip->deleteLater();
    }
    m_strip = nullptr;
    if (runs.isEmpty()) return;
    m_strip = new HistoryStrip(
        runs, m_state.selectedRunId(),
        [this](std::optional<qint64> id) { runAction(this, m_state.selectRun(id), [](const QString&) {}); },
        m_scroll->widget());
    // Index 2 is the place after the title (0) and the toolbar (1); anything inserted above them
    // must move this number.
    m_content->insertWidget(2, m_strip);
}

void ResultsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The strip, the headers and the cards draw with the theme they were built in.
    if (event->type() != QEvent::PaletteChange || !m_column) return;
    // The surface colour stands for the whole theme: a palette change that leaves it alone redraws
    // nothing. m_drawnSurface starts invalid, so the first palette change after construction does
    // redraw.
    const QColor surface = themeOf(this).colors.surface;
    if (surface == m_drawnSurface) return;
    m_drawnSurface = surface;
    // Without the reset the signature would still match and the strip would keep its old colours.
    // The rows need redrawAll for the same reason, as sync signals only differences in data.
    m_stripSignature = 0;
    renderStrip();
    m_model.redrawAll();
}

// setQuery alone changes nothing on screen; the sync inside render() applies it.
void ResultsScreen::search(const QString& query) {
    m_model.setQuery(query);
    render();
}

void ResultsScreen::render() {
    renderStrip();
    m_model.sync(m_state);
    const std::optional<ScanResults>& results = m_state.displayedResults();
    const bool none = !results || results->isEmpty();
    // Valid only after the sync above, since it reads the model's fresh row count. Example: three
    // emails all hidden by their flags give no rows with or without search words, so noMatch stays
    // false and the page says there are no relevant emails, even during a search.
    const bool allHidden = !none && m_model.rowCount() == 0;
    // Nothing found, as opposed to nothing there: the search hid emails that would show without it.
    const bool noMatch = allHidden && m_model.searching() && !ResultsModel::rowsOf(m_state).isEmpty();
    m_empty->setVisible(none || allHidden);
    m_column->setVisible(!none && !allHidden);
    // A non-empty history is enough, because "All scans" has something to export even when the
    // displayed run is empty.
    m_toolbar->exportButton().setEnabled(!m_state.history().isEmpty() || !none);
    // Tested before allHidden, which is also true whenever noMatch is.
    if (noMatch) {
        m_emptyGlyph->setText(QStringLiteral("⌕"));
        m_emptyTitle->setText(ResultsText::noMatchTitle(m_toolbar->searchField().text()));
        m_emptyText->setText(QStringLiteral("Try other words, or clear the search."));
        // The allHidden case hides this label, so the other two must show it again.
        m_emptyText->show();
    } else if (none) {
        m_emptyGlyph->setText(QStringLiteral("✉"));
        m_emptyTitle->setText(QStringLiteral("No results yet"));
        m_emptyText->setText(QStringLiteral("Run a scan from the Dashboard."));
        m_emptyText->show();
    } else if (allHidden) {
        m_emptyGlyph->setText(QStringLiteral("▭"));
        m_emptyTitle->setText(QStringLiteral("No relevant emails in this scan"));
        m_emptyText->hide();
    }
}

void ResultsScreen::exportCsv(bool allRuns) {
    const std::optional<qint64> shownId = displayedRunId(m_state);
    const QString path = askExportPath(this, m_files, ExportRows::resultsFileName(allRuns ? std::nullopt : shownId));
    // An empty path ends the export before anything is loaded.
    if (path.isEmpty()) return;
    if (!allRuns) {
        ExportRows::RunEmails shown;
        // If the id is not in the history, `run` keeps its defaults and the emails are still
        // exported.
        if (shownId)
            for (const ScanRun& run : m_state.history())
                if (run.id == *shownId) shown.run = run;
        shown.results = m_state.displayedResults().value_or(ScanResults{});
        writeCsvTo(this, path, ExportRows::results({shown}, m_state.flags(), m_state.corrections()));
        return;
    }
    runQuery<QList<ExportRows::RunEmails>>(
        this, loadAllRuns(m_state.api(), m_state.history()),
        [this](const QString& reason) { SnackBar::show(window(), exportFailedText(reason)); },
        [this, path](QList<ExportRows::RunEmails> runs) {
            // Flags and corrections are read once all runs have loaded, so a change made during
            // the loading is in the file.
            writeCsvTo(this, path, ExportRows::results(runs, m_state.flags(), m_state.corrections()));
        });
}
