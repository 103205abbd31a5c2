#pragma once

#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "fake_backend.h"
#include "fake_notifier.h"
#include "services/api_client.h"
#include "services/app_state.h"
#include "services/cloud/local_tables.h"
#include "services/sync_service.h"
#include "services/update_checker.h"

// An AppState attached to a FakeBackend (no backend process, no Dovecot, no model) and ready in
// milliseconds. `auth` null: local mode. `prepare` sets routes before the state's first request;
// `serverPlaces` replaces the fake backend's (a real backend for the process tests).
struct StateRig {
    explicit StateRig(CloudAuth* auth = nullptr, std::function<void(FakeBackend&)> prepare = {},
                      std::optional<ServerPlaces> serverPlaces = std::nullopt);
    ~StateRig();

    // Waits for the first load; false when it did not finish.
    bool waitReady();

    QTemporaryDir folder;
    FakeBackend backend;
    ApiClient api;
    SyncService sync;
    LocalTables tables;
    UpdateChecker updates;
    FakeNotifier notifier;
    std::unique_ptr<AppState> state;
};
