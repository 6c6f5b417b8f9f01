#pragma once

#include <memory>

namespace veltra::database {
class LocalDatabase;
}
namespace veltra::reporting {
class ReportDataSource;
}

namespace veltra::library {

// Serves "library" from the device's copy of the school's books and loans: one row per book ("record"
// "book", "name" its title) and per loan ("record" "loan", "name" the book title), each with the record's
// own fields.
void registerLibraryReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db);

} // namespace veltra::library
