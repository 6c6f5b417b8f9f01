// The fee desk's collections through the access rules, role by role, and a collection made through the
// checked store as the program makes it.
#include "../access/access_test_support.h"

#include "core/enterprise/audit_logger.h"
#include "features/analytics/data/dashboard_data.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/domain/fee_collection_engine.h"
#include "features/payments/data/payment_service.h"
#include "support/await_task.h"
#include "veltra/foundation/clock.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

// The tests for keepers, families and other staff loop over this list, and SetUp seeds three
// documents in each collection named here. A collection added to it is therefore seeded and
// checked for those roles at once, and must follow the same rules for school and student as the
// rest.
const char *const kFeeCollections[] = {"fee_receipts", "fee_concessions", "fee_late_fees", "fee_refunds",
                                       "payment_transactions"};

// Two ways into the data are used side by side. Seeds go in through put, and reads that check what
// was stored use raw, while whatever a role attempts goes through store, where the signed-in
// profile decides the outcome.
class FeeAccessTest : public test::AccessTest
{
protected:
    // Kid1's ledger of 2025-2026 in school S1, of `total`, stored as the office raised it.
    fees::FeeLedger putKid1sLedger(Money total)
    {
        // Builds the ledger field by field, lets the engine set its status, stores it and hands
        // back the same value, so the caller's copy and the stored one start equal. The id is made
        // of school, year and student, and is also the document's id under fee_ledgers.
        fees::FeeLedger ledger;
        ledger.id = QStringLiteral("S1_2025-2026_kid1");
        ledger.schoolId = QStringLiteral("S1");
        ledger.studentId = QStringLiteral("kid1");
        ledger.academicYear = QStringLiteral("2025-2026");
        ledger.feeStructureId = QStringLiteral("fs1");
        ledger.totalAmount = total;
        // Has to follow the assignment of the total: the engine works on the ledger as it stands,
        // and its result replaces the local copy before it is stored.
        ledger = fees::FeeCollectionEngine().withStatus(ledger);
        put(QStringLiteral("fee_ledgers/") + ledger.id, ledger.toJson());
        return ledger;
    }

    void SetUp() override
    {
        // The base fixture comes first, because the seeds below go through its helpers.
        test::AccessTest::SetUp();
        for (const char *school : {"S1", "S2"}) {
            put(QStringLiteral("schools/") + school, Json {{"active", true}, {"tenantId", std::string("T") + school}});
        }
        // The userId "student" is the word that as() passes to signInAs for that role, and
        // "parent" on prec1 works the same way. These matching words tie a signed-in family member
        // to kid1; changing one side alone would break the family tests.
        put(QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"userId", "student"}});
        // A child of the same school with no link to the seeded student or parent. A family
        // refused kid2's records is therefore refused for the child, not for the school.
        put(QStringLiteral("students/kid2"), Json {{"schoolId", "S1"}});
        put(QStringLiteral("parents/prec1"), Json {{"schoolId", "S1"}, {"userId", "parent"}, {"linkedStudentIds", {"kid1"}}});
        // Each collection gets the same three cases: "own" belongs to kid1, "other" to kid2 of the
        // same school, and "far" to school S2. Keepers of S1 should reach the first two, the
        // family only the first.
        for (const char *collection : kFeeCollections) {
            const QString c = QString::fromLatin1(collection);
            put(c + QStringLiteral("/own"), Json {{"schoolId", "S1"}, {"studentId", "kid1"}});
            put(c + QStringLiteral("/other"), Json {{"schoolId", "S1"}, {"studentId", "kid2"}});
            put(c + QStringLiteral("/far"), Json {{"schoolId", "S2"}, {"studentId", "x"}});
        }
        // The day's counter starts at 3, so the first collection made on 5 March 2025 in S1 takes
        // number 4. The receipt numbers expected further down depend on this.
        put(QStringLiteral("fee_receipt_sequences/S1_20250305"), Json {{"schoolId", "S1"}, {"seq", 3}});
        put(QStringLiteral("payment_config/S1"), Json {{"razorpayEnabled", false}});
    }

    // Signs in under the role's own name, with an approved profile in S1. School and approval are
    // equal for all roles, so a difference in outcome comes from the role or from the records
    // linked to it.
    void as(const char *role)
    {
        Json profile {{"role", role}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
        if (std::string(role) == "parent") {
            // A parent reaches children through the parent record: the profile names prec1, whose
            // linkedStudentIds holds kid1. The student needs no such field, since students/kid1
            // carries the userId.
            profile["parentRecordId"] = "prec1";
        }
        signInAs(QString::fromLatin1(role), profile);
    }
    // Any answer counts as permission and any error as refusal. The snapshot's exists flag is not
    // looked at, so a true result does not prove that a document is stored.
    bool canGet(const QString &path) { return wait(store->get(path)).has_value(); }
    // A successful write stays in the store for the rest of the test, so a later role in the same
    // loop may be replacing a document rather than creating it.
    bool canSet(const QString &path, Json data) { return writeAsRead(path, std::move(data)).has_value(); }
};

} // namespace

TEST_F(FeeAccessTest, KeepersReadAndWriteTheDesksRecordsOfTheirSchool)
{
    for (const char *role : {"accountant", "schooladmin", "principal"}) {
        as(role);
        for (const char *collection : kFeeCollections) {
            const QString c = QString::fromLatin1(collection);
            EXPECT_TRUE(canGet(c + QStringLiteral("/own"))) << role << collection;
            EXPECT_TRUE(canGet(c + QStringLiteral("/other"))) << role << collection;
            EXPECT_FALSE(canGet(c + QStringLiteral("/far"))) << role << collection;
            // The accountant creates "new"; the school admin and the principal, coming later in
            // the loop, write over it. Both creating and replacing are covered this way.
            EXPECT_TRUE(canSet(c + QStringLiteral("/new"), Json {{"schoolId", "S1"}, {"studentId", "kid2"}})) << role << collection;
            // The school inside the written data decides here, as the path itself says nothing of
            // S2. The refused write leaves no document, so each role attempts a creation.
            EXPECT_FALSE(canSet(c + QStringLiteral("/new2"), Json {{"schoolId", "S2"}, {"studentId", "x"}})) << role << collection;
        }
        // Uses the day after the seeded counter, so the first role starts a new counter, as the
        // first collection of a day would.
        EXPECT_TRUE(canSet(QStringLiteral("fee_receipt_sequences/S1_20250306"), Json {{"schoolId", "S1"}, {"seq", 1}})) << role;
    }
    // The gateway settings are the administrators'.
    as("schooladmin");
    EXPECT_TRUE(canGet(QStringLiteral("payment_config/S1")));
    // Stored settings are changed from the version read.
    const auto changeSettings = [&](const QString &path) {
        // Any failure of the change reads as false, so the checks below tell acceptance from
        // refusal but not the reason for it.
        return wait(heldChange(path, Json {{"razorpayEnabled", true}}, false)).has_value();
    };
    EXPECT_TRUE(changeSettings(QStringLiteral("payment_config/S1")));
    EXPECT_FALSE(changeSettings(QStringLiteral("payment_config/S2")));
    // The fee desk reads them (references to secrets only) to take orders, and never writes them.
    as("accountant");
    EXPECT_TRUE(canGet(QStringLiteral("payment_config/S1")));
    EXPECT_FALSE(canGet(QStringLiteral("payment_config/S2")));
    // The same change to the same document that the school admin was just allowed to make, so the
    // role is what differs.
    EXPECT_FALSE(changeSettings(QStringLiteral("payment_config/S1")));
}

TEST_F(FeeAccessTest, AnOrderKeepsItsAmountAndCurrencyOnceTheGatewayHoldsIt)
{
    // The two payments share school, student, amount and currency. "ordered" also carries a
    // providerOrderId and is pending, while "draft" has no order yet, and its amount may still
    // change.
    put(QStringLiteral("payment_transactions/ordered"),
        Json {{"schoolId", "S1"}, {"studentId", "kid1"}, {"amount", 400}, {"currency", "INR"}, {"providerOrderId", "order_1"},
              {"status", "pending"}});
    put(QStringLiteral("payment_transactions/draft"),
        Json {{"schoolId", "S1"}, {"studentId", "kid1"}, {"amount", 400}, {"currency", "INR"}, {"status", "created"}});
    // Each case is a partial update, so fields it does not name stay as stored. The third sends
    // the amount as 400.0 where the integer 400 is stored: equal as numbers, so it counts as
    // unchanged and the new status goes through.
    const struct
    {
        const char *path;
        Json change;
        bool allowed;
    } cases[] = {
        {"payment_transactions/ordered", Json {{"amount", 4000}}, false},
        {"payment_transactions/ordered", Json {{"currency", "USD"}}, false},
        {"payment_transactions/ordered", Json {{"amount", 400.0}, {"status", "success"}}, true},
        {"payment_transactions/ordered", Json {{"notes", "called the parent"}}, true},
        {"payment_transactions/draft", Json {{"amount", 4000}}, true},
    };
    // The cases run in order against the same two documents, and accepted changes remain. When the
    // second role starts, "ordered" already has status success and a note, but its amount and
    // currency still have their first values, so the refused cases mean the same as before.
    for (const char *role : {"accountant", "schooladmin"}) {
        as(role);
        for (const auto &c : cases) {
            EXPECT_EQ(wait(store->update(QString::fromLatin1(c.path), c.change)).has_value(), c.allowed)
                << role << ' ' << c.path << ' ' << c.change.dump();
        }
        // The last case raised the draft to 4000. Putting it back to 400 makes the next role's
        // update a real change of amount again, not a repeat of the stored value.
        put(QStringLiteral("payment_transactions/draft"),
            Json {{"schoolId", "S1"}, {"studentId", "kid1"}, {"amount", 400}, {"currency", "INR"}, {"status", "created"}});
    }
}

TEST_F(FeeAccessTest, FamiliesReadOnlyTheirOwnAndOthersNothing)
{
    for (const char *role : {"parent", "student"}) {
        as(role);
        for (const char *collection : kFeeCollections) {
            const QString c = QString::fromLatin1(collection);
            // The two roles arrive at kid1 by different routes: the parent through prec1's linked
            // students, the student through the userId on students/kid1.
            EXPECT_TRUE(canGet(c + QStringLiteral("/own"))) << role << collection;
            EXPECT_FALSE(canGet(c + QStringLiteral("/other"))) << role << collection;
            // The data equals what is already stored under "own", so the refusal concerns writing
            // as such and not the content.
            EXPECT_FALSE(canSet(c + QStringLiteral("/own"), Json {{"schoolId", "S1"}, {"studentId", "kid1"}})) << role << collection;
        }
        EXPECT_FALSE(canGet(QStringLiteral("fee_receipt_sequences/S1_20250305"))) << role;
        EXPECT_FALSE(canGet(QStringLiteral("payment_config/S1"))) << role;
    }
    // Staff of the same school, approved like the keepers, so neither school nor approval explains
    // their refusal.
    for (const char *role : {"teacher", "receptionist", "librarian", "hrmanager"}) {
        as(role);
        for (const char *collection : kFeeCollections) {
            const QString c = QString::fromLatin1(collection);
            EXPECT_FALSE(canGet(c + QStringLiteral("/own"))) << role << collection;
            // No role in this test succeeds in writing "new", so each attempt is a creation.
            EXPECT_FALSE(canSet(c + QStringLiteral("/new"), Json {{"schoolId", "S1"}, {"studentId", "kid1"}})) << role << collection;
        }
        EXPECT_FALSE(canSet(QStringLiteral("fee_receipt_sequences/S1_20250306"), Json {{"schoolId", "S1"}, {"seq", 1}})) << role;
    }
    // Signing out ends the session in identity, while access is told separately to drop the
    // profile it holds. Both steps are taken so that the read below is judged with nobody signed
    // in.
    identity->signOutNow();
    access->invalidateProfile();
    EXPECT_FALSE(canGet(QStringLiteral("fee_receipts/own")));
}

// The whole collection passes the rules for the roles that collect, and is refused for the others.
TEST_F(FeeAccessTest, ACollectionThroughTheCheckedStore)
{
    // A fixed local time gives the receipts their date, picks the counter S1_20250305 and later
    // makes the "5m ago" texts exact.
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2025, 3, 5), QTime(10, 0), Qt::LocalTime));
    Clock::setInstance(clock);
    const fees::FeeLedger ledger = putKid1sLedger(Money::fromRupees(2000));
    put(QStringLiteral("users/parent"), Json {{"role", "parent"}, {"schoolId", "S1"}, {"approved", true}, {"parentRecordId", "prec1"}});

    // Builds a desk whose own idea of its rights is given by the caller, apart from the role
    // signed in to the store. That lets a test tell the client's checks from the rules. The
    // resolver captures by value because it outlives this call.
    const auto deskFor = [this](const char *role, bool collect, bool manage) {
        fees::FeeCollectionService::Collaborators c;
        c.documents = store;
        // The audit entries are written through the same store as the payments, so the signed-in
        // role must be allowed to write them too.
        c.audit = std::make_shared<enterprise::AuditLogger>(store, access);
        const QString r = QString::fromLatin1(role);
        c.actor = [r, collect, manage] {
            return std::optional<fees::FeeActor>(fees::FeeActor {r, r, QStringLiteral("S1"), true, collect, manage});
        };
        return fees::FeeCollectionService(std::move(c));
    };
    int expected = 0;
    for (const char *role : {"accountant", "schooladmin"}) {
        as(role);
        if (std::string(role) == "accountant") {
            // Signs the accountant in again with a first and last name. The activity list below
            // then shows "Meena Iyer" for this role, and the e-mail address for the school admin,
            // whose profile has no name.
            signInAs(QStringLiteral("accountant"), Json {{"role", "accountant"}, {"schoolId", "S1"}, {"approved", true},
                                                        {"approvalStatus", "approved"}, {"firstName", "Meena"},
                                                        {"lastName", "Iyer"}});
        }
        // The desk is a temporary that lasts until the end of this full expression, so the task is
        // awaited inside it. Splitting the line would leave the coroutine working on a destroyed
        // service.
        auto paid = test::awaitTask(deskFor(role, true, true).collectPayment(ledger, Money::fromRupees(100), QStringLiteral("cash"), QString()));
        ASSERT_TRUE(paid.has_value()) << role << ": " << paid.error().message().toStdString();
        // The seeded counter adds 3: the accountant's payment is 1 + 3 = 4 and the school admin's
        // 2 + 3 = 5.
        EXPECT_EQ(paid->receiptNumber, fees::FeeCollectionEngine::generateReceiptNumber(QDate(2025, 3, 5), ++expected + 3));
    }
    // The audit trail has both collections.
    auto logs = wait(raw->runQuery(Query(QStringLiteral("audit_logs")).whereEqualTo(QStringLiteral("action"), "fee.collect")));
    ASSERT_TRUE(logs.has_value());
    EXPECT_EQ(logs->docs.size(), 2u);
    // The school's overview lists both under "Recent Activity", in the office's words and by who took them.
    clock->advanceSeconds(300);
    as("schooladmin");
    const auto recent = test::awaitTask(analytics::loadSchoolActivities(store, QStringLiteral("S1"), clock->now()));
    ASSERT_TRUE(recent.has_value()) << recent.error().message().toStdString();
    QStringList shown;
    for (const analytics::ActivityItem &item : *recent) {
        shown << item.title + QStringLiteral(" | ") + item.description + QStringLiteral(" | ") + item.timeAgo(clock->now());
    }
    // Both collections carry the same clock time, so their order in the list is not relied on. The
    // texts first differ at the receipt number, and sorting puts 0004 before 0005.
    shown.sort();
    EXPECT_EQ(shown, (QStringList {QStringLiteral("Fee payment collected | Receipt %1 · ₹100.00 via cash · by Meena Iyer | 5m ago")
                                       .arg(fees::FeeCollectionEngine::generateReceiptNumber(QDate(2025, 3, 5), 4)),
                                   QStringLiteral("Fee payment collected | Receipt %1 · ₹100.00 via cash · by schooladmin@school.in | 5m ago")
                                       .arg(fees::FeeCollectionEngine::generateReceiptNumber(QDate(2025, 3, 5), 5))}))
        << shown.join(QLatin1Char('\n')).toStdString();
    // A role without the desk's rights is stopped by the rules even when its client believes otherwise.
    as("teacher");
    // Both rights are set to true, so the desk's own checks let the teacher through and the
    // refusal has to come from the store.
    auto refused = test::awaitTask(deskFor("teacher", true, true).collectPayment(ledger, Money::fromRupees(100), QStringLiteral("cash"), QString()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().contains(QStringLiteral("permission-denied"))) << refused.error().message().toStdString();
    auto seq = wait(raw->get(QStringLiteral("fee_receipt_sequences/S1_20250305")));
    // Three seeded plus two collections gives 5: the refused one used up no receipt number.
    EXPECT_EQ(seq->data.value("seq", 0), 5);
    // The clock instance is shared by the whole process, so the fake one is taken out before other
    // tests ask for the time.
    Clock::setInstance(nullptr);
}

// Money taken at the desk in the payments module and given back at the desk, through the rules, role by role:
// the roles that keep the fees record, collect, cancel and refund; the others are stopped by the rules even when
// their client believes they may, and nothing of theirs is written.
TEST_F(FeeAccessTest, DeskPaymentsAndTheirRefundsThroughTheCheckedStore)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2025, 3, 5), QTime(10, 0), Qt::LocalTime));
    Clock::setInstance(clock);
    const fees::FeeLedger ledger = putKid1sLedger(Money::fromRupees(50000));
    // Joins a payments service to a fee collection service over one store and one actor resolver,
    // so both see the same person. The actor has every right whatever the role, which leaves the
    // decision to the rules.
    const auto paymentsFor = [this](const char *role) {
        const QString r = QString::fromLatin1(role);
        const fees::FeeActorResolver actor = [r] {
            return std::optional<fees::FeeActor>(fees::FeeActor {r, r, QStringLiteral("S1"), true, true, true});
        };
        fees::FeeCollectionService::Collaborators c;
        c.documents = store;
        c.actor = actor;
        payment::PaymentService::Collaborators p;
        p.documents = store;
        p.collection = std::make_shared<fees::FeeCollectionService>(std::move(c));
        p.actor = actor;
        return payment::PaymentService(std::move(p));
    };
    // A failed query counts as no documents.
    const auto count = [this](const char *collection) {
        auto docs = wait(raw->runQuery(Query(QString::fromLatin1(collection))));
        return docs ? docs->docs.size() : size_t(0);
    };
    const struct
    {
        const char *role;
        bool allowed;
    } roles[] = {{"accountant", true}, {"schooladmin", true}, {"teacher", false}, {"receptionist", false},
                 {"librarian", false}, {"parent", false}};
    for (const auto &r : roles) {
        SCOPED_TRACE(r.role);
        as(r.role);
        auto desk = paymentsFor(r.role);
        // Documents left by earlier roles stay in the store, so each role is measured by the
        // difference from the counts taken here.
        const size_t payments = count("fee_payments");
        const size_t refunds = count("fee_refunds");
        auto taken = test::awaitTask(desk.recordOfflinePayment(QStringLiteral("S1"), QStringLiteral("kid1"), ledger.id,
                                                               Money::fromRupees(1000), payment::PaymentProviderType::cash,
                                                               false, QString()));
        EXPECT_EQ(taken.has_value(), r.allowed) << (taken ? std::string() : taken.error().message().toStdString());
        // A fee desk payment of the school to give back: written by the rules' keeper.
        const QString deskPayment = QStringLiteral("fp_") + QString::fromLatin1(r.role);
        // A payment stored directly, so it exists for refused roles too and their refund has
        // something to aim at. Its receipt number 0100 is far above those the day's counter
        // reaches in this test, which starts from 3.
        put(QStringLiteral("fee_payments/") + deskPayment,
            Json {{"schoolId", "S1"}, {"ledgerId", ledger.id.toStdString()}, {"studentId", "kid1"}, {"amount", 500},
                  {"paymentMode", "Cash"}, {"paymentDate", "2025-03-05T09:00:00"}, {"receiptNumber", "FEE-20250305-0100"},
                  {"notes", ""}});
        auto back = test::awaitTask(desk.refundFeePayment(QStringLiteral("S1"), deskPayment, Money::fromRupees(200),
                                                          QStringLiteral("Overpaid")));
        EXPECT_EQ(back.has_value(), r.allowed) << (back ? std::string() : back.error().message().toStdString());
        // The seeded payment adds one for each role, and an accepted desk payment one more: plus 2
        // for the accountant, plus 1 for the teacher. The refund count is checked before the
        // second refund below, so that one falls into the next role's starting count.
        EXPECT_EQ(count("fee_payments"), payments + 1 + (r.allowed ? 1 : 0));
        EXPECT_EQ(count("fee_refunds"), refunds + (r.allowed ? 1 : 0));
        if (r.allowed) {
            ASSERT_TRUE(taken.has_value());
            // This refund starts from the payment transaction's id, whereas refundFeePayment above
            // starts from the id of a fee_payments document. Both ways back are tried for the
            // roles that may refund.
            auto refunded = test::awaitTask(desk.refund(taken->id, Money::fromRupees(100), QStringLiteral("Part")));
            EXPECT_TRUE(refunded.has_value()) << (refunded ? std::string() : refunded.error().message().toStdString());
        }
    }
    // A payment of an earlier program that never reached its ledger: collected, or cancelled, by the keepers only.
    for (const char *id : {"old1", "old2"}) {
        put(QStringLiteral("payment_transactions/") + QString::fromLatin1(id),
            Json {{"schoolId", "S1"}, {"studentId", "kid1"}, {"ledgerId", ledger.id.toStdString()}, {"amount", 300},
                  {"currency", "INR"}, {"provider", "cash"}, {"status", "success"}, {"isOffline", true}});
    }
    as("teacher");
    // The teacher tries first, while both payments are still uncollected. Had the accountant gone
    // before, a refusal could have come from the payment's state and not from the role.
    EXPECT_FALSE(test::awaitTask(paymentsFor("teacher").collectOffline(QStringLiteral("old1"))).has_value());
    EXPECT_FALSE(test::awaitTask(paymentsFor("teacher").cancelUncollected(QStringLiteral("old2"), QStringLiteral("Twice"))).has_value());
    as("accountant");
    auto collected = test::awaitTask(paymentsFor("accountant").collectOffline(QStringLiteral("old1")));
    EXPECT_TRUE(collected.has_value()) << (collected ? std::string() : collected.error().message().toStdString());
    auto cancelled = test::awaitTask(paymentsFor("accountant").cancelUncollected(QStringLiteral("old2"), QStringLiteral("Twice")));
    EXPECT_TRUE(cancelled.has_value()) << (cancelled ? std::string() : cancelled.error().message().toStdString());
    // 1,000 twice and 300, less 200 and 100 twice: what the ledger holds paid.
    auto stored = wait(raw->get(QStringLiteral("fee_ledgers/") + ledger.id));
    // The directly stored 500s never entered the ledger's paid amount, yet their 200 refunds come
    // off it: 2,000 + 300 - 400 - 200 = 1,700. The cancelled old2 adds nothing.
    EXPECT_EQ(stored->data.value("paidAmount", 0.0), 1700.0);
    Clock::setInstance(nullptr);
}
