#pragma once

#include "core/sync/conflict_resolver_strategy.h"

#include <QString>

#include <map>
#include <memory>

namespace veltra::sync {

// Maps entity type texts (exact, case-sensitive) to their conflict strategy.
class ConflictStrategyRegistry
{
public:
    ConflictStrategyRegistry();
    explicit ConflictStrategyRegistry(std::shared_ptr<const ConflictResolverStrategy> defaultStrategy);

    void registerStrategy(const QString &entityType,
                          std::shared_ptr<const ConflictResolverStrategy> strategy);
    const ConflictResolverStrategy &forEntity(const QString &entityType) const;
    // Registers the policy of every synchronised entity type.
    void applyEnterpriseDefaults();

private:
    std::map<QString, std::shared_ptr<const ConflictResolverStrategy>> m_strategies;
    std::shared_ptr<const ConflictResolverStrategy> m_default;
};

} // namespace veltra::sync
