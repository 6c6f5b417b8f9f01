#include "features/attendance/data/hybrid_attendance_repository.h"

#include "core/cache/cache_keys.h"
#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/services/hybrid/record_json.h"
#include "core/sync/field_change.h"
#include "features/attendance/data/attendance_repository_impl.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <unordered_map>

namespace veltra::attendance {

using database::EntityJsonCodec;
using database::LocalEntityType;

namespace {

AttendanceRecord attendanceFromRow(const Json &row)
{
    if (const auto view = EntityJsonCodec::domainView(row)) {
        Json map = *view->map;
        map["id"] = view->id ? *view->id : Json(nullptr);
        return AttendanceRecord::fromJson(map);
    }
    return AttendanceRecord::fromJson(EntityJsonCodec::domainMap(row));
}

QString attendanceDayBucket(const QString &school, const QString &targetType, const QString &dateKey)
{
    return school + QChar(0x1f) + targetType + QChar(0x1f) + dateKey;
}

Json attendanceJson(const AttendanceRecord &record)
{
    return record.toJson();
}

} // namespace

// The row ids of the stored records of one school, target type and day, by person. A bucket is read from
// the table once and kept while the table changes only by this repository's own saves (the table's
// generation tells); any other change reads it again.
struct HybridAttendanceRepository::DayIndex
{
    struct Bucket
    {
        quint64 generation = 0;
        std::unordered_map<QString, QString> rowIdByTarget;
        // Every row of the day, newest first as the store answered.
        std::vector<QString> rowIds;
    };
    std::unordered_map<QString, Bucket> buckets;

    // The bucket of the school, target type and day, read again when the table changed otherwise.
    Bucket &bucket(const hybrid::OfflineFirstRecords &records, const QString &school, const QString &targetType,
                   const QString &dateKey)
    {
        Bucket &found = buckets[attendanceDayBucket(school, targetType, dateKey)];
        const quint64 generation = records.localDb().store().generation(LocalEntityType::attendance);
        if (found.generation == generation && generation != 0) {
            return found;
        }
        found.rowIdByTarget.clear();
        found.rowIds.clear();
        database::LocalQuery query;
        query.schoolId = school;
        query.filters.emplace_back(QStringLiteral("targetType"), json::fromQString(targetType));
        query.filters.emplace_back(QStringLiteral("dateKey"), json::fromQString(dateKey));
        Json scratch;
        for (const auto &stored : records.allRows(LocalEntityType::attendance, std::move(query))) {
            const QString id = QString::fromStdString(stored->id);
            const QString target = EntityJsonCodec::asString(stored->jsonView(scratch).value("studentId", Json()));
            // Newest first: the newest row of a person wins.
            found.rowIdByTarget.try_emplace(target, id);
            found.rowIds.push_back(id);
        }
        found.generation = generation;
        return found;
    }
};

HybridAttendanceRepository::HybridAttendanceRepository(std::shared_ptr<AttendanceRepositoryImpl> cloud,
                                                       hybrid::OfflineFirstServices services,
                                                       hybrid::RecordWriteGuard guard)
    : m_cloud(std::move(cloud))
    , m_records(std::move(services))
    , m_guard(std::move(guard))
    , m_days(std::make_unique<DayIndex>())
{
}

HybridAttendanceRepository::~HybridAttendanceRepository() = default;

Json HybridAttendanceRepository::localRow(const AttendanceRecord &record, bool dirty)
{
    Json row = Json::object();
    row["id"] = record.id.toStdString();
    row["schoolId"] = record.schoolId.toStdString();
    row["studentId"] = record.targetId.toStdString();
    row["targetType"] = record.targetType.toStdString();
    row["dateKey"] = record.dateKey().toStdString();
    row["status"] = attendanceStatusName(record.status).toStdString();
    row["classId"] = hybrid::record_json::textValue(record.classId);
    row["sectionId"] = hybrid::record_json::textValue(record.sectionId);
    row["dirty"] = dirty;
    row["syncStatus"] = dirty ? "pending" : "synced";
    row["payload"] = record.toJson();
    row["updatedAt"] = record.updatedAt ? hybrid::record_json::isoText(*record.updatedAt).toStdString()
                                        : Timestamp::now().toLocalIso().toStdString();
    return row;
}

QCoro::Task<Result<std::vector<AttendanceRecord>>> HybridAttendanceRepository::localRecords(AttendanceQueryParams params)
{
    try {
        const QString school = params.schoolId.value_or(QString()).trimmed();
        if (!school.isEmpty()) {
            // The entry answers only the query it was filled for.
            if (const auto cached = co_await m_records.cachedList(cache::CacheKeys::attendance, school, params.cacheKey())) {
                std::vector<AttendanceRecord> records;
                for (const Json &item : *cached) {
                    AttendanceRecord record = AttendanceRecord::fromJson(EntityJsonCodec::normalize(item));
                    if (params.matches(record)) {
                        records.push_back(std::move(record));
                    }
                }
                co_return records;
            }
        }
        if (!school.isEmpty() && params.date) {
            // A day of a school: the rows of the day's bucket, read once per day while the table changes
            // only by this repository's saves.
            const DayIndex::Bucket &bucket = m_days->bucket(m_records, school, params.targetType,
                                                            hybrid::record_json::dateKey(*params.date));
            const auto &store = m_records.localDb().store();
            std::vector<AttendanceRecord> records;
            Json scratch;
            for (const QString &id : bucket.rowIds) {
                const auto stored = store.storedRowNow(LocalEntityType::attendance, id);
                if (!stored || stored->deleted) {
                    continue;
                }
                AttendanceRecord record = attendanceFromRow(stored->jsonView(scratch));
                if (params.matches(record)) {
                    records.push_back(std::move(record));
                }
            }
            co_return records;
        }
        database::LocalQuery query;
        if (!school.isEmpty()) {
            query.schoolId = school;
        }
        query.filters.emplace_back(QStringLiteral("targetType"), json::fromQString(params.targetType));
        const auto given = [](const std::optional<QString> &value) { return value && !value->isEmpty(); };
        if (given(params.classId)) {
            query.filters.emplace_back(QStringLiteral("classId"), json::fromQString(*params.classId));
        }
        if (given(params.sectionId)) {
            query.filters.emplace_back(QStringLiteral("sectionId"), json::fromQString(*params.sectionId));
        }
        if (given(params.targetId)) {
            query.filters.emplace_back(QStringLiteral("studentId"), json::fromQString(*params.targetId));
        }
        if (params.date) {
            query.filters.emplace_back(QStringLiteral("dateKey"),
                                       json::fromQString(hybrid::record_json::dateKey(*params.date)));
        }
        std::vector<AttendanceRecord> records;
        Json scratch;
        for (const auto &stored : m_records.allRows(LocalEntityType::attendance, std::move(query))) {
            AttendanceRecord record = attendanceFromRow(stored->jsonView(scratch));
            if (params.matches(record)) {
                records.push_back(std::move(record));
            }
        }
        co_return records;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<> HybridAttendanceRepository::storeCloudList(AttendanceQueryParams params,
                                                         std::vector<AttendanceRecord> records)
{
    const QString school = params.schoolId.value_or(QString()).trimmed();
    if (school.isEmpty()) {
        co_return;
    }
    std::vector<Json> rows;
    for (const AttendanceRecord &record : records) {
        // A change not uploaded yet is kept: the cloud copy does not overwrite it.
        const auto stored = m_records.localDb().store().storedRowNow(LocalEntityType::attendance, record.id);
        if (stored) {
            Json scratch;
            if (stored->jsonView(scratch).value("dirty", false) == true) {
                continue;
            }
        }
        rows.push_back(localRow(record, false));
    }
    co_await m_records.localDb().putAllNormalized(LocalEntityType::attendance, std::move(rows));
    // Named first: a temporary inside a co_await expression is destroyed twice by this compiler.
    std::function<QCoro::Task<Result<std::vector<AttendanceRecord>>>()> local = [this, params]() {
        return localRecords(params);
    };
    co_await m_records.cacheLocalAnswer(cache::CacheKeys::attendance, school, params.cacheKey(), std::move(local));
}

QCoro::Task<Result<std::vector<AttendanceRecord>>> HybridAttendanceRepository::refreshFromCloud(AttendanceQueryParams params)
{
    auto fresh = co_await m_cloud->getRecords(params);
    if (fresh) {
        co_await storeCloudList(params, *fresh);
    }
    co_return fresh;
}

QCoro::Task<Result<std::vector<AttendanceRecord>>> HybridAttendanceRepository::getRecords(AttendanceQueryParams params)
{
    using List = std::vector<AttendanceRecord>;
    std::weak_ptr<HybridAttendanceRepository> weak = weak_from_this();
    hybrid::OfflineFirstRecords::ReadSteps<AttendanceRecord> steps;
    steps.local = [this, params]() { return localRecords(params); };
    steps.cloud = [cloud = m_cloud, params]() { return cloud->getRecords(params); };
    steps.store = [weak, params](List records) -> QCoro::Task<> {
        if (const auto self = weak.lock()) {
            co_await self->storeCloudList(params, std::move(records));
        }
    };
    co_return co_await m_records.read(std::move(steps));
}

QCoro::Task<std::optional<std::pair<QString, std::optional<QDateTime>>>>
HybridAttendanceRepository::storedDayRecord(AttendanceRecord record)
{
    using Found = std::optional<std::pair<QString, std::optional<QDateTime>>>;
    const auto &store = m_records.localDb().store();
    DayIndex::Bucket &bucket = m_days->bucket(m_records, record.schoolId, record.targetType, record.dateKey());
    if (const auto it = bucket.rowIdByTarget.find(record.targetId); it != bucket.rowIdByTarget.end()) {
        if (const auto stored = store.storedRowNow(LocalEntityType::attendance, it->second)) {
            Json scratch;
            const Json &row = stored->jsonView(scratch);
            std::optional<QDateTime> createdAt;
            try {
                createdAt = attendanceFromRow(row).createdAt;
            } catch (const std::exception &) {
            }
            co_return Found(std::pair {it->second, createdAt});
        }
    }
    if (m_records.online()) {
        const auto cloud = co_await m_cloud->findDayRecord(record);
        if (cloud && *cloud) {
            co_return Found(std::pair {(*cloud)->id, (*cloud)->createdAt});
        }
    }
    co_return Found();
}

QCoro::Task<Result<AttendanceRecord>> HybridAttendanceRepository::saveRecord(AttendanceRecord record)
{
    return writeMark(std::nullopt, std::move(record));
}

QCoro::Task<Result<AttendanceRecord>> HybridAttendanceRepository::saveRecordFrom(std::optional<AttendanceRecord> shown,
                                                                                AttendanceRecord record)
{
    if (!m_records.online()) {
        co_return co_await writeMark(std::optional<std::optional<AttendanceRecord>>(std::move(shown)), std::move(record));
    }
    if (const auto refusal = m_guard.refusal(record.schoolId)) {
        co_return fail(ServerFailure(*refusal));
    }
    // Online the mark goes to the back end at once, held to what the screen showed: a mark another desk gave the
    // person since refuses it with that mark. This desk's copy then holds the day as the back end does.
    auto saved = co_await m_cloud->saveRecordFrom(std::move(shown), std::move(record));
    if (saved) {
        hybrid::OfflineFirstRecords::Write write;
        write.table = LocalEntityType::attendance;
        write.rows.push_back(localRow(*saved, false));
        write.schoolId = saved->schoolId;
        write.cacheKey = cache::CacheKeys::attendance;
        co_await writeDay(std::move(write), *saved);
    }
    co_return saved;
}

QCoro::Task<Result<AttendanceRecord>> HybridAttendanceRepository::writeMark(
    std::optional<std::optional<AttendanceRecord>> shown, AttendanceRecord record)
{
    if (const auto refusal = m_guard.refusal(record.schoolId)) {
        co_return fail(ServerFailure(*refusal));
    }
    try {
        // The record of the person and day that this desktop holds (or, online, the back end), under its id:
        // an earlier version's record keeps its own. Otherwise the id is made of the person and day, so a
        // mark of the same person and day on another desktop, even offline, is the same record.
        const auto stored = co_await storedDayRecord(record);
        if (stored) {
            record.id = stored->first;
            if (!record.createdAt) {
                record.createdAt = stored->second;
            }
        } else {
            record.id = record.dayRecordId();
        }
        const QDateTime now = Clock::instance().now();
        if (!record.createdAt) {
            record.createdAt = now;
        }
        record.updatedAt = now;

        std::optional<Json> baseValues;
        bool firstMark = false;
        if (shown) {
            // The mark goes as what it changed since the screen showed the person's day, weighed against this
            // desk's copy as it is now (a download may have brought another desk's mark since): the queue carries
            // the changed fields with their values before, so the back end keeps a mark another desk gave first
            // and this desk is told.
            const Json opened = AttendanceRepositoryImpl::shownMark(*shown, record, &attendanceJson);
            const auto held = m_records.localDb().store().rowNow(LocalEntityType::attendance, record.id);
            const bool holds = sync::holdsLiveRecord(held);
            firstMark = !holds;
            auto weighed = sync::weighHeldEdit(opened, record.toJson(),
                                               holds ? EntityJsonCodec::domainMap(*held) : opened,
                                               QStringLiteral("attendance mark"));
            if (!weighed) {
                co_return fail(weighed.error());
            }
            record = AttendanceRecord::fromJson(weighed->record);
            baseValues = std::move(weighed->baseValues);
        }

        // An update, or this desk's first mark of the day weighed against none: another desktop may have written
        // the record of that person and day already, and the upload then meets that copy as a conflict instead of
        // writing over it unseen.
        const QString operation = firstMark ? QStringLiteral("INSERT") : QStringLiteral("UPDATE");
        // Named before it is awaited: a braced temporary inside a co_await is destroyed twice.
        auto write = hybrid::OfflineFirstRecords::Write::one(
            LocalEntityType::attendance, localRow(record, true),
            {.entityId = record.id, .entityType = QStringLiteral("attendance"), .operation = operation,
             .payload = record.toJson(), .priority = 2, .schoolId = record.schoolId,
             .baseValues = std::move(baseValues)},
            cache::CacheKeys::attendance);
        co_await writeDay(std::move(write), record);
        co_return record;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<> HybridAttendanceRepository::writeDay(hybrid::OfflineFirstRecords::Write write, AttendanceRecord record)
{
    // The write stores the row before its first wait: the day's bucket learns the row at once, and stays valid when
    // nothing else changed the table since it was read.
    const auto &store = m_records.localDb().store();
    DayIndex::Bucket &bucket = m_days->buckets[attendanceDayBucket(record.schoolId, record.targetType, record.dateKey())];
    const bool current = bucket.generation == store.generation(LocalEntityType::attendance);
    const bool known = store.storedRowNow(LocalEntityType::attendance, record.id) != nullptr;
    auto writing = m_records.write(std::move(write));
    if (current) {
        bucket.rowIdByTarget[record.targetId] = record.id;
        if (!known) {
            bucket.rowIds.insert(bucket.rowIds.begin(), record.id);
        }
        bucket.generation = store.generation(LocalEntityType::attendance);
    }
    co_await std::move(writing);
}

} // namespace veltra::attendance
