#pragma once

#include "core/desktop/workspace/desktop_reporting.h"
#include "core/reporting/analytics_engine.h"
#include "core/reporting/report_scheduler.h"
#include "veltra/foundation/async_utils.h"

#include <functional>
#include <memory>

namespace veltra::reporting {

class BulkReportService;
class ReportCache;
class ReportDataSource;
class ReportDesigner;
class ReportEngine;
class ReportHistory;
class ReportRegistry;
struct ReportExecutorServices;

// What the program lends the reporting layer besides the desktop services.
struct ReportingOptions
{
    // The signed-in user with a school; none while nobody is signed in. Every run is made for this user.
    ReportScheduler::RequesterSource requester;
    // Lets the modules plug their report rows into the data source.
    std::function<void(ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)>
        registerSources;
    // The ledger's expense total of a school's month, for the KPI snapshot.
    AnalyticsEngine::ExpenseSource expenses;
};

// Wires the report engine together once per process when the desktop workspace starts: catalogue, data
// source, cache, history, templates, executor, KPIs, bulk runs, scheduler (started) and engine, then puts the
// twelve reporting commands into the command palette. Every command runs for the signed-in user's school, uid
// and roles; without a signed-in user with a school it runs nothing.
class ReportingBootstrap : public desktop::DesktopReportingLayer
{
public:
    explicit ReportingBootstrap(ReportingOptions options = {});
    ~ReportingBootstrap() override;

    // A second call (also one made while the first runs) adds nothing. An error leaves the bootstrap
    // uninitialised; a later call starts over.
    QCoro::Task<> ensureInitialized(desktop::DesktopReportingServices services) override;
    std::vector<desktop::DesktopReportDefinition> definitions() const override;
    QString generateInBackground(desktop::DesktopReportRequest request) override;

    bool isInitialized() const { return m_initialized; }
    // "ReportingBootstrap ready (definitions=N, templates=M)".
    QString readyLine() const;
    // The ids of the palette commands, in the order they are registered.
    static QStringList commandIds();

    const std::shared_ptr<ReportRegistry> &registry() const { return m_registry; }
    const std::shared_ptr<ReportDataSource> &dataSource() const { return m_dataSource; }
    const std::shared_ptr<ReportHistory> &history() const { return m_history; }
    const std::shared_ptr<ReportDesigner> &designer() const { return m_designer; }
    const std::shared_ptr<ReportExecutorServices> &executorServices() const { return m_executor; }
    const std::shared_ptr<AnalyticsEngine> &analytics() const { return m_analytics; }
    const std::shared_ptr<ReportScheduler> &scheduler() const { return m_scheduler; }
    const std::shared_ptr<ReportEngine> &engine() const { return m_engine; }

private:
    QCoro::Task<> initialize(desktop::DesktopReportingServices services);
    void registerCommands();
    std::optional<ReportRequester> signedIn(const QString &commandId) const;

    ReportingOptions m_options;
    desktop::DesktopReportingServices m_services;
    bool m_initialized = false;
    SingleFlight<void> m_starting;
    std::shared_ptr<ReportRegistry> m_registry;
    std::shared_ptr<ReportDataSource> m_dataSource;
    std::shared_ptr<ReportHistory> m_history;
    std::shared_ptr<ReportDesigner> m_designer;
    std::shared_ptr<ReportExecutorServices> m_executor;
    std::shared_ptr<AnalyticsEngine> m_analytics;
    std::shared_ptr<BulkReportService> m_bulk;
    std::shared_ptr<ReportScheduler> m_scheduler;
    std::shared_ptr<ReportEngine> m_engine;
};

} // namespace veltra::reporting
