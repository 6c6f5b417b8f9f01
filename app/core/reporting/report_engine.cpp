/*
 * Runs reports and tells the rest of the app how each run ended. generate executes the request,
 * then writes the result to the history, shows a notice and logs the activity, in that order and
 * for failed results as well as successes. generateInBackground wraps the same generate in a task,
 * so queued and scheduled runs leave the same traces. Designer, notifications and activity may be
 * absent; history, the task manager, bulk and analytics are used without a check, so they must be
 * set before the methods that need them are called.
 */
#include "core/reporting/report_engine.h"

#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/reporting/report_designer.h"
#include "core/reporting/report_executor.h"
#include "core/reporting/report_history.h"
#include "core/reporting/report_registry.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/failure_watch.h"

#include <QDebug>

namespace veltra::reporting {

namespace {

// One background run: the task follows the run's progress and fails with the run's message.
QCoro::Task<> reportEngineBackgroundRun(ReportEngine *engine, ReportRequest request,
                                        desktop::DesktopBackgroundTaskManager::ProgressCallback progress)
{
    // Named: a lambda built inside a co_await expression would be destroyed twice.
    ReportEngine::Progress forward = [progress](double fraction, const QString &) {
        // The task manager takes only the fraction; the progress text is dropped here.
        if (progress) {
            progress(fraction);
        }
    };
    const ReportResult result = co_await engine->generate(std::move(request), std::move(forward));
    // generate reports failure as a value, while a background task fails by an exception, so the
    // one is turned into the other.
    if (!result.success) {
        throw std::runtime_error(result.message.toStdString());
    }
}

} // namespace

ReportEngine::ReportEngine(Parts parts)
    : m_parts(std::move(parts))
{
}

QCoro::Task<ReportResult> ReportEngine::generate(ReportRequest request, Progress onProgress)
{
    const QDateTime startedAt = Clock::instance().now();
    ReportResult result;
    if (request.schoolId.trimmed().isEmpty() || request.userId.trimmed().isEmpty()) {
        // Every run carries the signed-in user's school and uid.
        result = ReportResult::failure(request.definitionId, request.format, QString(),
                                       QStringLiteral("No signed-in user with a school"));
    } else {
        ReportExecutor executor(m_parts.executor,
                                m_parts.designer ? m_parts.designer->templatesById()
                                                 : QHash<QString, ReportTemplate> {});
        result = co_await executor.execute(request, std::move(onProgress), true);
        // Decided before anything is recorded, so the history, notice and activity all show the
        // failure. Only success and message change; the row count of the run stays in the result.
        if (result.success && (!result.path || result.path->isEmpty())) {
            // Without a file there is no report to hand over.
            result.success = false;
            result.message = QStringLiteral("Report not saved: no folder for report files");
        }
    }
    // A history that cannot be written is logged and noted, but the run keeps its result and the
    // notice still goes out.
    try {
        co_await m_parts.history->recordResult(request, result, startedAt);
    } catch (const std::exception &error) {
        const QString unwritten = QStringLiteral("Report history not saved: ")
                + QString::fromUtf8(error.what());
        platform::noteWatchedFailure(unwritten);
        qWarning().noquote() << unwritten;
    }
    co_await notify(result);
    if (m_parts.activity) {
        // A cancelled run gets no notice, yet is logged here as report.failed with "Report failed:
        // Cancelled".
        const QString summary = result.success
            ? QStringLiteral("Report %1 (%2 rows)").arg(request.definitionId).arg(result.rowCount)
            : QStringLiteral("Report failed: ") + result.message;
        co_await m_parts.activity->record(
            result.success ? QStringLiteral("report.generated") : QStringLiteral("report.failed"), summary,
            QStringLiteral("report"), request.definitionId, result.toMap());
    }
    co_return result;
}

QCoro::Task<> ReportEngine::notify(ReportResult result)
{
    if (!m_parts.notifications) {
        co_return;
    }
    try {
        if (result.success) {
            // Named as the catalogue names the report; the id only when the catalogue lacks it.
            QString title = result.definitionId;
            if (m_parts.executor && m_parts.executor->registry) {
                if (const auto definition = m_parts.executor->registry->lookup(result.definitionId)) {
                    title = definition->title;
                }
            }
            // The two-argument arg below fills both places at once, so a "%2" inside the title is
            // not taken for a placeholder. Title "Fees" gives "Fees · 1 row" for one row and "Fees
            // · 0 rows" for none.
            const QString rows = result.rowCount == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(result.rowCount);
            co_await m_parts.notifications->enqueue(QStringLiteral("success"), QStringLiteral("Report ready"),
                                                    QStringLiteral("%1 · %2").arg(title, rows), false,
                                                    desktop::DesktopNotificationSeverity::success);
        } else if (result.message != QLatin1String("Cancelled")) {
            co_await m_parts.notifications->notifyError(result.message);
        }
    } catch (...) {
        // A notice that cannot be shown never fails the run.
    }
}

QString ReportEngine::generateInBackground(ReportRequest request)
{
    const QString definitionId = request.definitionId;
    // The job is a plain lambda that hands copies of its captures to a coroutine, so the run does
    // not depend on the lambda's lifetime. The engine goes along as a bare pointer and must
    // outlive its queued runs.
    auto job
        = [this, request](desktop::DesktopBackgroundTaskManager::ProgressCallback progress) -> QCoro::Task<> {
        return reportEngineBackgroundRun(this, request, std::move(progress));
    };
    const QString taskId = m_parts.taskManager->runReport(std::move(job));
    if (m_parts.activity) {
        fireAndForget(m_parts.activity->record(QStringLiteral("report.queued"),
                                               QStringLiteral("Report queued: ") + definitionId,
                                               QStringLiteral("report"), definitionId),
                      QStringLiteral("ReportEngine"));
    }
    return taskId;
}

QCoro::Task<QString> ReportEngine::runScheduled(ReportSchedule schedule)
{
    // Yields the task id once the run is queued, not the report's result.
    co_return generateInBackground(schedule.toRequest());
}

QCoro::Task<BulkReportResult> ReportEngine::generateBulk(ReportRequester requester)
{
    co_return co_await m_parts.bulk->generate(std::move(requester));
}

QCoro::Task<AnalyticsKpiSnapshot> ReportEngine::kpis(QString schoolId)
{
    co_return co_await m_parts.analytics->computeKpis(std::move(schoolId));
}

} // namespace veltra::reporting
