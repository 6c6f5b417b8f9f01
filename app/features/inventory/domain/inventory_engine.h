#pragma once

#include "features/inventory/domain/inventory_records.h"

#include <optional>
#include <vector>

namespace veltra::inventory {

// Stock figures of a list of items.
struct StockSummary
{
    int skus = 0;
    qint64 units = 0;
    int lowStock = 0;
    // Stock value in whole rupees, halves away from zero.
    qint64 valueRounded = 0;

    bool operator==(const StockSummary &) const = default;
};

// The stock rules; pure, no state. Movement types compare upper-cased, untrimmed.
class InventoryEngine
{
public:
    // The highest stock an outgoing movement leaves.
    static constexpr int kStockCeiling = 1 << 30;

    static bool isLowStock(const InventoryItem &item);
    static std::vector<InventoryItem> lowStockItems(const std::vector<InventoryItem> &items);
    // The stock after the movement; "ADJUSTMENT" sets the stock to the quantity.
    static int applyStockDelta(int currentStock, const QString &type, int quantity);
    // The refusal text, or nothing when the movement is allowed.
    static std::optional<QString> validateMovement(const InventoryItem &item, const QString &type, int quantity);
    static StockSummary stockSummary(const std::vector<InventoryItem> &items);
    // The increment of the stored stock that recording a transaction of that type applies (exact, case
    // sensitive): + for "IN" and "RETURN", − for "OUT", 0 otherwise.
    static int recordedIncrement(const QString &type, int quantity);
    // The text of the low-stock notice of a movement.
    static QString lowStockAlertText(const InventoryItem &item);
};

} // namespace veltra::inventory
