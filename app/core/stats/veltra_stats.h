#pragma once

#include "veltra/foundation/json.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace veltra::platform {
class AppLifecycle;
class Preferences;
enum class AppLifecycleState;
} // namespace veltra::platform

namespace veltra::stats {

// Where the usage counters go: the documents root of the telemetry project's REST document interface and
// its web API key. Deployment settings without built-in values; without them nothing is sent.
struct StatsEndpoint
{
    // "https://<host>/v1/projects/<project>/databases/(default)/documents"; a host given with a scheme keeps it.
    QString baseUrl;
    QString apiKey;

    bool isConfigured() const { return !baseUrl.isEmpty() && !apiKey.isEmpty(); }
    static StatsEndpoint fromSettings(const QString &host, const QString &project, const QString &apiKey);
    // VELTRA_STATS_HOST, VELTRA_STATS_PROJECT, VELTRA_STATS_API_KEY.
    static StatsEndpoint fromDeploymentSettings();
};

// Counts how long and how often this installation is used and reports the counters anonymously: one
// document per installation with lifetime totals and one per installation and UTC day. Foreground time is
// measured in ticks of at most 60 seconds; every failure is silent and the key is never logged.
class VeltraStats : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kAppId = "school-erp";
    static constexpr const char *kAppVersion = "3.0.0";
    static constexpr int kTickMs = 30000;
    static constexpr qint64 kMaxTickSeconds = 60;
    static constexpr qint64 kDaySeconds = 86400;
    static constexpr qint64 kMaxReportedDaySessions = 1000;
    static constexpr qint64 kThrottleMs = 60000;

    VeltraStats(std::shared_ptr<platform::Preferences> preferences, StatsEndpoint endpoint,
                platform::AppLifecycle *lifecycle, QObject *parent = nullptr);
    ~VeltraStats() override;

    // Creates the one instance of the run and initialises it; a second call does nothing.
    static void start(std::shared_ptr<platform::Preferences> preferences, StatsEndpoint endpoint);
    static VeltraStats *instance();

    // Reads or creates the id and counters, follows the lifecycle, enters the foreground when the
    // application is (or may be) in front, and starts the 30-second tick.
    void initialize();
    void onLifecycleChanged(platform::AppLifecycleState state);
    void tick(bool flush);
    // The locale whose region and language the reports carry (the system's unless a test sets one).
    void setLocale(const QLocale &locale) { m_locale = locale; }

    QString uid() const { return m_uid; }
    qint64 installedMs() const { return m_installed; }
    qint64 secs() const { return m_secs; }
    qint64 sessions() const { return m_sessions; }
    QString day() const { return m_day; }
    qint64 daySecs() const { return m_daySecs; }
    qint64 daySessions() const { return m_daySessions; }
    bool inForeground() const { return m_foregroundSince.has_value(); }

    // The two documents of a report made at `nowMs`.
    Json installationDocument(qint64 nowMs) const;
    Json dailyDocument(qint64 nowMs) const;
    // The zone name with only letters, digits and blanks kept, a blank, then "UTC+05:30"; at most 40 characters.
    static QString timeZoneLabel(const QString &zoneName, int offsetSeconds);

private:
    void enterForeground();
    void rollDay();
    void save();
    void send(bool force);
    Json commonFields() const;

    std::shared_ptr<platform::Preferences> m_preferences;
    StatsEndpoint m_endpoint;
    platform::AppLifecycle *m_lifecycle;
    QNetworkAccessManager *m_network;
    QTimer *m_timer;
    QLocale m_locale;
    bool m_initialized = false;
    QString m_uid;
    qint64 m_installed = 0;
    qint64 m_secs = 0;
    qint64 m_sessions = 0;
    QString m_day;
    qint64 m_daySecs = 0;
    qint64 m_daySessions = 0;
    std::optional<qint64> m_foregroundSince;
    qint64 m_lastReportMs = 0;
};

} // namespace veltra::stats
