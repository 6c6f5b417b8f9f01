/*
 * Builds the reports dashboard once in the constructor and keeps it current through two
 * subscriptions, one for the title and one for the figures. The figures move a stack between a
 * spinner, an error text and the charts; reload only invalidates the provider, and the result
 * comes back through the same subscription. A click on an export card opens a format dialog, whose
 * buttons close it and start a coroutine that loads the rows, writes the file or prints, and
 * reports through a toast. Cards are addressed by their position in exportCards, from the click to
 * the export.
 */
#include "features/reports/presentation/reports_dashboard_screen.h"

#include "core/presentation/chart_card.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "features/reports/data/export_service.h"
#include "features/reports/data/report_repository_impl.h"
#include "features/reports/presentation/report_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/number_text.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltra::reports {

namespace {

// Scales the size the label already has, so a 10 point base gives a bold 12 point heading that
// follows the application's font.
QLabel *dashboardSection(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The export of one card: the rows of the school's collection, then the file (or the print dialog).
QCoro::Task<Result<std::optional<QString>>> dashboardExport(std::shared_ptr<platform::DocumentStore> store,
                                                            std::shared_ptr<ExportService> exporter,
                                                            QString collection, QString schoolId,
                                                            QString title, QString format)
{
    // The reader has to be known before the rows are loaded, because the amounts are already
    // formatted when the table comes back. The comparison is exact, so "pdf" would be taken for a
    // spreadsheet format.
    const bool page = format == QLatin1String("PDF");
    const auto table = co_await loadReportsExportTable(store, collection, schoolId,
                                                       page ? ReportsExportReader::page : ReportsExportReader::spreadsheet);
    if (!table) {
        co_return std::unexpected(table.error());
    }
    // The loader answers a school without records with headings and no rows, which is a success
    // there; here it becomes a failure, so no file with a bare heading line is written.
    if (table->rows.empty()) {
        co_return std::unexpected(ServerFailure(QStringLiteral("Nothing to export: the school has no records here yet")));
    }
    // The answer of exportToPdf is handed on as it is and may be a success without a path; the
    // caller then shows no message.
    if (page) {
        co_return co_await exporter->exportToPdf(title, table->headers, table->rows);
    }
    // Anything but PDF and Excel is written as CSV. Only the Excel file is told which columns hold
    // amounts. Both calls return a path directly and are not awaited.
    const auto path = format == QLatin1String("Excel")
        ? exporter->exportToExcel(title, table->headers, table->rows, table->amountColumns)
                                                       : exporter->exportToCsv(title, table->headers, table->rows);
    if (!path) {
        co_return std::unexpected(path.error());
    }
    co_return std::optional<QString>(*path);
}

} // namespace

// The position in this list is the card's number for openExportDialog and exportCard, and it also
// picks the accent colour, so a card put in the middle shifts both for those after it. The list is
// built once and lives as long as the program, which lets exportCard keep a reference into it.
const std::vector<ReportsExportCard> &ReportsDashboardScreen::exportCards()
{
    using namespace presentation::icons;
    static const std::vector<ReportsExportCard> cards {
        {QStringLiteral("Attendance Reports"), QStringLiteral("attendance"), kFactCheck},
        {QStringLiteral("Fee Reports"), QStringLiteral("fee_payments"), kPayments},
        {QStringLiteral("Salary Reports"), QStringLiteral("salary_records"), kWallet},
        {QStringLiteral("Library Reports"), QStringLiteral("library_books"), kLocalLibrary},
        {QStringLiteral("Inventory Reports"), QStringLiteral("schools/{school}/inventory_items"), kInventory},
        {QStringLiteral("Transport Reports"), QStringLiteral("transport_routes"), kBus},
        {QStringLiteral("Admission Reports"), QStringLiteral("students"), kPersonAdd},
        {QStringLiteral("Student Progress"), QStringLiteral("student_marks"), kTrendingUp},
    };
    return cards;
}

// Works on a copy, as replace changes the text in place. For the school "s1" the inventory card
// gives "schools/s1/inventory_items"; a name without the placeholder, such as "attendance", comes
// back unchanged.
QString ReportsDashboardScreen::cardCollection(const ReportsExportCard &card, const QString &schoolId)
{
    QString collection = card.collection;
    return collection.replace(QStringLiteral("{school}"), schoolId);
}

// The container is held by reference and must outlive the screen; go may be empty, in which case
// the two navigation cards do nothing.
ReportsDashboardScreen::ReportsDashboardScreen(providers::ProviderContainer &container,
                                               std::function<void(const QString &)> go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("ReportsDashboardScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new presentation::ScreenFrame(QStringLiteral("Dashboard Analytics"), this);
    // The branding name may arrive after the screen opens.
    QPointer<presentation::ScreenFrame> titled(m_frame);
    // Captures the guarded frame pointer and not the screen, so a name that arrives after the
    // frame is destroyed is ignored. A name of spaces keeps the plain title; "Green Park" gives
    // "Green Park — Analytics".
    m_branding = m_container.listen(
        reportsBrandingNameProvider,
        [titled](const auto &, const QString &name) {
            if (titled) {
                titled->setTitle(name.trimmed().isEmpty() ? QStringLiteral("Dashboard Analytics")
                                                          : name.trimmed() + QStringLiteral(" — Analytics"));
            }
        },
        providers::ListenOptions {true});
    m_frame->setRefreshAction([this] { reload(); });
    outer->addWidget(m_frame);

    auto *scroll = new QScrollArea(m_frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    m_state = new QStackedWidget(content);
    auto *loading = new QWidget(m_state);
    auto *loadingLayout = new QHBoxLayout(loading);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new presentation::KitSpinner(28, loading));
    loadingLayout->addStretch();
    m_errorLabel = new QLabel(m_state);
    m_errorLabel->setObjectName(QStringLiteral("reportsError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    auto *charts = new QWidget(m_state);
    charts->setFixedHeight(300);
    auto *row = new QHBoxLayout(charts);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    m_attendanceStack = new QStackedWidget(charts);
    m_attendanceChart = new presentation::ChartCard(QStringLiteral("Attendance Rate"), m_attendanceStack);
    m_attendanceChart->setObjectName(QStringLiteral("attendanceRateChart"));
    auto *noData = new presentation::VeltraCard(m_attendanceStack);
    noData->setPadding(16);
    auto *noDataLayout = new QVBoxLayout(noData->body());
    noDataLayout->addWidget(dashboardSection(QStringLiteral("Attendance Rate"), noData));
    m_noAttendance = new QLabel(QStringLiteral("No attendance recorded"), noData);
    m_noAttendance->setObjectName(QStringLiteral("noAttendance"));
    m_noAttendance->setAlignment(Qt::AlignCenter);
    noDataLayout->addWidget(m_noAttendance, 1);
    // Page 0 is the pie and page 1 the card without data, as showFigures expects.
    m_attendanceStack->addWidget(m_attendanceChart);
    m_attendanceStack->addWidget(noData);
    m_feeChart = new presentation::ChartCard(QStringLiteral("Fee Collection"), charts);
    m_feeChart->setObjectName(QStringLiteral("feeCollectionChart"));
    row->addWidget(m_attendanceStack, 1);
    row->addWidget(m_feeChart, 1);
    // The order of these three calls fixes the page numbers used below and in showFigures: 0 for
    // the spinner, 1 for the error, 2 for the charts.
    m_state->addWidget(loading);
    m_state->addWidget(m_errorLabel);
    m_state->addWidget(charts);
    m_state->setFixedHeight(300);
    column->addWidget(m_state);

    column->addWidget(dashboardSection(QStringLiteral("Generate Production Reports"), content));
    auto *grid = new presentation::ResponsiveCardGrid(12, content);
    static const theme::Accent kCardAccents[]
        = {theme::Accent::blue, theme::Accent::emerald, theme::Accent::amber, theme::Accent::violet};
    int index = 0;
    // Four accents serve eight cards, so card 4 starts again with the first colour. The object
    // name drops the spaces, as in "exportCardFeeReports", and the lambda copies index because the
    // variable goes on counting.
    for (const auto &card : exportCards()) {
        auto *tile = new presentation::DashboardCard(card.title, card.icon, kCardAccents[index % 4], grid);
        QString name = card.title;
        tile->setObjectName(QStringLiteral("exportCard") + name.remove(QLatin1Char(' ')));
        tile->setFocusPolicy(Qt::StrongFocus);
        connect(tile, &presentation::DashboardCard::tapped, this, [this, index] { openExportDialog(index); });
        grid->addWidget(tile);
        ++index;
    }
    column->addWidget(grid);

    column->addWidget(dashboardSection(QStringLiteral("System Audit & Security"), content));
    auto *audit = new presentation::DashboardCard(
        QStringLiteral("System Audit Logs"), presentation::icons::kShield, theme::Accent::slate, content);
    audit->setObjectName(QStringLiteral("auditLogsCard"));
    audit->setFocusPolicy(Qt::StrongFocus);
    audit->setFixedHeight(140);
    audit->setMinimumWidth(300);
    connect(audit, &presentation::DashboardCard::tapped, this, [this] {
        if (m_go) {
            m_go(QStringLiteral("/dashboard/reports/audit"));
        }
    });
    // The reports generated so far, to open one again.
    auto *generated = new presentation::DashboardCard(
        QStringLiteral("Generated Reports"), presentation::icons::kDescription, theme::Accent::blue, content);
    generated->setObjectName(QStringLiteral("generatedReportsCard"));
    generated->setFocusPolicy(Qt::StrongFocus);
    generated->setFixedHeight(140);
    generated->setMinimumWidth(300);
    connect(generated, &presentation::DashboardCard::tapped, this, [this] {
        if (m_go) {
            m_go(QStringLiteral("/dashboard/reports/list"));
        }
    });
    auto *auditRow = new QHBoxLayout;
    auditRow->addWidget(generated);
    auditRow->addWidget(audit);
    auditRow->addStretch(1);
    column->addLayout(auditRow);
    column->addStretch();
    scroll->setWidget(content);
    m_frame->setBody(scroll);

    QPointer<ReportsDashboardScreen> self(this);
    // Subscribes after the pages and labels exist, since the callback writes to them. Loading is
    // tested first: during a reload the state may still hold the previous value, and the spinner
    // has to win over the old charts.
    m_analytics = m_container.listen(
        analyticsProvider,
        [self](const auto &, const providers::AsyncValue<ReportsAnalytics> &state) {
            if (!self) {
                return;
            }
            if (state.isLoading()) {
                self->m_loading = true;
                self->m_state->setCurrentIndex(0);
            } else if (state.hasError()) {
                self->m_loading = false;
                self->m_error = QStringLiteral("Error: ") + state.error()->message();
                self->m_errorLabel->setText(self->m_error);
                self->m_state->setCurrentIndex(1);
            } else if (state.valueOrPrevious()) {
                self->m_loading = false;
                self->m_error.clear();
                self->showFigures(*state.valueOrPrevious());
            }
        },
        providers::ListenOptions {true});
}

QString ReportsDashboardScreen::titleText() const
{
    return m_frame->title();
}

// Returns before anything is read; only the figures are fetched again, not the branding name.
void ReportsDashboardScreen::reload()
{
    m_container.invalidate(analyticsProvider);
}

// A rate is in percent: 75.0 gives slices of 75.00% and 25.00%. No rate and a rate of 0 are
// different cases; the second still draws the pie, with "Present 0.00%". The charts page is shown
// last, once both charts carry the new figures.
void ReportsDashboardScreen::showFigures(const ReportsAnalytics &figures)
{
    if (figures.attendanceRate) {
        const double rate = *figures.attendanceRate;
        m_attendanceText = toFixedText(rate, 2) + QLatin1Char('%');
        // The share of marks that are "present"; the rest are absent, late or on leave.
        m_attendanceChart->setPie({{QStringLiteral("Present ") + m_attendanceText, rate},
                                   {QStringLiteral("Not present ") + toFixedText(100.0 - rate, 2) + QLatin1Char('%'),
                                    100.0 - rate}});
        m_attendanceStack->setCurrentIndex(0);
    } else {
        m_attendanceText = m_noAttendance->text();
        m_attendanceStack->setCurrentIndex(1);
    }
    m_totalFees = figures.totalFees;
    m_feeChart->setBars({QStringLiteral("Current")}, {{QStringLiteral("Fee Collection"), {figures.totalFees}}},
                        presentation::ChartValues::rupees);
    m_state->setCurrentIndex(2);
}

// A number outside the list gives a null pointer and no dialog. The dialog deletes itself when it
// is closed, so a caller must not keep the pointer past that.
QDialog *ReportsDashboardScreen::openExportDialog(int card)
{
    if (card < 0 || card >= int(exportCards().size())) {
        return nullptr;
    }
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("exportFormatDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Export ") + exportCards()[size_t(card)].title);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Choose export format:"), dialog));
    auto *buttons = new QHBoxLayout;
    for (const auto &[label, name] :
         {std::pair {"PDF", "exportPdf"}, {"Excel", "exportExcel"}, {"CSV", "exportCsv"}}) {
        auto *button = new QPushButton(QString::fromLatin1(label), dialog);
        button->setObjectName(QString::fromLatin1(name));
        const QString format = QString::fromLatin1(label);
        // Closes first, so the dialog is out of the way when the print dialog or the toast
        // appears. Closing only schedules the deletion, so the lambda and its copies of card and
        // format are still there for the call after it.
        connect(button, &QPushButton::clicked, this, [this, dialog, card, format] {
            dialog->close();
            exportCard(card, format);
        });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    dialog->open();
    return dialog;
}

void ReportsDashboardScreen::exportCard(int card, const QString &format)
{
    if (card < 0 || card >= int(exportCards().size())) {
        return;
    }
    const ReportsExportCard &chosen = exportCards()[size_t(card)];
    // Read at the moment of the export, so the current school counts. This read stands outside the
    // try block because its provider catches its own exceptions and answers with empty text.
    const QString schoolId = m_container.read(reportsSchoolIdProvider);
    std::shared_ptr<platform::DocumentStore> store;
    std::shared_ptr<ExportService> exporter;
    try {
        store = m_container.read(reportsCloudProvider);
        exporter = m_container.read(exportServiceProvider);
    } catch (const std::exception &error) {
        showMessage(QStringLiteral("Export failed: ") + QString::fromUtf8(error.what()), true);
        return;
    }
    // The export gets copies and shared pointers, so it does not lean on this screen while it
    // runs; the screen is handed over as context for the callback. A success without a path shows
    // nothing.
    fireAndForget(
        dashboardExport(store, exporter, cardCollection(chosen, schoolId), schoolId, chosen.title, format),
        QStringLiteral("ReportsDashboard"), this, [this](const Result<std::optional<QString>> &done) {
            if (!done) {
                showMessage(QStringLiteral("Export failed: ") + done.error().message(), true);
            } else if (*done) {
                showMessage(QStringLiteral("Saved to ") + **done, false);
            }
        });
}

void ReportsDashboardScreen::showMessage(const QString &text, bool error)
{
    m_lastMessage = text;
    presentation::Toast::show(
        this, text, error ? presentation::ToastKind::error : presentation::ToastKind::success, 4000);
}

} // namespace veltra::reports
