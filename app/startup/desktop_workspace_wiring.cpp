#include "startup/desktop_workspace_wiring.h"

#include "core/desktop/workspace/desktop_bootstrap.h"
#include "core/desktop/workspace/desktop_reporting.h"
#include "core/desktop/workspace/desktop_workspace_ui.h"
#include "core/router/app_router.h"
#include "features/auth/domain/app_user.h"
#include "features/auth/presentation/auth_providers.h"
#include "startup/app_runtime.h"
#include "startup/desktop_workspace_hook.h"
#include "startup/veltra_school_erp_app.h"
#include "veltra/platform/window_manager.h"

#include <QMainWindow>
#include <QPointer>

namespace veltra::startup {

namespace {

class DesktopWorkspaceOfTheProgram : public DesktopWorkspaceBootstrap
{
public:
    DesktopWorkspaceOfTheProgram(desktop::DesktopBootstrap &bootstrap, QMainWindow *window)
        : m_bootstrap(bootstrap)
        , m_window(window)
    {
    }

    QCoro::Task<> ensureInitialized() override
    {
        co_await m_bootstrap.ensureInitialized();
        if (!m_ui && m_window && m_bootstrap.isInitialized()) {
            m_ui = new desktop::DesktopWorkspaceUi(m_bootstrap, m_window);
        }
    }

private:
    desktop::DesktopBootstrap &m_bootstrap;
    QPointer<QMainWindow> m_window;
    QPointer<desktop::DesktopWorkspaceUi> m_ui;
};

} // namespace

std::shared_ptr<DesktopWorkspaceBootstrap> makeDesktopWorkspace(platform::PluginRegistry &registry,
                                                                AppRuntime *runtime, QMainWindow *window)
{
    QPointer<AppRuntime> owner(runtime);
    desktop::DesktopShellHooks hooks;
    hooks.navigate = [owner](const QString &location) {
        if (owner && owner->root()) {
            owner->root()->appRouter().router().go(location);
        }
    };
    hooks.requester = [owner]() -> std::optional<desktop::DesktopRequester> {
        if (!owner || !owner->container()) {
            return std::nullopt;
        }
        providers::ProviderContainer &container = *owner->container();
        const auto user = container.read(auth::authProvider).user();
        if (!user) {
            return std::nullopt;
        }
        const std::optional<QString> school = container.read(auth::effectiveSchoolIdProvider);
        const QString schoolId = school ? *school : user->schoolId.value_or(QString());
        if (schoolId.isEmpty() || user->uid.isEmpty()) {
            return std::nullopt;
        }
        return desktop::DesktopRequester {schoolId, user->uid, {auth::UserRoleX::storedText(user->role)}};
    };
    auto services = desktop::DesktopPlatformServices::fromRegistry(registry);
    if (services.window && window) {
        services.window->setMainWindow(window);
    }
    auto &bootstrap = desktop::DesktopBootstrap::instance();
    bootstrap.configure(std::move(services), std::move(hooks), desktop::emptyReportingLayer());
    return std::make_shared<DesktopWorkspaceOfTheProgram>(bootstrap, window);
}

} // namespace veltra::startup
