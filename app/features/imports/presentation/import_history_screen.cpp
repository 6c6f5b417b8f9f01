/*
 * Lists a school's past imports and lets the user open a summary, save the original file or a
 * report workbook, roll a batch back or delete its history entry. reload() fetches the records
 * into m_records, and showRecords() turns them into list rows in the same order, which is how a
 * row action finds its record. The coroutines that call the import engine turn standard exceptions
 * into returned errors, and the callbacks here show those as messages. Rollback and delete both
 * end in another reload(), so the list follows what is stored. A stacked widget holds the list
 * page and at most one summary page beside it.
 */
#include "features/imports/presentation/import_history_screen.h"
#include "veltra/foundation/safe_date.h"

#include "core/desktop/import/enterprise_import_engine.h"
#include "core/desktop/import/import_export_generator.h"
#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "features/imports/presentation/import_downloads.h"
#include "features/imports/presentation/import_providers.h"
#include "features/imports/presentation/import_summary_dashboard_screen.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/number_text.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace veltra::imports {

namespace {

using Records = std::vector<desktop::ImportHistoryRecord>;

// Builds an engine and reads the history with it, turning a standard exception from either step
// into a failure. The text and the shared pointer are taken by value because the coroutine can
// resume after reload() has returned and its locals are gone. `bootstrap` is a plain pointer and
// has to outlive the load.
QCoro::Task<Result<Records>> historyLoad(hybrid::HybridOfflineBootstrap *bootstrap,
                                         std::shared_ptr<platform::DocumentStore> cloud, QString schoolId)
{
    try {
        const auto engine = co_await importMakeEngine(bootstrap, std::move(cloud));
        co_return co_await engine->getImportHistory(schoolId);
    } catch (const std::exception &error) {
        co_return std::unexpected(GenericFailure(QString::fromUtf8(error.what())));
    }
}

// Runs one change of the engine; answers the error text, empty on success.
QCoro::Task<QString> historyChange(hybrid::HybridOfflineBootstrap *bootstrap, std::shared_ptr<platform::DocumentStore> cloud,
                                   bool rollback, QString batchId, QString userId, QString schoolId)
{
    try {
        const auto engine = co_await importMakeEngine(bootstrap, std::move(cloud));
        // Only the rollback branch passes `userId` on; deleting history needs just the batch and
        // the school.
        if (rollback) {
            co_await engine->rollbackImport(batchId, userId, schoolId);
        } else {
            co_await engine->deleteImportHistory(batchId, schoolId);
        }
    } catch (const std::exception &error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return QString();
}

// Turns stored JSON text into report rows. Text that doesn't parse, empty text included, throws
// from Json::parse, and JSON other than an array throws below, so callers must be ready for
// exceptions: viewSummary() catches them itself, while downloadReport() leaves them to
// importSaveDownload().
std::vector<Json> historyRows(const QString &json)
{
    const Json parsed = Json::parse(json.toStdString());
    if (!parsed.is_array()) {
        throw std::runtime_error("the stored rows are not a list");
    }
    std::vector<Json> rows;
    for (const Json &row : parsed) {
        // Array elements that aren't objects are dropped without an error: [{"a":1}, 5] gives one
        // row.
        if (row.is_object()) {
            rows.push_back(row);
        }
    }
    return rows;
}

// The name of a report workbook for an import file: the prefix, the file's name, and ".xlsx" in place of
// another extension so that the saved workbook opens as one.
QString historyReportName(const QString &prefix, const QString &fileName)
{
    // Only the last extension is cut, together with its dot. "students.csv" has 12 characters and
    // a 3-letter suffix, so left(12 - 3 - 1) keeps "students", and the result is the prefix plus
    // "students.xlsx". A name already ending in .xlsx, in any letter case, or having no suffix is
    // kept whole at this step.
    const QFileInfo info(fileName);
    const QString base = info.suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0 || info.suffix().isEmpty()
        ? fileName
        : fileName.left(fileName.size() - info.suffix().size() - 1);
    // The ending is tested again because cutting one extension can uncover another:
    // "marks.xlsx.csv" has become "marks.xlsx" by now and must not turn into "marks.xlsx.xlsx".
    return prefix + (base.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? base : base + QStringLiteral(".xlsx"));
}

} // namespace

// Reads a stored ISO time and formats it for display. Empty or unreadable text gives "-", so
// callers can pass a missing date as an empty string.
QString importHistoryDateText(const QString &iso)
{
    QString text = iso.trimmed();
    // Fractions of a second beyond milliseconds are dropped before reading.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    // "10:20:30.123456" becomes "10:20:30.123". The pattern needs at least four digits after the
    // point, so a shorter fraction is left alone, and whatever follows the digits, such as a "Z",
    // stays in place.
    text.replace(fraction, QStringLiteral("\\1"));
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        time = QDateTime::fromString(text, Qt::ISODate);
    }
    return time.isValid() ? SafeDate::shownDateTime(time) : QStringLiteral("-");
}

// Builds the list page, wires its row actions to the methods below and starts the first load. The
// summary page isn't created here; viewSummary() adds it to the stack when it is asked for.
ImportHistoryScreen::ImportHistoryScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                                         QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("ImportHistoryScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    m_frame = new presentation::ScreenFrame(QStringLiteral("Import History"), m_pages);
    m_frame->setRefreshAction([this] { reload(); });
    // Picks the colour of the Status cell. Every text other than the two tested here, including
    // one this screen doesn't know, comes out green.
    const auto statusAccent = [](const QVariant &status) -> std::optional<theme::Accent> {
        if (status.toString() == QLatin1String("Rolled Back")) {
            return theme::Accent::ruby;
        }
        if (status.toString() == QLatin1String(desktop::ImportHistoryRecord::kRollbackPending)) {
            return theme::Accent::amber;
        }
        return theme::Accent::green;
    };
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    // The order of these columns is a contract: showRecords() fills its cells by position, and the
    // width table below addresses columns by index. Adding or moving a column means changing all
    // three places.
    m_list = new presentation::ActionList({{QStringLiteral("File")},
                                           {QStringLiteral("Module")},
                                           {QStringLiteral("Imported By")},
                                           {QStringLiteral("Date")},
                                           {QStringLiteral("Batch ID")},
                                           {QStringLiteral("Status"), Qt::AlignLeft | Qt::AlignVCenter, {}, statusAccent},
                                           {QStringLiteral("Total"), right},
                                           {QStringLiteral("Imported"), right},
                                           {QStringLiteral("Failed"), right},
                                           {QStringLiteral("Dupe"), right},
                                           {QStringLiteral("Rolled back")}},
                                          m_frame);
    m_list->setObjectName(QStringLiteral("historyList"));
    // Columns 0 (File) and 10 (Rolled back) are given no width here.
    for (const auto &[column, width] : {std::pair {1, 100}, {2, 120}, {3, 150}, {4, 110}, {5, 170}, {6, 70}, {7, 80},
                                        {8, 70}, {9, 70}}) {
        m_list->list()->setColumnWidth(column, width);
    }
    m_list->setEmptyState(presentation::icons::kFactCheck, QStringLiteral("No imports yet"),
                          QStringLiteral("Imports of this school appear here."));
    // A list row number indexes m_records directly, which works because showRecords() adds the
    // rows in the order of the records. There is no bounds check, and the reference lasts only
    // until m_records is next replaced.
    const auto at = [this](int row) -> const desktop::ImportHistoryRecord & { return m_records[std::size_t(row)]; };
    // True when a batch is neither rolled back nor waiting for a rollback to finish. It is the
    // condition given to the Rollback action, so a batch in either of those states doesn't qualify
    // for another one.
    const auto settled = [at](int row) {
        const QString status = at(row).status;
        return status != QLatin1String("Rolled Back")
            && status != QLatin1String(desktop::ImportHistoryRecord::kRollbackPending);
    };
    m_list->addRowAction(QStringLiteral("View Summary"), QStringLiteral("historyViewSummary"), {},
                         [this, at](int row) { viewSummary(at(row)); });
    m_list->addRowAction(QStringLiteral("Original Excel"), QStringLiteral("historyOriginal"), {},
                         [this, at](int row) { downloadOriginal(at(row)); });
    // The two report actions are tied to the record's row counts, not to the stored JSON, which is
    // parsed only when a report is built.
    m_list->addRowAction(QStringLiteral("Error Report"), QStringLiteral("historyErrorReport"),
                         [at](int row) { return at(row).failedRows > 0; },
                         [this, at](int row) { downloadReport(at(row), true); });
    m_list->addRowAction(QStringLiteral("Duplicate Report"), QStringLiteral("historyDuplicateReport"),
                         [at](int row) { return at(row).duplicateRows > 0; },
                         [this, at](int row) { downloadReport(at(row), false); });
    m_list->addRowAction(QStringLiteral("Rollback Import"), QStringLiteral("historyRollback"), settled,
                         [this, at](int row) { rollback(at(row)); });
    m_list->addRowAction(QStringLiteral("Delete History"), QStringLiteral("historyDelete"), {},
                         [this, at](int row) { deleteHistory(at(row)); });
    connect(m_list, &presentation::ActionList::retryRequested, this, &ImportHistoryScreen::reload);
    m_frame->setBody(m_list);
    m_pages->addWidget(m_frame);
    // Must come after the widgets are set up: reload() uses m_list at once, and its callback goes
    // on to use m_frame.
    reload();
}

// Takes the full batch id, the one showRecords() gives the list as row id, not the shortened text
// in the Batch ID column.
bool ImportHistoryScreen::selectBatch(const QString &batchId)
{
    return m_list->selectId(batchId);
}

// Shows a toast and also keeps its text in m_lastMessage, so the latest message can still be read
// from the screen object.
void ImportHistoryScreen::showMessage(const QString &text, bool error)
{
    m_lastMessage = text;
    presentation::Toast::show(this, text, error ? presentation::ToastKind::error : presentation::ToastKind::success, 4000);
}

void ImportHistoryScreen::reload()
{
    m_loading = true;
    // The loading state appears only while there are no records to show; a later refresh leaves
    // the current rows in view until the answer arrives.
    if (m_records.empty()) {
        m_list->setLoading();
    }
    // Numbers this load so that a late answer can be recognised. If loads 1 and 2 overlap, the
    // answer to 1 finds m_generation at 2 and is dropped, and m_loading stays true until load 2
    // answers.
    const int generation = ++m_generation;
    const QString schoolId = m_container.read(importSessionProvider).schoolId;
    fireAndForget(historyLoad(m_container.read(importOfflineBootstrapProvider), m_container.read(importCloudProvider), schoolId),
                  QStringLiteral("ImportHistory"), this, [this, generation](const Result<Records> &loaded) {
                      if (generation != m_generation) {
                          return;
                      }
                      m_loading = false;
                      // A failed load leaves m_records as it was; only the list's state and the
                      // message change.
                      if (!loaded) {
                          const QString text = QStringLiteral("Error loading history: ") + loaded.error().message();
                          m_list->setError(text);
                          showMessage(text, true);
                          return;
                      }
                      m_records = *loaded;
                      showRecords();
                  });
}

// Rebuilds the list from m_records. Cells, ids and records must keep the same order, since the row
// actions look records up by row number.
void ImportHistoryScreen::showRecords()
{
    QList<QVariantList> rows;
    QStringList ids;
    for (const auto &record : m_records) {
        // Only a finished rollback fills the last column; a pending one leaves it blank. A missing
        // time shows as "-", and a missing user leaves the name empty.
        const bool rolledBack = record.status == QLatin1String("Rolled Back");
        rows.push_back({record.fileName, record.module, record.importedBy, importHistoryDateText(record.importedAt),
                        record.batchId.left(8) + QStringLiteral("..."), record.status, record.totalRows,
                        record.importedRows, record.failedRows, record.duplicateRows,
                        rolledBack ? QStringLiteral("Rolled back by ") + record.rollbackBy.value_or(QString())
                                + QStringLiteral(" on ") + importHistoryDateText(record.rollbackAt.value_or(QString()))
                                   : QString()});
        ids << record.batchId;
    }
    m_list->setRows(std::move(rows), std::move(ids));
    // Selects the first record when the list has no current row after the update, so an existing
    // selection is not overridden.
    if (m_list->currentRow() < 0 && !m_records.empty()) {
        m_list->selectId(m_records.front().batchId);
    }
    m_frame->setStatus(countText(qint64(m_records.size()), QStringLiteral("import")));
}

// Rebuilds an import report from the stored record and opens it as a page over the list.
void ImportHistoryScreen::viewSummary(const desktop::ImportHistoryRecord &record)
{
    desktop::ImportDashboardReport report;
    report.totalRowCount = record.totalRows;
    report.importedCount = record.importedRows;
    report.batchId = record.batchId;
    // Unreadable rows don't stop the summary from opening, because the counts above are already
    // set. The failed rows are read first: if they throw, both lists stay empty; if only the
    // duplicates throw, the failed rows are kept.
    try {
        report.failedRows = historyRows(record.failedDataJson);
        report.skippedRows = historyRows(record.duplicateDataJson);
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[ImportHistory] stored rows unreadable: ") + QString::fromUtf8(error.what());
    }
    // removeWidget() takes the page out of the stack without deleting it, so the earlier summary
    // has to be released separately. Without this step old summaries would pile up in m_pages.
    if (m_summary) {
        m_pages->removeWidget(m_summary);
        m_summary->deleteLater();
    }
    auto *summary = new ImportSummaryDashboardScreen(m_container, std::move(report), record, m_go, m_pages);
    // Going back only switches pages; the summary stays in the stack until the next one replaces
    // it. The reload lets the list show the history as it is stored by then.
    summary->setBackAction([this] {
        m_pages->setCurrentWidget(m_frame);
        reload();
    });
    m_summary = summary;
    m_pages->addWidget(summary);
    m_pages->setCurrentWidget(summary);
}

// Works in two asynchronous steps, fetching the stored file as base64 text and then saving the
// decoded bytes. The name and folder are worked out first and captured by value, since `record`
// refers into m_records, which a reload may replace before the fetch answers.
void ImportHistoryScreen::downloadOriginal(const desktop::ImportHistoryRecord &record)
{
    const QString fileName = QStringLiteral("Original_") + record.fileName;
    const QString folder = m_container.read(importDownloadsFolderProvider);
    const QString schoolId = m_container.read(importSessionProvider).schoolId;
    fireAndForget(importOriginalFile(m_container.read(importOfflineBootstrapProvider), m_container.read(importCloudProvider),
                                     record.batchId, schoolId),
                  QStringLiteral("ImportHistory"), this,
                  [this, fileName, folder](const Result<std::optional<QString>> &base64) {
                      if (!base64) {
                          showMessage(QStringLiteral("Download failed: ") + base64.error().message(), true);
                          return;
                      }
                      // A successful fetch can still hold no file, which gets its own message,
                      // apart from a failed fetch.
                      if (!*base64) {
                          showMessage(QStringLiteral("Original file not found."), true);
                          return;
                      }
                      const QByteArray bytes = QByteArray::fromBase64((*base64)->toLatin1());
                      fireAndForget(importSaveDownload(fileName, [bytes] { return bytes; }, folder),
                                    QStringLiteral("ImportHistory"), this, [this](const Result<QString> &saved) {
                                        if (saved) {
                                            showMessage(QStringLiteral("Original Excel downloaded to ") + *saved, false);
                                        } else {
                                            showMessage(QStringLiteral("Download failed: ") + saved.error().message(), true);
                                        }
                                    });
                  });
}

// Saves the failed or the duplicate rows as a workbook, with `failed` choosing the data, the file
// name prefix and the success message together.
void ImportHistoryScreen::downloadReport(const desktop::ImportHistoryRecord &record, bool failed)
{
    const QString json = failed ? record.failedDataJson : record.duplicateDataJson;
    const QString fileName = historyReportName(failed ? QStringLiteral("Failed_Rows_") : QStringLiteral("Duplicate_Rows_"),
                                               record.fileName);
    const QString done = failed ? QStringLiteral("Error report downloaded to ") : QStringLiteral("Duplicate report downloaded to ");
    // The JSON is copied into the builder, so parsing and workbook generation run in the worker
    // job instead of here. An exception from historyRows() therefore comes back as a failed result
    // and is shown as "Failed to generate report: ...".
    fireAndForget(importSaveDownload(fileName,
                                     [json] { return desktop::ImportExportGenerator::generateErrorExcel(historyRows(json)); },
                                     m_container.read(importDownloadsFolderProvider)),
                  QStringLiteral("ImportHistory"), this, [this, done](const Result<QString> &saved) {
                      if (saved) {
                          showMessage(done + *saved, false);
                      } else {
                          showMessage(QStringLiteral("Failed to generate report: ") + saved.error().message(), true);
                      }
                  });
}

// Asks first and starts nothing unless the user confirms. The session is read after the dialog
// closes, so the change carries the user and school current at that moment.
void ImportHistoryScreen::rollback(const desktop::ImportHistoryRecord &record)
{
    if (!presentation::ConfirmDialog::ask(this, QStringLiteral("Confirm Rollback"),
                                          QStringLiteral("This will permanently remove all records created by this Import "
                                                         "Batch.\n\nThis cannot be undone.\n\nAre you sure you want to rollback?"),
                                          QStringLiteral("Rollback"), QStringLiteral("Cancel"), true)) {
        return;
    }
    const ImportSession session = m_container.read(importSessionProvider);
    fireAndForget(historyChange(m_container.read(importOfflineBootstrapProvider), m_container.read(importCloudProvider), true,
                                record.batchId, session.userId, session.schoolId),
                  QStringLiteral("ImportHistory"), this, [this](const QString &error) {
                      if (!error.isEmpty()) {
                          showMessage(QStringLiteral("Rollback failed: ") + error, true);
                      }
                      // Reloads after a failure as well, so the row shows the status now stored,
                      // whatever the outcome.
                      reload();
                  });
}

// Follows the same path as rollback(), but passes false to historyChange(), which selects
// deleteImportHistory() for the batch instead of a rollback.
void ImportHistoryScreen::deleteHistory(const desktop::ImportHistoryRecord &record)
{
    if (!presentation::ConfirmDialog::ask(this, QStringLiteral("Confirm Delete"),
                                          QStringLiteral("This will delete the Import History and reports only. It will NOT "
                                                         "delete imported records.\n\nAre you sure?"),
                                          QStringLiteral("Delete"), QStringLiteral("Cancel"), true)) {
        return;
    }
    const ImportSession session = m_container.read(importSessionProvider);
    fireAndForget(historyChange(m_container.read(importOfflineBootstrapProvider), m_container.read(importCloudProvider), false,
                                record.batchId, session.userId, session.schoolId),
                  QStringLiteral("ImportHistory"), this, [this](const QString &error) {
                      if (!error.isEmpty()) {
                          showMessage(QStringLiteral("Delete failed: ") + error, true);
                      }
                      reload();
                  });
}

} // namespace veltra::imports
