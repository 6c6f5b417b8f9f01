#pragma once

#include <QString>

#include <compare>

namespace veltra {

// Numbers as text, in the forms that every stored and shown number of the system uses.

// Shortest text that reads back as the same double, with ".0" when the value is whole ("30000.0");
// exponent form only at magnitudes of 1e21 and above or below 1e-6 ("1e+21", "1.5e-7"). Also "-0.0", "NaN",
// "Infinity" and "-Infinity".
QString doubleToText(double value);

// The value with exactly `decimals` digits after the point (0 to 20; no point for 0). Rounds the exact
// binary value half away from zero: 416.625 is exact and gives "416.63", while 1.005 is stored a little
// below 1.005 and gives "1.00". A negative value keeps its sign even when it rounds to zero ("-0.00").
// Magnitudes of 1e21 and above, NaN and the infinities give doubleToText(value). Throws
// std::out_of_range when `decimals` is outside 0..20.
QString toFixedText(double value, int decimals);

// Rounds half away from zero (38.5 -> 39, -38.5 -> -39); values beyond the range of qint64 saturate.
// Throws std::domain_error for NaN and the infinities.
qint64 roundToInt(double value);

// The double nearest to toFixedText(value, decimals); NaN, infinities and magnitudes of 1e21 and above
// are returned unchanged.
double roundToDecimals(double value, int decimals);

// A count with its noun, singular for exactly one: countText(1, "link") is "1 link", countText(3, "link") is
// "3 links"; `plural` for a noun that does not take an "s" (countText(2, "entry", "entries")).
QString countText(qint64 count, const QString &singular, const QString &plural = {});

// Money: rupee amounts rounded to 2 decimals, and decisions taken on whole paise.
double roundMoney(double amount);
// The amount in paise, rounded like toFixedText(amount, 2); saturates beyond qint64. Throws
// std::domain_error for NaN and the infinities.
qint64 toPaise(double amount);
std::strong_ordering compareMoney(double a, double b);
bool moneyEquals(double a, double b);

} // namespace veltra
