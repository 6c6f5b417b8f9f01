#pragma once

#include "features/people/data/school_record_collection.h"
#include "features/teachers/domain/teacher_repository.h"

#include <chrono>
#include <memory>

namespace veltra::teachers {

// The teachers of the cloud collection "teachers" of one school. A list loads the school's documents in one
// query (within the query time limit) and filters and pages them in memory; documents that do not read as
// a teacher are skipped with a console line. Writes by id run in a transaction that first checks that the
// document is the school's; bulk writes are one transaction, all or nothing.
//
// Families read the public directory instead ("teacher_directory": name, subjects, classes and the archive
// flag, written with each teacher); a teacher read from it carries nothing else.
class TeacherRepositoryImpl : public TeacherRepository
{
public:
    enum class Source { records, directory };

    TeacherRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                          std::chrono::milliseconds queryLimit = std::chrono::seconds(20),
                          Source source = Source::records);

    QCoro::Task<Result<std::vector<Teacher>>> getTeachers(TeacherQueryParams params) override;
    QCoro::Task<Result<Teacher>> getTeacherById(QString id) override;
    QCoro::Task<Result<Teacher>> createTeacher(Teacher teacher) override;
    QCoro::Task<Result<Teacher>> updateTeacher(Teacher teacher) override;
    // The edit written as a change of `opened`: the changed fields only, held to the version read.
    QCoro::Task<Result<Teacher>> updateTeacherFrom(Teacher opened, Teacher edited) override;
    QCoro::Task<Result<void>> archiveTeacher(QString id) override;
    QCoro::Task<Result<void>> restoreTeacher(QString id) override;
    QCoro::Task<Result<void>> deleteTeacher(QString id) override;
    QCoro::Task<Result<void>> bulkArchive(QStringList ids) override;
    QCoro::Task<Result<void>> bulkRestore(QStringList ids) override;
    QCoro::Task<Result<void>> bulkDelete(QStringList ids) override;

    const QString &schoolId() const { return m_records.schoolId(); }

    // A document's data as a teacher: "id" = the document id, cloud time stamps of the four dates turned
    // into ISO text, then the strict reader (which throws for a malformed document).
    static Teacher teacherFromDocument(const QString &id, const Json &data);
    // A directory document as a teacher: the name, subjects, classes and the active and archive flags.
    static Teacher teacherFromDirectory(const QString &id, const Json &data);

private:
    // The document of a teacher as written: the JSON form without "id", dates as cloud time stamps, the
    // school's "schoolId" and "tenantId".
    QCoro::Task<Json> documentOf(Teacher teacher);

    // The reader of this repository's documents.
    Teacher fromDocument(const QString &id, const Json &data) const;

    people::SchoolRecordCollection m_records;
    Source m_source;
};

} // namespace veltra::teachers
