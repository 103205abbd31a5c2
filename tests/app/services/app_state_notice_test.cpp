// The texts of the scan-complete notice and the keys of job flags: no peers.
#include <QTest>

#include "app_state_rig.h"

// Checks two pure functions on values built in memory, so no event loop, server or notifier is
// involved. The table rows cover a notice with an interview, one without, and none at all.
class AppStateNoticeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scanNotice_data() {
        QTest::addColumn<int>("interviews");
        QTest::addColumn<int>("listings");
        QTest::addColumn<int>("rejections");
        QTest::addColumn<QString>("title");  // empty: nothing is posted
        QTest::addColumn<QString>("body");
        const QString interview = QString::fromUtf8("🎯 Quillory — Interview Request!");
        const QString complete = QString::fromUtf8("📬 Quillory — Scan Complete");
        // All counts zero means no notice, even though results exist.
        QTest::newRow("nothing relevant") << 0 << 0 << 0 << QString() << QString();
        // Zero groups are left out of the body and 1 takes the singular: 1, 0, 3 gives two parts,
        // not three.
        QTest::newRow("1 interview, 3 rejections")
            << 1 << 0 << 3 << interview << QString::fromUtf8("1 interview · 3 rejections");
        QTest::newRow("all three groups")
            << 2 << 1 << 1 << interview << QString::fromUtf8("2 interviews · 1 listing · 1 rejection");
        QTest::newRow("listings only") << 0 << 5 << 0 << complete << QString("5 listings");
        QTest::newRow("one rejection") << 0 << 0 << 1 << complete << QString("1 rejection");
    }

    void scanNotice() {
        QFETCH(int, interviews);
        QFETCH(int, listings);
        QFETCH(int, rejections);
        QFETCH(QString, title);
        QFETCH(QString, body);
        const std::optional<ScanNotice> notice = scanCompleteNotice(resultsWith(interviews, listings, rejections));
        // A failed comparison leaves the test here, so the return below is reached only by rows
        // that expect no notice.
        QCOMPARE(notice.has_value(), !title.isEmpty());
        if (!notice) return;
        QCOMPARE(notice->title, title);
        QCOMPARE(notice->body, body);
    }

    void noResultsPostNothing() { QVERIFY(!scanCompleteNotice(std::nullopt)); }

    // The separator starts with an invisible zero-width space, written as a code point so that it
    // can be seen here.
    void jobFlagKeys() { QCOMPARE(AppState::jobFlagKey("U", 2), QString("U") + QChar(0x200B) + QString("::job::2")); }
};

QTEST_GUILESS_MAIN(AppStateNoticeTest)
#include "app_state_notice_test.moc"
