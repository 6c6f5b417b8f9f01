#pragma once

// Who an account is, as the identity of either back end (the embedded one and the shared server) decides it:
// Google's word, the office's account, the administrators who may make one, and an administrator's save over
// another's change. Each runs with GoogleTest assertions.

namespace veltra::test {

class PersonLinkBackend;

// An account that never proved its address (a stranger's sign-up; an account another school's office made and
// keeps a profile on, its one-time password in the stranger's hands) meets the address's owner signing in with
// Google, and the desk taking that sign-in back: the stranger's password session then writes no sign-up
// profile, and the owner signs up with the address.
void runGoogleClaimTable(PersonLinkBackend &backend);

// The back end's decision on who makes an account for a school (the operator for any school, an approved
// administrator for her own): another school's administrator, a teacher, a pending administrator and a
// deactivated one are refused, and leave neither an account nor the office's word for its address.
void runSchoolAccountMakersTable(PersonLinkBackend &backend);

// An account User Management makes is never found without its profile: the purge of unproved accounts and a
// sign-up of the same address, run the moment the back end has made the account, leave the office's account
// with its one-time password.
void runOfficeAccountWithItsProfileTable(PersonLinkBackend &backend);

// Two administrators of one school on one account: a save from a form opened before the other's change writes
// only what that form changed; the same field changed on both is refused with the other value.
void runUserFormOverAnotherSaveTable(PersonLinkBackend &backend);

} // namespace veltra::test
