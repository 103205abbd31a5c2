/*
 * Builds the settings page and moves the backend's configuration between AppState and the form.
 * load() fetches the configuration and fill() spreads it over the widgets; save() collects it with
 * fields(), merges it into the configuration last loaded and sends it. render() handles what
 * depends on state, such as the page shown, the offline warning, the save row and a pending
 * reload, and leaves typed text alone. The resume, scout profile, price and server sections work
 * on their own, and the theme applies on click; the remaining fields wait for "Save Settings".
 */
#include "screens/settings/settings_screen.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "components/chip.h"
#include "components/plain_label.h"
#include "components/spinner.h"
#include "components/warning_box.h"
#include "screens/run_action.h"
#include "screens/settings/account_section.h"
#include "screens/settings/form_parts.h"
#include "screens/settings/price_section.h"
#include "screens/settings/resume_section.h"
#include "screens/settings/scout_profile_section.h"
#include "screens/settings/server_section.h"
#include "services/app_state.h"
#include "theme/theme.h"

namespace {

// The saved configuration may name another data folder, so the server manager's cached directories
// are dropped afterwards. If saving throws, the second step is not reached and the cache stays.
// The config is taken by value so that it lives in the coroutine across the suspension.
QCoro::Task<void> saveAndForgetFolders(AppState& state, QJsonObject config) {
    co_await state.saveConfig(std::move(config));
    state.serverManager().invalidateDirectoryCache();
}

// Creates a row of chips of which one at a time can be checked. Ids count up from 0 in list order,
// and callers use them as indexes into themeOrder and sensitivityOrder.
QButtonGroup* segments(const QList<std::pair<QString, QString>>& labelsAndNames, QWidget* parent, QHBoxLayout* row) {
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    int id = 0;
    for (const auto& [label, name] : labelsAndNames) {
        auto* segment = new ToggleChip(label, false, parent);
        segment->setObjectName(name);
        group->addButton(segment, id++);
        row->addWidget(segment);
    }
    row->addStretch(1);
    return group;
}

// Returns the titled box for the caller to place, and through rows the card's inner layout for the
// caller to fill.
QWidget* section(const QString& title, QWidget* parent, QVBoxLayout** rows) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(FormParts::heading(title, box));
    column->addWidget(FormParts::card(box, rows));
    return box;
}

// The position here is the chip's id, so this list and the labels given to segments() in
// buildAppearance must keep the same order.
const QList<ThemeMode> themeOrder{ThemeMode::Dark, ThemeMode::Light, ThemeMode::System};
// Paired in the same way with the chips in buildScan: a click on "Broad", the third chip, has id 2
// and gives "broad".
const QStringList sensitivityOrder{QStringLiteral("strict"), QStringLiteral("balanced"), QStringLiteral("broad")};

}  // namespace

// Puts the waiting page at index 0 and the form at index 1, the numbers render() switches between.
// The whole form exists before the first load, so fill() can rely on its widgets.
SettingsScreen::SettingsScreen(AppState& state, Seams seams, QWidget* parent)
    : QWidget(parent), m_state(state), m_seams(seams) {
    setObjectName(QStringLiteral("pageSettings"));
    setProperty("page", true);
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    m_stack = new QStackedLayout(this);
    auto* waiting = new QWidget(this);
    auto* centre = new QVBoxLayout(waiting);
    auto* spinner = new Spinner(32, waiting);
    spinner->setObjectName(QStringLiteral("settingsLoading"));
    centre->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(waiting);
    m_stack->addWidget(buildForm());
    connect(&m_state, &AppState::changed, this, &SettingsScreen::render);
    render();
    load();
}

// Assembles the sections from top to bottom. Only the account section is kept as a member, because
// fill() and fields() exchange the account list with it; the other section widgets belong to the
// form and look after themselves.
QWidget* SettingsScreen::buildForm() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    form->setProperty("page", true);
    form->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(28, 24, 28, 32);
    column->setSpacing(20);

    m_offline =
        new WarningBox(QStringLiteral("Server is offline — settings cannot be loaded or saved.\nUse the Backend "
                                      "Server section below to start it, or run ./run.sh in the terminal and "
                                      "the app will detect it automatically."),
                       Role::Amber, form);
    m_offline->setObjectName(QStringLiteral("settingsOffline"));
    column->addWidget(m_offline);
    auto* title = new PlainLabel(QStringLiteral("Settings"), form);
    title->setProperty("headline", true);
    column->addWidget(title);
    column->addWidget(FormParts::note(QStringLiteral("Configure accounts, resume, and preferences"), form));

    column->addWidget(buildKeys(form));
    column->addWidget(new ResumeSection(m_state.api(), m_seams, form));
    // Its own file and its own save: the scout's setting is not part of the backend's configuration.
    column->addWidget(new ScoutProfileSection(m_state.api(), m_state.scout().candidateSettingPath(), form));
    column->addWidget(buildAppearance(form));
    column->addWidget(new ServerSection(m_state, form));
    // The app's own preference, stored as soon as it is edited: not part of the backend's configuration.
    column->addWidget(new PriceSection(m_state.prices(), form));
    column->addWidget(buildStorage(form));
    column->addWidget(buildPreferences(form));
    column->addWidget(buildScan(form));
    m_accounts = new AccountSection(m_state.api(), m_seams.urls, form);
    column->addWidget(m_accounts);
    column->addWidget(buildSaveRow(form));
    column->addStretch(1);
    // Called after the layout is complete, as QScrollArea expects; the scroll area then owns the
    // form.
    scroll->setWidget(form);
    return scroll;
}

// Holds two cards in one box. The rows pointer is used for both: the second call to section()
// redirects it from the first card to the next.
QWidget* SettingsScreen::buildKeys(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    QVBoxLayout* rows = nullptr;
    column->addWidget(section(QStringLiteral("Claude AI (Anthropic)"), box, &rows));
    m_anthropicKey = FormParts::field(QStringLiteral("Anthropic API Key"), QStringLiteral("anthropicKey"),
                                      rows->parentWidget(), rows, true);
    m_secretsInFile = new WarningBox(SettingsForm::secretsInFileNote, Role::Amber, rows->parentWidget());
    m_secretsInFile->setObjectName(QStringLiteral("secretsInFileNote"));
    // Hidden until render() knows that the server is online and reports secrets in its file.
    m_secretsInFile->setVisible(false);
    rows->addWidget(m_secretsInFile);

    column->addWidget(section(QStringLiteral("Job Sources (Scout)"), box, &rows));
    QWidget* card = rows->parentWidget();
    rows->addWidget(FormParts::note(
        QStringLiteral("The scout pulls fresh postings from JSearch and Adzuna. Your keys stay on this computer only — "
                       "they are never shipped inside the app or shared with other users."),
        card));
    m_jsearchKey =
        FormParts::field(QStringLiteral("RapidAPI Key (JSearch)"), QStringLiteral("jsearchKey"), card, rows, true);
    m_adzunaId = FormParts::field(QStringLiteral("Adzuna App ID"), QStringLiteral("adzunaId"), card, rows);
    m_adzunaId->setPlaceholderText(SettingsForm::adzunaIdHint());
    m_adzunaKey = FormParts::field(QStringLiteral("Adzuna App Key"), QStringLiteral("adzunaKey"), card, rows, true);
    // Gives the key fields their hints for the time before a configuration arrives; fill()
    // refreshes them with the loaded flags.
    renderKeyHints();
    return box;
}

QWidget* SettingsScreen::buildAppearance(QWidget* parent) {
    QVBoxLayout* rows = nullptr;
    QWidget* box = section(QStringLiteral("Appearance"), parent, &rows);
    QWidget* card = rows->parentWidget();
    rows->addWidget(new PlainLabel(QStringLiteral("Theme"), card));
    auto* row = new QHBoxLayout;
    m_theme = segments({{QStringLiteral("Dark"), QStringLiteral("themeDark")},
                        {QStringLiteral("Light"), QStringLiteral("themeLight")},
                        {QStringLiteral("System"), QStringLiteral("themeSystem")}},
                       card, row);
    rows->addLayout(row);
    // idClicked fires for the user's clicks but not for setChecked(), so render() can mark the
    // current theme without setting it again.
    connect(m_theme, &QButtonGroup::idClicked, this, [this](int id) {
        // The change is applied at once and does not wait for "Save Settings". An id outside the
        // list would fall back to System.
        runAction(this, m_state.setThemeMode(themeOrder.value(id, ThemeMode::System)), [](const QString&) {});
    });
    return box;
}

QWidget* SettingsScreen::buildStorage(QWidget* parent) {
    QVBoxLayout* rows = nullptr;
    QWidget* box = section(QStringLiteral("Data Storage"), parent, &rows);
    QWidget* card = rows->parentWidget();
    rows->addWidget(FormParts::note(
        QStringLiteral(
            "Quillory stores your scan history, flags, and corrections in a local SQLite database. Point the "
            "database to a cloud-synced folder (iCloud Drive, Dropbox, Box, Google Drive, etc.) for automatic "
            "backup and multi-Mac access."),
        card));
    rows->addWidget(new PlainLabel(QStringLiteral("Active database location"), card));
    // Display only: render() fills it from the server manager's folders, so it shows the location
    // in use and not the text in the field below.
    m_databasePath = new PlainLabel(card);
    m_databasePath->setObjectName(QStringLiteral("databasePath"));
    m_databasePath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_databasePath->setWordWrap(true);
    m_databasePath->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 12px;"));
    rows->addWidget(m_databasePath);

    auto* row = new QHBoxLayout;
    auto* fieldColumn = new QVBoxLayout;
    m_dataFolder =
        FormParts::field(QStringLiteral("Custom database folder"), QStringLiteral("dataFolder"), card, fieldColumn);
    m_dataFolder->setPlaceholderText(QStringLiteral("/Users/you/Dropbox/Quillory"));
    fieldColumn->addWidget(FormParts::note(QStringLiteral("Leave blank to use default App Support location"), card));
    auto* browse = FormParts::outlinedButton(QStringLiteral("Browse…"), QStringLiteral("dataFolderBrowse"), card);
    row->addLayout(fieldColumn, 1);
    row->addWidget(browse, 0, Qt::AlignVCenter);
    rows->addLayout(row);
    rows->addWidget(FormParts::note(
        QStringLiteral("Save settings then restart the server for the new location to take effect. Your existing "
                       "database will not be moved automatically — copy Quillory.db to the new folder before "
                       "restarting."),
        card));
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = m_seams.files.folder(this, QStringLiteral("Custom database folder"));
        // A cancelled dialog returns an empty string and keeps what is in the field. A chosen
        // folder is merely entered here and reaches the backend with the next save.
        if (!chosen.isEmpty()) m_dataFolder->setText(chosen);
    });
    return box;
}

QWidget* SettingsScreen::buildPreferences(QWidget* parent) {
    QVBoxLayout* rows = nullptr;
    QWidget* box = section(QStringLiteral("Job Preferences"), parent, &rows);
    QWidget* card = rows->parentWidget();
    auto* place = new QHBoxLayout;
    auto* cityColumn = new QVBoxLayout;
    auto* stateColumn = new QVBoxLayout;
    auto* rangeColumn = new QVBoxLayout;
    m_city = FormParts::field(QStringLiteral("City"), QStringLiteral("city"), card, cityColumn);
    m_stateField = FormParts::field(QStringLiteral("State"), QStringLiteral("state"), card, stateColumn);
    m_range = FormParts::field(QStringLiteral("Range (miles)"), QStringLiteral("rangeMiles"), card, rangeColumn);
    m_range->setFixedWidth(120);
    // A hint for on-screen keyboards, not a validator: other characters can still be typed, so the
    // text goes to SettingsForm::toConfig as entered.
    m_range->setInputMethodHints(Qt::ImhDigitsOnly);
    place->addLayout(cityColumn, 2);
    place->addLayout(stateColumn, 1);
    place->addLayout(rangeColumn);
    rows->addLayout(place);
    m_minHourly = FormParts::field(QStringLiteral("Min $/hr"), QStringLiteral("minHourly"), card, rows);
    m_minAnnual = FormParts::field(QStringLiteral("Min annual $"), QStringLiteral("minAnnual"), card, rows);
    return box;
}

QWidget* SettingsScreen::buildScan(QWidget* parent) {
    QVBoxLayout* rows = nullptr;
    QWidget* box = section(QStringLiteral("Scan Settings"), parent, &rows);
    QWidget* card = rows->parentWidget();
    m_hoursBack = FormParts::field(QStringLiteral("Look back (hours)"), QStringLiteral("hoursBack"), card, rows);
    m_hoursBack->setInputMethodHints(Qt::ImhDigitsOnly);
    rows->addWidget(FormParts::note(QStringLiteral("48 hours is good for daily use."), card));
    m_autoScan = new QCheckBox(QStringLiteral("Auto-scan on schedule"), card);
    m_autoScan->setObjectName(QStringLiteral("autoScan"));
    rows->addWidget(m_autoScan);

    // The label, the choice and the note share one widget so that renderScan() can hide them
    // together when auto-scan is off.
    m_intervalRow = new QWidget(card);
    auto* intervalColumn = new QVBoxLayout(m_intervalRow);
    intervalColumn->setContentsMargins(0, 0, 0, 0);
    auto* intervalLine = new QHBoxLayout;
    intervalLine->addWidget(new PlainLabel(QStringLiteral("Scan every"), m_intervalRow));
    m_interval = new QComboBox(m_intervalRow);
    m_interval->setObjectName(QStringLiteral("interval"));
    // The hours travel as item data beside the visible label, and fields() reads the number back
    // from there instead of parsing the text.
    for (int hours : SettingsForm::intervalChoices()) m_interval->addItem(SettingsForm::intervalLabel(hours), hours);
    intervalLine->addWidget(m_interval);
    intervalLine->addStretch(1);
    intervalColumn->addLayout(intervalLine);
    intervalColumn->addWidget(FormParts::note(
        QStringLiteral("First scan fires after the selected interval. Save settings to apply."), m_intervalRow));
    rows->addWidget(m_intervalRow);

    rows->addWidget(FormParts::divider(card));
    rows->addWidget(new PlainLabel(QStringLiteral("Result sensitivity"), card));
    rows->addWidget(FormParts::note(
        QStringLiteral("Controls how closely a job must match your resume to appear in results."), card));
    auto* row = new QHBoxLayout;
    m_sensitivity = segments({{QStringLiteral("Strict"), QStringLiteral("sensitivityStrict")},
                              {QStringLiteral("Balanced"), QStringLiteral("sensitivityBalanced")},
                              {QStringLiteral("Broad"), QStringLiteral("sensitivityBroad")}},
                             card, row);
    rows->addLayout(row);
    m_sensitivityText = FormParts::note(QString(), card);
    m_sensitivityText->setObjectName(QStringLiteral("sensitivityText"));
    rows->addWidget(m_sensitivityText);
    // toggled also fires when code changes the box, while idClicked below fires for clicks alone.
    // That is why fill() ends with its own call to renderScan().
    connect(m_autoScan, &QCheckBox::toggled, this, &SettingsScreen::renderScan);
    connect(m_sensitivity, &QButtonGroup::idClicked, this, &SettingsScreen::renderScan);
    return box;
}

// The spinner and the status label get their state from render(), according to m_saving and
// m_statusMessage.
QWidget* SettingsScreen::buildSaveRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    m_save = new QPushButton(QStringLiteral("Save Settings"), row);
    m_save->setObjectName(QStringLiteral("saveSettings"));
    m_saveSpinner = new Spinner(18, row);
    m_saveSpinner->setObjectName(QStringLiteral("saveSpinner"));
    m_saveStatus = new PlainLabel(row);
    m_saveStatus->setObjectName(QStringLiteral("saveStatus"));
    m_saveStatus->setWordWrap(true);
    line->addWidget(m_save);
    line->addWidget(m_saveSpinner);
    line->addWidget(m_saveStatus, 1);
    connect(m_save, &QPushButton::clicked, this, &SettingsScreen::save);
    return row;
}

// Also serves later refreshes, when render() finds a reload pending. A failed load changes nothing
// here and does not emit settled().
void SettingsScreen::load() {
    runAction(
        this, m_state.loadConfig(), [](const QString&) {},
        [this] {
            // loadConfig() can finish without error while the server is offline, so its completion
            // alone does not mean there is a configuration to show.
            if (m_state.serverOnline()) {
                // Kept whole, because save() hands it to toConfig together with the edited fields.
                m_loadedConfig = m_state.config();
                fill(SettingsForm::fromConfig(m_loadedConfig));
            } else {
                // Leaves a mark so that render() loads again once the server is online.
                m_reloadPending = true;
            }
            // Set in the offline case too, so the form replaces the spinner and the server section
            // on it can be used to start the backend. It must precede render(), which selects the
            // page by it.
            m_loaded = true;
            render();
            emit settled();
        });
}

// Overwrites the configuration fields with the given values and then refreshes the parts derived
// from them.
void SettingsScreen::fill(const SettingsForm::Fields& fields) {
    m_anthropicKey->setText(fields.anthropicKey);
    m_jsearchKey->setText(fields.jsearchKey);
    m_adzunaId->setText(fields.adzunaId);
    m_adzunaKey->setText(fields.adzunaKey);
    // The three saved flags have no widget of their own. They are held here for the key hints and
    // so that fields() can return them unchanged.
    m_anthropicSaved = fields.anthropicSaved;
    m_jsearchSaved = fields.jsearchSaved;
    m_adzunaSaved = fields.adzunaSaved;
    m_dataFolder->setText(fields.dataFolder);
    m_city->setText(fields.city);
    m_stateField->setText(fields.state);
    m_range->setText(fields.range);
    m_minHourly->setText(fields.minHourly);
    m_minAnnual->setText(fields.minAnnual);
    m_hoursBack->setText(fields.hoursBack);
    m_autoScan->setChecked(fields.autoScan);
    // An interval that is not among the choices gives index -1, which leaves the box without a
    // selection; fields() then reports the default interval.
    m_interval->setCurrentIndex(SettingsForm::intervalChoices().indexOf(fields.interval));
    const qsizetype sensitivity = sensitivityOrder.indexOf(fields.sensitivity);
    // An unknown sensitivity has index -1, for which the group has no button, so the else branch
    // clears any earlier choice.
    if (QAbstractButton* segment = m_sensitivity->button(static_cast<int>(sensitivity))) {
        segment->setChecked(true);
    } else if (QAbstractButton* checked = m_sensitivity->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so the rule is lifted
        // for this one change and restored right after.
        m_sensitivity->setExclusive(false);
        checked->setChecked(false);
        m_sensitivity->setExclusive(true);
    }
    // Remembers the raw value for the case where no chip matches. A loaded "custom" checks
    // nothing, checkedId() is -1, and fields() returns "custom" again, so saving does not replace
    // it.
    m_sensitivity->setProperty("value", fields.sensitivity);
    m_accounts->setAccounts(fields.accounts);
    renderKeyHints();
    renderScan();
}

// The counterpart of fill(): a setting added to one has to be added to the other, or it is lost
// between loading and saving.
SettingsForm::Fields SettingsScreen::fields() const {
    SettingsForm::Fields fields;
    fields.anthropicKey = m_anthropicKey->text();
    fields.jsearchKey = m_jsearchKey->text();
    fields.adzunaId = m_adzunaId->text();
    fields.adzunaKey = m_adzunaKey->text();
    fields.dataFolder = m_dataFolder->text();
    fields.city = m_city->text();
    fields.state = m_stateField->text();
    fields.range = m_range->text();
    fields.minHourly = m_minHourly->text();
    fields.minAnnual = m_minAnnual->text();
    fields.hoursBack = m_hoursBack->text();
    fields.autoScan = m_autoScan->isChecked();
    fields.interval =
        m_interval->currentIndex() < 0 ? SettingsForm::defaultInterval : m_interval->currentData().toInt();
    const int checked = m_sensitivity->checkedId();
    // A checked chip wins over the remembered value, so the property matters only until the user
    // picks one.
    fields.sensitivity = checked >= 0 ? sensitivityOrder.at(checked) : m_sensitivity->property("value").toString();
    fields.anthropicSaved = m_anthropicSaved;
    fields.jsearchSaved = m_jsearchSaved;
    fields.adzunaSaved = m_adzunaSaved;
    fields.accounts = m_accounts->accounts();
    return fields;
}

// Sends a snapshot of the form: fields() is read when the request is built, so typing during the
// save is not part of it.
void SettingsScreen::save() {
    if (!m_state.serverOnline()) {
        m_statusMessage = SettingsForm::offlineSave;
        render();
        return;
    }
    // Set before render() so that the button is disabled and the spinner shows before the request
    // starts, which prevents a second save by click.
    m_saving = true;
    m_statusMessage.reset();
    render();
    // Shared ending for both outcomes. m_saving must be cleared before render(), because a pending
    // reload is held back while a save is running.
    const auto finish = [this](const QString& message) {
        m_statusMessage = message;
        m_saving = false;
        render();
        emit settled();
    };
    runAction(
        this, saveAndForgetFolders(m_state, SettingsForm::toConfig(fields(), m_loadedConfig)),
        [finish](const QString& failure) { finish(QStringLiteral("Error: ") + failure); },
        [this, finish] {
            // The backend now holds the form's accounts in the form's order and masks the keys just
            // typed: filling the form from it again keeps every editor matched to its account.
            m_reloadPending = true;
            // Comes after the reload mark is set, so the render() inside it queues the reload. The
            // failure path sets no mark, and the user's input stays in the form for another try.
            finish(SettingsForm::savedMessage);
        });
}

void SettingsScreen::renderKeyHints() {
    m_anthropicKey->setPlaceholderText(SettingsForm::anthropicHint(m_anthropicSaved));
    m_jsearchKey->setPlaceholderText(SettingsForm::jsearchHint(m_jsearchSaved));
    m_adzunaKey->setPlaceholderText(SettingsForm::adzunaKeyHint(m_adzunaSaved));
}

// Determines the sensitivity by the same rule as fields(), so the description matches the value
// that a save would send.
void SettingsScreen::renderScan() {
    m_intervalRow->setVisible(m_autoScan->isChecked());
    const int checked = m_sensitivity->checkedId();
    const QString value = checked >= 0 ? sensitivityOrder.at(checked) : m_sensitivity->property("value").toString();
    m_sensitivityText->setText(SettingsForm::sensitivityDescription(value));
}

// Runs on every change notice of the app state, also while the user is typing. For that reason it
// does not write to the input fields; these change through fill().
void SettingsScreen::render() {
    const bool online = m_state.serverOnline();
    m_stack->setCurrentIndex(m_loaded ? 1 : 0);
    m_offline->setVisible(!online);
    m_secretsInFile->setVisible(online && m_state.secretsInFile());
    // Follows the app state, so a theme changed elsewhere is marked here as well. A mode missing
    // from themeOrder finds no button and leaves the chips alone.
    if (QAbstractButton* segment = m_theme->button(static_cast<int>(themeOrder.indexOf(m_state.themeMode())))) {
        segment->setChecked(true);
    }
    m_databasePath->setText(
        SettingsForm::databaseLocation(m_state.serverManager().databaseFolder(), m_state.serverManager().dataFolder()));
    m_save->setEnabled(online && !m_saving);
    // The caption is removed while the spinner beside the button stands for the running save.
    m_save->setText(m_saving ? QString() : QStringLiteral("Save Settings"));
    m_saveSpinner->setVisible(m_saving);
    if (online) {
        // With no message the label is simply emptied; the colour then has nothing to act on.
        const QString message = m_statusMessage.value_or(QString());
        const QColor colour = SettingsForm::isErrorMessage(message) ? FixedColors::alertRed : FixedColors::successGreen;
        m_saveStatus->setText(message);
        m_saveStatus->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colour)));
    } else {
        m_saveStatus->setText(QStringLiteral("Start the server first"));
        m_saveStatus->setStyleSheet(
            QStringLiteral("color: %1;").arg(cssColor(themeOf(this).color(Role::TextSecondary))));
    }
    // A reload needs all four conditions: a reachable server, a request for it, a first load that
    // has ended, and no save in progress, whose input it would overwrite.
    if (online && m_reloadPending && m_loaded && !m_saving) {
        // Cleared before the load is queued, so further change notices arriving in the meantime do
        // not queue it again.
        m_reloadPending = false;
        // The zero timer starts the load after the current call chain has returned. After a save,
        // finish() thus emits settled() before the reload begins, and loading does not re-enter
        // render() from within itself.
        QTimer::singleShot(0, this, &SettingsScreen::load);
    }
}
