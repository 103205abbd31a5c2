/*
 * Hosts the app's content in one window, keeps its theme in step with the state, and delays
 * closing until the backend has stopped. The first close event is refused and starts a coroutine
 * that awaits the stop; when that ends, a queued call sets `m_mayClose` and closes again, and this
 * second event is accepted.
 */
#include "quillory_app.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "services/app_state.h"
#include "services/detach.h"
#include "theme/theme_controller.h"

namespace {

QCoro::Task<void> stopBackend(AppState& state) {
    co_await state.serverManager().stop();
}

// The parameters are taken by value because the coroutine outlives the call that starts it.
// `close` captures a raw window pointer, so the QPointer is checked after the wait: it is null if
// the window was destroyed meanwhile.
QCoro::Task<void> thenClose(QCoro::Task<void> stopping, QPointer<QuilloryApp> window, std::function<void()> close) {
    try {
        co_await std::move(stopping);
    } catch (...) {
        // The window closes in every case once the stop has returned.
    }
    if (window) close();
}

}  // namespace

QuilloryApp::QuilloryApp(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("quilloryApp"));
    setWindowTitle(QStringLiteral("Quillory by Merrowfield"));
    setMinimumSize(minimumWindowSize);
    resize(1180, 780);
    setAttribute(Qt::WA_StyledBackground);
    setProperty("page", true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_theme = std::make_unique<ThemeController>(*this);
    m_theme->setMode(state.themeMode());
    // The signal is not specific to the theme, so the mode is compared first and other changes do
    // not reapply it.
    connect(&state, &AppState::changed, this, [this] {
        if (m_theme->mode() != m_state.themeMode()) m_theme->setMode(m_state.themeMode());
    });
}

// Defined here, where ThemeController is a complete type, as the unique_ptr needs to delete it.
QuilloryApp::~QuilloryApp() = default;

void QuilloryApp::setContent(QWidget* content) {
    if (m_content) m_content->deleteLater();
    m_content = content;
    layout()->addWidget(content);
}

void QuilloryApp::closeEvent(QCloseEvent* event) {
    if (m_mayClose) {
        event->accept();
        return;
    }
    event->ignore();
    // Further close requests during the stop are refused without starting a second one.
    if (m_closing) return;
    m_closing = true;
    stopBackendThenClose();
}

void QuilloryApp::stopBackendThenClose() {
    // The close runs from the event loop: a stop that ends at once (no backend of our own) would
    // otherwise ask for it inside this close event, which Qt ignores.
    detach(thenClose(stopBackend(m_state), QPointer<QuilloryApp>(this),
                     [this] {
                         QMetaObject::invokeMethod(
                             this,
                             [this] {
                                 // Must be set before `close()`, or the new close event would be
                                 // refused too.
                                 m_mayClose = true;
                                 emit closeSequenceFinished();
                                 close();
                             },
                             Qt::QueuedConnection);
                     }),
           QStringLiteral("close"));
}
