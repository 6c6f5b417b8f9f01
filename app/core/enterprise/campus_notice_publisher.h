#pragma once

#include "veltra/foundation/failure.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace veltra::enterprise {

// A school-wide notice that campus operations publish (low stock, transport assignments, compliance
// reminders): published at once, audience "All", type "Notice", its lifecycle in scope "school".
struct CampusNotice
{
    QString schoolId;
    QString title;
    QString content;
    // "Normal" or "High".
    QString priority = QStringLiteral("Normal");
};

// Where campus operations publish their notices. The callers never let a publishing failure fail their own
// operation.
class CampusNoticePublisher
{
public:
    virtual ~CampusNoticePublisher() = default;
    virtual QCoro::Task<Result<void>> publish(CampusNotice notice) = 0;
};

} // namespace veltra::enterprise
