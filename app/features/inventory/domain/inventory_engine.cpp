#include "features/inventory/domain/inventory_engine.h"

#include <algorithm>

namespace veltra::inventory {

namespace {

bool inventoryEngineOutgoing(const QString &upper)
{
    return upper == QLatin1String("OUT") || upper == QLatin1String("ISSUE") || upper == QLatin1String("TRANSFER")
        || upper == QLatin1String("LOSS") || upper == QLatin1String("DAMAGE");
}

bool inventoryEngineIncoming(const QString &upper)
{
    return upper == QLatin1String("IN") || upper == QLatin1String("RETURN") || upper == QLatin1String("RECEIVE");
}

} // namespace

bool InventoryEngine::isLowStock(const InventoryItem &item)
{
    return item.currentStock <= item.minStock && item.status == QLatin1String("Active");
}

std::vector<InventoryItem> InventoryEngine::lowStockItems(const std::vector<InventoryItem> &items)
{
    std::vector<InventoryItem> low;
    std::copy_if(items.begin(), items.end(), std::back_inserter(low), &InventoryEngine::isLowStock);
    return low;
}

int InventoryEngine::applyStockDelta(int currentStock, const QString &type, int quantity)
{
    const QString upper = type.toUpper();
    if (inventoryEngineIncoming(upper)) {
        return currentStock + quantity;
    }
    if (inventoryEngineOutgoing(upper)) {
        const qint64 next = qint64(currentStock) - qint64(quantity);
        return int(std::max<qint64>(0, std::min<qint64>(next, kStockCeiling)));
    }
    if (upper == QLatin1String("ADJUSTMENT")) {
        return quantity;
    }
    return currentStock;
}

std::optional<QString> InventoryEngine::validateMovement(const InventoryItem &item, const QString &type, int quantity)
{
    if (quantity <= 0) {
        return QStringLiteral("Quantity must be positive");
    }
    const QString upper = type.toUpper();
    if (inventoryEngineOutgoing(upper) && item.currentStock < quantity) {
        return QStringLiteral("Insufficient stock (") + QString::number(item.currentStock)
            + QStringLiteral(" available)");
    }
    if (item.status != QLatin1String("Active") && upper != QLatin1String("ADJUSTMENT")) {
        return QStringLiteral("Item is not active (") + item.status + QLatin1Char(')');
    }
    return std::nullopt;
}

StockSummary InventoryEngine::stockSummary(const std::vector<InventoryItem> &items)
{
    StockSummary summary;
    qint64 valuePaise = 0;
    for (const InventoryItem &item : items) {
        ++summary.skus;
        summary.units += item.currentStock;
        if (isLowStock(item)) {
            ++summary.lowStock;
        }
        valuePaise += qint64(item.currentStock) * item.purchasePrice.paise();
    }
    // Whole rupees, halves away from zero.
    summary.valueRounded = valuePaise >= 0 ? (valuePaise + 50) / 100 : -((-valuePaise + 50) / 100);
    return summary;
}

int InventoryEngine::recordedIncrement(const QString &type, int quantity)
{
    if (type == QLatin1String("IN") || type == QLatin1String("RETURN")) {
        return quantity;
    }
    if (type == QLatin1String("OUT")) {
        return -quantity;
    }
    return 0;
}

QString InventoryEngine::lowStockAlertText(const InventoryItem &item)
{
    return item.name + QStringLiteral(" (") + item.code + QStringLiteral(") is low: ")
        + QString::number(item.currentStock) + QLatin1Char(' ') + item.unit + QStringLiteral(" (min ")
        + QString::number(item.minStock) + QStringLiteral(").");
}

} // namespace veltra::inventory
