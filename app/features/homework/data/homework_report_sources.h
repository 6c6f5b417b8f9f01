#pragma once

#include <memory>

namespace veltra::database {
class LocalDatabase;
}
namespace veltra::reporting {
class ReportDataSource;
}

namespace veltra::homework {

// Serves the report source "homework" from the local homework rows: per homework its id, school, title,
// class, subject and due date.
void registerHomeworkReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db);

} // namespace veltra::homework
