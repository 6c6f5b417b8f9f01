/*
 * Sends log entries two ways: as one formatted line through qDebug() and as a message with named
 * values to AppLog. info(), warning() and error() use both, startup() goes through info() with its
 * own tag, and debug() drops its input. Both ways turn JSON values into text with valueText(), so
 * a value reads the same in each.
 */
#include "core/enterprise/enterprise_logger.h"

#include "core/enterprise/app_log.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::enterprise {

namespace {

QString levelName(EnterpriseLogLevel level)
{
    switch (level) {
    case EnterpriseLogLevel::debug:
        return QStringLiteral("debug");
    case EnterpriseLogLevel::info:
        return QStringLiteral("info");
    case EnterpriseLogLevel::warning:
        return QStringLiteral("warning");
    case EnterpriseLogLevel::error:
        return QStringLiteral("error");
    }
    return {};
}

// Strings are taken as they are, because dump() would put them in quotes: "abc" gives abc, 3 gives
// 3 and null gives null.
QString valueText(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

void print(EnterpriseLogLevel level, const QString &tag, const QString &message, const Json &data)
{
    // All levels use qDebug(), and the level shows only in the text. noquote() stops Qt from
    // quoting and escaping the line.
    qDebug().noquote() << EnterpriseLogger::format(level, tag, message, data);
}

// The entry's data as the application log's named values.
LogData enterpriseLogData(const Json &data)
{
    LogData values;
    // Anything but an object, such as the null default of the callers, yields no named values.
    if (data.is_object()) {
        for (const auto &[key, value] : data.items()) {
            values.emplace_back(QString::fromStdString(key), valueText(value));
        }
    }
    return values;
}

} // namespace

QString EnterpriseLogger::format(EnterpriseLogLevel level, const QString &tag, const QString &message,
                                 const Json &data)
{
    // One arg() call with all three texts fills the places in a single pass, so a "%1" inside a
    // message stays as it is.
    QString line = QStringLiteral("[Enterprise][%1][%2] %3").arg(levelName(level), tag, message);
    // For example, {"error": "x", "id": 7} adds " | {error: x, id: 7}"; an empty object adds
    // nothing.
    if (data.is_object() && !data.empty()) {
        QStringList entries;
        for (const auto &[key, value] : data.items()) {
            entries << QString::fromStdString(key) + QStringLiteral(": ") + valueText(value);
        }
        line += QStringLiteral(" | {") + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    return line;
}

void EnterpriseLogger::info(const QString &message, const Json &data, const QString &tag)
{
    print(EnterpriseLogLevel::info, tag, message, data);
    AppLog::info(message, enterpriseLogData(data), tag);
}

void EnterpriseLogger::startup(const QString &message, const Json &data)
{
    info(message, data, QStringLiteral("startup"));
}

void EnterpriseLogger::warning(const QString &message, const Json &data)
{
    const QString tag = QStringLiteral("offline");
    print(EnterpriseLogLevel::warning, tag, message, data);
    AppLog::warn(message, enterpriseLogData(data), tag);
}

void EnterpriseLogger::error(const QString &errorText, const QString &stack)
{
    const QString tag = QStringLiteral("sync");
    const QString message = QStringLiteral("background tick failed");
    // The printed line has no place of its own for the error, so it goes in as data. The stack is
    // not printed and reaches only AppLog.
    print(EnterpriseLogLevel::error, tag, message, Json {{"error", errorText.toStdString()}});
    // The application log adds the error to the data itself.
    AppLog::error(message, {}, tag, errorText,
                  stack.isEmpty() ? std::nullopt : std::optional<QString>(stack));
}

void EnterpriseLogger::debug(const QString &, const QString &, const Json &) { }

} // namespace veltra::enterprise
