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

} // namespace veltra::test
