#pragma once

#include <QColor>
#include <QString>
#include <optional>

#include "services/server_manager.h"

// What the Backend Server section shows for the process manager's state.
namespace ServerText {

// "Server: " and the state's word.
QString statusText(ServerStatus status);
// The dot's and the text's colour; none: the theme's secondary text colour.
std::optional<QColor> statusColour(ServerStatus status);

// The small red line: a message that is not the missing-executable hint.
std::optional<QString> errorLine(const std::optional<QString>& message);
// The "Development mode" box: stopped or unknown with the missing-executable hint.
bool developmentMode(ServerStatus status, const std::optional<QString>& message);
QString developmentModeText();

// "Data: " and the database folder, else the data folder; none while neither is known.
std::optional<QString> dataLine(const std::optional<QString>& databaseFolder, const std::optional<QString>& dataFolder);

struct Buttons {
    bool start = false;
    bool stop = false;
    bool restartEnabled = true;
};
Buttons buttons(ServerStatus status);

}  // namespace ServerText
