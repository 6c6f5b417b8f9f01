// The pure rules of fee collection, in paise.
#include "features/fees/domain/fee_collection_engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDate>

using namespace veltra;
using namespace veltra::fees;

namespace {

Money rupees(double amount)
{
    return Money::fromRupees(amount);
}

// The pending amount and status are not set by hand: withStatus runs last, once the four figures
// it works from are in place.
FeeLedger engineLedger(double total, double paid = 0, double discount = 0, double fine = 0)
{
    FeeLedger ledger;
    ledger.id = QStringLiteral("L1");
    ledger.schoolId = QStringLiteral("s1");
    ledger.studentId = QStringLiteral("st1");
    ledger.academicYear = QStringLiteral("2025-2026");
    ledger.feeStructureId = QStringLiteral("fs1");
    ledger.totalAmount = rupees(total);
    ledger.paidAmount = rupees(paid);
    ledger.discountApplied = rupees(discount);
    ledger.fineApplied = rupees(fine);
    return FeeCollectionEngine().withStatus(ledger);
}

} // namespace

TEST(FeeEngineTest, PaymentsMoveTheLedgerThroughItsStatuses)
{
    const FeeCollectionEngine engine;
    struct Case
    {
        const char *name;
        FeeLedger ledger;
        double pay;
        qint64 pendingPaise;
        const char *status;
    };
    // Each case pays once into a fresh ledger. With discount and fine, 2000 - 300 + 50 leaves 1750
    // to pay, so 1000 paid leaves 750.00, or 75000 paise. Paying 2500 on 2000 leaves nothing
    // pending rather than -500.
    const Case cases[] = {
        {"part", engineLedger(2000), 500, 150000, kLedgerPartial},
        {"all", engineLedger(2000), 2000, 0, kLedgerPaid},
        {"over", engineLedger(2000), 2500, 0, kLedgerPaid},
        // 1000.005 is stored a little below the half paisa: it reads as 1000.00, so paying 1000 settles it.
        {"half paisa due", engineLedger(1000.005), 1000, 0, kLedgerPaid},
        {"one paisa due", engineLedger(1000.01), 1000, 1, kLedgerPartial},
        {"discount and fine", engineLedger(2000, 0, 300, 50), 1000, 75000, kLedgerPartial},
    };
    for (const Case &c : cases) {
        const FeeLedger next = engine.applyPaymentToLedger(c.ledger, rupees(c.pay));
        EXPECT_EQ(next.pendingAmount.paise(), c.pendingPaise) << c.name;
        EXPECT_EQ(next.status, QString::fromLatin1(c.status)) << c.name;
        // A payment must not rewrite what was charged, only what is still pending.
        EXPECT_EQ(next.totalAmount, c.ledger.totalAmount) << c.name;
    }
    // A discount or fine beyond the total with nothing paid: nothing pending, still "Pending".
    const FeeLedger generous = engine.applyDiscount(engineLedger(1000), rupees(1500));
    EXPECT_TRUE(generous.pendingAmount.isZero());
    EXPECT_EQ(generous.status, QString::fromLatin1(kLedgerPending));
    // A fine adds to what is still due on a partly paid fee: 1000 + 100 - 400 = 700.
    EXPECT_EQ(engine.applyFine(engineLedger(1000, 400), rupees(100)).pendingAmount, rupees(700));
}

TEST(FeeEngineTest, ValidatesAmountBeforeMode)
{
    const FeeCollectionEngine engine;
    // The mode is one the engine does not take either, as the check on "Online" below shows, so
    // getting the amount's message proves that the amount is looked at first.
    EXPECT_EQ(engine.validatePayment(Money(), QStringLiteral("online")), QStringLiteral("Amount must be positive"));
    EXPECT_EQ(engine.validatePayment(rupees(-1), QStringLiteral("cash")), QStringLiteral("Amount must be positive"));
    EXPECT_EQ(engine.validatePayment(rupees(10), QStringLiteral("Online")), QStringLiteral("Unsupported payment mode: Online"));
    // An accepted payment gives back no message. Letter case, spaces around the name, and a space
    // or an underscore between its words make no difference.
    for (const char *mode : {" UPI ", "Bank Transfer", "bank_transfer", "Cash", "cheque", "NEFT", "rtgs", "Card"}) {
        EXPECT_FALSE(engine.validatePayment(rupees(10), QString::fromLatin1(mode))) << mode;
    }
}

TEST(FeeEngineTest, AmountsAboveTheCeilingAreRefusedWithTheFigureNamed)
{
    FeeCollectionEngine engine;
    engine.paymentCeiling = rupees(100000);
    const QString refusal = QString::fromUtf8("Amount is above the limit of \u20b91,00,000.00 per payment");
    // The limit itself is accepted and one paisa more is refused. 1e17 rupees is 1e19 paise, more
    // than a signed 64-bit integer holds, so the huge amounts check that nothing wraps round to a
    // small or negative figure: that would be accepted, or refused with the message for amounts
    // that are not positive.
    const struct
    {
        double amount;
        bool accepted;
    } cases[] = {{100000, true}, {100000.01, false}, {1e17, false}, {5e16, false}, {1e30, false}, {0.01, true}};
    for (const auto &c : cases) {
        const auto refused = engine.validatePayment(rupees(c.amount), QStringLiteral("cash"));
        EXPECT_EQ(!refused, c.accepted) << c.amount;
        if (refused) {
            EXPECT_EQ(*refused, refusal) << c.amount;
        }
    }
    // The deployment's figure by default.
    EXPECT_EQ(FeeCollectionEngine().paymentCeiling, DeploymentSettings::paymentCeiling());
    // An engine made after the variable changes takes the new figure, in rupees, so the setting is
    // not kept from an earlier read. The variable has to be removed again, or later tests in this
    // process would run with a limit of 5000.
    qputenv("VELTRA_PAYMENT_CEILING", "5000");
    EXPECT_EQ(FeeCollectionEngine().paymentCeiling, rupees(5000));
    qunsetenv("VELTRA_PAYMENT_CEILING");
    EXPECT_EQ(DeploymentSettings::paymentCeiling(), rupees(10000000));
}

TEST(FeeEngineTest, ConcessionsAndLateFeesInPaise)
{
    const FeeCollectionEngine engine;
    EXPECT_EQ(engine.applyConcession(rupees(3333), 12.5).paise(), 41663); // 416.625 rounds up
    // The percentage is held between 0 and 100: 150 gives away the whole fee and no more, and -5
    // gives nothing instead of adding to the fee.
    EXPECT_EQ(engine.applyConcession(rupees(2000), 150), rupees(2000));
    EXPECT_TRUE(engine.applyConcession(rupees(2000), -5).isZero());
    EXPECT_EQ(engine.applyConcession(rupees(25000), 10), rupees(2500));

    // The moment is passed in, so the late fees do not depend on when the test runs.
    const QDateTime now(QDate(2025, 3, 20), QTime(12, 0));
    const qint64 hour = 3600;
    EXPECT_EQ(engine.calculateLateFee(now.addSecs(-(17 * 24 + 1) * hour), rupees(10000), now), rupees(150));
    EXPECT_TRUE(engine.calculateLateFee(now.addSecs(-6 * 24 * hour), rupees(10000), now).isZero());
    // Exactly seven days late still costs nothing, while one hour more, on the next line, costs 50
    // on a fee of 10000.
    EXPECT_TRUE(engine.calculateLateFee(now.addSecs(-7 * 24 * hour), rupees(10000), now).isZero());
    EXPECT_EQ(engine.calculateLateFee(now.addSecs(-(7 * 24 + 1) * hour), rupees(10000), now), rupees(50));
}

TEST(FeeEngineTest, ReceiptNumbers)
{
    EXPECT_EQ(FeeCollectionEngine::generateReceiptNumber(QDate(2025, 3, 5), 7), QStringLiteral("FEE-20250305-0007"));
    // The sequence is padded to at least four digits but never cut, so numbers past 9999 stay
    // distinct.
    EXPECT_EQ(FeeCollectionEngine::generateReceiptNumber(QDate(2025, 3, 5), 12345), QStringLiteral("FEE-20250305-12345"));
}

TEST(FeeEngineTest, RecordsReadAnyNumberAndRefuseMissingFields)
{
    Json stored = engineLedger(2000).toJson();
    // Whole numbers replace the amounts here, since a stored amount may come back as an integer or
    // as a fraction.
    stored["totalAmount"] = 2000;
    stored["paidAmount"] = 500;
    const FeeLedger read = FeeLedger::fromJson(stored);
    EXPECT_EQ(read.totalAmount, rupees(2000));
    EXPECT_EQ(read.paidAmount, rupees(500));
    stored.erase("status");
    EXPECT_THROW(FeeLedger::fromJson(stored), std::invalid_argument);
    // This starts from a fresh record because the one above has lost its status and would throw
    // for that reason. An amount stored as text is refused, not converted.
    Json wrong = engineLedger(2000).toJson();
    wrong["paidAmount"] = "500";
    EXPECT_THROW(FeeLedger::fromJson(wrong), std::invalid_argument);
}
