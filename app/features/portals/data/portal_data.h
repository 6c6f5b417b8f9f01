#pragma once

// What the portals compute and read themselves: the children linked to a parent account, the global
// student search, and the teacher's leave (employee resolution, the created employee record, the request,
// its day count, labels and error wording).

#include "veltra/foundation/failure.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
class Query;
} // namespace veltra::platform
namespace veltra::auth {
struct AppUser;
}
namespace veltra::hr {
struct HrEmployee;
struct LeaveRequest;
enum class LeaveType;
} // namespace veltra::hr

namespace veltra::portals {

// The student ids of the parent record linked to `uid`: users/<uid>'s "parentRecordId" when it is a
// non-empty text, else parents/<uid>; a missing record gives none. "linkedStudentIds" entries become text
// (numbers too), empty ones are dropped. A failed read is a failure.
QCoro::Task<Result<QStringList>> loadParentLinkedStudentIds(std::shared_ptr<platform::DocumentStore> store, QString uid);

// The live student search: students of `schoolId` whose first name begins with `text` (same case), at most
// ten, by first name.
platform::Query globalStudentSearchQuery(const QString &schoolId, const QString &text);

// One row of the search's results, from a "students" document.
struct StudentSearchRow
{
    QString id;
    QString title;
    QString subtitle;
};
StudentSearchRow studentSearchRow(const QString &documentId, const QString &firstName, const QString &lastName,
                                  const QString &classId, const QString &sectionId);

// ---- teacher leave ----

// The teacher's employee record: the first whose userId is the user's uid, else the first whose e-mail is
// the user's ignoring case; none otherwise.
std::optional<hr::HrEmployee> resolveTeacherEmployee(const std::vector<hr::HrEmployee> &employees,
                                                     const auth::AppUser &user);
// The record created for a teacher who has none ("T-" and the first six characters of the uid in upper
// case, department "Academics", designation "Teacher").
hr::HrEmployee teacherEmployeeRecord(const auth::AppUser &user, const QDateTime &now);
// 0.5 for a half day; else whole 24-hour periods from `from` to `to` plus one. None when `to` lies before
// `from` on the calendar (the dialog refuses that range).
std::optional<double> teacherLeaveDays(const QDateTime &from, const QDateTime &to, bool halfDay);
// The request sent to HR (reason trimmed, "Leave request" when empty).
hr::LeaveRequest teacherLeaveRequest(const hr::HrEmployee &employee, const auth::AppUser &user, hr::LeaveType type,
                                     const QDateTime &from, const QDateTime &to, bool halfDay, const QString &reason,
                                     const QDateTime &now);
// "<name> requested <type label> (<from> → <to>)." with dates as the screens show them; " leave" follows a
// label that does not end with it ("Comp Off leave").
QString teacherLeaveNotice(const hr::LeaveRequest &request);
// "14 Dec 2026".
QString portalShortDate(const QDateTime &date);

// The leave list's error state: title, message and whether it is a network error.
struct LeaveErrorView
{
    QString title;
    QString message;
    bool offline = false;
};
LeaveErrorView classifyLeaveError(const QString &error);

// "January 2026"; a month outside 1..12 is "Invalid month (13)".
QString payslipMonthTitle(int month, int year);

} // namespace veltra::portals
