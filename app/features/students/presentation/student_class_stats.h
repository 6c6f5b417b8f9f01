#pragma once

#include "features/structure/domain/structure_records.h"
#include "features/students/domain/student.h"

#include <vector>

// Per-class and per-section counts of a school's students, for the class view.
namespace veltra::students {

struct StudentClassStat
{
    QString classId;
    QString className;
    // The class's display order, 999 when the class is not in the structure.
    int rank = 999;
    int total = 0;
    int boys = 0;
    int girls = 0;
    int active = 0;
    int sectionCount = 0;

    bool operator==(const StudentClassStat &) const = default;
};

struct StudentSectionStat
{
    QString sectionId;
    QString sectionName;
    int total = 0;
    int boys = 0;
    int girls = 0;
    int active = 0;

    bool operator==(const StudentSectionStat &) const = default;
};

// One statistic per class of the structure (students matched by class id or class name), then one per
// remaining class value of the roster ("_unassigned" for students without a class); by rank.
std::vector<StudentClassStat> studentClassStats(const std::vector<structure::ClassEntity> &classes,
                                                const std::vector<Student> &roster,
                                                const std::vector<structure::Section> &sections);
// One statistic per section of the class, then one per remaining section value of its students
// ("Unassigned" for students without a section).
// Students belong to the class by its id or, when given, its name ("_unassigned": students without a class).
std::vector<StudentSectionStat> studentSectionStats(const QString &classId, const std::vector<Student> &roster,
                                                    const std::vector<structure::Section> &sections,
                                                    const QString &className = {});
// Whether the student is in the class of that id or name ("_unassigned": without a class).
bool studentInClass(const Student &student, const QString &classId, const QString &className = {});

} // namespace veltra::students
