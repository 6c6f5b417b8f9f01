#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/money.h"

#include <nlohmann/json.hpp>

#include <QDate>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace veltra::database {
class LocalDatabase;
}

namespace veltra::reporting {

class ReportDataSource;

// A flat map of KPI key -> number. A key that is not present ("no data") reads as 0.
class AnalyticsKpiSnapshot
{
public:
    AnalyticsKpiSnapshot() = default;
    explicit AnalyticsKpiSnapshot(Json values)
        : m_values(std::move(values))
    {
    }

    double operator[](const char *key) const { return value(key); }
    double value(const char *key) const;
    bool contains(const char *key) const;
    const Json &values() const { return m_values; }

private:
    Json m_values = Json::object();
};

// The school's KPIs from the rows the device holds, one school at a time, every row read.
class AnalyticsEngine
{
public:
    // The ledger's expense total of one school for the month of `month`.
    using ExpenseSource = std::function<QCoro::Task<Money>(QString schoolId, QDate month)>;

    AnalyticsEngine(std::shared_ptr<database::LocalDatabase> db, std::shared_ptr<ReportDataSource> dataSource,
                    ExpenseSource expenses = {});

    // The snapshot of `schoolId`; an empty school gives an empty snapshot. Store errors reach the caller.
    QCoro::Task<AnalyticsKpiSnapshot> computeKpis(QString schoolId);

private:
    std::shared_ptr<database::LocalDatabase> m_db;
    std::shared_ptr<ReportDataSource> m_dataSource;
    ExpenseSource m_expenses;
};

} // namespace veltra::reporting
