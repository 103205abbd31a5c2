#include "present/server_text.h"

#include "theme/app_colors.h"

namespace ServerText {

namespace {
const QString missingExecutable = QStringLiteral("Binary not bundled");
}

QString statusText(ServerStatus status) {
    switch (status) {
        case ServerStatus::Unknown:
            return QStringLiteral("Server: Checking…");
        case ServerStatus::Starting:
            return QStringLiteral("Server: Starting…");
        case ServerStatus::Running:
            return QStringLiteral("Server: Running");
        case ServerStatus::Stopped:
            return QStringLiteral("Server: Stopped");
        case ServerStatus::Error:
            return QStringLiteral("Server: Error");
    }
    return {};
}

std::optional<QColor> statusColour(ServerStatus status) {
    switch (status) {
        case ServerStatus::Running:
            return FixedColors::successGreen;
        case ServerStatus::Starting:
            return FixedColors::warningYellow;
        case ServerStatus::Error:
            return FixedColors::alertRed;
        default:
            return std::nullopt;
    }
}

std::optional<QString> errorLine(const std::optional<QString>& message) {
    if (!message || message->contains(missingExecutable)) return std::nullopt;
    return message;
}

bool developmentMode(ServerStatus status, const std::optional<QString>& message) {
    const bool idle = status == ServerStatus::Stopped || status == ServerStatus::Unknown;
    return idle && message && message->contains(missingExecutable);
}

QString developmentModeText() {
    return QStringLiteral(
        "No server executable was found inside the application bundle.\n"
        "This is normal for a development build.\n\n"
        "Start the backend by hand in a terminal:\n"
        "  cd server\n"
        "  ./run.sh\n\n"
        "The app will detect it automatically within 30 s, or restart the app after starting the server.");
}

std::optional<QString> dataLine(const std::optional<QString>& databaseFolder,
                                const std::optional<QString>& dataFolder) {
    if (databaseFolder) return QStringLiteral("Data: ") + *databaseFolder;
    if (dataFolder) return QStringLiteral("Data: ") + *dataFolder;
    return std::nullopt;
}

Buttons buttons(ServerStatus status) {
    Buttons shown;
    shown.start = status == ServerStatus::Stopped || status == ServerStatus::Error;
    shown.stop = status == ServerStatus::Running;
    shown.restartEnabled = status != ServerStatus::Starting;
    return shown;
}

}  // namespace ServerText
