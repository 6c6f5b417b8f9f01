/*
 * Maps each table's enum value to its text name and back, and lists the tables, all by position in
 * one array.
 */
#include "core/database/local_entity_type.h"

namespace veltra::database {

namespace {

// Indexed by the enum value, so the order must be the declaration order of LocalEntityType. A name
// put in at another place would shift the names of the tables after it.
constexpr std::array<const char *, kLocalEntityTypeCount> kNames = {
    "student",      "teacher",      "staff",         "parent",     "attendance", "fee",
    "result",       "homework",     "message",       "settings",   "schoolProfile",
    "syncQueue",    "syncMeta",     "hrEmployee",    "hrDepartment", "hrDesignation",
    "hrLeave",      "hrDocument",   "hrPayslip",     "finAccount", "finJournal",
    "studentLifecycle",
    "libraryBook",  "libraryLoan",  "visitorEntry",  "gatePass",   "staffExit",
    "inventoryItem",    "inventoryTransaction", "transportRecord",
};

} // namespace

const std::array<LocalEntityType, kLocalEntityTypeCount> &allLocalEntityTypes()
{
    // Built once, on the first call; later calls return the same array.
    static const auto all = [] {
        std::array<LocalEntityType, kLocalEntityTypeCount> types {};
        for (int i = 0; i < kLocalEntityTypeCount; ++i) {
            types[size_t(i)] = LocalEntityType(i);
        }
        return types;
    }();
    return all;
}

QString localEntityTypeName(LocalEntityType type)
{
    return QString::fromLatin1(kNames[size_t(type)]);
}

std::optional<LocalEntityType> localEntityTypeFromName(const QString &name)
{
    // An exact, case-sensitive comparison, so "Student" or an empty name ends in nullopt.
    for (int i = 0; i < kLocalEntityTypeCount; ++i) {
        if (name == QLatin1String(kNames[size_t(i)])) {
            return LocalEntityType(i);
        }
    }
    return std::nullopt;
}

} // namespace veltra::database
