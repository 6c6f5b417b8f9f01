#pragma once

#include <QString>

#include <array>
#include <optional>

namespace veltra::database {

// The tables of the local record store, in load order. Each table's file is named after its member.
enum class LocalEntityType {
    student,
    teacher,
    staff,
    parent,
    attendance,
    fee,
    result,
    homework,
    message,
    settings,
    schoolProfile,
    syncQueue,
    syncMeta,
    hrEmployee,
    hrDepartment,
    hrDesignation,
    hrLeave,
    hrDocument,
    hrPayslip,
    finAccount,
    finJournal,
    studentLifecycle,
    libraryBook,
    libraryLoan,
    visitorEntry,
    gatePass,
    staffExit,
    inventoryItem,
    inventoryTransaction,
    transportRecord,
};

inline constexpr int kLocalEntityTypeCount = 30;

// Every member in declaration order.
const std::array<LocalEntityType, kLocalEntityTypeCount> &allLocalEntityTypes();

// The member's name, such as "schoolProfile".
QString localEntityTypeName(LocalEntityType type);

std::optional<LocalEntityType> localEntityTypeFromName(const QString &name);

} // namespace veltra::database
