/*
 * Builds the reporting services on first use, keeps them for the life of the object and connects
 * them to the desktop shell. ensureInitialized leads to initialize, which assembles the parts in
 * locals, moves them into members, then starts the scheduler and puts the report commands into the
 * palette. Requests from the shell and from palette commands are translated into ReportRequest and
 * handed to the engine. Before initialization has finished its assignments, definitions() returns
 * an empty list and generateInBackground() an empty text.
 */
#include "core/reporting/reporting_bootstrap.h"

#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_command_palette.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/reporting/bulk_report_service.h"
#include "core/reporting/report_cache.h"
#include "core/reporting/report_data_source.h"
#include "core/reporting/report_designer.h"
#include "core/reporting/report_engine.h"
#include "core/reporting/report_executor.h"
#include "core/reporting/report_history.h"
#include "core/reporting/report_registry.h"

#include <QDebug>

namespace veltra::reporting {

namespace {

struct BootstrapCommand
{
    const char *id;
    const char *title;
    const char *category;
    std::vector<const char *> keywords;
    // The definition of a background run; empty for the KPI and bulk commands.
    const char *definitionId;
};

// One table, built on the first call, serves both commandIds() and registerCommands(), so the
// listed ids and the registered commands agree in content and order.
const std::vector<BootstrapCommand> &bootstrapCommands()
{
    static const std::vector<BootstrapCommand> commands {
        {"report.students",
         "Generate Student Report",
         "Reports",
         {"report", "student", "list"},
         "students.list"},
        {"report.attendance",
         "Generate Attendance Report",
         "Reports",
         {"report", "attendance"},
         "attendance.daily"},
        {"report.fees",
         "Generate Fee Collection Report",
         "Reports",
         {"report", "fees", "collection"},
         "fees.collection"},
        {"report.pending_fees",
         "Generate Pending Fees Report",
         "Reports",
         {"report", "pending", "fees"},
         "fees.pending"},
        {"report.results",
         "Generate Exam Results Report",
         "Reports",
         {"report", "exam", "results"},
         "exams.results"},
        {"report.analytics_kpis", "Compute Analytics KPIs", "Reports", {"kpi", "analytics", "dashboard"}, ""},
        {"report.bulk_students", "Bulk: All Students Report", "Reports", {"bulk", "students"}, ""},
        {"report.hr.employees",
         "Generate HR Employee Report",
         "HR Reports",
         {"hr", "employee", "report"},
         "hr.employees"},
        {"report.hr.leave", "Generate Leave Report", "HR Reports", {"leave", "report"}, "hr.leave"},
        {"report.payroll.summary",
         "Generate Payroll Summary Report",
         "HR Reports",
         {"payroll", "salary", "report"},
         "payroll.summary"},
        {"report.hr.departments",
         "Generate Departments Report",
         "HR Reports",
         {"department", "report"},
         "hr.departments"},
        {"report.hr.designations",
         "Generate Designations Report",
         "HR Reports",
         {"designation", "report"},
         "hr.designations"},
    };
    return commands;
}

// Palette commands offer no choices, so the run is a portrait PDF with filters, columns and
// grouping left at their defaults; only the definition and the requester's identity vary.
ReportRequest bootstrapRequest(const QString &definitionId, const ReportRequester &requester)
{
    ReportRequest request;
    request.definitionId = definitionId;
    request.sortAscending = true;
    request.format = ReportOutputFormat::pdf;
    request.orientation = ReportOrientation::portrait;
    request.schoolId = requester.schoolId;
    request.userId = requester.userId;
    request.userRoles = requester.roles;
    request.includeCharts = false;
    return request;
}

// The parameters are taken by value because the coroutine may still be suspended after its caller
// has returned; the copies live in its frame. Without an activity center the figures are still
// computed, but nothing is recorded.
QCoro::Task<> bootstrapKpiRun(std::shared_ptr<ReportEngine> engine,
                              std::shared_ptr<desktop::DesktopActivityCenter> activity, QString schoolId)
{
    const AnalyticsKpiSnapshot snapshot = co_await engine->kpis(schoolId);
    const auto figure = [&snapshot](const char *key) {
        // A figure missing from the snapshot is shown as "0", so the recorded line has the same
        // shape each time.
        return snapshot.contains(key) ? reportValueText(snapshot.values()[key]) : QStringLiteral("0");
    };
    if (activity) {
        co_await activity->record(QStringLiteral("analytics.kpis"),
                                  QStringLiteral("KPIs: students=") + figure("students_total")
                                      + QStringLiteral(" fees=") + figure("fee_collection"));
    }
}

QCoro::Task<> bootstrapBulkRun(std::shared_ptr<ReportEngine> engine, ReportRequester requester)
{
    const BulkReportResult bulk = co_await engine->generateBulk(std::move(requester));
    // The bulk call reports failures as results, not exceptions. The first failed one is rethrown
    // here as an exception so that the awaiting task fails too; this happens after generateBulk
    // has returned, and later failures are not mentioned.
    for (const auto &result : bulk.results) {
        if (!result.success) {
            throw std::runtime_error(result.message.toStdString());
        }
    }
}

} // namespace

ReportingBootstrap::ReportingBootstrap(ReportingOptions options)
    : m_options(std::move(options))
{
}

ReportingBootstrap::~ReportingBootstrap() = default;

QStringList ReportingBootstrap::commandIds()
{
    QStringList ids;
    for (const auto &command : bootstrapCommands()) {
        ids.push_back(QString::fromLatin1(command.id));
    }
    return ids;
}

QCoro::Task<> ReportingBootstrap::ensureInitialized(desktop::DesktopReportingServices services)
{
    if (m_initialized) {
        co_return;
    }
    // Kept as a named local so that the callable and its copy of the services stay in this
    // coroutine's frame until the co_await below completes.
    auto start = [this, services] { return initialize(services); };
    co_await m_starting.run(start);
}

QCoro::Task<> ReportingBootstrap::initialize(desktop::DesktopReportingServices services)
{
    if (m_initialized) {
        co_return;
    }
    // Built aside and kept only when every step succeeded, so that a failed start can be tried again.
    auto registry = std::make_shared<ReportRegistry>();
    registry->registerDefaults();
    auto dataSource = std::make_shared<ReportDataSource>(services.localStore);
    // The hook is optional and runs before the data source is passed to the executor and the
    // analytics engine, so both get it with the extra sources registered.
    if (m_options.registerSources) {
        m_options.registerSources(*dataSource, services.localStore);
    }
    auto history = std::make_shared<ReportHistory>(services.storage, 200);
    co_await history->initialize();
    auto designer = std::make_shared<ReportDesigner>(services.storage);
    co_await designer->initialize();
    // The bulk service and the engine receive this same object, and so share one registry, data
    // source and cache.
    auto executor = std::make_shared<ReportExecutorServices>();
    executor->registry = registry;
    executor->dataSource = dataSource;
    executor->cache = std::make_shared<ReportCache>(64, std::chrono::minutes(30));
    executor->files = services.fileIo;
    executor->paths = services.paths;
    auto analytics = std::make_shared<AnalyticsEngine>(services.localStore, dataSource, m_options.expenses);
    auto bulk = std::make_shared<BulkReportService>(executor);
    // The engine is made after the scheduler: the runner looks it up when a schedule falls due.
    auto scheduler = std::make_shared<ReportScheduler>(
        [this](ReportSchedule schedule) { return m_engine->runScheduled(std::move(schedule)); },
        services.storage, m_options.requester);
    co_await scheduler->initialize();
    auto engine = std::make_shared<ReportEngine>(
        ReportEngine::Parts {executor, history, designer, analytics, bulk, services.taskManager,
                             services.activityCenter, services.notificationCenter});
    // The co_awaits above can suspend, and another call may have finished in the meantime. Its
    // parts are then kept and the ones built here are dropped.
    if (m_initialized) {
        co_return;
    }
    // The services can be moved only now, as the engine parts above still read them;
    // registerCommands() below reads m_services instead.
    m_services = std::move(services);
    m_registry = std::move(registry);
    m_dataSource = std::move(dataSource);
    m_history = std::move(history);
    m_designer = std::move(designer);
    m_executor = std::move(executor);
    m_analytics = std::move(analytics);
    m_bulk = std::move(bulk);
    m_scheduler = std::move(scheduler);
    m_engine = std::move(engine);
    // Comes after m_engine is assigned, because the scheduler's runner calls through that member
    // when a schedule falls due.
    m_scheduler->start();
    registerCommands();
    qDebug().noquote() << readyLine();
    // Set last, so that until the start has completed ensureInitialized() still goes on to
    // initialize().
    m_initialized = true;
}

// Can be called before initialization, when both counts are 0.
QString ReportingBootstrap::readyLine() const
{
    return QStringLiteral("ReportingBootstrap ready (definitions=%1, templates=%2)")
        .arg(m_registry ? m_registry->size() : 0)
        .arg(m_designer ? int(m_designer->templates().size()) : 0);
}

std::vector<desktop::DesktopReportDefinition> ReportingBootstrap::definitions() const
{
    std::vector<desktop::DesktopReportDefinition> all;
    if (!m_registry) {
        return all;
    }
    for (const auto &definition : m_registry->all()) {
        all.push_back({definition.id, definition.title, ReportCategoryX::name(definition.category)});
    }
    return all;
}

// Format and orientation arrive as text, and unknown words fall back to pdf and portrait. Filters,
// columns, sort key, grouping and template are not set here and keep the defaults of
// ReportRequest.
QString ReportingBootstrap::generateInBackground(desktop::DesktopReportRequest request)
{
    if (!m_engine) {
        return {};
    }
    ReportRequest run;
    run.definitionId = request.definitionId;
    run.sortAscending = request.sortAscending;
    run.format = ReportOutputFormatX::from(request.format);
    run.orientation = ReportOrientationX::from(request.orientation);
    run.schoolId = request.schoolId;
    run.userId = request.userId;
    run.userRoles = request.userRoles;
    run.includeCharts = request.includeCharts;
    return m_engine->generateInBackground(std::move(run));
}

// Asks for the requester each time a command runs, so a user who signs in after the commands were
// registered is recognised. Blank ids count as not signed in; trimming serves only the test, and
// the returned ids are unchanged.
std::optional<ReportRequester> ReportingBootstrap::signedIn(const QString &commandId) const
{
    std::optional<ReportRequester> requester = m_options.requester ? m_options.requester() : std::nullopt;
    if (!requester || requester->schoolId.trimmed().isEmpty() || requester->userId.trimmed().isEmpty()) {
        qDebug().noquote() << "Report command needs a signed-in user with a school: " + commandId;
        return std::nullopt;
    }
    return requester;
}

// Needs m_services to be set. Without a palette no command is registered, and the rest of the
// start goes on normally.
void ReportingBootstrap::registerCommands()
{
    const auto palette = m_services.commandPalette;
    if (!palette) {
        return;
    }
    for (const auto &entry : bootstrapCommands()) {
        desktop::DesktopCommand command;
        command.id = QString::fromLatin1(entry.id);
        command.title = QString::fromLatin1(entry.title);
        command.category = QString::fromLatin1(entry.category);
        for (const char *keyword : entry.keywords) {
            command.keywords.push_back(QString::fromLatin1(keyword));
        }
        const QString id = command.id;
        const QString definitionId = QString::fromLatin1(entry.definitionId);
        // The action runs long after this loop, so it holds its own copies of the id and
        // definition. It also captures this, so the object must outlive the commands in the
        // palette.
        command.action = [this, id, definitionId] {
            const auto requester = signedIn(id);
            if (requester) {
                if (!definitionId.isEmpty()) {
                    m_engine->generateInBackground(bootstrapRequest(definitionId, *requester));
                } else if (id == QLatin1String("report.analytics_kpis")) {
                    // The task gets its own copies of the engine and activity center handles and
                    // of the school, because the requester is a local of this action and is gone
                    // once it returns.
                    m_services.taskManager->runReport(
                        [engine = m_engine, activity = m_services.activityCenter,
                         school
                         = requester->schoolId](desktop::DesktopBackgroundTaskManager::ProgressCallback) {
                            return bootstrapKpiRun(engine, activity, school);
                        });
                } else {
                    // Reached by any command with an empty definition whose id is not the KPI one,
                    // so a further command of that kind needs its own branch above or it would
                    // start the bulk run.
                    m_services.taskManager->runReport(
                        [engine = m_engine,
                         who = *requester](desktop::DesktopBackgroundTaskManager::ProgressCallback) {
                            return bootstrapBulkRun(engine, who);
                        });
                }
            }
            // The palette closes even when no signed-in requester was found and nothing was
            // started.
            if (const auto palette = m_services.commandPalette) {
                palette->close();
            }
        };
        palette->put(std::move(command));
    }
}

} // namespace veltra::reporting
