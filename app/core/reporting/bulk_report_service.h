#pragma once

#include "core/reporting/report_scheduler.h"
#include "core/reporting/report_types.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace veltra::reporting {

struct ReportExecutorServices;

struct BulkReportResult
{
    std::vector<ReportResult> results;
    QString message;
};

// The all-students document: one students.list PDF of the requester's school, written under the fixed name
// "bulk_all_students.pdf" of the temporary folder (replacing the previous one), without cache or history.
class BulkReportService
{
public:
    static constexpr const char *kFileName = "bulk_all_students.pdf";

    explicit BulkReportService(std::shared_ptr<ReportExecutorServices> services);

    QCoro::Task<BulkReportResult> generate(ReportRequester requester);

private:
    std::shared_ptr<ReportExecutorServices> m_services;
};

} // namespace veltra::reporting
