#include "features/inventory/domain/inventory_records.h"

#include "features/inventory/domain/campus_record_fields.h"
#include "veltra/foundation/clock.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::inventory {

using namespace campus;

InventoryItem InventoryItem::fromJson(const Json &map)
{
    InventoryItem item;
    item.id = requiredText(map, "id");
    item.schoolId = requiredText(map, "schoolId");
    item.name = requiredText(map, "name");
    item.code = requiredText(map, "code");
    item.barcode = optionalText(map, "barcode");
    item.category = requiredText(map, "category");
    item.unit = requiredText(map, "unit");
    item.supplier = optionalText(map, "supplier");
    item.purchasePrice = requiredMoney(map, "purchasePrice");
    item.sellingPrice = requiredMoney(map, "sellingPrice");
    item.openingStock = int(requiredInt(map, "openingStock"));
    item.currentStock = int(requiredInt(map, "currentStock"));
    item.minStock = int(requiredInt(map, "minStock"));
    item.location = optionalText(map, "location");
    item.description = optionalText(map, "description");
    item.status = textOr(map, "status", QStringLiteral("Active"));
    item.createdAt = requiredDateTime(map, "createdAt");
    item.updatedAt = requiredDateTime(map, "updatedAt");
    return item;
}

Json InventoryItem::toJson() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["schoolId"] = textJson(schoolId);
    map["name"] = textJson(name);
    map["code"] = textJson(code);
    map["barcode"] = optionalTextJson(barcode);
    map["category"] = textJson(category);
    map["unit"] = textJson(unit);
    map["supplier"] = optionalTextJson(supplier);
    map["purchasePrice"] = moneyJson(purchasePrice);
    map["sellingPrice"] = moneyJson(sellingPrice);
    map["openingStock"] = openingStock;
    map["currentStock"] = currentStock;
    map["minStock"] = minStock;
    map["location"] = optionalTextJson(location);
    map["description"] = optionalTextJson(description);
    map["status"] = textJson(status);
    map["createdAt"] = dateTimeJson(createdAt);
    map["updatedAt"] = dateTimeJson(updatedAt);
    return map;
}

InventoryCategory InventoryCategory::fromJson(const Json &map)
{
    InventoryCategory category;
    category.id = requiredText(map, "id");
    category.name = requiredText(map, "name");
    category.description = requiredText(map, "description");
    category.schoolId = requiredText(map, "schoolId");
    category.isActive = boolOr(map, "isActive", true);
    category.createdAt = requiredDateTime(map, "createdAt");
    category.updatedAt = requiredDateTime(map, "updatedAt");
    return category;
}

Json InventoryCategory::toJson() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["name"] = textJson(name);
    map["description"] = textJson(description);
    map["schoolId"] = textJson(schoolId);
    map["isActive"] = isActive;
    map["createdAt"] = dateTimeJson(createdAt);
    map["updatedAt"] = dateTimeJson(updatedAt);
    return map;
}

InventoryVendor InventoryVendor::fromJson(const Json &map)
{
    InventoryVendor vendor;
    vendor.id = requiredText(map, "id");
    vendor.name = requiredText(map, "name");
    vendor.contactPerson = requiredText(map, "contactPerson");
    vendor.phone = requiredText(map, "phone");
    vendor.email = requiredText(map, "email");
    vendor.address = requiredText(map, "address");
    vendor.schoolId = requiredText(map, "schoolId");
    vendor.isActive = boolOr(map, "isActive", true);
    vendor.createdAt = requiredDateTime(map, "createdAt");
    vendor.updatedAt = requiredDateTime(map, "updatedAt");
    return vendor;
}

Json InventoryVendor::toJson() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["name"] = textJson(name);
    map["contactPerson"] = textJson(contactPerson);
    map["phone"] = textJson(phone);
    map["email"] = textJson(email);
    map["address"] = textJson(address);
    map["schoolId"] = textJson(schoolId);
    map["isActive"] = isActive;
    map["createdAt"] = dateTimeJson(createdAt);
    map["updatedAt"] = dateTimeJson(updatedAt);
    return map;
}

InventoryTransaction InventoryTransaction::fromJson(const Json &map)
{
    InventoryTransaction tx;
    tx.id = requiredText(map, "id");
    tx.schoolId = requiredText(map, "schoolId");
    tx.itemId = requiredText(map, "itemId");
    tx.itemName = requiredText(map, "itemName");
    tx.transactionType = requiredText(map, "transactionType");
    tx.quantity = int(requiredInt(map, "quantity"));
    tx.transactionDate = requiredDateTime(map, "transactionDate");
    tx.associatedParty = optionalText(map, "associatedParty");
    tx.referenceNumber = optionalText(map, "referenceNumber");
    tx.remarks = optionalText(map, "remarks");
    tx.condition = optionalText(map, "condition");
    tx.createdAt = requiredDateTime(map, "createdAt");
    return tx;
}

Json InventoryTransaction::toJson() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["schoolId"] = textJson(schoolId);
    map["itemId"] = textJson(itemId);
    map["itemName"] = textJson(itemName);
    map["transactionType"] = textJson(transactionType);
    map["quantity"] = quantity;
    map["transactionDate"] = dateTimeJson(transactionDate);
    map["associatedParty"] = optionalTextJson(associatedParty);
    map["referenceNumber"] = optionalTextJson(referenceNumber);
    map["remarks"] = optionalTextJson(remarks);
    map["condition"] = optionalTextJson(condition);
    map["createdAt"] = dateTimeJson(createdAt);
    return map;
}

PurchaseItem PurchaseItem::fromJson(const Json &map)
{
    PurchaseItem line;
    line.itemId = requiredText(map, "itemId");
    line.itemName = requiredText(map, "itemName");
    line.quantity = int(requiredInt(map, "quantity"));
    line.unitPrice = requiredMoney(map, "unitPrice");
    return line;
}

Json PurchaseItem::toJson() const
{
    Json map = Json::object();
    map["itemId"] = textJson(itemId);
    map["itemName"] = textJson(itemName);
    map["quantity"] = quantity;
    map["unitPrice"] = moneyJson(unitPrice);
    return map;
}

PurchaseEntry PurchaseEntry::fromJson(const Json &map)
{
    PurchaseEntry entry;
    entry.id = requiredText(map, "id");
    entry.schoolId = requiredText(map, "schoolId");
    entry.vendorId = requiredText(map, "vendorId");
    entry.invoiceNumber = requiredText(map, "invoiceNumber");
    entry.purchaseDate = requiredDateTime(map, "purchaseDate");
    const auto items = map.find("items");
    if (items == map.end() || !items->is_array()) {
        throw std::runtime_error("Missing required field: items");
    }
    for (const Json &line : *items) {
        entry.items.push_back(PurchaseItem::fromJson(line));
    }
    entry.totalAmount = requiredMoney(map, "totalAmount");
    entry.remarks = requiredText(map, "remarks");
    entry.status = textOr(map, "status", QStringLiteral("Completed"));
    entry.createdAt = requiredDateTime(map, "createdAt");
    return entry;
}

Json PurchaseEntry::toJson() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["schoolId"] = textJson(schoolId);
    map["vendorId"] = textJson(vendorId);
    map["invoiceNumber"] = textJson(invoiceNumber);
    map["purchaseDate"] = dateTimeJson(purchaseDate);
    Json lines = Json::array();
    for (const PurchaseItem &line : items) {
        lines.push_back(line.toJson());
    }
    map["items"] = std::move(lines);
    map["totalAmount"] = moneyJson(totalAmount);
    map["remarks"] = textJson(remarks);
    map["status"] = textJson(status);
    map["createdAt"] = dateTimeJson(createdAt);
    return map;
}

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
