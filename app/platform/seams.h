#pragma once

#include <QMessageBox>
#include <QString>
#include <QUrl>

class QWidget;

// The system services a screen must not call directly, so that no test ever blocks on a real
// dialog or a browser. The app hands the system ones to its screens; tests hand fakes.

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the system could not be asked to open it.
    virtual bool open(const QUrl& url) = 0;
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons) = 0;
    // A question answered with "Cancel" or a button reading `acceptText`; true when accepted. Asked
    // through question() (Ok accepts) unless a box can label its buttons itself.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& acceptText) {
        Q_UNUSED(acceptText);
        return question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    }
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Empty when the user cancelled.
    virtual QString openFile(QWidget* parent, const QString& caption, const QString& filter) = 0;
    virtual QString folder(QWidget* parent, const QString& caption) = 0;
    // Where to write a new file, `suggestedName` offered; empty when the user cancelled.
    virtual QString saveFile(QWidget* parent, const QString& caption, const QString& suggestedName,
                             const QString& filter) = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString& text) = 0;
};

// The four together, as screens receive them.
struct Seams {
    UrlOpener& urls;
    MessageBoxes& messages;
    FilePicker& files;
    Clipboard& clipboard;
};

// The real services: QDesktopServices, QMessageBox, QFileDialog, QClipboard.
class SystemSeams {
public:
    SystemSeams();
    ~SystemSeams();
    Seams seams();

private:
    struct Parts;
    Parts* m_parts;
};
