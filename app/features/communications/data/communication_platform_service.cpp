/*
 * Joins notices to the lifecycle documents that share their ids, and works out from both what a
 * user sees, which status changes are allowed and what the inbox holds. Lookups for many notices
 * go through lifecyclesOf, which narrows them by school; the engine then judges each notice.
 * Writes reach the cloud store first. The local mirror and the audit entry follow only after
 * success, and neither can turn a saved change into a failure. The actor is asked for anew in each
 * operation, so nothing here remembers who is signed in.
 */
#include "features/communications/data/communication_platform_service.h"

#include "core/database/local_database.h"
#include "core/enterprise/audit_logger.h"
#include "features/communications/data/communication_repository_impl.h"
#include "features/notifications/domain/notifications_repository.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <set>

namespace veltra::communications {

namespace {

const QString kPlatformUnavailable = QStringLiteral("unavailable: the cloud back end is not initialised");
const QString kNoticesRoute = QStringLiteral("/dashboard/communications/notices");

// A lifecycle document carries its notice's id, so its path is computed without a query: notice
// "n7" gives "notice_lifecycle/n7".
QString lifecyclePath(const QString &noticeId)
{
    return QString::fromLatin1(CommunicationPlatformService::kLifecycleCollection) + QLatin1Char('/') + noticeId;
}

// Data that is not an object counts as empty, and the document's own id replaces an "id" field in
// the data, so the identity comes from where the document is stored and not from its content.
NoticeLifecycle lifecycleFromSnapshot(const platform::DocumentSnapshot &document)
{
    Json map = document.data.is_object() ? document.data : Json::object();
    map["id"] = document.id.toStdString();
    return NoticeLifecycle::fromJson(map);
}

// Case is ignored, so "Circular" and "circular" give the same kind. Other types, the empty one
// included, fall back to notice, so a row is never dropped for its type.
InboxItemKind inboxKindOf(const QString &type)
{
    const QString lower = type.toLower();
    if (lower == QLatin1String("circular")) {
        return InboxItemKind::circular;
    }
    if (lower == QLatin1String("broadcast")) {
        return InboxItemKind::broadcast;
    }
    if (lower == QLatin1String("announcement")) {
        return InboxItemKind::announcement;
    }
    return InboxItemKind::notice;
}

// Whether the actor approves and publishes notices of that school.
bool actorManages(const CommunicationActor &actor, const QString &schoolId)
{
    // canManage is required for both kinds of reach. The test for an empty school matters: without
    // it an actor who has no school would match a lifecycle whose schoolId is empty too.
    return actor.canManage && (actor.reachesEverySchool || (!actor.schoolId.isEmpty() && actor.schoolId == schoolId));
}

} // namespace

// Keeps the service alive until the background publication is done.
QCoro::Task<Result<NoticeLifecycle>>
CommunicationPlatformService::publishDueHolding(std::shared_ptr<CommunicationPlatformService> self,
                                                NoticeLifecycle lifecycle)
{
    // The parameter self lives in this coroutine's frame, and awaiting here keeps the frame until
    // publishDue has ended. Started directly, publishDue would hold only a plain this pointer
    // while suspended.
    co_return co_await self->publishDue(std::move(lifecycle));
}

CommunicationPlatformService::CommunicationPlatformService(CommunicationPlatformDeps deps)
    : m_deps(std::move(deps))
{
}

// Asks the resolver on each call and caches nothing, so a change of user or school shows in the
// next operation. The test comes first because calling an empty std::function throws.
std::optional<CommunicationActor> CommunicationPlatformService::resolveActor() const
{
    return m_deps.actor ? m_deps.actor() : std::nullopt;
}

QString CommunicationPlatformService::inboxBody(const QString &content)
{
    constexpr int kLimit = 120;
    // Exactly 120 characters pass unchanged; 121 become the first 120 plus the ellipsis. The size
    // counts UTF-16 units, as QString does.
    return content.size() > kLimit ? content.left(kLimit) + QStringLiteral("\u2026") : content;
}

// Awaits one query per batch, one after the other: 65 ids make queries of 30, 30 and 5. An empty
// list sends no query and gives an empty map. The first failed query ends the read and drops what
// was collected, so a caller gets the whole index or a failure, never a part of it.
QCoro::Task<Result<std::map<QString, NoticeLifecycle>>>
CommunicationPlatformService::lifecyclesOf(QStringList noticeIds, QString schoolId, bool allSchools)
{
    const auto documents = m_deps.documents;
    std::map<QString, NoticeLifecycle> index;
    for (qsizetype start = 0; start < noticeIds.size(); start += kLifecycleBatch) {
        Json ids = Json::array();
        for (const QString &id : noticeIds.mid(start, kLifecycleBatch)) {
            ids.push_back(id.toStdString());
        }
        platform::Query query(QString::fromLatin1(kLifecycleCollection));
        // The school filter is left out only for an actor who reaches every school and has none
        // set. With a school set the filter applies even when allSchools is true, and without an
        // actor it asks for the empty school id.
        if (!schoolId.isEmpty() || !allSchools) {
            query = query.whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()));
        }
        query = query.where(QString::fromLatin1(platform::Query::kDocumentId), platform::FilterOp::In, ids);
        auto snapshot = co_await documents->runQuery(query);
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        for (const auto &document : snapshot->docs) {
            index.insert_or_assign(document.id, lifecycleFromSnapshot(document));
        }
    }
    co_return index;
}

QCoro::Task<Result<QList<Notice>>> CommunicationPlatformService::listVisibleNotices(std::optional<QString> type,
                                                                                    std::optional<QString> userRole)
{
    // The copy shares ownership of the store and the repository, which keeps both alive while this
    // coroutine is suspended.
    const auto deps = m_deps;
    if (!deps.documents || !deps.notices) {
        co_return fail(ServerFailure(kPlatformUnavailable));
    }
    const std::optional<CommunicationActor> actor = resolveActor();
    const QString role = userRole ? *userRole : (actor ? actor->role : QStringLiteral("student"));
    CommunicationQueryParams params;
    params.type = type;
    auto listed = co_await deps.notices->getNotices(params);
    if (!listed) {
        co_return fail(listed.error());
    }
    const QList<Notice> notices = *listed;
    try {
        QStringList ids;
        for (const Notice &notice : notices) {
            ids.append(notice.id);
        }
        const QString school = actor ? actor->schoolId : QString();
        const bool allSchools = actor && actor->reachesEverySchool;
        // Read for the whole list before the first notice is judged. A failure ends the listing,
        // since visibility cannot be decided without knowing the lifecycles.
        auto lifecycles = co_await lifecyclesOf(ids, school, allSchools);
        if (!lifecycles) {
            co_return fail(lifecycles.error());
        }
        // One moment serves the whole loop, so two notices with the same schedule get the same
        // verdict however long the loop takes.
        const QDateTime now = Clock::instance().now();
        QList<Notice> visible;
        for (const Notice &notice : notices) {
            std::optional<NoticeLifecycle> lifecycle;
            if (const auto it = lifecycles->find(notice.id); it != lifecycles->end()) {
                lifecycle = it->second;
            }
            // Listing is what triggers a due publication. It needs a lifecycle that is due and an
            // actor who manages that lifecycle's school; for other readers the listing writes
            // nothing.
            if (lifecycle && m_engine.isDueToPublish(*lifecycle, now) && actor
                && actorManages(*actor, lifecycle->schoolId)) {
                // lock answers null when no shared_ptr owns the service. Nothing is published
                // then, because nothing could keep the service alive during the background work.
                if (auto self = weak_from_this().lock()) {
                    fireAndForget(publishDueHolding(std::move(self), *lifecycle), QStringLiteral("Notices"));
                }
            }
            // Judged by the lifecycle as it was read above, not by the outcome of the background
            // publication. A notice without a lifecycle is passed on with an empty optional, and
            // the engine decides what that means.
            if (m_engine.isVisibleToAudience(lifecycle, notice, role, now)) {
                visible.append(notice);
            }
        }
        co_return visible;
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

QCoro::Task<Result<std::map<QString, NoticeLifecycle>>> CommunicationPlatformService::lifecycles(QStringList noticeIds)
{
    if (!m_deps.documents) {
        co_return fail(ServerFailure(kPlatformUnavailable));
    }
    const std::optional<CommunicationActor> actor = resolveActor();
    const QString school = actor ? actor->schoolId : QString();
    const bool allSchools = actor && actor->reachesEverySchool;
    try {
        // The await has to stay inside the try: an exception from the reads surfaces at this point
        // and becomes a failure only because this frame catches it.
        co_return co_await lifecyclesOf(std::move(noticeIds), school, allSchools);
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

QCoro::Task<Result<std::optional<NoticeLifecycle>>> CommunicationPlatformService::getLifecycle(QString noticeId)
{
    const auto documents = m_deps.documents;
    if (!documents) {
        co_return fail(ServerFailure(kPlatformUnavailable));
    }
    try {
        auto snapshot = co_await documents->get(lifecyclePath(noticeId));
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        // A document that is absent or holds no object is a success with an empty optional. A
        // failure is kept for a read that went wrong, so callers can tell the two apart.
        if (!snapshot->exists || !snapshot->data.is_object()) {
            co_return std::optional<NoticeLifecycle>();
        }
        co_return std::optional<NoticeLifecycle>(lifecycleFromSnapshot(*snapshot));
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

QCoro::Task<void> CommunicationPlatformService::mirror(NoticeLifecycle lifecycle)
{
    const auto localDb = m_deps.localDb;
    if (!localDb) {
        co_return;
    }
    try {
        const Json payload = lifecycle.toJson();
        Json row = Json::object();
        // The key depends on the notice id alone, so a later save of the same lifecycle addresses
        // the same row. The prefix sets it apart from a row keyed by the bare notice id.
        row["id"] = (QStringLiteral("life_") + lifecycle.noticeId).toStdString();
        row["schoolId"] = lifecycle.schoolId.toStdString();
        row["name"] = payload.contains("status") ? payload["status"] : Json(lifecycle.noticeId.toStdString());
        row["updatedAt"] = Clock::instance().now().toString(Qt::ISODateWithMs).toStdString();
        // Not dirty, because both callers mirror only after the cloud has accepted the write. A
        // call placed before that write would make this flag untrue.
        row["dirty"] = false;
        row["version"] = 1;
        row["payload"] = payload;
        // The lifecycle's own JSON: plain values, stored in the plain form.
        co_await localDb->putNormalized(database::LocalEntityType::message, std::move(row));
    } catch (...) {
        // The mirror is a convenience copy; the cloud document is the record.
    }
}

QCoro::Task<Result<NoticeLifecycle>> CommunicationPlatformService::saveLifecycle(NoticeLifecycle lifecycle)
{
    const auto documents = m_deps.documents;
    if (!documents) {
        co_return fail(ServerFailure(kPlatformUnavailable));
    }
    try {
        // Merging leaves fields of the stored document alone when toJson does not emit them.
        const platform::SetOptions merge {true};
        const QString path = lifecyclePath(lifecycle.noticeId);
        auto written = co_await documents->set(path, lifecycle.toJson(), merge);
        if (!written) {
            co_return fail(ServerFailure(written.error().toString()));
        }
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
    // Reached only after the cloud write succeeded, so the mirror does not get ahead of the
    // record. It can stand outside the try because mirror catches its own exceptions.
    co_await mirror(lifecycle);
    co_return NoticeLifecycle(lifecycle);
}

QCoro::Task<void> CommunicationPlatformService::auditStep(QString action, QString details)
{
    const auto audit = m_deps.audit;
    // The audit service alone is not enough: when no actor can be resolved at this moment, nothing
    // is logged, and this holds for background publications too.
    if (!audit || !resolveActor()) {
        co_return;
    }
    try {
        const QString module = QStringLiteral("communications");
        co_await audit->log(action, module, details);
    } catch (...) {
        // An audit entry that cannot be written does not undo the change.
    }
}

QCoro::Task<Result<NoticeLifecycle>> CommunicationPlatformService::transition(QString noticeId,
                                                                              NoticeLifecycleStatus to)
{
    try {
        auto read = co_await getLifecycle(noticeId);
        const std::optional<CommunicationActor> actor = resolveActor();
        NoticeLifecycle current;
        if (read && *read) {
            current = **read;
        } else {
            // A notice without a lifecycle starts as a draft of the notice's own school.
            current.noticeId = noticeId;
            // A fallback: the actor's school is used only when the notice document is not found or
            // has no schoolId string.
            current.schoolId = actor ? actor->schoolId : QString();
            if (m_deps.documents) {
                const QString noticePath = QStringLiteral("notices/") + noticeId;
                auto notice = co_await m_deps.documents->get(noticePath);
                if (notice && notice->exists && notice->data.is_object()) {
                    if (const auto school = notice->data.find("schoolId");
                        school != notice->data.end() && school->is_string()) {
                        current.schoolId = QString::fromStdString(school->get<std::string>());
                    }
                }
            }
        }
        // The engine answers with a text when it refuses, and that text becomes the failure.
        // Nothing has been written up to here, so a refusal leaves the notice as it was.
        if (const auto refused = m_engine.validateTransition(current.status, to)) {
            co_return fail(ServerFailure(*refused));
        }
        const bool approving = to == NoticeLifecycleStatus::published && current.status != to;
        // This check has to follow the loading above, since it compares the actor with the school
        // of the notice, which is known only then.
        if (approving && !(actor && actorManages(*actor, current.schoolId))) {
            co_return fail(ServerFailure(
                QStringLiteral("permission-denied: approving or publishing a notice needs communicationsManage in its school")));
        }
        NoticeLifecycle next = current;
        next.status = to;
        if (to == NoticeLifecycleStatus::published) {
            next.publishedAt = Clock::instance().now();
            if (actor) {
                next.approvedBy = actor->uid;
            }
        }
        auto saved = co_await saveLifecycle(next);
        if (saved) {
            const QString details = noticeId + QLatin1Char(' ') + noticeLifecycleStatusName(current.status)
                + QStringLiteral("->") + noticeLifecycleStatusName(to) + QLatin1Char(' ');
            co_await auditStep(QStringLiteral("comm.transition"), details);
        }
        co_return saved;
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

// Does not look at the schedule itself: the caller must have found the lifecycle due. One that is
// not scheduled comes back unchanged as a success, with no write and no audit entry.
QCoro::Task<Result<NoticeLifecycle>> CommunicationPlatformService::publishDue(NoticeLifecycle lifecycle)
{
    if (lifecycle.status != NoticeLifecycleStatus::scheduled) {
        co_return NoticeLifecycle(lifecycle);
    }
    NoticeLifecycle next = lifecycle;
    next.status = NoticeLifecycleStatus::published;
    next.publishedAt = Clock::instance().now();
    auto saved = co_await saveLifecycle(next);
    if (saved) {
        const QString details = lifecycle.noticeId + QStringLiteral(" scheduled->published system");
        co_await auditStep(QStringLiteral("comm.transition"), details);
    }
    co_return saved;
}

QCoro::Task<Result<Notice>> CommunicationPlatformService::createWithLifecycle(Notice notice, NoticeLifecycle lifecycle)
{
    const auto documents = m_deps.documents;
    if (!documents) {
        co_return fail(ServerFailure(kPlatformUnavailable));
    }
    const std::optional<CommunicationActor> actor = resolveActor();
    Notice created = notice;
    NoticeLifecycle stored = lifecycle;
    try {
        // The id is taken from a fresh path before anything is written, so the notice and its
        // lifecycle can go into one batch under the same id. Ids that the caller put into either
        // argument are replaced.
        const QString path = documents->newDocumentPath(QString::fromLatin1(CommunicationRepositoryImpl::kCollection));
        created.id = platform::documentpath::documentId(path);
        stored.noticeId = created.id;
        if (stored.status == NoticeLifecycleStatus::published) {
            stored.publishedAt = Clock::instance().now();
        }
        // Author and priority are only filled in when missing; values set by the caller stay. The
        // publication time above differs: for a published lifecycle it is always overwritten with
        // the present moment.
        if (!stored.createdBy && actor) {
            stored.createdBy = actor->uid;
        }
        if (stored.priority.isEmpty()) {
            stored.priority = notice.priority;
        }
        platform::WriteBatch batch;
        // The school comes from the lifecycle, so both documents name the same one and the queries
        // by schoolId find them together.
        batch.set(path, CommunicationRepositoryImpl::noticeDocument(notice, lifecycle.schoolId));
        const platform::SetOptions merge {true};
        batch.set(lifecyclePath(created.id), stored.toJson(), merge);
        auto committed = co_await documents->commit(std::move(batch));
        if (!committed) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
    // From here on the batch is committed. Mirror and audit catch their own exceptions, so the
    // caller still gets the created notice if either goes wrong.
    co_await mirror(stored);
    const QString details = created.type + QLatin1Char(' ') + created.id + QLatin1Char(' ')
        + noticeLifecycleStatusName(stored.status);
    co_await auditStep(QStringLiteral("comm.create"), details);
    co_return Notice(created);
}

QCoro::Task<Result<Notice>> CommunicationPlatformService::publishSchoolWide(Notice notice, QString schoolId)
{
    const QDateTime now = Clock::instance().now();
    if (!notice.date.isValid()) {
        notice.date = now;
    }
    notice.audience = QStringLiteral("All");
    notice.type = QStringLiteral("Notice");

    NoticeLifecycle lifecycle;
    lifecycle.noticeId = notice.id;
    lifecycle.schoolId = std::move(schoolId);
    lifecycle.status = NoticeLifecycleStatus::published;
    lifecycle.scope = QStringLiteral("school");
    lifecycle.publishedAt = now;
    lifecycle.pinned = false;
    // Set explicitly because createWithLifecycle would fill an empty priority from the notice.
    lifecycle.priority = QStringLiteral("Normal");
    co_return co_await createWithLifecycle(std::move(notice), std::move(lifecycle));
}

QCoro::Task<Result<QList<UnifiedInboxItem>>> CommunicationPlatformService::unifiedInbox()
{
    const auto deps = m_deps;
    if (!deps.documents) {
        co_return fail(ServerFailure(kPlatformUnavailable));
    }
    const std::optional<CommunicationActor> actor = resolveActor();
    const QString uid = actor ? actor->uid : QString();
    QList<UnifiedInboxItem> rows;
    const std::optional<QString> noType;
    const std::optional<QString> role = actor ? std::optional<QString>(actor->role) : std::nullopt;
    auto notices = co_await listVisibleNotices(noType, role);
    // A failed listing leaves the notices out and the inbox goes on with the rest; notifications
    // below are treated alike. The query for pinned lifecycles, in contrast, fails the whole
    // inbox.
    if (notices) {
        for (const Notice &notice : *notices) {
            UnifiedInboxItem row;
            row.kind = inboxKindOf(notice.type);
            // The prefix keeps rows of the two sources distinct: a notice and a notification that
            // both have the id "7" become "notice_7" and "notif_7". sourceId keeps the bare id.
            row.id = QStringLiteral("notice_") + notice.id;
            row.title = notice.title;
            row.body = inboxBody(notice.content);
            row.createdAt = notice.date;
            row.priority = notice.priority;
            row.read = !uid.isEmpty() && notice.readReceipts.contains(uid);
            row.route = kNoticesRoute;
            row.attachmentCount = int(notice.attachments.size());
            row.sourceId = notice.id;
            rows.append(row);
        }
    }
    if (!uid.isEmpty() && deps.notifications) {
        auto notifications = co_await deps.notifications->getUserNotifications(uid);
        if (notifications) {
            for (const auto &notification : *notifications) {
                if (notification.isArchived) {
                    continue;
                }
                UnifiedInboxItem row;
                row.kind = InboxItemKind::notification;
                row.id = QStringLiteral("notif_") + notification.id;
                row.title = notification.title;
                row.body = notification.message;
                const QDateTime parsed = QDateTime::fromString(notification.timestamp, Qt::ISODateWithMs);
                // A timestamp that cannot be parsed is replaced by the present moment, so the row
                // still has a valid date.
                row.createdAt = parsed.isValid() ? parsed : Clock::instance().now();
                row.priority = notification.category == QLatin1String("Alert") ? QStringLiteral("High")
                                                                                 : QStringLiteral("Normal");
                row.read = notification.isRead;
                row.archived = notification.isArchived;
                row.route = notifications::notificationLinkTarget(notification.notificationType.value_or(QString()),
                                                                  notification.deepLink)
                                .value_or(QStringLiteral("/dashboard/notifications"));
                row.sourceId = notification.id;
                rows.append(row);
            }
        }
    }
    try {
        // Pinned lifecycles of the actor's school only.
        platform::Query pinned = platform::Query(QString::fromLatin1(kLifecycleCollection))
                                     .whereEqualTo(QStringLiteral("pinned"), Json(true));
        const QString school = actor ? actor->schoolId : QString();
        // An actor who reaches every school and has none set searches across schools; otherwise
        // the query is bound to the actor's school.
        if (!(actor && actor->reachesEverySchool && school.isEmpty())) {
            pinned = pinned.whereEqualTo(QStringLiteral("schoolId"), Json(school.toStdString()));
        }
        std::set<QString> pinnedIds;
        // Without a school, only an actor who reaches every school gets this far. For others the
        // query is skipped and no row is pinned, which is not an error.
        if (!school.isEmpty() || (actor && actor->reachesEverySchool)) {
            // At most 200 pinned lifecycles are read; a pinned notice beyond them appears as an
            // ordinary row.
            const platform::Query pinnedPage = pinned.limit(200);
            auto snapshot = co_await deps.documents->runQuery(pinnedPage);
            if (!snapshot) {
                co_return fail(ServerFailure(snapshot.error().toString()));
            }
            for (const auto &document : snapshot->docs) {
                pinnedIds.insert(lifecycleFromSnapshot(document).noticeId);
            }
        }
        for (UnifiedInboxItem &row : rows) {
            if (pinnedIds.contains(row.sourceId)) {
                row.pinned = true;
            }
        }
        // Sorting comes last because the pinned flags set just above have to be in place for it.
        co_return m_engine.sortInbox(rows);
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

} // namespace veltra::communications
