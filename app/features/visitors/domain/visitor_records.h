#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <optional>

namespace veltra::visitors {

inline const QString kVisitorEntriesCollection = QStringLiteral("visitor_entries");
inline const QString kGatePassesCollection = QStringLiteral("visitor_gatepasses");
inline const QString kStaffExitsCollection = QStringLiteral("visitor_staffexits");

// One visit at the gate. Times are ISO-8601 text as the desk wrote them.
struct VisitorEntry
{
    QString id;
    QString name;
    QString mobile;
    std::optional<QString> address;
    QString purpose;
    QString personToMeet;
    std::optional<QString> relation;
    std::optional<QString> idProofType;
    std::optional<QString> idProofNumber;
    QString entryTime;
    std::optional<QString> exitTime;
    std::optional<QString> remarks;
    // "In Campus" or "Exited".
    QString status = QStringLiteral("In Campus");

    bool operator==(const VisitorEntry &) const = default;
};

// A student leaving during school hours with a guardian.
struct GatePass
{
    QString id;
    QString studentName;
    QString className;
    QString section;
    QString reason;
    QString approvedBy;
    QString exitTime;
    std::optional<QString> returnTime;
    QString guardianName;
    QString guardianMobile;
    // "Active" or "Returned".
    QString status = QStringLiteral("Active");

    bool operator==(const GatePass &) const = default;
};

// A staff member leaving the campus during the day.
struct StaffExit
{
    QString id;
    QString staffName;
    QString department;
    QString purpose;
    QString exitTime;
    std::optional<QString> returnTime;
    QString approvedBy;
    // "Out" or "Returned"; "Active" when a stored record has none.
    QString status = QStringLiteral("Active");

    bool operator==(const StaffExit &) const = default;
};

// The stored forms: every field under its own name, null for absent optional fields (the repository adds
// "schoolId"). The readers take the document id as "id" and throw std::invalid_argument for a missing or
// non-text required field; an absent status reads as the record's default.
Json visitorEntryToJson(const VisitorEntry &entry);
VisitorEntry visitorEntryFromJson(const Json &map, const QString &id = {});
Json gatePassToJson(const GatePass &pass);
GatePass gatePassFromJson(const Json &map, const QString &id = {});
Json staffExitToJson(const StaffExit &exit);
StaffExit staffExitFromJson(const Json &map, const QString &id = {});

} // namespace veltra::visitors
