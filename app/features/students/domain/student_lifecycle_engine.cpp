/*
 * Works out new session states, student records, codes and target checks from the values passed
 * in, and stores nothing itself. applySessionAction does not ask canMutateSession, so a caller
 * that wants the rules kept asks first and applies afterwards. The promotion checks answer a
 * message for the first problem found and nullopt when there is none.
 */
#include "features/students/domain/student_lifecycle_engine.h"

#include "veltra/foundation/clock.h"

namespace veltra::students {

// Works on a copy, so the caller's state stays as it was. The dates record the last time of an
// action and are not cleared by its opposite: "unlock" leaves lockedAt and "open" leaves closedAt.
// No action clears isArchived.
AcademicSessionState StudentLifecycleEngine::applySessionAction(const AcademicSessionState &state,
                                                                const QString &action)
{
    AcademicSessionState next = state;
    const QDateTime now = Clock::instance().now();
    if (action == QLatin1String("open")) {
        next.isCurrent = true;
        next.isClosed = false;
        next.isLocked = false;
        next.openedAt = now;
    } else if (action == QLatin1String("close")) {
        next.isCurrent = false;
        next.isClosed = true;
        next.closedAt = now;
    } else if (action == QLatin1String("lock")) {
        next.isLocked = true;
        next.lockedAt = now;
    } else if (action == QLatin1String("unlock")) {
        next.isLocked = false;
    } else if (action == QLatin1String("archive")) {
        next.isArchived = true;
        next.isCurrent = false;
    } else if (action == QLatin1String("set_current")) {
        next.isCurrent = true;
        next.isClosed = false;
    }
    return next;
}

// The rules give an order: a locked session must be unlocked before it can be closed, and closed
// before it can be archived. Archiving leaves isClosed set, so after "close" and "archive" both
// flags are true and "open" is refused.
bool StudentLifecycleEngine::canMutateSession(const AcademicSessionState &state, const QString &action)
{
    if (action == QLatin1String("open")) {
        return !(state.isClosed && state.isArchived);
    }
    if (action == QLatin1String("close")) {
        return !state.isClosed && !state.isLocked;
    }
    if (action == QLatin1String("lock")) {
        return !state.isClosed;
    }
    if (action == QLatin1String("unlock")) {
        return state.isLocked && !state.isClosed;
    }
    if (action == QLatin1String("archive")) {
        return state.isClosed;
    }
    return false;
}

QString StudentLifecycleEngine::generateUniqueStudentCode(const QString &studentId, const QString &schoolId)
{
    // The student id goes in whole and keeps its case: school "abcdef" and student "s1" give
    // "UID-ABCD-s1". A school id shorter than four characters is used whole.
    return QStringLiteral("UID-") + schoolId.left(4).toUpper() + QLatin1Char('-') + studentId;
}

QString StudentLifecycleEngine::generateTcNumber(const QString &studentId)
{
    const QDate today = Clock::instance().now().date();
    // Zero padding keeps the year and month at a fixed width, so month 3 is written "03". The id
    // is appended after the arg calls, so a "%1" inside it would not be replaced.
    const QString text = QStringLiteral("TC-%1%2-").arg(today.year(), 4, 10, QLatin1Char('0')).arg(today.month(), 2, 10,
                                                                                                 QLatin1Char('0'))
        + studentId.right(6);
    return text.toUpper();
}

// The student is taken by value: the caller must use and save the returned record, as its own copy
// does not change.
Student StudentLifecycleEngine::applyWithdraw(Student student)
{
    student.active = false;
    student.archived = true;
    student.updatedAt = Clock::instance().now();
    return student;
}

// Tests just for blanks and needs no structure; whether the targets exist is left to
// checkPromotionTargets.
std::optional<QString> StudentLifecycleEngine::validatePromotionTargets(const QString &targetAcademicYearId,
                                                                        const QString &targetClassId,
                                                                        const QString &targetSectionId)
{
    if (targetClassId.trimmed().isEmpty()) {
        return QStringLiteral("Target class required");
    }
    if (targetSectionId.trimmed().isEmpty()) {
        return QStringLiteral("Target section required");
    }
    if (targetAcademicYearId.trimmed().isEmpty()) {
        return QStringLiteral("Target academic year required");
    }
    return std::nullopt;
}

std::optional<QString> StudentLifecycleEngine::checkPromotionTargets(const QString &targetAcademicYearId,
                                                                     const QString &targetClassId,
                                                                     const QString &targetSectionId,
                                                                     const PromotionTargetStructure &structure)
{
    // The ids are trimmed once here because the lookup in sectionKeys below needs an exact match.
    const QString classId = targetClassId.trimmed();
    const QString sectionId = targetSectionId.trimmed();
    const QString yearId = targetAcademicYearId.trimmed();
    // An empty section list means "no sections" just when the class was found, since a structure
    // left at its defaults has an empty list too. For a class found without sections, an empty
    // section passes here, while validatePromotionTargets would answer "Target section required".
    const bool classWithoutSections = structure.classFound && structure.sectionKeys.isEmpty();
    if (classId.isEmpty()) {
        return QStringLiteral("Target class required");
    }
    if (sectionId.isEmpty() && !classWithoutSections) {
        return QStringLiteral("Target section required");
    }
    if (yearId.isEmpty()) {
        return QStringLiteral("Target academic year required");
    }
    if (!structure.classFound) {
        return QStringLiteral("Target class not found");
    }
    // The lookup is skipped for a class without sections, because it would fail for any value
    // against an empty list.
    if (!classWithoutSections && !structure.sectionKeys.contains(sectionId)) {
        return QStringLiteral("Target section not found");
    }
    if (!structure.yearFound) {
        return QStringLiteral("Target academic year not found");
    }
    return std::nullopt;
}

} // namespace veltra::students
