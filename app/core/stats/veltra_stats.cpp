/*
 * Keeps usage counters in the preferences and sends them as two REST documents. initialize() loads
 * the counters and has to run before anything is sent, since send() gives up without an id. From
 * then on the timer and the lifecycle signal drive the work: time is added by tick(), sessions by
 * enterForeground(), and both save before they report. m_foregroundSince links the two paths;
 * while it is empty no time is counted. rollDay() runs before the daily counters are increased, so
 * they belong to m_day.
 */
#include "core/stats/veltra_stats.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/deployment_settings.h"
#include "veltra/platform/app_lifecycle.h"
#include "veltra/platform/preferences.h"

#include <nlohmann/json.hpp>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <sodium.h>

namespace veltra::stats {

namespace {

// Renaming this key would make an existing installation draw a new id and appear as a new one in
// the reports.
const QString kStatsUidKey = QStringLiteral("veltra_stats_uid");
const QString kStatsInstalledKey = QStringLiteral("veltra_stats_installed");
const QString kStatsSecsKey = QStringLiteral("veltra_stats_secs");
const QString kStatsSessionsKey = QStringLiteral("veltra_stats_sessions");
const QString kStatsDayKey = QStringLiteral("veltra_stats_day");
const QString kStatsDaySecsKey = QStringLiteral("veltra_stats_day_secs");
const QString kStatsDaySessionsKey = QStringLiteral("veltra_stats_day_sessions");

VeltraStats *g_veltraStats = nullptr;

Json statsText(const QString &text)
{
    return Json {{"stringValue", text.toStdString()}};
}

// The document format carries 64-bit integers as decimal strings, so 42 becomes {"integerValue":
// "42"}.
Json statsInteger(qint64 value)
{
    return Json {{"integerValue", std::to_string(value)}};
}

qint64 statsNowMs()
{
    return Clock::instance().nowMicros() / 1000;
}

// 20 characters drawn uniformly from a-z and 0-9 with the system's secure generator.
QString statsNewUid()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString uid;
    // sodium_init() gives 1 when the library was already initialised and a negative value on
    // failure, so both 0 and 1 count as ready.
    const bool sodium = sodium_init() >= 0;
    for (int i = 0; i < 20; ++i) {
        const quint32 index = sodium ? randombytes_uniform(36) : QRandomGenerator::system()->bounded(36);
        uid.append(QLatin1Char(alphabet[index]));
    }
    return uid;
}

} // namespace

// One missing setting leaves both members empty, so isConfigured() is false and send() does
// nothing while counting goes on.
StatsEndpoint StatsEndpoint::fromSettings(const QString &host, const QString &project, const QString &apiKey)
{
    StatsEndpoint endpoint;
    if (host.isEmpty() || project.isEmpty() || apiKey.isEmpty()) {
        return endpoint;
    }
    const QString root = host.contains(QLatin1String("://")) ? host : QStringLiteral("https://") + host;
    endpoint.baseUrl = root + QStringLiteral("/v1/projects/") + project + QStringLiteral("/databases/(default)/documents");
    endpoint.apiKey = apiKey;
    return endpoint;
}

StatsEndpoint StatsEndpoint::fromDeploymentSettings()
{
    return fromSettings(DeploymentSettings::statsHost(), DeploymentSettings::statsProject(),
                        DeploymentSettings::statsApiKey());
}

VeltraStats::VeltraStats(std::shared_ptr<platform::Preferences> preferences, StatsEndpoint endpoint,
                         platform::AppLifecycle *lifecycle, QObject *parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
    , m_endpoint(std::move(endpoint))
    , m_lifecycle(lifecycle)
    , m_network(new QNetworkAccessManager(this))
    , m_timer(new QTimer(this))
    , m_locale(QLocale::system())
{
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { tick(true); });
}

VeltraStats::~VeltraStats()
{
    if (g_veltraStats == this) {
        g_veltraStats = nullptr;
    }
}

void VeltraStats::start(std::shared_ptr<platform::Preferences> preferences, StatsEndpoint endpoint)
{
    if (g_veltraStats) {
        return;
    }
    // Parented to the application object, which deletes it at shutdown; the application therefore
    // has to exist before start() is called.
    g_veltraStats = new VeltraStats(std::move(preferences), std::move(endpoint), &platform::AppLifecycle::shared(),
                                    QCoreApplication::instance());
    g_veltraStats->initialize();
}

VeltraStats *VeltraStats::instance()
{
    return g_veltraStats;
}

void VeltraStats::initialize()
{
    if (m_initialized || !m_preferences) {
        return;
    }
    m_initialized = true;
    platform::Preferences &prefs = *m_preferences;
    m_uid = prefs.getString(kStatsUidKey).value_or(QString());
    if (m_uid.isEmpty()) {
        m_uid = statsNewUid();
        prefs.setString(kStatsUidKey, m_uid);
    }
    m_installed = prefs.getInt(kStatsInstalledKey).value_or(0);
    if (m_installed == 0) {
        m_installed = statsNowMs();
        prefs.setInt(kStatsInstalledKey, m_installed);
    }
    m_secs = prefs.getInt(kStatsSecsKey).value_or(0);
    m_sessions = prefs.getInt(kStatsSessionsKey).value_or(0);
    m_day = prefs.getString(kStatsDayKey).value_or(QString());
    m_daySecs = prefs.getInt(kStatsDaySecsKey).value_or(0);
    m_daySessions = prefs.getInt(kStatsDaySessionsKey).value_or(0);
    // Needs the loaded day: if it is not today, the daily counters just read are dropped while the
    // lifetime totals stay.
    rollDay();
    if (m_lifecycle) {
        connect(m_lifecycle, &platform::AppLifecycle::stateChanged, this, &VeltraStats::onLifecycleChanged);
    }
    const auto current = m_lifecycle ? m_lifecycle->current() : std::nullopt;
    if (!current || *current == platform::AppLifecycleState::resumed) {
        enterForeground();
    }
    m_timer->start();
}

void VeltraStats::rollDay()
{
    // Any difference resets the daily counters, also when the clock was set back to an earlier
    // day.
    const QString today = Clock::instance().nowUtc().date().toString(QStringLiteral("yyyy-MM-dd"));
    if (today != m_day) {
        m_day = today;
        m_daySecs = 0;
        m_daySessions = 0;
    }
}

void VeltraStats::enterForeground()
{
    m_foregroundSince = statsNowMs();
    rollDay();
    ++m_daySessions;
    ++m_sessions;
    save();
    send(true);
}

void VeltraStats::tick(bool flush)
{
    if (!m_foregroundSince) {
        return;
    }
    const qint64 now = statsNowMs();
    // A clock set back gives 0 instead of a negative amount, and a long gap such as 600 s of
    // system sleep adds 60. Parts of a second are cut: 30,900 ms adds 30.
    const qint64 elapsed = std::clamp((now - *m_foregroundSince) / 1000, qint64(0), kMaxTickSeconds);
    m_foregroundSince = now;
    // The whole interval goes to the day in which the tick falls: with 30 s elapsed at 00:00:10
    // UTC, the new day starts at 30.
    rollDay();
    m_daySecs = std::min(m_daySecs + elapsed, kDaySeconds);
    m_secs += elapsed;
    save();
    if (flush) {
        send(false);
    }
}

void VeltraStats::onLifecycleChanged(platform::AppLifecycleState state)
{
    switch (state) {
    case platform::AppLifecycleState::resumed:
        // Returning from inactive leaves m_foregroundSince set, so it does not count as another
        // session.
        if (!m_foregroundSince) {
            enterForeground();
        }
        break;
    case platform::AppLifecycleState::paused:
    case platform::AppLifecycleState::hidden:
    case platform::AppLifecycleState::detached:
        // The last stretch has to be added before the reset, because tick() ignores calls without
        // a start time. It does not flush, as the forced send below follows. A second state of
        // this group, such as paused after hidden, adds no time but reports again.
        tick(false);
        m_foregroundSince.reset();
        send(true);
        break;
    case platform::AppLifecycleState::inactive:
        break;
    }
}

void VeltraStats::save()
{
    if (!m_preferences) {
        return;
    }
    m_preferences->setInt(kStatsSecsKey, m_secs);
    m_preferences->setInt(kStatsSessionsKey, m_sessions);
    m_preferences->setString(kStatsDayKey, m_day);
    m_preferences->setInt(kStatsDaySecsKey, m_daySecs);
    m_preferences->setInt(kStatsDaySessionsKey, m_daySessions);
}

// "GMT+5:30" with 19800 becomes "GMT530 UTC+05:30" (330 minutes, so 5 and 30), and an empty name
// leaves just the offset. The cut drops the end, so a name of more than 30 characters costs part
// of the offset.
QString VeltraStats::timeZoneLabel(const QString &zoneName, int offsetSeconds)
{
    static const QRegularExpression others(QStringLiteral("[^A-Za-z0-9 ]"));
    QString name = zoneName;
    name.remove(others);
    const int minutes = std::abs(offsetSeconds) / 60;
    const QString offset = QStringLiteral("UTC%1%2:%3")
                               .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return ((name.isEmpty() ? QString() : name + QLatin1Char(' ')) + offset).left(40);
}

Json VeltraStats::commonFields() const
{
    Json fields = Json::object();
    fields["app"] = statsText(QString::fromLatin1(kAppId));
    fields["platform"] = statsText(QStringLiteral("macos"));
    fields["version"] = statsText(QString::fromLatin1(kAppVersion));
    const QString region = m_locale.territory() == QLocale::AnyTerritory ? QString()
                                                                         : QLocale::territoryToCode(m_locale.territory());
    fields["country"] = statsText(region.toUpper().left(2));
    return fields;
}

Json VeltraStats::installationDocument(qint64 nowMs) const
{
    Json fields = commonFields();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::LocalTime);
    fields["tz"] = statsText(timeZoneLabel(local.timeZoneAbbreviation(), local.offsetFromUtc()));
    fields["lang"] = statsText(QLocale::languageToCode(m_locale.language()).toLower().left(5));
    fields["lastSeen"] = statsInteger(nowMs);
    fields["installedAt"] = statsInteger(m_installed);
    fields["sessions"] = statsInteger(m_sessions);
    fields["secs"] = statsInteger(m_secs);
    return Json {{"fields", fields}};
}

Json VeltraStats::dailyDocument(qint64 nowMs) const
{
    Json fields = commonFields();
    fields["day"] = statsText(m_day);
    fields["secs"] = statsInteger(std::min(m_daySecs, kDaySeconds));
    // Limited in the report alone: 1200 sessions are sent as 1000 while m_daySessions keeps
    // counting.
    fields["sessions"] = statsInteger(std::min(m_daySessions, kMaxReportedDaySessions));
    fields["ts"] = statsInteger(nowMs);
    return Json {{"fields", fields}};
}

void VeltraStats::send(bool force)
{
    if (m_uid.isEmpty() || !m_endpoint.isConfigured()) {
        return;
    }
    const qint64 now = statsNowMs();
    // With ticks every 30 seconds, this lets through about every second one. Forced sends skip the
    // check but still move m_lastReportMs, so they delay the next report made by a tick.
    if (!force && now - m_lastReportMs < kThrottleMs) {
        return;
    }
    m_lastReportMs = now;
    const QString app = QString::fromLatin1(kAppId);
    // The id is part of the document name, so repeated reports go to the same document; the daily
    // name adds the day in front.
    const QString installationPath = QStringLiteral("/appplayers/") + app + QLatin1Char('_') + m_uid;
    const QString dailyPath = QStringLiteral("/appdaily/") + m_day + QLatin1Char('_') + app + QLatin1Char('_') + m_uid;
    // Both bodies are built now, so the daily one keeps its counters and matches dailyPath even if
    // the day rolls over before it is sent.
    const QByteArray installation = QByteArray::fromStdString(installationDocument(now).dump());
    const QByteArray daily = QByteArray::fromStdString(dailyDocument(now).dump());
    const auto request = [endpoint = m_endpoint](const QString &path) {
        QUrl url(endpoint.baseUrl + path);
        url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(endpoint.apiKey)));
        QNetworkRequest r(url);
        r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        return r;
    };
    // The installation document first, then the daily one; answers are not examined.
    QNetworkReply *first = m_network->sendCustomRequest(request(installationPath), "PATCH", installation);
    QPointer<QNetworkAccessManager> network(m_network);
    const QNetworkRequest second = request(dailyPath);
    // The finished signal also comes after an error, so the daily document is sent even if the
    // first request failed. With `this` as context the step is dropped once the object is gone.
    connect(first, &QNetworkReply::finished, this, [first, network, second, daily] {
        first->deleteLater();
        if (network) {
            QNetworkReply *next = network->sendCustomRequest(second, "PATCH", daily);
            QObject::connect(next, &QNetworkReply::finished, next, &QObject::deleteLater);
        }
    });
}

} // namespace veltra::stats
