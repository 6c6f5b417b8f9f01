#include "core/database/detail/value_text.h"

#include "veltra/foundation/number_text.h"

namespace veltra::database::detail {

QString scalarText(const Json &value)
{
    if (value.is_boolean()) {
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (value.is_number_unsigned()) {
        return QString::number(value.get<quint64>());
    }
    if (value.is_number_integer()) {
        return QString::number(value.get<qint64>());
    }
    if (value.is_number_float()) {
        return doubleToText(value.get<double>());
    }
    return QString();
}

QString valueText(const Json &value)
{
    if (value.is_null()) {
        return QString();
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_number() || value.is_boolean()) {
        return scalarText(value);
    }
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace veltra::database::detail
