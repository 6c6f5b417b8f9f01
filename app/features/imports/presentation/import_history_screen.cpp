#include "features/imports/presentation/import_history_screen.h"

#include "core/desktop/import/enterprise_import_engine.h"
#include "core/desktop/import/import_export_generator.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/providers/provider_container.h"
#include "features/imports/presentation/import_downloads.h"
#include "features/imports/presentation/import_providers.h"
#include "features/imports/presentation/import_summary_dashboard_screen.h"
#include "veltra/foundation/async_utils.h"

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

std::vector<Json> historyRows(const QString &json)
{
    const Json parsed = Json::parse(json.toStdString());
    if (!parsed.is_array()) {
        throw std::runtime_error("the stored rows are not a list");
    }
    std::vector<Json> rows;
    for (const Json &row : parsed) {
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
    const QFileInfo info(fileName);
    const QString base = info.suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0 || info.suffix().isEmpty()
        ? fileName
        : fileName.left(fileName.size() - info.suffix().size() - 1);
    return prefix + (base.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? base : base + QStringLiteral(".xlsx"));
}

QLabel *historyLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString importHistoryDateText(const QString &iso)
{
    QString text = iso.trimmed();
    // Fractions of a second beyond milliseconds are dropped before reading.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    text.replace(fraction, QStringLiteral("\\1"));
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        time = QDateTime::fromString(text, Qt::ISODate);
    }
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("-");
}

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
    auto *body = new QWidget(m_frame);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new presentation::KitSpinner(32, body);
    m_spinner->setObjectName(QStringLiteral("historySpinner"));
    bodyLayout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    auto *scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget(scroll);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setSpacing(12);
    scroll->setWidget(m_list);
    bodyLayout->addWidget(scroll, 1);
    m_frame->setBody(body);
    m_pages->addWidget(m_frame);
    reload();
}

QWidget *ImportHistoryScreen::cardOf(const QString &batchId) const
{
    return m_list->findChild<QWidget *>(QStringLiteral("historyCard_") + batchId);
}

void ImportHistoryScreen::showMessage(const QString &text, bool error)
{
    m_lastMessage = text;
    presentation::Toast::show(this, text, error ? presentation::ToastKind::error : presentation::ToastKind::success, 4000);
}

void ImportHistoryScreen::reload()
{
    m_loading = true;
    m_spinner->show();
    const int generation = ++m_generation;
    const QString schoolId = m_container.read(importSessionProvider).schoolId;
    fireAndForget(historyLoad(m_container.read(importOfflineBootstrapProvider), m_container.read(importCloudProvider), schoolId),
                  QStringLiteral("ImportHistory"), this, [this, generation](const Result<Records> &loaded) {
                      if (generation != m_generation) {
                          return;
                      }
                      m_loading = false;
                      m_spinner->hide();
                      if (!loaded) {
                          showMessage(QStringLiteral("Error loading history: ") + loaded.error().message(), true);
                          return;
                      }
                      m_records = *loaded;
                      showRecords();
                  });
}

void ImportHistoryScreen::showRecords()
{
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Gone from lookups at once; deleted once the event that may have come from it is handled.
            widget->setObjectName(QString());
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (m_records.empty()) {
        auto *empty = new presentation::ErpEmptyState(presentation::icons::kFactCheck, QStringLiteral("No imports yet"),
                                                      QString(), m_list);
        empty->setObjectName(QStringLiteral("historyEmpty"));
        m_listLayout->addWidget(empty);
    }
    for (const auto &record : m_records) {
        m_listLayout->addWidget(buildCard(record, m_list));
    }
    m_listLayout->addStretch(1);
    m_frame->setStatus(QStringLiteral("%1 import(s)").arg(m_records.size()));
}

QWidget *ImportHistoryScreen::buildCard(const desktop::ImportHistoryRecord &record, QWidget *parent)
{
    auto *card = new presentation::VeltraCard(parent);
    card->setObjectName(QStringLiteral("historyCard_") + record.batchId);
    card->setPadding(16);
    auto *layout = new QVBoxLayout(card->body());
    layout->setSpacing(6);

    auto *top = new QHBoxLayout();
    auto *name = historyLabel(record.fileName, card->body());
    name->setObjectName(QStringLiteral("historyFileName"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    top->addWidget(name, 1);
    const bool rolledBack = record.status == QLatin1String(desktop::ImportHistoryRecord::kRolledBack);
    // A rollback whose cloud deletions still wait in the queue.
    const bool rollbackPending = record.status == QLatin1String(desktop::ImportHistoryRecord::kRollbackPending);
    auto *status = new presentation::ErpStatusBadge(record.status,
                                                    rolledBack        ? presentation::ErpBadgeStatus::error
                                                    : rollbackPending ? presentation::ErpBadgeStatus::warning
                                                                      : presentation::ErpBadgeStatus::success,
                                                    card->body());
    status->setObjectName(QStringLiteral("historyStatus"));
    top->addWidget(status);
    layout->addLayout(top);

    auto *module = historyLabel(QStringLiteral("Module: ") + record.module + QStringLiteral(" | Imported By: ") + record.importedBy,
                                card->body());
    module->setObjectName(QStringLiteral("historyModule"));
    layout->addWidget(module);
    auto *date = historyLabel(QStringLiteral("Date: ") + importHistoryDateText(record.importedAt) + QStringLiteral(" | Batch ID: ")
                                  + record.batchId.left(8) + QStringLiteral("..."),
                              card->body());
    date->setObjectName(QStringLiteral("historyDate"));
    date->setProperty("kitText", QStringLiteral("muted"));
    layout->addWidget(date);

    auto *badges = new QHBoxLayout();
    const std::pair<const char *, int> counts[] = {{"Total", record.totalRows},
                                                   {"Imported", record.importedRows},
                                                   {"Failed", record.failedRows},
                                                   {"Dupe", record.duplicateRows}};
    const presentation::ErpBadgeStatus kinds[] = {presentation::ErpBadgeStatus::info, presentation::ErpBadgeStatus::success,
                                                  presentation::ErpBadgeStatus::error, presentation::ErpBadgeStatus::warning};
    for (int i = 0; i < 4; ++i) {
        auto *badge = new presentation::ErpStatusBadge(
            QString::fromLatin1(counts[i].first) + QStringLiteral(": ") + QString::number(counts[i].second), kinds[i],
            card->body());
        badge->setObjectName(QStringLiteral("historyBadge") + QString::fromLatin1(counts[i].first));
        badges->addWidget(badge);
    }
    badges->addStretch(1);
    layout->addLayout(badges);

    if (rolledBack) {
        auto *line = historyLabel(QStringLiteral("Rolled back by ") + record.rollbackBy.value_or(QString()) + QStringLiteral(" on ")
                                      + importHistoryDateText(record.rollbackAt.value_or(QString())),
                                  card->body());
        line->setObjectName(QStringLiteral("historyRolledBack"));
        line->setProperty("kitText", QStringLiteral("error"));
        QFont italic = line->font();
        italic.setItalic(true);
        line->setFont(italic);
        layout->addWidget(line);
    }

    auto *buttons = new QHBoxLayout();
    const auto addButton = [&](const QString &text, const char *objectName, std::function<void()> onClick) {
        auto *button = new QPushButton(text, card->body());
        button->setObjectName(QString::fromLatin1(objectName));
        connect(button, &QPushButton::clicked, this, std::move(onClick));
        buttons->addWidget(button);
    };
    addButton(QStringLiteral("View Summary"), "historyViewSummary", [this, record] { viewSummary(record); });
    addButton(QStringLiteral("Original Excel"), "historyOriginal", [this, record] { downloadOriginal(record); });
    if (record.failedRows > 0) {
        addButton(QStringLiteral("Error Report"), "historyErrorReport", [this, record] { downloadReport(record, true); });
    }
    if (record.duplicateRows > 0) {
        addButton(QStringLiteral("Duplicate Report"), "historyDuplicateReport", [this, record] { downloadReport(record, false); });
    }
    if (!rolledBack && !rollbackPending) {
        addButton(QStringLiteral("Rollback Import"), "historyRollback", [this, record] { rollback(record); });
    }
    addButton(QStringLiteral("Delete History"), "historyDelete", [this, record] { deleteHistory(record); });
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return card;
}

void ImportHistoryScreen::viewSummary(const desktop::ImportHistoryRecord &record)
{
    desktop::ImportDashboardReport report;
    report.totalRowCount = record.totalRows;
    report.importedCount = record.importedRows;
    report.batchId = record.batchId;
    try {
        report.failedRows = historyRows(record.failedDataJson);
        report.skippedRows = historyRows(record.duplicateDataJson);
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[ImportHistory] stored rows unreadable: ") + QString::fromUtf8(error.what());
    }
    if (m_summary) {
        m_pages->removeWidget(m_summary);
        m_summary->deleteLater();
    }
    auto *summary = new ImportSummaryDashboardScreen(m_container, std::move(report), record, m_go, m_pages);
    summary->setBackAction([this] {
        m_pages->setCurrentWidget(m_frame);
        reload();
    });
    m_summary = summary;
    m_pages->addWidget(summary);
    m_pages->setCurrentWidget(summary);
}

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

void ImportHistoryScreen::downloadReport(const desktop::ImportHistoryRecord &record, bool failed)
{
    const QString json = failed ? record.failedDataJson : record.duplicateDataJson;
    const QString fileName = historyReportName(failed ? QStringLiteral("Failed_Rows_") : QStringLiteral("Duplicate_Rows_"),
                                               record.fileName);
    const QString done = failed ? QStringLiteral("Error report downloaded to ") : QStringLiteral("Duplicate report downloaded to ");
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
                      reload();
                  });
}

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
