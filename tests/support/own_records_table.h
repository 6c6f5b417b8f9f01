#pragma once

// A person's own pages over any back end (the embedded one and the shared server): a teacher and every role of the
// school's staff (receptionist, librarian, transport and inventory managers, accountant, HR manager) joined to the
// records the office made (as "Link and approve" joins them), and a teacher whose record was made from her account. The office marks their days and a colleague's, files leave, makes payslips and assigns
// tasks; each of them, signed in on a desk of her own, reads through the services her screens use her own days,
// leave, payslips and tasks and no colleague's.

namespace veltra::test {

class PersonLinkBackend;

// Runs the table with GoogleTest assertions (the back end as the person-link table has it).
void runOwnRecordsTable(PersonLinkBackend &backend);

} // namespace veltra::test
