#pragma once

// The roles a test of the access rules walks through.
#include <QString>

namespace veltra::test {

// Every role an account can hold: the platform's operator ("superadmin"), then a school's roles.
inline constexpr const char *kEveryRole[]
    = {"superadmin",       "schooladmin",      "campusadmin", "principal", "viceprincipal",
       "teacher",          "classteacher",     "accountant",  "librarian", "receptionist",
       "transportmanager", "inventorymanager", "hrmanager",   "parent",    "student"};

// A school's administrators: its school and campus administrators, its principal and vice-principal.
inline bool isSchoolAdministrator(const QString &role)
{
    return role == QLatin1String("schooladmin") || role == QLatin1String("campusadmin")
        || role == QLatin1String("principal") || role == QLatin1String("viceprincipal");
}

} // namespace veltra::test
