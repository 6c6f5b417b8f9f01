#pragma once

#include <QStringList>
#include <QTextStream>

namespace veltra::tools {

// The operator's console of the embedded back end, as a hosted back end's console would be:
//
//   veltra_backend_console [--database FILE] COMMAND [OPTIONS]
//     create-superadmin --email E [--first-name F] [--last-name L] [--password-stdin]
//     directory-add --code C --name N [--school-id ID] [--tenant-id T] [--tenant-status S] [--branch B]
//                   [--city C] [--email E]
//     list-accounts
//     disable --email E | enable --email E
//     reset-password --email E [--password-stdin]
//     reset-requests
//     dump COLLECTION...
//     rebuild-ledger-balances --school-id ID
//
// create-school's administrator and reset-password give temporary passwords: the account must replace one
// at its next sign-in, within VELTRA_TEMPORARY_PASSWORD_DAYS days (default 7).
// Passwords are never taken from the command line (other users of the machine can read it): they come
// from the first line of standard input with --password-stdin, or are generated and printed once.
// The database is --database, else VELTRA_CLOUD_DB, else "cloud/cloud.sqlite" in the application folder.
// Answers the process exit code: 0 done, 1 refused or failed, 2 wrong usage.
int runBackendConsole(const QStringList &arguments, QTextStream &in, QTextStream &out, QTextStream &err);

} // namespace veltra::tools
