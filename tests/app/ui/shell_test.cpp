/*
 * Checks the main window and its shell: the server status display, page switching, the update
 * banner and the order of events on closing. Most cases run on a StateRig with the fake backend,
 * build a MainShell or QuilloryApp on its state and click widgets found by object name. The two
 * cases about closing use a real server process instead, one started by the app and one started
 * beforehand, because they check whether that process survives. Windows and shells are built after
 * the rig and must be gone before it, since they are built on its state.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "backend_process.h"
#include "components/nav_rail.h"
#include "components/status_dot.h"
#include "coro_test.h"
#include "fake_seams.h"
#include "plain_labels.h"
#include "platform/deep_links.h"
#include "quillory_app.h"
#include "screens/login/auth_gate.h"
#include "screens/shell/main_shell.h"
#include "screens/shell/update_banner.h"
#include "state_rig.h"
#include "theme/theme.h"

namespace {

// Returns a pointer that is never null, since a missing name ends the program. Cases that expect a
// widget to be absent call findChild directly instead.
template <typename T>
T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

// Replaces the default 404 for the update manifest. The JSON is captured by value, so the callback
// does not depend on the caller's string.
std::function<void(FakeBackend&)> manifest(const QByteArray& json) {
    return [json](FakeBackend& backend) { backend.setRoute("GET /version.json", FakeResponse::json(200, json)); };
}

// Settings shows a field holding the stored value; the other pages are placeholders.
MainShell::PageFactory pagesWithAField() {
    return [](int index, QWidget* parent) -> QWidget* {
        // Index 3 is the Settings page. Every call builds a fresh widget owned by the parent, so
        // text typed into an earlier page can't reappear unless the shell kept that page.
        if (index != 3) return MainShell::placeholders()(index, parent);
        auto* field = new QLineEdit(QStringLiteral("stored"), parent);
        field->setObjectName(QStringLiteral("settingsField"));
        return field;
    };
}

}  // namespace

class ShellTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // The update cases rely on this running version being older than the 1.4.0 and 2.0.0 in
        // their manifests.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void serverDotFollowsStatusAndRefresh() {
        StateRig rig;
        QVERIFY(rig.waitReady());
        FakeUrlOpener urls;
        MainShell shell(*rig.state, nullptr, urls);
        auto* text = child<QLabel>(shell, "serverText");
        auto* dot = child<StatusDot>(shell, "serverDot");
        QCOMPARE(text->text(), QStringLiteral("Server online"));
        QCOMPARE(dot->colour(), FixedColors::successGreen);

        rig.backend.setOnline(false);
        // Turning the backend off is not noticed by itself; the awaited refresh brings the state
        // up to date, so the label can be checked at once without polling.
        awaitTask(rig.state->refreshStatus());
        QCOMPARE(text->text(), QStringLiteral("Server offline"));
        QCOMPARE(dot->colour(), FixedColors::alertRed);
        QCOMPARE(dot->accessibleName(), QStringLiteral("Server offline"));

        rig.backend.setOnline(true);
        // Taken before the click, so that the later comparison proves the refresh button sent a
        // request of its own accord and not just that the label changed.
        const int before = rig.backend.hits("GET /status");
        QTest::mouseClick(child<QAbstractButton>(shell, "refreshStatus"), Qt::LeftButton);
        QTRY_COMPARE(text->text(), QStringLiteral("Server online"));
        QCOMPARE(dot->colour(), FixedColors::successGreen);
        QVERIFY(rig.backend.hits("GET /status") > before);  // the process manager's probe may add its own
    }

    void railSwitchesPagesAndDiscardsUnsavedState() {
        StateRig rig;
        QVERIFY(rig.waitReady());
        FakeUrlOpener urls;
        MainShell shell(*rig.state, nullptr, urls, pagesWithAField());
        QCOMPARE(child<QLabel>(shell, "pageTitle")->text(), QStringLiteral("Dashboard"));
        QCOMPARE(shell.currentPage()->objectName(), QStringLiteral("pageDashboard"));

        QTest::mouseClick(child<QAbstractButton>(shell, "railSettings"), Qt::LeftButton);
        QCOMPARE(rig.state->pageIndex(), 3);
        QCOMPARE(child<QLabel>(shell, "pageTitle")->text(), QStringLiteral("Settings"));
        child<QLineEdit>(shell, "settingsField")->setText(QStringLiteral("edited, not saved"));

        QTest::mouseClick(child<QAbstractButton>(shell, "railDashboard"), Qt::LeftButton);
        QCOMPARE(shell.currentPage()->objectName(), QStringLiteral("pageDashboard"));
        QTest::mouseClick(child<QAbstractButton>(shell, "railSettings"), Qt::LeftButton);
        // The page left behind may still await deletion, and child could then find its field.
        // Waiting for exactly one field makes sure the text read next belongs to the new page.
        QTRY_COMPARE(shell.findChildren<QLineEdit*>(QStringLiteral("settingsField")).size(), 1);
        QCOMPARE(child<QLineEdit>(shell, "settingsField")->text(), QStringLiteral("stored"));

        for (const char* name : {"Results", "Scout"}) {
            // Builds "railResults" and then "railScout". The temporary byte array lives until the
            // end of the full statement, so the pointer stays valid for the lookup.
            QTest::mouseClick(child<QAbstractButton>(shell, (QByteArray("rail") + name).constData()), Qt::LeftButton);
            // Searched inside the current page only, so a title left over from the previous page
            // can't satisfy the check.
            QCOMPARE(child<QLabel>(*shell.currentPage(), "placeholderTitle")->text(), QString::fromLatin1(name));
        }
    }

    void dismissedBannerStaysHidden() {
        StateRig rig(
            nullptr,
            manifest("{\"version\":\"1.4.0\",\"notes\":\"Faster scans\",\"download_url\":\"https://example.com/dl\"}"));
        QVERIFY(rig.waitReady());
        // The manifest is fetched in the background, so the shell is built only after its result
        // has reached the state.
        QTRY_VERIFY(rig.state->updateInfo().has_value());
        FakeUrlOpener urls;
        MainShell shell(*rig.state, nullptr, urls);
        auto* banner = shell.findChild<UpdateBanner*>();
        QVERIFY(banner);
        QCOMPARE(child<QPushButton>(*banner, "updateDownload")->text(), QStringLiteral("Download"));
        QVERIFY(child<QLabel>(*banner, "updateTitle")->text().contains(QStringLiteral("Quillory 1.4.0 is available")));
        QTest::mouseClick(child<QPushButton>(*banner, "updateDownload"), Qt::LeftButton);
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/dl"))});

        QTest::mouseClick(child<QAbstractButton>(*banner, "updateDismiss"), Qt::LeftButton);
        // Polled because the banner may be removed later than the click that dismisses it.
        QTRY_VERIFY(!shell.findChild<UpdateBanner*>());
        QVERIFY(shell.updateDismissed());
        // The update is still known to the state, so another change notice gives the shell a
        // chance to show it again; the dismissal has to hold.
        emit rig.state->changed();
        QVERIFY(!shell.findChild<UpdateBanner*>());
    }

    // The download address comes from the update site: only a web address is offered, and one
    // that is anything else leaves no button at all, only a plain line.
    void bannerOffersOnlyWebDownloads_data() {
        // The column names and types have to match the QFETCH calls in
        // bannerOffersOnlyWebDownloads, which runs once for each row.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("opened");  // empty: not offered
        QTest::newRow("https") << "https://example.com/dl/Quillory.dmg"
                               << "https://example.com/dl/Quillory.dmg";
        // The blanks around the address are dropped and the rest is opened as it is.
        QTest::newRow("http, trimmed") << "  http://example.com/dl "
                                       << "http://example.com/dl";
        QTest::newRow("blank inside is encoded") << "https://example.com/new version"
                                                 << "https://example.com/new%20version";
        QTest::newRow("local file") << "file:///usr/bin/xterm"
                                    << "";
        QTest::newRow("script") << "javascript:alert(1)"
                                << "";
        QTest::newRow("another handler") << "macappstore://apps.apple.com/app/id1"
                                         << "";
        QTest::newRow("network share") << "smb://host/share/setup.exe"
                                       << "";
        // An https scheme is not enough: with three slashes the host part is empty, so the address
        // is refused.
        QTest::newRow("web scheme without a host") << "https:///setup.exe"
                                                   << "";
        QTest::newRow("no scheme") << "//example.com/dl"
                                   << "";
        QTest::newRow("a path") << "/usr/bin/xterm"
                                << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void bannerOffersOnlyWebDownloads() {
        QFETCH(QString, address);
        QFETCH(QString, opened);
        UpdateInfo info;
        info.version = QStringLiteral("1.4.0");
        info.downloadUrl = address;
        FakeUrlOpener urls;
        // Built without a shell or a state, so only the banner's own handling of the address is
        // tested. The empty function stands in for the dismiss action.
        UpdateBanner banner(info, urls, [] {});
        auto* download = banner.findChild<QPushButton*>(QStringLiteral("updateDownload"));
        auto* refused = banner.findChild<QLabel*>(QStringLiteral("updateNoDownload"));
        // These two checks together demand exactly one of the button and the refusal line for
        // every row.
        QCOMPARE(download != nullptr, !opened.isEmpty());
        QCOMPARE(refused != nullptr, opened.isEmpty());
        if (!download) {
            QCOMPARE(refused->text(), QStringLiteral("No valid download link"));
            QCOMPARE(banner.findChildren<QPushButton*>().size(), 0);  // the dismiss button is an icon button
            return;
        }
        QTest::mouseClick(download, Qt::LeftButton);
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(opened)});
    }

    void bannerShowsTheSiteTextsAsTyped() {
        // Guards the case itself: if Qt did not take this text for markup, a label that interprets
        // rich text would pass unnoticed below.
        QVERIFY(Qt::mightBeRichText(hostileText));
        UpdateInfo info;
        info.version = hostileText;
        info.notes = hostileText;
        info.downloadUrl = QStringLiteral("https://example.com/dl");
        FakeUrlOpener urls;
        UpdateBanner banner(info, urls, [] {});
        // Compared with an empty list rather than by size, so a failure prints the labels
        // concerned.
        QCOMPARE(markupLabels(banner), QStringList());
        QCOMPARE(child<QLabel>(banner, "updateTitle")->text(), "Quillory " + hostileText + " is available");
        QCOMPARE(child<QLabel>(banner, "updateNotes")->text(), QString::fromUtf8("—  ") + hostileText);
    }

    void criticalBannerCannotBeHidden() {
        // Here the download address sits in a platform entry, and its "store" method is what
        // changes the button text from "Download" to "Open in Store".
        StateRig rig(nullptr,
                     manifest("{\"version\":\"2.0.0\",\"critical\":true,\"platforms\":{\"macos\":"
                              "{\"update_method\":\"store\",\"download_url\":\"https://apps.apple.com/app/id1\"}}}"));
        QVERIFY(rig.waitReady());
        QTRY_VERIFY(rig.state->updateInfo().has_value());
        FakeUrlOpener urls;
        MainShell shell(*rig.state, nullptr, urls);
        auto* banner = shell.findChild<UpdateBanner*>();
        QVERIFY(banner);
        QCOMPARE(child<QPushButton>(*banner, "updateDownload")->text(), QStringLiteral("Open in Store"));
        QVERIFY(!banner->findChild<QAbstractButton*>(QStringLiteral("updateDismiss")));
        emit rig.state->changed();
        // Compares pointers: a change notice must leave the very same banner in place.
        QCOMPARE(shell.findChild<UpdateBanner*>(), banner);
    }

    void windowKeepsItsMinimumSize() {
        StateRig rig;
        QuilloryApp window(*rig.state);
        QCOMPARE(window.windowTitle(), QStringLiteral("Quillory by Merrowfield"));
        QCOMPARE(window.minimumSize(), QSize(900, 620));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Asks for less than the minimum of 900 by 620. The checks use >= because a window manager
        // may make the window larger than that.
        window.resize(400, 300);
        QCoreApplication::processEvents();
        QVERIFY(window.width() >= 900);
        QVERIFY(window.height() >= 620);
    }

    // The window closes only after the backend the app started has ended.
    void closeStopsTheOwnedBackendFirst() {
        // Declared before the rig so that the folder is removed only after the rig, and the server
        // using it, have gone.
        QTemporaryDir data;
        const int port = freePort();
        // Set before the rig is built, so that it is already in the environment when the server
        // process starts, and cleared at the end so that later cases don't inherit it.
        qputenv("QUILLORY_PORT", QByteArray::number(port));
        StateRig rig(nullptr, {}, ServerPlaces{serverBinary(), data.path(), port});
        // A process id above zero means the app started the server itself; the status shows that
        // it is also up. Starting a real process takes time, hence the thirty seconds.
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.state->serverManager().processId() > 0 && rig.state->serverManager().status() == ServerStatus::Running,
            30000);
        const qint64 pid = rig.state->serverManager().processId();
        QuilloryApp window(*rig.state);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool backendGoneWhileWindowOpen = false;
        // The order can only be seen at the moment of the signal, so the lambda records there that
        // the window is still visible and the process already dead. Checked afterwards, both would
        // be gone in either order.
        connect(&window, &QuilloryApp::closeSequenceFinished, this,
                [&] { backendGoneWhileWindowOpen = window.isVisible() && !processAlive(pid); });
        window.close();
        QVERIFY(window.isVisible());  // held open while the backend stops
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 15000);
        QVERIFY(backendGoneWhileWindowOpen);
        // A status code of 0 means that nothing answered on the port any more.
        QCOMPARE(statusCode(port, 500), 0);
        qunsetenv("QUILLORY_PORT");
    }

    void closeLeavesAnAttachedBackendRunning() {
        QTemporaryDir data;
        BackendProcess backend(data.path());
        QVERIFY(backend.waitReady());
        QTemporaryDir other;
        // Started by hand on the app's own data folder, so the app finds its token there.
        StateRig rig(nullptr, {},
                     ServerPlaces{other.filePath(QStringLiteral("no-server")), data.path(), backend.port()});
        QTRY_VERIFY_WITH_TIMEOUT(rig.state->serverManager().status() == ServerStatus::Running, 30000);
        // Zero marks a server the app is attached to but did not start, which is why closing must
        // leave it alone.
        QCOMPARE(rig.state->serverManager().processId(), 0);
        QuilloryApp window(*rig.state);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 15000);
        QCOMPARE(statusCode(backend.port()), 200);
        QVERIFY(processAlive(backend.pid()));
    }

    // Destroying the window and the state while requests are in flight touches nothing freed.
    void windowGoneWithRequestsInFlight() {
        // Held by pointers so that the case decides when each is destroyed: the window first, the
        // rig last.
        auto rig = std::make_unique<StateRig>();
        QVERIFY(rig->waitReady());
        // Set only after the rig is ready, since a stalled status answer would keep it from
        // getting there.
        rig->backend.setRoute("GET /status", FakeResponse::stalled());
        FakeUrlOpener urls;
        DeepLinks links;
        auto window = std::make_unique<QuilloryApp>(*rig->state);
        window->setContent(new AuthGate(*rig->state, nullptr, links, urls));
        window->show();
        QTest::mouseClick(child<QAbstractButton>(*window, "refreshStatus"), Qt::LeftButton);
        // Waits until the server holds the request; otherwise the window might be destroyed before
        // anything was in flight.
        QTRY_COMPARE(rig->backend.server().stalledCount(), 1);
        window.reset();
        // The answer arrives with the window already gone and only the state left to receive it.
        rig->backend.server().release(FakeResponse::json(200, R"({"api_key_set":true})"));
        QTRY_VERIFY(rig->state->serverOnline());
        rig.reset();
    }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
