#include "core/services/communication/communication_enums.h"

namespace veltra::communication {

namespace {

struct CommsCategoryInfo
{
    CommunicationCategory value;
    const char *name;
    const char *label;
};

constexpr std::array<CommsCategoryInfo, kCategoryCount> kCommsCategories {{
    {CommunicationCategory::homework, "homework", "Homework"},
    {CommunicationCategory::attendance, "attendance", "Attendance"},
    {CommunicationCategory::feeReminder, "feeReminder", "Fee Reminder"},
    {CommunicationCategory::examReminder, "examReminder", "Exam Reminder"},
    {CommunicationCategory::examResult, "examResult", "Exam Result"},
    {CommunicationCategory::circular, "circular", "Circular"},
    {CommunicationCategory::announcement, "announcement", "Announcement"},
    {CommunicationCategory::emergencyNotice, "emergencyNotice", "Emergency Notice"},
    {CommunicationCategory::otp, "otp", "OTP"},
    {CommunicationCategory::feeReceipt, "feeReceipt", "Fee Receipt"},
    {CommunicationCategory::admission, "admission", "Admission"},
    {CommunicationCategory::admissionConfirmation, "admissionConfirmation", "Admission Confirmation"},
    {CommunicationCategory::birthdayWishes, "birthdayWishes", "Birthday Wishes"},
    {CommunicationCategory::leaveApproval, "leaveApproval", "Leave Approval"},
    {CommunicationCategory::homeworkSummary, "homeworkSummary", "Homework Summary"},
    {CommunicationCategory::result, "result", "Result"},
    {CommunicationCategory::general, "general", "General"},
}};

struct CommsExtraSpelling
{
    const char *text;
    CommunicationCategory value;
};

constexpr std::array<CommsExtraSpelling, 9> kCommsExtraSpellings {{
    {"feereminders", CommunicationCategory::feeReminder},
    {"examreminders", CommunicationCategory::examReminder},
    {"examresults", CommunicationCategory::examResult},
    {"emergency", CommunicationCategory::emergencyNotice},
    {"receipt", CommunicationCategory::feeReceipt},
    {"birthday", CommunicationCategory::birthdayWishes},
    {"leave", CommunicationCategory::leaveApproval},
    {"circulars", CommunicationCategory::circular},
    {"announcements", CommunicationCategory::announcement},
}};

constexpr std::array<const char *, 4> kCommsChannelNames {"fcm", "whatsapp", "email", "sms"};
constexpr std::array<const char *, 7> kCommsAudienceNames {"student", "parent", "teacher", "staff",
                                                           "admin",   "superAdmin", "all"};
constexpr std::array<const char *, 7> kCommsStatusNames {"queued", "processing", "sent",     "delivered",
                                                         "failed", "retrying",   "cancelled"};

} // namespace

QString channelName(CommunicationChannel channel)
{
    return QString::fromLatin1(kCommsChannelNames[std::size_t(channel)]);
}

QString audienceName(CommunicationAudience audience)
{
    return QString::fromLatin1(kCommsAudienceNames[std::size_t(audience)]);
}

QString statusName(DeliveryStatus status)
{
    return QString::fromLatin1(kCommsStatusNames[std::size_t(status)]);
}

QString categoryName(CommunicationCategory category)
{
    return QString::fromLatin1(kCommsCategories[std::size_t(category)].name);
}

std::optional<CommunicationChannel> channelFromName(const QString &name)
{
    for (std::size_t i = 0; i < kCommsChannelNames.size(); ++i) {
        if (name == QLatin1String(kCommsChannelNames[i])) {
            return CommunicationChannel(i);
        }
    }
    return std::nullopt;
}

std::optional<DeliveryStatus> statusFromName(const QString &name)
{
    for (std::size_t i = 0; i < kCommsStatusNames.size(); ++i) {
        if (name == QLatin1String(kCommsStatusNames[i])) {
            return DeliveryStatus(i);
        }
    }
    return std::nullopt;
}

CommunicationCategory CommunicationCategoryX::fromString(const QString &text)
{
    QString key = text.toLower();
    key.remove(QLatin1Char(' '));
    key.remove(QLatin1Char('_'));
    key.remove(QLatin1Char('-'));
    for (const CommsCategoryInfo &info : kCommsCategories) {
        if (QString::fromLatin1(info.name).toLower() == key) {
            return info.value;
        }
    }
    for (const CommsExtraSpelling &extra : kCommsExtraSpellings) {
        if (key == QLatin1String(extra.text)) {
            return extra.value;
        }
    }
    return CommunicationCategory::general;
}

QString CommunicationCategoryX::uiCategory(CommunicationCategory category)
{
    switch (category) {
    case CommunicationCategory::emergencyNotice:
        return QStringLiteral("Alert");
    case CommunicationCategory::feeReminder:
    case CommunicationCategory::examReminder:
        return QStringLiteral("Warning");
    case CommunicationCategory::feeReceipt:
    case CommunicationCategory::admissionConfirmation:
    case CommunicationCategory::leaveApproval:
    case CommunicationCategory::examResult:
    case CommunicationCategory::result:
        return QStringLiteral("Success");
    default:
        return QStringLiteral("Info");
    }
}

QString CommunicationCategoryX::displayLabel(CommunicationCategory category)
{
    return QString::fromLatin1(kCommsCategories[std::size_t(category)].label);
}

CommunicationAudience CommunicationAudienceX::fromString(const QString &text)
{
    QString key = text.toLower();
    key.remove(QLatin1Char('_'));
    for (std::size_t i = 0; i < kCommsAudienceNames.size(); ++i) {
        if (QString::fromLatin1(kCommsAudienceNames[i]).toLower() == key) {
            return CommunicationAudience(i);
        }
    }
    return CommunicationAudience::all;
}

} // namespace veltra::communication
