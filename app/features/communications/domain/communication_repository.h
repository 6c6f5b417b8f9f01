#pragma once

#include "features/communications/domain/notice.h"
#include "veltra/foundation/failure.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltra::communications {

// The notices of the collection "notices". Every operation answers a ServerFailure instead of throwing.
class CommunicationRepository
{
public:
    virtual ~CommunicationRepository() = default;

    // The school's notices of the parameters' type (when given), newest first, at most 200.
    virtual QCoro::Task<Result<QList<Notice>>> getNotices(CommunicationQueryParams params) = 0;
    // "Notice not found" for a missing document.
    virtual QCoro::Task<Result<Notice>> getNoticeById(QString id) = 0;
    // Stores the notice under a new id (its own id is ignored); answers it with that id.
    virtual QCoro::Task<Result<Notice>> createNotice(Notice notice, std::optional<QString> schoolId) = 0;
    // Adds the signed-in user to the notice's "readReceipts" once; answers the notice as stored.
    virtual QCoro::Task<Result<Notice>> markAsRead(QString id) = 0;
};

} // namespace veltra::communications
