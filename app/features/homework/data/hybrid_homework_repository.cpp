/*
 * Keeps homework usable with or without a connection by pairing a local table and cached lists
 * with the cloud repository. A read hands m_records three steps: localHomeworks answers, the cloud
 * repository downloads, and storeCloudList folds the download back into the table and the cached
 * list. Creates, and updates made offline, become a dirty row plus a queue entry through
 * homeworkWrite. An update made online goes to the cloud first, and its answer then replaces the
 * local row as a clean copy. The dirty flag ties these paths together, because storeCloudList
 * passes over dirty rows.
 */
#include "features/homework/data/hybrid_homework_repository.h"

#include "core/cache/cache_keys.h"
#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/services/hybrid/record_json.h"
#include "core/sync/field_change.h"
#include "features/homework/data/homework_repository_impl.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

namespace veltra::homework {

using database::EntityJsonCodec;
using database::LocalEntityType;

namespace {

// The homework kept on this desk (dirty) and queued for upload: an update queued from an edit carries the fields
// it changed with their values before it.
hybrid::OfflineFirstRecords::Write homeworkWrite(const Homework &homework, const QString &operation,
                                                 std::optional<Json> baseValues = std::nullopt)
{
    // The row is marked dirty so that a later cloud download does not replace it. Without
    // baseValues, as when save calls this, the queue entry carries the homework alone, with no
    // earlier values beside it.
    return hybrid::OfflineFirstRecords::Write::one(
        LocalEntityType::homework, HybridHomeworkRepository::localRow(homework, true),
        {.entityId = homework.id, .entityType = QStringLiteral("homework"), .operation = operation,
         .payload = homework.toJson(), .priority = 3, .schoolId = homework.schoolId, .baseValues = std::move(baseValues)},
        cache::CacheKeys::homework);
}

} // namespace

// The cloud side is held as HomeworkRepositoryImpl and not as the interface, because writeEdit,
// which online updates call, is not an override.
HybridHomeworkRepository::HybridHomeworkRepository(std::shared_ptr<HomeworkRepositoryImpl> cloud,
                                                   hybrid::OfflineFirstServices services, hybrid::RecordWriteGuard guard)
    : m_cloud(std::move(cloud))
    , m_records(std::move(services))
    , m_guard(std::move(guard))
{
}

// Builds the table row: a few fields are repeated at the top level beside the full record in
// "payload". localHomeworks filters on the top-level classId and sectionId, and deleteHomework
// reads the top-level schoolId, so these must stay in step with the payload. The title is stored
// under both "name" and "title".
Json HybridHomeworkRepository::localRow(const Homework &homework, bool dirty)
{
    Json row = Json::object();
    row["id"] = homework.id.toStdString();
    row["schoolId"] = homework.schoolId.toStdString();
    row["name"] = homework.title.toStdString();
    row["title"] = homework.title.toStdString();
    row["classId"] = homework.classId.toStdString();
    row["sectionId"] = homework.sectionId.toStdString();
    row["subject"] = homework.subject.toStdString();
    row["dirty"] = dirty;
    row["syncStatus"] = dirty ? "pending" : "synced";
    row["payload"] = homework.toJson();
    // A homework with no updatedAt gets the current time in the row only; the payload still holds
    // what the homework itself said.
    row["updatedAt"] = homework.updatedAt ? hybrid::record_json::isoText(*homework.updatedAt).toStdString()
                                          : Timestamp::now().toLocalIso().toStdString();
    return row;
}

// Answers from the cached list of this exact query if there is one, otherwise from the table, and
// sorts both the same way. An exception while reading one record fails the whole list; the record
// is not skipped.
QCoro::Task<Result<std::vector<Homework>>> HybridHomeworkRepository::localHomeworks(HomeworkQuery query)
{
    try {
        std::vector<Homework> homeworks;
        // A cached list counts as an answer even when it holds no items, so the table is not
        // consulted in that case.
        if (const auto cached = co_await m_records.cachedList(cache::CacheKeys::homework, query.schoolId, query.cacheKey())) {
            for (const Json &item : *cached) {
                Homework homework = Homework::fromJson(EntityJsonCodec::normalize(item));
                if (query.matches(homework)) {
                    homeworks.push_back(std::move(homework));
                }
            }
        } else {
            database::LocalQuery local;
            local.schoolId = query.schoolId;
            for (const auto &[field, value] : {std::pair {"classId", query.classId}, std::pair {"sectionId", query.sectionId}}) {
                // An empty class or section means no filter, the same rule HomeworkQuery::matches
                // applies. The subject is not filtered here; the matches call below takes care of
                // it.
                if (value && !value->isEmpty()) {
                    local.filters.emplace_back(QString::fromLatin1(field), json::fromQString(*value));
                }
            }
            Json scratch;
            for (const auto &stored : m_records.allRows(LocalEntityType::homework, std::move(local))) {
                Homework homework = Homework::fromJson(EntityJsonCodec::domainMap(stored->jsonView(scratch)));
                if (query.matches(homework)) {
                    homeworks.push_back(std::move(homework));
                }
            }
        }
        HomeworkRepositoryImpl::sortNewestFirst(homeworks);
        co_return homeworks;
    } catch (const std::exception &error) {
        co_return fail(GenericFailure(QStringLiteral("Failed to load offline homeworks: ") + QString::fromUtf8(error.what())));
    }
}

// Runs as the store step of a read. It writes the downloaded homeworks as clean rows, then has the
// cached list of this query rebuilt from local data.
QCoro::Task<> HybridHomeworkRepository::storeCloudList(HomeworkQuery query, std::vector<Homework> homeworks)
{
    // Rows and cached lists are kept per school, so a query without a school stores nothing.
    if (query.schoolId.isEmpty()) {
        co_return;
    }
    std::vector<Json> rows;
    for (const Homework &homework : homeworks) {
        // A dirty row holds a change still waiting for upload. Writing the cloud copy over it
        // would lose that change on this desk, so the downloaded version is dropped for now.
        if (const auto stored = m_records.localDb().store().rowNow(LocalEntityType::homework, homework.id);
            stored && stored->value("dirty", false) == true) {
            continue;
        }
        rows.push_back(localRow(homework, false));
    }
    // Awaited before the list is cached, because the closure below goes through localHomeworks,
    // which reads these rows when it falls back to the table.
    co_await m_records.localDb().putAllNormalized(LocalEntityType::homework, std::move(rows));
    // Named first: a temporary inside a co_await expression is destroyed twice by this compiler.
    std::function<QCoro::Task<Result<std::vector<Homework>>>()> local = [this, query]() {
        return localHomeworks(query);
    };
    // What gets cached is the local answer and not the downloaded list, so homeworks skipped above
    // as dirty can appear with their local values.
    co_await m_records.cacheLocalAnswer(cache::CacheKeys::homework, query.schoolId, query.cacheKey(), std::move(local));
}

QCoro::Task<Result<std::vector<Homework>>> HybridHomeworkRepository::getHomeworks(HomeworkQuery query)
{
    // The store step may run after the repository's owner has let go of it. Locking the weak
    // pointer keeps the object alive while storing, or skips the step if it is gone. The
    // repository must be owned by a shared_ptr: otherwise the weak pointer is empty and downloads
    // are never stored.
    std::weak_ptr<HybridHomeworkRepository> weak = weak_from_this();
    hybrid::OfflineFirstRecords::ReadSteps<Homework> steps;
    steps.local = [this, query]() { return localHomeworks(query); };
    steps.cloud = [cloud = m_cloud, query]() { return cloud->getHomeworks(query); };
    steps.store = [weak, query](std::vector<Homework> homeworks) -> QCoro::Task<> {
        if (const auto self = weak.lock()) {
            co_await self->storeCloudList(query, std::move(homeworks));
        }
    };
    co_return co_await m_records.read(std::move(steps));
}

// Shared by createHomework and by offline updates of a homework that has no live local row. It
// completes the id and times, then writes the dirty row and the queue entry. An operation other
// than "INSERT" gets the update wording in its failures.
QCoro::Task<Result<Homework>> HybridHomeworkRepository::save(Homework homework, QString operation)
{
    const bool creating = operation == QLatin1String("INSERT");
    const char *prefix = creating ? "Failed to create homework: " : "Failed to update homework: ";
    if (const auto refusal = m_guard.refusal(homework.schoolId)) {
        co_return fail(GenericFailure(QString::fromLatin1(prefix) + *refusal));
    }
    try {
        // The id is made here, without asking the cloud, so the local row, the queue entry and the
        // returned homework all carry the same one.
        if (homework.id.isEmpty()) {
            homework.id = IdGenerator::instance().uuidV4();
        }
        const QDateTime now = Clock::instance().now();
        // A valid creation time is kept, while updatedAt is replaced on each save.
        if (!homework.createdAt.isValid()) {
            homework.createdAt = now;
        }
        homework.updatedAt = now;
        auto write = homeworkWrite(homework, operation);
        co_await m_records.write(std::move(write));
        co_return homework;
    } catch (const std::exception &error) {
        co_return fail(GenericFailure(QString::fromLatin1(prefix) + QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Homework>> HybridHomeworkRepository::createHomework(Homework homework)
{
    return save(std::move(homework), QStringLiteral("INSERT"));
}

// No opened copy is known here, so writeEdit falls back to the local row, if there is a live one,
// as the starting point when online.
QCoro::Task<Result<Homework>> HybridHomeworkRepository::updateHomework(Homework homework)
{
    return writeEdit(std::nullopt, std::move(homework));
}

QCoro::Task<Result<Homework>> HybridHomeworkRepository::updateHomeworkFrom(Homework opened, Homework edited)
{
    return writeEdit(std::move(opened), std::move(edited));
}

// Takes one of three paths. Online, the cloud weighs the edit and the local row follows its
// answer. Offline without a live local row, the whole homework is queued through save. Offline
// with one, the edit is weighed against that row and only then queued.
QCoro::Task<Result<Homework>> HybridHomeworkRepository::writeEdit(std::optional<Homework> opened, Homework homework)
{
    if (const auto refusal = m_guard.refusal(homework.schoolId)) {
        co_return fail(GenericFailure(QStringLiteral("Failed to update homework: ") + *refusal));
    }
    try {
        const auto stored = m_records.localDb().store().rowNow(LocalEntityType::homework, homework.id);
        const bool held = sync::holdsLiveRecord(stored);
        if (m_records.online()) {
            // Without the copy the edit was made from, it was made from this desk's copy.
            if (!opened && held) {
                opened = Homework::fromJson(EntityJsonCodec::domainMap(*stored));
            }
            auto cloud = co_await m_cloud->writeEdit(std::move(opened), homework);
            // A cloud failure is returned as it is: the local row stays untouched and nothing is
            // queued. On success the row takes the cloud's version, marked as synced, and the
            // school's cached lists are dropped so that the next read does not answer with the old
            // homework.
            if (cloud) {
                co_await m_records.localDb().put(LocalEntityType::homework, localRow(*cloud, false));
                co_await m_records.dropList(cache::CacheKeys::homework, cloud->schoolId);
            }
            co_return cloud;
        }
        if (!held) {
            co_return co_await save(std::move(homework), QStringLiteral("UPDATE"));
        }
        // Offline: weighed against this desk's copy as it is now (a download may have changed it since the form
        // opened); the queue carries the fields the edit changed with their values before it.
        homework.updatedAt = Clock::instance().now();
        // The new updatedAt is set before this call, so it is already part of the JSON being
        // weighed.
        auto weighed = sync::weighHeldEdit(opened ? std::optional<Json>(opened->toJson()) : std::nullopt,
                                           homework.toJson(), EntityJsonCodec::domainMap(*stored),
                                           QStringLiteral("homework"));
        // The weighing error goes to the caller unchanged, and neither the row nor the queue has
        // been written at this point.
        if (!weighed) {
            co_return fail(weighed.error());
        }
        // From here on the weighed record counts, not the form's homework: it is what gets stored,
        // queued and returned.
        const Homework saved = Homework::fromJson(weighed->record);
        auto write = homeworkWrite(saved, QStringLiteral("UPDATE"), std::move(weighed->baseValues));
        co_await m_records.write(std::move(write));
        co_return saved;
    } catch (const std::exception &error) {
        co_return fail(GenericFailure(QStringLiteral("Failed to update homework: ") + QString::fromUtf8(error.what())));
    }
}

// Only the id is known, so the guard is asked whether someone is signed in, not whether this
// school may be written.
QCoro::Task<Result<void>> HybridHomeworkRepository::deleteHomework(QString id)
{
    if (!m_guard.signedIn || !m_guard.signedIn()) {
        co_return fail(GenericFailure(QStringLiteral("Failed to delete homework: ") + hybrid::kRecordNotAuthenticated));
    }
    try {
        const auto stored = m_records.localDb().store().rowNow(LocalEntityType::homework, id);
        // With a local row, the queue entry carries that row and its school. Without one it
        // carries just {"id": ...} and an empty school id, so a homework this desk never stored
        // can still be deleted.
        sync::SyncQueueStore::Enqueue item {.entityId = id, .entityType = QStringLiteral("homework"),
                                            .operation = QStringLiteral("DELETE"),
                                            .payload = stored ? *stored : Json {{"id", id.toStdString()}},
                                            .priority = 2,
                                            .schoolId = stored ? EntityJsonCodec::asString(stored->value("schoolId", Json())) : QString()};
        co_await m_records.remove(LocalEntityType::homework, id, std::move(item), cache::CacheKeys::homework);
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(GenericFailure(QStringLiteral("Failed to delete homework: ") + QString::fromUtf8(error.what())));
    }
}

// Submissions are not kept locally. Being offline and a failed cloud call both come back as a
// successful empty list, so callers cannot tell either from a homework without submissions.
QCoro::Task<Result<std::vector<HomeworkSubmission>>> HybridHomeworkRepository::getSubmissions(
    QString schoolId, std::optional<QString> homeworkId, std::optional<QString> studentId)
{
    if (!m_records.online()) {
        co_return std::vector<HomeworkSubmission> {};
    }
    auto cloud = co_await m_cloud->getSubmissions(std::move(schoolId), std::move(homeworkId), std::move(studentId));
    if (!cloud) {
        co_return std::vector<HomeworkSubmission> {};
    }
    co_return cloud;
}

// Marks are not queued: offline the call fails at once and nothing is kept for later, so the
// caller has to repeat it when connected.
QCoro::Task<Result<void>> HybridHomeworkRepository::markSubmission(HomeworkSubmission submission)
{
    if (!m_records.online()) {
        co_return fail(GenericFailure(kMarkingNeedsConnection));
    }
    co_return co_await m_cloud->markSubmission(std::move(submission));
}

QCoro::Task<Result<void>> HybridHomeworkRepository::markSubmissionFrom(std::optional<HomeworkSubmission> opened,
                                                                      HomeworkSubmission edited)
{
    if (!m_records.online()) {
        co_return fail(GenericFailure(kMarkingNeedsConnection));
    }
    co_return co_await m_cloud->markSubmissionFrom(std::move(opened), std::move(edited));
}

QCoro::Task<Result<QString>> HybridHomeworkRepository::uploadFile(QString storagePath, QString localFile)
{
    if (!m_records.online()) {
        co_return fail(GenericFailure(kUploadNeedsConnection));
    }
    co_return co_await m_cloud->uploadFile(std::move(storagePath), std::move(localFile));
}

} // namespace veltra::homework
