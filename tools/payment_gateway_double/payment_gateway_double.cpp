/*
 * Answers two payment gateways' calls from one handler and remembers enough to keep later answers
 * consistent. Each request is recorded first; then a queued answer is used if there is one, else a
 * refund list is built from the refunds made, else gatewayDoubleDefault() picks a body by method
 * and path. Creating an order, link, session or intent stores its amount by id, and status reads
 * look it up again. Setters and handler share this state under m_mutex, which is released before
 * an answer is held back.
 */
#include "payment_gateway_double/payment_gateway_double.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace veltra::tools {

namespace {

// The amount of a created order: "amount" of a JSON body or of a form, or a Checkout session's one line's
// "line_items[0][price_data][unit_amount]".
long long gatewayDoubleAmount(const std::string &body)
{
    // The first key found wins, and atoll reads digits up to the first other character:
    // {"amount":50000,"currency":"INR"} gives 50000. A body with none of the keys counts as 0.
    for (const std::string key : {"\"amount\":", "unit_amount%5D=", "amount="}) {
        const auto at = body.find(key);
        if (at != std::string::npos) {
            return std::atoll(body.c_str() + at + key.size());
        }
    }
    return 0;
}

// The settings one default answer depends on. The handler fills it by position, so the order of
// these fields must match the list there.
struct GatewayDoubleState
{
    bool paid = false;
    bool authorizedOnly = false;
    // When set, it replaces the stored amount for each id.
    std::optional<long long> captured;
    // Points at the double's own map, which create calls write to, so it may be used only while
    // the caller holds the mutex.
    std::map<std::string, long long> *amounts = nullptr;
    // Where the hosted pages' addresses point ("http://127.0.0.1:<port>").
    std::string base;
    // A refund's status when made and when read again, in Razorpay's words.
    std::string refundMade = "processed";
    std::string refundLater = "processed";
    bool closed = false;
};

// The text after `key` in a body up to the next '"' or '&' ("receipt":"rf_1" or metadata%5BrefundId%5D=rf_1).
std::string gatewayDoubleText(const std::string &body, const std::string &key)
{
    const auto at = body.find(key);
    if (at == std::string::npos) {
        return {};
    }
    // When no '"' or '&' follows, the search gives npos and substr takes the rest of the body. The
    // value is returned as it stands, without percent-decoding.
    const auto from = at + key.size();
    return body.substr(from, body.find_first_of("\"&", from) - from);
}

// Stripe's word for a refund status given in Razorpay's.
std::string gatewayDoubleStripeRefund(const std::string &status)
{
    // Only "processed" differs; "pending" and "failed" pass through unchanged.
    return status == "processed" ? "succeeded" : status;
}

// Builds the body for a request that has no scripted answer. The serial goes into new ids, so the
// seventh such request, if it creates an order, yields "order_7". Status reads use up serials too,
// so ids are unique but need not be consecutive.
std::string gatewayDoubleDefault(const httplib::Request &request, int serial, const GatewayDoubleState &state)
{
    const std::string &path = request.path;
    const std::string n = std::to_string(serial);
    // The setCaptured() value comes first, then the amount given at creation, then 0 for an
    // unknown id. An order made for 50000 reads back as 40000 after setCaptured(40000).
    const auto amountOf = [&](const std::string &id) {
        const auto found = state.amounts->find(id);
        return std::to_string(state.captured.value_or(found != state.amounts->end() ? found->second : 0));
    };
    if (request.method == "POST" && path == "/v1/orders") {
        (*state.amounts)["order_" + n] = gatewayDoubleAmount(request.body);
        return R"({"id":"order_)" + n + R"(","entity":"order","status":"created"})";
    }
    // Each order's or link's payment has an id of its own: "order_7" is paid by "pay_7".
    const auto paymentOf = [](const std::string &id) { return "pay_" + id.substr(id.find('_') + 1); };
    if (request.method == "POST" && path == "/v1/payment_links") {
        (*state.amounts)["plink_" + n] = gatewayDoubleAmount(request.body);
        return R"({"id":"plink_)" + n + R"(","short_url":")" + state.base + "/i/plink_" + n
            + R"(","status":"created","currency":"INR"})";
    }
    if (request.method == "GET" && path.rfind("/v1/payment_links/", 0) == 0) {
        const std::string id = path.substr(std::string("/v1/payment_links/").size());
        // Paid outranks closed: the closed switch is looked at only while the link is unpaid.
        if (!state.paid) {
            return R"({"id":")" + id + R"(","status":")" + (state.closed ? "expired" : "created")
                + R"(","amount_paid":0,"currency":"INR","payments":null})";
        }
        // An authorized but uncaptured payment leaves the link "created", yet its amount is
        // already reported and its payment is listed as "authorized".
        return R"({"id":")" + id + R"(","status":")" + (state.authorizedOnly ? "created" : "paid")
            + R"(","amount_paid":)" + amountOf(id) + R"(,"currency":"INR","payments":[{"payment_id":")" + paymentOf(id) + R"(","amount":)"
            + amountOf(id) + R"(,"status":")" + (state.authorizedOnly ? "authorized" : "captured") + R"("}]})";
    }
    if (request.method == "POST" && path == "/v1/checkout/sessions") {
        (*state.amounts)["cs_" + n] = gatewayDoubleAmount(request.body);
        return R"({"id":"cs_)" + n + R"(","url":")" + state.base + "/c/pay/cs_" + n
            + R"(","payment_status":"unpaid","status":"open"})";
    }
    if (request.method == "GET" && path.rfind("/v1/checkout/sessions/", 0) == 0) {
        const std::string id = path.substr(std::string("/v1/checkout/sessions/").size());
        // A session names a payment intent only once paid: "cs_7" then reports "pi_for_cs_7", the
        // id a refund request can use. Before that the field is a JSON null, hence the quotes
        // added by hand.
        return R"({"id":")" + id + R"(","status":")" + (state.paid ? "complete" : state.closed ? "expired" : "open") + R"(","payment_status":")"
            + (state.paid ? "paid" : "unpaid") + R"(","amount_total":)" + amountOf(id) + R"(,"currency":"inr","payment_intent":)"
            + (state.paid ? "\"pi_for_" + id + "\"" : std::string("null")) + "}";
    }
    if (request.method == "POST" && path == "/v1/payment_intents") {
        (*state.amounts)["pi_" + n] = gatewayDoubleAmount(request.body);
        return R"({"id":"pi_)" + n + R"(","client_secret":"pi_)" + n + R"(_secret_x","status":"requires_payment_method"})";
    }
    if (request.method == "GET" && path.rfind("/v1/orders/", 0) == 0) {
        const std::string prefix = "/v1/orders/";
        // Takes the id between the prefix and the next slash: in "/v1/orders/order_7/payments" the
        // prefix is 11 long and the slash is at 18, so 7 characters, "order_7", remain. Without a
        // further slash the rest of the path is the id.
        const std::string id = path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size());
        // An unpaid order has no payments to list, and the closed switch plays no part here. The
        // authorized switch likewise has no effect until paid is set.
        if (!state.paid) {
            return R"({"count":0,"items":[]})";
        }
        return R"({"count":1,"items":[{"id":")" + paymentOf(id) + R"(","order_id":")" + id + R"(","status":")"
            + (state.authorizedOnly ? "authorized" : "captured") + R"(","amount":)" + amountOf(id)
            + R"(,"currency":"INR"}]})";
    }
    if (request.method == "GET" && path.rfind("/v1/payment_intents/", 0) == 0) {
        const std::string id = path.substr(std::string("/v1/payment_intents/").size());
        return R"({"id":")" + id + R"(","status":")" + (state.paid ? "succeeded" : state.closed ? "canceled" : "requires_payment_method")
            + R"(","amount_received":)" + (state.paid ? amountOf(id) : std::string("0")) + R"(,"currency":"inr"})";
    }
    if (request.method == "GET" && path.rfind("/v1/refunds/", 0) == 0) {
        const std::string id = path.substr(std::string("/v1/refunds/").size());
        // The id's prefix tells the gateways apart, as both read refunds at the same path: "re_"
        // ids come from the Stripe branch, "rfnd_" ids from the last return. The id is not checked
        // against the refunds made.
        const bool stripe = id.rfind("re_", 0) == 0;
        const std::string status = stripe ? gatewayDoubleStripeRefund(state.refundLater) : state.refundLater;
        return R"({"id":")" + id + R"(","status":")" + status + R"(")"
            + (status == "failed" ? R"(,"failure_reason":"expired_or_canceled_card")" : "") + "}";
    }
    if (request.method == "POST" && path == "/v1/refunds") {
        return R"({"id":"re_)" + n + R"(","status":")" + gatewayDoubleStripeRefund(state.refundMade) + R"("})";
    }
    // Reached by a refund of a Razorpay payment, and also by any request that no branch above
    // matched.
    return R"({"id":"rfnd_)" + n + R"(","status":")" + state.refundMade + R"("})";
}

bool gatewayDoubleRefundList(const httplib::Request &request)
{
    return request.method == "GET"
        && (request.path == "/v1/refunds" || (request.path.rfind("/v1/payments/", 0) == 0 && request.path.ends_with("/refunds")));
}

// Differs from the list test by method and by ending: "/refund" makes one, "/refunds" lists them.
bool gatewayDoubleRefundMade(const httplib::Request &request)
{
    return request.method == "POST"
        && (request.path == "/v1/refunds" || (request.path.rfind("/v1/payments/", 0) == 0 && request.path.ends_with("/refund")));
}

} // namespace

PaymentGatewayDouble::PaymentGatewayDouble()
{
    const auto handle = [this](const httplib::Request &request, httplib::Response &response) {
        Answer answer;
        {
            std::lock_guard lock(m_mutex);
            // Recorded before an answer is chosen, so requests() also shows calls that got a
            // scripted answer or are still held back.
            Request recorded {request.method, request.path, {}, request.body};
            for (const auto &[key, value] : request.headers) {
                recorded.headers.emplace_back(key, value);
            }
            m_requests.push_back(std::move(recorded));
            // A scripted answer skips everything below: no serial is used, no amount is stored and
            // no refund is remembered, so a refund answered this way does not appear in later
            // lists.
            if (!m_answers.empty()) {
                answer = std::move(m_answers.front());
                m_answers.pop_front();
            } else if (gatewayDoubleRefundList(request)) {
                // The payment's refunds as made, each in its later status.
                const bool stripe = request.path == "/v1/refunds";
                // "/v1/payments/" is 13 characters and "/refunds" is 8, so
                // "/v1/payments/pay_7/refunds", 26 long, leaves the 5 characters "pay_7".
                const std::string payment = stripe ? request.get_param_value("payment_intent")
                                                   : request.path.substr(13, request.path.size() - 13 - 8);
                std::string items;
                for (const Refund &made : m_refunds) {
                    if (made.payment != payment) {
                        continue;
                    }
                    // Each vendor returns the caller's key where it was sent: Stripe in the
                    // metadata, Razorpay as the receipt. A client can so recognise a refund whose
                    // own answer it never received.
                    items += (items.empty() ? "" : ",") + std::string(R"({"id":")") + made.id + R"(","status":")"
                        + (stripe ? gatewayDoubleStripeRefund(m_refundLater) : m_refundLater) + R"(",)"
                        + (stripe ? R"("metadata":{"refundId":")" + made.key + R"("}})" : R"("receipt":")" + made.key + R"("})");
                }
                answer.body = std::string(stripe ? R"({"data":[)" : R"({"items":[)") + items + "]}";
            } else {
                // The serial is raised before use, so the first id ends in 1.
                answer.body = gatewayDoubleDefault(request, ++m_serial,
                                                   GatewayDoubleState {m_paid, m_authorizedOnly, m_captured, &m_amounts,
                                                                       baseUrl().toStdString(), m_refundMade,
                                                                       m_refundLater, m_closed});
                if (gatewayDoubleRefundMade(request)) {
                    const bool stripe = request.path == "/v1/refunds";
                    Refund made;
                    // The same cut as for the list, but "/refund" is 7 characters long.
                    made.payment = stripe ? gatewayDoubleText(request.body, "payment_intent=")
                                          : request.path.substr(13, request.path.size() - 13 - 7);
                    // Read back from the answer just built, so the list shows the very id the
                    // caller is given.
                    made.id = gatewayDoubleText(answer.body, "\"id\":\"");
                    made.key = stripe ? gatewayDoubleText(request.body, "metadata%5BrefundId%5D=")
                                      : gatewayDoubleText(request.body, "\"receipt\":\"");
                    // Stored before the delay begins, so a list request made while this answer is
                    // held back already contains the refund.
                    m_refunds.push_back(std::move(made));
                    answer.delay = m_refundDelay;
                }
            }
        }
        // Done outside the locked block; otherwise one stalled answer would block other requests
        // and the setters.
        holdBack(answer.delay);
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    };
    // The pattern matches every path, so GET and POST share one handler and the branching happens
    // there.
    server().Post(".*", handle);
    server().Get(".*", handle);
}

PaymentGatewayDouble::~PaymentGatewayDouble()
{
    // Has to happen in this destructor: the base class's runs only after this class's members,
    // which the handler uses, are destroyed.
    stop();
}

// Answers are used in the order queued, each for one request, whatever its path.
void PaymentGatewayDouble::enqueue(Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

void PaymentGatewayDouble::setPaid(bool paid)
{
    std::lock_guard lock(m_mutex);
    m_paid = paid;
}

void PaymentGatewayDouble::setAuthorizedOnly(bool authorized)
{
    std::lock_guard lock(m_mutex);
    m_authorizedOnly = authorized;
}

// Both words change under one lock, so no request sees a mix of old and new.
void PaymentGatewayDouble::setRefundStates(std::string made, std::string later)
{
    std::lock_guard lock(m_mutex);
    m_refundMade = std::move(made);
    m_refundLater = std::move(later);
}

void PaymentGatewayDouble::setClosed(bool closed)
{
    std::lock_guard lock(m_mutex);
    m_closed = closed;
}

void PaymentGatewayDouble::setRefundDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_refundDelay = delay;
}

// An empty optional goes back to reporting the amounts given at creation.
void PaymentGatewayDouble::setCaptured(std::optional<long long> paise)
{
    std::lock_guard lock(m_mutex);
    m_captured = paise;
}

// Returns a copy, which the caller can go through while further requests are being recorded.
std::vector<PaymentGatewayDouble::Request> PaymentGatewayDouble::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// The HMAC-SHA256 of the raw body as 64 lowercase hex digits. It covers the exact bytes, so the
// body must be sent unchanged.
QByteArray PaymentGatewayDouble::razorpaySignature(const QByteArray &body, const QByteArray &secret)
{
    return QMessageAuthenticationCode::hash(body, secret, QCryptographicHash::Sha256).toHex();
}

// The time is signed along with the body: for 1700000000 and "{}" the HMAC input is
// "1700000000.{}". The same stamp goes into the "t=" part, from which the receiver rebuilds that
// input.
QByteArray PaymentGatewayDouble::stripeSignature(const QByteArray &body, const QByteArray &secret, qint64 timestamp)
{
    const QByteArray stamp = QByteArray::number(timestamp);
    return "t=" + stamp + ",v1=" + QMessageAuthenticationCode::hash(stamp + '.' + body, secret, QCryptographicHash::Sha256).toHex();
}

} // namespace veltra::tools
