#include "core/database/detail/value_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace veltra::database::detail {
namespace {
// Shortest round-trip text, ".0" when whole, exponent form at 1e21 and above or below 1e-6.
QString doubleToText(double value)
{
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    }
    char buffer[64];
    const double magnitude = std::fabs(value);
    const bool exponent = magnitude != 0.0 && (magnitude >= 1e21 || magnitude < 1e-6);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
        exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (exponent) {
        const auto e = text.find('e');
        std::string mantissa = text.substr(0, e);
        std::string power = text.substr(e + 2);
        while (power.size() > 1 && power.front() == '0') {
            power.erase(0, 1);
        }
        return QString::fromStdString(mantissa + 'e' + text[e + 1] + power);
    }
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return QString::fromStdString(text);
}
} // namespace
} // namespace veltra::database::detail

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
