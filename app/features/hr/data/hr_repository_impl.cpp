/*
 * Keeps employee records in the document store and supplies the ownership-checked writes that the
 * document methods use as well. Calls that save or change an employee first resolve the actor with
 * hrManage, then take one of three routes. hrRunOwned checks existence and school in a
 * transaction, changeEmployee computes the new fields from the stored record, and saveEmployeeFrom
 * hands over the opened and the edited copy. Audit entries follow a successful write and cannot
 * make it fail. Saving an employee also updates the local cache when there is one.
 */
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

// `create` makes a record that is not stored yet: a stored one is changed only from the copy a form opened.
enum class HrOwnedWrite { update, mergeExisting, remove, create };

// The record at `path` must be of `school` (missing: only to create it; stored: not to create it); then the write
// is buffered.
QCoro::Task<platform::PlatformResult<void>> hrOwnedTransaction(platform::Transaction &transaction, QString path,
                                                               QString school, int kind, Json fields,
                                                               QString notFound, QString exists,
                                                               std::shared_ptr<HrRuleOutcome> outcome)
{
    const auto doc = co_await transaction.get(path);
    if (!doc) {
        co_return std::unexpected(doc.error());
    }
    const auto write = HrOwnedWrite(kind);
    // Set from what this run of the transaction read, so a later run overwrites it. hrRunOwned
    // answers this value after the commit.
    outcome->created = !doc->exists;
    // Reads as two rules: a stored record must belong to the school, and a missing one is accepted
    // only for a create. Another school's record gets the same message as a missing one, even when
    // creating.
    if (doc->exists ? hrStoredSchool(doc->data) != school : write != HrOwnedWrite::create) {
        co_return hrRuleFailure(outcome, ServerFailure(notFound));
    }
    // The school has matched by now, so the "exists" message is given only for a record of the
    // actor's own school.
    if (doc->exists && write == HrOwnedWrite::create) {
        co_return hrRuleFailure(outcome, ServerFailure(exists));
    }
    switch (write) {
    case HrOwnedWrite::update:
        transaction.update(path, std::move(fields));
        break;
    case HrOwnedWrite::remove:
        transaction.remove(path);
        break;
    case HrOwnedWrite::mergeExisting:
        // The merge leaves stored fields alone that `fields` does not name, whereas the create
        // below writes the whole record.
        transaction.set(path, std::move(fields), platform::SetOptions {true});
        break;
    case HrOwnedWrite::create:
        transaction.set(path, std::move(fields));
        break;
    }
    co_return platform::PlatformResult<void> {};
}

// Runs one checked write in its own transaction and answers whether the record was new. Callers
// must have tested the id, since it is already part of `path`.
QCoro::Task<Result<bool>> hrRunOwned(std::shared_ptr<platform::DocumentStore> documents, QString path, QString school,
                                     HrOwnedWrite kind, Json fields, QString notFound, QString exists = {})
{
    auto outcome = std::make_shared<HrRuleOutcome>();
    const int code = int(kind);
    // The handler copies its captures into each call and does not move them, so it can be called
    // again with the same input.
    platform::TransactionHandler handler = [path, school, code, fields, notFound, exists,
                                            outcome](platform::Transaction &transaction) {
        return hrOwnedTransaction(transaction, path, school, code, fields, notFound, exists, outcome);
    };
    const auto committed = co_await documents->runTransaction(std::move(handler));
    if (!committed) {
        co_return fail(hrStoreFailure(committed.error(), outcome));
    }
    co_return outcome->created;
}

template<typename T> void hrSortBy(std::vector<T> &records, QString (*key)(const T &))
{
    // Records with equal keys keep the order the query gave them. Keys compare by character code,
    // so "Zoe" comes before "adam".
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
    // The checks run in order: signed in, school selected, permission. A missing resolver counts
    // as nobody signed in. Without a `permission` the last check is skipped, which is how
    // getEmployee calls it.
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

// Adds to actor() the rule that the record's school is the actor's. Both sides are trimmed before
// comparing, and a blank school is refused with its own message.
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

// Writes the audit entry as a side step: a failed write or an exception is noted and logged, and
// nothing is returned to the caller. The callers await it after their own write has succeeded, so
// a lost entry does not undo that write.
QCoro::Task<> HrRepositoryImpl::audit(QString action, QString details)
{
    // Without a logger or a signed-in actor there is nothing to record, and the call ends
    // silently.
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

// The caller resolves the actor and passes the school in; the transaction then compares it with
// the stored record. `merge` chooses between merging into the record and updating its named
// fields, and both need the record to exist.
QCoro::Task<Result<void>> HrRepositoryImpl::updateOwned(QString collection, QString id, QString schoolId, Json fields,
                                                        QString notFound, bool merge)
{
    // The id is joined into the path below. An unusable one is answered like a record that does
    // not exist.
    if (!hrUsableId(id)) {
        co_return fail(ServerFailure(notFound));
    }
    const auto done = co_await guardedResult(hrRunOwned(m_c.documents, collection + QLatin1Char('/') + id, schoolId,
                                                    merge ? HrOwnedWrite::mergeExisting : HrOwnedWrite::update,
                                                    std::move(fields), notFound));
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
    // A removal has no fields to write, so an empty object fills that place. A record that is
    // missing or of another school is refused, not counted as removed.
    const auto done = co_await guardedResult(hrRunOwned(m_c.documents, collection + QLatin1Char('/') + id, schoolId,
                                                    HrOwnedWrite::remove, Json::object(), notFound));
    if (!done) {
        co_return fail(done.error());
    }
    co_return Result<void> {};
}

QCoro::Task<Result<QString>> HrRepositoryImpl::createOwned(QString collection, QString id, QString schoolId, Json data,
                                                           QString notFound, QString exists)
{
    // The id is made before the write, so it is known without asking the store again and can be
    // returned at the end. A given id must be usable and not yet taken.
    if (id.isEmpty()) {
        id = platform::documentpath::documentId(m_c.documents->newDocumentPath(collection));
    } else if (!hrUsableId(id)) {
        co_return fail(ServerFailure(notFound));
    }
    const auto done = co_await guardedResult(hrRunOwned(m_c.documents, collection + QLatin1Char('/') + id, schoolId,
                                                    HrOwnedWrite::create, std::move(data), notFound, exists));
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
    // An empty user id means all employees of the school; otherwise only the records linked to
    // that user are listed.
    if (!userId.isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("userId"), hrJsonText(userId));
    }
    // The query asks for no order, so the list is sorted by full name here.
    return watch<HrEmployee>(schoolId, query, [](std::vector<HrEmployee> &list) { hrSortBy(list, hrEmployeeSortKey); });
}

// Answers nothing for every kind of miss: nobody signed in, an unusable id, a failed read, a
// missing record, another school's record or one that cannot be parsed. Callers cannot tell a
// store failure from an absent employee.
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
        // A malformed record throws here. It is logged with its id, and the employee then counts
        // as not found.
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
    // validate() answers a message when something is wrong and nothing when the record may be
    // saved.
    if (const auto message = employee.validate()) {
        co_return fail(ServerFailure(*message));
    }
    try {
        // The id is settled before the first write because the employee, the leave balance, the
        // audit entry and the cache all use it.
        if (employee.id.isEmpty()) {
            employee.id = platform::documentpath::documentId(
                m_c.documents->newDocumentPath(QString::fromLatin1(kEmployeesCollection)));
        } else if (!hrUsableId(employee.id)) {
            co_return fail(ServerFailure(kHrEmployeeNotFound));
        }
        // A new employee starts with both checklists in full. A stored employee is changed from the copy its
        // form opened (saveEmployeeFrom), never written over from this one.
        HrEmployee fresh = employee;
        // The empty() of the key list builds a checklist with the items still open; it is not a
        // test like isEmpty(). A checklist that already has items is stored as it came.
        if (fresh.joiningChecklist.isEmpty()) {
            fresh.joiningChecklist = joiningChecklistKeys().empty();
        }
        if (fresh.relievingChecklist.isEmpty()) {
            fresh.relievingChecklist = relievingChecklistKeys().empty();
        }
        // This transaction covers the employee record alone. A create refuses an id that is
        // already stored, so saving the same new employee twice under one id does not overwrite
        // the first.
        const auto saved = co_await hrRunOwned(m_c.documents, hrDocPath(kEmployeesCollection, employee.id),
                                               current->schoolId, HrOwnedWrite::create, fresh.toFirestore(),
                                               kHrEmployeeNotFound, kHrEmployeeExists);
        if (!saved) {
            co_return fail(saved.error());
        }
        const platform::SetOptions merge {true};
        // The leave balance is stored under the employee's own id, one document for each employee.
        const QString balancePath = hrDocPath(kLeaveBalancesCollection, employee.id);
        const auto balance = co_await m_c.documents->set(balancePath, LeaveBalance::standingAllowance(employee.id).toMap(),
                                                         merge);
        // A failure here ends the call before the audit entry, the account link and the cache,
        // with the employee record already stored.
        if (!balance) {
            co_return fail(ServerFailure(balance.error().toString()));
        }
        co_await audit(QStringLiteral("employee.create"),
                       QStringLiteral("Employee ") + employee.fullName() + QStringLiteral(" (") + employee.employeeCode
                           + QStringLiteral(") id=") + employee.id);
        // The employee is the person of their teacher or staff record, or of the school's account with their
        // e-mail: the account is linked (never the one of whoever saves the employee).
        if (!employee.userId || employee.userId->isEmpty()) {
            // Only an employee without a user id is linked, so an existing link is left as it is.
            users::PersonAccountLink link(m_c.documents);
            auto plan = co_await link.forEmployee(current->schoolId, employee.id);
            if (plan && plan->linked()) {
                // The plan can name another employee, and then this one gets no user id. The uid
                // is copied before the plan is moved into apply().
                if (plan->employeeId == employee.id) {
                    employee.userId = plan->uid;
                }
                const auto applied = co_await link.apply(std::move(*plan));
                if (!applied) {
                    // A link that fails is only logged. The employee is already saved, and the
                    // call still answers its id.
                    qWarning().noquote() << QStringLiteral("[HR] employee not linked to the account: ") + applied.error().message();
                }
            } else if (!plan) {
                qWarning().noquote() << QStringLiteral("[HR] employee not linked to the account: ") + plan.error().message();
            }
        }
        if (auto cache = m_c.cache) {
            co_await cache->putEmployee(employee, employee.id);
            // The queue entry carries just the id and the school; the record itself went into the
            // cache in the step before.
            Json queued = Json::object();
            queued["id"] = employee.id.toStdString();
            queued["schoolId"] = employee.schoolId.toStdString();
            co_await cache->enqueueMutation(employee.id, QStringLiteral("hr_employees"), QStringLiteral("create"),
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
    // Both copies must be of the same stored employee, otherwise comparing them would mix the
    // fields of two people.
    if (!hrUsableId(edited.id) || opened.id != edited.id) {
        co_return fail(ServerFailure(kHrEmployeeNotFound));
    }
    try {
        sync::OnlineFieldChange change;
        change.documents = m_c.documents;
        change.path = hrDocPath(kEmployeesCollection, edited.id);
        change.what = QStringLiteral("employee");
        // Both copies are passed in their stored form, so that the change can be worked out field
        // by field from what the form opened.
        change.opened = opened.toFirestore();
        change.edited = edited.toFirestore();
        change.schoolId = current->schoolId;
        change.notFound = ServerFailure(kHrEmployeeNotFound);
        const auto written = co_await sync::writeFieldChange(std::move(change));
        if (!written) {
            co_return fail(written.error());
        }
        // The record is rebuilt from the document the write answers with. The audit entry, the
        // cache and the caller therefore see the stored state and not just the edited form.
        HrEmployee stored = HrEmployee::fromFirestore(edited.id, written->document);
        co_await audit(QStringLiteral("employee.update"), QStringLiteral("Employee ") + stored.fullName() + QStringLiteral(" (")
                                                              + stored.employeeCode + QStringLiteral(") id=") + stored.id);
        if (auto cache = m_c.cache) {
            co_await cache->putEmployee(stored, stored.id);
            Json queued = Json::object();
            queued["id"] = stored.id.toStdString();
            queued["schoolId"] = stored.schoolId.toStdString();
            co_await cache->enqueueMutation(stored.id, QStringLiteral("hr_employees"), QStringLiteral("update"),
                                            std::move(queued), stored.schoolId);
        }
        co_return stored;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Changes an employee by computing the fields from the stored record. It checks no permission, so
// callers resolve the actor first and pass that actor's school. `fieldsOf` may answer a failure
// instead of fields, which is how the status and checklist rules refuse.
QCoro::Task<Result<void>> HrRepositoryImpl::changeEmployee(QString employeeId, QString schoolId, HrEmployeeChange fieldsOf)
{
    if (!hrUsableId(employeeId)) {
        co_return fail(ServerFailure(kHrEmployeeNotFound));
    }
    try {
        sync::StoredChange change;
        change.documents = m_c.documents;
        change.path = hrDocPath(kEmployeesCollection, employeeId);
        change.what = QStringLiteral("employee");
        // The school is compared on the same stored copy that the new fields are computed from, so
        // no separate read is needed. Everything is captured by value because the function runs
        // later, inside the write.
        change.fieldsOf = [employeeId, schoolId, fieldsOf](const Json &stored) -> Result<Json> {
            if (hrStoredSchool(stored) != schoolId) {
                return fail(ServerFailure(kHrEmployeeNotFound));
            }
            return fieldsOf(HrEmployee::fromFirestore(employeeId, stored));
        };
        const auto written = co_await sync::writeStoredChange(std::move(change));
        if (!written) {
            // A deleted record is recognised by this piece of the message text. If the wording
            // changes, the failure is no longer turned into "employee not found", and
            // issueRelievingDocument, which tests for that message, would report an error instead
            // of success.
            co_return fail(written.error().message().contains(QStringLiteral("deleted on another desk"))
                               ? Failure(ServerFailure(kHrEmployeeNotFound))
                               : written.error());
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateEmployeeStatus(QString employeeId, EmployeeStatus status,
                                                                 std::optional<QDateTime> resignationDate,
                                                                 std::optional<EmployeeStatus> shown)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    // The rule runs on the stored record while the change is being made. If the screen showed
    // active, the record now says resigned and terminated is asked for, the change is refused. If
    // the record already says terminated, it passes.
    HrEmployeeChange moved = [status, resignationDate, shown](const HrEmployee &stored) -> Result<Json> {
            // Another desk moved the status on since the screen showed it: that move is kept and said.
            if (shown && stored.status != *shown && stored.status != status) {
                Json conflict = Json::object();
                conflict["field"] = "status";
                conflict["elsewhere"] = employeeStatusName(stored.status).toStdString();
                conflict["here"] = employeeStatusName(status).toStdString();
                return fail(GenericFailure(sync::changedElsewhereMessage(QStringLiteral("employee"), Json::array({conflict}))));
            }
            Json fields = Json::object();
            fields["status"] = employeeStatusName(status).toStdString();
            // Without a date the field is not part of the change at all, so no empty date is
            // written.
            if (resignationDate) {
                fields["resignationDate"] = hrTimestamp(*resignationDate);
            }
            return fields;
        };
    const auto updated = co_await changeEmployee(employeeId, current->schoolId, std::move(moved));
    if (!updated) {
        co_return updated;
    }
    // Resigned and terminated are logged as "employee.delete", although the record stays and only
    // its status changes.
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
    // The update names only the link and the time, so it does not depend on a copy of the employee
    // the caller may hold. An earlier link is replaced.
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
    // The school check and the "not found" answer come from updateOwned, as they do for linkStaff.
    co_return co_await updateOwned(QString::fromLatin1(kEmployeesCollection), employeeId, current->schoolId,
                                   std::move(fields), kHrEmployeeNotFound);
}

namespace {

// `edited` laid over `stored`: the items changed since `opened` (none: every item of `edited`).
Checklist hrChecklistOver(const Checklist &stored, const Checklist &edited, const std::optional<Checklist> &opened)
{
    // Say A and B were open when the form opened, the user ticked A, and another desk has ticked B
    // since. Only A differs from `opened`, so it alone is laid over the stored list and the result
    // has both ticked. Stored items that `edited` does not list stay too.
    Checklist merged = stored;
    for (const auto &[key, done] : edited.items()) {
        if (!opened || opened->value(key) != done) {
            merged.set(key, done);
        }
    }
    return merged;
}

} // namespace

QCoro::Task<Result<void>> HrRepositoryImpl::updateJoiningChecklist(Checklist checklist, QString employeeId,
                                                                   bool markVerified, std::optional<Checklist> opened)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    HrEmployeeChange ticked = [checklist, markVerified, opened](const HrEmployee &stored) -> Result<Json> {
            // A record without a checklist starts from the blank one, so the merged list has the
            // standard items before it is checked for completeness.
            const Checklist merged = hrChecklistOver(
                stored.joiningChecklist.isEmpty() ? joiningChecklistKeys().empty() : stored.joiningChecklist, checklist, opened);
            // Completeness is judged on the merged list, so items another desk ticked count as
            // well. The refusal is answered in place of the fields, so this call's ticks are not
            // passed on for writing either.
            if (markVerified && !joiningChecklistKeys().isComplete(merged)) {
                return fail(ServerFailure(QStringLiteral("Complete all joining checklist items before verification")));
            }
            Json fields = Json::object();
            fields["joiningChecklist"] = merged.toJson();
            // Verification also makes the employee active, in the same change as the ticks.
            // Without it only the checklist is written.
            if (markVerified) {
                fields["joiningVerified"] = true;
                fields["joiningVerifiedAt"] = platform::cloud::serverTimestamp();
                fields["status"] = "active";
            }
            return fields;
        };
    co_return co_await changeEmployee(employeeId, current->schoolId, std::move(ticked));
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateRelievingChecklist(QString approverId, Checklist checklist,
                                                                     QString employeeId, bool approveExit,
                                                                     std::optional<Checklist> opened)
{
    const auto current = actor(auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    HrEmployeeChange ticked = [approverId, checklist, approveExit, opened](const HrEmployee &stored) -> Result<Json> {
            // The same overlay as for joining: only items changed since the form opened replace
            // the stored ones.
            const Checklist merged = hrChecklistOver(
                stored.relievingChecklist.isEmpty() ? relievingChecklistKeys().empty() : stored.relievingChecklist, checklist,
                opened);
            // The exit can be approved only when the merged list is complete, including the item
            // issueRelievingDocument ticks if that is among the required ones.
            if (approveExit && !relievingChecklistKeys().isComplete(merged)) {
                return fail(ServerFailure(QStringLiteral("Complete exit checklist before approving relieving")));
            }
            Json fields = Json::object();
            fields["relievingChecklist"] = merged.toJson();
            // Approval does more than tick: it records who approved and when, sets the status to
            // resigned and replaces the resignation date with the server's time.
            if (approveExit) {
                fields["relievingApproved"] = true;
                fields["relievingApprovedAt"] = platform::cloud::serverTimestamp();
                fields["relievingApprovedBy"] = approverId.toStdString();
                fields["status"] = "resigned";
                fields["resignationDate"] = platform::cloud::serverTimestamp();
            }
            return fields;
        };
    co_return co_await changeEmployee(employeeId, current->schoolId, std::move(ticked));
}

QCoro::Task<Result<void>> HrRepositoryImpl::issueRelievingDocument(QString employeeId, QString employeeName,
                                                                   QString schoolId)
{
    const auto current = actorFor(schoolId, auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    // The letter is a document record with no address or storage path set here. Its id is empty,
    // so storeDocument makes a new one on each call.
    HrDocument letter;
    letter.schoolId = current->schoolId;
    letter.title = QStringLiteral("Relieving Letter — ") + employeeName;
    letter.category = QStringLiteral("relieving");
    letter.ownerType = QStringLiteral("employee");
    letter.ownerId = employeeId;
    letter.meta = Json {{"autoIssued", true}};
    letter.createdAt = Clock::instance().now();
    // Going straight to storeDocument means hrManage is enough to issue a letter, whereas
    // saveDocument would ask for hrDocumentsManage.
    const auto saved = co_await storeDocument(letter, *current);
    if (!saved) {
        co_return fail(saved.error());
    }
    // The letter's item is ticked on the checklist as stored, whatever else another desk ticked meanwhile.
    HrEmployeeChange ticksLetter = [](const HrEmployee &stored) -> Result<Json> {
        Checklist relieving = stored.relievingChecklist.isEmpty() ? relievingChecklistKeys().empty() : stored.relievingChecklist;
        // Setting an item that is already ticked changes nothing, so issuing a letter again leaves
        // the checklist as it was.
        relieving.set(QStringLiteral("relievingLetterIssued"), true);
        Json fields = Json::object();
        fields["relievingChecklist"] = relieving.toJson();
        return fields;
    };
    const auto ticked = co_await changeEmployee(employeeId, current->schoolId, std::move(ticksLetter));
    // The letter is already stored, so an employee record that cannot be found is no failure here:
    // there is just no checklist to tick. Other failures are passed on.
    if (!ticked && ticked.error().message() == kHrEmployeeNotFound) {
        co_return Result<void> {};
    }
    co_return ticked;
}

} // namespace veltra::hr
