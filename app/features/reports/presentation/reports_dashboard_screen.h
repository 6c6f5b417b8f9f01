#pragma once

#include "core/presentation/kit_icons.h"
#include "core/providers/provider_container.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QLabel;
class QStackedWidget;

namespace veltra::presentation {
class ChartCard;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::reports {

struct ReportsAnalytics;

// One export card of the dashboard: its title, the collection it reads (a school sub-collection when it
// starts with "schools/{school}/") and its icon.
struct ReportsExportCard
{
    QString title;
    QString collection;
    presentation::IconGlyph icon;
};

// The reports dashboard: the school's attendance rate and fee collection as charts, the cards that export
// one collection each to PDF, Excel or CSV, and the way to the audit trail.
class ReportsDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    ReportsDashboardScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                           QWidget *parent = nullptr);

    static const std::vector<ReportsExportCard> &exportCards();
    // The collection a card reads for a school.
    static QString cardCollection(const ReportsExportCard &card, const QString &schoolId);

    presentation::ScreenFrame *frame() const { return m_frame; }
    QString titleText() const;
    bool isLoading() const { return m_loading; }
    // "Error: ..." after a failed read, else empty.
    QString errorText() const { return m_error; }
    // The pie's label ("75.00%") or "No attendance recorded".
    QString attendanceText() const { return m_attendanceText; }
    presentation::ChartCard *attendanceChart() const { return m_attendanceChart; }
    presentation::ChartCard *feeChart() const { return m_feeChart; }
    std::optional<double> totalFees() const { return m_totalFees; }
    // The last toast's text ("Saved to ...", "Export failed: ...").
    QString lastMessage() const { return m_lastMessage; }

    void reload();
    // Opens the format dialog of a card (not modal); its buttons are "exportPdf", "exportExcel", "exportCsv".
    QDialog *openExportDialog(int card);
    // Runs the export of a card in "PDF", "Excel" or "CSV".
    void exportCard(int card, const QString &format);

private:
    void showFigures(const ReportsAnalytics &figures);
    void showMessage(const QString &text, bool error);

    providers::ProviderContainer &m_container;
    std::function<void(const QString &)> m_go;
    presentation::ScreenFrame *m_frame = nullptr;
    QStackedWidget *m_state = nullptr;
    QLabel *m_errorLabel = nullptr;
    QStackedWidget *m_attendanceStack = nullptr;
    presentation::ChartCard *m_attendanceChart = nullptr;
    QLabel *m_noAttendance = nullptr;
    presentation::ChartCard *m_feeChart = nullptr;
    bool m_loading = false;
    int m_generation = 0;
    QString m_error;
    QString m_attendanceText;
    std::optional<double> m_totalFees;
    QString m_lastMessage;
    providers::ProviderSubscription m_analytics;
    providers::ProviderSubscription m_branding;
};

} // namespace veltra::reports
