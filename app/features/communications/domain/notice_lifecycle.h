#pragma once

#include "features/communications/domain/notice.h"
#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltra::communications {

// The states of a notice, stored by name.
enum class NoticeLifecycleStatus { draft, pendingApproval, published, archived, scheduled, expired };

QString noticeLifecycleStatusName(NoticeLifecycleStatus status);
// The status of that exact name; a missing, empty or unknown name reads as published.
NoticeLifecycleStatus noticeLifecycleStatusFromName(const QString &name);

// The lifecycle of one notice ("notice_lifecycle"/<notice id>).
struct NoticeLifecycle
{
    QString noticeId;
    QString schoolId;
    NoticeLifecycleStatus status = NoticeLifecycleStatus::draft;
    QString scope = QStringLiteral("school");
    QStringList departmentIds;
    QStringList classIds;
    QStringList sectionIds;
    QStringList roleAudience;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> scheduledAt;
    std::optional<QDateTime> publishedAt;
    std::optional<QString> approvedBy;
    std::optional<QString> createdBy;
    bool pinned = false;
    QString priority = QStringLiteral("Normal");

    // Every key, absent values as null; dates as ISO text.
    Json toJson() const;
    // Throws NoticeFormatError for a value of the wrong kind ("status" or "pinned" holding a number...).
    static NoticeLifecycle fromJson(const Json &json);
    // Replaces the status and, when given, the publication time and the approver.
    NoticeLifecycle copyWith(NoticeLifecycleStatus newStatus, std::optional<QDateTime> newPublishedAt = std::nullopt,
                             std::optional<QString> newApprovedBy = std::nullopt) const;
    bool operator==(const NoticeLifecycle &) const = default;
};

enum class InboxItemKind { notice, circular, announcement, notification, broadcast };

// One row of the unified inbox.
struct UnifiedInboxItem
{
    QString id;
    InboxItemKind kind = InboxItemKind::notice;
    QString title;
    QString body;
    QDateTime createdAt;
    QString priority;
    bool read = false;
    bool pinned = false;
    bool archived = false;
    QString route;
    int attachmentCount = 0;
    QString sourceId;

    bool operator==(const UnifiedInboxItem &) const = default;
};

// The user acting on notices, resolved at every call.
struct CommunicationActor
{
    QString uid;
    // The role's enumeration name ("schoolAdmin").
    QString role;
    QString schoolId;
    // Holds communicationsManage (approves and publishes notices of its school).
    bool canManage = false;
    // The operator outside a preview: every school.
    bool reachesEverySchool = false;
};

// The rules of the notice lifecycle: pure functions.
class CommunicationPlatformEngine
{
public:
    // None when the move is allowed, else "Invalid transition <from> → <to>".
    std::optional<QString> validateTransition(NoticeLifecycleStatus from, NoticeLifecycleStatus to) const;
    // Whether a role sees the notice now: without a lifecycle by its audience alone.
    bool isVisibleToAudience(const std::optional<NoticeLifecycle> &lifecycle, const Notice &notice,
                             const QString &role, const QDateTime &now) const;
    bool isVisibleToAudience(const std::optional<NoticeLifecycle> &lifecycle, const Notice &notice,
                             const QString &role) const;
    // An expiry at `now` has expired.
    bool isExpired(const NoticeLifecycle &lifecycle, const QDateTime &now) const;
    bool isDueToPublish(const NoticeLifecycle &lifecycle, const QDateTime &now) const;
    bool isDueToPublish(const NoticeLifecycle &lifecycle) const;
    // Pinned first, then priority weight, then newest first; a sorted copy.
    QList<UnifiedInboxItem> sortInbox(const QList<UnifiedInboxItem> &items) const;

    static bool audienceMatches(const QString &audience, const QString &role);
    static int priorityWeight(const QString &priority);
};

} // namespace veltra::communications
