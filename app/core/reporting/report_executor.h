#pragma once

#include "core/reporting/excel_report_engine.h"
#include "core/reporting/pdf_report_engine.h"
#include "core/reporting/report_builder.h"
#include "core/reporting/report_permission_service.h"
#include "core/reporting/report_template.h"
#include "core/reporting/report_types.h"

#include <QHash>
#include <QSet>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace veltra::desktop {
class NativePathResolver;
class SafeFileIo;
}

namespace veltra::reporting {

class ReportCache;
class ReportDataSource;
class ReportRegistry;

// Set to stop a run at its next step.
struct ReportCancelToken
{
    bool cancelled = false;
};

// What every executor of the process shares.
struct ReportExecutorServices
{
    std::shared_ptr<ReportRegistry> registry;
    std::shared_ptr<ReportDataSource> dataSource;
    std::shared_ptr<ReportCache> cache;
    std::shared_ptr<desktop::SafeFileIo> files;
    std::shared_ptr<desktop::NativePathResolver> paths;
    // Paths handed to runs that are still writing, so that two runs never share a generated name.
    std::shared_ptr<QSet<QString>> claimedPaths = std::make_shared<QSet<QString>>();
    PdfReportEngine pdf;
    ExcelReportEngine excel;
    ReportBuilder builder;
    ReportPermissionService permissions;
};

// Runs one report request from start to finish: checks, cache, rows, table, rendering, the file in the
// temporary folder, and the result. Rendering runs on a worker thread; everything else on the caller's.
class ReportExecutor
{
public:
    using Progress = std::function<void(double progress, const QString &stage)>;

    ReportExecutor(std::shared_ptr<ReportExecutorServices> services, QHash<QString, ReportTemplate> templates = {});

    QCoro::Task<ReportResult> execute(ReportRequest request, Progress onProgress = {}, bool useCache = true);

    // Stops the run at its next step; false when no such run is going.
    bool cancel(const QString &jobId);
    QStringList runningJobIds() const { return m_running.keys(); }

private:
    QCoro::Task<ReportResult> run(ReportRequest request, QString jobId, std::shared_ptr<ReportCancelToken> token,
                                  Progress onProgress, bool useCache);
    QCoro::Task<std::optional<QString>> write(QString fileName, bool generated, QByteArray bytes);

    std::shared_ptr<ReportExecutorServices> m_services;
    QHash<QString, ReportTemplate> m_templates;
    QHash<QString, std::shared_ptr<ReportCancelToken>> m_running;
};

} // namespace veltra::reporting
