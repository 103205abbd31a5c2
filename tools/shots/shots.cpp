// Renders every screen state built so far, in the dark and the light theme, to PNG files from
// fixture state (a backend stand-in and a sign-in service stand-in), without a display or a mail
// account:  quillory-shots <output folder>   (QT_QPA_PLATFORM=offscreen is set when unset)
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "components/chip.h"
#include "components/pill_badge.h"
#include "components/score_badge.h"
#include "components/snack_bar.h"
#include "components/stat_card.h"
#include "components/warning_box.h"
#include "coro_test.h"
#include "fake_cloud.h"
#include "fake_seams.h"
#include "platform/deep_links.h"
#include "quillory_app.h"
#include "result_shots.h"
#include "screens/login/auth_gate.h"
#include "screens/login/login_screen.h"
#include "screens/login/user_badge.h"
#include "screens/scout/job_detail_dialog.h"
#include "screens/scout/scout_screen.h"
#include "screens/scout/stats_bar.h"
#include "screens/settings/account_editor.h"
#include "screens/settings/settings_screen.h"
#include "screens/shell/main_shell.h"
#include "services/scout/scout_service.h"
#include "state_rig.h"

namespace {

// Runs the event loop in turns of 10 ms until the condition holds or the time is up. A timeout
// passes silently and the caller goes on with what is there.
void waitUntil(const std::function<bool()>& condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired()) QTest::qWait(10);
}

struct Fixture {
    explicit Fixture(const QString& theme, const QByteArray& manifest = {}, bool online = true)
        : theme(theme), rig(nullptr, [theme, manifest](FakeBackend& backend) {
              backend.setRoute("GET /config",
                               FakeResponse::json(200, QStringLiteral(R"({"theme_mode":"%1"})").arg(theme).toUtf8()));
              // The update route exists just when a manifest is given.
              if (!manifest.isEmpty()) backend.setRoute("GET /version.json", FakeResponse::json(200, manifest));
          }) {
        rig.waitReady();
        // The update check finishes on its own time, so the window waits for it; otherwise the
        // update notice could be missing from the picture.
        if (!manifest.isEmpty()) waitUntil([&] { return rig.state->updateInfo().has_value(); }, 3000);
        // This must come last of the loading steps. Cut off earlier, the backend could deliver
        // neither the theme nor the manifest. The refresh then lets the state notice the loss.
        if (!online) {
            rig.backend.setOnline(false);
            awaitTask(rig.state->refreshStatus());
        }
        window = std::make_unique<QuilloryApp>(*rig.state);
        window->resize(1180, 780);
    }
    // Kept because several shots replace GET /config later and must repeat the theme in the new
    // answer.
    QString theme;
    FakeCloud cloud;
    StateRig rig;
    DeepLinks links;
    FakeUrlOpener urls;
    FakeSeams seams;
    // Declared last and therefore destroyed first, while the state, the sign-in service and the
    // seams used by its widgets are still alive.
    std::unique_ptr<QuilloryApp> window;
};

// Shows the window, waits until it is exposed, and writes a PNG of it. The arranging step
// therefore does not need to show the window itself. False means the file could not be written.
bool save(QWidget& window, const QString& folder, const QString& name) {
    window.show();
    QTest::qWaitForWindowExposed(&window);
    QTest::qWait(350);  // past the theme's change animation
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    const bool saved = window.grab().save(path);
    qInfo().noquote() << (saved ? "wrote" : "FAILED") << path;
    return saved;
}

using State = std::function<void(Fixture&)>;

// The shell with the real Scout and Settings pages on the fixture's seams.
MainShell* shellOn(Fixture& f, int page) {
    // Done before the shell is built, so that it opens on this page.
    f.rig.state->navigateTo(page);
    // The seams are copied into the factory below, which may be called after this function has
    // returned. The state is held by reference, as the fixture keeps it longer than the window.
    const Seams seams = f.seams.seams();
    AppState& state = *f.rig.state;
    return new MainShell(state, nullptr, f.urls, [&state, seams](int index, QWidget* parent) -> QWidget* {
        // The indexes are the page numbers that navigateTo takes: 2 for Scout, 3 for Settings.
        // Other indexes fall back to the shell's placeholder pages.
        if (index == 2) return new ScoutScreen(state, seams, parent);
        if (index == 3) return new SettingsScreen(state, seams, parent);
        return MainShell::placeholders()(index, parent);
    });
}

// Replaces the short config answer from the fixture with a full one and adds the routes the
// settings page uses. The theme is filled in again through %1, the single place marker in the
// text. Call it before the page is built, so that the page's first requests find these answers.
void settingsBackend(Fixture& f) {
    FakeBackend& backend = f.rig.backend;
    backend.setRoute("GET /config", FakeResponse::json(200, QStringLiteral(R"({"theme_mode":"%1",
        "anthropic_api_key":"••••••••","jsearch_api_key":"","adzuna_app_id":"","adzuna_app_key":"",
        "location":{"city":"Burbank","state":"CA","range_miles":25},"salary":{"min_hourly":50.0,"min_annual":100000.0},
        "scan":{"hours_back":48,"auto_scan_enabled":true,"interval_hours":6,"match_sensitivity":"strict"},
        "accounts":[{"label":"Work","address":"ada@gmail.com","password":"••••••••","imap_host":"imap.gmail.com",
                     "imap_port":993,"folders":["INBOX","[Gmail]/All Mail"],"enabled":true},
                    {"label":"","address":"ada@icloud.com","password":"","imap_host":"imap.mail.me.com",
                     "imap_port":993,"folders":["INBOX"],"enabled":true}]})")
                                                                .arg(f.theme)
                                                                .toUtf8()));
    // Three rows cover the different states: active and ready, inactive and ready, and inactive
    // with a missing file.
    backend.setRoute("GET /resumes", FakeResponse::json(200, R"({"resumes":[
        {"label":"IT Manager","path":"/data/resumes/it-manager.pdf","active":true,"status":{"status":"ready"}},
        {"label":"AI Product","path":"/data/resumes/ai-product.pdf","active":false,"status":{"status":"ready"}},
        {"label":"Old CV","path":"/data/resumes/old.pdf","active":false,"status":{"status":"missing"}}]})"));
    backend.setRoute("GET /resumes/summary", FakeResponse::json(200, R"({"length":58,
        "text":"Ada Lovelace\nIT Support Lead · Burbank, CA\nJamf, Intune, Okta"})"));
    // The connection test is made to fail, so the accounts picture shows an error that calls for
    // an app password.
    backend.setRoute("POST /account/test", FakeResponse::json(200, R"({"success":false,
        "error_type":"app_password_required","error":"Web login required"})"));
}

// Null until a settings page has been set as the window's content.
QScrollArea* settingsScroll(Fixture& f) {
    return f.window->findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
}

// The settings page on the fixture's backend, once its resumes and accounts have loaded, scrolled so
// the named widget shows (the top of the page when none is named).
void openSettings(Fixture& f, const QString& widget = {}, int marginY = 0) {
    // The routes go in before the page, because building it starts the loading.
    settingsBackend(f);
    f.window->setContent(shellOn(f, 3));
    // Resumes and accounts arrive separately and both change the page's height. Scrolling before
    // both are there would leave the wanted section at another place.
    waitUntil(
        [&] {
            return f.window->findChild<QWidget*>(QStringLiteral("resumeRow")) &&
                   !f.window->findChildren<AccountEditor*>().isEmpty();
        },
        3000);
    // A given name must belong to a widget on the page. marginY keeps that many pixels free around
    // it; 40 for the sensitivity text brings its surroundings into view.
    if (!widget.isEmpty()) settingsScroll(f)->ensureWidgetVisible(f.window->findChild<QWidget*>(widget), 0, marginY);
}

// A scored job in the fixture's scout tables.
void seedJob(Fixture& f, const QString& title, qint64 score, const QString& verdict, double salaryMin) {
    // The title doubles as the dedupe key, so give the jobs of one fixture different titles.
    ScoutJob made;
    made.dedupeKey = title;
    made.source = QStringLiteral("jsearch");
    made.title = title;
    made.company = QStringLiteral("Northlight Studios");
    made.locationText = QStringLiteral("Burbank, CA");
    // Ties remote work to the score, so one set of jobs shows both kinds: 91 is remote, 72 and 48
    // are not.
    made.isRemote = score > 85;
    made.applyUrl = QStringLiteral("https://jobs.example/") + QString::number(score);
    made.salaryMin = salaryMin;
    // The upper end is 30 percent above the lower: 95000 gives a range up to 123500.
    made.salaryMax = salaryMin * 1.3;
    made.salaryPeriod = QStringLiteral("year");
    made.status = QStringLiteral("scored");
    made.description = QStringLiteral("Keep a 120-person studio running: endpoints, AV, and the people who use them.");
    QJsonObject row = made.toSupabase();
    row.insert("user_id", f.rig.tables.userId());
    // The job goes in first because the score row refers to it by the id that the insert returns.
    const qint64 id = awaitTask(f.rig.tables.insert("scout_jobs", row))["id"].toInteger();
    // fit_a equals the score and fit_b lies 30 below it, so 91 gives 91 and 61. Scores under 30
    // would make fit_b negative; the lowest one used is 48.
    awaitTask(f.rig.tables.upsert(
        "scout_scores",
        QJsonObject{{"user_id", f.rig.tables.userId()},
                    {"job_id", id},
                    {"score", score},
                    {"fit_a", score},
                    {"fit_b", score - 30},
                    {"verdict", verdict},
                    {"resume_variant", "it_support"},
                    {"reasons", QJsonArray{"Jamf and Intune fleet work", "Studio AV", "Leads a small team"}},
                    {"red_flags", QJsonArray{"On-call weekends", "Hybrid, 3 days"}},
                    {"tailoring_tips", QJsonArray{"Lead with the relocation project"}}},
        "job_id"));
}

// Puts the login screen in the window first and then lets arrange fill it in, submit it or change
// its mode. The fixture is passed along so that arrange can set the sign-in server's answers.
void loginState(Fixture& f, const std::function<void(LoginScreen&, Fixture&)>& arrange) {
    auto* login = new LoginScreen(f.cloud.auth, f.urls);
    f.window->setContent(login);
    arrange(*login, f);
}

// Finds the fields by object name and leaves the mode alone, so it serves both signing in and
// creating an account.
void fill(LoginScreen& login, const QString& email, const QString& password) {
    login.findChild<QLineEdit*>(QStringLiteral("loginEmail"))->setText(email);
    login.findChild<QLineEdit*>(QStringLiteral("loginPassword"))->setText(password);
}

// Every reusable component on one page.
QWidget* gallery() {
    auto* page = new QWidget;
    page->setProperty("page", true);
    // Makes the widget paint the background that the style sheet gives it.
    page->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(18);
    // Lays the widgets side by side at their natural width; the stretch at the end takes up the
    // remaining space and keeps them to the left.
    const auto row = [&](const QList<QWidget*>& widgets) {
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        for (QWidget* widget : widgets) line->addWidget(widget);
        line->addStretch(1);
        column->addLayout(line);
    };
    row({new PillBadge("Interview", categoryRole("INTERVIEW_REQUEST")),
         new PillBadge("Job listing", categoryRole("JOB_LISTING")),
         new PillBadge("Rejection", categoryRole("REJECTION")), new PillBadge("Irrelevant", categoryRole("IRRELEVANT")),
         new PillBadge("Auto-scan every 4h", Role::BrandGreen)});
    row({new Chip("greenhouse.io"), new Chip("lever.co"), new ToggleChip("Remote", true), new ToggleChip("Hybrid")});
    row({new ScoreBadge(5), new ScoreBadge(4), new ScoreBadge(3), new ScoreBadge(2), new ScoreBadge(1)});
    row({new StatCard("Interviews", "3", Role::Success), new StatCard("Listings", "12", Role::Amber),
         new StatCard("Rejections", "2", Role::Alert), new StatCard("Fetched", "48", Role::Info)});
    // The counts narrow as in a real search: 48 found, 31 of them new, 9 candidates, and the same
    // 9 scored with one model call each.
    ScoutRunStats scoutRun;
    scoutRun.rawCount = 48;
    scoutRun.newCount = 31;
    scoutRun.candidateCount = 9;
    scoutRun.scoredCount = 9;
    scoutRun.inputTokens = 14'200;
    scoutRun.cacheWriteTokens = 2'100;
    scoutRun.cachedTokens = 16'800;
    scoutRun.outputTokens = 2'700;
    scoutRun.modelCalls = 9;
    column->addWidget(new StatsBar(scoutRun, ModelPrices::defaults()));
    column->addWidget(new WarningBox("No resume yet: add one in Settings so jobs can be graded.", Role::Amber));
    column->addWidget(new WarningBox("Exception: Anthropic API credits exhausted", Role::Alert));
    // Takes the spare height at the bottom, so the rows stay together at the top of the page.
    column->addStretch(1);
    return page;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication is constructed, since that loads the platform plugin. A
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt requires this attribute before the application object exists. Qt WebEngine, which shows
    // mail in the result shots, relies on shared contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    // Windows close again and again between the pictures, and without this the last one closing
    // would ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    // Lower than the 1.4.0 and 2.0.0 in the manifests below, so both count as updates.
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots");
    // Creates missing parent folders too. Saving a picture would fail in a folder that does not
    // exist.
    QDir().mkpath(folder);

    const QByteArray update = R"({"version":"1.4.0","notes":"Faster scans and a calmer dashboard"})";
    const QByteArray critical = R"({"version":"2.0.0","critical":true,
        "platforms":{"macos":{"update_method":"store","download_url":"https://apps.apple.com/app/quillory/id1"}}})";
    // One picture: name becomes the file name before the theme suffix, manifest and online go to
    // the fixture, and arrange fills the window. arrange runs once for each theme, on a new
    // fixture each time.
    struct Shot {
        QString name;
        QByteArray manifest;
        bool online;
        State arrange;
    };
    // The arranging functions capture nothing and work on the fixture they are given, so the
    // entries do not depend on each other's order.
    const QList<Shot> shots{
        {"gate-waiting",
         {},
         true,
         [](Fixture& f) { f.window->setContent(new AuthGate(*f.rig.state, &f.cloud.auth, f.links, f.urls)); }},
        {"login-sign-in", {}, true, [](Fixture& f) { loginState(f, [](LoginScreen&, Fixture&) {}); }},
        {"login-invalid-fields",
         {},
         true,
         [](Fixture& f) {
             loginState(f, [](LoginScreen& login, Fixture&) {
                 // The address has no @ and the password has five characters, so both fields have
                 // something to complain about. No server answer is set up for this shot.
                 fill(login, "ada.example.com", "12345");
                 login.submit();
             });
         }},
        {"login-refused",
         {},
         true,
         [](Fixture& f) {
             loginState(f, [](LoginScreen& login, Fixture& f) {
                 // The refusal is set before submit, so that the request meets it.
                 f.cloud.server.setRoute("POST /auth/v1/token",
                                         FakeResponse::json(400, R"({"msg":"Invalid login credentials"})"));
                 fill(login, "ada@example.com", "wrong-password");
                 login.submit();
                 // Waits for the answer; without this the picture would show the busy form instead
                 // of the refusal.
                 waitUntil([&] { return !login.busy(); }, 3000);
             });
         }},
        {"login-busy",
         {},
         true,
         [](Fixture& f) {
             loginState(f, [](LoginScreen& login, Fixture& f) {
                 // This reply does not arrive, so the form stays busy. For the same reason there
                 // is no wait after submit.
                 f.cloud.server.setRoute("POST /auth/v1/token", FakeResponse::stalled());
                 fill(login, "ada@example.com", "secret1");
                 login.submit();
             });
         }},
        {"login-create-confirm",
         {},
         true,
         [](Fixture& f) {
             loginState(f, [](LoginScreen& login, Fixture& f) {
                 // The answer holds a user id but no session, which is how a sign-up looks while
                 // the address still awaits confirmation.
                 f.cloud.server.setRoute("POST /auth/v1/signup", FakeResponse::json(200, R"({"id":"u"})"));
                 // The switch comes before submit, so the form creates an account and calls the
                 // signup route set above.
                 login.switchMode();
                 fill(login, "new@example.com", "secret1");
                 login.submit();
                 waitUntil([&] { return !login.busy(); }, 3000);
             });
         }},
        {"shell-dashboard-local",
         {},
         true,
         [](Fixture& f) { f.window->setContent(new AuthGate(*f.rig.state, nullptr, f.links, f.urls)); }},
        {"shell-signed-in-offline-update", update, false,
         [](Fixture& f) {
             // The sign-in service is separate from the application's backend, so signing in works
             // although this fixture is offline. It finishes before the shell is built, and the
             // badge's menu is photographed later from this same window.
             f.cloud.acceptSignIn({{"email", "ada.lovelace@example.com"}});
             awaitTask(f.cloud.auth.signInWithPassword("ada.lovelace@example.com", "secret1"));
             f.window->setContent(new MainShell(*f.rig.state, &f.cloud.auth, f.urls));
         }},
        {"shell-critical-update", critical, true,
         [](Fixture& f) {
             // Opens on page 1 without a sign-in service, so the update notice is seen over a page
             // other than the dashboard.
             f.rig.state->navigateTo(1);
             f.window->setContent(new MainShell(*f.rig.state, nullptr, f.urls));
         }},
        {"shell-scout",
         {},
         true,
         [](Fixture& f) {
             f.rig.state->navigateTo(2);
             f.window->setContent(new MainShell(*f.rig.state, nullptr, f.urls));
         }},
        {"components",
         {},
         true,
         [](Fixture& f) {
             f.window->setContent(gallery());
             // A full minute keeps the message on screen past the waits that save makes before it
             // takes the picture.
             SnackBar::show(f.window.get(), "Settings saved", std::chrono::minutes(1));
         }},
        {"settings-offline", {}, false, [](Fixture& f) { f.window->setContent(shellOn(f, 3)); }},
        {"settings-top", {}, true, [](Fixture& f) { openSettings(f); }},
        {"settings-secrets-in-file",
         {},
         true,
         [](Fixture& f) {
             // The fixture has already read the status once, so the new answer takes effect
             // through the refresh that follows. "secret_storage" set to "file" is what sets this
             // shot apart from settings-top.
             f.rig.backend.setRoute("GET /status", FakeResponse::json(200, R"({"api_key_set":true,
                 "accounts_configured":true,"accounts_count":2,"auto_scan_enabled":true,"scan_running":false,
                 "total_seen":0,"interval_hours":6,"resume":{"status":"ready","message":""},
                 "secret_storage":"file"})"));
             awaitTask(f.rig.state->refreshStatus());
             openSettings(f);
         }},
        {"settings-resumes-summary",
         {},
         true,
         [](Fixture& f) {
             openSettings(f);
             f.window->findChild<QPushButton*>(QStringLiteral("resumeSummary"))->click();
             // The button's text changes to "Hide Summary" when the summary is open. It is looked
             // up anew in each turn, so the check does not hold on to a button that might be
             // replaced.
             waitUntil(
                 [&] {
                     return f.window->findChild<QPushButton*>(QStringLiteral("resumeSummary"))->text() ==
                            QStringLiteral("Hide Summary");
                 },
                 3000);
             // Scrolls once more, because the opened summary makes the section taller.
             settingsScroll(f)->ensureWidgetVisible(f.window->findChild<QWidget*>(QStringLiteral("resumeSection")), 0,
                                                    0);
         }},
        {"settings-server-storage", {}, true, [](Fixture& f) { openSettings(f, QStringLiteral("serverSection")); }},
        {"settings-scan-profile", {}, true, [](Fixture& f) { openSettings(f, QStringLiteral("sensitivityText"), 40); }},
        {"settings-model-prices",
         {},
         true,
         [](Fixture& f) {
             // Set before the page is opened, so the price section starts out with the changed
             // price.
             f.rig.state->prices().setPrice(QStringLiteral("claude-haiku-4-5-20251001"), ModelPrice{0.8, 4, 1, 0.08});
             openSettings(f, QStringLiteral("priceSection"));
         }},
        {"settings-accounts",
         {},
         true,
         [](Fixture& f) {
             openSettings(f);
             auto editors = f.window->findChildren<AccountEditor*>();
             if (!editors.isEmpty()) {
                 editors.first()->testConnection();
                 // The result is empty at first and then passes through Testing. The wait needs
                 // both checks, or the picture could show a test that is still running.
                 waitUntil(
                     [&] {
                         return editors.first()->result() &&
                                editors.first()->result()->status != AccountForm::Status::Testing;
                     },
                     3000);
                 QTest::qWait(100);
                 // Scrolls after the outcome has appeared, since the message may change the
                 // editor's height.
                 settingsScroll(f)->ensureWidgetVisible(editors.first(), 0, 0);
             }
         }},
        {"scout-empty",
         {},
         true,
         [](Fixture& f) {
             // Puts the example profile where the Scout service looks for it, before the page is
             // built. scout-setup-missing leaves out this step and the key. QFile::copy does not
             // overwrite, so an existing file would stay.
             QFile::copy(QStringLiteral(":/assets/scout_profile.example.json"),
                         f.rig.state->scout().candidateSettingPath());
             f.rig.backend.setRoute(
                 "GET /config",
                 FakeResponse::json(
                     200, QStringLiteral(R"({"theme_mode":"%1","jsearch_api_key":"••••••••"})").arg(f.theme).toUtf8()));
             // The config was read when the fixture started, without a search key. It must be
             // loaded again for the key to reach the state.
             awaitTask(f.rig.state->loadConfig());
             f.window->setContent(shellOn(f, 2));
         }},
        {"scout-setup-missing", {}, true, [](Fixture& f) { f.window->setContent(shellOn(f, 2)); }},
        {"scout-cards",
         {},
         true,
         [](Fixture& f) {
             QFile::copy(QStringLiteral(":/assets/scout_profile.example.json"),
                         f.rig.state->scout().candidateSettingPath());
             f.rig.backend.setRoute(
                 "GET /config",
                 FakeResponse::json(
                     200, QStringLiteral(R"({"theme_mode":"%1","jsearch_api_key":"••••••••"})").arg(f.theme).toUtf8()));
             awaitTask(f.rig.state->loadConfig());
             // One job for each verdict, with scores far enough apart to show the different
             // grades.
             seedJob(f, "IT Support Lead", 91, "apply", 95000);
             seedJob(f, "Desktop Support Engineer", 72, "maybe", 78000);
             seedJob(f, "Help Desk Technician", 48, "skip", 52000);
             // Loaded after the rows are stored and before the page is built, so the cards are
             // there from the start.
             awaitTask(f.rig.state->scout().loadScoredJobs());
             // Adds an error to the loaded list, so one picture shows how the message and the
             // cards stand together.
             f.rig.state->scout().reportError(QStringLiteral("Could not save feedback: Exception: offline"));
             f.window->setContent(shellOn(f, 2));
         }},
        {"scout-detail",
         {},
         true,
         [](Fixture& f) {
             seedJob(f, "IT Support Lead", 91, "apply", 95000);
             awaitTask(f.rig.state->scout().loadScoredJobs());
             f.window->setContent(shellOn(f, 2));
             // first() needs a list that is not empty, which the seeded job and the awaited load
             // provide.
             const ScoutJob job = f.rig.state->scout().scoredJobs().first();
             auto* dialog = new JobDetailDialog(
                 job, f.urls, [](qint64, const QString&) {}, f.window.get());
             dialog->setWindowFlag(Qt::Widget);  // drawn inside the window, for the picture
             dialog->move(290, 60);
             dialog->show();
         }},
    };
    int failures = 0;
    for (const QString theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        for (const Shot& shot : shots) {
            // A new fixture for each shot and theme keeps sign-ins, routes and seeded jobs from
            // leaking into the next picture.
            Fixture fixture(theme, shot.manifest, shot.online);
            shot.arrange(fixture);
            if (!save(*fixture.window, folder, shot.name + QLatin1Char('-') + theme)) ++failures;
            if (shot.name == QLatin1String("scout-detail")) {
                // The dialog is a window of its own.
                auto* dialog = fixture.window->findChild<JobDetailDialog*>();
                QTest::qWait(100);
                // A dialog that is not there counts as a failure, and the check comes first so
                // that grab() is not called on null.
                if (!dialog || !dialog->grab().save(
                                   QDir(folder).filePath(QStringLiteral("scout-detail-dialog-") + theme + ".png")))
                    ++failures;
            }
            if (shot.name == QLatin1String("shell-signed-in-offline-update")) {
                // The badge's menu, a window of its own.
                auto* badge = fixture.window->findChild<UserBadge*>();
                QMenu* menu = badge->buildMenu();
                // popup() returns at once, where exec() would block until the menu closes and
                // leave no chance to take the picture. The menu opens 2 pixels below the badge.
                menu->popup(badge->mapToGlobal(QPoint(0, badge->height() + 2)));
                QTest::qWait(100);
                if (!menu->grab().save(QDir(folder).filePath(QStringLiteral("badge-menu-") + theme + ".png")))
                    ++failures;
                menu->close();
            }
        }
    }
    // The result screens use their own fixtures but share this application object and folder, so
    // they run before it goes away.
    failures += renderResultShots(folder);
    // Returns 1 for failures of whatever number. The count itself could mislead, as many systems
    // keep just the low 8 bits of an exit status and 256 would read as 0.
    return failures == 0 ? 0 : 1;
}
