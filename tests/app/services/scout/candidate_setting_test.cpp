// The candidate setting file: the shipped example loads, a missing or invalid file fails with a
// message naming the file and the fix, and the search profile is built from it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "coro_test.h"
#include "models/search_profile.h"
#include "services/scout/candidate_setting.h"
#include "services/scout/scout_errors.h"

namespace {

// Writes candidate settings into temporary folders, loads them and checks the values, the failure
// messages and the search profile built from them. This valid document is the base: the invalid
// cases each change one part of a copy by replacing text, so its exact spelling and spacing must
// match what they search for. The last test points the application's data folder at a temporary
// one and relies on order, since the shared profile must fail to load before its file exists and
// is kept once it has loaded.
const QByteArray validSetting = R"({
  "home_city": "Springfield", "home_state": "IL",
  "allowed_localities": ["Chatham", " ROCHESTER ", "greater springfield"],
  "ui_toolkit": "Flutter", "toolkit_language": "Dart",
  "strongest_signals": "campus AV and endpoint work",
  "candidate_profile": "## Snapshot\n- Lives in Springfield."
})";

// The QFile closes when it goes out of scope, so the contents are on disk by the time the caller
// loads the returned path.
QString writeFile(const QTemporaryDir& dir, const QByteArray& contents) {
    const QString path = dir.filePath("scout_profile.json");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(contents);
    return path;
}

// The exception's message, or a text saying that none came.
QString loadFailure(const QString& path) {
    try {
        CandidateSetting::load(path);
    } catch (const CandidateSettingException& error) {
        // Only this exception type is turned into text; any other escapes and fails the test.
        return error.message();
    }
    // This text holds none of the fragments the tests look for, so a load that wrongly succeeds
    // fails their checks.
    return QStringLiteral("no failure");
}

}  // namespace

class CandidateSettingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shippedExampleLoads() {
        // The path is a macro supplied by the build and must be a string literal, because
        // QStringLiteral needs one.
        const CandidateSetting setting = CandidateSetting::load(QStringLiteral(QUILLORY_SCOUT_PROFILE_EXAMPLE));
        QCOMPARE(setting.homeCity, QStringLiteral("Burbank"));
        QCOMPARE(setting.homeState, QStringLiteral("CA"));
        // Counts the set after loading, when the names are in lower case and repeats have merged,
        // so it need not equal the number of entries in the file.
        QCOMPARE(setting.allowedLocalities.size(), 45);
        QVERIFY(setting.allowedLocalities.contains("burbank"));
        QVERIFY(setting.allowedLocalities.contains("greater los angeles"));
        QVERIFY(setting.allowedLocalities.contains("los angeles metropolitan area"));
        for (const char* heading : {"## Snapshot", "## Framing A — IT Support / Systems Administrator / AV",
                                    "Strong, provable (score high when the posting centers on these):",
                                    "## Framing B — AI Product Builder / Developer", "Honest limits:",
                                    "## Constraints and preferences", "## Resume variant to recommend"})
            QVERIFY2(setting.candidateProfile.contains(QString::fromUtf8(heading)), heading);
        // The empty line before the heading must survive loading, since dropping blank lines would
        // leave a single line break here.
        QVERIFY(setting.candidateProfile.contains("\n\n## Framing B"));
    }

    void valuesAreNormalised() {
        QTemporaryDir dir;
        const CandidateSetting setting = CandidateSetting::load(writeFile(dir, validSetting));
        // Three listed names become four: " ROCHESTER " is trimmed and put in lower case, and the
        // home city is added as "springfield" though the list does not name it.
        QCOMPARE(setting.allowedLocalities,
                 QSet<QString>({"springfield", "chatham", "rochester", "greater springfield"}));
        // The profile may be one text instead of a list of lines, and its capitals and line break
        // are kept.
        QCOMPARE(setting.candidateProfile, QStringLiteral("## Snapshot\n- Lives in Springfield."));
        QCOMPARE(setting.strongestSignals, QStringLiteral("campus AV and endpoint work"));
    }

    void missingFileNamesPathAndExample() {
        QTemporaryDir dir;
        const QString path = dir.filePath("scout_profile.json");
        const QString message = loadFailure(path);
        QVERIFY2(message.contains(path), qPrintable(message));
        QVERIFY2(message.contains("does not exist"), qPrintable(message));
        QVERIFY2(message.contains("scout_profile.example.json"), qPrintable(message));
        // Loads again because loadFailure returns only message(), while the type name in front
        // belongs to displayText(). If nothing were thrown this block would check nothing, but the
        // checks above would have failed already.
        try {
            CandidateSetting::load(path);
        } catch (const CandidateSettingException& error) {
            QVERIFY(error.displayText().startsWith("CandidateSettingException: "));
        }
    }

    void invalidFiles_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("problem");
        QTest::newRow("not JSON") << QByteArray("{\"home_city\": ") << "is not valid JSON";
        QTest::newRow("a list") << QByteArray("[]") << "must hold one JSON object";
        // Changing the copy leaves validSetting as it was for the rows below. A replacement that
        // finds no match changes nothing, and the row then fails because the file loads.
        QByteArray stateName = validSetting;
        stateName.replace("\"IL\"", "\"Illinois\"");
        QTest::newRow("state spelt out") << stateName << "\"home_state\" must be a two-letter code";
        QByteArray noToolkit = validSetting;
        // The comma goes with the entry, so the rest is still valid JSON and the missing key is
        // the only problem.
        noToolkit.replace("\"ui_toolkit\": \"Flutter\",", "");
        QTest::newRow("toolkit missing") << noToolkit << "\"ui_toolkit\" must be a non-empty text";
        QByteArray emptyLocalities = validSetting;
        emptyLocalities.replace(R"(["Chatham", " ROCHESTER ", "greater springfield"])", "[]");
        QTest::newRow("no localities") << emptyLocalities << "\"allowed_localities\" must be a non-empty list";
        QByteArray numberLocality = validSetting;
        // The other two entries stay valid, which shows that one wrong entry rejects the whole
        // list.
        numberLocality.replace("\"Chatham\"", "7");
        QTest::newRow("a locality a number") << numberLocality << "\"allowed_localities\" must hold only texts";
        QByteArray blankProfile = validSetting;
        // In a raw string \n is a backslash and an n, as it stands in validSetting, so the text is
        // found. Lines that are empty or only spaces count as no profile at all.
        blankProfile.replace(R"("## Snapshot\n- Lives in Springfield.")", R"(["", "  "])");
        QTest::newRow("blank profile lines") << blankProfile << "\"candidate_profile\" must be a non-empty list";
        QByteArray signalsNumber = validSetting;
        signalsNumber.replace(R"("campus AV and endpoint work")", "3");
        QTest::newRow("signals a number") << signalsNumber << "\"strongest_signals\" must be a non-empty text";
    }

    void invalidFiles() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = writeFile(dir, contents);
        const QString message = loadFailure(path);
        // The message opens with the full path, so the reader knows which file to correct before
        // reading what is wrong.
        QVERIFY2(message.startsWith(path + ": "), qPrintable(message));
        QVERIFY2(message.contains(problem), qPrintable(message));
        QVERIFY2(message.contains("scout_profile.example.json"), qPrintable(message));
    }

    void profileFromSetting() {
        QTemporaryDir dir;
        const SearchProfile profile = SearchProfile::forCandidate(CandidateSetting::load(writeFile(dir, validSetting)));
        QCOMPARE(profile.city, QStringLiteral("Springfield"));
        QCOMPARE(profile.state, QStringLiteral("IL"));
        // The radius and the salary floor are not in the setting file; they are the profile's own
        // defaults.
        QCOMPARE(profile.radiusMiles, 30.0);
        QCOMPARE(profile.salaryFloor, 75000.0);
        QCOMPARE(profile.framingAQueries.size(), 27);
        QCOMPARE(profile.framingAQueries.first(), QStringLiteral("desktop support engineer"));
        QCOMPARE(profile.framingAQueries.last(), QStringLiteral("IT operations"));
        QCOMPARE(profile.framingBQueries.size(), 14);
        // The toolkit and its language from the setting are worked into the queries: "Flutter"
        // gives this one and "Dart" the one at index 12. Adding or moving a query shifts these
        // positions and the counts.
        QCOMPARE(profile.framingBQueries.at(1), QStringLiteral("Flutter developer"));
        QCOMPARE(profile.framingBQueries.at(12), QStringLiteral("Dart developer"));
        QCOMPARE(profile.framingBQueries.last(), QStringLiteral("cross platform developer"));
        QCOMPARE(profile.titleDenyPatterns.size(), 9);
        QVERIFY(profile.allowedLocalities.contains("springfield"));
    }

    // The shared profile is read from the application-support folder and made once it loads.
    void defaultProfileFromSupportFolder() {
        QTemporaryDir home;
        // Must be set before the first look-up, so that the default path leads into the temporary
        // folder and not to the user's own data.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        const QString folder = QDir(home.path()).filePath("com.merrowfield.quillory");
        QCOMPARE(CandidateSetting::defaultPath(), QDir(folder).filePath("scout_profile.json"));
        // The folder is still empty, so the load fails. The calls further down show that this
        // failure is not remembered. No other slot may load the shared profile earlier, or nothing
        // would be thrown here.
        QVERIFY_THROWS_EXCEPTION(CandidateSettingException, SearchProfile::defaultProfile());

        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath("scout_profile.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(validSetting);
        // Closing writes out buffered data, so the load that follows reads the complete file.
        file.close();
        const SearchProfile& first = SearchProfile::defaultProfile();
        QCOMPARE(first.city, QStringLiteral("Springfield"));
        // Equal addresses prove that the second call returns the same object and not an equal
        // copy.
        QCOMPARE(&SearchProfile::defaultProfile(), &first);
    }
};

QTEST_GUILESS_MAIN(CandidateSettingTest)
#include "candidate_setting_test.moc"
