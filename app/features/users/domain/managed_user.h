#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace veltra::users {

// The six roles the user administration offers, in this order.
enum class ManagedUserRole { superAdmin, schoolAdmin, teacher, parent, student, staff };

struct ManagedUserRoles
{
    static const std::vector<ManagedUserRole> &all();
    // "Super Admin", "School Admin", "Teacher", "Parent", "Student", "Staff".
    static QString label(ManagedUserRole role);
    // The role text a "users" document stores for the role ("superadmin", "schooladmin", "teacher",
    // "parent", "student", "receptionist").
    static QString storedText(ManagedUserRole role);
    // The role of a stored role text: the administrator roles read as school admin, the class teacher as
    // teacher, the staff roles as staff; an unknown text as student.
    static ManagedUserRole fromStored(const QString &text);
};

// One account as the user administration shows and edits it.
struct ManagedUser
{
    QString id;
    QString email;
    QString firstName;
    QString lastName;
    ManagedUserRole role = ManagedUserRole::student;
    bool isActive = true;
    bool isDeleted = false;
    std::optional<QString> schoolId;
    std::optional<QString> profileImageUrl;
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QString> createdBy;
    std::optional<QString> updatedBy;

    // First name, one blank, last name.
    QString fullName() const;
    // The first letters of the first and last name (either left out when empty), upper-cased; else the
    // first letter of the e-mail, else "U".
    QString initials() const;
    // "ManagedUser(id: ..., email: ..., ...)" with every field by name.
    QString toString() const;

    bool operator==(const ManagedUser &) const = default;

    // The account of a "users" document (`id` is the document id). Absent "isActive" reads as true, absent
    // "isDeleted" as false.
    static ManagedUser fromDocument(const QString &id, const Json &data);
};

// The filter and page of the user list.
struct UserQueryParams
{
    static constexpr int kPageSize = 20;

    std::optional<QString> searchQuery;
    std::optional<ManagedUserRole> role;
    std::optional<bool> isActive;
    int offset = 0;
    int limit = kPageSize;

    QString toString() const;
    bool operator==(const UserQueryParams &) const = default;
};

// The page of `filter` out of `users` (in the order given): users not deleted whose first name, last name
// or e-mail contains the search text (ignoring case), of the role and status chosen, from `offset` up to
// `limit` of them.
std::vector<ManagedUser> selectUserPage(const std::vector<ManagedUser> &users, const UserQueryParams &filter);

} // namespace veltra::users
