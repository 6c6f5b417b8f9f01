#pragma once

#include "features/hr/domain/payroll_models.h"

#include <QHash>
#include <QStringList>

namespace veltra::hr {

// The bank transfer file of a period: a CSV text with one payment line per payslip that is not void.
struct BankExportResult
{
    QString csv;
    int validRows = 0;
    // One entry per line with a missing account or IFSC, and per payslip left out because its name, account
    // or IFSC would run as a spreadsheet formula, in payslip order.
    QStringList problems;

    bool isFullyValid() const { return problems.isEmpty(); }
};

// Account, IFSC and employee code come from the payslip, else from the employee of `employeesById`. Every
// quoted field has its double quotes doubled.
BankExportResult bankExportCsv(const std::vector<Payslip> &payslips, const QHash<QString, HrEmployee> &employeesById);

} // namespace veltra::hr
