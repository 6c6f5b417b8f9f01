#pragma once

#include <QString>

#include <array>
#include <optional>

namespace veltra::communication {

// Delivery channels, in declaration order (lookups take the first match).
enum class CommunicationChannel { fcm, whatsapp, email, sms };

enum class CommunicationAudience { student, parent, teacher, staff, admin, superAdmin, all };

enum class DeliveryStatus { queued, processing, sent, delivered, failed, retrying, cancelled };

enum class CommunicationCategory {
    homework,
    attendance,
    feeReminder,
    examReminder,
    examResult,
    circular,
    announcement,
    emergencyNotice,
    otp,
    feeReceipt,
    admission,
    admissionConfirmation,
    birthdayWishes,
    leaveApproval,
    homeworkSummary,
    result,
    general,
};

inline constexpr std::array kAllChannels {CommunicationChannel::fcm, CommunicationChannel::whatsapp,
                                          CommunicationChannel::email, CommunicationChannel::sms};
inline constexpr int kCategoryCount = 17;

// Stored names: every enumeration value is written as its name, exactly as declared.
QString channelName(CommunicationChannel channel);
QString audienceName(CommunicationAudience audience);
QString statusName(DeliveryStatus status);
QString categoryName(CommunicationCategory category);

// The value whose name equals the text exactly; none otherwise.
std::optional<CommunicationChannel> channelFromName(const QString &name);
std::optional<DeliveryStatus> statusFromName(const QString &name);

struct CommunicationCategoryX
{
    // Lower-case, drop spaces, underscores and hyphens, match a name, then an extra spelling; else general.
    static CommunicationCategory fromString(const QString &text);
    // "Alert", "Warning", "Success" or "Info": the severity word that in-app notifications carry.
    static QString uiCategory(CommunicationCategory category);
    // The label of templates, log titles and relay subjects ("Fee Reminder").
    static QString displayLabel(CommunicationCategory category);
};

struct CommunicationAudienceX
{
    // The audience whose lower-cased name equals the lower-cased text without underscores; else all.
    static CommunicationAudience fromString(const QString &text);
};

} // namespace veltra::communication
