// The scout's text rules: title normalisation, markup removal, dedupe keys and cuts by characters.
#include <QTest>
#include <QTimeZone>

#include "services/scout/scout_text.h"

// Pins down the text rules as tables of inputs and expected results. Qt Test calls each function
// ending in _data first, then runs the test of the same name once for every row it added. The
// dedupe key builds on the title rules, so a change to title normalisation can break key rows as
// well. Lengths are counted in whole characters and not in the 16-bit units QString stores, which
// matters for the cuts and the excerpt alike. Time stamps are checked in one plain test without a
// table.
class ScoutTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The result is in lower case with single blanks. A remote marker goes only from the end and
    // only after a dash or slash; a part in parentheses goes only when the title ends with it.
    void normaliseTitle_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("hyphen remote marker") << "Desktop Support Engineer - Remote"
                                              << "desktop support engineer";
        QTest::newRow("parenthesised part") << "desktop support engineer (Contract)"
                                            << "desktop support engineer";
        QTest::newRow("slash remote marker") << "IT Support Specialist / Remote"
                                             << "it support specialist";
        // The order matters: the title does not end with a parenthesis until " - Remote" is gone,
        // so "(Hybrid)" can be cut only after the marker.
        QTest::newRow("marker first, then parentheses") << "Help Desk Engineer (Hybrid) - Remote"
                                                        << "help desk engineer";
        QTest::newRow("leading remote stays") << "Remote Support Engineer"
                                              << "remote support engineer";
        QTest::newRow("en dash, blanks around") << "  Systems   Administrator \t– REMOTE  "
                                                << "systems administrator";
        QTest::newRow("em dash without blanks") << "AV Technician—Remote"
                                                << "av technician";
        QTest::newRow("remote without separator stays") << "Engineer remote"
                                                        << "engineer remote";
        QTest::newRow("parentheses not at the end stay") << "Engineer (Remote) Team"
                                                         << "engineer (remote) team";
        // The closing parenthesis at the end triggers the cut, but the cut begins at the first
        // opening one, so "(IT) Ops (Night)" goes as a whole.
        QTest::newRow("from the first opening parenthesis") << "Lead (IT) Ops (Night)"
                                                            << "lead";
        // Lower-casing has to work beyond ASCII, or É would stay a capital.
        QTest::newRow("accented capitals") << "ÉQUIPE Ingénieur Support (CDI)"
                                           << "équipe ingénieur support";
        QTest::newRow("other script with marker") << "サポート エンジニア / Remote"
                                                  << "サポート エンジニア";
        QTest::newRow("empty") << ""
                               << "";
    }

    void normaliseTitle() {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(ScoutText::normaliseTitle(title), expected);
    }

    void removeMarkup_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // Entities are left encoded; this step removes tags and tidies blanks, nothing more.
        QTest::newRow("tags and entities") << "<p>Join our <b>fully remote</b> team &amp; grow</p>"
                                           << "Join our fully remote team &amp; grow";
        QTest::newRow("white space runs") << "line one\n\n   line\ttwo  "
                                          << "line one line two";
        QTest::newRow("only tags") << "<br/><hr>"
                                   << "";
        // Everything from "<" to the next ">" is taken as a tag, so "< y and y >" disappears and
        // the blanks around it shrink to one.
        QTest::newRow("angle brackets in prose count as a tag") << "x < y and y > z"
                                                                << "x z";
        // A tag is replaced by a blank and not by nothing, or the words would run together as
        // "ITSupport".
        QTest::newRow("adjacent tags separate words") << "IT<br>Support"
                                                      << "IT Support";
    }

    void removeMarkup() {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(ScoutText::removeMarkup(html), expected);
    }

    // Gentler than removeMarkup(): the strong marks go, in any mix of cases, while other angle
    // brackets, letter case and the remote marker stay as they were.
    void shownTitle_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("search words marked") << "<strong>IT Support</strong> Specialist"
                                             << "IT Support Specialist";
        QTest::newRow("marks in any case, at the end") << "Help Desk <STRONG>Lead</Strong>"
                                                       << "Help Desk Lead";
        QTest::newRow("other angle brackets stay") << "C++ <Remote> Engineer <b>"
                                                   << "C++ <Remote> Engineer <b>";
        QTest::newRow("plain") << "Desktop Support Engineer - Remote"
                               << "Desktop Support Engineer - Remote";
    }

    void shownTitle() {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(ScoutText::shownTitle(title), expected);
    }

    // The expected keys are fixed texts, so a change to the normalising, the separator or the
    // encoding shows up here. Such a change would also stop new keys from matching any made
    // earlier.
    void dedupeKey_data() {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("expected");
        const QString acme = "67a3c151ac12a285342c5f39d5b7389d9823e040";  // "acme|desktop support engineer|burbank"
        QTest::newRow("plain") << "acme"
                               << "desktop support engineer"
                               << "burbank" << acme;
        // Company and city are trimmed and put in lower case, and the title goes through
        // normalisation, so all three parts come out as in the plain row and give the same key.
        QTest::newRow("case, blanks and remote marker agree") << "  ACME "
                                                              << "Desktop Support Engineer - Remote"
                                                              << " Burbank " << acme;
        QTest::newRow("parenthesised part agrees") << "Acme"
                                                   << "Desktop Support Engineer (Contract)"
                                                   << "BURBANK" << acme;
        QTest::newRow("empty company keeps its separator") << ""
                                                           << "IT Coordinator"
                                                           << "Austin"
                                                           << "c73a28f313bc4d5e6e66db644b3f668634de4d8a";
        QTest::newRow("UTF-8 of accented text") << "Société Générale"
                                                << "Ingénieur Support"
                                                << "Montréal"
                                                << "9227ac47434a0ce66ff1096343556c2d6cf9692e";
        QTest::newRow("all empty") << ""
                                   << ""
                                   << ""
                                   << "c65f37b2cb1ae26c89e9b4f26e2ca9e9cde4ae5b";
    }

    void dedupeKey() {
        QFETCH(QString, company);
        QFETCH(QString, title);
        QFETCH(QString, city);
        QFETCH(QString, expected);
        QCOMPARE(ScoutText::dedupeKey(company, title, city), expected);
    }

    void cutsCountCharacters_data() {
        QTest::addColumn<QString>("text");
        // The column type must be the one QFETCH names, hence the explicit qsizetype around each
        // limit.
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("expected");
        // One character for the reader but two units in a QString, so it tells the two ways of
        // counting apart.
        const QString emoji = QString::fromUtf8("😀");
        QTest::newRow("shorter stays") << QString(10, u'a') << qsizetype(8000) << QString(10, u'a');
        QTest::newRow("exactly the limit stays") << QString(8000, u'é') << qsizetype(8000) << QString(8000, u'é');
        QTest::newRow("one over loses one") << QString(8001, u'é') << qsizetype(8000) << QString(8000, u'é');
        QTest::newRow("surrogate pairs count once") << emoji.repeated(8001) << qsizetype(8000) << emoji.repeated(8000);
        // Three characters but four units: a cut after three units would leave half an emoji at
        // the end.
        QTest::newRow("no pair is split")
            << QStringLiteral("ab") + emoji << qsizetype(3) << QStringLiteral("ab") + emoji;
    }

    void cutsCountCharacters() {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(QString, expected);
        QCOMPARE(ScoutText::cutToCharacters(text, limit), expected);
        // Holds for every row: the cut text has as many characters as the limit allows, or all of
        // them when the text is shorter.
        QCOMPARE(ScoutText::characterCount(ScoutText::cutToCharacters(text, limit)),
                 std::min(limit, ScoutText::characterCount(text)));
    }

    // At most 200 characters are shown, and the ellipsis is added on top of them only when
    // something was cut.
    void bodyExcerpt_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        const QString emoji = QString::fromUtf8("😀");
        QTest::newRow("500 characters") << QString(500, u'x') << QString(200, u'x') + QStringLiteral("…");
        QTest::newRow("exactly 200 shown whole") << QString(200, u'x') << QString(200, u'x');
        // These 201 emoji take 402 units, so counting units would cut after 100 of them.
        QTest::newRow("201 emoji cut by characters")
            << emoji.repeated(201) << emoji.repeated(200) + QStringLiteral("…");
        QTest::newRow("empty") << ""
                               << "";
    }

    void bodyExcerpt() {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QCOMPARE(ScoutText::bodyExcerpt(body), expected);
    }

    void timestamps() {
        // The offset is 7200 seconds, two hours, so 16:03 local time becomes 14:03 in UTC, written
        // with milliseconds even when they are zero.
        const QDateTime local(QDate(2025, 6, 1), QTime(16, 3), Qt::OffsetFromUTC, 7200);
        QCOMPARE(ScoutText::utcTimestamp(local), QStringLiteral("2025-06-01T14:03:00.000Z"));
        // Parsed times are compared in UTC, so the check concerns the moment and not the offset
        // the result carries. Fractions are optional on input, and microseconds are reduced to
        // milliseconds: .123456 becomes 123.
        QCOMPARE(ScoutText::parseTimestamp("2025-11-29T07:00:00.000Z")->toUTC(),
                 QDateTime(QDate(2025, 11, 29), QTime(7, 0), Qt::UTC));
        QCOMPARE(ScoutText::parseTimestamp("2026-04-16T16:47:43Z")->toUTC(),
                 QDateTime(QDate(2026, 4, 16), QTime(16, 47, 43), Qt::UTC));
        // The cloud database answers timestamptz columns with microseconds and an offset.
        QCOMPARE(ScoutText::parseTimestamp("2025-06-01T14:03:00.123456+00:00")->toUTC(),
                 QDateTime(QDate(2025, 6, 1), QTime(14, 3, 0, 123), Qt::UTC));
        QCOMPARE(ScoutText::parseTimestamp("2025-06-01T16:03:00+02:00")->toUTC(),
                 QDateTime(QDate(2025, 6, 1), QTime(14, 3), Qt::UTC));
        // Text that is not a time stamp gives no value instead of an invalid date, so callers must
        // check before they use the result.
        QVERIFY(!ScoutText::parseTimestamp("17 hours ago").has_value());
        QVERIFY(!ScoutText::parseTimestamp("").has_value());
    }
};

QTEST_GUILESS_MAIN(ScoutTextTest)
#include "scout_text_test.moc"
