#pragma once

#include <QLabel>
#include <QStringList>
#include <QWidget>

// A text that any label guessing its format would draw as markup: an image and bold type.
inline const QString hostileText = QStringLiteral("<img src=x><b>bold");

// The labels under `root` that would read their text as markup, each as "<object name>: <text>";
// empty when every label with a text shows it as plain text.
inline QStringList markupLabels(const QWidget& root) {
    QStringList found;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (label->text().isEmpty() || label->textFormat() == Qt::PlainText) continue;
        found << label->objectName() + QStringLiteral(": ") + label->text();
    }
    return found;
}

// How many labels under `root` hold `text` within theirs and show it as typed (plain text).
inline int literalLabels(const QWidget& root, const QString& text) {
    int count = 0;
    for (const QLabel* label : root.findChildren<QLabel*>())
        if (label->text().contains(text) && label->textFormat() == Qt::PlainText) ++count;
    return count;
}
