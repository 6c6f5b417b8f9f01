/*
 * Ties the process-wide desktop bootstrap to the running program. makeDesktopWorkspace() hands the
 * bootstrap callbacks for navigation, the signed-in user, unread counts and reports, and returns
 * an object whose ensureInitialized() later brings up the workspace's interface and its outbound
 * queue. The callbacks look up the runtime's container or root widget when they are called, not
 * when they are made, so they can be set up before start() has built either. For the queue, one
 * function tells whose messages may be sent and another sends them.
 */
#include "startup/desktop_workspace_wiring.h"

#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_bootstrap.h"
#include "core/desktop/workspace/desktop_outbound_queue.h"
#include "core/desktop/workspace/desktop_reporting.h"
#include "core/desktop/workspace/desktop_workspace_ui.h"
#include "core/reporting/reporting_bootstrap.h"
#include "core/router/app_router.h"
#include "core/services/communication/campaign_repository.h"
#include "core/services/communication/communication_providers.h"
#include "core/services/communication/communication_queue_service.h"
#include "core/services/communication/mail_outbox.h"
#include "features/communications/data/communication_report_sources.h"
#include "features/communications/presentation/communication_providers.h"
#include "core/session/app_user.h"
#include "features/accounting/reports/accounting_report_sources.h"
#include "features/attendance/data/attendance_report_sources.h"
#include "core/session/auth_providers.h"
#include "features/fees/reports/fee_report_sources.h"
#include "features/examinations/data/report_card_report_sources.h"
#include "features/homework/data/homework_report_sources.h"
#include "features/inventory/data/campus_report_sources.h"
#include "features/library/data/library_report_sources.h"
#include "core/cloud/cloud_instance_providers.h"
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
    DesktopWorkspaceOfTheProgram(desktop::DesktopBootstrap &bootstrap, QMainWindow *window,
                                 desktop::DesktopOutboundPort outbound)
        : m_bootstrap(bootstrap)
        , m_window(window)
        , m_outboundPort(std::move(outbound))
    {
    }

    // May be called again: the interface and the queue have their own checks, so a later call adds
    // just what an earlier one could not create. Members are used after the wait, so the caller
    // has to keep this object alive until the task ends.
    QCoro::Task<> ensureInitialized() override
    {
        co_await m_bootstrap.ensureInitialized();
        // The window is tested after the wait because it may have been closed meanwhile. m_ui
        // turns null if the interface object is deleted elsewhere, and a later call would then
        // build a new one.
        if (!m_ui && m_window && m_bootstrap.isInitialized()) {
            m_ui = new desktop::DesktopWorkspaceUi(m_bootstrap, m_window);
        }
        if (!m_outbound && m_bootstrap.isInitialized() && m_bootstrap.tasks()) {
            m_outbound = std::make_unique<desktop::DesktopOutboundQueue>(m_bootstrap.tasks(), m_outboundPort);
            m_outbound->start();
        }
    }

private:
    desktop::DesktopBootstrap &m_bootstrap;
    QPointer<QMainWindow> m_window;
    QPointer<desktop::DesktopWorkspaceUi> m_ui;
    desktop::DesktopOutboundPort m_outboundPort;
    // Declared last so that it is destroyed first, while the port it was built from and the other
    // members still exist.
    std::unique_ptr<desktop::DesktopOutboundQueue> m_outbound;
};

// The month's expenses from the local store the desktop runs on.
QCoro::Task<Money> startupLedgerExpenses(QString schoolId, QDate month)
{
    // The local pointer keeps the store alive in the coroutine while the sum is awaited. Without a
    // store the month counts as a default Money, not as an error.
    const auto store = desktop::DesktopBootstrap::instance().localStore();
    if (!store) {
        co_return Money();
    }
    co_return co_await accounting::accountingMonthExpenses(store, std::move(schoolId), month);
}

// The due outbound messages and campaigns of the signed-in user's school, sent in the background by a
// program whose user manages communications.
desktop::DesktopOutboundPort outboundPortOf(QPointer<AppRuntime> owner)
{
    desktop::DesktopOutboundPort port;
    port.isOnline = [] {
        // A missing synchronisation port counts as offline.
        const auto sync = desktop::hybridDesktopSyncPort();
        return sync && sync->isOnline();
    };
    // Without a container, a signed-in user or the communications permission, the result is a
    // default scope. The effective school comes first and the user's own is used when that is
    // unset or empty: with no effective school and a user of school "A", the scope is "A". If both
    // are empty, only a superAdmin gets past the next check, with a scope that names no school.
    port.scope = [owner]() -> desktop::DesktopOutboundScope {
        if (!owner || !owner->container()) {
            return {};
        }
        providers::ProviderContainer &container = *owner->container();
        const auto user = container.read(auth::authProvider).user();
        if (!user || !user->hasPermission(auth::AppPermission::communicationsManage)) {
            return {};
        }
        std::optional<QString> school = container.read(auth::effectiveSchoolIdProvider);
        if (!school || school->isEmpty()) {
            school = user->schoolId;
        }
        if ((!school || school->isEmpty()) && user->role != auth::UserRole::superAdmin) {
            return {};
        }
        // An empty school becomes an unset one here, because runDue decides by whether schoolId is
        // set.
        return desktop::DesktopOutboundScope {true, school && !school->isEmpty() ? school : std::nullopt};
    };
    // Returns nothing on success and the error text on failure. The steps run one after the other
    // and the first failure ends the run, so a failed campaign dispatch means that neither the
    // message queue nor the mail outbox is processed this time.
    port.runDue = [owner](desktop::DesktopOutboundScope scope) -> QCoro::Task<std::optional<QString>> {
        if (!owner || !owner->container()) {
            co_return std::nullopt;
        }
        providers::ProviderContainer &container = *owner->container();
        const auto queue = container.read(communication::communicationQueueServiceProvider);
        const auto campaigns = container.read(communications::campaignRepositoryProvider);
        if (scope.schoolId) {
            auto dispatched = co_await campaigns->dispatchDue(*scope.schoolId);
            if (!dispatched) {
                co_return dispatched.error().message();
            }
        }
        // A school's queue is sent from its administrators' programs with the school's own settings; the
        // operator's program never sends a school's messages.
        if (scope.schoolId) {
            auto processed = co_await queue->processDue(scope.schoolId);
            if (!processed) {
                co_return processed.error().message();
            }
        }
        // The cloud mail queue of the school; the operator's program delivers the platform's own mail.
        const auto outbox = container.read(communication::mailOutboxProvider);
        // Runs with or without a school; an unset one is passed as an empty string.
        auto mailed = co_await outbox->deliverDue(scope.schoolId.value_or(QString()));
        if (!mailed) {
            co_return mailed.error().message();
        }
        co_return std::nullopt;
    };
    return port;
}

} // namespace

std::shared_ptr<DesktopWorkspaceBootstrap> makeDesktopWorkspace(platform::PluginRegistry &registry,
                                                                AppRuntime *runtime, QMainWindow *window)
{
    // The callbacks are handed to a process-wide object that can outlive the runtime, so they hold
    // a pointer that turns null when the runtime is destroyed.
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
        // The user's own school is used only when no effective school is set. If the outcome is
        // empty there is no requester, which also holds for a superAdmin with no school at all.
        const QString schoolId = school ? *school : user->schoolId.value_or(QString());
        if (schoolId.isEmpty() || user->uid.isEmpty()) {
            return std::nullopt;
        }
        return desktop::DesktopRequester {schoolId, user->uid, {auth::UserRoleX::storedText(user->role)}};
    };
    // No value means that there is no container to ask yet, which differs from a count of zero.
    hooks.unreadNotifications = [owner]() -> std::optional<int> {
        if (!owner || !owner->container()) {
            return std::nullopt;
        }
        return signedInUnreadNotifications(*owner->container());
    };
    // Every report runs for the signed-in user; the ledger serves its rows and the month's expenses.
    reporting::ReportingOptions reportingOptions;
    // Takes its own copy of the hook, because hooks is moved away further down. Reports thus
    // follow the same rules for user and school as the desktop shell.
    reportingOptions.requester = [requester = hooks.requester]() -> std::optional<reporting::ReportRequester> {
        const auto who = requester ? requester() : std::nullopt;
        if (!who) {
            return std::nullopt;
        }
        return reporting::ReportRequester {who->schoolId, who->userId, who->roles};
    };
    reportingOptions.registerSources = [owner](reporting::ReportDataSource &source,
                                               std::shared_ptr<database::LocalDatabase> db) {
        // These sources read from Firestore through the container and are left out while there is
        // none; the ones below need just the local database.
        if (owner && owner->container()) {
            communications::registerCommunicationReportSources(
                source, owner->container()->read(saas::firebaseFirestoreInstanceProvider));
        }
        accounting::registerAccountingReportSources(source, db);
        attendance::registerAttendanceReportSources(source, db);
        homework::registerHomeworkReportSources(source, db);
        examinations::registerReportCardReportSources(source, db);
        library::registerLibraryReportSources(source, db);
        visitors::registerVisitorReportSources(source, db);
        campus::registerCampusReportSources(source, db);
        // The last registration takes over db, so a new one that needs it belongs above this line.
        fees::registerFeeReportSources(source, std::move(db));
    };
    reportingOptions.expenses = [](QString schoolId, QDate month) -> QCoro::Task<Money> {
        return startupLedgerExpenses(std::move(schoolId), month);
    };
    auto services = desktop::DesktopPlatformServices::fromRegistry(registry);
    // Has to happen before services is moved into the bootstrap below.
    if (services.window && window) {
        services.window->setMainWindow(window);
    }
    auto &bootstrap = desktop::DesktopBootstrap::instance();
    bootstrap.configure(std::move(services), std::move(hooks),
                        std::make_shared<reporting::ReportingBootstrap>(std::move(reportingOptions)));
    return std::make_shared<DesktopWorkspaceOfTheProgram>(bootstrap, window, outboundPortOf(owner));
}

} // namespace veltra::startup
