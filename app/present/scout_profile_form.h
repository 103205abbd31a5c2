#pragma once

#include <QJsonObject>
#include <QString>

// The scout's candidate setting (scout_profile.json) as the Settings page edits it. Keys the form
// has no field for (the example's "_about", anything a user added by hand) are kept as they are.
namespace ScoutProfileForm {

struct Fields {
    QString homeCity;
    QString homeState;
    QString localities;  // one per line
    QString uiToolkit;
    QString toolkitLanguage;
    QString strongestSignals;
    QString candidateProfile;
};

Fields fromJson(const QJsonObject& profile);
// `loaded`: the file's object as read (or the starting object); a profile kept there as a list of
// lines stays a list.
QJsonObject toJson(const Fields& fields, const QJsonObject& loaded);

// A first profile: the example's keys and notes with empty values, the example's section headings
// as the outline of the candidate profile, and the active resume's text under them to start from.
QJsonObject starting(const QJsonObject& example, const QString& resumeText);

}  // namespace ScoutProfileForm
