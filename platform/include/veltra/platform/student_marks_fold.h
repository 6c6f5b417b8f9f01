#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/platform_error.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::platform {

class DocumentStore;

// The id of a student's mark in one subject of one examination, made of those (as a day's attendance record
// is made of its person and day), so that every desk and writer saves one subject's mark of one student in
// the same document. Each part is percent-encoded, "_" included (the subject is the office's text and may hold
// "/"; ids may hold "_"), so that no two marks share an id.
QString studentMarkId(const QString &schoolId, const QString &examId, const QString &studentId, const QString &subject);

// Of two stored copies of one mark (their ids and documents), whether the first is the one to keep: the newer
// by "updatedAt" (a cloud time stamp or ISO-8601 text; a copy with one before a copy without), then the one
// under `naturalId`, then the greater id.
bool studentMarkKeptOver(const QString &id, const Json &data, const QString &otherId, const Json &otherData,
                         const QString &naturalId);

struct StudentMarksFold
{
    // False when an earlier start had made the fold already (nothing was looked at).
    bool ran = false;
    // Marks removed as copies of another of the same examination, subject and student.
    int folded = 0;
    // Marks moved to the id made of their examination, subject and student.
    int moved = 0;
};

// The document that marks the fold made. No account reads or writes it. The fold of an earlier release (marks
// under ids that encoded the subject alone) left "platform_repairs/student_marks": this one runs once more.
inline constexpr const char *kStudentMarksFoldPath = "platform_repairs/student_mark_ids";

// Once per back end, on its unchecked documents: every "student_marks" document goes to the id made of its
// school, examination, student and subject. Where earlier releases stored one mark several times (each save
// of a grid made new ones), the newest ("updatedAt"; without one, the one already under that id, then the last
// by id) is kept there and the others are deleted. The marker is written last: a fold cut short runs again,
// and finds only what is still to do.
QCoro::Task<PlatformResult<StudentMarksFold>> foldStudentMarks(std::shared_ptr<DocumentStore> documents);

} // namespace veltra::platform
