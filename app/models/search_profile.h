#pragma once

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include "services/scout/candidate_setting.h"

// The search brief that drives the job sources and the filter. The queries, radius, salary floor
// and deny patterns are built in; where the candidate lives and the toolkit named in two framing B
// queries come from the user's candidate setting.
struct SearchProfile {
    QString city;
    QString state;
    double radiusMiles = 30;
    double salaryFloor = 75000;
    QStringList framingAQueries;
    QStringList framingBQueries;
    QSet<QString> allowedLocalities;              // lower case
    QList<QRegularExpression> titleDenyPatterns;  // case-insensitive, compiled once
    // The candidate's UI toolkit and its language: named in two framing B queries and among the
    // filter's framing B keywords.
    QString uiToolkit;
    QString toolkitLanguage;

    // The built-in brief for this candidate.
    static SearchProfile forCandidate(const CandidateSetting& setting);

    // The built-in brief for the candidate of the user's setting file, made on first use and shared
    // for the life of the app. Throws CandidateSettingException when the file is missing or invalid
    // (and tries again on the next call, so a file added later is picked up).
    static const SearchProfile& defaultProfile();

    static QStringList defaultFramingAQueries();
    static QStringList defaultFramingBQueries(const QString& uiToolkit, const QString& toolkitLanguage);
    static QList<QRegularExpression> defaultTitleDenyPatterns();
};
