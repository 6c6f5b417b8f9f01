/*
 * Turns one report request into a rendered file and a result. execute() registers a cancel token
 * under a new job id and hands over to run(), which checks the request, tries the cache, fetches
 * rows, builds the table, renders it and passes the bytes to write(). From the fetch on,
 * cancellation and standard exceptions come back as failed results. The coroutines use m_running
 * and m_services across their awaits, so the executor must outlive its runs. Neither m_running nor
 * the token is locked, so cancel() belongs on the thread that runs execute().
 */
#include "core/reporting/report_executor.h"

#include "core/desktop/native_path_resolver.h"
#include "core/desktop/safe_file_io.h"
#include "core/reporting/report_cache.h"
#include "core/reporting/report_data_source.h"
#include "core/reporting/report_registry.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/failure_watch.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace veltra::reporting {

namespace {

// A run stopped on request.
struct ExecutorCancelled
{
};

// A failure whose text is the run's message as it stands.
class ExecutorFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Runs the work on a worker thread and answers its value; an error of the work is raised here.
template<typename T> QCoro::Task<T> executorOnWorker(std::function<T()> work)
{
    // The exception is turned into text on the worker and travels back beside an empty value, so
    // the caller gets a std::runtime_error whichever std::exception type was thrown. The lambda
    // owns the work and its captures while the caller is suspended.
    auto future = QtConcurrent::run([work = std::move(work)]() -> std::pair<std::optional<T>, QString> {
        try {
            return {work(), QString()};
        } catch (const std::exception &error) {
            // An exception without text still gives the failed run a message.
            const QString text = QString::fromUtf8(error.what());
            return {std::nullopt, text.isEmpty() ? QStringLiteral("error") : text};
        }
    });
    auto [value, error] = co_await future;
    // The missing value marks the failure, not the text.
    if (!value) {
        throw std::runtime_error(error.toStdString());
    }
    co_return std::move(*value);
}

// Only a file name, never a path: a requested name cannot leave the temporary folder.
QString executorSafeFileName(const QString &requested)
{
    // fileName() keeps what follows the last separator: "a/b.pdf" gives "b.pdf" and "reports/"
    // gives an empty name. Where the backslash is not a separator it survives that call and is
    // removed next.
    QString name = QFileInfo(requested).fileName();
    name.remove(QLatin1Char('\\'));
    // Tested after the backslashes are gone, because removing them can produce these names: "\.."
    // may become "..". An empty answer makes run() generate a name.
    if (name == QLatin1String(".") || name == QLatin1String("..")) {
        name.clear();
    }
    return name;
}

} // namespace

ReportExecutor::ReportExecutor(std::shared_ptr<ReportExecutorServices> services,
                               QHash<QString, ReportTemplate> templates)
    : m_services(std::move(services))
    , m_templates(std::move(templates))
{
}

// Only sets the flag that run() reads between its steps. True therefore means that the run was
// still going, not that it will end as cancelled: past its last check it completes normally.
bool ReportExecutor::cancel(const QString &jobId)
{
    const auto it = m_running.constFind(jobId);
    if (it == m_running.constEnd()) {
        return false;
    }
    (*it)->cancelled = true;
    return true;
}

QCoro::Task<ReportResult> ReportExecutor::execute(ReportRequest request, Progress onProgress, bool useCache)
{
    const qint64 startedMs = Clock::instance().nowMicros() / 1000;
    // Microseconds are cut to milliseconds: 1700000000123456 with the definition "fees.summary"
    // gives "rpt_1700000000123_fees.summary".
    const QString jobId = QStringLiteral("rpt_") + QString::number(startedMs) + QLatin1Char('_') + request.definitionId;
    auto token = std::make_shared<ReportCancelToken>();
    // Registered before run() starts, so even the first progress callback can find the id and
    // cancel it.
    m_running.insert(jobId, token);
    ReportResult result;
    // run() can still throw, as its registry, permission and cache calls lie outside its own try
    // block. The id is removed on that path too, otherwise runningJobIds() would go on listing a
    // run that has ended.
    try {
        result = co_await run(std::move(request), jobId, token, std::move(onProgress), useCache);
    } catch (...) {
        m_running.remove(jobId);
        throw;
    }
    m_running.remove(jobId);
    co_return result;
}

QCoro::Task<std::optional<QString>> ReportExecutor::write(QString fileName, bool generated, QByteArray bytes)
{
    co_await m_services->paths->initialize();
    const auto folder = m_services->paths->temporary();
    // Having no temporary folder is not an error: run() then succeeds with the bytes and without a
    // path.
    if (!folder || folder->isEmpty()) {
        co_return std::nullopt;
    }
    QString path = *folder + QLatin1Char('/') + fileName;
    if (generated) {
        // Two runs in the same millisecond would share a name: the later one takes the next free suffix.
        const QFileInfo info(fileName);
        // The name is split at its last dot, and each try starts again from the original base:
        // after "fees_1700.csv" come "fees_1700_1.csv" and "fees_1700_2.csv".
        const QString base = info.completeBaseName();
        const QString extension = info.suffix();
        // The claimed set is asked as well as the disk, since a file that another run is writing
        // may not exist yet. A requested name skips this search and is used unchanged.
        for (int n = 1; QFileInfo::exists(path) || m_services->claimedPaths->contains(path); ++n) {
            path = *folder + QLatin1Char('/') + base + QLatin1Char('_') + QString::number(n) + QLatin1Char('.')
                + extension;
        }
    }
    // Nothing is awaited between the search and this claim, so another run on the same thread
    // cannot pick the same free name in between. Once written, the file itself marks the name as
    // taken and the claim can go.
    m_services->claimedPaths->insert(path);
    const auto written = co_await m_services->files->writeBytes(path, std::move(bytes));
    m_services->claimedPaths->remove(path);
    if (!written) {
        const QString unwritten = QStringLiteral("Report write failed: ") + written.error().message();
        platform::noteWatchedFailure(unwritten);
        qDebug().noquote() << unwritten;
        // Already logged above; the type tells run() to use the text as the message without
        // logging it again.
        throw ExecutorFailure(("Report write failed: " + written.error().message()).toStdString());
    }
    co_return path;
}

QCoro::Task<ReportResult> ReportExecutor::run(ReportRequest request, QString jobId,
                                              std::shared_ptr<ReportCancelToken> token, Progress onProgress,
                                              bool useCache)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const auto progress = [&onProgress](double fraction, const char *stage) {
        if (onProgress) {
            onProgress(std::clamp(fraction, 0.0, 1.0), QString::fromLatin1(stage));
        }
    };
    // Reads request at the time of the call, as do the failure paths below, so run() must copy
    // from request and not move its members away.
    const auto cancelled = [&] {
        return ReportResult::failure(request.definitionId, request.format, jobId, QStringLiteral("Cancelled"));
    };

    progress(0.02, "validating");
    const auto definition = m_services->registry->lookup(request.definitionId);
    if (!definition) {
        co_return ReportResult::failure(request.definitionId, request.format, jobId,
            QStringLiteral("Unknown report: ") + request.definitionId);
    }
    const auto &permissions = m_services->permissions;
    // Comes before the cache lookup, so a stored result is not handed to a user whose roles do not
    // grant the report.
    if (!permissions.canAccess(request.userRoles, *definition)) {
        co_return ReportResult::failure(request.definitionId, request.format, jobId,
            QStringLiteral("Permission denied: ") + definition->permissionKey);
    }
    // Rows are read for the requester's school only; without one nothing is read.
    if (request.schoolId.trimmed().isEmpty()) {
        co_return ReportResult::failure(request.definitionId, request.format, jobId, QStringLiteral("No school selected"));
    }

    const QString cacheKey = ReportCache::keyFor(request);
    if (useCache) {
        // A hit carries this run's job id and duration but the stored run's path, row count and
        // table. It has no bytes, because they are dropped before a result is stored.
        if (const auto cached = m_services->cache->get(cacheKey); cached && cached->success) {
            progress(1.0, "cache_hit");
            ReportResult hit;
            hit.success = true;
            hit.jobId = jobId;
            hit.definitionId = request.definitionId;
            hit.format = request.format;
            hit.path = cached->path;
            hit.message = QStringLiteral("Served from cache");
            hit.rowCount = cached->rowCount;
            hit.durationMs = stopwatch.elapsed();
            hit.dataSet = cached->dataSet;
            co_return hit;
        }
    }

    try {
        // The token is looked at only between steps. A fetch or a worker job in progress is not
        // interrupted: it runs to its end and its output is then discarded.
        if (token->cancelled) {
            throw ExecutorCancelled {};
        }
        progress(0.1, "fetching");
        std::vector<Json> rows
            = co_await m_services->dataSource->fetch(definition->sourceKey, request.filters, request.schoolId);
        if (token->cancelled) {
            throw ExecutorCancelled {};
        }

        progress(0.35, "building");
        std::optional<ReportTemplate> reportTemplate;
        if (request.templateId) {
            // A template id that is not in m_templates is no error; the run goes on as if none had
            // been asked for.
            if (const auto it = m_templates.constFind(*request.templateId); it != m_templates.constEnd()) {
                reportTemplate = *it;
            }
        }
        const bool hide = permissions.hideSensitive(request.userRoles, *definition);
        std::optional<QString> groupBy = request.groupBy;
        // The request's own grouping wins; the template's is used only when the request has none.
        if (!groupBy && reportTemplate) {
            groupBy = reportTemplate->groupBy;
        }
        const bool totals = reportTemplate ? reportTemplate->includeTotals : true;
        // The builder is pure: it runs on a worker with its own copies of the inputs.
        std::function<ReportDataSet()> build = [services = m_services, definition = *definition,
                                                   rows = std::move(rows), filters = request.filters, reportTemplate,
                                                   groupBy, hide, totals] {
            // The pointer refers to the lambda's own copy of the template, which lives as long as
            // the work does. Null stands for a run without a template.
            return services->builder.build(definition, rows, filters, reportTemplate ? &*reportTemplate : nullptr,
                groupBy, hide, totals);
        };
        ReportDataSet dataSet = co_await executorOnWorker(std::move(build));
        if (token->cancelled) {
            throw ExecutorCancelled {};
        }

        progress(0.55, "exporting");
        const QString watermark = permissions.watermarkFor(*definition, request.watermark);
        const QString nowIso = toLocalIsoString(Clock::instance().now());
        QByteArray bytes;
        // Held by shared pointer because std::function copies its captures: the worker lambdas
        // share one table instead of duplicating it, and the result still needs it after
        // rendering.
        auto shared = std::make_shared<ReportDataSet>(std::move(dataSet));
        const auto services = m_services;
        switch (request.format) {
        // The PDF engine is awaited directly, while the other formats wrap a plain function call
        // for executorOnWorker(). This is also the one branch that uses the watermark.
        case ReportOutputFormat::pdf: {
            PdfReportOptions options;
            options.orientation = request.orientation;
            options.qrPayload = QStringLiteral("report:") + definition->id + QLatin1Char(':') + nowIso;
            if (definition->sensitive) {
                options.signatureLabel = QStringLiteral("Prepared by");
            }
            options.theme = reportTemplate ? reportTemplate->theme : QStringLiteral("default");
            options.watermark = watermark;
            const QString footer = QStringLiteral("Veltra School ERP · ") + ReportCategoryX::name(definition->category);
            bytes = co_await m_services->pdf.generate(*shared, footer, definition->description, definition->title,
                options);
            break;
        }
        case ReportOutputFormat::xlsx: {
            Json meta = Json::object();
            meta["report"] = json::fromQString(definition->title);
            meta["rows"] = qint64(shared->rows.size());
            meta["generatedAt"] = json::fromQString(nowIso);
            const QString title = definition->title;
            std::function<QByteArray()> work = [services, shared, title, meta] {
                return services->excel.toXlsx(*shared, title, meta);
            };
            bytes = co_await executorOnWorker(std::move(work));
            break;
        }
        case ReportOutputFormat::csv: {
            std::function<QByteArray()> work = [services, shared] { return services->excel.toCsv(*shared).toUtf8(); };
            bytes = co_await executorOnWorker(std::move(work));
            break;
        }
        case ReportOutputFormat::ods: {
            const QString title = definition->title;
            std::function<QByteArray()> work = [services, shared, title] {
                return services->excel.toOdsBytes(*shared, title);
            };
            bytes = co_await executorOnWorker(std::move(work));
            break;
        }
        case ReportOutputFormat::json: {
            std::function<QByteArray()> work = [shared] { return json::dumpUtf8(shared->toMap()); };
            bytes = co_await executorOnWorker(std::move(work));
            break;
        }
        }
        // Last look at the token. A cancel that arrives during the write no longer has an effect,
        // so a written file is reported as a success.
        if (token->cancelled) {
            throw ExecutorCancelled {};
        }

        progress(0.85, "writing");
        const QString extension = ReportOutputFormatX::name(request.format);
        QString fileName;
        bool generated = true;
        if (request.fileName) {
            // A requested name keeps its own extension, as none is added here. If nothing usable
            // is left of it, the run counts as generated and write() may add a suffix.
            fileName = executorSafeFileName(*request.fileName);
            generated = fileName.isEmpty();
        }
        if (generated) {
            // The id is copied first because replace() changes the string in place. Without its
            // dots the name has a single one, before the extension: "fees.summary" becomes
            // "fees_summary_1700000000123." plus the extension.
            fileName = QString(definition->id).replace(QLatin1Char('.'), QLatin1Char('_')) + QLatin1Char('_')
                + QString::number(Clock::instance().nowMicros() / 1000) + QLatin1Char('.') + extension;
        }
        // Passed as a copy because the result below still needs the bytes; QByteArray shares the
        // data until one side changes it.
        const std::optional<QString> path = co_await write(fileName, generated, bytes);

        ReportResult result;
        result.success = true;
        result.jobId = jobId;
        result.definitionId = request.definitionId;
        result.format = request.format;
        result.path = path;
        result.bytes = std::move(bytes);
        result.message = QStringLiteral("OK");
        // Must be read before the table is moved into the result two lines below.
        result.rowCount = int(shared->rows.size());
        result.durationMs = stopwatch.elapsed();
        result.dataSet = std::move(*shared);
        if (useCache) {
            // The cache gets the path and the table without the file content, so its entries stay
            // smaller, while the caller's result keeps its bytes.
            ReportResult copy = result;
            copy.bytes.reset();
            copy.message = QStringLiteral("cached");
            m_services->cache->put(cacheKey, std::move(copy));
        }
        progress(1.0, "done");
        co_return result;
    } catch (const ExecutorCancelled &) {
        // ExecutorCancelled does not derive from std::exception, so without this handler it would
        // leave run() as an exception.
        co_return cancelled();
    } catch (const ExecutorFailure &error) {
        // Has to stand before the std::exception handler, which would also match this type and log
        // the failure a second time.
        co_return ReportResult::failure(request.definitionId, request.format, jobId, QString::fromUtf8(error.what()));
    } catch (const std::exception &error) {
        qDebug().noquote() << "ReportExecutor error: " + QString::fromUtf8(error.what()) + QLatin1Char('\n');
        co_return ReportResult::failure(request.definitionId, request.format, jobId, QString::fromUtf8(error.what()));
    }
}

} // namespace veltra::reporting
