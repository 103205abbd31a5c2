#pragma once

#include <QJsonObject>
#include <QTemporaryDir>

#include "fake_backend.h"
#include "services/cloud/cloud_auth.h"
#include "services/cloud/session_store.h"

// A sign-in service stand-in (the GoTrue subset the login screen uses) with its CloudAuth. The
// session store gets a service name of its own and a preferences file in a temp folder.
struct FakeCloud {
    FakeCloud();

    // A session answer for a user with these fields (id "user-1" unless given).
    static FakeResponse session(const QJsonObject& user);
    // Password sign-in and code exchange both answer with this user's session.
    void acceptSignIn(const QJsonObject& user);
    // A published user, as the badge reads it.
    static CloudUser user(const QJsonObject& json) { return CloudUser::fromJson(json); }

    QTemporaryDir folder;
    FakeBackend server;
    SessionStore store;
    CloudAuth auth;
};
