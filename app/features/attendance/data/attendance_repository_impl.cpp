#include "features/attendance/data/attendance_repository_impl.h"

#include "core/database/entity_json_codec.h"
#include "core/sync/field_change.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/record_catalogue.h"

#include <nlohmann/json.hpp>

namespace veltra::attendance {

namespace {

const QString kAttendanceCollection = QStringLiteral("attendance");

Json attendanceStamp(const std::optional<QDateTime> &dateTime)
{
    return dateTime ? platform::cloud::timestampValue(Timestamp::fromDateTime(*dateTime)) : Json(nullptr);
}

} // namespace

AttendanceRepositoryImpl::AttendanceRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents,
                                                   hybrid::RecordWriteGuard guard)
    : m_documents(std::move(documents))
    , m_guard(std::move(guard))
{
}

Json AttendanceRepositoryImpl::cloudDocument(const AttendanceRecord &record)
{
    Json document = record.toJson();
    document.erase("id");
    document["date"] = attendanceStamp(record.date);
    document["createdAt"] = attendanceStamp(record.createdAt);
    document["updatedAt"] = attendanceStamp(record.updatedAt);
    return document;
}

AttendanceRecord AttendanceRepositoryImpl::fromDocument(const platform::DocumentSnapshot &document)
{
    return AttendanceRecord::fromJson(database::EntityJsonCodec::fromFirestoreData(document.data, document.id));
}

QCoro::Task<Result<std::vector<AttendanceRecord>>> AttendanceRepositoryImpl::getRecords(AttendanceQueryParams params)
{
    try {
        platform::Query query(kAttendanceCollection);
        const QString school = params.schoolId.value_or(QString()).trimmed();
        if (!school.isEmpty()) {
            query = query.whereEqualTo(QStringLiteral("schoolId"), school.toStdString());
        }
        if (params.targetId && !params.targetId->isEmpty()) {
            query = query.whereEqualTo(QStringLiteral("targetId"), params.targetId->toStdString());
        }
        if (!params.targetType.isEmpty()) {
            query = query.whereEqualTo(QStringLiteral("targetType"), params.targetType.toStdString());
        }
        // The day as the stored "date" holds it (a store time stamp): the bounds come from the catalogue.
        if (params.date && params.date->isValid()) {
            const QDate day = params.date->date();
            query = platform::RecordCatalogue::standard().withinDays(std::move(query), QStringLiteral("date"), day,
                                                                     day.addDays(1));
        }
        const auto snapshot = co_await m_documents->runQuery(query);
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        std::vector<AttendanceRecord> records;
        for (const auto &document : snapshot->docs) {
            AttendanceRecord record = fromDocument(document);
            if (params.matches(record)) {
                records.push_back(std::move(record));
            }
        }
        co_return records;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<std::optional<AttendanceRecord>>> AttendanceRepositoryImpl::findDayRecord(AttendanceRecord record)
{
    AttendanceQueryParams params;
    params.schoolId = record.schoolId;
    params.targetType = record.targetType;
    params.targetId = record.targetId;
    params.date = record.date;
    auto found = co_await getRecords(params);
    if (!found) {
        co_return fail(found.error());
    }
    if (found->empty()) {
        co_return std::optional<AttendanceRecord>();
    }
    co_return std::optional<AttendanceRecord>(found->front());
}

QCoro::Task<Result<AttendanceRecord>> AttendanceRepositoryImpl::saveRecord(AttendanceRecord record)
{
    // One record per person and day: a save for a day that has one replaces its mark.
    return writeMark(std::nullopt, std::move(record));
}

Json AttendanceRepositoryImpl::shownMark(const std::optional<AttendanceRecord> &shown, const AttendanceRecord &record,
                                         Json (*form)(const AttendanceRecord &))
{
    if (shown) {
        Json opened = form(*shown);
        opened["id"] = record.id.toStdString();
        return opened;
    }
    Json opened = form(record);
    opened["status"] = nullptr;
    opened["notes"] = nullptr;
    return opened;
}

QCoro::Task<Result<AttendanceRecord>> AttendanceRepositoryImpl::saveRecordFrom(std::optional<AttendanceRecord> shown,
                                                                              AttendanceRecord record)
{
    return writeMark(std::optional<std::optional<AttendanceRecord>>(std::move(shown)), std::move(record));
}

QCoro::Task<Result<AttendanceRecord>> AttendanceRepositoryImpl::writeMark(
    std::optional<std::optional<AttendanceRecord>> shown, AttendanceRecord record)
{
    if (const auto refusal = m_guard.refusal(record.schoolId)) {
        co_return fail(ServerFailure(*refusal));
    }
    try {
        const QDateTime now = Clock::instance().now();
        record.updatedAt = now;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto stored = co_await findDayRecord(record);
            if (!stored) {
                co_return fail(stored.error());
            }
            if (*stored) {
                // The person's day has a record: the mark goes as what it changed since the screen showed it.
                record.id = (*stored)->id;
                if (!record.createdAt) {
                    record.createdAt = (*stored)->createdAt;
                }
                sync::OnlineFieldChange change;
                change.documents = m_documents;
                change.path = kAttendanceCollection + QLatin1Char('/') + record.id;
                change.what = QStringLiteral("attendance mark");
                if (shown) {
                    change.opened = shownMark(*shown, record, &cloudDocument);
                }
                change.edited = cloudDocument(record);
                change.schoolId = record.schoolId;
                change.notFound = ServerFailure(QStringLiteral("This attendance mark was deleted on another desk."));
                const auto written = co_await sync::writeFieldChange(std::move(change));
                if (!written) {
                    co_return fail(written.error());
                }
                AttendanceRecord saved = AttendanceRecord::fromJson(
                    database::EntityJsonCodec::fromFirestoreData(written->document, record.id));
                saved.updatedAt = now;
                co_return saved;
            }
            // The first mark of the person and day, under the id made of them: written only while no desk has
            // written it (another desk's first mark in between is weighed on the next try).
            record.id = record.dayRecordId();
            if (!record.createdAt) {
                record.createdAt = now;
            }
            Json document = cloudDocument(record);
            document[platform::documentsemantics::kSyncRevisionField] = IdGenerator::instance().uuidV4().toStdString();
            platform::WriteOperation write;
            write.kind = platform::WriteOperation::Kind::Set;
            write.path = kAttendanceCollection + QLatin1Char('/') + record.id;
            write.data = std::move(document);
            write.precondition = platform::WritePrecondition {false, QString(), Json()};
            platform::WriteBatch batch;
            batch.write(std::move(write));
            const auto committed = co_await m_documents->commit(std::move(batch));
            if (committed) {
                co_return record;
            }
            if (!committed.error().is("failed-precondition")) {
                co_return fail(ServerFailure(committed.error().toString()));
            }
        }
        co_return fail(ServerFailure(QStringLiteral("This attendance mark is being changed on another desk. Try again.")));
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::attendance
