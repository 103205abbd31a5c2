// The results page at scale and the mail view's start. One measurement per process:
//   results_page_bench results <emails>
//     → "results <n> <build ms> <first flag ms> <later flag ms> <later flag CPU ms> <resident MB growth>"
//   results_page_bench webview            → "webview <first HTML email ms> <second ms> <third ms>"
//     (the third follows an email whose images were loaded)
// Build: from the moment the chosen run's results are in the state to the page laid out and drawn.
// Flag: a job of a listing card the user has scrolled to and opened is marked applied (then
// cleared and marked again); from the call to the page redrawn as the event loop redraws it: the
// layouts asked for, the queued calls, the widgets let go, then the paint of what the change marked
// dirty (the changed card must be among it). The backend's answer is not waited for. First: the
// first change in the process; later: the median of the next ten, wall clock and this thread's
// processor time. Growth: resident memory after
// the page was built, less before the run was chosen.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "coro_test.h"
#include "fake_seams.h"
#include "results_fixture.h"
#include "screens/results/card_column.h"
#include "screens/results/email_card.h"
#include "screens/results/mail_web_view.h"
#include "screens/results/results_screen.h"
#include "state_rig.h"
#include "theme/theme_controller.h"

namespace {

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

void drawNow(QWidget& widget) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    widget.repaint();
}

// One turn of the event loop after a change, short of the network: drawn is what the change
// marked dirty, no more and no less.
void settle() {
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

void runLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Whether a widget, or anything inside it, was painted while the watch lived.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* watched) : m_watched(watched) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_watched && object->isWidgetType() &&
            (object == m_watched || m_watched->isAncestorOf(static_cast<QWidget*>(object))))
            painted = true;
        return false;
    }

private:
    QPointer<QWidget> m_watched;
};

// Does `change`, then runs the event loop until `widget` has painted and then stayed still for a
// quiet spell: what a change times after it must not include this first paint (its glyphs and
// layout), however long a loaded machine takes to get to it.
void untilDrawn(QWidget* widget, const std::function<void()>& change) {
    {
        PaintWatch drawn(widget);
        change();
        for (int wait = 0; wait < 500 && !drawn.painted; ++wait) runLoopFor(10);
    }
    for (int spell = 0; spell < 100; ++spell) {
        PaintWatch again(widget);
        runLoopFor(30);
        if (!again.painted) return;
    }
}

// This thread's processor time: on a machine shared with other work it stays near what the wall
// clock would show on an idle one.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct FlagTime {
    double wall = -1;  // -1: the card was not redrawn
    double cpu = -1;
};

// Sets or clears the first job's flag and times it to the page redrawn.
FlagTime timeFlag(ResultsScreen& screen, StateRig& rig, const QString& uid, bool set) {
    PaintWatch watch(screen.cardOf(uid));
    const double cpuStart = threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<void> change =
        set ? rig.state->setJobFlag(uid, 0, QStringLiteral("applied")) : rig.state->removeJobFlag(uid, 0);
    settle();
    const FlagTime time{clock.nsecsElapsed() / 1e6, threadCpuMs() - cpuStart};
    const bool painted = watch.painted;
    awaitTask(std::move(change));
    return painted ? time : FlagTime{};
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

int results(int count) {
    const QJsonObject run = ResultsFixture::bigRun(7, count);
    // The latest run is empty; the measured one is chosen from the history, as a user does.
    const QJsonObject empty = ResultsFixture::run(8, "2025-03-05T09:00:00", {}, {}, {});
    StateRig rig(nullptr, ResultsFixture::serve({empty, run}));
    if (!rig.waitReady()) return 1;
    QElapsedTimer clock;
    // Connected before the page: runs first when the chosen results arrive.
    QObject::connect(rig.state.get(), &AppState::changed, [&] {
        if (rig.state->selectedRunId() == 7 && rig.state->displayedResults() && !clock.isValid()) clock.start();
    });
    FakeSeams seams;
    ResultsScreen screen(*rig.state, seams.seams());
    // Under the app's style sheet and palette, as in the main window.
    ThemeController theme(screen);
    theme.setMode(ThemeMode::System);
    screen.resize(1000, 800);
    screen.show();
    drawNow(screen);
    const double before = residentMegabytes();
    awaitTask(rig.state->selectRun(7));
    drawNow(screen);
    const double buildMs = clock.nsecsElapsed() / 1e6;
    const double growth = residentMegabytes() - before;

    // The first listing, scrolled to and opened, as a user does before marking one of its jobs.
    const QString uid = QStringLiteral("u0001");
    screen.column().reveal(screen.model().rowOf(uid));
    runLoopFor(50);
    if (!screen.cardOf(uid)) return 1;
    untilDrawn(screen.cardOf(uid), [&] { screen.cardOf(uid)->toggle(); });
    const FlagTime first = timeFlag(screen, rig, uid, true);
    std::vector<double> wall, cpu;
    for (int i = 0; i < 10; ++i) {
        const FlagTime later = timeFlag(screen, rig, uid, i % 2 == 1);
        wall.push_back(later.wall);
        cpu.push_back(later.cpu);
    }
    if (first.wall < 0 || std::count(wall.begin(), wall.end(), -1.0) > 0) return 1;
    std::printf("results %d %.2f %.3f %.3f %.3f %.1f\n", count, buildMs, first.wall, median(wall), median(cpu), growth);
    return 0;
}

// From the view made to its email loaded; then, when asked, the user's "Load images" and its reload.
double openView(FakeUrlOpener& urls, const QString& html, bool allowImages = false) {
    QElapsedTimer clock;
    clock.start();
    MailWebView view(html, urls);
    view.resize(700, 420);
    view.show();
    QSignalSpy loaded(&view, &MailWebView::loaded);
    if (!loaded.wait(60000)) return -1;
    const double ms = clock.nsecsElapsed() / 1e6;
    if (allowImages) {
        view.loadImages();
        if (!loaded.wait(60000)) return -1;
    }
    return ms;
}

int webview() {
    FakeUrlOpener urls;
    const QString html = QStringLiteral("<h2>Five roles picked for you</h2><p>%1</p>").arg(QString(2000, 'x'));
    const double first = openView(urls, html);
    const double second = openView(urls, html + QStringLiteral("<p>another</p>"), true);
    // After an email whose images were loaded the next one gets a new page (its renderer was
    // started when that email closed).
    QTest::qWait(300);
    const double afterImages = openView(urls, html + QStringLiteral("<p>a third</p>"));
    std::printf("webview %.1f %.1f %.1f\n", first, second, afterImages);
    return first < 0 || second < 0 || afterImages < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("results");
    if (mode == "webview") return webview();
    return results(argc > 2 ? QByteArray(argv[2]).toInt() : 500);
}
