/*
 * Turns tagged JSON objects into timestamps, reference ids and coordinates through the platform's
 * cloud values, counting each attempt. Values that are not objects are turned away before the
 * count, so the counter covers objects tried, not objects recognised.
 */
#include "core/database/detail/cloud_value_reader.h"

#include "veltra/platform/cloud_values.h"

#include <atomic>

namespace veltra::database::detail {

namespace cloud = veltra::platform::cloud;

namespace {

std::atomic<quint64> readsIntoPlatform {0};

void countRead()
{
    // Relaxed order is enough, since no other data is published through this counter.
    readsIntoPlatform.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

quint64 cloudValueReads()
{
    return readsIntoPlatform.load(std::memory_order_relaxed);
}

std::optional<Timestamp> cloudTimestamp(const Json &value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    countRead();
    return cloud::asTimestamp(value);
}

std::optional<QString> cloudReferenceId(const Json &value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    countRead();
    const auto path = cloud::asReferencePath(value);
    if (!path) {
        return std::nullopt;
    }
    // Keeps the last path segment: "schools/s1/students/42" gives "42".
    return path->section(QLatin1Char('/'), -1);
}

std::optional<std::pair<double, double>> cloudGeoPoint(const Json &value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    countRead();
    const auto point = cloud::asGeoPoint(value);
    if (!point) {
        return std::nullopt;
    }
    return std::pair {point->latitude, point->longitude};
}

} // namespace veltra::database::detail
