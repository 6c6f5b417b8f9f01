#pragma once

// How an account becomes a family's parent, as one table over any back end (the embedded one and the shared
// server): through the approval of a sign-up, the office's parent form and User Management, each tried by an
// account that knows the family's mobile and the child's name, only the child's name, only the admission
// number, or that proved the address on a family record that names another account. None of them joins the
// account to the family's record or links it the child; the child's own parent still reads the child.

#include "support/person_link_table.h"

namespace veltra::test {

// Runs the table with GoogleTest assertions (the backend's school is the person-link table's "S1").
void runParentLinkTable(PersonLinkBackend &backend);

// An administrator of another school makes an account with the address on a family record of this school in
// User Management (its office's word for the address), removes its profile and lets it apply here as the
// family's father: its sign-up is refused without the code; an application past the rules (as an earlier
// release let it) is not offered the family record, its approval joins none and the account reads no child.
// The address's owner signs up with the code the address receives.
void runOtherSchoolsWordTable(PersonLinkBackend &backend);

// Links an earlier release made (written here past the rules), at the back end's first start after the upgrade:
// a family record joined to an account whose proved address is neither the father's nor the mother's e-mail (a
// typed mobile, name or admission number made it) is listed to the school's administrators with its children,
// and so is a link of an account that wrote another address into its profile where the record holds neither
// address, or holds an address the identity never proved; only the link the written address made is undone.
// On the "Links to Review" screen the office undoes one (the account no longer reads the child) and keeps another.
void runLinkReviewTable(PersonLinkBackend &backend);

// The identity answers the proved addresses of a page of accounts at a time and refuses more; the link asks
// page by page.
void runProvedEmailsPageTable(PersonLinkBackend &backend);

} // namespace veltra::test
