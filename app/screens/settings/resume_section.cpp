/*
 * Shows the backend's resume list in a card and turns each user action into a backend call
 * followed by a fresh fetch. Control runs in a loop: an action starts an asynchronous request, its
 * callback updates the member state or calls reload(), and render() redraws the widgets from that
 * state. The list is not edited locally; a new, activated or removed resume appears once the
 * backend's answer replaces m_resumes. Adding takes three steps, from the file dialog to a label
 * dialog to the upload, and the busy flag keeps the Add button disabled during the last one.
 */
#include "screens/settings/resume_section.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/pill_badge.h"
#include "components/plain_label.h"
#include "components/spinner.h"
#include "present/resume_text.h"
#include "screens/run_action.h"
#include "screens/run_query.h"
#include "screens/settings/form_parts.h"
#include "services/api_client.h"
#include "theme/theme.h"

namespace {

// Runs as a coroutine, so path and label are taken by value: references to a caller's strings
// could dangle once the first co_await suspends. The ApiClient is held by reference and must
// outlive the task. A file that cannot be opened ends the task with an exception before any
// request is sent.
QCoro::Task<void> uploadAndRegister(ApiClient& api, QString path, QString label) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("Could not read ") + path);
    const QByteArray bytes = file.readAll();
    // The upload has to come first, because the stored location it returns is what addResume
    // registers under the label. The local path never reaches the backend; only its file name and
    // the bytes do.
    const QString stored = co_await api.uploadResume(QFileInfo(path).fileName(), bytes);
    co_await api.addResume(label, stored);
}

QString rowStyle(const QString& name, const QColor& tint) {
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
        .arg(name, cssColor(withOpacity(tint, 0.08)), cssColor(withOpacity(tint, 0.3)));
}

}  // namespace

// Builds every widget once, then draws the initial state and asks for the list. Later changes go
// through render(), which refills the row layout and switches the fixed widgets on or off.
ResumeSection::ResumeSection(ApiClient& api, Seams seams, QWidget* parent)
    : QWidget(parent), m_api(api), m_seams(seams) {
    setObjectName(QStringLiteral("resumeSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(FormParts::heading(QStringLiteral("Resumes"), this));
    QVBoxLayout* card = nullptr;
    column->addWidget(FormParts::card(this, &card));
    // FormParts::card hands back the card's inner layout, and the widget carrying that layout
    // becomes the parent of everything placed in it.
    QWidget* body = card->parentWidget();

    m_list = new QWidget(body);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    card->addWidget(m_list);

    auto* progressRow = new QHBoxLayout;
    m_progress = new Spinner(20, body);
    m_progress->setObjectName(QStringLiteral("resumeProgress"));
    m_progressText = FormParts::note(QString(), body);
    progressRow->addWidget(m_progress);
    progressRow->addWidget(m_progressText, 1);
    card->addLayout(progressRow);

    auto* buttons = new QHBoxLayout;
    m_add = FormParts::outlinedButton(QStringLiteral("Add Resume…"), QStringLiteral("resumeAdd"), body);
    // Created without a caption because render() chooses between the "View" and "Hide" wording
    // from m_summaryShown.
    m_summaryButton = FormParts::outlinedButton(QString(), QStringLiteral("resumeSummary"), body);
    buttons->addWidget(m_add);
    buttons->addWidget(m_summaryButton);
    buttons->addStretch(1);
    card->addLayout(buttons);

    m_summaryBox = new QWidget(body);
    auto* summaryColumn = new QVBoxLayout(m_summaryBox);
    summaryColumn->setContentsMargins(0, 0, 0, 0);
    summaryColumn->addWidget(FormParts::divider(m_summaryBox));
    summaryColumn->addWidget(new PlainLabel(QStringLiteral("What Claude sees from your active resume:"), m_summaryBox));
    m_summary = new QPlainTextEdit(m_summaryBox);
    m_summary->setObjectName(QStringLiteral("resumeSummaryText"));
    m_summary->setReadOnly(true);
    m_summary->setMinimumHeight(220);
    m_summary->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 12px;"));
    summaryColumn->addWidget(m_summary);
    card->addWidget(m_summaryBox);

    connect(m_add, &QPushButton::clicked, this, &ResumeSection::addResume);
    connect(m_summaryButton, &QPushButton::clicked, this, &ResumeSection::toggleSummary);
    // m_loading starts out true, so this first pass shows the spinner and no rows while the
    // request below is under way.
    render();
    reload();
}

// Does not set m_loading again, so a reload after an action leaves the present rows on screen
// until the answer arrives instead of blanking the list. Both outcomes emit loaded(), which lets a
// listener wait for the end of a load without knowing whether it succeeded.
void ResumeSection::reload() {
    runQuery<QList<ResumeEntry>>(
        this, m_api.getResumes(),
        [this](const QString&) {
            // The failure text is dropped and m_resumes stays as it was, so a failed refresh keeps
            // the last list received.
            m_loading = false;
            render();
            emit loaded();
        },
        [this](QList<ResumeEntry> resumes) {
            // The answer replaces the whole list, so references into the old m_resumes do not
            // survive this line.
            m_resumes = std::move(resumes);
            m_loading = false;
            render();
            emit loaded();
        });
}

void ResumeSection::addResume() {
    const QString path = m_seams.files.openFile(this, QStringLiteral("Add Resume"), QStringLiteral("PDF (*.pdf)"));
    // An empty path means no file was chosen, so nothing further happens.
    if (path.isEmpty()) return;
    askForLabel(path);
}

// Opens the dialog without blocking and returns. The upload is started from the accepted handler,
// which is why path and the suggestion are captured by value there.
void ResumeSection::askForLabel(const QString& path) {
    const QString suggested = ResumeText::suggestedLabel(QFileInfo(path).fileName());
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("resumeLabelDialog"));
    dialog->setPalette(window()->palette());
    dialog->setWindowTitle(QStringLiteral("Name this resume"));
    // The dialog deletes itself once accepted or rejected; no member keeps a pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    auto* rows = new QVBoxLayout(dialog);
    rows->addWidget(FormParts::heading(QStringLiteral("Name this resume"), dialog));
    QLineEdit* label =
        FormParts::field(QStringLiteral("Label (e.g. IT Manager)"), QStringLiteral("resumeLabel"), dialog, rows);
    label->setText(suggested);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("resumeLabelCancel"));
    QPushButton* add = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    add->setObjectName(QStringLiteral("resumeLabelAdd"));
    add->setDefault(true);
    rows->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The dialog's parent is the window, not this section, so it can still be open after the
    // section has been destroyed. The guarded pointer turns null in that case and the upload is
    // skipped.
    QPointer<ResumeSection> self(this);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [self, dialog, label, suggested, path] {
        // The text is read before accept(), since closing the dialog schedules it and its line
        // edit for deletion.
        const QString chosen = ResumeText::chosenLabel(label->text(), suggested);
        dialog->accept();
        if (self) self->upload(path, chosen);
    });
    dialog->open();
    label->setFocus();
}

// Refuses a file name that is already listed, then marks the section busy and runs the upload.
// Success and failure both end in done(), so the busy state is left either way.
void ResumeSection::upload(const QString& path, const QString& label) {
    // The backend keeps uploads under their file name: a second file of the same name would replace
    // the listed resume's PDF before the registration is refused.
    const QString fileName = QFileInfo(path).fileName();
    for (const ResumeEntry& entry : std::as_const(m_resumes)) {
        // The folder plays no part in the comparison: with a listed entry whose filename() is
        // "cv.pdf", choosing "/other/cv.pdf" stops here before anything is sent.
        if (entry.filename() == fileName) {
            FormParts::notice(this, QStringLiteral("Error: A resume with that path already exists."),
                              FormParts::noticeRed);
            return;
        }
    }
    // Must be set before render(), which reads it to disable Add and to show the spinner with its
    // text.
    m_busy = true;
    m_progressText->setText(QStringLiteral("Adding ") + QFileInfo(path).fileName() + QStringLiteral("…"));
    render();
    // Clears the flag before drawing, otherwise Add would stay disabled. The reload also follows a
    // failure, because the upload may have reached the backend before the registration failed.
    const auto done = [this] {
        m_busy = false;
        render();
        reload();
    };
    runAction(
        this, uploadAndRegister(m_api, path, label),
        [this, done](const QString& failure) {
            FormParts::notice(this, QStringLiteral("Error: ") + failure, FormParts::noticeRed);
            done();
        },
        done);
}

// Changes nothing locally. The active mark moves when the reloaded list says so, and after a
// failure the rows stay as they are without a notice.
void ResumeSection::setActive(const ResumeEntry& entry) {
    runAction(
        this, m_api.setActiveResume(entry.label, entry.path), [](const QString&) {}, [this] { reload(); });
}

// Asks for confirmation first; a refusal returns before any request. The label is for the
// question, while the path identifies the entry to the backend.
void ResumeSection::remove(const ResumeEntry& entry) {
    if (!m_seams.messages.confirm(this, QStringLiteral("Remove resume?"), ResumeText::removeQuestion(entry.label),
                                  QStringLiteral("Remove")))
        return;
    runAction(
        this, m_api.removeResume(entry.path),
        [this](const QString& failure) {
            FormParts::notice(this, QStringLiteral("Could not remove resume: ") + failure, FormParts::noticeDarkRed);
        },
        [this] { reload(); });
}

// Hiding is immediate, showing needs a request. The text is discarded on hiding, so the next
// showing fetches it again and can reflect a resume activated in the meantime.
void ResumeSection::toggleSummary() {
    if (m_summaryShown) {
        m_summaryShown = false;
        m_summaryText.reset();
        render();
        return;
    }
    // Disabled until the answer arrives so that a second click cannot start another request; both
    // callbacks have to enable it again.
    m_summaryButton->setEnabled(false);
    runQuery<QJsonObject>(
        this, m_api.getResumeSummary(),
        [this](const QString& failure) {
            m_summaryButton->setEnabled(true);
            FormParts::notice(this, QStringLiteral("Could not load summary: ") + failure, FormParts::noticeRed);
        },
        [this](QJsonObject answer) {
            m_summaryButton->setEnabled(true);
            m_summaryText = ResumeText::summaryText(answer);
            m_summaryShown = true;
            render();
        });
}

QWidget* ResumeSection::emptyState() {
    auto* box = new QWidget(m_list);
    box->setObjectName(QStringLiteral("resumesEmpty"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 8, 0, 8);
    auto* title = new PlainLabel(QStringLiteral("No resume added yet"), box);
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    rows->addWidget(title, 0, Qt::AlignHCenter);
    // Each line is a separate label so that it can be centred by itself.
    for (const QString& line : {QStringLiteral("Add your resume PDF so Quillory can match"),
                                QStringLiteral("job listings against your skills and experience."),
                                QStringLiteral("Tap \"Add Resume…\" below to get started.")}) {
        rows->addWidget(FormParts::note(line, box), 0, Qt::AlignHCenter);
    }
    return box;
}

// Builds one entry's frame from a single classification. Missing gets red text and an explanation,
// Active a green tint and a badge, and Other the button to activate it; every kind can be removed.
QWidget* ResumeSection::row(const ResumeEntry& entry) {
    const ResumeText::Row kind = ResumeText::rowOf(entry);
    auto* line = new QFrame(m_list);
    line->setObjectName(QStringLiteral("resumeRow"));
    line->setAccessibleName(entry.label);
    if (kind == ResumeText::Row::Missing) line->setStyleSheet(rowStyle(line->objectName(), FixedColors::alertRed));
    if (kind == ResumeText::Row::Active) line->setStyleSheet(rowStyle(line->objectName(), FixedColors::successGreen));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(12, 8, 8, 8);
    const QString mark = kind == ResumeText::Row::Missing  ? QStringLiteral("⚠")
                         : kind == ResumeText::Row::Active ? QStringLiteral("◉")
                                                           : QStringLiteral("○");
    auto* icon = new PlainLabel(mark, line);
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    auto* label = new PlainLabel(entry.label, line);
    label->setObjectName(QStringLiteral("resumeLabelText"));
    if (kind == ResumeText::Row::Missing) {
        label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(FixedColors::alertRed)));
        // Copies the label's style, so it has to follow the line that sets it.
        icon->setStyleSheet(label->styleSheet());
    }
    if (kind == ResumeText::Row::Active) label->setStyleSheet(QStringLiteral("font-weight: 700;"));
    texts->addWidget(label);
    texts->addWidget(FormParts::note(entry.filename(), line));
    if (kind == ResumeText::Row::Missing) {
        auto* missing = FormParts::note(ResumeText::missingLine, line);
        missing->setObjectName(QStringLiteral("resumeMissing"));
        texts->addWidget(missing);
    }
    layout->addLayout(texts, 1);
    if (kind == ResumeText::Row::Active) {
        auto* pill = new PillBadge(QStringLiteral("Active"), Role::Success, line);
        pill->setObjectName(QStringLiteral("resumeActive"));
        layout->addWidget(pill);
    }
    if (kind == ResumeText::Row::Other) {
        auto* activate =
            FormParts::outlinedButton(QStringLiteral("Set Active"), QStringLiteral("resumeSetActive"), line);
        // The entry is captured by copy: the argument refers into m_resumes, which a reload
        // replaces while the button may still exist.
        connect(activate, &QPushButton::clicked, this, [this, entry] { setActive(entry); });
        layout->addWidget(activate);
    }
    auto* removeButton = new QPushButton(QStringLiteral("×"), line);
    removeButton->setObjectName(QStringLiteral("resumeRemove"));
    removeButton->setToolTip(QStringLiteral("Remove"));
    removeButton->setAccessibleName(QStringLiteral("Remove"));
    removeButton->setProperty("textButton", true);
    connect(removeButton, &QPushButton::clicked, this, [this, entry] { remove(entry); });
    layout->addWidget(removeButton);
    return line;
}

// Rebuilds the rows from scratch and sets the fixed widgets from the flags, so it can be called
// after any state change.
void ResumeSection::render() {
    // takeAt gives up the layout item but does not delete the widget in it, so the two are
    // disposed of separately.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater waits for the event loop, so the old row is hidden now to keep it from
            // showing beside the new ones. The delay also keeps a row's button alive if its own
            // click led here.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Before the first answer neither rows nor the empty state are added, so "No resume added yet"
    // does not flash up while the list is still unknown.
    if (!m_loading) {
        if (m_resumes.isEmpty()) m_rows->addWidget(emptyState());
        for (const ResumeEntry& entry : std::as_const(m_resumes)) m_rows->addWidget(row(entry));
    }
    // The spinner serves loading and uploading, but its text belongs to uploading: the first load
    // shows the spinner alone.
    m_progress->setVisible(m_loading || m_busy);
    m_progressText->setVisible(m_busy);
    m_add->setEnabled(!m_busy);
    m_summaryButton->setText(m_summaryShown ? QStringLiteral("Hide Summary") : QStringLiteral("View Active Summary"));
    m_summaryBox->setVisible(m_summaryShown && m_summaryText.has_value());
    // Sets the text only when it differs, because setPlainText would reset the reader's cursor and
    // scroll position on every redraw.
    if (m_summaryText && m_summary->toPlainText() != *m_summaryText) m_summary->setPlainText(*m_summaryText);
}
