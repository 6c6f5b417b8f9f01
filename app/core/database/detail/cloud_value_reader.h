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

// How many values the three readers above have handed to the platform's cloud values so far, in this
// process: a write path that stores typed records' JSON leaves it unchanged.
quint64 cloudValueReads();

} // namespace veltra::database::detail
