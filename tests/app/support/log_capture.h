#pragma once

#include <QStringList>

// Collects the app's debug-log lines for the scope (and still prints them).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& line) const { return lines().contains(line); }
    // Lines that begin with `prefix`, in order.
    QStringList startingWith(const QString& prefix) const;
    void clear();
};
