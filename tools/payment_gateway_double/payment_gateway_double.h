#pragma once

#include "loopback/recorded_request.h"
#include "loopback/stalling_double.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltra::tools {

// A loopback stand-in for both payment gateways' APIs on 127.0.0.1: Razorpay's POST /v1/orders, GET
// /v1/orders/{id}/payments, POST /v1/payment_links, GET /v1/payment_links/{id} and POST
// /v1/payments/{id}/refund, and Stripe's POST /v1/payment_intents, GET /v1/payment_intents/{id}, POST
// /v1/checkout/sessions, GET /v1/checkout/sessions/{id}, POST /v1/refunds and both vendors' GET
// /v1/refunds/{id} and lists of a payment's refunds. The hosted pages' addresses point at the double itself. Each answers a plausible body by default; scripted
// answers (any status, a body, a stall) are used first, in order. Every request is recorded. It also
// signs webhook bodies as the gateways do.
class PaymentGatewayDouble : public StallingDouble
{
public:
    using Request = RecordedRequest;
    struct Answer
    {
        int status = 200;
        std::string body;
        // Held back this long (or until stop).
        std::chrono::milliseconds delay {0};
    };

    PaymentGatewayDouble();
    ~PaymentGatewayDouble();

    void enqueue(Answer answer);
    // What the status calls (orders, payment links, intents, Checkout sessions) report: captured / paid, with
    // the order's amount (paise) and currency unless `setCaptured` says otherwise. "authorized" leaves a
    // Razorpay payment uncaptured.
    void setPaid(bool paid);
    void setAuthorizedOnly(bool authorized);
    void setCaptured(std::optional<long long> paise);
    // A refund's status in Razorpay's words ("processed", "pending", "failed"; Stripe's answers say
    // "succeeded" for "processed") when it is made and when GET /v1/refunds/{id} reads it again.
    // "processed" both by default.
    void setRefundStates(std::string made, std::string later);
    // Unpaid orders are reported closed by the gateway: a payment link or Checkout session "expired", a
    // payment intent "canceled".
    void setClosed(bool closed);
    // The default answers to refund requests are held back this long; the refund is made all the same, and
    // the payment's refund list (GET /v1/payments/{id}/refunds, GET /v1/refunds?payment_intent=) shows it
    // with the key it was asked with.
    void setRefundDelay(std::chrono::milliseconds delay);
    std::vector<Request> requests() const;

    // X-Razorpay-Signature of a body.
    static QByteArray razorpaySignature(const QByteArray &body, const QByteArray &secret);
    // Stripe-Signature of a body at a time (unix seconds).
    static QByteArray stripeSignature(const QByteArray &body, const QByteArray &secret, qint64 timestamp);

private:
    bool m_paid = false;
    bool m_authorizedOnly = false;
    std::optional<long long> m_captured;
    std::string m_refundMade = "processed";
    std::string m_refundLater = "processed";
    bool m_closed = false;
    std::chrono::milliseconds m_refundDelay {0};
    // Each refund made: its payment, its id and the key it was asked with.
    struct Refund
    {
        std::string payment;
        std::string id;
        std::string key;
    };
    std::vector<Refund> m_refunds;
    // The amount of each order or intent created, by id.
    std::map<std::string, long long> m_amounts;
    int m_serial = 0;
    std::deque<Answer> m_answers;
    std::vector<Request> m_requests;
};

} // namespace veltra::tools
