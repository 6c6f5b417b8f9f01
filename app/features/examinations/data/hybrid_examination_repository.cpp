/*
 * Keeps examinations and student marks usable without a connection by setting a table of local
 * rows in front of the cloud repository. Both kinds of record share the result table and are told
 * apart by their "kind" field and by the prefix of the row id. Reads hand m_records a local, a
 * cloud and a store step; most writes become a dirty row together with a queue item, while an
 * examination edited online goes to the cloud first and is stored clean afterwards. The dirty flag
 * ties the two directions together: a downloaded record does not replace a row whose edit is still
 * unsent. Rights, limits and conflicts are checked before a save writes anything.
 */
#include "features/examinations/data/hybrid_examination_repository.h"

#include "core/cache/cache_keys.h"
#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/services/hybrid/record_json.h"
#include "core/sync/conflict_resolver_strategy.h"
#include "core/sync/field_change.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/record_catalogue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace veltra::examinations {

using database::EntityJsonCodec;
using database::LocalEntityType;

namespace {

// The record map of a row: its payload, normalised, whose own "id" is the record id (rows carry a prefix).
Json examRecordMap(const Json &row)
{
    // The callers rely on this throw and run inside a try block. The list readers turn it into a
    // failure of the whole read, while heldMark goes on to its next candidate id.
    const auto payload = row.find("payload");
    if (payload == row.end() || !payload->is_object()) {
        throw std::invalid_argument("row without payload");
    }
    return EntityJsonCodec::isNormal(*payload) ? *payload : EntityJsonCodec::normalize(*payload);
}

bool examDirtyRow(const database::LocalDatabase &db, const QString &rowId)
{
    // No row, or a row without the "dirty" field, counts as not dirty, so a record downloaded for
    // the first time is stored.
    const auto stored = db.store().rowNow(LocalEntityType::result, rowId);
    return stored && stored->value("dirty", false) == true;
}

// Rows are written and queried through the same catalogue entry. A change to its prefix or kind
// would leave rows stored earlier out of reach of the lookups and filters below.
const platform::CatalogueEntry &examinationsEntry()
{
    return platform::RecordCatalogue::standard().at(QStringLiteral("examinations"));
}

const platform::CatalogueEntry &marksEntry()
{
    return platform::RecordCatalogue::standard().at(QStringLiteral("student_marks"));
}

// The examination kept on this desk (dirty) and queued for upload: an update queued from an edit carries the
// fields it changed with their values before it.
hybrid::OfflineFirstRecords::Write examinationWrite(const Examination &examination, const QString &operation,
                                                    std::optional<Json> baseValues = std::nullopt)
{
    // The row and the queue item carry the same transfer form of the examination, but the item has
    // the bare id and the row the prefixed one. Without base values, as for a creation or an
    // update of an examination this desk does not hold, the item names no earlier values to
    // compare with.
    auto write = hybrid::OfflineFirstRecords::Write::one(
        LocalEntityType::result, HybridExaminationRepository::examinationRow(examination, true),
        {.entityId = examination.id, .entityType = QStringLiteral("examination"), .operation = operation,
         .payload = examination.toTransferJson(), .priority = 3, .schoolId = examination.schoolId,
         .baseValues = std::move(baseValues)});
    write.tolerateLocalErrors = true;
    return write;
}

} // namespace

QString HybridExaminationRepository::examinationRowId(const QString &id)
{
    return examinationsEntry().idPrefix + id;
}

QString HybridExaminationRepository::markRowId(const QString &id)
{
    return marksEntry().idPrefix + id;
}

HybridExaminationRepository::HybridExaminationRepository(std::shared_ptr<ExaminationRepositoryImpl> cloud,
                                                         hybrid::OfflineFirstServices services,
                                                         hybrid::RecordWriteGuard guard, ExamActorResolver actor)
    : m_cloud(std::move(cloud))
    , m_records(std::move(services))
    , m_guard(std::move(guard))
    , m_actor(std::move(actor))
{
}

Json HybridExaminationRepository::examinationRow(const Examination &examination, bool dirty)
{
    // The fields beside the payload repeat parts of it so that a local query can filter on them
    // without opening the payload. They have to be set from the same record as the payload, or a
    // filter and the record it finds would disagree.
    Json row = Json::object();
    row["id"] = examinationRowId(examination.id).toStdString();
    row["schoolId"] = examination.schoolId.toStdString();
    row["kind"] = examinationsEntry().rowKind.toStdString();
    row["name"] = examination.name.toStdString();
    row["classId"] = examination.classId.toStdString();
    row["dirty"] = dirty;
    row["syncStatus"] = dirty ? "pending" : "synced";
    row["payload"] = examination.toTransferJson();
    // saveExamination sets createdAt but not updatedAt on a new examination, so a row made from
    // one without updatedAt takes the present time.
    row["updatedAt"] = examination.updatedAt ? hybrid::record_json::isoText(*examination.updatedAt).toStdString()
                                             : Timestamp::now().toLocalIso().toStdString();
    return row;
}

Json HybridExaminationRepository::markRow(const StudentMark &mark, bool dirty)
{
    // localMarks filters on "examId" and "studentId", so these must stand beside the payload. The
    // subject goes into "name", and localMarks compares it after decoding the payload instead.
    // Unlike an examination row, "updatedAt" here is the time the row was built, for downloaded
    // marks as well.
    Json row = Json::object();
    row["id"] = markRowId(mark.id).toStdString();
    row["schoolId"] = mark.schoolId.toStdString();
    row["kind"] = marksEntry().rowKind.toStdString();
    row["name"] = mark.subject.toStdString();
    row["examId"] = mark.examId.toStdString();
    row["studentId"] = mark.studentId.toStdString();
    row["dirty"] = dirty;
    row["syncStatus"] = dirty ? "pending" : "synced";
    row["payload"] = mark.toJson();
    row["updatedAt"] = Timestamp::now().toLocalIso().toStdString();
    return row;
}

// ---- reads ----

QCoro::Task<Result<std::vector<Examination>>> HybridExaminationRepository::localExaminations(QString schoolId,
                                                                                           std::optional<QString> classId,
                                                                                           std::optional<QString> term)
{
    try {
        // School and kind narrow the query; class and term are compared on the decoded record. An
        // empty class or term works like an absent one: class "7A" with term "" gives every term
        // of 7A.
        database::LocalQuery query;
        query.schoolId = schoolId;
        query.filters.emplace_back(QStringLiteral("kind"), json::fromQString(examinationsEntry().rowKind));
        std::vector<Examination> examinations;
        // One buffer serves all rows. Each record is decoded into its own Examination before the
        // next turn, so nothing kept refers to it.
        Json scratch;
        for (const auto &stored : m_records.allRows(LocalEntityType::result, std::move(query))) {
            Examination examination = Examination::fromJson(examRecordMap(stored->jsonView(scratch)));
            if ((classId && !classId->isEmpty() && examination.classId != *classId)
                || (term && !term->isEmpty() && examination.term != *term)) {
                continue;
            }
            examinations.push_back(std::move(examination));
        }
        co_return examinations;
    } catch (const std::exception &error) {
        co_return fail(UnknownFailure(QStringLiteral("Offline examinations: ") + QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<std::vector<StudentMark>>> HybridExaminationRepository::localMarks(QString schoolId,
                                                                                    std::optional<QString> examinationId,
                                                                                    std::optional<QString> studentId,
                                                                                    std::optional<QString> subject)
{
    try {
        database::LocalQuery query;
        query.schoolId = schoolId;
        query.filters.emplace_back(QStringLiteral("kind"), json::fromQString(marksEntry().rowKind));
        // The examination and the student filter as soon as they are present, even when empty,
        // whereas an empty subject means no filter. A caller wanting marks of all examinations
        // must therefore pass nullopt and not an empty string.
        if (examinationId) {
            query.filters.emplace_back(QStringLiteral("examId"), json::fromQString(*examinationId));
        }
        if (studentId) {
            query.filters.emplace_back(QStringLiteral("studentId"), json::fromQString(*studentId));
        }
        std::vector<StudentMark> marks;
        Json scratch;
        for (const auto &stored : m_records.allRows(LocalEntityType::result, std::move(query))) {
            StudentMark mark = StudentMark::fromJson(examRecordMap(stored->jsonView(scratch)));
            if (subject && !subject->isEmpty() && mark.subject != *subject) {
                continue;
            }
            marks.push_back(std::move(mark));
        }
        // The table can hold the same mark twice, under the id made of its key and under an older
        // one, so the list is reduced before it is returned.
        co_return oneMarkEach(std::move(marks));
    } catch (const std::exception &error) {
        co_return fail(UnknownFailure(QStringLiteral("Offline marks: ") + QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<std::vector<StudentMark>>> HybridExaminationRepository::marksForProcessing(QString schoolId,
                                                                                           QString examinationId)
{
    // This desk's rows alone may lack marks entered on other desks, so there is no offline answer
    // here, unlike in the ordinary reads. A failure of the cloud read further down is likewise
    // returned and not replaced by local marks.
    if (!m_records.online()) {
        co_return fail(ServerFailure(kProcessingNeedsConnection));
    }
    // The unsent marks first: one sent meanwhile is then in the cloud's answer, or still among them.
    const auto local = co_await localMarks(schoolId, examinationId, std::nullopt, std::nullopt);
    if (!local) {
        co_return fail(local.error());
    }
    // Clean rows are left out: for those the cloud's answer counts, which may be newer than the
    // copy here.
    std::vector<StudentMark> unsent;
    for (const StudentMark &mark : *local) {
        if (examDirtyRow(m_records.localDb(), markRowId(mark.id))) {
            unsent.push_back(mark);
        }
    }
    auto marks = co_await m_cloud->getStudentMarks(schoolId, examinationId, std::nullopt);
    if (!marks) {
        co_return marks;
    }
    // Maps a mark's id to its index in the cloud's list, so that an unsent mark takes the place of
    // its cloud copy. With a and b from the cloud and b and c unsent, the result is a from the
    // cloud, then b and c from this desk.
    std::map<QString, size_t> position;
    for (size_t i = 0; i < marks->size(); ++i) {
        position[(*marks)[i].id] = i;
    }
    for (const StudentMark &mark : unsent) {
        if (const auto it = position.find(mark.id); it != position.end()) {
            (*marks)[it->second] = mark;
        } else {
            // The index is noted before the push, while the size is still the place the new mark
            // will take.
            position[mark.id] = marks->size();
            marks->push_back(mark);
        }
    }
    // An unsent mark under the id made of its key stands beside the back end's copy an earlier release stored
    // under another: the newer of them counts.
    co_return oneMarkEach(std::move(*marks));
}

QCoro::Task<> HybridExaminationRepository::storeExaminations(std::vector<Examination> examinations)
{
    std::vector<Json> rows;
    // A dirty row holds an edit that has not been uploaded. Writing the downloaded examination
    // over it would lose that edit on this desk and mark the row as synced.
    for (const Examination &examination : examinations) {
        if (!examDirtyRow(m_records.localDb(), examinationRowId(examination.id))) {
            rows.push_back(examinationRow(examination, false));
        }
    }
    co_await m_records.localDb().putAllNormalized(LocalEntityType::result, std::move(rows));
}

QCoro::Task<> HybridExaminationRepository::storeMarks(QString schoolId, QString queryKey, std::vector<StudentMark> marks)
{
    std::vector<Json> rows;
    // The cached list holds the cloud's answer in full, including marks whose rows are skipped as
    // dirty. For such a mark the list and the row differ until the edit has gone up.
    Json list = Json::array();
    for (const StudentMark &mark : marks) {
        list.push_back(mark.toJson());
        if (!examDirtyRow(m_records.localDb(), markRowId(mark.id))) {
            rows.push_back(markRow(mark, false));
        }
    }
    co_await m_records.localDb().putAllNormalized(LocalEntityType::result, std::move(rows));
    co_await m_records.cacheList(cache::CacheKeys::results, schoolId, queryKey, std::move(list));
}

QCoro::Task<Result<std::vector<Examination>>> HybridExaminationRepository::getExaminations(QString schoolId,
                                                                                         std::optional<QString> classId,
                                                                                         std::optional<QString> term)
{
    // The store step may run after this repository is gone, so it holds a weak pointer and then
    // does nothing. The cloud step shares ownership of the cloud repository, while the local step
    // uses this object directly. A repository not owned by a shared_ptr would give an empty
    // pointer here and store nothing.
    std::weak_ptr<HybridExaminationRepository> weak = weak_from_this();
    hybrid::OfflineFirstRecords::ReadSteps<Examination> steps;
    steps.local = [this, schoolId, classId, term]() { return localExaminations(schoolId, classId, term); };
    steps.cloud = [cloud = m_cloud, schoolId, classId, term]() { return cloud->getExaminations(schoolId, classId, term); };
    steps.store = [weak](std::vector<Examination> examinations) -> QCoro::Task<> {
        if (const auto self = weak.lock()) {
            co_await self->storeExaminations(std::move(examinations));
        }
    };
    co_return co_await m_records.read(std::move(steps));
}

QCoro::Task<Result<std::vector<StudentMark>>> HybridExaminationRepository::readMarks(QString schoolId,
                                                                                   std::optional<QString> examinationId,
                                                                                   std::optional<QString> studentId,
                                                                                   std::optional<QString> subject)
{
    std::weak_ptr<HybridExaminationRepository> weak = weak_from_this();
    // Each part keeps its position, with an empty slot when it is absent, so queries of different
    // kinds cannot share a key by chance. Examination E1 alone gives E1 followed by two
    // separators, while student E1 alone gives a separator, E1 and another separator.
    const QString queryKey = QStringList {examinationId.value_or(QString()), studentId.value_or(QString()),
                                          subject.value_or(QString())}
                                 .join(QChar(0x1f));
    hybrid::OfflineFirstRecords::ReadSteps<StudentMark> steps;
    steps.local = [this, schoolId, examinationId, studentId, subject]() {
        return localMarks(schoolId, examinationId, studentId, subject);
    };
    steps.cloud = [cloud = m_cloud, schoolId, examinationId, studentId, subject]() {
        // The examination decides which cloud call is made, and the student is not passed on when
        // there is one. The two callers give either an examination or a student; one giving both
        // would get the whole examination from the cloud but a single student's marks from the
        // local step.
        return examinationId ? cloud->getStudentMarks(schoolId, *examinationId, subject)
                             : cloud->getMarksForStudent(schoolId, studentId.value_or(QString()));
    };
    steps.store = [weak, schoolId, queryKey](std::vector<StudentMark> marks) -> QCoro::Task<> {
        if (const auto self = weak.lock()) {
            co_await self->storeMarks(schoolId, queryKey, std::move(marks));
        }
    };
    co_return co_await m_records.read(std::move(steps));
}

QCoro::Task<Result<std::vector<StudentMark>>> HybridExaminationRepository::getStudentMarks(QString schoolId,
                                                                                         QString examinationId,
                                                                                         std::optional<QString> subject)
{
    return readMarks(std::move(schoolId), std::move(examinationId), std::nullopt, std::move(subject));
}

QCoro::Task<Result<std::vector<StudentMark>>> HybridExaminationRepository::getMarksForStudent(QString schoolId,
                                                                                            QString studentId)
{
    return readMarks(std::move(schoolId), std::nullopt, std::move(studentId), std::nullopt);
}

QCoro::Task<Result<std::vector<ExamSchedule>>> HybridExaminationRepository::getExamSchedules(QString schoolId,
                                                                                           QString examinationId)
{
    // Schedules have no local copy here. Being offline and a failed cloud read both give an empty
    // list that counts as success, so a caller cannot conclude from an empty answer that no
    // schedule exists.
    if (!m_records.online()) {
        co_return std::vector<ExamSchedule> {};
    }
    auto cloud = co_await m_cloud->getExamSchedules(std::move(schoolId), std::move(examinationId));
    if (!cloud) {
        co_return std::vector<ExamSchedule> {};
    }
    co_return cloud;
}

// ---- writes ----

QCoro::Task<Result<Examination>> HybridExaminationRepository::saveExamination(Examination examination, QString operation)
{
    // The operation goes into the queue item and also picks the branch below: "INSERT" creates,
    // anything else is handled as an update. The only other value passed here is "UPDATE", from
    // writeEdit when it is offline and holds no copy.
    const bool creating = operation == QLatin1String("INSERT");
    if (const auto refusal = m_guard.refusal(examination.schoolId)) {
        co_return fail(UnknownFailure((creating ? QStringLiteral("Failed to create examination: ")
                                                : QStringLiteral("Failed to update examination: "))
                                      + *refusal));
    }
    try {
        if (creating) {
            // The id has to be settled before the write is built, because the row id and the queue
            // item are both made from it. An id the caller has chosen is kept, but createdAt is
            // replaced in either case.
            if (examination.id.isEmpty()) {
                examination.id = IdGenerator::instance().uuidV4();
            }
            examination.createdAt = Clock::instance().now();
        } else {
            examination.updatedAt = Clock::instance().now();
        }
        auto write = examinationWrite(examination, operation);
        co_await m_records.write(std::move(write));
        co_return examination;
    } catch (const std::exception &error) {
        co_return fail(UnknownFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Examination>> HybridExaminationRepository::createExamination(Examination examination)
{
    return saveExamination(std::move(examination), QStringLiteral("INSERT"));
}

QCoro::Task<Result<Examination>> HybridExaminationRepository::updateExamination(Examination examination)
{
    return writeEdit(std::nullopt, std::move(examination));
}

QCoro::Task<Result<Examination>> HybridExaminationRepository::updateExaminationFrom(Examination opened, Examination edited)
{
    return writeEdit(std::move(opened), std::move(edited));
}

QCoro::Task<Result<Examination>> HybridExaminationRepository::writeEdit(std::optional<Examination> opened,
                                                                        Examination examination)
{
    if (const auto refusal = m_guard.refusal(examination.schoolId)) {
        co_return fail(UnknownFailure(QStringLiteral("Failed to update examination: ") + *refusal));
    }
    try {
        const QString rowId = examinationRowId(examination.id);
        const auto stored = m_records.localDb().store().rowNow(LocalEntityType::result, rowId);
        // Decides which way an edit goes. Online it is sent to the cloud whether or not a copy is
        // held; offline it is weighed against the held copy, or queued whole when there is none.
        // The stored row is dereferenced below only where this is true.
        const bool held = sync::holdsLiveRecord(stored);
        if (m_records.online()) {
            // Without the copy the edit was made from, it was made from this desk's copy.
            if (!opened && held) {
                opened = Examination::fromJson(examRecordMap(*stored));
            }
            // Nothing is queued on this path. The row takes the record the cloud returned, which
            // may differ from the one sent, and is stored clean; on failure the local row stays as
            // it was and the caller gets the error.
            auto cloud = co_await m_cloud->writeEdit(std::move(opened), examination);
            if (cloud) {
                co_await m_records.localDb().put(LocalEntityType::result, examinationRow(*cloud, false));
            }
            co_return cloud;
        }
        if (!held) {
            co_return co_await saveExamination(std::move(examination), QStringLiteral("UPDATE"));
        }
        // Offline: weighed against this desk's copy as it is now (a download may have changed it since the form
        // opened); the queue carries the fields the edit changed with their values before it.
        examination.updatedAt = Clock::instance().now();
        // On the offline path nothing is awaited between reading the stored row and this call, so
        // no other coroutine of this thread can change the row in between. Keep it so, or the edit
        // would be weighed against an outdated copy.
        auto weighed = sync::weighHeldEdit(opened ? std::optional<Json>(opened->toTransferJson()) : std::nullopt,
                                           examination.toTransferJson(), examRecordMap(*stored),
                                           QStringLiteral("examination"));
        if (!weighed) {
            co_return fail(weighed.error());
        }
        // The weighed record is what gets stored, queued and returned, not the examination passed
        // in. Callers should go on with the returned value, since it can differ from their own.
        const Examination saved = Examination::fromJson(weighed->record);
        auto write = examinationWrite(saved, QStringLiteral("UPDATE"), std::move(weighed->baseValues));
        co_await m_records.write(std::move(write));
        co_return saved;
    } catch (const std::exception &error) {
        co_return fail(UnknownFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HybridExaminationRepository::deleteExamination(QString examinationId)
{
    // Only an id is given, so there is no school to put to the guard and just the sign-in is
    // checked. A guard without a signedIn function counts as not signed in.
    if (!m_guard.signedIn || !m_guard.signedIn()) {
        co_return fail(UnknownFailure(QStringLiteral("Failed to delete examination: ") + hybrid::kRecordNotAuthenticated));
    }
    try {
        const QString rowId = examinationRowId(examinationId);
        // Read before the removal, which takes the row away: the school and the payload of the
        // queue item come from it. Without a local row the item carries the bare id and an empty
        // school, and the deletion is still queued.
        const auto stored = m_records.localDb().store().rowNow(LocalEntityType::result, rowId);
        const QString school = stored ? EntityJsonCodec::asString(stored->value("schoolId", Json())) : QString();
        sync::SyncQueueStore::Enqueue item {.entityId = examinationId, .entityType = QStringLiteral("examination"),
                                            .operation = QStringLiteral("DELETE"),
                                            .payload = stored ? *stored : Json {{"id", examinationId.toStdString()}},
                                            .priority = 2, .schoolId = school};
        co_await m_records.remove(LocalEntityType::result, rowId, std::move(item), QString());
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(UnknownFailure(QString::fromUtf8(error.what())));
    }
}

std::optional<StudentMark> HybridExaminationRepository::heldMark(const StudentMark &mark) const
{
    // The id made of the mark's key is tried first, then the id the mark came with, so a copy
    // under the key wins when both rows exist. The second finds marks stored under an older id; an
    // empty one, as on a newly entered mark, is skipped.
    const QStringList ids {mark.markRecordId(), mark.id};
    for (const QString &id : ids) {
        if (id.isEmpty()) {
            continue;
        }
        if (const auto row = m_records.localDb().store().rowNow(LocalEntityType::result, markRowId(id))) {
            try {
                return StudentMark::fromJson(examRecordMap(*row));
            } catch (const std::exception &) {
                // A row that does not read as a mark holds nothing to weigh against.
            }
        }
    }
    return std::nullopt;
}

QCoro::Task<Result<void>> HybridExaminationRepository::saveMarks(std::vector<StudentMark> marks)
{
    return writeMarks(std::nullopt, std::move(marks));
}

QCoro::Task<Result<void>> HybridExaminationRepository::saveMarksFrom(std::vector<StudentMark> opened,
                                                                     std::vector<StudentMark> marks)
{
    return writeMarks(std::move(opened), std::move(marks));
}

QCoro::Task<Result<void>> HybridExaminationRepository::writeMarks(std::optional<std::vector<StudentMark>> opened,
                                                                  std::vector<StudentMark> marks)
{
    // An empty save succeeds before any rights check. The code below relies on at least one mark,
    // as it takes the school of the write from the first.
    if (marks.empty()) {
        co_return Result<void> {};
    }
    if (const auto refusal = ExaminationRepositoryImpl::marksRightsRefusal(m_actor)) {
        co_return fail(UnknownFailure(QStringLiteral("Failed to save marks: ") + *refusal));
    }
    // One refused mark refuses the whole list, and this happens before anything is written, so a
    // grid is not saved in part.
    for (const StudentMark &mark : marks) {
        if (const auto refusal = m_guard.refusal(mark.schoolId)) {
            co_return fail(UnknownFailure(QStringLiteral("Failed to save marks: ") + *refusal));
        }
    }
    try {
        // The maximum of each examination: the local row, else the cloud's document while online.
        std::map<QString, std::optional<int>> maxima;
        // Each examination is looked up once however many marks refer to it: forty marks of one
        // examination cost one lookup. An examination found neither here nor in the cloud is
        // entered without a value, while a local row lacking "maxMarks" gives 0.
        for (const StudentMark &mark : marks) {
            if (maxima.contains(mark.examId)) {
                continue;
            }
            std::optional<int> max;
            if (const auto row = m_records.localDb().store().rowNow(LocalEntityType::result, examinationRowId(mark.examId))) {
                max = int(EntityJsonCodec::asInt(row->value("payload", Json::object()).value("maxMarks", Json(0))));
            } else if (m_records.online()) {
                if (const auto cloud = co_await m_cloud->getExamination(mark.examId); cloud && *cloud) {
                    max = (*cloud)->maxMarks;
                }
            }
            maxima[mark.examId] = max;
        }
        // The lookup by index would insert a missing id, but the loop above has entered the
        // examination of every mark in this list.
        if (const auto refusal = marksRefusal(marks, [&maxima](const QString &id) { return maxima[id]; })) {
            co_return fail(UnknownFailure(*refusal));
        }
        // Online the locks are asked first; offline (or when they cannot be read) the upload refuses a
        // mark of a locked subject and keeps it as a dead letter.
        if (m_records.online()) {
            if (const auto locked = co_await m_cloud->lockedSubject(marks); locked && *locked) {
                co_return fail(UnknownFailure(marksLockedMessage(**locked)));
            }
        }
        hybrid::OfflineFirstRecords::Write write;
        write.table = LocalEntityType::result;
        write.schoolId = marks.front().schoolId;
        write.cacheKey = cache::CacheKeys::results;
        write.tolerateLocalErrors = true;
        write.rows.reserve(marks.size());
        write.items.reserve(marks.size());
        // Each mark goes under the id made of its examination, subject and student, so a grid saved again or the
        // same subject entered on another desk replaces it; a copy an earlier release stored under another id is
        // removed with it. Each mark travels as the fields it changed with their values before: those of the grid as it was read
        // when the caller gives it, else this desk's copy. A field this desk's copy already holds with another
        // desk's other value refuses the save; the upload weighs the rest against the back end.
        const QDateTime now = Clock::instance().now();
        const Json changedAt = hybrid::record_json::isoValue(now);
        std::vector<StudentMark> earlier;
        std::vector<StudentMark> changed;
        std::vector<Json> bases;
        std::vector<bool> created;
        Json conflicts = Json::array();
        for (StudentMark &mark : marks) {
            const QString id = mark.markRecordId();
            // True for a mark stored under an id other than the one made of its key. A mark
            // without an id is not moved, as it has no earlier row to remove; it simply receives
            // the key's id.
            const bool moved = !mark.id.isEmpty() && mark.id != id;
            const std::optional<StudentMark> held = heldMark(mark);
            // The base is what the edit is measured from: the mark as the grid read it, or else
            // the copy held here. A grid entry with an empty id was a blank cell, so the base is
            // then empty even if a copy has arrived since. A mark the grid did not contain falls
            // back on the held copy.
            std::optional<StudentMark> base = held;
            if (opened) {
                const auto it = std::find_if(opened->begin(), opened->end(),
                                             [&](const StudentMark &read) { return read.sameMarkAs(mark); });
                if (it != opened->end()) {
                    base = it->id.isEmpty() ? std::nullopt : std::optional<StudentMark>(*it);
                }
            }
            const Json edited = markValues(mark);
            const Json changes = sync::FieldMergeStrategy::changedFields(markValues(base), edited);
            if (held) {
                // If the grid read 60, the user entered 70 and this desk's row now says 65, the
                // change from 60 to 70 meets another value and is a conflict; with the row still
                // at 60 it passes. Conflicts are gathered over the whole list so that the message
                // can cover them all.
                const auto outcome = sync::FieldMergeStrategy::mergeChanges(edited, changes, markValues(held));
                for (const Json &conflict : outcome.conflicts) {
                    conflicts.push_back(conflict);
                }
            }
            // All three conditions matter. An unchanged mark with no local copy is still written
            // so that this desk gets a row, and a moved one has to be written under its new id
            // because its old row is removed later.
            if (changes.empty() && held && !moved) {
                continue;
            }
            if (moved) {
                // Copied before the id is replaced below, since the removal at the end needs the
                // old one.
                earlier.push_back(mark);
            }
            // A mark new on this desk (or moved to an id this desk holds no mark under) goes up as a creation whose
            // fields have empty bases, as a day's first attendance mark does: when another desk entered the same
            // mark meanwhile, the upload keeps that desk's value and tells this one.
            const bool fresh = moved ? !m_records.localDb().store().rowNow(LocalEntityType::result, markRowId(id))
                                     : !held && !base;
            mark.id = id;
            mark.updatedAt = now;
            // The three lists grow together and are read by the same index further down. A mark
            // skipped above adds to none of them.
            changed.push_back(mark);
            // A fresh mark sends its fields measured from an empty mark, not just those that
            // differ from the base. For a mark moved to a key with no row here, the base may
            // already equal the edit, which would otherwise leave nothing to compare on upload.
            bases.push_back(fresh ? sync::FieldMergeStrategy::changedFields(markValues(std::nullopt), edited) : changes);
            created.push_back(fresh);
        }
        // Still before the first write: one conflicting mark holds back the whole list, and the
        // rows and the queue stay as they were.
        if (!conflicts.empty()) {
            co_return fail(UnknownFailure(sync::FieldMergeStrategy::changedElsewhereMessage(QStringLiteral("mark"), conflicts)));
        }
        // Shared by saves and removals. The item takes its id from the mark, so a removal must be
        // given the copy that still has the old id.
        const auto queued = [](const StudentMark &mark, const QString &operation) {
            sync::SyncQueueStore::Enqueue item {.entityId = mark.id, .entityType = QStringLiteral("student_mark"),
                                                .operation = operation, .payload = mark.toJson(), .priority = 2,
                                                .schoolId = mark.schoolId};
            return item;
        };
        for (size_t i = 0; i < changed.size(); ++i) {
            const StudentMark &mark = changed[i];
            write.rows.push_back(markRow(mark, true));
            sync::SyncQueueStore::Enqueue item = queued(mark, created[i] ? QStringLiteral("INSERT") : QStringLiteral("UPSERT"));
            // Replaces the time toJson wrote with the value made once for this save, so all its
            // queued marks carry the same instant in the same form.
            item.payload["updatedAt"] = changedAt;
            item.baseValues = bases[i];
            write.items.push_back(std::move(item));
        }
        // The new rows go in before the old copies are removed. If this write throws, the removals
        // below are not reached and the marks remain under their earlier ids.
        co_await m_records.write(std::move(write));
        for (const StudentMark &mark : earlier) {
            sync::SyncQueueStore::Enqueue removal = queued(mark, QStringLiteral("DELETE"));
            co_await m_records.remove(LocalEntityType::result, markRowId(mark.id), std::move(removal),
                                      cache::CacheKeys::results);
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(UnknownFailure(QStringLiteral("Failed to save marks: ") + QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::examinations
