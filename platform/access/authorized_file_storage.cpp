/*
 * Puts an access decision in front of a file storage and of push messaging, and hands the call on
 * to the wrapped object once it passes. Each storage operation first awaits check, which weighs
 * the path, its storage rule, the caller's school and role and, where the rule names one, a record
 * from the document store. On the messaging side only subscribing to a topic is decided on; the
 * other calls go straight through. Operations that wait for a decision copy the shared pointers
 * they need beforehand, so the wrapped service stays alive until they finish.
 */
#include "veltra/platform/authorized_services.h"

#include "veltra/platform/access_control.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/failure_watch.h"

#include <nlohmann/json.hpp>

namespace veltra::platform {

// Null rules select the standard set. A caller's own set is held by plain pointer and must outlive
// this object and its running checks. Without records, a rule that names a record is decided with
// none.
AuthorizedFileStorage::AuthorizedFileStorage(std::shared_ptr<FileStorage> storage,
                                             std::shared_ptr<AccessControl> access, const AccessRules *rules,
                                             std::shared_ptr<DocumentStore> records)
    : m_storage(std::move(storage))
    , m_access(std::move(access))
    , m_rules(rules ? rules : &AccessRules::standard())
    , m_records(std::move(records))
{
}

// Success carries no value; a malformed path gives invalid-argument and every other refusal
// permission-denied, so the operations below just pass the error on.
QCoro::Task<PlatformResult<void>> AuthorizedFileStorage::check(QString path, bool write)
{
    // Copied before the first co_await, because the task may resume after this object is gone.
    auto access = m_access;
    auto records = m_records;
    const AccessRules *rules = m_rules;
    if (!EmbeddedFileStorage::isValidPath(path)) {
        co_return platformError(QStringLiteral("invalid-argument"), QStringLiteral("Invalid storage path: ") + path);
    }
    const StorageRule *rule = rules->findStorage(path);
    if (!rule) {
        co_return platformError(QStringLiteral("permission-denied"),
                                QStringLiteral("no access rule for ") + path.section(QLatin1Char('/'), 0, 0));
    }
    const AccessSubject subject = co_await access->subject();
    // In "photos/s1/a.png" the school is "s1" and the two slashes satisfy the count below;
    // "photos/s1" has one slash and is refused whoever asks.
    const QString school = path.section(QLatin1Char('/'), 1, 1);
    const QString &roles = write ? rule->writers : rule->readers;
    // The school segment must be followed by the object's own name.
    bool allowed = path.count(QLatin1Char('/')) >= 2 && subject.actsFor(school)
        && (subject.isOperator() || subject.hasAnyRole(roles));
    // Reached only after the school and role tests pass, so decide can narrow access but never
    // widen it. Operators skip the role test, not this one.
    if (allowed && rule->decide) {
        StorageRequest request {subject, path, write};
        std::optional<Json> record;
        const QString recordPath = rule->record ? rule->record(path) : QString();
        // recordRead lets decide tell an absent record from an unknown one: it is true when the
        // rule names no record or the read succeeded, even if the document does not exist, and
        // false when the read failed.
        if (recordPath.isEmpty()) {
            request.recordRead = true;
        } else if (records) {
            const auto read = co_await records->get(recordPath);
            request.recordRead = read.has_value();
            if (read && read->exists) {
                record = read->data;
            }
        }
        // Points into the local above, so it is valid only while this check runs; decide must not
        // keep it.
        request.record = record ? &*record : nullptr;
        allowed = rule->decide(request);
    }
    if (!allowed) {
        const QString refusal = QStringLiteral("%1 of %2 is not allowed").arg(write ? QStringLiteral("write") : QStringLiteral("read"), path);
        // Noted as, for example, "teacher (u7): permission-denied: write of photos/s1/a.png is not
        // allowed". The earlier refusals, for a malformed path or a missing rule, return without a
        // note.
        noteWatchedFailure(QStringLiteral("%1 (%2): permission-denied: %3").arg(subject.role, subject.uid, refusal));
        co_return platformError(QStringLiteral("permission-denied"), refusal);
    }
    co_return PlatformResult<void> {};
}

QCoro::Task<PlatformResult<StorageObject>> AuthorizedFileStorage::putData(QString path, QByteArray data,
                                                                          QString contentType)
{
    auto storage = m_storage;
    // The path is copied into the check, not moved, since the storage call below still needs it.
    if (const auto allowed = co_await check(path, true); !allowed) {
        co_return std::unexpected(allowed.error());
    }
    co_return co_await storage->putData(std::move(path), std::move(data), std::move(contentType));
}

QCoro::Task<PlatformResult<StorageObject>> AuthorizedFileStorage::putFile(QString path, QString localFile,
                                                                          QString contentType)
{
    auto storage = m_storage;
    if (const auto allowed = co_await check(path, true); !allowed) {
        co_return std::unexpected(allowed.error());
    }
    co_return co_await storage->putFile(std::move(path), std::move(localFile), std::move(contentType));
}

QCoro::Task<PlatformResult<QString>> AuthorizedFileStorage::getDownloadUrl(QString path)
{
    auto storage = m_storage;
    if (const auto allowed = co_await check(path, false); !allowed) {
        co_return std::unexpected(allowed.error());
    }
    co_return co_await storage->getDownloadUrl(std::move(path));
}

QCoro::Task<PlatformResult<StorageObject>> AuthorizedFileStorage::getMetadata(QString path)
{
    auto storage = m_storage;
    if (const auto allowed = co_await check(path, false); !allowed) {
        co_return std::unexpected(allowed.error());
    }
    co_return co_await storage->getMetadata(std::move(path));
}

QCoro::Task<PlatformResult<void>> AuthorizedFileStorage::deleteObject(QString path)
{
    auto storage = m_storage;
    // Deleting counts as a write, so the rule's writers decide, not its readers.
    if (const auto allowed = co_await check(path, true); !allowed) {
        co_return std::unexpected(allowed.error());
    }
    co_return co_await storage->deleteObject(std::move(path));
}

AuthorizedPushMessaging::AuthorizedPushMessaging(std::shared_ptr<PushMessaging> messaging,
                                                 std::shared_ptr<AccessControl> access)
    : m_messaging(std::move(messaging))
    , m_access(std::move(access))
{
}

QCoro::Task<PlatformResult<PushAuthorizationStatus>> AuthorizedPushMessaging::requestPermission(bool alert, bool badge,
                                                                                               bool sound)
{
    return m_messaging->requestPermission(alert, badge, sound);
}

PushAuthorizationStatus AuthorizedPushMessaging::authorizationStatus() const
{
    return m_messaging->authorizationStatus();
}

void AuthorizedPushMessaging::setForegroundNotificationPresentationOptions(bool alert, bool badge, bool sound)
{
    m_messaging->setForegroundNotificationPresentationOptions(alert, badge, sound);
}

QCoro::Task<PlatformResult<QString>> AuthorizedPushMessaging::getToken()
{
    return m_messaging->getToken();
}

QCoro::Task<PlatformResult<void>> AuthorizedPushMessaging::deleteToken()
{
    return m_messaging->deleteToken();
}

ServiceSubscription AuthorizedPushMessaging::onTokenRefresh(TokenHandler handler)
{
    return m_messaging->onTokenRefresh(std::move(handler));
}

QCoro::Task<PlatformResult<void>> AuthorizedPushMessaging::subscribeToTopic(QString topic)
{
    auto messaging = m_messaging;
    auto access = m_access;
    // An invalid topic goes to the wrapped messaging, whose answer is returned, without fetching
    // the subject.
    if (!PushMessaging::isValidTopic(topic)) {
        co_return co_await messaging->subscribeToTopic(std::move(topic));
    }
    const AccessSubject subject = co_await access->subject();
    // Decided by the fixed rule for topics; this class holds no rule set of its own.
    if (!AccessRules::maySubscribe(subject, topic)) {
        co_return platformError(QStringLiteral("permission-denied"),
                                QStringLiteral("subscribing to topic %1 is not allowed").arg(topic));
    }
    co_return co_await messaging->subscribeToTopic(std::move(topic));
}

QCoro::Task<PlatformResult<void>> AuthorizedPushMessaging::unsubscribeFromTopic(QString topic)
{
    // Leaving a topic only ever narrows what reaches this installation.
    return m_messaging->unsubscribeFromTopic(std::move(topic));
}

ServiceSubscription AuthorizedPushMessaging::onMessage(MessageHandler handler)
{
    return m_messaging->onMessage(std::move(handler));
}

ServiceSubscription AuthorizedPushMessaging::onMessageOpenedApp(MessageHandler handler)
{
    return m_messaging->onMessageOpenedApp(std::move(handler));
}

QCoro::Task<PlatformResult<std::optional<PushMessage>>> AuthorizedPushMessaging::getInitialMessage()
{
    return m_messaging->getInitialMessage();
}

void AuthorizedPushMessaging::setBackgroundMessageHandler(MessageHandler handler)
{
    m_messaging->setBackgroundMessageHandler(std::move(handler));
}

} // namespace veltra::platform
