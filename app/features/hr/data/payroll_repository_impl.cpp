/*
 * Runs a school's payroll for one month and keeps the salary structures and payslips it rests on
 * in the cloud document store. A run takes a lock on the period, reads attendance, computes
 * payslips on a worker thread, writes them in batches, voids the earlier set and then tells the
 * ledger. The lock document also carries a journal of the step reached, so whoever takes the lock
 * after a stopped run first undoes or finishes that run. The free functions at the top build the
 * documents and hold the transaction bodies; the repository methods check the actor, run those
 * bodies and decide what a failure means. The order lock, recovery, journal, payslips, voiding,
 * posting, release must be kept, since recovery trusts the journal to say how far a run came.
 */
#include "features/hr/data/payroll_repository_impl.h"

#include "core/enterprise/audit_logger.h"
#include "features/accounting/domain/ledger_posting.h"
#include "features/hr/data/detail/hr_repository_support.h"
#include "core/sync/field_change.h"
#include "features/hr/data/hr_local_cache.h"
#include "features/hr/domain/payroll_calculator.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/failure_watch.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <set>

namespace veltra::hr {

using namespace detail;
using platform::Query;

namespace {

constexpr const char *kPayrollStructures = "hr_salary_structures";
constexpr const char *kPayrollPayslips = "hr_payslips";
constexpr const char *kPayrollRuns = "hr_payroll_runs";
constexpr const char *kPayrollLocks = "hr_payroll_locks";
constexpr const char *kPayrollAttendance = "attendance";
constexpr const char *kPayrollLeave = "hr_leave_requests";
constexpr const char *kPayrollEmployees = "hr_employees";
// Counted from the latest write to the lock, not from the start of the run: 900 seconds are
// granted when the lock is taken, and a long run renews them between batches.
constexpr qint64 kPayrollLockSeconds = 15 * 60;
// Given when the lock document is gone or names another holder, so a run that was overtaken stops
// at its next journal write.
const QString kPayrollLockLost = QStringLiteral("The payroll period lock was lost: another run took the period over");

// The steps of a run that its journal records: payslips being written, the earlier set being voided, and
// the ledger being told. A run stopped while writing or voiding is undone; one stopped while posting is
// finished.
constexpr const char *kPayrollStepWriting = "writing";
// Recorded before the first earlier payslip is voided. Recovery treats it like the writing step:
// the earlier set comes back and the new one goes out of force.
constexpr const char *kPayrollStepVoiding = "voiding";
// From this step on a run is only ever carried forward, so the journal must by then hold the
// counts and the total that finishRun needs.
constexpr const char *kPayrollStepPosting = "posting";

// The journal fields, all of them removed when a run is over.
Json payrollJournalCleared()
{
    Json fields = Json::object();
    for (const char *key : {"step", "runId", "month", "year", "earlierRuns", "processed", "skipped", "netTotal"}) {
        // Null is the signal payrollLockJournal takes to erase a key. The lock's own fields
        // (schoolId, holder, expiresAt) are left off the list, so clearing the journal does not
        // give up the lock. A new journal field has to be added here as well, or it outlives the
        // run.
        fields[key] = nullptr;
    }
    return fields;
}

// One lock document per school and month. The month is padded to two digits: school "abc", month
// 3, year 2024 gives "abc_202403".
QString payrollLockId(const QString &schoolId, int month, int year)
{
    return schoolId + QLatin1Char('_') + QString::number(year) + QStringLiteral("%1").arg(month, 2, 10, QLatin1Char('0'));
}

// Both ranges include their ends: months 1 to 12, years 2000 to 2100. An empty result means the
// period may be used.
std::optional<Failure> payrollPeriodRule(int month, int year)
{
    if (month < 1 || month > 12) {
        return ServerFailure(kPayrollInvalidMonth);
    }
    if (year < 2000 || year > 2100) {
        return ServerFailure(kPayrollInvalidYear);
    }
    return std::nullopt;
}

// The fields that put a payslip out of force without deleting it. With a run id in voidedBy,
// undoRun can later find exactly the payslips that run replaced; with an empty one the field is
// not written, and no run's undo brings the payslip back.
Json payrollVoidFields(const QString &voidedBy)
{
    Json fields = Json::object();
    fields["status"] = "void";
    fields["voidedAt"] = platform::cloud::serverTimestamp();
    if (!voidedBy.isEmpty()) {
        fields["voidedBy"] = voidedBy.toStdString();
    }
    return fields;
}

// The reverse of payrollVoidFields. Both void marks are deleted and not just the status changed,
// so a restored payslip no longer matches any run's undo. The status becomes "completed" whatever
// it was before the void.
Json payrollRestoredFields()
{
    Json fields = Json::object();
    fields["status"] = "completed";
    fields["voidedAt"] = platform::cloud::deleteField();
    fields["voidedBy"] = platform::cloud::deleteField();
    return fields;
}

// A missing key and a value that is not text both give an empty string, so a payslip without a
// readable status does not compare equal to "void" and counts as in force.
QString payrollJsonText(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Lets the event loop turn: a store that answers at once would otherwise carry a run's reads and batches
// through without a pause for the screen.
QCoro::Task<> payrollBreathe()
{
    // Even a zero timer resumes the coroutine from the event loop, which gives pending paint and
    // input events their turn.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

// What the worker computes for a run: the payslips (with their document ids) and their encoded documents.
struct PayrollComputed
{
    // slips, documents and handled run in parallel: index i means the same payslip in all three,
    // and a skipped employee has no entry in any of them.
    std::vector<Payslip> slips;
    std::vector<Json> documents;
    // For each payslip, how many eligible employees had been handled (paid or skipped) up to it.
    std::vector<int> handled;
    // The sum of the net pay of the payslips in slips; skipped employees add nothing. This is the
    // amount posted to the ledger.
    Money netTotal;
    int skipped = 0;
};

// Works on its arguments alone, so it can run on a worker thread. The ids must hold one entry for
// each eligible employee with a structure, in the order of eligible; with too few, at() throws.
PayrollComputed payrollCompute(const std::vector<HrEmployee> &eligible,
                               const std::map<QString, SalaryStructure> &structures,
                               const std::map<QString, EmployeeAttendanceSummary> &summaries,
                               const std::vector<QString> &ids, const QString &runId, const QString &schoolId,
                               int month, int year, const QDateTime &now)
{
    PayrollComputed out;
    // Read from the first summary only, so it relies on the summaries of one month sharing the
    // same count. With no summaries at all, 1 stands in.
    const int workingDays = summaries.empty() ? 1 : summaries.begin()->second.workingDays;
    out.slips.reserve(eligible.size());
    out.documents.reserve(eligible.size());
    size_t next = 0;
    int handled = 0;
    for (const auto &employee : eligible) {
        // Counted before the skip below, so progress covers skipped employees too. For A paid, B
        // without a structure and C paid, handled becomes {1, 3} and skipped is 1.
        ++handled;
        const auto structure = structures.find(employee.id);
        if (structure == structures.end()) {
            ++out.skipped;
            continue;
        }
        const auto found = summaries.find(employee.id);
        // An employee the tally has no summary for is paid as present on every working day, not as
        // absent.
        const EmployeeAttendanceSummary summary = found != summaries.end()
            ? found->second
            : EmployeeAttendanceSummary::fullAttendance(workingDays);
        Payslip payslip = calculatePayslip(employee, structure->second, runId, schoolId, month, year, summary, now);
        // The index moves on only for employees who are paid, which keeps it in step with the ids
        // made for those employees alone.
        payslip.id = ids.at(next++);
        Json data = payslip.toFirestore();
        // The document repeats its own id as a field, added here on top of what toFirestore
        // writes.
        data["id"] = payslip.id.toStdString();
        out.netTotal += payslip.net;
        out.documents.push_back(std::move(data));
        out.slips.push_back(std::move(payslip));
        out.handled.push_back(handled);
    }
    return out;
}

// Transaction bodies are plain coroutines with their own copies: a capturing lambda must not be one.
QCoro::Task<platform::PlatformResult<void>> payrollStructureWrite(platform::Transaction &tx, QString path, Json data,
                                                                  QString employeePath, QString schoolId,
                                                                  std::shared_ptr<HrRuleOutcome> outcome,
                                                                  std::optional<Json> opened)
{
    // The employee is read inside the transaction and not beforehand, so the school check and the
    // write belong to the same attempt.
    const auto employee = co_await tx.get(employeePath);
    if (!employee) {
        co_return std::unexpected(employee.error());
    }
    // An employee who does not exist and one of another school get the same answer, so the caller
    // cannot tell the two cases apart.
    if (!employee->exists || hrStoredSchool(employee->data) != schoolId) {
        co_return hrRuleFailure(outcome, ServerFailure(kHrEmployeeNotFound));
    }
    const auto stored = co_await tx.get(path);
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    // A structure that does not exist yet passes this check, and the set at the end creates it.
    // Only an existing one can belong to another school.
    if (stored->exists && hrStoredSchool(stored->data) != schoolId) {
        co_return hrRuleFailure(
            outcome, ServerFailure(QStringLiteral("permission-denied: the salary structure belongs to another school")));
    }
    // Without an opened copy, or when the stored structure is gone, all of data is written as it
    // came.
    if (opened && stored->exists) {
        // A change of the copy the screen showed: the amounts it changed, weighed against the stored structure.
        auto fields = sync::fieldsToWrite(*opened, data, stored->data, QStringLiteral("salary structure"));
        // A refusal here is returned as a rule failure and nothing is written, so the stored
        // amounts stay as they are.
        if (!fields) {
            co_return hrRuleFailure(outcome, fields.error());
        }
        data = std::move(*fields);
        // The reduced field set has just replaced data, so the time and a fresh revision id are
        // added after it, or they would depend on which amounts changed.
        data["updatedAt"] = platform::cloud::serverTimestamp();
        data[platform::documentsemantics::kSyncRevisionField] = IdGenerator::instance().uuidV4().toStdString();
    }
    tx.set(path, std::move(data), platform::SetOptions {true});
    co_return platform::PlatformResult<void> {};
}

// A lock document that still holds a journal ("step") was left by a run that stopped part-way; whoever takes
// the lock next adopts the journal (it stays in the document) and finishes or undoes that run.
QCoro::Task<platform::PlatformResult<void>> payrollLockTake(platform::Transaction &tx, QString path, QString holder,
                                                            QString schoolId, QDateTime now,
                                                            std::shared_ptr<HrRuleOutcome> outcome,
                                                            std::shared_ptr<Json> journal)
{
    const auto stored = co_await tx.get(path);
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    // Both the new lock and the journal handed back start empty. Should the transaction body be
    // run again, nothing found by an earlier attempt is left over.
    Json lock = Json::object();
    *journal = Json();
    if (stored->exists && stored->data.is_object()) {
        const auto until = hrReadDate(stored->data, "expiresAt", false);
        // Only an expiry later than now refuses the caller; a missing or unreadable one counts as
        // run out. An expiry equal to now is free as well, which releasePeriod relies on when it
        // writes one with 0 seconds. The holder is not compared, so even the same holder cannot
        // take a running lock twice.
        if (until && *until > now) {
            co_return hrRuleFailure(outcome, ServerFailure(kPayrollPeriodBusy));
        }
        // Without a step the old document held no unfinished run, and its fields are dropped
        // because lock is still empty.
        if (stored->data.contains("step")) {
            lock = stored->data;
            *journal = stored->data;
        }
    }
    // These three fields replace the old holder's, while the adopted runId still names the stopped
    // run. If that run is in fact still alive, its next journal write finds another holder and is
    // refused.
    lock["schoolId"] = schoolId.toStdString();
    lock["holder"] = holder.toStdString();
    lock["expiresAt"] = hrTimestamp(now.addSecs(kPayrollLockSeconds));
    tx.set(path, std::move(lock));
    co_return platform::PlatformResult<void> {};
}

// Writes the holder's journal fields (a null value removes the field) and holds the lock for `holdSeconds`
// from now; refused when the lock is no longer the holder's.
QCoro::Task<platform::PlatformResult<void>> payrollLockJournal(platform::Transaction &tx, QString path, QString holder,
                                                               Json fields, QDateTime now, qint64 holdSeconds,
                                                               std::shared_ptr<HrRuleOutcome> outcome)
{
    // The lock is read afresh in the transaction, so the holder test and the new expiry cannot be
    // split by another run taking the period.
    const auto stored = co_await tx.get(path);
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    if (!stored->exists || !stored->data.is_object() || hrReadText(stored->data, "holder") != holder) {
        co_return hrRuleFailure(outcome, ServerFailure(kPayrollLockLost));
    }
    Json lock = stored->data;
    // With empty fields this loop does nothing and only the expiry below changes. That is how
    // callers renew the lock between batches.
    for (const auto &[key, value] : fields.items()) {
        if (value.is_null()) {
            lock.erase(key);
        } else {
            lock[key] = value;
        }
    }
    // Zero seconds puts the expiry at now: the lock stays in the store with its journal, yet the
    // next caller may take it at once.
    lock["expiresAt"] = hrTimestamp(now.addSecs(holdSeconds));
    // The document is written whole, so keys erased above are gone from the store too.
    tx.set(path, std::move(lock));
    co_return platform::PlatformResult<void> {};
}

// Removes the lock, and any journal in it, only while the holder still owns it. A lock that is
// gone or has passed to another run is left alone and counts as success, since there is nothing to
// give back.
QCoro::Task<platform::PlatformResult<void>> payrollLockRelease(platform::Transaction &tx, QString path, QString holder)
{
    const auto stored = co_await tx.get(path);
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    if (stored->exists && stored->data.is_object() && hrReadText(stored->data, "holder") == holder) {
        tx.remove(path);
    }
    co_return platform::PlatformResult<void> {};
}

} // namespace

PayrollRepositoryImpl::PayrollRepositoryImpl(PayrollRepositoryCollaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// The gate the public methods pass first, directly or through periodHolidays. It wants a signed-in
// user, then a school on both sides, then the same school apart from outer spaces, then the
// permission. With no permission given, the last test is left to the caller, which is how methods
// accept one of several permissions.
Result<HrActorContext> PayrollRepositoryImpl::actorFor(const QString &schoolId,
                                                       std::optional<auth::AppPermission> permission) const
{
    // A repository built without an actor callback behaves as if nobody were signed in.
    const auto current = m_c.actor ? m_c.actor() : std::nullopt;
    if (!current) {
        return fail(ServerFailure(QStringLiteral("permission-denied: nobody is signed in")));
    }
    if (schoolId.trimmed().isEmpty() || current->schoolId.trimmed().isEmpty()) {
        return fail(ServerFailure(QStringLiteral("permission-denied: no school selected")));
    }
    if (schoolId.trimmed() != current->schoolId.trimmed()) {
        return fail(ServerFailure(QStringLiteral("permission-denied: the payroll of school \"") + schoolId
                                  + QStringLiteral("\" is not yours")));
    }
    if (permission && !current->can(*permission)) {
        return fail(ServerFailure(QStringLiteral("permission-denied: ") + auth::AppPermissionX::name(*permission)
                                  + QStringLiteral(" is required")));
    }
    return *current;
}

// Streams the school's payslips, narrowed by month, year and employee where these are given.
// Refusals come back as a stream that holds an error, so callers handle them in the same place as
// later read errors. Void payslips are not filtered out here.
HrListStream<Payslip> PayrollRepositoryImpl::watchPayslips(std::optional<int> month, QString schoolId,
                                                          std::optional<int> year, QString employeeId)
{
    const auto current = actorFor(schoolId, std::nullopt);
    if (!current) {
        return HrListStream<Payslip>::error(providers::AsyncError(current.error()));
    }
    // The school's payslips need salaryView or payrollManage; one employee's payslips may also be read with
    // salaryViewOwn, and the access rules let that through only for the employee record linked to the user.
    const bool ownOnly = !employeeId.isEmpty() && current->can(auth::AppPermission::salaryViewOwn);
    // With salaryViewOwn alone an employee id is required: an empty one makes ownOnly false, since
    // the query would then span the whole school.
    if (!current->can(auth::AppPermission::salaryView) && !current->can(auth::AppPermission::payrollManage) && !ownOnly) {
        return HrListStream<Payslip>::error(
            providers::AsyncError(ServerFailure(QStringLiteral("permission-denied: salaryView is required"))));
    }
    Query query = Query(QString::fromLatin1(kPayrollPayslips)).whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId));
    if (!employeeId.isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("employeeId"), hrJsonText(employeeId));
    }
    if (month) {
        query = query.whereEqualTo(QStringLiteral("month"), Json(*month));
    }
    if (year) {
        query = query.whereEqualTo(QStringLiteral("year"), Json(*year));
    }
    auto documents = m_c.documents;
    // The closure takes copies of the store handle and the query instead of the repository, so a
    // listener started later does not depend on this object still being there.
    return HrListStream<Payslip>([documents, query](HrListStream<Payslip>::DataHandler onData,
                                                    HrListStream<Payslip>::ErrorHandler onError) {
        // The registration is shared because the subscription returned below must keep it for as
        // long as someone listens, and needs it again to stop listening.
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            query, [onData, onError](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                // A failed snapshot is passed on as an error and delivers no list, so listeners
                // are not told that the payslips have vanished.
                if (!snapshot) {
                    onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    return;
                }
                std::vector<Payslip> payslips;
                payslips.reserve(snapshot->docs.size());
                for (const auto &doc : snapshot->docs) {
                    // One document the reader cannot take costs only its own row; without this
                    // catch it would keep the whole list from arriving.
                    try {
                        payslips.push_back(Payslip::fromFirestore(doc.id, doc.data));
                    } catch (const std::exception &error) {
                        qWarning().noquote() << QStringLiteral("[PayrollRepository] skipping malformed payslip ")
                                + doc.path + QStringLiteral(": ") + QString::fromUtf8(error.what());
                    }
                }
                onData(payslips);
            }));
        // Ends the store's listening when the subscription is cancelled.
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

// Reads the structures once. A malformed document is logged and left out, so to the caller that
// employee looks like one without a structure, and a payroll run given this list would count them
// as skipped.
QCoro::Task<Result<std::vector<SalaryStructure>>> PayrollRepositoryImpl::salaryStructures(QString schoolId)
{
    const auto current = actorFor(schoolId, std::nullopt);
    if (!current) {
        co_return fail(current.error());
    }
    // Either permission is enough, and actorFor can test only one, so the choice is made here.
    if (!current->can(auth::AppPermission::salaryView) && !current->can(auth::AppPermission::payrollManage)) {
        co_return fail(ServerFailure(QStringLiteral("permission-denied: salaryView is required")));
    }
    const auto query = Query(QString::fromLatin1(kPayrollStructures)).whereEqualTo(QStringLiteral("schoolId"),
                                                                                  hrJsonText(schoolId));
    const auto snapshot = co_await m_c.documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    std::vector<SalaryStructure> structures;
    for (const auto &doc : snapshot->docs) {
        try {
            structures.push_back(SalaryStructure::fromFirestore(doc.id, doc.data));
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[PayrollRepository] skipping malformed structure ") + doc.path
                    + QStringLiteral(": ") + QString::fromUtf8(error.what());
        }
    }
    co_return structures;
}

// The live counterpart of salaryStructures, with the same permissions and the same skipping of
// malformed documents. Each good snapshot delivers a complete list and not the difference to the
// last one.
HrListStream<SalaryStructure> PayrollRepositoryImpl::watchSalaryStructures(QString schoolId)
{
    const auto current = actorFor(schoolId, std::nullopt);
    if (!current) {
        return HrListStream<SalaryStructure>::error(providers::AsyncError(current.error()));
    }
    if (!current->can(auth::AppPermission::salaryView) && !current->can(auth::AppPermission::payrollManage)) {
        return HrListStream<SalaryStructure>::error(
            providers::AsyncError(ServerFailure(QStringLiteral("permission-denied: salaryView is required"))));
    }
    const auto query = Query(QString::fromLatin1(kPayrollStructures)).whereEqualTo(QStringLiteral("schoolId"),
                                                                                  hrJsonText(schoolId));
    auto documents = m_c.documents;
    return HrListStream<SalaryStructure>([documents, query](HrListStream<SalaryStructure>::DataHandler onData,
                                                            HrListStream<SalaryStructure>::ErrorHandler onError) {
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            query, [onData, onError](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                if (!snapshot) {
                    onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    return;
                }
                std::vector<SalaryStructure> structures;
                structures.reserve(snapshot->docs.size());
                for (const auto &doc : snapshot->docs) {
                    try {
                        structures.push_back(SalaryStructure::fromFirestore(doc.id, doc.data));
                    } catch (const std::exception &error) {
                        qWarning().noquote() << QStringLiteral("[PayrollRepository] skipping malformed structure ")
                                + doc.path + QStringLiteral(": ") + QString::fromUtf8(error.what());
                    }
                }
                onData(structures);
            }));
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

// Saves without an opened copy to compare with, so the whole structure is written over the stored
// amounts.
QCoro::Task<Result<QString>> PayrollRepositoryImpl::saveSalaryStructure(SalaryStructure structure)
{
    return saveSalaryStructureFrom(std::nullopt, std::move(structure));
}

// Writes one employee's structure and returns its document id. With opened, the copy the user
// started from, only the changes made to it are weighed against what is stored now; that way an
// edit made elsewhere in the meantime is not silently covered. The school is taken from the
// structure itself and must be the actor's.
QCoro::Task<Result<QString>> PayrollRepositoryImpl::saveSalaryStructureFrom(std::optional<SalaryStructure> opened,
                                                                            SalaryStructure structure)
{
    const auto current = actorFor(structure.schoolId, auth::AppPermission::payrollManage);
    if (!current) {
        co_return fail(current.error());
    }
    // The document id and the employee id are checked separately because both become part of a
    // document path below.
    const QString id = structure.documentId();
    if (!hrUsableId(id)) {
        co_return fail(ServerFailure(QStringLiteral("A salary structure needs an employee")));
    }
    if (!hrUsableId(structure.employeeId)) {
        co_return fail(ServerFailure(kHrEmployeeNotFound));
    }
    const QString path = hrDocPath(kPayrollStructures, id);
    const QString employeePath = hrDocPath(kPayrollEmployees, structure.employeeId);
    const Json data = structure.toFirestore();
    const QString schoolId = structure.schoolId;
    // The opened copy is encoded the same way as the new one, so the two can be compared field by
    // field.
    std::optional<Json> before;
    if (opened) {
        before = opened->toFirestore();
    }
    auto outcome = std::make_shared<HrRuleOutcome>();
    // The handler keeps its own copies and passes them by value on each call. The body moves its
    // data into the write, and a repeated attempt must still find the captured copy whole.
    platform::TransactionHandler handler = [path, data, employeePath, schoolId, outcome, before](platform::Transaction &tx) {
        return payrollStructureWrite(tx, path, data, employeePath, schoolId, outcome, before);
    };
    const auto written = co_await m_c.documents->runTransaction(std::move(handler));
    if (!written) {
        // The body notes a broken rule in outcome, which lets the caller receive that reason in
        // place of a general transaction error.
        co_return fail(hrStoreFailure(written.error(), outcome));
    }
    co_return id;
}

// Checks the period and the actor, then returns the holiday keys of the school. Month and year
// serve only the range check: the set is not cut down to the month here. Being a signed-in user of
// the school is enough, as no permission is asked for.
QCoro::Task<Result<QSet<QString>>> PayrollRepositoryImpl::periodHolidays(int month, QString schoolId, int year)
{
    if (const auto rule = payrollPeriodRule(month, year)) {
        co_return fail(*rule);
    }
    const auto current = actorFor(schoolId, std::nullopt);
    if (!current) {
        co_return fail(current.error());
    }
    auto hr = m_c.hr;
    // Without the holiday source the call fails; an empty set would turn each holiday into a
    // working day and change the pay.
    if (!hr) {
        co_return fail(ServerFailure(QStringLiteral("The school's holidays cannot be read")));
    }
    const auto holidays = co_await hr->holidayKeysForSchool(schoolId);
    if (!holidays) {
        co_return fail(holidays.error());
    }
    co_return *holidays;
}

// Uses the same payrollWorkingDays count that the attendance tally is given, so a figure shown to
// the user agrees with the one payslips are computed from.
QCoro::Task<Result<int>> PayrollRepositoryImpl::workingDaysInMonth(int month, QString schoolId, int year)
{
    const auto holidays = co_await periodHolidays(month, schoolId, year);
    if (!holidays) {
        co_return fail(holidays.error());
    }
    co_return payrollWorkingDays(year, month, *holidays);
}

// Condenses the school's marks and approved-or-not leave documents into one summary per employee
// for the month. A read that fails in any part fails the whole call, because pay computed from
// part of the attendance would be wrong without anyone noticing.
QCoro::Task<Result<std::map<QString, EmployeeAttendanceSummary>>> PayrollRepositoryImpl::loadAttendanceSummaries(
    std::vector<HrEmployee> employees, int month, QString schoolId, int year)
{
    const auto holidays = co_await periodHolidays(month, schoolId, year);
    if (!holidays) {
        co_return fail(holidays.error());
    }
    const auto marksQuery = Query(QString::fromLatin1(kPayrollAttendance))
                                .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId));
    // A mark counts only when its "targetId" (a text) is one of the employees' identities: their own ids and
    // the staff, teacher and user records linked to them, as the tally maps them. So the school's marks are
    // read for those identities only, in "in" queries of at most 30 values (the back end answers them from
    // its index instead of handing over every mark of the school, pupils' included), and tallied in the
    // order of their ids as a whole read gives them. Without an identity, or with an employee without an
    // id (whose marks may lack "targetId"), the school's marks are read whole.
    QStringList identities;
    // One employee with an empty id is enough to switch the read below to the whole school. The
    // empty identity that gets into the list then does no harm, as the list is not used.
    bool everyoneHasAnId = true;
    for (const HrEmployee &employee : employees) {
        everyoneHasAnId = everyoneHasAnId && !employee.id.isEmpty();
        identities << employee.id;
        for (const auto &link : {employee.staffId, employee.teacherId, employee.userId}) {
            if (link && !link->isEmpty()) {
                identities << *link;
            }
        }
    }
    // Employees may share a linked record. If the same identity landed in two groups, its marks
    // would be fetched and tallied twice.
    identities.removeDuplicates();
    std::vector<Query> markQueries;
    if (everyoneHasAnId && !identities.isEmpty()) {
        constexpr qsizetype kPayrollIdentitiesPerQuery = 30;
        // With 65 identities the groups start at 0, 30 and 60 and hold 30, 30 and 5 values; mid()
        // simply returns fewer at the end.
        for (qsizetype from = 0; from < identities.size(); from += kPayrollIdentitiesPerQuery) {
            Json values = Json::array();
            for (const QString &identity : identities.mid(from, kPayrollIdentitiesPerQuery)) {
                values.push_back(identity.toStdString());
            }
            // Each group extends the base query, so the school filter stays in force for all of
            // them.
            markQueries.push_back(marksQuery.where(QStringLiteral("targetId"), platform::FilterOp::In, std::move(values)));
        }
    } else {
        markQueries.push_back(marksQuery);
    }
    co_await payrollBreathe();
    platform::QuerySnapshot marks;
    for (const Query &query : markQueries) {
        auto part = co_await m_c.documents->runQuery(query);
        if (!part) {
            co_return fail(ServerFailure(QStringLiteral("Attendance could not be read: ") + part.error().toString()));
        }
        // Moved and not copied, since a month's marks can be many; part is not used again.
        marks.docs.insert(marks.docs.end(), std::make_move_iterator(part->docs.begin()),
                          std::make_move_iterator(part->docs.end()));
    }
    // A single query already arrives in id order. Several are joined group by group and have to be
    // sorted to give the tally that same order.
    if (markQueries.size() > 1) {
        std::sort(marks.docs.begin(), marks.docs.end(),
                  [](const platform::DocumentSnapshot &a, const platform::DocumentSnapshot &b) { return a.id < b.id; });
    }
    co_await payrollBreathe();
    // Leave is read for the whole school without a month filter; the tally knows the month and is
    // given each document.
    const auto leaveQuery = Query(QString::fromLatin1(kPayrollLeave))
                                .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId));
    auto leave = co_await m_c.documents->runQuery(leaveQuery);
    if (!leave) {
        co_return fail(ServerFailure(QStringLiteral("Leave could not be read: ") + leave.error().toString()));
    }
    // A school's month is tens of thousands of marks: they are condensed on a worker.
    auto tallying = QtConcurrent::run([employees = std::move(employees), year, month, holidays = *holidays,
                                       marks = std::move(marks.docs), leave = std::move(leave->docs)] {
        // The worker owns all it touches: the employees, marks and leave were moved in and the
        // holidays copied. Marks go in before leave, and the summaries are taken only after both.
        PayrollAttendanceTally tally(employees, year, month, payrollWorkingDays(year, month, holidays), holidays);
        for (const auto &doc : marks) {
            tally.addMark(doc.data);
        }
        for (const auto &doc : leave) {
            tally.addLeave(doc.data);
        }
        return tally.summaries();
    });
    co_return co_await tallying;
}

namespace {

// Two employees of the run who are one person (the same teacher or staff record, or the same account with the
// same or no e-mail) would be paid twice: the message that names them, or nothing.
std::optional<QString> payrollSamePerson(const std::vector<HrEmployee> &employees)
{
    // Builds the label used in the message: the full name, followed by the employee code in
    // brackets when there is one, so that two people of the same name can be told apart.
    const auto named = [](const HrEmployee &e) {
        const QString code = e.employeeCode.trimmed();
        return code.isEmpty() ? e.fullName() : e.fullName() + QStringLiteral(" (") + code + QLatin1Char(')');
    };
    // Two unset links compare equal as optionals. Without this test any two employees with no
    // teacher record would pass for the same teacher.
    const auto filled = [](const std::optional<QString> &link) { return link && !link->trimmed().isEmpty(); };
    // Each pair is looked at once, with j always after i, and the first match ends the search. The
    // work grows with the square of the staff: 100 employees make 4950 pairs.
    for (std::size_t i = 0; i < employees.size(); ++i) {
        for (std::size_t j = i + 1; j < employees.size(); ++j) {
            const HrEmployee &a = employees[i];
            const HrEmployee &b = employees[j];
            QString what;
            if (filled(a.teacherId) && a.teacherId == b.teacherId) {
                what = QStringLiteral("the same teacher");
            } else if (filled(a.staffId) && a.staffId == b.staffId) {
                what = QStringLiteral("the same staff member");
            } else if (filled(a.userId) && a.userId == b.userId
                       && (a.email.trimmed().isEmpty() || b.email.trimmed().isEmpty()
                           || a.email.trimmed().compare(b.email.trimmed(), Qt::CaseInsensitive) == 0)) {
                // A shared account alone is not enough. If both employees have an e-mail and the
                // two differ beyond letter case, they are taken for two people and both are paid.
                what = QStringLiteral("the same account");
            }
            if (!what.isEmpty()) {
                return QStringLiteral("Payroll not run: %1 and %2 are one person (%3). Keep one HR employee for them, "
                                      "then generate the payroll again.")
                    .arg(named(a), named(b), what);
            }
        }
    }
    return std::nullopt;
}

} // namespace

// Checks everything that can be checked without the lock, takes the lock, settles a stopped run if
// one left its journal, and then hands over to runPayroll. Each path after the lock is taken ends
// in releasePeriod. Employees who are neither active nor on probation are left out silently and do
// not count as skipped.
QCoro::Task<Result<PayrollRunResult>> PayrollRepositoryImpl::processPayroll(std::vector<HrEmployee> employees,
                                                                            int month, QString schoolId,
                                                                            std::map<QString, SalaryStructure> structures,
                                                                            int year, PayrollProgressHandler onProgress)
{
    if (const auto rule = payrollPeriodRule(month, year)) {
        co_return fail(*rule);
    }
    const auto current = actorFor(schoolId, auth::AppPermission::payrollManage);
    if (!current) {
        co_return fail(current.error());
    }
    // One employee of another school refuses the whole run, before anything is locked or written.
    for (const auto &employee : employees) {
        if (employee.schoolId != schoolId) {
            co_return fail(ServerFailure(QStringLiteral("permission-denied: employee \"") + employee.id
                                         + QStringLiteral("\" is not an employee of school \"") + schoolId
                                         + QStringLiteral("\"")));
        }
    }
    std::vector<HrEmployee> eligible;
    for (auto &employee : employees) {
        if (employee.status == EmployeeStatus::active || employee.status == EmployeeStatus::probation) {
            eligible.push_back(std::move(employee));
        }
    }
    if (eligible.empty()) {
        co_return fail(ServerFailure(kPayrollNoEligible));
    }
    // Looked at only among the eligible, so a former employee record for the same person does not
    // block the run.
    if (const auto twice = payrollSamePerson(eligible)) {
        co_return fail(ServerFailure(*twice));
    }
    // For March 2024 this gives "PAY-202403-" followed by the time in milliseconds, which tells
    // repeated runs of a period apart.
    const QString runId = QStringLiteral("PAY-") + QString::number(year)
        + QStringLiteral("%1").arg(month, 2, 10, QLatin1Char('0')) + QLatin1Char('-')
        + QString::number(Clock::instance().now().toMSecsSinceEpoch());
    // The run id doubles as the lock's holder. undoRun and runPayroll read it back from the hold,
    // so the two must stay the same value.
    const PayrollHold hold {hrDocPath(kPayrollLocks, payrollLockId(schoolId, month, year)), runId};
    // Filled by the transaction body: null when the period was free, otherwise the lock document
    // left by a stopped run.
    auto left = std::make_shared<Json>();
    const auto locked = co_await lockPeriod(hold, schoolId, left);
    if (!locked) {
        co_return fail(locked.error());
    }
    // Tells whether the lock document still holds a journal. It is shared with the coroutines
    // below, so its state is known here however they end, and it decides whether the lock is
    // deleted or kept.
    auto open = std::make_shared<bool>(false);
    if (!left->is_null()) {
        *open = true;
        // The stopped run is settled before the new one starts. The new run's first journal write
        // would otherwise overwrite the only record of which run has to be undone.
        auto recovery = guardedResult(recoverRun(hold, schoolId, *left, open));
        const auto recovered = co_await std::move(recovery);
        if (!recovered) {
            // No new run is started on top of an unsettled one. The journal stays, so the next
            // caller tries the recovery again.
            co_await releasePeriod(hold, *open);
            co_return fail(recovered.error());
        }
    }
    auto run = guardedResult(runPayroll(std::move(eligible), month, hold, schoolId, std::move(structures), year,
                                        std::move(onProgress), open));
    // The outcome is held back until the lock has been dealt with, so success and failure both
    // release the period.
    auto outcome = co_await std::move(run);
    co_await releasePeriod(hold, *open);
    co_return outcome;
}

// The run proper; the caller must already hold the period lock, and the holder in it is taken as
// the run id. Reading and computing leave the store unchanged. From the first journal write until
// the posting step is recorded, a failure leads to undoRun, and after that the run is only carried
// to its end.
QCoro::Task<Result<PayrollRunResult>> PayrollRepositoryImpl::runPayroll(std::vector<HrEmployee> eligible, int month,
                                                                        PayrollHold hold, QString schoolId,
                                                                        std::map<QString, SalaryStructure> structures,
                                                                        int year, PayrollProgressHandler onProgress,
                                                                        std::shared_ptr<bool> open)
{
    const QString runId = hold.holder;
    // Counted now because eligible is moved to the worker later. It includes employees who will be
    // skipped, so progress is measured against everyone.
    const int total = int(eligible.size());
    const auto report = [&onProgress, total](PayrollProgress::Stage stage, int done) {
        if (onProgress) {
            onProgress(PayrollProgress {stage, done, total});
        }
    };
    report(PayrollProgress::Stage::readingAttendance, 0);
    auto summaries = co_await loadAttendanceSummaries(eligible, month, schoolId, year);
    if (!summaries) {
        co_return fail(summaries.error());
    }
    co_await payrollBreathe();
    // Read before any new payslip is written. A later read would return this run's own payslips as
    // well, and they would be voided along with the earlier set.
    const auto earlier = co_await livePayslips(month, schoolId, year);
    if (!earlier) {
        co_return fail(earlier.error());
    }
    co_await payrollBreathe();

    // The payslips are computed and encoded on a worker; only their ids come from here.
    std::vector<QString> ids;
    // The same test and the same order as in payrollCompute, which takes the ids one after
    // another. A change to one loop has to be made in the other.
    for (const auto &employee : eligible) {
        if (structures.contains(employee.id)) {
            // The store returns a whole path; the part after the last slash is the id, so
            // "hr_payslips/abc" gives "abc".
            ids.push_back(m_c.documents->newDocumentPath(QString::fromLatin1(kPayrollPayslips)).section(QLatin1Char('/'), -1));
        }
    }
    // Taken once, so all payslips of the run carry the same time.
    const QDateTime now = Clock::instance().now();
    // eligible, structures, summaries and ids are moved into the worker and must not be used after
    // this point.
    auto computing = QtConcurrent::run([eligible = std::move(eligible), structures = std::move(structures),
                                        summaries = std::move(*summaries), ids = std::move(ids), runId, schoolId,
                                        month, year, now] {
        return payrollCompute(eligible, structures, summaries, ids, runId, schoolId, month, year, now);
    });
    PayrollComputed computed = co_await computing;

    PayrollRunResult result;
    result.runId = runId;
    result.processed = int(computed.slips.size());
    result.skipped = computed.skipped;
    const Money netTotal = computed.netTotal;

    std::optional<Failure> failure;
    std::set<QString> earlierRuns;
    std::vector<QString> earlierIds;
    // The runs are gathered in a set because many payslips share one run, and each is to be
    // reversed once. A payslip without a run id is still voided but leaves nothing to reverse.
    for (const auto &[id, earlierRun] : *earlier) {
        earlierIds.push_back(id);
        if (!earlierRun.isEmpty()) {
            earlierRuns.insert(earlierRun);
        }
    }
    // When nobody could be paid, no journal is written and no payslip touched, so an earlier set
    // stays in force.
    if (result.processed > 0) {
        // The journal first, so that a run that stops part-way is found and undone by the next one.
        Json journal = Json::object();
        journal["step"] = kPayrollStepWriting;
        journal["runId"] = runId.toStdString();
        journal["month"] = month;
        journal["year"] = year;
        // The earlier runs go into the journal because, once their payslips are void, a recovery
        // could no longer get them from livePayslips.
        journal["earlierRuns"] = Json::array();
        for (const auto &id : earlierRuns) {
            journal["earlierRuns"].push_back(id.toStdString());
        }
        // A failure here needs no undo, since no payslip has been written yet.
        const auto started = co_await writeJournal(hold, std::move(journal));
        if (!started) {
            co_return fail(started.error());
        }
        *open = true;

        const size_t count = computed.documents.size();
        // The batches go one after another. If kBatchSize were 400, 950 payslips would be written
        // as 400, 400 and 150. A failure ends the loop and leaves the committed batches for
        // undoRun.
        for (size_t first = 0; first < count && !failure; first += size_t(kBatchSize)) {
            const size_t last = std::min(count, first + size_t(kBatchSize));
            platform::WriteBatch batch;
            for (size_t i = first; i < last; ++i) {
                // Only the encoded document is moved away; the payslip itself is needed again for
                // the local rows.
                batch.set(hrDocPath(kPayrollPayslips, computed.slips[i].id), std::move(computed.documents[i]));
            }
            const auto committed = co_await m_c.documents->commit(std::move(batch));
            co_await payrollBreathe();
            if (!committed) {
                failure = ServerFailure(committed.error().toString());
                break;
            }
            // The last batch reports the total and not its handled count, to take in skipped
            // employees at the end of the list. With A and B paid and C skipped, handled ends at 2
            // while the total is 3.
            report(PayrollProgress::Stage::writingPayslips, last == count ? total : computed.handled[last - 1]);
            // The lock is held again for its full time after every batch, however long the run takes.
            if (last < count) {
                // Empty fields only renew the expiry. A refusal means the period has passed to
                // another run, so no further batch is written. After the last batch the voiding
                // step's journal write renews the lock instead.
                if (const auto renewed = co_await writeJournal(hold, Json::object()); !renewed) {
                    failure = renewed.error();
                }
            }
        }
        // The local rows of the run, in one write, before the earlier set is voided.
        if (!failure && m_c.cache) {
            auto cache = m_c.cache;
            try {
                // Here a failed local write fails the run, unlike in markVoid and undoRun, where
                // it is only logged. The earlier set is still in force at this point, so the run
                // can be undone cleanly.
                co_await cache->putPayslips(computed.slips);
            } catch (const std::exception &error) {
                failure = ServerFailure(QString::fromUtf8(error.what()));
            }
        }
        // The earlier set goes out of force only once the new one is complete.
        if (!failure) {
            report(PayrollProgress::Stage::voidingEarlier, total);
            Json step = Json::object();
            // Only the step changes; the run id, period and earlier runs from the first journal
            // write stay in the document.
            step["step"] = kPayrollStepVoiding;
            if (const auto stepped = co_await writeJournal(hold, std::move(step)); !stepped) {
                failure = stepped.error();
            } else if (const auto voided = co_await markVoid(earlierIds, runId, hold); !voided) {
                // Some earlier payslips may be void already. They carry this run's id in voidedBy,
                // and undoRun finds them by it.
                failure = voided.error();
            }
        }
        if (!failure) {
            Json step = Json::object();
            step["step"] = kPayrollStepPosting;
            // Stored along with the step so that a recovery can call finishRun from the journal
            // alone, without computing the payroll again.
            step["processed"] = result.processed;
            step["skipped"] = result.skipped;
            step["netTotal"] = netTotal.rupees();
            if (const auto stepped = co_await writeJournal(hold, std::move(step)); !stepped) {
                failure = stepped.error();
            }
        }
        if (failure) {
            // Nothing of this run stays in force: the earlier set comes back and the new one is void.
            const auto undone = co_await undoRun(hold, schoolId, month, year);
            // The journal is cleared only after the undo has succeeded. Otherwise open stays true,
            // releasePeriod keeps the journal and the next caller of the period repeats the undo.
            if (!undone) {
                qWarning().noquote() << QStringLiteral("[PayrollRepository] run ") + runId
                        + QStringLiteral(" not undone yet, the next run of the period finishes it: ")
                        + undone.error().message();
            } else if (const auto closed = co_await writeJournal(hold, payrollJournalCleared()); closed) {
                *open = false;
            }
            // The caller gets the reason the run failed, whether or not the undo went through.
            co_return fail(*failure);
        }
    }
    // A run in which all eligible employees lacked a structure is "failed" in its status, yet
    // comes back as a result with its skipped count and not as an error.
    result.status = result.processed > 0 ? QStringLiteral("completed") : QStringLiteral("failed");
    co_await finishRun(schoolId, month, year, result, netTotal,
                       std::vector<QString>(earlierRuns.begin(), earlierRuns.end()));
    // Closed after finishRun and not before. If the work stops in between, or this write fails,
    // the journal still says posting and the next holder finishes the run again.
    if (result.processed > 0) {
        if (const auto closed = co_await writeJournal(hold, payrollJournalCleared()); closed) {
            *open = false;
        }
    }
    report(PayrollProgress::Stage::finished, total);
    co_return result;
}

// Writes the run document and the audit entry, then tells the ledger. Both runPayroll and
// recoverRun call it, possibly for the same run, and because the document is addressed by run id a
// repeat writes over it instead of adding another. Nothing is returned: the payslips are in place
// by now, so a failure here is logged and does not fail the payroll.
QCoro::Task<> PayrollRepositoryImpl::finishRun(QString schoolId, int month, int year,
                                               PayrollRunResult result, Money netTotal, std::vector<QString> earlierRuns)
{
    const QString runId = result.runId;
    Json runDoc = Json::object();
    runDoc["runId"] = runId.toStdString();
    runDoc["schoolId"] = schoolId.toStdString();
    runDoc["month"] = month;
    runDoc["year"] = year;
    runDoc["processed"] = result.processed;
    runDoc["skipped"] = result.skipped;
    runDoc["netTotal"] = netTotal.rupees();
    runDoc["status"] = result.status.toStdString();
    runDoc["createdAt"] = platform::cloud::serverTimestamp();
    const auto runWritten = co_await m_c.documents->set(hrDocPath(kPayrollRuns, runId), std::move(runDoc),
                                                        platform::SetOptions {true});
    if (!runWritten) {
        qWarning().noquote() << QStringLiteral("[PayrollRepository] run document ") + runId
                + QStringLiteral(" not written: ") + runWritten.error().toString();
    }
    co_await audit(QStringLiteral("payroll.execute"),
                   QStringLiteral("Run ") + runId + QStringLiteral(" processed=") + QString::number(result.processed)
                       + QStringLiteral(" skipped=") + QString::number(result.skipped) + QStringLiteral(" period=")
                       + QString::number(month) + QLatin1Char('/') + QString::number(year));
    // Earlier runs are reversed only when new payslips have replaced theirs. With nobody
    // processed, their payslips are still in force and so is their posting.
    if (result.processed > 0) {
        reverseRuns(schoolId, earlierRuns);
        // A total of zero is not posted. Neither the reversals nor the posting are waited for, so
        // the run can be reported finished before the ledger has answered.
        if (netTotal.isPositive() && m_c.ledger) {
            fireAndForget(m_c.ledger->postPayroll(schoolId, runId, month, year, netTotal),
                          QStringLiteral("PayrollRepository"));
        }
    }
}

// Settles the run whose journal was adopted with the lock. Here hold belongs to the new holder,
// while journal describes the stopped run. Success clears the journal and sets open to false; on
// failure both stay as they are, so the caller keeps the journal in the lock.
QCoro::Task<Result<void>> PayrollRepositoryImpl::recoverRun(PayrollHold hold, QString schoolId, Json journal,
                                                            std::shared_ptr<bool> open)
{
    const QString runId = payrollJsonText(journal, "runId");
    const QString step = payrollJsonText(journal, "step");
    // Zero stands for a month that is missing from the journal, and the undo below is not tried
    // with it.
    const int month = int(hrReadNumber(journal, "month", 0));
    const int year = int(hrReadNumber(journal, "year", 0));
    qWarning().noquote() << QStringLiteral("[PayrollRepository] run ") + runId + QStringLiteral(" stopped while ") + step
            + QStringLiteral(": ") + (step == QLatin1String(kPayrollStepPosting) ? QStringLiteral("finishing it")
                                                                                  : QStringLiteral("undoing it"));
    if (step == QLatin1String(kPayrollStepPosting)) {
        // Every payslip is in place: only the run document and the ledger may be missing. The ledger keys
        // its postings by run, so telling it twice posts once.
        PayrollRunResult result;
        result.runId = runId;
        result.processed = int(hrReadNumber(journal, "processed", 0));
        result.skipped = int(hrReadNumber(journal, "skipped", 0));
        // Only a run with at least one payslip reaches the posting step, so its status is known
        // without being stored.
        result.status = QStringLiteral("completed");
        std::vector<QString> earlierRuns;
        const auto runs = journal.find("earlierRuns");
        // Entries that are not text are passed over, and a journal without the list reverses no
        // earlier run.
        if (runs != journal.end() && runs->is_array()) {
            for (const auto &id : *runs) {
                if (id.is_string()) {
                    earlierRuns.push_back(QString::fromStdString(id.get<std::string>()));
                }
            }
        }
        co_await finishRun(schoolId, month, year, result,
                           Money::fromRupees(hrReadNumber(journal, "netTotal", 0)), std::move(earlierRuns));
    } else if (!runId.isEmpty() && month > 0) {
        // undoRun takes the run id from the holder, so it is given a hold with the stopped run's
        // id on the same path. A journal with no run id or month names nothing that could be
        // undone and is merely cleared below.
        const PayrollHold stopped {hold.path, runId};
        const auto undone = co_await undoRun(stopped, schoolId, month, year);
        if (!undone) {
            co_return fail(undone.error());
        }
    }
    // Written with the new holder's hold: the lock already carries that name, and the stopped
    // run's id would be refused.
    const auto closed = co_await writeJournal(hold, payrollJournalCleared());
    if (!closed) {
        co_return fail(closed.error());
    }
    *open = false;
    co_return Result<void> {};
}

// Puts the period back to how it was before the run named in hold. What needs doing is worked out
// from the payslips as stored, so it can be repeated after stopping anywhere: rows already
// restored or voided no longer match. The earlier set is restored first, so a stop in between does
// not leave the period without payslips in force.
QCoro::Task<Result<void>> PayrollRepositoryImpl::undoRun(PayrollHold hold, QString schoolId, int month, int year)
{
    const QString runId = hold.holder;
    const auto query = Query(QString::fromLatin1(kPayrollPayslips))
                           .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId))
                           .whereEqualTo(QStringLiteral("month"), Json(month))
                           .whereEqualTo(QStringLiteral("year"), Json(year));
    const auto snapshot = co_await m_c.documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    std::vector<QString> restore;
    std::vector<Payslip> restored;
    std::vector<QString> own;
    for (const auto &doc : snapshot->docs) {
        const bool isVoid = payrollJsonText(doc.data, "status") == QLatin1String("void");
        // The run's own payslips are sorted out first. An earlier undo leaves them void with this
        // run's own id in voidedBy, and the test below would otherwise bring them back.
        if (payrollJsonText(doc.data, "runId") == runId) {
            if (!isVoid) {
                own.push_back(doc.id);
            }
        } else if (isVoid && payrollJsonText(doc.data, "voidedBy") == runId) {
            // The id is noted before the payslip is parsed, so a row that cannot be read is still
            // restored in the cloud.
            restore.push_back(doc.id);
            try {
                Payslip slip = Payslip::fromFirestore(doc.id, doc.data);
                // The document just read still says void; the local row has to show the state the
                // batch below writes.
                slip.status = QStringLiteral("completed");
                restored.push_back(std::move(slip));
            } catch (const std::exception &) {
                // A row the reader cannot take is restored in the cloud only.
            }
        }
    }
    for (size_t first = 0; first < restore.size(); first += size_t(kBatchSize)) {
        platform::WriteBatch batch;
        const size_t last = std::min(restore.size(), first + size_t(kBatchSize));
        for (size_t i = first; i < last; ++i) {
            batch.update(hrDocPath(kPayrollPayslips, restore[i]), payrollRestoredFields());
        }
        const auto committed = co_await m_c.documents->commit(std::move(batch));
        if (!committed) {
            // Returning here leaves the run's own payslips untouched; the next attempt picks up
            // the rows that are still void.
            co_return fail(ServerFailure(committed.error().toString()));
        }
    }
    if (auto cache = m_c.cache; cache && !restored.empty()) {
        try {
            // Local rows follow the cloud, so they are written only after all batches are in, and
            // a failure is logged without failing the undo.
            co_await cache->putPayslips(std::move(restored));
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[PayrollRepository] local payslip rows not restored: ")
                    + QString::fromUtf8(error.what());
        }
    }
    // No hold is passed, so the lock is not renewed while voiding. In a recovery the hold names
    // the stopped run, and writeJournal would refuse it.
    co_return co_await markVoid(std::move(own), runId, std::nullopt);
}

// Voids all payslips in force for the month and returns how many there were. It takes the same
// lock as a run, so the two cannot work on one period together.
QCoro::Task<Result<int>> PayrollRepositoryImpl::voidPayrollPeriod(int month, QString schoolId, int year)
{
    if (const auto rule = payrollPeriodRule(month, year)) {
        co_return fail(*rule);
    }
    const auto current = actorFor(schoolId, auth::AppPermission::payrollManage);
    if (!current) {
        co_return fail(current.error());
    }
    // This holder only marks the lock. It does not get into the payslips, because voidLocked
    // passes an empty voidedBy.
    const PayrollHold hold {hrDocPath(kPayrollLocks, payrollLockId(schoolId, month, year)),
                            QStringLiteral("VOID-") + QString::number(Clock::instance().now().toMSecsSinceEpoch())};
    auto left = std::make_shared<Json>();
    const auto locked = co_await lockPeriod(hold, schoolId, left);
    if (!locked) {
        co_return fail(locked.error());
    }
    auto open = std::make_shared<bool>(false);
    if (!left->is_null()) {
        *open = true;
        // A stopped run is settled first, so that the void works on one complete set and not on a
        // half-written one.
        auto recovery = guardedResult(recoverRun(hold, schoolId, *left, open));
        const auto recovered = co_await std::move(recovery);
        if (!recovered) {
            co_await releasePeriod(hold, *open);
            co_return fail(recovered.error());
        }
    }
    auto work = guardedResult(voidLocked(month, schoolId, year, hold));
    auto outcome = co_await std::move(work);
    co_await releasePeriod(hold, *open);
    co_return outcome;
}

// The caller must hold the period lock. No step is journalled here, so there is nothing for a
// later holder to recover, and the lock is simply removed afterwards.
QCoro::Task<Result<int>> PayrollRepositoryImpl::voidLocked(int month, QString schoolId, int year, PayrollHold hold)
{
    const auto live = co_await livePayslips(month, schoolId, year);
    if (!live) {
        co_return fail(live.error());
    }
    std::vector<QString> ids;
    // A set, so that a run with many payslips is reversed in the ledger once.
    std::set<QString> runs;
    for (const auto &[id, runId] : *live) {
        ids.push_back(id);
        if (!runId.isEmpty()) {
            runs.insert(runId);
        }
    }
    const auto voided = co_await markVoid(ids, QString(), hold);
    if (!voided) {
        co_return fail(voided.error());
    }
    // Reached only when all payslips are void; a failed void returns earlier and leaves the ledger
    // as it was.
    reverseRuns(schoolId, std::vector<QString>(runs.begin(), runs.end()));
    // Zero is a valid answer and means that nothing was in force.
    co_return int(ids.size());
}

// Returns pairs of document id and run id for the period. All payslips not marked "void" count as
// in force, including those without a status, and the run id is empty where a payslip has none.
QCoro::Task<Result<std::vector<std::pair<QString, QString>>>> PayrollRepositoryImpl::livePayslips(int month,
                                                                                                 QString schoolId,
                                                                                                 int year)
{
    const auto query = Query(QString::fromLatin1(kPayrollPayslips))
                           .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId))
                           .whereEqualTo(QStringLiteral("month"), Json(month))
                           .whereEqualTo(QStringLiteral("year"), Json(year));
    const auto snapshot = co_await m_c.documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    std::vector<std::pair<QString, QString>> live;
    for (const auto &doc : snapshot->docs) {
        if (payrollJsonText(doc.data, "status") == QLatin1String("void")) {
            continue;
        }
        live.emplace_back(doc.id, payrollJsonText(doc.data, "runId"));
    }
    co_return live;
}

// Voids the payslips batch by batch, in the cloud and then in the local rows. Given a hold, it
// renews the lock between batches and stops if the lock is lost. An empty list succeeds without a
// write. There is no rollback: after a failure the earlier batches stay void, and the caller
// decides whether to undo.
QCoro::Task<Result<void>> PayrollRepositoryImpl::markVoid(std::vector<QString> ids, QString voidedBy,
                                                          std::optional<PayrollHold> hold)
{
    for (size_t first = 0; first < ids.size(); first += size_t(kBatchSize)) {
        // The first batch runs on the lock time the caller already has; only the later ones need
        // it renewed.
        if (hold && first > 0) {
            const auto renewed = co_await writeJournal(*hold, Json::object());
            if (!renewed) {
                co_return fail(renewed.error());
            }
        }
        platform::WriteBatch batch;
        const size_t last = std::min(ids.size(), first + size_t(kBatchSize));
        for (size_t i = first; i < last; ++i) {
            batch.update(hrDocPath(kPayrollPayslips, ids[i]), payrollVoidFields(voidedBy));
        }
        const auto committed = co_await m_c.documents->commit(std::move(batch));
        co_await payrollBreathe();
        if (!committed) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
        // Reports read the local rows: they skip what is void there too. The cloud is the record, so a local
        // write that fails is only reported.
        if (auto cache = m_c.cache) {
            try {
                // Only the ids of the batch just committed are passed on, so a local row is not
                // marked void before its cloud document is.
                co_await cache->voidPayslips(std::vector<QString>(ids.begin() + qsizetype(first), ids.begin() + qsizetype(last)));
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[PayrollRepository] local payslip rows not marked void: ")
                        + QString::fromUtf8(error.what());
            }
        }
    }
    co_return Result<void> {};
}

// Starts the ledger reversals without waiting for them, so callers do not learn their outcome.
// Without a ledger there is nothing to do.
void PayrollRepositoryImpl::reverseRuns(const QString &schoolId, const std::vector<QString> &runIds)
{
    if (!m_c.ledger) {
        return;
    }
    for (const auto &runId : runIds) {
        fireAndForget(m_c.ledger->reversePayroll(schoolId, runId), QStringLiteral("PayrollRepository"));
    }
}

// Takes the period lock for hold or fails when another holder's time has not run out. On success
// journal is null, or holds the lock document of a stopped run that the caller has to settle
// before its own work.
QCoro::Task<Result<void>> PayrollRepositoryImpl::lockPeriod(PayrollHold hold, QString schoolId,
                                                            std::shared_ptr<Json> journal)
{
    const QString path = hold.path;
    const QString holder = hold.holder;
    // Read once, outside the transaction body, so a repeated attempt judges the old lock by the
    // same time.
    const QDateTime now = Clock::instance().now();
    auto outcome = std::make_shared<HrRuleOutcome>();
    platform::TransactionHandler handler = [path, holder, schoolId, now, outcome, journal](platform::Transaction &tx) {
        return payrollLockTake(tx, path, holder, schoolId, now, outcome, journal);
    };
    const auto taken = co_await m_c.documents->runTransaction(std::move(handler));
    if (!taken) {
        co_return fail(hrStoreFailure(taken.error(), outcome));
    }
    co_return Result<void> {};
}

// Updates journal fields and renews the lock in one transaction. Empty fields renew only, and null
// values erase. It fails when the lock has passed to someone else, which is how a run learns that
// it must stop.
QCoro::Task<Result<void>> PayrollRepositoryImpl::writeJournal(PayrollHold hold, Json fields, qint64 holdSeconds)
{
    const QString path = hold.path;
    const QString holder = hold.holder;
    const QDateTime now = Clock::instance().now();
    auto outcome = std::make_shared<HrRuleOutcome>();
    platform::TransactionHandler handler = [path, holder, fields, now, holdSeconds, outcome](platform::Transaction &tx) {
        return payrollLockJournal(tx, path, holder, fields, now, holdSeconds, outcome);
    };
    const auto written = co_await m_c.documents->runTransaction(std::move(handler));
    if (!written) {
        co_return fail(hrStoreFailure(written.error(), outcome));
    }
    co_return Result<void> {};
}

// Ends a hold in one of two ways: the lock is deleted, or it is left in the store with its journal
// but already run out. Failures are only logged, because the payroll's own outcome is settled by
// then.
QCoro::Task<> PayrollRepositoryImpl::releasePeriod(PayrollHold hold, bool keepJournal)
{
    // The 0 below makes the lock run out at the current time, and payrollLockTake refuses only an
    // expiry that is still ahead.
    if (keepJournal) {
        // A run that could not be finished or undone leaves its journal for the next one, which need not
        // wait for the lock to run out.
        const auto kept = co_await writeJournal(hold, Json::object(), 0);
        if (!kept) {
            qWarning().noquote() << QStringLiteral("[PayrollRepository] period lock ") + hold.path
                    + QStringLiteral(" keeps its journal until it runs out: ") + kept.error().message();
        }
        co_return;
    }
    const QString path = hold.path;
    const QString holder = hold.holder;
    platform::TransactionHandler handler = [path, holder](platform::Transaction &tx) {
        return payrollLockRelease(tx, path, holder);
    };
    const auto released = co_await m_c.documents->runTransaction(std::move(handler));
    // A lock that could not be removed keeps others out of the period until its expiry has passed.
    if (!released) {
        qWarning().noquote() << QStringLiteral("[PayrollRepository] period lock ") + path
                + QStringLiteral(" not released: ") + released.error().toString();
    }
}

// Records an action in the audit log under the "hr" area. Without a logger or a signed-in user it
// does nothing, and an entry that cannot be written is reported but does not stop the payroll.
QCoro::Task<> PayrollRepositoryImpl::audit(QString action, QString details)
{
    if (!m_c.auditLogger || !m_c.actor) {
        co_return;
    }
    const auto current = m_c.actor();
    if (!current) {
        co_return;
    }
    auto logger = m_c.auditLogger;
    const auto written = co_await logger->log(action, QStringLiteral("hr"), details);
    if (!written) {
        const QString unwritten = QStringLiteral("[PayrollRepository] audit entry not written: ") + written.error().toString();
        platform::noteWatchedFailure(unwritten);
        qWarning().noquote() << unwritten;
    }
}

} // namespace veltra::hr
