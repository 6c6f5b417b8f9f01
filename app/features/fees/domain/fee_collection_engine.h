#pragma once

#include "features/fees/domain/fee_records.h"
#include "veltra/foundation/deployment_settings.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The pure rules of fee collection: which payments are acceptable, how a payment, a discount or a fine
// changes a ledger, what a concession and a late fee come to, and how receipt numbers are written. Amounts
// are whole paise: an amount read from a rupee number is rounded once, half away from zero, so a ledger
// never carries a fraction of a paisa.
namespace veltra::fees {

// The late-fee policy: a flat charge once the grace days have passed, plus a percent of the base per whole
// day past them.
struct LateFeeRule
{
    int graceDays = 7;
    Money flatAmount = Money::fromPaise(5000);
    double dailyPercent = 0.1;
};

class FeeCollectionEngine
{
public:
    // "Amount must be positive", "Amount is above the limit of <ceiling> per payment", "Unsupported payment
    // mode: <mode as given>", or nothing.
    std::optional<QString> validatePayment(Money amount, const QString &paymentMode) const;
    // The amount alone: "Amount must be positive", "Amount is above the limit of <ceiling> per payment", or
    // nothing. Every path that stores a payment asks it.
    std::optional<QString> validateAmount(Money amount) const;

    // The ledger with the amount added to what was paid.
    FeeLedger applyPaymentToLedger(const FeeLedger &ledger, Money amount) const;
    // The ledger with `totalDiscount` as its whole discount.
    FeeLedger applyDiscount(const FeeLedger &ledger, Money totalDiscount) const;
    // The ledger with `totalFine` as its whole fine.
    FeeLedger applyFine(const FeeLedger &ledger, Money totalFine) const;
    // Pending (total − discount + fine − paid, never below 0) and status of a ledger's amounts.
    FeeLedger withStatus(FeeLedger ledger) const;

    // The base times the percent (limited to 0..100), rounded to paise.
    Money applyConcession(Money base, double percent) const;
    // Nothing within the grace days after the due date; then the flat amount plus the daily percent of the
    // base per whole day past the grace days.
    Money calculateLateFee(const QDateTime &dueDate, Money base, const QDateTime &now) const;
    // "FEE-" yyyyMMdd "-" and the sequence with at least four digits.
    static QString generateReceiptNumber(const QDate &date, qint64 sequence);

    LateFeeRule rule;
    // The most one payment may carry.
    Money paymentCeiling = DeploymentSettings::paymentCeiling();
};

} // namespace veltra::fees
