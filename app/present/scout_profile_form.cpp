/*
 * Converts the profile between its JSON object and the form's plain strings. Lists are shown as
 * one item per line and split again on saving. toJson needs the object that was loaded, both to
 * carry over keys the form doesn't know and to see how the candidate profile was stored.
 */
#include "present/scout_profile_form.h"

#include <QJsonArray>
#include <QStringList>

namespace ScoutProfileForm {

namespace {

QString lines(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    QStringList items;
    for (const QJsonValue& item : value.toArray()) items.append(item.toString());
    return items.join(QLatin1Char('\n'));
}

// With keepEmpty, blank lines and indentation survive, so "a", an empty line and "b" give three
// items and the text can be rebuilt exactly. Without it, lines are trimmed and blank ones dropped.
QJsonArray listOf(const QString& text, bool keepEmpty) {
    QJsonArray list;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString item = keepEmpty ? line : line.trimmed();
        if (keepEmpty || !item.isEmpty()) list.append(item);
    }
    return list;
}

}  // namespace

Fields fromJson(const QJsonObject& profile) {
    // The values are matched to Fields by position and all are strings, so a reordered member
    // would compile and silently swap fields.
    return {profile.value("home_city").toString(),        profile.value("home_state").toString(),
            lines(profile.value("allowed_localities")),   profile.value("ui_toolkit").toString(),
            profile.value("toolkit_language").toString(), profile.value("strongest_signals").toString(),
            lines(profile.value("candidate_profile"))};
}

QJsonObject toJson(const Fields& fields, const QJsonObject& loaded) {
    // Starting from a copy is what preserves keys without a form field.
    QJsonObject profile = loaded;
    profile.insert("home_city", fields.homeCity.trimmed());
    profile.insert("home_state", fields.homeState.trimmed());
    profile.insert("allowed_localities", listOf(fields.localities, false));
    profile.insert("ui_toolkit", fields.uiToolkit.trimmed());
    profile.insert("toolkit_language", fields.toolkitLanguage.trimmed());
    profile.insert("strongest_signals", fields.strongestSignals.trimmed());
    if (loaded.value("candidate_profile").isArray()) {
        profile.insert("candidate_profile", listOf(fields.candidateProfile, true));
    } else {
        profile.insert("candidate_profile", fields.candidateProfile);
    }
    return profile;
}

QJsonObject starting(const QJsonObject& example, const QString& resumeText) {
    QJsonObject profile;
    if (example.contains("_about")) profile.insert("_about", example.value("_about"));
    for (const char* key : {"home_city", "home_state", "ui_toolkit", "toolkit_language", "strongest_signals"})
        profile.insert(QLatin1String(key), QString());
    profile.insert("allowed_localities", QJsonArray());
    QStringList outline;
    for (const QString& line : lines(example.value("candidate_profile")).split(QLatin1Char('\n'))) {
        // Just second-level headings are taken, each with an empty line after it; the example's
        // body text and "### " headings are left out.
        if (line.startsWith(QLatin1String("## "))) outline << line << QString();
    }
    if (!resumeText.trimmed().isEmpty()) outline << QStringLiteral("## Resume") << resumeText.trimmed();
    // Stored as a string, so toJson later keeps it a string.
    profile.insert("candidate_profile", outline.join(QLatin1Char('\n')).trimmed());
    return profile;
}

}  // namespace ScoutProfileForm
