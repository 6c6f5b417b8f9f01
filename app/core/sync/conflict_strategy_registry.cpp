/*
 * Finds the conflict strategy for an entity type, with a default for types that have none of their
 * own. A new registry has an empty map until strategies are registered, singly or as the built-in
 * set. Strategies are shared const objects, so several types and copies of a registry can use the
 * same one.
 */
#include "core/sync/conflict_strategy_registry.h"

namespace veltra::sync {

ConflictStrategyRegistry::ConflictStrategyRegistry()
    : ConflictStrategyRegistry(std::make_shared<const LastWriteWinsStrategy>())
{
}

ConflictStrategyRegistry::ConflictStrategyRegistry(
    std::shared_ptr<const ConflictResolverStrategy> defaultStrategy)
    : m_default(std::move(defaultStrategy))
{
}

void ConflictStrategyRegistry::registerStrategy(const QString &entityType,
                                                std::shared_ptr<const ConflictResolverStrategy> strategy)
{
    // Replaces an earlier strategy of the same type. It must not be null, nor may the default be,
    // because forEntity dereferences both without a test.
    m_strategies[entityType] = std::move(strategy);
}

const ConflictResolverStrategy &ConflictStrategyRegistry::forEntity(const QString &entityType) const
{
    const auto it = m_strategies.find(entityType);
    return it != m_strategies.end() ? *it->second : *m_default;
}

void ConflictStrategyRegistry::applyEnterpriseDefaults()
{
    // Static, so all registries share these four objects.
    static const auto fieldMerge = std::make_shared<const FieldMergeStrategy>();
    static const auto newest = std::make_shared<const NewestTimestampStrategy>();
    static const auto serverWins = std::make_shared<const ServerWinsStrategy>();
    static const auto clientWins = std::make_shared<const ClientWinsStrategy>();
    const auto add = [this](std::initializer_list<const char *> types,
                            const std::shared_ptr<const ConflictResolverStrategy> &strategy) {
        for (const char *type : types) {
            registerStrategy(QString::fromLatin1(type), strategy);
        }
    };
    // Singular and plural are registered separately because the lookup is exact.
    add({"student", "students", "teacher", "teachers", "student_mark", "student_marks"}, fieldMerge);
    add({"attendance", "homework", "homeworks"}, newest);
    add({"fee_structure", "fee_structures"}, serverWins);
    add({"fee_ledger", "fee_ledgers"}, newest);
    add({"fee_payment", "fee_payments"}, serverWins);
    add({"examination", "examinations"}, serverWins);
    add({"settings", "schoolProfile", "school_profile"}, serverWins);
    add({"chat_message"}, clientWins);
}

} // namespace veltra::sync
