#pragma once

#include <memory>

namespace veltra::reporting {
class ReportDataSource;
}
namespace veltra::database {
class LocalDatabase;
}

namespace veltra::campus {

// Serves the report sources "inventory" (the school's stock items) and "transport" (its routes) from the
// local store, one row per record of the requested school.
void registerCampusReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db);

} // namespace veltra::campus
