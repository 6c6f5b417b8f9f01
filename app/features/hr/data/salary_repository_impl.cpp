/*
 * Reads salary records for a school and combines two sources: plain records in "salary_records"
 * and payslips in "hr_payslips". SalaryRepositoryImpl queries the plain records with no permission
 * check of its own, while SalaryRepositoryHrAdapter wraps it, first asking whether the signed-in
 * user may see the pay. An allowed call then loads the payslips, falling back to a live payslip
 * stream when the query fails, reads the plain records, and merges both so that a payslip replaces
 * a plain record for the same employee and month. Refused callers get an empty list, whereas
 * failed reads of the plain records come back as errors.
 */
#include "features/hr/data/salary_repository_impl.h"

#include "features/hr/domain/payroll_models.h"
#include "features/hr/domain/payroll_repository.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/document_store.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QPromise>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace veltra::hr {

namespace {

using PayslipList = std::vector<Payslip>;

// Builds a JSON string for a query filter; toStdString encodes the text as UTF-8.
Json salaryJsonText(const QString &text)
{
    return Json(text.toStdString());
}

// Orders by year, then month, both descending, so January 2024 comes before December 2023. The
// sort is stable: records of the same period keep the order they arrived in, which in a merged
// list puts payslip records ahead of stored ones.
void salarySortNewestFirst(std::vector<SalaryRecord> &records)
{
    std::stable_sort(records.begin(), records.end(), [](const SalaryRecord &a, const SalaryRecord &b) {
        return a.year != b.year ? a.year > b.year : a.month > b.month;
    });
}

// Runs the query and converts its documents. The parameters are taken by value so that the
// coroutine frame owns them, and the store with them, while it is suspended.
QCoro::Task<Result<std::vector<SalaryRecord>>> salaryStoredQuery(std::shared_ptr<platform::DocumentStore> documents,
                                                                 platform::Query query)
{
    const auto snapshot = co_await documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    std::vector<SalaryRecord> records;
    records.reserve(snapshot->docs.size());
    // One document that fails to convert fails the whole query, so a caller never gets a list with
    // stored records silently left out. Payslips are treated differently: a malformed one is
    // skipped with a warning.
    try {
        for (const auto &doc : snapshot->docs) {
            records.push_back(SalaryRecordDto::fromJson(doc.data).toDomain());
        }
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
    co_return records;
}

// Wraps the future in a task that can be handed to withTimeLimit. The by-value parameter keeps the
// future in the coroutine frame for as long as the wait lasts.
QCoro::Task<Result<PayslipList>> salaryAwaitFuture(QFuture<Result<PayslipList>> future)
{
    co_return co_await future;
}

// The first list of a live payslip query (or its error), waiting at most `limit`; nothing when the limit
// passed first. The subscription ends either way.
QCoro::Task<std::optional<Result<PayslipList>>> salaryFirstList(HrListStream<Payslip> stream,
                                                                std::chrono::milliseconds limit)
{
    struct State
    {
        QPromise<Result<PayslipList>> promise;
        // Set by the first outcome; whatever the stream delivers later is ignored, so the promise
        // is given one result and finished once.
        bool settled = false;
        providers::StreamSubscription subscription;
    };
    auto state = std::make_shared<State>();
    state->promise.start();
    QFuture<Result<PayslipList>> future = state->promise.future();
    // The stream callbacks hold only a weak reference. The state owns the subscription, so a
    // strong one could form a cycle that keeps both alive.
    std::weak_ptr<State> weak = state;
    auto settle = [weak](const Result<PayslipList> &outcome) {
        const auto alive = weak.lock();
        if (!alive || alive->settled) {
            return;
        }
        alive->settled = true;
        alive->promise.addResult(outcome);
        alive->promise.finish();
    };
    state->subscription = stream.listen([settle](const PayslipList &payslips) { settle(payslips); },
                                        [settle](const providers::AsyncError &error) {
                                            settle(fail(ServerFailure(error.message())));
                                        });
    auto waited = co_await withTimeLimit(salaryAwaitFuture(future), limit, QStringLiteral("SalaryRepository"));
    // Cancelled before the final settle, which does nothing when a list or an error has already
    // arrived.
    state->subscription.cancel();
    // The abandoned wait still holds the future: it must end with a value, not with a dropped promise.
    settle(PayslipList {});
    co_return waited;
}

} // namespace

SalaryRepositoryImpl::SalaryRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QCoro::Task<Result<std::vector<SalaryRecord>>> SalaryRepositoryImpl::getSalaryHistory(QString schoolId,
                                                                                     QString employeeId)
{
    const auto query = platform::Query(QStringLiteral("salary_records"))
                           .whereEqualTo(QStringLiteral("schoolId"), salaryJsonText(schoolId))
                           .whereEqualTo(QStringLiteral("employeeId"), salaryJsonText(employeeId));
    auto records = co_await salaryStoredQuery(m_documents, query);
    if (records) {
        salarySortNewestFirst(*records);
    }
    co_return records;
}

QCoro::Task<Result<std::vector<SalaryRecord>>> SalaryRepositoryImpl::getSalaryReports(QString schoolId, int month,
                                                                                     int year)
{
    const auto query = platform::Query(QStringLiteral("salary_records"))
                           .whereEqualTo(QStringLiteral("schoolId"), salaryJsonText(schoolId))
                           .whereEqualTo(QStringLiteral("month"), Json(month))
                           .whereEqualTo(QStringLiteral("year"), Json(year));
    co_return co_await salaryStoredQuery(m_documents, query);
}

// m_stored is built from m_c.documents because `collaborators` has been moved from by then. This
// needs m_c to be declared before m_stored, since members are initialised in declaration order.
SalaryRepositoryHrAdapter::SalaryRepositoryHrAdapter(SalaryAdapterCollaborators collaborators)
    : m_c(std::move(collaborators))
    , m_stored(std::make_shared<SalaryRepositoryImpl>(m_c.documents))
{
}

// Combines both sources, keyed by employee, year and month. With a payslip for employee E1 in
// 2024/3, a stored E1 record for 2024/3 is dropped but one for 2024/2 stays. Only stored records
// are checked against the payslips: several payslips, or several stored records without a payslip,
// for the same key are all kept.
std::vector<SalaryRecord> SalaryRepositoryHrAdapter::merge(std::vector<SalaryRecord> fromPayslips,
                                                           std::vector<SalaryRecord> stored)
{
    std::set<std::tuple<QString, int, int>> paid;
    for (const auto &record : fromPayslips) {
        paid.emplace(record.employeeId, record.year, record.month);
    }
    std::vector<SalaryRecord> merged = std::move(fromPayslips);
    for (auto &record : stored) {
        if (!paid.contains(std::make_tuple(record.employeeId, record.year, record.month))) {
            merged.push_back(std::move(record));
        }
    }
    salarySortNewestFirst(merged);
    return merged;
}

// Decides whether the signed-in user may see this pay. A refusal is the value false rather than an
// error, and an employee record that can't be read also counts as a refusal. The role test comes
// before the permission test, so a parent or student is refused even when holding salaryView.
QCoro::Task<Result<bool>> SalaryRepositoryHrAdapter::mayView(QString schoolId, QString employeeId)
{
    const auto actor = m_c.actor ? m_c.actor() : std::nullopt;
    if (!actor || schoolId.trimmed().isEmpty() || actor->schoolId.trimmed() != schoolId.trimmed()) {
        co_return false;
    }
    // Parents and students reach the route but see no pay at all.
    if (actor->role == QLatin1String("parent") || actor->role == QLatin1String("student")) {
        co_return false;
    }
    if (actor->can(auth::AppPermission::salaryView)) {
        co_return true;
    }
    // An empty employee id stands for a whole-school report, which needs salaryView. An empty uid
    // must stop here because a missing "userId" reads as empty text below and would match it. A
    // slash in the id would make the path point to something other than a document directly under
    // "hr_employees".
    if (employeeId.isEmpty() || actor->uid.isEmpty() || employeeId.contains(QLatin1Char('/'))) {
        co_return false;
    }
    // An employee sees the history of the HR record that is linked to the signed-in user.
    auto documents = m_c.documents;
    const auto employee = co_await documents->get(QStringLiteral("hr_employees/") + employeeId);
    if (!employee || !employee->exists || !employee->data.is_object()) {
        co_return false;
    }
    // Gives empty text when the field is missing or isn't a string, so an odd document leads to a
    // refusal instead of an exception.
    const auto text = [&employee](const char *key) {
        const auto it = employee->data.find(key);
        return it != employee->data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    co_return text("userId") == actor->uid && text("schoolId") == schoolId;
}

// Loads the payslips that are not void. An empty id or an absent month or year adds no filter, so
// callers must rule out an empty employee id themselves when they want one person's pay.
QCoro::Task<Result<std::vector<Payslip>>> SalaryRepositoryHrAdapter::loadPayslips(QString schoolId, QString employeeId,
                                                                                  std::optional<int> month,
                                                                                  std::optional<int> year)
{
    // Local copies are used from here on, so nothing is read from the adapter after the coroutine
    // resumes.
    auto documents = m_c.documents;
    auto payroll = m_c.payroll;
    const auto limit = m_c.fallbackLimit;
    platform::Query query(QStringLiteral("hr_payslips"));
    if (!schoolId.isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), salaryJsonText(schoolId));
    }
    if (!employeeId.isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("employeeId"), salaryJsonText(employeeId));
    }
    if (month) {
        query = query.whereEqualTo(QStringLiteral("month"), Json(*month));
    }
    if (year) {
        query = query.whereEqualTo(QStringLiteral("year"), Json(*year));
    }
    const auto snapshot = co_await documents->runQuery(query);
    PayslipList payslips;
    if (snapshot) {
        for (const auto &doc : snapshot->docs) {
            try {
                payslips.push_back(Payslip::fromFirestore(doc.id, doc.data));
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[SalaryRepository] skipping malformed payslip ") + doc.path
                        + QStringLiteral(": ") + QString::fromUtf8(error.what());
            }
        }
    } else {
        qWarning().noquote() << QStringLiteral("[SalaryRepository] payslip read failed, using the live query: ")
                + snapshot.error().toString();
        if (!payroll) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        // Reached only when the direct query failed. An error from the stream is passed on; if the
        // limit passes first, the list stays empty and the merge then shows stored records only.
        auto first = co_await salaryFirstList(payroll->watchPayslips(month, schoolId, year, employeeId), limit);
        if (first) {
            if (!*first) {
                co_return fail(first->error());
            }
            payslips = std::move(**first);
        }
    }
    // Applies to both ways of loading. Void payslips must go before the merge: a void one for
    // 2024/3 would otherwise hide the stored record of that month.
    std::erase_if(payslips, [](const Payslip &p) { return p.status == QLatin1String("void"); });
    co_return payslips;
}

QCoro::Task<Result<std::vector<SalaryRecord>>> SalaryRepositoryHrAdapter::getSalaryHistory(QString schoolId,
                                                                                           QString employeeId)
{
    const auto allowed = co_await mayView(schoolId, employeeId);
    if (!allowed) {
        co_return fail(allowed.error());
    }
    // The empty id is checked even for users with salaryView, because loadPayslips would drop the
    // employee filter and return the payslips of the whole school.
    if (!*allowed || employeeId.isEmpty()) {
        co_return std::vector<SalaryRecord> {};
    }
    const auto payslips = co_await loadPayslips(schoolId, employeeId, std::nullopt, std::nullopt);
    if (!payslips) {
        co_return fail(payslips.error());
    }
    auto stored = m_stored;
    auto records = co_await stored->getSalaryHistory(schoolId, employeeId);
    if (!records) {
        co_return fail(records.error());
    }
    std::vector<SalaryRecord> fromPayslips;
    for (const auto &p : *payslips) {
        fromPayslips.push_back(SalaryRecord::fromPayslip(p));
    }
    co_return merge(std::move(fromPayslips), std::move(*records));
}

QCoro::Task<Result<std::vector<SalaryRecord>>> SalaryRepositoryHrAdapter::getSalaryReports(QString schoolId, int month,
                                                                                           int year)
{
    // The empty employee id closes the own-record route in mayView, leaving reports to holders of
    // salaryView.
    const auto allowed = co_await mayView(schoolId, QString());
    if (!allowed) {
        co_return fail(allowed.error());
    }
    if (!*allowed) {
        co_return std::vector<SalaryRecord> {};
    }
    const auto payslips = co_await loadPayslips(schoolId, QString(), month, year);
    if (!payslips) {
        co_return fail(payslips.error());
    }
    auto stored = m_stored;
    auto records = co_await stored->getSalaryReports(schoolId, month, year);
    if (!records) {
        co_return fail(records.error());
    }
    std::vector<SalaryRecord> fromPayslips;
    for (const auto &p : *payslips) {
        fromPayslips.push_back(SalaryRecord::fromPayslip(p));
    }
    co_return merge(std::move(fromPayslips), std::move(*records));
}

} // namespace veltra::hr
