#pragma once

#include "veltra/foundation/failure.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::communication {

class CommunicationQueueService;

// Writes a school-wide in-app notice when a message is composed.
class SmartNotificationService
{
public:
    SmartNotificationService(std::shared_ptr<platform::DocumentStore> documents,
                             std::shared_ptr<CommunicationQueueService> queue);

    // One document of "notifications" addressed to the school (no "userId"); answers 1.
    QCoro::Task<Result<int>> notifyInApp(QString schoolId, QString title, QString body, QString type, QString priority);

    // "Alert", "Success", "Warning" or "Info" for a notice type.
    static QString categoryForType(const QString &type);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<CommunicationQueueService> m_queue;
};

} // namespace veltra::communication
