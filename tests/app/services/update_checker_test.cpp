// UpdateChecker against a local web site: the version rules, the manifest's type rules, the
// store/direct rules and the log lines; 404 and a stalled site yield nothing.
#include <QTest>

#include "coro_test.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "services/update_checker.h"
#include "services/version_compare.h"

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<UpdateInfo>)

class UpdateCheckerTest : public QObject {
    Q_OBJECT

private:
    // Uses a new checker for each call, with a 300 ms limit that keeps the stalled case short. The
    // default of 1.3.2 is the running version that the manifest rows and their log lines are
    // written for, so changing it means changing them.
    std::optional<UpdateInfo> checkWith(FakeHttpServer& site, const QString& runningVersion = "1.3.2") {
        UpdateChecker checker(site.url(), 300ms);
        return awaitTask(checker.check(runningVersion));
    }

private Q_SLOTS:
    void versionComparison_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        // As text "1.10.0" sorts before "1.9.9"; as numbers the second piece decides, 10 against
        // 9.
        QTest::newRow("numeric, not text") << "1.10.0"
                                           << "1.9.9" << true;
        // Cut to 2.0.0 before comparing, so a beta equals its release and is not offered over it.
        QTest::newRow("suffixes dropped, equal") << "2.0.0-beta+7"
                                                 << "2.0.0" << false;
        // 1.4 is read as 1.4.0, and 4 beats 3 in the second place.
        QTest::newRow("missing third number is 0") << "1.4"
                                                   << "1.3.9" << true;
        QTest::newRow("equal") << "1.3.2"
                               << "1.3.2" << false;
        QTest::newRow("older") << "1.3.1"
                               << "1.3.2" << false;
        // 2 is read as 2.0.0; the first piece settles it, however large the later ones are.
        QTest::newRow("major decides") << "2"
                                       << "1.99.99" << true;
        QTest::newRow("fourth piece ignored") << "1.2.3.9"
                                              << "1.2.3" << false;
        QTest::newRow("build suffix only") << "1.2.3+45"
                                           << "1.2.3" << false;
        // Everything from the hyphen on is dropped, including the ".1", which leaves 1.2.4 against
        // 1.2.3.
        QTest::newRow("pre-release of a higher version") << "1.2.4-rc.1"
                                                         << "1.2.3" << true;
        // The x becomes 0, so 1.0.3 is compared with 1.0.2 and the third piece decides.
        QTest::newRow("non-number piece counts 0") << "1.x.3"
                                                   << "1.0.2" << true;
        // Empty text compares as 0.0.0 and raises no error.
        QTest::newRow("empty against zero") << ""
                                            << "0.0.0" << false;
        QTest::newRow("leading zeros") << "1.02.0"
                                       << "1.1.9" << true;
        // Suffixes are dropped on the running side as well, so a development build of 1.3.2 is
        // offered 1.3.3.
        QTest::newRow("running version with suffix") << "1.3.3"
                                                     << "1.3.2-dev+abc" << true;
    }

    void versionComparison() {
        QFETCH(QString, candidate);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        // The order of the arguments matters: the first is asked to be newer than the second, and
        // equal versions give false.
        QCOMPARE(VersionCompare::isNewer(candidate, current), newer);
    }

    void manifests_data() {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("version");  // empty: no update
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("downloadUrl");
        QTest::addColumn<bool>("critical");
        QTest::addColumn<bool>("store");
        QTest::addColumn<QString>("logLine");  // %SITE% stands for the site address
        // The running version is fixed in this text and must match the default of checkWith. The
        // rows fill in the offered version, the method and the critical flag.
        const QString available = "[UpdateChecker] Update available (1.3.2 → %1, method=%2, critical=%3)";
        // Blanks around the values are trimmed, and the platform's own address wins over the
        // general one. The "\/" is JSON's escape for a slash, so the parsed address has plain
        // slashes.
        QTest::newRow("newer, direct, platform address")
            << QByteArray(
                   R"({"version": " 1.4.0 ", "build": 140, "release_date": "2025-06-01", "notes": "  Faster scans ",
                 "platforms": {"macos": {"update_method": " direct ", "download_url": " https:\/\/dl.example\/q.dmg "}},
                 "download_url": "https:\/\/example\/all"})")
            << "1.4.0"
            << "Faster scans"
            << "https://dl.example/q.dmg" << false << false << available.arg("1.4.0", "direct", "false");
        // Without a platform entry the general address is used and the method falls back to
        // direct.
        QTest::newRow("fallback download address")
            << QByteArray(R"({"version": "1.10.0", "download_url": "https:\/\/example\/all"})") << "1.10.0"
            << ""
            << "https://example/all" << false << false << available.arg("1.10.0", "direct", "false");
        // With no address at either level, the site's own download page is offered. The version is
        // reported as written, "1.4", not padded to three numbers.
        QTest::newRow("site download page last")
            << QByteArray(R"({"version": "1.4", "platforms": {"macos": {}}})") << "1.4"
            << ""
            << "%SITE%/download" << false << false << available.arg("1.4", "direct", "false");
        QTest::newRow("unknown method counts as direct")
            << QByteArray(R"({"version": "2.0.0", "platforms": {"macos": {"update_method": "beta"}}})") << "2.0.0"
            << ""
            << "%SITE%/download" << false << false << available.arg("2.0.0", "direct", "false");
        // A critical update is offered even when the store delivers it; the next row differs in
        // that flag and gets no offer.
        QTest::newRow("store, critical")
            << QByteArray(
                   R"({"version": "1.4.0", "critical": true, "platforms": {"macos": {"update_method": "store"}}})")
            << "1.4.0"
            << ""
            << "%SITE%/download" << true << true << available.arg("1.4.0", "store", "true");
        // No offer, but one log line that says why. The remaining columns are placeholders, since
        // the test stops reading them when nothing is offered.
        QTest::newRow("store, not critical")
            << QByteArray(R"({"version": "1.4.0", "platforms": {"macos": {"update_method": " store"}}})") << ""
            << ""
            << "" << false << false << "[UpdateChecker] macos uses store updates — suppressing banner for v1.4.0";
        // An ordinary "no update" is silent: neither an offer nor a log line.
        QTest::newRow("not newer") << QByteArray(R"({"version": "1.3.2"})") << ""
                                   << ""
                                   << "" << false << false << "";
        QTest::newRow("suffixes only") << QByteArray(R"({"version": "1.3.2-beta+7"})") << ""
                                       << ""
                                       << "" << false << false << "";
        // Blanks trim to an empty version, which counts as a missing one and not as a malformed
        // manifest, so nothing is logged.
        QTest::newRow("version of blanks") << QByteArray(R"({"version": "   "})") << ""
                                           << ""
                                           << "" << false << false << "";
        QTest::newRow("no version") << QByteArray(R"({"notes": "x"})") << ""
                                    << ""
                                    << "" << false << false << "";
        // Null is treated like a missing key, unlike a value of the wrong type, which makes the
        // whole manifest malformed.
        QTest::newRow("null values are absent")
            << QByteArray(R"({"version": "1.4.0", "build": null, "notes": null, "critical": null, "platforms": null})")
            << "1.4.0"
            << ""
            << "%SITE%/download" << false << false << available.arg("1.4.0", "direct", "false");
    }

    void manifests() {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, version);
        QFETCH(QString, notes);
        QFETCH(QString, downloadUrl);
        QFETCH(bool, critical);
        QFETCH(bool, store);
        QFETCH(QString, logLine);
        FakeHttpServer site([manifest](const FakeRequest&) { return FakeResponse::json(200, manifest); });
        // Must exist before the check runs, or the lines it writes would be missed.
        LogCapture log;
        const std::optional<UpdateInfo> info = checkWith(site);
        QCOMPARE(site.requests().size(), 1);
        QCOMPARE(site.requests().first().target, "/version.json");
        // Compares the whole list of the checker's lines, so an extra line fails the row as much
        // as a missing one.
        QCOMPARE(log.startingWith("[UpdateChecker]"), logLine.isEmpty() ? QStringList() : QStringList{logLine});
        QCOMPARE(info.has_value(), !version.isEmpty());
        // The rows without an update end here, after their log lines and the absence of an offer
        // have been checked.
        if (!info) return;
        QCOMPARE(info->version, version);
        QCOMPARE(info->notes, notes);
        // The site's address is known once the server listens, so the placeholder is filled in
        // here and not in the table.
        QCOMPARE(info->downloadUrl, QString(downloadUrl).replace("%SITE%", site.url().toString()));
        QCOMPARE(info->critical, critical);
        QCOMPARE(info->method, store ? UpdateMethod::Store : UpdateMethod::Direct);
    }

    // Nearly all well-formed rows carry 9.0.0, which would be offered over 1.3.2. An empty result
    // therefore comes from the wrong type and not from the version.
    void malformedManifestsFailQuietly_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("manifest");
        QTest::newRow("version as number") << QByteArray("application/json") << QByteArray(R"({"version": 140})");
        QTest::newRow("build as text") << QByteArray("application/json")
                                       << QByteArray(R"({"version": "9.0.0", "build": "12"})");
        QTest::newRow("build with fraction")
            << QByteArray("application/json") << QByteArray(R"({"version": "9.0.0", "build": 1.5})");
        QTest::newRow("release date as number")
            << QByteArray("application/json") << QByteArray(R"({"version": "9.0.0", "release_date": 20250601})");
        QTest::newRow("notes as list") << QByteArray("application/json")
                                       << QByteArray(R"({"version": "9.0.0", "notes": ["a"]})");
        QTest::newRow("critical as text")
            << QByteArray("application/json") << QByteArray(R"({"version": "9.0.0", "critical": "yes"})");
        QTest::newRow("platforms as list")
            << QByteArray("application/json") << QByteArray(R"({"version": "9.0.0", "platforms": []})");
        QTest::newRow("macos as text") << QByteArray("application/json")
                                       << QByteArray(R"({"version": "9.0.0", "platforms": {"macos": "store"}})");
        QTest::newRow("method as number")
            << QByteArray("application/json")
            << QByteArray(R"({"version": "9.0.0", "platforms": {"macos": {"update_method": 1}}})");
        QTest::newRow("download address as bool")
            << QByteArray("application/json") << QByteArray(R"({"version": "9.0.0", "download_url": false})");
        // 0.1.0 would not be offered anyway, yet the failure line is still expected: the types are
        // checked before the versions are compared.
        QTest::newRow("wrong type on an old version")
            << QByteArray("application/json") << QByteArray(R"({"version": "0.1.0", "critical": 1})");
        QTest::newRow("not JSON") << QByteArray("application/json") << QByteArray("{version: 9}");
        // A page served with status 200 in place of the manifest must count as malformed, not as
        // "no update".
        QTest::newRow("HTML page") << QByteArray("text/html") << QByteArray("<html><body>Welcome</body></html>");
        // Valid JSON, but the top level has to be an object.
        QTest::newRow("list") << QByteArray("application/json") << QByteArray(R"(["9.0.0"])");
    }

    void malformedManifestsFailQuietly() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, manifest);
        FakeHttpServer site([=](const FakeRequest&) { return FakeResponse::text(200, contentType, manifest); });
        LogCapture log;
        QVERIFY(!checkWith(site).has_value());
        const QStringList lines = log.startingWith("[UpdateChecker]");
        QCOMPARE(lines.size(), 1);
        // Compares the fixed start alone, as the rest of the message differs with the fault. The
        // full line is printed on a mismatch.
        QVERIFY2(lines.first().startsWith("[UpdateChecker] Check failed (non-fatal): FormatException: "),
                 qPrintable(lines.first()));
    }

    // The feed's answer is read up to the cap and no further: one byte more and it counts as
    // malformed, whatever it holds.
    void oversizedManifestIsIgnored_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("offered");
        // The cap itself is still accepted; the limit is crossed by the byte after it.
        QTest::newRow("at the cap") << int(UpdateChecker::maxManifestBytes) << true;
        QTest::newRow("one byte over") << int(UpdateChecker::maxManifestBytes + 1) << false;
        QTest::newRow("a megabyte") << 1024 * 1024 << false;
    }

    void oversizedManifestIsIgnored() {
        QFETCH(int, size);
        QFETCH(bool, offered);
        QByteArray manifest = "{\"version\": \"9.0.0\", \"notes\": \"";
        // Pads the notes so that the whole text has the wanted size; the 2 stands for the closing
        // quote and brace. For 65536 bytes the opening part takes 31, which leaves 65503 letters.
        manifest += QByteArray(size - manifest.size() - 2, 'n') + "\"}";
        // Guards the padding sum, since a result one byte off would test the wrong side of the
        // cap.
        QCOMPARE(manifest.size(), size);
        FakeHttpServer site([manifest](const FakeRequest&) { return FakeResponse::json(200, manifest); });
        LogCapture log;
        const std::optional<UpdateInfo> info = checkWith(site);
        QCOMPARE(info.has_value(), offered);
        if (offered) return;
        // The number is written out here, so a changed cap needs a changed text.
        QCOMPARE(log.startingWith("[UpdateChecker]"),
                 QStringList{"[UpdateChecker] Check failed (non-fatal): FormatException: The answer from " +
                             site.url().toString() + "/version.json is larger than 65536 bytes"});
    }

    void refusalGivesNothingAndNoLine() {
        // The body alone would be an offer, so the empty result shows that the status is looked at
        // first. A refusal also stays out of the log, unlike a timeout or a malformed answer.
        FakeHttpServer site([](const FakeRequest&) { return FakeResponse::json(404, R"({"version": "9.0.0"})"); });
        LogCapture log;
        QVERIFY(!checkWith(site).has_value());
        QVERIFY(log.startingWith("[UpdateChecker]").isEmpty());
    }

    void stalledSiteTimesOut() {
        // The connection is accepted and the request read, but no answer follows, so the checker's
        // own 300 ms limit has to end the wait.
        FakeHttpServer site([](const FakeRequest&) { return FakeResponse::stalled(); });
        LogCapture log;
        QVERIFY(!checkWith(site).has_value());
        const QStringList lines = log.startingWith("[UpdateChecker]");
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith("[UpdateChecker] Check failed (non-fatal): TimeoutException: "));
    }

    void unreachableSiteFailsQuietly() {
        // Port 1 on the loopback address normally has no listener. The kind of error is left open
        // below; just the non-fatal prefix is required.
        UpdateChecker checker(QUrl("http://127.0.0.1:1"), 300ms);
        LogCapture log;
        QVERIFY(!awaitTask(checker.check("1.0.0")).has_value());
        QVERIFY(log.startingWith("[UpdateChecker]").first().startsWith("[UpdateChecker] Check failed (non-fatal): "));
    }

    void siteWithAPathPrefix() {
        FakeHttpServer site([](const FakeRequest&) { return FakeResponse::json(200, R"({"version": "5.0.0"})"); });
        QUrl prefixed = site.url();
        // The trailing slash must not be doubled when names are appended: the manifest is asked
        // for at /quillory/version.json, and the download page follows the same prefix.
        prefixed.setPath("/quillory/");
        UpdateChecker checker(prefixed, 300ms);
        const std::optional<UpdateInfo> info = awaitTask(checker.check("1.0.0"));
        QCOMPARE(site.requests().first().target, "/quillory/version.json");
        QCOMPARE(info.value().downloadUrl, site.url().toString() + "/quillory/download");
    }

    void runningVersionIsTheApplicationVersion() {
        FakeHttpServer site([](const FakeRequest&) { return FakeResponse::json(200, R"({"version": "3.0.0"})"); });
        UpdateChecker checker(site.url(), 300ms);
        // Without an argument, check takes the application version. Equal versions give no offer.
        QCoreApplication::setApplicationVersion("3.0.0");
        QVERIFY(!awaitTask(checker.check()).has_value());
        // The same checker now makes an offer, so the version is read at each check and not kept
        // from construction.
        QCoreApplication::setApplicationVersion("2.9.9");
        QCOMPARE(awaitTask(checker.check()).value().version, "3.0.0");
    }

    void siteAddressFromTheEnvironment() {
        // The variable is looked up on each call, so setting and unsetting it takes effect at
        // once.
        qputenv("QUILLORY_WEBSITE_URL", "http://127.0.0.1:9/site");
        QCOMPARE(UpdateChecker::websiteUrl(), QUrl("http://127.0.0.1:9/site"));
        qunsetenv("QUILLORY_WEBSITE_URL");
        // Here the name is a macro set at build time, the address used when the environment gives
        // none.
        QCOMPARE(UpdateChecker::websiteUrl(), QUrl(QStringLiteral(QUILLORY_WEBSITE_URL)));
        QVERIFY(UpdateChecker::websiteUrl().isValid());
    }
};

QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "update_checker_test.moc"
