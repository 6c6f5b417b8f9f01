#include "core/session/role_names.h"

#include <iterator>

namespace veltra::auth {

QString userRoleEnumName(UserRole role)
{
    static const char *const kNames[] = {"superAdmin",       "schoolAdmin",      "campusAdmin", "principal",
                                         "vicePrincipal",    "teacher",          "classTeacher", "accountant",
                                         "librarian",        "receptionist",     "transportManager",
                                         "inventoryManager", "hrManager",        "parent",      "student"};
    static_assert(std::size(kNames) == kUserRoleCount);
    const auto index = size_t(role);
    return index < std::size(kNames) ? QString::fromLatin1(kNames[index]) : QString();
}

} // namespace veltra::auth
