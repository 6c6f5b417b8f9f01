#include "startup/veltra_school_erp_app.h"

#include "core/router/app_router.h"
#include "core/router/boot_log.h"
#include "core/services/hybrid/hybrid_lifecycle_observer.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/auth/presentation/auth_providers.h"
#include "startup/desktop_workspace_hook.h"
#include "veltra/foundation/async_utils.h"

#include <QTimer>
#include <QVBoxLayout>

namespace veltra::startup {

using router::bootLog;

namespace {
std::shared_ptr<DesktopWorkspaceBootstrap> &appDesktopBootstrap()
{
    static std::shared_ptr<DesktopWorkspaceBootstrap> bootstrap;
    return bootstrap;
}
} // namespace

void setDesktopWorkspaceBootstrap(std::shared_ptr<DesktopWorkspaceBootstrap> bootstrap)
{
    appDesktopBootstrap() = std::move(bootstrap);
}

std::shared_ptr<DesktopWorkspaceBootstrap> desktopWorkspaceBootstrap()
{
    return appDesktopBootstrap();
}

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

VeltraSchoolErpApp::VeltraSchoolErpApp(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("VeltraSchoolErpApp"));
    bootLog(QStringLiteral("VeltraSchoolErpApp.initState ENTER"));
    hybrid::HybridLifecycleObserver::instance().attach();
    bootLog(QStringLiteral("VeltraSchoolErpApp.initState EXIT"));

    bootLog(QStringLiteral("VeltraSchoolErpApp.build FIRST EXECUTION"));
    bootLog(QStringLiteral("BEFORE ref.watch(appRouterProvider)"));
    m_router = std::make_unique<router::AppRouter>(m_container);
    bootLog(QStringLiteral("AFTER ref.watch(appRouterProvider) -> AppRouter"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router->router().view());

    // Synchronisation follows the effective school.
    m_schoolSubscription = m_container.listen(
        auth::effectiveSchoolIdProvider,
        [](const std::optional<std::optional<QString>> &, const std::optional<QString> &next) {
            if (!next || next->isEmpty() || !hybrid::HybridOfflineBootstrap::instance().isInitialized()) {
                return;
            }
            auto &observer = hybrid::HybridLifecycleObserver::instance();
            observer.setSchoolId(*next);
            fireAndForget(observer.syncNow(*next), QStringLiteral("Sync"));
        });
    m_router->router().start();
}

VeltraSchoolErpApp::~VeltraSchoolErpApp()
{
    m_schoolSubscription.close();
    m_router.reset();
}

void VeltraSchoolErpApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_firstFrameSeen) {
        return;
    }
    m_firstFrameSeen = true;
    QTimer::singleShot(0, this, [this] { onFirstFrame(); });
}

void VeltraSchoolErpApp::onFirstFrame()
{
    bootLog(QStringLiteral("first post-frame callback FIRED"));
    fireAndForget(initDesktopAfterFirstFrame(desktopWorkspaceBootstrap()), QStringLiteral("Desktop"));
}

} // namespace veltra::startup
