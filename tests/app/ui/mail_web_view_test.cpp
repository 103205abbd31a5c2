#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineLoadingInfo>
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

// A PNG of one colour, `height` pixels tall: shown, it makes the page that much taller.
QByteArray tallPng(int height) {
    QImage image(8, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

FakeResponse cacheableImage(const QByteArray& png) {
    FakeResponse response;
    response.raw =
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: public, max-age=86400\r\n"
        "Content-Length: " +
        QByteArray::number(png.size()) + "\r\nConnection: close\r\n\r\n" + png;
    return response;
}

int pageHeight(MailWebView& view) {
    return qRound(view.view().page()->contentsSize().height());
}

// A link filling the view, to the sender's /apply.
QString linkFillingTheView(const SenderServer& sender, const QString& target = {}) {
    return QStringLiteral(
               "<a href=\"%1\"%2 style=\"display:block;width:100%;height:360px;"
               "background:#ddd\">Apply now</a>")
        .arg(sender.url("/apply"), target);
}

// Clicks into the shown email until a link opens somewhere (the first frame may still be on its way
// after the load); true when one of the openers got it.
bool clickUntilOpened(MailWebView& view, const QList<FakeUrlOpener*>& openers) {
    const auto opened = [&] {
        for (FakeUrlOpener* urls : openers)
            if (!urls->opened.isEmpty()) return true;
        return false;
    };
    if (!QTest::qWaitForWindowExposed(&view)) return false;
    for (int attempt = 0; attempt < 100 && !view.view().focusProxy(); ++attempt) QTest::qWait(50);
    QWidget* surface = view.view().focusProxy();
    if (!surface) return false;
    for (int attempt = 0; attempt < 20 && !opened(); ++attempt) {
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(100, 100));
        QDeadlineTimer patience(1500);
        while (!opened() && !patience.hasExpired()) QTest::qWait(50);
    }
    return opened();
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
        MailWebView view(linkFillingTheView(sender, target), urls);
        view.resize(600, 400);
        view.show();
        QVERIFY(waitLoaded(view));
        QVERIFY(clickUntilOpened(view, {&urls}));
        for (const QUrl& opened : urls.opened) QCOMPARE(opened, QUrl(sender.url("/apply")));
        QCOMPARE(sender.hits("/apply"), 0);
        QVERIFY(view.view().page()->url().scheme() == QStringLiteral("data") ||
                view.view().page()->url().toString().startsWith(QStringLiteral("about:")));
    }

    // The page is reused for the next email: a link in the second goes to the second's opener.
    void aLinkInTheNextEmailGoesToItsOwnOpener_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("same window") << "";
        QTest::newRow("new window") << " target=\"_blank\"";
    }
    void aLinkInTheNextEmailGoesToItsOwnOpener() {
        QFETCH(QString, target);
        SenderServer sender;
        FakeUrlOpener firstUrls;
        FakeUrlOpener secondUrls;
        QPointer<QWebEnginePage> firstPage;
        {
            MailWebView first(linkFillingTheView(sender, target), firstUrls);
            first.resize(600, 400);
            first.show();
            QVERIFY(waitLoaded(first));
            firstPage = first.view().page();
        }
        MailWebView second(linkFillingTheView(sender, target), secondUrls);
        QVERIFY(firstPage);
        QCOMPARE(second.view().page(), firstPage.data());
        second.resize(600, 400);
        second.show();
        QVERIFY(waitLoaded(second));
        QVERIFY(clickUntilOpened(second, {&firstUrls, &secondUrls}));
        QCOMPARE(firstUrls.opened, QList<QUrl>());
        for (const QUrl& opened : secondUrls.opened) QCOMPARE(opened, QUrl(sender.url("/apply")));
    }

    // A load of the email before, finished or cut short, never marks the next one as shown.
    void theNextEmailShowsOnlyWhenItsOwnLoadFinished_data() {
        QTest::addColumn<bool>("firstFinished");
        QTest::newRow("the email before had finished") << true;
        QTest::newRow("the email before was still loading") << false;
    }
    void theNextEmailShowsOnlyWhenItsOwnLoadFinished() {
        QFETCH(bool, firstFinished);
        FakeUrlOpener urls;
        QList<QWebEngineLoadingInfo> firstLoads;
        QPointer<QWebEnginePage> page;
        {
            MailWebView first(QStringLiteral("<title>first</title><p>%1</p>").arg(QString(50'000, 'a')), urls);
            first.resize(600, 400);
            first.show();
            page = first.view().page();
            connect(page, &QWebEnginePage::loadingChanged, &first,
                    [&](const QWebEngineLoadingInfo& info) { firstLoads << info; });
            if (firstFinished) QVERIFY(waitLoaded(first));
        }
        MailWebView second(QStringLiteral("<title>second</title><p>b</p>"), urls);
        QCOMPARE(second.view().page(), page.data());
        QStringList titlesWhenShown;
        connect(&second, &MailWebView::loaded, this, [&] { titlesWhenShown << page->title(); });
        QSignalSpy loaded(&second, &MailWebView::loaded);
        second.resize(600, 400);
        second.show();
        // What the email before finished with, arriving late.
        for (const QWebEngineLoadingInfo& info : firstLoads) emit page->loadingChanged(info);
        emit page->loadFinished(true);
        QCOMPARE(loaded.size(), 0);
        QVERIFY(!second.view().isVisible());
        QVERIFY(loaded.wait(30000));
        QCOMPARE(titlesWhenShown, QStringList{QStringLiteral("second")});
        QVERIFY(second.view().isVisible());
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

    // Images allowed for one email stay with it: the next email with the same image, and the first
    // one opened again, start blocked, and the image comes neither from the sender nor from the
    // engine's caches.
    void imagesAllowedForOneEmailStayWithIt() {
        const QByteArray remote = tallPng(3000);
        int served = 0;
        FakeHttpServer server([&](const FakeRequest&) {
            ++served;
            return cacheableImage(remote);
        });
        // The inline image is there in every case: once the page is 1,000 pixels tall, it is laid out.
        const QString body =
            QStringLiteral("<div><img src=\"data:image/png;base64,%1\"></div><div><img src=\"%2\"></div>")
                .arg(QString::fromLatin1(tallPng(1000).toBase64()),
                     server.url().toString() + QStringLiteral("/tall.png"));
        const QString first = QStringLiteral("<p>first</p>") + body;
        const QString second = QStringLiteral("<p>second</p>") + body;
        FakeUrlOpener urls;
        {
            MailWebView view(first, urls);
            view.resize(600, 400);
            view.show();
            QVERIFY(waitLoaded(view));
            view.loadImages();
            QTRY_COMPARE_WITH_TIMEOUT(served, 1, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(pageHeight(view) >= 4000, 30000);
        }
        for (const QString& html : {second, first}) {
            MailWebView view(html, urls);
            view.resize(600, 400);
            view.show();
            QVERIFY(waitLoaded(view));
            QVERIFY(!view.imagesAllowed());
            // Refused by the guard: the engine asked for it instead of taking a cached copy.
            QTRY_VERIFY_WITH_TIMEOUT(view.remoteBlocked(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(pageHeight(view) >= 1000 && pageHeight(view) < 2000, 30000);
            QCOMPARE(served, 1);
        }
    }

    // After an email whose images were loaded the next one gets a new page, which goes to a blank
    // document first; an email handed to it while that is under way still shows.
    void theEmailAfterOneWithImagesShows() {
        FakeUrlOpener urls;
        {
            MailWebView view(QStringLiteral("<title>first</title><p>first</p>"), urls);
            view.resize(600, 400);
            view.show();
            QVERIFY(waitLoaded(view));
            view.loadImages();
            QVERIFY(waitLoaded(view));
        }
        const QList<QWebEnginePage*> pages = qApp->findChildren<QWebEnginePage*>();
        QCOMPARE(pages.size(), 1);
        QPointer<QWebEnginePage> fresh = pages.first();
        QSignalSpy started(fresh.data(), &QWebEnginePage::loadStarted);
        QVERIFY(started.wait(30000));
        MailWebView next(QStringLiteral("<title>second</title><p>second</p>"), urls);
        QCOMPARE(next.view().page(), fresh.data());
        next.resize(600, 400);
        next.show();
        QVERIFY(waitLoaded(next));
        QCOMPARE(fresh->title(), QStringLiteral("second"));
    }

    // Everything a reader chose for one email stays with it: the next email opens rendered, with
    // remote images blocked again.
    void theNextEmailStartsAfresh() {
        SenderServer sender;
        FakeUrlOpener urls;
        const QString html = QStringLiteral("<p>News</p><img src=\"%1\" width=1 height=1>").arg(sender.url("/pixel"));
        {
            BodyPanel panel(QStringLiteral("News"), html, urls);
            panel.resize(700, 500);
            panel.show();
            QTRY_VERIFY_WITH_TIMEOUT(panel.findChild<QWidget*>(QStringLiteral("remoteNotice"))->isVisible(), 30000);
            QTest::mouseClick(panel.findChild<ActionChip*>(QStringLiteral("loadImages")), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(sender.hits("/pixel"), 1, 30000);
            QTest::mouseClick(panel.findChild<ActionChip*>(QStringLiteral("sourceChip")), Qt::LeftButton);
            QVERIFY(!panel.showRendered());
        }
        BodyPanel panel(QStringLiteral("News again"), html, urls);
        panel.resize(700, 500);
        panel.show();
        QVERIFY(panel.showRendered());
        QVERIFY(!panel.webView()->imagesAllowed());
        QTRY_VERIFY_WITH_TIMEOUT(panel.findChild<QWidget*>(QStringLiteral("remoteNotice"))->isVisible(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(panel.webView()->isVisible(), 30000);
        QCOMPARE(sender.hits("/pixel"), 1);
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
