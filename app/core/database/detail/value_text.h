#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <string>
#include <string_view>

namespace veltra::database::detail {

// Text form of a number or boolean: integers in decimal, floating-point numbers in shortest round-trip
// form with ".0" when whole, "true"/"false".
QString scalarText(const Json &value);

// Text form of any value for searching: null as the empty text, texts as they are, numbers and booleans
// as scalarText, objects and lists as compact JSON.
QString valueText(const Json &value);

// Appends the fraction of a local ISO time text after its ".", as Timestamp::toLocalIso writes it: the
// milliseconds, and three further digits when the microseconds of `nanoseconds` are not zero.
void appendIsoFraction(std::string &out, int nanoseconds);

// Whether the lower-cased text contains `needle` (already lower-cased).
bool containsLowerText(std::string_view text, const std::string &needle);
// Whether the lower-cased text form (valueText) of the value contains `needle` (already lower-cased).
bool containsLower(const Json &value, const std::string &needle);

} // namespace veltra::database::detail
