#include "features/fees/reports/fee_report_sources.h"

#include "core/database/local_database.h"
#include "core/reporting/report_data_source.h"
#include "features/fees/data/hybrid_fee_repository.h"
#include "features/fees/domain/fee_records.h"
#include "veltra/platform/record_catalogue.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

namespace veltra::fees {

namespace {

QCoro::Task<std::vector<Json>> feeReportPayloads(std::shared_ptr<database::LocalDatabase> db, QString schoolId,
                                                 FeeRows kind)
{
    database::LocalQuery query;
    query.schoolId = schoolId;
    query.filters.emplace_back(QStringLiteral("kind"), json::fromQString(HybridFeeRepository::entryOf(kind).rowKind));
    query.limit = std::numeric_limits<int>::max();
    std::vector<Json> rows = co_await db->query(database::LocalEntityType::fee, std::move(query));
    std::vector<Json> payloads;
    for (const Json &row : rows) {
        const auto payload = row.find("payload");
        payloads.push_back(payload != row.end() && payload->is_object() ? *payload : row);
    }
    co_return payloads;
}

QCoro::Task<std::vector<Json>> feeReportPayments(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    std::vector<Json> rows;
    for (const Json &payload : co_await feeReportPayloads(db, schoolId, FeeRows::payments)) {
        try {
            const FeePayment p = FeePayment::fromJson(payload);
            Json row = Json::object();
            row["id"] = json::fromQString(p.id);
            row["schoolId"] = json::fromQString(p.schoolId);
            row["studentId"] = json::fromQString(p.studentId);
            row["ledgerId"] = json::fromQString(p.ledgerId);
            row["amount"] = p.amount.rupees();
            row["status"] = "Paid";
            row["receiptNumber"] = json::fromQString(p.receiptNumber);
            row["paymentMode"] = json::fromQString(p.paymentMode);
            row["paymentDate"] = json::fromQString(toLocalIsoString(p.paymentDate));
            // The refunds beside the payment, and each as a row of its own day taking its amount off.
            row["refundedAmount"] = p.refundedAmount.rupees();
            rows.push_back(row);
            for (const FeePaymentRefund &refund : p.refunds) {
                Json back = row;
                back["id"] = json::fromQString(refund.refundId);
                back["amount"] = (Money() - refund.amount).rupees();
                back["refundedAmount"] = refund.amount.rupees();
                back["status"] = "Refunded";
                back["paymentDate"] = json::fromQString(toLocalIsoString(refund.refundedAt));
                rows.push_back(std::move(back));
            }
        } catch (const std::exception &) {
            continue;
        }
    }
    co_return rows;
}

QCoro::Task<std::vector<Json>> feeReportPending(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    std::vector<Json> rows;
    for (const Json &payload : co_await feeReportPayloads(db, schoolId, FeeRows::ledgers)) {
        try {
            const FeeLedger l = FeeLedger::fromJson(payload);
            if (!l.pendingAmount.isPositive()) {
                continue;
            }
            Json row = Json::object();
            row["id"] = json::fromQString(l.id);
            row["schoolId"] = json::fromQString(l.schoolId);
            row["studentId"] = json::fromQString(l.studentId);
            row["academicYear"] = json::fromQString(l.academicYear);
            row["amount"] = l.pendingAmount.rupees();
            row["totalAmount"] = l.totalAmount.rupees();
            row["paidAmount"] = l.paidAmount.rupees();
            row["status"] = json::fromQString(l.status);
            rows.push_back(std::move(row));
        } catch (const std::exception &) {
            continue;
        }
    }
    co_return rows;
}

} // namespace

void registerFeeReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)
{
    source.registerSource(QStringLiteral("fees"),
                          [db](QString schoolId) { return feeReportPayments(db, std::move(schoolId)); });
    source.registerSource(QStringLiteral("fees_pending"),
                          [db](QString schoolId) { return feeReportPending(db, std::move(schoolId)); });
}

} // namespace veltra::fees
