#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The staff record and the query of the staff lists. Plain values: copy one and change the fields that
// differ (the copy is the record's copyWith).
namespace veltra::staff {

// The collection of staff documents.
inline constexpr auto kStaffCollection = "staff";

struct Staff
{
    QString id;
    QString employeeId;
    QString firstName;
    std::optional<QString> middleName;
    QString lastName;
    QString gender;
    QDateTime dateOfBirth;
    QString email;
    QString mobile;
    std::optional<QString> alternateMobile;
    QString address;
    QString city;
    QString state;
    QString country;
    QString pincode;
    std::optional<QString> photoUrl;
    QString qualification;
    int experienceYears = 0;
    QDateTime joiningDate;
    QString employmentStatus;
    QString emergencyContactName;
    QString emergencyContactNumber;
    QString emergencyContactRelation;
    // The staff member's job ("Office Staff", "Accountant", ...).
    QString role;
    bool active = true;
    bool archived = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // First name, the middle name when present and not empty, and the last name, joined by one blank.
    QString fullName() const;
    // "Staff(id: ..., employeeId: ..., ...)" with every field in declaration order.
    QString toString() const;

    bool operator==(const Staff &) const = default;
};

// The query of every staff list. Only `archived`, `searchQuery`, `offset` and `limit` change the list;
// the other fields are carried for the screens.
struct StaffQueryParams
{
    std::optional<QString> searchQuery;
    std::optional<QString> role;
    std::optional<QString> employmentStatus;
    std::optional<bool> active;
    bool archived = false;
    // Matching staff members skipped before the list starts.
    int offset = 0;
    // The most staff members listed; none lists every matching one.
    std::optional<int> limit;
    std::optional<QString> sortBy;
    bool sortAscending = true;

    // "StaffQueryParams(searchQuery: ..., ...)".
    QString toString() const;

    bool operator==(const StaffQueryParams &) const = default;
};

// The staff of `staff` that the query lists, in the given order: `archived` equal, the search text
// (lower-cased and trimmed) contained in the full name, employee code, mobile, e-mail, role or id, then
// `offset` and `limit`.
std::vector<Staff> staffQueryPage(std::vector<Staff> staff, const StaffQueryParams &params);

} // namespace veltra::staff
