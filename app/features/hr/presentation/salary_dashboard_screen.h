#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/hr/domain/salary_record.h"

#include <QHash>
#include <QWidget>

#include <vector>

namespace veltra::presentation {
class DataList;
class KitTableModel;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::hr {

// "/dashboard/financials/salary": every salary record of the current month (taken from the clock when the
// screen is built), one line each: "<employee's name> - <role>" ("Employee ID: <id> - <role>" while the
// name is not known), "Net Pay: ₹<net> | Status: <status>", "<month>/<year>".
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

    // The three texts of a record's line; `names` maps employee ids to names.
    static QStringList lineTexts(const SalaryRecord &record, const QHash<QString, QString> &names = {});

private:
    void showState(const providers::AsyncValue<std::vector<SalaryRecord>> &state);
    void showRows();
    // Reads the names of the shown records' employees not known yet, then shows the rows again.
    QCoro::Task<> readNames(QStringList ids);

    providers::ProviderContainer &m_container;
    int m_month = 1;
    int m_year = 0;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    providers::ProviderSubscription m_subscription;
    std::vector<SalaryRecord> m_records;
    QHash<QString, QString> m_names;
};

} // namespace veltra::hr
