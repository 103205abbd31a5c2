/*
 * Builds the login form and runs its three kinds of sign-in request. An action first checks the
 * busy flag, clears the old message, sets busy and hands a coroutine to runAction; both of its
 * outcomes come back through finish, which stores a message or none and clears busy. What the user
 * sees is derived in render from the mode, the busy flag and the message, so state changes are
 * followed by a call to it. Field errors are the exception: validate writes them directly. The
 * screen never closes itself after a sign-in.
 */
#include "screens/login/login_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "components/app_mark.h"
#include "components/oauth_button.h"
#include "components/plain_label.h"
#include "components/spinner.h"
#include "platform/seams.h"
#include "screens/run_action.h"
#include "services/cloud/cloud_auth.h"
#include "theme/theme.h"

using LoginRules::Mode;

namespace {
constexpr int columnWidth = 400;
constexpr int cardPadding = 24;
}  // namespace

namespace {

// Starts hidden, so the layout gives the row no height until validate has an error to show.
QLabel* fieldError(QWidget* parent, const QString& name) {
    auto* label = new PlainLabel(parent);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(cssColor(FixedColors::alertRed)));
    label->hide();
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("divider", true);
    return line;
}

// The strings are coroutine parameters by value, so they live in its frame after submit has
// returned; the auth service is a reference and must outlive the request.
QCoro::Task<void> signUp(CloudAuth& auth, QString email, QString password) {
    co_await auth.signUp(email, password, LoginRules::redirectAddress());
}

QCoro::Task<void> signIn(CloudAuth& auth, QString email, QString password) {
    co_await auth.signInWithPassword(email, password);
}

// Finishes as soon as the browser has opened, not when the user has signed in. A browser that
// won't open is raised as an exception, so it takes the same failure path as a failed request for
// the address.
QCoro::Task<void> openProviderSignIn(CloudAuth& auth, UrlOpener& urls, QString provider) {
    const QUrl address = co_await auth.authorizationUrl(provider, LoginRules::redirectAddress());
    if (!urls.open(address)) throw AppException(QStringLiteral("Could not open the web browser"));
}

}  // namespace

// The three build calls create the widgets behind the member pointers, so they must come before
// the tab order and the first render, which use those pointers unchecked. Equal stretches above
// and below keep the column vertically centred.
LoginScreen::LoginScreen(CloudAuth& auth, UrlOpener& urls, QWidget* parent)
    : QWidget(parent), m_auth(auth), m_urls(urls) {
    setObjectName(QStringLiteral("loginScreen"));
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* column = new QWidget(this);
    column->setFixedWidth(columnWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(buildHeader());
    stack->addWidget(buildCard());
    stack->addWidget(buildSwitchRow());
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    // Each call places its second widget right after its first, so the chain is built from front
    // to back: e-mail, password, submit, Google, Apple, mode link.
    setTabOrder(m_email, m_password);
    setTabOrder(m_password, m_submit);
    setTabOrder(m_submit, m_google);
    setTabOrder(m_google, m_apple);
    setTabOrder(m_apple, m_switchLink);
    render();
}

QWidget* LoginScreen::buildHeader() {
    auto* header = new QWidget(this);
    auto* rows = new QVBoxLayout(header);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    rows->addWidget(new AppMark(56, header), 0, Qt::AlignHCenter);
    auto* title = new PlainLabel(QStringLiteral("Quillory"), header);
    title->setProperty("headline", true);
    rows->addWidget(title, 0, Qt::AlignHCenter);
    auto* tagline = new PlainLabel(QStringLiteral("AI-powered job email triage · by Merrowfield"), header);
    tagline->setProperty("secondary", true);
    rows->addWidget(tagline, 0, Qt::AlignHCenter);
    return header;
}

// Creates and connects the card's widgets but leaves the heading and the submit text empty; they
// depend on the mode and are filled in by render.
QWidget* LoginScreen::buildCard() {
    auto* card = new QFrame(this);
    card->setProperty("card", true);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    rows->setSpacing(8);

    m_heading = new PlainLabel(card);
    m_heading->setObjectName(QStringLiteral("loginHeading"));
    m_heading->setProperty("title", true);
    rows->addWidget(m_heading);
    rows->addSpacing(4);

    auto* emailLabel = new PlainLabel(QStringLiteral("Email"), card);
    emailLabel->setProperty("secondary", true);
    m_email = new QLineEdit(card);
    m_email->setObjectName(QStringLiteral("loginEmail"));
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    emailLabel->setBuddy(m_email);
    m_emailError = fieldError(card, QStringLiteral("loginEmailError"));
    rows->addWidget(emailLabel);
    rows->addWidget(m_email);
    rows->addWidget(m_emailError);

    auto* passwordLabel = new PlainLabel(QStringLiteral("Password"), card);
    passwordLabel->setProperty("secondary", true);
    m_password = new QLineEdit(card);
    m_password->setObjectName(QStringLiteral("loginPassword"));
    m_password->setAccessibleName(QStringLiteral("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(m_password);
    m_passwordError = fieldError(card, QStringLiteral("loginPasswordError"));
    rows->addWidget(passwordLabel);
    rows->addWidget(m_password);
    rows->addWidget(m_passwordError);
    rows->addSpacing(8);

    m_submit = new QPushButton(card);
    m_submit->setObjectName(QStringLiteral("loginSubmit"));
    m_submit->setDefault(true);
    // The spinner is a child of the button and sits in the button's own layout, so it appears
    // centred where the text was once render blanks that text.
    m_submitSpinner = new Spinner(18, m_submit);
    m_submitSpinner->hide();
    auto* submitContent = new QHBoxLayout(m_submit);
    submitContent->setContentsMargins(0, 0, 0, 0);
    submitContent->addWidget(m_submitSpinner, 0, Qt::AlignCenter);
    rows->addWidget(m_submit);

    m_messageBox = new PlainLabel(card);
    m_messageBox->setObjectName(QStringLiteral("loginMessage"));
    m_messageBox->setWordWrap(true);
    m_messageBox->setMargin(10);  // not style-sheet padding: the wrapped height must count it
    m_messageBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(m_messageBox);

    auto* orRow = new QHBoxLayout;
    orRow->addWidget(divider(card), 1);
    auto* orLabel = new PlainLabel(QStringLiteral("or"), card);
    orLabel->setProperty("secondary", true);
    orRow->addWidget(orLabel);
    orRow->addWidget(divider(card), 1);
    rows->addLayout(orRow);

    m_google = new OAuthButton(OAuthButton::Mark::Google, QStringLiteral("Continue with Google"), card);
    m_google->setObjectName(QStringLiteral("loginGoogle"));
    m_apple = new OAuthButton(OAuthButton::Mark::Apple, QStringLiteral("Continue with Apple"), card);
    m_apple->setObjectName(QStringLiteral("loginApple"));
    rows->addWidget(m_google);
    rows->addWidget(m_apple);

    // Return in either field submits, and it still works while the submit button is disabled; the
    // busy check in submit stops a second request.
    connect(m_email, &QLineEdit::returnPressed, this, &LoginScreen::submit);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginScreen::submit);
    connect(m_submit, &QPushButton::clicked, this, &LoginScreen::submit);
    connect(m_google, &QPushButton::clicked, this, [this] { signInWithProvider(QStringLiteral("google")); });
    connect(m_apple, &QPushButton::clicked, this, [this] { signInWithProvider(QStringLiteral("apple")); });
    return card;
}

QWidget* LoginScreen::buildSwitchRow() {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addStretch(1);
    m_switchPrompt = new PlainLabel(row);
    m_switchPrompt->setProperty("secondary", true);
    m_switchLink = new QPushButton(row);
    m_switchLink->setObjectName(QStringLiteral("loginSwitch"));
    m_switchLink->setProperty("textButton", true);
    m_switchLink->setCursor(Qt::PointingHandCursor);
    line->addWidget(m_switchPrompt);
    line->addWidget(m_switchLink);
    line->addStretch(1);
    connect(m_switchLink, &QPushButton::clicked, this, &LoginScreen::switchMode);
    return row;
}

// Evaluates both fields before showing anything, so two bad fields are marked at once rather than
// one per attempt. A field that has become valid loses its error text and its mark in the same
// pass.
bool LoginScreen::validate() {
    const std::optional<QString> emailError = LoginRules::emailError(m_email->text());
    const std::optional<QString> passwordError = LoginRules::passwordError(m_password->text());
    const auto show = [](QLineEdit* field, QLabel* label, const std::optional<QString>& error) {
        label->setText(error.value_or(QString()));
        label->setVisible(error.has_value());
        field->setProperty("invalid", error.has_value());
        // Gives assistive technology the error on the field itself, and an empty text clears it
        // again.
        field->setAccessibleDescription(error.value_or(QString()));
        // A style sheet rule that depends on a property isn't re-evaluated when the property
        // changes; unpolishing and polishing the field applies it anew.
        field->style()->unpolish(field);
        field->style()->polish(field);
    };
    show(m_email, m_emailError, emailError);
    show(m_password, m_passwordError, passwordError);
    return !emailError && !passwordError;
}

// Does nothing while a request runs or a field is invalid. The mode picks the request: creating an
// account ends with a confirmation message, while signing in ends with none, because the new
// session is reported elsewhere.
void LoginScreen::submit() {
    if (m_busy || !validate()) return;
    // Spaces around the address are dropped, but the password is sent exactly as typed, since
    // spaces can be part of it.
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    // Cleared before setBusy, whose render then hides the previous result while the new request
    // runs.
    m_message.reset();
    setBusy(true);
    const auto onFailure = [this](const QString& text) { finish(text); };
    if (m_mode == Mode::CreateAccount) {
        runAction(this, signUp(m_auth, email, password), onFailure, [this] { finish(LoginRules::confirmationSent); });
    } else {
        runAction(this, signIn(m_auth, email, password), onFailure, [this] { finish(std::nullopt); });
    }
}

// Skips validate, as the provider sign-in uses neither text field. Success clears busy once the
// browser is open, so a user who abandons the browser page can try again here.
void LoginScreen::signInWithProvider(const QString& provider) {
    if (m_busy) return;
    m_message.reset();
    setBusy(true);
    runAction(
        this, openProviderSignIn(m_auth, m_urls, provider), [this](const QString& text) { finish(text); },
        [this] { finish(std::nullopt); });
}

// The message belongs to the mode being left, so it goes; the typed e-mail and password stay for
// the other mode.
void LoginScreen::switchMode() {
    m_mode = m_mode == Mode::SignIn ? Mode::CreateAccount : Mode::SignIn;
    m_message.reset();
    render();
}

void LoginScreen::setBusy(bool busy) {
    m_busy = busy;
    render();
}

// The message is stored first so that the single render inside setBusy shows it together with the
// enabled buttons.
void LoginScreen::finish(std::optional<QString> message) {
    m_message = std::move(message);
    setBusy(false);
}

// Copies the whole state into the widgets and can be called at any time after construction. It
// sets both sides of each choice, for example spinner shown and text blank or the reverse, so
// nothing is left over from the previous state.
void LoginScreen::render() {
    m_heading->setText(LoginRules::heading(m_mode));
    m_submit->setText(m_busy ? QString() : LoginRules::submitText(m_mode));
    // The accessible name keeps the action's text even while the visible text is blank, so a
    // screen reader still finds a named button.
    m_submit->setAccessibleName(LoginRules::submitText(m_mode));
    m_submit->setEnabled(!m_busy);
    m_submitSpinner->setVisible(m_busy);
    m_google->setEnabled(!m_busy);
    m_apple->setEnabled(!m_busy);
    m_switchPrompt->setText(LoginRules::switchPrompt(m_mode));
    m_switchLink->setText(LoginRules::switchLink(m_mode));
    m_messageBox->setVisible(m_message.has_value());
    if (m_message) {
        // The tone is derived from the message text itself; no separate success flag is kept, so a
        // new positive message must be one that isGoodNews recognises.
        const QColor tone = LoginRules::isGoodNews(*m_message) ? FixedColors::successGreen : FixedColors::alertRed;
        m_messageBox->setText(*m_message);
        // A wrapped label under a centred column is not given its wrapped height by the layout.
        m_messageBox->setFixedHeight(m_messageBox->heightForWidth(columnWidth - 2 * cardPadding));
        // One tone serves twice: solid for the text and at 12% opacity for the background.
        m_messageBox->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px;")
                                        .arg(cssColor(tone), cssColor(withOpacity(tone, 0.12))));
    }
}
