/*
 * Builds a score from either of two JSON shapes, the scoring tool's input or a stored table row,
 * and turns a score back into a row. Both readers apply the same rules to the fields they share:
 * the number and the verdict are required, the other scalars may stay empty, and the three lists
 * are read leniently. The tool's input supplies no ids, time or model, so those members keep their
 * defaults.
 */
#include "models/scout_score.h"

#include <QJsonArray>

#include "models/json_read.h"
#include "services/api_errors.h"
#include "services/scout/scout_text.h"

namespace {

// Lists become the text forms of their elements; anything that is not a list gives an empty one.
QStringList looseTextList(const QJsonObject& object, const QString& key) {
    // A missing key reads as Undefined here, so it takes the same way out as null or a bare
    // string.
    const QJsonValue value = object.value(key);
    QStringList texts;
    if (!value.isArray()) return texts;
    for (const QJsonValue& element : value.toArray()) texts.append(ScoutText::textForm(element));
    return texts;
}

// Turns an empty optional into an exception, so a score without its number is never mistaken for
// one of 0.
qint64 requiredInteger(const QJsonObject& object, const QString& key) {
    const std::optional<qint64> value = JsonRead::optionalInteger(object, key);
    if (!value) throw FormatException(QStringLiteral("%1: expected int, got Null").arg(key));
    return *value;
}

// A missing key reaches asText as an Undefined value; unlike requiredInteger, there is no separate
// check for absence here.
QString requiredText(const QJsonObject& object, const QString& key) {
    return JsonRead::asText(object.value(key), key);
}

// Tests whether a value is present, not what it is: a `compOk` of false is written as false, and
// only an empty one becomes null.
template <typename T>
QJsonValue orNull(const std::optional<T>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

}  // namespace

ScoutScore ScoutScore::fromToolUse(const QJsonObject& input) {
    ScoutScore score;
    score.score = requiredInteger(input, QStringLiteral("score"));
    score.fitA = JsonRead::optionalInteger(input, QStringLiteral("fit_a"));
    score.fitB = JsonRead::optionalInteger(input, QStringLiteral("fit_b"));
    score.verdict = requiredText(input, QStringLiteral("verdict"));
    score.resumeVariant = JsonRead::optionalText(input, QStringLiteral("resume_variant"));
    score.reasons = looseTextList(input, QStringLiteral("reasons"));
    score.redFlags = looseTextList(input, QStringLiteral("red_flags"));
    score.tailoringTips = looseTextList(input, QStringLiteral("tailoring_tips"));
    // The tool's name for this field differs from the table's `comp_ok`; both readers fill the
    // same member.
    score.compOk = JsonRead::optionalBoolean(input, QStringLiteral("estimated_comp_ok"));
    return score;
}

ScoutScore ScoutScore::fromSupabase(const QJsonObject& row) {
    ScoutScore score;
    score.id = JsonRead::optionalInteger(row, QStringLiteral("id"));
    score.jobId = JsonRead::optionalInteger(row, QStringLiteral("job_id"));
    score.runId = JsonRead::optionalInteger(row, QStringLiteral("run_id"));
    // A row without a time keeps the member's default, the moment this object was made; a time
    // that is present must parse.
    if (const std::optional<QString> scoredAt = JsonRead::optionalText(row, QStringLiteral("scored_at")))
        score.scoredAt = ScoutText::requiredTimestamp(*scoredAt, QStringLiteral("scored_at"));
    score.model = JsonRead::optionalText(row, QStringLiteral("model"));
    score.score = requiredInteger(row, QStringLiteral("score"));
    score.fitA = JsonRead::optionalInteger(row, QStringLiteral("fit_a"));
    score.fitB = JsonRead::optionalInteger(row, QStringLiteral("fit_b"));
    score.verdict = requiredText(row, QStringLiteral("verdict"));
    score.resumeVariant = JsonRead::optionalText(row, QStringLiteral("resume_variant"));
    score.reasons = looseTextList(row, QStringLiteral("reasons"));
    score.redFlags = looseTextList(row, QStringLiteral("red_flags"));
    score.tailoringTips = looseTextList(row, QStringLiteral("tailoring_tips"));
    score.compOk = JsonRead::optionalBoolean(row, QStringLiteral("comp_ok"));
    return score;
}

QJsonObject ScoutScore::toSupabase() const {
    QJsonObject row;
    // Leaving the key out is not the same as sending null, which would count as a value for the
    // column.
    if (id) row.insert(QStringLiteral("id"), *id);
    row.insert(QStringLiteral("job_id"), orNull(jobId));
    row.insert(QStringLiteral("run_id"), orNull(runId));
    row.insert(QStringLiteral("scored_at"), ScoutText::utcTimestamp(scoredAt));
    row.insert(QStringLiteral("model"), orNull(model));
    row.insert(QStringLiteral("score"), score);
    row.insert(QStringLiteral("fit_a"), orNull(fitA));
    row.insert(QStringLiteral("fit_b"), orNull(fitB));
    row.insert(QStringLiteral("verdict"), verdict);
    row.insert(QStringLiteral("resume_variant"), orNull(resumeVariant));
    // An empty list is written as [], not null, unlike the optional columns.
    row.insert(QStringLiteral("reasons"), QJsonArray::fromStringList(reasons));
    row.insert(QStringLiteral("red_flags"), QJsonArray::fromStringList(redFlags));
    row.insert(QStringLiteral("tailoring_tips"), QJsonArray::fromStringList(tailoringTips));
    row.insert(QStringLiteral("comp_ok"), orNull(compOk));
    return row;
}
