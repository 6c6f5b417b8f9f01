#include "veltra/platform/telemetry.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/private_files.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/backend_folders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace veltra::platform {

namespace {

const char *const kMask = "***";
// The largest a telemetry file grows before it is rotated.
constexpr qint64 kTelemetryMaxFileBytes = qint64(4) * 1024 * 1024;

QString folderOr(const QString &folder)
{
    return folder.isEmpty() ? BackendFolders::telemetryFolder() : folder;
}

// Appends one compact JSON object and a line break; the line is written whole or not at all.
PlatformResult<void> appendLine(const QString &path, Json entry)
{
    Json line = Json::object();
    line["time"] = Timestamp::fromMicros(Clock::instance().nowMicros()).toIsoUtc().toStdString();
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        line[it.key()] = it.value();
    }
    const QByteArray bytes = QByteArray::fromStdString(line.dump(-1, ' ', false, Json::error_handler_t::replace)) + '\n';
    privatefiles::ensurePrivateFolder(QFileInfo(path).absolutePath());
    // Bounded: a full file becomes "<name>.1" (replacing the previous one) and a new file starts.
    if (QFileInfo(path).size() + bytes.size() > kTelemetryMaxFileBytes) {
        QFile::remove(path + QStringLiteral(".1"));
        QFile::rename(path, path + QStringLiteral(".1"));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() || !file.flush()) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("The telemetry file could not be written."));
    }
    privatefiles::makePrivate(path);
    return {};
}

bool looksSecret(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("(pass(word|wd)?|secret|token|api[_-]?key|^key$|_key$|auth|credential|signature|^code$)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

Json scrubJson(const Json &value)
{
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            out[it.key()] = looksSecret(QString::fromStdString(it.key())) ? Json(kMask) : scrubJson(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto &item : value) {
            out.push_back(scrubJson(item));
        }
        return out;
    }
    if (value.is_string()) {
        return scrubSecrets(QString::fromStdString(value.get<std::string>())).toStdString();
    }
    return value;
}

std::string telemetryText(const QString &value)
{
    return value.toStdString();
}

} // namespace

QString scrubSecrets(const QString &input)
{
    static const QRegularExpression parameters(
        QStringLiteral("\\b((?:[A-Za-z0-9_-]*(?:key|token|secret|password|passwd|signature|sig))|code)"
                       "(\\s*[=:]\\s*\"?)([^&\\s\"',;]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral("\\b(Bearer|Basic)\\s+[A-Za-z0-9._~+/=-]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out = input;
    out.replace(parameters, QStringLiteral("\\1\\2") + QLatin1String(kMask));
    out.replace(bearer, QStringLiteral("\\1 ") + QLatin1String(kMask));
    return out;
}

JsonLinesCrashReports::JsonLinesCrashReports(QString folder)
    : m_folder(folderOr(folder))
{
}

QString JsonLinesCrashReports::filePath() const
{
    return m_folder + QStringLiteral("/crash_reports.jsonl");
}

QCoro::Task<PlatformResult<void>> JsonLinesCrashReports::setCollectionEnabled(bool enabled)
{
    m_enabled = enabled;
    co_return appendLine(filePath(), Json {{"event", "collection"}, {"enabled", enabled}});
}

QCoro::Task<PlatformResult<void>> JsonLinesCrashReports::recordError(QString error, QString stackTrace, bool fatal,
                                                                     QString reason)
{
    if (!m_enabled) {
        co_return PlatformResult<void>();
    }
    Json logs = Json::array();
    for (const QString &line : m_logLines) {
        logs.push_back(telemetryText(line));
    }
    Json entry {{"event", "error"},
                {"fatal", fatal},
                {"error", telemetryText(scrubSecrets(error))},
                {"reason", telemetryText(scrubSecrets(reason))},
                {"stackTrace", telemetryText(scrubSecrets(stackTrace))},
                {"logs", logs}};
    auto written = appendLine(filePath(), std::move(entry));
    if (written) {
        m_logLines.clear();
    }
    co_return written;
}

QCoro::Task<PlatformResult<void>> JsonLinesCrashReports::log(QString message)
{
    m_logLines.push_back(scrubSecrets(message));
    while (m_logLines.size() > size_t(kKeptLogLines)) {
        m_logLines.pop_front();
    }
    co_return PlatformResult<void>();
}

JsonLinesAnalytics::JsonLinesAnalytics(QString folder)
    : m_folder(folderOr(folder))
{
}

QString JsonLinesAnalytics::filePath() const
{
    return m_folder + QStringLiteral("/analytics.jsonl");
}

bool JsonLinesAnalytics::isValidEventName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,39}$"));
    return pattern.match(name).hasMatch() && !name.startsWith(QLatin1String("firebase_"))
        && !name.startsWith(QLatin1String("google_")) && !name.startsWith(QLatin1String("ga_"));
}

QCoro::Task<PlatformResult<void>> JsonLinesAnalytics::setCollectionEnabled(bool enabled)
{
    m_enabled = enabled;
    co_return appendLine(filePath(), Json {{"event", "collection"}, {"enabled", enabled}});
}

QCoro::Task<PlatformResult<void>> JsonLinesAnalytics::logEvent(QString name, Json parameters)
{
    if (!isValidEventName(name)) {
        co_return platformError(QStringLiteral("invalid-argument"), QStringLiteral("Invalid event name: ") + name);
    }
    if (!parameters.is_null() && !parameters.is_object()) {
        co_return platformError(QStringLiteral("invalid-argument"), QStringLiteral("Event parameters must be a map."));
    }
    if (!m_enabled) {
        co_return PlatformResult<void>();
    }
    co_return appendLine(filePath(), Json {{"event", telemetryText(name)},
                                           {"parameters", parameters.is_null() ? Json::object()
                                                                               : scrubJson(parameters)}});
}

JsonLinesAppAttestation::JsonLinesAppAttestation(QString folder)
    : m_folder(folderOr(folder))
{
}

QString JsonLinesAppAttestation::filePath() const
{
    return m_folder + QStringLiteral("/app_check.jsonl");
}

QCoro::Task<PlatformResult<void>> JsonLinesAppAttestation::activate(QString provider)
{
    auto written = appendLine(filePath(), Json {{"event", "activate"}, {"provider", telemetryText(provider)}});
    if (written) {
        m_activated = true;
    }
    co_return written;
}

} // namespace veltra::platform
