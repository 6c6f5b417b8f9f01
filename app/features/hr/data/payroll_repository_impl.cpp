#include "features/hr/data/payroll_repository_impl.h"

#include "core/enterprise/audit_logger.h"
#include "features/accounting/domain/ledger_posting.h"
#include "features/hr/data/detail/hr_repository_support.h"
#include "features/hr/data/hr_local_cache.h"
#include "features/hr/domain/payroll_calculator.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"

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
constexpr qint64 kPayrollLockSeconds = 15 * 60;

QString payrollLockId(const QString &schoolId, int month, int year)
{
    return schoolId + QLatin1Char('_') + QString::number(year) + QStringLiteral("%1").arg(month, 2, 10, QLatin1Char('0'));
}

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

Json payrollVoidFields()
{
    Json fields = Json::object();
    fields["status"] = "void";
    fields["voidedAt"] = platform::cloud::serverTimestamp();
    return fields;
}

// Transaction bodies are plain coroutines with their own copies: a capturing lambda must not be one.
QCoro::Task<platform::PlatformResult<void>> payrollStructureWrite(platform::Transaction &tx, QString path, Json data,
                                                                  QString employeePath, QString schoolId,
                                                                  std::shared_ptr<HrRuleOutcome> outcome)
{
    const auto employee = co_await tx.get(employeePath);
    if (!employee) {
        co_return std::unexpected(employee.error());
    }
    if (!employee->exists || hrStoredSchool(employee->data) != schoolId) {
        co_return hrRuleFailure(outcome, ServerFailure(kHrEmployeeNotFound));
    }
    const auto stored = co_await tx.get(path);
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    if (stored->exists && hrStoredSchool(stored->data) != schoolId) {
        co_return hrRuleFailure(
            outcome, ServerFailure(QStringLiteral("permission-denied: the salary structure belongs to another school")));
    }
    tx.set(path, std::move(data), platform::SetOptions {true});
    co_return platform::PlatformResult<void> {};
}

QCoro::Task<platform::PlatformResult<void>> payrollLockTake(platform::Transaction &tx, QString path, QString holder,
                                                            QString schoolId, QDateTime now,
                                                            std::shared_ptr<HrRuleOutcome> outcome)
{
    const auto stored = co_await tx.get(path);
    if (!stored) {
        co_return std::unexpected(stored.error());
    }
    if (stored->exists && stored->data.is_object()) {
        const auto until = hrReadDate(stored->data, "expiresAt", false);
        if (until && *until > now) {
            co_return hrRuleFailure(outcome, ServerFailure(kPayrollPeriodBusy));
        }
    }
    Json lock = Json::object();
    lock["schoolId"] = schoolId.toStdString();
    lock["holder"] = holder.toStdString();
    lock["expiresAt"] = hrTimestamp(now.addSecs(kPayrollLockSeconds));
    tx.set(path, std::move(lock));
    co_return platform::PlatformResult<void> {};
}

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

Result<HrActorContext> PayrollRepositoryImpl::actorFor(const QString &schoolId,
                                                       std::optional<auth::AppPermission> permission) const
{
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
    return HrListStream<Payslip>([documents, query](HrListStream<Payslip>::DataHandler onData,
                                                    HrListStream<Payslip>::ErrorHandler onError) {
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            query, [onData, onError](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                if (!snapshot) {
                    onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    return;
                }
                std::vector<Payslip> payslips;
                payslips.reserve(snapshot->docs.size());
                for (const auto &doc : snapshot->docs) {
                    try {
                        payslips.push_back(Payslip::fromFirestore(doc.id, doc.data));
                    } catch (const std::exception &error) {
                        qWarning().noquote() << QStringLiteral("[PayrollRepository] skipping malformed payslip ")
                                + doc.path + QStringLiteral(": ") + QString::fromUtf8(error.what());
                    }
                }
                onData(payslips);
            }));
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

QCoro::Task<Result<std::vector<SalaryStructure>>> PayrollRepositoryImpl::salaryStructures(QString schoolId)
{
    const auto current = actorFor(schoolId, std::nullopt);
    if (!current) {
        co_return fail(current.error());
    }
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

QCoro::Task<Result<QString>> PayrollRepositoryImpl::saveSalaryStructure(SalaryStructure structure)
{
    const auto current = actorFor(structure.schoolId, auth::AppPermission::payrollManage);
    if (!current) {
        co_return fail(current.error());
    }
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
    auto outcome = std::make_shared<HrRuleOutcome>();
    platform::TransactionHandler handler = [path, data, employeePath, schoolId, outcome](platform::Transaction &tx) {
        return payrollStructureWrite(tx, path, data, employeePath, schoolId, outcome);
    };
    const auto written = co_await m_c.documents->runTransaction(std::move(handler));
    if (!written) {
        co_return fail(hrStoreFailure(written.error(), outcome));
    }
    co_return id;
}

QCoro::Task<Result<int>> PayrollRepositoryImpl::workingDaysInMonth(int month, QString schoolId, int year)
{
    if (const auto rule = payrollPeriodRule(month, year)) {
        co_return fail(*rule);
    }
    const auto current = actorFor(schoolId, std::nullopt);
    if (!current) {
        co_return fail(current.error());
    }
    auto hr = m_c.hr;
    if (!hr) {
        co_return fail(ServerFailure(QStringLiteral("The school's holidays cannot be read")));
    }
    const auto holidays = co_await hr->holidayKeysForSchool(schoolId);
    if (!holidays) {
        co_return fail(holidays.error());
    }
    co_return payrollWorkingDays(year, month, *holidays);
}

QCoro::Task<Result<std::map<QString, EmployeeAttendanceSummary>>> PayrollRepositoryImpl::loadAttendanceSummaries(
    std::vector<HrEmployee> employees, int month, QString schoolId, int year)
{
    const auto workingDays = co_await workingDaysInMonth(month, schoolId, year);
    if (!workingDays) {
        co_return fail(workingDays.error());
    }
    PayrollAttendanceTally tally(employees, year, month, *workingDays);
    const auto marksQuery = Query(QString::fromLatin1(kPayrollAttendance))
                                .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId));
    const auto marks = co_await m_c.documents->runQuery(marksQuery);
    if (!marks) {
        co_return fail(ServerFailure(QStringLiteral("Attendance could not be read: ") + marks.error().toString()));
    }
    for (const auto &doc : marks->docs) {
        tally.addMark(doc.data);
    }
    const auto leaveQuery = Query(QString::fromLatin1(kPayrollLeave))
                                .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId));
    const auto leave = co_await m_c.documents->runQuery(leaveQuery);
    if (!leave) {
        co_return fail(ServerFailure(QStringLiteral("Leave could not be read: ") + leave.error().toString()));
    }
    for (const auto &doc : leave->docs) {
        tally.addLeave(doc.data);
    }
    co_return tally.summaries();
}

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
    const QString runId = QStringLiteral("PAY-") + QString::number(year)
        + QStringLiteral("%1").arg(month, 2, 10, QLatin1Char('0')) + QLatin1Char('-')
        + QString::number(Clock::instance().now().toMSecsSinceEpoch());
    const QString lockId = payrollLockId(schoolId, month, year);
    const auto locked = co_await lockPeriod(lockId, runId, schoolId);
    if (!locked) {
        co_return fail(locked.error());
    }
    auto run = guardedResult(runPayroll(std::move(eligible), month, runId, schoolId, std::move(structures), year,
                                    std::move(onProgress)));
    auto outcome = co_await std::move(run);
    co_await unlockPeriod(lockId, runId);
    co_return outcome;
}

QCoro::Task<Result<PayrollRunResult>> PayrollRepositoryImpl::runPayroll(std::vector<HrEmployee> eligible, int month,
                                                                        QString runId, QString schoolId,
                                                                        std::map<QString, SalaryStructure> structures,
                                                                        int year, PayrollProgressHandler onProgress)
{
    const int total = int(eligible.size());
    const auto report = [&onProgress, total](PayrollProgress::Stage stage, int done) {
        if (onProgress) {
            onProgress(PayrollProgress {stage, done, total});
        }
    };
    report(PayrollProgress::Stage::readingAttendance, 0);
    const auto summaries = co_await loadAttendanceSummaries(eligible, month, schoolId, year);
    if (!summaries) {
        co_return fail(summaries.error());
    }
    const auto earlier = co_await livePayslips(month, schoolId, year);
    if (!earlier) {
        co_return fail(earlier.error());
    }
    const int workingDays = summaries->empty() ? 1 : summaries->begin()->second.workingDays;

    PayrollRunResult result;
    result.runId = runId;
    Money netTotal;
    std::vector<QString> written;
    std::vector<Payslip> writtenSlips;
    std::optional<Failure> failure;
    platform::WriteBatch batch;
    std::vector<Payslip> batchSlips;
    const QDateTime now = Clock::instance().now();
    int handled = 0;
    for (const auto &employee : eligible) {
        ++handled;
        const auto structure = structures.find(employee.id);
        if (structure == structures.end()) {
            ++result.skipped;
            continue;
        }
        const auto found = summaries->find(employee.id);
        const EmployeeAttendanceSummary summary = found != summaries->end()
            ? found->second
            : EmployeeAttendanceSummary::fullAttendance(workingDays);
        Payslip payslip = calculatePayslip(employee, structure->second, runId, schoolId, month, year, summary, now);
        const QString path = m_c.documents->newDocumentPath(QString::fromLatin1(kPayrollPayslips));
        payslip.id = path.section(QLatin1Char('/'), -1);
        Json data = payslip.toFirestore();
        data["id"] = payslip.id.toStdString();
        batch.set(path, std::move(data));
        netTotal += payslip.net;
        ++result.processed;
        batchSlips.push_back(std::move(payslip));
        if (batch.size() >= kBatchSize) {
            const auto committed = co_await m_c.documents->commit(std::move(batch));
            batch = platform::WriteBatch();
            if (!committed) {
                failure = ServerFailure(committed.error().toString());
                break;
            }
            for (auto &slip : batchSlips) {
                written.push_back(slip.id);
                writtenSlips.push_back(std::move(slip));
            }
            batchSlips.clear();
            report(PayrollProgress::Stage::writingPayslips, handled);
        }
    }
    if (!failure && !batch.empty()) {
        const auto committed = co_await m_c.documents->commit(std::move(batch));
        if (!committed) {
            failure = ServerFailure(committed.error().toString());
        } else {
            for (auto &slip : batchSlips) {
                written.push_back(slip.id);
                writtenSlips.push_back(std::move(slip));
            }
        }
    }
    if (!failure) {
        report(PayrollProgress::Stage::writingPayslips, total);
    }
    // The local rows of the run, in one write, before the earlier set is voided.
    if (!failure && m_c.cache && !writtenSlips.empty()) {
        auto cache = m_c.cache;
        try {
            co_await cache->putPayslips(std::move(writtenSlips));
        } catch (const std::exception &error) {
            failure = ServerFailure(QString::fromUtf8(error.what()));
        }
    }
    // The earlier set goes out of force only once the new one is complete.
    if (!failure && result.processed > 0) {
        report(PayrollProgress::Stage::voidingEarlier, total);
        std::vector<QString> earlierIds;
        for (const auto &[id, earlierRun] : *earlier) {
            earlierIds.push_back(id);
        }
        const auto voided = co_await markVoid(earlierIds);
        if (!voided) {
            failure = voided.error();
        }
    }
    if (failure) {
        const auto undone = co_await markVoid(written);
        if (!undone) {
            qWarning().noquote() << QStringLiteral("[PayrollRepository] payslips of failed run ") + runId
                    + QStringLiteral(" not voided: ") + undone.error().message();
        }
        co_return fail(*failure);
    }
    result.status = result.processed > 0 ? QStringLiteral("completed") : QStringLiteral("failed");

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
    if (result.processed > 0) {
        reverseRuns(schoolId, *earlier);
        if (netTotal.isPositive() && m_c.ledger) {
            fireAndForget(m_c.ledger->postPayroll(schoolId, runId, month, year, netTotal),
                          QStringLiteral("PayrollRepository"));
        }
    }
    report(PayrollProgress::Stage::finished, total);
    co_return result;
}

QCoro::Task<Result<int>> PayrollRepositoryImpl::voidPayrollPeriod(int month, QString schoolId, int year)
{
    if (const auto rule = payrollPeriodRule(month, year)) {
        co_return fail(*rule);
    }
    const auto current = actorFor(schoolId, auth::AppPermission::payrollManage);
    if (!current) {
        co_return fail(current.error());
    }
    const QString lockId = payrollLockId(schoolId, month, year);
    const QString holder = QStringLiteral("VOID-") + QString::number(Clock::instance().now().toMSecsSinceEpoch());
    const auto locked = co_await lockPeriod(lockId, holder, schoolId);
    if (!locked) {
        co_return fail(locked.error());
    }
    auto work = guardedResult(voidLocked(month, schoolId, year));
    auto outcome = co_await std::move(work);
    co_await unlockPeriod(lockId, holder);
    co_return outcome;
}

QCoro::Task<Result<int>> PayrollRepositoryImpl::voidLocked(int month, QString schoolId, int year)
{
    const auto live = co_await livePayslips(month, schoolId, year);
    if (!live) {
        co_return fail(live.error());
    }
    std::vector<QString> ids;
    for (const auto &[id, runId] : *live) {
        ids.push_back(id);
    }
    const auto voided = co_await markVoid(ids);
    if (!voided) {
        co_return fail(voided.error());
    }
    reverseRuns(schoolId, *live);
    co_return int(ids.size());
}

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
        const auto status = doc.data.find("status");
        if (status != doc.data.end() && status->is_string() && status->get<std::string>() == "void") {
            continue;
        }
        const auto runId = doc.data.find("runId");
        live.emplace_back(doc.id, runId != doc.data.end() && runId->is_string()
                                      ? QString::fromStdString(runId->get<std::string>())
                                      : QString());
    }
    co_return live;
}

QCoro::Task<Result<void>> PayrollRepositoryImpl::markVoid(std::vector<QString> ids)
{
    for (size_t first = 0; first < ids.size(); first += size_t(kBatchSize)) {
        platform::WriteBatch batch;
        const size_t last = std::min(ids.size(), first + size_t(kBatchSize));
        for (size_t i = first; i < last; ++i) {
            batch.update(hrDocPath(kPayrollPayslips, ids[i]), payrollVoidFields());
        }
        const auto committed = co_await m_c.documents->commit(std::move(batch));
        if (!committed) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
        // Reports read the local rows: they skip what is void there too. The cloud is the record, so a local
        // write that fails is only reported.
        if (auto cache = m_c.cache) {
            try {
                co_await cache->voidPayslips(std::vector<QString>(ids.begin() + qsizetype(first), ids.begin() + qsizetype(last)));
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[PayrollRepository] local payslip rows not marked void: ")
                        + QString::fromUtf8(error.what());
            }
        }
    }
    co_return Result<void> {};
}

void PayrollRepositoryImpl::reverseRuns(const QString &schoolId, const std::vector<std::pair<QString, QString>> &voided)
{
    if (!m_c.ledger) {
        return;
    }
    std::set<QString> runs;
    for (const auto &[id, runId] : voided) {
        if (!runId.isEmpty() && runs.insert(runId).second) {
            fireAndForget(m_c.ledger->reversePayroll(schoolId, runId), QStringLiteral("PayrollRepository"));
        }
    }
}

QCoro::Task<Result<void>> PayrollRepositoryImpl::lockPeriod(QString lockId, QString holder, QString schoolId)
{
    const QString path = hrDocPath(kPayrollLocks, lockId);
    const QDateTime now = Clock::instance().now();
    auto outcome = std::make_shared<HrRuleOutcome>();
    platform::TransactionHandler handler = [path, holder, schoolId, now, outcome](platform::Transaction &tx) {
        return payrollLockTake(tx, path, holder, schoolId, now, outcome);
    };
    const auto taken = co_await m_c.documents->runTransaction(std::move(handler));
    if (!taken) {
        co_return fail(hrStoreFailure(taken.error(), outcome));
    }
    co_return Result<void> {};
}

QCoro::Task<> PayrollRepositoryImpl::unlockPeriod(QString lockId, QString holder)
{
    const QString path = hrDocPath(kPayrollLocks, lockId);
    platform::TransactionHandler handler = [path, holder](platform::Transaction &tx) {
        return payrollLockRelease(tx, path, holder);
    };
    const auto released = co_await m_c.documents->runTransaction(std::move(handler));
    if (!released) {
        qWarning().noquote() << QStringLiteral("[PayrollRepository] period lock ") + lockId
                + QStringLiteral(" not released: ") + released.error().toString();
    }
}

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
        qWarning().noquote() << QStringLiteral("[PayrollRepository] audit entry not written: ") + written.error().toString();
    }
}

} // namespace veltra::hr
