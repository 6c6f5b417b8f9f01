#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/money.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace veltra::inventory {

// The stored forms write every key, `id` included, null for an absent optional value; dates as local
// ISO-8601 text, prices as rupee numbers. `fromJson` is strict: a missing required field or a value of
// another type throws std::runtime_error naming the field.

struct InventoryItem
{
    QString id;
    QString schoolId;
    QString name;
    QString code;
    std::optional<QString> barcode;
    QString category;
    QString unit;
    std::optional<QString> supplier;
    Money purchasePrice;
    Money sellingPrice;
    int openingStock = 0;
    int currentStock = 0;
    int minStock = 0;
    std::optional<QString> location;
    std::optional<QString> description;
    QString status = QStringLiteral("Active");
    QDateTime createdAt;
    QDateTime updatedAt;

    static InventoryItem fromJson(const Json &map);
    Json toJson() const;
    bool operator==(const InventoryItem &) const = default;
};

struct InventoryCategory
{
    QString id;
    QString name;
    QString description;
    QString schoolId;
    bool isActive = true;
    QDateTime createdAt;
    QDateTime updatedAt;

    static InventoryCategory fromJson(const Json &map);
    Json toJson() const;
    bool operator==(const InventoryCategory &) const = default;
};

struct InventoryVendor
{
    QString id;
    QString name;
    QString contactPerson;
    QString phone;
    QString email;
    QString address;
    QString schoolId;
    bool isActive = true;
    QDateTime createdAt;
    QDateTime updatedAt;

    static InventoryVendor fromJson(const Json &map);
    Json toJson() const;
    bool operator==(const InventoryVendor &) const = default;
};

struct InventoryTransaction
{
    QString id;
    QString schoolId;
    QString itemId;
    QString itemName;
    QString transactionType;
    int quantity = 0;
    QDateTime transactionDate;
    std::optional<QString> associatedParty;
    std::optional<QString> referenceNumber;
    std::optional<QString> remarks;
    std::optional<QString> condition;
    QDateTime createdAt;

    static InventoryTransaction fromJson(const Json &map);
    Json toJson() const;
    bool operator==(const InventoryTransaction &) const = default;
};

struct PurchaseItem
{
    QString itemId;
    QString itemName;
    int quantity = 0;
    Money unitPrice;

    static PurchaseItem fromJson(const Json &map);
    Json toJson() const;
    bool operator==(const PurchaseItem &) const = default;
};

struct PurchaseEntry
{
    QString id;
    QString schoolId;
    QString vendorId;
    QString invoiceNumber;
    QDateTime purchaseDate;
    std::vector<PurchaseItem> items;
    Money totalAmount;
    QString remarks;
    QString status = QStringLiteral("Completed");
    QDateTime createdAt;

    static PurchaseEntry fromJson(const Json &map);
    Json toJson() const;
    bool operator==(const PurchaseEntry &) const = default;
};

// A fixed asset of "inventory_fixed_assets". Read leniently: missing texts take their defaults, unreadable
// dates are absent (the purchase date is then now); a text field holding another type is an error.
struct FixedAsset
{
    QString id;
    QString schoolId;
    QString name;
    QString category = QStringLiteral("General");
    QString tagNumber;
    QDateTime purchaseDate;
    Money purchaseValue;
    std::optional<QString> location;
    std::optional<QString> assignedTo;
    std::optional<QString> assignedType;
    std::optional<QDateTime> warrantyExpiry;
    std::optional<QDateTime> amcExpiry;
    QString status = QStringLiteral("Active");
    std::optional<QString> serialNumber;
    std::optional<QString> notes;
    QString depreciationMethodPlaceholder = QStringLiteral("straight_line_ready");

    static FixedAsset fromMap(const Json &map);
    Json toMap() const;
    bool operator==(const FixedAsset &) const = default;
};

} // namespace veltra::inventory
