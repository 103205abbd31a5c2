/*
 * Checks what was typed into the login form and picks its wording. The two error functions return
 * nothing when the input passes, and each text function chooses between two strings by Mode.
 */
#include "present/login_rules.h"

#include "services/backend_address.h"

namespace LoginRules {

QString redirectAddress() {
    return BackendAddress::signInRedirectUrl().toString();
}

std::optional<QString> emailError(const QString& email) {
    if (email.contains(QLatin1Char('@'))) return std::nullopt;
    return QStringLiteral("Enter a valid email");
}

std::optional<QString> passwordError(const QString& password) {
    if (password.size() >= minimumPasswordLength) return std::nullopt;
    // The number in this text is written out, so it has to change together with
    // minimumPasswordLength.
    return QStringLiteral("Password must be at least 6 characters");
}

bool isGoodNews(const QString& message) {
    // The match is case-sensitive. confirmationSent counts as good news just because of its first
    // word, so rewording it can change its colour.
    return message.startsWith(QLatin1String("Check"));
}

QString heading(Mode mode) {
    return mode == Mode::SignIn ? QStringLiteral("Welcome back") : QStringLiteral("Create your account");
}

QString submitText(Mode mode) {
    return mode == Mode::SignIn ? QStringLiteral("Sign In") : QStringLiteral("Create Account");
}

QString switchPrompt(Mode mode) {
    return mode == Mode::SignIn ? QStringLiteral("Don't have an account? ")
                                : QStringLiteral("Already have an account? ");
}

QString switchLink(Mode mode) {
    return mode == Mode::SignIn ? QStringLiteral("Create one") : QStringLiteral("Sign in");
}

}  // namespace LoginRules
