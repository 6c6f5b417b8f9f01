#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/money.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

// Online payment gateways as the fee desk uses them: Razorpay and Stripe over their HTTP APIs, UPI by its
// deep link and QR code (UPI has no gateway API: a UPI payment is completed at the desk with the bank's
// reference). A gateway without its secret stays simulated: it makes order ids and checkout data of the
// right shape without calling anyone, and says so.
namespace veltra::payment {

enum class PaymentProviderType { razorpay, stripe, upi, cash, cheque, other };

struct PaymentInitRequest
{
    QString schoolId;
    QString studentId;
    std::optional<QString> ledgerId;
    Money amount;
    PaymentProviderType provider = PaymentProviderType::razorpay;
    bool isPartial = false;
    QString currency = QStringLiteral("INR");
    QString description;
    // The merchant's reference sent with the order.
    QString receipt;
    // The payer pays on the gateway's own page: Razorpay makes a payment link and Stripe a Checkout session
    // (the order id is the link's or the session's id), and the checkout data carries the page's address
    // as "checkoutUrl". Otherwise an order for the gateway's embedded checkout.
    bool hostedPage = false;
};

struct PaymentInitResult
{
    bool success = false;
    QString providerOrderId;
    Json payload = Json::object();
    std::optional<QString> error;
    bool simulated = false;
    // The gateway could not be reached, did not answer in time or failed on its side (5xx): what it did
    // with the request is unknown, unlike a refusal.
    bool unanswered = false;
};

// Whether the gateway holds a completed payment for an order: its payment id when it does.
struct PaymentStatus
{
    bool paid = false;
    QString providerPaymentId;
    // What was captured, as the gateway reports it.
    Money amount;
    QString currency;
    // Not paid and never to be: the gateway closed the order (a payment link "expired" or "cancelled", a
    // Checkout session "expired", a payment intent "canceled"), with its word for it.
    bool closed = false;
    QString closedAs;
    std::optional<QString> error;
};

// Where a refund the gateway accepted stands: taken back ("processed" at Razorpay, "succeeded" at Stripe),
// refused after all ("failed", "canceled"), or still under way (anything else: "pending",
// "requires_action").
enum class RefundState { settled, pending, failed };
RefundState refundStateFromGateway(const QString &status);

// A refund as the gateway reports it when asked again.
struct RefundStatus
{
    RefundState state = RefundState::pending;
    // The gateway's reason for a failed refund, when it gives one.
    QString reason;
    // The gateway could not be asked: nothing is known.
    std::optional<QString> error;
};

// A refund looked up by the idempotency key it was asked with (Razorpay's "receipt", Stripe's
// "metadata[refundId]"): its id and status when the gateway holds one.
struct RefundLookup
{
    std::optional<QString> gatewayRefundId;
    RefundStatus status;
    std::optional<QString> error;
};

class PaymentGatewayProvider
{
public:
    virtual ~PaymentGatewayProvider() = default;
    virtual bool simulated() const = 0;
    virtual QCoro::Task<PaymentInitResult> createOrder(PaymentInitRequest request) = 0;
    // Refunds `amount` of a completed payment; success only when the gateway accepted it, with the gateway's
    // refund id as `providerOrderId` and its word for the refund as `payload["refundStatus"]` (an accepted
    // refund may still be under way, and may fail later). `idempotencyKey`: the same key never refunds twice.
    virtual QCoro::Task<PaymentInitResult> refund(QString providerPaymentId, Money amount, QString idempotencyKey) = 0;
    // A refund it accepted, read again (GET /v1/refunds/{id} at both vendors). A gateway that keeps no
    // refunds to ask about (simulated, UPI) answers it settled.
    virtual QCoro::Task<RefundStatus> refundStatus(QString gatewayRefundId);
    // The refunds of a payment searched for the one made with `idempotencyKey` (GET
    // /v1/payments/{id}/refunds at Razorpay, GET /v1/refunds?payment_intent= at Stripe): a refund whose
    // answer never came. A gateway that keeps no refunds to ask about holds none.
    virtual QCoro::Task<RefundLookup> findRefund(QString providerPaymentId, QString idempotencyKey);
    virtual QCoro::Task<PaymentStatus> status(QString providerOrderId) = 0;
};

struct GatewaySettings
{
    // Without a trailing "/".
    QString baseUrl;
    // The key id (Razorpay) or publishable key (Stripe) shown to the checkout.
    QString publicKey;
    // None: simulated.
    std::optional<QString> secret;
    std::chrono::milliseconds timeLimit {20000};
};

// POST /v1/orders with Basic auth (key id, key secret) and {"amount" paise, "currency", "receipt"};
// refunds POST /v1/payments/{id}/refund (the idempotency key as "receipt"); an order is paid when GET
// /v1/orders/{id}/payments lists a captured payment (one only authorized is reported as not captured).
// A hosted page is a payment link: POST /v1/payment_links {"amount", "currency", "reference_id": the
// receipt, "description"}, its "short_url" the address; it is paid when GET /v1/payment_links/{id} lists a
// captured payment.
std::unique_ptr<PaymentGatewayProvider> makeRazorpayGateway(GatewaySettings settings, std::shared_ptr<QNetworkAccessManager> network);
// POST /v1/payment_intents (form-encoded, Bearer secret); refunds POST /v1/refunds with an
// Idempotency-Key header (also sent as "metadata[refundId]"); status GET /v1/payment_intents/{id} ("succeeded" is paid, "amount_received").
// A hosted page is a Checkout session: POST /v1/checkout/sessions (mode "payment", one line of the amount,
// the receipt as client_reference_id), its "url" the address; it is paid when GET
// /v1/checkout/sessions/{id} says "payment_status" "paid" ("amount_total"; the payment is its
// "payment_intent", which refunds name).
std::unique_ptr<PaymentGatewayProvider> makeStripeGateway(GatewaySettings settings, std::shared_ptr<QNetworkAccessManager> network);
// The payee's VPA; no network. Refunds fail with "UPI refunds require bank process".
std::unique_ptr<PaymentGatewayProvider> makeUpiGateway(QString vpa);

// The UPI deep link: "upi://pay?pa=<vpa>&pn=School&am=<rupees, shortest form>&cu=<currency>&tr=<reference>".
QString upiDeepLink(const QString &vpa, Money amount, const QString &currency, const QString &reference);

// Signatures, compared in constant time.
// Razorpay's checkout: hex HMAC-SHA256 of "<order id>|<payment id>" with the key secret.
bool verifyRazorpayCheckout(const QString &orderId, const QString &paymentId, const QString &signature,
                            const QByteArray &keySecret);
// Razorpay's webhook: X-Razorpay-Signature is the hex HMAC-SHA256 of the raw body with the webhook secret.
bool verifyRazorpayWebhook(const QByteArray &body, const QByteArray &signatureHeader, const QByteArray &secret);
// Stripe's webhook: Stripe-Signature "t=<unix seconds>,v1=<hex HMAC-SHA256 of "t.body">", within five
// minutes of now.
bool verifyStripeWebhook(const QByteArray &body, const QByteArray &signatureHeader, const QByteArray &secret,
                         const QDateTime &now, std::chrono::seconds tolerance = std::chrono::minutes(5));
QByteArray hmacSha256Hex(const QByteArray &key, const QByteArray &message);

} // namespace veltra::payment
