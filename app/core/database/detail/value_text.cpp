/*
 * Turns JSON values into the text a search looks through and tests that text for an already
 * lower-cased needle. valueText leaves numbers and booleans to scalarText and dumps objects and
 * lists as JSON; containsLower handles strings and null itself and goes through valueText for the
 * rest. appendIsoFraction stands apart and only adds digits to a caller's buffer.
 */
#include "core/database/detail/value_text.h"

#include "veltra/foundation/number_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::database::detail {

QString scalarText(const Json &value)
{
    if (value.is_boolean()) {
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    }
    // Unsigned comes first: is_number_integer is true for it as well, and a value above the qint64
    // maximum would turn negative there.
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
    // With the replace handler, invalid UTF-8 inside a string becomes U+FFFD instead of making
    // dump throw.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool containsLowerText(std::string_view text, const std::string &needle)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
        const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
            [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b; });
        // An empty needle in an empty text is found at end(), which looks like a miss, hence the
        // second test.
        return found != text.end() || needle.empty();
    }
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower().toStdString().find(needle)
        != std::string::npos;
}

bool containsLower(const Json &value, const std::string &needle)
{
    if (value.is_string()) {
        return containsLowerText(value.get_ref<const std::string &>(), needle);
    }
    if (value.is_null()) {
        return needle.empty();
    }
    return valueText(value).toLower().toStdString().find(needle) != std::string::npos;
}

void appendIsoFraction(std::string &out, int nanoseconds)
{
    int micros = nanoseconds / 1000;
    const bool millis = micros % 1000 == 0;
    if (millis) {
        micros /= 1000;
    }
    char fraction[6];
    const int digits = millis ? 3 : 6;
    // Filled from the last digit so that leading zeros stay: 5000000 ns gives "005", 123456000 ns
    // gives "123456".
    for (int i = digits - 1; i >= 0; --i) {
        fraction[i] = char('0' + micros % 10);
        micros /= 10;
    }
    out.append(fraction, size_t(digits));
}

} // namespace veltra::database::detail
