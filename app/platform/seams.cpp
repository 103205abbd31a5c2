/*
 * Implements the four seam interfaces with Qt's desktop services. SystemSeams owns one object of
 * each, and seams() hands out references to them, so a Seams must not be used after its
 * SystemSeams is gone.
 */
#include "platform/seams.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QStandardPaths>

namespace {

class SystemUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

// The questions quote outside text (a resume's file name, for one): shown as typed, never as markup.
class SystemMessageBoxes final : public MessageBoxes {
public:
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons) override {
        // Built by hand rather than with the static QMessageBox::question(), so that the text
        // format can be set before the box is shown.
        QMessageBox box(QMessageBox::Question, title, text, buttons, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return box.standardButton(box.clickedButton());
    }
    bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& acceptText) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Cancel, parent);
        box.setTextFormat(Qt::PlainText);
        QPushButton* accept = box.addButton(acceptText, QMessageBox::AcceptRole);
        // Enter then cancels unless the user moves to the other button.
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        // The accept button has a custom label and no StandardButton value, so it is recognised by
        // its pointer; Cancel or closing the box gives false.
        return box.clickedButton() == accept;
    }
};

class SystemFilePicker final : public FilePicker {
public:
    QString openFile(QWidget* parent, const QString& caption, const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    }
    QString folder(QWidget* parent, const QString& caption) override {
        return QFileDialog::getExistingDirectory(parent, caption);
    }
    QString saveFile(QWidget* parent, const QString& caption, const QString& suggestedName,
                     const QString& filter) override {
        // "report.pdf" is offered inside the user's documents folder; an absolute suggested name
        // would replace that folder, as filePath() returns such names unchanged.
        const QString start =
            QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(suggestedName);
        return QFileDialog::getSaveFileName(parent, caption, start, filter);
    }
};

class SystemClipboard final : public Clipboard {
public:
    void setText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }
};

}  // namespace

// Defined here so that the header need not show the system classes.
struct SystemSeams::Parts {
    SystemUrlOpener urls;
    SystemMessageBoxes messages;
    SystemFilePicker files;
    SystemClipboard clipboard;
};

SystemSeams::SystemSeams() : m_parts(new Parts) {}

// The delete has to stand where Parts is a complete type.
SystemSeams::~SystemSeams() {
    delete m_parts;
}

Seams SystemSeams::seams() {
    return {m_parts->urls, m_parts->messages, m_parts->files, m_parts->clipboard};
}
