#pragma once

#include "features/fees/domain/fee_records.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace veltra::fees {

// The signed-in user as the fee desk needs it: who, in which role and school, and what the role may do.
struct FeeActor
{
    QString uid;
    QString role;
    QString schoolId;
    bool canView = false;
    // feesCollect: taking payments.
    bool canCollect = false;
    // feesManage: structures, ledgers, concessions, late fees, refunds and marking as paid.
    bool canManage = false;
    // feesViewOwn: a student's or parent's own ledgers; the access rules keep the reads to the family's
    // records.
    bool canViewOwn = false;
    // Only the family's own records: no fee desk permission besides feesViewOwn.
    bool ownOnly() const { return canViewOwn && !canView && !canCollect && !canManage; }
};
// Nothing while nobody is signed in.
using FeeActorResolver = std::function<std::optional<FeeActor>()>;

// The fee desk's figures for a school and year. Offline without cached figures only the year, `offline`
// and zero totals are known.
struct FeeDashboardMetrics
{
    Money todayCollection;
    Money monthlyCollection;
    Money totalPending;
    Money totalCollected;
    // What the year's ledgers hold paid beyond what they had due ("totalOverpaid", written when some).
    Money totalOverpaid;
    qint64 defaultersCount = 0;
    bool offline = false;
    // The year the figures are of, when they were cached.
    QString feesAcademicYear;

    // "todayCollection", "monthlyCollection", "totalPending", "totalCollected" (rupee numbers),
    // "defaultersCount"; "feesAcademicYear" when set; the offline form is "feesAcademicYear", "offline",
    // "totalCollected", "totalPending".
    Json toJson() const;
    static FeeDashboardMetrics fromJson(const Json &json);
    bool operator==(const FeeDashboardMetrics &) const = default;
};

// The fee records of a school: structures, ledgers and payments. Failures are values (ServerFailure with
// the error's text); nothing throws to the caller.
class FeeRepository
{
public:
    virtual ~FeeRepository() = default;

    virtual QCoro::Task<Result<std::vector<FeeStructure>>> getFeeStructures(QString schoolId, QString academicYear) = 0;
    virtual QCoro::Task<Result<std::vector<FeeLedger>>> getStudentLedgers(QString schoolId, QString academicYear) = 0;
    virtual QCoro::Task<Result<std::optional<FeeLedger>>> getLedgerForStudent(QString schoolId, QString studentId,
                                                                            QString academicYear) = 0;
    virtual QCoro::Task<Result<void>> saveFeeLedger(FeeLedger ledger) = 0;
    // Newest payment date first.
    virtual QCoro::Task<Result<std::vector<FeePayment>>> getPayments(QString schoolId, QString ledgerId) = 0;
    // Stores the payment and applies it to its ledger once, in one transaction; a payment already stored
    // under its id changes nothing. Posts it to the general ledger once.
    virtual QCoro::Task<Result<void>> recordPayment(FeePayment payment) = 0;
    virtual QCoro::Task<Result<FeeDashboardMetrics>> getDashboardMetrics(QString schoolId, QString academicYear) = 0;
    virtual QCoro::Task<Result<void>> saveFeeStructure(FeeStructure structure) = 0;
    // The structure saved from the copy the screen showed when its form opened (`opened`; none: a new structure,
    // saved as saveFeeStructure): only the heads the form changed are written, each checked against the stored
    // structure; a head another desk changed meanwhile refuses the save with the other desk's amount (offline:
    // the change waits in the queue with the amounts it was made from, and is weighed so when it goes up).
    virtual QCoro::Task<Result<void>> saveFeeStructureFrom(std::optional<FeeStructure> opened, FeeStructure edited) = 0;
    // One ledger per active student of the structure's class, id "<school>_<year>_<student>", owing the
    // structure's total; a student who has the ledger already is left alone. Answers how many were raised.
    virtual QCoro::Task<Result<int>> raiseLedgers(FeeStructure structure) = 0;
};

} // namespace veltra::fees
