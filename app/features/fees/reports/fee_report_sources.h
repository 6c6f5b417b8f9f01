#pragma once

#include <memory>

namespace veltra::database {
class LocalDatabase;
}
namespace veltra::reporting {
class ReportDataSource;
}

namespace veltra::fees {

// Serves the fee reports from the local fee table: "fees" lists the school's payments ("id", "studentId",
// "ledgerId", "amount", "status" "Paid", "receiptNumber", "paymentMode", "paymentDate"); "fees_pending" the
// ledgers with something pending ("Pending" and "Partial Payment" alike): "id", "studentId",
// "academicYear", "amount" (the pending rupees), "totalAmount", "paidAmount", "status".
void registerFeeReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db);

} // namespace veltra::fees
