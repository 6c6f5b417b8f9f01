#pragma once

// What the tables of accounts and the school's records share (person_link_table.h, parent_link_table.h,
// own_records_table.h, leave_application_table.h): the back end's answer awaited, the test's own writes past
// the rules, the school's head, and the actors the repositories are given.
#include "support/person_link_table.h"

#include <QCoro/QCoroTask>

namespace veltra::auth {
struct AppUser;
}
namespace veltra::hr {
struct HrActorContext;
}
namespace veltra::users {
struct UserAdministrator;
}

namespace veltra::test {

// The back end's answer, the event loop running until it comes.
template<typename T> T tableWait(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

// Writes `data` at `path` past the rules; a refused write fails the test.
void putPastRules(PersonLinkBackend &backend, const QString &path, const Json &data);

// The text at `key` of a document; empty when it has none.
QString storedText(const Json &doc, const char *key);

// The head of `school`, Hema Head, its approved administrator, with `email` and `password`; answers the uid.
QString makeSchoolHead(PersonLinkBackend &backend, const QString &email, const QString &password, const char *school = "S1");

// User Management's administrator of `school`, signed in as `uid`.
users::UserAdministrator schoolAdministrator(const QString &uid, const QString &school);

// The HR actor of the account `user` of S1 signed in as `role`, with that role's permissions.
hr::HrActorContext hrActorOf(const auth::AppUser &user, const QString &role);

} // namespace veltra::test
