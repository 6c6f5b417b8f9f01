#include "features/hr/presentation/salary_dashboard_screen.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/hr/domain/payroll_models.h"
#include "features/hr/presentation/salary_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/document_store.h"
#include "veltra/foundation/clock.h"
#include "core/utils/money_format.h"
#include "veltra/foundation/number_text.h"

#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::hr {

SalaryDashboardScreen::SalaryDashboardScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("salaryDashboardScreen"));
    const QDate today = Clock::instance().now().date();
    m_month = today.month();
    m_year = today.year();

    m_frame = new presentation::ScreenFrame(QStringLiteral("Salary Dashboard"), this);
    m_frame->setSubtitle(payrollPeriodName(m_month, m_year));
    m_model = new presentation::KitTableModel(
        {{QStringLiteral("Employee")}, {QStringLiteral("Pay")}, {QStringLiteral("Period"), Qt::AlignRight | Qt::AlignVCenter}},
        this);
    m_list = new presentation::DataList(m_frame);
    m_list->setObjectName(QStringLiteral("salaryDashboardList"));
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kPayments, QStringLiteral("No salary records found for this month."),
                          QString());
    m_frame->setBody(m_list);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    const auto period = salaryReportsProvider(std::make_pair(m_month, m_year));
    const auto reload = [this, period] { m_container.invalidate(period); };
    m_frame->setRefreshAction(reload);
    connect(m_list, &presentation::DataList::retryRequested, this, reload);
    QPointer<SalaryDashboardScreen> self(this);
    m_subscription = m_container.listen(
        period,
        [self](const auto &, const providers::AsyncValue<std::vector<SalaryRecord>> &next) {
            if (self) {
                self->showState(next);
            }
        },
        providers::ListenOptions {true});
}

SalaryDashboardScreen::~SalaryDashboardScreen() = default;

QStringList SalaryDashboardScreen::lineTexts(const SalaryRecord &r, const QHash<QString, QString> &names)
{
    const QString name = names.value(r.employeeId);
    return {(name.isEmpty() ? QStringLiteral("Employee ID: ") + r.employeeId : name) + QStringLiteral(" - ") + r.role,
            QStringLiteral("Net Pay: ") + utils::inrCurrency(Money::fromRupees(r.netPay)) + QStringLiteral(" | Status: ") + r.status,
            QString::number(r.month) + QLatin1Char('/') + QString::number(r.year)};
}

void SalaryDashboardScreen::showState(const providers::AsyncValue<std::vector<SalaryRecord>> &state)
{
    state.when(
        [this](const std::vector<SalaryRecord> &records) {
            m_records = records;
            showRows();
            QStringList missing;
            for (const auto &record : m_records) {
                if (!record.employeeId.isEmpty() && !m_names.contains(record.employeeId) && !missing.contains(record.employeeId)) {
                    missing << record.employeeId;
                }
            }
            if (!missing.isEmpty()) {
                fireAndForget(readNames(missing), QStringLiteral("SalaryNames"));
            }
        },
        [this](const providers::AsyncError &error) {
            m_list->setError(QStringLiteral("Error: ") + error.message());
        },
        [this] { m_list->setLoading(); });
}

void SalaryDashboardScreen::showRows()
{
    QList<QVariantList> rows;
    for (const auto &record : m_records) {
        QVariantList row;
        for (const auto &text : lineTexts(record, m_names)) {
            row << text;
        }
        rows << row;
    }
    m_model->setRows(std::move(rows));
    m_list->setReady();
    m_list->view()->resizeColumnsToContents();
}

QCoro::Task<> SalaryDashboardScreen::readNames(QStringList ids)
{
    QPointer<SalaryDashboardScreen> self(this);
    const auto documents = m_container.read(saas::firebaseFirestoreInstanceProvider);
    QHash<QString, QString> found;
    for (const QString &id : ids) {
        if (!documents || id.contains(QLatin1Char('/'))) {
            continue;
        }
        // An employee record that cannot be read leaves the id shown.
        const auto doc = co_await documents->get(QStringLiteral("hr_employees/") + id);
        if (doc && doc->exists && doc->data.is_object()) {
            const QString name = (json::getString(doc->data, "firstName") + QLatin1Char(' ')
                                  + json::getString(doc->data, "lastName")).trimmed();
            if (!name.isEmpty()) {
                found.insert(id, name);
            }
        }
    }
    if (!self || found.isEmpty()) {
        co_return;
    }
    m_names.insert(found);
    showRows();
}

} // namespace veltra::hr
