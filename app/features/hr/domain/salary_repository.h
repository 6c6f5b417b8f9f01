#pragma once

#include "features/hr/domain/salary_record.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <vector>

// Read-only access to the salary view's records. A call that fails answers the failure (the error's text);
// a view the signed-in user may not see answers an empty list.
namespace veltra::hr {

class SalaryRepository
{
public:
    virtual ~SalaryRepository() = default;

    // One employee's records, newest month first.
    virtual QCoro::Task<Result<std::vector<SalaryRecord>>> getSalaryHistory(QString schoolId, QString employeeId) = 0;
    // The school's records of one month.
    virtual QCoro::Task<Result<std::vector<SalaryRecord>>> getSalaryReports(QString schoolId, int month, int year) = 0;
};

} // namespace veltra::hr
