#pragma once

#include "features/communications/domain/notice_lifecycle.h"
#include "veltra/foundation/failure.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::database {
class LocalDatabase;
}
namespace veltra::enterprise {
class AuditLogger;
}
namespace veltra::notifications {
class NotificationsRepository;
}

namespace veltra::communications {

class CommunicationRepository;

using CommunicationActorResolver = std::function<std::optional<CommunicationActor>()>;

struct CommunicationPlatformDeps
{
    std::shared_ptr<platform::DocumentStore> documents;
    std::shared_ptr<CommunicationRepository> notices;
    // Optional: without it the inbox holds notices only.
    std::shared_ptr<notifications::NotificationsRepository> notifications;
    // Optional: saved lifecycles are mirrored into its table `message`.
    std::shared_ptr<database::LocalDatabase> localDb;
    // Optional: transitions and creations are audited with it.
    std::shared_ptr<enterprise::AuditLogger> audit;
    // Without a resolver nobody acts.
    CommunicationActorResolver actor;
};

// Notices with their lifecycle: visibility, transitions, publication by other modules and the unified inbox.
class CommunicationPlatformService : public std::enable_shared_from_this<CommunicationPlatformService>
{
public:
    static constexpr const char *kLifecycleCollection = "notice_lifecycle";
    // Lifecycles are read by notice id, this many per query.
    static constexpr int kLifecycleBatch = 30;

    explicit CommunicationPlatformService(CommunicationPlatformDeps deps);

    // The notices of the type (when given) that the role (else the actor's, else "student") may see now, each
    // judged with its own lifecycle. A due scheduled notice is published in the background when the actor
    // manages communications of its school.
    QCoro::Task<Result<QList<Notice>>> listVisibleNotices(std::optional<QString> type = std::nullopt,
                                                          std::optional<QString> userRole = std::nullopt);
    QCoro::Task<Result<std::optional<NoticeLifecycle>>> getLifecycle(QString noticeId);
    // The stored lifecycles of the notices (of the actor's school; of every school for the operator outside a
    // preview), by notice id; a notice without one is absent.
    QCoro::Task<Result<std::map<QString, NoticeLifecycle>>> lifecycles(QStringList noticeIds);
    // Moves the notice to `to` when the move is allowed; approving and publishing need communicationsManage
    // in the notice's school. Audited after it was saved.
    QCoro::Task<Result<NoticeLifecycle>> transition(QString noticeId, NoticeLifecycleStatus to);
    QCoro::Task<Result<NoticeLifecycle>> saveLifecycle(NoticeLifecycle lifecycle);
    // Writes the notice and its lifecycle in one batch (neither on failure); answers the notice with its id.
    QCoro::Task<Result<Notice>> createWithLifecycle(Notice notice, NoticeLifecycle lifecycle);
    // A notice another module puts on its school's board: for "All", of type "Notice", dated now unless it
    // has a date, with a lifecycle published school-wide at once, unpinned and "Normal" whatever the notice's
    // own priority.
    QCoro::Task<Result<Notice>> publishSchoolWide(Notice notice, QString schoolId);
    // Visible notices and the user's notifications, pinned first.
    QCoro::Task<Result<QList<UnifiedInboxItem>>> unifiedInbox();

    const CommunicationPlatformEngine &engine() const { return m_engine; }

    // The body of an inbox row: the first 120 characters and "…" when longer.
    static QString inboxBody(const QString &content);

private:
    QCoro::Task<Result<std::map<QString, NoticeLifecycle>>> lifecyclesOf(QStringList noticeIds, QString schoolId,
                                                                         bool allSchools);
    // Publishes a due scheduled notice as the system: the approver who scheduled it stays.
    QCoro::Task<Result<NoticeLifecycle>> publishDue(NoticeLifecycle lifecycle);
    static QCoro::Task<Result<NoticeLifecycle>> publishDueHolding(std::shared_ptr<CommunicationPlatformService> self,
                                                                  NoticeLifecycle lifecycle);
    QCoro::Task<void> auditStep(QString action, QString details);
    QCoro::Task<void> mirror(NoticeLifecycle lifecycle);
    std::optional<CommunicationActor> resolveActor() const;

    CommunicationPlatformDeps m_deps;
    const CommunicationPlatformEngine m_engine {};
};

} // namespace veltra::communications
