#include "core/enterprise/enterprise_logger.h"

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

QString valueText(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

void print(EnterpriseLogLevel level, const QString &tag, const QString &message, const Json &data)
{
    qDebug().noquote() << EnterpriseLogger::format(level, tag, message, data);
}

} // namespace

QString EnterpriseLogger::format(EnterpriseLogLevel level, const QString &tag, const QString &message,
                                 const Json &data)
{
    QString line = QStringLiteral("[Enterprise][%1][%2] %3").arg(levelName(level), tag, message);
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
}

void EnterpriseLogger::startup(const QString &message, const Json &data)
{
    info(message, data, QStringLiteral("startup"));
}

void EnterpriseLogger::warning(const QString &message, const Json &data)
{
    print(EnterpriseLogLevel::warning, QStringLiteral("offline"), message, data);
}

void EnterpriseLogger::error(const QString &errorText, const QString &stack)
{
    Q_UNUSED(stack);
    print(EnterpriseLogLevel::error, QStringLiteral("sync"), QStringLiteral("background tick failed"),
          Json {{"error", errorText.toStdString()}});
}

void EnterpriseLogger::debug(const QString &, const QString &, const Json &) { }

} // namespace veltra::enterprise
