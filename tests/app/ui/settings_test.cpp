/*
 * Drives the settings screen against a fake HTTP backend and checks both what the form shows and
 * what it posts to /config. A case sets up routes with withConfig, waits for its StateRig, then
 * opens a Page on the rig's state and waits until the form has loaded. Widgets are reached by
 * object name, so those names are part of what the cases depend on. Saving is asynchronous: a case
 * waits for the screen's settled signal, or polls, before it reads the last posted body. The rig
 * has to be declared before the page, so that the state the screen was built on is destroyed after
 * it.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "components/snack_bar.h"
#include "components/warning_box.h"
#include "coro_test.h"
#include "fake_seams.h"
#include "screens/settings/account_editor.h"
#include "screens/settings/account_section.h"
#include "screens/settings/settings_screen.h"
#include "state_rig.h"
#include "theme/app_colors.h"
#include "theme/theme.h"

namespace {

// Searches the whole object tree below the parent, not just direct children. A missing name ends
// the test program through qFatal, so callers use the result without a null check.
template <typename T>
T* child(QObject& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    if (!found) qFatal("no child %s", qPrintable(name));
    return found;
}

// Chosen so that one load covers both kinds of secret: the Anthropic key and the account password
// hold a mask of eight bullets, while the JSearch and Adzuna keys are empty. The cases below
// compare against these exact numbers and names, so a change here has to be carried into them.
const QByteArray storedConfig = R"({"theme_mode":"dark","anthropic_api_key":"••••••••","jsearch_api_key":"",
    "adzuna_app_id":"ab12cd34","adzuna_app_key":"","data_folder":"",
    "location":{"city":"Austin","state":"TX","range_miles":25},"salary":{"min_hourly":50.0,"min_annual":100000.0},
    "scan":{"hours_back":48,"max_per_account":100,"auto_scan_enabled":false,"interval_hours":4,
            "match_sensitivity":"balanced"},
    "accounts":[{"label":"Work","address":"me@work.example","password":"••••••••","imap_host":"imap.gmail.com",
                 "imap_port":993,"folders":["INBOX","Jobs"],"enabled":true}]})";

// The callback captures the configuration by value, so it stays valid after the argument is gone.
// It replaces the fake backend's default GET /config and adds a POST /config route, without which
// a save would be answered with 404.
std::function<void(FakeBackend&)> withConfig(const QByteArray& config = storedConfig) {
    return [config](FakeBackend& backend) {
        backend.setRoute("GET /config", FakeResponse::json(200, config));
        backend.setRoute("POST /config", FakeResponse::json(200, R"({"status":"saved"})"));
    };
}

// The last body the backend received on a route.
QJsonObject lastBody(FakeBackend& backend, const QByteArray& method, const QByteArray& path) {
    // Walks from the newest request backwards. The target is matched by prefix, so a query string
    // does no harm, but a longer path such as /config/other would match too. With no match the
    // result is an empty object, whose missing keys read as "", 0 or false.
    const QList<FakeRequest>& requests = backend.server().requests();
    for (auto it = requests.crbegin(); it != requests.crend(); ++it) {
        if (it->method == method && it->target.startsWith(path)) return QJsonDocument::fromJson(it->body).object();
    }
    return {};
}

// Counts over the whole life of the backend, with the same prefix match as lastBody. A case that
// only cares about later requests has to take a count first and compare with it.
int requestsTo(FakeBackend& backend, const QByteArray& method, const QByteArray& path) {
    int count = 0;
    for (const FakeRequest& request : backend.server().requests()) {
        if (request.method == method && request.target.startsWith(path)) ++count;
    }
    return count;
}

// Keeps the screen together with the fakes it was given, and shows it at once because several
// cases test isVisible, which is false for children of a hidden window.
struct Page {
    explicit Page(StateRig& rig) : screen(*rig.state, seams.seams()) {
        screen.resize(900, 700);
        screen.show();
    }
    // Runs the event loop for up to ten seconds. The outcome is read from the screen again
    // afterwards, so a timeout simply returns false and the caller's QVERIFY fails.
    bool waitLoaded() {
        QTest::qWaitFor([this] { return screen.loaded(); }, 10000);
        return screen.loaded();
    }
    QLineEdit* field(const char* name) { return child<QLineEdit>(screen, QString::fromLatin1(name)); }
    QPushButton* button(const char* name) { return child<QPushButton>(screen, QString::fromLatin1(name)); }
    QLabel* label(const char* name) { return child<QLabel>(screen, QString::fromLatin1(name)); }
    // Has to stay declared before the screen: members are built in declaration order and the
    // screen's constructor is passed these seams. Destruction runs the other way, so the screen
    // goes first.
    FakeSeams seams;
    SettingsScreen screen;
};

}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Cases show and destroy their own windows. Without this, closing the last one could ask the
    // application to quit while later cases still need the event loop.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void offlineAtOpenFillsWhenTheBackendComesUp() {
        StateRig rig(nullptr, withConfig());
        QVERIFY(rig.waitReady());
        // The state has to know it is offline before the page is built, since the case is about
        // opening the screen in that condition.
        rig.backend.setOnline(false);
        awaitTask(rig.state->refreshStatus());
        QVERIFY(!rig.state->serverOnline());
        Page page(rig);
        // An offline screen still counts as loaded. What tells it apart from a filled one is
        // reloadPending, which remains set until the stored values have been fetched.
        QVERIFY(page.waitLoaded());
        QVERIFY(page.screen.reloadPending());
        auto* banner = child<WarningBox>(page.screen, "settingsOffline");
        QVERIFY(banner->isVisible());
        QVERIFY(banner->text().startsWith("Server is offline — settings cannot be loaded or saved."));
        QVERIFY(banner->text().contains("run ./run.sh in the terminal"));
        QVERIFY(page.field("city")->text().isEmpty());
        QVERIFY(!page.button("saveSettings")->isEnabled());
        QCOMPARE(page.label("saveStatus")->text(), "Start the server first");

        // Called directly because a click on the disabled button would do nothing. The zero count
        // shows that save itself refuses while offline.
        page.screen.save();
        QCOMPARE(requestsTo(rig.backend, "POST", "/config"), 0);

        rig.backend.setOnline(true);
        awaitTask(rig.state->refreshStatus());
        // Nothing on the page is touched here: the status change alone makes it fetch the
        // configuration, and the answer arrives later, hence the polling.
        QTRY_COMPARE(page.field("city")->text(), "Austin");
        QVERIFY(!page.screen.reloadPending());
        QVERIFY(!banner->isVisible());
        QVERIFY(page.button("saveSettings")->isEnabled());
        // The refused save's message stays until the next save.
        QCOMPARE(page.label("saveStatus")->text(), "Cannot save — server is offline. Start the server first.");
    }

    // A desktop without a keyring: the backend keeps secrets in its file, and the keys section says so.
    void secretsKeptInTheFileAreNamedWithTheKeys() {
        // Joins the JSON by hand around the storage word, which is inserted unescaped and so must
        // be free of quotes and backslashes.
        const auto status = [](const char* storage) {
            return FakeResponse::json(200, QByteArray(R"({"api_key_set":true,"accounts_configured":true,
                "accounts_count":1,"total_seen":0,"scan_running":false,"auto_scan_enabled":false,"interval_hours":4,
                "resume":{"status":"ready","message":""},"secret_storage":")") +
                                               storage + "\"}");
        };
        // The order matters, because routes set later replace earlier ones. The lambda borrows
        // status by reference, which works because status is declared before the rig.
        StateRig rig(nullptr, [&](FakeBackend& backend) {
            withConfig()(backend);
            backend.setRoute("GET /status", status("file"));
        });
        QVERIFY(rig.waitReady());
        Page page(rig);
        QVERIFY(page.waitLoaded());
        auto* note = child<WarningBox>(page.screen, "secretsInFileNote");
        QTRY_VERIFY(note->isVisible());
        QCOMPARE(note->text(), "Secrets are kept in an owner-only file because no keyring is available");
        QCOMPARE(note->accessibleName(), note->text());

        // Swapping the route changes nothing by itself; the note follows only once refreshStatus
        // has read the new answer.
        rig.backend.setRoute("GET /status", status("keyring"));
        awaitTask(rig.state->refreshStatus());
        QTRY_VERIFY(!note->isVisible());
    }

    void savedKeyStaysEmptyAndIsKeptOnSave() {
        StateRig rig(nullptr, withConfig());
        QVERIFY(rig.waitReady());
        Page page(rig);
        QVERIFY(page.waitLoaded());
        QLineEdit* anthropic = page.field("anthropicKey");
        QVERIFY(anthropic->text().isEmpty());
        QCOMPARE(anthropic->placeholderText(), "A key is saved — type a new one to replace it");
        QCOMPARE(anthropic->echoMode(), QLineEdit::Password);
        QVERIFY(page.field("jsearchKey")->placeholderText().startsWith("from "));
        QCOMPARE(page.field("adzunaId")->text(), "ab12cd34");
        QCOMPARE(page.field("minHourly")->text(), "50");
        QCOMPARE(page.field("hoursBack")->text(), "48");

        // The spy has to exist before the click, or a signal emitted early would go uncounted.
        QSignalSpy settled(&page.screen, &SettingsScreen::settled);
        QTest::mouseClick(page.button("saveSettings"), Qt::LeftButton);
        QTRY_VERIFY(settled.count() >= 1);
        const QJsonObject body = lastBody(rig.backend, "POST", "/config");
        QCOMPARE(body["anthropic_api_key"].toString(), "");
        QCOMPARE(body["adzuna_app_id"].toString(), "ab12cd34");
        const QJsonObject account = body["accounts"].toArray().first().toObject();
        // U+2022 is the bullet, so an untouched password goes back as the same eight-bullet mask
        // that was loaded. The untouched API key differs: its field is empty and it is posted as
        // an empty string.
        QCOMPARE(account["password"].toString(), QString(8, QChar(0x2022)));
        QCOMPARE(account["folders"].toArray(), (QJsonArray{"INBOX", "Jobs"}));
        QCOMPARE(page.label("saveStatus")->text(), "Settings saved.");
        QVERIFY(page.label("saveStatus")->styleSheet().contains(cssColor(FixedColors::successGreen)));
    }

    void keysPastedWithBreaksAndClearedNumbersSaveClean() {
        StateRig rig(nullptr, withConfig());
        QVERIFY(rig.waitReady());
        Page page(rig);
        QVERIFY(page.waitLoaded());
        // Blanks are removed inside the key as well as at its ends, so " abc 123\tdef " is posted
        // as "abc123def".
        page.field("jsearchKey")->setText(" abc 123\tdef ");
        // Covers a cleared field, a word in place of a number and an empty text. The values posted
        // are 50, 25 and 48, equal to those in storedConfig, rather than zeros.
        page.field("minHourly")->clear();
        page.field("rangeMiles")->setText("ten");
        page.field("hoursBack")->setText("");
        QSignalSpy settled(&page.screen, &SettingsScreen::settled);
        page.screen.save();
        QTRY_VERIFY(settled.count() >= 1);
        const QJsonObject body = lastBody(rig.backend, "POST", "/config");
        QCOMPARE(body["jsearch_api_key"].toString(), "abc123def");
        QCOMPARE(body["salary"].toObject()["min_hourly"].toDouble(), 50.0);
        QCOMPARE(body["location"].toObject()["range_miles"].toInteger(), 25);
        QCOMPARE(body["scan"].toObject()["hours_back"].toInteger(), 48);
    }

    void failedSaveShowsTheErrorAndKeepsTheForm() {
        StateRig rig(nullptr, withConfig());
        QVERIFY(rig.waitReady());
        // The backend goes away half-way through the save.
        rig.backend.setRoute("POST /config", FakeResponse::hungUp());
        Page page(rig);
        QVERIFY(page.waitLoaded());
        // Differs from the stored "Austin", so the check after the failure can tell a kept form
        // from a reloaded one.
        page.field("city")->setText("Denver");
        QSignalSpy settled(&page.screen, &SettingsScreen::settled);
        QTest::mouseClick(page.button("saveSettings"), Qt::LeftButton);
        QTRY_VERIFY(settled.count() >= 1);
        QLabel* status = page.label("saveStatus");
        QVERIFY2(status->text().startsWith("Error: "), qPrintable(status->text()));
        QVERIFY(status->styleSheet().contains(cssColor(FixedColors::alertRed)));
        QCOMPARE(page.field("city")->text(), "Denver");
        QVERIFY(page.button("saveSettings")->isEnabled());
    }

    void scanControlsChangeOnlyTheForm() {
        StateRig rig(nullptr, withConfig());
        QVERIFY(rig.waitReady());
        Page page(rig);
        QVERIFY(page.waitLoaded());
        QLabel* description = page.label("sensitivityText");
        QCOMPARE(description->text(), "Balanced — good and strong matches (JD score ≥ 3/5). Recommended default.");
        QTest::mouseClick(child<QAbstractButton>(page.screen, "sensitivityBroad"), Qt::LeftButton);
        QCOMPARE(description->text(), "Broad — all salary-approved listings regardless of fit. Most results.");
        auto* interval = child<QComboBox>(page.screen, "interval");
        // The interval list is shown only while automatic scanning is on, and storedConfig has it
        // off.
        QVERIFY(!interval->isVisible());
        child<QCheckBox>(page.screen, "autoScan")->setChecked(true);
        QVERIFY(interval->isVisible());
        QCOMPARE(interval->currentText(), "4 hours");
        // findText gives -1 for a missing entry, which would clear the selection; the posted value
        // of 12 proves the entry was found.
        interval->setCurrentIndex(interval->findText("12 hours"));
        QCOMPARE(requestsTo(rig.backend, "POST", "/config"), 0);

        QSignalSpy settled(&page.screen, &SettingsScreen::settled);
        page.screen.save();
        QTRY_VERIFY(settled.count() >= 1);
        const QJsonObject scan = lastBody(rig.backend, "POST", "/config")["scan"].toObject();
        QCOMPARE(scan["match_sensitivity"].toString(), "broad");
        QCOMPARE(scan["auto_scan_enabled"].toBool(), true);
        QCOMPARE(scan["interval_hours"].toInteger(), 12);
    }

    void themeSegmentAppliesAtOnce() {
        StateRig rig(nullptr, withConfig());
        QVERIFY(rig.waitReady());
        Page page(rig);
        QVERIFY(page.waitLoaded());
        QVERIFY(child<QAbstractButton>(page.screen, "themeDark")->isChecked());
        QTest::mouseClick(child<QAbstractButton>(page.screen, "themeLight"), Qt::LeftButton);
        QCOMPARE(rig.state->themeMode(), ThemeMode::Light);
        // Neither save nor the save button is used: choosing the segment posts by itself. Until
        // that request arrives lastBody is empty and the theme reads as "", so the comparison is
        // retried.
        QTRY_COMPARE(lastBody(rig.backend, "POST", "/config")["theme_mode"].toString(), "light");
        QVERIFY(child<QAbstractButton>(page.screen, "themeLight")->isChecked());
    }

    void modelPricesAreEditedInTheAppNotTheBackendConfiguration() {
        StateRig rig(nullptr, withConfig());
        QVERIFY(rig.waitReady());
        Page page(rig);
        QVERIFY(page.waitLoaded());
        // Baseline for the last check of the case, which shows that no price edit or reset was
        // posted.
        const int configSaves = requestsTo(rig.backend, "POST", "/config");
        const QString model = QStringLiteral("claude-haiku-4-5-20251001");
        QLineEdit* input = page.field("price:claude-haiku-4-5-20251001:input");
        QLineEdit* cacheRead = page.field("price:claude-haiku-4-5-20251001:cacheRead");
        QCOMPARE(input->text(), QStringLiteral("1"));
        QCOMPARE(cacheRead->text(), QStringLiteral("0.1"));

        // Selecting everything first makes the typed text replace the old value instead of
        // extending it. Typing alone does not finish an edit, so editingFinished is emitted by
        // hand.
        const auto enter = [](QLineEdit* field, const QString& text) {
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, text);
            emit field->editingFinished();
        };
        enter(input, QStringLiteral("0.8"));
        // Only the first number moves, from 1 to 0.8. The fourth is the cache read price, which
        // goes from 0.1 to 0.08 further down.
        QCOMPARE(rig.state->modelPrices().value(model), (ModelPrice{0.8, 5, 1.25, 0.1}));

        // What is not a price is refused, says so, and leaves the table as it was.
        for (const char* wrong : {"-1", "abc", "1e9", "nan"}) {
            enter(cacheRead, QString::fromLatin1(wrong));
            QCOMPARE(rig.state->modelPrices().value(model), (ModelPrice{0.8, 5, 1.25, 0.1}));
            // Asks whether the label would be visible if the screen were, and names the rejected
            // input when the check fails.
            QVERIFY2(page.label("priceProblem")->isVisibleTo(&page.screen), wrong);
        }
        enter(cacheRead, QStringLiteral("0.08"));
        QVERIFY(!page.label("priceProblem")->isVisibleTo(&page.screen));
        QCOMPARE(rig.state->modelPrices().value(model), (ModelPrice{0.8, 5, 1.25, 0.08}));

        QTest::mouseClick(page.button("priceReset"), Qt::LeftButton);
        QCOMPARE(rig.state->modelPrices(), ModelPrices::defaults());
        QCOMPARE(cacheRead->text(), QStringLiteral("0.1"));
        QCOMPARE(requestsTo(rig.backend, "POST", "/config"), configSaves);
    }

    void folderChooserFillsTheFieldUnlessCancelled() {
        StateRig rig(nullptr, withConfig());
        QVERIFY(rig.waitReady());
        Page page(rig);
        QVERIFY(page.waitLoaded());
        // No executable: the process manager never resolved its folders.
        QCOMPARE(page.label("databasePath")->text(), "Resolving…");
        // An empty name plays the part of a cancelled dialog. Each browse click needs its own
        // queued answer, added before the click.
        page.seams.files.nextNames.enqueue(QString());
        QTest::mouseClick(page.button("dataFolderBrowse"), Qt::LeftButton);
        QCOMPARE(page.field("dataFolder")->text(), "");
        page.seams.files.nextNames.enqueue("/home/me/Dropbox/Quillory");
        QTest::mouseClick(page.button("dataFolderBrowse"), Qt::LeftButton);
        QCOMPARE(page.field("dataFolder")->text(), "/home/me/Dropbox/Quillory");
    }
};

// The test class is declared in this source file, so its generated moc code has to be included
// right here, below the class.
QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
