#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <exception>

namespace veltra::enterprise {

enum class EnterpriseLogLevel { debug, info, warning, error };

// The platform services' logger: "[Enterprise][<level>][<tag>] <message>" lines in every environment,
// also handed to the application log.
class EnterpriseLogger
{
public:
    EnterpriseLogger() = delete;

    static void info(const QString &message, const Json &data = Json(),
                     const QString &tag = QStringLiteral("app"));
    static void startup(const QString &message, const Json &data = Json());
    static void warning(const QString &message, const Json &data = Json());
    static void error(const QString &errorText, const QString &stack = {});
    static void debug(const QString &message, const QString &tag = {}, const Json &data = Json());

    // The line as printed (without the application log's copy).
    static QString format(EnterpriseLogLevel level, const QString &tag, const QString &message,
                          const Json &data);
};

} // namespace veltra::enterprise
