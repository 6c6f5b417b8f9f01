#pragma once

#include "core/services/communication/communication_enums.h"
#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltra::platform {
struct DocumentSnapshot;
}

namespace veltra::communication {

enum class CampaignStatus { draft, scheduled, sending, sent, failed, cancelled };

QString campaignStatusName(CampaignStatus status);
// By name; a missing or unknown name reads as draft.
CampaignStatus campaignStatusFromName(const QString &name);

// A one-shot message of a school to many recipients ("communication_campaigns").
struct CommunicationCampaign
{
    QString id;
    QString title;
    QString body;
    CommunicationCategory category = CommunicationCategory::general;
    QList<CommunicationChannel> channels;
    CampaignStatus status = CampaignStatus::draft;
    QDateTime createdAt;
    std::optional<QString> schoolId;
    QString priority = QStringLiteral("Normal");
    QStringList audienceRoles;
    QStringList departmentIds;
    QStringList classIds;
    QStringList sectionIds;
    QStringList userIds;
    std::optional<QDateTime> scheduledAt;
    std::optional<QString> recurringCron;
    QStringList attachmentUrls;
    std::optional<QString> createdBy;
    std::optional<QDateTime> sentAt;
    Json stats = Json::object();

    // The document without "id"; optional fields only when set; dates as cloud time stamps.
    Json toFirestore() const;
    static CommunicationCampaign fromFirestore(const platform::DocumentSnapshot &document);
};

} // namespace veltra::communication
