/*
 * Shows one mail account's settings as editable text, tests the connection with what is typed, and
 * lets folders be picked from a list the backend supplies. The constructor builds the widgets,
 * fills them, then draws heading and test result. From then on the line edits hold the values, and
 * fields() reads them afresh. A test keeps its state in m_result, and button and banner are
 * redrawn from it, first as Testing and again when the answer comes. Folder browsing also goes
 * through runQuery, but its dialogs belong to the window, so QPointer guards whatever may vanish
 * first.
 */
#include "screens/settings/account_editor.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/plain_label.h"
#include "components/spinner.h"
#include "platform/seams.h"
#include "screens/run_query.h"
#include "screens/settings/form_parts.h"
#include "services/api_client.h"
#include "services/precise_sleep.h"
#include "theme/theme.h"

using namespace std::chrono_literals;

namespace {

// The short pause lets the "Testing…" state show even when the answer is immediate.
QCoro::Task<QJsonObject> askForTest(ApiClient& api, int index, QString address, QString password, QString host,
                                    int port) {
    // The texts are taken by value because the coroutine is suspended here while the caller's
    // temporaries go away. `api` is a reference and has to live until the answer is in.
    co_await sleepPrecisely(80ms);
    // The client wants the password last, while this function takes it before the host; mind the
    // order when adding a parameter.
    co_return co_await api.testAccountConnection(index, address, host, port, password);
}

// Builds the banner from top to bottom: title, body, then a link and a note when there are any.
// `parent` owns the returned box, but the caller still has to put it into a layout.
QWidget* bannerWidget(const AccountForm::Banner& shown, const QColor& colour, UrlOpener& urls, QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("accountBanner"));
    // The selector names the box, so the border and background are not inherited by the labels
    // inside it.
    box->setStyleSheet(QStringLiteral("#accountBanner { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(cssColor(withOpacity(colour, 0.1)), cssColor(withOpacity(colour, 0.35))));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(12, 10, 12, 10);
    auto* title = new PlainLabel(shown.title, box);
    title->setObjectName(QStringLiteral("accountBannerTitle"));
    title->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(cssColor(colour)));
    auto* body = new PlainLabel(shown.body, box);
    body->setObjectName(QStringLiteral("accountBannerBody"));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(title);
    rows->addWidget(body);
    if (shown.link) {
        auto* link = new QPushButton(shown.link->text, box);
        link->setObjectName(QStringLiteral("accountBannerLink"));
        link->setProperty("textButton", true);
        link->setCursor(Qt::PointingHandCursor);
        // The address is copied because `shown` belongs to the caller and is gone by the time of a
        // click. `urls` is held by reference and must outlive the button.
        const QUrl url = shown.link->url;
        QObject::connect(link, &QPushButton::clicked, box, [&urls, url] { urls.open(url); });
        rows->addWidget(link, 0, Qt::AlignLeft);
    }
    if (!shown.note.isEmpty()) {
        auto* note = FormParts::note(shown.note, box);
        note->setObjectName(QStringLiteral("accountBannerNote"));
        rows->addWidget(note);
    }
    return box;
}

}  // namespace

AccountEditor::AccountEditor(const AccountForm::Fields& fields, int index, int backendIndex, ApiClient& api,
                             UrlOpener& urls, QWidget* parent)
    : QWidget(parent),
      m_api(api),
      m_urls(urls),
      m_index(index),
      m_backendIndex(backendIndex),
      m_loadedIndex(fields.loadedIndex) {
    setObjectName(QStringLiteral("accountEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    // Left empty here, as the heading depends on fields that buildCard() has yet to create.
    m_heading = FormParts::heading(QString(), this);
    m_heading->setObjectName(QStringLiteral("accountHeading"));
    auto* remove = new QPushButton(QStringLiteral("Remove"), this);
    remove->setObjectName(QStringLiteral("accountRemove"));
    remove->setProperty("textButton", true);
    remove->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(FixedColors::alertRed)));
    top->addWidget(m_heading, 1);
    top->addWidget(remove);
    column->addLayout(top);
    column->addWidget(buildCard());

    // The texts go in before textChanged is connected, so filling the form does not redraw the
    // heading; one call below does it when all six are set.
    m_label->setText(fields.label);
    m_address->setText(fields.address);
    m_password->setText(fields.password);
    m_host->setText(fields.imapHost);
    m_port->setText(fields.imapPort);
    m_folders->setText(fields.folders);
    connect(m_label, &QLineEdit::textChanged, this, &AccountEditor::renderHeading);
    // The editor only reports the wish. Its owner takes it out of the list and deletes it.
    connect(remove, &QPushButton::clicked, this, &AccountEditor::removeRequested);
    connect(m_test, &QPushButton::clicked, this, &AccountEditor::testConnection);
    renderHeading();
    // With no result yet this draws no banner, but it is still needed: buildCard() creates the
    // test button without a text.
    renderResult();
}

QWidget* AccountEditor::buildCard() {
    // This call also sets m_cardRows, which the fields below and later the banner are added to, so
    // it has to come first.
    QFrame* card = FormParts::card(this, &m_cardRows);
    m_label = FormParts::field(QStringLiteral("Label"), QStringLiteral("accountLabel"), card, m_cardRows);
    m_address = FormParts::field(QStringLiteral("Email address"), QStringLiteral("accountAddress"), card, m_cardRows);
    m_password =
        FormParts::field(QStringLiteral("Password"), QStringLiteral("accountPassword"), card, m_cardRows, true);
    m_password->setPlaceholderText(QStringLiteral("App-specific password recommended"));

    // Host and port each get a column of their own, so that each caption stays above its field
    // while the two sit side by side. The host takes the spare width.
    auto* hostRow = new QHBoxLayout;
    auto* hostColumn = new QVBoxLayout;
    auto* portColumn = new QVBoxLayout;
    m_host = FormParts::field(QStringLiteral("IMAP host"), QStringLiteral("accountHost"), card, hostColumn);
    m_port = FormParts::field(QStringLiteral("Port"), QStringLiteral("accountPort"), card, portColumn);
    m_port->setFixedWidth(90);
    // This is a hint for on-screen keyboards. The port stays text in fields() and becomes a number
    // through AccountForm::port when a test starts.
    m_port->setInputMethodHints(Qt::ImhDigitsOnly);
    hostRow->addLayout(hostColumn, 1);
    hostRow->addLayout(portColumn);
    m_cardRows->addLayout(hostRow);

    auto* foldersRow = new QHBoxLayout;
    auto* foldersColumn = new QVBoxLayout;
    m_folders =
        FormParts::field(QStringLiteral("Folders to scan"), QStringLiteral("accountFolders"), card, foldersColumn);
    m_folders->setPlaceholderText(QStringLiteral("Comma-separated — tap Browse to see available folders"));
    auto* browse = FormParts::outlinedButton(QStringLiteral("Browse…"), QStringLiteral("accountBrowse"), card);
    foldersRow->addLayout(foldersColumn, 1);
    // Aligned to the bottom so that the button sits beside the line edit and not beside the
    // caption above it.
    foldersRow->addWidget(browse, 0, Qt::AlignBottom);
    m_cardRows->addLayout(foldersRow);
    connect(browse, &QPushButton::clicked, this, &AccountEditor::browseFolders);

    m_cardRows->addWidget(FormParts::divider(card));
    m_test = FormParts::outlinedButton(QString(), QStringLiteral("accountTest"), card);
    // The spinner is a child of the button placed by hand, outside any layout. At x = 12 and 16
    // wide it ends at 28, and renderResult() indents the label to make room for it.
    m_testSpinner = new Spinner(16, m_test);
    m_testSpinner->move(12, 12);
    m_cardRows->addWidget(m_test, 0, Qt::AlignLeft);
    return card;
}

// The texts are returned as typed, without trimming. The values are matched to AccountForm::Fields
// by position, and the loaded index is handed back unchanged so that the account can still be told
// apart after edits.
AccountForm::Fields AccountEditor::fields() const {
    return {m_label->text(), m_address->text(), m_password->text(), m_host->text(),
            m_port->text(),  m_folders->text(), m_loadedIndex};
}

// Only the position on screen changes. m_backendIndex stays, so after the second of three loaded
// accounts is removed, the third has index 1 here but still asks the backend about 2.
void AccountEditor::setIndex(int index) {
    m_index = index;
    renderHeading();
}

void AccountEditor::renderHeading() {
    m_heading->setText(AccountForm::heading(fields(), m_index));
}

// Redraws button and banner from m_result alone, so every change of m_result must be followed by a
// call to this.
void AccountEditor::renderResult() {
    const AccountForm::TestButton button = AccountForm::testButton(m_result);
    m_test->setText(button.spinning ? QStringLiteral("      ") + button.label : button.label);
    // The accessible name leaves out the leading spaces that only make room for the spinner.
    m_test->setAccessibleName(button.label);
    m_test->setEnabled(button.enabled);
    m_test->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(button.colour)));
    m_testSpinner->setVisible(button.spinning);
    // The old banner is deleted once control is back in the event loop, and the pointer is cleared
    // now so that the early returns below leave no banner recorded.
    if (m_banner) m_banner->deleteLater();
    m_banner = nullptr;
    if (!m_result) return;
    const std::optional<AccountForm::Banner> shown = AccountForm::banner(*m_result, m_host->text());
    if (!shown) return;
    // A banner either brings its own colour or asks for the theme's secondary text colour, which
    // is looked up at each redraw.
    const QColor colour = shown->secondaryColour ? themeOf(this).color(Role::TextSecondary) : shown->colour;
    m_banner = bannerWidget(*shown, colour, m_urls, m_cardRows->parentWidget());
    m_cardRows->addWidget(m_banner);
}

// Runs in two steps: the Testing state is drawn at once, then one of the two callbacks replaces it
// with the outcome.
void AccountEditor::testConnection() {
    m_result = AccountForm::Result{AccountForm::Status::Testing, {}};
    renderResult();
    // A snapshot of the form: typing while the test runs does not alter the request. Surrounding
    // spaces are trimmed for the request only, and the fields keep them.
    const AccountForm::Fields typed = fields();
    runQuery<QJsonObject>(
        this,
        askForTest(m_api, m_backendIndex, typed.address.trimmed(), typed.password.trimmed(), typed.imapHost.trimmed(),
                   AccountForm::port(typed.imapPort)),
        [this](const QString& failure) {
            // A request that failed as such becomes a result too, so both outcomes are drawn the
            // same way.
            m_result = AccountForm::failedRequest(failure);
            renderResult();
        },
        [this](QJsonObject answer) {
            m_result = AccountForm::resultOf(answer);
            renderResult();
        });
}

void AccountEditor::browseFolders() {
    // A second click can land before the modal dialog takes the input: the list already on its way
    // will answer it, and its dialog must stay the one that closes.
    if (m_connecting && m_connecting->isVisible()) return;
    // The window is the parent, so deleting the editor does not delete this dialog; the connection
    // at the end closes it in that case.
    m_connecting = new QDialog(window());
    m_connecting->setObjectName(QStringLiteral("foldersConnecting"));
    m_connecting->setPalette(window()->palette());
    // Closing deletes the dialog, and the QPointer m_connecting then turns null by itself, which
    // the check above relies on.
    m_connecting->setAttribute(Qt::WA_DeleteOnClose);
    m_connecting->setModal(true);
    m_connecting->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* rows = new QHBoxLayout(m_connecting);
    rows->addWidget(new Spinner(20, m_connecting));
    rows->addWidget(new PlainLabel(QStringLiteral("Connecting…"), m_connecting));
    m_connecting->show();
    const auto closeConnecting = [this] {
        if (m_connecting) m_connecting->close();
    };
    // A copy is needed because `destroyed` is emitted from QObject's destructor, when the editor's
    // own members, m_connecting among them, are already gone.
    QPointer<QDialog> connecting = m_connecting;
    runQuery<QStringList>(
        this, m_api.getAccountFolders(m_backendIndex),
        [this, closeConnecting](const QString& failure) {
            // The waiting dialog is modal, so it is closed before the notice or the next dialog
            // appears.
            closeConnecting();
            FormParts::notice(this, QStringLiteral("Could not list folders: ") + failure, FormParts::noticeRed);
        },
        [this, closeConnecting](QStringList folders) {
            closeConnecting();
            showFolders(folders);
        });
    // An editor removed while the list is on its way takes no dialog with it into the void.
    connect(this, &QObject::destroyed, connecting, [connecting] {
        if (connecting) connecting->close();
    });
}

// Ticks work on a copy of the folder list, and the text field changes only on Apply; Cancel leaves
// it as it was.
void AccountEditor::showFolders(const QStringList& folders) {
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("availableFolders"));
    dialog->setPalette(window()->palette());
    dialog->setWindowTitle(QStringLiteral("Available Folders"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    auto* rows = new QVBoxLayout(dialog);
    auto* title = FormParts::heading(QStringLiteral("Available Folders"), dialog);
    rows->addWidget(title);
    rows->addWidget(FormParts::note(QStringLiteral("Tick the folders you want Quillory to scan."), dialog));
    // Shared by the checkboxes and the Apply handler, which run long after this method has
    // returned. It starts from the typed list, so a typed folder the server did not report is in
    // it too, though it gets no checkbox.
    auto selection = std::make_shared<QStringList>(AccountForm::folderList(m_folders->text()));
    for (const QString& folder : folders) {
        auto* box = new QCheckBox(folder, dialog);
        box->setObjectName(QStringLiteral("folder:") + folder);
        // Set before `toggled` is connected, so the initial ticks do not change the selection.
        box->setChecked(selection->contains(folder));
        connect(box, &QCheckBox::toggled, dialog,
                [selection, folder](bool ticked) { *selection = AccountForm::toggled(*selection, folder, ticked); });
        rows->addWidget(box);
    }
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("foldersCancel"));
    QPushButton* apply = buttons->addButton(QStringLiteral("Apply"), QDialogButtonBox::AcceptRole);
    apply->setObjectName(QStringLiteral("foldersApply"));
    rows->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The dialog belongs to the window and can outlast the editor, so the field is checked again
    // on Apply.
    QPointer<QLineEdit> field = m_folders;
    connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, field, selection] {
        // Replaces the whole text: a selection of INBOX and Work is written as "INBOX, Work".
        if (field) field->setText(selection->join(QStringLiteral(", ")));
        dialog->accept();
    });
    // Returns at once, which is why the handlers capture what they need by value.
    dialog->open();
}
