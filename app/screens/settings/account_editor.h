#pragma once

#include <QFrame>
#include <QPointer>
#include <optional>

#include "present/account_form.h"

class ApiClient;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class Spinner;
class UrlOpener;

// One mailbox account's form: heading with "Remove", the six fields, "Test Connection" with its
// result banner, and the folder browser. The result belongs to the editor and ends with it; an
// answer that arrives after the editor was removed is dropped.
class AccountEditor : public QWidget {
    Q_OBJECT

public:
    // `backendIndex`: the position the backend knows the account by (its loaded position; for an
    // account added since, one past every saved account, which the backend does not know).
    AccountEditor(const AccountForm::Fields& fields, int index, int backendIndex, ApiClient& api, UrlOpener& urls,
                  QWidget* parent = nullptr);

    AccountForm::Fields fields() const;
    void setIndex(int index);
    const std::optional<AccountForm::Result>& result() const { return m_result; }
    void testConnection();
    void browseFolders();

Q_SIGNALS:
    void removeRequested();

private:
    QWidget* buildCard();
    void renderHeading();
    void renderResult();
    void showFolders(const QStringList& folders);

    ApiClient& m_api;
    UrlOpener& m_urls;
    int m_index;
    int m_backendIndex;
    int m_loadedIndex;
    std::optional<AccountForm::Result> m_result;
    QLabel* m_heading = nullptr;
    QLineEdit* m_label = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_folders = nullptr;
    QPushButton* m_test = nullptr;
    Spinner* m_testSpinner = nullptr;
    QVBoxLayout* m_cardRows = nullptr;
    QPointer<QWidget> m_banner;
    QPointer<QDialog> m_connecting;
};
