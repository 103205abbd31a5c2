/*
 * Installs a Qt message handler that appends each message to one process-wide list, then passes it
 * on to the handler that was there before. Construction empties the list first, and destruction
 * puts the earlier handler back.
 */
#include "log_capture.h"

#include <QMutex>
#include <QtGlobal>

namespace {

QMutex mutex;
QStringList captured;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        // Held only for the append, so the earlier handler runs without the lock.
        QMutexLocker lock(&mutex);
        captured.append(message);
    }
    if (previous) previous(type, context, message);
}

}  // namespace

LogCapture::LogCapture() {
    clear();
    previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous);
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&mutex);
    return captured;
}

QStringList LogCapture::startingWith(const QString& prefix) const {
    QStringList matching;
    for (const QString& line : lines())
        if (line.startsWith(prefix)) matching.append(line);
    return matching;
}

void LogCapture::clear() {
    QMutexLocker lock(&mutex);
    captured.clear();
}
