/*
 * Appends each notice to a public list in call order instead of displaying it, for tests to
 * inspect.
 */
#pragma once

#include <QList>
#include <QString>

#include "platform/notifier.h"

// Keeps what would have been shown.
class FakeNotifier : public Notifier {
public:
    struct Shown {
        QString title;
        QString body;
    };
    void show(const QString& title, const QString& body) override { shown.append({title, body}); }
    QList<Shown> shown;
};
