#include "features/hr/presentation/salary_history_screen.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "features/hr/presentation/salary_providers.h"
#include "core/utils/money_format.h"
#include "veltra/foundation/number_text.h"

#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::hr {

SalaryHistoryScreen::SalaryHistoryScreen(providers::ProviderContainer &container, QString employeeId, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_employeeId(std::move(employeeId))
{
    setObjectName(QStringLiteral("salaryHistoryScreen"));
    m_frame = new presentation::ScreenFrame(QStringLiteral("Salary History"), this);
    m_frame->setSubtitle(m_employeeId);
    m_model = new presentation::KitTableModel(
        {{QStringLiteral("Month")}, {QStringLiteral("Pay")}, {QStringLiteral("Status"), Qt::AlignRight | Qt::AlignVCenter}},
        this);
    m_list = new presentation::DataList(m_frame);
    m_list->setObjectName(QStringLiteral("salaryHistoryList"));
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kPayments, QStringLiteral("No salary history found."), QString());
    m_frame->setBody(m_list);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    const auto history = salaryHistoryProvider(m_employeeId);
    const auto reload = [this, history] { m_container.invalidate(history); };
    m_frame->setRefreshAction(reload);
    connect(m_list, &presentation::DataList::retryRequested, this, reload);
    QPointer<SalaryHistoryScreen> self(this);
    m_subscription = m_container.listen(
        history,
        [self](const auto &, const providers::AsyncValue<std::vector<SalaryRecord>> &next) {
            if (self) {
                self->showState(next);
            }
        },
        providers::ListenOptions {true});
}

SalaryHistoryScreen::~SalaryHistoryScreen() = default;

QStringList SalaryHistoryScreen::entryTexts(const SalaryRecord &r)
{
    const auto money = [](double rupees) { return utils::inrCurrency(Money::fromRupees(rupees)); };
    return {QString::number(r.month) + QLatin1Char('/') + QString::number(r.year) + QStringLiteral(" - ") + money(r.netPay),
            QStringLiteral("Basic: ") + money(r.basicPay) + QStringLiteral(" | Allowances: ") + money(r.allowances)
                + QStringLiteral(" | Deductions: ") + money(r.deductions),
            r.status};
}

void SalaryHistoryScreen::showState(const providers::AsyncValue<std::vector<SalaryRecord>> &state)
{
    state.when(
        [this](const std::vector<SalaryRecord> &records) {
            QList<QVariantList> rows;
            for (const auto &record : records) {
                QVariantList row;
                for (const auto &text : entryTexts(record)) {
                    row << text;
                }
                rows << row;
            }
            m_model->setRows(std::move(rows));
            m_list->setReady();
            m_list->view()->resizeColumnsToContents();
        },
        [this](const providers::AsyncError &error) { m_list->setError(QStringLiteral("Error: ") + error.message()); },
        [this] { m_list->setLoading(); });
}

} // namespace veltra::hr
