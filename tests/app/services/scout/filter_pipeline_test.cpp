// FilterPipeline: duplicates within and across runs, the four reject tests in their order, the
// title framing, and the reject log line.
#include <QTest>
#include <QTimeZone>

#include "log_capture.h"
#include "models/search_profile.h"
#include "services/scout/filter_pipeline.h"

namespace {

// A fixed clock. The tests pass it to each run and measure posting dates from it, so the age rows
// land exactly on their limits whatever the real time is.
const QDateTime now(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC);

SearchProfile profile() {
    CandidateSetting setting;
    setting.homeCity = "Burbank";
    setting.homeState = "CA";
    // The entries are lower case and some span several words. The rows below give mixed case and
    // longer place names, so matching has to ignore case and search inside the text.
    setting.allowedLocalities = {"burbank", "glendale", "pasadena", "los angeles metropolitan area",
                                 "greater los angeles"};
    setting.uiToolkit = "Flutter";
    setting.toolkitLanguage = "Dart";
    return SearchProfile::forCandidate(setting);
}

// An acceptable job unless a test changes it: recent, in Burbank, allowed title, pay above the floor.
ScoutJob job(const QString& key, const QString& title = "Desktop Support Engineer") {
    ScoutJob job;
    // The key is set by hand instead of being derived from title and company, so a test alone
    // decides which jobs count as the same.
    job.dedupeKey = key;
    job.source = "jsearch";
    job.title = title;
    job.company = "Acme";
    job.locationCity = "Burbank";
    job.locationText = "Burbank, CA";
    job.postedAt = now.addDays(-1);
    job.framing = "A";
    return job;
}

// Runs one job through a fresh pipeline with no keys from earlier runs. An empty result means that
// it passed, otherwise the result is the reason it was rejected with.
std::optional<QString> reasonFor(const ScoutJob& subject) {
    const FilterResult result = FilterPipeline(profile()).run({subject}, {}, now);
    if (!result.candidates.isEmpty()) return std::nullopt;
    // value(0) gives a default ScoutJob when the list is empty, where first() would need at least
    // one element.
    return result.rejected.value(0).rejectReason;
}

}  // namespace

// QTest stores table cells as QVariant, so these types must be registered before addColumn and
// QFETCH can use them. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(ScoutJob)
Q_DECLARE_METATYPE(std::optional<QString>)

class FilterPipelineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Six jobs go in and three stay. sameKey repeats k1, sameLink has its own key but repeats the
    // link of first, and storedBefore is in the set of keys known from earlier runs. That leaves
    // k1, k3 and k4 in input order.
    void duplicates() {
        ScoutJob first = job("k1");
        first.sourceUrl = "https://g/1";
        ScoutJob sameKey = job("k1", "Other Title");
        sameKey.source = "adzuna";
        ScoutJob sameLink = job("k2");
        sameLink.sourceUrl = "https://g/1";
        ScoutJob storedBefore = job("k-old");
        // Neither of these two has a link. A missing link must not be compared as if it were a
        // value, or k4 would count as a copy of k3.
        ScoutJob noLinkA = job("k3");
        ScoutJob noLinkB = job("k4");
        const FilterResult result =
            FilterPipeline(profile()).run({first, sameKey, sameLink, storedBefore, noLinkA, noLinkB}, {"k-old"}, now);
        QCOMPARE(result.duplicates, 3);
        QCOMPARE(result.candidates.size(), 3);
        QCOMPARE(result.candidates[0].dedupeKey, QStringLiteral("k1"));
        // sameKey carries another title under the same key, so this shows that the first
        // occurrence is the one kept.
        QCOMPARE(result.candidates[0].title, QStringLiteral("Desktop Support Engineer"));
        QCOMPARE(result.candidates[1].dedupeKey, QStringLiteral("k3"));
        QCOMPARE(result.candidates[2].dedupeKey, QStringLiteral("k4"));
        QVERIFY(result.rejected.isEmpty());
    }

    // A rejected job still counts as seen: a later copy is a duplicate, not judged again.
    void rejectedJobsAreSeen() {
        ScoutJob far = job("k1");
        far.locationCity = "Austin";
        far.locationText = "Austin, TX";
        // The second k1 is in Burbank and would pass by itself. It is counted as a duplicate
        // because the rejected first copy has already claimed the key.
        const FilterResult result = FilterPipeline(profile()).run({far, job("k1")}, {}, now);
        QCOMPARE(result.rejected.size(), 1);
        QCOMPARE(result.duplicates, 1);
        QVERIFY(result.candidates.isEmpty());
    }

    void rejectReasons_data() {
        QTest::addColumn<ScoutJob>("subject");
        // Each cell must have exactly the column's type. That is why the rows wrap their text in
        // std::optional<QString> and use the typed empty value pass instead of std::nullopt.
        QTest::addColumn<std::optional<QString>>("reason");
        const std::optional<QString> pass;
        // Builds an acceptable job, applies one row's change and returns the copy, so a row
        // differs from a passing job only in what it sets.
        const auto with = [](auto change) {
            ScoutJob subject = job("k");
            change(subject);
            return subject;
        };
        // 7 * 86400 + 23 * 3600 is 687,600 seconds, one hour short of 8 days. Together with the 8
        // day row this pins the limit: a job passes until the eighth day is complete.
        QTest::newRow("7 days 23 hours passes")
            << with([](ScoutJob& j) { j.postedAt = now.addSecs(-(7 * 86400 + 23 * 3600)); }) << pass;
        QTest::newRow("exactly 7 days passes") << with([](ScoutJob& j) { j.postedAt = now.addDays(-7); }) << pass;
        QTest::newRow("8 days too old") << with([](ScoutJob& j) { j.postedAt = now.addDays(-8); })
                                        << std::optional<QString>("too_old");
        // A posting date ahead of the clock gives a negative age, which must not be taken for a
        // large one.
        QTest::newRow("future passes") << with([](ScoutJob& j) { j.postedAt = now.addDays(3); }) << pass;
        QTest::newRow("no date passes") << with([](ScoutJob& j) { j.postedAt.reset(); }) << pass;

        const std::optional<QString> location("location");
        // Boston matches no allowed locality, so the job can pass only because the remote flag
        // switches the location test off.
        QTest::newRow("remote far away passes") << with([](ScoutJob& j) {
            j.isRemote = true;
            j.locationCity = "Boston";
            j.locationText = "Boston, MA";
        }) << pass;
        QTest::newRow("far away on site") << with([](ScoutJob& j) {
            j.locationCity = "Austin";
            j.locationText = "Austin, TX";
        }) << location;
        QTest::newRow("no location at all passes") << with([](ScoutJob& j) {
            j.locationCity.reset();
            j.locationText.reset();
        }) << pass;
        QTest::newRow("empty texts pass") << with([](ScoutJob& j) {
            j.locationCity = "";
            j.locationText = "";
        }) << pass;
        // Once the comma and blanks are set aside no place is named, so this counts as an unknown
        // location and not as a wrong one.
        QTest::newRow("only a comma and blanks pass") << with([](ScoutJob& j) {
            j.locationCity = "";
            j.locationText = " , ";
        }) << pass;
        // The city is enough by itself: the place text matches nothing, and the job still passes.
        QTest::newRow("city allowed, case and blanks ignored") << with([](ScoutJob& j) {
            j.locationCity = "  GLENDALE ";
            j.locationText = "somewhere else";
        }) << pass;
        // The state takes no part in the comparison, so "pasadena" matches in Texas as well.
        QTest::newRow("same-named city elsewhere passes") << with([](ScoutJob& j) {
            j.locationCity = "Pasadena";
            j.locationText = "Pasadena, TX";
        }) << pass;
        QTest::newRow("locality inside the place") << with([](ScoutJob& j) {
            j.locationCity = "";
            j.locationText = "US, California, Greater Los Angeles Area";
        }) << pass;
        // The comparison looks for the locality anywhere in the name: "glendale" is found in
        // "glendale heights". Requiring equal names would reject this row.
        QTest::newRow("locality inside a longer name") << with([](ScoutJob& j) {
            j.locationCity = "Glendale Heights";
            j.locationText = "Glendale Heights, IL";
        }) << pass;
        QTest::newRow("city missing, place names a locality") << with([](ScoutJob& j) {
            j.locationCity.reset();
            j.locationText = "Burbank, CA";
        }) << pass;
        // This row and the next two each fail two tests at once, and the reported reason shows
        // which comes first. Together they fix the order age, location, title, pay.
        QTest::newRow("too old beats location") << with([](ScoutJob& j) {
            j.postedAt = now.addDays(-30);
            j.locationCity = "Austin";
            j.locationText = "Austin, TX";
        }) << std::optional<QString>("too_old");
        QTest::newRow("location beats denied title") << with([](ScoutJob& j) {
            j.title = "VP of IT";
            j.locationCity = "Austin";
            j.locationText = "Austin, TX";
        }) << location;
        QTest::newRow("denied title beats low pay") << with([](ScoutJob& j) {
            j.title = "IT Intern";
            // 20 an hour is 20 * 2080 = 41,600 a year, well under the floor, so pay would reject
            // this job if the title did not do so first.
            j.salaryMax = 20;
            j.salaryPeriod = "hour";
        }) << std::optional<QString>("title_denied");
    }

    void rejectReasons() {
        QFETCH(ScoutJob, subject);
        QFETCH(std::optional<QString>, reason);
        QCOMPARE(reasonFor(subject), reason);
    }

    void titleDenial_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("denied");
        QTest::newRow("VP whole word") << "Director of IT Support (VP track)" << true;
        // "Internal" starts with "intern", yet the title is allowed. Together with the next row
        // this shows that the term counts only as a whole word.
        QTest::newRow("intern inside a word") << "Internal Tools Engineer" << false;
        QTest::newRow("intern whole word") << "IT Support Intern" << true;
        QTest::newRow("clearance") << "Systems Administrator - Active Clearance" << true;
        QTest::newRow("TS/SCI any case") << "Endpoint Admin ts/sci" << true;
        // Both "Helpdesk" and "Tier1" are written without a blank, so the blanks in this term are
        // optional. The tier number still matters: the next row passes with tier 2.
        QTest::newRow("help desk tier 1, no blanks") << "Helpdesk Tier1 Analyst" << true;
        QTest::newRow("help desk tier 2") << "Help Desk Tier 2" << false;
        QTest::newRow("C2C only") << "AV Technician (C2C Only)" << true;
        QTest::newRow("corp to corp") << "IT Lead corp to corp" << true;
        QTest::newRow("corp-to-corp with hyphens") << "IT Lead corp-to-corp" << false;
        // The title has two blanks between the words, so the term must accept a run of blanks and
        // not just one.
        QTest::newRow("senior director") << "Senior  Director, IT" << true;
        QTest::newRow("VPN is not VP") << "VPN Engineer" << false;
        QTest::newRow("vice president") << "Vice President of Workplace" << true;
        QTest::newRow("other script") << "サポートエンジニア" << false;
    }

    // Checks the title test directly and then through a whole run. The job is acceptable in all
    // other respects, so a rejection can come only from the title.
    void titleDenial() {
        QFETCH(QString, title);
        QFETCH(bool, denied);
        QCOMPARE(FilterPipeline(profile()).isTitleDenied(title), denied);
        QCOMPARE(reasonFor(job("k", title)), denied ? std::optional<QString>("title_denied") : std::nullopt);
    }

    void salaryFloor_data() {
        QTest::addColumn<std::optional<double>>("minimum");
        QTest::addColumn<std::optional<double>>("maximum");
        QTest::addColumn<std::optional<QString>>("period");
        QTest::addColumn<bool>("below");
        const std::optional<double> none;
        const std::optional<QString> year("year"), hour("hour"), noPeriod;
        // The minimum of 60,000 is under the floor of 75,000 but the maximum of 80,000 is not. A
        // job is kept when the top of its range reaches the floor.
        QTest::newRow("range, the maximum decides")
            << std::optional<double>(60000) << std::optional<double>(80000) << year << false;
        // Hourly pay is multiplied by 2080 hours: 36 * 2080 = 74,880 falls just short of 75,000,
        // while 37 * 2080 = 76,960 in the next row reaches it. That row also shows the minimum
        // being used when there is no maximum.
        QTest::newRow("hourly 36 is 74880") << none << std::optional<double>(36) << hour << true;
        QTest::newRow("hourly minimum 37 is 76960") << std::optional<double>(37) << none << hour << false;
        QTest::newRow("exactly the floor") << none << std::optional<double>(75000) << year << false;
        QTest::newRow("only a low minimum") << std::optional<double>(50000) << none << year << true;
        // Without a period the number is taken as it stands. Read as an hourly rate, 40 would give
        // 83,200 and pass.
        QTest::newRow("40 without period is yearly") << std::optional<double>(40) << none << noPeriod << true;
        QTest::newRow("unlisted pay passes") << none << none << hour << false;
    }

    void salaryFloor() {
        QFETCH(std::optional<double>, minimum);
        QFETCH(std::optional<double>, maximum);
        QFETCH(std::optional<QString>, period);
        QFETCH(bool, below);
        ScoutJob subject = job("k");
        subject.salaryMin = minimum;
        subject.salaryMax = maximum;
        subject.salaryPeriod = period;
        QCOMPARE(reasonFor(subject), below ? std::optional<QString>("below_salary_floor") : std::nullopt);
    }

    void framing_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("framing");
        // A is also the answer when nothing matches, as "Office Manager" shows. A row that expects
        // A therefore proves only that no B term was found.
        QTest::newRow("support") << "Senior IT Support Engineer"
                                 << "A";
        QTest::newRow("AI and support") << "AI Support Engineer"
                                        << "both";
        QTest::newRow("machine learning") << "Machine Learning Scientist"
                                          << "B";
        QTest::newRow("neither") << "Office Manager"
                                 << "A";
        // The term is "AI" followed by a blank. At the end of the title there is none, so the
        // result falls back to A.
        QTest::newRow("AI at the end has no blank") << "Chief of Staff, AI"
                                                    << "A";
        // "Flutter" here and "Dart" in the next row are terms only because profile() sets them as
        // toolkit and language. Changing those settings changes these results.
        QTest::newRow("toolkit") << "Senior Flutter Developer"
                                 << "B";
        QTest::newRow("language and support") << "Dart Support Engineer"
                                              << "both";
        QTest::newRow("AV with blank") << "AV Technician"
                                       << "A";
        QTest::newRow("prototype") << "Prototype Engineer"
                                   << "B";
    }

    void framing() {
        QFETCH(QString, title);
        QFETCH(QString, framing);
        QCOMPARE(FilterPipeline(profile()).classifyTitle(title), framing);
    }

    // The rejected job comes first in the input to show that the results are sorted by outcome.
    // Both copies get a status and a framing, and the caller's own job keeps the status "raw".
    void copiesCarryStatusReasonAndFraming() {
        ScoutJob good = job("k1", "Applied AI Engineer");
        good.framing = "A";  // the query's tag; the title says B
        good.salaryMax = 90000;
        ScoutJob bad = job("k2", "AI Product Engineer");
        bad.framing = "B";
        bad.postedAt = now.addDays(-9);
        const FilterResult result = FilterPipeline(profile()).run({bad, good}, {}, now);
        QCOMPARE(result.candidates.size(), 1);
        const ScoutJob& candidate = result.candidates.first();
        QCOMPARE(candidate.status, QStringLiteral("candidate"));
        QCOMPARE(candidate.framing, std::optional<QString>("B"));
        QVERIFY(!candidate.rejectReason);
        QCOMPARE(candidate.salaryMax, good.salaryMax);
        QCOMPARE(candidate.firstSeenAt, good.firstSeenAt);
        QCOMPARE(result.rejected.size(), 1);
        QCOMPARE(result.rejected.first().status, QStringLiteral("rejected"));
        QCOMPARE(result.rejected.first().rejectReason, std::optional<QString>("too_old"));
        QCOMPARE(result.rejected.first().framing, std::optional<QString>("B"));
        QCOMPARE(good.status, QStringLiteral("raw"));
    }

    void rejectLogLines() {
        // The capture has to exist before the run, because the lines are written while the jobs
        // are being judged.
        LogCapture log;
        ScoutJob far = job("k1", "Ingénieur Support");
        far.locationCity = "Austin";
        far.locationText = "Austin, TX";
        ScoutJob bare = job("k2", "IT Intern");
        bare.company.reset();
        bare.locationCity.reset();
        bare.locationText.reset();
        // Being remote takes this job past the location test, so the title rejects it. With
        // company, city and place unset, the line has to print null for all three.
        bare.isRemote = true;
        // k3 passes and must leave no line, so exactly two lines are expected, in input order.
        FilterPipeline(profile()).run({far, job("k3"), bare}, {}, now);
        QCOMPARE(log.startingWith("Scout REJECT: "),
                 QStringList({QString::fromUtf8("Scout REJECT: \"location\" — Ingénieur Support @ Acme "
                                                "[city=Austin, loc=Austin, TX, remote=false]"),
                              QString::fromUtf8("Scout REJECT: \"title_denied\" — IT Intern @ null "
                                                "[city=null, loc=null, remote=true]")}));
    }
};

QTEST_GUILESS_MAIN(FilterPipelineTest)
#include "filter_pipeline_test.moc"
