#pragma once

#include <memory>

namespace veltra::database {
class LocalDatabase;
}
namespace veltra::reporting {
class ReportDataSource;
}

namespace veltra::examinations {

// Serves the report source "results" from the local copies of report cards (the rows of the table
// `result` without a "kind"), never from examination or mark rows: per card its id, school, examId,
// studentId, classId, sectionId, totalMarksObtained, marks, percentage, finalGrade, grade, rank,
// passFailStatus and promotionStatus.
void registerReportCardReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db);

} // namespace veltra::examinations
