#pragma once

#include "core/providers/provider_container.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace veltra::analytics {
struct ExecutiveAnalyticsBundle;
}
namespace veltra::presentation {
class ChartCard;
class EnterpriseKpiCard;
class ErpEmptyState;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::dashboard {

class ColumnGrid;

// "/dashboard/executive": one school's executive figures for the chosen period ("daily", "weekly",
// "monthly") and section (Overview ... Communication): a KPI grid, the three period cards, the fee and
// attendance trend charts and the time the bundle was made. Figures without a value show "—" with the
// reason on hover.
class ExecutiveDashboardHubScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ExecutiveDashboardHubScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~ExecutiveDashboardHubScreen() override;

    static QStringList periods();
    static QStringList sectionTitles();

    void setPeriod(const QString &period);
    void setSection(int index);
    void refresh();

    QString period() const { return m_period; }
    int section() const { return m_section; }
    // "loading", "error" or "data".
    QString visibleState() const;
    QString errorText() const;
    QString subtitle() const;
    // Title and value text of each KPI card shown.
    std::vector<std::pair<QString, QString>> kpiTexts() const;
    QString kpiToolTip(const QString &title) const;
    QStringList periodCardTexts() const;
    QString footerText() const;
    // "No trend data" for a chart with an empty series; the chart's title otherwise.
    QStringList trendStates() const;

private:
    void subscribe();
    void showBundle(const analytics::ExecutiveAnalyticsBundle &bundle);

    providers::ProviderContainer &m_container;
    QString m_period = QStringLiteral("monthly");
    int m_section = 0;
    presentation::ScreenFrame *m_frame;
    QStackedWidget *m_stack;
    QLabel *m_error;
    ColumnGrid *m_kpis;
    QWidget *m_periodCards;
    QList<QLabel *> m_periodTexts;
    QWidget *m_trendHost;
    QLabel *m_footer;
    std::vector<QPushButton *> m_periodChips;
    std::vector<QPushButton *> m_sectionChips;
    std::vector<presentation::EnterpriseKpiCard *> m_cards;
    QStringList m_trendStates;
    std::shared_ptr<const analytics::ExecutiveAnalyticsBundle> m_bundle;
    providers::ProviderSubscription m_subscription;
    providers::ProviderSubscription m_schoolSubscription;
    providers::ProviderSubscription m_schoolNameSubscription;
};

} // namespace veltra::dashboard
