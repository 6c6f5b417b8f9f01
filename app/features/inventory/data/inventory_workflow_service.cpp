/*
 * Runs the inventory actions that need more than a plain repository call. A stock movement is
 * validated, handed to the repository together with a decision callback, and audited only once the
 * repository has answered success; a low result then also raises a notice. The low-stock query
 * filters the full item list and feeds the alert run. Repository failures are passed on to the
 * caller, and no audit entry is written for them.
 */
#include "features/inventory/data/inventory_workflow_service.h"

#include "features/inventory/domain/inventory_engine.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

namespace veltra::inventory {

namespace {

const QString kInventoryModule = QStringLiteral("inventory");

} // namespace

InventoryWorkflowService::InventoryWorkflowService(std::shared_ptr<InventoryRepository> repository,
                                                   campus::CampusSideEffects effects)
    : m_repository(std::move(repository))
    , m_effects(std::move(effects))
{
}

QCoro::Task<Result<InventoryTransaction>> InventoryWorkflowService::moveStock(InventoryItem item, QString type, int quantity,
                                                                              std::optional<QString> party)
{
    // Exceptions derived from std::exception become a failed Result, so a caller handles them the
    // same way as a refusal.
    try {
        // A first check on the caller's copy refuses an impossible movement before the repository
        // is asked. Passing it is not enough, since that copy may be out of date.
        if (const auto refusal = InventoryEngine::validateMovement(item, type, quantity)) {
            co_return fail(ServerFailure(*refusal));
        }
        // The record and the audit line carry the upper-case type, while the engine is given the
        // text as the caller wrote it: "out" is recorded as "OUT".
        const QString upper = type.toUpper();
        const QDateTime now = Clock::instance().now();
        InventoryTransaction transaction;
        transaction.id = IdGenerator::instance().uuidV4();
        transaction.schoolId = item.schoolId;
        transaction.itemId = item.id;
        transaction.itemName = item.name;
        transaction.transactionType = upper;
        transaction.quantity = quantity;
        transaction.transactionDate = now;
        transaction.associatedParty = party;
        transaction.createdAt = now;
        // The checks run again on the stored item inside the commit: another desktop may have moved it.
        const StockDecision decide = [type, quantity](const InventoryItem &stored) -> std::expected<int, QString> {
            // A refusal here travels back as the error side of the expected value, so no new stock
            // number is produced for the movement.
            if (const auto refusal = InventoryEngine::validateMovement(stored, type, quantity)) {
                return std::unexpected(*refusal);
            }
            return InventoryEngine::applyStockDelta(stored.currentStock, type, quantity);
        };
        // The local copy keeps a reference in the coroutine frame, so the repository stays alive
        // while the call is suspended.
        auto repository = m_repository;
        const auto moved = co_await repository->moveStock(transaction, decide);
        if (!moved) {
            co_return fail(moved.error());
        }
        const InventoryItem updated = *moved;
        // Uses the item the repository answered, so the logged stock is the one after the
        // movement. Moving 3 out of 10 logs the transaction id followed by "OUT qty=3 stock=7
        // item=" and the item id.
        co_await m_effects.audited(QStringLiteral("inventory.move"), kInventoryModule,
                                   transaction.id + QLatin1Char(' ') + upper + QStringLiteral(" qty=")
                                       + QString::number(quantity) + QStringLiteral(" stock=")
                                       + QString::number(updated.currentStock) + QStringLiteral(" item=") + updated.id);
        // Not awaited, so the caller gets the transaction without waiting for the notice. Nothing
        // here remembers earlier notices: a further movement that leaves the item low publishes
        // again.
        if (InventoryEngine::isLowStock(updated)) {
            fireAndForget(m_effects.publish(updated.schoolId, QStringLiteral("Low stock alert"),
                                            InventoryEngine::lowStockAlertText(updated), QStringLiteral("High")),
                          QStringLiteral("InventoryLowStockNotice"));
        }
        co_return transaction;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Reads the items of the school and filters them in memory; an empty list is a success, not a
// failure.
QCoro::Task<Result<std::vector<InventoryItem>>> InventoryWorkflowService::lowStock(QString schoolId)
{
    auto repository = m_repository;
    auto items = co_await repository->getInventoryItems(schoolId);
    if (!items) {
        co_return fail(items.error());
    }
    co_return InventoryEngine::lowStockItems(*items);
}

// Publishes one notice after another, each awaited before the next. With 20 low items the loop
// stops at the sixteenth and answers 15; with none it answers 0 and still writes an audit entry.
QCoro::Task<Result<int>> InventoryWorkflowService::sendLowStockAlerts(QString schoolId)
{
    auto low = co_await lowStock(schoolId);
    if (!low) {
        co_return fail(low.error());
    }
    int count = 0;
    for (const InventoryItem &item : *low) {
        if (count >= kAlertsPerRun) {
            break;
        }
        co_await m_effects.publish(schoolId, QStringLiteral("Low stock"),
                                   item.name + QStringLiteral(": ") + QString::number(item.currentStock)
                                       + QLatin1Char('/') + QString::number(item.minStock) + QLatin1Char(' ') + item.unit,
                                   QStringLiteral("High"));
        // Counts attempts, not deliveries: publish() only prints its errors, so a notice that
        // failed is counted too.
        ++count;
    }
    co_await m_effects.audited(QStringLiteral("inventory.low_stock.alerts"), kInventoryModule,
                               QStringLiteral("count=") + QString::number(count));
    co_return count;
}

QCoro::Task<Result<std::vector<FixedAsset>>> InventoryWorkflowService::listAssets(QString schoolId)
{
    auto repository = m_repository;
    co_return co_await repository->listAssets(schoolId);
}

// On success the answer is the asset as it was passed in, not a copy read back from the
// repository.
QCoro::Task<Result<FixedAsset>> InventoryWorkflowService::saveAsset(FixedAsset asset)
{
    auto repository = m_repository;
    const auto saved = co_await repository->saveAsset(asset);
    if (!saved) {
        co_return fail(saved.error());
    }
    co_await m_effects.audited(QStringLiteral("inventory.asset.save"), kInventoryModule,
                               asset.id + QLatin1Char(' ') + asset.tagNumber);
    co_return asset;
}

} // namespace veltra::inventory
