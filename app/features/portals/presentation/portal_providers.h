#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "features/attendance/domain/attendance_record.h"
#include "features/students/domain/student.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace veltra::hr {
struct HrEmployee;
struct Payslip;
} // namespace veltra::hr

namespace veltra::portals {

// The student ids of the signed-in parent's record (users/<uid>.parentRecordId, else parents/<uid>); none
// signed out. Recomputed when the signed-in user changes.
extern const providers::FutureProvider<QStringList> parentLinkedStudentIdsProvider;
// The linked students whose records exist, in the order of the ids.
extern const providers::FutureProvider<std::vector<students::Student>> parentLinkedStudentsProvider;

// The attendance records of one person as the portals ask for them (the school is the effective one);
// only records whose target is the asked person are kept.
extern const providers::ProviderFamily<providers::FutureProvider<std::vector<attendance::AttendanceRecord>>,
                                       attendance::AttendanceQueryParams>
    portalAttendanceProvider;

// The signed-in teacher's or staff member's days marked today (the school is the effective one): those of the
// record her account is linked to, and those marked under her uid.
extern const providers::FutureProvider<std::vector<attendance::AttendanceRecord>> ownAttendanceTodayProvider;

// Whether `childId` is one of the parent's linked children.
bool parentMayViewChild(const QStringList &linkedIds, const QString &childId);

// The payslips that belong to the signed-in person: those of employee records linked to the uid (or
// whose id is the uid); the rest (a payroll keeper sees the school's) are dropped.
std::vector<hr::Payslip> ownPayslips(const std::vector<hr::Payslip> &payslips,
                                     const std::vector<hr::HrEmployee> &employees, const QString &uid);

} // namespace veltra::portals
