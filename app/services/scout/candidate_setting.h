#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>

// Who the scout searches for: where the candidate lives, the UI toolkit and language named in the
// framing B queries and keywords, and the texts the scorer describes the candidate with. This is the
// user's own data, kept in `scout_profile.json` in the application-support folder (layout in
// app/assets/scout_profile.example.json), never in code.
struct CandidateSetting {
    QString homeCity;
    QString homeState;                // two-letter code
    QSet<QString> allowedLocalities;  // lower case; always holds the home city
    QString uiToolkit;
    QString toolkitLanguage;
    QString strongestSignals;  // phrase the scoring guidance names as strong signals
    QString candidateProfile;  // Markdown-like sections, sent as part of the scorer's system prompt

    static QString fileName() { return QStringLiteral("scout_profile.json"); }
    // <application-support folder>/scout_profile.json
    static QString defaultPath();

    // Throws CandidateSettingException naming the file and how to create or fix it when the file
    // is missing, unreadable, not JSON or lacks a field.
    static CandidateSetting load(const QString& path = defaultPath());

    // The same checks on an already decoded object; `origin` names it in the messages.
    static CandidateSetting fromJson(const QJsonObject& json, const QString& origin);
};
