/*
 * Turns the search field and the export menu into signals; it neither searches nor writes a file
 * itself. Every change of the text, also by the clear button, goes out at once as queryChanged,
 * and both menu entries share exportRequested, where true means all scans.
 */
#include "screens/results/results_toolbar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "present/search_match.h"

ResultsToolbar::ResultsToolbar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("resultsToolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("resultsSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search subject, sender, summary, jobs, companies"));
    m_search->setAccessibleName(QStringLiteral("Search emails"));
    m_search->setClearButtonEnabled(true);
    m_search->setMaxLength(SearchMatch::maxQueryLength);
    row->addWidget(m_search, 1);
    connect(m_search, &QLineEdit::textChanged, this, &ResultsToolbar::queryChanged);

    m_export = new QPushButton(QStringLiteral("Export CSV…"), this);
    m_export->setObjectName(QStringLiteral("exportCsv"));
    m_export->setProperty("oauth", true);
    m_export->setProperty("withMenu", true);
    auto* menu = new QMenu(m_export);
    QAction* displayed = menu->addAction(QStringLiteral("Displayed scan"));
    displayed->setObjectName(QStringLiteral("exportDisplayed"));
    QAction* all = menu->addAction(QStringLiteral("All scans"));
    all->setObjectName(QStringLiteral("exportAll"));
    connect(displayed, &QAction::triggered, this, [this] { emit exportRequested(false); });
    connect(all, &QAction::triggered, this, [this] { emit exportRequested(true); });
    // With a menu set, pressing the button opens it, so nothing is connected to the button's own
    // click.
    m_export->setMenu(menu);
    row->addWidget(m_export);
}

void ResultsToolbar::focusSearch() {
    m_search->setFocus(Qt::ShortcutFocusReason);
    // Selects the old query so that the next key typed replaces it whole.
    m_search->selectAll();
}
