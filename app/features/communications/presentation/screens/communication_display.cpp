/*
 * Turns channel, delivery, campaign and notice states into the words, icons and badge colours that
 * the screens show, and works out which user and school a screen acts for. The label functions are
 * plain switches without shared state. Their texts also serve as keys: deliveryBadgeStatusOfLabel
 * finds a status again by its label, so changing a word changes what such a comparison matches.
 * The two session functions read the container at each call and keep nothing, so a later call sees
 * a changed sign-in or school.
 */
#include "features/communications/presentation/screens/communication_display.h"
#include "veltra/foundation/safe_date.h"

#include "core/providers/provider_container.h"
#include "core/session/auth_providers.h"

#include <QDateTime>
#include <QLocale>

namespace veltra::communications {

using communication::CampaignStatus;
using communication::CommunicationChannel;
using communication::DeliveryStatus;
using presentation::ErpBadgeStatus;

QString communicationChannelLabel(CommunicationChannel channel)
{
    // The switch has no default, which lets the compiler warn when a new channel is added without
    // a label. The return after it serves a value outside the enumerators and gives an empty text.
    switch (channel) {
    case CommunicationChannel::fcm:
        return QStringLiteral("Push");
    case CommunicationChannel::whatsapp:
        return QStringLiteral("WhatsApp");
    case CommunicationChannel::email:
        return QStringLiteral("Email");
    case CommunicationChannel::sms:
        return QStringLiteral("SMS");
    }
    return {};
}

presentation::IconGlyph communicationChannelIcon(CommunicationChannel channel)
{
    switch (channel) {
    case CommunicationChannel::fcm:
        return presentation::icons::kNotifications;
    case CommunicationChannel::whatsapp:
        return presentation::icons::kChat;
    case CommunicationChannel::email:
        return presentation::icons::kInbox;
    case CommunicationChannel::sms:
        return presentation::icons::kChatOutline;
    }
    return presentation::icons::kNone;
}

QString deliveryStatusLabel(DeliveryStatus status)
{
    switch (status) {
    case DeliveryStatus::queued:
        return QStringLiteral("Queued");
    case DeliveryStatus::processing:
        return QStringLiteral("Processing");
    case DeliveryStatus::sent:
        return QStringLiteral("Sent");
    case DeliveryStatus::delivered:
        return QStringLiteral("Delivered");
    case DeliveryStatus::failed:
        return QStringLiteral("Failed");
    case DeliveryStatus::retrying:
        return QStringLiteral("Retrying");
    case DeliveryStatus::cancelled:
        return QStringLiteral("Cancelled");
    }
    return {};
}

ErpBadgeStatus deliveryBadgeStatus(DeliveryStatus status)
{
    switch (status) {
    case DeliveryStatus::sent:
    case DeliveryStatus::delivered:
        return ErpBadgeStatus::success;
    case DeliveryStatus::failed:
        return ErpBadgeStatus::error;
    case DeliveryStatus::retrying:
    case DeliveryStatus::processing:
        return ErpBadgeStatus::warning;
    case DeliveryStatus::queued:
        return ErpBadgeStatus::info;
    case DeliveryStatus::cancelled:
        return ErpBadgeStatus::neutral;
    }
    return ErpBadgeStatus::neutral;
}

// Runs the label function backwards, by trying the listed statuses until one has this text. "Sent"
// matches DeliveryStatus::sent and gives success; "sent" matches nothing, as the comparison is
// case-sensitive, and gives neutral. A new status has to be added to this list too, or its label
// would fall through to neutral.
ErpBadgeStatus deliveryBadgeStatusOfLabel(const QString &label)
{
    for (const DeliveryStatus status :
         {DeliveryStatus::queued, DeliveryStatus::processing, DeliveryStatus::sent, DeliveryStatus::delivered,
          DeliveryStatus::failed, DeliveryStatus::retrying, DeliveryStatus::cancelled}) {
        if (deliveryStatusLabel(status) == label) {
            return deliveryBadgeStatus(status);
        }
    }
    return ErpBadgeStatus::neutral;
}

QString campaignStatusLabel(CampaignStatus status)
{
    switch (status) {
    case CampaignStatus::draft:
        return QStringLiteral("Draft");
    case CampaignStatus::scheduled:
        return QStringLiteral("Scheduled");
    case CampaignStatus::sending:
        return QStringLiteral("Sending");
    case CampaignStatus::sent:
        return QStringLiteral("Sent");
    case CampaignStatus::failed:
        return QStringLiteral("Failed");
    case CampaignStatus::cancelled:
        return QStringLiteral("Cancelled");
    }
    return {};
}

QString noticeLifecycleStatusLabel(NoticeLifecycleStatus status)
{
    switch (status) {
    case NoticeLifecycleStatus::draft:
        return QStringLiteral("Draft");
    case NoticeLifecycleStatus::pendingApproval:
        return QStringLiteral("Pending Approval");
    case NoticeLifecycleStatus::published:
        return QStringLiteral("Published");
    case NoticeLifecycleStatus::archived:
        return QStringLiteral("Archived");
    case NoticeLifecycleStatus::scheduled:
        return QStringLiteral("Scheduled");
    case NoticeLifecycleStatus::expired:
        return QStringLiteral("Expired");
    }
    return {};
}

QString communicationLogTime(const QDateTime &at)
{
    return SafeDate::shownDateTime(at);
}

std::optional<auth::AppUser> communicationSignedInUser(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    // The pointer comes from the local state, which ends with this function, so the user is copied
    // out instead of the pointer being handed on.
    return user ? std::optional<auth::AppUser>(*user) : std::nullopt;
}

QString communicationScreenSchool(providers::ProviderContainer &container)
{
    const std::optional<QString> effective = container.read(auth::effectiveSchoolIdProvider);
    // A blank school id counts as none. An effective id of two spaces is passed over and the
    // user's own school is used, while " s1 " is returned as "s1".
    if (effective && !effective->trimmed().isEmpty()) {
        return effective->trimmed();
    }
    const std::optional<auth::AppUser> user = communicationSignedInUser(container);
    // The user's school can be absent or blank as well, so the result may be empty. Callers have
    // to test for that before they use it as a school id.
    return user && user->schoolId ? user->schoolId->trimmed() : QString();
}

} // namespace veltra::communications
