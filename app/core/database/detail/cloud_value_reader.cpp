#include "core/database/detail/cloud_value_reader.h"

#include <nlohmann/json.hpp>

namespace veltra::database::detail {

std::optional<Timestamp> cloudTimestamp(const Json &)
{
    return std::nullopt;
}

std::optional<QString> cloudReferenceId(const Json &)
{
    return std::nullopt;
}

std::optional<std::pair<double, double>> cloudGeoPoint(const Json &)
{
    return std::nullopt;
}

} // namespace veltra::database::detail
