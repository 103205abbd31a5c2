#pragma once

#include <QDebug>
#include <QString>

// The app's debug log: plain lines with a bracketed tag, e.g. "[ServerManager] …".
inline void appLog(const QString& line) {
    qDebug().noquote() << line;
}
