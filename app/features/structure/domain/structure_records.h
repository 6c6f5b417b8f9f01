#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// The records of a school's structure: the school, its academic years (sessions), classes, sections and
// subjects, each kept in its own cloud collection. Plain immutable-by-convention values: copy one and
// change the fields that differ (the copy is the record's copyWith).
namespace veltra::structure {

// Collection names.
namespace collections {
inline constexpr auto kSchools = "schools";
inline constexpr auto kAcademicYears = "academic_years";
inline constexpr auto kClasses = "classes";
inline constexpr auto kSections = "sections";
inline constexpr auto kSubjects = "subjects";
} // namespace collections

struct School
{
    QString id;
    QString schoolCode;
    QString schoolName;
    QString board;
    QString address;
    QString city;
    QString state;
    QString country;
    QString pincode;
    QString phone;
    QString email;
    QString principalName;
    std::optional<QString> logoUrl;
    bool active = true;

    bool operator==(const School &) const = default;
    // "School(id: ..., schoolCode: ..., ...)": every field in declaration order.
    QString toString() const;
};

// A session such as "2025-26", running from 1 April to 31 March.
struct AcademicYear
{
    QString id;
    QString schoolId;
    QString name;
    QDateTime startDate;
    QDateTime endDate;
    bool active = true;

    bool operator==(const AcademicYear &) const = default;
    QString toString() const;
};

// The school's current session, chosen the same way on every screen: among the sessions in use ("active";
// all of them when none is), the one whose dates hold `today` (the latest-starting when several do); else
// the latest that has already begun; else the earliest. None for no sessions.
std::optional<AcademicYear> currentAcademicYear(const std::vector<AcademicYear> &years, const QDate &today);

struct ClassEntity
{
    QString id;
    QString schoolId;
    // The session the class was created for.
    QString academicYearId;
    QString name;
    // 1-based position; 0 when not set.
    int displayOrder = 0;
    bool active = true;

    bool operator==(const ClassEntity &) const = default;
    QString toString() const;
};

// A section carries no school id: it belongs to a school through its class.
struct Section
{
    QString id;
    QString classId;
    QString name;
    bool active = true;

    bool operator==(const Section &) const = default;
    QString toString() const;
};

struct Subject
{
    QString id;
    QString schoolId;
    QString name;
    QString code;
    int displayOrder = 0;
    bool optional = false;
    bool active = true;

    bool operator==(const Subject &) const = default;
    QString toString() const;
};

// The query of every structure list. Only `searchQuery` and `parentId` affect a read; `parentId` is the
// school id for years and subjects, the class id for sections, and a school id or an academic-year id for
// classes.
struct StructureQueryParams
{
    std::optional<QString> searchQuery;
    std::optional<QString> parentId;
    std::optional<bool> active;
    int offset = 0;
    int limit = 500;

    bool operator==(const StructureQueryParams &) const = default;
};

} // namespace veltra::structure
