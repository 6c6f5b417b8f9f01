#pragma once

#include "features/analytics/domain/activity_item.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::analytics {

// One class on the school dashboard.
struct ClassCard
{
    QString grade;
    QString teacher;
    qint64 students = 0;
    quint32 color = 0xFF3D5AFEu;
    std::optional<QString> classTeacherId;
    // The class document's "substituteTeacher", else "—"; the covering teacher's id while a cover runs.
    QString substituteTeacher;
    // The teacher who takes the class today, only while a substitute covers.
    std::optional<QString> effectiveTeacherId;

    // "grade", "teacher", "students", "color" and, when known, "classTeacherId", "substituteTeacher" and
    // "effectiveTeacherId".
    Json toMap() const;

    bool operator==(const ClassCard &) const = default;
};

// The ten newest platform activities: ordered by "timestamp" on the back end, or, when that query is
// refused, the first ten documents sorted here.
QCoro::Task<Result<std::vector<ActivityItem>>> loadPlatformActivities(std::shared_ptr<platform::DocumentStore> store,
                                                                      QDateTime now);
// The school's ten newest activities (when the ordered query is not answered, the ten newest of its first
// thirty).
QCoro::Task<Result<std::vector<ActivityItem>>> loadSchoolActivities(std::shared_ptr<platform::DocumentStore> store,
                                                                    QString schoolId, QDateTime now);
// The school's classes, one card per name (the one with more students wins; the first read on a tie), in
// class order, with today's substitute covers resolved in one look-up for all cards.
QCoro::Task<Result<std::vector<ClassCard>>> loadSchoolClassCards(std::shared_ptr<platform::DocumentStore> store,
                                                                 QString schoolId, QDateTime now);

} // namespace veltra::analytics
