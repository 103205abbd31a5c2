#include <QTest>

#include "present/search_match.h"

namespace {

EmailItem mail(const QString& subject, const QString& sender, const QString& summary, const QString& jobTitle = {},
               const QString& jobCompany = {}) {
    EmailItem email;
    email.uid = QStringLiteral("u");
    email.subject = subject;
    email.sender = sender;
    email.classification.summary = summary;
    if (!jobTitle.isEmpty() || !jobCompany.isEmpty()) {
        JobItem job;
        job.title = jobTitle;
        job.company = jobCompany;
        email.classification.jobs.append(job);
    }
    return email;
}

}  // namespace

class SearchMatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fold_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("accents and capitals") << QStringLiteral("Zoë MÜLLER") << QStringLiteral("zoe muller");
        QTest::newRow("decomposed input") << QStringLiteral("Rene\u0301e") << QStringLiteral("renee");
        QTest::newRow("ring and cedilla") << QStringLiteral("Ångström Façade") << QStringLiteral("angstrom facade");
        QTest::newRow("ligature") << QStringLiteral("ﬁnance") << QStringLiteral("finance");
        QTest::newRow("full width") << QStringLiteral("ＡＣＭＥ") << QStringLiteral("acme");
        QTest::newRow("greek keeps its letters") << QStringLiteral("Ἀθῆναι") << QStringLiteral("αθηναι");
        QTest::newRow("no letters to change") << QStringLiteral("c++ / 2025") << QStringLiteral("c++ / 2025");
    }
    void fold() {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(SearchMatch::fold(text), folded);
    }

    void terms() {
        QCOMPARE(SearchMatch::terms(QStringLiteral("  Zoë \t MÜLLER ")),
                 (QStringList{QStringLiteral("zoe"), QStringLiteral("muller")}));
        QVERIFY(SearchMatch::terms(QStringLiteral(" \n ")).isEmpty());
        const QString longQuery = QString(SearchMatch::maxQueryLength, QLatin1Char('a')) + QStringLiteral(" tail");
        QCOMPARE(SearchMatch::terms(longQuery), QStringList{QString(SearchMatch::maxQueryLength, QLatin1Char('a'))});
    }

    void matches_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        // The email: subject "Interview with Zoë Müller", sender "Renée Ångström <renee@acme.example>",
        // summary "Second round at Société Générale", a job "Senior Qt Engineer" at "Crème Brûlée GmbH".
        QTest::newRow("subject, plain letters for accented") << "zoe muller" << true;
        QTest::newRow("subject, upper case with accents") << "MÜLLER" << true;
        QTest::newRow("sender name without accents") << "renee angstrom" << true;
        QTest::newRow("sender address") << "ACME.example" << true;
        QTest::newRow("summary") << "societe generale" << true;
        QTest::newRow("job title") << "qt engineer" << true;
        QTest::newRow("job company, accented query") << "Crème brûlée" << true;
        QTest::newRow("words from different fields") << "muller engineer creme" << true;
        QTest::newRow("decomposed query") << "Mu\u0308ller" << true;
        QTest::newRow("one word missing") << "muller banana" << false;
        QTest::newRow("absent word") << "rejection" << false;
        QTest::newRow("never across two fields") << "mullerrenee" << false;
        QTest::newRow("empty query finds all") << "" << true;
    }
    void matches() {
        QFETCH(QString, query);
        QFETCH(bool, found);
        const EmailItem email =
            mail(QStringLiteral("Interview with Zoë Müller"), QStringLiteral("Renée Ångström <renee@acme.example>"),
                 QStringLiteral("Second round at Société Générale"), QStringLiteral("Senior Qt Engineer"),
                 QStringLiteral("Crème Brûlée GmbH"));
        QCOMPARE(SearchMatch::matches(email, SearchMatch::terms(query)), found);
    }

    void roleAndCompanyCount() {
        EmailItem email = mail(QStringLiteral("Hello"), QStringLiteral("x@y.example"), QStringLiteral("A note"));
        QVERIFY(!SearchMatch::matches(email, SearchMatch::terms(QStringLiteral("designer"))));
        email.classification.role = QStringLiteral("Product Désigner");
        email.classification.company = QStringLiteral("Øresund AB");
        QVERIFY(SearchMatch::matches(email, SearchMatch::terms(QStringLiteral("designer"))));
        QVERIFY(SearchMatch::matches(email, SearchMatch::terms(QStringLiteral("øresund"))));
        // The body is not searched: only what the card shows.
        email.body = QStringLiteral("kangaroo");
        QVERIFY(!SearchMatch::matches(email, SearchMatch::terms(QStringLiteral("kangaroo"))));
    }
};

QTEST_GUILESS_MAIN(SearchMatchTest)
#include "search_match_test.moc"
