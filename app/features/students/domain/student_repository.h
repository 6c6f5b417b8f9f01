#pragma once

#include "features/students/domain/student.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <vector>

// Every read and write of student records. Each call answers a Failure or its value and never throws.
// A read by id answers only a record of the repository's school: another school's record is "Student not
// found", as a missing one is.
namespace veltra::students {

class StudentRepository
{
public:
    virtual ~StudentRepository() = default;

    // One page of the query's students.
    virtual QCoro::Task<Result<std::vector<Student>>> getStudents(StudentQueryParams query) = 0;
    virtual QCoro::Task<Result<Student>> getStudentById(QString id) = 0;
    // The stored student with its id.
    virtual QCoro::Task<Result<Student>> createStudent(Student student) = 0;
    virtual QCoro::Task<Result<Student>> updateStudent(Student student) = 0;
    // An edit of the student as it was when the form opened (`opened`): only the fields the edit changed are
    // written, each checked against the stored record, so that a field another desk changed meanwhile is never
    // overwritten unseen; such a field refuses the save with a message naming the other desk's value. Answers the
    // student as stored (the other desk's changes of other fields included). Custom values are not the edit's: they
    // stay as stored (updateStudentFromForm writes them). This one writes the edit whole.
    virtual QCoro::Task<Result<Student>> updateStudentFrom(Student opened, Student edited)
    {
        (void)opened;
        return updateStudent(std::move(edited));
    }
    // As updateStudentFrom, with the custom values as the form opened them (`openedCustom`, {"key": value}; they
    // live beside the record): each key the form changed travels with its value then, so that a value another desk
    // changed meanwhile is told, never put back. This one leaves them out of the weighing.
    virtual QCoro::Task<Result<Student>> updateStudentFromForm(Student opened, Json openedCustom, Student edited)
    {
        (void)openedCustom;
        return updateStudentFrom(std::move(opened), std::move(edited));
    }
    virtual QCoro::Task<Result<void>> deleteStudent(QString id) = 0;
    virtual QCoro::Task<Result<void>> archiveStudent(QString id) = 0;
    virtual QCoro::Task<Result<void>> restoreStudent(QString id) = 0;
    virtual QCoro::Task<Result<void>> bulkArchive(QStringList ids) = 0;
    virtual QCoro::Task<Result<void>> bulkRestore(QStringList ids) = 0;
    virtual QCoro::Task<Result<void>> bulkDelete(QStringList ids) = 0;
    // Every active student of the class and section that is not archived, read to the end, for result
    // processing (which replaces the cards of the class by the roster's). This one pages through getStudents;
    // a repository that keeps local copies reads the back end instead (a student admitted or moved on another
    // desktop counts) with this desktop's unsent changes laid over it, and refuses offline
    // (kRosterNeedsConnection).
    virtual QCoro::Task<Result<std::vector<Student>>> processingRoster(QString schoolId, QString classId,
                                                                      QString sectionId);

    // The query of one page of that roster.
    static StudentQueryParams rosterQuery(const QString &schoolId, const QString &classId, const QString &sectionId,
                                          int offset);
    static constexpr int kRosterPage = 200;
};

inline const QString kRosterNeedsConnection = QStringLiteral("Processing needs a connection");
inline const QString kStudentNotFound = QStringLiteral("Student not found");
inline const QString kStudentNoSchool
    = QStringLiteral("No school selected — cannot load students (schoolId required).");
inline const QString kStudentInvalidSchool
    = QStringLiteral("Invalid schoolId — refuse to create student without a real school.");

} // namespace veltra::students
