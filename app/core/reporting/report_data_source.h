#pragma once

#include "core/reporting/report_types.h"

#include <QHash>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace veltra::database {
class LocalDatabase;
}

namespace veltra::reporting {

// Rows of one school for a source key, from wherever the owning module keeps them.
using ReportRowSource = std::function<QCoro::Task<std::vector<Json>>(QString schoolId)>;

// Turns a source key into plain rows of one school, read from the on-device local store, never the cloud.
// Whole tables are read (past the store's usual 100,000-row page), oldest "updatedAt" first. Modules whose
// records the store does not hold (the ledger's trial balance, transport, library, ...) plug in a row source
// under their key; a key without rows yields no rows, never sample data.
class ReportDataSource
{
public:
    explicit ReportDataSource(std::shared_ptr<database::LocalDatabase> db);

    // Serves `key` from `source` from now on, in place of any built-in or earlier source.
    void registerSource(const QString &key, ReportRowSource source);
    bool hasSource(const QString &key) const { return m_sources.contains(key); }

    // The source's rows of `schoolId` that `filters` match, in the order the source gave them. Errors of the
    // store reach the caller.
    QCoro::Task<std::vector<Json>> fetch(QString sourceKey, ReportFilterSet filters, QString schoolId);

    // A row whose "payload" is a map, flattened so that the record's own fields sit at the top level.
    static Json flattenHrRow(const Json &row);
    static Json flattenFinanceRow(const Json &row);

private:
    QCoro::Task<std::vector<Json>> rowsFor(QString sourceKey, QString schoolId);
    QCoro::Task<std::vector<Json>> readTable(int type, QString schoolId);

    std::shared_ptr<database::LocalDatabase> m_db;
    QHash<QString, ReportRowSource> m_sources;
};

} // namespace veltra::reporting
