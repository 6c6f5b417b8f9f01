#pragma once

// Every role's create in every collection of the access-rule table, over any back end (the embedded one and the
// shared server): a desk signed in with the role creates a document through its checked store, as the program
// does, and the back end stores it exactly when the collection's rule allows that create, asked here with the
// documents the back end holds; nothing else decides it (no read of the new document that the role's rules do
// not allow, as an audit entry's writer may not read the trail back).

namespace veltra::test {

class PersonLinkBackend;

// Runs the table with GoogleTest assertions.
void runCreateTable(PersonLinkBackend &backend);

// Every role writing existing records of the school as each replacing writer ("restore", "seeding", "repair"),
// through its checked store: the back end stores the write exactly when the collection's rule allows the change
// and the writer is the role's own ("restore" the school's administrators and the operator, "seeding" the
// operator, "repair" nobody); a write past the writer's owners is refused as "permission-denied", naming the
// writer, and leaves the record as it was.
void runReplacingWriterTable(PersonLinkBackend &backend);

} // namespace veltra::test
