/*
 * Brings the user interface up in two stages and takes it down again. Constructing the runtime
 * fills the view with a splash; start() then awaits the start-up sequence, turns its outcome and
 * the registry's services into provider overrides, builds the container from them and puts the
 * root widget in the splash's place. The root widget is built on that container, so the container
 * has to exist first and go last.
 */
#include "startup/app_runtime.h"

#include "core/presentation/dialog_fit.h"
#include "core/presentation/wheel_guard.h"
#include "core/providers/providers.h"
#include "core/router/boot_log.h"
#include "core/services/communication/fcm_service_provider.h"
#include "core/theme/app_theme.h"
#include "core/theme/appearance_controller.h"
#include "core/session/auth_providers.h"
#include "features/auth/presentation/splash_screen.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/saas/data/saas_providers.h"
#include "features/saas/provisioning/school_provision_providers.h"
#include "veltra/platform/authorized_services.h"
#include "core/desktop/workspace/desktop_bootstrap.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "startup/desktop_workspace_hook.h"
#include "startup/startup_sequence.h"
#include "startup/veltra_school_erp_app.h"
#include "veltra/platform/identity.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/push_messaging.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace veltra::startup {

AppRuntime::AppRuntime(platform::PluginRegistry &registry, QWidget *view, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_view(view)
{
    // The default appearance until the stored one is read: the splash is drawn dark.
    theme::AppTheme::apply(theme::AppTheme::darkTheme());
    presentation::WheelGuard::install();
    presentation::DialogFit::install();
    if (m_view) {
        auto *layout = new QVBoxLayout(m_view);
        layout->setContentsMargins(0, 0, 0, 0);
        m_splash = new auth::SplashScreen(m_view);
        layout->addWidget(m_splash);
    }
}

// The cast holds because start() is the one place that sets m_root, and it stores a
// VeltraSchoolErpApp there. The result is null until start() gets that far and again once the
// widget has been deleted.
VeltraSchoolErpApp *AppRuntime::root() const
{
    return static_cast<VeltraSchoolErpApp *>(m_root.data());
}

AppRuntime::~AppRuntime()
{
    // m_root does not own the widget, hence the explicit delete. If the view was destroyed first,
    // it took the root widget with it; m_root is then null and the delete does nothing.
    delete m_root.data();
    m_container.reset();
}

QCoro::Task<> AppRuntime::start(StartupEnvironment environment)
{
    QPointer<AppRuntime> self(this);
    const StartupOutcome outcome = co_await runStartupSequence(std::move(environment));
    // The runtime can be destroyed while the sequence is awaited, so no member may be touched
    // before this check.
    if (!self) {
        co_return;
    }
    router::bootLog(QStringLiteral("BEFORE runApp"));
    std::vector<providers::Override> overrides;
    if (auto identity = m_registry.service<platform::IdentityService>()) {
        overrides.push_back(saas::firebaseAuthInstanceProvider.overrideWithValue(identity));
    }
    // The tenant lifecycle provisions schools through the school provisioning service.
    overrides.push_back(saas::schoolProvisionerProvider.overrideWith(
        [](providers::Ref &ref) -> std::shared_ptr<saas::SchoolProvisioner> {
            return ref.watch(saas::schoolProvisionServiceProvider);
        }));
    overrides.push_back(auth::authPreferencesProvider.overrideWithValue(outcome.preferences));
    overrides.push_back(theme::appearancePreferencesProvider.overrideWithValue(outcome.preferences));
    if (auto messaging = m_registry.service<platform::PushMessaging>()) {
        // Topic subscriptions are checked against the signed-in user's role and school.
        overrides.push_back(communication::pushMessagingProvider.overrideWith(
            [messaging](providers::Ref &ref) -> std::shared_ptr<platform::PushMessaging> {
                return std::make_shared<platform::AuthorizedPushMessaging>(
                    messaging, ref.watch(saas::cloudAccessControlProvider));
            }));
    }
    // The list is moved into the container, so an override has to be added above this line to
    // count.
    m_container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
    m_root = new VeltraSchoolErpApp(*m_container);
    // The view may have gone during the wait; the root widget then stays unplaced until the
    // destructor deletes it. Otherwise the layout made in the constructor reparents it to the
    // view.
    if (m_view) {
        m_view->layout()->addWidget(m_root);
        if (m_splash) {
            m_splash->hide();
            m_splash->deleteLater();
        }
    }
    router::bootLog(QStringLiteral("AFTER runApp (returned synchronously; first frame is async)"));
}

void releaseProcessServices()
{
    // The workspace's outbound queue reads the desktop services; they read the local-first layer's store.
    setDesktopWorkspaceBootstrap(nullptr);
    desktop::DesktopBootstrap::instance().release();
    hybrid::HybridOfflineBootstrap::instance().release();
}

} // namespace veltra::startup
