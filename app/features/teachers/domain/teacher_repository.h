#pragma once

#include "features/teachers/domain/teacher.h"
#include "veltra/foundation/failure.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <vector>

// Every read and write of teacher records. Each call answers a Failure or its value and never throws. A
// repository serves one school: reads and writes by id reach only that school's teachers (another school's
// record is "Teacher not found", as a missing one is), and without a school nothing is read or written.
namespace veltra::teachers {

class TeacherRepository
{
public:
    virtual ~TeacherRepository() = default;

    // The matching teachers, from `offset` on, at most `limit` of them.
    virtual QCoro::Task<Result<std::vector<Teacher>>> getTeachers(TeacherQueryParams params) = 0;
    virtual QCoro::Task<Result<Teacher>> getTeacherById(QString id) = 0;
    // The stored teacher with its final id.
    virtual QCoro::Task<Result<Teacher>> createTeacher(Teacher teacher) = 0;
    virtual QCoro::Task<Result<Teacher>> updateTeacher(Teacher teacher) = 0;
    // An edit of the teacher as it was when the form opened (`opened`): only the fields the edit changed are
    // written, each checked against the stored record; a field another desk changed meanwhile refuses the save
    // with a message naming the other desk's value. This one writes the edit whole.
    virtual QCoro::Task<Result<Teacher>> updateTeacherFrom(Teacher opened, Teacher edited)
    {
        (void)opened;
        return updateTeacher(std::move(edited));
    }
    virtual QCoro::Task<Result<void>> archiveTeacher(QString id) = 0;
    virtual QCoro::Task<Result<void>> restoreTeacher(QString id) = 0;
    virtual QCoro::Task<Result<void>> deleteTeacher(QString id) = 0;
    virtual QCoro::Task<Result<void>> bulkArchive(QStringList ids) = 0;
    virtual QCoro::Task<Result<void>> bulkRestore(QStringList ids) = 0;
    virtual QCoro::Task<Result<void>> bulkDelete(QStringList ids) = 0;
};

inline const QString kTeacherNotFound = QStringLiteral("Teacher not found");
inline const QString kTeacherNoSchool
    = QStringLiteral("No school selected — cannot load teachers (schoolId required).");
inline const QString kTeacherCreateNoSchool
    = QStringLiteral("No school selected — cannot create teacher without schoolId.");

// The teachers of `teachers` that the query lists: `archived` equal, the search text (lower-cased and
// trimmed) contained in one of `fields` of the teacher, then `offset` and `limit`, in the given order.
enum class TeacherSearchFields { cloud, local };
std::vector<Teacher> teacherQueryPage(std::vector<Teacher> teachers, const TeacherQueryParams &params,
                                      TeacherSearchFields fields);

} // namespace veltra::teachers
