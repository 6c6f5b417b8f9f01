#pragma once

// Leave applications over any back end (the embedded one and the shared server): every role that may apply for
// leave, signed in on a desk of its own with its HR employee linked to its account, files an application through
// the HR repository its screen uses and reads back what it filed; an application for a colleague's employee is
// refused in the office's words.

namespace veltra::test {

class PersonLinkBackend;

// Runs the table with GoogleTest assertions (the back end as the person-link table has it).
void runLeaveApplicationTable(PersonLinkBackend &backend);

} // namespace veltra::test
