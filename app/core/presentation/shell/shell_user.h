#pragma once

#include <QString>

namespace veltra::presentation {

// What the main frame shows of the signed-in user; default-constructed means nobody is signed in.
struct ShellUser
{
    bool signedIn = false;
    QString fullName;
    QString initials;
    // "School Admin", "Teacher", ...
    QString roleLabel;
    bool superAdmin = false;
    // The global search admits the user (the top bar offers it only then).
    bool searchAllowed = true;

    // "User" without a user.
    QString displayName() const { return signedIn && !fullName.isEmpty() ? fullName : QStringLiteral("User"); }
    // "??" without a user.
    QString displayInitials() const { return signedIn && !initials.isEmpty() ? initials : QStringLiteral("??"); }

    bool operator==(const ShellUser &) const = default;
};

} // namespace veltra::presentation
