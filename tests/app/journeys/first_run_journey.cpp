// A person's first day with Quillory on the developer stack's demo mailbox: an empty configuration,
// the getting-started card, Settings (key, account with its connection test and folder browser,
// resume), the first scan, the results, a job marked applied, the email's detail, "Not Interested",
// and the window closed — which stops the backend the app started.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "backend_process.h"
#include "components/pill_badge.h"
#include "entry.h"
#include "journey_main.h"
#include "journey_rig.h"
#include "quillory_app.h"
#include "screens/results/email_card.h"
#include "services/app_state.h"
#include "services/server_manager.h"

using namespace Journey;

namespace {

const QString linkUpSubject = QStringLiteral("3 new jobs for you: C++ developer");

QStringList visibleSections() {
    QStringList titles;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QWidget* header : top->findChildren<QWidget*>(QStringLiteral("sectionHeader")))
            if (header->isVisible()) titles << header->accessibleName();
    return titles;
}

bool stepDone(int number) {
    QWidget* step = visible<QWidget>(QStringLiteral("step%1").arg(number));
    return step && step->property("done").toBool();
}

QWidget* inExpandedListing(const QString& name) {
    return inExpandedCard(linkUpSubject, name);
}

QString badgeOf(const QString& subject) {
    EmailCard* card = cardWithSubject(subject);
    auto* badge = card ? card->findChild<PillBadge*>(QStringLiteral("statusBadge")) : nullptr;
    return badge ? badge->text() : QString();
}

// Saves the form and waits until it says so and has been filled anew from what the backend stored
// (the account editors are rebuilt then).
bool saveSettings() {
    const QPointer<QWidget> editor = visible(QStringLiteral("accountEditor"));
    if (!click(QStringLiteral("saveSettings"))) return false;
    if (!QTest::qWaitFor([] { return textOf(QStringLiteral("saveStatus")) == QStringLiteral("Settings saved."); },
                         30'000))
        return false;
    return QTest::qWaitFor([&editor] { return !editor && visible(QStringLiteral("accountEditor")); }, 30'000);
}

}  // namespace

class FirstRunJourney : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromEmptyConfigurationToTriagedMail() {
        JourneyCamera camera(QStringLiteral("first-run"));
        DevStack stack({QStringLiteral("--no-seed")});
        QVERIFY2(stack.isUp(), qPrintable(stack.failure()));
        prepareEnvironment();
        QTemporaryDir files;
        const QString resume = QDir(files.path()).filePath(QStringLiteral("jordan-resume.pdf"));
        QVERIFY(writeResumePdf(resume, QStringLiteral("Jordan Demo, senior C++ and Qt engineer")));

        JourneyApp quillory(camera);
        QVERIFY(QTest::qWaitForWindowExposed(&quillory.window()));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("serverText")), QStringLiteral("Server online"), 60'000);
        QTRY_VERIFY(visible(QStringLiteral("gettingStarted")));
        QVERIFY(!stepDone(1) && !stepDone(2) && !stepDone(3));
        camera.shoot(QStringLiteral("getting-started"));

        QVERIFY(click(QStringLiteral("openSettings")));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("anthropicKey")), 30'000);
        QVERIFY(type(QStringLiteral("anthropicKey"), QStringLiteral("sk-ant-journey-key")));
        QVERIFY(click(QStringLiteral("accountAddFirst")));
        QTRY_VERIFY(visible(QStringLiteral("accountAddress")));
        QVERIFY(type(QStringLiteral("accountLabel"), QStringLiteral("Demo")));
        QVERIFY(type(QStringLiteral("accountAddress"), stack.value(QStringLiteral("QUILLORY_DEVSTACK_IMAP_USER"))));
        QVERIFY(type(QStringLiteral("accountPassword"), stack.imapPassword()));
        QVERIFY(type(QStringLiteral("accountHost"), QStringLiteral("localhost")));
        QVERIFY(type(QStringLiteral("accountPort"), stack.value(QStringLiteral("QUILLORY_DEVSTACK_IMAP_PORT"))));
        QVERIFY(click(QStringLiteral("accountTest")));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("accountBannerTitle")), QStringLiteral("Connection successful"),
                                  30'000);
        camera.shoot(QStringLiteral("connection-tested"));
        QVERIFY(saveSettings());

        // The saved account's folders, as the mail server lists them.
        QVERIFY(click(QStringLiteral("accountBrowse")));
        QTRY_VERIFY_WITH_TIMEOUT(visible<QDialog>(QStringLiteral("availableFolders")), 30'000);
        auto* inbox = visible<QCheckBox>(QStringLiteral("folder:INBOX"));
        QVERIFY(inbox);
        if (!inbox->isChecked()) QVERIFY(click(inbox));
        camera.shoot(QStringLiteral("folders"));
        QVERIFY(click(QStringLiteral("foldersApply")));
        QTRY_COMPARE(visible<QLineEdit>(QStringLiteral("accountFolders"))->text(), QStringLiteral("INBOX"));

        quillory.seams.files.nextNames.enqueue(resume);
        QVERIFY(click(QStringLiteral("resumeAdd")));
        QTRY_VERIFY(visible<QDialog>(QStringLiteral("resumeLabelDialog")));
        QVERIFY(click(QStringLiteral("resumeLabelAdd")));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("resumeRow")), 30'000);
        QVERIFY(saveSettings());
        camera.shoot(QStringLiteral("settings-saved"));

        QVERIFY(click(QStringLiteral("railDashboard")));
        QTRY_VERIFY_WITH_TIMEOUT(stepDone(1) && stepDone(2) && stepDone(3), 30'000);
        camera.shoot(QStringLiteral("all-steps-done"));

        // What the progress line says while the scan runs, as it changes.
        AppState& state = quillory.app().state();
        QStringList progress;
        // Sampled while the test waits: the line is redrawn from the event loop, after the state changed.
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&progress] {
            const QString shown = textOf(QStringLiteral("scanProgress"));
            if (!shown.isEmpty() && (progress.isEmpty() || progress.last() != shown)) progress << shown;
        });
        watch.start(10);
        QVERIFY(click(QStringLiteral("scanNow")));
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 30'000);
        camera.shoot(QStringLiteral("scanning"));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(QStringLiteral("scanProgress")) && !visible(QStringLiteral("gettingStarted")),
                                 120'000);
        watch.stop();
        // The app's own first line, then only what the backend reports; a fast scan may end between polls.
        QVERIFY2(!progress.isEmpty() && progress.first() == QStringLiteral("Starting…"),
                 qPrintable(progress.join('|')));
        static const QRegularExpression backendLine(
            QStringLiteral("^(Starting…|Connecting to |Scanning |Found |Classifying |Fetching |Enriching)"));
        for (const QString& line : progress) QVERIFY2(backendLine.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(textOf(QStringLiteral("firstScanError")), QString());
        // The dashboard prices what the scan's model calls used, as the stand-in reports it per answer.
        const auto modelCost = [] {
            QWidget* card = visible<QWidget>(QStringLiteral("statModelCost"));
            QLabel* value = card ? card->findChild<QLabel*>(QStringLiteral("statValue")) : nullptr;
            return value ? value->text() : QString();
        };
        QTRY_VERIFY2(modelCost().startsWith(QStringLiteral("≈ $")), qPrintable(modelCost()));
        camera.shoot(QStringLiteral("scanned"));

        QVERIFY(click(QStringLiteral("railResults")));
        QTRY_COMPARE_WITH_TIMEOUT(visibleSections(),
                                  (QStringList{QStringLiteral("Interview Requests"), QStringLiteral("Job Listings"),
                                               QStringLiteral("Rejections")}),
                                  30'000);
        auto* scroll = visible<QScrollArea>(QStringLiteral("resultsScroll"));
        EmailCard* listing =
            static_cast<EmailCard*>(scrollUntil(scroll, [] { return cardWithSubject(linkUpSubject); }));
        QVERIFY2(listing, "the LinkUp digest is not among the results");
        QVERIFY(click(listing));
        QTRY_VERIFY(inExpandedListing(QStringLiteral("jobApplied_0")));
        scroll->ensureWidgetVisible(inExpandedListing(QStringLiteral("jobApplied_0")));
        camera.shoot(QStringLiteral("listing-expanded"));
        QVERIFY(click(inExpandedListing(QStringLiteral("jobApplied_0"))));
        QTRY_COMPARE(badgeOf(linkUpSubject), QStringLiteral("Applied"));
        camera.shoot(QStringLiteral("job-applied"));

        QTRY_VERIFY(inExpandedListing(QStringLiteral("viewEmail")));
        scroll->ensureWidgetVisible(inExpandedListing(QStringLiteral("viewEmail")));
        QVERIFY(click(inExpandedListing(QStringLiteral("viewEmail"))));
        QTRY_VERIFY(visible<QDialog>(QStringLiteral("emailDetail")));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("mailWebView")), 60'000);
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("remoteNotice")), 30'000);
        camera.shoot(QStringLiteral("email-detail"));
        QVERIFY(click(QStringLiteral("link_0")));
        QCOMPARE(quillory.seams.urls.opened.size(), 1);
        const QUrl opened = quillory.seams.urls.opened.first();
        QCOMPARE(opened.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(opened.path(), QStringLiteral("/click"));

        QVERIFY(click(QStringLiteral("detailNotInterested")));
        QTRY_VERIFY(!visible<QDialog>(QStringLiteral("emailDetail")));
        QTRY_VERIFY(!cardWithSubject(linkUpSubject));
        QVERIFY(!scrollUntil(scroll, [] { return cardWithSubject(linkUpSubject); }));
        QVERIFY(
            scrollUntil(scroll, [] { return cardWithSubject(QStringLiteral("Your daily job digest: 2 matches")); }));
        camera.shoot(QStringLiteral("not-interested"));

        const qint64 backend = state.serverManager().processId();
        const int port = qEnvironmentVariableIntValue("QUILLORY_PORT");
        QVERIFY(backend > 0);
        QVERIFY(quillory.closeWindow());
        QTRY_VERIFY(!quillory.window().isVisible());
        QTRY_VERIFY(!processAlive(backend));
        QCOMPARE(statusCode(port, 1000), 0);
    }
};

QUILLORY_JOURNEY_MAIN(FirstRunJourney)
#include "first_run_journey.moc"
