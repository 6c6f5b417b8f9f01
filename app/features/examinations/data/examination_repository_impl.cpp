/*
 * Reads and writes examinations, their schedules and student marks in a cloud document store,
 * answering a Result with a Failure that says which operation went wrong. Examination edits go
 * through a field-level change writer. Marks take a longer path: rights, school, maximum marks and
 * subject locks are checked for the whole list first, then the marks are merged field by field
 * inside transactions of limited size. A mark's document id is derived from the mark itself, so
 * saving it again meets the same document.
 */
#include "features/examinations/data/examination_repository_impl.h"

#include "core/database/entity_json_codec.h"
#include "core/sync/conflict_resolver_strategy.h"
#include "core/sync/field_change.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace veltra::examinations {

namespace {

const QString kExaminations = QStringLiteral("examinations");
const QString kSchedules = QStringLiteral("exam_schedules");
const QString kMarks = QStringLiteral("student_marks");

Failure examFailure(const char *prefix, const QString &error)
{
    return UnknownFailure(QString::fromLatin1(prefix) + error);
}

// Dates are stored as the cloud's own time stamp type, not as the text the transfer JSON holds.
Json examStamp(const QDateTime &dateTime)
{
    return platform::cloud::timestampValue(Timestamp::fromDateTime(dateTime));
}

// The transfer JSON without "id", the four date-times as cloud time stamps.
Json examDocument(const Examination &examination)
{
    Json document = examination.toTransferJson();
    // The id is the document's name and is not repeated as a field; examPlain() supplies it again
    // on reading.
    document.erase("id");
    document["startDate"] = examStamp(examination.startDate);
    document["endDate"] = examStamp(examination.endDate);
    document["createdAt"] = examStamp(examination.createdAt);
    // An examination never edited gets an explicit null, so the field is present in each document
    // written here.
    document["updatedAt"] = examination.updatedAt ? examStamp(*examination.updatedAt) : Json(nullptr);
    return document;
}

// The counterpart of examDocument(): cloud values become plain JSON for the records' parsers, with
// the id taken from the snapshot.
Json examPlain(const platform::DocumentSnapshot &document)
{
    return database::EntityJsonCodec::fromFirestoreData(document.data, document.id);
}

} // namespace

ExaminationRepositoryImpl::ExaminationRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents,
                                                     hybrid::RecordWriteGuard guard, ExamActorResolver actor)
    : m_documents(std::move(documents))
    , m_guard(std::move(guard))
    , m_actor(std::move(actor))
{
}

QString marksLockedMessage(const QString &subject)
{
    return QStringLiteral("Marks are locked for ") + subject;
}

// Answers the reason for a refusal, or nullopt when entry may go on. Without a resolver no rights
// are checked here; a resolver that finds no user refuses as not authenticated, and a user without
// canEnterMarks is refused too.
std::optional<QString> ExaminationRepositoryImpl::marksRightsRefusal(const ExamActorResolver &actor)
{
    if (!actor) {
        return std::nullopt;
    }
    const auto who = actor();
    if (!who) {
        return kExamNotAuthenticated;
    }
    if (!who->canEnterMarks) {
        return QStringLiteral("permission-denied: marksEnter or examManage is required");
    }
    return std::nullopt;
}

// Finds the first subject in the list whose marks are locked, or nullopt if none is found. A
// failed read is answered as a failure, so it cannot pass for "not locked".
QCoro::Task<Result<std::optional<QString>>> ExaminationRepositoryImpl::lockedSubject(std::vector<StudentMark> marks)
{
    std::set<QString> asked;
    for (const StudentMark &mark : marks) {
        const QString id = mark.examId + QStringLiteral("__") + mark.subject;
        // insert() reports whether the id is new, so each pair of examination and subject is read
        // once: 30 marks of one class test cost one read, not 30.
        if (mark.examId.isEmpty() || id.contains(QLatin1Char('/')) || !asked.insert(id).second) {
            continue;
        }
        const auto lock = co_await m_documents->get(QStringLiteral("exam_marks_locks/") + id);
        if (!lock) {
            co_return fail(UnknownFailure(lock.error().toString()));
        }
        // Only the JSON boolean true locks. A missing document, a missing "locked" field or the
        // text "true" does not.
        if (lock->exists && lock->data.is_object() && lock->data.value("locked", Json(false)) == Json(true)) {
            co_return std::optional<QString>(mark.subject);
        }
    }
    co_return std::optional<QString>();
}

// The school is a fixed condition; class and term narrow the query only when given and not empty,
// so an empty choice means all of them.
QCoro::Task<Result<std::vector<Examination>>> ExaminationRepositoryImpl::getExaminations(QString schoolId,
                                                                                         std::optional<QString> classId,
                                                                                         std::optional<QString> term)
{
    try {
        platform::Query query = platform::Query(kExaminations).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
        if (classId && !classId->isEmpty()) {
            query = query.whereEqualTo(QStringLiteral("classId"), classId->toStdString());
        }
        if (term && !term->isEmpty()) {
            query = query.whereEqualTo(QStringLiteral("term"), term->toStdString());
        }
        const auto snapshot = co_await m_documents->runQuery(query);
        if (!snapshot) {
            co_return fail(examFailure("Failed to fetch examinations: ", snapshot.error().toString()));
        }
        std::vector<Examination> examinations;
        for (const auto &document : snapshot->docs) {
            examinations.push_back(Examination::fromTransferJson(examPlain(document)));
        }
        // An exception thrown while a document is parsed ends in the handler below, so one such
        // document fails the call and no shortened list is returned.
        co_return examinations;
    } catch (const std::exception &error) {
        co_return fail(examFailure("Failed to fetch examinations: ", QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<std::optional<Examination>>> ExaminationRepositoryImpl::getExamination(QString examinationId)
{
    try {
        const auto snapshot = co_await m_documents->get(kExaminations + QLatin1Char('/') + examinationId);
        if (!snapshot) {
            co_return fail(examFailure("Failed to fetch examinations: ", snapshot.error().toString()));
        }
        // A missing examination is a success without a value, not a failure; writeMarks() relies
        // on the difference.
        if (!snapshot->exists) {
            co_return std::optional<Examination>();
        }
        co_return std::optional<Examination>(Examination::fromTransferJson(examPlain(*snapshot)));
    } catch (const std::exception &error) {
        co_return fail(examFailure("Failed to fetch examinations: ", QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Examination>> ExaminationRepositoryImpl::createExamination(Examination examination)
{
    // The guard is asked before a path is made, so a refused examination leaves nothing behind.
    if (const auto refusal = m_guard.refusal(examination.schoolId)) {
        co_return fail(examFailure("Failed to create examination: ", *refusal));
    }
    try {
        // The path is made before the write, so the returned examination already carries the id of
        // its document, whatever id the caller passed in.
        const QString path = m_documents->newDocumentPath(kExaminations);
        examination.id = platform::documentpath::documentId(path);
        // A creation time the caller has set is kept; only an invalid one is replaced by the
        // current time.
        if (!examination.createdAt.isValid()) {
            examination.createdAt = Clock::instance().now();
        }
        const auto written = co_await m_documents->set(path, examDocument(examination));
        if (!written) {
            co_return fail(examFailure("Failed to create examination: ", written.error().toString()));
        }
        co_return examination;
    } catch (const std::exception &error) {
        co_return fail(examFailure("Failed to create examination: ", QString::fromUtf8(error.what())));
    }
}

// Without the examination as it was opened, there is no earlier state to compare the edit with.
QCoro::Task<Result<Examination>> ExaminationRepositoryImpl::updateExamination(Examination examination)
{
    return writeEdit(std::nullopt, std::move(examination));
}

QCoro::Task<Result<Examination>> ExaminationRepositoryImpl::updateExaminationFrom(Examination opened, Examination edited)
{
    return writeEdit(std::move(opened), std::move(edited));
}

// Shared by both update calls. The opened copy, where there is one, goes along with the edit so
// that the writer can tell which fields this user changed.
QCoro::Task<Result<Examination>> ExaminationRepositoryImpl::writeEdit(std::optional<Examination> opened,
                                                                      Examination examination)
{
    if (const auto refusal = m_guard.refusal(examination.schoolId)) {
        co_return fail(examFailure("Failed to update examination: ", *refusal));
    }
    try {
        // Set before examDocument() is called, so the new time is part of the edited document.
        examination.updatedAt = Clock::instance().now();
        sync::OnlineFieldChange change;
        change.documents = m_documents;
        change.path = kExaminations + QLatin1Char('/') + examination.id;
        change.what = QStringLiteral("examination");
        // The opened copy passes through the same conversion as the edited one. Any difference in
        // form, such as text against a time stamp, would otherwise look like a change by the user.
        if (opened) {
            change.opened = examDocument(*opened);
        }
        change.edited = examDocument(examination);
        change.schoolId = examination.schoolId;
        change.notFound = GenericFailure(kExaminationNotFound);
        const auto written = co_await sync::writeFieldChange(std::move(change));
        if (!written) {
            // Passed on unchanged, without the usual prefix, so callers can still recognise
            // kExaminationNotFound.
            co_return fail(written.error());
        }
        // The answer is built from the document the writer reports, not from the argument, as it
        // may hold fields changed elsewhere.
        Examination saved = Examination::fromTransferJson(
            database::EntityJsonCodec::fromFirestoreData(written->document, examination.id));
        // Puts back the exact time set above, whatever the trip through the stored form made of
        // it.
        saved.updatedAt = examination.updatedAt;
        co_return saved;
    } catch (const std::exception &error) {
        co_return fail(examFailure("Failed to update examination: ", QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> ExaminationRepositoryImpl::deleteExamination(QString examinationId)
{
    // Only an id is given, so there is no school to ask the guard about. The callable itself is
    // tested first: an unset one counts as signed out, where calling it would throw.
    if (!m_guard.signedIn || !m_guard.signedIn()) {
        co_return fail(examFailure("Failed to delete examination: ", hybrid::kRecordNotAuthenticated));
    }
    const auto removed = co_await m_documents->remove(kExaminations + QLatin1Char('/') + examinationId);
    if (!removed) {
        co_return fail(examFailure("Failed to delete examination: ", removed.error().toString()));
    }
    co_return Result<void> {};
}

// Both conditions are required by the query, so schedules stored under another school do not
// appear even if they carry the same examination id.
QCoro::Task<Result<std::vector<ExamSchedule>>> ExaminationRepositoryImpl::getExamSchedules(QString schoolId,
                                                                                          QString examinationId)
{
    try {
        const auto snapshot = co_await m_documents->runQuery(
            platform::Query(kSchedules)
                .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                .whereEqualTo(QStringLiteral("examinationId"), examinationId.toStdString()));
        if (!snapshot) {
            co_return fail(examFailure("Failed to fetch schedules: ", snapshot.error().toString()));
        }
        std::vector<ExamSchedule> schedules;
        for (const auto &document : snapshot->docs) {
            schedules.push_back(ExamSchedule::fromJson(examPlain(document)));
        }
        co_return schedules;
    } catch (const std::exception &error) {
        co_return fail(examFailure("Failed to fetch schedules: ", QString::fromUtf8(error.what())));
    }
}

// The common query behind both mark lists: the field decides whether marks are sought by
// examination or by student, and the prefix keeps each caller's own error text.
QCoro::Task<Result<std::vector<StudentMark>>> ExaminationRepositoryImpl::marksWhere(QString schoolId, QString field,
                                                                                    QString value,
                                                                                    std::optional<QString> subject,
                                                                                    QString prefix)
{
    try {
        platform::Query query = platform::Query(kMarks)
                                    .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                                    .whereEqualTo(field, value.toStdString());
        if (subject && !subject->isEmpty()) {
            query = query.whereEqualTo(QStringLiteral("subject"), subject->toStdString());
        }
        const auto snapshot = co_await m_documents->runQuery(query);
        if (!snapshot) {
            co_return fail(UnknownFailure(prefix + snapshot.error().toString()));
        }
        std::vector<StudentMark> marks;
        for (const auto &document : snapshot->docs) {
            marks.push_back(StudentMark::fromJson(examPlain(document)));
        }
        // One mark may be stored twice, under its derived id and under an older one, so the
        // documents are reduced before they reach a caller.
        co_return oneMarkEach(std::move(marks));
    } catch (const std::exception &error) {
        co_return fail(UnknownFailure(prefix + QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<std::vector<StudentMark>>> ExaminationRepositoryImpl::getStudentMarks(QString schoolId,
                                                                                        QString examinationId,
                                                                                        std::optional<QString> subject)
{
    return marksWhere(std::move(schoolId), QStringLiteral("examId"), std::move(examinationId), std::move(subject),
                      QStringLiteral("Failed to fetch marks: "));
}

QCoro::Task<Result<std::vector<StudentMark>>> ExaminationRepositoryImpl::getMarksForStudent(QString schoolId,
                                                                                           QString studentId)
{
    return marksWhere(std::move(schoolId), QStringLiteral("studentId"), std::move(studentId), std::nullopt,
                      QStringLiteral("Failed to fetch student marks: "));
}

// nullopt says that no opened copies are known; each mark is then compared with what is stored at
// the time of the write.
QCoro::Task<Result<void>> ExaminationRepositoryImpl::saveMarks(std::vector<StudentMark> marks)
{
    return writeMarks(std::nullopt, std::move(marks));
}

QCoro::Task<Result<void>> ExaminationRepositoryImpl::saveMarksFrom(std::vector<StudentMark> opened,
                                                                   std::vector<StudentMark> marks)
{
    return writeMarks(std::move(opened), std::move(marks));
}

// Saves one batch of marks in a single transaction, so either the whole batch is stored or none of
// it. For each mark it reads the stored copy, works out which fields the user changed since
// opening the grid and merges just those. Firestore-style transactions want their reads before
// their writes, so the loop only collects writes and removals, and they are issued after it.
QCoro::Task<Result<void>> ExaminationRepositoryImpl::writeMarksFrom(std::vector<StudentMark> opened,
                                                                    std::vector<StudentMark> marks, QDateTime now)
{
    // Shared between the handler and the code after the transaction, because the handler's own
    // result can carry only a platform error.
    auto refusal = std::make_shared<QString>();
    const auto handler = [opened, marks, now, refusal](platform::Transaction &transaction)
        -> QCoro::Task<platform::PlatformResult<void>> {
        // If the handler is run again, the text of an earlier attempt must not remain, or a
        // successful retry would be reported as refused. The lists below are local for the same
        // reason.
        refusal->clear();
        Json conflicts = Json::array();
        std::vector<std::pair<QString, Json>> writes;
        std::vector<QString> removals;
        for (const StudentMark &mark : marks) {
            const QString id = mark.markRecordId();
            // True when the mark was read from a document with another id than the derived one. An
            // id containing '/' is left out, as it would not name a single document in the
            // collection.
            const bool moved = !mark.id.isEmpty() && mark.id != id && !mark.id.contains(QLatin1Char('/'));
            std::optional<StudentMark> stored;
            // The derived id comes first and the old one second; the first that exists wins, so an
            // old copy never overrides the current document.
            const QStringList candidates {id, moved ? mark.id : QString()};
            for (const QString &candidate : candidates) {
                if (candidate.isEmpty() || stored) {
                    continue;
                }
                const auto snapshot = co_await transaction.get(kMarks + QLatin1Char('/') + candidate);
                if (!snapshot) {
                    co_return std::unexpected(snapshot.error());
                }
                if (snapshot->exists) {
                    stored = StudentMark::fromJson(examPlain(*snapshot));
                }
            }
            // The base is the state the user started from. By default it is the stored mark, so a
            // mark missing from the opened list is compared with the current document.
            std::optional<StudentMark> base = stored;
            const auto read = std::find_if(opened.begin(), opened.end(),
                                           [&](const StudentMark &m) { return m.sameMarkAs(mark); });
            if (read != opened.end()) {
                // An opened mark with an empty id was shown in the grid but not stored at that
                // time, so its base is "nothing" and not the stored mark.
                base = read->id.isEmpty() ? std::nullopt : std::optional<StudentMark>(*read);
            }
            const Json edited = markValues(mark);
            // Two comparisons follow: base against edited gives the user's changes, and these are
            // then weighed against the stored values.
            const Json changes = sync::FieldMergeStrategy::changedFields(markValues(base), edited);
            const auto outcome = sync::FieldMergeStrategy::mergeChanges(edited, changes, markValues(stored));
            // Conflicts of all marks are gathered before anything is refused, so one message can
            // cover the whole batch.
            for (const Json &conflict : outcome.conflicts) {
                conflicts.push_back(conflict);
            }
            // Nothing to do for a stored mark without changes. A new mark is written even if all
            // its fields are at their defaults, and a moved one must be written under its new id
            // before the old document goes.
            if (outcome.written.empty() && stored && !moved) {
                continue;
            }
            StudentMark saved = mark;
            saved.updatedAt = now;
            Json document = saved.toJson();
            document.erase("id");
            if (stored) {
                // Only what changed here: a field another desk changed alone stays as it wrote it.
                for (const std::string key : {"marksObtained", "isAbsent", "graceMarks", "remarks"}) {
                    // Example: another desk stores the remark "late" while this one changes
                    // marksObtained from 40 to 45. With only marksObtained in outcome.written, 45
                    // stays in the document and remarks is set back to the stored "late".
                    if (!outcome.written.contains(key)) {
                        document[key] = markValues(stored)[key];
                    }
                }
            }
            // Replaces the form toJson() gave with a cloud time stamp; the time is the same for
            // all marks of one save.
            document["updatedAt"] = examStamp(now);
            writes.emplace_back(id, std::move(document));
            if (moved) {
                removals.push_back(mark.id);
            }
        }
        if (!conflicts.empty()) {
            *refusal = sync::FieldMergeStrategy::changedElsewhereMessage(QStringLiteral("mark"), conflicts);
            // Returning an error makes the transaction fail before any set or remove is issued.
            co_return platform::platformError(QStringLiteral("aborted"), *refusal);
        }
        for (auto &[id, document] : writes) {
            transaction.set(kMarks + QLatin1Char('/') + id, std::move(document), platform::SetOptions {true});
        }
        // The old copies go in the same transaction as their replacements, so a mark is neither
        // lost nor left twice if the commit fails.
        for (const QString &id : removals) {
            transaction.remove(kMarks + QLatin1Char('/') + id);
        }
        co_return platform::PlatformResult<void> {};
    };
    const auto committed = co_await m_documents->runTransaction(handler);
    // Tested before the commit result: after a conflict both are set, and the refusal holds the
    // readable message while the other is only "aborted" with a general prefix.
    if (!refusal->isEmpty()) {
        co_return fail(UnknownFailure(*refusal));
    }
    if (!committed) {
        co_return fail(examFailure("Failed to save marks: ", committed.error().toString()));
    }
    co_return Result<void> {};
}

// Runs all checks over the whole list before the first write, from the cheap local ones to those
// that need the store, so a refusal found here leaves no mark saved.
QCoro::Task<Result<void>> ExaminationRepositoryImpl::writeMarks(std::optional<std::vector<StudentMark>> opened,
                                                                std::vector<StudentMark> marks)
{
    // An empty list is a success and asks for no rights, so saving an untouched grid does not
    // fail.
    if (marks.empty()) {
        co_return Result<void> {};
    }
    if (const auto refusal = marksRightsRefusal(m_actor)) {
        co_return fail(examFailure("Failed to save marks: ", *refusal));
    }
    for (const StudentMark &mark : marks) {
        if (const auto refusal = m_guard.refusal(mark.schoolId)) {
            co_return fail(examFailure("Failed to save marks: ", *refusal));
        }
    }
    try {
        // Maximum marks by examination id, so that each examination is read once however many
        // marks belong to it.
        std::map<QString, std::optional<int>> maxima;
        for (const StudentMark &mark : marks) {
            if (maxima.contains(mark.examId)) {
                continue;
            }
            const auto examination = co_await getExamination(mark.examId);
            if (!examination) {
                co_return fail(examFailure("Failed to save marks: ", examination.error().message()));
            }
            // nullopt stands for an examination that does not exist, and marksRefusal() is given
            // it as such; a failed read has already returned above.
            maxima[mark.examId] = *examination ? std::optional<int>((*examination)->maxMarks) : std::nullopt;
        }
        if (const auto refusal = marksRefusal(marks, [&maxima](const QString &id) { return maxima[id]; })) {
            co_return fail(UnknownFailure(*refusal));
        }
        const auto locked = co_await lockedSubject(marks);
        if (!locked) {
            co_return fail(examFailure("Failed to save marks: ", locked.error().message()));
        }
        if (*locked) {
            // The inner optional holds the subject, hence the double dereference.
            co_return fail(UnknownFailure(marksLockedMessage(**locked)));
        }
        // Each mark under the id made of its examination, subject and student: a grid saved again, or the same
        // subject entered on another desk, replaces it. A copy an earlier release stored under another id goes in
        // the same commit.
        const QDateTime now = Clock::instance().now();
        // Marks and their earlier copies read and written together: at most half a commit of marks each. Without
        // the copies the grid opened, each mark is weighed against the stored one (held to the version read).
        const std::vector<StudentMark> shown = opened.value_or(std::vector<StudentMark> {});
        // A moved mark needs two writes, one set and one remove, so only half the limit is used.
        // With a limit of 10, for example, 12 marks would go as 5, 5 and 2.
        const size_t perTransaction = size_t(kMarksPerCommit) / 2;
        for (size_t start = 0; start < marks.size(); start += perTransaction) {
            const auto end = marks.begin() + qsizetype(std::min(marks.size(), start + perTransaction));
            // The full opened list goes with each batch, since marks are matched by sameMarkAs()
            // and not by position.
            const auto written = co_await writeMarksFrom(shown, std::vector<StudentMark>(marks.begin() + qsizetype(start), end), now);
            if (!written) {
                // Each batch commits on its own: a failure stops the loop, while batches before it
                // stay stored. Saving the list again finds those marks unchanged and skips them.
                co_return written;
            }
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(examFailure("Failed to save marks: ", QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::examinations
