#pragma once

#include "features/teachers/domain/teacher_substitute_assignment.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QMap>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::teachers {

// What `assign` writes: the cover of `primaryTeacherId` by `substituteTeacherId` from one day to another.
struct SubstituteAssignmentRequest
{
    QString primaryTeacherId;
    std::optional<QString> substituteTeacherId;
    QDateTime fromDate;
    QDateTime toDate;
    QString currentStatus;
    std::optional<QString> reason;
    std::optional<QString> approvedBy;
};

// The covers of one school in the cloud collection "substitute_assignments". Each document is written in
// the older flat shape (originalTeacherId, date, status, periodId) and the current one (primaryTeacherId,
// currentStatus, fromDate, toDate, scope) at once; documents of either shape are read. Reads never fail: a
// query refused (for want of an index, say) falls back to the school-wide query, and a refused fallback
// reads as no cover. Writes answer their failure.
class TeacherSubstituteService
{
public:
    TeacherSubstituteService(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    const QString &schoolId() const { return m_schoolId; }

    // The teacher's covers, newest first day first.
    QCoro::Task<std::vector<TeacherSubstituteAssignment>> listForTeacher(QString teacherId);
    // The newest cover of the teacher that covers `onDate` (default now) and is active cover.
    QCoro::Task<std::optional<TeacherSubstituteAssignment>> activeForTeacher(QString teacherId,
                                                                             std::optional<QDateTime> onDate = {});
    // Every given id (empty ones and repeats dropped) with its active cover on `onDate` (default now).
    QCoro::Task<QMap<QString, std::optional<TeacherSubstituteAssignment>>>
    resolveMap(QStringList teacherIds, std::optional<QDateTime> onDate = {});
    // Writes a new cover (new id, this school); a cover whose last day lies before its first is refused
    // with kSubstituteCoverEndsBeforeStart and nothing is written.
    QCoro::Task<Result<TeacherSubstituteAssignment>> assign(SubstituteAssignmentRequest request);
    QCoro::Task<Result<void>> clear(QString assignmentId);

    // The document of a cover, both shapes.
    static Json toFirestore(const TeacherSubstituteAssignment &assignment);
    // A stored document as a cover; missing or unreadable dates read as now (the first day) or the first
    // day (the last day).
    static TeacherSubstituteAssignment fromMap(const Json &data, const QString &documentId);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

} // namespace veltra::teachers
