/*
 * Builds the query for one page of a section's roster and reads such pages through getStudents
 * until the whole roster is gathered.
 */
#include "features/students/domain/student_repository.h"

#include <QSet>

namespace veltra::students {

StudentQueryParams StudentRepository::rosterQuery(const QString &schoolId, const QString &classId,
                                                  const QString &sectionId, int offset)
{
    StudentQueryParams query;
    query.schoolId = schoolId;
    query.classId = classId;
    query.sectionId = sectionId;
    query.active = true;
    query.archived = false;
    query.offset = offset;
    query.limit = kRosterPage;
    return query;
}

QCoro::Task<Result<std::vector<Student>>> StudentRepository::processingRoster(QString schoolId, QString classId,
                                                                             QString sectionId)
{
    std::vector<Student> roster;
    QSet<QString> seen;
    for (int offset = 0;; offset += kRosterPage) {
        auto page = co_await getStudents(rosterQuery(schoolId, classId, sectionId, offset));
        if (!page) {
            // Part of the section read: grading it would drop the cards of everyone after.
            co_return fail(page.error());
        }
        for (Student &student : *page) {
            // Pages are separate reads, so a student can turn up in two of them when the data
            // shifts in between; the first copy is kept.
            if (!seen.contains(student.id)) {
                seen.insert(student.id);
                roster.push_back(std::move(student));
            }
        }
        // A short page is the last: with exactly 400 students the third read comes back empty and
        // ends the loop. Moving students out leaves the page's size unchanged.
        if (int(page->size()) < kRosterPage) {
            break;
        }
    }
    co_return roster;
}

} // namespace veltra::students
