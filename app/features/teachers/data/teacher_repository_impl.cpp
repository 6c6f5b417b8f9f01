#include "features/teachers/data/teacher_repository_impl.h"

#include "core/enterprise/firestore_timeouts.h"
#include "features/teachers/data/teacher_dto.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::teachers {

using platform::DocumentStore;

namespace {

constexpr const char *kTeacherDateKeys[] = {"dateOfBirth", "joiningDate", "createdAt", "updatedAt"};

QString teacherCloudPath(const QString &id)
{
    return QString::fromLatin1(kTeachersCollection) + QLatin1Char('/') + id;
}

bool teacherCloudUsableId(const QString &id)
{
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

Json teacherCloudTimestamp(const QDateTime &date)
{
    return platform::cloud::timestampValue(Timestamp::fromDateTime(date.isValid() ? date : QDateTime::fromSecsSinceEpoch(0, Qt::UTC)));
}

Failure teacherCloudFailure(const platform::PlatformError &error)
{
    if (error.is("not-found") && error.message == kTeacherNotFound) {
        return GenericFailure(kTeacherNotFound);
    }
    return ServerFailure(error.toString());
}

// Every document of `paths` must exist and belong to `school`; then the write of `kind` is buffered for
// each of them.
QCoro::Task<platform::PlatformResult<void>> teacherScopedTransaction(platform::Transaction &transaction,
                                                                     QStringList paths, QString school, int kind,
                                                                     Json fields)
{
    for (const QString &path : paths) {
        const auto doc = co_await transaction.get(path);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        const auto stored = doc->exists && doc->data.is_object() ? doc->data.find("schoolId") : Json::const_iterator();
        if (!doc->exists || !doc->data.is_object() || stored == doc->data.end() || !stored->is_string()
            || QString::fromStdString(stored->get<std::string>()) != school) {
            co_return platform::platformError(QStringLiteral("not-found"), kTeacherNotFound);
        }
    }
    for (const QString &path : paths) {
        if (kind == 3) {
            transaction.remove(path);
        } else {
            transaction.update(path, fields);
        }
    }
    co_return platform::PlatformResult<void> {};
}

// Runs `task`; an exception becomes a ServerFailure with its text.
template<typename T> QCoro::Task<Result<T>> teacherGuarded(QCoro::Task<Result<T>> task)
{
    std::optional<Result<T>> outcome;
    QString error;
    try {
        outcome.emplace(co_await std::move(task));
    } catch (const std::exception &exception) {
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    if (!outcome) {
        co_return fail(ServerFailure(error));
    }
    co_return std::move(*outcome);
}

} // namespace

TeacherRepositoryImpl::TeacherRepositoryImpl(std::shared_ptr<DocumentStore> documents, QString schoolId,
                                             std::chrono::milliseconds queryLimit)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
    , m_queryLimit(queryLimit)
{
}

Teacher TeacherRepositoryImpl::teacherFromDocument(const QString &id, const Json &data)
{
    Json map = data.is_object() ? data : Json::object();
    map["id"] = id.toStdString();
    for (const char *key : kTeacherDateKeys) {
        const auto it = map.find(key);
        if (it == map.end()) {
            continue;
        }
        if (const auto stamp = platform::cloud::asTimestamp(*it)) {
            *it = stamp->toLocalIso().toStdString();
        }
    }
    return TeacherDto::fromJson(map).toDomain();
}

QCoro::Task<Json> TeacherRepositoryImpl::documentOf(Teacher teacher)
{
    Json doc = TeacherDto::fromDomain(teacher).toJson();
    doc.erase("id");
    doc["dateOfBirth"] = teacherCloudTimestamp(teacher.dateOfBirth);
    doc["joiningDate"] = teacherCloudTimestamp(teacher.joiningDate);
    const QString school = m_schoolId;
    if (school.isEmpty()) {
        co_return doc;
    }
    doc["schoolId"] = school.toStdString();
    const auto tenant = doc.find("tenantId");
    if (tenant != doc.end() && tenant->is_string() && !tenant->get<std::string>().empty()) {
        co_return doc;
    }
    // The school's tenant, when its document can be read; without it the teacher is written without one.
    auto documents = m_documents;
    const auto schoolDoc = co_await documents->get(QStringLiteral("schools/") + school);
    if (schoolDoc && schoolDoc->exists && schoolDoc->data.is_object()) {
        const auto stored = schoolDoc->data.find("tenantId");
        if (stored != schoolDoc->data.end() && stored->is_string() && !stored->get<std::string>().empty()) {
            doc["tenantId"] = *stored;
        }
    }
    co_return doc;
}

QCoro::Task<Result<std::vector<Teacher>>> TeacherRepositoryImpl::getTeachers(TeacherQueryParams params)
{
    const QString school = m_schoolId;
    if (school.isEmpty()) {
        co_return fail(ServerFailure(kTeacherNoSchool));
    }
    try {
        const auto snapshot = co_await enterprise::FirestoreTimeouts::get(
            m_documents,
            platform::Query(QString::fromLatin1(kTeachersCollection))
                .whereEqualTo(QStringLiteral("schoolId"), Json(school.toStdString())),
            QStringLiteral("teachers"), m_queryLimit);
        if (!snapshot) {
            if (snapshot.error().is("deadline-exceeded")) {
                co_return fail(ServerFailure(snapshot.error().message));
            }
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        std::vector<Teacher> teachers;
        teachers.reserve(snapshot->docs.size());
        for (const auto &doc : snapshot->docs) {
            try {
                teachers.push_back(teacherFromDocument(doc.id, doc.data));
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[TeacherRepository] skipping malformed teacher doc ") + doc.id
                        + QStringLiteral(": ") + QString::fromUtf8(error.what());
            }
        }
        co_return teacherQueryPage(std::move(teachers), params, TeacherSearchFields::cloud);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Teacher>> TeacherRepositoryImpl::getTeacherById(QString id)
{
    if (!teacherCloudUsableId(id) || m_schoolId.isEmpty()) {
        co_return fail(GenericFailure(kTeacherNotFound));
    }
    try {
        const auto doc = co_await m_documents->get(teacherCloudPath(id));
        if (!doc) {
            co_return fail(ServerFailure(doc.error().toString()));
        }
        if (!doc->exists) {
            co_return fail(GenericFailure(kTeacherNotFound));
        }
        // A read by id answers only a teacher of this school.
        const auto school = doc->data.is_object() ? doc->data.find("schoolId") : Json::const_iterator();
        if (!doc->data.is_object() || school == doc->data.end() || !school->is_string()
            || QString::fromStdString(school->get<std::string>()) != m_schoolId) {
            co_return fail(GenericFailure(kTeacherNotFound));
        }
        co_return teacherFromDocument(doc->id, doc->data);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Teacher>> TeacherRepositoryImpl::createTeacher(Teacher teacher)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(kTeacherCreateNoSchool));
    }
    try {
        Json doc = co_await documentOf(teacher);
        doc["createdAt"] = platform::cloud::serverTimestamp();
        doc["updatedAt"] = platform::cloud::serverTimestamp();
        const auto added = co_await m_documents->add(QString::fromLatin1(kTeachersCollection), std::move(doc));
        if (!added) {
            co_return fail(ServerFailure(added.error().toString()));
        }
        Teacher stored = teacher;
        stored.id = platform::documentpath::documentId(*added);
        co_return stored;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::scopedWrite(QStringList ids, WriteKind kind, Json fields)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(GenericFailure(kTeacherNotFound));
    }
    QStringList paths;
    for (const QString &id : ids) {
        if (!teacherCloudUsableId(id)) {
            co_return fail(GenericFailure(kTeacherNotFound));
        }
        paths << teacherCloudPath(id);
    }
    const QString school = m_schoolId;
    const int code = int(kind);
    platform::TransactionHandler handler = [paths, school, code, fields](platform::Transaction &transaction) {
        return teacherScopedTransaction(transaction, paths, school, code, fields);
    };
    const auto committed = co_await m_documents->runTransaction(std::move(handler));
    if (!committed) {
        co_return fail(teacherCloudFailure(committed.error()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<Teacher>> TeacherRepositoryImpl::updateTeacher(Teacher teacher)
{
    try {
        Json doc = co_await documentOf(teacher);
        doc["updatedAt"] = platform::cloud::serverTimestamp();
        const QStringList ids {teacher.id};
        const auto written = co_await scopedWrite(ids, WriteKind::update, std::move(doc));
        if (!written) {
            co_return fail(written.error());
        }
        co_return teacher;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::archiveTeacher(QString id)
{
    return teacherGuarded(scopedWrite({id}, WriteKind::archive,
                                      Json {{"archived", true}, {"updatedAt", platform::cloud::serverTimestamp()}}));
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::restoreTeacher(QString id)
{
    return teacherGuarded(scopedWrite({id}, WriteKind::restore,
                                      Json {{"archived", false}, {"updatedAt", platform::cloud::serverTimestamp()}}));
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::deleteTeacher(QString id)
{
    return teacherGuarded(scopedWrite({id}, WriteKind::remove, Json::object()));
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::bulkArchive(QStringList ids)
{
    return teacherGuarded(scopedWrite(std::move(ids), WriteKind::archive,
                                      Json {{"archived", true}, {"updatedAt", platform::cloud::serverTimestamp()}}));
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::bulkRestore(QStringList ids)
{
    return teacherGuarded(scopedWrite(std::move(ids), WriteKind::restore,
                                      Json {{"archived", false}, {"updatedAt", platform::cloud::serverTimestamp()}}));
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::bulkDelete(QStringList ids)
{
    return teacherGuarded(scopedWrite(std::move(ids), WriteKind::remove, Json::object()));
}

} // namespace veltra::teachers
