#pragma once

// Another installation of the program over the accounts of an embedded back end.
#include "veltra/platform/embedded_identity.h"

#include <QUuid>

namespace veltra::test {

// The identity options of an installation of its own over the accounts of `databasePath`: no session kept,
// passwords hashed at the cheapest cost.
inline platform::EmbeddedIdentityOptions installationOptions(const QString &databasePath)
{
    platform::EmbeddedIdentityOptions options;
    options.databasePath = databasePath;
    options.persistSession = false;
    options.hashing = platform::PasswordHashing::cheapest();
    options.installationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return options;
}

} // namespace veltra::test
