#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The parent record (one family) and the query of the parent lists. Plain values: copy one and change the
// fields that differ.
namespace veltra::parents {

// The collection of parent documents.
inline constexpr auto kParentsCollection = "parents";

struct Parent
{
    QString id;
    // The school's parent code.
    QString parentId;
    QString fatherName;
    std::optional<QString> fatherOccupation;
    std::optional<QString> fatherMobile;
    std::optional<QString> fatherEmail;
    QString motherName;
    std::optional<QString> motherOccupation;
    std::optional<QString> motherMobile;
    std::optional<QString> motherEmail;
    // The contact person for emergencies and messages.
    std::optional<QString> primaryContactName;
    QString primaryContactNumber;
    QString address;
    QString city;
    QString state;
    QString country;
    QString pincode;
    // The family's students; only the import engine fills it.
    QStringList linkedStudentIds;
    bool active = true;
    bool archived = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // "Parent(id: ..., parentId: ..., ...)" with every field in declaration order.
    QString toString() const;
    // The names as the office reads them: "Father & Mother", or the one that is named.
    QString namesText() const;

    bool operator==(const Parent &) const = default;
};

// The query of every parent list. Only `archived`, `searchQuery`, `offset` and `limit` change the list.
struct ParentQueryParams
{
    std::optional<QString> searchQuery;
    std::optional<QString> studentId;
    std::optional<bool> active;
    bool archived = false;
    // Matching parents skipped before the list starts.
    int offset = 0;
    // The most parents listed; none lists every matching parent.
    std::optional<int> limit;
    std::optional<QString> sortBy;
    bool sortAscending = true;

    // "ParentQueryParams(searchQuery: ..., ...)".
    QString toString() const;

    bool operator==(const ParentQueryParams &) const = default;
};

// The parents of `parents` that the query lists, in the given order: `archived` equal, the search text
// (lower-cased, not trimmed) contained in the father's or mother's name or the parent code, then `offset`
// and `limit`.
std::vector<Parent> parentQueryPage(std::vector<Parent> parents, const ParentQueryParams &params);

} // namespace veltra::parents
