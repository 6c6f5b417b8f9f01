// The HR repository's departments and designations, enquiry leads, performance reviews and headline figures.
#include "features/hr/data/hr_repository_impl.h"

#include "features/hr/data/hr_local_cache.h"

#include "core/sync/field_change.h"
#include "features/hr/data/detail/hr_repository_support.h"
#include "veltra/platform/cloud_values.h"

#include <algorithm>

namespace veltra::hr {

using namespace detail;
using platform::Query;

namespace {

// Spells the flag for the audit lines of the two setActive methods, which end in "active=true" or
// "active=false".
QString hrRecordsFlagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Orders a watched list in memory, because the department and designation queries ask for no order
// themselves. The comparison is QString's own, by character code: "Zoology" comes before "art".
// Records with equal names keep the order in which they arrived.
template<typename T> void hrRecordsSortByName(std::vector<T> &records)
{
    std::stable_sort(records.begin(), records.end(), [](const T &a, const T &b) { return a.name < b.name; });
}

} // namespace

// ---- departments and designations ----

template<typename Master>
QCoro::Task<Result<QString>> HrRepositoryImpl::saveMaster(Master master, const char *collection, const char *kind,
                                                          auth::AppPermission permission)
{
    // Shared path for saving a department or a designation: check the actor, validate, compare
    // names within the school, create, audit, then fill the local cache. The permission check
    // comes first, so a refused caller learns nothing about the record or about names already
    // taken.
    const auto current = actorFor(master.schoolId, permission);
    if (!current) {
        co_return fail(current.error());
    }
    if (const auto message = master.validate()) {
        co_return fail(ServerFailure(*message));
    }
    // Gives every message and audit entry its wording: for "Department" the failures read
    // "Department name already exists" and so on, and the audit action becomes
    // "department.change".
    const QString kindText = QString::fromLatin1(kind);
    try {
        // Every master of the school is compared, not a first page of them.
        const auto snapshot = co_await m_c.documents->runQuery(
            Query(QString::fromLatin1(collection))
                .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(current->schoolId)));
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        // Names are compared trimmed and in lower case, so " Science " clashes with a stored
        // "science". The name itself is stored as the master carries it; only the comparison is
        // normalised.
        const QString wanted = master.name.trimmed().toLower();
        for (const auto &doc : snapshot->docs) {
            // A record is not a duplicate of itself. When the given id is already stored, the name
            // check passes over it and createOwned answers with its "already exists" failure
            // instead.
            if (doc.id == master.id) {
                continue;
            }
            // The iterator is meaningful only when the data is an object. The condition below
            // therefore tests is_object() again before comparing with end(), and a record whose
            // name is missing or not text is skipped rather than throwing.
            const auto name = doc.data.is_object() ? doc.data.find("name") : Json::const_iterator();
            if (doc.data.is_object() && name != doc.data.end() && name->is_string()
                && QString::fromStdString(name->template get<std::string>()).trimmed().toLower() == wanted) {
                co_return fail(ServerFailure(kindText + QStringLiteral(" name already exists")));
            }
        }
        // Creates only: a record already stored under this id is left as it is. An empty id gets a
        // new one, so from here on the id to use is the one in `saved`, not the one in `master`.
        const auto saved = co_await createOwned(QString::fromLatin1(collection), master.id, current->schoolId,
                                                master.toFirestore(), kindText + QStringLiteral(" not found"),
                                                kindText + QStringLiteral(" already exists"));
        if (!saved) {
            co_return saved;
        }
        // Reached only once the record is stored, so a refused or duplicate save leaves no audit
        // entry.
        co_await audit(kindText.toLower() + QStringLiteral(".change"),
                       kindText + QLatin1Char(' ') + master.name + QStringLiteral(" id=") + *saved);
        // A new master came in without an id; setting it before caching makes the local copy carry
        // the same id as the cloud record. The type of `master` picks the cacheMaster overload.
        master.id = *saved;
        co_await cacheMaster(master, *saved);
        co_return saved;
    } catch (const std::exception &error) {
        // Exceptions from the awaited calls become a failure here, so callers have one way of
        // handling errors.
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

HrListStream<HrDepartment> HrRepositoryImpl::watchDepartments(QString schoolId)
{
    const Query query = Query(QString::fromLatin1(kDepartmentsCollection))
                            .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()));
    return watch<HrDepartment>(schoolId, query, [](std::vector<HrDepartment> &list) { hrRecordsSortByName(list); });
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveDepartment(HrDepartment department)
{
    // Not a coroutine itself: it hands over saveMaster's task. The department is moved into a
    // by-value parameter, so the running task owns it and nothing refers back to this call.
    return saveMaster(std::move(department), kDepartmentsCollection, "Department", auth::AppPermission::departmentManage);
}

QCoro::Task<Result<void>> HrRepositoryImpl::setDepartmentActive(QString id, bool active)
{
    // Only an id is given, so the school comes from the signed-in actor; updateOwned then holds
    // the stored record to that school.
    const auto current = actor(auth::AppPermission::departmentManage);
    if (!current) {
        co_return fail(current.error());
    }
    // Just these two fields are sent, so switching a department on or off does not carry a
    // possibly outdated name from the caller.
    Json fields {{"active", active}, {"updatedAt", platform::cloud::serverTimestamp()}};
    const auto updated = co_await updateOwned(QString::fromLatin1(kDepartmentsCollection), id, current->schoolId,
                                              std::move(fields), QStringLiteral("Department not found"));
    // Audited only after a successful update, for example "Department d7 active=false". The
    // update's own result is returned either way.
    if (updated) {
        co_await audit(QStringLiteral("department.change"),
                       QStringLiteral("Department ") + id + QStringLiteral(" active=") + hrRecordsFlagText(active));
    }
    co_return updated;
}

HrListStream<HrDesignation> HrRepositoryImpl::watchDesignations(QString schoolId)
{
    const Query query = Query(QString::fromLatin1(kDesignationsCollection))
                            .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()));
    return watch<HrDesignation>(schoolId, query,
                                [](std::vector<HrDesignation> &list) { hrRecordsSortByName(list); });
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveDesignation(HrDesignation designation)
{
    return saveMaster(std::move(designation), kDesignationsCollection, "Designation",
                      auth::AppPermission::designationManage);
}

QCoro::Task<Result<void>> HrRepositoryImpl::setDesignationActive(QString id, bool active)
{
    // Same steps as setDepartmentActive, but under the separate designationManage permission.
    const auto current = actor(auth::AppPermission::designationManage);
    if (!current) {
        co_return fail(current.error());
    }
    Json fields {{"active", active}, {"updatedAt", platform::cloud::serverTimestamp()}};
    const auto updated = co_await updateOwned(QString::fromLatin1(kDesignationsCollection), id, current->schoolId,
                                              std::move(fields), QStringLiteral("Designation not found"));
    if (updated) {
        co_await audit(QStringLiteral("designation.change"),
                       QStringLiteral("Designation ") + id + QStringLiteral(" active=") + hrRecordsFlagText(active));
    }
    co_return updated;
}

QCoro::Task<> HrRepositoryImpl::cacheMaster(HrDepartment department, QString id)
{
    // Without a cache this finishes at once and the save still succeeds. The local shared_ptr copy
    // keeps the cache alive while the write is awaited.
    if (auto cache = m_c.cache) {
        co_await cache->putDepartment(department, id);
    }
}

QCoro::Task<> HrRepositoryImpl::cacheMaster(HrDesignation designation, QString id)
{
    if (auto cache = m_c.cache) {
        co_await cache->putDesignation(designation, id);
    }
}

// ---- enquiry leads and reviews ----

HrListStream<CrmLead> HrRepositoryImpl::watchLeads(QString schoolId)
{
    // The limit applies after the ordering, so createdAt decides which 150 leads are shown. No
    // sort function is passed; the list keeps the query's order. Archived leads are not filtered
    // out by this query.
    const Query query = Query(QString::fromLatin1(kLeadsCollection))
                            .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()))
                            .orderBy(QStringLiteral("createdAt"), true)
                            .limit(150);
    return watch<CrmLead>(schoolId, query, {});
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveLead(CrmLead lead)
{
    // No particular permission is named: a signed-in actor of the lead's own school is enough.
    const auto current = actorFor(lead.schoolId);
    if (!current) {
        co_return fail(current.error());
    }
    co_return co_await createOwned(QString::fromLatin1(kLeadsCollection), lead.id, current->schoolId, lead.toFirestore(),
                                   QStringLiteral("Lead not found"), QStringLiteral("Lead already exists"));
}

QCoro::Task<Result<void>> HrRepositoryImpl::updateLeadStatus(QString leadId, LeadStatus status, QString note,
                                                             std::optional<LeadStatus> shown)
{
    // Moves a lead to a new status and adds a note, deciding from the stored record rather than
    // from what the screen held. `shown` is the status the user saw.
    const auto current = actor();
    if (!current) {
        co_return fail(current.error());
    }
    const QString notFound = QStringLiteral("Lead not found");
    // Checked before the id becomes part of a document path; an unusable id gets the same answer
    // as a missing lead.
    if (!hrUsableId(leadId)) {
        co_return fail(ServerFailure(notFound));
    }
    try {
        sync::StoredChange change;
        change.documents = m_c.documents;
        change.path = hrDocPath(kLeadsCollection, leadId);
        change.what = QStringLiteral("lead");
        const QString school = current->schoolId;
        const std::string moved = leadStatusName(status).toStdString();
        // Without `shown` there is nothing to compare with, and the move is made whatever the
        // stored status is.
        const std::optional<std::string> from = shown ? std::optional(leadStatusName(*shown).toStdString()) : std::nullopt;
        // Captures by value, so the function keeps its own copies when `change` is moved into
        // writeStoredChange. It either returns the fields to write or a failure that stops the
        // write.
        change.fieldsOf = [school, notFound, moved, from, note](const Json &stored) -> Result<Json> {
            // Tested before the status, so another school's lead answers "Lead not found" and its
            // status is never revealed in a conflict message.
            if (hrStoredSchool(stored) != school) {
                return fail(ServerFailure(notFound));
            }
            // Another desk moved the lead since the screen showed it: that move is kept and said.
            const Json storedStatus = stored.value("status", Json());
            // With A shown and C wanted, a stored A or C goes through, while a stored B is a
            // conflict. Stored C passes because the other desk already made the same move. A lead
            // without a status reads as null and so conflicts whenever `shown` is given.
            if (from && storedStatus != Json(*from) && storedStatus != Json(moved)) {
                Json conflict = Json::object();
                conflict["field"] = "status";
                conflict["elsewhere"] = storedStatus;
                conflict["here"] = moved;
                return fail(GenericFailure(sync::changedElsewhereMessage(QStringLiteral("lead"), Json::array({conflict}))));
            }
            Json fields = Json::object();
            fields["status"] = moved;
            // A union adds to the stored notes instead of replacing them, so notes from other
            // desks survive. A note with exactly the same text is not added twice.
            fields["notes"] = platform::cloud::arrayUnion(Json::array({note.toStdString()}));
            return fields;
        };
        const auto written = co_await sync::writeStoredChange(std::move(change));
        if (!written) {
            // A lead deleted meanwhile is recognised by the wording of the error message and
            // reported like any missing lead; other errors pass through unchanged. This test
            // depends on that wording, so the two must change together.
            co_return fail(written.error().message().contains(QStringLiteral("deleted on another desk"))
                               ? Failure(ServerFailure(notFound))
                               : written.error());
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HrRepositoryImpl::archiveLead(QString leadId)
{
    const auto current = actor();
    if (!current) {
        co_return fail(current.error());
    }
    // Archiving only marks the record: status and notes stay, and restoreLead can undo it.
    Json fields {{"archived", true},
                 {"archivedAt", platform::cloud::serverTimestamp()},
                 {"updatedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kLeadsCollection), leadId, current->schoolId, std::move(fields),
                                   QStringLiteral("Lead not found"), true);
}

QCoro::Task<Result<void>> HrRepositoryImpl::restoreLead(QString leadId)
{
    const auto current = actor();
    if (!current) {
        co_return fail(current.error());
    }
    // Clears the flag but leaves archivedAt in place, so a restored lead still tells when it was
    // last archived. Readers should go by `archived`, not by the presence of that time.
    Json fields {{"archived", false},
                 {"restoredAt", platform::cloud::serverTimestamp()},
                 {"updatedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kLeadsCollection), leadId, current->schoolId, std::move(fields),
                                   QStringLiteral("Lead not found"), true);
}

QCoro::Task<Result<void>> HrRepositoryImpl::deleteLeadPermanent(QString leadId)
{
    const auto current = actor();
    if (!current) {
        co_return fail(current.error());
    }
    // Removes the record itself, with no step back through restoreLead. It does not require the
    // lead to be archived first.
    co_return co_await removeOwned(QString::fromLatin1(kLeadsCollection), leadId, current->schoolId,
                                   QStringLiteral("Lead not found"));
}

HrListStream<PerformanceReview> HrRepositoryImpl::watchReviews(QString schoolId, QString employeeId)
{
    Query query = Query(QString::fromLatin1(kReviewsCollection))
                      .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()));
    // An empty employee id means the reviews of the whole school.
    if (!employeeId.isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("employeeId"), hrJsonText(employeeId));
    }
    // The limit is added last, so the 100 count after the employee filter. Neither the query nor
    // the call to watch sets an order.
    return watch<PerformanceReview>(schoolId, query.limit(100), {});
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveReview(PerformanceReview review)
{
    // Unlike leads, reviews need hrManage.
    const auto current = actorFor(review.schoolId, auth::AppPermission::hrManage);
    if (!current) {
        co_return fail(current.error());
    }
    co_return co_await createOwned(QString::fromLatin1(kReviewsCollection), review.id, current->schoolId,
                                   review.toFirestore(), QStringLiteral("Review not found"),
                                   QStringLiteral("Review already exists"));
}

// ---- headline figures ----

QCoro::Task<Result<HrAnalytics>> HrRepositoryImpl::analytics(QString schoolId)
{
    const auto current = actorFor(schoolId);
    if (!current) {
        co_return fail(current.error());
    }
    const Json school = hrJsonText(current->schoolId);
    // Every figure starts from this school filter, so none can be counted across schools. `school`
    // is captured by reference, which holds because it outlives the lambda in the same coroutine.
    const auto scoped = [&school](const char *collection) {
        return Query(QString::fromLatin1(collection)).whereEqualTo(QStringLiteral("schoolId"), school);
    };
    // The order here is the contract: the figures below are read by position, so a query added or
    // moved needs the matching index changed.
    const std::vector<Query> queries {
        scoped(kEmployeesCollection),
        scoped(kEmployeesCollection).whereEqualTo(QStringLiteral("status"), Json("active")),
        scoped(kLeaveRequestsCollection).whereEqualTo(QStringLiteral("status"), Json("pending")),
        scoped(kLeadsCollection),
        scoped(kLeadsCollection).whereEqualTo(QStringLiteral("status"), Json("converted")),
    };
    std::vector<qint64> counts;
    try {
        // The counts run one after another, not as one snapshot, so a lead saved in between may
        // appear in one figure and not in another. The first failed count ends the call; partial
        // figures are never returned.
        for (const Query &query : queries) {
            const auto counted = co_await m_c.documents->count(query);
            if (!counted) {
                co_return fail(ServerFailure(counted.error().toString()));
            }
            counts.push_back(*counted);
        }
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
    HrAnalytics figures;
    figures.employees = counts[0];
    figures.activeEmployees = counts[1];
    figures.pendingLeaves = counts[2];
    figures.leads = counts[3];
    figures.convertedLeads = counts[4];
    // A percentage: 3 converted out of 12 leads gives 25.0. A school without leads gets 0.0
    // instead of a division by zero. Archived leads count in both numbers, since neither query
    // filters on `archived`.
    figures.conversionRate = figures.leads == 0 ? 0.0 : double(figures.convertedLeads) / double(figures.leads) * 100.0;
    co_return figures;
}

} // namespace veltra::hr
