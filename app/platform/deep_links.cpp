/*
 * Turns file-open events and direct deliver() calls into one signal, watching the application
 * object for as long as this object lives. The launch link is only stored for reading, not
 * emitted.
 */
#include "platform/deep_links.h"

#include <QCoreApplication>
#include <QFileOpenEvent>

DeepLinks::DeepLinks(QObject* parent) : QObject(parent) {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

DeepLinks::~DeepLinks() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void DeepLinks::deliver(const QUrl& link) {
    emit received(link);
}

std::optional<QUrl> DeepLinks::linkInArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments.at(i), QUrl::StrictMode);
        // A one-letter scheme is passed over because a Windows path such as "C:/notes.txt" parses
        // with the scheme "c".
        if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1) return url;
    }
    return std::nullopt;
}

bool DeepLinks::eventFilter(QObject* watched, QEvent* event) {
    // macOS hands the URL scheme's links to the running app as file-open events.
    if (event->type() == QEvent::FileOpen && watched == QCoreApplication::instance()) {
        const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
        // Local files go on to the default handling; returning true ends the event for a delivered
        // link.
        if (url.isValid() && !url.isLocalFile()) {
            deliver(url);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
