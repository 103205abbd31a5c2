// One user journey on the real backend scanning a Dovecot mailbox with the model stand-in: scan
// from the dashboard, the results page, a card expanded, a job marked applied, the detail dialog,
// "Not Interested" — and the backend holds the flags afterwards.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "backend_process.h"
#include "components/action_chip.h"
#include "coro_test.h"
#include "csv_reader.h"
#include "fake_notifier.h"
#include "fake_seams.h"
#include "mock_peer.h"
#include "pdf_fixture.h"
#include "present/csv_text.h"
#include "present/search_match.h"
#include "screens/dashboard/activity_panel.h"
#include "screens/result_pages.h"
#include "screens/results/email_card.h"
#include "screens/results/email_detail_dialog.h"
#include "screens/results/results_screen.h"
#include "screens/results/results_toolbar.h"
#include "screens/shell/main_shell.h"
#include "services/api_client.h"
#include "services/app_state.h"
#include "services/cloud/local_tables.h"
#include "services/sync_service.h"

namespace {

// Runs one command of the mail server script and waits up to 60 seconds. A missing python3, a
// timeout, a crash and a non-zero exit code all give false. The "start" command has to return as
// well, so the server outlives this process and needs a "stop" later.
bool runPeer(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{QStringLiteral(QUILLORY_DOVECOT_PEER)} + arguments);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Two jobs on purpose: one can be marked applied while the other stays unmarked, and the export
// gets two rows for this email. The text is pasted into the rules JSON as it is, so it must remain
// a valid JSON object.
QByteArray listingAnswer() {
    return R"({"category": "JOB_LISTING", "priority": 2, "summary": "Two roles for you", "action": "Apply to the first",
               "company": "Acme", "role": "Engineer", "salary_mentioned": false, "salary_ok": true,
               "resume_match": true, "jobs": [{"title": "C++ Engineer", "company": "Acme", "location": "Remote"},
                                              {"title": "Qt Lead", "company": "Acme", "location": "Berlin"}]})";
}

// The empty jobs list covers the export's other case, an email without jobs that still gets one
// row.
QByteArray interviewAnswer() {
    return R"({"category": "INTERVIEW_REQUEST", "priority": 1, "summary": "A call next week", "action": "Reply",
               "company": "Acme", "role": "Engineer", "salary_mentioned": false, "salary_ok": true,
               "resume_match": true, "jobs": []})";
}

}  // namespace

// Holds one long test, since its steps build on each other: the flags set on the results page are
// read again in the export and on the dashboard. The mail server, model peer and backend are
// started once in initTestCase and kept in members.
class ResultsFlowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Builds the chain from the far end: mail server, then model peer, then the backend that talks
    // to both, then its configuration over HTTP. A failed QVERIFY leaves the function at once; Qt
    // Test then skips the test but still calls cleanupTestCase, which has to cope with a
    // half-built setup.
    void initTestCase() {
        // Otherwise closing the last visible window would ask the application to quit, which could
        // cut short event loops that still run.
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(m_mail.isValid() && m_data.isValid());
        // Chosen once and used twice: the server is set up with this port and the account saved in
        // the backend names the same one.
        const int imapPort = freePort();
        QVERIFY(runPeer({"init", m_mail.path(), "--port", QString::number(imapPort)}));
        QVERIFY(runPeer({"user", m_mail.path(), "alice", "s3cret"}));
        QStringList files;
        const QStringList subjects{"New roles at Acme", "Interview at Acme"};
        for (int i = 0; i < subjects.size(); ++i) {
            const QString path = QDir(m_mail.path()).filePath(QString("%1.eml").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Dates the mails one and two minutes back, so both are recent whenever the test runs.
            const QByteArray date =
                QDateTime::currentDateTimeUtc().addSecs(-60 * (i + 1)).toString(Qt::RFC2822Date).toUtf8();
            // Mail format needs CRLF line ends and an empty line between headers and body. The
            // subjects matter beyond this point: the model's rules match on them and the search
            // takes its word from one.
            file.write("From: jobs@acme.example\r\nTo: me@example.com\r\nSubject: " + subjects[i].toUtf8() +
                       "\r\nDate: " + date + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAbout " +
                       subjects[i].toUtf8() + "\r\n");
            files.append(path);
        }
        QVERIFY(runPeer(QStringList{"add", m_mail.path(), "alice", "INBOX"} + files));
        QVERIFY(runPeer({"start", m_mail.path()}));
        // Set after a successful start, so that cleanup doesn't try to stop a server that never
        // ran.
        m_dovecotStarted = true;

        m_claude = std::make_unique<MockPeer>(mockAnthropicBinary());
        QVERIFY(m_claude->isRunning());
        // Ties the answers to subjects: "New roles at Acme" gets the listing and "Interview at
        // Acme" the interview, whatever the order in which the mails are classified.
        m_claude->post("/_mock/rules",
                       "[{\"match\": {\"subject_contains\": \"New roles\"}, \"answer\": {\"json\": " + listingAnswer() +
                           "}}, {\"match\": {\"subject_contains\": \"Interview\"}, \"answer\": "
                           "{\"json\": " +
                           interviewAnswer() + "}}]");
        // A child process gets its environment when it is launched, so both variables must be set
        // before the backend is created.
        qputenv("ANTHROPIC_BASE_URL", m_claude->url().toString().toUtf8());
        qputenv("QUILLORY_CA_FILE", QDir(m_mail.path()).filePath("ca.crt").toUtf8());

        m_backend = std::make_unique<BackendProcess>(m_data.path());
        QVERIFY(m_backend->waitReady());
        ApiClient setup(m_backend->clientUrl());
        setup.setTokenFolder(m_backend->dataDir());
        const QJsonObject account{{"label", "Work"},
                                  {"address", "alice"},
                                  {"password", "s3cret"},
                                  {"imap_host", "localhost"},
                                  {"imap_port", imapPort}};
        awaitTask(setup.saveConfig(QJsonObject{{"anthropic_api_key", "sk-test"}, {"accounts", QJsonArray{account}}}));
        // The upload returns the path under which the file was stored, and addResume refers to
        // that path, so the two calls can't be swapped.
        const QString path = awaitTask(setup.uploadResume("cv.pdf", onePagePdf("Jane Doe, C++ engineer")));
        awaitTask(setup.addResume("CV", path));
    }

    void cleanupTestCase() {
        // The backend goes first, while the mail server it is connected to still runs. Resetting
        // an empty pointer does nothing, which covers a setup that failed early.
        m_backend.reset();
        if (m_dovecotStarted) runPeer({"stop", m_mail.path()});
    }

    void scanMarkAndHide() {
        ApiClient api(m_backend->clientUrl());
        api.setTokenFolder(m_backend->dataDir());
        SyncService sync(api, nullptr, nullptr);
        LocalTables tables(QDir(m_data.path()).filePath("scout.sqlite"));
        UpdateChecker updates(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freePort())));
        FakeNotifier notifier;
        // Takes plain pointers to the locals above. They are declared before the state and so are
        // destroyed after it.
        AppStateServices services;
        services.api = &api;
        services.sync = &sync;
        services.scoutTables = &tables;
        services.notifier = &notifier;
        services.updateChecker = &updates;
        services.serverPlaces = ServerPlaces{serverBinary(), m_data.path(), m_backend->port()};
        services.candidateSettingPath = QDir(m_data.path()).filePath("scout_profile.json");
        AppStateTiming timing;
        // A short poll interval lets the state notice the end of the scan quickly.
        timing.poll = std::chrono::milliseconds(100);
        AppState state(services, timing);
        awaitTask(state.initialLoadFinished());
        QVERIFY(state.serverOnline());

        FakeSeams seams;
        MainShell shell(state, nullptr, seams.urls, resultPages(state, seams.seams()));
        shell.resize(1100, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));

        // The first run: the getting-started card holds the scan button.
        auto* scan = shell.findChild<QPushButton*>(QStringLiteral("scanNow"));
        QVERIFY(scan && scan->isEnabled());
        QTest::mouseClick(scan, Qt::LeftButton);
        // Both halves are needed: just after the click scanning() may still be false, but the
        // history is empty until a run has been stored.
        QTRY_VERIFY_WITH_TIMEOUT(!state.scanning() && !state.history().isEmpty(), 120'000);
        QCOMPARE(state.scanError(), std::nullopt);

        state.navigateTo(1);
        ResultsScreen* results = nullptr;
        // The assignment sits inside the retried condition, so the pointer is looked up again
        // until the page exists.
        QTRY_VERIFY((results = shell.findChild<ResultsScreen*>()));
        QCOMPARE(state.latestResults()->jobListings.size(), 1);
        const QString listingUid = state.latestResults()->jobListings.first().uid;
        const QString interviewUid = state.latestResults()->interviews.first().uid;
        QTRY_VERIFY(results->cardOf(listingUid));
        EmailCard* card = results->cardOf(listingUid);
        QTest::mouseClick(card, Qt::LeftButton);
        QVERIFY(card->expanded());
        QTest::mouseClick(card->findChild<ActionChip*>(QStringLiteral("jobApplied_0")), Qt::LeftButton);
        // Asks the backend anew on each retry, because the click returns before the write has been
        // answered.
        QTRY_COMPARE(awaitTask(api.getEmailFlags()).value(AppState::jobFlagKey(listingUid, 0)),
                     QStringLiteral("applied"));
        QTRY_COMPARE(results->cardOf(listingUid)->status().appliedCount, 1);

        QTest::mouseClick(results->cardOf(listingUid)->findChild<ActionChip*>(QStringLiteral("viewEmail")),
                          Qt::LeftButton);
        EmailDetailDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = shell.findChild<EmailDetailDialog*>()));
        // The dialog deletes itself after the click. A QPointer turns null at that moment, whereas
        // the raw pointer would dangle.
        QPointer<EmailDetailDialog> open(dialog);
        QTest::mouseClick(dialog->findChild<ActionChip*>(QStringLiteral("detailNotInterested")), Qt::LeftButton);
        QTRY_VERIFY(!open);
        QTRY_COMPARE(results->model().rowOf(listingUid), -1);
        QVERIFY(results->model().rowOf(interviewUid) >= 0);
        // The card goes at once; the backend has the flag once the write is answered.
        QTRY_COMPARE(awaitTask(api.getEmailFlags()).value(listingUid), QStringLiteral("not_interested"));
        // Hiding the email must not wipe the flag of its job: the two live under different keys.
        QCOMPARE(awaitTask(api.getEmailFlags()).value(AppState::jobFlagKey(listingUid, 0)), QStringLiteral("applied"));

        // The search over what the model made of real mail: the interview's subject, shouted.
        const EmailItem interview = state.latestResults()->interviews.first();
        // For "Interview at Acme" this gives "ACME", so the match has to ignore case.
        const QString word = interview.subject.split(QLatin1Char(' '), Qt::SkipEmptyParts).last().toUpper();
        results->toolbar().searchField().setText(word);
        QVERIFY(results->model().rowOf(interviewUid) >= 0);
        for (int row = 0; row < results->model().rowCount(); ++row) {
            const ResultsModel::Row& shown = results->model().rowAt(row);
            if (shown.kind == ResultsModel::Kind::Email)
                QVERIFY(SearchMatch::matches(shown.email, SearchMatch::terms(word)));
        }
        results->toolbar().searchField().clear();

        // Every scan exported and read back: the hidden listing is there with both flags.
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("all.csv"));
        seams.files.nextNames.enqueue(path);
        results->exportCsv(true);
        QTRY_VERIFY(QFile::exists(path));
        QString error;
        const QList<QStringList> rows = readCsvWithPython(path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Starts at 1 for the header row. An interview without jobs adds max(1, 0) = 1 and a
        // listing with two jobs adds 2, which makes 4.
        qsizetype expected = 1;
        const ScanResults& latest = *state.latestResults();
        for (const QList<EmailItem>* group : {&latest.interviews, &latest.jobListings, &latest.rejections})
            for (const EmailItem& email : *group) expected += std::max<qsizetype>(1, email.classification.jobs.size());
        QCOMPARE(rows.size(), expected);
        const QStringList header = rows.first();
        const auto subjectOf = [&](const QString& uid) {
            for (const QList<EmailItem>* group : {&latest.interviews, &latest.jobListings, &latest.rejections})
                for (const EmailItem& email : *group)
                    if (email.uid == uid) return email.subject;
            return QString();
        };
        bool listingFound = false;
        for (const QStringList& row : rows.mid(1)) {
            // The exported cell holds what CsvText::inert makes of the subject, so the expected
            // text takes the same route.
            if (row[header.indexOf("Subject")] != CsvText::inert(subjectOf(listingUid))) continue;
            // The listing has a row per job, and just the job marked earlier carries this flag;
            // the email's own flag is then checked on that row.
            if (row[header.indexOf("Job flag")] != QStringLiteral("applied")) continue;
            QCOMPARE(row[header.indexOf("Flag")], QStringLiteral("not_interested"));
            QCOMPARE(row[header.indexOf("Category")], QStringLiteral("JOB_LISTING"));
            listingFound = true;
        }
        QVERIFY(listingFound);

        // The dashboard's activity card draws the real scan and the flags just set.
        state.navigateTo(0);
        ActivityPanel* activity = nullptr;
        QTRY_VERIFY((activity = shell.findChild<ActivityPanel*>()));
        QCOMPARE(activity->bars().size(), 1);
        QCOMPARE(activity->bars().last().listings, state.history().first().jobListings);
        QCOMPARE(activity->bars().last().interviews, state.history().first().interviews);
        QCOMPARE(activity->steps().at(1).count, 1);  // the one applied job
        // Shuts the state down while the shell, the services and the backend still exist.
        state.dispose();
    }

private:
    // Members are destroyed in reverse order, so the two folders outlast the processes that work
    // in them.
    QTemporaryDir m_mail;
    QTemporaryDir m_data;
    bool m_dovecotStarted = false;
    std::unique_ptr<MockPeer> m_claude;
    std::unique_ptr<BackendProcess> m_backend;
};

QTEST_MAIN(ResultsFlowTest)
#include "results_flow_test.moc"
