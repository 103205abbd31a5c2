/*
 * Checks the resume settings section against a fake backend whose routes give fixed replies, so
 * error answers and dropped connections can be produced at will. A test sets its routes, waits for
 * the rig, builds the section in a shown window and waits for the first load before it clicks. It
 * then compares what the widgets show with the requests that the fake backend recorded. Routes may
 * be swapped midway, which lets a later reload see a different list.
 */
#include <QApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "components/pill_badge.h"
#include "fake_seams.h"
#include "present/resume_text.h"
#include "screens/settings/resume_section.h"
#include "state_rig.h"

namespace {

// Looks a descendant up by type and object name, and aborts through qFatal if there is none, so
// the result can be used directly.
template <typename T>
T* child(QObject& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    if (!found) qFatal("no child %s", qPrintable(name));
    return found;
}

// Returns the visible top-level dialog with this object name, or null. The null result is also
// used to show that no dialog opened.
QDialog* openDialog(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->objectName() == QLatin1String(name) && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Searches from the host's window, because the message bar need not be a child of the section
// itself. With several bars the last in child order counts; with none the text is empty.
QString snackText(QWidget& host) {
    const auto bars = host.window()->findChildren<QLabel*>(QStringLiteral("snackBar"));
    return bars.isEmpty() ? QString() : bars.last()->text();
}

// Three entries, one for each state the rows must tell apart: active and ready, inactive and
// waiting to be parsed, and inactive with its file gone. Tests address them by position, 0 to 2.
const QByteArray twoResumes = R"({"resumes":[
    {"label":"IT Manager","path":"/data/resumes/it.pdf","active":true,"status":{"status":"ready"}},
    {"label":"Product","path":"/data/resumes/product.pdf","active":false,"status":{"status":"needs_parse"}},
    {"label":"Old","path":"/data/resumes/old.pdf","active":false,"status":{"status":"missing"}}]})";

// Hosts the section in a visible window, with its own fake chooser and message box.
struct Section {
    explicit Section(StateRig& rig) : section(rig.api, seams.seams()) {
        window.resize(700, 700);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&section);
        window.show();
    }
    // Waits up to ten seconds, then reads the state again, so a timeout comes back as false for
    // the caller to verify.
    bool waitLoaded() {
        QTest::qWaitFor([this] { return !section.loading(); }, 10000);
        return !section.loading();
    }
    QList<QWidget*> rows() { return section.findChildren<QWidget*>(QStringLiteral("resumeRow")); }
    // The order of these members matters. The constructor passes seams to section, so seams must
    // exist first. Members are destroyed in reverse, so section leaves its parent window before
    // the window goes; otherwise the window would delete a child that is not on the heap.
    FakeSeams seams;
    QWidget window;
    ResumeSection section;
};

// Counts recorded requests whose method is equal and whose target begins with the path. The prefix
// match lets "/resumes" also count "/resumes?path=...", so a zero rules out a request with any
// query.
int hitsOf(FakeBackend& backend, const QByteArray& method, const QByteArray& path) {
    int count = 0;
    for (const FakeRequest& request : backend.server().requests())
        count += request.method == method && request.target.startsWith(path) ? 1 : 0;
    return count;
}

}  // namespace

class ResumeSectionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void texts() {
        QCOMPARE(ResumeText::suggestedLabel("CV.pdf"), "CV");
        // The extension is stripped repeatedly, so "a.pdf.pdf" gives "a" and not "a.pdf".
        QCOMPARE(ResumeText::suggestedLabel("a.pdf.pdf"), "a");
        // A label of blanks counts as no label and falls back to the suggestion; otherwise the
        // typed text is trimmed.
        QCOMPARE(ResumeText::chosenLabel("  ", "CV"), "CV");
        QCOMPARE(ResumeText::chosenLabel(" IT Manager ", "CV"), "IT Manager");
        QCOMPARE(ResumeText::summaryText(QJsonObject{{"length", 5}, {"text", "Hello"}}), "5 characters\n\nHello");
        // With a null text and an error, the error stands alone, without a "0 characters" heading.
        QCOMPARE(ResumeText::summaryText(
                     QJsonObject{{"length", 0}, {"text", QJsonValue()}, {"error", "Resume not available"}}),
                 "Resume not available");
        QCOMPARE(ResumeText::removeQuestion("CV"), "Remove \"CV\" from the list?\nThe PDF file is not deleted.");
    }

    void emptyListInvitesTheFirstResume() {
        StateRig rig(nullptr,
                     [](FakeBackend& b) { b.setRoute("GET /resumes", FakeResponse::json(200, R"({"resumes":[]})")); });
        QVERIFY(rig.waitReady());
        Section s(rig);
        QVERIFY(s.waitLoaded());
        auto* empty = child<QWidget>(s.section, "resumesEmpty");
        QTRY_VERIFY(empty->isVisible());
        QStringList lines;
        // Labels are gathered in child order, so this checks the order of the lines as well as
        // their wording.
        for (QLabel* label : empty->findChildren<QLabel*>()) lines << label->text();
        QCOMPARE(lines, (QStringList{"No resume added yet", "Add your resume PDF so Quillory can match",
                                     "job listings against your skills and experience.",
                                     "Tap \"Add Resume…\" below to get started."}));
        QCOMPARE(child<QPushButton>(s.section, "resumeSummary")->text(), "View Active Summary");
    }

    void rowsShowTheirState() {
        StateRig rig(nullptr, [](FakeBackend& b) { b.setRoute("GET /resumes", FakeResponse::json(200, twoResumes)); });
        QVERIFY(rig.waitReady());
        Section s(rig);
        QVERIFY(s.waitLoaded());
        QTRY_COMPARE(s.rows().size(), 3);
        QWidget* active = s.rows()[0];
        QCOMPARE(child<PillBadge>(*active, "resumeActive")->text(), "Active");
        QVERIFY(!active->findChild<QPushButton*>("resumeSetActive"));
        QWidget* other = s.rows()[1];
        QVERIFY(other->findChild<QPushButton*>("resumeSetActive"));
        QVERIFY(!other->findChild<PillBadge*>("resumeActive"));
        QWidget* missing = s.rows()[2];
        QCOMPARE(child<QLabel>(*missing, "resumeMissing")->text(), "File not found — remove and re-add this resume");
        // A resume whose file is gone cannot be made active, but its row still offers removal.
        QVERIFY(!missing->findChild<QPushButton*>("resumeSetActive"));
        QCOMPARE(child<QPushButton>(*missing, "resumeRemove")->toolTip(), "Remove");

        rig.backend.setRoute("POST /resumes/active", FakeResponse::json(200, R"({"status":"ok"})"));
        // The count is taken before the click, so that the wait below sees the reload that follows
        // the change and not the first load.
        const int loads = rig.backend.hits("GET /resumes");
        QTest::mouseClick(child<QPushButton>(*other, "resumeSetActive"), Qt::LeftButton);
        QTRY_VERIFY(rig.backend.hits("GET /resumes") > loads);
        // The reload is the newest request by now, so the activation is the one before it: with n
        // requests recorded, index n - 2.
        const QJsonObject body =
            QJsonDocument::fromJson(rig.backend.server().requests().at(rig.backend.server().requests().size() - 2).body)
                .object();
        QCOMPARE(body, (QJsonObject{{"label", "Product"}, {"path", "/data/resumes/product.pdf"}}));
    }

    void addAsksForALabelThenUploadsAndRegisters() {
        QTemporaryDir files;
        const QString pdf = files.filePath("CV.pdf");
        QFile out(pdf);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The fake backend does not parse the file, so a recognisable marker is enough to find it
        // in the upload body.
        out.write("%PDF-1.4 fixture");
        out.close();
        StateRig rig(nullptr, [](FakeBackend& b) {
            b.setRoute("GET /resumes", FakeResponse::json(200, R"({"resumes":[]})"));
            b.setRoute("POST /resume/upload", FakeResponse::json(200, R"({"path":"/data/resumes/CV.pdf"})"));
            b.setRoute("POST /resumes/add", FakeResponse::json(200, R"({"status":"ok"})"));
        });
        QVERIFY(rig.waitReady());
        Section s(rig);
        QVERIFY(s.waitLoaded());

        // Cancelled chooser, then a cancelled label: nothing is sent.
        QTest::mouseClick(child<QPushButton>(s.section, "resumeAdd"), Qt::LeftButton);
        // No file name was queued, which the fake chooser treats as a cancelled choice, so the
        // label step is not reached.
        QVERIFY(!openDialog("resumeLabelDialog"));
        s.seams.files.nextNames.enqueue(pdf);
        QTest::mouseClick(child<QPushButton>(s.section, "resumeAdd"), Qt::LeftButton);
        QDialog* dialog = openDialog("resumeLabelDialog");
        QVERIFY(dialog);
        QCOMPARE(child<QLineEdit>(*dialog, "resumeLabel")->text(), "CV");
        QTest::mouseClick(child<QPushButton>(*dialog, "resumeLabelCancel"), Qt::LeftButton);
        // Runs the event loop briefly, so that a request wrongly started by the cancel would have
        // time to arrive before the count.
        QTest::qWait(50);
        QCOMPARE(hitsOf(rig.backend, "POST", "/resume/upload"), 0);

        s.seams.files.nextNames.enqueue(pdf);
        QTest::mouseClick(child<QPushButton>(s.section, "resumeAdd"), Qt::LeftButton);
        dialog = openDialog("resumeLabelDialog");
        QVERIFY(dialog);
        // An emptied field must fall back to the file's suggested label, which is why "CV" is
        // expected in the request below.
        child<QLineEdit>(*dialog, "resumeLabel")->clear();
        // The list reply is changed before the upload starts, because the section reloads the list
        // once the resume is registered.
        rig.backend.setRoute("GET /resumes", FakeResponse::json(200, R"({"resumes":[
            {"label":"CV","path":"/data/resumes/CV.pdf","active":true,"status":{"status":"ready"}}]})"));
        QTest::mouseClick(child<QPushButton>(*dialog, "resumeLabelAdd"), Qt::LeftButton);
        // Busy must be set within the click itself, before any reply can arrive.
        QVERIFY(s.section.busy());
        QTRY_COMPARE(s.rows().size(), 1);
        QVERIFY(!s.section.busy());
        const FakeRequest* upload = nullptr;
        const FakeRequest* add = nullptr;
        for (const FakeRequest& request : rig.backend.server().requests()) {
            if (request.target == "/resume/upload") upload = &request;
            if (request.target == "/resumes/add") add = &request;
        }
        QVERIFY(upload && add);
        QVERIFY(upload->body.contains("%PDF-1.4 fixture"));
        QVERIFY(upload->body.contains("filename=\"CV.pdf\""));
        // The registered path is the one the upload reply gave, not the local path in the
        // temporary folder.
        QCOMPARE(QJsonDocument::fromJson(add->body).object(),
                 (QJsonObject{{"label", "CV"}, {"path", "/data/resumes/CV.pdf"}}));
        QVERIFY(s.rows()[0]->findChild<PillBadge*>("resumeActive"));
    }

    void refusedUploadShowsTheStatus() {
        QTemporaryDir files;
        const QString pdf = files.filePath("Big.pdf");
        QFile out(pdf);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("%PDF-1.4");
        out.close();
        StateRig rig(nullptr, [](FakeBackend& b) {
            b.setRoute("GET /resumes", FakeResponse::json(200, R"({"resumes":[]})"));
            b.setRoute("POST /resume/upload", FakeResponse::json(413, R"({"detail":"Request body too large."})"));
        });
        QVERIFY(rig.waitReady());
        Section s(rig);
        QVERIFY(s.waitLoaded());
        s.seams.files.nextNames.enqueue(pdf);
        s.section.addResume();
        QTest::mouseClick(child<QPushButton>(*openDialog("resumeLabelDialog"), "resumeLabelAdd"), Qt::LeftButton);
        QTRY_VERIFY(snackText(s.section).startsWith("Error: "));
        QVERIFY(snackText(s.section).contains("413"));
        // A refused upload ends the sequence: nothing may be registered without a stored file.
        QCOMPARE(hitsOf(rig.backend, "POST", "/resumes/add"), 0);
        // Polled separately, since the message can appear before the busy state is cleared. A
        // section left busy would block a second try.
        QTRY_VERIFY(!s.section.busy());
    }

    void removeAsksFirst() {
        StateRig rig(nullptr, [](FakeBackend& b) {
            b.setRoute("GET /resumes", FakeResponse::json(200, twoResumes));
            // Removal is made to fail, so one test covers both the declined question and the error
            // after consent.
            b.setRoute("DELETE /resumes", FakeResponse::json(500, R"({"detail":"disk"})"));
        });
        QVERIFY(rig.waitReady());
        Section s(rig);
        QVERIFY(s.waitLoaded());
        QTRY_COMPARE(s.rows().size(), 3);
        // No answer is queued for this click, so the question counts as declined and no DELETE
        // goes out.
        QTest::mouseClick(child<QPushButton>(*s.rows()[1], "resumeRemove"), Qt::LeftButton);
        QCOMPARE(s.seams.messages.asked,
                 QStringList{"Remove resume?: Remove \"Product\" from the list?\nThe PDF file is not deleted."});
        QCOMPARE(hitsOf(rig.backend, "DELETE", "/resumes"), 0);

        s.seams.messages.answers.enqueue(QMessageBox::Ok);
        QTest::mouseClick(child<QPushButton>(*s.rows()[1], "resumeRemove"), Qt::LeftButton);
        QTRY_VERIFY(snackText(s.section).startsWith("Could not remove resume: "));
        QVERIFY(snackText(s.section).contains("Server returned 500"));
        // The resume is identified by its path in the query, with each slash encoded as %2F. The
        // count of 1 shows that the declined attempt sent nothing.
        QCOMPARE(hitsOf(rig.backend, "DELETE", "/resumes?path=%2Fdata%2Fresumes%2Fproduct.pdf"), 1);
    }

    void summaryOpensAndCloses() {
        StateRig rig(nullptr, [](FakeBackend& b) {
            b.setRoute("GET /resumes", FakeResponse::json(200, twoResumes));
            b.setRoute("GET /resumes/summary", FakeResponse::json(200, R"({"length":11,"text":"Ada Lovelace"})"));
        });
        QVERIFY(rig.waitReady());
        Section s(rig);
        QVERIFY(s.waitLoaded());
        auto* button = child<QPushButton>(s.section, "resumeSummary");
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(button->text(), "Hide Summary");
        // The reply says 11 although "Ada Lovelace" has 12 characters, so this proves that the
        // heading uses the reply's length and does not count the text.
        QCOMPARE(child<QPlainTextEdit>(s.section, "resumeSummaryText")->toPlainText(), "11 characters\n\nAda Lovelace");
        QTest::mouseClick(button, Qt::LeftButton);
        // Closing needs no request, so the text is compared at once, without polling.
        QCOMPARE(button->text(), "View Active Summary");
        QVERIFY(!child<QPlainTextEdit>(s.section, "resumeSummaryText")->isVisible());

        // The connection now drops. Opening again must ask the backend anew, and on failure the
        // button keeps its closed wording.
        rig.backend.setRoute("GET /resumes/summary", FakeResponse::hungUp());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(snackText(s.section).startsWith("Could not load summary: "));
        QCOMPARE(button->text(), "View Active Summary");
    }
};

QTEST_MAIN(ResumeSectionTest)
#include "resume_section_test.moc"
