#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include "services/cloud/cloud_auth.h"
#include "services/cloud/cloud_config.h"
#include "services/cloud/session_store.h"
#include "skip_report.h"

// A private cloud stack (PostgreSQL + the emulator) from tools/cloud-emulator/start, ended with
// tools/cloud-emulator/stop, which stops exactly the PIDs the start recorded.
class EmulatorStack {
public:
    explicit EmulatorStack(const QStringList& emulatorArguments = {});
    ~EmulatorStack();
    EmulatorStack(const EmulatorStack&) = delete;
    EmulatorStack& operator=(const EmulatorStack&) = delete;

    bool isRunning() const { return !m_values.value(QStringLiteral("CLOUD_EMULATOR_DIR")).isEmpty(); }
    const QString& failure() const { return m_failure; }
    CloudConfig config() const;
    qint64 emulatorPid() const { return m_values.value(QStringLiteral("CLOUD_EMULATOR_PID")).toLongLong(); }
    void stop();

private:
    QMap<QString, QString> m_values;
    QString m_failure;
};

// Whether a Secret Service answers on the session bus (scripts/test starts a private one).
bool secretServiceAvailable();

// A fresh e-mail address for the emulator.
QString uniqueEmail(const QString& prefix = QStringLiteral("user"));

// One machine's cloud client: its own credential-store entry and preferences file.
struct CloudMachine {
    CloudMachine(const CloudConfig& config, const QString& service, const QString& settingsFile,
                 CloudAuthTiming timing = {}, CloudAuth::Clock clock = &QDateTime::currentDateTimeUtc);

    SessionStore store;
    CloudAuth auth;
    QList<AuthState> events;  // every state the stream delivered, the first one included
};

// A credential-store service name of its own for one test, and a preferences file in a temp folder.
struct MachinePlaces {
    MachinePlaces();
    QTemporaryDir folder;
    QString service;
    QString settingsFile() const;
};

// Follows the browser part of the sign-in: GET the authorisation address and every redirect
// until one leads to `redirectTo`; yields that final address (with ?code=…), or an empty URL.
QUrl followBrowserSignIn(const QUrl& authorizationUrl, const QString& redirectTo);

// The secret stored under `key` in the credential store's `service`, empty when there is none.
QString storedSecret(const QString& service, const QString& key);
