#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>

#include "models/scout_job.h"
#include "models/search_profile.h"

// One job-search service. A source is made for one run, asked once for its postings and dropped;
// it keeps nothing between runs and knows nothing of postings stored before.
class JobSource {
public:
    // The job services normally answer within a second or two; a stalled one must not hold the
    // run for long, since up to 32 requests run one after the other.
    static constexpr std::chrono::milliseconds defaultTimeout{20'000};
    static constexpr int queriesPerFraming = 8;

    struct Query {
        QString text;
        QString tag;  // "A" or "B"
    };

    virtual ~JobSource() = default;
    // Also fills ScoutJob::source.
    virtual QString name() const = 0;
    // The postings of all successful requests in request order; fails with the source's exception
    // only when every request failed.
    virtual QCoro::Task<QList<ScoutJob>> fetch(SearchProfile profile) = 0;

    // A list of at most `queriesPerFraming` entries whole and in order; a longer one shuffled with an
    // unseeded generator and cut to that many.
    static QStringList rotate(const QStringList& queries);
    // The rotated framing A queries tagged "A", then the rotated framing B queries tagged "B".
    static QList<Query> workList(const SearchProfile& profile);
    // "<city>, <state>"
    static QString locationText(const SearchProfile& profile);
};

// Counts the requests of one fetch and keeps the texts of its first three failures.
class RequestTally {
public:
    void succeeded() { ++m_requests; }
    void failed(const QString& text);
    bool allFailed() const { return m_requests > 0 && m_failures == m_requests; }
    // "all <n> <service> queries failed — <t1> | <t2> | <t3>"
    QString summary(const QString& service) const;

private:
    int m_requests = 0;
    int m_failures = 0;
    QStringList m_texts;
};
