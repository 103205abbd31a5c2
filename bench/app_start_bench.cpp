// Cold start of the app to its main shell drawn, against a minimal Qt Widgets window. One start per
// process: `app_start_bench app` or `app_start_bench baseline`; each prints one line
// "<mode> <milliseconds from exec to first paint> <resident MB> <webengine loaded 0/1>".
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "entry.h"

namespace {

// Milliseconds since the kernel started this process (field 22 of /proc/self/stat, in clock ticks).
double millisecondsSinceExec() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!uptime.open(QIODevice::ReadOnly)) return -1;
    const double now = uptime.readAll().split(' ').value(0).toDouble();
    return (now - startTicks / sysconf(_SC_CLK_TCK)) * 1000.0;
}

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

bool webEngineLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngine");
}

// Reports at the first paint of an object of the watched class, once the paint has returned.
class FirstPaint : public QObject {
public:
    FirstPaint(const char* mode, const char* className) : m_mode(mode), m_className(className) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_done && event->type() == QEvent::Paint && watched->inherits(m_className)) {
            m_done = true;
            QTimer::singleShot(0, [mode = m_mode] {
                std::printf("%s %.1f %.1f %d\n", mode, millisecondsSinceExec(), residentMegabytes(),
                            webEngineLoaded() ? 1 : 0);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    const char* m_mode;
    const char* m_className;
    bool m_done = false;
};

}  // namespace

int main(int argc, char** argv) {
    const bool baseline = argc > 1 && qstrcmp(argv[1], "baseline") == 0;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillory"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    FirstPaint watcher(baseline ? "baseline" : "app", baseline ? "QLabel" : "MainShell");
    application.installEventFilter(&watcher);
    if (!baseline) return runQuillory(application);
    QWidget window;
    window.setMinimumSize(900, 620);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Baseline"), &window));
    window.show();
    return application.exec();
}
