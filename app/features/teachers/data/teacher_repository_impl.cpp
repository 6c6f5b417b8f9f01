/*
 * Reads and writes a school's teachers in the cloud document store. The store work is handed to
 * one SchoolRecordCollection, m_records, while the code here converts between documents and
 * Teacher values. The source chosen in the constructor fixes both the collection and the reader
 * used for lists and single reads. Creating and updating also call PersonAccountLink once the
 * record is saved; archive, restore and delete are plain writes by id. Standard exceptions thrown
 * while creating or updating come back as a ServerFailure instead of leaving the task.
 */
#include "features/teachers/data/teacher_repository_impl.h"

#include "core/sync/field_change.h"
#include "features/teachers/data/teacher_dto.h"
#include "features/users/data/person_account_link.h"
#include "veltra/foundation/json_utils.h"

#include <nlohmann/json.hpp>

namespace veltra::teachers {

using people::SchoolRecordCollection;

namespace {

const char *const kTeacherDirectoryCollection = "teacher_directory";

} // namespace

// The collection name and m_source must agree, since fromDocument picks its reader by m_source
// alone. The strict reader would throw on a directory document, for example over the missing
// employeeId.
TeacherRepositoryImpl::TeacherRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                                             std::chrono::milliseconds queryLimit, Source source)
    : m_records(std::move(documents), std::move(schoolId),
                {QString::fromLatin1(source == Source::directory ? kTeacherDirectoryCollection : kTeachersCollection),
                 kTeacherNotFound, kTeacherNoSchool, kTeacherCreateNoSchool, GenericFailure(kTeacherNotFound), queryLimit,
                 QStringLiteral("teachers"), QStringLiteral("[TeacherRepository] skipping malformed teacher doc ")})
    , m_source(source)
{
}

// Reads leniently: list entries that are not text are passed over, and fields not set here keep
// the defaults of Teacher. Such a teacher is for display and must not be given to updateTeacher,
// where its blank fields would count as edits.
Teacher TeacherRepositoryImpl::teacherFromDirectory(const QString &id, const Json &data)
{
    Teacher t;
    t.id = id;
    t.firstName = json::getString(data, "firstName");
    const QString middle = json::getString(data, "middleName");
    t.middleName = middle.isEmpty() ? std::nullopt : std::optional<QString>(middle);
    t.lastName = json::getString(data, "lastName");
    for (const Json &subject : json::getArray(data, "assignedSubjectIds")) {
        if (subject.is_string()) {
            t.assignedSubjectIds << QString::fromStdString(subject.get<std::string>());
        }
    }
    for (const Json &klass : json::getArray(data, "assignedClassIds")) {
        if (klass.is_string()) {
            t.assignedClassIds << QString::fromStdString(klass.get<std::string>());
        }
    }
    t.active = json::getBool(data, "active", true);
    t.archived = json::getBool(data, "archived", false);
    return t;
}

Teacher TeacherRepositoryImpl::fromDocument(const QString &id, const Json &data) const
{
    return m_source == Source::directory ? teacherFromDirectory(id, data) : teacherFromDocument(id, data);
}

Teacher TeacherRepositoryImpl::teacherFromDocument(const QString &id, const Json &data)
{
    // The time stamps are converted first because TeacherDto::fromJson accepts dates only as text
    // and would throw on any other form.
    return TeacherDto::fromJson(
               SchoolRecordCollection::withLocalDates(id, data, {"dateOfBirth", "joiningDate", "createdAt", "updatedAt"}))
        .toDomain();
}

QCoro::Task<Json> TeacherRepositoryImpl::documentOf(Teacher teacher)
{
    Json doc = TeacherDto::fromDomain(teacher).toJson();
    // The id is the document's name, not a field; teacherFromDocument puts it back on reading.
    doc.erase("id");
    // A date of birth nobody has given yet (an approved sign-up) stays empty, never a made-up day.
    doc["dateOfBirth"] = teacher.dateOfBirth.isValid() ? SchoolRecordCollection::timestamp(teacher.dateOfBirth) : Json(nullptr);
    doc["joiningDate"] = SchoolRecordCollection::timestamp(teacher.joiningDate);
    co_return co_await m_records.withSchool(std::move(doc));
}

QCoro::Task<Result<std::vector<Teacher>>> TeacherRepositoryImpl::getTeachers(TeacherQueryParams params)
{
    std::vector<Teacher> teachers;
    // The callback fills `teachers` in this coroutine's frame, which stays alive across the
    // co_await. The page is cut only after the whole list is in.
    const auto listed = co_await m_records.list(
        [this, &teachers](const QString &id, const Json &data) { teachers.push_back(fromDocument(id, data)); });
    if (!listed) {
        co_return fail(listed.error());
    }
    co_return teacherQueryPage(std::move(teachers), params, TeacherSearchFields::cloud);
}

QCoro::Task<Result<Teacher>> TeacherRepositoryImpl::getTeacherById(QString id)
{
    std::optional<Teacher> teacher;
    const auto read = co_await m_records.get(
        id, [this, &teacher](const QString &docId, const Json &data) { teacher = fromDocument(docId, data); });
    if (!read) {
        co_return fail(read.error());
    }
    // Relies on m_records.get having run the callback before it reports success; otherwise the
    // optional would be empty here.
    co_return *teacher;
}

QCoro::Task<Result<Teacher>> TeacherRepositoryImpl::createTeacher(Teacher teacher)
{
    // Tested first, so without a school neither the e-mail lookup nor the add is started.
    if (m_records.schoolId().isEmpty()) {
        co_return fail(ServerFailure(kTeacherCreateNoSchool));
    }
    try {
        // One person has one record: a second one with the same e-mail is refused.
        users::PersonAccountLink link(m_records.documents());
        // A failed lookup also stops the creation; only a success holding an empty optional goes
        // on to the add.
        const auto same = co_await link.recordWithEmail(m_records.schoolId(), users::PersonAccountLink::Kind::teacher, teacher.email);
        if (!same) {
            co_return fail(same.error());
        }
        if (*same) {
            co_return fail(GenericFailure(QStringLiteral("A teacher with this e-mail already exists: ") + **same + QLatin1Char('.')));
        }
        Json doc = co_await documentOf(teacher);
        const auto added = co_await m_records.add(std::move(doc));
        if (!added) {
            co_return fail(added.error());
        }
        // The caller gets its own values back with the new id, not a fresh read of the document.
        // The link step needs that id, so it cannot move above the add.
        Teacher stored = teacher;
        stored.id = *added;
        // The school's account with that e-mail is this person's.
        co_await link.linkSavedRecord(m_records.schoolId(), stored.id, users::PersonAccountLink::Kind::teacher);
        co_return stored;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Teacher>> TeacherRepositoryImpl::updateTeacher(Teacher teacher)
{
    try {
        // Without the copy it was made from, the edit is weighed against the stored record: only the fields it
        // changes go, held to the version read.
        Json after = co_await documentOf(teacher);
        const auto written
            = co_await m_records.writeChange(teacher.id, std::nullopt, std::move(after), QStringLiteral("teacher"));
        if (!written) {
            co_return fail(written.error());
        }
        users::PersonAccountLink link(m_records.documents());
        co_await link.linkSavedRecord(m_records.schoolId(), teacher.id, users::PersonAccountLink::Kind::teacher);
        co_return teacherFromDocument(teacher.id, written->document);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Archive and restore are the same write with the flag turned, and {id} makes one id a list, so
// single and bulk calls share one path. The task is handed on without co_await, so these are
// ordinary functions, not coroutines.
QCoro::Task<Result<void>> TeacherRepositoryImpl::archiveTeacher(QString id)
{
    return m_records.write({id}, false, SchoolRecordCollection::archivedFields(true));
}

QCoro::Task<Result<void>> TeacherRepositoryImpl::restoreTeacher(QString id)
{
    return m_records.write({id}, false, SchoolRecordCollection::archivedFields(false));
}

// The true asks for deletion, so there are no fields to send.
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

QCoro::Task<Result<Teacher>> TeacherRepositoryImpl::updateTeacherFrom(Teacher opened, Teacher edited)
{
    try {
        // Both versions go through documentOf, so dates and school fields have the same form on
        // either side and do not show up as false differences.
        Json before = co_await documentOf(opened);
        Json after = co_await documentOf(edited);
        const auto written
            = co_await m_records.writeChange(edited.id, std::move(before), std::move(after), QStringLiteral("teacher"));
        if (!written) {
            co_return fail(written.error());
        }
        users::PersonAccountLink link(m_records.documents());
        co_await link.linkSavedRecord(m_records.schoolId(), edited.id, users::PersonAccountLink::Kind::teacher);
        // Built from the document writeChange returned, which can hold values that `edited` does
        // not have.
        co_return teacherFromDocument(edited.id, written->document);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::teachers
