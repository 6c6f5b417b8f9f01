/*
 * Checks the stock arithmetic, the refusal rules and the JSON conversion of the inventory records
 * purely in memory, with no back end. engineItem builds the items for the engine tests, which call
 * static functions of InventoryEngine and compare plain results. The record tests start from JSON
 * maps instead and look at defaults, number conversion and the exceptions thrown for maps that
 * cannot be read. The tests share no state except the global Clock, which one of them replaces and
 * puts back.
 */
#include "features/inventory/domain/inventory_engine.h"
#include "features/inventory/domain/inventory_records.h"
#include "veltra/foundation/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::inventory {
namespace {

// Only stock, minimum and status vary. The fixed name, code and unit reappear in the expected
// alert text, so changing them here breaks that test.
InventoryItem engineItem(int stock, int min = 0, const QString &status = QStringLiteral("Active"))
{
    InventoryItem item;
    item.id = QStringLiteral("i1");
    item.schoolId = QStringLiteral("S1");
    item.name = QStringLiteral("Chalk");
    item.code = QStringLiteral("CH-1");
    item.unit = QStringLiteral("box");
    item.currentStock = stock;
    item.minStock = min;
    item.status = status;
    return item;
}

TEST(InventoryEngine, MovementTypesChangeStockAsTheirTableSays)
{
    struct Case
    {
        const char *type;
        int current;
        int quantity;
        int expected;
    };
    // Outgoing stock stops at zero: TRANSFER of 6 from 5 gives 0, not -1. ADJUSTMENT replaces the
    // stock, so 7 becomes 40. Letter case is ignored but spaces are not: "issue" takes 2 away,
    // while " ISSUE" is unknown and leaves 5. The last row expects the ceiling although the
    // movement takes one away, because the result is capped in both directions.
    const Case cases[] = {
        {"IN", 5, 3, 8},        {"RETURN", 5, 2, 7},       {"RECEIVE", 5, 4, 9},   {"OUT", 5, 5, 0},
        {"ISSUE", 5, 2, 3},     {"TRANSFER", 5, 6, 0},      {"LOSS", 5, 1, 4},      {"DAMAGE", 5, 2, 3},
        {"ADJUSTMENT", 7, 40, 40}, {"issue", 5, 2, 3},      {" ISSUE", 5, 2, 5},    {"SOMETHING", 5, 2, 5},
        {"OUT", 1073741830, 1, InventoryEngine::kStockCeiling},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(InventoryEngine::applyStockDelta(c.current, QString::fromLatin1(c.type), c.quantity), c.expected)
            << c.type;
    }
}

TEST(InventoryEngine, RefusalsComeInTheirOrder)
{
    // The limit is inclusive: 6 of 5 is refused, 5 of 5 passes and would leave zero.
    EXPECT_EQ(InventoryEngine::validateMovement(engineItem(5), QStringLiteral("OUT"), 6),
              QStringLiteral("Insufficient stock (5 available)"));
    EXPECT_EQ(InventoryEngine::validateMovement(engineItem(5), QStringLiteral("OUT"), 5), std::nullopt);
    EXPECT_EQ(InventoryEngine::validateMovement(engineItem(5, 0, QStringLiteral("Inactive")), QStringLiteral("IN"), 3),
              QStringLiteral("Item is not active (Inactive)"));
    // A negative quantity is refused before anything else, even on an inactive item.
    EXPECT_EQ(InventoryEngine::validateMovement(engineItem(5, 0, QStringLiteral("Inactive")), QStringLiteral("OUT"), -2),
              QStringLiteral("Quantity must be positive"));
    // An adjustment skips the active check, yet still needs a quantity above zero, as the next
    // expectation shows.
    EXPECT_EQ(InventoryEngine::validateMovement(engineItem(7, 0, QStringLiteral("Inactive")), QStringLiteral("ADJUSTMENT"), 40),
              std::nullopt);
    EXPECT_EQ(InventoryEngine::validateMovement(engineItem(7), QStringLiteral("ADJUSTMENT"), 0),
              QStringLiteral("Quantity must be positive"));
    // A type outside the table is not checked for stock.
    EXPECT_EQ(InventoryEngine::validateMovement(engineItem(1), QStringLiteral(" ISSUE"), 5), std::nullopt);
}

TEST(InventoryEngine, LowStockNeedsExactlyActive)
{
    // Stock equal to the minimum already counts as low, 5 of 5 but not 6 of 5. Unlike the movement
    // types, the status is compared with its letter case.
    EXPECT_TRUE(InventoryEngine::isLowStock(engineItem(5, 5)));
    EXPECT_FALSE(InventoryEngine::isLowStock(engineItem(6, 5)));
    EXPECT_FALSE(InventoryEngine::isLowStock(engineItem(5, 5, QStringLiteral("active"))));
    EXPECT_FALSE(InventoryEngine::isLowStock(engineItem(5, 5, QStringLiteral("Inactive"))));
    EXPECT_EQ(InventoryEngine::lowStockAlertText(engineItem(1, 1)), QStringLiteral("Chalk (CH-1) is low: 1 box (min 1)."));
}

TEST(InventoryEngine, StockSummaryRoundsTheValueOnceHalfAwayFromZero)
{
    EXPECT_EQ(InventoryEngine::stockSummary({}), StockSummary {});
    InventoryItem half = engineItem(3, 1);
    half.purchasePrice = Money::fromRupees(2.5);
    // 3 units at 2.50 are worth 7.50, which rounds to 8; one unit at 2.49 rounds down to 2.
    const StockSummary one = InventoryEngine::stockSummary({half});
    EXPECT_EQ(one.units, 3);
    EXPECT_EQ(one.valueRounded, 8);
    InventoryItem under = engineItem(1, 0);
    under.purchasePrice = Money::fromRupees(2.49);
    EXPECT_EQ(InventoryEngine::stockSummary({under}).valueRounded, 2);
    // Only the third item is low: 3 is above 1 and 1 is above 0, but 1 equals its minimum of 1.
    EXPECT_EQ(InventoryEngine::stockSummary({half, under, engineItem(1, 1)}).lowStock, 1);
}

TEST(InventoryRecords, ReadersConvertNumbersAndKeepDefaults)
{
    // The status is left out on purpose so that its default can be checked.
    Json doc = {{"id", "i1"},           {"schoolId", "S1"},     {"name", "Pen"},        {"code", "P"},
                {"category", "Office"}, {"unit", "pcs"},        {"purchasePrice", 40},  {"sellingPrice", 45.5},
                {"openingStock", 2.9},  {"currentStock", 2.9},  {"minStock", 1},        {"createdAt", "2025-01-02T10:00:00.000"},
                {"updatedAt", "2025-01-02T10:00:00.000"}};
    const InventoryItem item = InventoryItem::fromJson(doc);
    // Fractions are cut off, not rounded: 2.9 becomes 2.
    EXPECT_EQ(item.currentStock, 2);
    EXPECT_EQ(item.purchasePrice.paise(), 4000);
    EXPECT_EQ(item.status, QStringLiteral("Active"));
    // A whole price such as 40 is still written as a floating-point number.
    EXPECT_TRUE(item.toJson()["purchasePrice"].is_number_float());
    EXPECT_EQ(InventoryItem::fromJson(item.toJson()), item);
    doc.erase("updatedAt");
    EXPECT_THROW(InventoryItem::fromJson(doc), std::runtime_error);
}

TEST(InventoryRecords, FixedAssetDefaults)
{
    FakeClock *clock = nullptr;
    auto owned = std::make_shared<FakeClock>(QDateTime(QDate(2025, 6, 1), QTime(9, 0)));
    // The plain pointer stays valid after the clock is replaced, because owned keeps the object
    // alive to the end of the test.
    clock = owned.get();
    Clock::setInstance(owned);
    const FixedAsset asset = FixedAsset::fromMap(Json {{"name", "Projector"}, {"tagNumber", "T-1"}});
    // The system clock goes back before the checks, so later tests do not run on the fixed time.
    Clock::setInstance(std::make_shared<SystemClock>());
    EXPECT_EQ(asset.category, QStringLiteral("General"));
    EXPECT_EQ(asset.status, QStringLiteral("Active"));
    EXPECT_EQ(asset.purchaseValue.paise(), 0);
    EXPECT_EQ(asset.purchaseDate, clock->now());
    EXPECT_EQ(asset.depreciationMethodPlaceholder, QStringLiteral("straight_line_ready"));
    // The map written back holds the full set of 16 keys, though only two were read.
    EXPECT_EQ(asset.toMap().size(), 16U);
    EXPECT_THROW(FixedAsset::fromMap(Json {{"name", 5}}), std::runtime_error);
}

} // namespace
} // namespace veltra::inventory
