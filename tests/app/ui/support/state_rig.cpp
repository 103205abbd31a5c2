/*
 * Wires an AppState to services that live in the rig and talk to its fake backend. Routes come
 * first, then the token and the services, and the state last, since it may send requests once it
 * exists. The state is given addresses of the rig's members, so it is declared after them and is
 * destroyed before them.
 */
#include "state_rig.h"

#include <QDir>

#include "coro_test.h"

namespace {

AppStateTiming quickTiming() {
    AppStateTiming timing;
    // An hour between beats puts the repeats beyond the length of a test.
    timing.heartbeat = std::chrono::hours(1);
    timing.poll = std::chrono::milliseconds(50);
    timing.scoutScoringPause = std::chrono::milliseconds(0);
    return timing;
}

ServerTiming quickServerTiming() {
    ServerTiming timing;
    timing.healthInterval = std::chrono::hours(1);
    timing.readinessStep = std::chrono::milliseconds(100);
    timing.stopGrace = std::chrono::milliseconds(3000);
    return timing;
}

}  // namespace

StateRig::StateRig(CloudAuth* auth, std::function<void(FakeBackend&)> prepare, std::optional<ServerPlaces> serverPlaces)
    : api(backend.url()),
      sync(api, auth, nullptr),
      tables(QDir(folder.path()).filePath(QStringLiteral("scout.sqlite"))),
      updates(backend.url(), std::chrono::milliseconds(2000)) {
    if (prepare) prepare(backend);
    AppStateServices services;
    services.api = &api;
    services.sync = &sync;
    services.auth = auth;
    services.scoutTables = &tables;
    services.notifier = &notifier;
    services.updateChecker = &updates;
    services.serverPlaces = serverPlaces.value_or(
        ServerPlaces{QDir(folder.path()).filePath(QStringLiteral("no-server")), folder.path(), backend.port()});
    // The stand-in proves itself with the token the client reads, as the real backend would.
    if (!serverPlaces) writeApiToken(folder.path());
    // Runs for either choice of places, once the folder is settled; for places passed in, no token
    // is written here.
    backend.server().proveWithTokenOf(services.serverPlaces.appSupportFolder);
    services.serverTiming = quickServerTiming();
    services.candidateSettingPath = QDir(folder.path()).filePath(QStringLiteral("scout_profile.json"));
    state = std::make_unique<AppState>(services, quickTiming());
}

StateRig::~StateRig() {
    state->dispose();
}

bool StateRig::waitReady() {
    try {
        // Any exception from the load or the wait becomes false, so the caller learns that it
        // failed but not why.
        awaitTask(state->initialLoadFinished());
        return true;
    } catch (...) {
        return false;
    }
}
