#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <functional>

#include "fake_backend.h"

// Results as the backend sends them, for the result screens' suites and the screenshots.
namespace ResultsFixture {

// A job with the given fields over sensible defaults (fetched, score 4).
QJsonObject job(const QString& title, const QJsonObject& fields = {});
// A classified email of `category` with the given classification and email fields over defaults; its
// links are its jobs' links unless `fields` names others.
QJsonObject email(const QString& uid, const QString& category, const QJsonObject& classification = {},
                  const QJsonObject& fields = {});
QJsonObject run(qint64 id, const QString& runAt, const QJsonArray& interviews, const QJsonArray& listings,
                const QJsonArray& rejections, const QJsonArray& irrelevant = {});
// The history entry of a run object.
QJsonObject historyEntry(const QJsonObject& run);

// Routes for latest results, history (these runs, newest first), flags and corrections; every
// flag and correction change is taken.
std::function<void(FakeBackend&)> serve(const QList<QJsonObject>& runs, const QMap<QString, QString>& flags = {},
                                        const QMap<QString, QString>& corrections = {});

// A run of `count` emails cycling through the three shown categories, listings with two jobs.
QJsonObject bigRun(qint64 id, int count);

}  // namespace ResultsFixture
