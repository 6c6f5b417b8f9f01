#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <optional>
#include <utility>

namespace veltra::database::detail {

// Recognises the cloud values that travel inside JSON as tagged objects.
std::optional<Timestamp> cloudTimestamp(const Json &value);
std::optional<QString> cloudReferenceId(const Json &value);
// Latitude and longitude.
std::optional<std::pair<double, double>> cloudGeoPoint(const Json &value);

} // namespace veltra::database::detail
