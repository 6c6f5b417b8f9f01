#pragma once

#include "features/staff/domain/staff.h"
#include "veltra/foundation/json.h"

// The stored form of a staff record: the cloud documents after their time stamps are turned into text.
namespace veltra::staff {

class StaffDto
{
public:
    StaffDto() = default;
    static StaffDto fromDomain(Staff staff) { return StaffDto(std::move(staff)); }
    Staff toDomain() const { return m_staff; }

    // All 28 keys in field order: dates as ISO-8601 text (absent ones null), optional texts null when
    // absent, the years of experience as an integer.
    Json toJson() const;
    // Strict: a key of the wrong shape (a required text missing, a date that is not ISO-8601 text, ...)
    // throws std::invalid_argument naming the key.
    static StaffDto fromJson(const Json &map);

    bool operator==(const StaffDto &) const = default;

private:
    explicit StaffDto(Staff staff)
        : m_staff(std::move(staff))
    {
    }
    Staff m_staff;
};

// The ISO-8601 text a staff record's date is stored as: UTC dates with "Z", others as local time without a zone.
QString staffDateIso(const QDateTime &date);

} // namespace veltra::staff
