// The real message boxes of the platform seams: their questions quote outside text (a resume's
// file name), which they show as typed, never as markup.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "plain_labels.h"
#include "platform/seams.h"

namespace {

// Both formats start as Qt::AutoText, so a box or label that was never inspected fails the
// plain-text comparison.
struct Seen {
    Qt::TextFormat boxFormat = Qt::AutoText;
    Qt::TextFormat labelFormat = Qt::AutoText;
    QString text;
};

// Answers the next message box with Cancel, keeping what it showed.
void answerNextBox(Seen& seen) {
    // A modal box blocks its caller in an event loop of its own, so the answer has to come from a
    // timer started beforehand.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No message box is up yet; the timer fires again 10 ms later.
        if (!box) return;
        poll->deleteLater();
        seen.boxFormat = box->textFormat();
        seen.text = box->text();
        // qt_msgbox_label is Qt's own object name for the label that draws the text.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            seen.labelFormat = label->textFormat();
        box->button(QMessageBox::Cancel)->click();
    });
    poll->start(10);
}

}  // namespace

class SeamsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Closing a box may close the last window, which must not end the application between rows.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void messageBoxesShowTheirTextAsTyped_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("question") << false;
        QTest::newRow("confirmation") << true;
    }

    void messageBoxesShowTheirTextAsTyped() {
        QFETCH(bool, confirm);
        SystemSeams system;
        MessageBoxes& boxes = system.seams().messages;
        const QString text = QStringLiteral("Remove ") + hostileText + QStringLiteral("?");
        // The text must look like markup to Qt, or the plain-text checks below would prove
        // nothing.
        QVERIFY(Qt::mightBeRichText(text));
        Seen seen;
        answerNextBox(seen);
        if (confirm) {
            QVERIFY(!boxes.confirm(nullptr, QStringLiteral("Remove resume?"), text, QStringLiteral("Remove")));
        } else {
            QCOMPARE(
                boxes.question(nullptr, QStringLiteral("Remove resume?"), text, QMessageBox::Ok | QMessageBox::Cancel),
                QMessageBox::Cancel);
        }
        QCOMPARE(seen.text, text);
        QCOMPARE(seen.boxFormat, Qt::PlainText);
        QCOMPARE(seen.labelFormat, Qt::PlainText);
    }
};

QTEST_MAIN(SeamsTest)
#include "seams_test.moc"
