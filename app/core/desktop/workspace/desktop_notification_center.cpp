/*
 * Filters, paces and records desktop notifications, and keeps two further stored logs: an activity
 * feed and a per-kind list of operations. A notification enters through enqueue, passes the
 * preference checks and reaches deliver either directly or through the queue that drain empties;
 * deliver shows it, puts it at the front of the history and stores the newest part. The feed and
 * the operation log share the same storage helpers and the same stored shape, a map with one
 * "items" list. An initialize that loads a list replaces the one in memory, so it belongs before
 * the first delivery or record.
 */
#include "core/desktop/workspace/desktop_notification_center.h"

#include "core/desktop/native_storage_provider.h"
#include "core/desktop/workspace/desktop_preferences.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/desktop_notifications.h"

#include <QCoro/QCoroTimer>
#include <QDebug>

#include <stdexcept>

namespace veltra::desktop {

namespace detail {

QString localIsoNow()
{
    return toLocalIsoString(Clock::instance().now());
}

// Text that does not parse, such as that of a missing field, gives the current time, so an entry
// with a damaged date still loads but looks as if it had just happened.
QDateTime parseLocalIso(const QString &text)
{
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    return at.isValid() ? at : Clock::instance().now();
}

QCoro::Task<> storeJsonOrThrow(std::shared_ptr<NativeStorageProvider> storage, QString key, Json map)
{
    if (!storage) {
        co_return;
    }
    const bool stored = co_await storage->setJson(key, std::move(map));
    // A refused write is an error only when a store exists. With no store, or no provider at all,
    // nothing is written and the caller carries on.
    if (!stored && storage->hasStore()) {
        throw std::runtime_error(("Failed to store " + key).toStdString());
    }
}

QCoro::Task<std::vector<Json>> readStoredItems(std::shared_ptr<NativeStorageProvider> storage, QString key,
                                               QString owner)
{
    std::vector<Json> items;
    if (!storage) {
        co_return items;
    }
    const std::optional<Json> stored = co_await storage->getJson(key);
    // contains is false for a value that is not a map, so such a value ends here without a
    // message, just like a missing key.
    if (!stored || !stored->contains("items")) {
        co_return items;
    }
    const Json &list = (*stored)["items"];
    if (!list.is_array()) {
        qDebug().noquote() << owner + QStringLiteral(": stored \"") + key
                                  + QStringLiteral("\" is unreadable (items is not a list); taken as empty");
        co_return items;
    }
    // Elements that are not maps are passed over singly, so one stray element does not cost the
    // rest of the list.
    for (const Json &item : list) {
        if (item.is_object()) {
            items.push_back(item);
        }
    }
    co_return items;
}

} // namespace detail

namespace {

// A missing or null field gives the fallback, but a field that is not a string makes get throw.
// The initialize methods catch that throw to reject the stored list.
QString notificationText(const Json &map, const char *key, QString fallback = {})
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return fallback;
    }
    return QString::fromStdString(it->get<std::string>());
}

// Missing and null both read as false; a value of another kind than boolean throws, as in
// notificationText.
bool notificationFlag(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it != map.end() && !it->is_null() && it->get<bool>();
}

// Anything but a map becomes an empty map, so unlike a text or flag field, a damaged details field
// never makes the load fail.
Json notificationDetails(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_object() ? *it : Json::object();
}

} // namespace

// These names are also the stored form: fromMap finds the severity by comparing against them, so
// after renaming one, entries already stored under the old name would load as info.
QString desktopNotificationSeverityName(DesktopNotificationSeverity severity)
{
    switch (severity) {
    case DesktopNotificationSeverity::info: return QStringLiteral("info");
    case DesktopNotificationSeverity::success: return QStringLiteral("success");
    case DesktopNotificationSeverity::warning: return QStringLiteral("warning");
    case DesktopNotificationSeverity::error: return QStringLiteral("error");
    }
    return QStringLiteral("info");
}

const QStringList &desktopNotificationCategories()
{
    static const QStringList categories {
        QStringLiteral("success"), QStringLiteral("error"), QStringLiteral("warning"), QStringLiteral("sync"),
        QStringLiteral("attendance"), QStringLiteral("fees"), QStringLiteral("messages"), QStringLiteral("homework"),
        QStringLiteral("exam"), QStringLiteral("transport"), QStringLiteral("payroll")};
    return categories;
}

QString normalizeNotificationCategory(const QString &category)
{
    const QString lower = category.toLower();
    if (desktopNotificationCategories().contains(lower)) {
        return lower;
    }
    // The remaining cases fold onto categories that allows has a rule for. "Backup" becomes
    // "backup" and then "success", so it follows the rule for success, while "reminder" comes
    // under the reminder switch.
    if (lower == QLatin1String("reminder")) {
        return QStringLiteral("attendance");
    }
    if (lower == QLatin1String("backup") || lower == QLatin1String("import") || lower == QLatin1String("export")
        || lower == QLatin1String("general")) {
        return QStringLiteral("success");
    }
    // Unlisted text is kept in lower case; allows has no rule for it and lets it through.
    return lower;
}

// ---- service

DesktopNotificationService::DesktopNotificationService(std::shared_ptr<platform::DesktopNotifications> native)
    : m_native(std::move(native))
{
}

QCoro::Task<> DesktopNotificationService::initialize()
{
    // The flag is set only when the desktop can show notifications. Otherwise it stays false and
    // show keeps printing to the debug log, so a missing notification surface is not an error for
    // callers.
    if (m_native && m_native->isAvailable()) {
        m_initialized = true;
        co_return;
    }
    qDebug().noquote() << QStringLiteral(
        "DesktopNotificationService init fallback: the desktop cannot show notifications\n(no stack trace)");
}

QCoro::Task<> DesktopNotificationService::show(QString title, QString body, QString category)
{
    if (!m_initialized) {
        qDebug().noquote() << QStringLiteral("DesktopNotification [") + category + QStringLiteral("] ") + title
                                  + QStringLiteral(": ") + body;
        co_return;
    }
    ++m_nextId;
    const auto shown = m_native->show(title, body);
    // A failed native call is logged and not thrown, so deliver goes on to record the notification
    // in the history even if the desktop never displayed it.
    if (!shown) {
        qDebug().noquote() << QStringLiteral("Native notification failed, using fallback: ")
                                  + shown.error().toString();
    }
}

// Goes straight to show, so the preferences and the queue are not consulted and the history gets
// no entry. The category appears only in the line printed when the service is not initialized.
QCoro::Task<> DesktopNotificationService::notifyBackupComplete(QString body)
{
    const QString title = QStringLiteral("Backup complete");
    const QString category = QStringLiteral("backup");
    co_await show(title, body, category);
}

// ---- notification

Json DesktopCenterNotification::toMap() const
{
    return Json {{"id", id.toStdString()},
                 {"title", title.toStdString()},
                 {"body", body.toStdString()},
                 {"category", category.toStdString()},
                 {"severity", desktopNotificationSeverityName(severity).toStdString()},
                 {"at", toLocalIsoString(at).toStdString()},
                 {"data", data},
                 {"pinned", pinned},
                 {"archived", archived},
                 {"dismissed", dismissed},
                 {"read", read}};
}

// Missing fields take defaults, so entries with fewer fields still load; a text or flag field of
// the wrong kind throws.
DesktopCenterNotification DesktopCenterNotification::fromMap(const Json &map)
{
    DesktopCenterNotification n;
    n.id = notificationText(map, "id");
    n.title = notificationText(map, "title");
    n.body = notificationText(map, "body");
    n.category = notificationText(map, "category", QStringLiteral("success"));
    const QString severity = notificationText(map, "severity");
    // Info remains when the stored name matches none of the candidates, so an unknown severity
    // does not reject the entry.
    n.severity = DesktopNotificationSeverity::info;
    for (auto candidate : {DesktopNotificationSeverity::info, DesktopNotificationSeverity::success,
                           DesktopNotificationSeverity::warning, DesktopNotificationSeverity::error}) {
        if (desktopNotificationSeverityName(candidate) == severity) {
            n.severity = candidate;
        }
    }
    n.at = detail::parseLocalIso(notificationText(map, "at"));
    n.data = notificationDetails(map, "data");
    n.pinned = notificationFlag(map, "pinned");
    n.archived = notificationFlag(map, "archived");
    n.dismissed = notificationFlag(map, "dismissed");
    n.read = notificationFlag(map, "read");
    return n;
}

// ---- centre

DesktopNotificationCenter::DesktopNotificationCenter(std::shared_ptr<DesktopNotificationService> service,
                                                     std::shared_ptr<DesktopPreferences> preferences,
                                                     std::shared_ptr<NativeStorageProvider> storage, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_preferences(std::move(preferences))
    , m_storage(std::move(storage))
{
}

QCoro::Task<> DesktopNotificationCenter::initialize()
{
    const QString owner = QStringLiteral("DesktopNotificationCenter");
    const QString key = QStringLiteral("notifications.center.history");
    const std::vector<Json> items = co_await detail::readStoredItems(m_storage, key, owner);
    // The list is built aside and moved into m_history at the end. If one entry throws, the
    // entries already converted are dropped too, so the history is either the whole list or empty,
    // not a part of it.
    std::deque<DesktopCenterNotification> loaded;
    try {
        for (const Json &item : items) {
            loaded.push_back(DesktopCenterNotification::fromMap(item));
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << owner + QStringLiteral(": stored history is unreadable (")
                                  + QString::fromUtf8(error.what()) + QStringLiteral("); taken as empty");
        loaded.clear();
    }
    m_history = std::move(loaded);
    Q_EMIT changed();
}

// Expects the category as normalizeNotificationCategory returns it: the comparisons are case
// sensitive, and "reminder" or "backup" would match no rule and pass.
bool DesktopNotificationCenter::allows(const QString &category) const
{
    if (category == QLatin1String("sync")) {
        return m_preferences->syncNotifications();
    }
    if (category == QLatin1String("success") || category == QLatin1String("error")
        || category == QLatin1String("warning")) {
        // Either switch is enough for this group.
        return m_preferences->backupNotifications() || m_preferences->notificationsEnabled();
    }
    static const QStringList reminders {QStringLiteral("attendance"), QStringLiteral("fees"),
                                        QStringLiteral("messages"), QStringLiteral("homework"),
                                        QStringLiteral("exam"), QStringLiteral("transport"),
                                        QStringLiteral("payroll")};
    if (reminders.contains(category)) {
        return m_preferences->reminderNotifications();
    }
    return true;
}

// The preferences are read when the notification is enqueued and not again at delivery, so
// switching a category off does not remove what already waits. A notification that is filtered out
// is dropped without a signal or a message.
QCoro::Task<> DesktopNotificationCenter::enqueue(QString category, QString title, QString body, bool immediate,
                                                 DesktopNotificationSeverity severity)
{
    if (!m_preferences->notificationsEnabled()) {
        co_return;
    }
    const QString normalized = normalizeNotificationCategory(category);
    if (!allows(normalized)) {
        co_return;
    }
    Queued item {std::move(title), std::move(body), normalized, severity};
    // An immediate notification overtakes the queue and its pacing, and it is awaited, so a failed
    // write of the history reaches the caller.
    if (immediate) {
        co_await deliver(std::move(item));
        co_return;
    }
    m_queue.push_back(std::move(item));
    // The oldest waiting item gives way to the newest: with 100 waiting, the next one makes 101
    // and the front is dropped undelivered.
    while (int(m_queue.size()) > kQueueCap) {
        m_queue.pop_front();
    }
    Q_EMIT changed();
    // Not awaited, so the caller does not wait for the pacing. When a drain is already running,
    // this one returns at once and the running loop picks the new item up.
    fireAndForget(drain(), QStringLiteral("DesktopNotificationCenter"));
}

// Immediate, so an error does not wait behind queued items, yet the notificationsEnabled check in
// enqueue still applies to it.
QCoro::Task<> DesktopNotificationCenter::notifyError(QString message)
{
    const QString category = QStringLiteral("error");
    const QString title = QStringLiteral("Error");
    co_await enqueue(category, title, std::move(message), true, DesktopNotificationSeverity::error);
}

QCoro::Task<> DesktopNotificationCenter::drain()
{
    // Only one loop may run at a time; a second would deliver between the pauses of the first and
    // break the pacing.
    if (m_draining) {
        co_return;
    }
    // The centre can be destroyed while this coroutine is suspended. The pointer then turns null,
    // and it is checked after each wait before a member is touched.
    QPointer<DesktopNotificationCenter> self(this);
    m_draining = true;
    try {
        while (self && !m_queue.empty()) {
            Queued next = m_queue.front();
            // Taken off the queue before the wait, so the item is not delivered twice; if its
            // delivery throws, it is not put back.
            m_queue.pop_front();
            co_await deliver(std::move(next));
            if (!self) {
                co_return;
            }
            // The pause also follows the last item, so one that arrives during it waits its turn
            // and is sent by this same loop.
            co_await QCoro::sleepFor(std::chrono::milliseconds(kPaceMs));
        }
    } catch (...) {
        // The flag must be cleared here as well, or no later drain would start. Items still
        // waiting stay queued until the next queued enqueue starts a new loop.
        if (self) {
            m_draining = false;
        }
        throw;
    }
    if (self) {
        m_draining = false;
    }
}

QCoro::Task<> DesktopNotificationCenter::deliver(Queued item)
{
    QPointer<DesktopNotificationCenter> self(this);
    // The local copy keeps the service alive during the wait, even if the centre and its own
    // pointer go away.
    auto service = m_service;
    co_await service->show(item.title, item.body, item.category);
    if (!self) {
        co_return;
    }
    DesktopCenterNotification n;
    n.id = IdGenerator::instance().uuidV4();
    n.title = item.title;
    n.body = item.body;
    n.category = item.category;
    n.severity = item.severity;
    n.at = Clock::instance().now();
    m_history.push_front(std::move(n));
    // Newest entries sit at the front, so trimming from the back removes the oldest.
    while (int(m_history.size()) > kHistoryCap) {
        m_history.pop_back();
    }
    Json stored = Json::array();
    // With 300 in memory, only indexes 0 to 199 are stored; the older 100 are gone after a
    // restart.
    for (int i = 0; i < int(m_history.size()) && i < kStoredCap; ++i) {
        stored.push_back(m_history[size_t(i)].toMap());
    }
    // Listeners are told before the write, so the new entry is visible at once and stays in memory
    // even if storing it throws.
    Q_EMIT changed();
    const QString key = QStringLiteral("notifications.center.history");
    Json map {{"items", std::move(stored)}};
    co_await detail::storeJsonOrThrow(m_storage, key, std::move(map));
}

std::vector<DesktopCenterNotification> DesktopNotificationCenter::history() const
{
    std::vector<DesktopCenterNotification> visible;
    for (const auto &n : m_history) {
        if (!n.archived && !n.dismissed) {
            visible.push_back(n);
        }
    }
    return visible;
}

// Counts what waits plus what is delivered, visible and unread: 3 queued and 5 delivered, of which
// 1 is archived and 1 other read, give 3 + 3 = 6.
int DesktopNotificationCenter::pendingCount() const
{
    int unread = 0;
    for (const auto &n : m_history) {
        if (!n.archived && !n.dismissed && !n.read) {
            ++unread;
        }
    }
    return int(m_queue.size()) + unread;
}

// ---- activity

Json DesktopActivityEvent::toMap() const
{
    return Json {{"id", id.toStdString()},
                 {"type", type.toStdString()},
                 {"summary", summary.toStdString()},
                 {"at", toLocalIsoString(at).toStdString()},
                 {"actor", actor.toStdString()},
                 {"entityType", entityType.toStdString()},
                 {"entityId", entityId.toStdString()},
                 {"details", details}};
}

DesktopActivityEvent DesktopActivityEvent::fromMap(const Json &map)
{
    DesktopActivityEvent e;
    e.id = notificationText(map, "id");
    e.type = notificationText(map, "type");
    e.summary = notificationText(map, "summary");
    e.at = detail::parseLocalIso(notificationText(map, "at"));
    e.actor = notificationText(map, "actor");
    e.entityType = notificationText(map, "entityType");
    e.entityId = notificationText(map, "entityId");
    e.details = notificationDetails(map, "details");
    return e;
}

DesktopActivityCenter::DesktopActivityCenter(std::shared_ptr<NativeStorageProvider> storage, QObject *parent)
    : QObject(parent)
    , m_storage(std::move(storage))
{
}

// As with the notification history, one unreadable event empties the whole feed. No signal is sent
// here, so a view has to read events once this has finished.
QCoro::Task<> DesktopActivityCenter::initialize()
{
    const QString owner = QStringLiteral("DesktopActivityCenter");
    const QString key = QStringLiteral("activity.feed");
    const std::vector<Json> items = co_await detail::readStoredItems(m_storage, key, owner);
    std::deque<DesktopActivityEvent> loaded;
    try {
        for (const Json &item : items) {
            loaded.push_back(DesktopActivityEvent::fromMap(item));
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << owner + QStringLiteral(": stored feed is unreadable (") + QString::fromUtf8(error.what())
                                  + QStringLiteral("); taken as empty");
        loaded.clear();
    }
    m_events = std::move(loaded);
}

QCoro::Task<> DesktopActivityCenter::record(QString type, QString summary, QString entityType, QString entityId,
                                            Json details)
{
    DesktopActivityEvent e;
    e.id = IdGenerator::instance().uuidV4();
    // Copied and not moved, because the recorded signal below still needs the type.
    e.type = type;
    e.summary = std::move(summary);
    e.at = Clock::instance().now();
    e.entityType = std::move(entityType);
    e.entityId = std::move(entityId);
    // Anything but a map is replaced by an empty one, which matches what fromMap yields on
    // loading.
    e.details = details.is_object() ? std::move(details) : Json::object();
    m_events.push_front(std::move(e));
    while (int(m_events.size()) > kFeedCap) {
        m_events.pop_back();
    }
    Json stored = Json::array();
    // The feed holds up to 500 events but only the first 200 are written, the newest since new
    // events go to the front.
    for (int i = 0; i < int(m_events.size()) && i < kStoredCap; ++i) {
        stored.push_back(m_events[size_t(i)].toMap());
    }
    Q_EMIT recorded(type);
    const QString key = QStringLiteral("activity.feed");
    Json map {{"items", std::move(stored)}};
    co_await detail::storeJsonOrThrow(m_storage, key, std::move(map));
}

// ---- operation history

DesktopOperationHistory::DesktopOperationHistory(std::shared_ptr<NativeStorageProvider> storage)
    : m_storage(std::move(storage))
{
}

// Nothing is cached: each call reads the store, and each kind has its own key, so "backup" is kept
// under "history.backup".
QCoro::Task<std::vector<Json>> DesktopOperationHistory::entries(QString kind)
{
    const QString key = QStringLiteral("history.") + kind;
    const QString owner = QStringLiteral("DesktopOperationHistory");
    co_return co_await detail::readStoredItems(m_storage, key, owner);
}

QCoro::Task<> DesktopOperationHistory::record(QString kind, bool success, QString message,
                                              std::optional<QString> path, std::optional<qint64> durationMs,
                                              Json details)
{
    const QString key = QStringLiteral("history.") + kind;
    // The whole list is read, changed and written back, as the log has no copy in memory.
    std::vector<Json> items = co_await entries(kind);
    Json entry {{"at", detail::localIsoNow().toStdString()},
                {"kind", kind.toStdString()},
                {"success", success},
                {"message", message.toStdString()},
                {"path", path ? Json(path->toStdString()) : Json(nullptr)},
                {"itemCount", nullptr},
                {"durationMs", durationMs ? Json(*durationMs) : Json(nullptr)},
                {"details", details.is_object() ? std::move(details) : Json::object()}};
    // Inserted at the front, so cutting the list to its cap drops the oldest: 100 stored entries
    // become 101 and the last one goes.
    items.insert(items.begin(), std::move(entry));
    if (int(items.size()) > kCap) {
        items.resize(size_t(kCap));
    }
    Json list = Json::array();
    for (auto &item : items) {
        list.push_back(std::move(item));
    }
    Json map {{"items", std::move(list)}};
    co_await detail::storeJsonOrThrow(m_storage, key, std::move(map));
}

} // namespace veltra::desktop
