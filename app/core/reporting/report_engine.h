#pragma once

#include "core/reporting/analytics_engine.h"
#include "core/reporting/bulk_report_service.h"
#include "core/reporting/report_scheduler.h"
#include "core/reporting/report_types.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace veltra::desktop {
class DesktopActivityCenter;
class DesktopNotificationCenter;
class DesktopTaskManager;
} // namespace veltra::desktop

namespace veltra::reporting {

class ReportDesigner;
class ReportHistory;
struct ReportExecutorServices;

// The front door of reporting for the desktop: runs a request in the foreground or as a background task,
// with the stored templates, records every run in the history, and tells the user the outcome through the
// notification centre and the activity feed. "Report ready" is said only of a run that left a file.
class ReportEngine
{
public:
    using Progress = std::function<void(double progress, const QString &stage)>;

    struct Parts
    {
        std::shared_ptr<ReportExecutorServices> executor;
        std::shared_ptr<ReportHistory> history;
        std::shared_ptr<ReportDesigner> designer;
        std::shared_ptr<AnalyticsEngine> analytics;
        std::shared_ptr<BulkReportService> bulk;
        std::shared_ptr<desktop::DesktopTaskManager> taskManager;
        std::shared_ptr<desktop::DesktopActivityCenter> activity;
        std::shared_ptr<desktop::DesktopNotificationCenter> notifications;
    };

    explicit ReportEngine(Parts parts);

    // Runs the request for its school and user; a request without them is refused, never run unscoped.
    QCoro::Task<ReportResult> generate(ReportRequest request, Progress onProgress = {});
    // Starts the run as a background task of the task manager and answers the task's id; a failed run fails
    // the task with the run's message.
    QString generateInBackground(ReportRequest request);
    QCoro::Task<QString> runScheduled(ReportSchedule schedule);
    QCoro::Task<BulkReportResult> generateBulk(ReportRequester requester);
    QCoro::Task<AnalyticsKpiSnapshot> kpis(QString schoolId);

    const Parts &parts() const { return m_parts; }

private:
    QCoro::Task<> notify(ReportResult result);

    Parts m_parts;
};

} // namespace veltra::reporting
