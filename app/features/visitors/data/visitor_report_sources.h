#pragma once

#include <memory>

namespace veltra::database {
class LocalDatabase;
}
namespace veltra::reporting {
class ReportDataSource;
}

namespace veltra::visitors {

// Serves "visitors" from the device's copy of the school's registers: one row per visitor entry ("record"
// "visitor"), gate pass ("gatePass") and staff exit ("staffExit"), with the record's own fields and "name"
// the visitor, student or staff member.
void registerVisitorReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db);

} // namespace veltra::visitors
