#pragma once

#include "veltra/foundation/failure.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veltra::enterprise {
class AuditLogger;
class CampusNoticePublisher;
} // namespace veltra::enterprise

namespace veltra::campus {

// What the campus workflow services write besides their records: audit entries and notices. Neither ever
// fails the operation that writes it.
struct CampusSideEffects
{
    std::shared_ptr<enterprise::AuditLogger> audit;
    std::shared_ptr<enterprise::CampusNoticePublisher> notices;
    // The signed-in user's id; nothing when nobody is signed in.
    std::function<std::optional<QString>()> actingUserId;

    // Writes one audit entry of `module` when somebody is signed in; errors are printed only.
    QCoro::Task<> audited(QString action, QString module, QString details) const;
    // Publishes a school notice; errors are printed only.
    QCoro::Task<> publish(QString schoolId, QString title, QString content, QString priority) const;
    std::optional<QString> userId() const;
};

} // namespace veltra::campus
