#pragma once

#include "features/students/domain/student.h"
#include "features/students/domain/student_lifecycle_models.h"

#include <QStringList>

#include <optional>

// The pure rules of a student's lifecycle: session state changes and who may make them, the generated
// student and transfer-certificate codes, the withdrawal change of a student record and the checks of
// promotion targets. Reads only the clock.
namespace veltra::students {

// What the school's structure says about the targets of a promotion.
struct PromotionTargetStructure
{
    // The target class is one of the school's classes.
    bool classFound = false;
    // The ids and names of the target class's sections (empty: the class has none).
    QStringList sectionKeys;
    // The target academic year is one of the school's.
    bool yearFound = false;
};

class StudentLifecycleEngine
{
public:
    StudentLifecycleEngine() = delete;

    // The state after the action ("open", "close", "lock", "unlock", "archive", "set_current"); any
    // other action changes nothing. Fields the action does not name keep their values.
    static AcademicSessionState applySessionAction(const AcademicSessionState &state, const QString &action);
    // Whether the action may be applied to the state ("set_current" and unknown actions: never).
    static bool canMutateSession(const AcademicSessionState &state, const QString &action);

    // "UID-", the first four characters of the school id upper-cased, "-", the student id.
    static QString generateUniqueStudentCode(const QString &studentId, const QString &schoolId);
    // "TC-", the current year and two-digit month, "-", the last six characters of the student id; all
    // upper-cased.
    static QString generateTcNumber(const QString &studentId);

    // The student inactive, archived and updated now (transfer, withdrawal and migration alike).
    static Student applyWithdraw(Student student);

    // The first blank target's message (class, section, academic year), or nothing.
    static std::optional<QString> validatePromotionTargets(const QString &targetAcademicYearId,
                                                           const QString &targetClassId,
                                                           const QString &targetSectionId);
    // The targets checked against the school's structure: first the required ones in the order of
    // validatePromotionTargets (a class without sections takes any section, even an empty one), then that
    // the class, the section of that class and the academic year exist ("Target class not found", "Target
    // section not found", "Target academic year not found").
    static std::optional<QString> checkPromotionTargets(const QString &targetAcademicYearId,
                                                        const QString &targetClassId,
                                                        const QString &targetSectionId,
                                                        const PromotionTargetStructure &structure);
};

} // namespace veltra::students
