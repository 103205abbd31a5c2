/*
 * Mirrors the server manager's state in a card and passes button clicks on to it. Nothing is
 * cached here: whenever the app state or the manager reports a change, render() reads the status,
 * message and folders again and resets texts, colours and visibility. The buttons start
 * asynchronous manager actions and do not touch the display themselves, so what the user sees
 * follows the manager and not the click.
 */
#include "screens/settings/server_section.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/plain_label.h"
#include "components/status_dot.h"
#include "present/server_text.h"
#include "screens/run_action.h"
#include "screens/settings/form_parts.h"
#include "services/app_state.h"
#include "theme/theme.h"

namespace {

// The content is fixed when built; render() only shows or hides the whole box. The text can be
// selected with the mouse so that it can be copied.
QWidget* developmentBox(QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("serverDevMode"));
    // The selector names the box itself, which keeps the background and border off the labels
    // inside it.
    box->setStyleSheet(QStringLiteral("#serverDevMode { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(cssColor(withOpacity(FixedColors::infoBlue, 0.08)),
                                cssColor(withOpacity(FixedColors::infoBlue, 0.3))));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(12, 10, 12, 10);
    auto* title = new PlainLabel(QStringLiteral("Development mode"), box);
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    auto* text = new PlainLabel(ServerText::developmentModeText(), box);
    text->setObjectName(QStringLiteral("serverDevModeText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 12px;"));
    rows->addWidget(title);
    rows->addWidget(text);
    return box;
}

}  // namespace

// Creates the widgets empty, connects the signals and then calls render() once, because no change
// notice is due merely because the section was opened.
ServerSection::ServerSection(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("serverSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(FormParts::heading(QStringLiteral("Backend Server"), this));
    QVBoxLayout* rows = nullptr;
    column->addWidget(FormParts::card(this, &rows));
    QWidget* card = rows->parentWidget();

    auto* statusRow = new QHBoxLayout;
    m_dot = new StatusDot(10, card);
    m_dot->setObjectName(QStringLiteral("serverDot"));
    m_status = new PlainLabel(card);
    m_status->setObjectName(QStringLiteral("serverStatus"));
    statusRow->addWidget(m_dot);
    statusRow->addWidget(m_status);
    statusRow->addStretch(1);
    rows->addLayout(statusRow);

    m_error = new PlainLabel(card);
    m_error->setObjectName(QStringLiteral("serverMessage"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(FixedColors::alertRed)));
    rows->addWidget(m_error);
    m_devBox = developmentBox(card);
    rows->addWidget(m_devBox);
    m_data = new PlainLabel(card);
    m_data->setObjectName(QStringLiteral("serverData"));
    m_data->setProperty("secondary", true);
    m_data->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 11px;"));
    // An explicit minimum replaces the label's own hint, which would be as wide as the whole path
    // and could force the card wider than the window.
    m_data->setMinimumWidth(40);
    rows->addWidget(m_data);

    auto* buttons = new QHBoxLayout;
    m_start = FormParts::outlinedButton(QStringLiteral("Start"), QStringLiteral("serverStart"), card);
    m_stop = FormParts::outlinedButton(QStringLiteral("Stop"), QStringLiteral("serverStop"), card);
    m_stop->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(FixedColors::alertRed)));
    m_restart = FormParts::outlinedButton(QStringLiteral("Restart"), QStringLiteral("serverRestart"), card);
    for (QPushButton* button : {m_start, m_stop, m_restart}) buttons->addWidget(button);
    buttons->addStretch(1);
    rows->addLayout(buttons);

    auto* login = new QCheckBox(QStringLiteral("Start server at system login"), card);
    login->setObjectName(QStringLiteral("serverAtLogin"));
    login->setEnabled(false);
    rows->addWidget(login);
    rows->addWidget(FormParts::note(QStringLiteral("Coming soon"), card));
    rows->addWidget(FormParts::note(QStringLiteral("The server starts automatically when the app opens. Restart it "
                                                   "after changing the Data Storage folder above."),
                                    card));

    // The click handlers hold this reference, so the manager has to live at least as long as the
    // section.
    ServerManager& manager = m_state.serverManager();
    // Failures of the three actions are not reported from here; render() shows the manager's own
    // message in the error line instead.
    const auto quiet = [](const QString&) {};
    connect(m_start, &QPushButton::clicked, this, [this, &manager, quiet] { runAction(this, manager.start(), quiet); });
    connect(m_stop, &QPushButton::clicked, this, [this, &manager, quiet] { runAction(this, manager.stop(), quiet); });
    connect(m_restart, &QPushButton::clicked, this,
            [this, &manager, quiet] { runAction(this, manager.restart(), quiet); });
    // Two sources are watched because the section depends on both: the app state and the manager
    // each announce their own changes. A redraw caused by both is harmless, since render() only
    // sets values from the current state.
    connect(&m_state, &AppState::changed, this, &ServerSection::render);
    connect(&manager, &ServerManager::changed, this, &ServerSection::render);
    render();
}

// Sets every changing part on each call, including hiding what no longer applies, so no trace of
// an earlier status remains.
void ServerSection::render() {
    const ServerManager& manager = m_state.serverManager();
    // Read once, so that the text, colour, development box and buttons of one pass agree with each
    // other.
    const ServerStatus status = manager.status();
    // A status without a colour of its own falls back to the theme's secondary text colour.
    const QColor colour = ServerText::statusColour(status).value_or(themeOf(this).color(Role::TextSecondary));
    m_status->setText(ServerText::statusText(status));
    m_status->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(cssColor(colour)));
    // Takes its description from the label, so the label's text must be set first.
    m_dot->setState(colour, m_status->text());
    const std::optional<QString> error = ServerText::errorLine(manager.message());
    // Without an error the label is emptied as well as hidden, so no old message is left in it.
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    m_devBox->setVisible(ServerText::developmentMode(status, manager.message()));
    const std::optional<QString> data = ServerText::dataLine(manager.databaseFolder(), manager.dataFolder());
    m_data->setVisible(data.has_value());
    if (data) {
        // The tooltip carries the full text, because the label may show only a shortened form.
        m_data->setToolTip(plainToolTip(*data));
        // Cutting in the middle keeps the beginning and the end of the path readable. The floor of
        // 200 matters before the layout has given the label its real width: at 40 pixels the text
        // is fitted to 200, at 640 to 640.
        m_data->setText(m_data->fontMetrics().elidedText(*data, Qt::ElideMiddle, std::max(200, m_data->width())));
    }
    const ServerText::Buttons shown = ServerText::buttons(status);
    // Start and Stop come and go with the status, whereas Restart keeps its place and is merely
    // disabled.
    m_start->setVisible(shown.start);
    m_stop->setVisible(shown.stop);
    m_restart->setEnabled(shown.restartEnabled);
}
