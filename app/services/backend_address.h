#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

// Where the local backend listens. One place for the port so that the client, the process manager
// and development runs agree; QUILLORY_PORT moves it (tests run several backends side by side).
namespace BackendAddress {

inline constexpr int defaultPort = 8765;

// QUILLORY_PORT when it holds a valid port number, else 8765.
int port();

// Always the IPv4 literal the backend binds: "localhost" may resolve to ::1 first, where another
// local user could listen and receive what the app sends.

// http://127.0.0.1:<port>: the client's base address.
QUrl clientBaseUrl(int port = BackendAddress::port());

// http://127.0.0.1:<port>/auth/callback: where a browser sign-in returns (the backend's landing page).
QUrl signInRedirectUrl(int port = BackendAddress::port());

// The backend writes a fresh API token to this file of its data folder at every start.
inline constexpr const char* apiTokenFileName = "api-token";

// The token in <dataFolder>/api-token; none when the file is missing, unreadable or empty.
std::optional<QByteArray> readApiToken(const QString& dataFolder);

// "Bearer <token>", the Authorization header every API request carries.
QByteArray authorizationValue(const QByteArray& token);

}  // namespace BackendAddress
