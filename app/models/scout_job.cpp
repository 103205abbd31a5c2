/*
 * Converts a scout job to a table row and back. Writing puts an explicit null where an optional
 * field is empty, and reading takes null and a missing column alike as empty. The two methods name
 * the same columns, so a new field has to be added to both or it is lost on the way through the
 * table.
 */
#include "models/scout_job.h"

#include "models/json_read.h"
#include "services/api_errors.h"
#include "services/scout/scout_text.h"
#include "services/scout/source_fields.h"

namespace {

// An explicit null keeps the column in the row, so an emptied field is written as empty and not
// left out.
QJsonValue orNull(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue orNull(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Timestamps are written as text through the same helper that first_seen_at uses.
QJsonValue orNull(const std::optional<QDateTime>& value) {
    return value ? QJsonValue(ScoutText::utcTimestamp(*value)) : QJsonValue(QJsonValue::Null);
}

// A missing column arrives as Undefined and throws, for example "title: expected String, got
// Null".
QString requiredText(const QJsonObject& row, const QString& column) {
    return JsonRead::asText(row.value(column), column);
}

std::optional<QDateTime> optionalTimestamp(const QJsonObject& row, const QString& column) {
    const std::optional<QString> text = JsonRead::optionalText(row, column);
    // Only a missing or null column counts as empty; an empty string is still handed to the
    // timestamp parser.
    if (!text) return std::nullopt;
    return ScoutText::requiredTimestamp(*text, column);
}

}  // namespace

QJsonObject ScoutJob::toSupabase() const {
    QJsonObject row;
    // The one column that can be missing from the row: a job without an id carries no "id" key at
    // all, not a null one.
    if (id) row.insert(QStringLiteral("id"), *id);
    row.insert(QStringLiteral("dedupe_key"), dedupeKey);
    row.insert(QStringLiteral("source"), source);
    row.insert(QStringLiteral("source_id"), orNull(sourceId));
    row.insert(QStringLiteral("source_url"), orNull(sourceUrl));
    row.insert(QStringLiteral("apply_url"), orNull(applyUrl));
    row.insert(QStringLiteral("title"), title);
    row.insert(QStringLiteral("company"), orNull(company));
    row.insert(QStringLiteral("employer_type"), orNull(employerType));
    row.insert(QStringLiteral("location_text"), orNull(locationText));
    row.insert(QStringLiteral("location_city"), orNull(locationCity));
    row.insert(QStringLiteral("is_remote"), isRemote);
    row.insert(QStringLiteral("employment_type"), orNull(employmentType));
    row.insert(QStringLiteral("salary_min"), orNull(salaryMin));
    row.insert(QStringLiteral("salary_max"), orNull(salaryMax));
    row.insert(QStringLiteral("salary_period"), orNull(salaryPeriod));
    row.insert(QStringLiteral("posted_at"), orNull(postedAt));
    row.insert(QStringLiteral("first_seen_at"), ScoutText::utcTimestamp(firstSeenAt));
    row.insert(QStringLiteral("description"), orNull(description));
    // The raw object is stored as nested JSON, not as text; an empty object stays distinct from
    // null.
    row.insert(QStringLiteral("raw"), raw ? QJsonValue(*raw) : QJsonValue(QJsonValue::Null));
    row.insert(QStringLiteral("framing"), orNull(framing));
    row.insert(QStringLiteral("status"), status);
    row.insert(QStringLiteral("reject_reason"), orNull(rejectReason));
    row.insert(QStringLiteral("digested_at"), orNull(digestedAt));
    return row;
}

ScoutJob ScoutJob::fromSupabase(const QJsonObject& row) {
    using namespace JsonRead;
    ScoutJob job;
    // Tolerates a row without an id, matching what toSupabase writes for such a job. The dedupe
    // key, source and title are the columns that must be present, and a row lacking one of them
    // gives no job.
    job.id = optionalInteger(row, QStringLiteral("id"));
    job.dedupeKey = requiredText(row, QStringLiteral("dedupe_key"));
    job.source = requiredText(row, QStringLiteral("source"));
    job.sourceId = optionalText(row, QStringLiteral("source_id"));
    job.sourceUrl = optionalText(row, QStringLiteral("source_url"));
    job.applyUrl = optionalText(row, QStringLiteral("apply_url"));
    job.title = requiredText(row, QStringLiteral("title"));
    job.company = optionalText(row, QStringLiteral("company"));
    job.employerType = optionalText(row, QStringLiteral("employer_type"));
    job.locationText = optionalText(row, QStringLiteral("location_text"));
    job.locationCity = optionalText(row, QStringLiteral("location_city"));
    job.isRemote = boolean(row, QStringLiteral("is_remote"), false);
    job.employmentType = optionalText(row, QStringLiteral("employment_type"));
    // Salaries are fractional numbers, so they do not go through the integer reader used for the
    // id.
    job.salaryMin = SourceFields::optionalNumber(row, QStringLiteral("salary_min"));
    job.salaryMax = SourceFields::optionalNumber(row, QStringLiteral("salary_max"));
    job.salaryPeriod = optionalText(row, QStringLiteral("salary_period"));
    job.postedAt = optionalTimestamp(row, QStringLiteral("posted_at"));
    // first_seen_at is not optional in the job, so a row without it leaves the value the new
    // ScoutJob started with.
    if (const std::optional<QDateTime> firstSeen = optionalTimestamp(row, QStringLiteral("first_seen_at")))
        job.firstSeenAt = *firstSeen;
    job.description = optionalText(row, QStringLiteral("description"));
    const QJsonValue raw = row.value(QStringLiteral("raw"));
    // Any present value must be an object; a string or list here throws and fails the whole row.
    if (!raw.isUndefined() && !raw.isNull()) job.raw = asObject(raw, QStringLiteral("raw"));
    job.framing = optionalText(row, QStringLiteral("framing"));
    // The fallback "raw" is a status value and has nothing to do with the raw column read above.
    // It applies to a missing or null status only, and other texts are taken without a check
    // against known statuses.
    job.status = text(row, QStringLiteral("status"), QStringLiteral("raw"));
    job.rejectReason = optionalText(row, QStringLiteral("reject_reason"));
    job.digestedAt = optionalTimestamp(row, QStringLiteral("digested_at"));
    return job;
}
