#pragma once

// The display vocabulary of the communication screens: channel and status labels, channel icons, the status
// badge and the labels of campaign and notice-lifecycle states. Every communication screen takes its words
// from here.

#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_icons.h"
#include "core/services/communication/campaign_models.h"
#include "core/services/communication/communication_enums.h"
#include "core/session/app_user.h"
#include "features/communications/domain/notice_lifecycle.h"

#include <QString>

#include <optional>

namespace veltra::providers {
class ProviderContainer;
}

namespace veltra::communications {

// "Push", "WhatsApp", "Email", "SMS".
QString communicationChannelLabel(communication::CommunicationChannel channel);
presentation::IconGlyph communicationChannelIcon(communication::CommunicationChannel channel);
// "Queued", "Processing", "Sent", "Delivered", "Failed", "Retrying", "Cancelled".
QString deliveryStatusLabel(communication::DeliveryStatus status);
// sent, delivered: success; failed: error; retrying, processing: warning; queued: info; cancelled: neutral.
presentation::ErpBadgeStatus deliveryBadgeStatus(communication::DeliveryStatus status);
// The badge status of a status label (for a table's badge column); neutral for any other text.
presentation::ErpBadgeStatus deliveryBadgeStatusOfLabel(const QString &label);
QString campaignStatusLabel(communication::CampaignStatus status);
QString noticeLifecycleStatusLabel(NoticeLifecycleStatus status);
// "MMM d, HH:mm" in local time.
QString communicationLogTime(const QDateTime &at);

// The signed-in user, or none.
std::optional<auth::AppUser> communicationSignedInUser(providers::ProviderContainer &container);
// The effective school; the signed-in user's school when there is none; empty without either.
QString communicationScreenSchool(providers::ProviderContainer &container);

} // namespace veltra::communications
