#pragma once

#include <QString>
#include <optional>

// The login form's rules and texts.
namespace LoginRules {

inline constexpr int minimumPasswordLength = 6;
// Where every browser and e-mail sign-in returns: the backend's landing page,
// http://127.0.0.1:<backend port>/auth/callback (the literal: "localhost" may reach another
// user's listener on ::1).
QString redirectAddress();
inline const QString confirmationSent = QStringLiteral("Check your inbox for a confirmation link, then sign in.");

// "Enter a valid email" unless the text holds an "@".
std::optional<QString> emailError(const QString& email);
// "Password must be at least 6 characters" for a shorter password.
std::optional<QString> passwordError(const QString& password);
// A message is good news (green) when it starts with "Check", else an error (red).
bool isGoodNews(const QString& message);

enum class Mode { SignIn, CreateAccount };
QString heading(Mode mode);
QString submitText(Mode mode);
QString switchPrompt(Mode mode);
QString switchLink(Mode mode);

}  // namespace LoginRules
