/*
 * Reads the scan history's entries and the grouped emails of a run. A history entry holds only
 * counts, while the results hold the emails themselves, and a malformed value in either fails the
 * whole conversion.
 */
#include "models/scan_run.h"

#include "models/json_read.h"

using namespace JsonRead;

ScanRun ScanRun::fromJson(const QJsonObject& json) {
    ScanRun run;
    run.id = integer(json, QStringLiteral("id"), 0);
    run.runAt = text(json, QStringLiteral("run_at"));
    run.emailsScanned = integer(json, QStringLiteral("emails_scanned"), 0);
    run.interviews = integer(json, QStringLiteral("interviews"), 0);
    run.jobListings = integer(json, QStringLiteral("job_listings"), 0);
    run.rejections = integer(json, QStringLiteral("rejections"), 0);
    integer(json, QStringLiteral("irrelevant"), 0);  // type-checked, not kept
    const QJsonValue usage = json.value(QStringLiteral("usage"));
    // An absent or null usage leaves the field empty, whereas an empty object gives a usage record
    // of zeros.
    if (!usage.isUndefined() && !usage.isNull())
        run.usage = ModelUsage::fromJson(asObject(usage, QStringLiteral("usage")));
    return run;
}

namespace {

// A missing group is an empty list. The key goes into the error text, so a bad element is reported
// as, for example, "interviews[]".
QList<EmailItem> emailGroup(const QJsonObject& json, const QString& key) {
    QList<EmailItem> emails;
    for (const QJsonValue& element : array(json, key))
        emails.append(EmailItem::fromJson(asObject(element, key + QStringLiteral("[]"))));
    return emails;
}

}  // namespace

ScanResults ScanResults::fromJson(const QJsonObject& json) {
    ScanResults results;
    results.interviews = emailGroup(json, QStringLiteral("interviews"));
    results.jobListings = emailGroup(json, QStringLiteral("job_listings"));
    results.rejections = emailGroup(json, QStringLiteral("rejections"));
    // Called only for its checks; the emails it returns are dropped.
    emailGroup(json, QStringLiteral("irrelevant"));
    return results;
}
