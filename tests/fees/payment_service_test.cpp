// Online payments end to end against the gateway double: orders, completion by status polling, webhooks
// and the desk's UPI confirmation, each collected once into the ledger; refunds; simulated orders.
#include "features/payments/data/payment_service.h"
#include "fee_fixture.h"
#include "fee_due_table.h"
#include "payment_gateway_double/payment_gateway_double.h"

#include "core/reporting/report_data_source.h"
#include "features/analytics/data/executive_analytics_service.h"
#include "features/analytics/domain/executive_analytics_bundle.h"
#include "features/fees/reports/fee_report_sources.h"
#include "features/reports/data/report_repository_impl.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"

#include <QNetworkAccessManager>

using namespace veltra;
using namespace veltra::payment;
using namespace veltra::test;
using Double = veltra::tools::PaymentGatewayDouble;
namespace due = veltra::test::due;

namespace {

class PaymentServiceTest : public FeeBackendTest
{
protected:
    void SetUp() override
    {
        FeeBackendTest::SetUp();
        ASSERT_TRUE(gateway.start());
    }

    PaymentService payments(bool withSecret = true, bool production = true,
                            std::chrono::milliseconds timeLimit = std::chrono::milliseconds(2000),
                            std::shared_ptr<platform::DocumentStore> store = {})
    {
        if (!store) {
            store = cloud;
        }
        GatewaySettings s;
        s.baseUrl = gateway.baseUrl();
        s.publicKey = QStringLiteral("rzp_key");
        if (withSecret) {
            s.secret = QStringLiteral("rzp_secret");
        }
        s.timeLimit = timeLimit;
        GatewaySettings stripe = s;
        stripe.publicKey = QStringLiteral("pk_test");
        if (withSecret) {
            stripe.secret = QStringLiteral("sk_test");
        }
        // The school takes every gateway.
        put(QStringLiteral("payment_config/s1"), Json {{"razorpayEnabled", true}, {"stripeEnabled", true}, {"upiEnabled", true}});
        PaymentService::Collaborators c;
        c.documents = store;
        c.collection = std::make_shared<fees::FeeCollectionService>(service(store));
        c.gateways[PaymentProviderType::razorpay] = makeRazorpayGateway(s, network);
        c.gateways[PaymentProviderType::stripe] = makeStripeGateway(stripe, network);
        c.gateways[PaymentProviderType::upi] = makeUpiGateway(QStringLiteral("school@upi"));
        c.actor = [this] { return actor; };
        c.production = production;
        c.webhookSecret = "whsec";
        c.audit = audit;
        return PaymentService(std::move(c));
    }
    PaymentInitRequest request(const fees::FeeLedger &ledger, double rupees, PaymentProviderType provider)
    {
        PaymentInitRequest r;
        r.schoolId = ledger.schoolId;
        r.studentId = ledger.studentId;
        r.ledgerId = ledger.id;
        r.amount = rs(rupees);
        r.provider = provider;
        r.description = QStringLiteral("Term fee");
        return r;
    }
    Money paidInto(const fees::FeeLedger &ledger)
    {
        auto doc = run(embedded->get(QStringLiteral("fee_ledgers/") + ledger.id));
        return Money::fromRupees(doc->data.value("paidAmount", 0.0));
    }
    Json stored(const QString &transactionId)
    {
        return run(embedded->get(QStringLiteral("payment_transactions/") + transactionId))->data;
    }
    // An order of the ledger through Razorpay, answered with its transaction id.
    QString order(PaymentService &desk, const fees::FeeLedger &ledger, double rupees)
    {
        auto started = run(desk.initiateOnlinePayment(request(ledger, rupees, PaymentProviderType::razorpay)));
        EXPECT_TRUE(started.has_value()) << (started ? std::string() : started.error().message().toStdString());
        return started ? QString::fromStdString(started->payload["transactionId"].get<std::string>()) : QString();
    }

    Double gateway;
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
};

} // namespace

TEST_F(PaymentServiceTest, APaidOrderIsCollectedOnceIntoItsLedger)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 2000);
    auto desk = payments();
    auto started = run(desk.initiateOnlinePayment(request(ledger, 250.75, PaymentProviderType::razorpay)));
    ASSERT_TRUE(started.has_value()) << started.error().message().toStdString();
    EXPECT_EQ(started->payload["amount"], 25075);
    const QString id = QString::fromStdString(started->payload["transactionId"].get<std::string>());
    auto stored = run(embedded->get(QStringLiteral("payment_transactions/") + id));
    EXPECT_EQ(stored->data.value("status", std::string()), "pending");
    EXPECT_EQ(stored->data.value("amount", 0.0), 250.75);

    auto unpaid = run(desk.checkStatus(id));
    ASSERT_TRUE(unpaid.has_value());
    EXPECT_EQ(unpaid->status, QStringLiteral("pending"));
    EXPECT_TRUE(paidInto(ledger).isZero());

    gateway.setPaid(true);
    auto paid = run(desk.checkStatus(id));
    ASSERT_TRUE(paid.has_value()) << paid.error().message().toStdString();
    EXPECT_EQ(paid->status, QStringLiteral("success"));
    EXPECT_EQ(paid->providerPaymentId, QStringLiteral("pay_1"));
    // A signed webhook of the same payment arriving later collects nothing more.
    const QByteArray body(R"({"event":"payment.captured","payload":{"payment":{"entity":{"id":"pay_1","order_id":"order_1"}}}})");
    ASSERT_TRUE(run(desk.handleWebhook(PaymentProviderType::razorpay, {{"X-Razorpay-Signature", Double::razorpaySignature(body, "whsec")}}, body)).has_value());
    EXPECT_EQ(paidInto(ledger), rs(250.75));
    EXPECT_EQ(cloudDocs("fee_payments").size(), 1u);
    EXPECT_EQ(cloudDocs("fee_receipts").size(), 1u);
    EXPECT_EQ(cloudDocs("fin_journal_entries").size(), 1u);

    // A tampered webhook is refused.
    const QByteArray forged(R"({"event":"payment.captured","payload":{"payment":{"entity":{"id":"pay_9","order_id":"order_1"}}}})");
    EXPECT_FALSE(run(desk.handleWebhook(PaymentProviderType::razorpay, {{"X-Razorpay-Signature", Double::razorpaySignature(body, "whsec")}}, forged)).has_value());
    EXPECT_EQ(cloudDocs("fee_payments").size(), 1u);
}

TEST_F(PaymentServiceTest, SimulatedOrdersNeverSucceedInProduction)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 2000);
    auto desk = payments(false);
    auto started = run(desk.initiateOnlinePayment(request(ledger, 100, PaymentProviderType::razorpay)));
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(started->simulated);
    const QString order = started->providerOrderId;
    const QByteArray body = QByteArray(R"({"event":"payment.captured","payload":{"payment":{"entity":{"id":"pay_x","order_id":")")
        + order.toUtf8() + R"("}}}})";
    auto webhook = run(desk.handleWebhook(PaymentProviderType::razorpay, {{"x-razorpay-signature", Double::razorpaySignature(body, "whsec")}}, body));
    ASSERT_FALSE(webhook.has_value());
    EXPECT_EQ(webhook.error().message(), QStringLiteral("A simulated payment cannot be completed"));
    EXPECT_TRUE(paidInto(ledger).isZero());
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_FALSE(run(desk.initiateOnlinePayment(request(ledger, 100, PaymentProviderType::cash))).has_value());
}

TEST_F(PaymentServiceTest, UpiIsConfirmedAtTheDeskAndRefundsNeedTheGateway)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 2000);
    auto desk = payments();
    auto upi = run(desk.initiateOnlinePayment(request(ledger, 1500, PaymentProviderType::upi)));
    ASSERT_TRUE(upi.has_value());
    const QString upiId = QString::fromStdString(upi->payload["transactionId"].get<std::string>());
    actor->canManage = false;
    EXPECT_FALSE(run(desk.confirmUpi(upiId, QStringLiteral("UTR123"))).has_value());
    actor->canManage = true;
    EXPECT_FALSE(run(desk.confirmUpi(upiId, QStringLiteral("  "))).has_value());
    auto confirmed = run(desk.confirmUpi(upiId, QStringLiteral("UTR123")));
    ASSERT_TRUE(confirmed.has_value()) << confirmed.error().message().toStdString();
    EXPECT_EQ(paidInto(ledger), rs(1500));
    // UPI has no refund API: the transaction stays a success.
    auto upiRefund = run(desk.refund(upiId, rs(100)));
    ASSERT_FALSE(upiRefund.has_value());
    EXPECT_EQ(upiRefund.error().message(), QStringLiteral("UPI refunds require bank process"));
    EXPECT_EQ(run(embedded->get(QStringLiteral("payment_transactions/") + upiId))->data.value("status", std::string()), "success");

    // A card payment: refunds only of a success, within what is left.
    auto card = run(desk.initiateOnlinePayment(request(ledger, 400, PaymentProviderType::razorpay)));
    const QString cardId = QString::fromStdString(card->payload["transactionId"].get<std::string>());
    EXPECT_FALSE(run(desk.refund(cardId, rs(10))).has_value()); // still pending
    gateway.setPaid(true);
    ASSERT_TRUE(run(desk.checkStatus(cardId)).has_value());
    EXPECT_FALSE(run(desk.refund(cardId, Money())).has_value());
    EXPECT_FALSE(run(desk.refund(cardId, rs(400.01))).has_value());
    gateway.enqueue({400, R"({"error":{"description":"refund rejected"}})", {}});
    EXPECT_FALSE(run(desk.refund(cardId, rs(100))).has_value());
    auto part = run(desk.refund(cardId, rs(100)));
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->status, QStringLiteral("success"));
    auto rest = run(desk.refund(cardId, rs(300)));
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->status, QStringLiteral("refunded"));
    // Every money operation is in the audit trail: two orders, two completions with their collections,
    // two refunds with their reversals.
    EXPECT_EQ(auditActions(), (QStringList {QStringLiteral("fee.collect"), QStringLiteral("fee.collect"),
                                            QStringLiteral("fee.refund"), QStringLiteral("fee.refund"),
                                            QStringLiteral("payment.complete"), QStringLiteral("payment.complete"),
                                            QStringLiteral("payment.order"), QStringLiteral("payment.order"),
                                            QStringLiteral("payment.refund"), QStringLiteral("payment.refund")}));

    auto figures = run(desk.analytics(QStringLiteral("s1")));
    ASSERT_TRUE(figures.has_value());
    EXPECT_EQ(figures->txnCount, 2);
    EXPECT_EQ(figures->successTotal, rs(1500));
    EXPECT_EQ(figures->refundedTotal, rs(400));
    EXPECT_FALSE(run(desk.analytics(QString())).has_value());
}

TEST_F(PaymentServiceTest, AnalyticsReadEveryTransaction)
{
    for (int i = 0; i < 600; ++i) {
        put(QStringLiteral("payment_transactions/t%1").arg(i),
            Json {{"schoolId", "s1"}, {"amount", 10}, {"status", i % 2 ? "success" : "pending"}, {"provider", "razorpay"},
                  {"archived", i < 50},
                  {"createdAt", platform::cloud::timestampValue(Timestamp::fromDateTime(clock->now().addSecs(i)))}});
    }
    auto desk = payments();
    auto listed = run(desk.history(QStringLiteral("s1")));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 550u);
    EXPECT_EQ(listed->front().id, QStringLiteral("t599"));
    EXPECT_EQ(run(desk.history(QStringLiteral("s1"), true))->size(), 600u);
    EXPECT_FALSE(run(desk.history(QString())).has_value());
    auto figures = run(desk.analytics(QStringLiteral("s1")));
    ASSERT_TRUE(figures.has_value());
    EXPECT_EQ(figures->txnCount, 600);
    // Successes that reached no ledger are not collected money.
    EXPECT_EQ(figures->successTotal, Money());
    EXPECT_EQ(figures->pendingTotal, rs(3000));
}

// Money taken at the desk is collected into the ledger it names in the commit that makes it "success": the
// ledger's paid amount, the fee payment with its receipt and the journal entry; its refund reverses it like
// any refund. Without its fee, or with another student's, nothing is written.
TEST_F(PaymentServiceTest, AnOfflinePaymentIsCollectedIntoItsLedgerAndGoesBackAtTheDesk)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 10000);
    auto desk = payments();
    const struct
    {
        const char *name;
        const char *student;
        std::optional<QString> ledgerId;
        double amount;
        const char *said;
    } refusals[] = {
        {"no student", " ", ledger.id, 100, "Student ID and valid amount required"},
        {"nothing paid", "st1", ledger.id, 0, "Amount must be positive"},
        {"no fee named", "st1", std::nullopt, 100, PaymentService::kLedgerRequired},
        {"an empty fee", "st1", QStringLiteral(" "), 100, PaymentService::kLedgerRequired},
        {"another student's fee", "st2", ledger.id, 100, "Ledger not found"},
        {"a fee of nobody", "st1", QStringLiteral("s1_2025-2026_nobody"), 100, "Ledger not found"},
    };
    for (const auto &r : refusals) {
        auto refused = run(desk.recordOfflinePayment(QStringLiteral("s1"), QString::fromLatin1(r.student), r.ledgerId,
                                                     rs(r.amount), PaymentProviderType::cash, false, QString()));
        ASSERT_FALSE(refused.has_value()) << r.name;
        EXPECT_EQ(refused.error().message(), QString::fromLatin1(r.said)) << r.name;
    }
    // A role that does not collect is refused before anything is read.
    actor->canCollect = false;
    EXPECT_FALSE(run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), ledger.id, rs(100),
                                               PaymentProviderType::cash, false, QString()))
                     .has_value());
    actor->canCollect = true;
    EXPECT_TRUE(cloudDocs("payment_transactions").empty());
    EXPECT_TRUE(cloudDocs("fee_payments").empty());

    auto taken = run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), ledger.id, rs(10000),
                                               PaymentProviderType::cash, false, QStringLiteral("Counter")));
    ASSERT_TRUE(taken.has_value()) << taken.error().message().toStdString();
    EXPECT_TRUE(taken->receiptNumber->startsWith(QStringLiteral("OFF-")));
    EXPECT_EQ(taken->receiptNumber->size(), 12);
    EXPECT_EQ(taken->feeReceiptNumber, QStringLiteral("FEE-20250305-0001"));
    const Json transaction = stored(taken->id);
    EXPECT_EQ(transaction.value("status", std::string()), "success");
    EXPECT_TRUE(transaction.value("collected", false));
    EXPECT_TRUE(transaction.value("isOffline", false));
    EXPECT_EQ(transaction.value("feePaymentId", std::string()), "off_" + taken->id.toStdString());
    EXPECT_EQ(paidInto(ledger), rs(10000));
    EXPECT_EQ(run(embedded->get(QStringLiteral("fee_ledgers/") + ledger.id))->data.value("status", std::string()), fees::kLedgerPaid);
    const auto feePayments = cloudDocs("fee_payments");
    ASSERT_EQ(feePayments.size(), 1u);
    EXPECT_EQ(feePayments.front().data.value("paymentMode", std::string()), "Cash");
    EXPECT_EQ(feePayments.front().data.value("notes", std::string()), "Counter");
    const auto receipts = cloudDocs("fee_receipts");
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts.front().data.value("receiptNumber", std::string()), "FEE-20250305-0001");
    EXPECT_EQ(receipts.front().data.value("status", std::string()), "issued");
    EXPECT_EQ(cloudDocs("fin_journal_entries").size(), 1u);
    // Listed once: the transaction, never its fee payment beside it.
    auto listed = run(desk.history(QStringLiteral("s1")));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_FALSE(listed->front().deskPayment);
    EXPECT_EQ(listed->front().feeReceiptNumber, QStringLiteral("FEE-20250305-0001"));
    EXPECT_EQ(run(desk.analytics(QStringLiteral("s1")))->successTotal, rs(10000));

    // Its part refund takes back the ledger, writes the refund note with its reason and mirrors the journal.
    auto back = run(desk.refund(taken->id, rs(4000), QStringLiteral("Fee waived")));
    ASSERT_TRUE(back.has_value()) << back.error().message().toStdString();
    EXPECT_EQ(back->status, QStringLiteral("success"));
    EXPECT_EQ(paidInto(ledger), rs(6000));
    const auto refunds = cloudDocs("fee_refunds");
    ASSERT_EQ(refunds.size(), 1u);
    EXPECT_EQ(refunds.front().data.value("reason", std::string()), "Fee waived");
    EXPECT_EQ(refunds.front().data.value("refundNoteNumber", std::string()), "RFN-20250305-0001");
    EXPECT_EQ(cloudDocs("fin_journal_entries").size(), 2u);
    EXPECT_FALSE(run(desk.refund(taken->id, rs(6000.01))).has_value());
    const auto figures = run(desk.analytics(QStringLiteral("s1")));
    EXPECT_EQ(figures->successTotal, rs(6000));
    EXPECT_EQ(figures->refundedTotal, rs(4000));

    // Archiving needs feesManage.
    actor->canManage = false;
    EXPECT_FALSE(run(desk.archiveTransaction(taken->id)).has_value());
    actor->canManage = true;
    ASSERT_TRUE(run(desk.archiveTransaction(taken->id)).has_value());
    EXPECT_TRUE(run(desk.history(QStringLiteral("s1")))->empty());
    ASSERT_TRUE(run(desk.restoreTransaction(taken->id)).has_value());
    EXPECT_EQ(run(desk.history(QStringLiteral("s1")))->size(), 1u);
}

// Money an earlier program stored as "success" at the desk without collecting it is "not collected": counted
// nowhere and refunded by no one, until it is collected once (into its fee, or one chosen for it) or cancelled.
TEST_F(PaymentServiceTest, ADeskPaymentThatNeverReachedItsLedgerIsCollectedOnceOrCancelled)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 5000);
    const auto earlier = [&](const char *id, double amount, bool withLedger) {
        Json doc {{"schoolId", "s1"}, {"studentId", "st1"}, {"amount", amount}, {"currency", "INR"}, {"provider", "cash"},
                  {"status", "success"}, {"isOffline", true}, {"isPartial", false}, {"archived", false},
                  {"receiptNumber", "OFF-OLD"}, {"createdAt", platform::cloud::timestampValue(Timestamp::now())}};
        if (withLedger) {
            doc["ledgerId"] = ledger.id.toStdString();
        }
        put(QStringLiteral("payment_transactions/") + QString::fromLatin1(id), doc);
    };
    earlier("old1", 800, true);
    earlier("old2", 300, false);
    earlier("old3", 200, false);
    auto desk = payments();
    auto listed = run(desk.history(QStringLiteral("s1")));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 3u);
    for (const auto &t : *listed) {
        EXPECT_TRUE(t.notCollected()) << t.id.toStdString();
    }
    EXPECT_EQ(run(desk.analytics(QStringLiteral("s1")))->successTotal, Money());
    auto refused = run(desk.refund(QStringLiteral("old1"), rs(100)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().contains(QStringLiteral("collect it or cancel it"))) << refused.error().message().toStdString();

    // Collected once into its own fee, however often it is asked.
    for (int i = 0; i < 2; ++i) {
        auto collected = run(desk.collectOffline(QStringLiteral("old1")));
        ASSERT_TRUE(collected.has_value()) << collected.error().message().toStdString();
        EXPECT_TRUE(collected->collected);
    }
    EXPECT_EQ(paidInto(ledger), rs(800));
    EXPECT_EQ(cloudDocs("fee_payments").size(), 1u);
    // One without its fee is collected into the one chosen, the student's own.
    EXPECT_EQ(run(desk.collectOffline(QStringLiteral("old2"))).error().message(), QString::fromLatin1(PaymentService::kLedgerRequired));
    const auto other = storedLedger(QStringLiteral("st2"), 5000);
    EXPECT_EQ(run(desk.collectOffline(QStringLiteral("old2"), other.id)).error().message(), QStringLiteral("Ledger not found"));
    ASSERT_TRUE(run(desk.collectOffline(QStringLiteral("old2"), ledger.id)).has_value());
    EXPECT_EQ(paidInto(ledger), rs(1100));
    EXPECT_TRUE(run(desk.refund(QStringLiteral("old2"), rs(100), QStringLiteral("Overpaid"))).has_value());
    EXPECT_EQ(paidInto(ledger), rs(1000));

    // Cancelling needs feesManage and a payment not collected.
    actor->canManage = false;
    EXPECT_FALSE(run(desk.cancelUncollected(QStringLiteral("old3"), QStringLiteral("Entered twice"))).has_value());
    actor->canManage = true;
    EXPECT_FALSE(run(desk.cancelUncollected(QStringLiteral("old1"), QStringLiteral("Entered twice"))).has_value());
    auto cancelled = run(desk.cancelUncollected(QStringLiteral("old3"), QStringLiteral("Entered twice")));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message().toStdString();
    EXPECT_EQ(stored(QStringLiteral("old3")).value("status", std::string()), "cancelled");
    EXPECT_EQ(stored(QStringLiteral("old3")).value("cancelReason", std::string()), "Entered twice");
    EXPECT_FALSE(run(desk.collectOffline(QStringLiteral("old3"), ledger.id)).has_value());
    EXPECT_EQ(paidInto(ledger), rs(1000));
    const auto figures = run(desk.analytics(QStringLiteral("s1")));
    EXPECT_EQ(figures->successTotal, rs(1000));
    EXPECT_EQ(figures->failedCount, 1);
}

TEST_F(PaymentServiceTest, GatewaySettingsAreSavedByAdministratorsWithSecretReferencesOnly)
{
    auto desk = payments();
    auto defaults = run(desk.loadConfig(QStringLiteral("s1")));
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->razorpayKeyIdPlaceholder, QStringLiteral("YOUR_RAZORPAY_KEY_ID"));
    EXPECT_EQ(defaults->upiVpaPlaceholder, QStringLiteral("school@upi"));
    PaymentGatewayConfig config;
    config.stripeEnabled = true;
    const struct
    {
        const char *role;
        bool saves;
    } cases[] = {{"accountant", false}, {"teacher", false}, {"principal", false}, {"schoolAdmin", true}, {"superAdmin", true}};
    for (const auto &c : cases) {
        actor->role = QString::fromLatin1(c.role);
        auto saved = run(desk.saveConfig(config, QStringLiteral("u1"), c.role == std::string("superAdmin") ? QString() : QStringLiteral("s1")));
        EXPECT_EQ(saved.has_value(), c.saves) << c.role;
        if (!saved) {
            EXPECT_EQ(saved.error().message(), QStringLiteral("Admin access required")) << c.role;
        }
    }
    auto stored = run(embedded->get(QStringLiteral("payment_config/s1")));
    ASSERT_TRUE(stored && stored->exists);
    EXPECT_TRUE(stored->data.value("stripeEnabled", false));
    EXPECT_EQ(stored->data.value("stripeSecretRef", std::string()), "secrets/stripe_secret_key");
    EXPECT_TRUE(run(embedded->get(QStringLiteral("payment_config/global")))->exists);
    EXPECT_TRUE(run(desk.loadConfig(QStringLiteral("s1")))->stripeEnabled);
}

TEST_F(PaymentServiceTest, ASuccessIsWrittenOnlyWithItsCollection)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 2000);
    auto desk = payments();
    const QString id = order(desk, ledger, 400);
    gateway.setPaid(true);
    // The gateway reports it paid while the desk is offline: nothing can be collected, so it stays open.
    setOnline(false);
    auto offline = run(desk.checkStatus(id));
    ASSERT_FALSE(offline.has_value());
    EXPECT_EQ(offline.error().message(), QString::fromLatin1(fees::HybridFeeRepository::kOffline));
    EXPECT_EQ(stored(id).value("status", std::string()), "pending");
    EXPECT_TRUE(cloudDocs("fee_payments").empty());

    setOnline(true);
    auto online = run(desk.checkStatus(id));
    ASSERT_TRUE(online.has_value()) << online.error().message().toStdString();
    EXPECT_EQ(online->status, QStringLiteral("success"));
    EXPECT_EQ(paidInto(ledger), rs(400));
    EXPECT_EQ(cloudDocs("fee_payments").size(), 1u);
    EXPECT_EQ(cloudDocs("fin_journal_entries").size(), 1u);
    EXPECT_TRUE(stored(id).value("collected", false));
}

TEST_F(PaymentServiceTest, ASuccessThatNeverReachedItsLedgerIsCollectedNow)
{
    // As a program before this one left it: "success" with no fee payment.
    const auto ledger = storedLedger(QStringLiteral("st1"), 2000);
    auto desk = payments();
    const QString card = order(desk, ledger, 400);
    put(QStringLiteral("payment_transactions/upi1"),
        Json {{"schoolId", "s1"}, {"studentId", "st1"}, {"ledgerId", ledger.id.toStdString()}, {"amount", 150}, {"currency", "INR"},
              {"provider", "upi"}, {"status", "success"}, {"providerOrderId", "UPIX"}, {"providerPaymentId", "UTR9"}});
    Json legacy = stored(card);
    legacy["status"] = "success";
    legacy["providerPaymentId"] = "pay_1";
    put(QStringLiteral("payment_transactions/") + card, legacy);
    gateway.setPaid(true);
    for (const QString &id : {card, QStringLiteral("upi1")}) {
        auto before = run(desk.history(QStringLiteral("s1")));
        ASSERT_TRUE(before.has_value());
        const auto it = std::find_if(before->begin(), before->end(), [&](const PaymentTransaction &t) { return t.id == id; });
        ASSERT_NE(it, before->end());
        EXPECT_TRUE(it->awaitsCollection()) << id.toStdString();
        auto collected = run(desk.checkStatus(id));
        ASSERT_TRUE(collected.has_value()) << collected.error().message().toStdString();
        EXPECT_TRUE(collected->collected) << id.toStdString();
        EXPECT_FALSE(PaymentTransaction::fromDocument(id, stored(id)).awaitsCollection()) << id.toStdString();
    }
    EXPECT_EQ(paidInto(ledger), rs(550));
    EXPECT_EQ(cloudDocs("fee_payments").size(), 2u);
    // Asked again, nothing more is collected.
    ASSERT_TRUE(run(desk.checkStatus(card)).has_value());
    EXPECT_EQ(paidInto(ledger), rs(550));
    EXPECT_EQ(cloudDocs("fin_journal_entries").size(), 2u);
}

TEST_F(PaymentServiceTest, WhatTheGatewayCapturedMustBeWhatTheOrderAsked)
{
    const struct
    {
        const char *name;
        std::optional<long long> capturedPaise;
        double storedAmount;
        bool webhookInUsd;
        const char *reason;
    } cases[] = {
        {"amount raised after the order", std::nullopt, 4000, false, "The gateway captured 400.0 INR for an order of 4000.0 INR: the payment needs review"},
        {"paid in part", 20000, 400, false, "The gateway captured 200.0 INR for an order of 400.0 INR: the payment needs review"},
        {"another currency", std::nullopt, 400, true, "The gateway captured 400.0 USD for an order of 400.0 INR: the payment needs review"},
    };
    int student = 0;
    for (const auto &c : cases) {
        const auto ledger = storedLedger(QStringLiteral("st%1").arg(++student), 5000);
        auto desk = payments();
        const QString id = order(desk, ledger, 400);
        if (c.storedAmount != 400) {
            // Written past the rules, as a damaged or tampered record would be.
            Json changed = stored(id);
            changed["amount"] = c.storedAmount;
            put(QStringLiteral("payment_transactions/") + id, changed);
        }
        gateway.setCaptured(c.capturedPaise);
        gateway.setPaid(true);
        Result<void> seen;
        if (c.webhookInUsd) {
            const QByteArray body = QByteArray(R"({"event":"payment.captured","payload":{"payment":{"entity":{"id":"pay_u","order_id":")")
                + stored(id).value("providerOrderId", std::string()).c_str() + R"(","amount":40000,"currency":"USD"}}}})";
            seen = run(desk.handleWebhook(PaymentProviderType::razorpay,
                                          {{"X-Razorpay-Signature", Double::razorpaySignature(body, "whsec")}}, body));
        } else {
            auto checked = run(desk.checkStatus(id));
            seen = checked ? Result<void> {} : Result<void>(fail(checked.error()));
        }
        ASSERT_FALSE(seen.has_value()) << c.name;
        EXPECT_EQ(seen.error().message(), QString::fromLatin1(c.reason)) << c.name;
        EXPECT_EQ(stored(id).value("status", std::string()), "needs_review") << c.name;
        EXPECT_TRUE(paidInto(ledger).isZero()) << c.name;
        // Asked again, it stays for a person to look at.
        auto again = run(desk.checkStatus(id));
        ASSERT_TRUE(again.has_value()) << c.name;
        EXPECT_EQ(again->status, QStringLiteral("needs_review")) << c.name;
        EXPECT_TRUE(paidInto(ledger).isZero()) << c.name;
        gateway.setPaid(false);
        gateway.setCaptured(std::nullopt);
    }
    EXPECT_TRUE(cloudDocs("fee_payments").empty());
    EXPECT_TRUE(cloudDocs("fin_journal_entries").empty());
}

TEST_F(PaymentServiceTest, ARefundTakesBackTheLedgerTheReceiptAndTheJournal)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 400);
    auto desk = payments();
    const QString id = order(desk, ledger, 400);
    gateway.setPaid(true);
    ASSERT_TRUE(run(desk.checkStatus(id)).has_value());
    ASSERT_EQ(paidInto(ledger), rs(400));
    const auto receiptStatus = [this] {
        const auto receipts = cloudDocs("fee_receipts");
        return receipts.size() == 1 ? receipts.front().data.value("status", std::string()) : std::string("?");
    };

    // A part: the ledger owes it again, the receipt stands and a numbered refund note records the part.
    auto part = run(desk.refund(id, rs(100)));
    ASSERT_TRUE(part.has_value()) << part.error().message().toStdString();
    EXPECT_EQ(part->status, QStringLiteral("success"));
    EXPECT_EQ(paidInto(ledger), rs(300));
    EXPECT_EQ(run(embedded->get(QStringLiteral("fee_ledgers/") + ledger.id))->data.value("status", std::string()),
              fees::kLedgerPartial);
    EXPECT_EQ(receiptStatus(), "issued");
    auto notes = cloudDocs("fee_refunds");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.front().data.value("refundNoteNumber", std::string()), "RFN-20250305-0001");
    EXPECT_EQ(notes.front().data.value("amount", 0.0), 100.0);
    EXPECT_EQ(cloudDocs("fin_journal_entries").size(), 2u);

    // The rest: the receipt is cancelled and the ledger is back where it started.
    auto rest = run(desk.refund(id, rs(300)));
    ASSERT_TRUE(rest.has_value()) << rest.error().message().toStdString();
    EXPECT_EQ(rest->status, QStringLiteral("refunded"));
    EXPECT_TRUE(paidInto(ledger).isZero());
    EXPECT_EQ(run(embedded->get(QStringLiteral("fee_ledgers/") + ledger.id))->data.value("status", std::string()),
              fees::kLedgerPending);
    EXPECT_EQ(receiptStatus(), "cancelled");
    EXPECT_EQ(cloudDocs("fee_refunds").size(), 2u);
    // Three entries: the receipt and two mirrors, which together leave fee income where it was.
    const auto entries = cloudDocs("fin_journal_entries");
    ASSERT_EQ(entries.size(), 3u);
    double income = 0;
    for (const auto &entry : entries) {
        for (const auto &line : entry.data.value("lines", Json::array())) {
            income += line.value("credit", 0.0) - line.value("debit", 0.0);
        }
    }
    EXPECT_EQ(Money::fromRupees(income), Money());
    EXPECT_FALSE(run(desk.refund(id, rs(1))).has_value());
}

TEST_F(PaymentServiceTest, RefundsStartedTogetherFromTwoProgramsNeverGiveBackMoreThanWasPaid)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 400);
    auto desk = payments();
    const QString id = order(desk, ledger, 400);
    gateway.setPaid(true);
    ASSERT_TRUE(run(desk.checkStatus(id)).has_value());

    // A second program on the same back end.
    auto opened = platform::EmbeddedBackend::open(cloudFile);
    ASSERT_TRUE(opened.has_value());
    auto otherStore = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
    PaymentService::Collaborators c;
    {
        GatewaySettings s;
        s.baseUrl = gateway.baseUrl();
        s.publicKey = QStringLiteral("rzp_key");
        s.secret = QStringLiteral("rzp_secret");
        c.documents = otherStore;
        c.collection = std::make_shared<fees::FeeCollectionService>(service(otherStore));
        c.gateways[PaymentProviderType::razorpay] = makeRazorpayGateway(s, network);
        c.actor = [this] { return actor; };
    }
    PaymentService second(std::move(c));
    // Every gateway refund takes a while, so the three overlap.
    for (int i = 0; i < 3; ++i) {
        gateway.enqueue({200, R"({"id":"rfnd_x","status":"processed"})", std::chrono::milliseconds(150)});
    }
    auto a = desk.refund(id, rs(100));
    auto b = second.refund(id, rs(200));
    auto d = second.refund(id, rs(300));
    const Money amounts[] = {rs(100), rs(200), rs(300)};
    const Result<PaymentTransaction> results[] = {run(std::move(a)), run(std::move(b)), run(std::move(d))};
    Money refunded;
    int accepted = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (results[i]) {
            refunded += amounts[i];
            ++accepted;
        }
    }
    EXPECT_GE(accepted, 1);
    EXPECT_LE(refunded, rs(400));
    const auto doc = stored(id);
    EXPECT_EQ(Money::fromRupees(doc.value("refundAmount", 0.0)), refunded);
    EXPECT_EQ(Money::fromRupees(doc.value("pendingRefund", 0.0)), Money());
    EXPECT_EQ(paidInto(ledger), rs(400) - refunded);
    EXPECT_EQ(cloudDocs("fee_refunds").size(), size_t(accepted));
    const auto calls = gateway.requests();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto &r) { return r.path.ends_with("/refund"); }), accepted);
}

TEST_F(PaymentServiceTest, TheSchoolsSettingsChooseTheGatewaysAndWhichAreOpen)
{
    qputenv("VELTRA_RAZORPAY_BASE_URL", gateway.baseUrl().toUtf8());
    qputenv("VELTRA_SECRET_RAZORPAY_KEY_SECRET", "rzp_secret_s1");
    qputenv("VELTRA_SECRET_SCHOOL_WEBHOOK", "whsec_s1");
    const auto ledger = storedLedger(QStringLiteral("st1"), 5000);
    PaymentService::Collaborators c;
    c.documents = cloud;
    c.collection = std::make_shared<fees::FeeCollectionService>(service());
    c.actor = [this] { return actor; };
    c.configure = [this](const Json &config) { return configuredGateways(config, nullptr, network); };
    PaymentService desk(std::move(c));
    actor->role = QStringLiteral("schoolAdmin");
    // The webhook secret's reference is the school's settings' own; saving the gateways never changes it.
    put(QStringLiteral("payment_config/s1"), Json {{"webhookSecretRef", "secrets/school_webhook"}});

    const struct
    {
        bool razorpay;
        bool upi;
        PaymentProviderType provider;
        const char *refusal;
    } cases[] = {
        {true, false, PaymentProviderType::razorpay, nullptr},
        {true, false, PaymentProviderType::upi, "UPI is not enabled for this school"},
        {true, false, PaymentProviderType::stripe, "Stripe is not enabled for this school"},
        // Saved again: the next order follows the new settings.
        {false, true, PaymentProviderType::razorpay, "Razorpay is not enabled for this school"},
        {false, true, PaymentProviderType::upi, nullptr},
    };
    for (const auto &k : cases) {
        PaymentGatewayConfig config;
        config.razorpayEnabled = k.razorpay;
        config.upiEnabled = k.upi;
        config.razorpayKeyIdPlaceholder = QStringLiteral("rzp_live_s1");
        config.upiVpaPlaceholder = QStringLiteral("fees@okbank");
        ASSERT_TRUE(run(desk.saveConfig(config, QStringLiteral("u1"), QStringLiteral("s1"))).has_value());
        const auto before = gateway.requests().size();
        auto started = run(desk.initiateOnlinePayment(request(ledger, 100, k.provider)));
        const std::string name = providerName(k.provider).toStdString() + (k.refusal ? " refused" : " taken");
        if (k.refusal) {
            ASSERT_FALSE(started.has_value()) << name;
            EXPECT_EQ(started.error().message(), QString::fromLatin1(k.refusal)) << name;
            EXPECT_EQ(gateway.requests().size(), before) << name;
            continue;
        }
        ASSERT_TRUE(started.has_value()) << name << ' ' << started.error().message().toStdString();
        EXPECT_FALSE(started->simulated) << name;
        if (k.provider == PaymentProviderType::upi) {
            EXPECT_EQ(started->payload["vpa"], "fees@okbank");
        } else {
            ASSERT_EQ(gateway.requests().size(), before + 1) << name;
            EXPECT_EQ(gateway.requests().back().header("Authorization"),
                      "Basic " + QByteArray("rzp_live_s1:rzp_secret_s1").toBase64().toStdString());
        }
    }

    // Webhooks are checked with the secret the settings refer to.
    QString order;
    for (const auto &doc : cloudDocs("payment_transactions")) {
        if (doc.data.value("provider", std::string()) == "razorpay") {
            order = QString::fromStdString(doc.data.value("providerOrderId", std::string()));
        }
    }
    gateway.setPaid(true);
    const QByteArray body = QByteArray(R"({"event":"payment.captured","payload":{"payment":{"entity":{"id":"pay_w","order_id":")")
        + order.toUtf8() + R"(","amount":10000,"currency":"INR"}}}})";
    EXPECT_FALSE(run(desk.handleWebhook(PaymentProviderType::razorpay, {{"X-Razorpay-Signature", Double::razorpaySignature(body, "whsec")}}, body)).has_value());
    auto hooked = run(desk.handleWebhook(PaymentProviderType::razorpay, {{"X-Razorpay-Signature", Double::razorpaySignature(body, "whsec_s1")}}, body));
    EXPECT_TRUE(hooked.has_value()) << hooked.error().message().toStdString();
    EXPECT_EQ(paidInto(ledger), rs(100));
    qunsetenv("VELTRA_RAZORPAY_BASE_URL");
    qunsetenv("VELTRA_SECRET_RAZORPAY_KEY_SECRET");
    qunsetenv("VELTRA_SECRET_SCHOOL_WEBHOOK");
}

TEST_F(PaymentServiceTest, AReplayedWebhookAndALaterPollCollectNothingMore)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 2000);
    auto desk = payments();
    const QString id = order(desk, ledger, 400);
    const std::string orderId = stored(id).value("providerOrderId", std::string());
    gateway.setPaid(true);
    const QByteArray body = QByteArray(R"({"event":"payment.captured","payload":{"payment":{"entity":{"id":"pay_1","order_id":")")
        + orderId.c_str() + R"(","amount":40000,"currency":"INR"}}}})";
    const QHash<QByteArray, QByteArray> headers {{"X-Razorpay-Signature", Double::razorpaySignature(body, "whsec")}};
    // The first delivery applies; the same signed body again is the same event, known as a repeat.
    for (int delivery = 0; delivery < 3; ++delivery) {
        auto hooked = run(desk.handleWebhook(PaymentProviderType::razorpay, headers, body));
        if (delivery == 0) {
            ASSERT_TRUE(hooked.has_value()) << hooked.error().message().toStdString();
        } else {
            ASSERT_FALSE(hooked.has_value()) << delivery;
            EXPECT_TRUE(hooked.error().message().startsWith(QStringLiteral("already-exists"))) << delivery << ' '
                                                                                                << hooked.error().message().toStdString();
        }
    }
    auto polled = run(desk.checkStatus(id));
    ASSERT_TRUE(polled.has_value());
    EXPECT_EQ(polled->status, QStringLiteral("success"));
    EXPECT_EQ(paidInto(ledger), rs(400));
    EXPECT_EQ(cloudDocs("fee_payments").size(), 1u);
    EXPECT_EQ(cloudDocs("fee_receipts").size(), 1u);
    EXPECT_EQ(cloudDocs("fin_journal_entries").size(), 1u);
}

// A refund the gateway accepted is not taken back from the ledger until the gateway has finished it: the
// status check reads it again, settles one the gateway processed, and releases one that failed there, saying
// so. A refund the gateway answers as failed at once is refused.
TEST_F(PaymentServiceTest, ARefundIsTakenBackOnlyWhenTheGatewayHasFinishedIt)
{
    const struct
    {
        const char *made;
        const char *later;
        bool accepted;
        const char *afterCheck;
        double paidAfterCheck;
        bool failureSaid;
    } cases[] = {
        {"pending", "processed", true, "refunded", 0, false},
        {"pending", "failed", true, "success", 400, true},
        {"pending", "pending", true, "refund_pending", 400, false},
        {"failed", "failed", false, "success", 400, false},
    };
    int student = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.made) + " then " + c.later);
        const auto ledger = storedLedger(QStringLiteral("st%1").arg(++student), 400);
        auto desk = payments();
        const QString id = order(desk, ledger, 400);
        gateway.setPaid(true);
        ASSERT_TRUE(run(desk.checkStatus(id)).has_value());
        gateway.setPaid(false);
        ASSERT_EQ(paidInto(ledger), rs(400));
        gateway.setRefundStates(c.made, c.later);

        auto refund = run(desk.refund(id, rs(400)));
        ASSERT_EQ(refund.has_value(), c.accepted);
        // Nothing is taken back while the gateway has not finished.
        EXPECT_EQ(paidInto(ledger), rs(400));
        if (!c.accepted) {
            EXPECT_EQ(stored(id).value("status", std::string()), "success");
            EXPECT_EQ(stored(id).value("pendingRefund", -1.0), 0.0);
            continue;
        }
        EXPECT_EQ(refund->status, QStringLiteral("refund_pending"));
        ASSERT_EQ(refund->refundsAtGateway.size(), 1u);
        EXPECT_TRUE(refund->refundsAtGateway.front().gatewayRefundId.startsWith(QStringLiteral("rfnd_")));
        // The held amount cannot be refunded a second time meanwhile.
        EXPECT_FALSE(run(desk.refund(id, rs(1))).has_value());

        auto checked = run(desk.checkStatus(id));
        ASSERT_TRUE(checked.has_value()) << checked.error().message().toStdString();
        EXPECT_EQ(checked->status, QString::fromLatin1(c.afterCheck));
        EXPECT_EQ(paidInto(ledger), rs(c.paidAfterCheck));
        EXPECT_EQ(checked->refundFailure.has_value(), c.failureSaid);
        if (c.failureSaid) {
            EXPECT_TRUE(checked->refundFailure->contains(QStringLiteral("expired_or_canceled_card")))
                << checked->refundFailure->toStdString();
            // Released: the whole amount is refundable again.
            EXPECT_TRUE(checked->refundsAtGateway.empty());
            EXPECT_EQ(stored(id).value("pendingRefund", -1.0), 0.0);
            gateway.setRefundStates("processed", "processed");
            auto again = run(desk.refund(id, rs(400)));
            ASSERT_TRUE(again.has_value()) << again.error().message().toStdString();
            EXPECT_EQ(again->status, QStringLiteral("refunded"));
            EXPECT_TRUE(paidInto(ledger).isZero());
        }
    }
}

namespace {

// What a refund left behind on one ledger, compared whole.
struct RefundBooks
{
    double paid = 0;
    std::string status;
    double refunded = 0;
    double held = 0;
    std::string receipt;
    size_t entries = 0;
    bool operator==(const RefundBooks &) const = default;
};

void PrintTo(const RefundBooks &b, std::ostream *out)
{
    *out << "paid " << b.paid << ", " << b.status << ", refunded " << b.refunded << ", held " << b.held << ", receipt "
         << b.receipt << ", " << b.entries << " entries";
}

} // namespace

// A refund's later word arrives as the gateway's webhook: a refund still under way is settled or released,
// and one taken back that the gateway fails afterwards puts the money back on the paid side (ledger,
// receipt, journal) and shows the refund failed. Each event counts once, whatever arrives again after it.
TEST_F(PaymentServiceTest, ARefundsLaterWebhookSettlesReleasesOrRestoresItOnce)
{
    const struct
    {
        PaymentProviderType provider;
        // The refund's status when it was asked for, in Razorpay's words, and what the event says of it.
        const char *made;
        bool eventSettles;
        double paid;
        const char *status;
        double refunded;
        const char *receipt;
        // Journal entries of the ledger's money: the collection, its mirror, the fee entry posted again.
        size_t entries;
        bool failureSaid;
        // Stripe's event type.
        const char *stripeType = "charge.refund.updated";
    } cases[] = {
        {PaymentProviderType::razorpay, "pending", true, 0, "refunded", 400, "cancelled", 2, false},
        {PaymentProviderType::razorpay, "pending", false, 400, "success", 0, "issued", 1, true},
        {PaymentProviderType::razorpay, "processed", false, 400, "success", 0, "issued", 3, true},
        {PaymentProviderType::stripe, "pending", true, 0, "refunded", 400, "cancelled", 2, false},
        {PaymentProviderType::stripe, "processed", false, 400, "success", 0, "issued", 3, true},
        {PaymentProviderType::stripe, "pending", true, 0, "refunded", 400, "cancelled", 2, false, "refund.updated"},
        {PaymentProviderType::stripe, "processed", false, 400, "success", 0, "issued", 3, true, "refund.failed"},
    };
    int student = 0;
    int event = 0;
    for (const auto &c : cases) {
        const bool razorpay = c.provider == PaymentProviderType::razorpay;
        SCOPED_TRACE(providerName(c.provider).toStdString() + ' ' + c.made + (c.eventSettles ? " then done" : " then failed")
                     + (razorpay ? "" : std::string(" by ") + c.stripeType));
        const auto ledger = storedLedger(QStringLiteral("st%1").arg(++student), 400);
        auto desk = payments();
        auto started = run(desk.initiateOnlinePayment(request(ledger, 400, c.provider)));
        ASSERT_TRUE(started.has_value()) << started.error().message().toStdString();
        const QString id = QString::fromStdString(started->payload["transactionId"].get<std::string>());
        gateway.setPaid(true);
        ASSERT_TRUE(run(desk.checkStatus(id)).has_value());
        gateway.setPaid(false);
        gateway.setRefundStates(c.made, "pending");
        const size_t entriesBefore = cloudDocs("fin_journal_entries").size();
        const auto books = [&] {
            const Json doc = stored(id);
            RefundBooks b;
            b.paid = paidInto(ledger).rupees();
            b.status = doc.value("status", std::string());
            b.refunded = doc.value("refundAmount", 0.0);
            b.held = doc.value("pendingRefund", 0.0);
            for (const auto &receipt : cloudDocs("fee_receipts")) {
                if (receipt.data.value("ledgerId", std::string()) == ledger.id.toStdString()) {
                    b.receipt = receipt.data.value("status", std::string());
                }
            }
            b.entries = cloudDocs("fin_journal_entries").size() - entriesBefore + 1;
            return b;
        };
        auto refund = run(desk.refund(id, rs(400)));
        ASSERT_TRUE(refund.has_value()) << refund.error().message().toStdString();
        const PaymentTransaction asked = PaymentTransaction::fromDocument(id, stored(id));
        const auto &made = asked.reservations.empty() ? asked.settledRefunds : asked.reservations;
        ASSERT_EQ(made.size(), 1u);
        const QString gatewayRefundId = made.front().gatewayRefundId;
        ASSERT_FALSE(gatewayRefundId.isEmpty());

        // The gateway's event, as each vendor sends it, signed with the school's webhook secret.
        const std::string paymentId = asked.providerPaymentId.value_or(QString()).toStdString();
        const auto deliver = [&](const std::string &eventId) {
            Json refundEntity {{"id", gatewayRefundId.toStdString()}, {"amount", 40000}, {"currency", razorpay ? "INR" : "inr"}};
            QHash<QByteArray, QByteArray> headers;
            QByteArray body;
            if (razorpay) {
                refundEntity["payment_id"] = paymentId;
                refundEntity["status"] = c.eventSettles ? "processed" : "failed";
                // Each event Razorpay sends is made at its own time: its id is read from the signed body.
                body = QByteArray::fromStdString(Json {{"event", c.eventSettles ? "refund.processed" : "refund.failed"},
                                                       {"payload", {{"refund", {{"entity", refundEntity}}}}},
                                                       {"created_at", 1700000000 + std::stoll(eventId.substr(4))}}
                                                     .dump());
                headers.insert("X-Razorpay-Signature", Double::razorpaySignature(body, "whsec"));
                headers.insert("X-Razorpay-Event-Id", QByteArray::fromStdString(eventId));
            } else {
                refundEntity["object"] = "refund";
                refundEntity["payment_intent"] = paymentId;
                refundEntity["status"] = c.eventSettles ? "succeeded" : "failed";
                if (!c.eventSettles) {
                    refundEntity["failure_reason"] = "lost_or_stolen_card";
                }
                body = QByteArray::fromStdString(
                    Json {{"id", eventId}, {"type", c.stripeType}, {"data", {{"object", refundEntity}}}}.dump());
                headers.insert("Stripe-Signature",
                               Double::stripeSignature(body, "whsec", Clock::instance().now().toSecsSinceEpoch()));
            }
            return run(desk.handleWebhook(c.provider, headers, body));
        };

        const std::string first = "evt_" + std::to_string(++event);
        auto applied = deliver(first);
        ASSERT_TRUE(applied.has_value()) << applied.error().message().toStdString();
        const RefundBooks expected {c.paid, c.status, c.refunded, 0, c.receipt, c.entries};
        EXPECT_EQ(books(), expected);
        const PaymentTransaction after = PaymentTransaction::fromDocument(id, stored(id));
        EXPECT_EQ(after.refundFailure.has_value(), c.failureSaid);
        if (c.failureSaid) {
            EXPECT_TRUE(after.refundFailure->contains(QStringLiteral("failed at ") + (razorpay ? "Razorpay" : "Stripe")))
                << after.refundFailure->toStdString();
        }
        if (std::string(c.made) == "processed") {
            // The reversal is marked failed; its money is income again.
            const auto reversals = cloudDocs("fee_refunds");
            const auto mine = std::find_if(reversals.begin(), reversals.end(), [&](const auto &d) {
                return d.data.value("ledgerId", std::string()) == ledger.id.toStdString();
            });
            ASSERT_NE(mine, reversals.end());
            EXPECT_EQ(mine->data.value("status", std::string()), "failed");
        }

        // The same event again is refused; another delivery of the same word and a status check change nothing.
        auto replayed = deliver(first);
        ASSERT_FALSE(replayed.has_value());
        EXPECT_TRUE(replayed.error().message().startsWith(QStringLiteral("already-exists"))) << replayed.error().message().toStdString();
        EXPECT_TRUE(deliver("evt_" + std::to_string(++event)).has_value());
        gateway.setRefundStates("processed", "processed");
        EXPECT_TRUE(run(desk.checkStatus(id)).has_value());
        EXPECT_EQ(books(), expected);
    }
}

// A refund whose gateway call never answered may have been made: its amount stays held, and once the review
// time has passed the gateway is asked for the refund of its key: one it made is taken back, otherwise the
// amount is released and refundable again.
TEST_F(PaymentServiceTest, ARefundWhoseAnswerNeverCameIsHeldUntilTheGatewayIsAskedForIt)
{
    const struct
    {
        bool gatewayMadeIt;
        double paid;
        const char *status;
    } cases[] = {{true, 0, "refunded"}, {false, 400, "success"}};
    int student = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gatewayMadeIt ? "made" : "never made");
        const auto ledger = storedLedger(QStringLiteral("st%1").arg(++student), 400);
        auto desk = payments();
        const QString id = order(desk, ledger, 400);
        gateway.setPaid(true);
        ASSERT_TRUE(run(desk.checkStatus(id)).has_value());
        gateway.setPaid(false);

        // The desk waits 300 ms for the gateway, which answers much later (after making the refund, or not).
        if (c.gatewayMadeIt) {
            gateway.setRefundDelay(std::chrono::milliseconds(3000));
        } else {
            gateway.enqueue({200, R"({"id":"rfnd_lost","status":"processed"})", std::chrono::milliseconds(3000)});
        }
        auto impatient = payments(true, true, std::chrono::milliseconds(300));
        auto refund = run(impatient.refund(id, rs(400)));
        gateway.setRefundDelay(std::chrono::milliseconds(0));
        ASSERT_FALSE(refund.has_value());
        EXPECT_TRUE(refund.error().message().contains(QStringLiteral("stays held"))) << refund.error().message().toStdString();
        EXPECT_EQ(stored(id).value("status", std::string()), "refund_pending");
        EXPECT_EQ(stored(id).value("pendingRefund", 0.0), 400.0);
        EXPECT_EQ(paidInto(ledger), rs(400));
        EXPECT_FALSE(run(desk.refund(id, rs(1))).has_value());

        // Too early: the call might still be running somewhere.
        auto early = run(desk.reviewOpen(QStringLiteral("s1")));
        ASSERT_TRUE(early.has_value());
        EXPECT_EQ(*early, 0);
        EXPECT_EQ(stored(id).value("pendingRefund", 0.0), 400.0);

        clock->advanceSeconds(16 * 60);
        auto reviewed = run(desk.reviewOpen(QStringLiteral("s1")));
        ASSERT_TRUE(reviewed.has_value()) << reviewed.error().message().toStdString();
        EXPECT_EQ(*reviewed, 1);
        EXPECT_EQ(stored(id).value("status", std::string()), c.status);
        EXPECT_EQ(stored(id).value("pendingRefund", -1.0), 0.0);
        EXPECT_EQ(paidInto(ledger), rs(c.paid));
        if (!c.gatewayMadeIt) {
            EXPECT_TRUE(QString::fromStdString(stored(id).value("refundFailure", std::string())).contains(QStringLiteral("no such refund")));
            auto again = run(desk.refund(id, rs(400)));
            ASSERT_TRUE(again.has_value()) << again.error().message().toStdString();
            EXPECT_EQ(again->status, QStringLiteral("refunded"));
            EXPECT_TRUE(paidInto(ledger).isZero());
        }
    }
}

// Orders that wait on the payer are read again a day after they were made; the ones the gateway closed unpaid
// become "failed" with its reason, an order the gateway still keeps open stays pending, and nothing is collected.
TEST_F(PaymentServiceTest, OrdersTheGatewayClosedUnpaidAreFailedWhenReadAgainAfterADay)
{
    const struct
    {
        PaymentProviderType provider;
        bool hostedPage;
        const char *closedAs;
    } cases[] = {
        {PaymentProviderType::razorpay, true, "expired"},
        {PaymentProviderType::stripe, true, "expired"},
        {PaymentProviderType::stripe, false, "canceled"},
        // A Razorpay order stays payable: only its payer closes it.
        {PaymentProviderType::razorpay, false, nullptr},
    };
    const auto ledger = storedLedger(QStringLiteral("st1"), 5000);
    auto desk = payments();
    std::vector<QString> ids;
    for (const auto &c : cases) {
        auto r = request(ledger, 100, c.provider);
        r.hostedPage = c.hostedPage;
        auto started = run(desk.initiateOnlinePayment(r));
        ASSERT_TRUE(started.has_value()) << started.error().message().toStdString();
        ids.push_back(QString::fromStdString(started->payload["transactionId"].get<std::string>()));
    }
    gateway.setClosed(true);
    auto early = run(desk.reviewOpen(QStringLiteral("s1")));
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(*early, 0);
    clock->advanceSeconds(25 * 3600);
    auto reviewed = run(desk.reviewOpen(QStringLiteral("s1")));
    ASSERT_TRUE(reviewed.has_value()) << reviewed.error().message().toStdString();
    EXPECT_EQ(*reviewed, int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Json doc = stored(ids[i]);
        SCOPED_TRACE(doc.value("providerOrderId", std::string()));
        const char *closedAs = cases[i].closedAs;
        EXPECT_EQ(doc.value("status", std::string()), closedAs ? "failed" : "pending");
        EXPECT_EQ(QString::fromStdString(doc.value("failureReason", std::string())).contains(QLatin1String(closedAs ? closedAs : "?")),
                  closedAs != nullptr);
    }
    EXPECT_TRUE(paidInto(ledger).isZero());
    EXPECT_TRUE(cloudDocs("fee_payments").empty());
}

// Without automatic capture a Razorpay payment stays "authorized": nothing is collected and the desk is told
// why, for an order and for a payment link alike; once captured it is collected.
TEST_F(PaymentServiceTest, ARazorpayPaymentAuthorizedButNotCapturedIsNotCollected)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 5000);
    auto desk = payments();
    for (const bool hostedPage : {false, true}) {
        SCOPED_TRACE(hostedPage ? "payment link" : "order");
        auto r = request(ledger, 100, PaymentProviderType::razorpay);
        r.hostedPage = hostedPage;
        auto started = run(desk.initiateOnlinePayment(r));
        ASSERT_TRUE(started.has_value()) << started.error().message().toStdString();
        const QString id = QString::fromStdString(started->payload["transactionId"].get<std::string>());
        const auto before = paidInto(ledger);

        gateway.setPaid(true);
        gateway.setAuthorizedOnly(true);
        auto authorized = run(desk.checkStatus(id));
        ASSERT_FALSE(authorized.has_value());
        EXPECT_TRUE(authorized.error().message().contains(QLatin1String("authorized, not captured")))
            << authorized.error().message().toStdString();
        EXPECT_EQ(stored(id).value("status", std::string()), "pending");
        EXPECT_EQ(paidInto(ledger), before);

        gateway.setAuthorizedOnly(false);
        auto captured = run(desk.checkStatus(id));
        ASSERT_TRUE(captured.has_value()) << captured.error().message().toStdString();
        EXPECT_EQ(captured->status, QStringLiteral("success"));
        EXPECT_EQ(paidInto(ledger), before + rs(100));
        gateway.setPaid(false);
    }
    EXPECT_EQ(cloudDocs("fee_payments").size(), 2u);
}

// A desk refund whose program stopped between holding the amount and taking it back leaves a reservation that
// nothing will settle: after the review time it is released, and the amount is refundable again.
TEST_F(PaymentServiceTest, ADeskRefundLeftHalfWayIsReleasedAfterTheReviewTime)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 400);
    auto desk = payments();
    auto paid = run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), ledger.id, rs(400),
                                              PaymentProviderType::cash, false, QString()));
    ASSERT_TRUE(paid.has_value()) << paid.error().message().toStdString();
    Json doc = stored(paid->id);
    doc["status"] = "refund_pending";
    doc["pendingRefund"] = 400.0;
    doc["pendingRefunds"] = Json {{"rf_left", 400.0}};
    doc["pendingRefundsAt"] = Json {{"rf_left", Clock::instance().now().toMSecsSinceEpoch()}};
    put(QStringLiteral("payment_transactions/") + paid->id, doc);
    EXPECT_FALSE(run(desk.refund(paid->id, rs(400))).has_value());

    EXPECT_EQ(*run(desk.reviewOpen(QStringLiteral("s1"))), 0);
    EXPECT_EQ(stored(paid->id).value("status", std::string()), "refund_pending");
    clock->advanceSeconds(16 * 60);
    EXPECT_EQ(*run(desk.reviewOpen(QStringLiteral("s1"))), 1);
    EXPECT_EQ(stored(paid->id).value("status", std::string()), "success");
    EXPECT_EQ(stored(paid->id).value("pendingRefund", -1.0), 0.0);
    auto again = run(desk.refund(paid->id, rs(400)));
    ASSERT_TRUE(again.has_value()) << again.error().message().toStdString();
    EXPECT_EQ(again->status, QStringLiteral("refunded"));
}

// A UPI bank reference is one payment: confirming a second order with a reference already collected for
// another order collects nothing and names the receipt it belongs to; the same order confirmed again (a
// retry) is answered as it stands.
TEST_F(PaymentServiceTest, ABankReferenceCollectedForOneOrderIsRefusedForAnother)
{
    const auto first = storedLedger(QStringLiteral("st1"), 2000);
    const auto second = storedLedger(QStringLiteral("st2"), 2000);
    auto desk = payments();
    const auto upiOrder = [&](const fees::FeeLedger &ledger) {
        auto started = run(desk.initiateOnlinePayment(request(ledger, 500, PaymentProviderType::upi)));
        EXPECT_TRUE(started.has_value());
        return started ? QString::fromStdString(started->payload["transactionId"].get<std::string>()) : QString();
    };
    const QString one = upiOrder(first);
    const QString two = upiOrder(second);
    auto confirmed = run(desk.confirmUpi(one, QStringLiteral("UTR555")));
    ASSERT_TRUE(confirmed.has_value()) << confirmed.error().message().toStdString();
    const QString receipt = QString::fromStdString(cloudDocs("fee_payments").front().data.value("receiptNumber", std::string()));

    auto reused = run(desk.confirmUpi(two, QStringLiteral("UTR555")));
    ASSERT_FALSE(reused.has_value());
    EXPECT_EQ(reused.error().message(), QStringLiteral("Bank reference UTR555 is already collected as receipt ") + receipt);
    EXPECT_EQ(stored(two).value("status", std::string()), "pending");
    EXPECT_FALSE(stored(two).value("collected", false));
    EXPECT_EQ(paidInto(second), Money());
    EXPECT_EQ(cloudDocs("fee_payments").size(), 1u);

    // The first order again: a retry, answered as it stands.
    auto again = run(desk.confirmUpi(one, QStringLiteral("UTR555")));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(paidInto(first), rs(500));
    // The second order with its own reference goes through.
    ASSERT_TRUE(run(desk.confirmUpi(two, QStringLiteral("UTR556"))).has_value());
    EXPECT_EQ(paidInto(second), rs(500));
}

// The desk's ceiling holds for a payment taken at the desk ("mark as paid" offline) as for a collection: a
// saturated amount is never stored.
TEST_F(PaymentServiceTest, AnOfflinePaymentAboveTheCeilingIsRefused)
{
    auto desk = payments();
    const Money ceiling = fees::FeeCollectionEngine().paymentCeiling;
    for (const Money amount : {ceiling + Money::fromPaise(1), Money::fromRupees(1e300)}) {
        auto refused = run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), std::nullopt, amount,
                                                     PaymentProviderType::cash, false, QString()));
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().message().startsWith(QStringLiteral("Amount is above the limit of ")))
            << refused.error().message().toStdString();
    }
    EXPECT_TRUE(cloudDocs("payment_transactions").empty());
    // The same ceiling at the fee repository.
    const auto ledger = storedLedger(QStringLiteral("st1"), 2000);
    fees::FeePayment huge;
    huge.id = QStringLiteral("p-huge");
    huge.schoolId = QStringLiteral("s1");
    huge.ledgerId = ledger.id;
    huge.studentId = QStringLiteral("st1");
    huge.amount = ceiling + Money::fromPaise(1);
    huge.paymentMode = QStringLiteral("Cash");
    huge.paymentDate = clock->now();
    EXPECT_FALSE(run(cloudRepository()->recordPayment(huge)).has_value());
    EXPECT_TRUE(cloudDocs("fee_payments").empty());
    // The ceiling itself is taken (above the fee's ₹2,000.00, with the office's word on that figure).
    EXPECT_TRUE(run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), ledger.id, ceiling,
                                              PaymentProviderType::cash, false, QString(), QString(), rs(2000)))
                    .has_value());
    EXPECT_EQ(paidInto(ledger), ceiling);
}

// An order is collected into its ledger: none starts without the student's own ledger.
TEST_F(PaymentServiceTest, AnOrderCannotStartWithoutItsLedger)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 2000);
    const auto other = storedLedger(QStringLiteral("st2"), 2000);
    auto desk = payments();
    auto none = request(ledger, 500, PaymentProviderType::razorpay);
    none.ledgerId.reset();
    auto refused = run(desk.initiateOnlinePayment(none));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), QString::fromLatin1(PaymentService::kLedgerRequired));
    auto anothers = request(ledger, 500, PaymentProviderType::razorpay);
    anothers.ledgerId = other.id;
    refused = run(desk.initiateOnlinePayment(anothers));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), QStringLiteral("Ledger not found"));
    EXPECT_TRUE(cloudDocs("payment_transactions").empty());
    EXPECT_TRUE(run(desk.initiateOnlinePayment(request(ledger, 500, PaymentProviderType::razorpay))).has_value());
}

// Saving the settings writes only what the screen changes: the webhook reference the server expects for the
// school and the currency stay as stored, and settings saved for the first time get the school's own
// reference.
TEST_F(PaymentServiceTest, SavingSettingsKeepsWhatTheScreenDoesNotChange)
{
    auto desk = payments();
    actor->role = QStringLiteral("schoolAdmin");
    // Nothing stored for school s2: the school's own reference is shown and saved.
    auto fresh = run(desk.loadConfig(QStringLiteral("s2")));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->webhookSecretRef, QStringLiteral("secrets/payment_webhook_s2"));
    EXPECT_EQ(PaymentGatewayConfig::webhookSecretRefFor(QStringLiteral("Green-Valley")),
              QStringLiteral("secrets/payment_webhook__green_0_valley"));
    // One name a school: ids that differ in case, "_" or "-" alone never share a secret.
    EXPECT_NE(PaymentGatewayConfig::webhookSecretRefFor(QStringLiteral("S1")),
              PaymentGatewayConfig::webhookSecretRefFor(QStringLiteral("s1")));
    EXPECT_NE(PaymentGatewayConfig::webhookSecretRefFor(QStringLiteral("s-1")),
              PaymentGatewayConfig::webhookSecretRefFor(QStringLiteral("s_1")));
    fresh->upiEnabled = true;
    actor->schoolId = QStringLiteral("s2");
    ASSERT_TRUE(run(desk.saveConfig(*fresh, QStringLiteral("u1"), QStringLiteral("s2"))).has_value());
    auto s2 = run(embedded->get(QStringLiteral("payment_config/s2")))->data;
    EXPECT_EQ(s2.value("webhookSecretRef", std::string()), "secrets/payment_webhook_s2");
    EXPECT_EQ(s2.value("currency", std::string()), "INR");
    EXPECT_TRUE(s2.value("upiEnabled", false));

    // Stored settings of s1 with their own reference, currency and a field no screen shows.
    actor->schoolId = QStringLiteral("s1");
    put(QStringLiteral("payment_config/s1"), Json {{"razorpayEnabled", true}, {"currency", "USD"},
                                                    {"webhookSecretRef", "secrets/payment_webhook_s1"},
                                                    {"settlementAccount", "HDFC-01"}});
    auto loaded = run(desk.loadConfig(QStringLiteral("s1")));
    ASSERT_TRUE(loaded.has_value());
    PaymentGatewayConfig shown; // what a screen built from defaults would send
    shown.stripeEnabled = true;
    shown.razorpayKeyIdPlaceholder = QStringLiteral("rzp_live_abc");
    ASSERT_TRUE(run(desk.saveConfig(shown, QStringLiteral("u1"), QStringLiteral("s1"))).has_value());
    auto s1 = run(embedded->get(QStringLiteral("payment_config/s1")))->data;
    EXPECT_EQ(s1.value("webhookSecretRef", std::string()), "secrets/payment_webhook_s1");
    EXPECT_EQ(s1.value("currency", std::string()), "USD");
    EXPECT_EQ(s1.value("settlementAccount", std::string()), "HDFC-01");
    EXPECT_TRUE(s1.value("stripeEnabled", false));
    EXPECT_FALSE(s1.value("razorpayEnabled", true));
    EXPECT_EQ(s1.value("razorpayKeyIdPlaceholder", std::string()), "rzp_live_abc");
}

// Two administrators' screens opened on the same settings: each save writes what its screen changed, so the
// other's change is kept; the same setting changed on both refuses the later save with the other value.
TEST_F(PaymentServiceTest, SavingFromTheShownSettingsKeepsAnotherDesksChange)
{
    auto desk = payments();
    actor->role = QStringLiteral("schoolAdmin");
    actor->schoolId = QStringLiteral("s1");
    put(QStringLiteral("payment_config/s1"), Json {{"razorpayEnabled", true}, {"upiEnabled", false},
                                                    {"upiVpaPlaceholder", "school@upi"}, {"currency", "INR"},
                                                    {"webhookSecretRef", "secrets/payment_webhook_s1"}});
    const auto shown = run(desk.loadConfig(QStringLiteral("s1")));
    ASSERT_TRUE(shown.has_value());

    PaymentGatewayConfig other = *shown;
    other.razorpayEnabled = false;
    ASSERT_TRUE(run(desk.saveConfig(other, QStringLiteral("u2"), QStringLiteral("s1"), *shown)).has_value());
    PaymentGatewayConfig mine = *shown;
    mine.upiEnabled = true;
    ASSERT_TRUE(run(desk.saveConfig(mine, QStringLiteral("u1"), QStringLiteral("s1"), *shown)).has_value());
    auto stored = run(embedded->get(QStringLiteral("payment_config/s1")))->data;
    EXPECT_FALSE(stored.value("razorpayEnabled", true)) << "the other administrator's change is kept";
    EXPECT_TRUE(stored.value("upiEnabled", false));
    EXPECT_EQ(stored.value("updatedBy", std::string()), "u1");

    PaymentGatewayConfig late = *shown;
    late.upiVpaPlaceholder = QStringLiteral("fees@upi");
    ASSERT_TRUE(run(desk.saveConfig(late, QStringLiteral("u1"), QStringLiteral("s1"), *shown)).has_value());
    PaymentGatewayConfig stale = *shown;
    stale.upiVpaPlaceholder = QStringLiteral("office@upi");
    const auto refused = run(desk.saveConfig(stale, QStringLiteral("u2"), QStringLiteral("s1"), *shown));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().contains("fees@upi")) << refused.error().message().toStdString();
    stored = run(embedded->get(QStringLiteral("payment_config/s1")))->data;
    EXPECT_FALSE(stored.value("razorpayEnabled", true));
    EXPECT_EQ(stored.value("upiVpaPlaceholder", std::string()), "fees@upi");
}

// One collection figure: a payment at the fee desk, one recorded in the payments module, one online, and a part
// refund of each through the one refund service (the desk's at the desk, the online one through its gateway);
// every figure of the school's collection then counts the same fee payments and refunds.
TEST_F(PaymentServiceTest, EveryCollectionFigureCountsTheSamePaymentsAndRefunds)
{
    put(QStringLiteral("students/st1"), Json {{"schoolId", "s1"}, {"firstName", "Asha"}, {"lastName", "Verma"}});
    const auto ledger = storedLedger(QStringLiteral("st1"), 20000);
    auto desk = payments();
    auto fees = service();
    auto cash = run(fees.collectPayment(ledger, rs(5000), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(cash.has_value()) << cash.error().message().toStdString();
    auto cheque = run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), ledger.id, rs(3000),
                                                PaymentProviderType::cheque, false, QString()));
    ASSERT_TRUE(cheque.has_value()) << cheque.error().message().toStdString();
    const QString online = order(desk, ledger, 2000);
    gateway.setPaid(true);
    ASSERT_TRUE(run(desk.checkStatus(online)).has_value());
    const QString onlinePayment = QString::fromStdString(stored(online).value("feePaymentId", std::string()));
    ASSERT_FALSE(onlinePayment.isEmpty());

    // Refunding needs feesManage and a reason.
    actor->canManage = false;
    EXPECT_FALSE(run(desk.refundFeePayment(QStringLiteral("s1"), cash->id, rs(1000), QStringLiteral("Overpaid"))).has_value());
    actor->canManage = true;
    EXPECT_EQ(run(desk.refundFeePayment(QStringLiteral("s1"), cash->id, rs(1000), QStringLiteral(" "))).error().message(),
              QString::fromLatin1(PaymentService::kRefundReasonRequired));
    EXPECT_EQ(cloudDocs("fee_refunds").size(), 0u);

    auto deskBack = run(desk.refundFeePayment(QStringLiteral("s1"), cash->id, rs(1000), QStringLiteral("Overpaid")));
    ASSERT_TRUE(deskBack.has_value()) << deskBack.error().message().toStdString();
    EXPECT_FALSE(deskBack->transaction.has_value());
    EXPECT_EQ(deskBack->refundNoteNumber, QStringLiteral("RFN-20250305-0001"));
    auto chequeBack = run(desk.refundFeePayment(QStringLiteral("s1"), *cheque->feePaymentId, rs(500), QStringLiteral("Part bounced")));
    ASSERT_TRUE(chequeBack.has_value()) << chequeBack.error().message().toStdString();
    ASSERT_TRUE(chequeBack->transaction.has_value());
    EXPECT_EQ(chequeBack->transaction->refundAmount, rs(500));
    auto onlineBack = run(desk.refundFeePayment(QStringLiteral("s1"), onlinePayment, rs(250), QStringLiteral("Sibling discount")));
    ASSERT_TRUE(onlineBack.has_value()) << onlineBack.error().message().toStdString();
    EXPECT_EQ(stored(online).value("refundAmount", 0.0), 250.0);
    // More than is left of a payment is refused, whichever path took it.
    EXPECT_FALSE(run(desk.refundFeePayment(QStringLiteral("s1"), cash->id, rs(4000.01), QStringLiteral("Too much"))).has_value());
    EXPECT_FALSE(run(desk.refundFeePayment(QStringLiteral("s1"), onlinePayment, rs(1750.01), QStringLiteral("Too much"))).has_value());
    EXPECT_EQ(paidInto(ledger), rs(8250));

    // The history lists every payment once: the desk's own beside the two transactions.
    auto listed = run(desk.history(QStringLiteral("s1")));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ(std::count_if(listed->begin(), listed->end(), [](const PaymentTransaction &t) { return t.deskPayment; }), 1);

    const auto platform = run(desk.analytics(QStringLiteral("s1")));
    ASSERT_TRUE(platform.has_value());
    const auto overview = run(cloudRepository()->getDashboardMetrics(QStringLiteral("s1"), QStringLiteral("2025-2026")));
    ASSERT_TRUE(overview.has_value());
    const auto executive = [&](const char *period, const char *section) -> double {
        const analytics::ExecutiveAnalyticsBundle bundle
            = run(analytics::ExecutiveAnalyticsService(cloud).load(QString::fromLatin1(period), QStringLiteral("s1")));
        const analytics::KpiMap *map = bundle.section(QString::fromLatin1(section));
        return map && map->value(QStringLiteral("fee_collection")) ? *map->value(QStringLiteral("fee_collection")) : -1;
    };
    const auto reported = run(reports::loadReportsAnalytics(cloud, QStringLiteral("s1")));
    ASSERT_TRUE(reported.has_value());
    double reportRows = 0;
    reporting::ReportDataSource rows(db);
    fees::registerFeeReportSources(rows, db);
    for (const Json &row : run(rows.fetch(QStringLiteral("fees"), reporting::ReportFilterSet {}, QStringLiteral("s1")))) {
        reportRows += row.value("amount", 0.0);
    }
    const struct
    {
        const char *figure;
        double value;
    } figures[] = {
        {"Payment Platform: Collected", platform->successTotal.rupees()},
        {"fee overview: Today's Collection", overview->todayCollection.rupees()},
        {"fee overview: Monthly Collection", overview->monthlyCollection.rupees()},
        {"fee overview: paid on the ledgers", overview->totalCollected.rupees()},
        {"executive: daily fee collection", executive("daily", "daily")},
        {"executive: monthly fee collection", executive("monthly", "financial")},
        {"reports: total fees", reported->totalFees},
        {"fee collection report", reportRows},
    };
    for (const auto &f : figures) {
        EXPECT_NEAR(f.value, 8250.0, 1e-6) << f.figure;
    }
    EXPECT_EQ(platform->refundedTotal, rs(1750));
}

// An earlier program refunded desk payments by writing the transaction's refunded amount alone. Collected now,
// such a payment brings into its fee only what the school kept, with what was handed back as a refund of the new
// fee payment: the ledger, the receipt and its refund note, the journal, "Collected" and "Refunded" agree, and a
// later refund of the rest leaves nothing paid. One handed back whole is refused with the reason.
TEST_F(PaymentServiceTest, ALegacyDeskPaymentPartlyHandedBackIsCollectedForWhatTheSchoolKept)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 5000);
    const auto legacy = [&](const char *id, double amount, double handedBack, const char *status) {
        put(QStringLiteral("payment_transactions/") + QString::fromLatin1(id),
            Json {{"schoolId", "s1"}, {"studentId", "st1"}, {"ledgerId", ledger.id.toStdString()}, {"amount", amount},
                  {"currency", "INR"}, {"provider", "cash"}, {"status", status}, {"isOffline", true}, {"isPartial", false},
                  {"archived", false}, {"receiptNumber", "OFF-OLD"}, {"refundAmount", handedBack},
                  {"createdAt", platform::cloud::timestampValue(Timestamp::now())}});
    };
    legacy("kept", 1000, 400, "success");
    legacy("gone", 700, 700, "success");
    legacy("goneMarked", 300, 300, "refunded");
    auto desk = payments();

    auto check = run(desk.checkOfflineCollection(QStringLiteral("kept")));
    ASSERT_TRUE(check.has_value()) << check.error().message().toStdString();
    EXPECT_TRUE(check->refusal.isEmpty());
    EXPECT_EQ(check->collects, rs(600));
    EXPECT_EQ(check->handedBack, rs(400));
    EXPECT_EQ(check->ledger.paidAmount, Money());
    EXPECT_EQ(check->ledger.pendingAmount, rs(5000));

    auto collected = run(desk.collectOffline(QStringLiteral("kept")));
    ASSERT_TRUE(collected.has_value()) << collected.error().message().toStdString();
    EXPECT_EQ(paidInto(ledger), rs(600));
    const auto feePayments = cloudDocs("fee_payments");
    ASSERT_EQ(feePayments.size(), 1u);
    EXPECT_EQ(feePayments.front().data.value("amount", 0.0), 1000.0);
    EXPECT_EQ(feePayments.front().data.value("refundedAmount", 0.0), 400.0);
    const auto refunds = cloudDocs("fee_refunds");
    ASSERT_EQ(refunds.size(), 1u);
    EXPECT_EQ(refunds.front().data.value("amount", 0.0), 400.0);
    EXPECT_EQ(refunds.front().data.value("refundNoteNumber", std::string()), "RFN-20250305-0001");
    auto figures = run(desk.analytics(QStringLiteral("s1")));
    EXPECT_EQ(figures->successTotal, rs(600));
    EXPECT_EQ(figures->refundedTotal, rs(400));
    // Asked again, nothing more goes in.
    ASSERT_TRUE(run(desk.collectOffline(QStringLiteral("kept"))).has_value());
    EXPECT_EQ(paidInto(ledger), rs(600));

    // What is left of it is what the school kept; once that goes back too, nothing is paid.
    EXPECT_FALSE(run(desk.refund(QStringLiteral("kept"), rs(600.01), QStringLiteral("Left"))).has_value());
    auto back = run(desk.refund(QStringLiteral("kept"), rs(600), QStringLiteral("Left")));
    ASSERT_TRUE(back.has_value()) << back.error().message().toStdString();
    EXPECT_EQ(back->status, QStringLiteral("refunded"));
    EXPECT_EQ(paidInto(ledger), Money());
    figures = run(desk.analytics(QStringLiteral("s1")));
    EXPECT_EQ(figures->successTotal, Money());
    EXPECT_EQ(figures->refundedTotal, rs(1000));
    const auto receipts = cloudDocs("fee_receipts");
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts.front().data.value("status", std::string()), "cancelled");

    // Handed back whole: nothing to collect, and nothing is written.
    for (const char *id : {"gone", "goneMarked"}) {
        auto refused = run(desk.collectOffline(QString::fromLatin1(id)));
        ASSERT_FALSE(refused.has_value()) << id;
        EXPECT_TRUE(refused.error().message().contains(QStringLiteral("nothing is left to collect")))
            << id << ": " << refused.error().message().toStdString();
    }
    EXPECT_EQ(paidInto(ledger), Money());
    EXPECT_EQ(cloudDocs("fee_payments").size(), 1u);
}

// Before "Collect now" the office sees the fee as it stands and the payments of the same student for the same
// amount since the day the money was taken: the same money may have been recorded again at the fee desk.
TEST_F(PaymentServiceTest, CollectingALegacyDeskPaymentNamesThePaymentsThatMayBeTheSameMoney)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 5000);
    const auto other = storedLedger(QStringLiteral("st2"), 5000);
    put(QStringLiteral("payment_transactions/old1"),
        Json {{"schoolId", "s1"}, {"studentId", "st1"}, {"ledgerId", ledger.id.toStdString()}, {"amount", 1000}, {"currency", "INR"},
              {"provider", "cash"}, {"status", "success"}, {"isOffline", true}, {"receiptNumber", "OFF-OLD"},
              {"createdAt", platform::cloud::timestampValue(Timestamp::now())}});
    auto fees = service();
    // The day before: not the same money.
    clock->advanceSeconds(-86400);
    ASSERT_TRUE(run(fees.collectPayment(ledger, rs(1000), QStringLiteral("Cash"), QString())).has_value());
    clock->advanceSeconds(86400 + 3600);
    auto again = run(fees.collectPayment(ledger, rs(1000), QStringLiteral("Cash"), QStringLiteral("Recorded again")));
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(run(fees.collectPayment(ledger, rs(700), QStringLiteral("Cash"), QString())).has_value());
    ASSERT_TRUE(run(fees.collectPayment(other, rs(1000), QStringLiteral("Cash"), QString())).has_value());

    auto desk = payments();
    auto check = run(desk.checkOfflineCollection(QStringLiteral("old1")));
    ASSERT_TRUE(check.has_value()) << check.error().message().toStdString();
    EXPECT_EQ(check->collects, rs(1000));
    EXPECT_EQ(check->ledger.paidAmount, rs(2700));
    EXPECT_EQ(check->ledger.pendingAmount, rs(2300));
    ASSERT_EQ(check->sameSince.size(), 1u);
    EXPECT_EQ(check->sameSince.front().receiptNumber, again->receiptNumber);
    // Only a reading: nothing was collected.
    EXPECT_EQ(paidInto(ledger), rs(2700));
    EXPECT_FALSE(stored(QStringLiteral("old1")).value("collected", false));
}

// A dialog sends its request id with every try: a try whose answer was lost, sent again, records the desk's
// payment once and takes a refund back once, on every path.
TEST_F(PaymentServiceTest, TheSameRequestSentTwiceCollectsAndRefundsOnce)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 10000);
    auto desk = payments();
    const QString recordId = PaymentService::newRequestId();
    for (int i = 0; i < 2; ++i) {
        auto taken = run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), ledger.id, rs(3000),
                                                   PaymentProviderType::cash, false, QString(), recordId));
        ASSERT_TRUE(taken.has_value()) << taken.error().message().toStdString();
        EXPECT_EQ(taken->id, recordId);
        EXPECT_EQ(taken->feeReceiptNumber, QStringLiteral("FEE-20250305-0001"));
        // The answer says whether it is the earlier try's.
        EXPECT_EQ(taken->answeredBefore, i == 1);
    }
    EXPECT_EQ(paidInto(ledger), rs(3000));
    EXPECT_EQ(cloudDocs("payment_transactions").size(), 1u);
    // Another payment under the same id is not this request.
    EXPECT_FALSE(run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), ledger.id, rs(500),
                                               PaymentProviderType::cash, false, QString(), recordId))
                     .has_value());
    EXPECT_FALSE(run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), ledger.id, rs(500),
                                               PaymentProviderType::cash, false, QString(), QStringLiteral("../x")))
                     .has_value());

    // The refund of the transaction's payment, and of a payment taken at the fee desk, each sent twice.
    auto paidAtDesk = run(service().collectPayment(ledger, rs(2000), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(paidAtDesk.has_value());
    EXPECT_EQ(paidInto(ledger), rs(5000));
    const QString refundOfRecorded = PaymentService::newRequestId();
    const QString refundAtDesk = PaymentService::newRequestId();
    for (int i = 0; i < 2; ++i) {
        auto back = run(desk.refundFeePayment(QStringLiteral("s1"), QStringLiteral("off_") + recordId, rs(1000),
                                              QStringLiteral("Overpaid"), refundOfRecorded));
        ASSERT_TRUE(back.has_value()) << back.error().message().toStdString();
        auto deskBack = run(desk.refundFeePayment(QStringLiteral("s1"), paidAtDesk->id, rs(500), QStringLiteral("Overpaid"),
                                                  refundAtDesk));
        ASSERT_TRUE(deskBack.has_value()) << deskBack.error().message().toStdString();
        EXPECT_EQ(deskBack->refundNoteNumber, QStringLiteral("RFN-20250305-0002"));
        EXPECT_EQ(back->answeredBefore, i == 1);
        EXPECT_EQ(deskBack->answeredBefore, i == 1);
    }
    // At the fee desk too.
    const QString collectId = PaymentService::newRequestId();
    for (int i = 0; i < 2; ++i) {
        auto paid = run(service().collectPayment(ledger, rs(100), QStringLiteral("Cash"), QString(), collectId));
        ASSERT_TRUE(paid.has_value()) << paid.error().message().toStdString();
        EXPECT_EQ(paid->answeredBefore, i == 1);
    }
    EXPECT_EQ(paidInto(ledger), rs(3600));
    EXPECT_EQ(cloudDocs("fee_refunds").size(), 2u);
    const auto figures = run(desk.analytics(QStringLiteral("s1")));
    EXPECT_EQ(figures->refundedTotal, rs(1500));
}

// A refund whose amount was reserved but whose settling never committed (the store failed between the two) is
// not done: the same request sent again settles it at the desk, or asks the gateway, which took the money, and
// settles it; when the gateway cannot be asked it says the result is unknown, never that nothing went back. It is
// never answered as refunded while nothing went back.
TEST_F(PaymentServiceTest, ARefundResentAfterItsSettlingFailedSettlesItOrSaysItIsHeld)
{
    enum class Path { deskTransaction, feePaymentOfTransaction, gateway, gatewayUnreachable };
    const struct
    {
        const char *name;
        Path path;
        double paidAfter;
        const char *status;
    } cases[] = {{"desk transaction", Path::deskTransaction, 0, "refunded"},
                 {"its fee payment", Path::feePaymentOfTransaction, 0, "refunded"},
                 {"gateway", Path::gateway, 0, "refunded"},
                 {"gateway not answering the look-up", Path::gatewayUnreachable, 400, "refund_pending"}};
    int student = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto ledger = storedLedger(QStringLiteral("st%1").arg(++student), 400);
        auto desk = payments();
        QString id;
        const bool atGateway = c.path == Path::gateway || c.path == Path::gatewayUnreachable;
        if (atGateway) {
            id = order(desk, ledger, 400);
            gateway.setPaid(true);
            ASSERT_TRUE(run(desk.checkStatus(id)).has_value());
            gateway.setPaid(false);
        } else {
            auto paid = run(desk.recordOfflinePayment(QStringLiteral("s1"), ledger.studentId, ledger.id, rs(400),
                                                      PaymentProviderType::cash, false, QString()));
            ASSERT_TRUE(paid.has_value()) << paid.error().message().toStdString();
            id = paid->id;
        }
        const QString requestId = PaymentService::newRequestId();
        const auto send = [&]() -> Result<bool> {
            if (c.path == Path::feePaymentOfTransaction) {
                auto done = run(desk.refundFeePayment(QStringLiteral("s1"), QStringLiteral("off_") + id, rs(400),
                                                      QStringLiteral("Left the school"), requestId));
                if (!done) {
                    return fail(done.error());
                }
                return done->underWay;
            }
            auto done = run(desk.refund(id, rs(400), QStringLiteral("Left the school"), requestId));
            if (!done) {
                return fail(done.error());
            }
            return done->underWay(QStringLiteral("rf_") + requestId);
        };
        // The reservation commits; the settling after it does not.
        cloud->failTransactionAfter(1);
        auto first = send();
        cloud->failTransactionAfter(-1);
        ASSERT_FALSE(first.has_value());
        EXPECT_EQ(stored(id).value("status", std::string()), "refund_pending");
        EXPECT_EQ(paidInto(ledger), rs(400));
        if (atGateway) {
            // The gateway took it: the answer says so, and that only its recording failed.
            EXPECT_TRUE(first.error().message().startsWith(QString::fromUtf8("Razorpay refunded \u20b9400.00, but recording it failed")))
                << first.error().message().toStdString();
        }

        if (c.path == Path::gatewayUnreachable) {
            gateway.enqueue({503, R"({"error":{"description":"down for maintenance"}})"});
        }
        auto again = send();
        if (c.path == Path::gatewayUnreachable) {
            ASSERT_FALSE(again.has_value());
            EXPECT_TRUE(again.error().message().contains(QStringLiteral("is held and its result at Razorpay is unknown")))
                << again.error().message().toStdString();
            EXPECT_FALSE(again.error().message().contains(QStringLiteral("nothing has gone back"))) << again.error().message().toStdString();
        } else {
            ASSERT_TRUE(again.has_value()) << again.error().message().toStdString();
            EXPECT_FALSE(*again);
        }
        EXPECT_EQ(stored(id).value("status", std::string()), c.status);
        EXPECT_EQ(paidInto(ledger), rs(c.paidAfter));
        // Sent once more: what the gateway took is recorded once it answers, and nothing more goes back.
        send();
        send();
        EXPECT_EQ(paidInto(ledger), Money());
        EXPECT_EQ(stored(id).value("refundAmount", 0.0), 400.0);
    }
}

namespace {

// Runs `before` once, ahead of the `nth` transaction through it (counted from 1).
class TransactionHookStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;
    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options = {}) override
    {
        if (before && ++seen == nth) {
            co_await before();
        }
        co_return co_await FaultyDocumentStore::runTransaction(std::move(handler), options);
    }
    std::function<QCoro::Task<void>()> before;
    int nth = 0;
    int seen = 0;
};

} // namespace

// A desk refund held half-way and sent again, while the review of held refunds releases it between the resend's
// reservation check and its settling: the resend says nothing went back, never that it was refunded.
TEST_F(PaymentServiceTest, AResentRefundThatMeetsTheReviewReleasingItIsNotAnsweredAsDone)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 400);
    auto desk = payments();
    auto paid = run(desk.recordOfflinePayment(QStringLiteral("s1"), ledger.studentId, ledger.id, rs(400),
                                              PaymentProviderType::cash, false, QString()));
    ASSERT_TRUE(paid.has_value()) << paid.error().message().toStdString();
    const QString requestId = PaymentService::newRequestId();
    cloud->failTransactionAfter(1);
    ASSERT_FALSE(run(desk.refund(paid->id, rs(400), QStringLiteral("Left the school"), requestId)).has_value());
    cloud->failTransactionAfter(-1);
    EXPECT_EQ(stored(paid->id).value("status", std::string()), "refund_pending");

    clock->advanceSeconds(16 * 60);
    auto hooked = std::make_shared<TransactionHookStore>(cloud);
    auto review = std::make_shared<PaymentService>(payments());
    hooked->nth = 2;
    hooked->before = [review, id = paid->id]() -> QCoro::Task<void> {
        auto released = co_await review->checkStatus(id);
        EXPECT_TRUE(released.has_value());
    };
    auto resendingDesk = payments(true, true, std::chrono::milliseconds(2000), hooked);
    auto again = run(resendingDesk.refund(paid->id, rs(400), QStringLiteral("Left the school"), requestId));
    ASSERT_EQ(hooked->seen >= 2, true);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().message().contains(QStringLiteral("was released meanwhile"))) << again.error().message().toStdString();
    EXPECT_TRUE(again.error().message().contains(QStringLiteral("nothing went back"))) << again.error().message().toStdString();
    EXPECT_EQ(paidInto(ledger), rs(400));
    EXPECT_EQ(stored(paid->id).value("refundAmount", 0.0), 0.0);
}

// Every path that takes money holds the collection to the ledger as the back end holds it: above what is due only
// with the office's word on that very figure; the overpayment stays on the ledger and the payment.
TEST_F(PaymentServiceTest, EveryPathTakesMoreThanIsDueOnlyWithTheFigureConfirmed)
{
    auto deskA = std::make_shared<PaymentService>(payments());
    auto deskB = std::make_shared<PaymentService>(payments());
    due::Backend backend;
    backend.a = {std::make_shared<fees::FeeCollectionService>(service()), deskA, cloud};
    backend.b = {std::make_shared<fees::FeeCollectionService>(service()), deskB, cloud};
    backend.schoolId = QStringLiteral("s1");
    backend.put = [this](const QString &path, Json data) { put(path, std::move(data)); };
    backend.setPaid = [this](bool paid) { gateway.setPaid(paid); };
    due::runTable(backend, [this](int n) { return storedLedger(QStringLiteral("due%1").arg(n), 25000); });
    due::runOvertakenOrder(backend, storedLedger(QStringLiteral("overtaken"), 25000));
}

// Money an earlier program took at the desk and partly handed back is collected for what the school kept: the
// parents are told that amount, and the refunds the earlier program kept on the transaction stay beside the one
// the collection records.
TEST_F(PaymentServiceTest, ALegacyCollectionTellsTheParentsWhatWasKeptAndKeepsTheEarlierRefunds)
{
    const auto ledger = storedLedger(QStringLiteral("st1"), 5000);
    put(QStringLiteral("parents/pa1"), Json {{"schoolId", "s1"}, {"userId", "u-parent"}, {"linkedStudentIds", Json::array({"st1"})}});
    put(QStringLiteral("payment_transactions/kept"),
        Json {{"schoolId", "s1"}, {"studentId", "st1"}, {"ledgerId", ledger.id.toStdString()}, {"amount", 1000}, {"currency", "INR"},
              {"provider", "cash"}, {"status", "success"}, {"isOffline", true}, {"isPartial", false}, {"archived", false},
              {"receiptNumber", "OFF-OLD"}, {"refundAmount", 400},
              {"settledRefunds", Json {{"rf_earlier", Json {{"gatewayRefundId", ""}, {"amount", 400.0}}}}},
              {"createdAt", platform::cloud::timestampValue(Timestamp::now())}});
    auto desk = payments();
    auto collected = run(desk.collectOffline(QStringLiteral("kept")));
    ASSERT_TRUE(collected.has_value()) << collected.error().message().toStdString();
    const auto notices = cloudDocs("notifications");
    ASSERT_EQ(notices.size(), 1u);
    const QString told = QString::fromStdString(notices.front().data.value("message", std::string()));
    EXPECT_TRUE(told.contains(QString::fromUtf8(": \u20b9600.00 via Cash"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QString::fromUtf8("\u20b91,000.00"))) << told.toStdString();
    const Json settled = stored(QStringLiteral("kept")).value("settledRefunds", Json::object());
    EXPECT_TRUE(settled.contains("rf_earlier")) << settled.dump();
    EXPECT_TRUE(settled.contains("rf_kept_kept")) << settled.dump();
}
