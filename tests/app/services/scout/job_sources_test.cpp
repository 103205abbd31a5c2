// JSearchSource and AdzunaSource against quillory-mock-jobs: query rotation, the requests with their
// parameters in order, the mappings, bad records, and how failures add up.
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>

#include "coro_test.h"
#include "mock_peer.h"
#include "services/scout/adzuna_source.h"
#include "services/scout/jsearch_source.h"
#include "services/scout/scout_errors.h"
#include "services/scout/scout_text.h"

using namespace std::chrono_literals;

namespace {

// Builds a profile that runs only the given queries. The tests count requests and jobs, which
// works only when the number of queries is known.
SearchProfile profile(QStringList a, QStringList b) {
    CandidateSetting setting;
    setting.homeCity = "Burbank";
    setting.homeState = "CA";
    setting.allowedLocalities = {"burbank"};
    setting.uiToolkit = "Flutter";
    setting.toolkitLanguage = "Dart";
    SearchProfile result = SearchProfile::forCandidate(setting);
    // The lists are replaced after forCandidate() has filled the profile, so whatever queries it
    // put there do not run.
    result.framingAQueries = std::move(a);
    result.framingBQueries = std::move(b);
    return result;
}

// Counts from 1: numbered("q", 3) gives q1, q2, q3.
QStringList numbered(const QString& prefix, int count) {
    QStringList queries;
    for (int i = 1; i <= count; ++i) queries.append(prefix + QString::number(i));
    return queries;
}

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Text that does not parse gives an empty object and no error, so a typing mistake in a table row
// would behave like the record {}.
QJsonObject parse(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

// [[name, value], ...] of one logged request.
QList<std::pair<QString, QString>> queryOf(const QJsonValue& request) {
    // A list of pairs instead of a map, because the tests compare the order of the parameters too
    // and a map would sort them and merge repeated names.
    QList<std::pair<QString, QString>> pairs;
    for (const QJsonValue& pair : request[QStringLiteral("query")].toArray())
        pairs.append({pair[0].toString(), pair[1].toString()});
    return pairs;
}

}  // namespace

class JobSourcesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MockPeer> m_jobs;

    // Reads the address of the mock service, so it can be called only once initTestCase() has
    // started it. A test passes a timeout of its own when it wants requests to stall.
    JSearchSource jsearch(std::chrono::milliseconds timeout = JobSource::defaultTimeout) {
        return JSearchSource("js-key", std::make_unique<QNetworkAccessManager>(), m_jobs->url(), timeout);
    }
    AdzunaSource adzuna() {
        return AdzunaSource("az-id", "az-key", std::make_unique<QNetworkAccessManager>(), m_jobs->url());
    }
    // Tells the mock service how to answer from now on. If its reply mentions an error, the test
    // is marked as failed with the script as the message. QVERIFY2 returns from this helper only,
    // so the calling test runs on.
    void script(const QByteArray& text) { QVERIFY2(!m_jobs->post("/_mock/script", text).contains("error"), text); }

private Q_SLOTS:
    void initTestCase() {
        m_jobs = std::make_unique<MockPeer>(mockJobsBinary());
        QVERIFY(m_jobs->isRunning());
    }
    // One service process serves all tests, so scripts and logged requests must be cleared before
    // each of them. The request counts below rely on starting from zero.
    void init() { m_jobs->reset(); }
    void cleanupTestCase() { m_jobs.reset(); }

    void rotation() {
        const QStringList eight = numbered("q", 8);
        // Up to eight queries are returned as they are, in their order. Shuffling starts only when
        // there are more than fit.
        QCOMPARE(JobSource::rotate(eight), eight);
        const QStringList nine = numbered("q", 9);
        QSet<QString> outcomes;
        // One round can show that eight different queries were picked but not that the choice
        // varies. Nine queries have 362,880 ordered picks of eight, so 40 equal rounds of a real
        // shuffle are practically impossible.
        for (int round = 0; round < 40; ++round) {
            const QStringList chosen = JobSource::rotate(nine);
            QCOMPARE(chosen.size(), 8);
            // A set drops repeats, so a size of eight proves that no query was chosen twice.
            QCOMPARE(QSet<QString>(chosen.begin(), chosen.end()).size(), 8);
            for (const QString& query : chosen) QVERIFY(nine.contains(query));
            outcomes.insert(chosen.join(','));
        }
        QVERIFY2(outcomes.size() > 1, "nine queries were never shuffled differently");

        // Each list is limited separately: 27 A queries shrink to 8, the two B queries stay, and
        // 10 items remain with A ahead of B. The A texts are random, so only their tags are
        // checked, while the short B list keeps its order.
        const QList<JobSource::Query> work = JobSource::workList(profile(numbered("a", 27), {"b1", "b2"}));
        QCOMPARE(work.size(), 10);
        for (int i = 0; i < 8; ++i) QCOMPARE(work[i].tag, QStringLiteral("A"));
        QCOMPARE(work[8].text, QStringLiteral("b1"));
        QCOMPARE(work[9].text, QStringLiteral("b2"));
        QCOMPARE(work[9].tag, QStringLiteral("B"));
    }

    void jsearchRequests() {
        JSearchSource source = jsearch();
        QCOMPARE(source.name(), QStringLiteral("jsearch"));
        awaitTask(source.fetch(profile({"desktop support engineer"}, {"LLM engineer"})));
        const QJsonArray requests = m_jobs->requests();
        // Each query is sent twice, once for the home city and once for remote work, so two
        // queries make four requests.
        QCOMPARE(requests.size(), 4);
        using Pairs = QList<std::pair<QString, QString>>;
        // The expected parameters in the order they are sent. The remote request differs by one
        // extra parameter at the end.
        const auto expected = [](const QString& query, bool remote) {
            Pairs pairs{{"query", query},
                        {"date_posted", "month"},
                        {"employment_types", "FULLTIME"},
                        {"num_pages", "1"},
                        {"country", "us"}};
            if (remote) pairs.append(std::pair<QString, QString>("work_from_home", "true"));
            return pairs;
        };
        // The place is part of the query text in the local request and left out of the remote one.
        // Local comes before remote for each query, and the A query before the B query.
        QCOMPARE(queryOf(requests[0]), expected("desktop support engineer in Burbank, CA", false));
        QCOMPARE(queryOf(requests[1]), expected("desktop support engineer", true));
        QCOMPARE(queryOf(requests[2]), expected("LLM engineer in Burbank, CA", false));
        QCOMPARE(queryOf(requests[3]), expected("LLM engineer", true));
        for (const QJsonValue& request : requests) {
            QCOMPARE(request["path"].toString(), QStringLiteral("/search-v2"));
            QCOMPARE(request["headers"]["x-rapidapi-key"].toString(), QStringLiteral("js-key"));
            // The host header follows the base address, without the port. Against the mock service
            // that is 127.0.0.1.
            QCOMPARE(request["headers"]["x-rapidapi-host"].toString(), QStringLiteral("127.0.0.1"));
        }
    }

    void jsearchMapping() {
        // The record fills almost all the fields the mapping reads. The "\/" in the links is an
        // ordinary JSON escape for "/", which is why the expected links have plain slashes.
        script(R"({"jsearch": {"jobs": [{"job_id": "j1", "job_title": "Desktop Support Engineer - Remote",
            "employer_name": "Lumen Post Studios", "employer_company_type": "Media", "job_employment_type": "Full-time",
            "job_apply_link": "https:\/\/apply\/1", "job_google_link": "https:\/\/g\/1",
            "job_description": "<b>Jamf</b> &amp; Intune", "job_is_remote": false, "job_city": "Burbank",
            "job_state": "CA", "job_min_salary": 85000, "job_max_salary": 110000.5, "job_salary_period": "YEAR",
            "job_posted_at_datetime_utc": "2025-11-29T07:00:00.000Z", "extra": [1, 2]}]}})");
        JSearchSource source = jsearch();
        // Taken before the fetch as the lower bound for firstSeenAt, which is stamped with the
        // time of mapping and so has no fixed expected value.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const QList<ScoutJob> jobs = awaitTask(source.fetch(profile({"q"}, {})));
        QCOMPARE(jobs.size(), 2);  // local and remote request, no de-duplication here
        const ScoutJob& job = jobs.first();
        QCOMPARE(job.source, QStringLiteral("jsearch"));
        QCOMPARE(job.title, QStringLiteral("Desktop Support Engineer - Remote"));
        QCOMPARE(job.company, std::optional<QString>("Lumen Post Studios"));
        // The key is pinned as a literal because FilterPipeline compares it with keys from earlier
        // runs. Any change to how it is computed would make known jobs look new.
        QCOMPARE(job.dedupeKey, QStringLiteral("03cc3293579461318833507be0e4ee6d6d372ad7"));
        QCOMPARE(job.sourceId, std::optional<QString>("j1"));
        // The two links come from different members: the source link from job_google_link, the
        // apply link from job_apply_link.
        QCOMPARE(job.sourceUrl, std::optional<QString>("https://g/1"));
        QCOMPARE(job.applyUrl, std::optional<QString>("https://apply/1"));
        QCOMPARE(job.employerType, std::optional<QString>("direct"));
        QCOMPARE(job.locationText, std::optional<QString>("Burbank, CA"));
        QCOMPARE(job.locationCity, std::optional<QString>("Burbank"));
        // The title says "Remote", but for this source only job_is_remote counts. AdzunaSource has
        // no such member and searches the texts instead.
        QCOMPARE(job.isRemote, false);
        QCOMPARE(job.employmentType, std::optional<QString>("full_time"));
        QCOMPARE(job.salaryMin, std::optional<double>(85000));
        QCOMPARE(job.salaryMax, std::optional<double>(110000.5));
        QCOMPARE(job.salaryPeriod, std::optional<QString>("year"));
        QCOMPARE(job.postedAt->toUTC(), QDateTime(QDate(2025, 11, 29), QTime(7, 0), Qt::UTC));
        // Tags and entities stay in the description: the mapping does not turn it into plain text.
        QCOMPARE(job.description, std::optional<QString>("<b>Jamf</b> &amp; Intune"));
        QCOMPARE(job.framing, std::optional<QString>("A"));
        QCOMPARE(job.status, QStringLiteral("raw"));
        QVERIFY(job.firstSeenAt >= before);
        // The whole record is kept, including members that the mapping has no field for.
        QCOMPARE(job.raw->value("extra").toArray().size(), 2);
        // Mapping must leave these unset. A reject reason, for one, is filled in by
        // FilterPipeline.
        QVERIFY(!job.id && !job.rejectReason && !job.digestedAt && !job.score);
    }

    // Each record holds only the members its rule needs, so the rows also show that all the others
    // may be missing.
    void jsearchFieldRules_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("expected");  // "<none>" for an absent value
        // A null title or company becomes an empty text, not an absent value, which is why nothing
        // stands on either side of the bar.
        QTest::newRow("nulls give empty texts")
            << QByteArray(R"({"job_title": null, "employer_name": null})") << "title+company"
            << "|";
        QTest::newRow("company type null") << QByteArray(R"({"employer_company_type": null})") << "employerType"
                                           << "unknown";
        // Only presence counts here: even 0, which is no sensible type, gives "direct", while null
        // gives "unknown".
        QTest::newRow("company type any value") << QByteArray(R"({"employer_company_type": 0})") << "employerType"
                                                << "direct";
        // An empty part is dropped before joining, so no stray ", " is left in front of the state.
        QTest::newRow("state only") << QByteArray(R"({"job_city": "", "job_state": "Illinois"})") << "locationText"
                                    << "Illinois";
        QTest::newRow("no place") << QByteArray(R"({"job_city": null})") << "locationText"
                                  << "";
        QTest::newRow("MONTH is a year") << QByteArray(R"({"job_salary_period": "MONTH"})") << "salaryPeriod"
                                         << "year";
        QTest::newRow("annual") << QByteArray(R"({"job_salary_period": "Annual"})") << "salaryPeriod"
                                << "year";
        QTest::newRow("per hour") << QByteArray(R"({"job_salary_period": "per hour"})") << "salaryPeriod"
                                  << "hour";
        QTest::newRow("weekly gives none") << QByteArray(R"({"job_salary_period": "weekly"})") << "salaryPeriod"
                                           << "<none>";
        QTest::newRow("no period") << QByteArray(R"({})") << "salaryPeriod"
                                   << "<none>";
        QTest::newRow("contractor") << QByteArray(R"({"job_employment_type": "CONTRACTOR"})") << "employmentType"
                                    << "contract";
        QTest::newRow("part time") << QByteArray(R"({"job_employment_type": "PARTTIME"})") << "employmentType"
                                   << "unknown";
        QTest::newRow("no type") << QByteArray(R"({})") << "employmentType"
                                 << "unknown";
        // A date text that cannot be read only leaves the date unset. A date that is not a text at
        // all makes mapJob throw, as the wrong type rows below show.
        QTest::newRow("relative date gives none")
            << QByteArray(R"({"job_posted_at_datetime_utc": "17 hours ago"})") << "postedAt"
            << "<none>";
        QTest::newRow("remote null") << QByteArray(R"({"job_is_remote": null})") << "isRemote"
                                     << "false";
        QTest::newRow("description null") << QByteArray(R"({"job_description": null})") << "description"
                                          << "";
    }

    void jsearchFieldRules() {
        QFETCH(QByteArray, record);
        QFETCH(QString, member);
        QFETCH(QString, expected);
        const ScoutJob job = JSearchSource::mapJob(parse(record), "B");
        const auto shown = [](const std::optional<QString>& value) { return value.value_or("<none>"); };
        // A member name that none of the lines below handles leaves this empty. A new name in the
        // table therefore needs its own line here, or a row expecting an empty text would pass
        // without testing anything.
        QString actual;
        // The company is read without a check, which relies on mapJob setting it even when the
        // record has null.
        if (member == "title+company") actual = job.title + '|' + *job.company;
        if (member == "employerType") actual = shown(job.employerType);
        if (member == "locationText") actual = shown(job.locationText);
        if (member == "salaryPeriod") actual = shown(job.salaryPeriod);
        if (member == "employmentType") actual = shown(job.employmentType);
        if (member == "postedAt") actual = job.postedAt ? job.postedAt->toString(Qt::ISODate) : "<none>";
        if (member == "isRemote") actual = job.isRemote ? "true" : "false";
        if (member == "description") actual = shown(job.description);
        QCOMPARE(actual, expected);
    }

    // Null and missing members are tolerated, but a value of the wrong JSON type is an error:
    // nothing is converted, not even a number into a title.
    void jsearchWrongTypes_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("title a number") << QByteArray(R"({"job_title": 42})");
        QTest::newRow("remote a text") << QByteArray(R"({"job_is_remote": "yes"})");
        QTest::newRow("salary a text") << QByteArray(R"({"job_max_salary": "100k"})");
        QTest::newRow("date a number") << QByteArray(R"({"job_posted_at_datetime_utc": 1717243380})");
        QTest::newRow("city a list") << QByteArray(R"({"job_city": ["Burbank"]})");
    }

    void jsearchWrongTypes() {
        QFETCH(QByteArray, record);
        QVERIFY_THROWS_EXCEPTION(FormatException, JSearchSource::mapJob(parse(record), "A"));
    }

    void jsearchCutsByCharacters() {
        // The tail starts right after the 8000th character, so a limit that is one too high would
        // let its first letter through.
        const QString long_ = QString(8000, u'é') + QStringLiteral("tail");
        const ScoutJob job = JSearchSource::mapJob(QJsonObject{{"job_description", long_}}, "A");
        QCOMPARE(*job.description, QString(8000, u'é'));
        // Each emoji takes two UTF-16 units, so 8001 of them have a QString size of 16,002.
        // Cutting by units would leave 4000 emoji. Expecting 8000 shows that whole characters are
        // counted.
        const QString emoji = QString::fromUtf8("😀").repeated(8001);
        QCOMPARE(
            ScoutText::characterCount(*JSearchSource::mapJob(QJsonObject{{"job_description", emoji}}, "A").description),
            8000);
    }

    void jsearchDataShapes_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("jobs");
        // One job is scripted and both the local and the remote request return it, hence 2.
        QTest::newRow("object with jobs") << "object" << 2;
        QTest::newRow("plain list") << "list" << 2;
        QTest::newRow("null is a successful empty answer") << "null" << 0;
    }

    void jsearchDataShapes() {
        QFETCH(QString, shape);
        QFETCH(int, jobs);
        // The same job is scripted for every shape, so the null row shows that no job is made up
        // and no failure is raised when the data is null.
        script(json(QJsonObject{
            {"jsearch", QJsonObject{{"shape", shape}, {"jobs", QJsonArray{QJsonObject{{"job_title", "T"}}}}}}}));
        JSearchSource source = jsearch();
        QCOMPARE(awaitTask(source.fetch(profile({"q"}, {}))).size(), jobs);
    }

    void jsearchAnswerBodies_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("jobs");  // -1: the answer fails
        // The rows draw one line: data or jobs that are missing or null mean nothing was found,
        // while a value of another type means the answer cannot be understood.
        QTest::newRow("data missing") << R"({"status": "OK"})" << 0;
        QTest::newRow("jobs null") << R"({"data": {"jobs": null}})" << 0;
        QTest::newRow("jobs missing") << R"({"data": {"cursor": "c"}})" << 0;
        QTest::newRow("data a text") << R"({"data": "none"})" << -1;
        QTest::newRow("jobs an object") << R"({"data": {"jobs": {}}})" << -1;
        // One element that is not an object fails the whole answer. It is not skipped.
        QTest::newRow("element a text") << R"({"data": ["job"]})" << -1;
        QTest::newRow("body a list") << R"([])" << -1;
        QTest::newRow("not JSON") << "<html>" << -1;
    }

    void jsearchAnswerBodies() {
        QFETCH(QString, body);
        QFETCH(int, jobs);
        if (jobs < 0) {
            // Text that is not JSON ends in the same exception type as a wrong structure, so
            // callers of mapAnswer need to handle only one.
            QVERIFY_THROWS_EXCEPTION(FormatException, JSearchSource::mapAnswer(body, "A"));
        } else {
            QCOMPARE(JSearchSource::mapAnswer(body, "A").size(), jobs);
        }
    }

    void jsearchAllFailed() {
        // A rule without a match applies to all requests, so none of the four succeeds.
        script(R"({"jsearch": {"rules": [{"answer": {"preset": "not_subscribed"}}]}})");
        JSearchSource source = jsearch();
        // The message counts all four failures but quotes the first three only, in request order.
        // The remote request for "qb" is the one left out. The quoted query is the text as sent,
        // with the place in the local requests.
        const QString expected = QString::fromUtf8(
            "JSearchException: all 4 JSearch queries failed — "
            "JSearchException: JSearch HTTP 403 for \"qa in Burbank, CA\": {\"message\":\"You are not subscribed to "
            "this API.\"} | "
            "JSearchException: JSearch HTTP 403 for \"qa\": {\"message\":\"You are not subscribed to this API.\"} | "
            "JSearchException: JSearch HTTP 403 for \"qb in Burbank, CA\": {\"message\":\"You are not subscribed to "
            "this API.\"}");
        QCOMPARE(failureOf<JSearchException>(source.fetch(profile({"qa"}, {"qb"}))), expected);
    }

    void jsearchPartialFailures() {
        // Three of the six requests fail in different ways: a broken answer, a used up quota and a
        // body that is not JSON. The jobs of the other three must still be returned.
        script(R"({"jsearch": {"jobs": [{"job_title": "Good"}], "rules": [
            {"match": "qa", "remote": false, "answer": {"preset": "malformed"}},
            {"match": "qa", "remote": true, "answer": {"preset": "quota"}},
            {"match": "qc", "remote": true, "answer": {"preset": "not_json"}}]}})");
        JSearchSource source = jsearch();
        const QList<ScoutJob> jobs = awaitTask(source.fetch(profile({"qa", "qb"}, {"qc"})));
        QCOMPARE(jobs.size(), 3);  // qb local, qb remote, qc local
        // The first job comes from "qb", since both requests for "qa" failed, and the last from
        // "qc". Each job carries the tag of the query that found it.
        QCOMPARE(jobs[0].framing, std::optional<QString>("A"));
        QCOMPARE(jobs[2].framing, std::optional<QString>("B"));
        // All six requests were sent, so a failure does not stop the ones after it, not even when
        // the quota is used up.
        QCOMPARE(m_jobs->requests().size(), 6);
    }

    // 31 of 32 requests fail and the one that succeeds finds nothing: an empty, successful fetch.
    void jsearchOneEmptySuccessAmongFailures() {
        // The specific rule has to stand before the general one, which would otherwise answer this
        // request as well and leave no success.
        script(R"({"jsearch": {"rules": [{"match": "a3", "remote": true, "answer": {"preset": "empty"}},
                                          {"answer": {"preset": "server_error"}}]}})");
        JSearchSource source = jsearch();
        // Eight queries per list is the most that run without being cut, so "a3" is sure to be
        // among them. 16 queries with two requests each give the 32 below.
        QCOMPARE(awaitTask(source.fetch(profile(numbered("a", 8), numbered("b", 8)))).size(), 0);
        QCOMPARE(m_jobs->requests().size(), 32);
    }

    void errorBodyExcerpts_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("shown");
        // A body of 500 characters is cut to 200 and marked with "…". The next row has exactly 200
        // and must stay unmarked, which pins the limit itself.
        QTest::newRow("500 characters cut") << 500 << QString(200, u'x') + QStringLiteral("…");
        QTest::newRow("200 characters whole") << 200 << QString(200, u'x');
    }

    void errorBodyExcerpts() {
        QFETCH(int, length);
        QFETCH(QString, shown);
        // The body is built in code because its length varies by row. The status is part of the
        // rule, so the failure takes the HTTP error path and quotes the body.
        script(json(QJsonObject{
            {"adzuna", QJsonObject{{"rules", QJsonArray{QJsonObject{
                                                 {"answer", QJsonObject{{"status", 500},
                                                                        {"body", QString(length, u'x')}}}}}}}}}));
        AdzunaSource source = adzuna();
        QCOMPARE(failureOf<AdzunaException>(source.fetch(profile({"qa"}, {}))),
                 QString::fromUtf8(
                     "AdzunaException: all 1 Adzuna queries failed — AdzunaException: Adzuna HTTP 500 for \"qa\": ") +
                     shown);
    }

    void timeOutIsAFailedRequest() {
        // The stalled answers are released by the reset before the next test.
        script(R"({"jsearch": {"rules": [{"remote": false, "answer": {"delay_ms": 60000}}]}})");
        // One second is far below the scripted delay of 60 seconds but leaves ample time for an
        // immediate answer, so only the delayed requests run out of time.
        JSearchSource source = jsearch(1000ms);
        // The remote requests answer; the stalled local ones count as failed.
        QCOMPARE(awaitTask(source.fetch(profile({"qa"}, {}))).size(), 3);
        // This rule does not mention remote, so now both requests stall. With no success left, the
        // fetch throws instead of returning what it has.
        script(R"({"jsearch": {"rules": [{"answer": {"delay_ms": 60000}}]}})");
        const QString failure = failureOf<JSearchException>(source.fetch(profile({"qa"}, {})));
        QVERIFY2(failure.contains("all 2 JSearch queries failed — TimeoutException: "), qPrintable(failure));
    }

    void unreachableServiceFailsEveryRequest() {
        // Listening on port 0 lets the system pick a free port. The number has to be read before
        // closing, and afterwards nothing answers there, so connections are refused without
        // relying on a fixed port.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const QUrl address(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
        closed.close();
        AdzunaSource source("az-id", "az-key", std::make_unique<QNetworkAccessManager>(), address);
        const QString failure = failureOf<AdzunaException>(source.fetch(profile({"qa", "qb"}, {})));
        QVERIFY2(
            failure.startsWith(QString::fromUtf8("AdzunaException: all 2 Adzuna queries failed — ClientException: ")),
            qPrintable(failure));
        // One separator means two quoted texts, one for each query.
        QCOMPARE(failure.count(" | "), 1);
        // Adzuna takes its key as a query parameter, so an error text that quoted the request
        // address would carry the key into the message.
        QVERIFY2(!failure.contains("az-key"), qPrintable(failure));
    }

    void adzunaRequests() {
        AdzunaSource source = adzuna();
        QCOMPARE(source.name(), QStringLiteral("adzuna"));
        awaitTask(source.fetch(profile({"AV technician"}, {"LLM engineer"})));
        const QJsonArray requests = m_jobs->requests();
        // One request per query, where JSearch needs two: there is no separate remote search.
        QCOMPARE(requests.size(), 2);
        for (int i = 0; i < 2; ++i) {
            // The order is part of the check. The distance is sent in kilometres: 48 is what
            // distanceKilometres() below gives for 30.
            const QList<std::pair<QString, QString>> expected{
                {"app_id", "az-id"},        {"app_key", "az-key"}, {"what", i == 0 ? "AV technician" : "LLM engineer"},
                {"where", "Burbank, CA"},   {"distance", "48"},    {"max_days_old", "30"},
                {"results_per_page", "50"}, {"sort_by", "date"},   {"full_time", "1"}};
            QCOMPARE(queryOf(requests[i]), expected);
            QCOMPARE(requests[i]["path"].toString(), QStringLiteral("/v1/api/jobs/us/search/1"));
            // The credentials travel in the query here, so the key header of the other source must
            // not appear.
            QVERIFY(!requests[i]["headers"].toObject().contains("x-rapidapi-key"));
        }
        // The results fit miles rounded to whole kilometres: 30 * 1.609 is about 48.3 and 10 *
        // 1.609 about 16.1.
        QCOMPARE(AdzunaSource::distanceKilometres(30), 48);
        QCOMPARE(AdzunaSource::distanceKilometres(10), 16);
    }

    // The built-in fixtures: markup and entities in the description, a number as id, no company.
    void adzunaMapping() {
        AdzunaSource source = adzuna();
        const QList<ScoutJob> jobs = awaitTask(source.fetch(profile({}, {"q"})));
        QCOMPARE(jobs.size(), 2);
        const ScoutJob& first = jobs[0];
        QCOMPARE(first.source, QStringLiteral("adzuna"));
        QCOMPARE(first.title, QStringLiteral("<strong>IT Support</strong> Specialist"));
        QCOMPARE(first.company, std::optional<QString>("Harbor Media Group"));
        QCOMPARE(first.dedupeKey, QStringLiteral("7bb9d708ab0ace525132405e18ae7d31dda40985"));
        // The id arrives as a JSON number. It must become plain digits, with no exponent or
        // decimal point.
        QCOMPARE(first.sourceId, std::optional<QString>("5701856729"));
        QCOMPARE(first.sourceUrl, std::optional<QString>("https://www.adzuna.com/land/ad/5701856729?se=fx"));
        // Adzuna has a single link, so it serves as both the source and the apply link.
        QCOMPARE(first.applyUrl, first.sourceUrl);
        QCOMPARE(first.locationText, std::optional<QString>("US, California, Los Angeles County, Pasadena"));
        // The city is the last entry of the area list, which runs from the country down to the
        // place. The location text is the whole list joined with commas.
        QCOMPARE(first.locationCity, std::optional<QString>("Pasadena"));
        QCOMPARE(first.isRemote, true);  // "fully remote" between bold tags
        QCOMPARE(first.description,
                 std::optional<QString>(QString::fromUtf8("Join our fully remote team &amp; support 80 staff…")));
        QCOMPARE(first.salaryMin, std::optional<double>(70000));
        QCOMPARE(first.salaryPeriod, std::optional<QString>("year"));
        QCOMPARE(first.employmentType, std::optional<QString>("full_time"));
        QCOMPARE(first.employerType, std::optional<QString>("unknown"));
        QCOMPARE(first.framing, std::optional<QString>("B"));
        QVERIFY(first.postedAt.has_value());
        QVERIFY(first.raw->contains("__CLASS__"));

        const ScoutJob& second = jobs[1];
        // A job without a company gets an empty text, just as JSearchSource gives for null, so
        // code that reads the company finds a value from either source.
        QCOMPARE(second.company, std::optional<QString>(""));
        QCOMPARE(second.dedupeKey, QStringLiteral("409bf538a4c16733f4b5d5e56d0924b1e697d55e"));
        QCOMPARE(second.sourceId, std::optional<QString>("5701856730"));
        QCOMPARE(second.isRemote, true);  // "Remote" in the title
        QCOMPARE(second.locationCity, std::optional<QString>("Austin"));
    }

    void adzunaFieldRules_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("expected");  // company|city|place|remote|sourceId
        // The four bars separate five fields. Company, city and place are empty, the job is not
        // remote, and only the id is truly absent.
        QTest::newRow("all absent") << QByteArray(R"({})") << "||||<none>";
        QTest::newRow("company and location null")
            << QByteArray(R"({"company": null, "location": null, "id": null})") << "||||<none>";
        QTest::newRow("company without name") << QByteArray(R"({"company": {"canonical_name": "x"}})") << "||||<none>";
        // With an empty area list the place stays empty: display_name is not used in its stead.
        QTest::newRow("empty area") << QByteArray(R"({"location": {"display_name": "US", "area": []}})")
                                    << "||||<none>";
        // A single entry is both the whole place and its last part, so "US" appears twice. The
        // numeric id 7 becomes the text "7".
        QTest::newRow("one area") << QByteArray(R"({"location": {"area": ["US"]}, "id": 7})") << "|US|US||7";
        // The search runs over the text with its markup, so a tag between the two words breaks the
        // phrase.
        QTest::newRow("fully remote split by a tag is not found")
            << QByteArray(R"({"description": "fully <b>remote</b>"})") << "||||<none>";
        // The raw string needs the delimiter j because the title ends in )" and that would close a
        // plain R"( literal early.
        QTest::newRow("remote in the title, any case")
            << QByteArray(R"j({"title": "IT Lead (REMOTE)"})j") << "|||remote|<none>";
    }

    void adzunaFieldRules() {
        QFETCH(QByteArray, record);
        QFETCH(QString, expected);
        const ScoutJob job = AdzunaSource::mapJob(parse(record), "A");
        const QString actual = QStringList{*job.company, *job.locationCity, *job.locationText,
                                           job.isRemote ? "remote" : "", job.sourceId.value_or("<none>")}
                                   .join('|');
        QCOMPARE(actual, expected);
    }

    void adzunaWrongTypes_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("company a text") << QByteArray(R"({"company": "Acme"})");
        // One entry of the wrong type fails the whole record, although the city would be taken
        // from the last entry alone.
        QTest::newRow("area element a number") << QByteArray(R"({"location": {"area": ["US", 5]}})");
        QTest::newRow("area a text") << QByteArray(R"({"location": {"area": "US"}})");
        QTest::newRow("title a number") << QByteArray(R"({"title": 1})");
        QTest::newRow("salary a text") << QByteArray(R"({"salary_min": "80000"})");
        QTest::newRow("redirect a number") << QByteArray(R"({"redirect_url": 3})");
    }

    void adzunaWrongTypes() {
        QFETCH(QByteArray, record);
        QVERIFY_THROWS_EXCEPTION(FormatException, AdzunaSource::mapJob(parse(record), "A"));
    }

    // Follows the same line as the JSearch answers: null or missing results are an empty success,
    // another type or an element that is not an object throws.
    void adzunaResultsShapes() {
        QCOMPARE(AdzunaSource::mapAnswer(R"({"results": null})", "A").size(), 0);
        QCOMPARE(AdzunaSource::mapAnswer(R"({"count": 0})", "A").size(), 0);
        QVERIFY_THROWS_EXCEPTION(FormatException, AdzunaSource::mapAnswer(R"({"results": {}})", "A"));
        QVERIFY_THROWS_EXCEPTION(FormatException, AdzunaSource::mapAnswer(R"({"results": [3]})", "A"));
    }

    void adzunaAllFailedKeepsThreeTexts() {
        // Rules are tried in order, so "q1" and "q2" get their own failures and the last rule
        // answers "q3" and "q4".
        script(R"({"adzuna": {"rules": [{"match": "q1", "answer": {"preset": "auth_fail"}},
                                        {"match": "q2", "answer": {"preset": "malformed"}},
                                        {"answer": {"preset": "quota"}}]}})");
        AdzunaSource source = adzuna();
        const QString failure = failureOf<AdzunaException>(source.fetch(profile({"q1", "q2", "q3", "q4"}, {})));
        QVERIFY2(failure.startsWith(QString::fromUtf8(
                     "AdzunaException: all 4 Adzuna queries failed — AdzunaException: Adzuna HTTP 401 for \"q1\": "
                     "{\"__CLASS__\":\"Adzuna::API::Response::Exception\",\"exception\":\"AUTH_FAIL\"")),
                 qPrintable(failure));
        const QStringList parts = failure.split(" | ");
        // Four requests failed but only three texts are kept, so "q4" shows up in the count alone.
        QCOMPARE(parts.size(), 3);
        // An answer that cannot be read is collected next to the HTTP errors and keeps its own
        // exception type in the text.
        QVERIFY2(parts[1].startsWith("FormatException: "), qPrintable(parts[1]));
        QVERIFY2(parts[2].startsWith("AdzunaException: Adzuna HTTP 429 for \"q3\": "), qPrintable(parts[2]));
    }

    void baseUrlsFromEnvironment() {
        // The surrounding environment may already set these variables, so they are removed before
        // the built-in addresses are compared.
        qunsetenv("QUILLORY_JSEARCH_BASE_URL");
        qunsetenv("QUILLORY_ADZUNA_BASE_URL");
        QCOMPARE(JSearchSource::defaultBaseUrl(), QUrl("https://jsearch.p.rapidapi.com"));
        QCOMPARE(AdzunaSource::defaultBaseUrl(), QUrl("https://api.adzuna.com"));
        qputenv("QUILLORY_JSEARCH_BASE_URL", m_jobs->url().toString().toUtf8());
        // The added slash checks that a base address ending in one still leads to the right path
        // and does not break the request.
        qputenv("QUILLORY_ADZUNA_BASE_URL", m_jobs->url().toString().toUtf8() + "/");
        // No address is passed here, so the source falls back to the default one. The variables
        // must therefore be set before this line.
        JSearchSource js("k", std::make_unique<QNetworkAccessManager>());
        AdzunaSource az("i", "k", std::make_unique<QNetworkAccessManager>());
        // No script is set, so the built-in fixtures answer: three jobs for each of the two
        // JSearch requests make 6. The single Adzuna request below brings 2, which gives three
        // requests in total.
        QCOMPARE(awaitTask(js.fetch(profile({"q"}, {}))).size(), 6);
        QCOMPARE(awaitTask(az.fetch(profile({"q"}, {}))).size(), 2);
        QCOMPARE(m_jobs->requests().size(), 3);
        // The environment belongs to the whole process, so the variables are removed again to keep
        // them from reaching tests that run later.
        qunsetenv("QUILLORY_JSEARCH_BASE_URL");
        qunsetenv("QUILLORY_ADZUNA_BASE_URL");
    }

    // With nothing to ask, the number of failures equals the number of requests, both zero. That
    // must count as an empty success and not as "all queries failed".
    void noQueriesNoFailure() {
        JSearchSource source = jsearch();
        QCOMPARE(awaitTask(source.fetch(profile({}, {}))).size(), 0);
        QCOMPARE(m_jobs->requests().size(), 0);
    }
};

// Creates a QCoreApplication without any GUI, which supplies the event loop that network replies
// need. The .moc include below is required because a class with Q_OBJECT is defined in this source
// file.
QTEST_GUILESS_MAIN(JobSourcesTest)
#include "job_sources_test.moc"
