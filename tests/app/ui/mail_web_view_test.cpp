#include <QApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "components/action_chip.h"
#include "fake_http_server.h"
#include "fake_seams.h"
#include "screens/results/body_panel.h"
#include "screens/results/mail_web_view.h"

namespace {

// A 1×1 GIF that also tries to leave a cookie and to be cached for a day.
FakeResponse trackingPixel() {
    const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    FakeResponse response;
    response.raw =
        "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nSet-Cookie: seen=1; Max-Age=86400; Path=/\r\n"
        "Cache-Control: public, max-age=86400\r\nContent-Length: " +
        QByteArray::number(gif.size()) + "\r\nConnection: close\r\n\r\n" + gif;
    return response;
}

// The sender's server: counts what the mail made the view ask for.
struct SenderServer {
    SenderServer()
        : server([this](const FakeRequest& request) {
              paths << QString::fromLatin1(request.target);
              return trackingPixel();
          }) {}
    QString url(const QString& path) const { return server.url().toString() + path; }
    int hits(const QString& path) const { return static_cast<int>(paths.count(path)); }
    QStringList paths;
    FakeHttpServer server;
};

bool waitLoaded(MailWebView& view) {
    QSignalSpy loaded(&view, &MailWebView::loaded);
    return loaded.wait(30000);
}

}  // namespace

class MailWebViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void aScriptInTheMailDoesNotRun() {
        SenderServer sender;
        FakeUrlOpener urls;
        const QString html = QStringLiteral(
                                 "<p>Hello</p><script>document.title = 'ran';"
                                 "new Image().src = '%1'; location.href = '%2';</script>"
                                 "<img src=\"%3\">")
                                 .arg(sender.url("/script-ran"), sender.url("/script-navigated"), sender.url("/pixel"));
        MailWebView view(html, urls);
        view.resize(600, 400);
        view.show();
        // Images allowed: a script's image would arrive now like the page's own one does.
        QVERIFY(waitLoaded(view));
        view.loadImages();
        QTRY_COMPARE_WITH_TIMEOUT(sender.hits("/pixel"), 1, 30000);
        QVERIFY(view.view().page()->title() != QStringLiteral("ran"));
        QCOMPARE(sender.hits("/script-ran"), 0);
        QCOMPARE(sender.hits("/script-navigated"), 0);
        QVERIFY(urls.opened.isEmpty());
    }

    void aClickedLinkGoesToTheBrowserAndTheViewStays_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("same window") << "";
        QTest::newRow("new window") << " target=\"_blank\"";
    }
    void aClickedLinkGoesToTheBrowserAndTheViewStays() {
        QFETCH(QString, target);
        SenderServer sender;
        FakeUrlOpener urls;
        const QString html = QStringLiteral(
                                 "<a href=\"%1\"%2 style=\"display:block;width:100%;height:360px;"
                                 "background:#ddd\">Apply now</a>")
                                 .arg(sender.url("/apply"), target);
        MailWebView view(html, urls);
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(waitLoaded(view));
        QTRY_VERIFY(view.view().focusProxy());
        QWidget* surface = view.view().focusProxy();
        // The first frame may still be on its way after the load: click until the link takes it.
        for (int attempt = 0; attempt < 20 && urls.opened.isEmpty(); ++attempt) {
            QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(100, 100));
            QDeadlineTimer patience(1500);
            while (urls.opened.isEmpty() && !patience.hasExpired()) QTest::qWait(50);
        }
        QVERIFY(!urls.opened.isEmpty());
        for (const QUrl& opened : urls.opened) QCOMPARE(opened, QUrl(sender.url("/apply")));
        QCOMPARE(sender.hits("/apply"), 0);
        QVERIFY(view.view().page()->url().scheme() == QStringLiteral("data") ||
                view.view().page()->url().toString().startsWith(QStringLiteral("about:")));
    }

    void remoteImagesWaitForTheUser() {
        SenderServer sender;
        FakeUrlOpener urls;
        const QString html =
            QStringLiteral(
                "<p>Newsletter</p><img src=\"%1\" width=1 height=1>"
                "<link rel=\"stylesheet\" href=\"%2\"><iframe src=\"%3\"></iframe>"
                "<form action=\"%4\" method=post><input name=a value=b></form>")
                .arg(sender.url("/pixel"), sender.url("/style.css"), sender.url("/frame"), sender.url("/form"));
        BodyPanel panel(QStringLiteral("Newsletter"), html, urls);
        panel.resize(700, 500);
        panel.show();
        MailWebView* view = panel.webView();
        QVERIFY(view);
        QVERIFY(panel.showRendered());
        QSignalSpy blocked(view, &MailWebView::remoteContentBlocked);
        QVERIFY(blocked.wait(30000) || view->remoteBlocked());
        QVERIFY(waitLoaded(*view) || view->isVisible());
        // The refusal is the proof the view asked; nothing reached the sender.
        QCOMPARE(sender.paths, QStringList());
        QWidget* notice = panel.findChild<QWidget*>(QStringLiteral("remoteNotice"));
        QTRY_VERIFY(notice->isVisible());

        QTest::mouseClick(panel.findChild<ActionChip*>(QStringLiteral("loadImages")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(sender.hits("/pixel"), 1, 30000);
        QVERIFY(!notice->isVisible());
        // Images only: the style sheet and the frame stay out.
        QCOMPARE(sender.hits("/style.css"), 0);
        QCOMPARE(sender.hits("/frame"), 0);
        QVERIFY(urls.opened.isEmpty());
    }

    void renderedAndSourceSwitch() {
        FakeUrlOpener urls;
        BodyPanel panel(QStringLiteral("plain text"), QStringLiteral("<b>rich</b>"), urls);
        panel.show();
        QVERIFY(panel.showRendered());
        QTest::mouseClick(panel.findChild<ActionChip*>(QStringLiteral("sourceChip")), Qt::LeftButton);
        QVERIFY(!panel.showRendered());
        QVERIFY(panel.findChild<QWidget*>(QStringLiteral("sourceBox"))->isVisible());
        QVERIFY(!panel.findChild<QWidget*>(QStringLiteral("renderedBox"))->isVisible());
        QVERIFY(panel.findChild<ActionChip*>(QStringLiteral("sourceChip"))->active());
        QTest::mouseClick(panel.findChild<ActionChip*>(QStringLiteral("renderedChip")), Qt::LeftButton);
        QVERIFY(panel.showRendered());
    }

    // Runs last: everything above has loaded pages, images, cookies and cache headers by now.
    void nothingIsKeptOnDisk() {
        const QString home = qEnvironmentVariable("HOME");
        QVERIFY(home.contains(QStringLiteral("mail-view-home")));
        QStringList kept;
        QDirIterator files(home, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (files.hasNext()) kept << files.next();
        QVERIFY2(kept.isEmpty(), qPrintable(kept.join(QStringLiteral(", "))));
    }
};

int main(int argc, char** argv) {
    // The view's data folders would be under the home and XDG folders: a private, empty home shows
    // whether anything is written there.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/mail-view-home-XXXXXX"));
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    MailWebViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mail_web_view_test.moc"
