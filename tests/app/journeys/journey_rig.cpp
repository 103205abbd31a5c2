/*
 * Starts a developer stack, runs the app against it and works its widgets with simulated clicks
 * and key presses. DevStack goes first because it puts the variables its script prints into this
 * process's environment; prepareEnvironment then sets or removes a few, and the app is built last
 * on the result. The free helpers search the current top-level windows anew at each call and
 * answer false, null or empty text when nothing matches, so a test can poll them. The camera must
 * outlive the app, which keeps a reference to it for the failure shot.
 */
#include "journey_rig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "backend_process.h"
#include "entry.h"
#include "pdf_fixture.h"
#include "quillory_app.h"
#include "screens/results/email_card.h"

namespace {

// Blocks until the script ends, for at most 180 s; a failed start, a timeout, a crash or a
// non-zero exit code all clear *ok. On success the result is standard output alone, which the
// DevStack constructor parses; on failure standard error is appended for the message.
QString runDevstack(const QStringList& arguments, bool* ok) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLORY_DEVSTACK_BUILD_DIR"), QStringLiteral(QUILLORY_BUILD_DIR));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("bash"), QStringList{QStringLiteral(QUILLORY_DEVSTACK_SCRIPT)} + arguments);
    *ok = process.waitForFinished(180'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    return *ok ? out : out + QString::fromUtf8(process.readAllStandardError());
}

}  // namespace

DevStack::DevStack(const QStringList& options) {
    bool ok = false;
    const QString printed =
        runDevstack(QStringList{QStringLiteral("start"), QStringLiteral("--no-build")} + options, &ok);
    if (!ok) {
        m_failure = printed;
        return;
    }
    // MultilineOption lets ^ and $ match at each line, so other output is skipped: export
    // QUILLORY_DEVSTACK_DIR='/tmp/a' yields that name and /tmp/a. A name with a digit or a value
    // with a single quote inside doesn't match.
    static const QRegularExpression line(QStringLiteral("^export ([A-Z_]+)='([^']*)'$"),
                                         QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch& match : line.globalMatch(printed)) {
        m_values.insert(match.captured(1), match.captured(2));
        qputenv(match.captured(1).toUtf8().constData(), match.captured(2).toUtf8());
    }
    m_folder = m_values.value(QStringLiteral("QUILLORY_DEVSTACK_DIR"));
    if (m_folder.isEmpty()) m_failure = QStringLiteral("devstack printed no folder:\n") + printed;
}

DevStack::~DevStack() {
    // The folder is set only after a successful start, so an empty one means there is nothing to
    // stop.
    if (m_folder.isEmpty()) return;
    bool ok = false;
    const QString printed = runDevstack({QStringLiteral("stop"), m_folder}, &ok);
    if (!ok) qWarning("devstack stop failed: %s", qPrintable(printed));
}

QString DevStack::imapPassword() const {
    QFile file(value(QStringLiteral("QUILLORY_DEVSTACK_IMAP_PASSWORD_FILE")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

JourneyCamera::JourneyCamera(const QString& journey) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    m_folder =
        QDir(QStringLiteral(QUILLORY_BUILD_DIR)).filePath(QStringLiteral("journey-shots/%1-%2").arg(journey, stamp));
    QDir().mkpath(m_folder);
    m_clock.start();
}

JourneyCamera::~JourneyCamera() {
    // currentTestFailed() speaks of the test function still running, so the camera has to be a
    // local of that function.
    if (QTest::currentTestFailed()) {
        qWarning("Journey failed; what the user saw at each step is in %s", qPrintable(m_folder));
        return;
    }
    QDir(m_folder).removeRecursively();
}

void JourneyCamera::shoot(const QString& step) {
    ++m_step;
    qInfo("step %d %s after %lld ms", m_step, qPrintable(step), static_cast<long long>(m_clock.elapsed()));
    int window = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || top->width() < 2) continue;
        // Step 3, "cards", with a first window that has no object name gives 03-cards-0.png; the
        // index counts saved windows, not skipped ones.
        const QString name = QStringLiteral("%1-%2-%3.png")
                                 .arg(m_step, 2, 10, QLatin1Char('0'))
                                 .arg(step, top->objectName().isEmpty() ? QString::number(window) : top->objectName());
        top->grab().save(QDir(m_folder).filePath(name));
        ++window;
    }
}

// The seams and links are declared before m_app, so they exist when the assembly is built and are
// destroyed after it.
JourneyApp::JourneyApp(JourneyCamera& camera)
    : m_camera(camera), m_app(std::make_unique<QuilloryAssembly>(seams.seams(), m_links)) {
    m_app->window().show();
}

JourneyApp::~JourneyApp() {
    if (QTest::currentTestFailed()) m_camera.shoot(QStringLiteral("at-failure"));
}

QWidget& JourneyApp::window() {
    return m_app->window();
}

bool JourneyApp::closeWindow() {
    auto& shell = static_cast<QuilloryApp&>(window());
    // The spy is connected before close() so that it is listening when the sequence starts. A
    // refused close event still counts if the shell reports that it is closing.
    QSignalSpy closed(&shell, &QuilloryApp::closeSequenceFinished);
    return (shell.close() || shell.closing()) && closed.wait(30'000);
}

namespace Journey {

QString bundledServer() {
    return QStringLiteral(QUILLORY_BUILD_DIR "/bundle/Quillory.app/Contents/Resources/bundled_server/server");
}

void prepareEnvironment(bool cloud) {
    qputenv("QUILLORY_SERVER_BINARY", bundledServer().toUtf8());
    // No request leaves the machine: the update check asks a port nobody listens on.
    qputenv("QUILLORY_WEBSITE_URL", QStringLiteral("http://127.0.0.1:%1").arg(freePort()).toUtf8());
    // Has to run after DevStack, whose exports could otherwise put these two variables back.
    if (!cloud) {
        qunsetenv("QUILLORY_SUPABASE_URL");
        qunsetenv("QUILLORY_SUPABASE_KEY");
    }
}

bool writeResumePdf(const QString& path, const QString& line) {
    const QByteArray pdf = onePagePdf(line.toLatin1());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size();
}

QString textOf(const QString& labelName) {
    QLabel* label = visible<QLabel>(labelName);
    return label ? label->text() : QString();
}

bool click(QWidget* widget) {
    if (!widget || !widget->isVisible() || !widget->isEnabled()) return false;
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    return true;
}

bool click(const QString& name) {
    return click(visible<QWidget>(name));
}

bool type(const QString& lineEditName, const QString& text) {
    auto* edit = visible<QLineEdit>(lineEditName);
    if (!edit || !edit->isEnabled()) return false;
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    // Comparing the result catches characters that a validator, input mask or length limit
    // refused.
    return edit->text() == text;
}

EmailCard* cardWithSubject(const QString& subject) {
    for (QWidget* top : QApplication::topLevelWidgets())
        for (EmailCard* card : top->findChildren<EmailCard*>())
            if (card->isVisible() && card->email().subject == subject) return card;
    return nullptr;
}

QWidget* inExpandedCard(const QString& subject, const QString& name) {
    EmailCard* card = cardWithSubject(subject);
    if (!card || !card->expanded()) return nullptr;
    for (QWidget* found : card->findChildren<QWidget*>(name))
        if (found->isVisible() && found->height() > 0) return found;
    return nullptr;
}

QWidget* scrollUntil(QScrollArea* area, const std::function<QWidget*()>& found) {
    if (!area) return nullptr;
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(bar->minimum());
    for (;;) {
        QCoreApplication::processEvents();
        if (QWidget* widget = found()) {
            area->ensureWidgetVisible(widget);
            return widget;
        }
        // setValue() clamps, so the bottom is searched before giving up: with a maximum of 250 and
        // a page of 100 the stops are 0, 100, 200 and 250. The maximum is read again on each pass,
        // so content that grows while events run is searched too.
        if (bar->value() >= bar->maximum()) return nullptr;
        bar->setValue(bar->value() + bar->pageStep());
    }
}

}  // namespace Journey
