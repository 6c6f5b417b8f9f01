/*
 * Builds the main widget of the application and ties session, synchronisation, push messages and
 * desktop parts together. The constructor creates the screen registry, router and theme,
 * subscribes to the school, the signed-in user and the unread count, and starts the router last.
 * From then on, changes of those providers drive the sync manager, the push token and topics, and
 * the status bar. Several parts may come up late, so the code tests isInitialized() or null at
 * each use and tries the binding again on later events. Coroutines that touch the widget after a
 * wait hold it through a QPointer.
 */
#include "startup/veltra_school_erp_app.h"

#include "core/desktop/workspace/desktop_bootstrap.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/desktop/workspace/desktop_window_manager.h"
#include "core/master_data/master_data_service.h"
#include "startup/app_routes.h"
#include "core/router/boot_log.h"
#include "core/router/screen_registry.h"
#include "core/services/communication/fcm_service_provider.h"
#include "core/services/hybrid/hybrid_lifecycle_observer.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/presentation/sync_conflict_notice.h"
#include "core/sync/sync_manager.h"
#include "core/sync/synced_table_provider.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "features/notifications/domain/app_notification.h"
#include "features/notifications/presentation/notification_providers.h"
#include "startup/desktop_workspace_hook.h"
#include "startup/feature_screens.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/push_messaging.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace veltra::startup {

using router::bootLog;

namespace {
// Shared by the setter and getter below, and null until a bootstrap is set.
std::shared_ptr<DesktopWorkspaceBootstrap> &appDesktopBootstrap()
{
    static std::shared_ptr<DesktopWorkspaceBootstrap> bootstrap;
    return bootstrap;
}

// The back end counts as ready when it holds at least one app.
bool appBackendReady()
{
    const auto core = platform::CloudCore::shared();
    return core && !core->appNames().empty();
}

// The push-message service of the run; none while push messaging is not available.
std::shared_ptr<communication::FcmService> appFcmService(providers::ProviderContainer &container)
{
    // A throwing read is turned into null, so callers need a single null test.
    try {
        return container.read(communication::fcmServiceProvider);
    } catch (...) {
        return nullptr;
    }
}

// Pairs come out in key order because QMap is sorted: type=fee and id=7 give "{id: 7, type: fee}",
// and an empty map gives "{}".
QString appDataText(const QMap<QString, QString> &data)
{
    QStringList pairs;
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        pairs << it.key() + QStringLiteral(": ") + it.value();
    }
    return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
}
} // namespace

// Has to run before the first frame, because onFirstFrame() fetches the bootstrap once and a later
// one isn't started from there.
void setDesktopWorkspaceBootstrap(std::shared_ptr<DesktopWorkspaceBootstrap> bootstrap)
{
    appDesktopBootstrap() = std::move(bootstrap);
}

std::shared_ptr<DesktopWorkspaceBootstrap> desktopWorkspaceBootstrap()
{
    return appDesktopBootstrap();
}

// nullopt means that nobody is signed in, while 0 means a signed-in user with nothing unread.
std::optional<int> signedInUnreadNotifications(providers::ProviderContainer &container)
{
    if (!container.read(auth::authProvider).user()) {
        return std::nullopt;
    }
    return container.read(notifications::unreadNotificationsCountProvider);
}

// Takes the pointer by value, so the coroutine keeps the bootstrap alive while it waits. Failures
// are logged here and don't reach the caller.
QCoro::Task<> initDesktopAfterFirstFrame(std::shared_ptr<DesktopWorkspaceBootstrap> bootstrap)
{
    if (!bootstrap) {
        bootLog(QStringLiteral("post-frame: no desktop workspace bootstrap"));
        co_return;
    }
    bootLog(QStringLiteral("post-frame: BEFORE DesktopBootstrap.ensureInitialized"));
    try {
        co_await bootstrap->ensureInitialized();
        bootLog(QStringLiteral("post-frame: AFTER DesktopBootstrap.ensureInitialized ok"));
    } catch (...) {
        bootLog(QStringLiteral("post-frame: DesktopBootstrap FAILED: ") + detail::describeException(std::current_exception())
                + QStringLiteral("\n(no stack trace)"));
    }
}

// Chooses the page for a tapped push message. The first key present, in the order deepLink, link,
// route, ends the search even when its value is blank: with deepLink=" " and route="/x" the link
// stays unset and the type decides. If that yields no target either, the notifications page is
// used.
QString fcmRouteFor(const QMap<QString, QString> &data)
{
    std::optional<QString> link;
    for (const char *key : {"deepLink", "link", "route"}) {
        const auto it = data.constFind(QString::fromLatin1(key));
        if (it != data.constEnd()) {
            // A blank one counts as none: the type's page.
            if (!it.value().trimmed().isEmpty()) {
                link = it.value();
            }
            break;
        }
    }
    return notifications::notificationLinkTarget(data.value(QStringLiteral("type")), link)
        .value_or(QStringLiteral("/dashboard/notifications"));
}

VeltraSchoolErpApp::VeltraSchoolErpApp(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("VeltraSchoolErpApp"));
    bootLog(QStringLiteral("VeltraSchoolErpApp.initState ENTER"));
    // Runs before the router exists, which is one reason why handlePushTap() tests m_router.
    fireAndForget(setupFcm(), QStringLiteral("FCM"));
    hybrid::HybridLifecycleObserver::instance().attach();
    bootLog(QStringLiteral("VeltraSchoolErpApp.initState EXIT"));

    bootLog(QStringLiteral("VeltraSchoolErpApp.build FIRST EXECUTION"));
    bootLog(QStringLiteral("BEFORE ref.watch(appRouterProvider)"));
    // The router gets a raw pointer to this registry, so the registry is filled first and must
    // outlive the router.
    m_screens = std::make_unique<router::ScreenRegistry>();
    registerFeatureScreens(*m_screens);
    router::AppRouterParts parts;
    parts.routes = router::buildAppRoutes;
    parts.screens = m_screens.get();
    parts.unreadNotifications = &notifications::unreadNotificationsCountProvider;
    m_router = std::make_unique<router::AppRouter>(m_container, std::move(parts));
    bootLog(QStringLiteral("AFTER ref.watch(appRouterProvider) -> AppRouter"));
    bootLog(QStringLiteral("BEFORE ref.watch(themeModeProvider)"));
    m_theme = std::make_unique<theme::ThemeBinding>(m_container);
    bootLog(QStringLiteral("AFTER ref.watch(themeModeProvider) -> ThemeMode.")
            + theme::themeModeName(m_container.read(theme::themeModeProvider)));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router->router().view());

    // First attempt. It does nothing while the offline layer isn't initialised; the school
    // listener and bindSignedInUser() try again.
    bindSyncedLists();
    // Synchronisation follows the effective school.
    m_schoolSubscription = m_container.listen(
        auth::effectiveSchoolIdProvider,
        [this](const std::optional<std::optional<QString>> &, const std::optional<QString> &next) {
            auto &hybrid = hybrid::HybridOfflineBootstrap::instance();
            if (!hybrid.isInitialized()) {
                return;
            }
            // No school, or an empty id, stops the live following, so changes of the previous
            // school are no longer followed.
            if (!next || next->isEmpty()) {
                hybrid.syncManager()->stopFollowingLive();
                return;
            }
            bindSyncedLists();
            auto &observer = hybrid::HybridLifecycleObserver::instance();
            // The observer learns the new school before the sync for it starts.
            observer.setSchoolId(*next);
            fireAndForget(observer.syncNow(*next), QStringLiteral("Sync"));
            // Changes other programs commit on a shared back end reach the open lists within moments.
            hybrid.syncManager()->followLive(*next);
        });
    // Every sign-in (and session restore) binds the user's school and push token and topics.
    m_authSubscription = m_container.listen(
        auth::authProvider, [this](const std::optional<auth::AuthState> &previous, const auth::AuthState &next) {
            const auth::AppUser *before = previous ? previous->userOrNull() : nullptr;
            const auth::AppUser *user = next.userOrNull();
            auto &hybrid = hybrid::HybridOfflineBootstrap::instance();
            // Comparing uids, with an empty text for nobody, separates a real change of account
            // from an update of the same user: "a" to "a" does nothing here, while "a" to "b" or
            // to signed out tells the sync manager.
            if (hybrid.isInitialized() && (before ? before->uid : QString()) != (user ? user->uid : QString())) {
                hybrid.syncManager()->accountChanged();
            }
            // Not tied to the uid test above: any new state that holds a user binds again, for
            // instance after the approval or school of the same account changes.
            if (user) {
                fireAndForget(bindSignedInUser(*user), QStringLiteral("FCM"));
            }
        });
    // The desktop status bar shows the bell's count as soon as it changes, not at its next refresh.
    m_unreadSubscription = m_container.listen(notifications::unreadNotificationsCountProvider,
                                              [](const std::optional<int> &, const int &) {
                                                  auto &desktop = desktop::DesktopBootstrap::instance();
                                                  // The count can change before the desktop part is
                                                  // up, so both the bootstrap and its status bar are
                                                  // tested.
                                                  if (desktop.isInitialized() && desktop.statusBar()) {
                                                      desktop.statusBar()->refresh();
                                                  }
                                              });
    // Started last, once the view is in the layout and the listeners are in place, so changes set
    // off by the first page are not missed.
    m_router->router().start();
}

VeltraSchoolErpApp::~VeltraSchoolErpApp()
{
    // The subscriptions go first because the school and user callbacks use this widget. The router
    // is then destroyed in the body, before the members are, so its pointer to the screen registry
    // stays valid to the end.
    m_schoolSubscription.close();
    m_authSubscription.close();
    m_unreadSubscription.close();
    m_router.reset();
    m_theme.reset();
}

void VeltraSchoolErpApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget is shown again, so the flag limits the start work
    // to the first one.
    if (m_firstFrameSeen) {
        return;
    }
    m_firstFrameSeen = true;
    // The zero timer lets the current show handling finish and runs the work from the event loop.
    // With this widget as context, the call is dropped if the widget is destroyed first.
    QTimer::singleShot(0, this, [this] { onFirstFrame(); });
}

void VeltraSchoolErpApp::onFirstFrame()
{
    bootLog(QStringLiteral("first post-frame callback FIRED"));
    fireAndForget(initDesktopAfterFirstFrame(desktopWorkspaceBootstrap()), QStringLiteral("Desktop"));
    // There may be no master data service, in which case nothing is loaded.
    if (const auto masterData = master_data::MasterDataService::instance()) {
        fireAndForget(masterData->ensureLoaded(), QStringLiteral("MasterData"));
    }
}

void VeltraSchoolErpApp::handlePushTap(const platform::PushMessage &message)
{
    // Tells a missing key (nullopt) from one that is present with an empty value.
    const auto text = [&message](const char *key) -> std::optional<QString> {
        const auto it = message.data.constFind(QString::fromLatin1(key));
        return it == message.data.constEnd() ? std::nullopt : std::optional<QString>(it.value());
    };
    if (const auto fcm = appFcmService(m_container)) {
        // Not awaited, so the page opens without waiting for the notifications to be marked.
        fireAndForget(fcm->markRelatedNotificationsRead(text("type"), text("relatedUserId")), QStringLiteral("FCM"));
    }
    if (m_router) {
        m_router->router().go(fcmRouteFor(message.data));
    }
}

// Sets up push messaging at construction. It ends early without a back-end app or a push service,
// and bindSignedInUser() can do the initialisation at a later sign-in.
QCoro::Task<> VeltraSchoolErpApp::setupFcm()
{
    if (!appBackendReady()) {
        co_return;
    }
    // The widget may be destroyed while the coroutine is suspended. The guard detects that, and
    // the local reference reaches the container without going through the widget; the container
    // itself must outlive both.
    QPointer<VeltraSchoolErpApp> self(this);
    providers::ProviderContainer &container = m_container;
    try {
        const auto fcm = appFcmService(container);
        if (!fcm) {
            co_return;
        }
        // Named first: a temporary built inside a co_await expression is destroyed twice by GCC 12.
        communication::FcmService::MessageHandler onTap = [self](const platform::PushMessage &message) {
            if (self) {
                self->handlePushTap(message);
            }
        };
        // Captures nothing, since it just logs the title, or the data when there is no title.
        communication::FcmService::MessageHandler onForeground = [](const platform::PushMessage &message) {
            const bool titled = message.notification && !message.notification->title.isEmpty();
            qDebug().noquote() << "FCM foreground:"
                               << (titled ? message.notification->title : appDataText(message.data));
        };
        co_await fcm->initialize(onTap, onForeground);
        if (!self) {
            co_return;
        }
        // Read after the wait, so it is the user signed in now and not the one from the start.
        const auto user = container.read(auth::authProvider).user();
        const auto token = fcm->currentDeviceToken();
        if (!user || !token || token->isEmpty()) {
            co_return;
        }
        const QString role = auth::UserRoleX::storedText(user->role);
        const std::optional<QString> schoolId = user->schoolId;
        // A user without a tenant of their own is stored under the school's id.
        const std::optional<QString> tenantId = user->tenantId ? user->tenantId : user->schoolId;
        co_await fcm->saveTokenToDatabase(*token, role, schoolId, tenantId);
        if (user->approved) {
            co_await fcm->subscribeForUser(role, schoolId);
        }
    } catch (...) {
        qDebug().noquote() << "FCM setup failed (likely in test environment):"
                           << detail::describeException(std::current_exception());
    }
}

// Connects the sync manager to the lists and to the conflict notice once per widget. The flag is
// set after the isInitialized() test, so a call that comes too early leaves it unset and a later
// call can still bind.
void VeltraSchoolErpApp::bindSyncedLists()
{
    auto &hybrid = hybrid::HybridOfflineBootstrap::instance();
    if (m_syncedListsBound || !hybrid.isInitialized()) {
        return;
    }
    m_syncedListsBound = true;
    sync::bindSyncedTables(*hybrid.syncManager(), m_container, this);
    // A field changed on this desk and on another one is told when the run logs it, and kept among the
    // notifications.
    sync::showFieldConflicts(*hybrid.syncManager(), this, [](const QString &title, const QString &body) {
        auto &desktop = desktop::DesktopBootstrap::instance();
        // A conflict that is reported while the desktop part isn't up gets no entry in the
        // notification center.
        if (desktop.isInitialized() && desktop.notificationCenter()) {
            fireAndForget(desktop.notificationCenter()->enqueue(QStringLiteral("sync"), title, body, false,
                                                                desktop::DesktopNotificationSeverity::warning),
                          QStringLiteral("Sync"));
        }
    });
}

// Takes the user by value because the listener's state may be gone by the time the coroutine
// resumes.
QCoro::Task<> VeltraSchoolErpApp::bindSignedInUser(auth::AppUser user)
{
    QPointer<VeltraSchoolErpApp> self(this);
    providers::ProviderContainer &container = m_container;
    try {
        const std::optional<QString> effective = container.read(auth::effectiveSchoolIdProvider);
        // The effective school wins over the user's own: effective "s2" with own "s1" syncs "s2".
        // An effective value that is present but empty is used as it is and skips the sync.
        const QString schoolId = effective ? *effective : user.schoolId.value_or(QString());
        if (!schoolId.isEmpty() && hybrid::HybridOfflineBootstrap::instance().isInitialized()) {
            if (self) {
                self->bindSyncedLists();
            }
            auto &observer = hybrid::HybridLifecycleObserver::instance();
            observer.setSchoolId(schoolId);
            fireAndForget(observer.syncNow(schoolId), QStringLiteral("Sync"));
        }
        const auto fcm = appFcmService(container);
        if (!fcm) {
            co_return;
        }
        // True when setupFcm() ended before initialising the service, for example because the back
        // end had no app yet.
        if (!fcm->isInitialized()) {
            communication::FcmService::MessageHandler onTap = [self](const platform::PushMessage &message) {
                if (self) {
                    self->handlePushTap(message);
                }
            };
            // Left empty, so messages in the foreground aren't logged when the service is
            // initialised on this path.
            communication::FcmService::MessageHandler noForeground;
            co_await fcm->initialize(onTap, noForeground);
        }
        const QString role = auth::UserRoleX::storedText(user.role);
        // The token and topics follow the user's own school, unlike the sync above, which follows
        // the effective one.
        const std::optional<QString> userSchool = user.schoolId;
        const std::optional<QString> tenantId = user.tenantId ? user.tenantId : user.schoolId;
        if (const auto token = fcm->currentDeviceToken()) {
            co_await fcm->saveTokenToDatabase(*token, role, userSchool, tenantId);
        }
        // The topics of a role and a school are its approved members'.
        if (user.approved) {
            co_await fcm->subscribeForUser(role, userSchool);
        }
    } catch (...) {
        qDebug().noquote() << "FCM auth bind failed:" << detail::describeException(std::current_exception());
    }
}

} // namespace veltra::startup
