#include "core/reporting/bulk_report_service.h"

#include "core/reporting/report_executor.h"
#include "veltra/foundation/number_text.h"

namespace veltra::reporting {

BulkReportService::BulkReportService(std::shared_ptr<ReportExecutorServices> services)
    : m_services(std::move(services))
{
}

QCoro::Task<BulkReportResult> BulkReportService::generate(ReportRequester requester)
{
    ReportRequest request;
    request.definitionId = QStringLiteral("students.list");
    request.format = ReportOutputFormat::pdf;
    request.orientation = ReportOrientation::portrait;
    request.sortAscending = true;
    request.includeCharts = false;
    request.schoolId = requester.schoolId;
    request.userId = requester.userId;
    request.userRoles = requester.roles;
    request.fileName = QString::fromLatin1(kFileName);

    ReportExecutor executor(m_services);
    BulkReportResult bulk;
    ReportExecutor::Progress quiet;
    ReportResult result = co_await executor.execute(std::move(request), std::move(quiet), false);
    bulk.results.push_back(std::move(result));
    int failures = 0;
    for (const auto &result : bulk.results) {
        failures += result.success ? 0 : 1;
    }
    bulk.message = failures == 0 ? QStringLiteral("Generated ") + countText(qint64(bulk.results.size()), QStringLiteral("document"))
                                 : QStringLiteral("Completed with ") + countText(failures, QStringLiteral("failure"));
    co_return bulk;
}

} // namespace veltra::reporting
