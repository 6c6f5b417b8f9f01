#pragma once

#include "features/attendance/domain/attendance_record.h"
#include "veltra/foundation/failure.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
} // namespace veltra::platform

namespace veltra::attendance {

class AttendanceRepository;

// Whose days a teacher's or staff member's own pages show: the kind they are marked as ("teacher" for the
// teacher roles, "staff" for the others) and the ids they are marked under: the record the account is linked to
// (the office marks the record it made), then the uid (days an earlier release marked under the account).
struct OwnAttendanceTargets
{
    QString targetType;
    QStringList targetIds;
};

QCoro::Task<OwnAttendanceTargets> ownAttendanceTargets(std::shared_ptr<platform::DocumentStore> documents, QString uid,
                                                       bool teacher);

// The signed-in teacher's or staff member's days in the school (of `day` only, when given), newest first; a
// failed read fails the whole.
QCoro::Task<Result<std::vector<AttendanceRecord>>> ownAttendanceRecords(std::shared_ptr<AttendanceRepository> repository,
                                                                        std::shared_ptr<platform::DocumentStore> documents,
                                                                        QString schoolId, QString uid, bool teacher,
                                                                        std::optional<QDate> day = std::nullopt);

} // namespace veltra::attendance
