// ScoutJob and ScoutScore: the cloud rows they write and read back, and the scorer's tool input.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

#include "models/scout_job.h"
#include "models/scout_score.h"
#include "services/api_errors.h"

namespace {

// Text that doesn't parse and a top-level list both come back as an empty object.
QJsonObject parse(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// Fills the job's columns and leaves the score unset; the reject reason is deliberately empty, so
// one column of the full row is null. The ids, amounts and times are repeated as literals in the
// row test, so a change here has to be made there too.
ScoutJob fullJob() {
    ScoutJob job;
    job.id = 17;
    job.dedupeKey = "k1";
    job.source = "adzuna";
    job.sourceId = "5701856729";
    job.sourceUrl = "https://www.adzuna.com/land/ad/1";
    job.applyUrl = "https://www.adzuna.com/land/ad/1";
    job.title = "IT Support Specialist";
    job.company = "Harbor";
    job.employerType = "unknown";
    job.locationText = "US, California, Pasadena";
    job.locationCity = "Pasadena";
    job.isRemote = true;
    job.employmentType = "full_time";
    job.salaryMin = 70000;
    job.salaryMax = 82000.5;
    job.salaryPeriod = "year";
    // The offset is 7200 s, so 16:03 local is 14:03 UTC. A writer that dropped the offset instead
    // of converting would be caught, as the other two times are already in UTC.
    job.postedAt = QDateTime(QDate(2025, 6, 1), QTime(16, 3), Qt::OffsetFromUTC, 7200);
    job.firstSeenAt = QDateTime(QDate(2025, 6, 2), QTime(8, 0, 0, 250), Qt::UTC);
    job.description = "Support 80 staff";
    job.raw = QJsonObject{{"id", "5701856729"}};
    job.framing = "both";
    job.status = "scored";
    job.rejectReason = std::nullopt;
    job.digestedAt = QDateTime(QDate(2025, 6, 3), QTime(9, 30), Qt::UTC);
    return job;
}

}  // namespace

class ScoutModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void jobRowWritesEveryColumn() {
        ScoutJob job = fullJob();
        // A score is attached to show that it stays out of the job's row: the comparison below
        // allows exactly the 24 listed columns.
        job.score = ScoutScore{};
        const QJsonObject row = job.toSupabase();
        const QStringList columns{"id",
                                  "dedupe_key",
                                  "source",
                                  "source_id",
                                  "source_url",
                                  "apply_url",
                                  "title",
                                  "company",
                                  "employer_type",
                                  "location_text",
                                  "location_city",
                                  "is_remote",
                                  "employment_type",
                                  "salary_min",
                                  "salary_max",
                                  "salary_period",
                                  "posted_at",
                                  "first_seen_at",
                                  "description",
                                  "raw",
                                  "framing",
                                  "status",
                                  "reject_reason",
                                  "digested_at"};
        const QStringList keys = row.keys();
        // Compared as sets, so the order of the columns is free, but an extra or a missing one
        // fails.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()), QSet<QString>(columns.begin(), columns.end()));
        QCOMPARE(row["id"].toInteger(), 17);
        QCOMPARE(row["posted_at"].toString(), QStringLiteral("2025-06-01T14:03:00.000Z"));
        QCOMPARE(row["first_seen_at"].toString(), QStringLiteral("2025-06-02T08:00:00.250Z"));
        QCOMPARE(row["digested_at"].toString(), QStringLiteral("2025-06-03T09:30:00.000Z"));
        QCOMPARE(row["salary_max"].toDouble(), 82000.5);
        QCOMPARE(row["is_remote"].toBool(), true);
        // isNull() is false for a key that isn't there, so this demands the column itself, written
        // as an explicit null.
        QVERIFY(row["reject_reason"].isNull());
        QCOMPARE(row["raw"].toObject()["id"].toString(), QStringLiteral("5701856729"));
    }

    // A job without an id leaves the key out altogether, whereas other unset columns are written
    // as null. A new job also starts with the status "raw" without anyone setting it.
    void jobRowWithoutIdOmitsIt() {
        ScoutJob job;
        job.dedupeKey = "k";
        job.source = "jsearch";
        const QJsonObject row = job.toSupabase();
        QVERIFY(!row.contains("id"));
        for (const char* column : {"source_id", "company", "salary_min", "posted_at", "raw", "framing", "digested_at"})
            QVERIFY2(row[column].isNull(), column);
        QCOMPARE(row["status"].toString(), QStringLiteral("raw"));
    }

    void jobRowRoundTrip() {
        const ScoutJob job = fullJob();
        const ScoutJob back = ScoutJob::fromSupabase(job.toSupabase());
        QCOMPARE(back.id, job.id);
        QCOMPARE(back.title, job.title);
        QCOMPARE(back.salaryMax, job.salaryMax);
        // The time was written in UTC, so the original's offset is gone after the round trip. The
        // instant is what must match, and both sides are brought to UTC to compare it.
        QCOMPARE(back.postedAt->toUTC(), job.postedAt->toUTC());
        QCOMPARE(back.firstSeenAt.toUTC(), job.firstSeenAt.toUTC());
        QCOMPARE(back.digestedAt->toUTC(), job.digestedAt->toUTC());
        QCOMPARE(back.raw, job.raw);
        QCOMPARE(back.framing, job.framing);
        QCOMPARE(back.status, job.status);
        QVERIFY(!back.score.has_value());
    }

    void jobRowDefaults() {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const ScoutJob job = ScoutJob::fromSupabase(parse(
            R"({"id": null, "dedupe_key": "k", "source": "jsearch", "title": "T", "is_remote": null, "status": null,
                "first_seen_at": null, "salary_min": 85000, "posted_at": null})"));
        QVERIFY(!job.id);
        QCOMPARE(job.isRemote, false);
        QCOMPARE(job.status, QStringLiteral("raw"));
        QVERIFY(job.firstSeenAt >= before);
        QCOMPARE(job.salaryMin, std::optional<double>(85000));
        QVERIFY(!job.postedAt);
    }

    void jobRowRefusals_data() {
        QTest::addColumn<QByteArray>("row");
        // Holds the three required keys without braces, so a row can add one bad column: "{" +
        // base + the rest gives an object that is valid except for, say, "raw": [1]. The first two
        // rows are written out in full because the required keys themselves are what they break.
        const QByteArray base = R"("dedupe_key": "k", "source": "jsearch", "title": "T")";
        QTest::newRow("title missing") << QByteArray(R"({"dedupe_key": "k", "source": "jsearch"})");
        QTest::newRow("dedupe key a number") << QByteArray(R"({"dedupe_key": 5, "source": "jsearch", "title": "T"})");
        QTest::newRow("posted_at does not parse") << "{" + base + R"(, "posted_at": "yesterday"})";
        QTest::newRow("digested_at does not parse") << "{" + base + R"(, "digested_at": "soon"})";
        QTest::newRow("raw a list") << "{" + base + R"(, "raw": [1]})";
        QTest::newRow("salary a text") << "{" + base + R"(, "salary_max": "90000"})";
        QTest::newRow("id fractional") << "{" + base + R"(, "id": 1.5})";
    }

    void jobRowRefusals() {
        QFETCH(QByteArray, row);
        QVERIFY_THROWS_EXCEPTION(FormatException, ScoutJob::fromSupabase(parse(row)));
    }

    // The reader is lenient about lists and strict about the rest. Red flags given as the text
    // "none" become an empty list, and tips that aren't text are turned into it: 1 gives "1", null
    // gives "null", an object its compact JSON. All four reasons are kept. The input calls the pay
    // verdict estimated_comp_ok, while the stored row calls it comp_ok. Ids and model stay unset
    // for the caller to fill in, and the time is the moment of conversion.
    void scoreFromToolUse() {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const ScoutScore score = ScoutScore::fromToolUse(parse(
            R"({"score": 82, "fit_a": 90, "fit_b": null, "verdict": "apply", "resume_variant": "it_support",
                "reasons": ["a", "b", "c", "d"], "red_flags": "none", "tailoring_tips": [1, true, null, {"x": 1}],
                "estimated_comp_ok": true})"));
        QCOMPARE(score.score, 82);
        QCOMPARE(score.fitA, std::optional<qint64>(90));
        QVERIFY(!score.fitB);
        QCOMPARE(score.verdict, QStringLiteral("apply"));
        QCOMPARE(score.resumeVariant, std::optional<QString>("it_support"));
        QCOMPARE(score.reasons, QStringList({"a", "b", "c", "d"}));
        QCOMPARE(score.redFlags, QStringList());
        QCOMPARE(score.tailoringTips, QStringList({"1", "true", "null", R"({"x":1})"}));
        QCOMPARE(score.compOk, std::optional<bool>(true));
        QVERIFY(!score.id && !score.jobId && !score.runId && !score.model);
        QVERIFY(score.scoredAt >= before);
    }

    // Score and verdict are required, and the score has to be a whole number: 80.5 is refused, not
    // rounded. Optional values may be missing or null, but a present one of the wrong type still
    // fails the whole score.
    void scoreRefusals_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("score missing") << QByteArray(R"({"verdict": "apply"})");
        QTest::newRow("score a text") << QByteArray(R"({"score": "80", "verdict": "apply"})");
        QTest::newRow("score fractional") << QByteArray(R"({"score": 80.5, "verdict": "apply"})");
        QTest::newRow("verdict missing") << QByteArray(R"({"score": 80})");
        QTest::newRow("fit_a a text") << QByteArray(R"({"score": 80, "verdict": "apply", "fit_a": "high"})");
        QTest::newRow("variant a number") << QByteArray(R"({"score": 80, "verdict": "apply", "resume_variant": 2})");
        QTest::newRow("comp_ok a text") << QByteArray(
            R"({"score": 80, "verdict": "apply", "estimated_comp_ok": "yes"})");
    }

    void scoreRefusals() {
        QFETCH(QByteArray, input);
        QVERIFY_THROWS_EXCEPTION(FormatException, ScoutScore::fromToolUse(parse(input)));
    }

    void scoreRowRoundTrip() {
        ScoutScore score = ScoutScore::fromToolUse(parse(R"({"score": 55, "verdict": "maybe", "reasons": ["thin"]})"));
        score.jobId = 4;
        score.runId = 9;
        score.model = "claude-haiku-4-5-20251001";
        score.scoredAt = QDateTime(QDate(2025, 6, 1), QTime(14, 3), Qt::UTC);
        const QJsonObject row = score.toSupabase();
        QVERIFY(!row.contains("id"));
        QCOMPARE(row["scored_at"].toString(), QStringLiteral("2025-06-01T14:03:00.000Z"));
        QCOMPARE(row["reasons"].toArray(), QJsonArray({"thin"}));
        // A list that was never given is written as [], while unset single values are written as
        // null.
        QCOMPARE(row["red_flags"].toArray(), QJsonArray());
        QVERIFY(row["comp_ok"].isNull() && row["fit_a"].isNull());
        // The unset id is the one key left out; with it the row would have 14.
        QCOMPARE(row.keys().size(), 13);

        // Plays the part of the row as stored, now with an id. Setting comp_ok to false checks
        // that it returns as a present false and not as unset.
        QJsonObject stored = row;
        stored["id"] = 3;
        stored["comp_ok"] = false;
        const ScoutScore back = ScoutScore::fromSupabase(stored);
        QCOMPARE(back.id, std::optional<qint64>(3));
        QCOMPARE(back.jobId, std::optional<qint64>(4));
        QCOMPARE(back.runId, std::optional<qint64>(9));
        QCOMPARE(back.model, score.model);
        QCOMPARE(back.score, 55);
        QCOMPARE(back.scoredAt, score.scoredAt);
        QCOMPARE(back.reasons, QStringList({"thin"}));
        QCOMPARE(back.compOk, std::optional<bool>(false));
    }

    // A null time means now, but a time that can't be parsed is refused instead of quietly
    // becoming now. The verdict is as compulsory in a stored row as in the scorer's input.
    void scoreRowWithoutTimeIsNow() {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const ScoutScore score =
            ScoutScore::fromSupabase(parse(R"({"score": 1, "verdict": "skip", "scored_at": null})"));
        QVERIFY(score.scoredAt >= before);
        QVERIFY_THROWS_EXCEPTION(
            FormatException, ScoutScore::fromSupabase(parse(R"({"score": 1, "verdict": "skip", "scored_at": "x"})")));
        QVERIFY_THROWS_EXCEPTION(FormatException, ScoutScore::fromSupabase(parse(R"({"score": 1})")));
    }
};

QTEST_GUILESS_MAIN(ScoutModelsTest)
#include "scout_models_test.moc"
