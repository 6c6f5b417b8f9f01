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

} // namespace veltra::test
