/*
 * Walks the preference keys, tries to parse each value that looks like JSON, and both logs and
 * collects what fails. Problems come back as issues in the returned list: one kind for a single
 * unreadable text, another for a scan that broke off.
 */
#include "core/enterprise/data_integrity_service.h"

#include "core/enterprise/enterprise_environment.h"
#include "core/enterprise/enterprise_logger.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/preferences.h"

#include <nlohmann/json.hpp>

namespace veltra::enterprise {

QString integrityKindName(IntegrityKind kind)
{
    return kind == IntegrityKind::corruptCache ? QStringLiteral("corruptCache")
                                               : QStringLiteral("scanFailed");
}

DataIntegrityService &DataIntegrityService::instance()
{
    static DataIntegrityService service;
    return service;
}

QCoro::Task<std::vector<IntegrityIssue>> DataIntegrityService::scanPreferences(KeyFilter filter)
{
    std::vector<IntegrityIssue> issues;
    // The message is logged before it is moved into the issue; the reverse order would log an
    // emptied string.
    const auto record = [&issues](IntegrityKind kind, QString source, QString message) {
        EnterpriseLogger::warning(
            message,
            Json {{"kind", integrityKindName(kind).toStdString()}, {"source", source.toStdString()}});
        issues.push_back(IntegrityIssue {kind, std::move(source), std::move(message), Timestamp::now()});
    };
    try {
        const auto preferences = EnterpriseEnvironment::preferences();
        if (!preferences) {
            throw std::runtime_error("the preferences store is not available");
        }
        for (const QString &key : preferences->keys()) {
            // An empty filter lets every key through.
            if (filter && !filter(key)) {
                continue;
            }
            const auto text = preferences->getString(key);
            if (!text) {
                continue;
            }
            const QString trimmed = text->trimmed();
            // Plain settings are not expected to be JSON: "dark" is passed over, while "{"a":" is
            // parsed and recorded as corrupt.
            if (!trimmed.startsWith(QLatin1Char('{')) && !trimmed.startsWith(QLatin1Char('['))) {
                continue;
            }
            // Caught per key, so one broken text does not end the scan.
            try {
                const Json decoded = Json::parse(text->toStdString());
                Q_UNUSED(decoded);
            } catch (const std::exception &error) {
                record(IntegrityKind::corruptCache, QStringLiteral("prefs:") + key,
                       QString::fromUtf8(error.what()));
            }
        }
    } catch (const std::exception &error) {
        // Issues found before the scan broke off stay in the list, followed by this one.
        record(IntegrityKind::scanFailed, QStringLiteral("preferences"), QString::fromUtf8(error.what()));
    }
    co_return issues;
}

} // namespace veltra::enterprise
