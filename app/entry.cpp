/*
 * Wires the application together and runs it. runQuillory settles the launch link and the
 * single-instance check first, then builds the assembly, shows its window and enters the event
 * loop. The assembly owns the services in one Parts struct, and AppState and the screens work on
 * pointers and references into it, so declaration order decides what outlives what.
 */
#include "entry.h"

#include <QApplication>

#include "platform/deep_links.h"
#include "platform/notifier.h"
#include "platform/seams.h"
#include "platform/single_instance.h"
#include "quillory_app.h"
#include "screens/login/auth_gate.h"
#include "screens/result_pages.h"
#include "screens/scout/scout_screen.h"
#include "screens/settings/settings_screen.h"
#include "services/api_client.h"
#include "services/app_log.h"
#include "services/app_state.h"
#include "services/cloud/cloud_auth.h"
#include "services/cloud/local_tables.h"
#include "services/cloud/postgrest_tables.h"
#include "services/cloud/session_store.h"
#include "services/detach.h"
#include "services/price_settings.h"
#include "services/sync_service.h"
#include "services/update_checker.h"

namespace {

// The cloud client and the scout's tables: the hosted project, or local mode without one.
struct CloudParts {
    // Each object is built on a reference to the one above it, so the reverse destruction order
    // takes the tables down before auth, and auth before the sessions.
    std::unique_ptr<SessionStore> sessions;
    std::unique_ptr<CloudAuth> auth;
    std::unique_ptr<TableStore> tables;
};

CloudParts makeCloud() {
    CloudParts parts;
    const CloudConfig config = CloudConfig::standard();
    // Local mode leaves sessions and auth null; a null auth is how the code below recognises it.
    if (config.isLocalMode()) {
        parts.tables = std::make_unique<LocalTables>();
        return parts;
    }
    parts.sessions = std::make_unique<SessionStore>();
    parts.auth = std::make_unique<CloudAuth>(config, *parts.sessions);
    parts.tables = std::make_unique<PostgrestTables>(*parts.auth);
    return parts;
}

// The result only borrows: all its pointers stay owned by Parts, and auth is null in local mode.
AppStateServices servicesOf(ApiClient& api, SyncService& sync, CloudParts& cloud, Notifier* notifier,
                            UpdateChecker& updates, PriceSettings& prices) {
    AppStateServices services;
    services.api = &api;
    services.sync = &sync;
    services.auth = cloud.auth.get();
    services.scoutTables = cloud.tables.get();
    services.notifier = notifier;
    services.updateChecker = &updates;
    services.prices = &prices;
    return services;
}

}  // namespace

// Members in start-up order: they are destroyed in reverse, the window before the state it shows.
struct QuilloryAssembly::Parts {
    // Initialisation follows the member declarations below, so api, updates and prices already
    // exist when sync and state take references to them. In local mode sync gets null for both
    // auth and tables, while state still receives the local tables.
    explicit Parts(const Seams& seams)
        : notifier(makePlatformNotifier(QStringLiteral("Quillory"))),
          cloud(makeCloud()),
          sync(api, cloud.auth.get(), cloud.auth ? cloud.tables.get() : nullptr),
          state(servicesOf(api, sync, cloud, notifier.get(), updates, prices)),
          window(state),
          screenSeams(seams) {}

    std::unique_ptr<Notifier> notifier;
    CloudParts cloud;
    ApiClient api;
    SyncService sync;
    UpdateChecker updates;
    PriceSettings prices;
    AppState state;
    QuilloryApp window;
    Seams screenSeams;
};

QuilloryAssembly::QuilloryAssembly(const Seams& seams, DeepLinks& links) : m_parts(std::make_unique<Parts>(seams)) {
    // Start-up does not wait for the sign-in client; its initialisation runs on while the window
    // is built.
    if (m_parts->cloud.auth) detach(m_parts->cloud.auth->initialize(), QStringLiteral("CloudAuth"));
    AppState& state = m_parts->state;
    const Seams screenSeams = m_parts->screenSeams;
    // The factory captures the seams by value because it can outlive this constructor, and state
    // by reference because state outlives the window. Page 2 is the scout, page 3 the settings;
    // other indexes get a placeholder.
    const MainShell::PageFactory otherPages = [&state, screenSeams](int index, QWidget* parent) -> QWidget* {
        if (index == 2) return new ScoutScreen(state, screenSeams, parent);
        if (index == 3) return new SettingsScreen(state, screenSeams, parent);
        return MainShell::placeholders()(index, parent);
    };
    m_parts->window.setContent(new AuthGate(state, m_parts->cloud.auth.get(), links, screenSeams.urls,
                                            resultPages(state, screenSeams, otherPages)));
}

// Defined here, where Parts is a complete type, as unique_ptr needs that to delete it.
QuilloryAssembly::~QuilloryAssembly() = default;

QuilloryApp& QuilloryAssembly::window() {
    return m_parts->window;
}

AppState& QuilloryAssembly::state() {
    return m_parts->state;
}

int runQuillory(QApplication& application) {
    DeepLinks links;
    const std::optional<QUrl> launchLink = DeepLinks::linkInArguments(application.arguments());
    // The link is stored before the assembly exists, so the sign-in gate is built on a DeepLinks
    // that already has it.
    if (launchLink) links.setInitialLink(*launchLink);

#ifndef Q_OS_MACOS
    // One running app per user: a second launch hands its link over and leaves.
    SingleInstance instance;
    // A launch without a link forwards an empty string and still exits here, before any window is
    // built.
    if (SingleInstance::forwardToRunning(instance.socketPath(), launchLink ? launchLink->toString() : QString())) {
        appLog(QStringLiteral("[Quillory] already running; link handed over"));
        return 0;
    }
    // Failing to listen is only logged; the app starts anyway.
    if (!instance.listen()) appLog(QStringLiteral("[Quillory] could not listen for links of a second launch"));
    QObject::connect(&instance, &SingleInstance::linkReceived, &links, &DeepLinks::deliver);
#endif

    // Declared before the assembly so that the seams are destroyed after it.
    SystemSeams seams;
    QuilloryAssembly app(seams.seams(), links);
    app.window().show();
    return application.exec();
}
