/*
 * Writes in-app notices to the "notifications" collection, one document for a whole school.
 * notifyInApp fills in the fields, takes the category from categoryForType and waits for the store
 * to add the document. A missing store or a failed write comes back as a ServerFailure.
 */
#include "core/services/communication/smart_notification_service.h"

#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::communication {

SmartNotificationService::SmartNotificationService(std::shared_ptr<platform::DocumentStore> documents,
                                                   std::shared_ptr<CommunicationQueueService> queue)
    : m_documents(std::move(documents))
    , m_queue(std::move(queue))
{
}

QString SmartNotificationService::categoryForType(const QString &type)
{
    // Matches are exact and case-sensitive: "task_completed" gives "Success", while
    // "taskCompleted" would fall through to "Info".
    if (type == QLatin1String("emergencyNotice") || type == QLatin1String("feeReminder")
        || type == QLatin1String("compliance")) {
        return QStringLiteral("Alert");
    }
    if (type == QLatin1String("task_completed") || type == QLatin1String("examResult")
        || type == QLatin1String("leaveApproval")) {
        return QStringLiteral("Success");
    }
    if (type == QLatin1String("examReminder") || type == QLatin1String("attendance")
        || type == QLatin1String("task_assigned")) {
        return QStringLiteral("Warning");
    }
    return QStringLiteral("Info");
}

QCoro::Task<Result<int>> SmartNotificationService::notifyInApp(QString schoolId, QString title, QString body,
                                                               QString type, QString priority)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised")));
    }
    Json notice = Json::object();
    notice["schoolId"] = schoolId.toStdString();
    notice["title"] = title.toStdString();
    // The same text goes under two keys, as the type does under "notificationType" and "type", so
    // a change to one must reach its twin.
    notice["message"] = body.toStdString();
    notice["body"] = body.toStdString();
    notice["category"] = categoryForType(type).toStdString();
    notice["notificationType"] = type.toStdString();
    notice["type"] = type.toStdString();
    notice["module"] = "communications";
    notice["deepLink"] = "/dashboard/communications/notices";
    notice["data"] = Json::object();
    notice["priority"] = priority.toStdString();
    // Read and archived per member ("readBy", "archivedBy"), never one shared flag for the whole school.
    notice["readBy"] = Json::array();
    notice["archivedBy"] = Json::array();
    // Server time and not the device's clock, so that notices from machines with differing clocks
    // still sort in order.
    notice["timestamp"] = platform::cloud::serverTimestamp();
    notice["createdAt"] = platform::cloud::serverTimestamp();
    auto added = co_await documents->add(QStringLiteral("notifications"), notice);
    if (!added) {
        co_return fail(ServerFailure(added.error().toString()));
    }
    // Counts documents written, not members reached: it is 1 however many members the school has.
    co_return 1;
}

} // namespace veltra::communication
