// The gateways against the loopback double of both APIs: bodies and auth headers, amounts in paise,
// failures and stalls, refunds, status, the simulated mode and the webhook signatures.
#include "features/payments/data/payment_gateways.h"
#include "core/reporting/qr_code.h"
#include "features/payments/data/payment_service.h"
#include "payment_gateway_double/payment_gateway_double.h"
#include "support/await_task.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QNetworkAccessManager>

using namespace veltra;
using namespace veltra::payment;
using Double = veltra::tools::PaymentGatewayDouble;

namespace {

// Base of the tests that talk HTTP. GoogleTest builds a new object for each TEST_F, so a test
// begins with its own double, an empty request log and ids that count from 1; that is why the
// tests can expect literal ids such as order_1 and index the log from 0.
class PaymentGatewaysTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // double that did not start.
    void SetUp() override { ASSERT_TRUE(gateway.start()); }

    // Aims a gateway at the fixture's double. The secret decides the mode: with a value the
    // gateway sends real requests, while std::nullopt makes it simulate its answers. Callers may
    // change the returned copy, as the hosted page and stall tests do.
    GatewaySettings settings(const char *publicKey, std::optional<QString> secret)
    {
        GatewaySettings s;
        s.baseUrl = gateway.baseUrl();
        s.publicKey = QString::fromLatin1(publicKey);
        s.secret = std::move(secret);
        // Generous, so that a busy machine never turns a slow loopback answer into a failure; the stall
        // test sets its own short limit.
        s.timeLimit = std::chrono::milliseconds(5000);
        return s;
    }
    // The common order. Its receipt "RCP-1" and description "Term fee" reappear literally in the
    // request bodies the tests expect, so a change here has to be carried over to them.
    static PaymentInitRequest order(double rupees)
    {
        PaymentInitRequest r;
        r.schoolId = QStringLiteral("s1");
        r.studentId = QStringLiteral("st1");
        // Tests pass rupees while the gateways send whole paise: 250.75 becomes 25075. The
        // fraction matters, because a conversion that dropped it would send 25000 and be noticed.
        r.amount = Money::fromRupees(rupees);
        r.description = QStringLiteral("Term fee");
        r.receipt = QStringLiteral("RCP-1");
        return r;
    }

    // Declared before network on purpose: members are destroyed in reverse order, so the manager
    // and its open connections go first and the double can stop without waiting for them.
    Double gateway;
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
};

} // namespace

// Walks one order through create, status while unpaid, status once paid, and a partial refund,
// then checks what went over the wire. The log is read by position, so a call added in between
// shifts the indexes below.
TEST_F(PaymentGatewaysTest, RazorpayOrdersRefundsAndStatusSpeakTheApi)
{
    auto razorpay = makeRazorpayGateway(settings("rzp_test_key", QStringLiteral("rzp_secret")), network);
    // Guards the rest of the test: a simulated gateway would answer without sending anything, and
    // the request checks would have nothing to look at.
    ASSERT_FALSE(razorpay->simulated());
    const auto created = test::awaitTask(razorpay->createOrder(order(250.75)));
    ASSERT_TRUE(created.success) << created.error.value_or(QString()).toStdString();
    EXPECT_FALSE(created.simulated);
    EXPECT_EQ(created.providerOrderId, QStringLiteral("order_1"));
    // The payload is what the client side needs to open the checkout: the amount in paise, the
    // public key id and the order id. The secret is not among the values expected here.
    EXPECT_EQ(created.payload["amount"], 25075);
    EXPECT_EQ(created.payload["key"], "rzp_test_key");
    EXPECT_EQ(created.payload["order_id"], "order_1");

    // Asked before the double is told about a payment, so the order exists but is unpaid. This
    // call takes place 1 in the request log.
    EXPECT_FALSE(test::awaitTask(razorpay->status(QStringLiteral("order_1"))).paid);
    gateway.setPaid(true);
    const auto paid = test::awaitTask(razorpay->status(QStringLiteral("order_1")));
    EXPECT_TRUE(paid.paid);
    EXPECT_EQ(paid.providerPaymentId, QStringLiteral("pay_1"));
    // What the gateway captured, as it reports it.
    EXPECT_EQ(paid.amount, Money::fromRupees(250.75));
    EXPECT_EQ(paid.currency, QStringLiteral("INR"));
    // A partial refund: 100.5 of the 250.75 rupees, sent as 10050 paise. It names the payment
    // pay_1 and not the order, and the refund's own key rf_1 travels as the receipt.
    EXPECT_TRUE(test::awaitTask(razorpay->refund(QStringLiteral("pay_1"), Money::fromRupees(100.5), QStringLiteral("rf_1"))).success);

    // A copy of the log, taken after the last call. The size is asserted fatally because the lines
    // below index up to 3 and would read past the end of a shorter log.
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/orders");
    // HTTP Basic authentication: key id and secret joined by a colon, then Base64 encoded.
    EXPECT_EQ(requests[0].header("Authorization"), "Basic " + QByteArray("rzp_test_key:rzp_secret").toBase64().toStdString());
    // Compared as parsed JSON, so whitespace in the body does not matter, but the set of fields
    // does: an additional field, such as the description, would fail the comparison.
    EXPECT_EQ(Json::parse(requests[0].body), (Json {{"amount", 25075}, {"currency", "INR"}, {"receipt", "RCP-1"}}));
    // The status of an order is read from the list of its payments, which is where the payment id
    // pay_1 and the captured amount come from.
    EXPECT_EQ(requests[2].path, "/v1/orders/order_1/payments");
    EXPECT_EQ(requests[3].path, "/v1/payments/pay_1/refund");
    EXPECT_EQ(Json::parse(requests[3].body), (Json {{"amount", 10050}, {"receipt", "rf_1"}}));
}

// The same walk for Stripe, without the unpaid status call, so three requests are expected and the
// refund sits at index 2.
TEST_F(PaymentGatewaysTest, StripeIntentsRefundsAndStatusSpeakTheApi)
{
    auto stripe = makeStripeGateway(settings("pk_test", QStringLiteral("sk_test_secret")), network);
    const auto created = test::awaitTask(stripe->createOrder(order(250.75)));
    ASSERT_TRUE(created.success) << created.error.value_or(QString()).toStdString();
    EXPECT_EQ(created.providerOrderId, QStringLiteral("pi_1"));
    EXPECT_EQ(created.payload["amount"], 25075);
    // The client secret belongs to this one intent and is meant for the payer's client, unlike the
    // account secret sk_test_secret, which goes into the Authorization header.
    EXPECT_EQ(created.payload["paymentIntentClientSecret"], "pi_1_secret_x");
    EXPECT_EQ(created.payload["currency"], "inr");
    gateway.setPaid(true);
    const auto paid = test::awaitTask(stripe->status(QStringLiteral("pi_1")));
    EXPECT_TRUE(paid.paid);
    EXPECT_EQ(paid.amount, Money::fromRupees(250.75));
    // Lower case here, upper case "INR" from Razorpay: the gateways hand on the currency in
    // different spellings, so code comparing it across providers must ignore case.
    EXPECT_EQ(paid.currency, QStringLiteral("inr"));
    // Unlike the Razorpay refund, this one is given the id that createOrder returned, the payment
    // intent. Ten rupees go out as amount=1000.
    EXPECT_TRUE(test::awaitTask(stripe->refund(QStringLiteral("pi_1"), Money::fromRupees(10), QStringLiteral("rf_2"))).success);

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/v1/payment_intents");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk_test_secret");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // Compared as text, so field order and escaping count: a space is %20 and not a plus sign, and
    // the brackets of metadata[receipt] become %5B and %5D.
    EXPECT_EQ(requests[0].body, "amount=25075&currency=inr&description=Term%20fee&metadata%5Breceipt%5D=RCP-1");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/v1/payment_intents/pi_1");
    EXPECT_EQ(requests[2].path, "/v1/refunds");
    // The key also goes with the refund, so that a refund whose answer was lost is found by it.
    EXPECT_EQ(requests[2].body, "payment_intent=pi_1&amount=1000&metadata%5BrefundId%5D=rf_2");
    // Stripe treats a repeated request with the same Idempotency-Key as the same operation, so
    // sending the refund again after a lost answer does not refund twice.
    EXPECT_EQ(requests[2].header("Idempotency-Key"), "rf_2");
}

// The payer's hosted page of each gateway: a Razorpay payment link and a Stripe Checkout session, asked for
// with the gateway's own fields, its address handed on, and its payment read back from the page.
TEST_F(PaymentGatewaysTest, HostedPagesAreAskedForReadBackAndNamedByTheirPayment)
{
    // One row per gateway. The loop below is shared, so whatever differs between the two, from
    // endpoint to currency spelling, has to be a column here.
    const struct
    {
        const char *name;
        // Takes the base URL as an argument because settings() points at the fixture's double,
        // while each row talks to a double of its own.
        std::function<std::unique_ptr<PaymentGatewayProvider>(const QString &base, std::shared_ptr<QNetworkAccessManager>)> make;
        const char *path;
        const char *id;
        // Owns its text, unlike the const char * columns: the Razorpay body comes from dump(), a
        // temporary string that a plain pointer would outlive.
        std::string body;
        const char *address;
        const char *statusPath;
        // The payment behind the page, not the page itself: plink_1 leads to pay_1 and cs_1 to
        // pi_for_cs_1.
        const char *paymentId;
        const char *currency;
    } cases[] = {
        {"Razorpay",
         [this](const QString &base, std::shared_ptr<QNetworkAccessManager> client) {
             auto s = settings("rzp_key", QStringLiteral("rzp_secret"));
             // Replaces the address of the fixture's double, which would otherwise receive the
             // requests and leave the log of page empty.
             s.baseUrl = base;
             // No stall here: a loaded machine must not fail the case.
             s.timeLimit = std::chrono::milliseconds(5000);
             return makeRazorpayGateway(s, std::move(client));
         },
         "/v1/payment_links", "plink_1",
         Json {{"amount", 25075}, {"currency", "INR"}, {"reference_id", "RCP-1"}, {"description", "Term fee"}}.dump(),
         "/i/plink_1", "/v1/payment_links/plink_1", "pay_1", "INR"},
        {"Stripe",
         [this](const QString &base, std::shared_ptr<QNetworkAccessManager> client) {
             auto s = settings("pk_test", QStringLiteral("sk_test"));
             s.baseUrl = base;
             // No stall here: a loaded machine must not fail the case.
             s.timeLimit = std::chrono::milliseconds(5000);
             return makeStripeGateway(s, std::move(client));
         },
         "/v1/checkout/sessions", "cs_1",
         "mode=payment&line_items%5B0%5D%5Bquantity%5D=1&line_items%5B0%5D%5Bprice_data%5D%5Bcurrency%5D=inr"
         "&line_items%5B0%5D%5Bprice_data%5D%5Bunit_amount%5D=25075"
         "&line_items%5B0%5D%5Bprice_data%5D%5Bproduct_data%5D%5Bname%5D=Term%20fee"
         "&client_reference_id=RCP-1&metadata%5Breceipt%5D=RCP-1",
         "/c/pay/cs_1", "/v1/checkout/sessions/cs_1", "pi_for_cs_1", "inr"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case against a fresh double, so ids and requests start again; its client goes first, so the
        // double stops without waiting for an open connection.
        Double page;
        ASSERT_TRUE(page.start());
        // Must stay below page. Locals are destroyed in reverse order, so hosted, which shares
        // this client, goes first, then client, then the double.
        auto client = std::make_shared<QNetworkAccessManager>();
        auto hosted = c.make(page.baseUrl(), client);
        PaymentInitRequest request = order(250.75);
        // The one difference from a plain order. It moves the request from /v1/orders to
        // /v1/payment_links for Razorpay, and from /v1/payment_intents to /v1/checkout/sessions
        // for Stripe.
        request.hostedPage = true;
        const auto created = test::awaitTask(hosted->createOrder(request));
        ASSERT_TRUE(created.success) << created.error.value_or(QString()).toStdString();
        EXPECT_EQ(created.providerOrderId, QString::fromLatin1(c.id));
        // The default makes a missing checkoutUrl compare as an empty string, so the check fails
        // with both values printed instead of throwing.
        EXPECT_EQ(created.payload.value("checkoutUrl", std::string()), (page.baseUrl() + QString::fromLatin1(c.address)).toStdString());

        // status() is handed nothing but the id, yet must ask the page's endpoint and not the one
        // for plain orders; statusPath below checks that it did.
        EXPECT_FALSE(test::awaitTask(hosted->status(created.providerOrderId)).paid);
        page.setPaid(true);
        const auto paid = test::awaitTask(hosted->status(created.providerOrderId));
        EXPECT_TRUE(paid.paid);
        EXPECT_EQ(paid.providerPaymentId, QString::fromLatin1(c.paymentId));
        EXPECT_EQ(paid.amount, Money::fromRupees(250.75));
        EXPECT_EQ(paid.currency, QString::fromLatin1(c.currency));

        const auto requests = page.requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, c.path);
        // The content type sent picks the comparison: JSON is parsed on both sides, while the form
        // body must match character for character.
        if (requests[0].header("Content-Type") == "application/json") {
            EXPECT_EQ(Json::parse(requests[0].body), Json::parse(c.body));
        } else {
            EXPECT_EQ(requests[0].body, c.body);
        }
        // Index 1 is the status call made before the payment; the one after it is covered by the
        // paid result above.
        EXPECT_EQ(requests[1].method, "GET");
        EXPECT_EQ(requests[1].path, c.statusPath);
    }
}

TEST_F(PaymentGatewaysTest, ErrorsAndStallsAreFailures)
{
    // Only the stall is timed: a small limit for it, and a roomy one for the answers that come at once, which a
    // busy machine may take longer than the small limit to hand over.
    auto limited = settings("k", QStringLiteral("s"));
    // Far below the 2000 ms delay of the stalled answer, so the limit runs out first. The number
    // also appears in the expected error text, so both change together.
    limited.timeLimit = std::chrono::milliseconds(400);
    auto roomy = settings("k", QStringLiteral("s"));
    roomy.timeLimit = std::chrono::milliseconds(60'000);
    // The time limit comes with each gateway's settings, so gateways with different limits can
    // share one network manager.
    auto stalling = makeRazorpayGateway(limited, network);
    auto razorpay = makeRazorpayGateway(roomy, network);
    auto stripe = makeStripeGateway(roomy, network);
    struct Case
    {
        int status;
        const char *body;
        int delayMs;
        const char *expected;
    };
    // The error text is the provider, the HTTP status and the description from the body. A body
    // that is not JSON, such as "oops", leaves just "Razorpay 500". The last row answers 200, so
    // its failure can come from the delay alone.
    const Case cases[] = {
        {400, R"({"error":{"code":"BAD_REQUEST_ERROR","description":"amount is invalid"}})", 0, "Razorpay 400: amount is invalid"},
        {401, R"({"error":{"description":"Authentication failed"}})", 0, "Razorpay 401: Authentication failed"},
        {500, "oops", 0, "Razorpay 500"},
        {200, "{}", 2000, "Razorpay did not answer within 400 ms"},
    };
    for (const Case &c : cases) {
        // Sets the double's answer for the request that follows. One answer is queued for one
        // call, so none is left over for the next case.
        gateway.enqueue({c.status, c.body, std::chrono::milliseconds(c.delayMs)});
        const auto result = test::awaitTask((c.delayMs > 0 ? stalling : razorpay)->createOrder(order(10)));
        EXPECT_FALSE(result.success) << c.expected;
        EXPECT_EQ(result.error.value_or(QString()), QString::fromLatin1(c.expected));
    }
    // Stripe puts the readable text under "message" where Razorpay uses "description", so each
    // gateway has to read its own field. The empty third value means no delay.
    gateway.enqueue({402, R"({"error":{"message":"Your card was declined."}})", {}});
    EXPECT_EQ(test::awaitTask(stripe->refund(QStringLiteral("pi_1"), Money::fromRupees(1), QStringLiteral("rf_3"))).error.value_or(QString()),
              QStringLiteral("Stripe 402: Your card was declined."));
    // A failed status query must carry an error. Without it the caller could not tell "could not
    // ask" from "asked, and not paid yet".
    gateway.enqueue({500, "{}", {}});
    EXPECT_TRUE(test::awaitTask(stripe->status(QStringLiteral("pi_1"))).error.has_value());
}

TEST_F(PaymentGatewaysTest, WithoutASecretAGatewayIsSimulatedAndCallsNobody)
{
    // The std::nullopt secret reaches the gateway directly here; the configuration test below
    // covers how the mode follows from configured values.
    auto razorpay = makeRazorpayGateway(settings("YOUR_RAZORPAY_KEY_ID", std::nullopt), network);
    auto stripe = makeStripeGateway(settings("YOUR_STRIPE_PUBLISHABLE_KEY", std::nullopt), network);
    const auto r = test::awaitTask(razorpay->createOrder(order(250.75)));
    EXPECT_TRUE(r.success && r.simulated);
    EXPECT_TRUE(r.providerOrderId.startsWith(QStringLiteral("order_mock_")));
    // Simulated payloads keep the shape and the paise amounts of real ones, so a client can run
    // its checkout code against them.
    EXPECT_EQ(r.payload["amount"], 25075);
    const auto s = test::awaitTask(stripe->createOrder(order(10)));
    EXPECT_TRUE(s.providerOrderId.startsWith(QStringLiteral("pi_mock_")));
    // Derived from the order id, so the expected value has to be built from the answer and cannot
    // be a literal.
    EXPECT_EQ(s.payload["paymentIntentClientSecret"], (s.providerOrderId + QStringLiteral("_secret_mock")).toStdString());
    // A simulated order is never paid.
    EXPECT_FALSE(test::awaitTask(razorpay->status(r.providerOrderId)).paid);
    // Read after the simulated creates and the status query: none of them may have reached the
    // double, even though its address was in their settings.
    EXPECT_TRUE(gateway.requests().empty());

    // UPI takes just the payee address, with no settings and no network manager: the payment
    // request is a link that is put together locally.
    auto upi = makeUpiGateway(QStringLiteral("school@upi"));
    const auto u = test::awaitTask(upi->createOrder(order(1500)));
    // tr carries the generated order id as the transaction reference, which is what ties a
    // transfer back to this order. The amount is in rupees here, not paise.
    EXPECT_EQ(u.payload["upiDeepLink"], (QStringLiteral("upi://pay?pa=school@upi&pn=School&am=1500.0&cu=INR&tr=") + u.providerOrderId).toStdString());
    // A refund cannot be done through the link, so it comes back as an error and not as a success
    // that moved no money.
    EXPECT_EQ(test::awaitTask(upi->refund(QStringLiteral("x"), Money::fromRupees(1), QStringLiteral("rf"))).error,
              QStringLiteral("UPI refunds require bank process"));
    // Renders the same link as a QR code, given as rows of dark and light modules. The emptiness
    // check is fatal because front() on an empty grid is undefined.
    const auto modules = reporting::qrModules(QString::fromStdString(u.payload["upiDeepLink"].get<std::string>()));
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(modules.size(), modules.front().size());
    EXPECT_TRUE(modules[0][0]); // the finder pattern's corner
}

// A plain TEST: signing and verifying are pure computations, so no double has to be started.
TEST(PaymentSignatures, CheckoutAndWebhooks)
{
    const QByteArray secret("whsec_123");
    const QByteArray body(R"({"event":"payment.captured"})");
    // A fixed time, handed to the verifier as the present, so the age checks do not depend on the
    // machine's clock.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1741150000);
    // Razorpay's checkout: order|payment with the key secret.
    const QByteArray checkout = hmacSha256Hex("key_secret", "order_1|pay_1");
    EXPECT_TRUE(verifyRazorpayCheckout(QStringLiteral("order_1"), QStringLiteral("pay_1"), QString::fromLatin1(checkout), "key_secret"));
    // The payment id is part of the signed text, so a signature made for pay_1 cannot vouch for
    // pay_2.
    EXPECT_FALSE(verifyRazorpayCheckout(QStringLiteral("order_1"), QStringLiteral("pay_2"), QString::fromLatin1(checkout), "key_secret"));
    // An empty secret has to be refused: anyone can compute an HMAC with an empty key, so an
    // unconfigured secret must not verify anything.
    EXPECT_FALSE(verifyRazorpayCheckout(QStringLiteral("order_1"), QStringLiteral("pay_1"), QString::fromLatin1(checkout), ""));

    struct Case
    {
        const char *name;
        QByteArray body;
        QByteArray razorpay;
        QByteArray stripe;
        // The secret the verifier holds. It may differ from the one used for signing, which is how
        // the last two rows fail.
        QByteArray secret;
        bool valid;
    };
    const QByteArray tampered(R"({"event":"payment.captured","amount":1})");
    // Each failing row has a single cause. Their Stripe signatures are made at the present time,
    // so age cannot be why they are refused; the valid row is 60 seconds old, which shows that
    // some delay is accepted.
    const Case cases[] = {
        {"valid", body, Double::razorpaySignature(body, secret), Double::stripeSignature(body, secret, now.toSecsSinceEpoch() - 60), secret, true},
        {"tampered", tampered, Double::razorpaySignature(body, secret), Double::stripeSignature(body, secret, now.toSecsSinceEpoch()), secret, false},
        {"wrong secret", body, Double::razorpaySignature(body, "other"), Double::stripeSignature(body, "other", now.toSecsSinceEpoch()), secret, false},
        {"no secret", body, Double::razorpaySignature(body, secret), Double::stripeSignature(body, secret, now.toSecsSinceEpoch()), QByteArray(), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(verifyRazorpayWebhook(c.body, c.razorpay, c.secret), c.valid) << c.name;
        EXPECT_EQ(verifyStripeWebhook(c.body, c.stripe, c.secret, now), c.valid) << c.name;
    }
    // Stale: more than five minutes old.
    EXPECT_FALSE(verifyStripeWebhook(body, Double::stripeSignature(body, secret, now.toSecsSinceEpoch() - 301), secret, now));
    // Body and secret are right in both checks, so age alone decides: 301 seconds is refused and
    // 299 accepted, on either side of the 300 second window.
    EXPECT_TRUE(verifyStripeWebhook(body, Double::stripeSignature(body, secret, now.toSecsSinceEpoch() - 299), secret, now));
}

TEST_F(PaymentGatewaysTest, SettingsComeFromTheConfigurationAndItsSecretReferences)
{
    // Environment variables are read while the gateways are built, so they are set before
    // paymentGatewaysFromConfig. The address ends in a slash here, and the order below has to
    // succeed with it.
    qputenv("VELTRA_RAZORPAY_BASE_URL", gateway.baseUrl().toUtf8() + "/");
    // The configuration holds a reference and not the secret itself: "secrets/razorpay_key_secret"
    // is resolved through the variable named VELTRA_SECRET_ plus its last part in upper case.
    qputenv("VELTRA_SECRET_RAZORPAY_KEY_SECRET", "from-env");
    // Cleared so that a value left in the developer's shell cannot influence the Stripe gateway,
    // which is expected to be simulated.
    qunsetenv("VELTRA_SECRET_STRIPE_SECRET_KEY");
    const Json config {{"razorpayKeyIdPlaceholder", "rzp_live_1"}, {"razorpayKeySecretRef", "secrets/razorpay_key_secret"},
                       {"stripePublishableKeyPlaceholder", "YOUR_STRIPE_PUBLISHABLE_KEY"}, {"upiVpaPlaceholder", "fees@bank"}};
    auto gateways = paymentGatewaysFromConfig(config, nullptr, network);
    EXPECT_FALSE(gateways.at(PaymentProviderType::razorpay)->simulated());
    EXPECT_TRUE(gateways.at(PaymentProviderType::stripe)->simulated());
    const auto created = test::awaitTask(gateways.at(PaymentProviderType::razorpay)->createOrder(order(1)));
    ASSERT_TRUE(created.success) << created.error.value_or(QString()).toStdString();
    ASSERT_EQ(gateway.requests().size(), 1u);
    // Shows both sources meeting in one header: the key id comes from the configuration and the
    // secret from the environment.
    EXPECT_EQ(gateway.requests()[0].header("Authorization"), "Basic " + QByteArray("rzp_live_1:from-env").toBase64().toStdString());
    const auto upi = test::awaitTask(gateways.at(PaymentProviderType::upi)->createOrder(order(1)));
    EXPECT_EQ(upi.payload["vpa"], "fees@bank");

    // A placeholder key id keeps the gateway simulated even with a secret at hand.
    auto placeholder = paymentGatewaysFromConfig(Json {{"razorpayKeyIdPlaceholder", "YOUR_RAZORPAY_KEY_ID"}}, nullptr, network);
    EXPECT_TRUE(placeholder.at(PaymentProviderType::razorpay)->simulated());
    // The environment belongs to the whole process, so the variables are removed for the tests
    // that follow. This comes after the second set of gateways, which is still built with them in
    // place.
    qunsetenv("VELTRA_RAZORPAY_BASE_URL");
    qunsetenv("VELTRA_SECRET_RAZORPAY_KEY_SECRET");
}

// Known answers from the vendors' own SDK tests (Razorpay's Python SDK, Stripe's .NET SDK): the bodies byte for
// byte, their secrets and the signatures the vendors computed, so the scheme is checked against theirs and not
// against our own signer.
TEST_F(PaymentGatewaysTest, SignaturesMatchTheVendorsKnownAnswers)
{
    // The signature covers these exact bytes, including the indentation and the final newline, so
    // reformatting the literal invalidates the digest below.
    const QByteArray razorpayBody = R"VECTOR({
  "event": "payment.authorized",
  "entity": "event",
  "contains": [
    "payment"
  ],
  "payload": {
    "payment": {
      "entity": {
        "id": "pay_6koWN7bvxujzxM",
        "entity": "payment",
        "amount": 1000000,
        "currency": "INR",
        "status": "captured",
        "order_id": "order_100000000order",
        "international": false,
        "method": "card",
        "amount_refunded": 0,
        "refund_status": null,
        "captured": true,
        "description": "random description",
        "card_id": "card_6koWNAT6LASUqy",
        "bank": null,
        "wallet": null,
        "vpa": null,
        "email": "a@b.com",
        "contact": "+919999999999",
        "notes": {
          "merchant_order_id": "random order id"
        },
        "fee": 23000,
        "service_tax": 3000,
        "error_code": null,
        "error_description": null,
        "created_at": 1479978483
      }
    }
  },
  "created_at": 1400826760
}
)VECTOR";
    const QByteArray stripeBody = R"VECTOR({
  "id": "evt_123",
  "object": "event",
  "account": "acct_123",
  "api_version": "2017-05-25",
  "created": 1533204620,
  "data": {
    "object": {
      "id": "cus_123",
      "object": "customer",
      "created": 123456789,
      "email": "test@stripe.com",
      "livemode": false,
      "metadata": {}
    }
  },
  "livemode": false,
  "pending_webhooks": 1,
  "request": {
    "id": "req_123",
    "idempotency_key": "idempotency-key-123"
  },
  "type": "customer.created"
}
)VECTOR";
    EXPECT_TRUE(verifyRazorpayWebhook(razorpayBody, "d60845d044b379ccafbb5602e5a40a326e62a6df3b60174d325b0aa8f2e27915",
                                      "key_secret"));
    // trimmed() drops just the final newline, and the signature no longer matches. A webhook
    // handler must therefore verify the raw body as received, not one that was parsed and written
    // out again.
    EXPECT_FALSE(verifyRazorpayWebhook(razorpayBody.trimmed(),
                                       "d60845d044b379ccafbb5602e5a40a326e62a6df3b60174d325b0aa8f2e27915", "key_secret"));
    EXPECT_TRUE(verifyRazorpayCheckout(QStringLiteral("fake_order_id"), QStringLiteral("fake_payment_id"),
                                       QStringLiteral("b2335e3b0801106b84a7faff035df56ecffde06918c9ddd1f0fafbb37a51cc89"),
                                       "key_secret"));
    // t is the signing time in seconds and v1 the HMAC-SHA256 over that time, a dot and the body,
    // so the time cannot be altered without breaking the signature. The additional v0 entry must
    // not get in the way.
    const QByteArray stripeHeader = "t=1533204620,v1=2220f87ef101a04665f11cdf770523143f875572008577fa0f20882ddb9cc3c7,"
                                    "v0=63f3a72374a733066c4be69ed7f8e5ac85c22c9f0a6a612ab9a025a9e4ee7eef";
    // Equal to t in the header, so the offsets below are the signature's age: 100 seconds lies
    // within the five minute window and 400 outside it.
    const QDateTime signedAt = QDateTime::fromSecsSinceEpoch(1533204620, Qt::UTC);
    EXPECT_TRUE(verifyStripeWebhook(stripeBody, stripeHeader, "webhook_secret", signedAt.addSecs(100)));
    // Same header and same age as the accepted call above, so the appended text alone causes the
    // refusal.
    EXPECT_FALSE(verifyStripeWebhook(stripeBody + "this_changes_the_json", stripeHeader, "webhook_secret", signedAt.addSecs(100)));
    // Replayed after the window: refused even with the right signature.
    EXPECT_FALSE(verifyStripeWebhook(stripeBody, stripeHeader, "webhook_secret", signedAt.addSecs(400)));
}
