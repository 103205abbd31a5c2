#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>

// One running app per user. The first launch listens on a local socket in the user's private
// runtime folder; a later launch hands its link to it and exits. A stale socket left by a crashed
// instance is removed, but only after a connection attempt found nobody listening — a live
// instance's socket is never taken over.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Longest link accepted from a peer; the rest of a longer message is dropped.
    static constexpr qsizetype maxMessageBytes = 8 * 1024;

    explicit SingleInstance(QString socketPath = standardSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // <runtime folder>/com.merrowfield.quillory.instance
    static QString standardSocketPath();

    // Hands `link` (possibly empty) to a running instance; false when none answers.
    static bool forwardToRunning(const QString& socketPath, const QString& link,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

    // Starts listening; false when the socket cannot be made (another instance won the race).
    bool listen();
    const QString& socketPath() const { return m_path; }

Q_SIGNALS:
    void linkReceived(const QUrl& link);

private:
    void accept();

    QString m_path;
    QLocalServer m_server;
};
