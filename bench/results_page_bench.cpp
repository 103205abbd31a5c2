// The results page at scale and the mail view's start. One measurement per process:
//   results_page_bench results <emails>   → "results <n> <build ms> <flag ms> <resident MB growth>"
//   results_page_bench webview            → "webview <first HTML email ms> <second ms>"
// Build: from the moment the chosen run's results are in the state to the page laid out and drawn.
// Flag: from the call that changes one job flag to the page redrawn (the backend's answer is not
// waited for). Growth: resident memory after the page was built, less before the run was chosen.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <cstdio>

#include "coro_test.h"
#include "fake_seams.h"
#include "results_fixture.h"
#include "screens/results/mail_web_view.h"
#include "screens/results/results_screen.h"
#include "state_rig.h"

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
    screen.resize(1000, 800);
    screen.show();
    drawNow(screen);
    const double before = residentMegabytes();
    awaitTask(rig.state->selectRun(7));
    drawNow(screen);
    const double buildMs = clock.nsecsElapsed() / 1e6;
    const double growth = residentMegabytes() - before;

    const QString uid = QStringLiteral("u0001");  // a listing near the top, in view
    QElapsedTimer flagClock;
    flagClock.start();
    QCoro::Task<void> change = rig.state->setJobFlag(uid, 0, QStringLiteral("applied"));
    drawNow(screen);
    const double flagMs = flagClock.nsecsElapsed() / 1e6;
    awaitTask(std::move(change));
    std::printf("results %d %.2f %.3f %.1f\n", count, buildMs, flagMs, growth);
    return 0;
}

double openView(FakeUrlOpener& urls, const QString& html) {
    QElapsedTimer clock;
    clock.start();
    MailWebView view(html, urls);
    view.resize(700, 420);
    view.show();
    QSignalSpy loaded(&view, &MailWebView::loaded);
    if (!loaded.wait(60000)) return -1;
    return clock.nsecsElapsed() / 1e6;
}

int webview() {
    FakeUrlOpener urls;
    const QString html = QStringLiteral("<h2>Five roles picked for you</h2><p>%1</p>").arg(QString(2000, 'x'));
    const double first = openView(urls, html);
    const double second = openView(urls, html + QStringLiteral("<p>another</p>"));
    std::printf("webview %.1f %.1f\n", first, second);
    return first < 0 || second < 0 ? 1 : 0;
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
