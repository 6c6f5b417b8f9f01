#include "features/examinations/data/examination_repository_impl.h"

#include "core/database/entity_json_codec.h"
#include "core/sync/field_change.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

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

Json examStamp(const QDateTime &dateTime)
{
    return platform::cloud::timestampValue(Timestamp::fromDateTime(dateTime));
}

// The transfer JSON without "id", the four date-times as cloud time stamps.
Json examDocument(const Examination &examination)
{
    Json document = examination.toTransferJson();
    document.erase("id");
    document["startDate"] = examStamp(examination.startDate);
    document["endDate"] = examStamp(examination.endDate);
    document["createdAt"] = examStamp(examination.createdAt);
    document["updatedAt"] = examination.updatedAt ? examStamp(*examination.updatedAt) : Json(nullptr);
    return document;
}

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

QCoro::Task<Result<std::optional<QString>>> ExaminationRepositoryImpl::lockedSubject(std::vector<StudentMark> marks)
{
    std::set<QString> asked;
    for (const StudentMark &mark : marks) {
        const QString id = mark.examId + QStringLiteral("__") + mark.subject;
        if (mark.examId.isEmpty() || id.contains(QLatin1Char('/')) || !asked.insert(id).second) {
            continue;
        }
        const auto lock = co_await m_documents->get(QStringLiteral("exam_marks_locks/") + id);
        if (!lock) {
            co_return fail(UnknownFailure(lock.error().toString()));
        }
        if (lock->exists && lock->data.is_object() && lock->data.value("locked", Json(false)) == Json(true)) {
            co_return std::optional<QString>(mark.subject);
        }
    }
    co_return std::optional<QString>();
}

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
    if (const auto refusal = m_guard.refusal(examination.schoolId)) {
        co_return fail(examFailure("Failed to create examination: ", *refusal));
    }
    try {
        const QString path = m_documents->newDocumentPath(kExaminations);
        examination.id = platform::documentpath::documentId(path);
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

QCoro::Task<Result<Examination>> ExaminationRepositoryImpl::updateExamination(Examination examination)
{
    return writeEdit(std::nullopt, std::move(examination));
}

QCoro::Task<Result<Examination>> ExaminationRepositoryImpl::updateExaminationFrom(Examination opened, Examination edited)
{
    return writeEdit(std::move(opened), std::move(edited));
}

QCoro::Task<Result<Examination>> ExaminationRepositoryImpl::writeEdit(std::optional<Examination> opened,
                                                                      Examination examination)
{
    if (const auto refusal = m_guard.refusal(examination.schoolId)) {
        co_return fail(examFailure("Failed to update examination: ", *refusal));
    }
    try {
        examination.updatedAt = Clock::instance().now();
        sync::OnlineFieldChange change;
        change.documents = m_documents;
        change.path = kExaminations + QLatin1Char('/') + examination.id;
        change.what = QStringLiteral("examination");
        if (opened) {
            change.opened = examDocument(*opened);
        }
        change.edited = examDocument(examination);
        change.schoolId = examination.schoolId;
        change.notFound = GenericFailure(kExaminationNotFound);
        const auto written = co_await sync::writeFieldChange(std::move(change));
        if (!written) {
            co_return fail(written.error());
        }
        Examination saved = Examination::fromTransferJson(
            database::EntityJsonCodec::fromFirestoreData(written->document, examination.id));
        saved.updatedAt = examination.updatedAt;
        co_return saved;
    } catch (const std::exception &error) {
        co_return fail(examFailure("Failed to update examination: ", QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> ExaminationRepositoryImpl::deleteExamination(QString examinationId)
{
    if (!m_guard.signedIn || !m_guard.signedIn()) {
        co_return fail(examFailure("Failed to delete examination: ", hybrid::kRecordNotAuthenticated));
    }
    const auto removed = co_await m_documents->remove(kExaminations + QLatin1Char('/') + examinationId);
    if (!removed) {
        co_return fail(examFailure("Failed to delete examination: ", removed.error().toString()));
    }
    co_return Result<void> {};
}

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
        co_return marks;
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

QCoro::Task<Result<void>> ExaminationRepositoryImpl::saveMarks(std::vector<StudentMark> marks)
{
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
        std::map<QString, std::optional<int>> maxima;
        for (const StudentMark &mark : marks) {
            if (maxima.contains(mark.examId)) {
                continue;
            }
            const auto examination = co_await getExamination(mark.examId);
            if (!examination) {
                co_return fail(examFailure("Failed to save marks: ", examination.error().message()));
            }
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
            co_return fail(UnknownFailure(marksLockedMessage(**locked)));
        }
        for (size_t start = 0; start < marks.size(); start += kMarksPerCommit) {
            platform::WriteBatch batch;
            const size_t end = std::min(marks.size(), start + size_t(kMarksPerCommit));
            for (size_t i = start; i < end; ++i) {
                const StudentMark &mark = marks[i];
                Json document = mark.toJson();
                document.erase("id");
                if (mark.id.isEmpty()) {
                    batch.set(m_documents->newDocumentPath(kMarks), std::move(document));
                } else {
                    batch.set(kMarks + QLatin1Char('/') + mark.id, std::move(document), platform::SetOptions {true});
                }
            }
            const auto committed = co_await m_documents->commit(std::move(batch));
            if (!committed) {
                co_return fail(examFailure("Failed to save marks: ", committed.error().toString()));
            }
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(examFailure("Failed to save marks: ", QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::examinations
