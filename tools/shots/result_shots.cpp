// The result screens' states for the screenshots: dashboard (first run, offline, warnings, model
// cost, scanning, credits exhausted), results with every badge kind, an expanded card, the detail
// dialog rendered and as source, remote images blocked, the activity panel, and the search with and
// without hits.
#include "result_shots.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>

#include "components/action_chip.h"
#include "coro_test.h"
#include "fake_seams.h"
#include "quillory_app.h"
#include "results_fixture.h"
#include "screens/result_pages.h"
#include "screens/results/body_panel.h"
#include "screens/results/email_card.h"
#include "screens/results/email_detail_dialog.h"
#include "screens/results/mail_web_view.h"
#include "screens/results/results_screen.h"
#include "screens/results/results_toolbar.h"
#include "screens/shell/main_shell.h"
#include "services/detach.h"
#include "state_rig.h"

using namespace ResultsFixture;

namespace {

// Polls the condition while the event loop runs in turns of 20 ms, so replies and signals can
// arrive meanwhile. A condition that already holds returns at once. A timeout is not reported, so
// a caller that depends on the outcome must check it.
void waitUntil(const std::function<bool()>& condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired()) QTest::qWait(20);
}

// Builds the body for GET /status. The next scan is set 95 minutes after the current time, so it
// lies ahead whenever the pictures are made. The five-argument arg() fills %1 to %5 in one pass,
// and the flags go in as bare true or false to stay JSON booleans.
QByteArray statusJson(bool key, bool accounts, const char* resume, bool autoScan) {
    const QString next = QDateTime::currentDateTime().addSecs(95 * 60).toString(Qt::ISODate);
    return QStringLiteral(
               R"({"api_key_set":%1,"accounts_configured":%2,"accounts_count":1,"auto_scan_enabled":%3,"scan_running":false,
        "total_seen":1284,"interval_hours":4,"next_scan_at":"%4","resume":{"status":"%5","message":""}})")
        .arg(key ? "true" : "false", accounts ? "true" : "false", autoScan ? "true" : "false", next, resume)
        .toUtf8();
}

// The newest run and the main content of the pictures. Its uids are used elsewhere: allBadgeFlags
// names jl1, jl2, jl3, iv2 and iv3, the badges shot corrects rj1, and openDetail is called for iv1
// and jl1. Renaming one here means changing it there too.
QJsonObject showcaseRun() {
    // The remote image matters: the remote-blocked picture waits until the mail view reports
    // blocked content, and this is the mail it opens.
    const QString newsletter = QStringLiteral(
        "<h2 style='color:#0b5394'>Five roles picked for you</h2><p>Hi Ada, these teams are hiring this week.</p>"
        "<img src='https://tracker.example/open.gif' width=1 height=1><ul><li><a href='https://jobs.example/1'>"
        "Senior C++ Engineer — Qt</a></li><li><a href='https://jobs.example/2'>Desktop Lead</a></li></ul>");
    const QJsonArray interviews{
        email("iv1", "INTERVIEW_REQUEST",
              {{"summary", "Northwind wants a 45-minute call with the hiring manager next week."},
               {"company", "Northwind"},
               {"role", "Staff Engineer"}},
              {{"subject", "Interview invitation: Staff Engineer"}, {"sender", "Dana Reyes <dana@northwind.example>"}}),
        email("iv2", "INTERVIEW_REQUEST", {{"summary", "Recruiter asks for your availability."}},
              {{"subject", "Quick chat about the platform team?"}, {"sender", "talent@contoso.example"}}),
        email("iv3", "INTERVIEW_REQUEST", {{"summary", "Onsite confirmed for Thursday."}},
              {{"subject", "Onsite schedule"}, {"sender", "people@fabrikam.example"}})};
    // Job flags address a posting by its place in the jobs array, so the order counts. In jl1,
    // positions 0 and 1 get a flag and position 2 stays plain.
    const QJsonArray listings{
        email("jl1", "JOB_LISTING",
              {{"summary", "Two roles matching your Qt and C++ background."},
               {"salary_mentioned", true},
               {"jobs", QJsonArray{job("Senior C++ Engineer", {{"salary", "€90k–110k"}, {"remote_ok", true}}),
                                   job("Qt Desktop Lead", {{"match_score", 3}}),
                                   job("Embedded Developer", {{"jd_fetched", false}})}}},
              {{"subject", "5 new jobs for you: C++ Engineer"},
               {"sender", "alerts@jobboard.example"},
               {"body_html", newsletter},
               {"links", QJsonArray{"https://jobs.example/1", "https://jobs.example/2"}}}),
        email("jl2", "JOB_LISTING",
              {{"resume_match", false}, {"jobs", QJsonArray{job("Java Architect", {{"match_score", 2}})}}},
              {{"subject", "Java Architect — urgent"}, {"sender", "agency@staffing.example"}}),
        email("jl3", "JOB_LISTING", {{"jobs", QJsonArray{job("Rust Engineer"), job("Tools Engineer")}}},
              {{"subject", "Rust and tooling roles"}, {"sender", "jobs@oxide.example"}})};
    const QJsonArray rejections{
        email("rj1", "REJECTION", {{"summary", "Position filled internally."}},
              {{"subject", "Your application to Globex"}, {"sender", "no-reply@globex.example"}})};
    // Dated an hour back. The literal 000 after zzz stretches milliseconds to six fraction digits,
    // so 123 is written as 123000.
    QJsonObject showcase = run(12, QDateTime::currentDateTime().addSecs(-3600).toString("yyyy-MM-ddTHH:mm:ss.zzz000"),
                               interviews, listings, rejections);
    showcase.insert("usage", QJsonObject{{"model", "claude-haiku-4-5-20251001"},
                                         {"input_tokens", 9'840},
                                         {"output_tokens", 1'920},
                                         {"cache_creation_input_tokens", 3'150},
                                         {"cache_read_input_tokens", 22'050},
                                         {"calls", 9}});
    return showcase;
}

// Has a lower id than the showcase run and a fixed time of 23:50 on the day before, so it falls on
// an earlier date whatever the hour of the rendering.
QJsonObject olderRun() {
    return run(11, QDateTime::currentDateTime().addDays(-1).toString("yyyy-MM-ddT23:50:00"), {}, {},
               {email("old", "REJECTION")});
}

// A fortnight of scans of varied sizes, newest first, for the activity panel.
QList<QJsonObject> activityRuns() {
    // The showcase run comes first with id 12, then the loop adds days 1 to 9 with ids 11 down to
    // 3, ten runs in total. The sizes come from arithmetic on the day and not from random numbers,
    // so they are the same each time.
    QList<QJsonObject> runs{showcaseRun()};
    for (int day = 1; day <= 9; ++day) {
        QJsonArray interviews, listings, rejections, irrelevant;
        // Gives 0 to 2 interviews. The uid holds the day and the index, as in a2-1, and the letter
        // tells the category, so uids stay unique across these runs.
        for (int i = 0; i < day % 3; ++i)
            interviews.append(email(QStringLiteral("a%1-%2").arg(day).arg(i), "INTERVIEW_REQUEST"));
        // Gives 2 to 6 listings in an uneven order: day 1 has 2 + 7 % 5 = 4, day 2 has 2 + 14 % 5
        // = 6, day 5 has 2 + 35 % 5 = 2.
        for (int i = 0; i < 2 + (day * 7) % 5; ++i)
            listings.append(email(QStringLiteral("b%1-%2").arg(day).arg(i), "JOB_LISTING"));
        for (int i = 0; i < day % 2; ++i)
            rejections.append(email(QStringLiteral("c%1-%2").arg(day).arg(i), "REJECTION"));
        // Gives 3 to 6 irrelevant mails; day 3 has 6 and day 4 is back at 3.
        for (int i = 0; i < 3 + day % 4; ++i)
            irrelevant.append(email(QStringLiteral("d%1-%2").arg(day).arg(i), "IRRELEVANT"));
        runs << run(12 - day, QDateTime::currentDateTime().addDays(-day).toString("yyyy-MM-ddT08:00:00"), interviews,
                    listings, rejections, irrelevant);
    }
    return runs;
}

// Moves the visible scroll areas to their end. The maximum is known once the layout has run, so
// the window must be shown first.
void scrollToEnd(QWidget& window) {
    for (QScrollArea* area : window.findChildren<QScrollArea*>())
        if (area->isVisible()) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
}

struct Fixture {
    Fixture(const QString& theme, const QList<QJsonObject>& runs, const QByteArray& status,
            const QMap<QString, QString>& flags = {}, const QMap<QString, QString>& corrections = {})
        : rig(nullptr, [=](FakeBackend& backend) {
              // The routes are handed to the rig's constructor instead of being set afterwards, so
              // the state's first reads can meet them. The lambda captures by value and does not
              // depend on the constructor's arguments staying alive.
              serve(runs, flags, corrections)(backend);
              backend.setRoute("GET /status", FakeResponse::json(200, status));
              backend.setRoute("GET /config",
                               FakeResponse::json(200, QStringLiteral(R"({"theme_mode":"%1"})").arg(theme).toUtf8()));
          }) {
        // The window is built on a state that has finished loading, so a picture does not catch it
        // half filled.
        rig.waitReady();
        window = std::make_unique<QuilloryApp>(*rig.state);
        window->resize(1180, 820);
    }
    // The page is chosen before the shell is built, so the shell starts on it. Page 0 is used for
    // the dashboard pictures and page 1 for the results.
    void shell(int page) {
        rig.state->navigateTo(page);
        window->setContent(new MainShell(*rig.state, nullptr, seams.urls, resultPages(*rig.state, seams.seams())));
    }
    // Null when the current content holds no results screen, as before shell() is called.
    ResultsScreen* results() const { return window->findChild<ResultsScreen*>(); }
    // The member order matters. Members are destroyed in reverse, so the window goes first, while
    // the state and the seams its widgets refer to still exist.
    StateRig rig;
    FakeSeams seams;
    std::unique_ptr<QuilloryApp> window;
};

// Draws the widget into a pixmap and writes it, with the format taken from the .png suffix. The
// folder must exist already, because saving does not create it. False tells the caller to count a
// failure.
bool save(QWidget& widget, const QString& folder, const QString& name) {
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    const bool saved = widget.grab().save(path);
    qInfo().noquote() << (saved ? "wrote" : "FAILED") << path;
    return saved;
}

// Shows the window and lets it settle. Steps that depend on the layout, such as scrolling or
// clicking a chip, need this before them. Calling it again on a shown window costs just the wait.
void show(Fixture& f) {
    f.window->show();
    QTest::qWaitForWindowExposed(f.window.get());
    QTest::qWait(350);  // past the theme's change animation
}

// Two kinds of key: jobFlagKey joins a uid with a job's position, while the interview mails use
// the bare uid. iv1, the third job of jl1 and the second of jl3 are left out, so unmarked entries
// appear beside the marked ones.
QMap<QString, QString> allBadgeFlags() {
    return {{AppState::jobFlagKey("jl1", 0), "applied"},
            {AppState::jobFlagKey("jl1", 1), "applied"},
            {AppState::jobFlagKey("jl2", 0), "not_interested"},
            {AppState::jobFlagKey("jl3", 0), "applied"},
            {"iv2", "responded"},
            {"iv3", "scheduled"}};
}

// Opens a mail's dialog the way a user does, through the card and its view chip. Returns null if
// the page, card or chip is not found or no dialog appears within 3 seconds, so callers must
// check.
EmailDetailDialog* openDetail(Fixture& f, const QString& uid) {
    ResultsScreen* page = f.results();
    EmailCard* card = page ? page->cardOf(uid) : nullptr;
    if (!card) return nullptr;
    // toggle() flips the card, so an already open one must be left alone. jl1 is open by the time
    // its dialog is asked for.
    if (!card->expanded()) card->toggle();
    auto* view = card->findChild<ActionChip*>("viewEmail");
    if (!view) return nullptr;
    QTest::mouseClick(view, Qt::LeftButton);
    EmailDetailDialog* dialog = nullptr;
    // The condition also stores what it finds, so dialog holds the result when the wait ends and
    // stays null after a timeout.
    waitUntil([&] { return (dialog = f.window->findChild<EmailDetailDialog*>()) != nullptr; }, 3000);
    return dialog;
}

}  // namespace

// Each state stands in its own block, so its fixture is gone before the next one is built and
// nothing carries over. The result counts the pictures that could not be saved.
int renderResultShots(const QString& folder) {
    int failures = 0;
    const QByteArray ready = statusJson(true, true, "ready", true);
    for (const QString theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        // Saves the window, or the extra widget when one is given, under the name plus the theme,
        // as in dashboard-offline-dark.png.
        const auto shot = [&](const QString& name, Fixture& f, QWidget* extra = nullptr) {
            show(f);
            if (!save(extra ? *extra : *f.window, folder, name + QLatin1Char('-') + theme)) ++failures;
        };
        {
            // A first run has no scans, no accounts, no resume and automatic scanning off; the API
            // key alone is set.
            Fixture f(theme, {}, statusJson(true, false, "missing", false));
            f.shell(0);
            shot("dashboard-first-run", f);
        }
        {
            Fixture f(theme, {showcaseRun()}, ready);
            // The backend goes offline after the run has loaded, so the dashboard has content to
            // show. The status refresh is awaited because it is the request that meets the lost
            // connection.
            f.rig.backend.setOnline(false);
            awaitTask(f.rig.state->refreshStatus());
            f.shell(0);
            shot("dashboard-offline", f);
        }
        {
            Fixture f(theme, {showcaseRun(), olderRun()}, statusJson(false, false, "missing", true));
            f.shell(0);
            shot("dashboard-warnings", f);
        }
        {
            Fixture f(theme, {showcaseRun(), olderRun()}, ready);
            f.shell(0);
            shot("dashboard-model-cost", f);
        }
        {
            Fixture f(theme, {showcaseRun(), olderRun()}, ready);
            // The status route keeps answering that the scan is running, which holds the state in
            // mid-scan for the picture.
            f.rig.backend.setRoute("POST /scan", FakeResponse::json(200, R"({"ok":true})"));
            f.rig.backend.setRoute("GET /scan/status", FakeResponse::json(200, R"({"running":true,
                "progress":"Classifying email 12 of 40…","error":null})"));
            f.shell(0);
            // Detached and not awaited, since the picture is wanted while the scan is still under
            // way. The wait below ends when the progress text has arrived.
            detach(f.rig.state->startScan(), "shots");
            waitUntil([&] { return f.rig.state->scanProgress().contains("12 of 40"); }, 3000);
            shot("dashboard-scanning", f);
        }
        {
            Fixture f(theme, {showcaseRun(), olderRun()}, ready);
            f.rig.backend.setRoute(
                "POST /scan",
                FakeResponse::json(
                    402,
                    R"({"detail":"Your credit balance is too low to access the Anthropic API. Please go to Plans & Billing to upgrade or purchase credits."})"));
            f.shell(0);
            // Awaited, unlike the running scan: the 402 ends the task, and its error is in the
            // state before the picture is taken.
            awaitTask(f.rig.state->startScan());
            shot("dashboard-credits-exhausted", f);
        }
        {
            Fixture f(theme, activityRuns(), ready, allBadgeFlags());
            f.shell(0);
            show(f);
            // Scrolled after show(), when the scroll range is known. The second show() inside shot
            // leaves the position as it is.
            scrollToEnd(*f.window);
            QTest::qWait(100);
            shot("dashboard-activity", f);
        }
        {
            Fixture f(theme, {showcaseRun(), olderRun()}, ready, allBadgeFlags());
            f.shell(1);
            show(f);
            // "engineer" occurs in several titles and subjects of the showcase run, "kangaroo" in
            // none. The short waits let the list follow the new text.
            f.results()->toolbar().searchField().setText(QStringLiteral("engineer"));
            QTest::qWait(100);
            shot("results-search-hits", f);
            f.results()->toolbar().searchField().setText(QStringLiteral("kangaroo"));
            QTest::qWait(100);
            shot("results-search-none", f);
            f.results()->toolbar().searchField().clear();
        }
        {
            // The last argument corrects rj1 from a rejection to irrelevant, so the corrected
            // state is in the picture too.
            Fixture f(theme, {showcaseRun(), olderRun()}, ready, allBadgeFlags(), {{"rj1", "IRRELEVANT"}});
            f.shell(1);
            shot("results-badges", f);
            show(f);
            f.results()->cardOf("jl1")->toggle();
            QTest::qWait(100);
            shot("results-expanded-card", f);
            EmailDetailDialog* dialog = openDetail(f, "iv1");
            if (dialog) {
                QTest::qWait(150);
                // Passing the dialog as the extra widget makes the picture show the dialog alone,
                // without the window behind it.
                shot("detail-source", f, dialog);
                dialog->close();
            }
            // Lets the closed dialog finish its pending events. openDetail takes the first dialog
            // found under the window, so a leftover one could be mistaken for the new one.
            QTest::qWait(50);
            dialog = openDetail(f, "jl1");
            if (dialog) {
                MailWebView* view = dialog->body().webView();
                // The web view loads in its own time, so the limit is far longer than the 3
                // seconds used elsewhere. The wait ends as soon as the view is visible and has
                // blocked the remote image.
                waitUntil([&] { return view && view->remoteBlocked() && view->isVisible(); }, 30000);
                QTest::qWait(300);
                shot("detail-rendered-remote-blocked", f, dialog);
                // The same dialog is switched from the rendered mail to its source, so both
                // pictures show the same message.
                dialog->body().setShowRendered(false);
                QTest::qWait(100);
                shot("detail-html-source", f, dialog);
                dialog->close();
            }
        }
    }
    return failures;
}
