#include "features/inventory/domain/inventory_records.h"

#include "core/records/campus_record_fields.h"
#include "veltra/foundation/clock.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::inventory {

using namespace campus;

namespace {

// A purchase lists its lines; the list is required.
void purchaseLines(const FieldReader &in, const char *key, std::vector<PurchaseItem> &to)
{
    const auto lines = in.map().find(key);
    if (lines == in.map().end() || !lines->is_array()) {
        throw std::runtime_error(std::string("Missing required field: ") + key);
    }
    for (const Json &line : *lines) {
        to.push_back(PurchaseItem::fromJson(line));
    }
}

void purchaseLines(FieldWriter &out, const char *key, const std::vector<PurchaseItem> &from)
{
    Json lines = Json::array();
    for (const PurchaseItem &line : from) {
        lines.push_back(line.toJson());
    }
    out.map()[key] = std::move(lines);
}

const auto inventoryItemFields = [](auto &item, auto &io) {
    io.text("id", item.id);
    io.text("schoolId", item.schoolId);
    io.text("name", item.name);
    io.text("code", item.code);
    io.text("barcode", item.barcode);
    io.text("category", item.category);
    io.text("unit", item.unit);
    io.text("supplier", item.supplier);
    io.money("purchasePrice", item.purchasePrice);
    io.money("sellingPrice", item.sellingPrice);
    io.count("openingStock", item.openingStock);
    io.count("currentStock", item.currentStock);
    io.count("minStock", item.minStock);
    io.text("location", item.location);
    io.text("description", item.description);
    io.textOr("status", item.status, QStringLiteral("Active"));
    io.dateTime("createdAt", item.createdAt);
    io.dateTime("updatedAt", item.updatedAt);
};

const auto inventoryCategoryFields = [](auto &category, auto &io) {
    io.text("id", category.id);
    io.text("name", category.name);
    io.text("description", category.description);
    io.text("schoolId", category.schoolId);
    io.flag("isActive", category.isActive, true);
    io.dateTime("createdAt", category.createdAt);
    io.dateTime("updatedAt", category.updatedAt);
};

const auto inventoryVendorFields = [](auto &vendor, auto &io) {
    io.text("id", vendor.id);
    io.text("name", vendor.name);
    io.text("contactPerson", vendor.contactPerson);
    io.text("phone", vendor.phone);
    io.text("email", vendor.email);
    io.text("address", vendor.address);
    io.text("schoolId", vendor.schoolId);
    io.flag("isActive", vendor.isActive, true);
    io.dateTime("createdAt", vendor.createdAt);
    io.dateTime("updatedAt", vendor.updatedAt);
};

const auto inventoryTransactionFields = [](auto &tx, auto &io) {
    io.text("id", tx.id);
    io.text("schoolId", tx.schoolId);
    io.text("itemId", tx.itemId);
    io.text("itemName", tx.itemName);
    io.text("transactionType", tx.transactionType);
    io.count("quantity", tx.quantity);
    io.dateTime("transactionDate", tx.transactionDate);
    io.text("associatedParty", tx.associatedParty);
    io.text("referenceNumber", tx.referenceNumber);
    io.text("remarks", tx.remarks);
    io.text("condition", tx.condition);
    io.dateTime("createdAt", tx.createdAt);
};

const auto purchaseItemFields = [](auto &line, auto &io) {
    io.text("itemId", line.itemId);
    io.text("itemName", line.itemName);
    io.count("quantity", line.quantity);
    io.money("unitPrice", line.unitPrice);
};

const auto purchaseEntryFields = [](auto &entry, auto &io) {
    io.text("id", entry.id);
    io.text("schoolId", entry.schoolId);
    io.text("vendorId", entry.vendorId);
    io.text("invoiceNumber", entry.invoiceNumber);
    io.dateTime("purchaseDate", entry.purchaseDate);
    purchaseLines(io, "items", entry.items);
    io.money("totalAmount", entry.totalAmount);
    io.text("remarks", entry.remarks);
    io.textOr("status", entry.status, QStringLiteral("Completed"));
    io.dateTime("createdAt", entry.createdAt);
};

} // namespace

VELTRA_CAMPUS_RECORD_JSON(InventoryItem, inventoryItemFields)
VELTRA_CAMPUS_RECORD_JSON(InventoryCategory, inventoryCategoryFields)
VELTRA_CAMPUS_RECORD_JSON(InventoryVendor, inventoryVendorFields)
VELTRA_CAMPUS_RECORD_JSON(InventoryTransaction, inventoryTransactionFields)
VELTRA_CAMPUS_RECORD_JSON(PurchaseItem, purchaseItemFields)
VELTRA_CAMPUS_RECORD_JSON(PurchaseEntry, purchaseEntryFields)

FixedAsset FixedAsset::fromMap(const Json &map)
{
    FixedAsset asset;
    asset.id = textOr(map, "id", {});
    asset.schoolId = textOr(map, "schoolId", {});
    asset.name = textOr(map, "name", {});
    asset.category = textOr(map, "category", QStringLiteral("General"));
    asset.tagNumber = textOr(map, "tagNumber", {});
    asset.purchaseDate = lenientDateTime(map, "purchaseDate").value_or(Clock::instance().now());
    asset.purchaseValue = optionalNumber(map, "purchaseValue") ? requiredMoney(map, "purchaseValue") : Money();
    asset.location = optionalText(map, "location");
    asset.assignedTo = optionalText(map, "assignedTo");
    asset.assignedType = optionalText(map, "assignedType");
    asset.warrantyExpiry = lenientDateTime(map, "warrantyExpiry");
    asset.amcExpiry = lenientDateTime(map, "amcExpiry");
    asset.status = textOr(map, "status", QStringLiteral("Active"));
    asset.serialNumber = optionalText(map, "serialNumber");
    asset.notes = optionalText(map, "notes");
    asset.depreciationMethodPlaceholder
        = textOr(map, "depreciationMethodPlaceholder", QStringLiteral("straight_line_ready"));
    return asset;
}

Json FixedAsset::toMap() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["schoolId"] = textJson(schoolId);
    map["name"] = textJson(name);
    map["category"] = textJson(category);
    map["tagNumber"] = textJson(tagNumber);
    map["purchaseDate"] = dateTimeJson(purchaseDate);
    map["purchaseValue"] = moneyJson(purchaseValue);
    map["location"] = optionalTextJson(location);
    map["assignedTo"] = optionalTextJson(assignedTo);
    map["assignedType"] = optionalTextJson(assignedType);
    map["warrantyExpiry"] = optionalDateTimeJson(warrantyExpiry);
    map["amcExpiry"] = optionalDateTimeJson(amcExpiry);
    map["status"] = textJson(status);
    map["serialNumber"] = optionalTextJson(serialNumber);
    map["notes"] = optionalTextJson(notes);
    map["depreciationMethodPlaceholder"] = textJson(depreciationMethodPlaceholder);
    return map;
}

} // namespace veltra::inventory
