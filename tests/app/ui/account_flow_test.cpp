/*
 * Runs the account editor's connection test and folder browser end to end: widgets, API client, a
 * real backend process and an IMAP server set up by a Python helper script. Setup goes from the
 * bottom up, with the mailbox first, then the backend, then the client, which saves one account.
 * The single test loads that account back and clicks through the editor. Teardown goes the
 * opposite way.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "backend_process.h"
#include "coro_test.h"
#include "fake_seams.h"
#include "present/account_form.h"
#include "screens/settings/account_editor.h"
#include "screens/settings/account_section.h"
#include "services/api_client.h"

namespace {

// True only for a normal exit with code 0 within 60 seconds; a script that fails to start, crashes
// or hangs gives false. The call blocks until the script ends, so the "start" command has to
// return while the mail server keeps running.
bool runPeer(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{QStringLiteral(QUILLORY_DOVECOT_PEER)} + arguments);
    if (!process.waitForFinished(60'000)) return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

template <typename T>
T* child(QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

QDialog* openDialog(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->objectName() == QLatin1String(name) && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

}  // namespace

// The account editor's connection test and folder browser against the real backend logging in to a
// Dovecot mailbox.
class AccountFlowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QApplication::setQuitOnLastWindowClosed(false);
        m_imapPort = freePort();
        QVERIFY(runPeer({"init", m_mail.path(), "--port", QString::number(m_imapPort)}));
        QVERIFY(runPeer({"user", m_mail.path(), "alice", "s3cret"}));
        const QString message = QDir(m_mail.path()).filePath("1.eml");
        QFile file(message);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("From: r@example.com\r\nSubject: Hello\r\nDate: Mon, 4 May 2026 10:00:00 +0000\r\n\r\nHi\r\n");
        file.close();
        QVERIFY(runPeer({"add", m_mail.path(), "alice", "Jobs", message}));
        QVERIFY(runPeer({"start", m_mail.path()}));
        // Set only after the start succeeded, so that cleanup does not try to stop a server that
        // never ran when an earlier step fails.
        m_started = true;
        // Must come before the backend is created: a child process gets the environment as it is
        // at its start.
        qputenv("QUILLORY_CA_FILE", QDir(m_mail.path()).filePath("ca.crt").toUtf8());
        m_backend = std::make_unique<BackendProcess>(m_data.path());
        QVERIFY(m_backend->waitReady());
        m_api = std::make_unique<ApiClient>(m_backend->clientUrl());
        m_api->setTokenFolder(m_backend->dataDir());
        const QJsonObject account{{"label", "Work"},         {"address", "alice"},
                                  {"password", "s3cret"},    {"imap_host", "localhost"},
                                  {"imap_port", m_imapPort}, {"folders", QJsonArray{"INBOX"}}};
        // The password is saved in clear here. The test reads the account back and must find eight
        // bullets in its place.
        awaitTask(m_api->saveConfig(QJsonObject{{"accounts", QJsonArray{account}}}));
    }

    // The client goes before the backend it talks to, and the backend before the mail server. The
    // temporary folders are members, so they are removed later still, when nothing uses them.
    void cleanupTestCase() {
        m_api.reset();
        m_backend.reset();
        if (m_started) runPeer({"stop", m_mail.path()});
    }

    void savedAccountTestsAndBrowsesWithItsStoredPassword() {
        const QJsonObject config = awaitTask(m_api->getConfig());
        const QList<AccountForm::Fields> accounts = AccountForm::fromAccounts(config.value("accounts"));
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first().password, QString(8, QChar(0x2022)));
        FakeUrlOpener urls;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // The section is on the heap and owned by window, which is declared after urls and so is
        // destroyed before the opener the section refers to.
        auto* section = new AccountSection(*m_api, urls, &window);
        layout->addWidget(section);
        section->setAccounts(accounts);
        window.show();
        AccountEditor& editor = *section->editors().first();

        // The editor holds just the mask at this point, so a successful login shows that the
        // stored password was used for it.
        QTest::mouseClick(child<QPushButton>(editor, "accountTest"), Qt::LeftButton);
        // A real login takes longer than a scripted answer, hence 30 seconds instead of the
        // macro's default.
        QTRY_VERIFY_WITH_TIMEOUT(editor.findChild<QLabel*>("accountBannerTitle"), 30000);
        QCOMPARE(child<QLabel>(editor, "accountBannerTitle")->text(), "Connection successful");

        child<QLineEdit>(editor, "accountPassword")->setText("wrong-password");
        QTest::mouseClick(child<QPushButton>(editor, "accountTest"), Qt::LeftButton);
        // The banner title of the first test could still satisfy a plain search, so the wait is
        // for a result that has moved past Testing; the title is compared after that.
        QTRY_VERIFY_WITH_TIMEOUT(editor.result() && editor.result()->status != AccountForm::Status::Testing, 30000);
        QTRY_COMPARE(child<QLabel>(editor, "accountBannerTitle")->text(), "Authentication failed");
        QCOMPARE(child<QPushButton>(editor, "accountTest")->accessibleName(), "Test Failed — Retry");

        // The field still holds "wrong-password", yet the list must arrive: browsing works from
        // the saved account, not from what has been typed.
        QTest::mouseClick(child<QPushButton>(editor, "accountBrowse"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(openDialog("availableFolders"), 30000);
        QDialog* dialog = openDialog("availableFolders");
        QVERIFY(child<QCheckBox>(*dialog, "folder:INBOX")->isChecked());
        auto* jobs = child<QCheckBox>(*dialog, "folder:Jobs");
        QVERIFY(!jobs->isChecked());
        jobs->setChecked(true);
        QTest::mouseClick(child<QPushButton>(*dialog, "foldersApply"), Qt::LeftButton);
        QCOMPARE(child<QLineEdit>(editor, "accountFolders")->text(), "INBOX, Jobs");
    }

private:
    QTemporaryDir m_mail;
    QTemporaryDir m_data;
    int m_imapPort = 0;
    bool m_started = false;
    std::unique_ptr<BackendProcess> m_backend;
    std::unique_ptr<ApiClient> m_api;
};

QTEST_MAIN(AccountFlowTest)
#include "account_flow_test.moc"
