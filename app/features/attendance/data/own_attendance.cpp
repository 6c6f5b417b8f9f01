/*
 * Gathers the attendance days of one teacher or staff account. The account is first resolved to a
 * target type and at most two ids; the repository is then queried once per id, and the answers are
 * merged into one list sorted by date. The queries run one after the other, so the order of the
 * ids decides which of two records with equal dates comes first.
 */
#include "features/attendance/data/own_attendance.h"

#include "features/attendance/domain/attendance_repository.h"
#include "features/users/data/person_account_link.h"

#include <QSet>

#include <algorithm>

namespace veltra::attendance {

QCoro::Task<OwnAttendanceTargets> ownAttendanceTargets(std::shared_ptr<platform::DocumentStore> documents, QString uid,
                                                       bool teacher)
{
    OwnAttendanceTargets targets;
    targets.targetType = teacher ? QStringLiteral("teacher") : QStringLiteral("staff");
    if (uid.isEmpty()) {
        co_return targets;
    }
    const QString record = co_await users::PersonAccountLink(std::move(documents))
                               .recordOfAccount(uid, teacher ? users::PersonAccountLink::Kind::teacher
                                                             : users::PersonAccountLink::Kind::staff);
    // The linked record goes before the uid: uid u1 linked to t7 gives [t7, u1]. With no link, or
    // a link to u1 itself, the list is just [u1], so no id is queried twice.
    if (!record.isEmpty() && record != uid) {
        targets.targetIds << record;
    }
    targets.targetIds << uid;
    co_return targets;
}

QCoro::Task<Result<std::vector<AttendanceRecord>>> ownAttendanceRecords(std::shared_ptr<AttendanceRepository> repository,
                                                                        std::shared_ptr<platform::DocumentStore> documents,
                                                                        QString schoolId, QString uid, bool teacher,
                                                                        std::optional<QDate> day)
{
    std::vector<AttendanceRecord> all;
    if (!repository) {
        co_return all;
    }
    const OwnAttendanceTargets targets = co_await ownAttendanceTargets(std::move(documents), uid, teacher);
    QSet<QString> seen;
    for (const QString &target : targets.targetIds) {
        AttendanceQueryParams params;
        if (!schoolId.isEmpty()) {
            params.schoolId = schoolId;
        }
        params.targetType = targets.targetType;
        params.targetId = target;
        if (day) {
            // Midnight only carries the day: AttendanceQueryParams::matches compares calendar
            // dates, so a mark at 08:15 still fits.
            params.date = QDateTime(*day, QTime(0, 0));
        }
        auto records = co_await repository->getRecords(params);
        if (!records) {
            co_return fail(records.error());
        }
        for (AttendanceRecord &record : *records) {
            // Only the asked person's days, each once.
            if (record.targetId == target && record.targetType == targets.targetType && !seen.contains(record.id)) {
                seen.insert(record.id);
                all.push_back(std::move(record));
            }
        }
    }
    // Stable, so on equal dates the linked record's entry stays ahead of the uid's.
    std::stable_sort(all.begin(), all.end(),
                     [](const AttendanceRecord &a, const AttendanceRecord &b) { return a.date > b.date; });
    co_return all;
}

} // namespace veltra::attendance
