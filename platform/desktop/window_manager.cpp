/*
 * Controls the application's main window and reports its changes as signals. The window is given
 * by setMainWindow or found once by mainWindow(); without one, getters return nullopt and commands
 * return false. An event filter on the window turns its resize, move and state events into
 * signals. It also holds back a close while an interceptor decides: the event is ignored,
 * runInterceptor awaits the answer, and a yes leads to close(), which sets m_closing so that the
 * filter lets the second close event pass.
 */
#include "veltra/platform/window_manager.h"

#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QMainWindow>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <exception>

namespace veltra::platform {

WindowManager::WindowManager(QObject *parent)
    : QObject(parent)
{
}

WindowManager::~WindowManager()
{
    if (m_window) {
        m_window->removeEventFilter(this);
    }
}

// The filter is moved from the old window to the new one, so only one window at a time reports
// here. Setting m_searched also stops mainWindow() from looking for a window of its own after a
// null was set in place of a window.
void WindowManager::setMainWindow(QMainWindow *window)
{
    if (m_window == window) {
        return;
    }
    if (m_window) {
        m_window->removeEventFilter(this);
    }
    m_window = window;
    m_searched = true;
    if (m_window) {
        m_window->installEventFilter(const_cast<WindowManager *>(this));
    }
}

// Searches the top-level widgets at most once and takes the first QMainWindow. If none is found,
// later calls return null until setMainWindow is called.
QMainWindow *WindowManager::mainWindow() const
{
    if (!m_window && !m_searched) {
        // The runner creates the main window before it registers the plugins.
        m_searched = true;
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *window = qobject_cast<QMainWindow *>(widget)) {
                    const_cast<WindowManager *>(this)->setMainWindow(window);
                    break;
                }
            }
        }
    }
    return m_window;
}

std::optional<QSize> WindowManager::size() const
{
    if (auto *w = mainWindow()) {
        return w->size();
    }
    return std::nullopt;
}

// The position includes the window frame, as does move() in setPosition, whereas size() and
// setSize leave the frame out.
std::optional<QPoint> WindowManager::position() const
{
    if (auto *w = mainWindow()) {
        return w->pos();
    }
    return std::nullopt;
}

std::optional<QString> WindowManager::title() const
{
    if (auto *w = mainWindow()) {
        return w->windowTitle();
    }
    return std::nullopt;
}

std::optional<QSize> WindowManager::minimumSize() const
{
    if (auto *w = mainWindow()) {
        return w->minimumSize();
    }
    return std::nullopt;
}

std::optional<bool> WindowManager::isVisible() const
{
    if (auto *w = mainWindow()) {
        return w->isVisible();
    }
    return std::nullopt;
}

std::optional<bool> WindowManager::isMinimized() const
{
    if (auto *w = mainWindow()) {
        return w->isMinimized();
    }
    return std::nullopt;
}

std::optional<bool> WindowManager::isMaximized() const
{
    if (auto *w = mainWindow()) {
        return w->isMaximized();
    }
    return std::nullopt;
}

std::optional<bool> WindowManager::isFullScreen() const
{
    if (auto *w = mainWindow()) {
        return w->isFullScreen();
    }
    return std::nullopt;
}

std::optional<bool> WindowManager::isFocused() const
{
    if (auto *w = mainWindow()) {
        return w->isActiveWindow();
    }
    return std::nullopt;
}

bool WindowManager::setSize(const QSize &size)
{
    auto *w = mainWindow();
    if (!w || !size.isValid()) {
        return false;
    }
    // Each side is raised to the minimum on its own: asking for 200 x 600 with a minimum of 400 x
    // 300 gives 400 x 600.
    w->resize(size.expandedTo(w->minimumSize()));
    return true;
}

bool WindowManager::setPosition(const QPoint &position)
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    w->move(position);
    return true;
}

bool WindowManager::setTitle(const QString &title)
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    w->setWindowTitle(title);
    return true;
}

bool WindowManager::setMinimumSize(const QSize &size)
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    w->setMinimumSize(size);
    return true;
}

bool WindowManager::center()
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return false;
    }
    const QRect available = screen->availableGeometry();
    // A window larger than the work area (a 1400 x 900 window on a 1366 x 768 screen) is made to fit it when the
    // work area holds its minimum size; its top-left corner stays on the work area either way, so its title bar
    // can be reached.
    const QSize inside = available.size() - (w->frameGeometry().size() - w->size());
    const QSize minimum = w->minimumSize();
    // The space inside is the work area less the window's frame. With a work area of 1366 x 728
    // and a frame adding 30 in height, a 1400 x 900 window becomes 1366 x 698; a smaller window
    // keeps its size.
    if (inside.width() >= minimum.width() && inside.height() >= minimum.height()) {
        w->resize(w->size().boundedTo(inside));
    }
    // Read again because the resize above may have changed the frame.
    QRect frame = w->frameGeometry();
    frame.moveCenter(available.center());
    // Matters when the frame is still too large. A frame 1500 wide centred on a work area from 0
    // to 1365 would start at -67 and is moved to 0.
    frame.moveLeft(std::max(frame.left(), available.left()));
    frame.moveTop(std::max(frame.top(), available.top()));
    w->move(frame.topLeft());
    return true;
}

namespace {
bool setFlag(QMainWindow *w, Qt::WindowType flag, bool on)
{
    if (!w) {
        return false;
    }
    // Has to be read before the flag changes, so that a window hidden on purpose is not shown
    // afterwards.
    const bool visible = w->isVisible();
    w->setWindowFlag(flag, on);
    if (visible) {
        // Changing a flag hides the window.
        w->show();
    }
    return true;
}
} // namespace

bool WindowManager::setResizable(bool resizable)
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    if (resizable) {
        // Equal minimum and maximum sizes are the mark setFixedSize leaves, so the minimum is
        // dropped to 0 x 0; otherwise the window could grow but not shrink. A minimum that differs
        // from the maximum is kept.
        w->setMinimumSize(w->minimumSize() == w->maximumSize() ? QSize(0, 0) : w->minimumSize());
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        w->setFixedSize(w->size());
    }
    return true;
}

bool WindowManager::setMinimizable(bool minimizable)
{
    return setFlag(mainWindow(), Qt::WindowMinimizeButtonHint, minimizable);
}

bool WindowManager::setMaximizable(bool maximizable)
{
    return setFlag(mainWindow(), Qt::WindowMaximizeButtonHint, maximizable);
}

bool WindowManager::setAlwaysOnTop(bool alwaysOnTop)
{
    return setFlag(mainWindow(), Qt::WindowStaysOnTopHint, alwaysOnTop);
}

bool WindowManager::show()
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    w->show();
    return true;
}

bool WindowManager::hide()
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    w->hide();
    return true;
}

bool WindowManager::focus()
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    w->raise();
    w->activateWindow();
    return true;
}

bool WindowManager::minimize()
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    return true;
}

bool WindowManager::maximize()
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    // The minimized bit is cleared as well, since a window carrying both bits would stay
    // minimized.
    w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    return true;
}

bool WindowManager::unmaximize()
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
    return true;
}

// Clears only the minimized bit, so a window that was maximized before comes back maximized. It
// also shows a hidden window.
bool WindowManager::restore()
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    return true;
}

bool WindowManager::setFullScreen(bool fullScreen)
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    // Only the full-screen bit changes; a maximized window keeps that bit and returns to it on
    // leaving full screen.
    w->setWindowState(fullScreen ? (w->windowState() | Qt::WindowFullScreen)
                                 : (w->windowState() & ~Qt::WindowFullScreen));
    return true;
}

void WindowManager::setCloseInterceptor(CloseInterceptor interceptor)
{
    m_interceptor = std::move(interceptor);
}

// Closes the way a user would, so the interceptor is asked first. True means that there is a
// window, not that it has closed.
bool WindowManager::requestClose()
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    w->close();
    return true;
}

bool WindowManager::close()
{
    auto *w = mainWindow();
    if (!w) {
        return false;
    }
    // w->close() delivers its event before it returns, so the flag covers exactly this close, and
    // the filter does not ask the interceptor about it.
    m_closing = true;
    w->close();
    m_closing = false;
    return true;
}

QCoro::Task<void> WindowManager::runInterceptor()
{
    // This object may be destroyed while the interceptor is awaited, so no member is touched after
    // the wait until self has been tested.
    QPointer<WindowManager> self(this);
    // A local copy keeps the callable and its captures alive if setCloseInterceptor replaces it
    // during the wait.
    auto interceptor = m_interceptor;
    // Stays true when the interceptor throws, so a failing interceptor cannot keep the window
    // open.
    bool allow = true;
    try {
        allow = co_await interceptor();
    } catch (const std::exception &error) {
        qWarning().noquote() << "[Window] close interceptor failed, closing:" << error.what();
    } catch (...) {
        qWarning().noquote() << "[Window] close interceptor failed, closing";
    }
    if (!self) {
        co_return;
    }
    m_intercepting = false;
    if (allow) {
        // The interceptor may have answered while the close event is still being handled, when the window
        // refuses a nested close; the close runs once that handling is over.
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    }
}

bool WindowManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Close:
        if (m_closing || !m_interceptor) {
            break;
        }
        // Ignoring the event keeps the window open, and returning true below keeps the event from
        // reaching the window.
        event->ignore();
        Q_EMIT closeRequested();
        // closeRequested is sent for each held-back attempt, but a second attempt during the wait
        // does not start the interceptor again.
        if (!m_intercepting) {
            // Set before the call, because a QCoro task starts at once and may finish inside it;
            // set afterwards, the flag would stay true and later closes would never be asked
            // about.
            m_intercepting = true;
            runInterceptor();
        }
        return true;
    case QEvent::Resize:
        Q_EMIT resized(static_cast<QResizeEvent *>(event)->size());
        break;
    case QEvent::Move:
        Q_EMIT moved(m_window->pos());
        break;
    case QEvent::WindowStateChange: {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        const Qt::WindowStates now = m_window->windowState();
        // Compares one state bit before and after. Minimizing a maximized window leaves the
        // maximized bit set, so only minimized() is sent and not unmaximized().
        const auto changed = [&](Qt::WindowState state) { return (before & state) != (now & state); };
        if (changed(Qt::WindowFullScreen)) {
            Q_EMIT(now & Qt::WindowFullScreen ? enteredFullScreen() : leftFullScreen());
        }
        if (changed(Qt::WindowMaximized)) {
            Q_EMIT(now & Qt::WindowMaximized ? maximized() : unmaximized());
        }
        if (changed(Qt::WindowMinimized)) {
            Q_EMIT(now & Qt::WindowMinimized ? minimized() : restored());
        }
        break;
    }
    default:
        break;
    }
    // Events other than a held-back close go on to the window, so the signals above only observe.
    return QObject::eventFilter(watched, event);
}

void WindowManagerPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<WindowManager>(std::make_shared<WindowManager>());
}

} // namespace veltra::platform
