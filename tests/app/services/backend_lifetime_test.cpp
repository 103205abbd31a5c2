// The backend the app starts never outlives the app, however the app ends: killed outright, or
// ended by the loss of its X display. The app here is this executable in a child process that
// starts the real backend through ServerManager and waits.
#include <signal.h>
#include <sys/types.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QWindow>
#include <memory>

#include "services/server_manager.h"

namespace {

constexpr const char* kAppMode = "--as-app";

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool running(qint64 pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// The child: the app's process manager on the real backend; prints the backend's process id once it
// runs, then lives until something ends it. With a display it is a GUI process showing a window, as
// the app is.
int runAsApp(int argc, char** argv) {
    const QString supportFolder = QString::fromLocal8Bit(argv[2]);
    const int port = QString::fromLatin1(argv[3]).toInt();
    const bool gui = argc > 4 && qstrcmp(argv[4], "--gui") == 0;
    std::unique_ptr<QCoreApplication> app =
        gui ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    std::unique_ptr<QWindow> window;
    if (gui) {
        window = std::make_unique<QWindow>();
        window->resize(200, 100);
        window->show();
    }
    ServerManager servers(ServerPlaces{QStringLiteral(QUILLORY_SERVER_BINARY), supportFolder, port});
    QObject::connect(&servers, &ServerManager::changed, &servers, [&servers] {
        static bool told = false;
        if (told || servers.status() != ServerStatus::Running || servers.processId() == 0) return;
        told = true;
        QTextStream(stdout) << "backend " << servers.processId() << Qt::endl;
    });
    servers.start();
    return app->exec();
}

}  // namespace

class BackendLifetimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedAppTakesItsBackendAlong() {
        QProcess app;
        const qint64 backend = startApp(app, {});
        QVERIFY(backend > 0);
        ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
        QVERIFY(app.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!running(backend), 5000);
    }

    void lostDisplayTakesTheAppAndItsBackendAlong() {
        QTemporaryDir folder;
        QProcess xvfb;
        const QString display = startXvfb(xvfb, folder.path());
        QVERIFY2(!display.isEmpty(), "Xvfb did not start");
        QProcess app;
        const qint64 backend = startApp(app, display);
        QVERIFY(backend > 0);
        xvfb.kill();
        xvfb.waitForFinished(5000);
        QVERIFY2(app.waitForFinished(10000), "the app outlived its display");
        QTRY_VERIFY_WITH_TIMEOUT(!running(backend), 5000);
    }

private:
    QTemporaryDir m_support;

    // The child app, with a display when one is given; the backend's process id once it runs.
    qint64 startApp(QProcess& app, const QString& display) {
        // The backend takes its port from the environment it inherits, as the app's does.
        const QString port = QString::number(freePort());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLORY_PORT"), port);
        QStringList arguments{QString::fromLatin1(kAppMode), m_support.path(), port};
        if (display.isEmpty()) {
            environment.remove(QStringLiteral("DISPLAY"));
        } else {
            environment.insert(QStringLiteral("DISPLAY"), display);
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            arguments << QStringLiteral("--gui");
        }
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QCoreApplication::applicationFilePath(), arguments);
        if (!app.waitForStarted()) return 0;
        QDeadlineTimer deadline(60000);
        while (!app.canReadLine() && app.state() == QProcess::Running && !deadline.hasExpired())
            app.waitForReadyRead(200);
        const QByteArray line = app.readLine().trimmed();
        return line.startsWith("backend ") ? line.mid(8).toLongLong() : 0;
    }

    // A private X server on a display number it picks itself.
    static QString startXvfb(QProcess& xvfb, const QString& folder) {
        const QString numberFile = QDir(folder).filePath(QStringLiteral("display"));
        xvfb.setStandardOutputFile(numberFile);
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("640x480x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.waitForStarted()) return {};
        QDeadlineTimer deadline(10000);
        QFile file(numberFile);
        while (!deadline.hasExpired()) {
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray number = file.readAll().trimmed();
                file.close();
                if (!number.isEmpty()) return QStringLiteral(":") + QString::fromLatin1(number);
            }
            QTest::qWait(50);
        }
        return {};
    }
};

int main(int argc, char** argv) {
    if (argc >= 4 && qstrcmp(argv[1], kAppMode) == 0) return runAsApp(argc, argv);
    QCoreApplication app(argc, argv);
    BackendLifetimeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "backend_lifetime_test.moc"
