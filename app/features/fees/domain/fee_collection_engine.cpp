/*
 * Checks payments and works out ledger amounts, storing nothing. Each ledger change copies the
 * ledger it is given, sets one amount and passes the copy through withStatus, which derives the
 * pending amount and status afresh. The late-fee rule and payment ceiling come from the object,
 * while the current time and receipt sequence come from the caller.
 */
#include "features/fees/domain/fee_collection_engine.h"

#include "core/utils/money_format.h"
#include "veltra/foundation/number_text.h"

#include <QDate>

#include <algorithm>

namespace veltra::fees {

std::optional<QString> FeeCollectionEngine::validateAmount(Money amount) const
{
    if (!amount.isPositive()) {
        return QStringLiteral("Amount must be positive");
    }
    // The ceiling itself still passes; only an amount above it is refused.
    if (amount > paymentCeiling) {
        return QStringLiteral("Amount is above the limit of ") + utils::inrCurrency(paymentCeiling) + QStringLiteral(" per payment");
    }
    return std::nullopt;
}

std::optional<QString> FeeCollectionEngine::validatePayment(Money amount, const QString &paymentMode) const
{
    if (auto invalid = validateAmount(amount)) {
        return invalid;
    }
    static const QStringList kModes {QStringLiteral("cash"), QStringLiteral("cheque"), QStringLiteral("bank transfer"),
                                     QStringLiteral("bank_transfer"), QStringLiteral("upi"), QStringLiteral("neft"),
                                     QStringLiteral("rtgs"), QStringLiteral("card")};
    // Trimming and lower-casing serve the comparison alone, so " UPI " passes and the caller's
    // text stays unchanged.
    if (!kModes.contains(paymentMode.trimmed().toLower())) {
        return QStringLiteral("Unsupported payment mode: ") + paymentMode;
    }
    return std::nullopt;
}

FeeLedger FeeCollectionEngine::withStatus(FeeLedger ledger) const
{
    // Total 1000, discount 100, fine 50 and paid 400 leave 550 pending; with 1000 paid the raw
    // figure is -50 and pending becomes 0.
    const Money raw = ledger.totalAmount - ledger.discountApplied + ledger.fineApplied - ledger.paidAmount;
    ledger.pendingAmount = raw.isNegative() ? Money() : raw;
    const bool paid = ledger.paidAmount.isPositive();
    // Paid status needs money received: a ledger fully covered by a discount has nothing pending
    // but keeps the pending status.
    if (paid && !ledger.pendingAmount.isPositive()) {
        ledger.status = QString::fromLatin1(kLedgerPaid);
    } else if (paid) {
        ledger.status = QString::fromLatin1(kLedgerPartial);
    } else {
        ledger.status = QString::fromLatin1(kLedgerPending);
    }
    return ledger;
}

FeeLedger FeeCollectionEngine::applyPaymentToLedger(const FeeLedger &ledger, Money amount) const
{
    FeeLedger next = ledger;
    next.paidAmount = ledger.paidAmount + amount;
    return withStatus(std::move(next));
}

FeeLedger FeeCollectionEngine::applyDiscount(const FeeLedger &ledger, Money totalDiscount) const
{
    FeeLedger next = ledger;
    next.discountApplied = totalDiscount;
    return withStatus(std::move(next));
}

FeeLedger FeeCollectionEngine::applyFine(const FeeLedger &ledger, Money totalFine) const
{
    FeeLedger next = ledger;
    next.fineApplied = totalFine;
    return withStatus(std::move(next));
}

Money FeeCollectionEngine::applyConcession(Money base, double percent) const
{
    if (percent < 0) {
        return Money();
    }
    const double limited = std::min(percent, 100.0);
    return Money::fromPaise(roundToInt(double(base.paise()) * limited / 100.0));
}

Money FeeCollectionEngine::calculateLateFee(const QDateTime &dueDate, Money base, const QDateTime &now) const
{
    // Widening to qint64 before multiplying matters: 25 days in milliseconds no longer fit a
    // 32-bit int.
    const QDateTime graceEnd = dueDate.addMSecs(qint64(rule.graceDays) * 24 * 3600 * 1000);
    if (now <= graceEnd) {
        return Money();
    }
    // Division drops the part day, so the first hours past grace cost only the flat amount. With
    // the default rule and a base of 1000000 paise, three whole days give 5000 + 3000 = 8000
    // paise.
    const qint64 days = graceEnd.msecsTo(now) / (24LL * 3600 * 1000);
    return rule.flatAmount
        + Money::fromPaise(roundToInt(double(base.paise()) * rule.dailyPercent / 100.0 * double(days)));
}

QString FeeCollectionEngine::generateReceiptNumber(const QDate &date, qint64 sequence)
{
    // Sequence 42 on 5 March 2025 gives FEE-20250305-0042; a longer sequence is not cut.
    return QStringLiteral("FEE-%1%2%3-%4")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(sequence, 4, 10, QLatin1Char('0'));
}

} // namespace veltra::fees
