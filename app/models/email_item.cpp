/*
 * Turns the backend's decoded JSON into email records, from the outside in: an email reads its
 * classification, which reads its jobs. The typed readers of JsonRead do the checking, so one
 * value of the wrong type anywhere in the tree throws and no partial email comes back.
 */
#include "models/email_item.h"

#include "models/json_read.h"

using namespace JsonRead;

JobItem JobItem::fromJson(const QJsonObject& json) {
    JobItem job;
    job.title = text(json, QStringLiteral("title"));
    job.company = text(json, QStringLiteral("company"));
    job.location = text(json, QStringLiteral("location"));
    job.salary = optionalText(json, QStringLiteral("salary"));
    job.link = optionalText(json, QStringLiteral("link"));
    job.resolvedLink = optionalText(json, QStringLiteral("resolved_link"));
    job.jdFetched = boolean(json, QStringLiteral("jd_fetched"), false);
    // Kept optional so that a job without a score differs from one scored 0.
    job.matchScore = optionalInteger(json, QStringLiteral("match_score"));
    job.matchNotes = optionalText(json, QStringLiteral("match_notes"));
    job.keyRequirements = textList(json, QStringLiteral("key_requirements"));
    job.remoteOk = optionalBoolean(json, QStringLiteral("remote_ok"));
    return job;
}

Classification Classification::fromJson(const QJsonObject& json) {
    Classification verdict;
    // Here and below the field's own initialiser serves as the fallback, so the defaults stand in
    // the struct alone: an empty object gives "IRRELEVANT", priority 4 and salaryOk true.
    verdict.category = text(json, QStringLiteral("category"), verdict.category);
    verdict.priority = integer(json, QStringLiteral("priority"), verdict.priority);
    verdict.summary = text(json, QStringLiteral("summary"));
    verdict.action = text(json, QStringLiteral("action"));
    verdict.company = optionalText(json, QStringLiteral("company"));
    verdict.role = optionalText(json, QStringLiteral("role"));
    verdict.salaryMentioned = boolean(json, QStringLiteral("salary_mentioned"), verdict.salaryMentioned);
    verdict.salaryOk = boolean(json, QStringLiteral("salary_ok"), verdict.salaryOk);
    verdict.resumeMatch = boolean(json, QStringLiteral("resume_match"), verdict.resumeMatch);
    // A null element is not skipped as an absent key would be: it throws with "jobs[]: expected
    // Map, got Null".
    for (const QJsonValue& element : array(json, QStringLiteral("jobs")))
        verdict.jobs.append(JobItem::fromJson(asObject(element, QStringLiteral("jobs[]"))));
    return verdict;
}

EmailItem EmailItem::fromJson(const QJsonObject& json) {
    EmailItem email;
    email.uid = text(json, QStringLiteral("uid"));
    email.account = text(json, QStringLiteral("account"));
    email.sender = text(json, QStringLiteral("sender"));
    email.subject = text(json, QStringLiteral("subject"));
    email.date = text(json, QStringLiteral("date"));
    email.body = text(json, QStringLiteral("body"));
    email.bodyHtml = text(json, QStringLiteral("body_html"));
    email.links = textList(json, QStringLiteral("links"));
    // A missing classification reads as an empty object, so the email gets the default verdict
    // instead of failing.
    email.classification = Classification::fromJson(object(json, QStringLiteral("classification")));
    return email;
}
