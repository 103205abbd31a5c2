/*
 * Keeps a list of account editors and shows either that list or an introduction when it is empty.
 * Loading, adding and removing all change m_editors and then call render(), which decides what is
 * visible. Each editor has two numbers: its position on screen, renumbered after a removal, and
 * the backend's index, fixed when the editor is created. The layout m_list holds the editors in
 * the same order as m_editors.
 */
#include "screens/settings/account_section.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/plain_label.h"
#include "screens/settings/account_editor.h"
#include "screens/settings/form_parts.h"
#include "theme/theme.h"

namespace {

// The spaces pad each example to 25 characters, so the arrows line up in the monospace font set
// below.
const QStringList folderExamples{
    QStringLiteral("INBOX                    ← standard inbox"),
    QStringLiteral("INBOX, INBOX/Jobs        ← inbox + subfolder"),
    QStringLiteral("[Gmail]/All Mail         ← Gmail all mail"),
    QStringLiteral("[Gmail]/All Mail, INBOX  ← Gmail, multiple"),
};

}  // namespace

AccountSection::AccountSection(ApiClient& api, UrlOpener& urls, QWidget* parent)
    : QWidget(parent), m_api(api), m_urls(urls) {
    setObjectName(QStringLiteral("accountSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_empty = buildEmptyState();
    column->addWidget(m_empty);
    m_list = new QVBoxLayout;
    m_list->setSpacing(16);
    column->addLayout(m_list);
    // Created once and only shown or hidden afterwards, as is the empty state; render() at the end
    // sets both for the start without accounts.
    m_addAnother =
        FormParts::outlinedButton(QStringLiteral("Add Another Account"), QStringLiteral("accountAddAnother"), this);
    column->addWidget(m_addAnother, 0, Qt::AlignLeft);
    connect(m_addAnother, &QPushButton::clicked, this, &AccountSection::addAccount);
    render();
}

QWidget* AccountSection::buildEmptyState() {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("accountsEmpty"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(FormParts::heading(QStringLiteral("Email Accounts"), box));
    QVBoxLayout* rows = nullptr;
    column->addWidget(FormParts::card(box, &rows));
    // The frame went straight into the column, so it is fetched back as the owner of the rows
    // layout.
    QWidget* card = rows->parentWidget();
    auto* title = new PlainLabel(QStringLiteral("No email accounts added yet"), card);
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    rows->addWidget(title);
    rows->addWidget(FormParts::note(QStringLiteral("Add the email accounts you want Quillory to scan."), card));
    rows->addWidget(FormParts::note(QStringLiteral("Use an app-specific password for Gmail and iCloud."), card));
    rows->addWidget(new PlainLabel(QStringLiteral("Folder format examples:"), card));
    auto* examples = new PlainLabel(folderExamples.join(QLatin1Char('\n')), card);
    examples->setObjectName(QStringLiteral("folderExamples"));
    examples->setTextInteractionFlags(Qt::TextSelectableByMouse);
    examples->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 12px;"));
    rows->addWidget(examples);
    rows->addWidget(FormParts::note(QStringLiteral("Use the Browse… button to see your exact folder names."), card));
    auto* add = FormParts::outlinedButton(QStringLiteral("Add Email Account"), QStringLiteral("accountAddFirst"), card);
    connect(add, &QPushButton::clicked, this, &AccountSection::addAccount);
    rows->addWidget(add, 0, Qt::AlignLeft);
    return box;
}

// Replaces all editors, and with them any text not yet collected through accounts().
void AccountSection::setAccounts(const QList<AccountForm::Fields>& accounts) {
    for (AccountEditor* editor : std::as_const(m_editors)) editor->deleteLater();
    m_editors.clear();
    // Both counters have to be set before append() runs, since it works out backend indexes from
    // them.
    m_loadedCount = static_cast<int>(accounts.size());
    m_added = 0;
    for (const AccountForm::Fields& fields : accounts) append(fields);
    render();
}

// Reads the editors in screen order, so the result includes edits, additions and removals made
// since loading.
QList<AccountForm::Fields> AccountSection::accounts() const {
    QList<AccountForm::Fields> all;
    for (const AccountEditor* editor : m_editors) all.append(editor->fields());
    return all;
}

void AccountSection::addAccount() {
    // The limit is checked here as well as in render(), because this method is public and can be
    // called without the button.
    if (m_editors.size() >= AccountForm::maxAccounts) return;
    append(AccountForm::Fields{});
    render();
}

void AccountSection::append(const AccountForm::Fields& fields) {
    // A loaded account keeps its index. Others are numbered after the loaded ones: with two
    // loaded, the first added gets 2 and the next 3. m_added does not go down on removal, so a
    // number is not given out twice between two loads.
    const int backendIndex = fields.loadedIndex >= 0 ? fields.loadedIndex : m_loadedCount + m_added++;
    auto* editor = new AccountEditor(fields, static_cast<int>(m_editors.size()), backendIndex, m_api, m_urls, this);
    connect(editor, &AccountEditor::removeRequested, this, [this, editor] { remove(editor); });
    m_editors.append(editor);
    m_list->addWidget(editor);
}

void AccountSection::remove(AccountEditor* editor) {
    m_editors.removeOne(editor);
    m_list->removeWidget(editor);
    // Deletion waits for the event loop because the click that led here comes from a button inside
    // this editor. Hiding it makes it disappear at once.
    editor->hide();
    editor->deleteLater();
    // Closes the gap in the numbering: after index 1 of 0, 1, 2 is removed, the last editor
    // becomes 1 and redraws its heading.
    for (qsizetype i = 0; i < m_editors.size(); ++i) m_editors.at(i)->setIndex(static_cast<int>(i));
    render();
}

void AccountSection::render() {
    // With no editors only the introduction shows, which has an add button of its own. At the
    // maximum neither is visible.
    m_empty->setVisible(m_editors.isEmpty());
    m_addAnother->setVisible(!m_editors.isEmpty() && m_editors.size() < AccountForm::maxAccounts);
}
