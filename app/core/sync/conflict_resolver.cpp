/*
 * Settles one record held in two copies. The strategy registered for the entity type names a
 * winner from both times and versions, and one document is then built from the two. A field merge
 * builds it by its own rules; other outcomes lay the winner's fields over the loser's.
 */
#include "core/sync/conflict_resolver.h"

namespace veltra::sync {

ConflictResolver::ConflictResolver(ConflictStrategyRegistry registry)
    : m_registry(std::move(registry))
{
}

ConflictResolutionResult ConflictResolver::resolveDocuments(const QString &entityType, const Json &local,
                                                            const Json &remote) const
{
    const ConflictResolverStrategy &strategy = m_registry.forEntity(entityType);
    const auto timeOf = [](const Json &doc) -> OptionalTime {
        if (!doc.is_object()) {
            return std::nullopt;
        }
        const auto it = doc.find("updatedAt");
        return it == doc.end() ? std::nullopt : detail::readConflictTime(*it);
    };
    // A "version" that is not an integer throws here, before anything is merged.
    const QString winner = strategy.resolve(timeOf(local), detail::readConflictVersion(local), timeOf(remote),
                                            detail::readConflictVersion(remote));
    Json merged;
    // Both tests count: "merge" from a strategy of another class has no mergeDocuments and falls
    // through to mergePreferWinner, which handles it like a local win.
    const auto *fieldMerge = dynamic_cast<const FieldMergeStrategy *>(&strategy);
    if (winner == ConflictWinner::merge && fieldMerge) {
        merged = fieldMerge->mergeDocuments(local, remote);
    } else {
        merged = mergePreferWinner(local, remote, winner);
    }
    return ConflictResolutionResult {winner, std::move(merged), strategy.policy()};
}

Json ConflictResolver::mergePreferWinner(const Json &local, const Json &remote, const QString &winner)
{
    const auto versionOr = [](const Json &doc) -> std::optional<qint64> {
        if (!doc.is_object() || !doc.contains("version") || doc["version"].is_null()) {
            return std::nullopt;
        }
        return detail::readConflictVersion(doc);
    };
    const auto overlay = [](const Json &base, const Json &top) {
        Json result = base.is_object() ? base : Json::object();
        if (top.is_object()) {
            // A null in the top copy replaces the base value too; the base shows through only
            // where the top lacks the key.
            for (const auto &[key, value] : top.items()) {
                result[key] = value;
            }
        }
        return result;
    };
    if (winner == ConflictWinner::local || winner == ConflictWinner::merge) {
        Json result = overlay(remote, local);
        result["dirty"] = true;
        result["version"] = versionOr(local).value_or(0) + 1;
        return result;
    }
    Json result = overlay(local, remote);
    result["dirty"] = false;
    // The remote version is kept as it is, not raised; the local one and then 1 stand in when it
    // is missing or null.
    result["version"] = versionOr(remote).value_or(versionOr(local).value_or(1));
    return result;
}

} // namespace veltra::sync
