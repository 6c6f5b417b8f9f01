/*
 * Manages the main window, tray icon, status bar snapshot, application lifecycle reactions and the
 * records of secondary windows. Window events flow into the preferences store under one key
 * prefix, and initialize() reads them back to size and title the window. A close request saves the
 * geometry, asks the interceptor and then runs the exit handler, while tray clicks either restore
 * the window or are passed on as an action signal. The native parts work only after their
 * initialize() has set m_ready; before that, and after disposal, calls on them are skipped.
 * Coroutines copy shared pointers into locals and test a QPointer where their object may go away
 * during a wait.
 */
#include "core/desktop/workspace/desktop_window_manager.h"

#include "core/database/local_database.h"
#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_backup_service.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/desktop/workspace/desktop_preferences.h"
#include "core/desktop/workspace/platform_capability_detector.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/app_lifecycle.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/system_tray.h"
#include "veltra/platform/window_manager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <stdexcept>

namespace veltra::desktop {

namespace {

constexpr const char *kWindowKeyPrefix = "desktop.window.";

// Builds the store key for one field: windowKey("width") gives "desktop.window.width". Renaming a
// field's key makes load() fall back to its default, as the old value is no longer found.
QString windowKey(const char *name)
{
    return QLatin1String(kWindowKeyPrefix) + QLatin1String(name);
}

// Describes the exception being handled, so it must be called from inside a catch block; elsewhere
// there is no current exception to describe.
QString windowError()
{
    return veltra::detail::describeException(std::current_exception());
}

// Draws the application's mark into the tray icon file; answers its path, empty when it cannot be written.
QString windowWriteTrayIcon()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is cleared first; the area outside the rounded
    // square then stays transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x4f, 0x46, 0xe5));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    painter.setPen(Qt::white);
    QFont font;
    font.setBold(true);
    font.setPixelSize(40);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 64, 64), Qt::AlignCenter, QStringLiteral("V"));
    // Painting has to be finished before the image is saved.
    painter.end();
    // The name is fixed, so each start overwrites the same file instead of leaving a new one
    // behind.
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("veltra_tray_icon.png"));
    return image.save(path, "PNG") ? path : QString();
}

} // namespace

// ---- window state

Json DesktopWindowState::toMap() const
{
    return Json {{"width", width},
                 {"height", height},
                 {"x", x ? Json(*x) : Json(nullptr)},
                 {"y", y ? Json(*y) : Json(nullptr)},
                 {"maximized", maximized},
                 {"fullscreen", fullscreen},
                 {"title", title.toStdString()},
                 {"devicePixelRatio", devicePixelRatio},
                 {"monitorIndex", monitorIndex},
                 {"snapEdge", snapEdge ? Json(snapEdge->toStdString()) : Json(nullptr)}};
}

// Reads each field by itself, so one missing key costs only that field its value. A position or
// snap edge that was not stored stays empty rather than becoming 0. Sizes are returned as stored;
// initialize() passes them through saneWidth() and saneHeight() before using them.
DesktopWindowState DesktopWindowState::load(const platform::Preferences *store)
{
    DesktopWindowState s;
    if (!store) {
        return s;
    }
    s.width = store->getDouble(windowKey("width")).value_or(kDefaultWidth);
    s.height = store->getDouble(windowKey("height")).value_or(kDefaultHeight);
    s.x = store->getDouble(windowKey("x"));
    s.y = store->getDouble(windowKey("y"));
    s.maximized = store->getBool(windowKey("maximized")).value_or(false);
    s.fullscreen = store->getBool(windowKey("fullscreen")).value_or(false);
    s.title = store->getString(windowKey("title")).value_or(QStringLiteral("Veltra School ERP"));
    s.devicePixelRatio = store->getDouble(windowKey("devicePixelRatio")).value_or(1.0);
    s.monitorIndex = int(store->getInt(windowKey("monitorIndex")).value_or(0));
    s.snapEdge = store->getString(windowKey("snapEdge"));
    return s;
}

// A width outside the limits is replaced by the default, not moved to the nearest limit as
// saveState() does. Both limits themselves are accepted.
double DesktopWindowState::saneWidth(double width)
{
    return width < kMinWidth || width > kMaxExtent ? kDefaultWidth : width;
}

double DesktopWindowState::saneHeight(double height)
{
    return height < kMinHeight || height > kMaxExtent ? kDefaultHeight : height;
}

// Guesses from size and position whether the window fills the left or right half. Widths from 864
// to 1056 inclusive count: width 960 at x 0 gives "left", the same width at x 100 gives "right",
// and width 863 gives none. A maximized or fullscreen window has no snap edge.
std::optional<QString> DesktopWindowState::snapEdgeFor(double width, double x, bool maximized, bool fullscreen)
{
    if (maximized || fullscreen || width < 864 || width > 1056) {
        return std::nullopt;
    }
    return x < 100 ? QStringLiteral("left") : QStringLiteral("right");
}

// ---- window manager

QCoro::Task<> forceProcessExit()
{
    auto &hybrid = hybrid::HybridOfflineBootstrap::instance();
    if (hybrid.isInitialized()) {
        try {
            const auto store = hybrid.localDb();
            co_await store->flush();
        } catch (...) {
            qDebug().noquote() << "forceProcessExit: local store flush failed: " + windowError();
        }
    }
    QCoreApplication::exit(0);
}

DesktopWindowManager::DesktopWindowManager(const PlatformCapabilityDetector &capabilities, StoreOpener openStore,
                                           std::shared_ptr<platform::WindowManager> native, QObject *parent)
    : QObject(parent)
    , m_supported(capabilities.windowManagement)
    , m_openStore(std::move(openStore))
    , m_native(std::move(native))
    , m_exitHandler([] { return forceProcessExit(); })
{
    // A single-shot timer that is restarted by each move or resize fires once, after the events
    // have paused, so dragging the window does not write to the store at every step.
    m_geometryTimer.setSingleShot(true);
    m_geometryTimer.setInterval(kGeometryCoalesceMs);
    connect(&m_geometryTimer, &QTimer::timeout, this,
            [this] { fireAndForget(persistCurrentGeometry(), QStringLiteral("DesktopWindowManager")); });
}

// Drops the connections that neither dispose() nor forceQuit() has removed already.
DesktopWindowManager::~DesktopWindowManager()
{
    for (const auto &connection : m_connections) {
        disconnect(connection);
    }
}

// Loads afresh from the store on each call, so there is no cached copy to keep in step. Without a
// store it gives the defaults.
DesktopWindowState DesktopWindowManager::state() const
{
    return DesktopWindowState::load(m_store.get());
}

// Opens the store first, even where window management is not supported, so that state() and
// saveState() still work there. Then it brings the window to a normal state, connects the signals
// and sets m_ready last. A failure in the native part is logged and leaves m_ready false, which
// turns the native calls of the other methods off.
QCoro::Task<> DesktopWindowManager::initialize()
{
    try {
        m_store = m_openStore ? m_openStore() : nullptr;
    } catch (...) {
        m_store = nullptr;
    }
    if (!m_supported) {
        co_return;
    }
    try {
        if (!m_native || !m_native->isAvailable()) {
            throw std::runtime_error("no main window to manage");
        }
        const DesktopWindowState stored = state();
        const double width = DesktopWindowState::saneWidth(stored.width);
        const double height = DesktopWindowState::saneHeight(stored.height);
        // saveState() can store an empty title, which load() returns as it is, so the default is
        // applied here as well.
        const QString title = stored.title.isEmpty() ? QStringLiteral("Veltra School ERP") : stored.title;
        platform::WindowManager &w = *m_native;
        // The show routine: four groups, each on its own.
        try {
            // Fullscreen, maximized and minimized are left before the size is set below, as the
            // size is meant for a normal window.
            if (w.isFullScreen().value_or(false)) {
                w.setFullScreen(false);
            }
            if (w.isMaximized().value_or(false)) {
                w.unmaximize();
            }
            if (w.isMinimized().value_or(false)) {
                w.restore();
            }
        } catch (...) {
        }
        try {
            w.setSize(QSize(int(width), int(height)));
            w.setMinimumSize(QSize(int(DesktopWindowState::kMinWidth), int(DesktopWindowState::kMinHeight)));
            // Only the stored size is used; the window is centred whatever position was saved.
            w.center();
        } catch (...) {
        }
        try {
            w.setResizable(true);
            w.setMaximizable(true);
            w.setMinimizable(true);
        } catch (...) {
        }
        try {
            w.setTitle(title);
            w.show();
            w.focus();
            // Switching the flag on and straight off again brings the window to the front without
            // keeping it above the others.
            w.setAlwaysOnTop(true);
            w.setAlwaysOnTop(false);
        } catch (...) {
        }
        // The signals are connected only after the show routine, so the changes it makes itself
        // are not taken for the user's and stored. The close interceptor holds a QPointer because
        // the native window is shared and may outlive this manager; once the manager is gone,
        // closing is allowed.
        QPointer<DesktopWindowManager> self(this);
        m_connections.push_back(connect(&w, &platform::WindowManager::enteredFullScreen, this, [this] {
            // The whole state is loaded, one flag is changed and everything is written back, so
            // the last saved geometry is kept while the window is fullscreen.
            DesktopWindowState s = state();
            s.fullscreen = true;
            fireAndForget(saveState(s), QStringLiteral("DesktopWindowManager"));
        }));
        m_connections.push_back(connect(&w, &platform::WindowManager::leftFullScreen, this, [this] {
            DesktopWindowState s = state();
            s.fullscreen = false;
            fireAndForget(saveState(s), QStringLiteral("DesktopWindowManager"));
        }));
        m_connections.push_back(connect(&w, &platform::WindowManager::maximized, this, [this] {
            DesktopWindowState s = state();
            s.maximized = true;
            fireAndForget(saveState(s), QStringLiteral("DesktopWindowManager"));
        }));
        m_connections.push_back(connect(&w, &platform::WindowManager::unmaximized, this, [this] {
            DesktopWindowState s = state();
            s.maximized = false;
            fireAndForget(saveState(s), QStringLiteral("DesktopWindowManager"));
        }));
        m_connections.push_back(
            connect(&w, &platform::WindowManager::resized, this, [this](const QSize &) { scheduleGeometryWrite(); }));
        m_connections.push_back(
            connect(&w, &platform::WindowManager::moved, this, [this](const QPoint &) { scheduleGeometryWrite(); }));
        w.setCloseInterceptor([self]() -> QCoro::Task<bool> {
            if (!self) {
                co_return true;
            }
            co_return co_await self->handleCloseRequest();
        });
        m_ready = true;
    } catch (...) {
        qDebug().noquote() << "DesktopWindowManager native init failed: " + windowError() + "\n(no stack trace)";
        m_ready = false;
    }
}

// Each call restarts the countdown. Events that arrive before initialize() has finished or after
// shutdown has begun are ignored.
void DesktopWindowManager::scheduleGeometryWrite()
{
    if (m_ready) {
        m_geometryTimer.start();
    }
}

// Writes all fields under their own keys, or nothing when there is no store. Sizes are clamped so
// that out-of-range values are never stored: a width of -1 becomes kMinWidth.
QCoro::Task<> DesktopWindowManager::saveState(DesktopWindowState s)
{
    if (!m_store) {
        co_return;
    }
    platform::Preferences &p = *m_store;
    p.setDouble(windowKey("width"), std::clamp(s.width, DesktopWindowState::kMinWidth, DesktopWindowState::kMaxExtent));
    p.setDouble(windowKey("height"),
                std::clamp(s.height, DesktopWindowState::kMinHeight, DesktopWindowState::kMaxExtent));
    // An empty position writes nothing, so a flag change made before any geometry was saved does
    // not invent a position of 0, 0.
    if (s.x) {
        p.setDouble(windowKey("x"), *s.x);
    }
    if (s.y) {
        p.setDouble(windowKey("y"), *s.y);
    }
    p.setBool(windowKey("maximized"), s.maximized);
    p.setBool(windowKey("fullscreen"), s.fullscreen);
    p.setString(windowKey("title"), s.title);
    // The ratio is held between 0.5 and 4.0, so 5.0 is stored as 4.0.
    p.setDouble(windowKey("devicePixelRatio"), std::clamp(s.devicePixelRatio, 0.5, 4.0));
    p.setInt(windowKey("monitorIndex"), s.monitorIndex);
    if (s.snapEdge) {
        p.setString(windowKey("snapEdge"), *s.snapEdge);
    }
    co_return;
}

// Reads the window's current geometry and saves it, keeping the title, pixel ratio and monitor
// index already stored since they are not read from the window here.
QCoro::Task<> DesktopWindowManager::persistCurrentGeometry()
{
    // This save covers any write still waiting, so the timer is stopped to avoid a second one.
    m_geometryTimer.stop();
    if (!m_ready) {
        co_return;
    }
    try {
        // An unreadable size becomes QSize(), which is -1 by -1 and is raised to the minimum in
        // saveState(); an unreadable position becomes 0, 0.
        const QSize size = m_native->size().value_or(QSize());
        const QPoint position = m_native->position().value_or(QPoint());
        const bool maximized = m_native->isMaximized().value_or(false);
        const bool fullscreen = m_native->isFullScreen().value_or(false);
        // Coordinates may be negative, as on a monitor left of the main one, so the limits are
        // symmetric: -300 is kept and -32000 becomes -20000.
        const double x = std::clamp(double(position.x()), -20000.0, 20000.0);
        const double y = std::clamp(double(position.y()), -20000.0, 20000.0);
        const DesktopWindowState stored = state();
        DesktopWindowState s;
        s.width = size.width();
        s.height = size.height();
        s.x = x;
        s.y = y;
        s.maximized = maximized;
        s.fullscreen = fullscreen;
        s.snapEdge = DesktopWindowState::snapEdgeFor(s.width, x, maximized, fullscreen);
        s.title = stored.title;
        s.devicePixelRatio = stored.devicePixelRatio;
        s.monitorIndex = stored.monitorIndex;
        co_await saveState(s);
    } catch (...) {
        qDebug().noquote() << "persistCurrentGeometry failed: " + windowError();
    }
}

// Answers whether the native window may close. The geometry is saved first, while the window still
// exists. Then the interceptor decides: false keeps the program running, true or an exception
// leads to forceQuit(), so a failing interceptor cannot trap the user. When m_ready is false the
// answer is true at once, which lets a close issued during shutdown pass without asking again.
QCoro::Task<bool> DesktopWindowManager::handleCloseRequest()
{
    if (!m_ready) {
        co_return true;
    }
    QPointer<DesktopWindowManager> self(this);
    try {
        co_await persistCurrentGeometry();
    } catch (...) {
    }
    // The manager may have been destroyed during the wait, so no member may be touched before this
    // test; the same holds after the interceptor below.
    if (!self) {
        co_return true;
    }
    if (!m_closeInterceptor) {
        co_await forceQuit();
        co_return true;
    }
    bool allow = true;
    try {
        // The copy keeps the callable alive in the coroutine frame while it is awaited, even if
        // the member is replaced or destroyed meanwhile.
        auto interceptor = m_closeInterceptor;
        allow = co_await interceptor();
    } catch (...) {
        qDebug().noquote() << "Close interceptor error (allowing quit): " + windowError();
        allow = true;
    }
    if (!self) {
        co_return true;
    }
    if (!allow) {
        co_return false;
    }
    co_await forceQuit();
    co_return true;
}

// Cuts the window events off and clears m_ready before running the exit handler, so nothing is
// written to the store by window events during shutdown and a further close request is allowed
// immediately.
QCoro::Task<> DesktopWindowManager::forceQuit()
{
    for (const auto &connection : m_connections) {
        disconnect(connection);
    }
    m_connections.clear();
    m_geometryTimer.stop();
    m_ready = false;
    auto handler = m_exitHandler;
    if (handler) {
        co_await handler();
    }
}

// The cleared flags are saved first, so they are stored even when there is no native window. The
// window then leaves fullscreen and maximized before it is restored and shown, which also brings
// it back from the minimized state that hideToTray() puts it in.
QCoro::Task<> DesktopWindowManager::restore()
{
    DesktopWindowState s = state();
    s.maximized = false;
    s.fullscreen = false;
    co_await saveState(s);
    if (!m_ready) {
        co_return;
    }
    if (m_native->isFullScreen().value_or(false)) {
        m_native->setFullScreen(false);
    }
    if (m_native->isMaximized().value_or(false)) {
        m_native->unmaximize();
    }
    m_native->restore();
    m_native->show();
}

// The wish is stored even without a native window; with one, its fullscreen signal later saves the
// same flag again.
QCoro::Task<> DesktopWindowManager::setFullscreen(bool value)
{
    DesktopWindowState s = state();
    s.fullscreen = value;
    co_await saveState(s);
    if (m_ready) {
        m_native->setFullScreen(value);
    }
}

QCoro::Task<> DesktopWindowManager::minimize()
{
    if (m_ready) {
        m_native->minimize();
    }
    co_return;
}

// Closes the program from code, without asking the close interceptor. The order matters: geometry
// is saved while m_ready still holds, then the caller's shutdown work runs, then forceQuit()
// clears m_ready, and only then is the native window closed, so that handleCloseRequest() lets it
// through. An exception from beforeExit is logged and does not stop the quit.
QCoro::Task<> DesktopWindowManager::close(std::function<QCoro::Task<>()> beforeExit)
{
    QPointer<DesktopWindowManager> self(this);
    if (m_ready) {
        co_await persistCurrentGeometry();
        if (!self) {
            co_return;
        }
    }
    if (beforeExit) {
        try {
            co_await beforeExit();
        } catch (...) {
            qDebug().noquote() << "DesktopWindowManager close: shut-down failed: " + windowError();
        }
        if (!self) {
            co_return;
        }
    }
    // The window is copied out beforehand because the manager itself may be gone when forceQuit()
    // returns.
    auto native = m_native;
    co_await forceQuit();
    if (native) {
        native->close();
    }
}

// Detaches from the window without running the exit handler, unlike forceQuit(). A geometry write
// still waiting on the timer is dropped.
QCoro::Task<> DesktopWindowManager::dispose()
{
    if (m_ready) {
        for (const auto &connection : m_connections) {
            disconnect(connection);
        }
        m_connections.clear();
    }
    m_geometryTimer.stop();
    m_ready = false;
    co_return;
}

// ---- tray

TrayBackend::TrayBackend(std::shared_ptr<DesktopWindowManager> window, std::shared_ptr<DesktopPreferences> preferences,
                         std::shared_ptr<platform::SystemTray> tray, QObject *parent)
    : QObject(parent)
    , m_window(std::move(window))
    , m_preferences(std::move(preferences))
    , m_tray(std::move(tray))
{
}

// Sets the icon, menu and tooltip before showing the tray, and sets m_ready last. A missing tray
// or a refused icon throws to the handler below, which logs it and leaves the tray off, so
// hideToTray() then does nothing.
QCoro::Task<> TrayBackend::initialize()
{
    try {
        if (!m_tray || !m_tray->isAvailable()) {
            throw std::runtime_error("the desktop has no system tray");
        }
        const QString asset = QStringLiteral("assets/branding/logos/app_logo.png");
        const QString written = windowWriteTrayIcon();
        // When the drawn icon could not be written, the path of the bundled logo is used instead.
        const auto icon = m_tray->setIcon(written.isEmpty() ? asset : written);
        if (!icon) {
            throw std::runtime_error(icon.error().toString().toStdString());
        }
        // The sync text in the menu is the value m_syncStatus has at this moment.
        m_menuConnection = connect(m_tray.get(), &platform::SystemTray::menuItemClicked, this,
                                   &TrayBackend::onTrayMenuItemClick);
        m_tray->setMenu({platform::TrayMenuItem {QStringLiteral("tray.show"), QStringLiteral("Show Veltra ERP")},
                         platform::TrayMenuItem {QStringLiteral("tray.sync"), QStringLiteral("Sync status: ") + m_syncStatus},
                         platform::TrayMenuItem::separatorItem(),
                         platform::TrayMenuItem {QStringLiteral("tray.sync_now"), QStringLiteral("Sync Now")},
                         platform::TrayMenuItem {QStringLiteral("tray.backup"), QStringLiteral("Backup Now")},
                         platform::TrayMenuItem::separatorItem(),
                         platform::TrayMenuItem {QStringLiteral("tray.quit"), QStringLiteral("Quit")}});
        const auto tip = m_tray->setToolTip(QStringLiteral("Veltra School ERP"));
        Q_UNUSED(tip);
        m_tray->show();
        m_ready = true;
    } catch (...) {
        qDebug().noquote() << "TrayBackend init failed: " + windowError() + "\n(no stack trace)";
        m_ready = false;
    }
    co_return;
}

// Only "tray.show" is handled here. Other keys, such as "tray.backup", go out through action() for
// a listener to carry out, until dispose() has set m_closed.
void TrayBackend::onTrayMenuItemClick(const QString &key)
{
    if (key == QLatin1String("tray.show")) {
        fireAndForget(restoreFromTray(), QStringLiteral("TrayBackend"));
        return;
    }
    if (!m_closed) {
        Q_EMIT action(key);
    }
}

// Clears the hidden mark, then restores the window. The action "tray.restore" is sent even if that
// failed, but not after disposal or once this object is gone.
QCoro::Task<> TrayBackend::restoreFromTray()
{
    QPointer<TrayBackend> self(this);
    try {
        auto preferences = m_preferences;
        auto window = m_window;
        const QString key = QStringLiteral("window.hiddenToTray");
        co_await preferences->setBool(key, false);
        co_await window->restore();
    } catch (...) {
        qDebug().noquote() << "TrayBackend restore failed: " + windowError();
    }
    if (self && !m_closed) {
        Q_EMIT action(QStringLiteral("tray.restore"));
    }
}

// Minimizes the window rather than hiding it. The mark is written only after minimize() has
// returned, so an exception there does not leave the window recorded as hidden.
QCoro::Task<> TrayBackend::hideToTray()
{
    if (!m_ready) {
        co_return;
    }
    try {
        auto preferences = m_preferences;
        auto window = m_window;
        co_await window->minimize();
        const QString key = QStringLiteral("window.hiddenToTray");
        co_await preferences->setBool(key, true);
    } catch (...) {
        qDebug().noquote() << "TrayBackend hide failed: " + windowError();
    }
}

QCoro::Task<> TrayBackend::dispose()
{
    if (m_ready) {
        disconnect(m_menuConnection);
        const auto hidden = m_tray->hide();
        Q_UNUSED(hidden);
        m_ready = false;
    }
    // Set even if the tray never became ready, so that a restore still waiting sends no action
    // afterwards.
    m_closed = true;
    co_return;
}

std::shared_ptr<TrayBackend> createTray(std::shared_ptr<DesktopPreferences> preferences,
                                        std::shared_ptr<DesktopWindowManager> window,
                                        std::shared_ptr<platform::SystemTray> tray)
{
    return std::make_shared<TrayBackend>(std::move(window), std::move(preferences), std::move(tray));
}

DesktopSystemTray::DesktopSystemTray(bool supported, std::shared_ptr<TrayBackend> backend)
    : m_supported(supported)
    , m_backend(std::move(backend))
{
}

// The supported flag is tested only here. An unsupported tray never becomes ready, and the
// backend's own m_ready check makes hideToTray() harmless.
QCoro::Task<> DesktopSystemTray::initialize()
{
    if (m_supported && m_backend) {
        auto backend = m_backend;
        co_await backend->initialize();
    }
}

QCoro::Task<> DesktopSystemTray::hideToTray()
{
    if (m_backend) {
        auto backend = m_backend;
        co_await backend->hideToTray();
    }
}

QCoro::Task<> DesktopSystemTray::dispose()
{
    if (m_backend) {
        auto backend = m_backend;
        co_await backend->dispose();
    }
}

// ---- status bar

DesktopStatusBarController::DesktopStatusBarController(ConnectivityLookup connectivity,
                                                       std::shared_ptr<DesktopNotificationCenter> center,
                                                       std::shared_ptr<DesktopSyncService> sync,
                                                       std::shared_ptr<DesktopBackgroundTaskManager> tasks,
                                                       QObject *parent)
    : QObject(parent)
    , m_connectivity(std::move(connectivity))
    , m_center(std::move(center))
    , m_sync(std::move(sync))
    , m_tasks(std::move(tasks))
    , m_state(std::make_unique<DesktopStatusBarState>())
{
    // The epoch marks a state that no refresh has filled yet.
    m_state->refreshedAt = QDateTime::fromMSecsSinceEpoch(0);
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &DesktopStatusBarController::refresh);
}

DesktopStatusBarController::~DesktopStatusBarController() = default;

// Refreshes at once, as the timer's first tick comes only after a full interval. Calling it again
// restarts the interval.
void DesktopStatusBarController::start()
{
    m_timer.stop();
    m_timer.start();
    refresh();
}

void DesktopStatusBarController::stop()
{
    m_timer.stop();
}

// Gathers a complete new state aside and swaps it in only when all sources have answered. If one
// throws, the previous state stays, and stateChanged() is not sent, so listeners never see a
// half-filled state.
void DesktopStatusBarController::refresh()
{
    try {
        auto next = std::make_unique<DesktopStatusBarState>();
        const std::optional<bool> online = m_connectivity ? m_connectivity() : std::nullopt;
        // Unknown connectivity, from a missing lookup or one without an answer, counts as online.
        next->online = online.value_or(true);
        // Without a sync service the map lacks the keys read below, which gives 0 pending, not
        // running and an empty phase.
        const Json status = m_sync ? m_sync->statusMap() : Json {{"ready", false}};
        next->pendingSync = status.value("pending", qint64(0));
        next->syncRunning = status.value("isRunning", Json(false)) == Json(true);
        next->syncPhase = QString::fromStdString(status.value("phase", std::string()));
        if (m_tasks) {
            next->activeTasks = m_tasks->active();
        }
        if (m_center) {
            next->pendingNotifications = m_center->pendingCount();
            next->notifications = m_center->history();
        }
        if (m_unread) {
            next->unreadNotifications = m_unread();
        }
        next->refreshedAt = Clock::instance().now();
        m_state = std::move(next);
        Q_EMIT stateChanged();
    } catch (...) {
        qDebug().noquote() << "DesktopStatusBarController refresh failed: " + windowError();
    }
}

// ---- lifecycle

DesktopLifecycleObserver &DesktopLifecycleObserver::instance()
{
    static DesktopLifecycleObserver observer;
    return observer;
}

// Replaces the services used by later state changes. Each may be null, in which case its reaction
// is skipped.
void DesktopLifecycleObserver::bind(std::shared_ptr<DesktopSyncService> sync,
                                    std::shared_ptr<DesktopBackgroundTaskManager> tasks,
                                    std::shared_ptr<DesktopCrashReporter> crash)
{
    m_sync = std::move(sync);
    m_tasks = std::move(tasks);
    m_crash = std::move(crash);
}

// Connects once; a second connection would run each reaction twice per state change. The services
// may be bound before or after, as they are looked up when a change arrives.
void DesktopLifecycleObserver::attach()
{
    if (m_attached) {
        return;
    }
    connect(&platform::AppLifecycle::shared(), &platform::AppLifecycle::stateChanged, this,
            [this](platform::AppLifecycleState state) {
                fireAndForget(onStateChanged(state), QStringLiteral("DesktopLifecycle"));
            });
    m_attached = true;
}

// Pausing checkpoints the background tasks, resuming wakes the sync service and detaching cancels
// the tasks. Each service is copied before its wait, so bind() may replace the member meanwhile.
QCoro::Task<> DesktopLifecycleObserver::onStateChanged(platform::AppLifecycleState state)
{
    switch (state) {
    case platform::AppLifecycleState::paused:
        if (m_tasks) {
            try {
                auto tasks = m_tasks;
                co_await tasks->checkpointAll();
            } catch (...) {
                qDebug().noquote() << "DesktopLifecycle pause: " + windowError() + "\n(no stack trace)";
            }
        }
        break;
    case platform::AppLifecycleState::resumed:
        if (m_sync) {
            // The text is carried out of the catch block because C++ does not allow co_await
            // inside a handler, and recording the error has to be awaited.
            std::optional<QString> failure;
            try {
                auto sync = m_sync;
                co_await sync->onAppResume();
            } catch (...) {
                failure = windowError();
            }
            if (failure) {
                qDebug().noquote() << "DesktopLifecycle resume: " + *failure + "\n(no stack trace)";
                if (m_crash) {
                    auto crash = m_crash;
                    const QString stack = QStringLiteral("(no stack trace)");
                    co_await crash->recordError(*failure, stack);
                }
            }
        }
        break;
    case platform::AppLifecycleState::detached:
        if (m_tasks) {
            try {
                auto tasks = m_tasks;
                co_await tasks->cancelAll();
            } catch (...) {
                qDebug().noquote() << "DesktopLifecycle detach: " + windowError() + "\n(no stack trace)";
            }
        }
        break;
    case platform::AppLifecycleState::inactive:
    case platform::AppLifecycleState::hidden:
        break;
    }
}

// ---- secondary windows

QString desktopWindowKindTitle(DesktopWindowKind kind)
{
    switch (kind) {
    case DesktopWindowKind::main: return QStringLiteral("Veltra School ERP");
    case DesktopWindowKind::printPreview: return QStringLiteral("Print Preview");
    case DesktopWindowKind::studentDetails: return QStringLiteral("Student Details");
    case DesktopWindowKind::reports: return QStringLiteral("Reports");
    case DesktopWindowKind::settings: return QStringLiteral("Settings");
    case DesktopWindowKind::backupProgress: return QStringLiteral("Backup Progress");
    case DesktopWindowKind::importProgress: return QStringLiteral("Import Progress");
    case DesktopWindowKind::exportProgress: return QStringLiteral("Export Progress");
    case DesktopWindowKind::crashLogs: return QStringLiteral("Crash Logs");
    }
    return {};
}

// Keeps one record per kind. Opening a kind again merges the new payload into the existing record:
// backupProgress with task "a" and then "b" gives the same id, with taskId now "b", while keys
// absent from the new payload stay. Both cases send windowEvent() and then recordOpened(), and the
// caller gets a copy. A taskId, when present, must be a string, since value() throws on another
// type; without one the signal carries an empty text.
QCoro::Task<DesktopWindowRecord> DesktopMultiWindowManager::open(DesktopWindowKind kind, Json payload)
{
    for (auto &[id, record] : m_records) {
        if (record.kind == kind) {
            for (const auto &[key, value] : payload.items()) {
                record.payload[key] = value;
            }
            Q_EMIT windowEvent(id);
            Q_EMIT recordOpened(record.title, QString::fromStdString(record.payload.value("taskId", std::string())));
            co_return record;
        }
    }
    DesktopWindowRecord record;
    record.id = IdGenerator::instance().uuidV4();
    record.kind = kind;
    record.title = desktopWindowKindTitle(kind);
    // A payload that is not an object, such as null, is replaced by an empty one, because the key
    // lookups here need an object.
    record.payload = payload.is_object() ? std::move(payload) : Json::object();
    record.open = true;
    // The record is stored before the signals go out, so a listener can already find it through
    // record().
    m_records[record.id] = record;
    Q_EMIT windowEvent(record.id);
    Q_EMIT recordOpened(record.title, QString::fromStdString(record.payload.value("taskId", std::string())));
    co_return record;
}

QCoro::Task<DesktopWindowRecord> DesktopMultiWindowManager::openBackupProgress(QString taskId)
{
    Json payload {{"taskId", taskId.toStdString()}};
    co_return co_await open(DesktopWindowKind::backupProgress, std::move(payload));
}

QCoro::Task<DesktopWindowRecord> DesktopMultiWindowManager::openExportProgress(QString taskId)
{
    Json payload {{"taskId", taskId.toStdString()}};
    co_return co_await open(DesktopWindowKind::exportProgress, std::move(payload));
}

// Passes the fixed text "palette" as the taskId, so listeners of recordOpened() receive that and
// not the id of a task.
QCoro::Task<DesktopWindowRecord> DesktopMultiWindowManager::openImportProgress()
{
    Json payload {{"taskId", "palette"}};
    co_return co_await open(DesktopWindowKind::importProgress, std::move(payload));
}

QCoro::Task<DesktopWindowRecord> DesktopMultiWindowManager::openReports()
{
    Json payload = Json::object();
    co_return co_await open(DesktopWindowKind::reports, std::move(payload));
}

QCoro::Task<DesktopWindowRecord> DesktopMultiWindowManager::openSettings()
{
    Json payload = Json::object();
    co_return co_await open(DesktopWindowKind::settings, std::move(payload));
}

QCoro::Task<DesktopWindowRecord> DesktopMultiWindowManager::openPrintPreview()
{
    Json payload = Json::object();
    co_return co_await open(DesktopWindowKind::printPreview, std::move(payload));
}

// Returns a copy, so changing it does not affect the stored record. At most one can match, as
// open() reuses the record of a kind.
std::optional<DesktopWindowRecord> DesktopMultiWindowManager::record(DesktopWindowKind kind) const
{
    for (const auto &[id, record] : m_records) {
        if (record.kind == kind) {
            return record;
        }
    }
    return std::nullopt;
}

} // namespace veltra::desktop
