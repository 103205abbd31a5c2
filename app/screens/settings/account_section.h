#pragma once

#include <QList>
#include <QWidget>

#include "present/account_form.h"

class AccountEditor;
class ApiClient;
class QPushButton;
class QVBoxLayout;
class UrlOpener;

// The mailbox accounts of the settings form: the empty state with its folder examples, one editor
// per account, and the add button while there are fewer than eight.
class AccountSection : public QWidget {
    Q_OBJECT

public:
    AccountSection(ApiClient& api, UrlOpener& urls, QWidget* parent = nullptr);

    // Rebuilds every editor; their connection results go with the old ones.
    void setAccounts(const QList<AccountForm::Fields>& accounts);
    QList<AccountForm::Fields> accounts() const;
    const QList<AccountEditor*>& editors() const { return m_editors; }
    void addAccount();

private:
    QWidget* buildEmptyState();
    void append(const AccountForm::Fields& fields);
    void remove(AccountEditor* editor);
    void render();

    ApiClient& m_api;
    UrlOpener& m_urls;
    QList<AccountEditor*> m_editors;
    int m_loadedCount = 0;
    int m_added = 0;
    QWidget* m_empty = nullptr;
    QVBoxLayout* m_list = nullptr;
    QPushButton* m_addAnother = nullptr;
};
