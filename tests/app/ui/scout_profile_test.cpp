/*
 * Checks the settings section that edits the scout's profile file, and the form rules behind it.
 * Widgets are found by object name, filled in and saved with save(), and the file on disk is then
 * read back and compared. The cases cover a file that does not exist yet, one edited by hand and
 * one that does not parse. An existing profile must be written before the section is constructed,
 * because the tests look at its fields straight afterwards.
 */
#include <sys/stat.h>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "present/scout_profile_form.h"
#include "screens/settings/profile_file.h"
#include "screens/settings/scout_profile_section.h"
#include "services/scout/candidate_setting.h"
#include "state_rig.h"

namespace {

template <typename T>
T* child(QObject& parent, const char* name) {
    // A missing name ends the whole test run through qFatal, so callers can use the result without
    // a null check.
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

// A file that is missing or does not parse gives an empty object, so the comparisons that follow
// fail rather than crash.
QJsonObject readJson(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The text reaches the disk when the local QFile is destroyed on return, so a section built next
// can read it.
void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
}

}  // namespace

class ScoutProfileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void startsFromTheExampleAndTheActiveResume() {
        StateRig rig(nullptr, [](FakeBackend& b) {
            b.setRoute("GET /resumes/summary",
                       FakeResponse::json(200, R"({"length":24,"text":"Ada Lovelace, IT support"})"));
        });
        QVERIFY(rig.waitReady());
        const QString path = rig.folder.filePath("scout_profile.json");
        ScoutProfileSection section(rig.api, path);
        // The spy is attached after construction, so a count of 1 also shows that the signal comes
        // later, from the event loop.
        QSignalSpy started(&section, &ScoutProfileSection::started);
        QTRY_COMPARE(started.count(), 1);
        const QString profile = child<QPlainTextEdit>(section, "profileText")->toPlainText();
        QVERIFY(profile.startsWith("## Snapshot"));
        QVERIFY(profile.contains("## Framing A"));
        QVERIFY(profile.endsWith("## Resume\nAda Lovelace, IT support"));
        QVERIFY(child<QLineEdit>(section, "profileCity")->text().isEmpty());
        // Drafting a profile from the example and the resume leaves the disk alone until a save
        // succeeds.
        QVERIFY(!QFile::exists(path));

        // Incomplete: the scout's own check says what is missing, nothing is written.
        section.save();
        QVERIFY(child<QLabel>(section, "profileStatus")->text().contains("\"home_city\" must be a non-empty text"));
        QVERIFY(!QFile::exists(path));

        child<QLineEdit>(section, "profileCity")->setText("Burbank");
        child<QLineEdit>(section, "profileState")->setText("CA");
        // Localities are one to a line: the blank line and the spaces around "pasadena" must go,
        // leaving two entries.
        child<QPlainTextEdit>(section, "profileLocalities")->setPlainText("glendale\n\n  pasadena \n");
        child<QLineEdit>(section, "profileToolkit")->setText("Flutter");
        child<QLineEdit>(section, "profileLanguage")->setText("Dart");
        child<QLineEdit>(section, "profileSignals")->setText("AV support for studios");
        section.save();
        QCOMPARE(child<QLabel>(section, "profileStatus")->text(), "Scout profile saved.");
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask 0777 removes the file type bits, leaving the permissions: read and write for
        // the owner, nothing for others.
        QCOMPARE(info.st_mode & 0777, 0600u);
        const QJsonObject saved = readJson(path);
        QVERIFY(saved.contains("_about"));
        QCOMPARE(saved["allowed_localities"].toArray(), (QJsonArray{"glendale", "pasadena"}));
        // Loading through CandidateSetting proves that the scout itself accepts what the form
        // wrote.
        const CandidateSetting setting = CandidateSetting::load(path);
        QCOMPARE(setting.homeCity, "Burbank");
        QVERIFY(setting.candidateProfile.contains("Ada Lovelace"));
    }

    void handEditedFileShowsAsItIsAndKeepsItsShape() {
        StateRig rig;
        QVERIFY(rig.waitReady());
        const QString path = rig.folder.filePath("scout_profile.json");
        writeText(path, R"({"home_city":"Austin","home_state":"TX","allowed_localities":["round rock"],
            "ui_toolkit":"Qt","toolkit_language":"C++","strongest_signals":"shipped desktop apps",
            "candidate_profile":["## Snapshot","- Ten years of support."],"my_note":"keep me"})");
        ScoutProfileSection section(rig.api, path);
        QCOMPARE(child<QLineEdit>(section, "profileCity")->text(), "Austin");
        // The array of lines in the file is shown joined by line breaks, and saving splits it into
        // an array again.
        QCOMPARE(child<QPlainTextEdit>(section, "profileText")->toPlainText(), "## Snapshot\n- Ten years of support.");
        child<QLineEdit>(section, "profileToolkit")->setText("Qt Widgets");
        section.save();
        const QJsonObject saved = readJson(path);
        // A key the form has no field for must survive the save.
        QCOMPARE(saved["my_note"].toString(), "keep me");
        QCOMPARE(saved["ui_toolkit"].toString(), "Qt Widgets");
        QCOMPARE(saved["candidate_profile"].toArray(), (QJsonArray{"## Snapshot", "- Ten years of support."}));
    }

    void unreadableFileIsNeverOverwritten() {
        StateRig rig;
        QVERIFY(rig.waitReady());
        const QString path = rig.folder.filePath("scout_profile.json");
        writeText(path, "{ not json");
        ScoutProfileSection section(rig.api, path);
        QVERIFY(!child<QPushButton>(section, "profileSave")->isEnabled());
        QVERIFY(child<QLabel>(section, "scoutProfileNote")->text().contains("is not a JSON object"));
        // Calling save() directly goes past the disabled button, so save() itself has to refuse.
        section.save();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{ not json"));
    }

    void startingOutline() {
        const QJsonObject example{{"_about", QJsonArray{"notes"}},
                                  {"home_city", "Burbank"},
                                  {"candidate_profile", QJsonArray{"## One", "- x", "", "## Two", "y"}}};
        const QJsonObject start = ScoutProfileForm::starting(example, "");
        QCOMPARE(start["home_city"].toString(), "");
        QCOMPARE(start["_about"], example["_about"]);
        // Headings stay and the lines under them go: "- x" and "y" are dropped, and one blank line
        // separates the two headings.
        QCOMPARE(start["candidate_profile"].toString(), "## One\n\n## Two");
    }
};

QTEST_MAIN(ScoutProfileTest)
#include "scout_profile_test.moc"
