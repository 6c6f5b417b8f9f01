/*
 * Builds console log lines and prints them through qDebug. The three level methods share one path:
 * write() drops what production does not want, and format() makes the text.
 */
#include "core/enterprise/app_log.h"

#include "veltra/foundation/app_environment_config.h"

#include <QDebug>

namespace veltra::enterprise {

namespace {

void write(const QString &level, const QString &tag, const QString &message, const LogData &data)
{
    // Only "INFO" is dropped; warnings and errors are printed in production too.
    if (AppEnvironmentConfig::isProduction() && level == QLatin1String("INFO")) {
        return;
    }
    qDebug().noquote() << AppLog::format(level, tag, message, data);
}

} // namespace

QString AppLog::format(const QString &level, const QString &tag, const QString &message, const LogData &data)
{
    // The three values go in with one arg() call, so a "%1" inside the message stays as it is and
    // is not taken for a placeholder.
    QString line = QStringLiteral("[Veltra][%1][%2] %3").arg(level, tag, message);
    if (!data.empty()) {
        QStringList parts;
        for (const auto &[name, value] : data) {
            parts << name + QLatin1Char('=') + value;
        }
        line += QStringLiteral(" | ") + parts.join(QLatin1Char(' '));
    }
    return line;
}

void AppLog::info(const QString &message, const LogData &data, const QString &tag)
{
    write(QStringLiteral("INFO"), tag, message, data);
}

void AppLog::warn(const QString &message, const LogData &data, const QString &tag)
{
    write(QStringLiteral("WARN"), tag, message, data);
}

void AppLog::error(const QString &message, const LogData &data, const QString &tag,
    const std::optional<QString> &error, const std::optional<QString> &stack)
{
    // The caller's data is const, so the error is added to a copy, after the caller's own values.
    LogData withError = data;
    withError.emplace_back(QStringLiteral("error"), error.value_or(QStringLiteral("null")));
    write(QStringLiteral("ERROR"), tag, message, withError);
    if (stack && !AppEnvironmentConfig::isProduction()) {
        qDebug().noquote() << *stack;
    }
}

} // namespace veltra::enterprise
