#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Read-only records of one classified email, built from the backend's decoded JSON. Every
// `fromJson` fills in the defaults for absent values and throws FormatException for a present
// value of the wrong JSON type.

// One job posting found in an email.
struct JobItem {
    QString title;
    QString company;
    QString location;
    std::optional<QString> salary;
    std::optional<QString> link;
    std::optional<QString> resolvedLink;
    bool jdFetched = false;
    std::optional<qint64> matchScore;
    std::optional<QString> matchNotes;
    QStringList keyRequirements;
    std::optional<bool> remoteOk;

    static JobItem fromJson(const QJsonObject& json);
    bool operator==(const JobItem&) const = default;
};

// The model's verdict on one email.
struct Classification {
    QString category = QStringLiteral("IRRELEVANT");
    qint64 priority = 4;
    QString summary;
    QString action;
    std::optional<QString> company;
    std::optional<QString> role;
    bool salaryMentioned = false;
    bool salaryOk = true;
    bool resumeMatch = false;
    QList<JobItem> jobs;

    static Classification fromJson(const QJsonObject& json);
    bool operator==(const Classification&) const = default;
};

struct EmailItem {
    QString uid;
    QString account;
    QString sender;
    QString subject;
    QString date;  // as the backend sent it
    QString body;
    QString bodyHtml;
    QStringList links;
    Classification classification;

    static EmailItem fromJson(const QJsonObject& json);
    bool operator==(const EmailItem&) const = default;
};
