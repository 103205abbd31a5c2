/*
 * Sets up a sign-in service for a test together with the CloudAuth that talks to it. The store's
 * file lies in the folder, and auth needs the server's address and the store, so the declaration
 * order folder, server, store, auth must stay. The constructor routes only logout; acceptSignIn
 * has to add the token route before a test expects a session.
 */
#include "fake_cloud.h"

#include <QDir>
#include <QJsonDocument>
#include <QUuid>

namespace {

CloudConfig configFor(const QUrl& url) {
    return CloudConfig{url, QStringLiteral("fake-publishable-key-0123456789012345678901234")};
}

}  // namespace

FakeCloud::FakeCloud()
    : store(QStringLiteral("com.merrowfield.quillory.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces),
            QDir(folder.path()).filePath(QStringLiteral("prefs.ini"))),
      auth(configFor(server.url()), store) {
    server.setRoute("POST /auth/v1/logout", FakeResponse::text(204, "application/json", {}));
}

FakeResponse FakeCloud::session(const QJsonObject& user) {
    QJsonObject withId = user;
    // Only a missing id is filled in; one given as null or empty is kept.
    if (!withId.contains(QStringLiteral("id"))) withId.insert(QStringLiteral("id"), QStringLiteral("user-1"));
    const QJsonObject answer{{QStringLiteral("access_token"), QStringLiteral("access")},
                             {QStringLiteral("refresh_token"), QStringLiteral("refresh")},
                             {QStringLiteral("token_type"), QStringLiteral("bearer")},
                             {QStringLiteral("expires_in"), 3600},
                             {QStringLiteral("user"), withId}};
    return FakeResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

void FakeCloud::acceptSignIn(const QJsonObject& user) {
    server.setRoute("POST /auth/v1/token", session(user));
}
