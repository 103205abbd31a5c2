/*
 * Runs one resume through its whole life in the settings section, with a real backend process
 * answering instead of canned replies. PDFs are generated on the spot, and a fake file chooser and
 * message box supply the user's choices from queues that must be filled before the click that uses
 * them. The steps share one section and one backend, so each builds on the list the previous step
 * left. Since replies arrive through the event loop, results are polled with timeouts before they
 * are read.
 */
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "backend_process.h"
#include "components/pill_badge.h"
#include "fake_seams.h"
#include "screens/settings/resume_section.h"
#include "services/api_client.h"

namespace {

template <typename T>
T* child(QObject& parent, const QString& name) {
    // Ends the test run with the missing name, so callers can dereference the result without a
    // null check.
    T* found = parent.findChild<T*>(name);
    if (!found) qFatal("no child %s", qPrintable(name));
    return found;
}

// A one-page PDF with these lines of text, as a word processor would write it.
QString writePdf(const QString& path, const QStringList& lines) {
    QPdfWriter writer(path);
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSize(12);
    painter.setFont(font);
    // Positions are in the writer's device units: two lines land at y 400 and 700.
    int y = 400;
    for (const QString& line : lines) {
        painter.drawText(400, y, line);
        y += 300;
    }
    // Ending the painter completes the PDF on disk before the caller hands the path to the upload.
    painter.end();
    return path;
}

// A closed dialog may still exist as a top-level widget, so visibility is part of the match; null
// means none is open.
QDialog* labelDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->objectName() == QLatin1String("resumeLabelDialog") && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

QString snackText(QWidget& host) {
    const auto bars = host.window()->findChildren<QLabel*>(QStringLiteral("snackBar"));
    return bars.isEmpty() ? QString() : bars.last()->text();
}

}  // namespace

// The resume manager against the real backend: upload, activate, summary, remove.
class ResumeFlowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void uploadActivateSummariseRemove() {
        QTemporaryDir data;
        QTemporaryDir files;
        BackendProcess backend(data.path());
        QVERIFY(backend.waitReady());
        ApiClient api(backend.clientUrl());
        api.setTokenFolder(backend.dataDir());
        FakeSeams seams;
        QWidget window;
        window.resize(700, 800);
        auto* layout = new QVBoxLayout(&window);
        auto* section = new ResumeSection(api, seams.seams(), &window);
        layout->addWidget(section);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!section->loading(), 10000);
        QVERIFY(section->resumes().isEmpty());

        // The file name is queued first because addResume() asks the chooser at once, and the
        // label dialog is looked up as soon as it returns. The lambda ends when the section is no
        // longer busy.
        const auto add = [&](const QString& pdf, const QString& label) {
            seams.files.nextNames.enqueue(pdf);
            section->addResume();
            QDialog* dialog = labelDialog();
            QVERIFY(dialog);
            child<QLineEdit>(*dialog, "resumeLabel")->setText(label);
            QTest::mouseClick(child<QPushButton>(*dialog, "resumeLabelAdd"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!section->busy(), 20000);
        };
        add(writePdf(files.filePath("it.pdf"), {"Ada Lovelace", "IT Support Lead in Burbank"}), "IT Manager");
        QTRY_COMPARE_WITH_TIMEOUT(section->resumes().size(), 1, 10000);
        QVERIFY(section->resumes().first().active);
        QVERIFY(section->resumes().first().isReady());

        add(writePdf(files.filePath("ai.pdf"), {"Ada Lovelace", "Applied AI builder"}), "AI Product");
        QTRY_COMPARE_WITH_TIMEOUT(section->resumes().size(), 2, 10000);
        QVERIFY(!section->resumes().at(1).active);

        // The same file name again is refused before anything is sent: the listed PDF stays as it was.
        QTemporaryDir other;
        add(writePdf(other.filePath("ai.pdf"), {"Replacement text"}), "Again");
        QTRY_COMPARE(snackText(*section), "Error: A resume with that path already exists.");
        QCOMPARE(section->resumes().size(), 2);

        auto rows = [&] { return section->findChildren<QWidget*>(QStringLiteral("resumeRow")); };
        QTRY_COMPARE(rows().size(), 2);
        QTest::mouseClick(child<QPushButton>(*rows().at(1), "resumeSetActive"), Qt::LeftButton);
        // The size is tested first so that at(1) is not evaluated on a shorter list during a
        // reload.
        QTRY_VERIFY_WITH_TIMEOUT(section->resumes().size() == 2 && section->resumes().at(1).active, 10000);

        QTest::mouseClick(child<QPushButton>(*section, "resumeSummary"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(child<QPushButton>(*section, "resumeSummary")->text(), "Hide Summary", 20000);
        const QString summary = child<QPlainTextEdit>(*section, "resumeSummaryText")->toPlainText();
        // The character count is left open because it depends on the text extraction; the second
        // PDF's words prove that the summary followed the switch of active resume.
        QVERIFY2(summary.contains(" characters\n\n") && summary.contains("Applied AI builder"), qPrintable(summary));
        QVERIFY(!summary.contains("Replacement text"));

        QTRY_COMPARE(rows().size(), 2);
        seams.messages.answers.enqueue(QMessageBox::Ok);
        QTest::mouseClick(child<QPushButton>(*rows().at(1), "resumeRemove"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(section->resumes().size(), 1, 10000);
        QCOMPARE(section->resumes().first().label, "IT Manager");
        // The removed resume was the active one, so the remaining one has to take over.
        QVERIFY(section->resumes().first().active);
    }
};

QTEST_MAIN(ResumeFlowTest)
#include "resume_flow_test.moc"
