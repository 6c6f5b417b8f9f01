#pragma once

#include "veltra/foundation/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltra::auth {
enum class UserRole;
}

namespace veltra::helpdesk {

// The registers' records. JSON keys are the field names; reading throws std::invalid_argument when a
// required text is missing or not a text.
struct Complaint
{
    QString id;
    QString complaintNumber;
    QString type;
    QString category;
    QString priority;
    QString submittedBy;
    QString title;
    QString description;
    std::optional<QString> assignedTo;
    QString status = QStringLiteral("Pending");
    QString createdDate;
    std::optional<QString> resolvedDate;
    std::optional<QString> resolutionNotes;

    bool operator==(const Complaint &) const = default;
    Json toJson() const;
    static Complaint fromJson(const Json &json);
};

struct Suggestion
{
    QString id;
    QString title;
    QString description;
    QString submittedBy;
    QString department;
    QString date;
    QString status = QStringLiteral("Pending");
    // The office's remark when it last changed the status.
    std::optional<QString> remarks;

    bool operator==(const Suggestion &) const = default;
    Json toJson() const;
    static Suggestion fromJson(const Json &json);
};

struct ServiceRequest
{
    QString id;
    QString title;
    QString category;
    QString description;
    QString submittedBy;
    QString date;
    QString status = QStringLiteral("Pending");
    // The office's remark when it last changed the status.
    std::optional<QString> remarks;

    bool operator==(const ServiceRequest &) const = default;
    Json toJson() const;
    static ServiceRequest fromJson(const Json &json);
};

// The feedback form's choices, in their order, and the first of each.
const QStringList &feedbackModules();
const QStringList &feedbackPriorities();
inline const QString kDefaultModule = QStringLiteral("General");
inline const QString kDefaultPriority = QStringLiteral("Medium");

// The largest screenshot the form takes.
inline constexpr qsizetype kMaxScreenshotBytes = 1536000;
// Between two successful submissions of one form.
inline constexpr qint64 kFeedbackCooldownSeconds = 60;
// A second submission of the same title within this many minutes is a duplicate.
inline constexpr qint64 kDuplicateWindowMinutes = 5;

inline const QString kFeedbackMailboxMissing = QStringLiteral("Feedback mailbox not configured");
inline const QString kDuplicateFeedback = QStringLiteral("Duplicate feedback detected (same title in last 5 minutes).");

// "Required" for a title shorter than 4 characters after trimming; "Min 20 characters" for a shorter
// description.
std::optional<QString> feedbackTitleError(const QString &title);
std::optional<QString> feedbackDescriptionError(const QString &description);

// The statuses an office moves an entry through, in their order; an entry's own status, when not one of them,
// is offered first.
const QStringList &helpdeskStatuses();

// Whether an entry counts as open on the dashboard: every status but exactly "Resolved" and "Closed".
bool complaintIsOpen(const QString &status);

// The role as its enumeration names it ("schoolAdmin", "teacher").
QString roleEnumerationName(auth::UserRole role);

// "&", "<", ">" and the double quote as HTML entities.
QString helpdeskHtmlEscape(const QString &text);

// What the feedback e-mail says.
struct FeedbackMail
{
    QString ticketId;
    QString schoolName;
    QString tenantId;
    QString userName;
    QString email;
    QString role;
    QString module;
    QString priority;
    QString version;
    QString timestamp;
    QString title;
    QString description;
    QString screenshotName;
    QByteArray screenshot;

    bool hasScreenshot() const { return !screenshot.isEmpty() && !screenshotName.isEmpty(); }
    QString subject() const;
    QString text() const;
    QString html() const;
};

} // namespace veltra::helpdesk
