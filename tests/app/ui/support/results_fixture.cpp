/*
 * Builds backend results as JSON from the inside out: jobs go into an email's classification,
 * emails into a run's category lists, and runs into the answers of a FakeBackend. Jobs and emails
 * start from defaults that the caller's fields replace. The counts, links and history entries are
 * derived from the same objects, so the answers for one run agree with each other.
 */
#include "results_fixture.h"

#include <QJsonDocument>

namespace ResultsFixture {

namespace {

// The merge is shallow: a key in `over` replaces the whole value in `base`, so a nested object or
// array must be given complete.
QJsonObject merged(QJsonObject base, const QJsonObject& over) {
    for (auto it = over.begin(); it != over.end(); ++it) base.insert(it.key(), it.value());
    return base;
}

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

// The link comes from the `title` argument, so "Lead u0001" ends in "/lead-u0001". A title passed
// in `fields` changes the title but not the link.
QJsonObject job(const QString& title, const QJsonObject& fields) {
    return merged({{"title", title},
                   {"company", "Acme"},
                   {"location", "Berlin"},
                   {"link", "https://jobs.example.com/" + title.toLower().replace(' ', '-')},
                   {"jd_fetched", true},
                   {"match_score", 4},
                   {"match_notes", "Strong overlap in C++ and Qt"},
                   {"key_requirements", QJsonArray{"C++17", "Qt 6"}}},
                  fields);
}

// The verdict is merged first because the links are read from its jobs. A "classification" inside
// `fields` would replace the whole verdict while the links still followed the `classification`
// argument.
QJsonObject email(const QString& uid, const QString& category, const QJsonObject& classification,
                  const QJsonObject& fields) {
    const QJsonObject verdict = merged({{"category", category},
                                        {"priority", 2},
                                        {"summary", "Summary of " + uid},
                                        {"action", "Reply within two days"},
                                        {"resume_match", true},
                                        {"jobs", QJsonArray{}}},
                                       classification);
    // A scan stores a job's link only when the email held it: the email's links default to its jobs' links.
    QJsonArray links;
    // A job whose link is null or absent adds nothing, which is how a caller gets an email without
    // that link.
    for (const QJsonValue& job : verdict.value("jobs").toArray())
        if (job.toObject().value("link").isString()) links.append(job.toObject().value("link"));
    return merged({{"uid", uid},
                   {"account", "ada@example.com"},
                   {"sender", "Recruiter <jobs@acme.example>"},
                   {"subject", "Subject " + uid},
                   {"date", "Tue, 4 Mar 2025 09:15:22 +0000"},
                   {"body", "Hello,\nplain body of " + uid},
                   {"body_html", ""},
                   {"links", links},
                   {"classification", verdict}},
                  fields);
}

// The scanned total includes the irrelevant emails, which have no count of their own: 2
// interviews, 1 listing and 3 irrelevant give 6 scanned.
QJsonObject run(qint64 id, const QString& runAt, const QJsonArray& interviews, const QJsonArray& listings,
                const QJsonArray& rejections, const QJsonArray& irrelevant) {
    return {{"id", id},
            {"run_at", runAt},
            {"emails_scanned", interviews.size() + listings.size() + rejections.size() + irrelevant.size()},
            {"interviews", interviews.size()},
            {"job_listings", listings.size()},
            {"rejections", rejections.size()},
            {"results", QJsonObject{{"interviews", interviews},
                                    {"job_listings", listings},
                                    {"rejections", rejections},
                                    {"irrelevant", irrelevant}}}};
}

QJsonObject historyEntry(const QJsonObject& run) {
    // Works on a copy, so the caller's run keeps its results.
    QJsonObject entry = run;
    entry.remove("results");
    return entry;
}

std::function<void(FakeBackend&)> serve(const QList<QJsonObject>& runs, const QMap<QString, QString>& flags,
                                        const QMap<QString, QString>& corrections) {
    // Captured by value, since the returned function may run after the arguments are gone.
    return [runs, flags, corrections](FakeBackend& backend) {
        QJsonArray history;
        for (const QJsonObject& each : runs) {
            history.append(historyEntry(each));
            backend.setRoute("GET /results/run/" + QByteArray::number(each.value("id").toInteger()),
                             FakeResponse::json(200, json({{"run", each}})));
        }
        // The first run is taken as the latest without comparing dates, so the caller must pass
        // the newest first. With no runs the answer holds an explicit null.
        backend.setRoute(
            "GET /results/latest",
            FakeResponse::json(200, runs.isEmpty() ? QByteArray(R"({"run":null})") : json({{"run", runs.first()}})));
        backend.setRoute("GET /results/history", FakeResponse::json(200, json({{"history", history}})));
        QJsonObject flagObject;
        for (auto it = flags.begin(); it != flags.end(); ++it) flagObject.insert(it.key(), it.value());
        backend.setRoute("GET /email/flags", FakeResponse::json(200, json({{"flags", flagObject}})));
        QJsonArray correctionList;
        for (auto it = corrections.begin(); it != corrections.end(); ++it)
            correctionList.append(QJsonObject{{"uid", it.key()}, {"correct_category", it.value()}});
        backend.setRoute("GET /email/corrections", FakeResponse::json(200, json({{"corrections", correctionList}})));
        // Prefixes, because these paths go on after "/email/". An exact route set for one of them
        // still wins, so a test can make a single change fail.
        backend.setPrefixRoute("POST /email/", FakeResponse::json(200, R"({"ok":true})"));
        backend.setPrefixRoute("DELETE /email/", FakeResponse::json(200, R"({"ok":true})"));
    };
}

QJsonObject bigRun(qint64 id, int count) {
    QJsonArray interviews, listings, rejections;
    for (int i = 0; i < count; ++i) {
        // Padding to four digits keeps the uids in numeric order when sorted as text, up to u9999.
        const QString uid = QStringLiteral("u%1").arg(i, 4, 10, QLatin1Char('0'));
        // With a count of 7, indexes 0, 3 and 6 become interviews, 1 and 4 listings, 2 and 5
        // rejections; the two listings carry four jobs.
        switch (i % 3) {
            case 0:
                interviews.append(email(uid, "INTERVIEW_REQUEST"));
                break;
            case 1:
                listings.append(
                    email(uid, "JOB_LISTING", {{"jobs", QJsonArray{job("Engineer " + uid), job("Lead " + uid)}}}));
                break;
            default:
                rejections.append(email(uid, "REJECTION"));
        }
    }
    return run(id, "2025-03-04T09:15:22.000000", interviews, listings, rejections);
}

}  // namespace ResultsFixture
