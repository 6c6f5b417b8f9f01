/*
 * Talks to the Razorpay and Stripe HTTP APIs, builds UPI payment links, and checks the signatures
 * on what the gateways send back. Card requests go through one timed call that turns transport
 * trouble and non-2xx statuses into an error text; the gateway classes then translate the JSON
 * into shared result types. A card gateway without a secret runs simulated and sends nothing. The
 * prefix of the id returned by createOrder later tells status which endpoint to ask, and the key
 * given to refund is stored with the refund so that findRefund can recognise it.
 */
#include "features/payments/data/payment_gateways.h"

#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/number_text.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcoronetworkreply.h>

#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace veltra::payment {

namespace {

// A status of 0 means that no usable HTTP answer arrived. For a status outside 2xx the error is
// set as well, but status and body stay filled, so a caller can tell a refusal from silence.
struct GatewayAnswer
{
    int status = 0;
    Json body = Json::object();
    std::optional<QString> error;
};

// A whole number of paise in a gateway's answer; 0 when missing.
qint64 gatewayPaise(const Json &object, const char *key)
{
    // Only a JSON integer counts: 50000 is returned as it is, while "50000" as text or 500.5 gives
    // 0.
    const auto value = object.find(key);
    return value != object.end() && value->is_number_integer() ? value->get<qint64>() : 0;
}

QString gatewayShortId()
{
    // In the usual UUID text form these are the hex digits before the first hyphen. They make up
    // the variable part of mock ids and UPI references.
    return IdGenerator::instance().uuidV4().left(8);
}

// One call with a time limit; a transport failure or stall is an error, any HTTP status an answer.
QCoro::Task<GatewayAnswer> gatewayCall(std::shared_ptr<QNetworkAccessManager> network, QByteArray method, QUrl url,
                                       QByteArray authorization, QByteArray contentType, QByteArray body,
                                       std::chrono::milliseconds timeLimit, QString name, QByteArray idempotencyKey = {})
{
    // The parameters are taken by value so that the coroutine frame owns them while it is
    // suspended.
    GatewayAnswer answer;
    // Status stays 0 here, so a refund that fails this way is reported as unanswered rather than
    // refused.
    if (!network) {
        answer.error = name + QStringLiteral(": no HTTP client");
        co_return answer;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization);
    // Only Stripe's refund passes a key. Stripe answers a repeated key with the first result, so a
    // retry does not refund twice.
    if (!idempotencyKey.isEmpty()) {
        request.setRawHeader("Idempotency-Key", idempotencyKey);
    }
    if (!contentType.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    }
    // Redirects are not followed, so the Authorization header is not carried to another address. A
    // 3xx comes back as the answer and becomes an error in the 2xx check below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Any method other than "GET" is sent as a POST. The QPointer turns null if the reply is
    // destroyed during the wait, for instance together with its network manager.
    QPointer<QNetworkReply> reply = method == "GET" ? network->get(request) : network->post(request, body);
    // Shared between the timer's lambda and this coroutine, it tells our own abort from other
    // network failures, which also end the reply with an error.
    auto timedOut = std::make_shared<bool>(false);
    // As a child of the reply, the timer is destroyed with it and cannot fire on a deleted one.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(timeLimit);
    // The -1 switches off QCoro's own time limit. The timer above ends a stalled wait instead,
    // because abort() makes the reply finish.
    co_await qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
    // Must come before any use of the reply, which may have been deleted while the coroutine was
    // suspended.
    if (!reply) {
        answer.error = name + QStringLiteral(": the request was dropped");
        co_return answer;
    }
    // From here on every return releases the reply. deleteLater is used because the coroutine may
    // be resuming from inside one of the reply's own signals, where a direct delete would destroy
    // the sender.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(), [](QNetworkReply *r) { r->deleteLater(); });
    // Tested before the status, since a reply aborted halfway may already have received its
    // headers and would otherwise pass for a complete answer.
    if (*timedOut) {
        answer.error = name + QStringLiteral(" did not answer within %1 ms").arg(timeLimit.count());
        co_return answer;
    }
    // Without a status the exchange never got as far as an HTTP answer, as with a failed name
    // lookup or a refused connection. The answer then keeps status 0.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        answer.error = name + QStringLiteral(": ") + reply->errorString();
        co_return answer;
    }
    answer.status = status.toInt();
    // A body that is not a JSON object becomes {}. Later lookups then find nothing, and a caller
    // that needs an id sees it empty.
    const auto decoded = json::parse(reply->readAll());
    answer.body = decoded && decoded->is_object() ? *decoded : Json::object();
    if (answer.status < 200 || answer.status > 299) {
        // Both APIs answer {"error": {"description"|"message": ...}}.
        const Json error = answer.body.value("error", Json::object());
        // Razorpay's "description" is preferred and Stripe's "message" is the fallback. A 400 with
        // the description "Bad amount" becomes "Razorpay 400: Bad amount"; without any text only
        // "Razorpay 400" is left.
        QString text = error.is_object() ? json::getString(error, "description", json::getString(error, "message"))
                                         : QString();
        answer.error = name + QStringLiteral(" ") + QString::number(answer.status)
            + (text.isEmpty() ? QString() : QStringLiteral(": ") + text);
    }
    co_return answer;
}

// application/x-www-form-urlencoded, every reserved character encoded ("metadata%5Breceipt%5D").
QByteArray gatewayForm(const std::vector<std::pair<QString, QString>> &fields)
{
    // Keys are encoded as well as values, and a space becomes %20. The pairs amount=500 and
    // metadata[receipt]=R 1 give "amount=500&metadata%5Breceipt%5D=R%201".
    QByteArray body;
    for (const auto &[key, value] : fields) {
        if (!body.isEmpty()) {
            body += '&';
        }
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// Carries the message only and leaves `unanswered` at its default. The createOrder methods use
// this overload; card refunds go through the one below.
PaymentInitResult gatewayFailure(const QString &error)
{
    PaymentInitResult result;
    result.error = error;
    return result;
}

// A failed call: refused when the gateway answered 4xx, unanswered otherwise (no answer, or its own fault).
PaymentInitResult gatewayFailure(const GatewayAnswer &answer)
{
    PaymentInitResult result = gatewayFailure(answer.error.value_or(QString()));
    // Status 0, 302 and 503 give true, 400 and 404 give false. The difference matters for refunds:
    // after an unanswered call the money may still have been returned, so the outcome has to be
    // looked up and not taken as a refusal.
    result.unanswered = answer.status < 400 || answer.status >= 500;
    return result;
}

// The refund of a list ("items" at Razorpay, "data" at Stripe) made with the key, found by `matches`.
RefundLookup gatewayFoundRefund(const Json &list, const std::function<bool(const Json &)> &matches)
{
    // The first match ends the search. When nothing matches, the lookup is returned with its
    // defaults and no error.
    RefundLookup found;
    // Anything but an array is walked as an empty list, so an unexpected answer reads as no match.
    for (const Json &item : list.is_array() ? list : Json::array()) {
        if (item.is_object() && matches(item)) {
            found.gatewayRefundId = json::getString(item, "id");
            found.status.state = refundStateFromGateway(json::getString(item, "status"));
            found.status.reason = json::getString(item, "failure_reason");
            break;
        }
    }
    return found;
}

// GET of one refund: its "status" (and Stripe's "failure_reason").
QCoro::Task<RefundStatus> readRefund(std::shared_ptr<QNetworkAccessManager> network, QUrl url, QByteArray authorization,
                                     std::chrono::milliseconds timeLimit, QString name)
{
    // On an error the state keeps its default, so callers have to look at `error` before `state`.
    RefundStatus status;
    auto answer = co_await gatewayCall(std::move(network), "GET", std::move(url), std::move(authorization), {}, {},
                                       timeLimit, name);
    if (answer.error) {
        status.error = answer.error;
        co_return status;
    }
    status.state = refundStateFromGateway(json::getString(answer.body, "status"));
    status.reason = json::getString(answer.body, "failure_reason");
    co_return status;
}

// What the card gateways share: their settings and network, their calls under their own name, and the
// refund reads and answers.
class CardGateway : public PaymentGatewayProvider
{
public:
    CardGateway(GatewaySettings settings, std::shared_ptr<QNetworkAccessManager> network, QString name)
        : m_s(std::move(settings))
        , m_network(std::move(network))
        , m_name(std::move(name))
    {
    }

    // Depends on whether a secret is set, not on its content. Each public operation of the card
    // gateways tests this before it builds a request, so a simulated gateway needs no network.
    bool simulated() const override { return !m_s.secret; }

    QCoro::Task<RefundStatus> refundStatus(QString gatewayRefundId) override
    {
        if (simulated()) {
            // A simulated refund counts as settled at once, for any id, so that the refund flow
            // can reach its end without a gateway.
            RefundStatus settled;
            settled.state = RefundState::settled;
            co_return settled;
        }
        co_return co_await readRefund(m_network, url(QStringLiteral("/v1/refunds/") + gatewayRefundId), auth(), m_s.timeLimit,
                                      m_name);
    }

protected:
    // Plain text joining: the paths passed in begin with '/', so the base URL has to end without
    // one.
    QUrl url(const QString &path) const { return QUrl(m_s.baseUrl + path); }
    virtual QByteArray auth() const = 0;

    // A refund asked of the gateway: its id and status, or why not.
    static PaymentInitResult refundAnswered(const GatewayAnswer &answer)
    {
        if (answer.error) {
            return gatewayFailure(answer);
        }
        PaymentInitResult result;
        // For a refund, providerOrderId holds the refund's own id, the one refundStatus expects
        // later. The status goes into the payload in the gateway's own word, not yet mapped to a
        // RefundState.
        result.providerOrderId = json::getString(answer.body, "id");
        result.payload["refundStatus"] = json::getString(answer.body, "status").toStdString();
        result.success = true;
        return result;
    }

    PaymentInitResult simulatedRefund() const
    {
        // Sets no refund id and no refundStatus in the payload; `simulated` tells the caller why
        // they are absent.
        PaymentInitResult result;
        result.simulated = true;
        result.success = true;
        return result;
    }

    // The refund made with a key among the refunds the gateway lists at `address` (under `listKey`).
    QCoro::Task<RefundLookup> lookUpRefund(QUrl address, const char *listKey, std::function<bool(const Json &)> matches)
    {
        auto answer = co_await gatewayCall(m_network, "GET", std::move(address), auth(), {}, {}, m_s.timeLimit, m_name);
        if (answer.error) {
            // An error here means that it is unknown whether the refund exists. It is kept apart
            // from an empty lookup, which means that the gateway answered and no listed refund
            // matched.
            RefundLookup found;
            found.error = answer.error;
            co_return found;
        }
        co_return gatewayFoundRefund(answer.body.value(listKey, Json::array()), matches);
    }

    GatewaySettings m_s;
    std::shared_ptr<QNetworkAccessManager> m_network;
    QString m_name;
};

// Razorpay sends JSON and uses Basic authentication. A hosted page is a payment link, and anything
// else is an order paid through the checkout widget; the two have different endpoints and field
// names, which status has to tell apart again.
class RazorpayGateway : public CardGateway
{
public:
    RazorpayGateway(GatewaySettings settings, std::shared_ptr<QNetworkAccessManager> network)
        : CardGateway(std::move(settings), std::move(network), QStringLiteral("Razorpay"))
    {
    }

    QCoro::Task<PaymentInitResult> createOrder(PaymentInitRequest request) override
    {
        PaymentInitResult result;
        // Three ways lead to the shared ending below: a mock order, a payment link or a plain
        // order. A failure in the last two returns early, so `success` is set only once an id is
        // known.
        result.simulated = simulated();
        if (simulated()) {
            result.providerOrderId = QStringLiteral("order_mock_") + gatewayShortId();
        } else if (request.hostedPage) {
            Json body = Json::object();
            // The amount goes out in paise, the smallest unit: 500 rupees are sent as 50000.
            body["amount"] = request.amount.paise();
            body["currency"] = request.currency.toStdString();
            body["reference_id"] = request.receipt.toStdString();
            body["description"] = request.description.toStdString();
            auto answer = co_await gatewayCall(m_network, "POST", url(QStringLiteral("/v1/payment_links")), auth(),
                                               "application/json", json::dumpUtf8(body), m_s.timeLimit,
                                               QStringLiteral("Razorpay"));
            if (answer.error) {
                co_return gatewayFailure(*answer.error);
            }
            result.providerOrderId = json::getString(answer.body, "id");
            const QString address = json::getString(answer.body, "short_url");
            // Both are needed: the address to send the payer to, and the id to ask for the status
            // afterwards.
            if (result.providerOrderId.isEmpty() || address.isEmpty()) {
                co_return gatewayFailure(QStringLiteral("Razorpay: the payment link has no id or address"));
            }
            result.payload["checkoutUrl"] = address.toStdString();
        } else {
            Json body = Json::object();
            body["amount"] = request.amount.paise();
            body["currency"] = request.currency.toStdString();
            body["receipt"] = request.receipt.toStdString();
            auto answer = co_await gatewayCall(m_network, "POST", url(QStringLiteral("/v1/orders")), auth(),
                                               "application/json", json::dumpUtf8(body), m_s.timeLimit,
                                               QStringLiteral("Razorpay"));
            if (answer.error) {
                co_return gatewayFailure(*answer.error);
            }
            result.providerOrderId = json::getString(answer.body, "id");
            if (result.providerOrderId.isEmpty()) {
                co_return gatewayFailure(QStringLiteral("Razorpay: the order has no id"));
            }
        }
        result.success = true;
        // Only the public key goes into the payload; the secret is used nowhere but in the
        // Authorization header.
        result.payload["key"] = m_s.publicKey.toStdString();
        result.payload["amount"] = request.amount.paise();
        result.payload["currency"] = request.currency.toStdString();
        // A simulated hosted request gets "order_id", because its mock id names no payment link.
        // It has no "checkoutUrl" either.
        result.payload[request.hostedPage && !simulated() ? "payment_link_id" : "order_id"]
            = result.providerOrderId.toStdString();
        result.payload["name"] = "Veltra School ERP";
        result.payload["description"] = request.description.toStdString();
        co_return result;
    }

    QCoro::Task<PaymentInitResult> refund(QString providerPaymentId, Money amount, QString idempotencyKey) override
    {
        if (simulated()) {
            co_return simulatedRefund();
        }
        Json body = Json::object();
        body["amount"] = amount.paise();
        // The key travels as the refund's receipt, which is the field findRefund compares.
        // Changing one without the other would make earlier refunds impossible to find.
        body["receipt"] = idempotencyKey.toStdString();
        auto answer = co_await gatewayCall(m_network, "POST",
                                           url(QStringLiteral("/v1/payments/") + providerPaymentId + QStringLiteral("/refund")),
                                           auth(), "application/json", json::dumpUtf8(body), m_s.timeLimit, m_name);
        co_return refundAnswered(answer);
    }

    QCoro::Task<RefundLookup> findRefund(QString providerPaymentId, QString idempotencyKey) override
    {
        // Without a payment id the path would have an empty segment, "/v1/payments//refunds", so
        // an empty lookup is returned without a call.
        if (simulated() || providerPaymentId.isEmpty()) {
            co_return RefundLookup {};
        }
        // Named first: GCC 12 mishandles the temporaries of a call inside a co_await expression.
        const QUrl address = url(QStringLiteral("/v1/payments/") + providerPaymentId + QStringLiteral("/refunds"));
        // The key is captured by copy, since the function object is handed on to another coroutine
        // and is used after that one resumes.
        const std::function<bool(const Json &)> madeWithKey = [idempotencyKey](const Json &item) {
            return json::getString(item, "receipt") == idempotencyKey;
        };
        co_return co_await lookUpRefund(address, "items", madeWithKey);
    }

    QCoro::Task<PaymentStatus> status(QString providerOrderId) override
    {
        PaymentStatus status;
        if (simulated()) {
            co_return status;
        }
        // A payment link lists its payments ("payment_id") with the link's currency; an order lists its own.
        const bool link = providerOrderId.startsWith(QStringLiteral("plink_"));
        // Named first: GCC 12 mishandles the temporaries of a conditional inside a co_await expression.
        const QUrl address = link ? url(QStringLiteral("/v1/payment_links/") + providerOrderId)
                                  : url(QStringLiteral("/v1/orders/") + providerOrderId + QStringLiteral("/payments"));
        auto answer = co_await gatewayCall(m_network, "GET", address, auth(), {}, {}, m_s.timeLimit, QStringLiteral("Razorpay"));
        if (answer.error) {
            status.error = answer.error;
            co_return status;
        }
        // Stays empty for an order, so only payment links can be reported as closed below.
        const QString linkStatus = link ? json::getString(answer.body, "status") : QString();
        const Json items = answer.body.value(link ? "payments" : "items", Json::array());
        // Remembers a held payment while the search goes on for a captured one. With failed,
        // authorized and captured payments in that order, the third is taken and the flag has no
        // effect.
        bool authorized = false;
        for (const Json &item : items.is_array() ? items : Json::array()) {
            if (item.is_object() && item.value("status", std::string()) == "captured") {
                status.paid = true;
                status.providerPaymentId = json::getString(item, link ? "payment_id" : "id");
                // An amount that is missing or not an integer is read as 0 paise, while `paid` is
                // still true.
                status.amount = Money::fromPaise(gatewayPaise(item, "amount"));
                status.currency = json::getString(link ? answer.body : item, "currency");
                break;
            }
            authorized = authorized || (item.is_object() && item.value("status", std::string()) == "authorized");
        }
        if (!status.paid && authorized) {
            // Without automatic capture Razorpay returns such a payment after some days.
            status.error = QStringLiteral("Razorpay: the payment is authorized, not captured; capture it in the dashboard");
        } else if (!status.paid && (linkStatus == QLatin1String("expired") || linkStatus == QLatin1String("cancelled"))) {
            // Reached only when no payment is captured or authorized, so a link that expired with
            // money on hold is reported as an error and not as closed. closedAs keeps Razorpay's
            // own word.
            status.closed = true;
            status.closedAs = linkStatus;
        }
        co_return status;
    }

private:
    QByteArray auth() const override
    {
        // Basic authentication is the base64 of "key:secret"; key "k" and secret "s" give "Basic
        // azpz".
        return "Basic " + (m_s.publicKey + QLatin1Char(':') + m_s.secret.value_or(QString())).toUtf8().toBase64();
    }
};

// Stripe takes form-encoded bodies and a Bearer secret. A hosted page is a Checkout session and
// anything else a payment intent, with different payloads for the client and different fields to
// read in status.
class StripeGateway : public CardGateway
{
public:
    StripeGateway(GatewaySettings settings, std::shared_ptr<QNetworkAccessManager> network)
        : CardGateway(std::move(settings), std::move(network), QStringLiteral("Stripe"))
    {
    }

    QCoro::Task<PaymentInitResult> createOrder(PaymentInitRequest request) override
    {
        PaymentInitResult result;
        result.simulated = simulated();
        QString clientSecret;
        if (simulated()) {
            // The mock id begins with "pi_", like a payment intent, and the mock client secret is
            // derived from it as real ones are.
            result.providerOrderId = QStringLiteral("pi_mock_") + gatewayShortId();
            clientSecret = result.providerOrderId + QStringLiteral("_secret_mock");
        } else if (request.hostedPage) {
            // Stripe expresses nested data through bracketed keys, so this prefix addresses the
            // first and only line item. gatewayForm encodes the brackets.
            const QString line = QStringLiteral("line_items[0]");
            const QByteArray form = gatewayForm(
                {{QStringLiteral("mode"), QStringLiteral("payment")},
                 {line + QStringLiteral("[quantity]"), QStringLiteral("1")},
                 {line + QStringLiteral("[price_data][currency]"), request.currency.toLower()},
                 {line + QStringLiteral("[price_data][unit_amount]"), QString::number(request.amount.paise())},
                 {line + QStringLiteral("[price_data][product_data][name]"), request.description},
                 {QStringLiteral("client_reference_id"), request.receipt},
                 {QStringLiteral("metadata[receipt]"), request.receipt}});
            auto answer = co_await gatewayCall(m_network, "POST", url(QStringLiteral("/v1/checkout/sessions")), auth(),
                                               "application/x-www-form-urlencoded", form, m_s.timeLimit,
                                               QStringLiteral("Stripe"));
            if (answer.error) {
                co_return gatewayFailure(*answer.error);
            }
            result.providerOrderId = json::getString(answer.body, "id");
            const QString address = json::getString(answer.body, "url");
            if (result.providerOrderId.isEmpty() || address.isEmpty()) {
                co_return gatewayFailure(QStringLiteral("Stripe: the Checkout session has no id or address"));
            }
            // Returns here instead of sharing the ending below, because a session is opened by its
            // address and has no client secret to pass on.
            result.success = true;
            result.payload["publishableKey"] = m_s.publicKey.toStdString();
            result.payload["checkoutSessionId"] = result.providerOrderId.toStdString();
            result.payload["checkoutUrl"] = address.toStdString();
            result.payload["amount"] = request.amount.paise();
            result.payload["currency"] = request.currency.toLower().toStdString();
            co_return result;
        } else {
            const QByteArray form = gatewayForm({{QStringLiteral("amount"), QString::number(request.amount.paise())},
                                                 {QStringLiteral("currency"), request.currency.toLower()},
                                                 {QStringLiteral("description"), request.description},
                                                 {QStringLiteral("metadata[receipt]"), request.receipt}});
            auto answer = co_await gatewayCall(m_network, "POST", url(QStringLiteral("/v1/payment_intents")), auth(),
                                               "application/x-www-form-urlencoded", form, m_s.timeLimit,
                                               QStringLiteral("Stripe"));
            if (answer.error) {
                co_return gatewayFailure(*answer.error);
            }
            result.providerOrderId = json::getString(answer.body, "id");
            clientSecret = json::getString(answer.body, "client_secret");
            if (result.providerOrderId.isEmpty()) {
                co_return gatewayFailure(QStringLiteral("Stripe: the payment intent has no id"));
            }
        }
        // Shared by payment intents and simulated requests. A simulated hosted request therefore
        // gets a client secret and no "checkoutUrl".
        result.success = true;
        result.payload["publishableKey"] = m_s.publicKey.toStdString();
        result.payload["paymentIntentClientSecret"] = clientSecret.toStdString();
        result.payload["amount"] = request.amount.paise();
        // Stripe uses lower-case currency codes, so "INR" is sent and reported as "inr"; the
        // Razorpay payload keeps the caller's spelling.
        result.payload["currency"] = request.currency.toLower().toStdString();
        co_return result;
    }

    QCoro::Task<PaymentInitResult> refund(QString providerPaymentId, Money amount, QString idempotencyKey) override
    {
        if (simulated()) {
            co_return simulatedRefund();
        }
        // The key is sent twice for two purposes: as metadata, so findRefund can recognise the
        // refund later, and as the Idempotency-Key header, so that repeating the call does not
        // create a second one.
        const QByteArray form = gatewayForm({{QStringLiteral("payment_intent"), providerPaymentId},
                                             {QStringLiteral("amount"), QString::number(amount.paise())},
                                             {QStringLiteral("metadata[refundId]"), idempotencyKey}});
        auto answer = co_await gatewayCall(m_network, "POST", url(QStringLiteral("/v1/refunds")), auth(),
                                           "application/x-www-form-urlencoded", form, m_s.timeLimit, m_name,
                                           idempotencyKey.toUtf8());
        co_return refundAnswered(answer);
    }

    QCoro::Task<RefundLookup> findRefund(QString providerPaymentId, QString idempotencyKey) override
    {
        if (simulated() || providerPaymentId.isEmpty()) {
            co_return RefundLookup {};
        }
        QUrl address = url(QStringLiteral("/v1/refunds"));
        // Stripe lists refunds for the whole account, so the query narrows them to one payment
        // intent. The id is encoded to keep a '&' or '=' inside it from splitting the query; 100
        // is Stripe's largest page size.
        address.setQuery(QStringLiteral("payment_intent=") + QString::fromLatin1(QUrl::toPercentEncoding(providerPaymentId))
                         + QStringLiteral("&limit=100"));
        const std::function<bool(const Json &)> madeWithKey = [idempotencyKey](const Json &item) {
            return json::getString(json::getObject(item, "metadata"), "refundId") == idempotencyKey;
        };
        co_return co_await lookUpRefund(address, "data", madeWithKey);
    }

    QCoro::Task<PaymentStatus> status(QString providerOrderId) override
    {
        PaymentStatus status;
        if (simulated()) {
            co_return status;
        }
        // createOrder hands out a session id for a hosted page and a payment intent id otherwise.
        // The "cs_" prefix is what separates them here, so the id has to be stored unchanged.
        if (providerOrderId.startsWith(QStringLiteral("cs_"))) {
            auto session = co_await gatewayCall(m_network, "GET", url(QStringLiteral("/v1/checkout/sessions/") + providerOrderId),
                                                auth(), {}, {}, m_s.timeLimit, QStringLiteral("Stripe"));
            if (session.error) {
                status.error = session.error;
                co_return status;
            }
            // A session has two fields: "payment_status" tells whether money came in, "status"
            // whether the page is still usable. An open, unpaid session matches neither branch and
            // comes back as neither paid nor closed.
            if (session.body.value("payment_status", std::string()) == "paid") {
                status.paid = true;
                // The payment intent, not the session, is what refund and findRefund need later.
                status.providerPaymentId = json::getString(session.body, "payment_intent");
                status.amount = Money::fromPaise(gatewayPaise(session.body, "amount_total"));
                status.currency = json::getString(session.body, "currency");
            } else if (session.body.value("status", std::string()) == "expired") {
                status.closed = true;
                status.closedAs = QStringLiteral("expired");
            }
            co_return status;
        }
        auto answer = co_await gatewayCall(m_network, "GET", url(QStringLiteral("/v1/payment_intents/") + providerOrderId),
                                           auth(), {}, {}, m_s.timeLimit, QStringLiteral("Stripe"));
        if (answer.error) {
            status.error = answer.error;
            co_return status;
        }
        if (answer.body.value("status", std::string()) == "succeeded") {
            status.paid = true;
            status.providerPaymentId = json::getString(answer.body, "id");
            // Reads the amount actually received, not the amount asked for, so the caller can
            // compare it with what was due.
            status.amount = Money::fromPaise(gatewayPaise(answer.body, "amount_received"));
            status.currency = json::getString(answer.body, "currency");
        } else if (answer.body.value("status", std::string()) == "canceled") {
            // Stripe spells this with one "l", while Razorpay's payment links say "cancelled";
            // closedAs passes each word on as it is. Other states, such as "processing", leave the
            // status untouched.
            status.closed = true;
            status.closedAs = QStringLiteral("canceled");
        }
        co_return status;
    }

private:
    QByteArray auth() const override { return "Bearer " + m_s.secret.value_or(QString()).toUtf8(); }
};

// Works without any network: it only composes a link that the payer's own UPI app opens. It
// overrides neither findRefund nor refundStatus, so the defaults of the base class apply.
class UpiGateway : public PaymentGatewayProvider
{
public:
    explicit UpiGateway(QString vpa)
        : m_vpa(std::move(vpa))
    {
    }

    // Although nothing is sent from here, the payment made through the link is a real one.
    bool simulated() const override { return false; }

    QCoro::Task<PaymentInitResult> createOrder(PaymentInitRequest request) override
    {
        PaymentInitResult result;
        result.success = true;
        // A short id "3f2a9c01" gives "UPI3F2A9C01". The same reference goes into the payload and
        // the link, which ties a transfer back to this request.
        result.providerOrderId = QStringLiteral("UPI") + gatewayShortId().toUpper();
        result.payload["vpa"] = m_vpa.toStdString();
        // Given in rupees here, whereas the card gateways put paise under the same "amount" key; a
        // reader of the payload has to know which gateway made it.
        result.payload["amount"] = request.amount.rupees();
        result.payload["currency"] = request.currency.toStdString();
        result.payload["transactionRef"] = result.providerOrderId.toStdString();
        result.payload["payeeName"] = "School Fees";
        result.payload["upiDeepLink"]
            = upiDeepLink(m_vpa, request.amount, request.currency, result.providerOrderId).toStdString();
        co_return result;
    }

    QCoro::Task<PaymentInitResult> refund(QString, Money, QString) override
    {
        co_return gatewayFailure(QStringLiteral("UPI refunds require bank process"));
    }

    // There is no service to ask, so the default status comes back without an error, and
    // confirmation has to come from elsewhere.
    QCoro::Task<PaymentStatus> status(QString) override { co_return PaymentStatus {}; }

private:
    QString m_vpa;
};

} // namespace

// The gateway classes are local to this file, so callers create them through these three functions
// and see only the provider interface.
std::unique_ptr<PaymentGatewayProvider> makeRazorpayGateway(GatewaySettings settings, std::shared_ptr<QNetworkAccessManager> network)
{
    return std::make_unique<RazorpayGateway>(std::move(settings), std::move(network));
}

std::unique_ptr<PaymentGatewayProvider> makeStripeGateway(GatewaySettings settings, std::shared_ptr<QNetworkAccessManager> network)
{
    return std::make_unique<StripeGateway>(std::move(settings), std::move(network));
}

std::unique_ptr<PaymentGatewayProvider> makeUpiGateway(QString vpa)
{
    return std::make_unique<UpiGateway>(std::move(vpa));
}

// Merges both vocabularies: "processed" is Razorpay's word for done, "succeeded" is Stripe's.
// Every other word, an empty one included, counts as pending, so an unfamiliar status is neither
// booked as paid back nor given up as failed.
RefundState refundStateFromGateway(const QString &status)
{
    if (status == QLatin1String("processed") || status == QLatin1String("succeeded")) {
        return RefundState::settled;
    }
    if (status == QLatin1String("failed") || status == QLatin1String("canceled")) {
        return RefundState::failed;
    }
    return RefundState::pending;
}

// Default for gateways that cannot search their refunds: no match and no error.
QCoro::Task<RefundLookup> PaymentGatewayProvider::findRefund(QString, QString)
{
    co_return RefundLookup {};
}

QCoro::Task<RefundStatus> PaymentGatewayProvider::refundStatus(QString)
{
    // Default for gateways with no refund status to ask for: the refund counts as settled, so
    // nobody waits for a change that cannot come.
    RefundStatus settled;
    settled.state = RefundState::settled;
    co_return settled;
}

QString upiDeepLink(const QString &vpa, Money amount, const QString &currency, const QString &reference)
{
    // "am" takes the amount as text and "tr" the order reference, so the transfer carries the id
    // that createOrder returned.
    return QStringLiteral("upi://pay?pa=") + vpa + QStringLiteral("&pn=School&am=") + amount.text()
        + QStringLiteral("&cu=") + currency + QStringLiteral("&tr=") + reference;
}

QByteArray hmacSha256Hex(const QByteArray &key, const QByteArray &message)
{
    // Qt expects the message before the key, the reverse of this function's own order. The result
    // is 64 lower-case hex digits, which is why the callers lower-case the signatures they compare
    // with it.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

namespace {

bool gatewaySameText(const QByteArray &a, const QByteArray &b)
{
    // Leaving early on the length reveals nothing useful, because the length of a SHA-256 hex
    // digest is publicly known.
    if (a.size() != b.size()) {
        return false;
    }
    // Collects the differing bits of every byte instead of stopping at the first mismatch, so the
    // time taken does not show how much of the text was right. 'a' against 'b' adds 0x03, and one
    // such byte keeps the result from being 0.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

} // namespace

bool verifyRazorpayCheckout(const QString &orderId, const QString &paymentId, const QString &signature,
                            const QByteArray &keySecret)
{
    // An empty secret means that none is configured. A digest made with an empty key proves
    // nothing, so the answer is no.
    if (keySecret.isEmpty()) {
        return false;
    }
    // Razorpay signs the order id and payment id joined by '|', for example "order_1|pay_2".
    // Swapping the two or changing the separator makes every signature fail.
    return gatewaySameText(hmacSha256Hex(keySecret, (orderId + QLatin1Char('|') + paymentId).toUtf8()),
                           signature.trimmed().toLatin1().toLower());
}

bool verifyRazorpayWebhook(const QByteArray &body, const QByteArray &signatureHeader, const QByteArray &secret)
{
    // The body must be the bytes exactly as received; JSON that was parsed and written out again
    // can differ in spacing or key order and would no longer match.
    return !secret.isEmpty() && gatewaySameText(hmacSha256Hex(secret, body), signatureHeader.trimmed().toLower());
}

bool verifyStripeWebhook(const QByteArray &body, const QByteArray &signatureHeader, const QByteArray &secret,
                         const QDateTime &now, std::chrono::seconds tolerance)
{
    if (secret.isEmpty()) {
        return false;
    }
    // The header looks like "t=1000,v1=ab12,v1=cd34". Entries with another prefix are skipped, and
    // the stamp is kept as text because the signature covers its exact characters.
    QByteArray stamp;
    QList<QByteArray> signatures;
    for (const QByteArray &part : signatureHeader.split(',')) {
        const QByteArray item = part.trimmed();
        if (item.startsWith("t=")) {
            stamp = item.mid(2);
        } else if (item.startsWith("v1=")) {
            // There can be several "v1" entries, since Stripe signs with both the old and the new
            // secret while a secret is being replaced.
            signatures << item.mid(3).toLower();
        }
    }
    bool number = false;
    const qint64 seconds = stamp.toLongLong(&number);
    // A missing stamp is empty and fails the number conversion, so it ends here together with a
    // malformed one.
    if (!number || signatures.isEmpty()) {
        return false;
    }
    // Limits how long a captured message can be sent again, and allows for clocks that differ in
    // either direction. With a tolerance of 300 and a current time of 1000, stamps from 700 to
    // 1300 pass and 699 does not.
    if (std::llabs(now.toSecsSinceEpoch() - seconds) > tolerance.count()) {
        return false;
    }
    // The stamp is part of the signed text, so it cannot be refreshed without invalidating the
    // signature.
    const QByteArray expected = hmacSha256Hex(secret, stamp + '.' + body);
    bool matched = false;
    for (const QByteArray &signature : signatures) {
        // The comparison stands before the ||, so it runs for each signature even after a match;
        // the other way round it would be skipped.
        matched = gatewaySameText(expected, signature) || matched;
    }
    return matched;
}

} // namespace veltra::payment
