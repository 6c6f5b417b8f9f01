/*
 * Serves teachers from a local store backed by a cloud repository, so that reads and writes also
 * work offline. Lists come from the cache or the local table first and are refreshed from the
 * cloud behind the caller, while a read by id asks the cloud first when online. Online writes go
 * to the cloud and are copied to the local row only on success. Offline writes mark the row dirty,
 * queue the change for upload and drop the cached list. That dirty mark ties the two sides
 * together: refreshes skip such rows, so a waiting change is not lost to an older cloud copy.
 */
#include "features/teachers/data/hybrid_teacher_repository.h"

#include "core/cache/app_cache.h"
#include "core/cache/cache_keys.h"
#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_read_policy.h"
#include "core/sync/field_change.h"
#include "core/sync/sync_queue_store.h"
#include "features/teachers/data/teacher_dto.h"
#include "features/teachers/data/teacher_repository_impl.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::teachers {

using database::EntityJsonCodec;
using database::LocalEntityType;

namespace {

// One key per school, so switching schools cannot bring up the other school's list. Only one
// query's list fits under it at a time.
QString hybridTeacherCacheKey(const QString &schoolId)
{
    return cache::CacheKeys::schoolScoped(cache::CacheKeys::teachers, schoolId);
}

Json hybridTeacherText(const QString &text)
{
    return Json(text.toStdString());
}

Json hybridTeacherPayload(const Teacher &teacher)
{
    // The record's own JSON is the stored form: its values are plain.
    return TeacherDto::fromDomain(teacher).toJson();
}

// Normalizing comes before the DTO reads the map, and both cached payloads and freshly edited
// records go through here.
Teacher hybridTeacherFromMap(const Json &map)
{
    return TeacherDto::fromJson(EntityJsonCodec::normalize(map)).toDomain();
}

// The cache holds the working list only: teachers that are not archived, without search text, from the first
// one on. It answers only the query it was filled for.
bool hybridTeacherCacheable(const TeacherQueryParams &params)
{
    return !params.archived && params.offset == 0 && params.searchQuery.value_or(QString()).isEmpty();
}

// A missing row, or one without the flag, counts as clean and may be overwritten by the cloud
// copy.
bool hybridTeacherRowIsDirty(const std::optional<Json> &row)
{
    return row && row->value("dirty", false) == true;
}

// A free coroutine that takes its arguments by value, so they live in its own frame after
// getTeachers has returned. The weak pointer lets the repository go away before the refresh
// starts, and in that case nothing runs.
QCoro::Task<> hybridTeacherBackgroundRefresh(std::weak_ptr<HybridTeacherRepository> weak, TeacherQueryParams params,
                                             std::function<void(QString)> syncSchool, QString schoolId)
{
    // The locked pointer is held until the end and keeps the repository alive across the awaited
    // cloud read.
    const auto self = weak.lock();
    if (!self) {
        co_return;
    }
    const auto result = co_await self->refreshFromCloud(params);
    // The school sync is started even when the list refresh failed. The failure is raised only
    // afterwards, so throwing earlier would skip the sync.
    if (!schoolId.isEmpty() && syncSchool) {
        syncSchool(schoolId);
    }
    if (!result) {
        throw std::runtime_error(result.error().message().toStdString());
    }
}

} // namespace

HybridTeacherRepository::HybridTeacherRepository(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// Without a connectivity service the repository behaves as offline: reads stay local and writes
// are queued.
bool HybridTeacherRepository::online() const
{
    return m_c.connectivity && m_c.connectivity->isOnline();
}

const QString &HybridTeacherRepository::schoolId() const
{
    return m_c.cloud->schoolId();
}

// Builds the stored row: a few columns copied out for searching and state, with the full record
// under "payload". Such columns have to follow the payload, so a changed record should be stored
// through here and not patched in place.
Json HybridTeacherRepository::teacherLocalRow(const Json &payload, const QString &schoolId, bool dirty)
{
    const auto value = [&payload](const char *key) -> Json {
        const auto it = payload.find(key);
        return it == payload.end() ? Json(nullptr) : *it;
    };
    // A missing or null flag takes the fallback, so a record that says nothing about itself is
    // active and not archived.
    const auto flag = [&payload](const char *key, bool fallback) {
        const auto it = payload.find(key);
        return it == payload.end() || it->is_null() ? fallback : EntityJsonCodec::asBool(*it);
    };
    const auto textOrNull = [&value](const char *key) -> Json {
        const Json stored = value(key);
        return stored.is_null() ? Json(nullptr) : hybridTeacherText(EntityJsonCodec::asString(stored));
    };
    const QString firstName = EntityJsonCodec::asString(value("firstName"));
    const QString lastName = EntityJsonCodec::asString(value("lastName"));
    const QString payloadSchool = EntityJsonCodec::asString(value("schoolId"));
    Json row = Json::object();
    row["id"] = value("id");
    // The record's own school wins, and the repository's school fills in only when the record has
    // none. localTeacher later compares this column with the current school.
    row["schoolId"] = hybridTeacherText(payloadSchool.isEmpty() ? schoolId : payloadSchool);
    // Trimming removes the joining space when one part is empty: no first name and "Rao" gives
    // "Rao", not " Rao".
    row["name"] = hybridTeacherText((firstName + QLatin1Char(' ') + lastName).trimmed());
    row["firstName"] = hybridTeacherText(firstName);
    row["lastName"] = hybridTeacherText(lastName);
    // The column is called employeeCode while the record calls the same value employeeId. The
    // local search in localTeachers looks for the column name.
    row["employeeCode"] = textOrNull("employeeId");
    row["department"] = textOrNull("department");
    row["active"] = flag("active", true);
    row["archived"] = flag("archived", false);
    row["dirty"] = dirty;
    row["syncStatus"] = dirty ? "pending" : "synced";
    row["payload"] = payload;
    const Json updated = value("updatedAt");
    // An update time already in the record is kept, so storing a cloud copy does not make it look
    // newer. The current time is used only when the record has no text there.
    row["updatedAt"] = updated.is_string() ? updated : hybridTeacherText(Timestamp::now().toLocalIso());
    return row;
}

// ---- reads ----

QCoro::Task<Result<std::vector<Teacher>>> HybridTeacherRepository::localTeachers(TeacherQueryParams params)
{
    const QString school = schoolId();
    if (school.isEmpty()) {
        co_return fail(ServerFailure(kTeacherNoSchool));
    }
    try {
        if (m_c.cache && hybridTeacherCacheable(params)) {
            // The cached list answers only the query it was filled for.
            const auto cached = co_await m_c.cache->getJson(hybridTeacherCacheKey(school));
            if (cached && cached->is_object() && cached->value("query", std::string()) == params.toString().toStdString()) {
                const auto list = cached->find("teachers");
                // An empty cached list is not taken as an answer. The read goes on to the table,
                // which may have gained rows since.
                if (list != cached->end() && list->is_array() && !list->empty()) {
                    std::vector<Teacher> teachers;
                    for (const Json &payload : *list) {
                        teachers.push_back(hybridTeacherFromMap(payload));
                    }
                    co_return teachers;
                }
            }
        }
        database::LocalQuery local;
        local.schoolId = school;
        local.search = params.searchQuery;
        local.searchFields = {QStringLiteral("name"), QStringLiteral("employeeCode"), QStringLiteral("firstName"),
                              QStringLiteral("lastName")};
        // "archived" is read from the record itself (below): rows that the sync manager downloads carry it
        // only when the cloud document does, and a teacher without it is not archived.
        // The stored rows are shared, not copied.
        const auto rows = co_await m_c.localDb->queryRows(LocalEntityType::teacher, local);
        std::vector<Teacher> teachers;
        teachers.reserve(rows.size());
        Json scratch;
        for (const auto &stored : rows) {
            const Json &row = stored->jsonView(scratch);
            // Each row has its own catch, so one unreadable record is logged and left out while
            // the rest of the list still loads. The outer catch would turn it into a failure of
            // the whole read.
            try {
                teachers.push_back(TeacherDto::fromJson(EntityJsonCodec::domainMap(row)).toDomain());
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[TeacherRepository] skipping malformed local teacher ")
                        + EntityJsonCodec::asString(row.value("id", Json())) + QStringLiteral(": ")
                        + QString::fromUtf8(error.what());
            }
        }
        // The table query narrows by school and search text only. The remaining conditions, the
        // archived choice among them, and the paging are applied here to the decoded teachers.
        co_return teacherQueryPage(std::move(teachers), params, TeacherSearchFields::local);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Writes a cloud list into the table and then rebuilds the cached list from the table. Dirty rows
// are left out of the write, so the rebuilt list shows the local version of those teachers.
QCoro::Task<> HybridTeacherRepository::storeCloudList(TeacherQueryParams params, std::vector<Teacher> teachers)
{
    const QString school = schoolId();
    if (school.isEmpty()) {
        co_return;
    }
    std::vector<Json> rows;
    for (const Teacher &teacher : teachers) {
        const Json payload = hybridTeacherPayload(teacher);
        // A row with a change not yet uploaded keeps it: the cloud copy does not overwrite it.
        if (hybridTeacherRowIsDirty(m_c.localDb->store().rowNow(LocalEntityType::teacher, teacher.id))) {
            continue;
        }
        rows.push_back(teacherLocalRow(payload, school, false));
    }
    co_await m_c.localDb->putAllNormalized(LocalEntityType::teacher, std::move(rows));
    if (!m_c.cache || !hybridTeacherCacheable(params)) {
        co_return;
    }
    // The entry answers later reads in place of the local table, so it holds what the table answers now: the
    // back end's copies and this desktop's teachers not uploaded yet, never the back end's list alone.
    co_await m_c.cache->invalidate(hybridTeacherCacheKey(school));
    const auto local = co_await localTeachers(params);
    if (!local) {
        co_return;
    }
    Json payloads = Json::array();
    for (const Teacher &teacher : *local) {
        payloads.push_back(hybridTeacherPayload(teacher));
    }
    Json entry = Json::object();
    // The query text is stored next to the list because localTeachers compares it before using the
    // entry. A different sort or filter that changes this text therefore misses and goes to the
    // table.
    entry["query"] = params.toString().toStdString();
    entry["teachers"] = std::move(payloads);
    co_await m_c.cache->putJson(hybridTeacherCacheKey(school), std::move(entry));
}

QCoro::Task<Result<std::vector<Teacher>>> HybridTeacherRepository::refreshFromCloud(TeacherQueryParams params)
{
    auto result = co_await m_c.cloud->getTeachers(params);
    // The local side is touched only after a successful cloud read. On failure the table and the
    // cache keep what they had, and the error goes back to the caller.
    if (result) {
        co_await storeCloudList(params, *result);
    }
    co_return result;
}

QCoro::Task<Result<std::vector<Teacher>>> HybridTeacherRepository::getTeachers(TeacherQueryParams params)
{
    auto local = co_await localTeachers(params);
    // Offline, the local outcome is final, whether it is a list, an empty list or a failure.
    if (!online()) {
        co_return local;
    }
    // The caller gets the local list at once, and what the refresh brings shows up in a later
    // read. The weak pointer handed over means that the pending refresh does not prolong the
    // repository's life.
    if (local && !local->empty()) {
        hybrid::HybridReadPolicy::silentRefresh(
            std::bind(hybridTeacherBackgroundRefresh, weak_from_this(), params, m_c.syncSchool, schoolId()));
        co_return local;
    }
    // Nothing local: the cloud read is awaited (once; a second read in the background would fetch the same).
    auto cloud = co_await refreshFromCloud(params);
    if (!schoolId().isEmpty() && m_c.syncSchool) {
        m_c.syncSchool(schoolId());
    }
    co_return cloud;
}

QCoro::Task<Result<Teacher>> HybridTeacherRepository::localTeacher(QString id)
{
    const auto row = co_await m_c.localDb->getById(LocalEntityType::teacher, id);
    // A read by id answers only a live row of this repository's school.
    if (!row || row->value("deletedAt", Json()).is_string() || schoolId().isEmpty()
        || EntityJsonCodec::asString(row->value("schoolId", Json())) != schoolId()) {
        co_return fail(GenericFailure(kTeacherNotFound));
    }
    co_return TeacherDto::fromJson(EntityJsonCodec::domainMap(*row)).toDomain();
}

QCoro::Task<Result<Teacher>> HybridTeacherRepository::getTeacherById(QString id)
{
    try {
        if (online()) {
            auto cloud = co_await m_c.cloud->getTeacherById(id);
            if (cloud) {
                // The local row is replaced only when it has no waiting change, as in
                // storeCloudList.
                if (!hybridTeacherRowIsDirty(m_c.localDb->store().rowNow(LocalEntityType::teacher, id))) {
                    co_await writeRow(*cloud, false);
                }
                co_return cloud;
            }
        }
        // Reached when offline and also when the cloud read failed, so a teacher held locally can
        // still be opened while the back end does not answer.
        co_return co_await localTeacher(id);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// ---- writes ----

QCoro::Task<> HybridTeacherRepository::writeRow(Teacher teacher, bool dirty)
{
    co_await m_c.localDb->putNormalized(LocalEntityType::teacher, teacherLocalRow(hybridTeacherPayload(teacher), schoolId(), dirty));
}

// Drops this school's cached list after a write. Without it, localTeachers would go on answering
// from the entry made before the change.
QCoro::Task<> HybridTeacherRepository::invalidate()
{
    const QString school = schoolId();
    if (!m_c.cache || school.isEmpty()) {
        co_return;
    }
    co_await m_c.cache->invalidate(hybridTeacherCacheKey(school));
}

// Puts one teacher change in the upload queue under the current school. The base values are the
// fields' values before the edit, and only updates pass them. Deletes are queued with priority 2,
// inserts and edits with 3, and archive changes with 4.
QCoro::Task<> HybridTeacherRepository::enqueue(QString id, QString operation, Json payload, int priority,
                                               std::optional<Json> baseValues)
{
    sync::SyncQueueStore::Enqueue item;
    item.entityId = id;
    item.entityType = QStringLiteral("teacher");
    item.operation = operation;
    item.payload = std::move(payload);
    item.priority = priority;
    item.schoolId = schoolId();
    item.baseValues = std::move(baseValues);
    co_await m_c.queue->enqueue(item);
}

QCoro::Task<Result<Teacher>> HybridTeacherRepository::createTeacher(Teacher teacher)
{
    try {
        if (schoolId().isEmpty()) {
            co_return fail(ServerFailure(kTeacherCreateNoSchool));
        }
        // Online, the cloud's answer is final: a failed create is returned as it is and not
        // queued, so nothing is stored locally for it. The row is written from the returned
        // teacher, which carries what the back end filled in.
        if (online()) {
            auto cloud = co_await m_c.cloud->createTeacher(teacher);
            if (cloud) {
                co_await writeRow(*cloud, false);
                co_await invalidate();
            }
            co_return cloud;
        }
        // Offline there is no back end to give an id, so one is made here. The local row and the
        // queue entry must share it, and an id the caller already set is kept.
        if (teacher.id.isEmpty()) {
            teacher.id = IdGenerator::instance().uuidV4();
        }
        const QDateTime now = Clock::instance().now();
        teacher.createdAt = now;
        teacher.updatedAt = now;
        Json payload = hybridTeacherPayload(teacher);
        // The row is stored as dirty before the change is queued, so from this point a cloud
        // refresh leaves it alone.
        co_await m_c.localDb->putNormalized(LocalEntityType::teacher, teacherLocalRow(payload, schoolId(), true));
        payload["schoolId"] = schoolId().toStdString();
        co_await enqueue(teacher.id, QStringLiteral("INSERT"), std::move(payload), 3);
        co_await invalidate();
        co_return teacher;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Passes no opened copy, so writeEdit falls back to the copy in the local store as the starting
// point of the edit.
QCoro::Task<Result<Teacher>> HybridTeacherRepository::updateTeacher(Teacher teacher)
{
    return writeEdit(std::nullopt, std::move(teacher));
}

QCoro::Task<Result<Teacher>> HybridTeacherRepository::updateTeacherFrom(Teacher opened, Teacher edited)
{
    return writeEdit(std::move(opened), std::move(edited));
}

// The shared path of both update calls. The copy the edit started from travels with the new
// values, so that the two can be compared and only what the user changed is sent on.
QCoro::Task<Result<Teacher>> HybridTeacherRepository::writeEdit(std::optional<Teacher> opened, Teacher teacher)
{
    try {
        if (online()) {
            // Without the copy the edit was made from, it was made from this desk's copy.
            if (!opened) {
                if (auto local = co_await localTeacher(teacher.id)) {
                    opened = *local;
                }
            }
            // Starts as a failure only because a result needs some value; one of the two calls
            // below replaces it.
            Result<Teacher> cloud = fail(GenericFailure(kTeacherNotFound));
            if (opened) {
                cloud = co_await m_c.cloud->updateTeacherFrom(*opened, teacher);
            } else {
                cloud = co_await m_c.cloud->updateTeacher(teacher);
            }
            if (cloud) {
                co_await writeRow(*cloud, false);
                co_await invalidate();
            }
            co_return cloud;
        }
        // Offline, only a teacher of this school that the local store holds is changed.
        const auto existing = co_await localTeacher(teacher.id);
        if (!existing) {
            co_return fail(existing.error());
        }
        // Stamped before the record is turned into JSON, because the new time is read back from
        // that JSON further down.
        teacher.updatedAt = Clock::instance().now();
        const Json edited = hybridTeacherPayload(teacher);
        // Weighed against this desk's copy as it is now: a field changed both here and there refuses the save; the
        // copy keeps what it holds beside the changed fields, which the queue carries with their values before.
        std::optional<Json> openedRecord;
        if (opened) {
            openedRecord = hybridTeacherPayload(*opened);
        }
        auto change = sync::weighHeldChange(openedRecord, edited, hybridTeacherPayload(*existing), QStringLiteral("teacher"));
        // A refused change returns before anything is written, so the local row and the queue stay
        // as they were.
        if (!change) {
            co_return fail(change.error());
        }
        Json payload = std::move(change->record);
        Json bases = std::move(change->baseValues);
        // The weighed record is built on the held copy, so the new update time and the id are set
        // on it explicitly before it is stored.
        payload["updatedAt"] = edited["updatedAt"];
        payload["id"] = teacher.id.toStdString();
        co_await m_c.localDb->putNormalized(LocalEntityType::teacher, teacherLocalRow(payload, schoolId(), true));
        payload["schoolId"] = schoolId().toStdString();
        co_await enqueue(teacher.id, QStringLiteral("UPDATE"), payload, 3, std::move(bases));
        co_await invalidate();
        // The caller gets the merged record and not its own input, so fields that changed here
        // since the form was opened are included.
        co_return hybridTeacherFromMap(payload);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// The shared path of archive and restore. Online it calls the matching cloud operation, and
// offline it queues an ordinary update holding the flag.
QCoro::Task<Result<void>> HybridTeacherRepository::setArchived(QString id, bool archived)
{
    try {
        if (online()) {
            Result<void> cloud;
            if (archived) {
                cloud = co_await m_c.cloud->archiveTeacher(id);
            } else {
                cloud = co_await m_c.cloud->restoreTeacher(id);
            }
            if (cloud) {
                auto teacher = co_await getTeacherById(id);
                if (teacher) {
                    // The flag is set by hand because the read above can fall back to the local
                    // row, which may still hold the old value. If that read fails too, the cloud's
                    // success is still returned and the local row is left as it was.
                    teacher->archived = archived;
                    co_await writeRow(*teacher, false);
                    co_await invalidate();
                }
            }
            co_return cloud;
        }
        auto teacher = co_await getTeacherById(id);
        if (!teacher) {
            co_return fail(teacher.error());
        }
        // The change is the flag alone, with its value before: what another desk changed meanwhile is kept.
        const Json held = hybridTeacherPayload(*teacher);
        // Starting from an exact copy makes the flag the only possible difference. The update time
        // is stamped after the weighing for the same reason: set earlier, it would be a second
        // changed field.
        Json edited = held;
        edited["archived"] = archived;
        auto change = sync::weighHeldChange(std::nullopt, edited, held, QStringLiteral("teacher"));
        if (!change) {
            co_return fail(change.error());
        }
        teacher->updatedAt = Clock::instance().now();
        Json payload = std::move(change->record);
        payload["updatedAt"] = hybridTeacherPayload(*teacher)["updatedAt"];
        co_await m_c.localDb->putNormalized(LocalEntityType::teacher, teacherLocalRow(payload, schoolId(), true));
        payload["schoolId"] = schoolId().toStdString();
        co_await enqueue(teacher->id, QStringLiteral("UPDATE"), std::move(payload), 4, std::move(change->baseValues));
        co_await invalidate();
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HybridTeacherRepository::archiveTeacher(QString id)
{
    return setArchived(std::move(id), true);
}

QCoro::Task<Result<void>> HybridTeacherRepository::restoreTeacher(QString id)
{
    return setArchived(std::move(id), false);
}

QCoro::Task<Result<void>> HybridTeacherRepository::deleteTeacher(QString id)
{
    try {
        if (online()) {
            auto cloud = co_await m_c.cloud->deleteTeacher(id);
            if (cloud) {
                // With the cloud record gone there is nothing left to upload, so the local row is
                // removed outright. Offline, the row is only marked, and the queue entry carries
                // the deletion.
                co_await m_c.localDb->hardDelete(LocalEntityType::teacher, id);
                co_await invalidate();
            }
            co_return cloud;
        }
        // Checks that the teacher is live and belongs to this school before anything is marked. A
        // second offline delete of a row that already carries a deletion time ends here and queues
        // nothing.
        const auto existing = co_await localTeacher(id);
        if (!existing) {
            co_return fail(existing.error());
        }
        // Read before the soft delete, so the queued payload is the row as it stood before being
        // marked. If the row is gone by now, the id and the school alone are queued.
        const auto row = co_await m_c.localDb->getById(LocalEntityType::teacher, id);
        co_await m_c.localDb->softDelete(LocalEntityType::teacher, id);
        Json payload = row ? *row : Json {{"id", id.toStdString()}, {"schoolId", schoolId().toStdString()}};
        co_await enqueue(id, QStringLiteral("DELETE"), std::move(payload), 2);
        co_await invalidate();
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// One id after another; the first failure ends the run (the ids before it stay changed).
QCoro::Task<Result<void>> HybridTeacherRepository::bulkArchive(QStringList ids)
{
    for (const QString &id : ids) {
        auto outcome = co_await archiveTeacher(id);
        if (!outcome) {
            co_return outcome;
        }
    }
    co_return Result<void> {};
}

// Stops at the first failure like bulkArchive: with three ids and a failure on the second, the
// first stays restored and the third is not tried. An empty list succeeds.
QCoro::Task<Result<void>> HybridTeacherRepository::bulkRestore(QStringList ids)
{
    for (const QString &id : ids) {
        auto outcome = co_await restoreTeacher(id);
        if (!outcome) {
            co_return outcome;
        }
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> HybridTeacherRepository::bulkDelete(QStringList ids)
{
    for (const QString &id : ids) {
        // Each id goes through the full single delete, so a connection lost midway lets the later
        // ids take the offline path and be queued. Deletions made before a failure are not undone.
        auto outcome = co_await deleteTeacher(id);
        if (!outcome) {
            co_return outcome;
        }
    }
    co_return Result<void> {};
}

} // namespace veltra::teachers
