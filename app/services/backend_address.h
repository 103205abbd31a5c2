#pragma once

#include <QString>
#include <QUrl>

// Where the local backend listens. One place for the port so that the client, the process manager
// and development runs agree; QUILLORY_PORT moves it (tests run several backends side by side).
namespace BackendAddress {

inline constexpr int defaultPort = 8765;

// QUILLORY_PORT when it holds a valid port number, else 8765.
int port();

// http://localhost:<port>: the client's base address.
QUrl clientBaseUrl(int port = BackendAddress::port());

// http://127.0.0.1:<port>/status: the process manager's health probe.
QUrl healthUrl(int port = BackendAddress::port());

}  // namespace BackendAddress
