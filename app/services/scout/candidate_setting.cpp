/*
 * Reads the candidate's own data from a JSON file and refuses anything incomplete, so that a
 * CandidateSetting returned from here has its fields filled. load deals with the file and its
 * syntax, then hands the decoded object to fromJson, which checks the fields one after another.
 * The first problem found ends the reading: the helpers report it through invalid, which throws
 * with the origin and a hint at the example file.
 */
#include "services/scout/candidate_setting.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include "platform/app_support.h"
#include "services/scout/scout_errors.h"

namespace {

const QString exampleHint =
    QStringLiteral("See scout_profile.example.json (app/assets in the Quillory sources) for the expected fields.");

// Never returns, which the callers rely on: they go straight on to use the value they have just
// checked. The three texts are filled in by one arg call, so a percent sign in a path is not taken
// for a placeholder.
[[noreturn]] void invalid(const QString& origin, const QString& problem) {
    throw CandidateSettingException(QStringLiteral("%1: %2. %3").arg(origin, problem, exampleHint));
}

// A missing key yields an undefined value, which is not a string, so it fails with the same
// message as a blank text.
QString requiredText(const QJsonObject& json, const QString& key, const QString& origin) {
    const QJsonValue value = json.value(key);
    if (!value.isString() || value.toString().trimmed().isEmpty())
        invalid(origin, QStringLiteral("\"%1\" must be a non-empty text").arg(key));
    return value.toString().trimmed();
}

QStringList requiredTexts(const QJsonObject& json, const QString& key, const QString& origin) {
    const QJsonValue value = json.value(key);
    QStringList texts;
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            if (!element.isString()) invalid(origin, QStringLiteral("\"%1\" must hold only texts").arg(key));
            texts.append(element.toString());
        }
    }
    // Joining tests all elements at once: a missing key, an empty list and a list of blanks all
    // fail here, while one filled element is enough. Blank elements are then kept, since in a
    // profile given as lines they are the empty lines between paragraphs.
    if (texts.join(QString()).trimmed().isEmpty())
        invalid(origin, QStringLiteral("\"%1\" must be a non-empty list of texts").arg(key));
    return texts;
}

// The profile may be one text or, easier to edit in JSON, a list of lines.
QString profileText(const QJsonObject& json, const QString& origin) {
    const QString key = QStringLiteral("candidate_profile");
    if (json.value(key).isString()) return requiredText(json, key, origin);
    return requiredTexts(json, key, origin).join(u'\n').trimmed();
}

// The size test must come first, as it keeps at(0) and at(1) within the text.
bool isStateCode(const QString& text) {
    return text.size() == 2 && text.at(0).isLetter() && text.at(1).isLetter();
}

}  // namespace

QString CandidateSetting::defaultPath() {
    return QDir(AppSupport::folder()).filePath(fileName());
}

CandidateSetting CandidateSetting::fromJson(const QJsonObject& json, const QString& origin) {
    CandidateSetting setting;
    setting.homeCity = requiredText(json, QStringLiteral("home_city"), origin);
    setting.homeState = requiredText(json, QStringLiteral("home_state"), origin);
    if (!isStateCode(setting.homeState)) invalid(origin, QStringLiteral("\"home_state\" must be a two-letter code"));
    // Stored trimmed and in lower case because the filter compares lower-case places: " Queens "
    // becomes "queens". Blank entries are left out, since an empty string in the filter's set
    // would match any job without a city.
    for (const QString& locality : requiredTexts(json, QStringLiteral("allowed_localities"), origin)) {
        if (!locality.trimmed().isEmpty()) setting.allowedLocalities.insert(locality.trimmed().toLower());
    }
    // The filter treats the home city as within reach by definition.
    setting.allowedLocalities.insert(setting.homeCity.toLower());
    setting.uiToolkit = requiredText(json, QStringLiteral("ui_toolkit"), origin);
    setting.toolkitLanguage = requiredText(json, QStringLiteral("toolkit_language"), origin);
    setting.strongestSignals = requiredText(json, QStringLiteral("strongest_signals"), origin);
    setting.candidateProfile = profileText(json, origin);
    return setting;
}

CandidateSetting CandidateSetting::load(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        throw CandidateSettingException(
            QStringLiteral("The scout's candidate setting %1 does not exist. Create it by copying "
                           "scout_profile.example.json (app/assets in the Quillory sources) to that path and "
                           "filling in your own city, localities, toolkit and profile.")
                .arg(path));
    }
    if (!file.open(QIODevice::ReadOnly)) invalid(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Tested before isObject, because a failed parse gives a null document and would otherwise be
    // reported as JSON of the wrong shape.
    if (error.error != QJsonParseError::NoError)
        invalid(path, QStringLiteral("is not valid JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
    if (!document.isObject()) invalid(path, QStringLiteral("must hold one JSON object"));
    return fromJson(document.object(), path);
}
