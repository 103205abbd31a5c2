// The read-only result models: defaults for absent values, exact texts, and the rule that a
// present value of the wrong JSON type fails the whole conversion.
#include <QJsonDocument>
#include <QTest>

#include "models/email_item.h"
#include "models/resume_entry.h"
#include "models/scan_run.h"
#include "services/api_errors.h"

namespace {

// A typo in a fixture aborts the whole run through qFatal. Without that it would turn into an
// empty object, which the models accept and fill with defaults, and the test would then report on
// the wrong thing. The top level has to be an object, since object() gives an empty one for a
// list.
QJsonObject parse(const char* json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError) qFatal("bad test JSON: %s", json);
    return document.object();
}

}  // namespace

// Qt Test runs the private slots one by one and feeds a slot from the one with the same name plus
// _data, once per row. The slots share no state, so they can be reordered or run alone. To cover
// another wrong type or path, a new row in the matching _data slot is enough.
class ModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With the whole classification object missing, the email still carries a usable verdict:
    // IRRELEVANT, priority 4, salary acceptable. Plain text fields fall back to "", while company
    // is optional and stays without a value, so an absent company can be told from an empty one.
    void emailWithoutClassificationHasDefaults() {
        const EmailItem email = EmailItem::fromJson(parse(R"({"uid": "u1", "subject": "Hi"})"));
        QCOMPARE(email.uid, "u1");
        QCOMPARE(email.subject, "Hi");
        QCOMPARE(email.account, "");
        QCOMPARE(email.bodyHtml, "");
        QVERIFY(email.links.isEmpty());
        QCOMPARE(email.classification.category, "IRRELEVANT");
        QCOMPARE(email.classification.priority, 4);
        QCOMPARE(email.classification.salaryOk, true);
        QCOMPARE(email.classification.salaryMentioned, false);
        QCOMPARE(email.classification.resumeMatch, false);
        QVERIFY(!email.classification.company.has_value());
        QVERIFY(email.classification.jobs.isEmpty());
    }

    // Null is tried at three depths: in the email, in its classification and inside a job. The
    // defaults must equal those of a missing key. A job whose fields are all null still counts as
    // a job, so the list has size 1 rather than 0.
    void nullCountsAsAbsent() {
        const EmailItem email = EmailItem::fromJson(parse(
            R"({"uid": null, "links": null, "classification": {"category": null, "priority": null, "salary_ok": null,
                "company": null, "jobs": [{"title": null, "match_score": null, "remote_ok": null}]}})"));
        QCOMPARE(email.uid, "");
        QCOMPARE(email.classification.category, "IRRELEVANT");
        QCOMPARE(email.classification.priority, 4);
        QCOMPARE(email.classification.salaryOk, true);
        QVERIFY(!email.classification.company.has_value());
        QCOMPARE(email.classification.jobs.size(), 1);
        QCOMPARE(email.classification.jobs[0].title, "");
        QVERIFY(!email.classification.jobs[0].matchScore.has_value());
        QVERIFY(!email.classification.jobs[0].remoteOk.has_value());
    }

    // (Links are written https:\/\/… in the fixture: moc reads "//" inside a raw string as a comment.)
    void fullEmailKeepsEveryValueExactly() {
        const EmailItem email = EmailItem::fromJson(parse(R"({
            "uid": "abc", "account": "me@x.org", "sender": "Jo <jo@y.com>", "subject": "  Interview  ",
            "date": "Tue, 3 Jun 2025 10:00:00 +0200", "body": "Text", "body_html": "<p>Text</p>",
            "links": ["https:\/\/a", "https:\/\/b"],
            "classification": {"category": "JOB_LISTING", "priority": 2, "summary": "S", "action": "A",
              "company": "Acme", "role": "Dev", "salary_mentioned": true, "salary_ok": false, "resume_match": true,
              "jobs": [{"title": "Engineer", "company": "Acme", "location": "Remote", "salary": "$100k",
                        "link": "https:\/\/j", "resolved_link": "https:\/\/r", "jd_fetched": true, "match_score": 4,
                        "match_notes": "good", "key_requirements": ["C++", "Qt"], "remote_ok": false}]}})"));
        QCOMPARE(email.subject, "  Interview  ");
        QCOMPARE(email.date, "Tue, 3 Jun 2025 10:00:00 +0200");
        QCOMPARE(email.links, QStringList({"https://a", "https://b"}));
        const Classification& verdict = email.classification;
        QCOMPARE(verdict.category, "JOB_LISTING");
        QCOMPARE(verdict.priority, 2);
        QCOMPARE(verdict.company.value(), "Acme");
        QCOMPARE(verdict.role.value(), "Dev");
        QVERIFY(verdict.salaryMentioned && !verdict.salaryOk && verdict.resumeMatch);
        QCOMPARE(verdict.jobs.size(), 1);
        const JobItem& job = verdict.jobs[0];
        QCOMPARE(job.title, "Engineer");
        QCOMPARE(job.salary.value(), "$100k");
        QCOMPARE(job.resolvedLink.value(), "https://r");
        QVERIFY(job.jdFetched);
        QCOMPARE(job.matchScore.value(), 4);
        QCOMPARE(job.matchNotes.value(), "good");
        QCOMPARE(job.keyRequirements, QStringList({"C++", "Qt"}));
        // A remote_ok of false has to arrive as a present false. The null test above expects no
        // value at all, and the two must not be merged.
        QCOMPARE(job.remoteOk.value(), false);
    }

    // One value is wrong per row and the other keys are left out, which is allowed, so a failure
    // can only come from that value. Several rows are near misses that a lenient reader would
    // convert: "1" for a priority, 1.5 for a whole number, "true" or 1 for a boolean. Others put
    // the fault inside a list, as in [1] for links, to show that elements are checked as well as
    // the list itself.
    void wrongTypeFailsTheConversion_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("uid number") << QByteArray(R"({"uid": 5})");
        QTest::newRow("links not a list") << QByteArray(R"({"links": "link"})");
        QTest::newRow("link not text") << QByteArray(R"({"links": [1]})");
        QTest::newRow("classification not an object") << QByteArray(R"({"classification": "JOB_LISTING"})");
        QTest::newRow("priority as text") << QByteArray(R"({"classification": {"priority": "1"}})");
        QTest::newRow("priority with fraction") << QByteArray(R"({"classification": {"priority": 1.5}})");
        QTest::newRow("salary_ok as text") << QByteArray(R"({"classification": {"salary_ok": "true"}})");
        QTest::newRow("company as number") << QByteArray(R"({"classification": {"company": 3}})");
        QTest::newRow("job not an object") << QByteArray(R"({"classification": {"jobs": ["Engineer"]}})");
        QTest::newRow("jobs not a list") << QByteArray(R"({"classification": {"jobs": {}}})");
        QTest::newRow("match_score as text") << QByteArray(R"({"classification": {"jobs": [{"match_score": "4"}]}})");
        QTest::newRow("remote_ok as number") << QByteArray(R"({"classification": {"jobs": [{"remote_ok": 1}]}})");
        QTest::newRow("requirement not text")
            << QByteArray(R"({"classification": {"jobs": [{"key_requirements": [true]}]}})");
    }

    void wrongTypeFailsTheConversion() {
        QFETCH(QByteArray, json);
        // The exception has to be a FormatException; returning normally or throwing an unrelated
        // type both fail the row.
        QVERIFY_THROWS_EXCEPTION(FormatException, EmailItem::fromJson(parse(json.constData())));
    }

    void scanRunReadsSummaryWithDefaults() {
        const ScanRun run = ScanRun::fromJson(
            parse(R"({"id": 7, "run_at": "2025-06-03T10:00:00.123456", "emails_scanned": 12, "interviews": 1,
                      "job_listings": 3, "irrelevant": 8})"));
        // The run time stays text exactly as received, with its six decimals, and is not turned
        // into a date. The rejections key is missing from the input and reads as 0, and a missing
        // usage leaves run.usage unset. An empty object is valid too and gives id 0.
        QCOMPARE(run.id, 7);
        QCOMPARE(run.runAt, "2025-06-03T10:00:00.123456");
        QCOMPARE(run.emailsScanned, 12);
        QCOMPARE(run.interviews, 1);
        QCOMPARE(run.jobListings, 3);
        QCOMPARE(run.rejections, 0);

        QVERIFY(!run.usage);

        const ScanRun empty = ScanRun::fromJson({});
        QCOMPARE(empty.id, 0);
        QCOMPARE(empty.runAt, "");
    }

    void scanRunReadsItsModelUsage() {
        const ScanRun run = ScanRun::fromJson(parse(R"({"id": 3, "usage": {"model": "claude-haiku-4-5-20251001",
            "input_tokens": 4200, "output_tokens": 310, "cache_creation_input_tokens": 2048,
            "cache_read_input_tokens": 8192, "calls": 5}})"));
        QVERIFY(run.usage);
        // The braces follow the member order: model, input, output, cache creation, cache read,
        // calls. All five numbers differ, so two swapped fields would show up here. A null usage,
        // checked next, is the same as none and not a record full of zeros.
        QCOMPARE(*run.usage, (ModelUsage{"claude-haiku-4-5-20251001", 4200, 310, 2048, 8192, 5}));
        QVERIFY(!ScanRun::fromJson(parse(R"({"usage": null})")).usage);
    }

    // Unlike the other models here, a bad price entry is dropped instead of throwing, and its
    // neighbours stay. Of seven entries two remain: "good", and "free", because zero is a valid
    // price. The rest fall out for a negative price, a price given as text, a missing cache_read,
    // an output price of 1e9 and a value that is no object. The expected names are in alphabetical
    // order, not in the order of the input.
    void priceTablesKeepOnlyWholeBelievableEntries() {
        const PriceTable table = ModelPrices::fromJson(parse(R"({
            "good": {"input": 3, "output": 15, "cache_write": 3.75, "cache_read": 0.3},
            "free": {"input": 0, "output": 0, "cache_write": 0, "cache_read": 0},
            "negative": {"input": -1, "output": 15, "cache_write": 3.75, "cache_read": 0.3},
            "text": {"input": "3", "output": 15, "cache_write": 3.75, "cache_read": 0.3},
            "part missing": {"input": 3, "output": 15, "cache_write": 3.75},
            "absurd": {"input": 3, "output": 1e9, "cache_write": 3.75, "cache_read": 0.3},
            "not an object": 12})"));
        QCOMPARE(table.keys(), (QStringList{"free", "good"}));
        QCOMPARE(table.value("good"), (ModelPrice{3, 15, 3.75, 0.3}));
        // The defaults pass through the same filter on the way back, so a default price that the
        // filter finds unbelievable would vanish and fail this comparison.
        QCOMPARE(ModelPrices::fromJson(ModelPrices::toJson(ModelPrices::defaults())), ModelPrices::defaults());
        QCOMPARE(ModelPrices::defaults().value("claude-haiku-4-5-20251001"), (ModelPrice{1, 5, 1.25, 0.1}));
    }

    // The irrelevant count has no field in ScanRun, yet its type is still checked, so "8" as text
    // must fail. The last row goes one level deeper: a bad count inside usage fails the whole run
    // instead of merely leaving usage unset.
    void scanRunChecksTypesOfEveryCount_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("id as text") << QByteArray(R"({"id": "7"})");
        QTest::newRow("run_at as number") << QByteArray(R"({"run_at": 1})");
        QTest::newRow("irrelevant as text, though not kept") << QByteArray(R"({"irrelevant": "8"})");
        QTest::newRow("usage as text") << QByteArray(R"({"usage": "lots"})");
        QTest::newRow("usage count as text") << QByteArray(R"({"usage": {"calls": "2"}})");
    }

    void scanRunChecksTypesOfEveryCount() {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(FormatException, ScanRun::fromJson(parse(json.constData())));
    }

    void resultsKeepThreeGroupsOnly() {
        const ScanResults results = ScanResults::fromJson(
            parse(R"({"interviews": [{"uid": "i"}], "job_listings": [{"uid": "j1"}, {"uid": "j2"}],
                      "irrelevant": [{"uid": "x"}]})"));
        // Four emails go in and three are held: one interview, two listings in their original
        // order, and none for the missing rejections key. The irrelevant one is read but has no
        // list of its own.
        QCOMPARE(results.interviews.size(), 1);
        QCOMPARE(results.jobListings.size(), 2);
        QCOMPARE(results.jobListings[1].uid, "j2");
        QVERIFY(results.rejections.isEmpty());
        QVERIFY(!results.isEmpty());
    }

    // isEmpty() looks at the three kept groups, so two irrelevant emails count as no results, just
    // like an empty object.
    void resultsWithOnlyIrrelevantEmailsAreEmpty() {
        QVERIFY(ScanResults::fromJson(parse(R"({"irrelevant": [{"uid": "x"}, {"uid": "y"}]})")).isEmpty());
        QVERIFY(ScanResults::fromJson({}).isEmpty());
    }

    // Dropping the irrelevant emails must not skip their conversion. A number in place of an email
    // fails, and so does a fault one level down in its classification. The last check is about the
    // group itself: an object where a list belongs is refused even when it is empty.
    void malformedIrrelevantEmailStillFails() {
        QVERIFY_THROWS_EXCEPTION(FormatException, ScanResults::fromJson(parse(R"({"irrelevant": [42]})")));
        QVERIFY_THROWS_EXCEPTION(FormatException,
                                 ScanResults::fromJson(parse(R"({"irrelevant": [{"classification": 1}]})")));
        QVERIFY_THROWS_EXCEPTION(FormatException, ScanResults::fromJson(parse(R"({"rejections": {}})")));
    }

    void resumeEntryDefaults() {
        const ResumeEntry entry = ResumeEntry::fromJson(parse(R"({"path": "/Users/x/cv.pdf"})"));
        QCOMPARE(entry.label, "Resume");
        QCOMPARE(entry.active, false);
        // The status is an object with its own "status" key, so the bare text "ready" is a wrong
        // type and throws, while a missing status is an empty object and means not ready.
        QVERIFY(entry.status.isEmpty());
        QVERIFY(!entry.isReady());
        QVERIFY_THROWS_EXCEPTION(FormatException, ResumeEntry::fromJson(parse(R"({"status": "ready"})")));
        QVERIFY_THROWS_EXCEPTION(FormatException, ResumeEntry::fromJson(parse(R"({"active": "yes"})")));
    }

    // Both slash kinds separate folders whatever system the test runs on. In /data\old/cv 2.pdf
    // the last separator of either kind is the slash before "cv", which leaves "cv 2.pdf". A path
    // that ends in a separator has an empty name; the folder before it is not used instead.
    void resumeFilename_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("filename");
        QTest::newRow("windows") << R"(C:\docs\cv.pdf)"
                                 << "cv.pdf";
        QTest::newRow("posix") << "/Users/x/cv.pdf"
                               << "cv.pdf";
        QTest::newRow("mixed") << R"(/data\old/cv 2.pdf)"
                               << "cv 2.pdf";
        QTest::newRow("bare name") << "cv.pdf"
                                   << "cv.pdf";
        QTest::newRow("ends in separator") << "/Users/x/"
                                           << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void resumeFilename() {
        QFETCH(QString, path);
        QFETCH(QString, filename);
        ResumeEntry entry;
        entry.path = path;
        QCOMPARE(entry.filename(), filename);
    }

    // A resume that still needs parsing counts as ready. The last row puts the word "ready" under
    // message to prove that the status key alone decides.
    void resumeReadiness_data() {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("ready");
        QTest::newRow("ready") << QByteArray(R"({"status": "ready"})") << true;
        QTest::newRow("needs_parse") << QByteArray(R"({"status": "needs_parse", "message": "m"})") << true;
        QTest::newRow("missing") << QByteArray(R"({"status": "missing"})") << false;
        QTest::newRow("not_configured") << QByteArray(R"({"status": "not_configured"})") << false;
        QTest::newRow("no status key") << QByteArray(R"({"message": "ready"})") << false;
    }

    void resumeReadiness() {
        QFETCH(QByteArray, status);
        QFETCH(bool, ready);
        QJsonObject json = parse(R"({"path": "/cv.pdf"})");
        // The fragment is nested under the entry's own status key, so the first row becomes
        // {"path": "/cv.pdf", "status": {"status": "ready"}}.
        json.insert(QStringLiteral("status"), parse(status.constData()));
        QCOMPARE(ResumeEntry::fromJson(json).isReady(), ready);
    }
};

// The models need no widgets, so the generated main creates a core application without a GUI and
// the test runs without a display. The .moc include below has to stay, because the Q_OBJECT class
// is defined in this .cpp file.
QTEST_GUILESS_MAIN(ModelsTest)
#include "models_test.moc"
