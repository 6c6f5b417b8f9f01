/*
 * Reads and writes single fields of tenancy documents for the fromFirestore and toFirestore
 * methods. Each reader looks its key up through find and then checks the stored type, so a null or
 * a mistyped value ends in the default instead of an exception from the JSON library. Writers add
 * to the caller's map and skip unset values.
 */
#include "features/saas/domain/saas_fields.h"

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace veltra::saas::detail {

namespace {
// The pointer leads into `data`, so it is valid just as long as that object lives unchanged.
const Json *find(const Json &data, const char *key)
{
    if (!data.is_object()) {
        return nullptr;
    }
    const auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
}
} // namespace

const Json &documentData(const platform::DocumentSnapshot &snapshot)
{
    // Static because the function returns a reference; in the other case the reference is into the
    // snapshot, which must outlive it.
    static const Json kEmpty = Json::object();
    return snapshot.exists && snapshot.data.is_object() ? snapshot.data : kEmpty;
}

QString text(const Json &data, const char *key, const QString &fallback)
{
    // A stored empty string is a value and is returned as such; the fallback is not used for it.
    return optionalText(data, key).value_or(fallback);
}

std::optional<QString> optionalText(const Json &data, const char *key)
{
    const Json *value = find(data, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(value->get<std::string>());
}

bool flag(const Json &data, const char *key, bool fallback)
{
    const Json *value = find(data, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

double number(const Json &data, const char *key, double fallback)
{
    const Json *value = find(data, key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

qint64 wholeNumber(const Json &data, const char *key)
{
    const Json *value = find(data, key);
    if (!value || !value->is_number()) {
        return 0;
    }
    // Integers skip the detour through double, which would lose digits above 2^53.
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    const double d = value->get<double>();
    // 12.9 gives 12 and -12.9 gives -12; NaN and infinity give 0, as they have no whole number to
    // convert to.
    return std::isfinite(d) ? static_cast<qint64>(std::trunc(d)) : 0;
}

std::optional<QDateTime> dateTime(const Json &data, const char *key)
{
    const Json *value = find(data, key);
    if (!value) {
        return std::nullopt;
    }
    const auto stamp = platform::cloud::asTimestamp(*value);
    if (!stamp) {
        return std::nullopt;
    }
    return stamp->toDateTime();
}

Json map(const Json &data, const char *key)
{
    const Json *value = find(data, key);
    return value && value->is_object() ? *value : Json::object();
}

void putOptional(Json &data, const char *key, const std::optional<QString> &value)
{
    // Tests whether a value is set, not whether it has text: an empty string is written.
    if (value) {
        data[key] = value->toStdString();
    }
}

void putOptional(Json &data, const char *key, const std::optional<QDateTime> &value)
{
    if (value) {
        data[key] = platform::cloud::timestampValue(Timestamp::fromDateTime(*value));
    }
}

} // namespace veltra::saas::detail
