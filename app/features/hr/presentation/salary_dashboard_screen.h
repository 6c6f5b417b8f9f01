#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/hr/domain/salary_record.h"

#include <QWidget>

#include <vector>

namespace veltra::presentation {
class DataList;
class KitTableModel;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::hr {

// "/dashboard/financials/salary": every salary record of the current month (taken from the clock when the
// screen is built), one line each: "Employee ID: <id> - <role>", "Net Pay: ₹<net> | Status: <status>",
// "<month>/<year>".
class SalaryDashboardScreen : public QWidget
{
    Q_OBJECT

public:
    explicit SalaryDashboardScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~SalaryDashboardScreen() override;

    int month() const { return m_month; }
    int year() const { return m_year; }
    presentation::DataList *list() const { return m_list; }
    presentation::KitTableModel *model() const { return m_model; }

    // The three texts of a record's line.
    static QStringList lineTexts(const SalaryRecord &record);

private:
    void showState(const providers::AsyncValue<std::vector<SalaryRecord>> &state);

    providers::ProviderContainer &m_container;
    int m_month = 1;
    int m_year = 0;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    providers::ProviderSubscription m_subscription;
};

} // namespace veltra::hr
