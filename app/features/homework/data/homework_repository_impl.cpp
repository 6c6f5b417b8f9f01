#include "features/homework/data/homework_repository_impl.h"

#include "core/database/entity_json_codec.h"
#include "core/sync/field_change.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/file_storage.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::homework {

namespace {

const QString kHomeworkCollection = QStringLiteral("homeworks");
const QString kSubmissionCollection = QStringLiteral("homework_submissions");

Failure homeworkFailure(const char *prefix, const QString &error)
{
    return GenericFailure(QString::fromLatin1(prefix) + error);
}

platform::Query homeworkWhere(platform::Query query, const char *field, const std::optional<QString> &value)
{
    if (value && !value->isEmpty()) {
        return query.whereEqualTo(QString::fromLatin1(field), value->toStdString());
    }
    return query;
}

// The cloud form of a homework: its JSON without "id", "dueDate" as a cloud time stamp.
Json homeworkDocument(const Homework &homework)
{
    Json document = homework.toJson();
    document.erase("id");
    document["dueDate"] = platform::cloud::timestampValue(Timestamp::fromDateTime(homework.dueDate));
    return document;
}

} // namespace

HomeworkRepositoryImpl::HomeworkRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents,
                                               std::shared_ptr<platform::FileStorage> files,
                                               hybrid::RecordWriteGuard guard)
    : m_documents(std::move(documents))
    , m_files(std::move(files))
    , m_guard(std::move(guard))
{
}

void HomeworkRepositoryImpl::sortNewestFirst(std::vector<Homework> &homeworks)
{
    std::stable_sort(homeworks.begin(), homeworks.end(),
                     [](const Homework &a, const Homework &b) { return a.createdAt > b.createdAt; });
}

QCoro::Task<Result<std::vector<Homework>>> HomeworkRepositoryImpl::getHomeworks(HomeworkQuery query)
{
    try {
        platform::Query cloud = platform::Query(kHomeworkCollection).whereEqualTo(QStringLiteral("schoolId"),
                                                                                  query.schoolId.toStdString());
        cloud = homeworkWhere(cloud, "classId", query.classId);
        cloud = homeworkWhere(cloud, "sectionId", query.sectionId);
        cloud = homeworkWhere(cloud, "subject", query.subject);
        const auto snapshot = co_await m_documents->runQuery(cloud);
        if (!snapshot) {
            co_return fail(homeworkFailure("Failed to get homeworks: ", snapshot.error().toString()));
        }
        std::vector<Homework> homeworks;
        for (const auto &document : snapshot->docs) {
            homeworks.push_back(Homework::fromJson(database::EntityJsonCodec::fromFirestoreData(document.data, document.id)));
        }
        sortNewestFirst(homeworks);
        co_return homeworks;
    } catch (const std::exception &error) {
        co_return fail(homeworkFailure("Failed to get homeworks: ", QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Homework>> HomeworkRepositoryImpl::createHomework(Homework homework)
{
    if (const auto refusal = m_guard.refusal(homework.schoolId)) {
        co_return fail(homeworkFailure("Failed to create homework: ", *refusal));
    }
    try {
        // An id chosen before the first save (the form's files are stored under it) is kept.
        const QString path = homework.id.isEmpty() || homework.id.contains(QLatin1Char('/'))
            ? m_documents->newDocumentPath(kHomeworkCollection)
            : kHomeworkCollection + QLatin1Char('/') + homework.id;
        homework.id = platform::documentpath::documentId(path);
        Json document = homeworkDocument(homework);
        document["createdAt"] = platform::cloud::serverTimestamp();
        const auto written = co_await m_documents->set(path, std::move(document));
        if (!written) {
            co_return fail(homeworkFailure("Failed to create homework: ", written.error().toString()));
        }
        co_return homework;
    } catch (const std::exception &error) {
        co_return fail(homeworkFailure("Failed to create homework: ", QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Homework>> HomeworkRepositoryImpl::updateHomework(Homework homework)
{
    return writeEdit(std::nullopt, std::move(homework));
}

QCoro::Task<Result<Homework>> HomeworkRepositoryImpl::updateHomeworkFrom(Homework opened, Homework edited)
{
    return writeEdit(std::move(opened), std::move(edited));
}

QCoro::Task<Result<Homework>> HomeworkRepositoryImpl::writeEdit(std::optional<Homework> opened, Homework homework)
{
    if (const auto refusal = m_guard.refusal(homework.schoolId)) {
        co_return fail(homeworkFailure("Failed to update homework: ", *refusal));
    }
    try {
        sync::OnlineFieldChange change;
        change.documents = m_documents;
        change.path = kHomeworkCollection + QLatin1Char('/') + homework.id;
        change.what = QStringLiteral("homework");
        if (opened) {
            change.opened = homeworkDocument(*opened);
        }
        change.edited = homeworkDocument(homework);
        change.schoolId = homework.schoolId;
        change.notFound = homeworkFailure("Failed to update homework: ", QStringLiteral("not found"));
        const auto written = co_await sync::writeFieldChange(std::move(change));
        if (!written) {
            co_return fail(written.error());
        }
        Homework saved = Homework::fromJson(database::EntityJsonCodec::fromFirestoreData(written->document, homework.id));
        saved.updatedAt = homework.updatedAt;
        co_return saved;
    } catch (const std::exception &error) {
        co_return fail(homeworkFailure("Failed to update homework: ", QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HomeworkRepositoryImpl::deleteHomework(QString id)
{
    if (!m_guard.signedIn || !m_guard.signedIn()) {
        co_return fail(homeworkFailure("Failed to delete homework: ", hybrid::kRecordNotAuthenticated));
    }
    const auto removed = co_await m_documents->remove(kHomeworkCollection + QLatin1Char('/') + id);
    if (!removed) {
        co_return fail(homeworkFailure("Failed to delete homework: ", removed.error().toString()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<std::vector<HomeworkSubmission>>> HomeworkRepositoryImpl::getSubmissions(
    QString schoolId, std::optional<QString> homeworkId, std::optional<QString> studentId)
{
    try {
        platform::Query cloud = platform::Query(kSubmissionCollection).whereEqualTo(QStringLiteral("schoolId"),
                                                                                    schoolId.toStdString());
        cloud = homeworkWhere(cloud, "studentId", studentId);
        cloud = homeworkWhere(cloud, "homeworkId", homeworkId);
        const auto snapshot = co_await m_documents->runQuery(cloud);
        if (!snapshot) {
            co_return fail(homeworkFailure("Failed to get submissions: ", snapshot.error().toString()));
        }
        std::vector<HomeworkSubmission> submissions;
        for (const auto &document : snapshot->docs) {
            submissions.push_back(
                HomeworkSubmission::fromJson(database::EntityJsonCodec::fromFirestoreData(document.data, document.id)));
        }
        co_return submissions;
    } catch (const std::exception &error) {
        co_return fail(homeworkFailure("Failed to get submissions: ", QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HomeworkRepositoryImpl::markSubmission(HomeworkSubmission submission)
{
    return writeSubmission(std::nullopt, std::move(submission));
}

QCoro::Task<Result<void>> HomeworkRepositoryImpl::markSubmissionFrom(std::optional<HomeworkSubmission> opened,
                                                                    HomeworkSubmission edited)
{
    if (!opened) {
        // No submission was shown: the mark is weighed against one with none of its fields.
        HomeworkSubmission none;
        none.schoolId = edited.schoolId;
        none.homeworkId = edited.homeworkId;
        none.studentId = edited.studentId;
        opened = std::move(none);
    }
    return writeSubmission(std::move(opened), std::move(edited));
}

namespace {

// A submission's stored fields without its id; "markedAt" is the back end's time of the write.
Json submissionDocument(const HomeworkSubmission &submission)
{
    Json document = submission.toJson();
    document.erase("id");
    document.erase("markedAt");
    return document;
}

} // namespace

QCoro::Task<Result<void>> HomeworkRepositoryImpl::writeSubmission(std::optional<HomeworkSubmission> opened,
                                                                 HomeworkSubmission submission)
{
    if (const auto refusal = m_guard.refusal(submission.schoolId)) {
        co_return fail(homeworkFailure("Failed to mark submission: ", *refusal));
    }
    try {
        // One submission per homework and student.
        submission.id = HomeworkSubmission::idFor(submission.homeworkId, submission.studentId);
        const QString path = kSubmissionCollection + QLatin1Char('/') + submission.id;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto current = co_await m_documents->get(path);
            if (!current) {
                co_return fail(homeworkFailure("Failed to mark submission: ", current.error().toString()));
            }
            if (current->exists) {
                // Only what the mark changed goes, held to the version read (none opened: weighed against the
                // stored submission).
                sync::OnlineFieldChange change;
                change.documents = m_documents;
                change.path = path;
                change.what = QStringLiteral("submission");
                if (opened) {
                    opened->id = submission.id;
                    change.opened = submissionDocument(*opened);
                }
                change.edited = submissionDocument(submission);
                change.schoolId = submission.schoolId;
                change.notFound = homeworkFailure("Failed to mark submission: ", QStringLiteral("not found"));
                change.alsoWritten = Json {{"markedAt", platform::cloud::serverTimestamp()}};
                const auto written = co_await sync::writeFieldChange(std::move(change));
                if (!written) {
                    co_return fail(written.error());
                }
                co_return Result<void> {};
            }
            // The first mark of the submission: written only while no desk has written it.
            Json document = submissionDocument(submission);
            document["markedAt"] = platform::cloud::serverTimestamp();
            platform::WriteOperation create;
            create.kind = platform::WriteOperation::Kind::Set;
            create.path = path;
            create.data = std::move(document);
            create.precondition = platform::WritePrecondition {false, {}, Json()};
            platform::WriteBatch batch;
            batch.write(std::move(create));
            const auto committed = co_await m_documents->commit(std::move(batch));
            if (committed) {
                co_return Result<void> {};
            }
            if (!committed.error().is("failed-precondition")) {
                co_return fail(homeworkFailure("Failed to mark submission: ", committed.error().toString()));
            }
        }
        co_return fail(homeworkFailure("Failed to mark submission: ",
                                       QStringLiteral("This submission is being changed on another desk. Try again.")));
    } catch (const std::exception &error) {
        co_return fail(homeworkFailure("Failed to mark submission: ", QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<QString>> HomeworkRepositoryImpl::uploadFile(QString storagePath, QString localFile)
{
    if (!m_files) {
        co_return fail(homeworkFailure("Failed to upload file: ", QStringLiteral("no file storage")));
    }
    const auto stored = co_await m_files->putFile(storagePath, localFile);
    if (!stored) {
        co_return fail(homeworkFailure("Failed to upload file: ", stored.error().toString()));
    }
    const auto url = co_await m_files->getDownloadUrl(storagePath);
    if (!url) {
        co_return fail(homeworkFailure("Failed to upload file: ", url.error().toString()));
    }
    co_return *url;
}

} // namespace veltra::homework
