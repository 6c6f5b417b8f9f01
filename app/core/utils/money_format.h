#pragma once

// How amounts are shown: from exact paise, never from a sum of doubles.
//
//     compactRupees(Money::fromRupees(250000))   // "₹2.50L"
//     compactRupees(Money::fromRupees(12500))    // "₹12.5k"
//     compactRupees(Money::fromRupees(999))      // "₹999"
//     inrCurrency(Money::fromRupees(123456))     // "₹1,23,456.00" (en_IN grouping: lakhs and crores)

#include "veltra/foundation/money.h"

#include <QString>

namespace veltra::utils {

// "₹" and the amount in lakhs with two decimals and "L" from 1,00,000 (absolute), in thousands with one
// decimal and "k" from 1,000, else whole rupees; each rounded half away from zero on the exact paise.
QString compactRupees(Money amount);

// The amount as currency of the locale "en_IN": "₹", Indian digit grouping and two decimals
// ("-₹1,23,456.00" below zero).
QString inrCurrency(Money amount);

// A whole number with Indian digit grouping: 12345678 -> "1,23,45,678".
QString indianGrouped(qint64 value);

} // namespace veltra::utils
