/*
 * Converts doubles to text and to whole numbers, rounding on exact decimal digits instead of
 * scaled binary arithmetic. The shared core is fixedDigits: toFixedText and toPaise call it
 * directly, while roundToDecimals and roundMoney reach it through toFixedText. Its callers turn
 * away NaN, infinities and magnitudes from 1e21 up before calling it. Money is compared through
 * toPaise, so two amounts are equal when they round to the same hundredth.
 */
#include "veltra/foundation/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace veltra {

namespace {

constexpr double kExponentFrom = 1e21;
constexpr int kMaxFixedDecimals = 20;
// A double has at most 1074 binary places, so this many decimals give its exact expansion.
constexpr int kExactDecimals = 1074;

// The exact magnitude of `value` rounded half away from zero to `decimals` places, as the digits before
// the point and the digits after it. `value` must be finite and below 1e21 in magnitude.
struct FixedDigits
{
    std::string whole;
    std::string fraction;
};

FixedDigits fixedDigits(double value, int decimals)
{
    // Below 1e21 there are at most 21 digits before the point, so 21 + 1 + 1074 characters fit
    // into the 1106 here.
    std::array<char, 32 + kExactDecimals> buffer {};
    const auto converted = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                         std::chars_format::fixed, kExactDecimals);
    const std::string exact(buffer.data(), converted.ptr);
    const auto point = exact.find('.');
    FixedDigits digits {exact.substr(0, point), exact.substr(point + 1)};

    // The digits are exact, so the first one cut off settles the rounding: 0.125 to 2 places sees
    // '5' and becomes 0.13, while 1.005 is stored slightly below its written value, sees '4' and
    // becomes 1.00.
    const bool roundUp = digits.fraction[std::size_t(decimals)] >= '5';
    digits.fraction.resize(std::size_t(decimals));
    if (roundUp) {
        std::string all = digits.whole + digits.fraction;
        int i = int(all.size()) - 1;
        // The carry runs through whole and fraction as one string: 9.996 to 2 places gives "999",
        // then "000", then "1000", split again into "10" and "00".
        while (i >= 0 && all[std::size_t(i)] == '9') {
            all[std::size_t(i)] = '0';
            --i;
        }
        if (i < 0) {
            all.insert(all.begin(), '1');
        } else {
            ++all[std::size_t(i)];
        }
        digits.whole = all.substr(0, all.size() - std::size_t(decimals));
        digits.fraction = all.substr(all.size() - std::size_t(decimals));
    }
    return digits;
}

// Takes ASCII digits only. The limit is tested before the multiplication, since signed overflow is
// undefined; a number too large ends at the qint64 bound of its sign.
qint64 saturatingParse(const std::string &digits, bool negative)
{
    qint64 result = 0;
    constexpr qint64 limit = std::numeric_limits<qint64>::max();
    for (const char c : digits) {
        const int d = c - '0';
        if (result > (limit - d) / 10) {
            return negative ? std::numeric_limits<qint64>::min() : limit;
        }
        result = result * 10 + d;
    }
    return negative ? -result : result;
}

void requireFinite(double value)
{
    if (!std::isfinite(value)) {
        throw std::domain_error("Infinity or NaN toInt");
    }
}

} // namespace

QString doubleToText(double value)
{
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    // The sign bit, unlike a comparison with 0, also tells -0.0 from 0.0.
    const bool negative = std::signbit(value);
    if (value == 0) {
        return negative ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    }

    // Shortest round-trip digits in scientific form: "d.ddde+XX".
    std::array<char, 64> buffer {};
    const auto converted = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                         std::chars_format::scientific);
    const std::string scientific(buffer.data(), converted.ptr);
    const auto e = scientific.find('e');
    std::string digits;
    for (std::size_t i = 0; i < e; ++i) {
        if (scientific[i] != '.') {
            digits += scientific[i];
        }
    }
    const int exponent = std::stoi(scientific.substr(e + 1));
    const int k = int(digits.size());
    // 123.45 is "1.2345e+02": digits "12345", k = 5, n = 3, hence "123" + "." + "45". 1500 has k =
    // 2 and n = 4, so two zeros are added before ".0"; 1e21 has n = 22 and stays in exponent form.
    const int n = exponent + 1; // position of the decimal point relative to the digits

    std::string text;
    if (k <= n && n <= 21) {
        text = digits + std::string(std::size_t(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        text = digits.substr(0, std::size_t(n)) + "." + digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        text = "0." + std::string(std::size_t(-n), '0') + digits;
    } else {
        text = digits.substr(0, 1);
        if (k > 1) {
            text += '.';
            text.append(digits, 1);
        }
        text += (n - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(n - 1));
    }
    if (negative) {
        text.insert(text.begin(), '-');
    }
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString toFixedText(double value, int decimals)
{
    if (decimals < 0 || decimals > kMaxFixedDecimals) {
        throw std::out_of_range("fractionDigits must be between 0 and 20");
    }
    if (!std::isfinite(value) || std::fabs(value) >= kExponentFrom) {
        return doubleToText(value);
    }
    const FixedDigits digits = fixedDigits(value, decimals);
    // The sign comes from the value before rounding, so -0.001 to 2 places reads "-0.00".
    std::string text = std::signbit(value) ? "-" : "";
    text += digits.whole;
    if (decimals > 0) {
        text += "." + digits.fraction;
    }
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

qint64 roundToInt(double value)
{
    requireFinite(value);
    const double rounded = std::round(value); // half away from zero
    // 2^63 is a double but the largest qint64 is not, so the upper test includes equality; -2^63
    // fits, so the lower test is strict.
    if (rounded >= 9223372036854775808.0) {
        return std::numeric_limits<qint64>::max();
    }
    if (rounded < -9223372036854775808.0) {
        return std::numeric_limits<qint64>::min();
    }
    return qint64(rounded);
}

double roundToDecimals(double value, int decimals)
{
    if (!std::isfinite(value) || std::fabs(value) >= kExponentFrom) {
        return value;
    }
    // Going through the text yields the double nearest to the rounded decimal. For values that get
    // this far, decimals outside 0 to 20 throw in toFixedText.
    const std::string text = toFixedText(value, decimals).toStdString();
    double result = 0;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}

double roundMoney(double amount)
{
    return roundToDecimals(amount, 2);
}

qint64 toPaise(double amount)
{
    requireFinite(amount);
    if (std::fabs(amount) >= kExponentFrom) {
        return amount > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    const FixedDigits digits = fixedDigits(amount, 2);
    // Joining the digits multiplies by 100 without a binary rounding step: 12.5 gives "12" and
    // "50", hence 1250.
    return saturatingParse(digits.whole + digits.fraction, std::signbit(amount));
}

std::strong_ordering compareMoney(double a, double b)
{
    return toPaise(a) <=> toPaise(b);
}

bool moneyEquals(double a, double b)
{
    return toPaise(a) == toPaise(b);
}

QString countText(qint64 count, const QString &singular, const QString &plural)
{
    // Only 1 takes the singular; 0 and negative counts take the plural, which is the singular plus
    // "s" when none is given.
    const QString noun = count == 1 ? singular : plural.isEmpty() ? singular + QLatin1Char('s') : plural;
    return QString::number(count) + QLatin1Char(' ') + noun;
}

} // namespace veltra
