#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "present/account_form.h"
#include "present/server_text.h"
#include "present/settings_form.h"
#include "theme/app_colors.h"

Q_DECLARE_METATYPE(ServerStatus)
Q_DECLARE_METATYPE(AccountForm::Status)

namespace {

QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

const QString bullets = QString(8, QChar(0x2022));

}  // namespace

class SettingsPresentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keyFieldMasksSavedSecrets_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("saved");
        QTest::newRow("masked placeholder") << QJsonValue(bullets) << "" << true;
        QTest::newRow("placeholder with blanks") << QJsonValue(QStringLiteral("  ") + bullets + " ") << "" << true;
        QTest::newRow("one bullet is enough") << QJsonValue(QStringLiteral("\u2022abc")) << "" << true;
        QTest::newRow("plain value trimmed") << QJsonValue(" sk-ant-123 ") << "sk-ant-123" << false;
        QTest::newRow("absent") << QJsonValue() << "" << false;
        QTest::newRow("not text") << QJsonValue(42) << "" << false;
    }
    void keyFieldMasksSavedSecrets() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QFETCH(bool, saved);
        const SettingsForm::KeyField field = SettingsForm::keyField(value);
        QCOMPARE(field.text, text);
        QCOMPARE(field.saved, saved);
    }

    void loadFillsEveryField() {
        const QJsonObject config = parse(R"({
            "anthropic_api_key":"••••••••","jsearch_api_key":"","adzuna_app_id":" abc12345 ",
            "adzuna_app_key":"••••••••","data_folder":" /mnt/box ",
            "location":{"city":"Austin","state":"TX","range_miles":25},
            "salary":{"min_hourly":50.0,"min_annual":100000.0},
            "scan":{"hours_back":72,"auto_scan_enabled":true,"interval_hours":6,"match_sensitivity":"broad"},
            "accounts":[{"label":"Work","address":"a@x.com","password":"••••••••","imap_host":"imap.x.com",
                         "imap_port":143,"folders":["INBOX","Jobs"]},{"address":"b@y.com"}]})");
        const SettingsForm::Fields f = SettingsForm::fromConfig(config);
        QVERIFY(f.anthropicSaved && f.anthropicKey.isEmpty());
        QVERIFY(!f.jsearchSaved && f.jsearchKey.isEmpty());
        QVERIFY(f.adzunaSaved && f.adzunaKey.isEmpty());
        QCOMPARE(f.adzunaId, "abc12345");
        QCOMPARE(f.dataFolder, "/mnt/box");
        QCOMPARE(f.city, "Austin");
        QCOMPARE(f.state, "TX");
        QCOMPARE(f.range, "25");
        QCOMPARE(f.minHourly, "50");
        QCOMPARE(f.minAnnual, "100000");
        QCOMPARE(f.hoursBack, "72");
        QVERIFY(f.autoScan);
        QCOMPARE(f.interval, 6);
        QCOMPARE(f.sensitivity, "broad");
        QCOMPARE(f.accounts.size(), 2);
        QCOMPARE(f.accounts[0].imapPort, "143");
        QCOMPARE(f.accounts[0].folders, "INBOX, Jobs");
        QCOMPARE(f.accounts[0].password, bullets);
        QCOMPARE(f.accounts[1].imapPort, "993");
        QCOMPARE(f.accounts[1].folders, "INBOX");
        QCOMPARE(f.accounts[1].loadedIndex, 1);
    }

    void loadDefaultsWhenAbsent() {
        const SettingsForm::Fields f = SettingsForm::fromConfig(QJsonObject());
        QCOMPARE(f.hoursBack, "48");
        QVERIFY(!f.autoScan);
        QCOMPARE(f.interval, 4);
        QCOMPARE(f.sensitivity, "balanced");
        QVERIFY(f.range.isEmpty() && f.minHourly.isEmpty() && f.minAnnual.isEmpty() && f.city.isEmpty());
        QVERIFY(f.accounts.isEmpty());
    }

    void numbersFallBackToDefaults_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("hourly");
        QTest::addColumn<QString>("annual");
        QTest::addColumn<QString>("hours");
        QTest::addColumn<qint64>("rangeSaved");
        QTest::addColumn<double>("hourlySaved");
        QTest::addColumn<double>("annualSaved");
        QTest::addColumn<qint64>("hoursSaved");
        QTest::newRow("as typed") << "30"
                                  << "42.5"
                                  << "90000"
                                  << "24" << qint64(30) << 42.5 << 90000.0 << qint64(24);
        QTest::newRow("blanks around") << " 30 "
                                       << " 42 "
                                       << " 1e5 "
                                       << " 12 " << qint64(30) << 42.0 << 100000.0 << qint64(12);
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "" << qint64(25) << 50.0 << 100000.0 << qint64(48);
        QTest::newRow("words") << "far"
                               << "lots"
                               << "many"
                               << "two days" << qint64(25) << 50.0 << 100000.0 << qint64(48);
        QTest::newRow("fractions for whole numbers") << "2.5"
                                                     << "1,5"
                                                     << "inf"
                                                     << "3.0" << qint64(25) << 50.0 << 100000.0 << qint64(48);
        QTest::newRow("not a number") << "0x10"
                                      << "nan"
                                      << "-inf"
                                      << "" << qint64(25) << 50.0 << 100000.0 << qint64(48);
    }
    void numbersFallBackToDefaults() {
        QFETCH(QString, range);
        QFETCH(QString, hourly);
        QFETCH(QString, annual);
        QFETCH(QString, hours);
        SettingsForm::Fields f;
        f.range = range;
        f.minHourly = hourly;
        f.minAnnual = annual;
        f.hoursBack = hours;
        const QJsonObject saved = SettingsForm::toConfig(f, QJsonObject());
        QTEST(saved["location"].toObject()["range_miles"].toInteger(), "rangeSaved");
        QTEST(saved["salary"].toObject()["min_hourly"].toDouble(), "hourlySaved");
        QTEST(saved["salary"].toObject()["min_annual"].toDouble(), "annualSaved");
        QTEST(saved["scan"].toObject()["hours_back"].toInteger(), "hoursSaved");
    }

    void saveBuildsTheWholeObject() {
        const QJsonObject loaded = parse(R"({"resumes":[{"label":"CV","path":"/r/cv.pdf"}],
            "resume_pdf_path":"/r/cv.pdf","scan":{"max_per_account":250},
            "accounts":[{"label":"Old","address":"a@x.com","enabled":false,"custom":"kept"}]})");
        SettingsForm::Fields f;
        f.anthropicKey = " sk-ant-api03-abc\n def \t";
        f.adzunaId = " 12ab 34cd ";
        f.dataFolder = "  /data/q  ";
        f.city = " Austin ";
        f.autoScan = true;
        f.interval = 12;
        f.sensitivity = "strict";
        AccountForm::Fields edited;
        edited.label = "Work";
        edited.address = "a@x.com";
        edited.password = bullets;
        edited.imapHost = "imap.x.com";
        edited.imapPort = "143";
        edited.folders = " INBOX ,, Jobs , ";
        edited.loadedIndex = 0;
        f.accounts = {edited, AccountForm::Fields{}};
        const QJsonObject saved = SettingsForm::toConfig(f, loaded);

        QCOMPARE(saved["anthropic_api_key"].toString(), "sk-ant-api03-abcdef");
        QCOMPARE(saved["jsearch_api_key"].toString(), "");
        QCOMPARE(saved["adzuna_app_id"].toString(), "12ab34cd");
        QCOMPARE(saved["data_folder"].toString(), "/data/q");
        QCOMPARE(saved["resumes"], loaded["resumes"]);
        QCOMPARE(saved["resume_pdf_path"].toString(), "/r/cv.pdf");
        QCOMPARE(saved["location"].toObject()["city"].toString(), " Austin ");
        const QJsonObject scan = saved["scan"].toObject();
        QCOMPARE(scan["max_per_account"].toInteger(), 250);
        QCOMPARE(scan["auto_scan_enabled"].toBool(), true);
        QCOMPARE(scan["interval_hours"].toInteger(), 12);
        QCOMPARE(scan["match_sensitivity"].toString(), "strict");
        QVERIFY(!saved.contains("theme_mode"));

        const QJsonArray accounts = saved["accounts"].toArray();
        QCOMPARE(accounts.size(), 2);
        const QJsonObject first = accounts[0].toObject();
        QCOMPARE(first["custom"].toString(), "kept");
        QCOMPARE(first["enabled"].toBool(), false);
        QCOMPARE(first["password"].toString(), bullets);
        QCOMPARE(first["imap_port"].toInteger(), 143);
        QCOMPARE(first["folders"].toArray(), (QJsonArray{"INBOX", "Jobs"}));
        const QJsonObject added = accounts[1].toObject();
        QCOMPARE(added["enabled"].toBool(), true);
        QCOMPARE(added["imap_port"].toInteger(), 993);
        QCOMPARE(added["folders"].toArray(), QJsonArray{"INBOX"});
        QVERIFY(!added.contains("custom"));
    }

    void saveDefaultsWhenNothingLoaded() {
        const QJsonObject saved = SettingsForm::toConfig(SettingsForm::Fields{}, QJsonObject());
        QCOMPARE(saved["resumes"].toArray(), QJsonArray());
        QCOMPARE(saved["resume_pdf_path"].toString(), "");
        QCOMPARE(saved["scan"].toObject()["max_per_account"].toInteger(), 100);
        QCOMPARE(saved["scan"].toObject()["interval_hours"].toInteger(), 4);
        QCOMPARE(saved["scan"].toObject()["match_sensitivity"].toString(), "balanced");
        QCOMPARE(saved["accounts"].toArray(), QJsonArray());
    }

    void removedEditorKeepsEachAccountsOwnKeys() {
        const QJsonObject loaded =
            parse(R"({"accounts":[{"address":"a@x.com","enabled":false},{"address":"b@y.com","note":"kept for b"}]})");
        SettingsForm::Fields f = SettingsForm::fromConfig(loaded);
        f.accounts.removeFirst();
        const QJsonArray accounts = SettingsForm::toConfig(f, loaded)["accounts"].toArray();
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts[0].toObject()["note"].toString(), "kept for b");
        QCOMPARE(accounts[0].toObject()["enabled"].toBool(), true);
    }

    void intervalChoices() {
        QCOMPARE(SettingsForm::intervalChoices(), (QList<int>{1, 2, 4, 6, 8, 12, 24}));
        QCOMPARE(SettingsForm::intervalLabel(1), "1 hour");
        QCOMPARE(SettingsForm::intervalLabel(24), "24 hours");
        QCOMPARE(SettingsForm::intervalOrDefault(3), 4);
        QCOMPARE(SettingsForm::intervalOrDefault(8), 8);
    }

    void sensitivityTexts_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("strict") << "strict"
                                << "Strict — only strong matches (JD score ≥ 4/5). Fewest results, highest relevance.";
        QTest::newRow("broad") << "broad"
                               << "Broad — all salary-approved listings regardless of fit. Most results.";
        const QString balanced = "Balanced — good and strong matches (JD score ≥ 3/5). Recommended default.";
        QTest::newRow("balanced") << "balanced" << balanced;
        QTest::newRow("anything else") << "lenient" << balanced;
        QTest::newRow("empty") << "" << balanced;
    }
    void sensitivityTexts() {
        QFETCH(QString, value);
        QTEST(SettingsForm::sensitivityDescription(value), "text");
    }

    void hintsAndMessages() {
        const QString saved = "A key is saved — type a new one to replace it";
        QCOMPARE(SettingsForm::anthropicHint(true), saved);
        QCOMPARE(SettingsForm::jsearchHint(true), saved);
        QCOMPARE(SettingsForm::adzunaKeyHint(true), saved);
        QVERIFY(SettingsForm::anthropicHint(false).startsWith("sk-ant-..."));
        QVERIFY(SettingsForm::jsearchHint(false).startsWith("from ") &&
                SettingsForm::jsearchHint(false).endsWith(" → JSearch → your app"));
        QVERIFY(SettingsForm::adzunaIdHint().startsWith("8-character ID from "));
        QVERIFY(SettingsForm::isErrorMessage("Error: Exception: boom"));
        QVERIFY(!SettingsForm::isErrorMessage("Settings saved."));
        QCOMPARE(SettingsForm::databaseLocation(QString("/db"), QString("/data")), "/db/Quillory.db");
        QCOMPARE(SettingsForm::databaseLocation(std::nullopt, QString("/data")), "/data/Quillory.db");
        QCOMPARE(SettingsForm::databaseLocation(std::nullopt, std::nullopt), "Resolving…");
    }

    void accountPortAndFolders_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("port");
        QTest::newRow("plain") << "143" << 143;
        QTest::newRow("blanks") << " 993 " << 993;
        QTest::newRow("empty") << "" << 993;
        QTest::newRow("word") << "imap" << 993;
        QTest::newRow("zero is no port") << "0" << 993;
        QTest::newRow("too large") << "99999" << 993;
        QTest::newRow("negative") << "-1" << 993;
        QTest::newRow("highest") << "65535" << 65535;
    }
    void accountPortAndFolders() {
        QFETCH(QString, typed);
        QTEST(AccountForm::port(typed), "port");
    }

    void folderListAndSelection() {
        QCOMPARE(AccountForm::folderList(" INBOX , ,Jobs,, "), (QStringList{"INBOX", "Jobs"}));
        QStringList selection{"INBOX", "Jobs"};
        selection = AccountForm::toggled(selection, "Archive", true);
        QCOMPARE(selection.join(", "), "INBOX, Jobs, Archive");
        selection = AccountForm::toggled(selection, "INBOX", false);
        QCOMPARE(selection, (QStringList{"Jobs", "Archive"}));
    }

    void accountHeading() {
        AccountForm::Fields f;
        QCOMPARE(AccountForm::heading(f, 0), "Email Account — Account 1");
        f.label = "Work";
        QCOMPARE(AccountForm::heading(f, 4), "Email Account — Work");
    }

    void testAnswerToResult_data() {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<AccountForm::Status>("status");
        QTest::addColumn<QString>("error");
        using S = AccountForm::Status;
        QTest::newRow("success") << parse(R"({"success":true})") << S::Success << "";
        QTest::newRow("app password") << parse(R"({"success":false,"error_type":"app_password_required","error":"w"})")
                                      << S::AppPasswordRequired << "w";
        QTest::newRow("connection") << parse(R"({"success":false,"error_type":"connection_error","error":"c"})")
                                    << S::ConnectionError << "c";
        QTest::newRow("incomplete") << parse(R"({"success":false,"error_type":"incomplete","error":"i"})")
                                    << S::Incomplete << "i";
        QTest::newRow("auth") << parse(R"({"success":false,"error_type":"auth_failed","error":"a"})") << S::AuthFailed
                              << "a";
        QTest::newRow("unknown type") << parse(R"({"success":false,"error_type":"weird"})") << S::AuthFailed
                                      << "Unknown error";
        QTest::newRow("nothing") << QJsonObject() << S::AuthFailed << "Unknown error";
    }
    void testAnswerToResult() {
        QFETCH(QJsonObject, answer);
        const AccountForm::Result result = AccountForm::resultOf(answer);
        QTEST(result.status, "status");
        QTEST(result.error, "error");
    }

    void testButtonTable() {
        using S = AccountForm::Status;
        const auto none = AccountForm::testButton(std::nullopt);
        QCOMPARE(none.label, "Test Connection");
        QCOMPARE(none.colour, FixedColors::mint);
        QVERIFY(none.enabled);
        const auto testing = AccountForm::testButton(AccountForm::Result{S::Testing, {}});
        QCOMPARE(testing.label, "Testing…");
        QVERIFY(!testing.enabled && testing.spinning);
        const auto ok = AccountForm::testButton(AccountForm::Result{S::Success, {}});
        QCOMPARE(ok.label, "Connection OK");
        QCOMPARE(ok.colour, FixedColors::successGreen);
        for (S failed : {S::AuthFailed, S::AppPasswordRequired, S::ConnectionError, S::Incomplete}) {
            const auto shown = AccountForm::testButton(AccountForm::Result{failed, {}});
            QCOMPARE(shown.label, "Test Failed — Retry");
            QCOMPARE(shown.colour, FixedColors::alertRed);
            QVERIFY(shown.enabled);
        }
    }

    void resultBanners_data() {
        QTest::addColumn<AccountForm::Status>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("note");
        using S = AccountForm::Status;
        const QString authDefault = "Incorrect email address or password. Double-check your credentials and try again.";
        QTest::newRow("success") << S::Success << ""
                                 << "imap.x.com"
                                 << "Connection successful"
                                 << "Quillory can reach this inbox. Save your settings to activate scanning."
                                 << ""
                                 << "";
        QTest::newRow("auth, own text") << S::AuthFailed << "  LOGIN refused  "
                                        << "imap.x.com"
                                        << "Authentication failed"
                                        << "LOGIN refused"
                                        << ""
                                        << "";
        QTest::newRow("auth, empty text") << S::AuthFailed << " "
                                          << "imap.x.com"
                                          << "Authentication failed" << authDefault << ""
                                          << "";
        QTest::newRow("auth, gmail") << S::AuthFailed << ""
                                     << "imap.GMAIL.com"
                                     << "Authentication failed" << authDefault << "Use a Gmail App Password instead →"
                                     << "";
        QTest::newRow("app password, gmail")
            << S::AppPasswordRequired << "x"
            << "imap.googlemail.com"
            << "App Password required"
            << "Gmail requires an App Password — your Google account password won't work for IMAP."
            << "Create Gmail App Password →"
            << "";
        QTest::newRow("app password, icloud")
            << S::AppPasswordRequired << "x"
            << "imap.mail.me.apple.com"
            << "App Password required"
            << "iCloud Mail requires an App Password — your Apple ID password won't work for IMAP."
            << "Create iCloud App Password →"
            << "";
        QTest::newRow("app password, other")
            << S::AppPasswordRequired << "x"
            << "mail.example.org"
            << "App Password required"
            << "This mail provider requires an App Password for third-party IMAP access."
            << ""
            << "Check your email provider's settings for \"App Passwords\" or \"Two-factor authentication\" "
               "options.";
        QTest::newRow("connection") << S::ConnectionError << "Timed out"
                                    << "imap.gmail.com"
                                    << "Could not connect"
                                    << "Check that the IMAP host and port are correct, and that your internet "
                                       "connection is active.\nTimed out"
                                    << ""
                                    << "";
        QTest::newRow("incomplete") << S::Incomplete << "x"
                                    << ""
                                    << "Fill in all fields first"
                                    << "Email address, password, IMAP host, and port are all required before testing."
                                    << ""
                                    << "";
    }
    void resultBanners() {
        QFETCH(AccountForm::Status, status);
        QFETCH(QString, error);
        QFETCH(QString, host);
        const std::optional<AccountForm::Banner> shown = AccountForm::banner({status, error}, host);
        QVERIFY(shown);
        QTEST(shown->title, "title");
        QTEST(shown->body, "body");
        QTEST(shown->link ? shown->link->text : QString(), "link");
        QTEST(shown->note, "note");
    }

    void bannerColoursAndLinks() {
        using S = AccountForm::Status;
        QVERIFY(!AccountForm::banner({S::Testing, {}}, "x"));
        QCOMPARE(AccountForm::banner({S::Success, {}}, "x")->colour, FixedColors::successGreen);
        QCOMPARE(AccountForm::banner({S::AuthFailed, {}}, "x")->colour, FixedColors::alertRed);
        QCOMPARE(AccountForm::banner({S::AppPasswordRequired, {}}, "x")->colour, QColor(0xF6, 0xC9, 0x0E));
        QCOMPARE(AccountForm::banner({S::ConnectionError, {}}, "x")->colour, FixedColors::alertRed);
        QVERIFY(AccountForm::banner({S::Incomplete, {}}, "x")->secondaryColour);
        QCOMPARE(AccountForm::banner({S::AppPasswordRequired, {}}, "imap.gmail.com")->link->url.host(),
                 "myaccount.google.com");
        QCOMPARE(AccountForm::banner({S::AppPasswordRequired, {}}, "imap.mail.me.com.icloud")->link->url.host(),
                 "account.apple.com");
    }

    void serverStatusTexts_data() {
        QTest::addColumn<ServerStatus>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("start");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("restart");
        QTest::newRow("unknown") << ServerStatus::Unknown << "Server: Checking…" << QColor() << false << false << true;
        QTest::newRow("starting") << ServerStatus::Starting << "Server: Starting…" << QColor(0xF6, 0xC9, 0x0E) << false
                                  << false << false;
        QTest::newRow("running") << ServerStatus::Running << "Server: Running" << FixedColors::successGreen << false
                                 << true << true;
        QTest::newRow("stopped") << ServerStatus::Stopped << "Server: Stopped" << QColor() << true << false << true;
        QTest::newRow("error") << ServerStatus::Error << "Server: Error" << FixedColors::alertRed << true << false
                               << true;
    }
    void serverStatusTexts() {
        QFETCH(ServerStatus, status);
        QTEST(ServerText::statusText(status), "text");
        QTEST(ServerText::statusColour(status).value_or(QColor()), "colour");
        const ServerText::Buttons buttons = ServerText::buttons(status);
        QTEST(buttons.start, "start");
        QTEST(buttons.stop, "stop");
        QTEST(buttons.restartEnabled, "restart");
    }

    void serverMessageAndDevelopmentMode() {
        const QString hint = "Binary not bundled — run ./run.sh in the backend folder.";
        QVERIFY(!ServerText::errorLine(hint));
        QVERIFY(!ServerText::errorLine(std::nullopt));
        QCOMPARE(ServerText::errorLine(QString("Health check failed")).value(), "Health check failed");
        QVERIFY(ServerText::developmentMode(ServerStatus::Stopped, hint));
        QVERIFY(ServerText::developmentMode(ServerStatus::Unknown, hint));
        QVERIFY(!ServerText::developmentMode(ServerStatus::Error, hint));
        QVERIFY(!ServerText::developmentMode(ServerStatus::Stopped, QString("Stopped by hand")));
        QVERIFY(ServerText::developmentModeText().contains("./run.sh"));
        QVERIFY(ServerText::developmentModeText().endsWith(
            "The app will detect it automatically within 30 s, or restart the app after starting the server."));
        QCOMPARE(ServerText::dataLine(QString("/db"), QString("/data")).value(), "Data: /db");
        QCOMPARE(ServerText::dataLine(std::nullopt, QString("/data")).value(), "Data: /data");
        QVERIFY(!ServerText::dataLine(std::nullopt, std::nullopt));
    }
};

QTEST_MAIN(SettingsPresentTest)
#include "settings_present_test.moc"
