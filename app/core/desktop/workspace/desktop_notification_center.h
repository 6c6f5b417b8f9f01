#pragma once

#include "veltra/foundation/json.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DesktopNotifications;
}

namespace veltra::desktop {

class DesktopPreferences;
class NativeStorageProvider;

enum class DesktopNotificationSeverity { info, success, warning, error };
QString desktopNotificationSeverityName(DesktopNotificationSeverity severity);

// The known notification categories, in order; a notification may carry any other category text.
const QStringList &desktopNotificationCategories();
// Lower case; "reminder" -> "attendance"; "backup", "import", "export", "general" -> "success".
QString normalizeNotificationCategory(const QString &category);

// Puts notifications on the desktop's notification surface, or prints them when it cannot.
class DesktopNotificationService
{
public:
    explicit DesktopNotificationService(std::shared_ptr<platform::DesktopNotifications> native);

    QCoro::Task<> initialize();
    bool isInitialized() const { return m_initialized; }
    QCoro::Task<> show(QString title, QString body, QString category);
    QCoro::Task<> notifyBackupComplete(QString body);

private:
    std::shared_ptr<platform::DesktopNotifications> m_native;
    bool m_initialized = false;
    int m_nextId = 1;
};

struct DesktopCenterNotification
{
    QString id;
    QString title;
    QString body;
    QString category = QStringLiteral("success");
    DesktopNotificationSeverity severity = DesktopNotificationSeverity::info;
    QDateTime at;
    Json data = Json::object();
    bool pinned = false;
    bool archived = false;
    bool dismissed = false;
    bool read = false;

    Json toMap() const;
    // Throws nlohmann::json::exception when a field has the wrong kind.
    static DesktopCenterNotification fromMap(const Json &map);
};

// The notification inbox: filters by the desktop preferences, queues (at most 100) and paces delivery,
// keeps the newest 300 delivered in memory and stores the newest 200.
class DesktopNotificationCenter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kQueueCap = 100;
    static constexpr int kHistoryCap = 300;
    static constexpr int kStoredCap = 200;
    static constexpr int kPaceMs = 80;

    DesktopNotificationCenter(std::shared_ptr<DesktopNotificationService> service,
                              std::shared_ptr<DesktopPreferences> preferences,
                              std::shared_ptr<NativeStorageProvider> storage, QObject *parent = nullptr);

    // Loads the stored history; a stored history that cannot be read is logged and taken as empty.
    QCoro::Task<> initialize();
    QCoro::Task<> enqueue(QString category, QString title, QString body, bool immediate = false,
                          DesktopNotificationSeverity severity = DesktopNotificationSeverity::info);
    QCoro::Task<> notifyError(QString message);

    // Neither archived nor dismissed, newest first.
    std::vector<DesktopCenterNotification> history() const;
    int pendingCount() const;
    int queuedCount() const { return int(m_queue.size()); }
    bool isDraining() const { return m_draining; }
    // Every delivered notification, newest first (archived and dismissed included).
    const std::deque<DesktopCenterNotification> &allHistory() const { return m_history; }

    // Whether the preferences let a notification of the normalised category through.
    bool allows(const QString &normalizedCategory) const;

Q_SIGNALS:
    void changed();

private:
    struct Queued
    {
        QString title;
        QString body;
        QString category;
        DesktopNotificationSeverity severity;
    };
    QCoro::Task<> deliver(Queued item);
    QCoro::Task<> drain();

    std::shared_ptr<DesktopNotificationService> m_service;
    std::shared_ptr<DesktopPreferences> m_preferences;
    std::shared_ptr<NativeStorageProvider> m_storage;
    std::deque<Queued> m_queue;
    bool m_draining = false;
    std::deque<DesktopCenterNotification> m_history;
};

struct DesktopActivityEvent
{
    QString id;
    QString type;
    QString summary;
    QDateTime at;
    QString actor;
    QString entityType;
    QString entityId;
    Json details = Json::object();

    Json toMap() const;
    static DesktopActivityEvent fromMap(const Json &map);
};

// The feed of user and system activity: newest 500 in memory, newest 200 stored under "activity.feed".
class DesktopActivityCenter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFeedCap = 500;
    static constexpr int kStoredCap = 200;

    explicit DesktopActivityCenter(std::shared_ptr<NativeStorageProvider> storage, QObject *parent = nullptr);

    QCoro::Task<> initialize();
    QCoro::Task<> record(QString type, QString summary, QString entityType = {}, QString entityId = {},
                         Json details = Json::object());
    const std::deque<DesktopActivityEvent> &events() const { return m_events; }

Q_SIGNALS:
    void recorded(const QString &type);

private:
    std::shared_ptr<NativeStorageProvider> m_storage;
    std::deque<DesktopActivityEvent> m_events;
};

// Per-kind log of completed operations under "history." + kind, newest 100 first.
class DesktopOperationHistory
{
public:
    static constexpr int kCap = 100;

    explicit DesktopOperationHistory(std::shared_ptr<NativeStorageProvider> storage);

    QCoro::Task<> record(QString kind, bool success, QString message, std::optional<QString> path = std::nullopt,
                         std::optional<qint64> durationMs = std::nullopt, Json details = Json::object());
    // The stored entries of one kind (empty when none or unreadable).
    QCoro::Task<std::vector<Json>> entries(QString kind);

private:
    std::shared_ptr<NativeStorageProvider> m_storage;
};

namespace detail {
// Stores `map` under `key`; throws when the store exists and refused the write.
QCoro::Task<> storeJsonOrThrow(std::shared_ptr<NativeStorageProvider> storage, QString key, Json map);
// The map elements of the "items" list stored under `key`; a stored value that cannot be read is logged
// under `owner` and gives none.
QCoro::Task<std::vector<Json>> readStoredItems(std::shared_ptr<NativeStorageProvider> storage, QString key,
                                               QString owner);
QString localIsoNow();
QDateTime parseLocalIso(const QString &text);
} // namespace detail

} // namespace veltra::desktop
