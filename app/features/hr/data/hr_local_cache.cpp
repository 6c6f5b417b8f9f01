/*
 * Turns HR records into JSON rows of one common shape, writes them to the local tables and adds
 * entries to a sync queue. The static row builders only read the record they are given, and the
 * put coroutines hand their result to the database. Voiding payslips works differently: it reads
 * the stored rows first and sends back just what changes. Writing a row never queues anything, so
 * a caller that wants a queue entry has to ask for it separately. The coroutines share no state
 * beyond the database and queue pointers set at construction.
 */
#include "features/hr/data/hr_local_cache.h"

#include "core/database/local_database.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

namespace veltra::hr {

namespace {

using database::LocalEntityType;

// Goes through UTF-8, the encoding nlohmann::json expects in its strings.
Json hrCacheText(const QString &text)
{
    return Json(text.toStdString());
}

// A missing value becomes JSON null while a present but empty one becomes "", so readers can tell
// the two apart and the key is there in both cases.
Json hrCacheOptionalText(const std::optional<QString> &text)
{
    return text ? hrCacheText(*text) : Json();
}

// An invalid date is stored as null, so the payload never carries a malformed date string.
Json hrCacheDate(const QDateTime &time)
{
    return time.isValid() ? hrCacheText(toLocalIsoString(time)) : Json();
}

// The rows are made of the records' typed fields, plain values only: they are stored in the plain form.
Json hrCacheRow(const QString &id, const QString &schoolId, const QString &name, const QString &status, Json payload)
{
    Json row = Json::object();
    row["id"] = hrCacheText(id);
    row["schoolId"] = hrCacheText(schoolId);
    row["name"] = hrCacheText(name);
    row["status"] = hrCacheText(status);
    // This is the moment the row is built, not the time the record itself was last changed.
    row["updatedAt"] = hrCacheText(toLocalIsoString(Clock::instance().now()));
    row["deletedAt"] = nullptr;
    row["dirty"] = false;
    // Fixed values: a row built again for the same id starts from version 1 and not dirty,
    // whatever the stored row held.
    row["version"] = 1;
    row["payload"] = std::move(payload);
    return row;
}

QString hrCacheActive(bool active)
{
    return active ? QStringLiteral("active") : QStringLiteral("inactive");
}

} // namespace

HrLocalCache::HrLocalCache(std::shared_ptr<database::LocalDatabase> db, std::shared_ptr<sync::SyncQueueStore> queue)
    : m_db(std::move(db))
    , m_queue(std::move(queue))
{
}

// The id comes from the argument and goes into both the row and its payload, so the two always
// agree. Nothing here checks it against an id held by the record.
Json HrLocalCache::employeeRow(const HrEmployee &e, const QString &id)
{
    Json payload = Json::object();
    payload["id"] = hrCacheText(id);
    payload["schoolId"] = hrCacheText(e.schoolId);
    payload["employeeCode"] = hrCacheText(e.employeeCode);
    payload["firstName"] = hrCacheText(e.firstName);
    payload["lastName"] = hrCacheText(e.lastName);
    payload["name"] = hrCacheText(e.fullName());
    payload["email"] = hrCacheText(e.email);
    payload["phone"] = hrCacheText(e.phone);
    payload["department"] = hrCacheText(e.department);
    payload["designation"] = hrCacheText(e.designation);
    payload["status"] = hrCacheText(employeeStatusName(e.status));
    payload["employmentType"] = hrCacheText(EmploymentTypeX::name(e.employmentType));
    payload["joiningDate"] = hrCacheDate(e.joiningDate);
    payload["teacherId"] = hrCacheOptionalText(e.teacherId);
    payload["staffId"] = hrCacheOptionalText(e.staffId);
    payload["userId"] = hrCacheOptionalText(e.userId);
    Json row = hrCacheRow(id, e.schoolId, e.fullName(), employeeStatusName(e.status), std::move(payload));
    // These two stand on the row as well as in the payload, beyond the columns hrCacheRow sets. A
    // change to either has to be made in both places.
    row["employeeCode"] = hrCacheText(e.employeeCode);
    row["department"] = hrCacheText(e.department);
    return row;
}

Json HrLocalCache::leaveRow(const LeaveRequest &r, const QString &id)
{
    Json payload = Json::object();
    payload["id"] = hrCacheText(id);
    payload["schoolId"] = hrCacheText(r.schoolId);
    payload["employeeId"] = hrCacheText(r.employeeId);
    payload["employeeName"] = hrCacheText(r.employeeName);
    payload["type"] = hrCacheText(LeaveTypeX::name(r.type));
    payload["days"] = r.days;
    payload["status"] = hrCacheText(LeaveRequestStatusX::name(r.status));
    payload["fromDate"] = hrCacheDate(r.fromDate);
    payload["toDate"] = hrCacheDate(r.toDate);
    payload["reason"] = hrCacheText(r.reason);
    // A leave request has no name of its own, so the row's name is the employee's.
    return hrCacheRow(id, r.schoolId, r.employeeName, LeaveRequestStatusX::name(r.status), std::move(payload));
}

Json HrLocalCache::payslipRow(const Payslip &p, const QString &id)
{
    Json payload = Json::object();
    payload["id"] = hrCacheText(id);
    payload["schoolId"] = hrCacheText(p.schoolId);
    payload["employeeId"] = hrCacheText(p.employeeId);
    payload["name"] = hrCacheText(p.employeeName);
    payload["employeeCode"] = hrCacheText(p.employeeCode);
    payload["department"] = hrCacheText(p.department);
    // The same figure as "net" below, under a second key. Both are in rupees and have to change
    // together.
    payload["amount"] = p.net.rupees();
    payload["gross"] = p.gross.rupees();
    payload["net"] = p.net.rupees();
    payload["month"] = p.month;
    payload["year"] = p.year;
    payload["status"] = hrCacheText(p.status);
    payload["runId"] = hrCacheText(p.runId);
    return hrCacheRow(id, p.schoolId, p.employeeName, p.status, std::move(payload));
}

Json HrLocalCache::documentRow(const HrDocument &d, const QString &id)
{
    Json payload = Json::object();
    payload["id"] = hrCacheText(id);
    payload["schoolId"] = hrCacheText(d.schoolId);
    payload["title"] = hrCacheText(d.title);
    payload["category"] = hrCacheText(d.category);
    payload["ownerType"] = hrCacheText(d.ownerType);
    payload["ownerId"] = hrCacheText(d.ownerId);
    payload["url"] = hrCacheOptionalText(d.url);
    payload["verified"] = d.verified;
    // The row's status is derived from the flag: verified true gives "verified", false gives
    // "pending". The payload keeps the plain boolean and no status text.
    return hrCacheRow(id, d.schoolId, d.title, d.verified ? QStringLiteral("verified") : QStringLiteral("pending"),
                      std::move(payload));
}

Json HrLocalCache::designationRow(const HrDesignation &d, const QString &id)
{
    Json payload = Json::object();
    payload["id"] = hrCacheText(id);
    payload["schoolId"] = hrCacheText(d.schoolId);
    payload["name"] = hrCacheText(d.name);
    payload["code"] = hrCacheText(d.code);
    payload["active"] = d.active;
    payload["departmentId"] = hrCacheText(d.departmentId);
    payload["description"] = hrCacheText(d.description);
    // The flag appears twice: as a boolean in the payload and as "active" or "inactive" in the
    // row's status.
    return hrCacheRow(id, d.schoolId, d.name, hrCacheActive(d.active), std::move(payload));
}

Json HrLocalCache::departmentRow(const HrDepartment &d, const QString &id)
{
    Json payload = Json::object();
    payload["id"] = hrCacheText(id);
    payload["schoolId"] = hrCacheText(d.schoolId);
    payload["name"] = hrCacheText(d.name);
    payload["code"] = hrCacheText(d.code);
    payload["active"] = d.active;
    payload["description"] = hrCacheText(d.description);
    return hrCacheRow(id, d.schoolId, d.name, hrCacheActive(d.active), std::move(payload));
}

QCoro::Task<> HrLocalCache::putEmployee(HrEmployee employee, QString id)
{
    // The coroutine holds its own reference to the database, so the write can finish even if this
    // cache is destroyed while it waits. The record and id are taken by value for the same reason.
    // The database pointer must not be null; unlike the queue, it is not tested.
    auto db = m_db;
    co_await db->putNormalized(LocalEntityType::hrEmployee, employeeRow(employee, id));
}

QCoro::Task<> HrLocalCache::putLeave(LeaveRequest request, QString id)
{
    auto db = m_db;
    co_await db->putNormalized(LocalEntityType::hrLeave, leaveRow(request, id));
}

QCoro::Task<> HrLocalCache::putPayslip(Payslip payslip, QString id)
{
    auto db = m_db;
    co_await db->putNormalized(LocalEntityType::hrPayslip, payslipRow(payslip, id));
}

QCoro::Task<> HrLocalCache::putPayslips(std::vector<Payslip> payslips)
{
    auto db = m_db;
    std::vector<Json> rows;
    rows.reserve(payslips.size());
    for (const auto &p : payslips) {
        // Here the key is the payslip's own id, where putPayslip takes it from the caller.
        rows.push_back(payslipRow(p, p.id));
    }
    // An empty run writes nothing and completes at once.
    if (!rows.empty()) {
        co_await db->putAllNormalized(LocalEntityType::hrPayslip, std::move(rows));
    }
}

QCoro::Task<> HrLocalCache::voidPayslips(std::vector<QString> ids)
{
    auto db = m_db;
    // Taken once, so all rows voided by one call carry the same time.
    const Json now = hrCacheText(toLocalIsoString(Clock::instance().now()));
    std::vector<Json> rows;
    for (const auto &id : ids) {
        // All rows are read before the single write below, so the payloads written back are as
        // they stood at this point. An id listed twice gives two equal changes.
        auto row = db->store().rowNow(LocalEntityType::hrPayslip, id);
        if (!row) {
            continue;
        }
        // Holds only the id and what changes. Name, school and the other columns are left out,
        // which is why this goes through putAll and not through the put used for full rows.
        Json changed = Json::object();
        changed["id"] = hrCacheText(id);
        changed["status"] = "void";
        changed["updatedAt"] = now;
        // The stored payload is copied whole and only its status replaced: {"net": 24000,
        // "status": "completed"} becomes {"net": 24000, "status": "void"}. A payload that is
        // missing or not an object is replaced by an empty one, because setting a key on a JSON
        // string or number would throw.
        Json payload = row->contains("payload") && (*row)["payload"].is_object() ? (*row)["payload"] : Json::object();
        payload["status"] = "void";
        changed["payload"] = std::move(payload);
        rows.push_back(std::move(changed));
    }
    if (!rows.empty()) {
        co_await db->putAll(LocalEntityType::hrPayslip, std::move(rows));
    }
}

QCoro::Task<> HrLocalCache::putDocument(HrDocument document, QString id)
{
    auto db = m_db;
    co_await db->putNormalized(LocalEntityType::hrDocument, documentRow(document, id));
}

QCoro::Task<> HrLocalCache::putDesignation(HrDesignation designation, QString id)
{
    auto db = m_db;
    co_await db->putNormalized(LocalEntityType::hrDesignation, designationRow(designation, id));
}

QCoro::Task<> HrLocalCache::putDepartment(HrDepartment department, QString id)
{
    auto db = m_db;
    co_await db->putNormalized(LocalEntityType::hrDepartment, departmentRow(department, id));
}

QCoro::Task<> HrLocalCache::enqueueMutation(QString entityId, QString entityType, QString operation, Json payload,
                                            QString schoolId)
{
    auto queue = m_queue;
    if (!queue) {
        co_return;
    }
    sync::SyncQueueStore::Enqueue item;
    item.entityId = entityId;
    item.entityType = entityType;
    item.operation = operation;
    item.payload = std::move(payload);
    item.priority = 4;
    item.schoolId = schoolId;
    // The payload is not part of the key, so two changes with the same type, operation and id get
    // the same key even when their contents differ. For example, type "leave", operation "update"
    // and id "L7" give "hr:leave:update:L7".
    item.idempotencyKey = QStringLiteral("hr:") + entityType + QLatin1Char(':') + operation + QLatin1Char(':') + entityId;
    co_await queue->enqueue(std::move(item));
}

} // namespace veltra::hr
