#include "startup/desktop_workspace_wiring.h"

#include "core/desktop/workspace/desktop_bootstrap.h"
#include "core/desktop/workspace/desktop_reporting.h"
#include "core/desktop/workspace/desktop_workspace_ui.h"
#include "core/reporting/reporting_bootstrap.h"
#include "core/router/app_router.h"
#include "features/auth/domain/app_user.h"
#include "features/accounting/data/accounting_report_sources.h"
#include "features/attendance/data/attendance_report_sources.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/fees/data/fee_report_sources.h"
#include "features/homework/data/homework_report_sources.h"
#include "features/library/data/library_report_sources.h"
#include "features/visitors/data/visitor_report_sources.h"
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

// The month's expenses from the local store the desktop runs on.
QCoro::Task<Money> startupLedgerExpenses(QString schoolId, QDate month)
{
    const auto store = desktop::DesktopBootstrap::instance().localStore();
    if (!store) {
        co_return Money();
    }
    co_return co_await accounting::accountingMonthExpenses(store, std::move(schoolId), month);
}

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
    // Every report runs for the signed-in user; the ledger serves its rows and the month's expenses.
    reporting::ReportingOptions reportingOptions;
    reportingOptions.requester = [requester = hooks.requester]() -> std::optional<reporting::ReportRequester> {
        const auto who = requester ? requester() : std::nullopt;
        if (!who) {
            return std::nullopt;
        }
        return reporting::ReportRequester {who->schoolId, who->userId, who->roles};
    };
    reportingOptions.registerSources = [](reporting::ReportDataSource &source,
                                          std::shared_ptr<database::LocalDatabase> db) {
        accounting::registerAccountingReportSources(source, db);
        attendance::registerAttendanceReportSources(source, db);
        homework::registerHomeworkReportSources(source, db);
        library::registerLibraryReportSources(source, db);
        visitors::registerVisitorReportSources(source, db);
        fees::registerFeeReportSources(source, std::move(db));
    };
    reportingOptions.expenses = [](QString schoolId, QDate month) -> QCoro::Task<Money> {
        return startupLedgerExpenses(std::move(schoolId), month);
    };
    auto services = desktop::DesktopPlatformServices::fromRegistry(registry);
    if (services.window && window) {
        services.window->setMainWindow(window);
    }
    auto &bootstrap = desktop::DesktopBootstrap::instance();
    bootstrap.configure(std::move(services), std::move(hooks),
                        std::make_shared<reporting::ReportingBootstrap>(std::move(reportingOptions)));
    return std::make_shared<DesktopWorkspaceOfTheProgram>(bootstrap, window);
}

} // namespace veltra::startup
