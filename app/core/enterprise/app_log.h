#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace veltra::enterprise {

// Named values appended to a log line, in order.
using LogData = std::vector<std::pair<QString, QString>>;

// The application's console log: "[Veltra][<level>][<tag>] <message>", then " | name=value ..." when
// there is data. Informational lines are dropped in production. Never fails.
class AppLog
{
public:
    AppLog() = delete;

    static void info(const QString &message, const LogData &data = {}, const QString &tag = QStringLiteral("app"));
    static void warn(const QString &message, const LogData &data = {}, const QString &tag = QStringLiteral("app"));
    // Adds "error" (the text "null" without one) to the data; outside production the stack follows on a
    // line of its own.
    static void error(const QString &message, const LogData &data = {}, const QString &tag = QStringLiteral("app"),
        const std::optional<QString> &error = std::nullopt, const std::optional<QString> &stack = std::nullopt);

    // The line as printed.
    static QString format(const QString &level, const QString &tag, const QString &message, const LogData &data);
};

} // namespace veltra::enterprise
