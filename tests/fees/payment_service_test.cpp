// Online payments end to end against the gateway double: orders, completion by status polling, webhooks
// and the desk's UPI confirmation, each collected once into the ledger; refunds; simulated orders.
#include "features/payments/data/payment_service.h"
#include "fee_fixture.h"
#include "payment_gateway_double/payment_gateway_double.h"

#include "veltra/platform/cloud_values.h"

#include <QNetworkAccessManager>

using namespace veltra;
using namespace veltra::payment;
using namespace veltra::test;
using Double = veltra::tools::PaymentGatewayDouble;

namespace {

class PaymentServiceTest : public FeeBackendTest
{
protected:
    void SetUp() override
    {
        FeeBackendTest::SetUp();
        ASSERT_TRUE(gateway.start());
    }

    PaymentService payments(bool withSecret = true, bool production = true)
    {
        GatewaySettings s;
        s.baseUrl = gateway.baseUrl();
        s.publicKey = QStringLiteral("rzp_key");
        if (withSecret) {
            s.secret = QStringLiteral("rzp_secret");
        }
        s.timeLimit = std::chrono::milliseconds(2000);
        PaymentService::Collaborators c;
        c.documents = cloud;
        c.collection = std::make_shared<fees::FeeCollectionService>(service());
        c.gateways[PaymentProviderType::razorpay] = makeRazorpayGateway(s, network);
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
    // two refunds.
    EXPECT_EQ(auditActions(), (QStringList {QStringLiteral("fee.collect"), QStringLiteral("fee.collect"),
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
    EXPECT_EQ(figures->successTotal, rs(3000));
    EXPECT_EQ(figures->pendingTotal, rs(3000));
}

TEST_F(PaymentServiceTest, OfflinePaymentsAreStoredAsSuccessfulAndGoBackAtTheDesk)
{
    auto desk = payments();
    auto refusedNoStudent = run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral(" "), std::nullopt, rs(100),
                                                          PaymentProviderType::cash, false, QString()));
    ASSERT_FALSE(refusedNoStudent.has_value());
    auto refusedZero = run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), std::nullopt, rs(0),
                                                     PaymentProviderType::cash, false, QString()));
    ASSERT_FALSE(refusedZero.has_value());
    EXPECT_TRUE(cloudDocs("payment_transactions").empty());

    auto taken = run(desk.recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), QStringLiteral(""), rs(800),
                                               PaymentProviderType::razorpay, true, QStringLiteral("Counter")));
    ASSERT_TRUE(taken.has_value()) << taken.error().message().toStdString();
    EXPECT_TRUE(taken->receiptNumber->startsWith(QStringLiteral("OFF-")));
    EXPECT_EQ(taken->receiptNumber->size(), 12);
    auto stored = run(embedded->get(QStringLiteral("payment_transactions/") + taken->id));
    EXPECT_EQ(stored->data.value("status", std::string()), "success");
    EXPECT_EQ(stored->data.value("provider", std::string()), "razorpay");
    EXPECT_TRUE(stored->data.value("isOffline", false));
    EXPECT_TRUE(stored->data.value("isPartial", false));
    EXPECT_FALSE(stored->data.contains("ledgerId"));

    // Money taken at the desk goes back at the desk, never through a gateway, and never more than was paid.
    EXPECT_FALSE(run(desk.refund(taken->id, rs(800.01))).has_value());
    auto back = run(desk.refund(taken->id, rs(800)));
    ASSERT_TRUE(back.has_value()) << back.error().message().toStdString();
    EXPECT_EQ(back->status, QStringLiteral("refunded"));

    // Archiving needs feesManage.
    actor->canManage = false;
    EXPECT_FALSE(run(desk.archiveTransaction(taken->id)).has_value());
    actor->canManage = true;
    ASSERT_TRUE(run(desk.archiveTransaction(taken->id)).has_value());
    EXPECT_TRUE(run(desk.history(QStringLiteral("s1")))->empty());
    ASSERT_TRUE(run(desk.restoreTransaction(taken->id)).has_value());
    EXPECT_EQ(run(desk.history(QStringLiteral("s1")))->size(), 1u);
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
