// The application-support folder: one place, named by the bundle identifier, under the
// platform's per-user data folder.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "platform/app_support.h"

class AppSupportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsXdgDataHomeAndIsCreatedOnDemand() {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        const QString expected = QDir(home.path()).filePath(QStringLiteral("com.merrowfield.quillory"));
        QCOMPARE(AppSupport::folder(), expected);
        QVERIFY(!QFileInfo::exists(expected));
        QCOMPARE(AppSupport::ensureFolder(), expected);
        QVERIFY(QFileInfo(expected).isDir());
    }

    void createsMissingParents() {
        QTemporaryDir home;
        const QString nested = QDir(home.path()).filePath(QStringLiteral("a/b"));
        qputenv("XDG_DATA_HOME", nested.toUtf8());
        QCOMPARE(AppSupport::ensureFolder(), QDir(nested).filePath(QStringLiteral("com.merrowfield.quillory")));
        QVERIFY(QFileInfo(AppSupport::folder()).isDir());
    }

    void unwritablePlaceGivesEmptyText() {
        QTemporaryDir home;
        QFile blocker(QDir(home.path()).filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A regular file where the parent folder should be: the folder cannot be made.
        qputenv("XDG_DATA_HOME", blocker.fileName().toUtf8());
        QCOMPARE(AppSupport::ensureFolder(), QString());
    }
};

QTEST_GUILESS_MAIN(AppSupportTest)
#include "app_support_test.moc"
