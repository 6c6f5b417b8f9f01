#include "features/teachers/data/teacher_repository_impl.h"

#include "features/teachers/data/teacher_dto.h"

#include <nlohmann/json.hpp>

namespace veltra::teachers {

using people::SchoolRecordCollection;

TeacherRepositoryImpl::TeacherRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                                             std::chrono::milliseconds queryLimit)
    : m_records(std::move(documents), std::move(schoolId),
                {QString::fromLatin1(kTeachersCollection), kTeacherNotFound, kTeacherNoSchool, kTeacherCreateNoSchool,
                 GenericFailure(kTeacherNotFound), queryLimit, QStringLiteral("teachers"),
                 QStringLiteral("[TeacherRepository] skipping malformed teacher doc ")})
{
}

Teacher TeacherRepositoryImpl::teacherFromDocument(const QString &id, const Json &data)
{
    return TeacherDto::fromJson(
               SchoolRecordCollection::withLocalDates(id, data, {"dateOfBirth", "joiningDate", "createdAt", "updatedAt"}))
        .toDomain();
}

QCoro::Task<Json> TeacherRepositoryImpl::documentOf(Teacher teacher)
{
    Json doc = TeacherDto::fromDomain(teacher).toJson();
    doc.erase("id");
    // A date of birth nobody has given yet (an approved sign-up) stays empty, never a made-up day.
    doc["dateOfBirth"] = teacher.dateOfBirth.isValid() ? SchoolRecordCollection::timestamp(teacher.dateOfBirth) : Json(nullptr);
    doc["joiningDate"] = SchoolRecordCollection::timestamp(teacher.joiningDate);
    co_return co_await m_records.withSchool(std::move(doc));
}

QCoro::Task<Result<std::vector<Teacher>>> TeacherRepositoryImpl::getTeachers(TeacherQueryParams params)
{
    std::vector<Teacher> teachers;
    const auto listed = co_await m_records.list(
        [&teachers](const QString &id, const Json &data) { teachers.push_back(teacherFromDocument(id, data)); });
    if (!listed) {
        co_return fail(listed.error());
    }
    co_return teacherQueryPage(std::move(teachers), params, TeacherSearchFields::cloud);
}

QCoro::Task<Result<Teacher>> TeacherRepositoryImpl::getTeacherById(QString id)
{
    std::optional<Teacher> teacher;
    const auto read = co_await m_records.get(
        id, [&teacher](const QString &docId, const Json &data) { teacher = teacherFromDocument(docId, data); });
    if (!read) {
        co_return fail(read.error());
    }
    co_return *teacher;
}

QCoro::Task<Result<Teacher>> TeacherRepositoryImpl::createTeacher(Teacher teacher)
{
    if (m_records.schoolId().isEmpty()) {
        co_return fail(ServerFailure(kTeacherCreateNoSchool));
    }
    try {
        Json doc = co_await documentOf(teacher);
        const auto added = co_await m_records.add(std::move(doc));
        if (!added) {
            co_return fail(added.error());
        }
        Teacher stored = teacher;
        stored.id = *added;
        co_return stored;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Teacher>> TeacherRepositoryImpl::updateTeacher(Teacher teacher)
{
    try {
        Json doc = co_await documentOf(teacher);
        doc["updatedAt"] = SchoolRecordCollection::serverTime();
        const QStringList ids {teacher.id};
        const auto written = co_await m_records.write(ids, false, std::move(doc));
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
    return m_records.write({id}, false, SchoolRecordCollection::archivedFields(true));
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::restoreTeacher(QString id)
{
    return m_records.write({id}, false, SchoolRecordCollection::archivedFields(false));
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::deleteTeacher(QString id)
{
    return m_records.write({id}, true, Json::object());
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::bulkArchive(QStringList ids)
{
    return m_records.write(std::move(ids), false, SchoolRecordCollection::archivedFields(true));
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::bulkRestore(QStringList ids)
{
    return m_records.write(std::move(ids), false, SchoolRecordCollection::archivedFields(false));
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::bulkDelete(QStringList ids)
{
    return m_records.write(std::move(ids), true, Json::object());
}

} // namespace veltra::teachers
