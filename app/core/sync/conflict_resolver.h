#pragma once

#include "core/sync/conflict_resolver_strategy.h"
#include "core/sync/conflict_strategy_registry.h"

#include <nlohmann/json.hpp>

namespace veltra::sync {

struct ConflictResolutionResult
{
    QString winner;
    Json merged;
    ConflictPolicy policy;
};

// Decides between a local and a cloud copy of one record. Pure: it reads the two documents and answers a
// new one; nothing is written, logged or awaited.
class ConflictResolver
{
public:
    explicit ConflictResolver(ConflictStrategyRegistry registry);

    const ConflictStrategyRegistry &registry() const { return m_registry; }

    ConflictResolutionResult resolveDocuments(const QString &entityType, const Json &local,
                                              const Json &remote) const;
    static Json mergePreferWinner(const Json &local, const Json &remote, const QString &winner);

private:
    ConflictStrategyRegistry m_registry;
};

} // namespace veltra::sync
