#pragma once

#include <QString>
#include <QUrl>

// Where the cloud project is: its URL and publishable key. Both empty means local mode: no
// sign-in, nothing to sync, the scout's tables in a local SQLite file.
struct CloudConfig {
    QUrl projectUrl;
    QString publishableKey;

    bool isLocalMode() const { return projectUrl.isEmpty() || publishableKey.isEmpty(); }

    // QUILLORY_SUPABASE_URL / QUILLORY_SUPABASE_KEY when set, else the build-time settings.
    static CloudConfig standard();
};
