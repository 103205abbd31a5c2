/*
 * Prepares the queries a source sends in one run and counts how its requests went. A source walks
 * the work list, reports the outcome of each request to a tally and, at the end, asks the tally
 * whether anything got through.
 */
#include "services/scout/job_source.h"

#include <QRandomGenerator>
#include <algorithm>

QStringList JobSource::rotate(const QStringList& queries) {
    if (queries.size() <= queriesPerFraming) return queries;
    QStringList shuffled = queries;
    std::shuffle(shuffled.begin(), shuffled.end(), *QRandomGenerator::global());
    return shuffled.mid(0, queriesPerFraming);
}

QList<JobSource::Query> JobSource::workList(const SearchProfile& profile) {
    QList<Query> work;
    for (const QString& query : rotate(profile.framingAQueries)) work.append({query, QStringLiteral("A")});
    for (const QString& query : rotate(profile.framingBQueries)) work.append({query, QStringLiteral("B")});
    return work;
}

QString JobSource::locationText(const SearchProfile& profile) {
    return profile.city + QStringLiteral(", ") + profile.state;
}

void RequestTally::failed(const QString& text) {
    // A failure counts as a request too, so allFailed can compare the two counters directly.
    ++m_requests;
    ++m_failures;
    if (m_texts.size() < 3) m_texts.append(text);
}

QString RequestTally::summary(const QString& service) const {
    // The two texts go in with one arg call, so a "%1" inside a failure text is not replaced.
    return QStringLiteral("all %1 %2 queries failed — %3")
        .arg(m_requests)
        .arg(service, m_texts.join(QStringLiteral(" | ")));
}
