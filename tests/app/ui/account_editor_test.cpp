/*
 * Drives the account section of the settings screen by clicking its real widgets while a scripted
 * HTTP peer plays the backend. A test brings up a StateRig, waits until it is ready, scripts the
 * routes it needs and then builds a Section on the rig's client, so the rig has to outlive the
 * Section. Widgets are found by object name, and dialogs by searching the application's top-level
 * windows. Answers arrive through the event loop, so their effects are awaited with the QTRY
 * macros, while effects of the click itself are checked at once.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "components/snack_bar.h"
#include "fake_seams.h"
#include "plain_labels.h"
#include "screens/settings/account_editor.h"
#include "screens/settings/account_section.h"
#include "state_rig.h"

namespace {

// Ends the whole run when the name is missing, so callers can dereference the result unchecked.
// Where a widget may rightly be absent, or has yet to appear, the tests call findChild themselves.
template <typename T>
T* child(QObject& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    if (!found) qFatal("no child %s", qPrintable(name));
    return found;
}

// Eight bullets, the form in which a saved password reaches the editor. It is also what the editor
// sends back while the field is untouched.
const QString masked(8, QChar(0x2022));

// An account as loaded from saved settings. The loadedIndex of 0 matches the account_index in the
// test request and the 0 in /account/0/folders. No port is set here, yet the request is expected
// to carry 993.
AccountForm::Fields savedGmail() {
    AccountForm::Fields fields;
    fields.label = "Work";
    fields.address = "me@gmail.com";
    fields.password = masked;
    fields.imapHost = "imap.gmail.com";
    fields.folders = "INBOX, Jobs";
    fields.loadedIndex = 0;
    return fields;
}

// Visibility is part of the match because a closed dialog can stay among the top-level widgets
// until it is deleted. Null means no such dialog is on screen, which several tests assert.
QDialog* openDialog(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->objectName() == QLatin1String(name) && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Counts where openDialog stops at the first match, so that a second dialog of the same name left
// behind by a repeated click shows up.
int openDialogs(const char* name) {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(widget) && widget->objectName() == QLatin1String(name) && widget->isVisible())
            ++count;
    return count;
}

// Gives the text of the last bar found, or an empty string when there is none. The empty result
// lets a test poll for a text that has yet to appear, or assert that nothing was reported.
QString snackText(QWidget& host) {
    // SnackBar has no meta-object of its own: find it by name.
    const auto bars = host.window()->findChildren<QLabel*>(QStringLiteral("snackBar"));
    return bars.isEmpty() ? QString() : bars.last()->text();
}

// An account section in a window of its own, on the rig's backend client.
struct Section {
    explicit Section(StateRig& rig, const QList<AccountForm::Fields>& accounts = {}) : section(rig.api, seams.urls) {
        window.resize(700, 900);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&section);
        section.setAccounts(accounts);
        window.show();
    }
    AccountEditor& editor(int i) { return *section.editors().at(i); }
    QPushButton* button(int i, const char* name) { return child<QPushButton>(editor(i), QString::fromLatin1(name)); }
    QLineEdit* field(int i, const char* name) { return child<QLineEdit>(editor(i), QString::fromLatin1(name)); }
    // The order of these three members matters. The section is built with seams.urls, so seams
    // comes first. The layout makes the section a child of window, though it is not on the heap:
    // being declared last, it is destroyed first and detaches itself, where a window destroyed
    // earlier would try to delete it.
    FakeSeams seams;
    QWidget window;
    AccountSection section;
};

// Searches from the newest request back, so a target asked for more than once yields its latest
// body. The target must match exactly, query included; no match gives an empty object.
QJsonObject lastBody(FakeBackend& backend, const QByteArray& target) {
    const QList<FakeRequest>& requests = backend.server().requests();
    for (auto it = requests.crbegin(); it != requests.crend(); ++it) {
        if (it->target == target) return QJsonDocument::fromJson(it->body).object();
    }
    return {};
}

}  // namespace

class AccountEditorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The tests open and close windows one after another. Without this, closing the last one would
    // ask the application to quit in the middle of the run.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void emptyStateThenUpToEightAccounts() {
        StateRig rig;
        QVERIFY(rig.waitReady());
        Section s(rig);
        auto* empty = child<QWidget>(s.section, "accountsEmpty");
        QVERIFY(empty->isVisible());
        QVERIFY(
            child<QLabel>(*empty, "folderExamples")->text().startsWith("INBOX                    ← standard inbox"));
        QTest::mouseClick(child<QPushButton>(s.section, "accountAddFirst"), Qt::LeftButton);
        QCOMPARE(s.section.editors().size(), 1);
        QVERIFY(!empty->isVisible());
        QCOMPARE(child<QLabel>(s.editor(0), "accountHeading")->text(), "Email Account — Account 1");
        QCOMPARE(s.field(0, "accountPort")->text(), "993");
        QCOMPARE(s.field(0, "accountFolders")->text(), "INBOX");
        s.field(0, "accountLabel")->setText("Personal");
        QCOMPARE(child<QLabel>(s.editor(0), "accountHeading")->text(), "Email Account — Personal");

        auto* another = child<QPushButton>(s.section, "accountAddAnother");
        // One editor exists already, so the seven clicks for i = 1 to 7 bring the count to eight.
        // The button has to be still on offer before each click.
        for (int i = 1; i < 8; ++i) {
            QVERIFY(another->isVisible());
            QTest::mouseClick(another, Qt::LeftButton);
        }
        QCOMPARE(s.section.editors().size(), 8);
        QVERIFY(!another->isVisible());
        // Goes past the hidden button to show that the limit of eight is kept by addAccount itself
        // and not just by what can be clicked.
        s.section.addAccount();
        QCOMPARE(s.section.editors().size(), 8);

        // Removes the editor labelled "Personal". The one that was second moves to the front and
        // must now be headed "Account 1", so the heading of an unlabelled account follows its
        // position. Dropping to seven also brings the add button back.
        QTest::mouseClick(s.button(0, "accountRemove"), Qt::LeftButton);
        QCOMPARE(s.section.editors().size(), 7);
        QCOMPARE(child<QLabel>(s.editor(0), "accountHeading")->text(), "Email Account — Account 1");
        QVERIFY(another->isVisible());
    }

    // Each row pairs a backend answer and an IMAP host with the expected banner title, button name
    // and link text. An empty link means that no link button may exist. The two login failures
    // differ in both error_type and host, and just the Gmail one offers the app password page.
    void testOutcomesShowTheirBanners_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("link");
        QTest::newRow("success") << QByteArray(R"({"success":true})") << "imap.gmail.com"
                                 << "Connection successful"
                                 << "Connection OK"
                                 << "";
        QTest::newRow("gmail wants an app password")
            << QByteArray(R"({"success":false,"error_type":"app_password_required","error":"web login"})")
            << "imap.gmail.com"
            << "App Password required"
            << "Test Failed — Retry"
            << "Create Gmail App Password →";
        QTest::newRow("wrong password, other host")
            << QByteArray(R"({"success":false,"error_type":"auth_failed","error":"LOGIN failed"})")
            << "mail.example.org"
            << "Authentication failed"
            << "Test Failed — Retry"
            << "";
        QTest::newRow("incomplete") << QByteArray(R"({"success":false,"error_type":"incomplete","error":"x"})") << ""
                                    << "Fill in all fields first"
                                    << "Test Failed — Retry"
                                    << "";
        QTest::newRow("server error") << QByteArray("{}") << "imap.gmail.com"
                                      << "Could not connect"
                                      << "Test Failed — Retry"
                                      << "";
    }
    void testOutcomesShowTheirBanners() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, host);
        QFETCH(QString, link);
        StateRig rig;
        QVERIFY(rig.waitReady());
        // The HTTP status is not a column: this row is recognised by its tag. Renaming the tag in
        // the data function alone would have the row answered with 200.
        const bool serverError = QByteArray(QTest::currentDataTag()) == "server error";
        rig.backend.setRoute("POST /account/test", FakeResponse::json(serverError ? 500 : 200, answer));
        AccountForm::Fields fields = savedGmail();
        fields.imapHost = host;
        Section s(rig, {fields});
        auto* test = s.button(0, "accountTest");
        QCOMPARE(test->accessibleName(), "Test Connection");
        QTest::mouseClick(test, Qt::LeftButton);
        // Checked with no wait after the click: the button must change its name and be disabled at
        // once, before the answer can be handled, so that a second test cannot be started
        // meanwhile.
        QCOMPARE(test->accessibleName(), "Testing…");
        QVERIFY(!test->isEnabled());
        // Polls with findChild because child() would end the run on the first look, before the
        // banner has been built.
        QTRY_VERIFY(s.editor(0).findChild<QLabel*>("accountBannerTitle"));
        // QTEST fetches the named column itself and compares with it, which is why title and
        // button have no QFETCH above.
        QTEST(child<QLabel>(s.editor(0), "accountBannerTitle")->text(), "title");
        QTEST(test->accessibleName(), "button");
        QVERIFY(test->isEnabled());
        if (serverError) QVERIFY(child<QLabel>(s.editor(0), "accountBannerBody")->text().endsWith("Server error 500"));

        // The untouched mask must go out as it is, together with the account's index; the editor
        // has no clear password to send for a saved account.
        const QJsonObject body = lastBody(rig.backend, "/account/test");
        QCOMPARE(body["account_index"].toInt(), 0);
        QCOMPARE(body["password"].toString(), masked);
        QCOMPARE(body["imap_port"].toInt(), 993);
        QCOMPARE(body["imap_host"].toString(), host);

        auto* linkButton = s.editor(0).findChild<QPushButton*>("accountBannerLink");
        // A missing button counts as an empty text, so one comparison covers both the rows with a
        // link and those that must not have one.
        QCOMPARE(linkButton ? linkButton->text() : QString(), link);
        if (linkButton) {
            // The fake opener records the address instead of starting a browser, so the click can
            // be checked by the host it asked for.
            QTest::mouseClick(linkButton, Qt::LeftButton);
            QCOMPARE(s.seams.urls.opened.size(), 1);
            QCOMPARE(s.seams.urls.opened.first().host(), "myaccount.google.com");
        }
    }

    // The refusal text comes from the mail server, through the backend: shown as typed.
    void serverRefusalShowsAsTyped() {
        StateRig rig;
        QVERIFY(rig.waitReady());
        const QJsonObject refusal{{"success", false}, {"error_type", "auth_failed"}, {"error", hostileText}};
        rig.backend.setRoute("POST /account/test",
                             FakeResponse::json(200, QJsonDocument(refusal).toJson(QJsonDocument::Compact)));
        Section s(rig, {savedGmail()});
        QTest::mouseClick(s.button(0, "accountTest"), Qt::LeftButton);
        QTRY_VERIFY(s.editor(0).findChild<QLabel*>("accountBannerBody"));
        // A label's text() returns the source string even when it is drawn as markup, so equality
        // alone does not show how the text appears. The check of the whole window for markup
        // labels covers that.
        QCOMPARE(child<QLabel>(s.editor(0), "accountBannerBody")->text(), hostileText);
        QCOMPARE(markupLabels(s.window), QStringList());
    }

    void testInFlightOutlivesItsEditor() {
        StateRig rig;
        QVERIFY(rig.waitReady());
        rig.backend.setRoute("POST /account/test", FakeResponse::stalled());
        Section s(rig, {savedGmail()});
        QTest::mouseClick(s.button(0, "accountTest"), Qt::LeftButton);
        // The request must have reached the server before the editor is removed, or there would be
        // no answer left to arrive late.
        QTRY_COMPARE(rig.backend.server().stalledCount(), 1);
        QTest::mouseClick(s.button(0, "accountRemove"), Qt::LeftButton);
        // Looks through the object tree, not editors(), and waits: the answer is to be released
        // only once the editor object is really gone.
        QTRY_VERIFY(s.section.findChildren<AccountEditor*>().isEmpty());
        rig.backend.server().release(FakeResponse::json(200, R"({"success":true})"));
        // Gives the event loop time to handle the late answer. Code that still used the deleted
        // editor would run here; after it, no banner may have turned up anywhere in the section.
        QTest::qWait(100);
        QVERIFY(s.section.editors().isEmpty());
        QVERIFY(!s.section.findChild<QLabel*>("accountBannerTitle"));
    }

    // The same race for the folder list. Removing the editor must also take down its
    // "foldersConnecting" dialog, and the late list must neither open the folder dialog nor raise
    // a snack bar.
    void folderListInFlightOutlivesItsEditor() {
        StateRig rig;
        QVERIFY(rig.waitReady());
        rig.backend.setRoute("GET /account/0/folders", FakeResponse::stalled());
        Section s(rig, {savedGmail()});
        QTest::mouseClick(s.button(0, "accountBrowse"), Qt::LeftButton);
        QTRY_VERIFY(openDialog("foldersConnecting"));
        QTRY_COMPARE(rig.backend.server().stalledCount(), 1);
        QTest::mouseClick(s.button(0, "accountRemove"), Qt::LeftButton);
        QTRY_VERIFY(!openDialog("foldersConnecting"));
        rig.backend.server().release(FakeResponse::json(200, R"({"folders":["INBOX"]})"));
        QTest::qWait(100);
        QVERIFY(!openDialog("availableFolders"));
        QCOMPARE(snackText(s.section), QString());
    }

    // A second click that lands before the first list has come back asks for nothing more, and no
    // "Connecting…" dialog is left behind once the list is here.
    void aSecondBrowseWhileTheListIsOnItsWayLeavesNoDialogBehind() {
        StateRig rig;
        QVERIFY(rig.waitReady());
        rig.backend.setRoute("GET /account/0/folders", FakeResponse::stalled());
        Section s(rig, {savedGmail()});
        AccountEditor* editor = s.section.editors().first();
        // Calls the method twice in direct succession, so no event is handled between the two and
        // the second call is certain to find the first still pending.
        editor->browseFolders();
        editor->browseFolders();
        QTRY_COMPARE(rig.backend.server().stalledCount(), 1);
        // The count has already reached 1, so a second request would need a moment to arrive. The
        // wait gives it that chance before the count is compared again.
        QTest::qWait(100);
        QCOMPARE(rig.backend.server().stalledCount(), 1);
        QCOMPARE(openDialogs("foldersConnecting"), 1);
        rig.backend.server().release(FakeResponse::json(200, R"({"folders":["INBOX"]})"));
        QTRY_COMPARE(openDialogs("availableFolders"), 1);
        QTRY_COMPARE(openDialogs("foldersConnecting"), 0);
        // Dialogs are looked up across the whole application, so this one is closed before the
        // test ends.
        openDialog("availableFolders")->reject();
    }

    void folderBrowserAddsTickedFolders() {
        StateRig rig;
        QVERIFY(rig.waitReady());
        rig.backend.setRoute("GET /account/0/folders",
                             FakeResponse::json(200, R"({"folders":["INBOX","Archive","Sent"]})"));
        Section s(rig, {savedGmail()});
        QTest::mouseClick(s.button(0, "accountBrowse"), Qt::LeftButton);
        QTRY_VERIFY(openDialog("availableFolders"));
        QDialog* dialog = openDialog("availableFolders");
        QVERIFY(!openDialog("foldersConnecting"));
        // The ticks start from the folders field, "INBOX, Jobs": INBOX is in it, Archive is not.
        // Jobs is missing from the server's list, yet it must survive the apply, which appends
        // Archive and gives "INBOX, Jobs, Archive".
        QVERIFY(child<QCheckBox>(*dialog, "folder:INBOX")->isChecked());
        QVERIFY(!child<QCheckBox>(*dialog, "folder:Archive")->isChecked());
        child<QCheckBox>(*dialog, "folder:Archive")->setChecked(true);
        QTest::mouseClick(child<QPushButton>(*dialog, "foldersApply"), Qt::LeftButton);
        QCOMPARE(s.field(0, "accountFolders")->text(), "INBOX, Jobs, Archive");

        QTest::mouseClick(s.button(0, "accountBrowse"), Qt::LeftButton);
        QTRY_VERIFY(openDialog("availableFolders"));
        // Fetched again, since the earlier pointer belongs to the dialog that was applied.
        // Unticking INBOX here and then cancelling must leave the field as it was.
        dialog = openDialog("availableFolders");
        child<QCheckBox>(*dialog, "folder:INBOX")->setChecked(false);
        QTest::mouseClick(child<QPushButton>(*dialog, "foldersCancel"), Qt::LeftButton);
        QCOMPARE(s.field(0, "accountFolders")->text(), "INBOX, Jobs, Archive");
    }

    // The added account sits at index 1, which the scripted backend answers with 404. The answer's
    // detail must appear in the snack bar, and the folders field keeps its default. The connecting
    // dialog is checked without a wait, so it has to be gone by the time the message shows.
    void unsavedAccountCannotBeBrowsed() {
        StateRig rig;
        QVERIFY(rig.waitReady());
        rig.backend.setRoute("GET /account/1/folders", FakeResponse::json(404, R"({"detail":"Account not found"})"));
        Section s(rig, {savedGmail()});
        s.section.addAccount();
        QTest::mouseClick(s.button(1, "accountBrowse"), Qt::LeftButton);
        QTRY_VERIFY(snackText(s.section).startsWith("Could not list folders: "));
        QVERIFY(snackText(s.section).contains("Account not found"));
        QVERIFY(!openDialog("foldersConnecting"));
        QCOMPARE(s.field(1, "accountFolders")->text(), "INBOX");
    }
};

// The test class is declared in a source file, so the moc output for its Q_OBJECT has to be
// included after it.
QTEST_MAIN(AccountEditorTest)
#include "account_editor_test.moc"
