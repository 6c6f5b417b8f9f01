#pragma once

// The writes of a student repository fake that is about its reads.
#include "features/students/domain/student_repository.h"

#include <vector>

namespace veltra::test {

// A student repository whose writes all succeed and keep nothing; a fake derives from it and answers the
// reads, and any write it is about, itself.
class StudentWritesKeepNothing : public students::StudentRepository
{
public:
    QCoro::Task<Result<students::Student>> createStudent(students::Student s) override { co_return s; }
    QCoro::Task<Result<students::Student>> updateStudent(students::Student s) override { co_return s; }
    QCoro::Task<Result<void>> deleteStudent(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> archiveStudent(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> restoreStudent(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkArchive(QStringList) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkRestore(QStringList) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkDelete(QStringList) override { co_return Result<void> {}; }

protected:
    // The student of `id` in `among`, or "Student not found".
    static Result<students::Student> studentIn(const std::vector<students::Student> &among, const QString &id)
    {
        for (const students::Student &s : among) {
            if (s.id == id) {
                return s;
            }
        }
        return fail(GenericFailure(students::kStudentNotFound));
    }
};

} // namespace veltra::test
