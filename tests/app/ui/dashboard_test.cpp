/*
 * Runs the dashboard screen against a fake backend and checks what it shows and which requests and
 * page changes its buttons cause. Each test builds a Dash, which loads the app state from canned
 * runs and a canned status reply, then shows the screen on top of that state. Widgets are looked
 * up by object name and counted as present only if they are visible within the screen, because a
 * redraw replaces them. Changes that arrive through the event loop are polled with the QTRY
 * macros, so a test must pass its ready check first and wait after each such step.
 */
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "components/snack_bar.h"
#include "components/stat_card.h"
#include "coro_test.h"
#include "results_fixture.h"
#include "screens/dashboard/dashboard_parts.h"
#include "screens/dashboard/dashboard_screen.h"
#include "services/app_state.h"
#include "state_rig.h"

using namespace ResultsFixture;

namespace {

// Builds the body of a GET /status reply by pasting text. The next argument goes in as raw JSON,
// so a string value must bring its own quotes, while the default gives a JSON null. The fixed
// total_seen of 42 and interval of 4 hours are values that tests below expect to see on the page.
QByteArray status(bool apiKey, bool accounts, const char* resume, bool autoScan = false,
                  const QByteArray& next = "null") {
    return QByteArray(R"({"api_key_set":)") + (apiKey ? "true" : "false") + R"(,"accounts_configured":)" +
           (accounts ? "true" : "false") + R"(,"accounts_count":1,"auto_scan_enabled":)" +
           (autoScan ? "true" : "false") +
           R"(,"scan_running":false,"total_seen":42,"interval_hours":4,"next_scan_at":)" + next +
           R"(,"resume":{"status":")" + resume + R"(","message":""}})";
}

// One interview request, two job listings and no rejections, so the stat cards after the first
// must read 1, 2 and 0.
QJsonObject someRun() {
    return run(5, "2025-03-04T09:15:22.000000", {email("i", "INTERVIEW_REQUEST")},
               {email("l1", "JOB_LISTING"), email("l2", "JOB_LISTING")}, {});
}

struct Dash {
    // The lambda copies the runs and the status, so it does not depend on the caller's
    // temporaries.
    Dash(const QList<QJsonObject>& runs, const QByteArray& statusJson)
        : rig(nullptr, [runs, statusJson](FakeBackend& backend) {
              serve(runs)(backend);
              backend.setRoute("GET /status", FakeResponse::json(200, statusJson));
          }) {
        // The state finishes loading before the screen is built on it, so tests start from a
        // loaded page. If loading failed, the wait for the window further down is skipped and
        // ready stays false.
        ready = rig.waitReady();
        screen = std::make_unique<DashboardScreen>(*rig.state);
        screen->resize(1000, 800);
        screen->show();
        ready = ready && QTest::qWaitForWindowExposed(screen.get());
    }
    // Texts come in the order findChildren meets the labels, and the tests compare whole lists, so
    // the order of the warnings matters as well as their wording.
    QStringList warnings() const {
        QStringList texts;
        for (QLabel* label : screen->findChildren<QLabel*>("warningText"))
            if (label->isVisibleTo(screen.get())) texts << label->text();
        return texts;
    }
    // Only what is on the page now: a redrawn page's old widgets linger until the event loop.
    template <typename T>
    T* find(const char* name) const {
        for (T* widget : screen->findChildren<T*>(QString::fromLatin1(name)))
            if (widget->isVisibleTo(screen.get())) return widget;
        // Null is an ordinary answer here: tests use it to prove that a part of the page is
        // absent.
        return nullptr;
    }
    // Declared before the screen, so it is destroyed after it: the screen is built on a reference
    // to this rig's state.
    StateRig rig;
    std::unique_ptr<DashboardScreen> screen;
    bool ready = false;
};

// Unlike warnings(), this does not filter by visibility, so it lists every snack bar that is still
// a child of the screen.
QStringList snacks(const Dash& dash) {
    QStringList texts;
    for (SnackBar* bar : dash.screen->findChildren<SnackBar*>()) texts << bar->text();
    return texts;
}

}  // namespace

// A slot ending in _data fills the table for the test of the same name, which then runs once per
// row with a fresh Dash.
class DashboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt by default quits the application once its last visible window closes, and here windows
    // come and go within one process.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void warningsByState_data() {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<bool>("scanEnabled");
        QTest::newRow("all set") << status(true, true, "ready") << QStringList{} << true;
        // The key alone is missing, which already disables the scan button although accounts and
        // resume are fine.
        QTest::newRow("no key") << status(false, true, "ready")
                                << QStringList{"Anthropic API key is not set. Go to Settings."} << false;
        QTest::newRow("nothing")
            << status(false, false, "missing")
            << QStringList{"Anthropic API key is not set. Go to Settings.",
                           "Email account credentials are not configured. Go to Settings.",
                           "No active resume found — scans are disabled. Add your resume in Settings → Resumes."}
            << false;
    }
    void warningsByState() {
        // This local hides the status() helper for the rest of the method, so the Dash below gets
        // the row's bytes.
        QFETCH(QByteArray, status);
        QFETCH(QStringList, warnings);
        QFETCH(bool, scanEnabled);
        Dash dash({someRun()}, status);
        QVERIFY(dash.ready);
        QCOMPARE(dash.warnings(), warnings);
        QCOMPARE(dash.find<QPushButton>("scanNow")->isEnabled(), scanEnabled);
        // The first card shows total_seen from the status reply; the other three count the emails
        // of someRun() by kind.
        QCOMPARE(dash.find<StatCard>("stat0")->value(), QStringLiteral("42"));
        QCOMPARE(dash.find<StatCard>("stat1")->value(), QStringLiteral("1"));
        QCOMPARE(dash.find<StatCard>("stat2")->value(), QStringLiteral("2"));
        QCOMPARE(dash.find<StatCard>("stat3")->value(), QStringLiteral("0"));
    }

    void offlineAfterLoadingOnly() {
        Dash dash({someRun()}, status(true, true, "ready"));
        QVERIFY(dash.ready);
        QVERIFY(!dash.find<QWidget>("offlinePanel"));
        // Switching the backend off tells the state nothing by itself. The refresh below makes the
        // request that fails, and only then can the panel appear.
        dash.rig.backend.setOnline(false);
        awaitTask(dash.rig.state->refreshStatus());
        QTRY_VERIFY(dash.find<QWidget>("offlinePanel"));
        QVERIFY(!dash.find<QPushButton>("scanNow"));
        QVERIFY(dash.warnings().isEmpty());  // the resume warning waits for the server
        QTest::mouseClick(dash.find<QPushButton>("offlineSettings"), Qt::LeftButton);
        // The page index is only state here, as no other screen is built, so the dashboard stays
        // up and its retry button can still be clicked.
        QCOMPARE(dash.rig.state->pageIndex(), 3);
        // The backend must be back before the click, or the retry would meet the same failure.
        dash.rig.backend.setOnline(true);
        QTest::mouseClick(dash.find<QPushButton>("retry"), Qt::LeftButton);
        QTRY_VERIFY(!dash.find<QWidget>("offlinePanel"));
    }

    // With no runs the steps take the place of the stat cards, the history and the warnings. The
    // missing key therefore shows up as step 1 not being done.
    void firstRunShowsOnlyTheSteps() {
        Dash dash({}, status(false, true, "ready"));
        QVERIFY(dash.ready);
        QVERIFY(dash.find<QWidget>("gettingStarted"));
        QVERIFY(dash.warnings().isEmpty());
        QVERIFY(!dash.find<StatCard>("stat0"));
        QVERIFY(!dash.find<QWidget>("historyTable"));
        QCOMPARE(dash.find<QWidget>("step1")->property("done").toBool(), false);
        // A property that does not exist also reads as false, so this true value shows that the
        // steps really carry one named "done".
        QCOMPARE(dash.find<QWidget>("step2")->property("done").toBool(), true);
        QCOMPARE(dash.find<QWidget>("step2")->findChild<QLabel*>("stepDescription")->text(),
                 QStringLiteral("Email account configured."));
        QTest::mouseClick(dash.find<QPushButton>("openSettings"), Qt::LeftButton);
        QCOMPARE(dash.rig.state->pageIndex(), 3);
    }

    void scanErrorBanners_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("detail");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("credits") << 500 << QByteArray("Your credit balance is too low; visit Plans & Billing")
                                 << "API Credits Exhausted"
                                 << "credit balance is too low";
        // The expected text shares nothing with the detail "busy", so for this status code the
        // message has to come from the app.
        QTest::newRow("already running") << 409 << QByteArray("busy") << "Scan Error"
                                         << "A scan is already running.";
    }
    void scanErrorBanners() {
        QFETCH(int, code);
        QFETCH(QByteArray, detail);
        QFETCH(QString, title);
        QFETCH(QString, text);
        Dash dash({someRun()}, status(true, true, "ready"));
        QVERIFY(dash.ready);
        // The detail is pasted into the JSON unescaped, so a row's text must not contain double
        // quotes or backslashes.
        dash.rig.backend.setRoute("POST /scan", FakeResponse::json(code, R"({"detail":")" + detail + R"("})"));
        QTest::mouseClick(dash.find<QPushButton>("scanNow"), Qt::LeftButton);
        QTRY_VERIFY(dash.find<QLabel>("errorTitle"));
        QCOMPARE(dash.find<QLabel>("errorTitle")->text(), title);
        QVERIFY(dash.find<QLabel>("errorText")->text().contains(text));
        // A failed request must also end the scanning state, not just show the banner.
        QVERIFY(!dash.rig.state->scanning());
    }

    void autoScanBadgeFallsBack() {
        // The inner quotes make this a valid JSON string that cannot be read as a time. The badge
        // must then fall back to the interval from the status reply, 4 hours.
        Dash dash({someRun()}, status(true, true, "ready", true, R"("not a time")"));
        QVERIFY(dash.ready);
        auto* badge = dash.find<QWidget>("autoScanBadge");
        QVERIFY(badge);
        QCOMPARE(badge->findChild<QLabel*>("autoScanText")->accessibleName(),
                 QStringLiteral("Auto-scan every 4h  ·  Scheduled every 4h"));
    }

    void historyRowOpensItsRun() {
        QJsonObject older = run(4, "2025-03-04T09:15", {}, {}, {email("old", "REJECTION")});
        Dash dash({someRun(), older}, status(true, true, "ready"));
        QVERIFY(dash.ready);
        const QList<QWidget*> rows = dash.screen->findChildren<QWidget*>("historyRow");
        // Hidden rows would be counted too, so exactly 2 also means that no earlier page left rows
        // behind.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->findChild<QLabel*>("historyDate")->text(), QStringLiteral("2025-03-04  09:15"));
        // A time without seconds is shown just as it came, while the full timestamp above is cut
        // to date, hour and minute.
        QCOMPARE(rows[1]->findChild<QLabel*>("historyDate")->text(), QStringLiteral("2025-03-04T09:15"));
        // Clicks the second row on purpose: run 4 is not the newest, so the checks below cannot
        // pass just because the latest run is on display.
        QTest::mouseClick(rows[1], Qt::LeftButton);
        QTRY_COMPARE(dash.rig.state->pageIndex(), 1);
        QCOMPARE(dash.rig.state->selectedRunId(), std::optional<qint64>(4));
        QCOMPARE(dash.rig.state->displayedResults()->rejections.first().uid, QStringLiteral("old"));
    }

    void historyAndTheLatestScanShowTheirEstimatedModelCost() {
        QJsonObject latest = someRun();
        // At the list prices: 0.004 + 0.0025 + 0.0025 + 0.0008 dollars.
        latest.insert("usage", QJsonObject{{"model", "claude-haiku-4-5-20251001"},
                                           {"input_tokens", 4000},
                                           {"output_tokens", 500},
                                           {"cache_creation_input_tokens", 2000},
                                           {"cache_read_input_tokens", 8000},
                                           {"calls", 4}});
        // Has usage but a model without a known price, which must read "No price". The next run
        // has no usage at all and must read as a dash.
        QJsonObject unpriced = run(4, "2025-03-03T09:00", {}, {}, {email("u", "REJECTION")});
        unpriced.insert("usage", QJsonObject{{"model", "claude-unlisted"}, {"input_tokens", 10}, {"calls", 1}});
        const QJsonObject older = run(3, "2025-03-02T09:00", {}, {}, {email("o", "REJECTION")});
        Dash dash({latest, unpriced, older}, status(true, true, "ready"));
        QVERIFY(dash.ready);

        // Skips rows that are no longer visible, since the price change further down redraws the
        // page and old rows may still exist for a while.
        const auto costs = [&] {
            QStringList texts;
            for (QWidget* row : dash.screen->findChildren<QWidget*>("historyRow"))
                if (row->isVisibleTo(dash.screen.get())) texts << row->findChild<QLabel*>("historyCost")->text();
            return texts;
        };
        QCOMPARE(costs(), (QStringList{"≈ $0.0098", "No price", "—"}));
        StatCard* figure = dash.find<StatCard>("statModelCost");
        QVERIFY(figure);
        QCOMPARE(figure->value(), QStringLiteral("≈ $0.0098"));
        QVERIFY(figure->toolTip().contains("4 model call(s): 4,000 input, 500 output"));
        QVERIFY(figure->toolTip().contains("estimate"));

        // A new price redraws the page at once.
        dash.rig.state->prices().setPrice("claude-haiku-4-5-20251001", ModelPrice{100, 100, 100, 100});
        // The new page is shown by the event loop: until then nothing is found.
        const auto figureText = [&dash] {
            // Looked up anew on each poll, because the card found earlier belongs to the page
            // being replaced.
            StatCard* card = dash.find<StatCard>("statModelCost");
            return card ? card->value() : QString();
        };
        // The run used 4,000 + 500 + 2,000 + 8,000 = 14,500 tokens. At 100 dollars per million for
        // each kind that makes 1.45 dollars.
        QTRY_COMPARE(figureText(), QStringLiteral("≈ $1.45"));
        QTRY_COMPARE(costs(), (QStringList{"≈ $1.45", "No price", "—"}));
    }

    void resetAsksFirst() {
        Dash dash({someRun()}, status(true, true, "ready"));
        QVERIFY(dash.ready);
        dash.rig.backend.setRoute("POST /scan/reset-seen", FakeResponse::json(200, R"({"ok":true})"));
        // Opens the confirmation and presses the named button. A failed check in here returns from
        // the lambda only, so the test goes on, though it is marked as failed.
        const auto answer = [&](const char* button) {
            QTest::mouseClick(dash.find<QPushButton>("resetSeen"), Qt::LeftButton);
            ResetConfirmation* dialog = nullptr;
            QTRY_VERIFY((dialog = dash.screen->findChild<ResetConfirmation*>()) && dialog->isVisible());
            QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
            // Waits until the dialog is destroyed, so the next call cannot pick up the old one.
            QTRY_VERIFY(!dash.screen->findChild<ResetConfirmation*>());
        };
        // Cancel goes first because hits are counted over the whole test: 0 after cancelling, then
        // exactly 1 after confirming.
        answer("resetCancel");
        QCOMPARE(dash.rig.backend.hits("POST /scan/reset-seen"), 0);
        QCOMPARE(snacks(dash), QStringList());
        answer("resetConfirm");
        QTRY_COMPARE(dash.rig.backend.hits("POST /scan/reset-seen"), 1);
        QCOMPARE(snacks(dash), QStringList{"Seen-email memory cleared — next scan will reprocess all emails."});
    }
};

// Supplies main() with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is defined in a source file.
QTEST_MAIN(DashboardTest)
#include "dashboard_test.moc"
