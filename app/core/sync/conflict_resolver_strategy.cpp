#include "core/sync/conflict_resolver_strategy.h"

#include "core/sync/cloud_time.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::sync {

QString conflictPolicyName(ConflictPolicy policy)
{
    switch (policy) {
    case ConflictPolicy::lastWriteWins:
        return QStringLiteral("lastWriteWins");
    case ConflictPolicy::newestTimestamp:
        return QStringLiteral("newestTimestamp");
    case ConflictPolicy::fieldMerge:
        return QStringLiteral("fieldMerge");
    case ConflictPolicy::serverWins:
        return QStringLiteral("serverWins");
    case ConflictPolicy::clientWins:
        return QStringLiteral("clientWins");
    }
    return {};
}

namespace {

const Timestamp kEpoch;

Timestamp orEpoch(const OptionalTime &time)
{
    return time.value_or(kEpoch);
}

} // namespace

QString LastWriteWinsStrategy::resolve(const OptionalTime &localTime, qint64 localVersion,
                                       const OptionalTime &remoteTime, qint64 remoteVersion) const
{
    if (localVersion != remoteVersion) {
        return localVersion > remoteVersion ? ConflictWinner::local : ConflictWinner::remote;
    }
    return orEpoch(localTime) > orEpoch(remoteTime) ? ConflictWinner::local : ConflictWinner::remote;
}

QString NewestTimestampStrategy::resolve(const OptionalTime &localTime, qint64 localVersion,
                                         const OptionalTime &remoteTime, qint64 remoteVersion) const
{
    const Timestamp l = orEpoch(localTime);
    const Timestamp r = orEpoch(remoteTime);
    if (l == r) {
        return localVersion >= remoteVersion ? ConflictWinner::local : ConflictWinner::remote;
    }
    return l > r ? ConflictWinner::local : ConflictWinner::remote;
}

namespace {

bool isBookkeeping(const std::string &key)
{
    return key == "id" || key == "dirty" || key == "syncStatus" || key == "version" || key == "updatedAt"
        || key == "deletedAt";
}

bool hasValue(const Json &doc, const std::string &key)
{
    const auto it = doc.find(key);
    return it != doc.end() && !it->is_null();
}

} // namespace

Json FieldMergeStrategy::mergeDocuments(const Json &local, const Json &remote) const
{
    Json merged = remote.is_object() ? remote : Json::object();
    const bool localDirty
        = local.is_object() && local.value("dirty", Json()).is_boolean() && local["dirty"].get<bool>();
    if (local.is_object()) {
        for (const auto &[key, value] : local.items()) {
            if (isBookkeeping(key) || value.is_null()) {
                continue;
            }
            if (!hasValue(remote, key) || localDirty) {
                merged[key] = value;
            }
        }
    }
    const auto localPayload = local.is_object() ? local.find("payload") : local.end();
    const auto remotePayload = remote.is_object() ? remote.find("payload") : remote.end();
    if (local.is_object() && remote.is_object() && localPayload != local.end() && localPayload->is_object()
        && remotePayload != remote.end() && remotePayload->is_object()) {
        Json payload = *remotePayload;
        for (const auto &[key, value] : localPayload->items()) {
            payload[key] = value;
        }
        merged["payload"] = std::move(payload);
    }

    // The later of the two ISO texts; a cloud time stamp has no ISO text, so the remote value stays.
    const auto isoText = [](const Json &doc) -> std::optional<QString> {
        if (!doc.is_object()) {
            return std::nullopt;
        }
        const auto it = doc.find("updatedAt");
        if (it == doc.end() || !it->is_string()) {
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    };
    const auto localText = isoText(local);
    const auto remoteText = isoText(remote);
    const auto localTime = localText ? Timestamp::parseIso(*localText) : std::nullopt;
    const auto remoteTime = remoteText ? Timestamp::parseIso(*remoteText) : std::nullopt;
    if (localTime || remoteTime) {
        const bool takeLocal = localTime && (!remoteTime || *localTime > *remoteTime);
        const QString &text = takeLocal ? *localText : *remoteText;
        const Timestamp time = takeLocal ? *localTime : *remoteTime;
        merged["updatedAt"] = detail::isoTextLike(text, time).toStdString();
    }

    const qint64 version = std::max(detail::readConflictVersion(local), detail::readConflictVersion(remote));
    merged["version"] = version + 1;
    merged["dirty"] = true;
    if (hasValue(remote, "id")) {
        merged["id"] = remote["id"];
    } else if (local.is_object() && local.contains("id")) {
        merged["id"] = local["id"];
    }
    return merged;
}

namespace detail {

OptionalTime readConflictTime(const Json &value)
{
    return readCloudTime(value);
}

qint64 readConflictVersion(const Json &document)
{
    if (!document.is_object()) {
        return 0;
    }
    const auto it = document.find("version");
    if (it == document.end() || it->is_null()) {
        return 0;
    }
    if (!it->is_number_integer()) {
        throw std::invalid_argument("type error: \"version\" is not an integer");
    }
    return it->get<qint64>();
}

} // namespace detail

} // namespace veltra::sync
