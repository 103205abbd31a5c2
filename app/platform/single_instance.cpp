/*
 * A launch either passes its link to a running instance with forwardToRunning or becomes that
 * instance through listen, so both sides must use the same socket path. A message is one UTF-8
 * line ended by a newline. On the listening side a connection has its own buffer, which fills as
 * data arrives until a newline, the size limit or the disconnect ends the message; the line then
 * goes out as a URL through linkReceived.
 */
#include "platform/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include "platform/app_support.h"

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), m_path(std::move(socketPath)) {
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::standardSocketPath() {
    // The runtime folder is the user's own (0700), so no other account can reach the socket.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = AppSupport::ensureFolder();
    return QDir(folder).filePath(QString::fromLatin1(AppSupport::bundleIdentifier) + QStringLiteral(".instance"));
}

bool SingleInstance::forwardToRunning(const QString& socketPath, const QString& link,
                                      std::chrono::milliseconds timeout) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // The timeout applies to each wait separately, so at the default of 1000 ms the three waits
    // can add up to about three seconds.
    if (!socket.waitForConnected(static_cast<int>(timeout.count()))) return false;
    socket.write(link.toUtf8().left(maxMessageBytes));
    socket.write("\n");
    socket.flush();
    socket.waitForBytesWritten(static_cast<int>(timeout.count()));
    socket.disconnectFromServer();
    // Waiting is valid only while the socket is still closing; disconnectFromServer may already
    // have finished if nothing was left to write.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(static_cast<int>(timeout.count()));
    return true;
}

bool SingleInstance::listen() {
    m_server.setSocketOptions(QLocalServer::NoOptions);
    if (m_server.listen(m_path)) return true;
    // Someone answering means a live instance: never take its socket.
    QLocalSocket probe;
    probe.connectToServer(m_path);
    if (probe.waitForConnected(500)) return false;
    // On Unix a crashed process leaves its socket file behind, and listen keeps failing on that
    // path until the file is gone.
    QLocalServer::removeServer(m_path);
    return m_server.listen(m_path);
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // The handlers below hold copies of finish, so the bytes sit behind a shared pointer for
        // all of them to see the same buffer.
        auto buffer = std::make_shared<QByteArray>();
        const QPointer<QLocalSocket> guard(socket);
        const auto finish = [this, guard, buffer] {
            if (!guard) return;
            const qsizetype end = buffer->indexOf('\n');
            const QByteArray line = buffer->left(end >= 0 ? std::min(end, maxMessageBytes) : maxMessageBytes);
            guard->deleteLater();
            buffer->clear();
            const QString text = QString::fromUtf8(line).trimmed();
            if (!text.isEmpty()) emit linkReceived(QUrl(text, QUrl::StrictMode));
        };
        connect(socket, &QLocalSocket::readyRead, this, [guard, buffer, finish] {
            if (!guard) return;
            // Reading one byte past the limit is enough to tell an overlong message from one that
            // fits exactly.
            buffer->append(guard->read(maxMessageBytes + 1 - buffer->size()));
            if (buffer->contains('\n') || buffer->size() > maxMessageBytes) {
                finish();
                guard->disconnectFromServer();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [guard, buffer, finish] {
            if (!guard) return;
            if (!buffer->isEmpty())
                finish();
            else
                guard->deleteLater();
        });
    }
}
