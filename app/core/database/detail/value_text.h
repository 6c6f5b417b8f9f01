#pragma once

#include "veltra/foundation/json.h"

#include <QString>

namespace veltra::database::detail {

// Text form of a number or boolean: integers in decimal, floating-point numbers in shortest round-trip
// form with ".0" when whole, "true"/"false".
QString scalarText(const Json &value);

// Text form of any value for searching: null as the empty text, texts as they are, numbers and booleans
// as scalarText, objects and lists as compact JSON.
QString valueText(const Json &value);

} // namespace veltra::database::detail
