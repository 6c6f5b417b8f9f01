/*
 * Shows the outcome of one import batch and lets the user save its files. The constructor builds
 * the whole page once from the report and the optional history record, and these decide which
 * buttons exist. The PDF and row downloads hand a function that produces the bytes to
 * saveDownload, which starts the save and reports the result through showMessage. The source file
 * takes one step more: it is first fetched through the import engine, then goes the same way.
 */
#include "features/imports/presentation/import_summary_dashboard_screen.h"

#include "core/theme/app_theme.h"

#include "core/desktop/import/import_export_generator.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/providers/provider_container.h"
#include "features/imports/presentation/import_downloads.h"
#include "features/imports/presentation/import_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::imports {

namespace {

// Makes a wrapping label whose text can be selected with the mouse, so a batch id can be copied
// from the page. Without a name the object name stays unset.
QLabel *summaryLabel(const QString &text, QWidget *parent, const char *name = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (name) {
        label->setObjectName(QString::fromLatin1(name));
    }
    return label;
}


} // namespace

// The arguments are moved into the members, so the body has to read m_report and m_record; the
// parameters are already emptied by then.
ImportSummaryDashboardScreen::ImportSummaryDashboardScreen(providers::ProviderContainer &container,
                                                           desktop::ImportDashboardReport report,
                                                           std::optional<desktop::ImportHistoryRecord> record,
                                                           std::function<void(const QString &)> go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_report(std::move(report))
    , m_record(std::move(record))
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("ImportSummaryDashboardScreen"));
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Import Summary Dashboard"));

    auto *scroll = new QScrollArea(m_frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(16);

    auto *heading = summaryLabel(QStringLiteral("Import Complete!"), content, "summaryHeading");
    QFont big = heading->font();
    // Scales the label's own font instead of setting a fixed size: a 10 pt font becomes 16 pt.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    heading->setFont(big);
    layout->addWidget(heading);
    layout->addWidget(summaryLabel(QStringLiteral("Batch ID: ") + m_report.batchId, content, "summaryBatchId"));

    auto *cards = new QGridLayout();
    cards->setSpacing(12);
    // One entry per card, laid out from left to right in this order. Total and imported are counts
    // stored in the report, while failed and skipped are the sizes of its row lists, so those two
    // cards agree with the rows their downloads contain.
    const struct
    {
        const char *title;
        qsizetype value;
        const char *name;
        theme::Accent accent;
    } counts[] = {{"Total Rows", m_report.totalRowCount, "summaryTotal", theme::Accent::blue},
                  {"Imported", m_report.importedCount, "summaryImported", theme::Accent::green},
                  {"Failed", qsizetype(m_report.failedRows.size()), "summaryFailed", theme::Accent::ruby},
                  {"Skipped", qsizetype(m_report.skippedRows.size()), "summarySkipped", theme::Accent::amber}};
    int column = 0;
    for (const auto &count : counts) {
        auto *card = new presentation::EnterpriseKpiCard(QString::fromLatin1(count.title), QString::number(count.value),
                                                         presentation::icons::kFactCheck, content);
        card->setObjectName(QString::fromLatin1(count.name));
        card->setAccent(count.accent);
        cards->addWidget(card, 0, column++);
    }
    layout->addLayout(cards);

    // A batch that was rolled back gets a notice in place of the download section. Without a
    // record the batch counts as not rolled back, which is the case right after an import.
    if (m_record && m_record->status == QLatin1String("Rolled Back")) {
        auto *notice = summaryLabel(QStringLiteral("This import was rolled back by ") + m_record->rollbackBy.value_or(QString())
                                        + QStringLiteral(" on ") + m_record->rollbackAt.value_or(QString()),
                                    content, "summaryRolledBack");
        notice->setProperty("kitText", QStringLiteral("error"));
        layout->addWidget(notice);
    } else {
        auto *section = summaryLabel(QStringLiteral("Downloads & Audit"), content, "summaryDownloadsHeading");
        QFont bold = section->font();
        bold.setBold(true);
        section->setFont(bold);
        layout->addWidget(section);
        // Captures by reference, which is fine because it is called only inside this constructor.
        // The connection itself holds just the button, this and the member function pointer.
        const auto addButton = [&](const QString &text, const char *name, void (ImportSummaryDashboardScreen::*slot)()) {
            auto *button = new QPushButton(text, content);
            button->setObjectName(QString::fromLatin1(name));
            connect(button, &QPushButton::clicked, this, slot);
            layout->addWidget(button, 0, Qt::AlignLeft);
        };
        addButton(QStringLiteral("Download Import Report (PDF)"), "summaryPdfButton", &ImportSummaryDashboardScreen::downloadPdf);
        // The source file is looked up by the batch id of the history record, so without a record
        // there is no button for it.
        if (m_record) {
            addButton(QStringLiteral("Download Original Excel"), "summaryOriginalButton",
                      &ImportSummaryDashboardScreen::downloadOriginal);
        }
        // No button for an empty list, so the user is not offered a workbook without rows. The
        // duplicates below follow the same rule.
        if (!m_report.failedRows.empty()) {
            addButton(QStringLiteral("Download Failed Rows (Excel)"), "summaryFailedButton",
                      &ImportSummaryDashboardScreen::downloadFailed);
        }
        if (!m_report.skippedRows.empty()) {
            addButton(QStringLiteral("Download Duplicates (Excel)"), "summaryDuplicatesButton",
                      &ImportSummaryDashboardScreen::downloadDuplicates);
        }
    }
    auto *back = new QPushButton(QStringLiteral("Return to Student List"), content);
    back->setObjectName(QStringLiteral("summaryReturnButton"));
    back->setProperty("variant", QStringLiteral("filled"));
    connect(back, &QPushButton::clicked, this, [this] {
        // An empty function is accepted as "no navigation"; calling it unchecked would throw
        // std::bad_function_call.
        if (m_go) {
            m_go(QStringLiteral("/dashboard/students/list"));
        }
    });
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addStretch(1);
    // Comes after the layout has been set and filled: QScrollArea expects its widget to have a
    // layout by then. The scroll area takes ownership of the content.
    scroll->setWidget(content);
    m_frame->setBody(scroll);
}

// Adds the action to the finished frame, with Escape as its shortcut. The screen shown right after
// an import never calls this and so has no Back action.
void ImportSummaryDashboardScreen::setBackAction(std::function<void()> onBack)
{
    auto *button = m_frame->addAction(QStringLiteral("Back"), std::move(onBack), presentation::ScreenFrame::ActionKind::text,
                                      presentation::icons::kArrowBack, QKeySequence(Qt::Key_Escape));
    button->setObjectName(QStringLiteral("summaryBackButton"));
}

void ImportSummaryDashboardScreen::showMessage(const QString &text, bool error)
{
    m_lastMessage = text;
    presentation::Toast::show(this, text, error ? presentation::ToastKind::error : presentation::ToastKind::success, 4000);
}

// Reads the target folder at the moment of the click and starts the save without waiting for it.
// The build function is passed on unevaluated, so it must own the data it needs. The saved path
// comes back as a value and is added to the message, as in "PDF Report downloaded to" followed by
// the path.
void ImportSummaryDashboardScreen::saveDownload(const QString &fileName, std::function<QByteArray()> build,
                                                const QString &doneText)
{
    const QString folder = m_container.read(importDownloadsFolderProvider);
    fireAndForget(importSaveDownload(fileName, std::move(build), folder), QStringLiteral("ImportSummary"), this,
                  [this, doneText](const Result<QString> &saved) {
                      if (saved) {
                          showMessage(doneText + QStringLiteral(" to ") + *saved, false);
                      } else {
                          showMessage(QStringLiteral("Failed: ") + saved.error().message(), true);
                      }
                  });
}

// Copies the report into the closure, so producing the PDF does not depend on this screen still
// existing. For batch "B7" the file is named Import_Report_B7.pdf.
void ImportSummaryDashboardScreen::downloadPdf()
{
    const desktop::ImportDashboardReport report = m_report;
    saveDownload(QStringLiteral("Import_Report_") + m_report.batchId + QStringLiteral(".pdf"),
                 [report] { return desktop::ImportExportGenerator::generatePdfReport(report); },
                 QStringLiteral("PDF Report downloaded"));
}

// Works on its own copy of the rows, for the same reason as the PDF.
void ImportSummaryDashboardScreen::downloadFailed()
{
    const std::vector<Json> rows = m_report.failedRows;
    saveDownload(QStringLiteral("Failed_Rows_") + m_report.batchId + QStringLiteral(".xlsx"),
                 [rows] { return desktop::ImportExportGenerator::generateErrorExcel(rows); },
                 QStringLiteral("Failed rows (Excel) downloaded"));
}

// What the page counts as "Skipped" is saved here as duplicates: both use skippedRows. The
// workbook comes from the same generator as the failed rows; the list, the file name and the
// message differ.
void ImportSummaryDashboardScreen::downloadDuplicates()
{
    const std::vector<Json> rows = m_report.skippedRows;
    saveDownload(QStringLiteral("Duplicate_Rows_") + m_report.batchId + QStringLiteral(".xlsx"),
                 [rows] { return desktop::ImportExportGenerator::generateErrorExcel(rows); },
                 QStringLiteral("Duplicate rows (Excel) downloaded"));
}

// Runs in two steps, each with its own callback: fetch the stored base64 text, then decode it and
// save it. The file name is built before the fetch and keeps the source's extension, so
// "class5.csv" is saved as "Original_class5.csv".
void ImportSummaryDashboardScreen::downloadOriginal()
{
    if (!m_record) {
        return;
    }
    const QString fileName = QStringLiteral("Original_") + m_record->fileName;
    const QString schoolId = m_container.read(importSessionProvider).schoolId;
    fireAndForget(importOriginalFile(m_container.read(importOfflineBootstrapProvider), m_container.read(importCloudProvider),
                                     m_record->batchId, schoolId),
                  QStringLiteral("ImportSummary"), this, [this, fileName](const Result<std::optional<QString>> &base64) {
                      // Two levels to unwrap, in this order: the outer result says whether the
                      // fetch worked, the inner optional whether a file is stored for the batch.
                      // Reading the optional of a failed result is not allowed.
                      if (!base64) {
                          showMessage(QStringLiteral("Failed: ") + base64.error().message(), true);
                          return;
                      }
                      if (!*base64) {
                          showMessage(QStringLiteral("Original file not found."), true);
                          return;
                      }
                      // Base64 text is plain ASCII, so the conversion to Latin-1 loses nothing.
                      const QByteArray bytes = QByteArray::fromBase64((*base64)->toLatin1());
                      saveDownload(fileName, [bytes] { return bytes; }, QStringLiteral("Original Excel downloaded"));
                  });
}

} // namespace veltra::imports
