#pragma once

#include "veltra/foundation/json.h"

#include <nlohmann/json_fwd.hpp>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltra::statistics {

// What exists on the whole platform. A field whose count failed is named in `unavailable` (its number is
// then 0 and means nothing).
struct PlatformStats
{
    qint64 totalSchools = 0;
    qint64 activeSchools = 0;
    qint64 totalUsers = 0;
    qint64 newSchoolsThisMonth = 0;
    // No history of user counts is kept: no growth to tell.
    std::optional<double> userGrowthPercent;
    QStringList unavailable;

    bool isAvailable(const QString &field) const { return !unavailable.contains(field); }
    bool operator==(const PlatformStats &) const = default;
};

enum class SchoolStatus { active, suspended };

struct SchoolStatusX
{
    // "suspended" in any letter case is suspended; every other text active.
    static SchoolStatus fromString(const QString &text);
};

// One row of the operator's school list.
struct SchoolOverview
{
    QString id;
    QString name;
    QString city;
    qint64 studentCount = 0;
    qint64 teacherCount = 0;
    SchoolStatus status = SchoolStatus::active;
    QDateTime joinedDate;

    // "name" (else "Unknown School"), "city" else "address" else empty, the two counts (0 when
    // absent or not a number), "status" (default active) and the time stamp "joinedDate" (else `now`).
    static SchoolOverview fromJson(const QString &id, const Json &map, const QDateTime &now);

    bool operator==(const SchoolOverview &) const = default;
};

// What exists in one school. Rates are none when there was nothing to rate (no attendance marked today,
// no fee ledgers); a field whose count or read failed is named in `unavailable`.
struct SchoolStats
{
    QString schoolName;
    qint64 totalStudents = 0;
    qint64 totalTeachers = 0;
    qint64 totalClasses = 0;
    std::optional<double> todayAttendanceRate;
    std::optional<double> feeCollectionRate;
    qint64 newStudentsThisMonth = 0;
    qint64 pendingInvoices = 0;
    std::optional<double> studentGrowthPercent;
    QStringList unavailable;

    bool isAvailable(const QString &field) const { return !unavailable.contains(field); }

    // Missing counts read 0, missing rates none; "unavailable" is a list of field names.
    static SchoolStats fromJson(const Json &map);
    Json toJson() const;
    // The value for no school in scope ("No School Selected", zeros).
    static SchoolStats noSchoolSelected();

    bool operator==(const SchoolStats &) const = default;
};

} // namespace veltra::statistics
