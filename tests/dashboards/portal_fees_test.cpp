// The fee pages of the portals over the embedded back end, signed in as a student, a parent and staff: each
// sees the ledger of their own family only, whatever the page is asked for.
#include "portals_test_support.h"

#include "features/fees/presentation/fee_screens.h"
#include "features/portals/presentation/family_portal_screens.h"

#include <QPushButton>

using namespace veltra;
using namespace veltra::test;

namespace {

class PortalFeesTest : public PortalsTest
{
protected:
    void SetUp() override
    {
        PortalsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        put(QStringLiteral("academic_years/ay1"),
            Json {{"schoolId", schoolId.toStdString()}, {"name", "2025-26"}, {"active", true}});
        putStudent(studentUid, QStringLiteral("Sara"), QStringLiteral("Member"), {}, {});
        putStudent(QStringLiteral("12"), QStringLiteral("Aarav"), QStringLiteral("Shah"), {}, {});
        putStudent(QStringLiteral("stu-x"), QStringLiteral("Xena"), QStringLiteral("Roy"), {}, {});
        put(QStringLiteral("parents/") + parentUid,
            Json {{"schoolId", schoolId.toStdString()}, {"userId", parentUid.toStdString()},
                  {"linkedStudentIds", Json::array({"12"})}});
        putLedger(studentUid, 5000, 2000);
        putLedger(QStringLiteral("12"), 8000, 8000);
        putLedger(QStringLiteral("stu-x"), 3000, 1000);
    }

    // A ledger of the year for the student with one payment of what is paid.
    void putLedger(const QString &student, double total, double paid)
    {
        const QString id = schoolId + QStringLiteral("_2025-26_") + student;
        put(QStringLiteral("fee_ledgers/") + id,
            Json {{"schoolId", schoolId.toStdString()}, {"studentId", student.toStdString()}, {"academicYear", "2025-26"},
                  {"feeStructureId", "fs1"}, {"totalAmount", total}, {"paidAmount", paid}, {"pendingAmount", total - paid},
                  {"discountApplied", 0}, {"fineApplied", 0}, {"status", paid >= total ? "Paid" : "Partial Payment"}});
        put(QStringLiteral("fee_payments/p-") + student,
            Json {{"schoolId", schoolId.toStdString()}, {"ledgerId", id.toStdString()}, {"studentId", student.toStdString()},
                  {"amount", paid}, {"paymentMode", "Cash"}, {"paymentDate", "2025-06-10T10:00:00.000"},
                  {"receiptNumber", ("R-" + student).toStdString()}, {"notes", ""}});
    }

    // The fee desk's ledger page as the composition root builds it, counting what was built.
    portals::PortalLedgerBuilder builder(providers::ProviderContainer &c)
    {
        return [this, &c](const QString &studentId) -> QWidget * {
            built << studentId;
            return new fees::StudentFeeLedgerScreen(c, studentId, {}, [this](const fees::FeeReceiptData &r) { receipt = r; });
        };
    }

    static fees::StudentFeeLedgerScreen *ledgerOf(portals::PortalFeeLedgerHost *host)
    {
        return qobject_cast<fees::StudentFeeLedgerScreen *>(host->ledger());
    }

    // Waits until the ledger page has answered (figures, no ledger or an error).
    bool answered(fees::StudentFeeLedgerScreen *page)
    {
        return waitUntil([&] { return !page->summaryText().trimmed().isEmpty(); }, 10000);
    }

    QStringList built;
    std::optional<fees::FeeReceiptData> receipt;
};

} // namespace

TEST_F(PortalFeesTest, StudentSeesTheirOwnLedgerAndReceipts)
{
    auto &c = signInEmail(studentEmail, kPassword);
    std::unique_ptr<portals::PortalFeeLedgerHost> host(portals::makeStudentPortalFeesScreen(c, builder(c)));
    EXPECT_EQ(host->objectName(), QStringLiteral("StudentPortalFeesScreen"));
    ASSERT_EQ(host->state(), QStringLiteral("ledger"));
    EXPECT_EQ(built, QStringList {studentUid});
    auto *page = ledgerOf(host.get());
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return page->paymentList().size() == 1; }, 10000)) << page->summaryText().toStdString();
    EXPECT_EQ(page->summaryText(), QString::fromUtf8("Status: Partial Payment\nTotal Amount: \u20b95,000.00\n"
                                                     "Paid Amount: \u20b92,000.00\nPending Amount: \u20b93,000.00"));
    EXPECT_EQ(page->paymentList().front().receiptNumber, QStringLiteral("R-") + studentUid);
    ASSERT_TRUE(waitUntil([&] { return host->studentName() == QLatin1String("Sara Member"); }, 10000))
        << host->studentName().toStdString();
    // Payments are the desk's: the student has no "Record Payment".
    auto *record = page->findChild<QPushButton *>(QStringLiteral("feeLedgerRecord"));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isHidden());

    // The receipt names the student and not the student as its collector.
    page->openReceipt(0);
    ASSERT_TRUE(waitUntil([&] { return receipt.has_value(); }, 10000));
    EXPECT_EQ(receipt->studentName, QStringLiteral("Sara Member"));
    EXPECT_EQ(receipt->receiptNumber, QStringLiteral("R-") + studentUid);
    EXPECT_EQ(receipt->collectedBy, QStringLiteral("-"));

    // Another student's ledger, asked for directly, is not read: the back end lets none through.
    fees::StudentFeeLedgerScreen other(c, QStringLiteral("stu-x"), {}, {});
    ASSERT_TRUE(answered(&other));
    EXPECT_EQ(other.summaryText().trimmed(), QStringLiteral("No fee ledger assigned."));
    EXPECT_TRUE(other.paymentList().empty());
}

TEST_F(PortalFeesTest, ParentOpensOnlyALinkedChildsLedger)
{
    auto &c = signInEmail(parentEmail, kPassword);
    std::unique_ptr<portals::PortalFeeLedgerHost> linked(portals::makeParentPortalFeeLedgerScreen(c, QStringLiteral("12"), builder(c)));
    ASSERT_TRUE(waitUntil([&] { return linked->state() == QLatin1String("ledger"); }, 10000)) << linked->stateText().toStdString();
    auto *page = ledgerOf(linked.get());
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return page->paymentList().size() == 1; }, 10000)) << page->summaryText().toStdString();
    EXPECT_TRUE(page->summaryText().startsWith(QStringLiteral("Status: Paid\nTotal Amount: ")));
    ASSERT_TRUE(waitUntil([&] { return linked->studentName() == QLatin1String("Aarav Shah"); }, 10000))
        << linked->studentName().toStdString();

    // Another family's child, and a child of no one: refused before any ledger is read.
    for (const QString &child : {QStringLiteral("stu-x"), QString(), studentUid}) {
        std::unique_ptr<portals::PortalFeeLedgerHost> refused(portals::makeParentPortalFeeLedgerScreen(c, child, builder(c)));
        ASSERT_TRUE(waitUntil([&] { return refused->state() == QLatin1String("message"); }, 10000)) << child.toStdString();
        EXPECT_EQ(refused->stateText(), QStringLiteral("Permission denied: this child is not linked to your account."));
        EXPECT_EQ(refused->ledger(), nullptr);
    }
    EXPECT_EQ(built, QStringList {QStringLiteral("12")});

    // The fee desk's page for that child, reached some other way, finds nothing: the back end refuses it.
    fees::StudentFeeLedgerScreen other(c, QStringLiteral("stu-x"), {}, {});
    ASSERT_TRUE(answered(&other));
    EXPECT_EQ(other.summaryText().trimmed(), QStringLiteral("No fee ledger assigned."));
}

TEST_F(PortalFeesTest, StaffWithoutTheFeeDeskReadNoLedgerAndTheDeskReadsAny)
{
    // A receptionist has no fee permission: the ledger page says so and shows no figures.
    auto &receptionist = signIn(HrRole::receptionist);
    fees::StudentFeeLedgerScreen denied(receptionist, QStringLiteral("12"), {}, {});
    ASSERT_TRUE(answered(&denied));
    EXPECT_TRUE(denied.summaryText().startsWith(QStringLiteral("Error: permission-denied"))) << denied.summaryText().toStdString();
    // A receptionist's own fee page has no student behind it.
    std::unique_ptr<portals::PortalFeeLedgerHost> parentPage(
        portals::makeParentPortalFeeLedgerScreen(receptionist, QStringLiteral("12"), builder(receptionist)));
    ASSERT_TRUE(waitUntil([&] { return parentPage->state() == QLatin1String("message")
                                       || parentPage->state() == QLatin1String("error"); }, 10000))
        << parentPage->stateText().toStdString();
    EXPECT_EQ(parentPage->ledger(), nullptr);
    EXPECT_TRUE(built.isEmpty());

    // The accountant reads any student's ledger of the school and records payments.
    auto &accountant = signIn(HrRole::accountant);
    fees::StudentFeeLedgerScreen desk(accountant, QStringLiteral("stu-x"), {}, {});
    ASSERT_TRUE(waitUntil([&] { return desk.paymentList().size() == 1; }, 10000)) << desk.summaryText().toStdString();
    EXPECT_TRUE(desk.summaryText().startsWith(QStringLiteral("Status: Partial Payment")));
    auto *record = desk.findChild<QPushButton *>(QStringLiteral("feeLedgerRecord"));
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->isHidden());
}

TEST_F(PortalFeesTest, SignedOutStudentPageSaysSo)
{
    auto &c = signInEmail(studentEmail, kPassword);
    std::unique_ptr<portals::PortalFeeLedgerHost> host(portals::makeStudentPortalFeesScreen(c, builder(c)));
    ASSERT_EQ(host->state(), QStringLiteral("ledger"));
    QCoro::waitFor(c.read(auth::authProvider.notifier()).signOut());
    ASSERT_TRUE(waitUntil([&] { return host->state() == QLatin1String("message"); }, 10000));
    EXPECT_EQ(host->stateText(), QStringLiteral("Not logged in"));
    EXPECT_EQ(host->ledger(), nullptr);
}
