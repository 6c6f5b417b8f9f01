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

// "/dashboard/financials/salary-history/:employeeId": one employee's salary records, newest first, one
// entry each: "<month>/<year> - ₹<net>", "Basic: ₹<basic> | Allowances: ₹<allowances> | Deductions:
// ₹<deductions>", "<status>".
class SalaryHistoryScreen : public QWidget
{
    Q_OBJECT

public:
    SalaryHistoryScreen(providers::ProviderContainer &container, QString employeeId, QWidget *parent = nullptr);
    ~SalaryHistoryScreen() override;

    const QString &employeeId() const { return m_employeeId; }
    presentation::DataList *list() const { return m_list; }
    presentation::KitTableModel *model() const { return m_model; }

    static QStringList entryTexts(const SalaryRecord &record);

private:
    void showState(const providers::AsyncValue<std::vector<SalaryRecord>> &state);

    providers::ProviderContainer &m_container;
    QString m_employeeId;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    providers::ProviderSubscription m_subscription;
};

} // namespace veltra::hr
