/*
 * Edits the scout's candidate profile as a form over a JSON file. The constructor picks one of
 * three starts: the existing file, a locked form when the file exists but gives no profile, or an
 * outline later completed with the active resume's text. m_loaded keeps the JSON behind the form;
 * fill() spreads it over the widgets and save() merges the widgets back into it, validates the
 * result and writes it. The backend is asked only for the resume text and takes no part in saving.
 */
#include "screens/settings/scout_profile_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/plain_label.h"
#include "screens/run_query.h"
#include "screens/settings/form_parts.h"
#include "screens/settings/profile_file.h"
#include "services/api_client.h"
#include "services/scout/candidate_setting.h"
#include "theme/theme.h"

namespace {

// Adds a captioned multi-line editor to rows and returns it. The caption doubles as the accessible
// name, since a plain text edit has no label of its own.
QPlainTextEdit* textArea(const QString& label, const QString& name, int height, QWidget* parent, QVBoxLayout* rows) {
    auto* caption = new PlainLabel(label, parent);
    caption->setProperty("secondary", true);
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    edit->setMinimumHeight(height);
    caption->setBuddy(edit);
    rows->addWidget(caption);
    rows->addWidget(edit);
    return edit;
}

}  // namespace

// Builds the form first, because each of the three starting cases below writes into its widgets.
ScoutProfileSection::ScoutProfileSection(ApiClient& api, QString path, QWidget* parent)
    : QWidget(parent), m_api(api), m_path(std::move(path)) {
    setObjectName(QStringLiteral("scoutProfileSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(FormParts::heading(QStringLiteral("Scout Profile"), this));
    QVBoxLayout* rows = nullptr;
    column->addWidget(FormParts::card(this, &rows));
    QWidget* card = rows->parentWidget();
    m_note = FormParts::note(QString(), card);
    m_note->setObjectName(QStringLiteral("scoutProfileNote"));
    rows->addWidget(m_note);

    auto* place = new QHBoxLayout;
    auto* cityColumn = new QVBoxLayout;
    auto* stateColumn = new QVBoxLayout;
    m_city = FormParts::field(QStringLiteral("Home city"), QStringLiteral("profileCity"), card, cityColumn);
    m_state =
        FormParts::field(QStringLiteral("State (two letters)"), QStringLiteral("profileState"), card, stateColumn);
    // The stretch factors 2 and 1 give the city two thirds of the spare width and the state one
    // third.
    place->addLayout(cityColumn, 2);
    place->addLayout(stateColumn, 1);
    rows->addLayout(place);
    m_localities = textArea(QStringLiteral("Places within reach (one per line)"), QStringLiteral("profileLocalities"),
                            90, card, rows);
    auto* kit = new QHBoxLayout;
    auto* toolkitColumn = new QVBoxLayout;
    auto* languageColumn = new QVBoxLayout;
    m_toolkit = FormParts::field(QStringLiteral("UI toolkit"), QStringLiteral("profileToolkit"), card, toolkitColumn);
    m_language =
        FormParts::field(QStringLiteral("Toolkit language"), QStringLiteral("profileLanguage"), card, languageColumn);
    kit->addLayout(toolkitColumn);
    kit->addLayout(languageColumn);
    rows->addLayout(kit);
    m_signals = FormParts::field(QStringLiteral("Strongest signals"), QStringLiteral("profileSignals"), card, rows);
    m_profile = textArea(QStringLiteral("Candidate profile"), QStringLiteral("profileText"), 220, card, rows);
    m_profile->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 12px;"));

    auto* saveRow = new QHBoxLayout;
    m_save = FormParts::outlinedButton(QStringLiteral("Save Scout Profile"), QStringLiteral("profileSave"), card);
    m_status = new PlainLabel(card);
    m_status->setObjectName(QStringLiteral("profileStatus"));
    m_status->setWordWrap(true);
    saveRow->addWidget(m_save);
    saveRow->addWidget(m_status, 1);
    rows->addLayout(saveRow);
    connect(m_save, &QPushButton::clicked, this, &ScoutProfileSection::save);

    const ProfileFile::Read existing = ProfileFile::read(m_path);
    if (existing.profile) {
        // The complete JSON is kept, not just the fields shown, because save() passes it to toJson
        // as the base for the edited values.
        m_loaded = *existing.profile;
        m_note->setText(QStringLiteral("Saved in ") + m_path);
        fill(ScoutProfileForm::fromJson(m_loaded));
        return;
    }
    if (existing.exists) {
        // Never write over a file that could not be read: it may be the user's work in progress.
        m_note->setText(existing.problem + QStringLiteral(". Fix or remove the file, then reopen Settings."));
        // Save stays disabled for the life of this widget, and returning here also skips the
        // resume request, so the file is left as it is.
        m_save->setEnabled(false);
        return;
    }
    // Starts with an empty resume text so that the form is usable at once, without waiting for the
    // backend.
    m_loaded = ScoutProfileForm::starting(ProfileFile::example(), QString());
    m_note->setText(QStringLiteral("No scout profile yet. This one starts from the example's outline and your "
                                   "active resume; fill in every field and save it to ") +
                    m_path);
    fill(ScoutProfileForm::fromJson(m_loaded));
    // A failed request leaves the outline in place and still emits started(), so a listener is not
    // left waiting on an offline backend.
    runQuery<QJsonObject>(
        this, m_api.getResumeSummary(), [this](const QString&) { emit started(); },
        [this](QJsonObject summary) {
            // Only while the user has not started typing the profile.
            if (m_profile->document()->isModified()) return;
            // Rebuilds the base with the resume text, yet only the profile box is refilled below:
            // the other fields may already hold something the user typed during the request. An
            // answer without "text" yields an empty string, the same start as before.
            m_loaded = ScoutProfileForm::starting(ProfileFile::example(), summary.value("text").toString());
            m_profile->setPlainText(ScoutProfileForm::fromJson(m_loaded).candidateProfile);
            emit started();
        });
}

// Setting text from code leaves the profile's document unmodified, which is what lets the
// constructor's resume callback tell the user's typing from this initial fill.
void ScoutProfileSection::fill(const ScoutProfileForm::Fields& fields) {
    m_city->setText(fields.homeCity);
    m_state->setText(fields.homeState);
    m_localities->setPlainText(fields.localities);
    m_toolkit->setText(fields.uiToolkit);
    m_language->setText(fields.toolkitLanguage);
    m_signals->setText(fields.strongestSignals);
    m_profile->setPlainText(fields.candidateProfile);
}

ScoutProfileForm::Fields ScoutProfileSection::fields() const {
    // The values are matched by position to the members of Fields. They are strings throughout, so
    // a swapped pair would still compile and end up under the wrong key.
    return {m_city->text(),     m_state->text(),   m_localities->toPlainText(), m_toolkit->text(),
            m_language->text(), m_signals->text(), m_profile->toPlainText()};
}

void ScoutProfileSection::setStatus(const QString& text, bool error) {
    m_status->setText(text);
    m_status->setStyleSheet(
        QStringLiteral("color: %1;").arg(cssColor(error ? FixedColors::alertRed : FixedColors::successGreen)));
}

// Validates before writing, so a rejected profile leaves the file on disk untouched. The outcome,
// good or bad, appears in the status label beside the button.
void ScoutProfileSection::save() {
    const QJsonObject profile = ScoutProfileForm::toJson(fields(), m_loaded);
    try {
        // Called for its checks alone: the parsed result is discarded, and an exception supplies
        // the message to show.
        CandidateSetting::fromJson(profile, m_path);
    } catch (const std::exception& error) {
        setStatus(displayTextOf(error), true);
        return;
    }
    // Here a value means failure and carries its text; an empty optional means the file was
    // written.
    if (const std::optional<QString> failure = ProfileFile::write(m_path, profile)) {
        setStatus(QStringLiteral("Error: ") + *failure, true);
        return;
    }
    // Updated only after a successful write, so after a failure the next attempt still builds on
    // the last good base.
    m_loaded = profile;
    setStatus(QStringLiteral("Scout profile saved."), false);
}
