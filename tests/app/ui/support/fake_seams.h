/*
 * Replaces the dialogs, the URL opener and the clipboard with objects a test scripts beforehand
 * and inspects afterwards. Answers are queued before the screen acts, and each dialog call takes
 * the next one. With nothing queued a dialog answers as if cancelled, so no call waits for input.
 */
#pragma once

#include <QList>
#include <QMessageBox>
#include <QQueue>
#include <QStringList>
#include <QUrl>

#include "platform/seams.h"

// Seams that answer from what the test queued and keep what the screens asked for.
class FakeUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened.append(url);
        return succeed;
    }
    QList<QUrl> opened;
    bool succeed = true;
};

class FakeMessageBoxes : public MessageBoxes {
public:
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons) override {
        asked.append(title + QStringLiteral(": ") + text);
        // The queued button is returned without a check that it was among those offered.
        return answers.isEmpty() ? QMessageBox::Cancel : answers.dequeue();
    }
    QQueue<QMessageBox::StandardButton> answers;
    QStringList asked;
};

class FakeFilePicker : public FilePicker {
public:
    QString openFile(QWidget*, const QString&, const QString&) override { return take(); }
    QString folder(QWidget*, const QString&) override { return take(); }
    QString saveFile(QWidget*, const QString&, const QString& suggestedName, const QString&) override {
        suggested.append(suggestedName);
        return take();
    }
    QQueue<QString> nextNames;
    QStringList suggested;

private:
    // The three pickers share this queue, so names are queued in the order the screen asks,
    // whichever dialog it opens.
    QString take() { return nextNames.isEmpty() ? QString() : nextNames.dequeue(); }
};

class FakeClipboard : public Clipboard {
public:
    void setText(const QString& text) override { texts.append(text); }
    QStringList texts;
};

struct FakeSeams {
    FakeUrlOpener urls;
    FakeMessageBoxes messages;
    FakeFilePicker files;
    FakeClipboard clipboard;
    Seams seams() { return {urls, messages, files, clipboard}; }
};
