#include "features/hr/data/hr_repository_impl.h"

#include "features/users/data/person_account_link.h"
#include "features/hr/data/hr_local_cache.h"

#include "core/enterprise/audit_logger.h"
#include "core/sync/field_change.h"
#include "features/hr/data/detail/hr_repository_support.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/failure_watch.h"

#include <algorithm>

namespace veltra::hr {

using namespace detail;
using platform::Query;

namespace {

enum class HrOwnedWrite { update, mergeExisting, remove, mergeAny };

// The record at `path` must be of `school` (a missing one only for mergeAny); then the write is buffered.
QCoro::Task<platform::PlatformResult<void>> hrOwnedTransaction(platform::Transaction &transaction, QString path,
                                                               QString school, int kind, Json fields, Json createFields,
                                                               QString notFound, std::shared_ptr<HrRuleOutcome> outcome)
{
    const auto doc = co_await transaction.get(path);
    if (!doc) {
        co_return std::unexpected(doc.error());
    }
    const auto write = HrOwnedWrite(kind);
    outcome->created = !doc->exists;
    if (doc->exists ? hrStoredSchool(doc->data) != school : write != HrOwnedWrite::mergeAny) {
        co_return hrRuleFailure(outcome, ServerFailure(notFound));
    }
    switch (write) {
    case HrOwnedWrite::update:
        transaction.update(path, std::move(fields));
        break;
    case HrOwnedWrite::remove:
        transaction.remove(path);
        break;
    case HrOwnedWrite::mergeExisting:
    case HrOwnedWrite::mergeAny:
        transaction.set(path, doc->exists || createFields.is_null() ? std::move(fields) : std::move(createFields),
                        platform::SetOptions {true});
        break;
    }
    co_return platform::PlatformResult<void> {};
}

QCoro::Task<Result<bool>> hrRunOwned(std::shared_ptr<platform::DocumentStore> documents, QString path, QString school,
                                     HrOwnedWrite kind, Json fields, Json createFields, QString notFound)
{
    auto outcome = std::make_shared<HrRuleOutcome>();
    const int code = int(kind);
    platform::TransactionHandler handler = [path, school, code, fields, createFields, notFound,
                                            outcome](platform::Transaction &transaction) {
        return hrOwnedTransaction(transaction, path, school, code, fields, createFields, notFound, outcome);
    };
    const auto committed = co_await documents->runTransaction(std::move(handler));
    if (!committed) {
        co_return fail(hrStoreFailure(committed.error(), outcome));
    }
    co_return outcome->created;
}

template<typename T> void hrSortBy(std::vector<T> &records, QString (*key)(const T &))
{
    std::stable_sort(records.begin(), records.end(), [key](const T &a, const T &b) { return key(a) < key(b); });
}

QString hrEmployeeSortKey(const HrEmployee &e)
{
    return e.fullName();
}

} // namespace

HrRepositoryImpl::HrRepositoryImpl(HrRepositoryCollaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// ---- actor, audit and owned writes ----

Result<HrActorContext> HrRepositoryImpl::actor(std::optional<auth::AppPermission> permission) const
{
    const auto current = m_c.actor ? m_c.actor() : std::nullopt;
    if (!current) {
        return fail(ServerFailure(QStringLiteral("permission-denied: nobody is signed in")));
    }
    if (current->schoolId.trimmed().isEmpty()) {
        return fail(ServerFailure(QStringLiteral("permission-denied: no school selected")));
    }
    if (permission && !current->can(*permission)) {
        return fail(ServerFailure(QStringLiteral("permission-denied: ") + auth::AppPermissionX::name(*permission)
                                  + QStringLiteral(" is required")));
    }
    return *current;
}

Result<HrActorContext> HrRepositoryImpl::actorFor(const QString &schoolId,
                                                  std::optional<auth::AppPermission> permission) const
{
    auto current = actor(permission);
    if (!current) {
        return current;
    }
    if (schoolId.trimmed().isEmpty()) {
        return fail(ServerFailure(QStringLiteral("No school selected")));
    }
    if (schoolId.trimmed() != current->schoolId.trimmed()) {
        return fail(ServerFailure(QStringLiteral("permission-denied: the HR records of school \"") + schoolId
                                  + QStringLiteral("\" are not yours")));
    }
    return current;
}

QCoro::Task<> HrRepositoryImpl::audit(QString action, QString details)
{
    if (!m_c.auditLogger || !m_c.actor) {
        co_return;
    }
    const auto current = m_c.actor();
    if (!current) {
        co_return;
    }
    auto logger = m_c.auditLogger;
    try {
        const auto written = co_await logger->log(action, QStringLiteral("hr"), details);
        if (!written) {
            const QString unwritten = QStringLiteral("[HrRepository] audit entry not written: ") + written.error().toString();
            platform::noteWatchedFailure(unwritten);
            qWarning().noquote() << unwritten;
        }
    } catch (const std::exception &error) {
        const QString unwritten = QStringLiteral("[HrRepository] audit entry not written: ") + QString::fromUtf8(error.what());
        platform::noteWatchedFailure(unwritten);
        qWarning().noquote() << unwritten;
    }
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateOwned(QString collection, QString id, QString schoolId, Json fields,
                                                        QString notFound, bool merge)
{
    if (!hrUsableId(id)) {
        co_return fail(ServerFailure(notFound));
    }
    const auto done = co_await guardedResult(hrRunOwned(m_c.documents, collection + QLatin1Char('/') + id, schoolId,
                                                    merge ? HrOwnedWrite::mergeExisting : HrOwnedWrite::update,
                                                    std::move(fields), Json(), notFound));
    if (!done) {
        co_return fail(done.error());
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> HrRepositoryImpl::removeOwned(QString collection, QString id, QString schoolId,
                                                        QString notFound)
{
    if (!hrUsableId(id)) {
        co_return fail(ServerFailure(notFound));
    }
    const auto done = co_await guardedResult(hrRunOwned(m_c.documents, collection + QLatin1Char('/') + id, schoolId,
                                                    HrOwnedWrite::remove, Json::object(), Json(), notFound));
    if (!done) {
        co_return fail(done.error());
    }
    co_return Result<void> {};
}

QCoro::Task<Result<QString>> HrRepositoryImpl::mergeOwned(QString collection, QString id, QString schoolId, Json data,
                                                          QString notFound)
{
    if (id.isEmpty()) {
        id = platform::documentpath::documentId(m_c.documents->newDocumentPath(collection));
    } else if (!hrUsableId(id)) {
        co_return fail(ServerFailure(notFound));
    }
    const auto done = co_await guardedResult(hrRunOwned(m_c.documents, collection + QLatin1Char('/') + id, schoolId,
                                                    HrOwnedWrite::mergeAny, std::move(data), Json(), notFound));
    if (!done) {
        co_return fail(done.error());
    }
    co_return id;
}

// ---- employees ----

HrListStream<HrEmployee> HrRepositoryImpl::watchEmployees(QString schoolId, QString userId)
{
    Query query = Query(QString::fromLatin1(kEmployeesCollection))
                      .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()));
    if (!userId.isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("userId"), hrJsonText(userId));
    }
    return watch<HrEmployee>(schoolId, query, [](std::vector<HrEmployee> &list) { hrSortBy(list, hrEmployeeSortKey); });
}

QCoro::Task<std::optional<HrEmployee>> HrRepositoryImpl::getEmployee(QString id)
{
    const auto current = actor();
    if (!current || !hrUsableId(id)) {
        co_return std::nullopt;
    }
    try {
        const auto doc = co_await m_c.documents->get(hrDocPath(kEmployeesCollection, id));
        if (!doc || !doc->exists || hrStoredSchool(doc->data) != current->schoolId) {
            co_return std::nullopt;
        }
        co_return HrEmployee::fromFirestore(doc->id, doc->data);
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[HrRepository] employee ") + id + QStringLiteral(" unreadable: ")
                + QString::fromUtf8(error.what());
        co_return std::nullopt;
    }
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveEmployee(HrEmployee employee)
{
    const auto current = actorFor(employee.schoolId, auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    if (const auto message = employee.validate()) {
        co_return fail(ServerFailure(*message));
    }
    try {
        if (employee.id.isEmpty()) {
            employee.id = platform::documentpath::documentId(
                m_c.documents->newDocumentPath(QString::fromLatin1(kEmployeesCollection)));
        } else if (!hrUsableId(employee.id)) {
            co_return fail(ServerFailure(kHrEmployeeNotFound));
        }
        // A new employee starts with both checklists in full; an existing one is written as given.
        HrEmployee fresh = employee;
        if (fresh.joiningChecklist.isEmpty()) {
            fresh.joiningChecklist = joiningChecklistKeys().empty();
        }
        if (fresh.relievingChecklist.isEmpty()) {
            fresh.relievingChecklist = relievingChecklistKeys().empty();
        }
        const auto saved = co_await hrRunOwned(m_c.documents, hrDocPath(kEmployeesCollection, employee.id),
                                               current->schoolId, HrOwnedWrite::mergeAny, employee.toFirestore(),
                                               fresh.toFirestore(), kHrEmployeeNotFound);
        if (!saved) {
            co_return fail(saved.error());
        }
        const bool created = *saved;
        if (created) {
            const platform::SetOptions merge {true};
            const QString balancePath = hrDocPath(kLeaveBalancesCollection, employee.id);
            const auto balance = co_await m_c.documents->set(balancePath,
                                                             LeaveBalance::standingAllowance(employee.id).toMap(), merge);
            if (!balance) {
                co_return fail(ServerFailure(balance.error().toString()));
            }
        }
        co_await audit(created ? QStringLiteral("employee.create") : QStringLiteral("employee.update"),
                       QStringLiteral("Employee ") + employee.fullName() + QStringLiteral(" (") + employee.employeeCode
                           + QStringLiteral(") id=") + employee.id);
        // The employee is the person of their teacher or staff record, or of the school's account with their
        // e-mail: the account is linked (never the one of whoever saves the employee).
        if (!employee.userId || employee.userId->isEmpty()) {
            users::PersonAccountLink link(m_c.documents);
            auto plan = co_await link.forEmployee(current->schoolId, employee.id);
            if (plan && plan->linked()) {
                if (plan->employeeId == employee.id) {
                    employee.userId = plan->uid;
                }
                const auto applied = co_await link.apply(std::move(*plan));
                if (!applied) {
                    qWarning().noquote() << QStringLiteral("[HR] employee not linked to the account: ") + applied.error().message();
                }
            } else if (!plan) {
                qWarning().noquote() << QStringLiteral("[HR] employee not linked to the account: ") + plan.error().message();
            }
        }
        if (auto cache = m_c.cache) {
            co_await cache->putEmployee(employee, employee.id);
            Json queued = Json::object();
            queued["id"] = employee.id.toStdString();
            queued["schoolId"] = employee.schoolId.toStdString();
            co_await cache->enqueueMutation(employee.id, QStringLiteral("hr_employees"),
                                            created ? QStringLiteral("create") : QStringLiteral("update"),
                                            std::move(queued), employee.schoolId);
        }
        co_return employee.id;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<HrEmployee>> HrRepositoryImpl::saveEmployeeFrom(HrEmployee opened, HrEmployee edited)
{
    const auto current = actorFor(edited.schoolId, auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    if (const auto message = edited.validate()) {
        co_return fail(ServerFailure(*message));
    }
    if (!hrUsableId(edited.id) || opened.id != edited.id) {
        co_return fail(ServerFailure(kHrEmployeeNotFound));
    }
    try {
        sync::OnlineFieldChange change;
        change.documents = m_c.documents;
        change.path = hrDocPath(kEmployeesCollection, edited.id);
        change.what = QStringLiteral("employee");
        change.opened = opened.toFirestore();
        change.edited = edited.toFirestore();
        change.schoolId = current->schoolId;
        change.notFound = ServerFailure(kHrEmployeeNotFound);
        const auto written = co_await sync::writeFieldChange(std::move(change));
        if (!written) {
            co_return fail(written.error());
        }
        HrEmployee stored = HrEmployee::fromFirestore(edited.id, written->document);
        co_await audit(QStringLiteral("employee.update"), QStringLiteral("Employee ") + stored.fullName() + QStringLiteral(" (")
                                                              + stored.employeeCode + QStringLiteral(") id=") + stored.id);
        if (auto cache = m_c.cache) {
            co_await cache->putEmployee(stored, stored.id);
        }
        co_return stored;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateEmployeeStatus(QString employeeId, EmployeeStatus status,
                                                                 std::optional<QDateTime> resignationDate)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    Json fields = Json::object();
    fields["status"] = employeeStatusName(status).toStdString();
    if (resignationDate) {
        fields["resignationDate"] = hrTimestamp(*resignationDate);
    }
    fields["updatedAt"] = platform::cloud::serverTimestamp();
    const auto updated = co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                              std::move(fields), kHrEmployeeNotFound);
    if (!updated) {
        co_return updated;
    }
    const bool leaving = status == EmployeeStatus::resigned || status == EmployeeStatus::terminated;
    co_await audit(leaving ? QStringLiteral("employee.delete") : QStringLiteral("employee.update"),
                   QStringLiteral("Employee ") + employeeId + QStringLiteral(" status → ") + employeeStatusName(status));
    co_return Result<void> {};
}

QCoro::Task<Result<void>> HrRepositoryImpl::linkStaff(QString employeeId, QString staffId)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    Json fields {{"staffId", staffId.toStdString()}, {"updatedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                   std::move(fields), kHrEmployeeNotFound);
}

QCoro::Task<Result<void>> HrRepositoryImpl::linkTeacher(QString employeeId, QString teacherId)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    Json fields {{"teacherId", teacherId.toStdString()}, {"updatedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                   std::move(fields), kHrEmployeeNotFound);
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateJoiningChecklist(Checklist checklist, QString employeeId,
                                                                   bool markVerified)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    if (markVerified && !joiningChecklistKeys().isComplete(checklist)) {
        co_return fail(ServerFailure(QStringLiteral("Complete all joining checklist items before verification")));
    }
    Json fields = Json::object();
    fields["joiningChecklist"] = checklist.toJson();
    fields["updatedAt"] = platform::cloud::serverTimestamp();
    if (markVerified) {
        fields["joiningVerified"] = true;
        fields["joiningVerifiedAt"] = platform::cloud::serverTimestamp();
        fields["status"] = "active";
    }
    co_return co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                   std::move(fields), kHrEmployeeNotFound);
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateRelievingChecklist(QString approverId, Checklist checklist,
                                                                     QString employeeId, bool approveExit)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    if (approveExit && !relievingChecklistKeys().isComplete(checklist)) {
        co_return fail(ServerFailure(QStringLiteral("Complete exit checklist before approving relieving")));
    }
    Json fields = Json::object();
    fields["relievingChecklist"] = checklist.toJson();
    fields["updatedAt"] = platform::cloud::serverTimestamp();
    if (approveExit) {
        fields["relievingApproved"] = true;
        fields["relievingApprovedAt"] = platform::cloud::serverTimestamp();
        fields["relievingApprovedBy"] = approverId.toStdString();
        fields["status"] = "resigned";
        fields["resignationDate"] = platform::cloud::serverTimestamp();
    }
    co_return co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                   std::move(fields), kHrEmployeeNotFound);
}

QCoro::Task<Result<void>> HrRepositoryImpl::issueRelievingDocument(QString employeeId, QString employeeName,
                                                                   QString schoolId)
{
    const auto current = actorFor(schoolId, auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    HrDocument letter;
    letter.schoolId = current->schoolId;
    letter.title = QStringLiteral("Relieving Letter — ") + employeeName;
    letter.category = QStringLiteral("relieving");
    letter.ownerType = QStringLiteral("employee");
    letter.ownerId = employeeId;
    letter.meta = Json {{"autoIssued", true}};
    letter.createdAt = Clock::instance().now();
    const auto saved = co_await storeDocument(letter, *current);
    if (!saved) {
        co_return fail(saved.error());
    }
    const auto employee = co_await getEmployee(employeeId);
    if (!employee) {
        co_return Result<void> {};
    }
    Checklist relieving = employee->relievingChecklist.isEmpty() ? relievingChecklistKeys().empty()
                                                                 : employee->relievingChecklist;
    relieving.set(QStringLiteral("relievingLetterIssued"), true);
    Json fields {{"relievingChecklist", relieving.toJson()}, {"updatedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                   std::move(fields), kHrEmployeeNotFound);
}

} // namespace veltra::hr
