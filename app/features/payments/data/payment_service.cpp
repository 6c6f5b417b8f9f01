/*
 * Takes a school's fee payments from order to ledger and back. An online order is opened at a
 * gateway and stored as "pending"; a status check, a bank reference or a signed webhook then
 * reports it paid, and all three go through complete(), which has the fee collection book the
 * money and update the payment document in one store transaction. Refunds run in steps: hold the
 * amount on the document, ask the gateway, then settle or release the hold, so a repeated request
 * or a lost answer can be matched by the refund's id. What decides a change of money is read again
 * inside the store transaction, because other desks and webhooks may act between the first read
 * and the write. Besides its collaborators the service keeps the configured gateways, which it
 * rebuilds when the stored settings change.
 */
#include "features/payments/data/payment_service.h"

#include "core/enterprise/audit_logger.h"
#include "core/services/communication/communication_config.h"
#include "core/sync/field_change.h"
#include "core/utils/money_format.h"
#include "features/fees/data/fee_collection_service.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <QCryptographicHash>
#include <QDebug>
#include <QRegularExpression>
#include <QSet>

namespace veltra::payment {

namespace {

const QString kTransactions = QStringLiteral("payment_transactions");
const QString kWebhookEvents = QStringLiteral("payment_webhook_events");
// Stops completion until a person has looked: complete() sets it when the captured amount or
// currency differs from the order's, and answers later completions with the stored reason. It
// counts neither as open nor as a success, so checkStatus() leaves such a payment alone and
// refund() refuses it.
constexpr const char *kPaymentNeedsReview = "needs_review";
// Stands while at least one refund amount is held. refund() accepts this status beside "success",
// so a second partial refund can start while the first is under way; settleRefund() moves on to
// "success" or "refunded" when the last hold ends.
constexpr const char *kPaymentRefundPending = "refund_pending";

// The JSON library keeps text as UTF-8 std::string and has no conversion from QString, so every
// text put into a document or a query goes through here.
Json paymentText(const QString &text)
{
    return Json(text.toStdString());
}

// An unset or blank environment variable gives the fallback. Trailing slashes are cut in a loop,
// so a value ending in "//" loses both, because GatewaySettings::baseUrl must not end in one.
QString paymentSetting(const char *name, const char *fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed();
    QString base = value.isEmpty() ? QString::fromLatin1(fallback) : value;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base;
}

// The configured value unless it is a placeholder.
std::optional<QString> paymentConfigured(const Json &config, const char *key)
{
    // Blank text and "YOUR_..." both count as not configured. paymentGatewaysFromConfig() fills in
    // "YOUR_..." texts itself for a missing key, and this test makes such a text, once saved, read
    // as missing too.
    const QString value = json::getString(config, key).trimmed();
    if (value.isEmpty() || value.startsWith(QStringLiteral("YOUR_"))) {
        return std::nullopt;
    }
    return value;
}

// These three statuses mean that the order may still be paid; orders are stored here as "pending".
// complete(), closeOrder(), reviewOpen() and the pending total of analytics() all rest on this
// test, so a new waiting status has to be added here to be seen by them.
bool paymentOpen(const QString &status)
{
    return status == QLatin1String("created") || status == QLatin1String("pending") || status == QLatin1String("processing");
}

// A failure the handler chose is shown as it is; a store error with its code.
QString paymentMessage(const platform::PlatformError &error)
{
    // The handlers in this code report their own refusals as "failed-precondition" with a sentence
    // meant for the user, so that sentence is shown without its code. The same code with an empty
    // message falls back to the full error text.
    return error.is("failed-precondition") && !error.message.isEmpty() ? error.message : error.toString();
}

// The collection's request id of a gateway payment: a poll, a webhook and the desk collect it once.
QString paymentRequestId(PaymentProviderType provider, const QString &providerPaymentId)
{
    // The result is "gw_" and the first 24 hex digits of a SHA-1 over "<provider>:<payment id>",
    // 27 characters in all. It is also the fee payment's document id, so the recipe must stay as
    // it is: another one would give a payment already collected a second id, and the check for an
    // earlier collection would miss it. The provider's name keeps equal ids of two gateways apart,
    // and refundFeePayment() recognises the "gw_" prefix.
    return QStringLiteral("gw_")
        + QString::fromLatin1(QCryptographicHash::hash((providerName(provider) + QLatin1Char(':') + providerPaymentId).toUtf8(),
                                                       QCryptographicHash::Sha1)
                                  .toHex()
                                  .left(24));
}

// Runs `handler` as one store transaction, retried while others contend; a failure is the store's message.
QCoro::Task<Result<void>> paymentRunTransaction(std::shared_ptr<platform::DocumentStore> documents,
                                                platform::TransactionHandler handler)
{
    platform::TransactionOptions options;
    // Allows up to 50 attempts. The handler may run once for each, so a handler that hands a
    // finding out through a shared pointer has to set it anew on every run, or a value from an
    // abandoned attempt would survive.
    options.maxAttempts = 50;
    auto committed = co_await documents->runTransaction(std::move(handler), options);
    if (!committed) {
        co_return fail(ServerFailure(paymentMessage(committed.error())));
    }
    co_return Result<void> {};
}

// Runs what was made to go alongside a fee collection in a store transaction of its own.
QCoro::Task<Result<void>> paymentRunAlone(std::shared_ptr<platform::DocumentStore> documents,
                                          fees::AlongsideWrite alongside)
{
    // For settlements without a ledger entry to change: settleRefund() uses it to release a hold,
    // restoreRefund() when the payment has no ledger. The read half decides what is to be written
    // and leaves it in a shared Json, so the write half may only run after the read has succeeded;
    // a failed read ends the transaction with nothing written.
    platform::TransactionHandler handler = [alongside](platform::Transaction &store)
        -> QCoro::Task<platform::PlatformResult<void>> {
        auto read = co_await alongside.read(store);
        if (!read) {
            co_return std::unexpected(read.error());
        }
        alongside.write(store);
        co_return platform::PlatformResult<void> {};
    };
    co_return co_await paymentRunTransaction(std::move(documents), std::move(handler));
}

// The school's transaction whose `field` is `value` (the checked store answers only the school's own).
QCoro::Task<Result<platform::DocumentSnapshot>> paymentTransactionWhere(std::shared_ptr<platform::DocumentStore> documents,
                                                                        QString school, QString field, QString value)
{
    // The webhook uses this with two fields: "providerOrderId" for a payment and
    // "providerPaymentId" for a refund. The first match is taken, and no match comes back as
    // NotFoundFailure, which a caller can tell from a store error.
    const auto query = platform::Query(kTransactions)
                           .whereEqualTo(QStringLiteral("schoolId"), paymentText(school))
                           .whereEqualTo(field, paymentText(value))
                           .limit(1);
    auto found = co_await documents->runQuery(query);
    if (!found) {
        co_return fail(ServerFailure(found.error().toString()));
    }
    if (found->docs.empty()) {
        co_return fail(NotFoundFailure(QStringLiteral("Transaction not found")));
    }
    co_return found->docs.front();
}

// Refuses, inside a store transaction, a gateway event recorded before.
QCoro::Task<platform::PlatformResult<void>> paymentEventUnseen(platform::Transaction &store, QString eventPath)
{
    // The record is read in the same store transaction that will write it. When two deliveries of
    // one event run at once, one commits and the other, tried again, finds the record and stops
    // here.
    auto seen = co_await store.get(eventPath);
    if (!seen) {
        co_return std::unexpected(seen.error());
    }
    if (seen->exists) {
        // Sent as "failed-precondition" so that paymentMessage() passes the text through
        // unchanged, with its "already-exists:" beginning still on it for the caller to see.
        co_return platform::platformError(QStringLiteral("failed-precondition"),
                                          QStringLiteral("already-exists: the gateway's event was received before"));
    }
    co_return platform::PlatformResult<void> {};
}

// Reads, inside a store transaction, the payment transaction at `path`, refusing first a gateway event (a
// record of the service's, path and data) seen before.
template<typename Event>
QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> paymentTransactionIn(platform::Transaction &store,
                                                                                       QString path,
                                                                                       std::optional<Event> event)
{
    // The event is looked at before the payment, so a repeated delivery ends as a repeat whatever
    // state the payment is in by now. Being a template, this helper can take the service's own
    // EventRecord, of which it needs just `path`.
    if (event) {
        auto unseen = co_await paymentEventUnseen(store, event->path);
        if (!unseen) {
            co_return std::unexpected(unseen.error());
        }
    }
    auto doc = co_await store.get(path);
    // A store error in `doc` skips this test and is returned as it is; a document that was read
    // and does not exist becomes "Transaction not found".
    if (doc && !doc->exists) {
        co_return platform::platformError(QStringLiteral("failed-precondition"), QStringLiteral("Transaction not found"));
    }
    co_return doc;
}

// Writes the fields the read left in `write`, if any, and records the gateway event with them.
template<typename Event>
std::function<void(platform::Transaction &)> paymentWriteWithEvent(QString path, std::shared_ptr<Json> write,
                                                                   std::optional<Event> event)
{
    // `write` is shared with the read half of the same AlongsideWrite, which fills it just before
    // this runs, so its content is looked at here and not when the function is made. A null Json
    // means that the payment needs no change; the event is recorded even then, so that its next
    // delivery is recognised.
    return [path, write, event](platform::Transaction &store) {
        if (write->is_object()) {
            store.update(path, *write);
        }
        if (event) {
            store.set(event->path, event->data);
        }
    };
}

// Records a gateway event in one store transaction, with the transaction's fields when given.
QCoro::Task<Result<void>> paymentCommitEvent(std::shared_ptr<platform::DocumentStore> documents, QString eventPath,
                                             Json eventData, QString transactionPath, Json fields)
{
    platform::TransactionHandler handler = [eventPath, eventData, transactionPath, fields](platform::Transaction &store)
        -> QCoro::Task<platform::PlatformResult<void>> {
        auto unseen = co_await paymentEventUnseen(store, eventPath);
        if (!unseen) {
            co_return unseen;
        }
        // Callers with nothing to change on the payment pass a null Json, which is not an object
        // and skips the update. An empty object would still call update().
        if (fields.is_object()) {
            store.update(transactionPath, fields);
        }
        store.set(eventPath, eventData);
        co_return platform::PlatformResult<void> {};
    };
    co_return co_await paymentRunTransaction(std::move(documents), std::move(handler));
}

// The id of a gateway event's record: "<school>_<gateway>_<event id>", the event id hashed when it holds
// anything but letters, digits, "_" and "-".
QString paymentEventId(const QString &schoolId, PaymentProviderType provider, const QString &eventId)
{
    // The id becomes part of a document path, where a "/" would begin a new segment. Ids of more
    // than 80 characters are hashed as well, to 64 hex digits. Callers ask for a record id only
    // when the event id is not empty.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,80}$"));
    const QString key = plain.match(eventId).hasMatch()
        ? eventId
        : QString::fromLatin1(QCryptographicHash::hash(eventId.toUtf8(), QCryptographicHash::Sha256).toHex());
    return schoolId + QLatin1Char('_') + providerName(provider) + QLatin1Char('_') + key;
}

// What a Razorpay event is known by, read from its signed body (a header beside it is not signed): the
// event's kind, the id of each entity it carries and when it was made, in the characters an event record's
// id keeps ("payment.captured" of "pay_1" at 1700000000: "payment_captured_pay_1_1700000000"). Every delivery
// of one event carries the same body, so the same id; none when the body names no entity.
QString razorpayEventId(const Json &event)
{
    QString id = json::getString(event, "event");
    bool named = false;
    const Json payload = json::getObject(event, "payload");
    // Each object under "payload" that holds an entity with an id adds "_<id>", so an event about
    // a payment link and its payment carries both ids.
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        const QString entityId = it->is_object() ? json::getString(json::getObject(*it, "entity"), "id") : QString();
        if (!entityId.isEmpty()) {
            id += QLatin1Char('_') + entityId;
            named = true;
        }
    }
    // With no entity id, unrelated events of one kind would share a key, so none is given. A
    // missing "event" text leaves the id starting with "_", which is refused in the same way.
    // handleWebhook() then rejects a refund event, but still completes a payment, without an event
    // record.
    if (!named || id.startsWith(QLatin1Char('_'))) {
        return {};
    }
    // The time of making separates two events of one kind about the same entity. When it is
    // missing or not an integer the id ends with the entity ids.
    if (const auto made = event.find("created_at"); made != event.end() && made->is_number_integer()) {
        id += QLatin1Char('_') + QString::number(made->get<qint64>());
    }
    for (QChar &c : id) {
        // isLetterOrNumber() accepts letters of every script, so the limit 0x80 keeps the id to
        // ASCII. The "." of "payment.captured" turns into "_" here, while "-" stays.
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-') {
            c = u'_';
        }
    }
    return id;
}

// A whole number of paise in a gateway's document; 0 when missing.
qint64 paymentPaise(const Json &object, const char *key)
{
    // Only an integer counts: 1500 is read as 1500 paise, while 1500.5 or "1500" gives 0. Orders
    // have a positive amount, so a capture read as 0 does not match its order and complete() stops
    // it for review instead of booking it.
    const auto value = object.find(key);
    return value != object.end() && value->is_number_integer() ? value->get<qint64>() : 0;
}

// Names a gateway in sentences for the user. Cash, cheque and other ways have no gateway, and the
// neutral wording still reads well at the start of a sentence such as "... is not enabled for this
// school".
QString paymentGatewayLabel(PaymentProviderType provider)
{
    switch (provider) {
    case PaymentProviderType::razorpay:
        return QStringLiteral("Razorpay");
    case PaymentProviderType::stripe:
        return QStringLiteral("Stripe");
    case PaymentProviderType::upi:
        return QStringLiteral("UPI");
    default:
        break;
    }
    return QStringLiteral("This gateway");
}

// The fee desk's mode for money that came through a gateway.
QString paymentDeskMode(PaymentProviderType provider)
{
    // Razorpay and Stripe money is booked as "card" whatever the payer used on the gateway's page,
    // since just the provider is known here. The same word goes to validatePayment() when the
    // order is made and to collectPayment() when it is collected, so both judge the payment by one
    // mode.
    return provider == PaymentProviderType::upi ? QStringLiteral("upi") : QStringLiteral("card");
}

// The fee desk's mode for money recorded at the desk: a card taken on the desk's terminal for a gateway's name,
// a bank transfer for any other way.
QString paymentOfflineMode(PaymentProviderType provider)
{
    // The switch names each provider and has no default, so a compiler that checks enum switches
    // points here when a provider is added. The text after it serves `other`.
    switch (provider) {
    case PaymentProviderType::cash:
        return QStringLiteral("Cash");
    case PaymentProviderType::cheque:
        return QStringLiteral("Cheque");
    case PaymentProviderType::upi:
        return QStringLiteral("UPI");
    case PaymentProviderType::razorpay:
    case PaymentProviderType::stripe:
        return QStringLiteral("Card");
    case PaymentProviderType::other:
        break;
    }
    return QStringLiteral("Bank Transfer");
}

// The way a fee payment taken at the fee desk is listed beside the transactions.
PaymentProviderType paymentProviderOfMode(const QString &mode)
{
    // Case and surrounding blanks are dropped because the modes are written in several ways:
    // "Cash" by paymentOfflineMode(), "upi" by paymentDeskMode(). The way back is not exact:
    // "Card" and "Bank Transfer" both give `other`, as neither names a gateway.
    const QString m = mode.trimmed().toLower();
    if (m == QLatin1String("cash")) {
        return PaymentProviderType::cash;
    }
    if (m == QLatin1String("cheque")) {
        return PaymentProviderType::cheque;
    }
    if (m == QLatin1String("upi")) {
        return PaymentProviderType::upi;
    }
    return PaymentProviderType::other;
}

// The school's fee payments, each with its document id; a document that cannot be read is left out.
QCoro::Task<Result<std::vector<fees::FeePayment>>> paymentFeePayments(std::shared_ptr<platform::DocumentStore> documents,
                                                                     QString schoolId)
{
    // Reads all of the school's fee payments without a limit. history() and analytics() need each
    // of them to tell desk payments from those that belong to a transaction, and
    // checkOfflineCollection() searches them for a payment taken twice.
    const auto query = platform::Query(QStringLiteral("fee_payments")).whereEqualTo(QStringLiteral("schoolId"), paymentText(schoolId));
    auto snapshot = co_await documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    std::vector<fees::FeePayment> payments;
    for (const auto &doc : snapshot->docs) {
        Json data = doc.data.is_object() ? doc.data : Json::object();
        // The document's own id replaces whatever "id" the data holds, because callers match
        // payments to transactions by it.
        data["id"] = paymentText(doc.id);
        try {
            payments.push_back(fees::FeePayment::fromJson(data));
        } catch (const std::exception &error) {
            // One unreadable payment costs its own row, not the whole list; the log names it by
            // its document id.
            qWarning().noquote() << QStringLiteral("[Payments] fee payment %1 not read: %2").arg(doc.id, QString::fromUtf8(error.what()));
        }
    }
    co_return payments;
}

// A request id a dialog sent: letters, digits, "-" and "_", at most 64 (a document id of its own).
bool paymentRequestIdValid(const QString &id)
{
    // Such an id serves as a document id in recordOfflinePayment() and, after "rf_", as a refund
    // id that is also used in dotted field names like "gatewayRefunds.rf_...". A "/" would break
    // the first use and a "." the second, which is why neither passes.
    if (id.isEmpty() || id.size() > 64) {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        // The ranges are spelled out because QChar's own letter test also accepts letters outside
        // ASCII.
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
    });
}

// What the history says of a refund the gateway failed: before anything was taken back (the amount is
// refundable again), or after (the money is back on the ledger's paid side).
QString paymentRefundFailure(PaymentProviderType provider, Money amount, const QString &reason, bool afterTakenBack)
{
    // The reason stands in brackets and is left out when the gateway gave none. `afterTakenBack`
    // is true when applyRefundEvent() meets a refund already settled, and false for one that was
    // still held. The sentence is stored as "refundFailure", so the history shows it as built
    // here.
    return QStringLiteral("The refund of ") + utils::inrCurrency(amount) + QStringLiteral(" failed at ")
        + paymentGatewayLabel(provider) + (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')'))
        + (afterTakenBack ? QStringLiteral(" after it was reported done; the amount is counted as paid again")
                          : QStringLiteral("; nothing was taken back and the amount is no longer held"));
}

} // namespace

// These words are stored in payment documents and go into the hashed request ids and the ids of
// event records. Changing one would make stored payments read as `other` and give gateway payments
// new collection ids.
QString providerName(PaymentProviderType provider)
{
    switch (provider) {
    case PaymentProviderType::razorpay:
        return QStringLiteral("razorpay");
    case PaymentProviderType::stripe:
        return QStringLiteral("stripe");
    case PaymentProviderType::upi:
        return QStringLiteral("upi");
    case PaymentProviderType::cash:
        return QStringLiteral("cash");
    case PaymentProviderType::cheque:
        return QStringLiteral("cheque");
    case PaymentProviderType::other:
        break;
    }
    return QStringLiteral("other");
}

// Turns a stored word back by comparing it with providerName(), so the two cannot drift apart. A
// missing or unknown word gives `other`, which is why `other` is not in the list; a new provider
// left out of the list would be read back as `other` as well.
PaymentProviderType providerFromName(const QString &name)
{
    for (auto p : {PaymentProviderType::razorpay, PaymentProviderType::stripe, PaymentProviderType::upi,
                   PaymentProviderType::cash, PaymentProviderType::cheque}) {
        if (providerName(p) == name) {
            return p;
        }
    }
    return PaymentProviderType::other;
}

// Builds the payment as every other method sees it. Optional texts are taken only when they are
// stored as strings, so a null or a value of another type leaves the field unset. A document
// without a status reads as "pending", which counts as open.
PaymentTransaction PaymentTransaction::fromDocument(const QString &id, const Json &data)
{
    PaymentTransaction t;
    t.id = id;
    t.schoolId = json::getString(data, "schoolId");
    t.studentId = json::getString(data, "studentId");
    if (json::has(data, "ledgerId") && data["ledgerId"].is_string()) {
        t.ledgerId = json::getString(data, "ledgerId");
    }
    // Documents hold amounts in rupees as numbers, and the writers here store them with rupees().
    // They become Money at this point, so later comparisons such as captured against ordered are
    // made on Money and not on floating-point values.
    t.amount = Money::fromRupees(json::getDouble(data, "amount"));
    t.currency = json::getString(data, "currency", QStringLiteral("INR"));
    t.provider = providerFromName(json::getString(data, "provider"));
    t.status = json::getString(data, "status", QStringLiteral("pending"));
    for (auto [key, field] : {std::pair {"providerOrderId", &t.providerOrderId}, std::pair {"providerPaymentId", &t.providerPaymentId},
                              std::pair {"receiptNumber", &t.receiptNumber}}) {
        if (json::has(data, key) && data[key].is_string()) {
            *field = json::getString(data, key);
        }
    }
    t.refundAmount = Money::fromRupees(json::getDouble(data, "refundAmount"));
    // The total of the amounts held, while "pendingRefunds" below holds the parts by refund id.
    // refund() and settleRefund() write both in one update, and they have to stay in step.
    t.pendingRefund = Money::fromRupees(json::getDouble(data, "pendingRefund"));
    // Left unset when nothing was recorded, so that "no capture known" can be told from a capture
    // of 0.
    if (json::has(data, "capturedAmount") && data["capturedAmount"].is_number()) {
        t.capturedAmount = Money::fromRupees(json::getDouble(data, "capturedAmount"));
    }
    t.collected = json::getBool(data, "collected");
    if (json::has(data, "feePaymentId") && data["feePaymentId"].is_string()) {
        t.feePaymentId = json::getString(data, "feePaymentId");
    }
    if (json::has(data, "reviewReason") && data["reviewReason"].is_string()) {
        t.reviewReason = json::getString(data, "reviewReason");
    }
    // Three maps with the refund's id as their common key: the amount held, the gateway's id for
    // the refund, and the time of the hold. With "pendingRefunds" {"rf_a": 200} and
    // "gatewayRefunds" {"rf_a": "x1"}, one reservation of 200 rupees results that is known to the
    // gateway as "x1". An entry whose amount is not a number is skipped.
    const Json pendingRefunds = json::getObject(data, "pendingRefunds");
    const Json atGateway = json::getObject(data, "gatewayRefunds");
    const Json reservedAt = json::getObject(data, "pendingRefundsAt");
    for (auto it = pendingRefunds.begin(); it != pendingRefunds.end(); ++it) {
        if (!it->is_number()) {
            continue;
        }
        PaymentTransaction::RefundAtGateway reservation {QString::fromStdString(it.key()), {}, Money::fromRupees(it->get<double>()), {}};
        const auto gatewayId = atGateway.find(it.key());
        if (gatewayId != atGateway.end() && gatewayId->is_string()) {
            reservation.gatewayRefundId = QString::fromStdString(gatewayId->get<std::string>());
        }
        // Stored as milliseconds since the epoch. A hold without a time keeps `reservedAt` empty,
        // and checkRefunds() and reviewOpen() treat such a hold as old enough to be asked about.
        const auto at = reservedAt.find(it.key());
        if (at != reservedAt.end() && at->is_number_integer()) {
            reservation.reservedAt = QDateTime::fromMSecsSinceEpoch(at->get<qint64>());
        }
        // `reservations` lists all the holds, `refundsAtGateway` those of them that the gateway
        // has given an id. The copy is made here, before the reservation is moved away below.
        if (!reservation.gatewayRefundId.isEmpty()) {
            t.refundsAtGateway.push_back(reservation);
        }
        t.reservations.push_back(std::move(reservation));
    }
    // Ended refunds stay on the payment: refund() finds a repeated request in these lists, and
    // applyRefundEvent() matches late gateway events against them. They carry no time of holding,
    // hence the empty last member.
    for (auto [key, list] : {std::pair {"settledRefunds", &t.settledRefunds}, std::pair {"failedRefunds", &t.failedRefunds}}) {
        const Json refunds = json::getObject(data, key);
        for (auto it = refunds.begin(); it != refunds.end(); ++it) {
            if (it->is_object()) {
                list->push_back({QString::fromStdString(it.key()), json::getString(*it, "gatewayRefundId"),
                                 Money::fromRupees(json::getDouble(*it, "amount")), {}});
            }
        }
    }
    // Two different failures: this one tells why the order was closed unpaid, and "refundFailure"
    // below tells what became of a refund of a payment that did succeed.
    if (json::has(data, "failureReason") && data["failureReason"].is_string()) {
        t.failureReason = json::getString(data, "failureReason");
    }
    if (json::has(data, "refundFailure") && data["refundFailure"].is_string()) {
        t.refundFailure = json::getString(data, "refundFailure");
    }
    // The flag lies under "metadata", where initiateOnlinePayment() puts it. In production
    // complete() refuses a payment that carries it.
    t.simulated = json::getBool(json::getObject(data, "metadata"), "simulated");
    t.archived = json::getBool(data, "archived");
    t.partial = json::getBool(data, "isPartial");
    t.offline = json::getBool(data, "isOffline");
    if (json::has(data, "notes") && data["notes"].is_string()) {
        t.notes = json::getString(data, "notes");
    }
    // A missing or unreadable time leaves an invalid date. reviewOpen() does not count such an
    // order as stale, and checkOfflineCollection() then searches without a starting day.
    const auto created = data.find("createdAt");
    const auto stamp = created != data.end() ? platform::cloud::asTimestamp(*created) : std::nullopt;
    t.createdAt = stamp ? stamp->toDateTime() : QDateTime();
    return t;
}

// Razorpay and Stripe are put into the map in every case and stay simulated without a secret,
// while UPI appears only with a payee address. Whether the school has switched a gateway on is not
// decided here: initiateOnlinePayment() checks the flags.
std::map<PaymentProviderType, std::shared_ptr<PaymentGatewayProvider>>
paymentGatewaysFromConfig(const Json &config, const platform::Preferences *preferences,
                          std::shared_ptr<QNetworkAccessManager> network)
{
    // The settings document holds the name of a secret and not the secret itself; the name is
    // resolved here, with a fixed one for documents that give none. An unresolved name leaves the
    // secret empty, which makes the gateway simulated.
    const auto secret = [&](const char *key, const char *fallback) {
        const QString reference = json::getString(config, key, QString::fromLatin1(fallback));
        return communication::resolveSecretReference(reference, preferences);
    };
    GatewaySettings razorpay;
    razorpay.baseUrl = paymentSetting("VELTRA_RAZORPAY_BASE_URL", "https://api.razorpay.com");
    razorpay.publicKey = paymentConfigured(config, "razorpayKeyIdPlaceholder").value_or(QStringLiteral("YOUR_RAZORPAY_KEY_ID"));
    razorpay.secret = secret("razorpayKeySecretRef", "secrets/razorpay_key_secret");
    // Razorpay's Basic authentication needs the key id and the secret together. With the id
    // missing, the secret is dropped as well, so the gateway is simulated instead of sending calls
    // that must be refused.
    if (razorpay.publicKey.startsWith(QStringLiteral("YOUR_"))) {
        razorpay.secret.reset();
    }
    GatewaySettings stripe;
    stripe.baseUrl = paymentSetting("VELTRA_STRIPE_BASE_URL", "https://api.stripe.com");
    stripe.publicKey
        = paymentConfigured(config, "stripePublishableKeyPlaceholder").value_or(QStringLiteral("YOUR_STRIPE_PUBLISHABLE_KEY"));
    // Kept even when the publishable key is missing, unlike Razorpay's: Stripe's calls are
    // authorised by the secret alone.
    stripe.secret = secret("stripeSecretRef", "secrets/stripe_secret_key");
    std::map<PaymentProviderType, std::shared_ptr<PaymentGatewayProvider>> gateways;
    gateways[PaymentProviderType::razorpay] = makeRazorpayGateway(std::move(razorpay), network);
    gateways[PaymentProviderType::stripe] = makeStripeGateway(std::move(stripe), network);
    // No VPA of the school's own, no UPI: a payer must never be sent to the placeholder.
    const auto vpa = paymentConfigured(config, "upiVpaPlaceholder");
    // paymentConfigured() recognises just the "YOUR_" placeholders, so the one for UPI is compared
    // by its text. Without an entry in the map an order for UPI ends with "Unsupported payment
    // provider".
    if (vpa && *vpa != QLatin1String("school@upi")) {
        gateways[PaymentProviderType::upi] = makeUpiGateway(*vpa);
    }
    return gateways;
}

// Makes the gateways and the webhook secret from one settings document, the pair that active()
// keeps and replaces as a unit. The secret is turned into bytes because the signature check
// computes over bytes.
ConfiguredGateways configuredGateways(const Json &config, const platform::Preferences *preferences,
                                      std::shared_ptr<QNetworkAccessManager> network)
{
    ConfiguredGateways configured;
    configured.gateways = paymentGatewaysFromConfig(config, preferences, std::move(network));
    const QString reference = json::getString(config, "webhookSecretRef", QStringLiteral("secrets/payment_webhook"));
    configured.webhookSecret = communication::resolveSecretReference(reference, preferences).value_or(QString()).toUtf8();
    return configured;
}

PaymentService::PaymentService(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// Answers the reason for refusing, or nothing when the signed-in person may go on. `manage` asks
// for the right behind refunds, cancelling, archiving and confirming UPI money; without it the
// right to collect is enough. Methods that are given a payment's id read the document first,
// because the school to check is known only from there.
std::optional<Failure> PaymentService::refused(const QString &schoolId, bool manage) const
{
    // With no source for the signed-in person the service behaves as if nobody were signed in.
    const auto actor = m_c.actor ? m_c.actor() : std::nullopt;
    if (!actor) {
        return ServerFailure(QStringLiteral("Sign in to work with fees"));
    }
    // The empty id is tested by itself, since an empty school on both sides would otherwise
    // compare as equal.
    if (schoolId.isEmpty() || actor->schoolId != schoolId) {
        return ServerFailure(QStringLiteral("permission-denied: fees of another school"));
    }
    if (manage ? !actor->canManage : !actor->canCollect) {
        return ServerFailure(QStringLiteral("permission-denied: your role may not do this"));
    }
    return std::nullopt;
}

// Does nothing without an audit collaborator. The parameters are taken by value because a
// coroutine may outlive the temporaries that its caller passed.
QCoro::Task<> PaymentService::audit(QString action, QString details)
{
    if (!m_c.audit) {
        co_return;
    }
    try {
        co_await m_c.audit->log(action, QStringLiteral("payments"), details);
    } catch (const std::exception &) {
        // The money operation stands; a lost audit entry is not its failure.
    }
}

// Opens an order at a gateway and stores the payment that waits for it. The gateway is asked first
// because the document needs its order id; when it refuses, no document is left behind. The
// checkout data is answered only after the document is stored, so the caller does not get a
// payment page for an order that no webhook or status check could find here.
QCoro::Task<Result<PaymentInitResult>> PaymentService::initiateOnlinePayment(PaymentInitRequest request,
                                                                            std::optional<Money> confirmedDue)
{
    if (auto no = refused(request.schoolId, false)) {
        co_return fail(*no);
    }
    if (!request.amount.isPositive()) {
        co_return fail(ServerFailure(QStringLiteral("Amount must be positive")));
    }
    // The same engine that judges amounts at the fee desk judges the order, so an amount it would
    // reject is stopped before a gateway is involved.
    if (auto invalid = fees::FeeCollectionEngine().validatePayment(request.amount, paymentDeskMode(request.provider))) {
        co_return fail(ServerFailure(*invalid));
    }
    auto settings = co_await active(request.schoolId);
    if (!settings) {
        co_return fail(settings.error());
    }
    // This reference stays valid over the awaits below because `settings` holds the shared pointer
    // to the gateways, even when another call makes active() replace the kept ones meanwhile.
    const auto &gateways = settings->configured->gateways;
    const auto gateway = gateways.find(request.provider);
    if (gateway == gateways.end() || !gateway->second) {
        co_return fail(ServerFailure(QStringLiteral("Unsupported payment provider")));
    }
    // Being in the map is not enough, as a gateway is built even for a school that does not use
    // it. A provider other than these three has no switch and so ends as not enabled.
    const bool enabled = (request.provider == PaymentProviderType::razorpay && settings->config.razorpayEnabled)
        || (request.provider == PaymentProviderType::stripe && settings->config.stripeEnabled)
        || (request.provider == PaymentProviderType::upi && settings->config.upiEnabled);
    if (!enabled) {
        co_return fail(ServerFailure(paymentGatewayLabel(request.provider) + QStringLiteral(" is not enabled for this school")));
    }
    // An order is collected into its ledger when it is paid: none starts without the student's own ledger.
    if (!request.ledgerId || request.ledgerId->trimmed().isEmpty() || request.ledgerId->contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(QString::fromLatin1(kLedgerRequired)));
    }
    {
        auto ledgerDoc = co_await m_c.documents->get(QStringLiteral("fee_ledgers/") + *request.ledgerId);
        if (!ledgerDoc) {
            co_return fail(ServerFailure(ledgerDoc.error().toString()));
        }
        // A missing ledger, one of another school and one of another student all get the same
        // answer.
        if (!ledgerDoc->exists || json::getString(ledgerDoc->data, "schoolId") != request.schoolId
            || json::getString(ledgerDoc->data, "studentId") != request.studentId) {
            co_return fail(ServerFailure(QStringLiteral("Ledger not found")));
        }
        // An order above what is due now is made only when the office confirmed that very figure; the money
        // the payer then pays is collected whatever the ledger holds by then, with what went beyond recorded.
        Json data = ledgerDoc->data;
        data["id"] = paymentText(ledgerDoc->id);
        Money due;
        try {
            due = fees::FeeCollectionEngine().withStatus(fees::FeeLedger::fromJson(data)).pendingAmount;
        } catch (const std::exception &error) {
            co_return fail(ServerFailure(QString::fromUtf8(error.what())));
        }
        // With 1,000 rupees due, an order of 1,500 passes only when `confirmedDue` is exactly
        // 1,000. An unset figure, or 1,200 seen before another payment came in, is refused and the
        // message names the present due. An order of 1,000 or less does not look at the
        // confirmation.
        if (request.amount > due && confirmedDue != due) {
            co_return fail(ServerFailure(QString::fromLatin1(fees::FeeCollectionService::kAboveDue) + QStringLiteral(": only ")
                                         + utils::inrCurrency(due) + QStringLiteral(" is due, so no order was made")));
        }
    }
    // The school's setting replaces whatever currency the request carried, and INR stands in for
    // an empty one. complete() later compares the captured currency with the value stored from
    // here.
    request.currency = settings->config.currency.isEmpty() ? QStringLiteral("INR") : settings->config.currency;
    const QString path = m_c.documents->newDocumentPath(kTransactions);
    // Microseconds divided by 1000 give milliseconds, so 1700000000000000 becomes
    // "RCP-1700000000000". A receipt given by the caller is kept.
    if (request.receipt.isEmpty()) {
        request.receipt = QStringLiteral("RCP-") + QString::number(Clock::instance().nowMicros() / 1000);
    }
    auto answer = co_await gateway->second->createOrder(request);
    if (!answer.success) {
        co_return fail(ServerFailure(answer.error.value_or(QStringLiteral("Init failed"))));
    }
    // "pending" is one of the open statuses, so checks and webhooks may complete the order. No
    // "collected" is written yet: complete() adds it in the store transaction that books the
    // money.
    Json doc = Json::object();
    doc["schoolId"] = paymentText(request.schoolId);
    doc["studentId"] = paymentText(request.studentId);
    if (request.ledgerId) {
        doc["ledgerId"] = paymentText(*request.ledgerId);
    }
    doc["amount"] = request.amount.rupees();
    doc["currency"] = paymentText(request.currency);
    doc["provider"] = paymentText(providerName(request.provider));
    doc["status"] = "pending";
    doc["createdAt"] = platform::cloud::timestampValue(Timestamp::now());
    doc["providerOrderId"] = paymentText(answer.providerOrderId);
    doc["receiptNumber"] = paymentText(request.receipt);
    doc["isPartial"] = request.isPartial;
    doc["isOffline"] = false;
    doc["archived"] = false;
    doc["metadata"] = Json {{"simulated", answer.simulated}, {"description", request.description.toStdString()}};
    auto written = co_await m_c.documents->set(path, std::move(doc));
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    // Gives the caller the id that checkStatus() and confirmUpi() ask for, beside the gateway's
    // own checkout data.
    answer.payload["transactionId"] = paymentText(platform::documentpath::documentId(path));
    co_await audit(QStringLiteral("payment.order"), platform::documentpath::documentId(path) + QLatin1Char(' ')
                                                        + providerName(request.provider) + QLatin1Char(' ')
                                                        + answer.providerOrderId + QLatin1Char(' ') + request.amount.text());
    co_return answer;
}

// Finds the settings that apply to a school and the gateways made from them. The school's own
// document is tried first, then the "global" one; the first that exists is used whole, and no
// field is filled in from the other.
QCoro::Task<Result<PaymentService::Active>> PaymentService::active(QString schoolId)
{
    Json config = Json::object();
    for (const QString &id : {schoolId, QStringLiteral("global")}) {
        if (id.isEmpty()) {
            continue;
        }
        auto doc = co_await m_c.documents->get(QStringLiteral("payment_config/") + id);
        if (!doc && id != schoolId && doc.error().is("permission-denied")) {
            // The platform-wide settings are the operator's: a school without its own has none.
            break;
        }
        // Any other read error ends the call. Falling through to "global" here could run a
        // school's payments on settings that are not its own just because one read failed.
        if (!doc) {
            co_return fail(ServerFailure(doc.error().toString()));
        }
        if (doc->exists && doc->data.is_object()) {
            config = doc->data;
            break;
        }
    }
    Active active;
    active.config = PaymentGatewayConfig::fromMap(config, schoolId);
    // Without a function to build gateways from settings, the fixed gateways and webhook secret
    // handed to the service are used; the flags and the currency still come from the settings.
    if (!m_c.configure) {
        active.configured = std::make_shared<ConfiguredGateways>(ConfiguredGateways {m_c.gateways, m_c.webhookSecret});
        co_return active;
    }
    // Time stamps of the save do not change what the gateways are.
    Json shape = config;
    shape.erase("updatedAt");
    shape.erase("updatedBy");
    // Rebuilding happens only when the settings differ from those last seen, which also covers a
    // call for another school with other settings. Operations already running keep the gateways
    // they started with, because each holds its own shared pointer.
    if (!m_configured || shape != m_configSeen) {
        m_configured = std::make_shared<ConfiguredGateways>(m_c.configure(config));
        m_configSeen = std::move(shape);
    }
    active.configured = m_configured;
    co_return active;
}

// Loads a payment without any check of rights. The callers run refused() on the school found in it
// before they change or answer anything.
QCoro::Task<Result<PaymentTransaction>> PaymentService::read(QString transactionId)
{
    auto doc = co_await m_c.documents->get(kTransactions + QLatin1Char('/') + transactionId);
    if (!doc) {
        co_return fail(ServerFailure(doc.error().toString()));
    }
    if (!doc->exists) {
        co_return fail(NotFoundFailure(QStringLiteral("Transaction not found")));
    }
    co_return PaymentTransaction::fromDocument(doc->id, doc->data);
}

// The single way by which an order becomes paid, used by checkStatus(), confirmUpi() and
// handleWebhook(). `captured` is what the gateway says it took, unset when nobody can tell (UPI,
// or a success collected late); `event` is the webhook's record, stored together with the change.
// With a ledger the status changes inside the collection's store transaction, without one in a
// write of its own. Calling it again for a payment already collected books nothing more.
QCoro::Task<Result<PaymentTransaction>> PaymentService::complete(PaymentTransaction transaction, QString providerPaymentId,
                                                                  std::optional<CapturedPayment> captured,
                                                                  std::optional<EventRecord> event)
{
    if (transaction.simulated && m_c.production) {
        co_return fail(ServerFailure(QStringLiteral("A simulated payment cannot be completed")));
    }
    const QString path = kTransactions + QLatin1Char('/') + transaction.id;
    // A repeated event of a payment completed and collected changes nothing.
    const bool uncollected = transaction.status == QLatin1String("success") && transaction.ledgerId && m_c.collection
        && !transaction.collected;
    // A second "captured" event for a payment that is "success" and collected enters here: only
    // the event is stored and the payment comes back unchanged. A "success" that has a ledger but
    // was not collected goes on, so that its money still reaches the ledger.
    if (!paymentOpen(transaction.status) && !uncollected && transaction.status != QLatin1String(kPaymentNeedsReview)) {
        if (event) {
            // Nothing left to apply: the event alone.
            Json nothingElse;
            auto recorded = co_await paymentCommitEvent(m_c.documents, event->path, event->data, path, std::move(nothingElse));
            if (!recorded) {
                co_return fail(recorded.error());
            }
        }
        co_return transaction;
    }
    if (transaction.status == QLatin1String(kPaymentNeedsReview)) {
        co_return fail(ServerFailure(transaction.reviewReason.value_or(QStringLiteral("The payment needs review"))));
    }
    // What the gateway took must be what the order asked for; anything else is for a person to look at.
    if (captured
        && (captured->amount != transaction.amount || captured->currency.compare(transaction.currency, Qt::CaseInsensitive) != 0)) {
        // For an order of 1,000 INR and a capture of 900 INR the text names both figures. The
        // currencies are compared without regard to case because Stripe reports them in small
        // letters, "inr" against the stored "INR"; the text shows both in capitals.
        const QString reason = QStringLiteral("The gateway captured ") + captured->amount.text() + QLatin1Char(' ')
            + captured->currency.toUpper() + QStringLiteral(" for an order of ") + transaction.amount.text()
            + QLatin1Char(' ') + transaction.currency.toUpper() + QStringLiteral(": the payment needs review");
        // An open order is marked for review together with what the gateway took, so that the
        // person looking finds the payment there. A "success" still waiting for its collection
        // keeps its status and merely gets the reason as its answer.
        if (paymentOpen(transaction.status)) {
            Json fields = Json::object();
            fields["status"] = kPaymentNeedsReview;
            fields["reviewReason"] = paymentText(reason);
            fields["providerPaymentId"] = paymentText(providerPaymentId);
            fields["capturedAmount"] = captured->amount.rupees();
            fields["capturedCurrency"] = paymentText(captured->currency.toUpper());
            auto updated = co_await m_c.documents->update(path, std::move(fields));
            if (!updated) {
                co_return fail(ServerFailure(updated.error().toString()));
            }
        }
        co_await audit(QStringLiteral("payment.review"), transaction.id + QLatin1Char(' ') + reason);
        co_return fail(ServerFailure(reason));
    }
    // Remembered now because `transaction.status` changes further down. It separates an order that
    // becomes paid in this call from a success that is only being collected.
    const bool open = paymentOpen(transaction.status);
    Json fields = Json::object();
    fields["status"] = "success";
    fields["providerPaymentId"] = paymentText(providerPaymentId);
    fields["completedAt"] = platform::cloud::serverTimestamp();
    if (captured) {
        fields["capturedAmount"] = captured->amount.rupees();
    }
    // This branch does not write the payment itself: it hands the write to the fee collection, so
    // that the ledger and the payment change together.
    if (transaction.ledgerId && m_c.collection) {
        auto ledgerDoc = co_await m_c.documents->get(QStringLiteral("fee_ledgers/") + *transaction.ledgerId);
        if (!ledgerDoc || !ledgerDoc->exists) {
            co_return fail(ServerFailure(QStringLiteral("Ledger not found")));
        }
        Json data = ledgerDoc->data;
        data["id"] = paymentText(ledgerDoc->id);
        // Parsing may throw on a malformed ledger. The exception becomes a failure before anything
        // is booked, and the order stays as it was.
        fees::FeeLedger ledger;
        try {
            ledger = fees::FeeLedger::fromJson(data);
        } catch (const std::exception &error) {
            co_return fail(ServerFailure(QString::fromUtf8(error.what())));
        }
        // One collection per gateway payment, however often the completion is seen.
        const QString requestId = paymentRequestId(transaction.provider, providerPaymentId);
        // The fee payment's id is stored on the payment as well: refundFeePayment(), history() and
        // analytics() use it to connect the two documents.
        fields["collected"] = true;
        fields["feePaymentId"] = paymentText(requestId);
        // The transaction becomes "success" in the store transaction that collects it, or not at all.
        auto write = std::make_shared<Json>();
        fees::AlongsideWrite alongside;
        const Money expected = transaction.amount;
        const QString currency = transaction.currency;
        const QString reference = providerPaymentId;
        // Runs inside the collection's store transaction and may run again after contention, which
        // is why `write` is cleared first. It reads the payment once more, since the copy passed
        // to complete() may be old, and each error returned here also stops the booking.
        alongside.read = [path, fields, write, expected, currency, event, requestId, reference](platform::Transaction &store)
            -> QCoro::Task<platform::PlatformResult<void>> {
            *write = Json();
            auto doc = co_await paymentTransactionIn(store, path, event);
            if (!doc) {
                co_return std::unexpected(doc.error());
            }
            const PaymentTransaction current = PaymentTransaction::fromDocument(doc->id, doc->data);
            // The gateway's payment (a UPI bank reference) is collected once, for one order: another order
            // naming it collects nothing and is told whose receipt it is. A retry of this order finds its own.
            auto earlier = co_await store.get(QStringLiteral("fee_payments/") + requestId);
            if (!earlier) {
                co_return std::unexpected(earlier.error());
            }
            // Bank reference R typed for order A is collected under an id derived from R. Typed
            // again for order B, the same fee payment is found while B does not name it, so B is
            // refused with A's receipt number. A repeated call for A finds its own id on the
            // document and passes.
            if (earlier->exists && current.feePaymentId.value_or(QString()) != requestId) {
                const QString receipt = QString::fromStdString(earlier->data.value("receiptNumber", std::string()));
                co_return platform::platformError(QStringLiteral("failed-precondition"),
                                                  QStringLiteral("Bank reference ") + reference
                                                      + QStringLiteral(" is already collected as receipt ") + receipt);
            }
            if (current.status == QLatin1String(kPaymentNeedsReview)) {
                co_return platform::platformError(QStringLiteral("failed-precondition"),
                                                  current.reviewReason.value_or(QStringLiteral("The payment needs review")));
            }
            // collectPayment() is called with the amount from the earlier read. Were the stored
            // amount different by now, the ledger would be credited with a figure that the payment
            // no longer shows.
            if (current.amount != expected || current.currency.compare(currency, Qt::CaseInsensitive) != 0) {
                co_return platform::platformError(QStringLiteral("failed-precondition"),
                                                  QStringLiteral("The order's amount changed: the payment needs review"));
            }
            // An open payment gets all of `fields`. One that is "success" but not collected gets
            // just the two collection marks, so its completion time and payment id stay. One
            // collected meanwhile gets nothing, and `write` stays null.
            if (paymentOpen(current.status)) {
                *write = fields;
            } else if (!current.collected) {
                *write = Json {{"collected", true}, {"feePaymentId", fields.at("feePaymentId")}};
            }
            co_return platform::PlatformResult<void> {};
        };
        alongside.write = paymentWriteWithEvent(path, write, event);
        // Collects the order's amount, which equals the captured one wherever a capture was
        // reported. The closing argument has no confirmed due figure and sets its flag, where
        // collectDesk() passes the office's figure and false: the payer has paid already, so the
        // money is booked whatever is due by now.
        auto collected = co_await m_c.collection->collectPayment(ledger, transaction.amount,
                                                                 paymentDeskMode(transaction.provider),
                                                                 QStringLiteral("Online ") + providerName(transaction.provider)
                                                                     + QLatin1Char(' ') + providerPaymentId,
                                                                 requestId, alongside, std::nullopt,
                                                                 fees::DueConfirmation {std::nullopt, true});
        if (!collected) {
            co_return fail(collected.error());
        }
        // Only the mark is set on the answered copy. The fee payment's id is in the stored
        // document, and a caller that needs it reads the payment again.
        transaction.collected = true;
    } else if (open && event) {
        // With no ledger to book, the new status and the event's record still go into one store
        // transaction, so neither can exist without the other.
        auto recorded = co_await paymentCommitEvent(m_c.documents, event->path, event->data, path, std::move(fields));
        if (!recorded) {
            co_return fail(recorded.error());
        }
    } else if (open) {
        // Neither a ledger nor an event has to be kept in step here, so a plain update is enough.
        auto updated = co_await m_c.documents->update(path, std::move(fields));
        if (!updated) {
            co_return fail(ServerFailure(updated.error().toString()));
        }
    }
    // Written when this call took the order from open to paid. Collecting an earlier success late
    // leaves no second "payment.complete" entry.
    if (open) {
        transaction.status = QStringLiteral("success");
        transaction.providerPaymentId = providerPaymentId;
        if (captured) {
            transaction.capturedAmount = captured->amount;
        }
        co_await audit(QStringLiteral("payment.complete"), transaction.id + QLatin1Char(' ') + providerPaymentId
                                                               + QLatin1Char(' ') + transaction.amount.text());
    }
    co_return transaction;
}

// Asks the gateway again about one payment. Held refunds come first, because a payment with a hold
// is past its order; otherwise an open or uncollected order is looked up and then completed,
// closed or left as it is. Desk payments have no order id and come back unchanged.
QCoro::Task<Result<PaymentTransaction>> PaymentService::checkStatus(QString transactionId)
{
    auto transaction = co_await read(transactionId);
    if (!transaction) {
        co_return transaction;
    }
    if (auto no = refused(transaction->schoolId, false)) {
        co_return fail(*no);
    }
    if (!transaction->reservations.empty()) {
        co_return co_await checkRefunds(*transaction);
    }
    if (!transaction->providerOrderId) {
        co_return transaction;
    }
    // A success whose collection never committed (a program before this one) is collected now.
    const bool uncollected = transaction->status == QLatin1String("success") && transaction->ledgerId
        && !transaction->collected && m_c.collection;
    if (!paymentOpen(transaction->status) && !uncollected) {
        co_return transaction;
    }
    auto settings = co_await active(transaction->schoolId);
    if (!settings) {
        co_return fail(settings.error());
    }
    const auto &gateways = settings->configured->gateways;
    const auto gateway = gateways.find(transaction->provider);
    if (gateway == gateways.end() || !gateway->second || transaction->provider == PaymentProviderType::upi) {
        // UPI has no service to ask. A success whose payment id is stored can still be collected
        // without one, and it carries no captured amount to compare; anything else waits for
        // confirmUpi().
        if (uncollected && transaction->providerPaymentId) {
            co_return co_await complete(*transaction, *transaction->providerPaymentId, std::nullopt);
        }
        co_return transaction;
    }
    auto status = co_await gateway->second->status(*transaction->providerOrderId);
    // An error means that nothing is known, so it must not be read as "unpaid"; the order stays
    // open for the next check.
    if (status.error) {
        co_return fail(ServerFailure(*status.error));
    }
    // Only an order that is still open here is closed. A success waiting for its collection is not
    // turned into a failure by the gateway's word that the order is closed.
    if (!status.paid && status.closed && paymentOpen(transaction->status)) {
        const QString reason = paymentGatewayLabel(transaction->provider) + QStringLiteral(" closed the order unpaid (")
            + status.closedAs + QLatin1Char(')');
        co_return co_await closeOrder(*transaction, reason);
    }
    if (!status.paid) {
        co_return transaction;
    }
    // Named first: GCC 12 destroys a brace-initialised temporary of a co_await expression twice.
    const std::optional<CapturedPayment> captured = CapturedPayment {status.amount, status.currency};
    // The amount and currency go along, so that complete() can compare them with the order.
    co_return co_await complete(*transaction, status.providerPaymentId, captured);
}

// A person's statement takes the place of a gateway's answer, so the right to manage is asked for
// and not just the right to collect. No captured amount exists to compare, and the order's own
// amount is collected.
QCoro::Task<Result<PaymentTransaction>> PaymentService::confirmUpi(QString transactionId, QString bankReference)
{
    auto transaction = co_await read(transactionId);
    if (!transaction) {
        co_return transaction;
    }
    if (auto no = refused(transaction->schoolId, true)) {
        co_return fail(*no);
    }
    if (transaction->provider != PaymentProviderType::upi) {
        co_return fail(ServerFailure(QStringLiteral("Only a UPI payment is confirmed with a bank reference")));
    }
    if (bankReference.trimmed().isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Enter the bank reference (UTR)")));
    }
    // The trimmed reference becomes the payment's id and, hashed, the id of its collection. Blanks
    // left on it would make one bank reference look like two payments and pass the check for an
    // earlier receipt.
    co_return co_await complete(*transaction, bankReference.trimmed(), std::nullopt);
}

// A version 4 UUID without its four hyphens leaves 32 hex digits, which paymentRequestIdValid()
// accepts and which fit a dotted field name.
QString PaymentService::newRequestId()
{
    return IdGenerator::instance().uuidV4().remove(QLatin1Char('-'));
}

// Takes back part or all of a payment in three steps, since a gateway call cannot be part of a
// store transaction: hold the amount, ask the gateway, settle. When the program stops or an answer
// is lost in between, the hold stays under an id made from `requestId`, and the same request sent
// again continues from it. An empty `requestId` makes each call a new refund.
QCoro::Task<Result<PaymentTransaction>> PaymentService::refund(QString transactionId, Money amount, QString reason,
                                                               QString requestId)
{
    if (!requestId.isEmpty() && !paymentRequestIdValid(requestId)) {
        co_return fail(ServerFailure(QStringLiteral("Invalid request id")));
    }
    auto transaction = co_await read(transactionId);
    if (!transaction) {
        co_return transaction;
    }
    if (auto no = refused(transaction->schoolId, true)) {
        co_return fail(*no);
    }
    // Stays null for money taken at the desk, and the steps below use that to skip the gateway.
    // The copied shared pointer keeps the gateway alive over the awaits.
    std::shared_ptr<PaymentGatewayProvider> gateway;
    if (!transaction->offline) {
        auto settings = co_await active(transaction->schoolId);
        if (!settings) {
            co_return fail(settings.error());
        }
        const auto &gateways = settings->configured->gateways;
        const auto found = gateways.find(transaction->provider);
        if (found == gateways.end() || !found->second) {
            co_return fail(ServerFailure(QStringLiteral("Unsupported payment provider")));
        }
        gateway = found->second;
    }
    const QString path = kTransactions + QLatin1Char('/') + transaction->id;
    // The refund's own id: the key of its reservation, the gateway's idempotency key and the reversal's id.
    // A dialog's request id names the refund, so the same request sent again is found below.
    const QString refundId = QStringLiteral("rf_") + (requestId.isEmpty() ? newRequestId() : requestId);
    // The refund of this request was made before: 1 taken back, 2 failed, 3 still reserved (its settling never
    // committed, or the gateway has not finished it), with the amount reserved and the gateway's refund id.
    auto before = std::make_shared<int>(0);
    // The handler may run several times and long after its captures were made, so it reports
    // through shared pointers. When it succeeds with `before` set, nothing was written and the
    // cases below take over.
    auto held = std::make_shared<PaymentTransaction::RefundAtGateway>();

    // 1. Reserve: re-read, check what is left after the refunds settled and under way, and hold the amount.
    platform::TransactionHandler reserve = [path, amount, refundId, before, held](platform::Transaction &store)
        -> QCoro::Task<platform::PlatformResult<void>> {
        *before = 0;
        *held = {};
        auto doc = co_await store.get(path);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        if (!doc->exists) {
            co_return platform::platformError(QStringLiteral("failed-precondition"), QStringLiteral("Transaction not found"));
        }
        const PaymentTransaction current = PaymentTransaction::fromDocument(doc->id, doc->data);
        const auto named = [&refundId](const std::vector<PaymentTransaction::RefundAtGateway> &refunds) {
            return std::any_of(refunds.begin(), refunds.end(), [&refundId](const auto &r) { return r.refundId == refundId; });
        };
        // A known refund id is looked for before the status and the amount are checked. After a
        // full refund the payment is "refunded" with nothing left, so a resent request would
        // otherwise be refused instead of being told that its refund stands.
        for (const auto &reservation : current.reservations) {
            if (reservation.refundId == refundId) {
                *before = 3;
                *held = reservation;
                co_return platform::PlatformResult<void> {};
            }
        }
        if (named(current.settledRefunds)) {
            *before = 1;
            co_return platform::PlatformResult<void> {};
        }
        if (named(current.failedRefunds)) {
            *before = 2;
            co_return platform::PlatformResult<void> {};
        }
        if (current.notCollected()) {
            co_return platform::platformError(QStringLiteral("failed-precondition"),
                                              QStringLiteral("This payment never reached its ledger: collect it or cancel it"));
        }
        // "refund_pending" passes too: what is under way is subtracted below, and the rest may be
        // refunded meanwhile.
        if (current.status != QLatin1String("success") && current.status != QLatin1String(kPaymentRefundPending)) {
            co_return platform::platformError(QStringLiteral("failed-precondition"),
                                              QStringLiteral("Only a successful payment can be refunded"));
        }
        // Of 1,000 paid, with 300 refunded and 200 held, 500 is left: a request for 500 passes and
        // one for 600 is refused. Counting the held amounts keeps two refunds running at once from
        // giving back more than came in.
        const Money left = current.paid() - current.refundAmount - current.pendingRefund;
        if (!amount.isPositive() || amount > left) {
            co_return platform::platformError(QStringLiteral("failed-precondition"),
                                              QStringLiteral("Refund must be more than 0 and at most ") + left.text());
        }
        // The map is taken from the document just read and written back with one entry more, and
        // the total grows by the same amount. Doing both inside the store transaction keeps a hold
        // made at the same moment on another desk.
        Json pending = json::getObject(doc->data, "pendingRefunds");
        pending[refundId.toStdString()] = amount.rupees();
        Json reservedAt = json::getObject(doc->data, "pendingRefundsAt");
        // checkRefunds() compares this time with its waiting period, so that it does not release a
        // hold while the gateway call for it may still be running.
        reservedAt[refundId.toStdString()] = Clock::instance().now().toMSecsSinceEpoch();
        Json fields = Json::object();
        fields["pendingRefunds"] = std::move(pending);
        fields["pendingRefundsAt"] = std::move(reservedAt);
        fields["pendingRefund"] = (current.pendingRefund + amount).rupees();
        fields["status"] = kPaymentRefundPending;
        store.update(path, std::move(fields));
        co_return platform::PlatformResult<void> {};
    };
    // Once this has committed the amount counts as held for every other refund of the payment, and
    // only then is the gateway asked.
    auto reserved = co_await paymentRunTransaction(m_c.documents, std::move(reserve));
    if (!reserved) {
        co_return fail(reserved.error());
    }
    if (*before == 1) {
        // The same request again: its refund stands, and nothing more goes back.
        auto current = co_await read(transaction->id);
        // Lets the caller say that the refund was made earlier instead of announcing another one.
        if (current) {
            current->answeredBefore = true;
        }
        co_return current;
    }
    if (*before == 3) {
        // The same request again, its amount still held: nothing went back yet.
        if (!held->gatewayRefundId.isEmpty()) {
            // Accepted by the gateway and still under way there: a status check settles it.
            co_return co_await read(transaction->id);
        }
        if (gateway) {
            // Only the gateway's word ends it: it is asked for the refund of this request's key now. A refund it
            // made (the first try's settling failed after it) is settled, one under way waits for a status check.
            const QString label = paymentGatewayLabel(transaction->provider);
            // Searches by the refund's id, which went to the gateway as the idempotency key, so a
            // refund whose answer was lost is still found.
            const RefundLookup found = co_await gateway->findRefund(transaction->providerPaymentId.value_or(QString()), refundId);
            // The lookup can fail as a whole or in the status it carries. In both cases the result
            // is unknown, so the hold stays as it is.
            if (found.error || found.status.error) {
                co_return fail(ServerFailure(QStringLiteral("The refund of ") + utils::inrCurrency(held->amount)
                                             + QStringLiteral(" is held and its result at ") + label
                                             + QStringLiteral(" is unknown (") + found.error.value_or(found.status.error.value_or(QString()))
                                             + QStringLiteral("): whether it went back is not known yet; \"Check status\" asks "
                                                              "the gateway for it after %1 minutes")
                                                   .arg(kUnansweredRefundReview.count())));
            }
            // The gateway's not knowing the refund is not yet a reason to release the hold, since
            // the first request may still be on its way to it. checkRefunds() draws that
            // conclusion after the waiting period.
            if (!found.gatewayRefundId) {
                co_return fail(ServerFailure(QStringLiteral("The refund of ") + utils::inrCurrency(held->amount)
                                             + QStringLiteral(" is held and ") + label
                                             + QStringLiteral(" holds no refund of this request yet: nothing has gone back; "
                                                              "\"Check status\" asks the gateway for it after %1 minutes")
                                                   .arg(kUnansweredRefundReview.count())));
            }
            if (found.status.state == RefundState::pending) {
                const QString notePath = path;
                Json fields = Json::object();
                // The dotted name addresses this refund's entry inside "gatewayRefunds", so the
                // ids of other refunds under way are left alone. With the id stored, a later
                // status check can ask for the refund directly.
                fields[std::string("gatewayRefunds.") + refundId.toStdString()] = paymentText(*found.gatewayRefundId);
                auto noted = co_await m_c.documents->update(notePath, std::move(fields));
                if (!noted) {
                    co_return fail(ServerFailure(noted.error().toString()));
                }
                co_return co_await read(transaction->id);
            }
            // A pending refund was answered above, so what is left is either settled or failed.
            const bool settledThere = found.status.state == RefundState::settled;
            const std::optional<QString> said = settledThere ? std::nullopt
                : std::optional<QString>(paymentRefundFailure(transaction->provider, held->amount, found.status.reason, false));
            // The held amount is settled, not the `amount` of this call: the gateway was asked for
            // the held one, and a resent request might carry another figure.
            auto ended = co_await settleRefund(*transaction, refundId, held->amount, settledThere, *found.gatewayRefundId, said,
                                               std::nullopt, reason.trimmed());
            if (!ended) {
                co_return fail(ended.error());
            }
            co_await audit(settledThere ? QStringLiteral("payment.refund") : QStringLiteral("payment.refund_failed"),
                           transaction->id + QLatin1Char(' ') + held->amount.text() + QStringLiteral(" read again on resend"));
            if (!settledThere) {
                co_return fail(ServerFailure(*said));
            }
            co_return *ended;
        }
        // Money taken at the desk: the settling that never committed is done now.
        auto settled = co_await settleRefund(*transaction, refundId, held->amount, true, QString(), std::nullopt, std::nullopt,
                                             reason.trimmed());
        if (!settled) {
            // Released meanwhile (the review found it never completed at the desk): nothing went back.
            co_return fail(ServerFailure(settled.error().message()
                                         + QStringLiteral("; nothing went back: start a new refund to try again")));
        }
        // The hold was settled by this resend, and the entry says so, with the amount that had
        // been held.
        co_await audit(QStringLiteral("payment.refund"), transaction->id + QLatin1Char(' ') + held->amount.text()
                                                             + QStringLiteral(" settled on resend"));
        co_return *settled;
    }
    if (*before == 2) {
        // A failed refund keeps its id in "failedRefunds", so the same request cannot run again;
        // another try needs a new id, which also gives the gateway a new idempotency key. The
        // stored reason is added when the payment can be read.
        auto current = co_await read(transaction->id);
        co_return fail(ServerFailure(QStringLiteral("This refund failed before")
                                     + (current && current->refundFailure ? QStringLiteral(": ") + *current->refundFailure : QString())
                                     + QStringLiteral("; start a new refund to try again")));
    }

    // 2. The gateway, with the refund's id as its idempotency key. Money taken at the desk goes back at the
    // desk.
    QString gatewayRefundId;
    if (gateway) {
        auto answer = co_await gateway->refund(transaction->providerPaymentId.value_or(QString()), amount, refundId);
        gatewayRefundId = answer.providerOrderId;
        // A refused request is failed. A simulated gateway has nothing that could finish later, so
        // its acceptance counts as settled. For a real one the status word decides, because an
        // accepted refund may still be under way.
        const RefundState state = !answer.success ? RefundState::failed
            : gateway->simulated()               ? RefundState::settled
                                                  : refundStateFromGateway(json::getString(answer.payload, "refundStatus"));
        // Tested before the plain failure, because an unanswered call also arrives here as failed.
        // Releasing the hold in this case would let the same money be refunded a second time if
        // the gateway did take the request.
        if (state == RefundState::failed && answer.unanswered) {
            // Whether the gateway took it is unknown: the amount stays held, and the gateway is asked for the
            // refund of this key once the review time has passed.
            co_await audit(QStringLiteral("payment.refund"), transaction->id + QLatin1Char(' ') + amount.text()
                                                                 + QStringLiteral(" unanswered ") + refundId);
            co_return fail(ServerFailure(answer.error.value_or(paymentGatewayLabel(transaction->provider))
                                         + QStringLiteral(": no answer about the refund, so its amount stays held; "
                                                          "\"Check status\" asks the gateway for it after %1 minutes")
                                               .arg(kUnansweredRefundReview.count())));
        }
        if (state == RefundState::failed) {
            // A clear refusal frees the amount for another refund. No failure text is passed, so
            // none is stored on the payment; the reason goes back in this answer.
            auto released = co_await settleRefund(*transaction, refundId, amount, false);
            const QString error = answer.error.value_or(paymentGatewayLabel(transaction->provider)
                                                        + QStringLiteral(" refused the refund"));
            // When the release itself fails, the hold is still on the payment. Both messages are
            // given, so that the user knows why the amount is not available again.
            if (!released) {
                co_return fail(ServerFailure(error + QStringLiteral("; the reservation stays: ") + released.error().message()));
            }
            co_return fail(ServerFailure(error));
        }
        if (state == RefundState::pending) {
            // Accepted, not finished: the amount stays reserved under the gateway's refund id until a status
            // check reads it again; nothing is taken back from the ledger yet.
            platform::TransactionHandler note = [path, refundId, gatewayRefundId](platform::Transaction &store)
                -> QCoro::Task<platform::PlatformResult<void>> {
                auto doc = co_await store.get(path);
                if (!doc) {
                    co_return std::unexpected(doc.error());
                }
                if (!doc->exists) {
                    co_return platform::platformError(QStringLiteral("failed-precondition"), QStringLiteral("Transaction not found"));
                }
                // Without this test the gateway's id would be stored for a refund that no longer
                // has a hold, and no later settlement would remove it.
                if (!json::getObject(doc->data, "pendingRefunds").contains(refundId.toStdString())) {
                    // A webhook of this refund ended it meanwhile.
                    co_return platform::PlatformResult<void> {};
                }
                // The whole map is rewritten from the copy read in this same store transaction, so
                // entries of other refunds are carried over.
                Json atGateway = json::getObject(doc->data, "gatewayRefunds");
                atGateway[refundId.toStdString()] = gatewayRefundId.toStdString();
                Json fields = Json::object();
                fields["gatewayRefunds"] = std::move(atGateway);
                store.update(path, std::move(fields));
                co_return platform::PlatformResult<void> {};
            };
            auto noted = co_await paymentRunTransaction(m_c.documents, std::move(note));
            if (!noted) {
                co_return fail(noted.error());
            }
            co_await audit(QStringLiteral("payment.refund"),
                           transaction->id + QLatin1Char(' ') + amount.text() + QStringLiteral(" under way ") + gatewayRefundId);
            // Read anew, so that the answer shows the hold and the gateway's id, which the copy
            // from the start of this method lacks.
            co_return co_await read(transaction->id);
        }
    }

    // 3. Settle: the transaction's figures, and the ledger, receipt and journal taken back with them.
    auto settled = co_await settleRefund(*transaction, refundId, amount, true, gatewayRefundId, std::nullopt, std::nullopt,
                                         reason.trimmed());
    if (!settled) {
        if (gateway) {
            // The money went back at the gateway; only its recording failed. The amount stays held, and the same
            // request sent again finds the gateway's refund and records it.
            co_return fail(ServerFailure(paymentGatewayLabel(transaction->provider) + QStringLiteral(" refunded ")
                                         + utils::inrCurrency(amount) + QStringLiteral(", but recording it failed (")
                                         + settled.error().message()
                                         + QStringLiteral("): send the refund again to record it")));
        }
        co_return fail(settled.error());
    }
    // Written once the ledger and the payment have been changed, so a refund that could not be
    // recorded leaves no "payment.refund" entry from here.
    co_await audit(QStringLiteral("payment.refund"), transaction->id + QLatin1Char(' ') + amount.text());
    co_return *settled;
}

// Ends one held refund, and refund(), checkRefunds() and applyRefundEvent() all come here for it.
// With `accepted` the amount moves from held to refunded and the ledger entry is reversed; without
// it the hold is released and `failure` kept as the reason. The hold itself guards against doing
// this twice: whoever removes it first wins, and a later settlement finds it gone. `event` is
// stored with the change when a webhook brought the news.
QCoro::Task<Result<PaymentTransaction>> PaymentService::settleRefund(PaymentTransaction transaction, QString refundId,
                                                                      Money amount, bool accepted, QString gatewayRefundId,
                                                                      std::optional<QString> failure,
                                                                      std::optional<EventRecord> event, QString reason)
{
    const QString path = kTransactions + QLatin1Char('/') + transaction.id;
    auto result = std::make_shared<PaymentTransaction>(transaction);
    auto write = std::make_shared<Json>();
    // The reservation was ended by another settlement first: nothing of this one may be written. `endedTaken`:
    // that settlement took the refund back (else it released it).
    auto ended = std::make_shared<bool>(false);
    auto endedTaken = std::make_shared<bool>(false);
    fees::AlongsideWrite alongside;
    alongside.read = [path, refundId, amount, accepted, gatewayRefundId, failure, event, result, write, ended,
                      endedTaken](platform::Transaction &store) -> QCoro::Task<platform::PlatformResult<void>> {
        *write = Json();
        *ended = false;
        *endedTaken = false;
        auto doc = co_await paymentTransactionIn(store, path, event);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        PaymentTransaction current = PaymentTransaction::fromDocument(doc->id, doc->data);
        Json pending = json::getObject(doc->data, "pendingRefunds");
        // The error makes the store drop the whole transaction, including a ledger reversal that
        // runs in it. `ended` tells the code after the transaction that this was a settlement
        // already made and not a store failure, and `endedTaken` how it had ended.
        if (!pending.contains(refundId.toStdString())) {
            // Settled or released already: the reversal must not run again.
            *result = current;
            *ended = true;
            *endedTaken = json::getObject(doc->data, "settledRefunds").contains(refundId.toStdString());
            co_return platform::platformError(QStringLiteral("failed-precondition"), QStringLiteral("The refund was ended before"));
        }
        pending.erase(refundId.toStdString());
        // With 200 and 300 held, ending the 200 leaves a total of 300. When the last hold goes,
        // the total is set to zero outright, so no difference between it and the map can remain.
        current.pendingRefund = pending.empty() ? Money() : current.pendingRefund - amount;
        Json fields = Json::object();
        Json atGateway = json::getObject(doc->data, "gatewayRefunds");
        QString gatewayId = gatewayRefundId;
        // The caller's gateway id has precedence, and the stored one fills in when the caller has
        // none. The entry leaves this map because the refund is no longer under way; the id lives
        // on in the settled or failed record below.
        if (atGateway.contains(refundId.toStdString())) {
            if (gatewayId.isEmpty() && atGateway[refundId.toStdString()].is_string()) {
                gatewayId = QString::fromStdString(atGateway[refundId.toStdString()].get<std::string>());
            }
            atGateway.erase(refundId.toStdString());
            fields["gatewayRefunds"] = std::move(atGateway);
        }
        // The time belongs to the hold and goes with it.
        Json reservedAt = json::getObject(doc->data, "pendingRefundsAt");
        if (reservedAt.contains(refundId.toStdString())) {
            reservedAt.erase(refundId.toStdString());
            fields["pendingRefundsAt"] = std::move(reservedAt);
        }
        // The refunded total grows by this refund, while a release leaves it unchanged. In both
        // cases the hold's amount is kept in a record of its own under the refund's id.
        if (accepted) {
            current.refundAmount += amount;
            fields["refundAmount"] = current.refundAmount.rupees();
            fields["refundedAt"] = platform::cloud::serverTimestamp();
            // Kept, so that a failure the gateway reports later finds what was taken back.
            Json settled = json::getObject(doc->data, "settledRefunds");
            settled[refundId.toStdString()] = Json {{"gatewayRefundId", gatewayId.toStdString()}, {"amount", amount.rupees()}};
            fields["settledRefunds"] = std::move(settled);
        } else {
            // Kept, so that a later word on the same refund finds it ended.
            Json failed = json::getObject(doc->data, "failedRefunds");
            failed[refundId.toStdString()] = Json {{"gatewayRefundId", gatewayId.toStdString()}, {"amount", amount.rupees()}};
            fields["failedRefunds"] = std::move(failed);
            if (failure) {
                fields["refundFailure"] = paymentText(*failure);
                current.refundFailure = failure;
            }
        }
        // Of 1,000 paid, with 400 refunded after this step, the status is "refund_pending" if
        // another hold remains and "success" if none does; at 1,000 refunded it is "refunded". A
        // released refund with nothing else held goes back to "success" in the same way, provided
        // the refunded total is below what was paid.
        current.status = !pending.empty()                   ? QString::fromLatin1(kPaymentRefundPending)
            : current.refundAmount == current.paid()         ? QStringLiteral("refunded")
                                                             : QStringLiteral("success");
        fields["pendingRefunds"] = std::move(pending);
        fields["pendingRefund"] = current.pendingRefund.rupees();
        fields["status"] = paymentText(current.status);
        *write = std::move(fields);
        *result = current;
        co_return platform::PlatformResult<void> {};
    };
    alongside.write = paymentWriteWithEvent(path, write, event);
    std::optional<Failure> failed;
    // The fee payment it was collected as: named on the transaction, or (a gateway's payment collected by an
    // earlier program) the request id of its gateway payment.
    std::optional<QString> feePayment = transaction.feePaymentId;
    if (!feePayment && transaction.ledgerId && transaction.providerPaymentId) {
        feePayment = paymentRequestId(transaction.provider, *transaction.providerPaymentId);
    }
    // Only a refund that really went back touches the ledger. The reversal carries the payment's
    // own update inside its store transaction, so the ledger and the refund's state cannot
    // disagree; a release, or a payment that has no collection, needs just the payment's update.
    if (accepted && feePayment && m_c.collection) {
        const QString paymentId = *feePayment;
        const QString why = reason.isEmpty() ? QStringLiteral("Refund ") + refundId : reason;
        auto reversed = co_await m_c.collection->reversePayment(transaction.schoolId, paymentId, amount, refundId, why,
                                                                alongside);
        if (!reversed) {
            failed = reversed.error();
        }
    } else {
        auto committed = co_await paymentRunAlone(m_c.documents, alongside);
        if (!committed) {
            failed = committed.error();
        }
    }
    if (failed && *ended) {
        // Another settlement of the same refund came first; the event, if any, is recorded alone.
        if (event) {
            // The event's record was dropped together with the refused store transaction. It is
            // stored now by itself, so that the next delivery is recognised as a repeat.
            auto recorded = co_await paymentCommitEvent(m_c.documents, event->path, event->data, path, Json());
            if (!recorded) {
                co_return fail(recorded.error());
            }
        }
        if (accepted && !*endedTaken && !event) {
            // This settlement would take it back, but the review released the reservation first: nothing went
            // back, and the answer must not say it did. (A gateway's event is recorded and answered as before.)
            co_return fail(ServerFailure(QStringLiteral("The held refund of ") + utils::inrCurrency(amount)
                                         + QStringLiteral(" was released meanwhile")
                                         + (result->refundFailure ? QStringLiteral(" (") + *result->refundFailure + QLatin1Char(')')
                                                                  : QString())
                                         + QStringLiteral(": it was not taken back from the ledger")));
        }
        PaymentTransaction current = *result;
        co_return current;
    }
    if (failed) {
        co_return fail(*failed);
    }
    PaymentTransaction settled = *result;
    co_return settled;
}

// Undoes a refund that was settled and then reported as failed: its entry moves from
// "settledRefunds" to "failedRefunds", the refunded total shrinks, and restoreReversal() puts the
// ledger right under the same refund id. It is the opposite of settleRefund() with `accepted`.
QCoro::Task<Result<PaymentTransaction>> PaymentService::restoreRefund(PaymentTransaction transaction,
                                                                       PaymentTransaction::RefundAtGateway refund,
                                                                       QString failure, std::optional<EventRecord> event)
{
    const QString path = kTransactions + QLatin1Char('/') + transaction.id;
    auto result = std::make_shared<PaymentTransaction>(transaction);
    auto write = std::make_shared<Json>();
    const QString refundId = refund.refundId;
    fees::AlongsideWrite alongside;
    alongside.read = [path, refundId, failure, event, result, write](platform::Transaction &store)
        -> QCoro::Task<platform::PlatformResult<void>> {
        *write = Json();
        auto doc = co_await paymentTransactionIn(store, path, event);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        PaymentTransaction current = PaymentTransaction::fromDocument(doc->id, doc->data);
        Json settled = json::getObject(doc->data, "settledRefunds");
        const std::string key = refundId.toStdString();
        *result = current;
        // With the entry gone `write` stays null, so the payment is not changed a second time
        // while the event is still recorded.
        if (!settled.contains(key)) {
            // Undone before.
            co_return platform::PlatformResult<void> {};
        }
        // Taken from the stored record, since that is the amount which was added to the refunded
        // total.
        const Money amount = Money::fromRupees(json::getDouble(settled[key], "amount"));
        Json failed = json::getObject(doc->data, "failedRefunds");
        failed[key] = settled[key];
        settled.erase(key);
        // 700 refunded less 300 gives 400. A total smaller than the entry stops at zero instead of
        // turning negative.
        current.refundAmount = amount > current.refundAmount ? Money() : current.refundAmount - amount;
        // "refunded" is not possible after this step, as part of the money is back with the
        // school. What remains is to tell whether another refund is still held.
        current.status = current.pendingRefund.isPositive() ? QString::fromLatin1(kPaymentRefundPending) : QStringLiteral("success");
        current.refundFailure = failure;
        Json fields = Json::object();
        fields["settledRefunds"] = std::move(settled);
        fields["failedRefunds"] = std::move(failed);
        fields["refundAmount"] = current.refundAmount.rupees();
        fields["status"] = paymentText(current.status);
        fields["refundFailure"] = paymentText(failure);
        *write = std::move(fields);
        *result = current;
        co_return platform::PlatformResult<void> {};
    };
    alongside.write = paymentWriteWithEvent(path, write, event);
    // The payment's fields go into the same store transaction as the restored ledger entry.
    // Without a ledger only the payment has to change.
    if (transaction.ledgerId && m_c.collection) {
        auto restored = co_await m_c.collection->restoreReversal(transaction.schoolId, refundId, failure, alongside);
        if (!restored) {
            co_return fail(restored.error());
        }
    } else {
        auto committed = co_await paymentRunAlone(m_c.documents, alongside);
        if (!committed) {
            co_return fail(committed.error());
        }
    }
    co_await audit(QStringLiteral("payment.refund_failed"), transaction.id + QLatin1Char(' ') + refund.amount.text()
                                                                + QStringLiteral(" after it was taken back"));
    PaymentTransaction current = *result;
    co_return current;
}

// Brings a gateway's later word about a refund to where the refund stands now: a held one is
// settled or released, a settled one reported as failed is restored, and anything else just has
// its event recorded. The first match ends the search, since an event speaks of one refund.
QCoro::Task<Result<void>> PaymentService::applyRefundEvent(PaymentTransaction transaction, QString gatewayRefundId,
                                                           QString refundId, RefundState state, QString reason,
                                                           EventRecord event)
{
    const auto matches = [&](const PaymentTransaction::RefundAtGateway &r) {
        // Either id is enough. The service's own key finds a hold whose gateway id was not stored,
        // for example because the answer was lost. Empty ids are left out, or an event without an
        // id would match every hold that has none yet.
        return (!gatewayRefundId.isEmpty() && r.gatewayRefundId == gatewayRefundId) || (!refundId.isEmpty() && r.refundId == refundId);
    };
    const QString path = kTransactions + QLatin1Char('/') + transaction.id;
    for (const auto &reservation : transaction.reservations) {
        if (!matches(reservation)) {
            continue;
        }
        // handleWebhook() does not pass on a pending state, so whatever is not settled here is a
        // failure.
        const bool settled = state == RefundState::settled;
        std::optional<QString> failure;
        if (!settled) {
            failure = paymentRefundFailure(transaction.provider, reservation.amount, reason, false);
        }
        // The event travels with the settlement and is stored in the same transaction, so an event
        // recorded as seen is also one that was applied.
        auto done = co_await settleRefund(transaction, reservation.refundId, reservation.amount, settled, gatewayRefundId,
                                          failure, event);
        if (!done) {
            co_return fail(done.error());
        }
        co_await audit(settled ? QStringLiteral("payment.refund") : QStringLiteral("payment.refund_failed"),
                       transaction.id + QLatin1Char(' ') + reservation.amount.text());
        co_return Result<void> {};
    }
    for (const auto &settled : transaction.settledRefunds) {
        if (!matches(settled)) {
            continue;
        }
        // Only a failure changes a refund already settled. A repeated success under a new event id
        // falls through to the line that records the event.
        if (state == RefundState::failed) {
            auto restored = co_await restoreRefund(transaction, settled,
                                                   paymentRefundFailure(transaction.provider, settled.amount, reason, true),
                                                   event);
            if (!restored) {
                co_return fail(restored.error());
            }
            co_return Result<void> {};
        }
        co_return co_await paymentCommitEvent(m_c.documents, event.path, event.data, path, Json());
    }
    for (const auto &failed : transaction.failedRefunds) {
        if (matches(failed)) {
            // The refund had ended as failed, and its figures were put right then; what is left to
            // store is the event.
            co_return co_await paymentCommitEvent(m_c.documents, event.path, event.data, path, Json());
        }
    }
    // The payment is known but this refund is in none of its lists, as with a refund that was not
    // asked for through this service.
    co_return fail(NotFoundFailure(QStringLiteral("Refund not found")));
}

// Marks an order as failed after the gateway has closed it unpaid. checkStatus() calls it on the
// strength of a copy read before the gateway was asked, so the status is tested again inside the
// store transaction.
QCoro::Task<Result<PaymentTransaction>> PaymentService::closeOrder(PaymentTransaction transaction, QString reason)
{
    const QString path = kTransactions + QLatin1Char('/') + transaction.id;
    auto result = std::make_shared<PaymentTransaction>(transaction);
    platform::TransactionHandler handler = [path, reason, result](platform::Transaction &store)
        -> QCoro::Task<platform::PlatformResult<void>> {
        auto doc = co_await store.get(path);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        if (!doc->exists) {
            co_return platform::platformError(QStringLiteral("failed-precondition"), QStringLiteral("Transaction not found"));
        }
        PaymentTransaction current = PaymentTransaction::fromDocument(doc->id, doc->data);
        // A webhook may have completed the order while the gateway was answering the status check.
        // A payment no longer open is left untouched and answered as it now stands.
        if (paymentOpen(current.status)) {
            Json fields = Json::object();
            fields["status"] = "failed";
            fields["failureReason"] = paymentText(reason);
            fields["closedAt"] = platform::cloud::serverTimestamp();
            store.update(path, std::move(fields));
            current.status = QStringLiteral("failed");
            current.failureReason = reason;
        }
        *result = current;
        co_return platform::PlatformResult<void> {};
    };
    auto committed = co_await paymentRunTransaction(m_c.documents, std::move(handler));
    if (!committed) {
        co_return fail(committed.error());
    }
    co_await audit(QStringLiteral("payment.closed"), transaction.id + QLatin1Char(' ') + reason);
    PaymentTransaction closed = *result;
    co_return closed;
}

// Checks a gateway's signature, finds the payment that the event speaks of and hands it to
// applyRefundEvent() or complete(). Success is also the answer for events that need no action, so
// success does not mean that something was changed. The school is the acting one, which decides
// both the secret and the payments that can be found.
QCoro::Task<Result<void>> PaymentService::handleWebhook(PaymentProviderType provider, QHash<QByteArray, QByteArray> headers,
                                                        QByteArray body)
{
    // HTTP header names do not depend on case, so they are put into small letters once and looked
    // up that way.
    QHash<QByteArray, QByteArray> lower;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        lower.insert(it.key().toLower(), it.value());
    }
    // The secret of the school this service acts for.
    const auto actor = m_c.actor ? m_c.actor() : std::nullopt;
    const QString actingSchool = actor ? actor->schoolId : QString();
    auto settings = co_await active(actingSchool);
    if (!settings) {
        co_return fail(settings.error());
    }
    const QByteArray secret = settings->configured->webhookSecret;
    // The signature covers the raw bytes, so it is checked before parsing; JSON written out again
    // could differ in blanks or order and give another HMAC. A provider other than Razorpay and
    // Stripe fails the check.
    const bool valid = provider == PaymentProviderType::razorpay
        ? verifyRazorpayWebhook(body, lower.value("x-razorpay-signature"), secret)
        : provider == PaymentProviderType::stripe
            && verifyStripeWebhook(body, lower.value("stripe-signature"), secret, Clock::instance().now());
    if (!valid) {
        co_return fail(ServerFailure(QString::fromLatin1(kWebhookSignatureRefused)));
    }
    // A body that does not parse becomes an empty object. It has no event kind, so it ends below
    // among the kinds that call for nothing.
    const auto event = json::parse(body).value_or(Json::object());
    QString orderId;
    QString paymentId;
    CapturedPayment captured;
    // The event's id, from the signed body only.
    const QString eventId = provider == PaymentProviderType::razorpay ? razorpayEventId(event) : json::getString(event, "id");
    // The two gateways use different fields for the kind of an event, "event" at Razorpay and
    // "type" at Stripe.
    const QString eventType = json::getString(event, provider == PaymentProviderType::razorpay ? "event" : "type");
    // A refund's later word: Razorpay's "refund.processed" / "refund.failed"; Stripe's "charge.refund.updated",
    // or "refund.updated" / "refund.failed" (which Stripe sends for every kind of refund), each with the refund.
    if (eventType == QLatin1String("refund.processed") || eventType == QLatin1String("refund.failed")
        || eventType == QLatin1String("charge.refund.updated")
        || (provider == PaymentProviderType::stripe && eventType == QLatin1String("refund.updated"))) {
        const bool razorpay = provider == PaymentProviderType::razorpay;
        // Razorpay nests the refund as payload.refund.entity and Stripe as data.object; from here
        // on both are read as one object.
        const Json refund = razorpay ? json::getObject(json::getObject(json::getObject(event, "payload"), "refund"), "entity")
                                     : json::getObject(json::getObject(event, "data"), "object");
        const QString gatewayRefundId = json::getString(refund, "id");
        const QString refundPayment = json::getString(refund, razorpay ? "payment_id" : "payment_intent");
        // The key the refund was asked with: Razorpay's "receipt", Stripe's "metadata[refundId]".
        const QString refundKey = razorpay ? json::getString(refund, "receipt")
                                           : json::getString(json::getObject(refund, "metadata"), "refundId");
        // At Razorpay the event's name already tells the outcome. Stripe's events name only the
        // occasion, so the status inside the refund has to be read.
        const RefundState state = razorpay ? (eventType == QLatin1String("refund.processed") ? RefundState::settled : RefundState::failed)
                                           : refundStateFromGateway(json::getString(refund, "status"));
        // A refund still under way changes nothing, because its amount is held already. One that
        // names no payment cannot be matched. Both are answered as handled.
        if (state == RefundState::pending || refundPayment.isEmpty()) {
            co_return Result<void> {};
        }
        // A refund names the payment and not the order, hence the search by "providerPaymentId",
        // which complete() stored.
        auto found = co_await paymentTransactionWhere(m_c.documents, actingSchool, QStringLiteral("providerPaymentId"),
                                                      refundPayment);
        if (!found) {
            co_return fail(found.error());
        }
        // The id is required here, unlike for payments, because applyRefundEvent() takes an event
        // record in each of its paths and the record's id is made from it.
        if (eventId.isEmpty()) {
            co_return fail(ServerFailure(QStringLiteral("The refund event carries no event id")));
        }
        Json data = Json::object();
        data["schoolId"] = paymentText(actingSchool);
        data["provider"] = paymentText(providerName(provider));
        data["eventId"] = paymentText(eventId);
        data["eventType"] = paymentText(eventType);
        data["providerPaymentId"] = paymentText(refundPayment);
        data["gatewayRefundId"] = paymentText(gatewayRefundId);
        data["transactionId"] = paymentText(found->id);
        data["receivedAt"] = platform::cloud::serverTimestamp();
        EventRecord record {kWebhookEvents + QLatin1Char('/') + paymentEventId(actingSchool, provider, eventId), std::move(data)};
        const QString reason = json::getString(refund, "failure_reason");
        PaymentTransaction refunded = PaymentTransaction::fromDocument(found->id, found->data);
        co_return co_await applyRefundEvent(std::move(refunded), gatewayRefundId, refundKey, state, reason, std::move(record));
    }
    if (provider == PaymentProviderType::razorpay) {
        // An order's payment, or a payment link's (the link is the transaction's order).
        const QString kind = json::getString(event, "event");
        const bool link = kind == QLatin1String("payment_link.paid");
        // Events of other kinds are acknowledged and not stored.
        if (kind != QLatin1String("payment.captured") && !link) {
            co_return Result<void> {};
        }
        const Json payload = json::getObject(event, "payload");
        const Json entity = json::getObject(json::getObject(payload, "payment"), "entity");
        // For a payment link the link's id was stored as the order, so it is looked up instead of
        // the "order_id" of the payment beneath it. The amount and the currency come from the
        // payment in both cases.
        orderId = link ? json::getString(json::getObject(json::getObject(payload, "payment_link"), "entity"), "id")
                       : json::getString(entity, "order_id");
        paymentId = json::getString(entity, "id");
        captured = CapturedPayment {Money::fromPaise(paymentPaise(entity, "amount")), json::getString(entity, "currency")};
    } else {
        // A payment intent's success, or a paid Checkout session (the session is the transaction's order and
        // its payment intent the payment).
        const QString kind = json::getString(event, "type");
        const Json object = json::getObject(json::getObject(event, "data"), "object");
        if (kind == QLatin1String("checkout.session.completed")) {
            // A session can be completed before its money has arrived, so without "paid" nothing
            // is booked yet.
            if (json::getString(object, "payment_status") != QLatin1String("paid")) {
                co_return Result<void> {};
            }
            orderId = json::getString(object, "id");
            paymentId = json::getString(object, "payment_intent");
            captured = CapturedPayment {Money::fromPaise(paymentPaise(object, "amount_total")), json::getString(object, "currency")};
        } else if (kind == QLatin1String("payment_intent.succeeded")) {
            orderId = json::getString(object, "id");
            // With a plain payment intent the same object is both the order made here and the
            // payment, so one id serves as both.
            paymentId = orderId;
            captured = CapturedPayment {Money::fromPaise(paymentPaise(object, "amount_received")),
                                        json::getString(object, "currency")};
        } else {
            co_return Result<void> {};
        }
    }
    // Only the orders of the school this service acts for, as the checked store requires.
    auto found = co_await paymentTransactionWhere(m_c.documents, actingSchool, QStringLiteral("providerOrderId"), orderId);
    if (!found) {
        co_return fail(found.error());
    }
    // An event without an id is still applied. Repeats of it are then held off by the payment's
    // status and by the fixed collection id in complete(), not by an event record.
    std::optional<EventRecord> record;
    if (!eventId.isEmpty()) {
        Json data = Json::object();
        data["schoolId"] = paymentText(actingSchool);
        data["provider"] = paymentText(providerName(provider));
        data["eventId"] = paymentText(eventId);
        data["eventType"] = paymentText(eventType);
        data["providerOrderId"] = paymentText(orderId);
        data["providerPaymentId"] = paymentText(paymentId);
        data["transactionId"] = paymentText(found->id);
        data["receivedAt"] = platform::cloud::serverTimestamp();
        record = EventRecord {kWebhookEvents + QLatin1Char('/') + paymentEventId(actingSchool, provider, eventId), std::move(data)};
    }
    // The captured figures go along, so a signed event for another amount than the order's ends in
    // review like a status check would.
    auto completed = co_await complete(PaymentTransaction::fromDocument(found->id, found->data),
                                       paymentId, captured, std::move(record));
    if (!completed) {
        co_return fail(completed.error());
    }
    co_return Result<void> {};
}

// Records money taken at the desk and collects it into its ledger in one store transaction through
// collectDesk(); if the collection fails, no payment document is left. The payment is "success"
// from the start and has no gateway order. A repeated request is answered with the first
// recording.
QCoro::Task<Result<PaymentTransaction>> PaymentService::recordOfflinePayment(QString schoolId, QString studentId,
                                                                            std::optional<QString> ledgerId, Money amount,
                                                                            PaymentProviderType provider, bool partial,
                                                                            QString notes, QString requestId,
                                                                            std::optional<Money> confirmedDue)
{
    if (auto no = refused(schoolId, false)) {
        co_return fail(*no);
    }
    if (studentId.trimmed().isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Student ID and valid amount required")));
    }
    // The desk's ceiling holds here as at the fee desk: an amount too large to keep exactly is never stored.
    if (auto invalid = fees::FeeCollectionEngine().validateAmount(amount)) {
        co_return fail(ServerFailure(*invalid));
    }
    // The money is collected into the ledger it is for, or not recorded at all.
    if (!ledgerId || ledgerId->trimmed().isEmpty()) {
        co_return fail(ServerFailure(QString::fromLatin1(kLedgerRequired)));
    }
    if (!m_c.collection) {
        co_return fail(ServerFailure(QStringLiteral("Fee collection is not available")));
    }
    auto ledger = co_await ledgerOf(schoolId, studentId.trimmed(), ledgerId->trimmed());
    if (!ledger) {
        co_return fail(ledger.error());
    }
    if (!requestId.isEmpty() && !paymentRequestIdValid(requestId)) {
        co_return fail(ServerFailure(QStringLiteral("Invalid request id")));
    }
    PaymentTransaction t;
    // The dialog's request id becomes the document's id, so sending it twice meets the same
    // document and collectDesk() sees the repeat. Without one, each call records a new payment.
    t.id = requestId.isEmpty() ? platform::documentpath::documentId(m_c.documents->newDocumentPath(kTransactions)) : requestId;
    t.schoolId = schoolId;
    t.studentId = studentId.trimmed();
    t.ledgerId = ledger->id;
    t.amount = amount;
    t.provider = provider;
    t.status = QStringLiteral("success");
    // "OFF-" and the first eight hex digits of a UUID, in capitals. This is the payment's own
    // number; the fee receipt's number comes from the collection and is answered as
    // `feeReceiptNumber`.
    t.receiptNumber = QStringLiteral("OFF-") + IdGenerator::instance().uuidV4().left(8).toUpper();
    t.partial = partial;
    t.offline = true;
    t.notes = notes;
    // One moment is used for both the answered copy and the document, so the two show the same
    // time.
    const Timestamp now = Timestamp::now();
    t.createdAt = now.toDateTime();
    Json doc = Json::object();
    doc["schoolId"] = paymentText(t.schoolId);
    doc["studentId"] = paymentText(t.studentId);
    doc["ledgerId"] = paymentText(*t.ledgerId);
    doc["amount"] = amount.rupees();
    doc["currency"] = "INR";
    doc["provider"] = paymentText(providerName(provider));
    doc["status"] = "success";
    doc["createdAt"] = platform::cloud::timestampValue(now);
    doc["receiptNumber"] = paymentText(*t.receiptNumber);
    doc["isPartial"] = partial;
    doc["isOffline"] = true;
    doc["archived"] = false;
    doc["notes"] = paymentText(notes);
    doc["metadata"] = Json::object();
    bool resent = false;
    auto collected = co_await collectDesk(t, *ledger, std::move(doc), true, &resent, confirmedDue);
    if (!collected) {
        co_return fail(collected.error());
    }
    if (resent) {
        // The same request again: the first recording stands and is answered.
        auto first = co_await read(t.id);
        // The fee receipt's number is not among the fields read from the payment's document, so it
        // is filled in from the collection's answer.
        if (first) {
            first->feeReceiptNumber = collected->receiptNumber;
            first->answeredBefore = true;
        }
        co_return first;
    }
    // collectDesk() has already stored these marks with the document; this brings the copy for the
    // caller in line with it.
    t.collected = true;
    t.feePaymentId = collected->id;
    t.feeReceiptNumber = collected->receiptNumber;
    co_await audit(QStringLiteral("payment.offline"), t.id + QLatin1Char(' ') + providerName(provider) + QLatin1Char(' ')
                                                          + amount.text() + QLatin1Char(' ') + collected->receiptNumber);
    co_return t;
}

// Loads a ledger and insists that it belongs to this school and this student, so an id picked
// wrongly cannot credit someone else. A "/" is refused because the id is joined into a document
// path.
QCoro::Task<Result<fees::FeeLedger>> PaymentService::ledgerOf(QString schoolId, QString studentId, QString ledgerId)
{
    if (ledgerId.trimmed().isEmpty() || ledgerId.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(QString::fromLatin1(kLedgerRequired)));
    }
    auto ledgerDoc = co_await m_c.documents->get(QStringLiteral("fee_ledgers/") + ledgerId);
    if (!ledgerDoc) {
        co_return fail(ServerFailure(ledgerDoc.error().toString()));
    }
    if (!ledgerDoc->exists || json::getString(ledgerDoc->data, "schoolId") != schoolId
        || json::getString(ledgerDoc->data, "studentId") != studentId) {
        co_return fail(ServerFailure(QStringLiteral("Ledger not found")));
    }
    Json data = ledgerDoc->data;
    data["id"] = paymentText(ledgerDoc->id);
    try {
        co_return fees::FeeLedger::fromJson(data);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Repeats the checks of recordOfflinePayment() on rights, collection and ledger before it asks the
// fee collection about the amount, so a dialog learns of those refusals before anything is
// recorded.
QCoro::Task<Result<fees::FeeDueCheck>> PaymentService::checkDue(QString schoolId, QString studentId, QString ledgerId,
                                                                 Money amount, QDateTime since)
{
    if (auto no = refused(schoolId, false)) {
        co_return fail(*no);
    }
    if (!m_c.collection) {
        co_return fail(ServerFailure(QStringLiteral("Fee collection is not available")));
    }
    auto ledger = co_await ledgerOf(schoolId, studentId.trimmed(), ledgerId.trimmed());
    if (!ledger) {
        co_return fail(ledger.error());
    }
    co_return co_await m_c.collection->checkDue(*ledger, amount, since);
}

// Books a desk payment together with its document, in two uses. With `create` the fields are a
// whole new document, from recordOfflinePayment(); without it they are the changes to a document
// that exists but never reached its ledger, from collectOffline(). `resent`, when given, tells
// whether the same request had been recorded before.
QCoro::Task<Result<fees::FeePayment>> PaymentService::collectDesk(PaymentTransaction transaction, fees::FeeLedger ledger,
                                                                  Json fields, bool create, bool *resent,
                                                                  std::optional<Money> confirmedDue)
{
    const QString path = kTransactions + QLatin1Char('/') + transaction.id;
    // One collection per desk transaction, however often it is asked for.
    const QString requestId = QStringLiteral("off_") + transaction.id;
    // These marks are added for both uses. The fee payment's id is "off_" and the document's id, a
    // prefix that refundFeePayment() recognises.
    fields["ledgerId"] = paymentText(ledger.id);
    fields["collected"] = true;
    fields["feePaymentId"] = paymentText(requestId);
    // What an earlier program handed back of a transaction collected now goes with it as a refund of the
    // payment; the transaction keeps it among its settled refunds.
    std::optional<fees::CarriedRefund> carried;
    const Money handedBack = transaction.refundAmount;
    // Of a payment of 1,000 with 300 handed back earlier, the full 1,000 is collected and the 300
    // goes along as a refund. Its id is made from the payment's id, so another attempt names the
    // same refund and not a second one.
    if (!create && handedBack.isPositive()) {
        carried = fees::CarriedRefund {QStringLiteral("rf_kept_") + transaction.id, handedBack,
                                       QStringLiteral("Handed back before the payment reached its fee")};
        Json settled = Json::object();
        settled[carried->refundId.toStdString()] = Json {{"gatewayRefundId", ""}, {"amount", handedBack.rupees()}};
        fields["settledRefunds"] = std::move(settled);
    }
    auto write = std::make_shared<Json>();
    auto again = std::make_shared<bool>(false);
    const Money amount = transaction.amount;
    fees::AlongsideWrite alongside;
    alongside.read = [path, fields, write, create, again, handedBack, amount](platform::Transaction &store)
        -> QCoro::Task<platform::PlatformResult<void>> {
        *write = Json();
        *again = false;
        auto doc = co_await store.get(path);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        if (create) {
            if (doc->exists) {
                // The same request sent again (its answer lost): the first recording stands. Another payment
                // under the same id is refused.
                const PaymentTransaction first = PaymentTransaction::fromDocument(doc->id, doc->data);
                // Amount, school, student and ledger must all agree for a request to count as a
                // repeat. The notes and the way of paying are not compared.
                if (first.collected && first.offline && first.amount == amount
                    && json::getString(doc->data, "schoolId") == json::getString(fields, "schoolId")
                    && json::getString(doc->data, "studentId") == json::getString(fields, "studentId")
                    && first.ledgerId.value_or(QString()) == json::getString(fields, "ledgerId")) {
                    *again = true;
                    co_return platform::PlatformResult<void> {};
                }
                co_return platform::platformError(QStringLiteral("failed-precondition"),
                                                  QStringLiteral("already-exists: the payment was recorded before"));
            }
            *write = fields;
            co_return platform::PlatformResult<void> {};
        }
        if (!doc->exists) {
            co_return platform::platformError(QStringLiteral("failed-precondition"), QStringLiteral("Transaction not found"));
        }
        const PaymentTransaction current = PaymentTransaction::fromDocument(doc->id, doc->data);
        // `write` stays null here, so the document is left as the other call wrote it.
        if (current.collected) {
            // Collected meanwhile: the collection's retry answers its payment.
            co_return platform::PlatformResult<void> {};
        }
        if (!current.notCollected()) {
            co_return platform::platformError(QStringLiteral("failed-precondition"),
                                              QStringLiteral("Only a payment recorded at the desk and not collected can be collected"));
        }
        // The refund carried along was made from the amount read before this store transaction. If
        // the payment's refunds have changed since, that figure would be wrong in the ledger, so
        // the call stops.
        if (current.refundAmount != handedBack || current.pendingRefund.isPositive()) {
            co_return platform::platformError(QStringLiteral("failed-precondition"),
                                              QStringLiteral("The payment's refunds changed meanwhile: look at it again"));
        }
        *write = fields;
        if (fields.contains("settledRefunds")) {
            // Beside the refunds an earlier program kept on the transaction, never in their place.
            Json settled = json::getObject(doc->data, "settledRefunds");
            // update() on a JSON object adds or replaces single keys, so the carried refund joins
            // the stored ones.
            settled.update(fields.at("settledRefunds"));
            (*write)["settledRefunds"] = std::move(settled);
        }
        co_return platform::PlatformResult<void> {};
    };
    alongside.write = [path, write, create](platform::Transaction &store) {
        if (!write->is_object()) {
            return;
        }
        // A new document is set whole. An existing one is updated, which leaves its other fields,
        // such as notes and creation time, as they are.
        if (create) {
            store.set(path, *write);
        } else {
            store.update(path, *write);
        }
    };
    // Passes the due figure that the office confirmed and leaves the flag beside it false, where
    // complete() sets it for money already paid at a gateway. `carried` is empty except for a
    // payment with something handed back before.
    auto collected = co_await m_c.collection->collectPayment(ledger, transaction.amount, paymentOfflineMode(transaction.provider),
                                                             transaction.notes.value_or(QString()).trimmed(), requestId,
                                                             alongside, carried, fees::DueConfirmation {confirmedDue, false});
    // collectOffline() passes no pointer, as repeats are recognised there from the payment itself.
    if (resent) {
        *resent = *again;
    }
    co_return collected;
}

// Gives the sentence that tells why an uncollected desk payment cannot be collected, or nothing
// when it can. collectOffline() refuses with it and checkOfflineCollection() shows it beforehand,
// so both give the same reason. The "refunded" status is tested first because the amounts of such
// a payment may not show that everything went back.
std::optional<QString> PaymentService::uncollectable(const PaymentTransaction &transaction)
{
    // Marked refunded by an earlier program, with or without the amount: all of it went back.
    if (transaction.status == QLatin1String("refunded")) {
        return QStringLiteral("All of this payment (") + utils::inrCurrency(transaction.amount)
            + QStringLiteral(") was handed back before it reached its fee: nothing is left to collect");
    }
    // Tested before what is left, because the outcome of the refund under way decides how much
    // that will be.
    if (transaction.pendingRefund.isPositive()) {
        return QStringLiteral("A refund of this payment is under way: it is collected once that refund has ended");
    }
    if (!transaction.kept().isPositive()) {
        return QStringLiteral("All of this payment (") + utils::inrCurrency(transaction.amount)
            + QStringLiteral(") was handed back before it reached its fee: nothing is left to collect; cancel it instead");
    }
    return std::nullopt;
}

// Collects a desk payment that was recorded without ever reaching its ledger. It shares
// collectDesk() with new payments, so the collection's id depends on the document alone and
// repeated calls lead to one fee payment.
QCoro::Task<Result<PaymentTransaction>> PaymentService::collectOffline(QString transactionId, std::optional<QString> ledgerId,
                                                                      std::optional<Money> confirmedDue)
{
    auto transaction = co_await read(transactionId);
    if (!transaction) {
        co_return transaction;
    }
    if (auto no = refused(transaction->schoolId, false)) {
        co_return fail(*no);
    }
    if (!m_c.collection) {
        co_return fail(ServerFailure(QStringLiteral("Fee collection is not available")));
    }
    if (!transaction->notCollected()) {
        // A repeated request finds the payment collected and gets it back as a success, so a lost
        // answer does not turn into an error on the second try.
        if (transaction->offline && transaction->collected) {
            co_return transaction;
        }
        if (transaction->offline && !transaction->deskPayment) {
            if (const auto why = uncollectable(*transaction)) {
                co_return fail(ServerFailure(*why));
            }
        }
        co_return fail(ServerFailure(QStringLiteral("Only a payment recorded at the desk and not collected can be collected")));
    }
    if (const auto why = uncollectable(*transaction)) {
        co_return fail(ServerFailure(*why));
    }
    // The ledger stored on the payment has precedence; the caller's choice counts only for a
    // payment that was recorded without one.
    const QString named = transaction->ledgerId.value_or(ledgerId.value_or(QString())).trimmed();
    if (named.isEmpty()) {
        co_return fail(ServerFailure(QString::fromLatin1(kLedgerRequired)));
    }
    auto ledger = co_await ledgerOf(transaction->schoolId, transaction->studentId, named);
    if (!ledger) {
        co_return fail(ledger.error());
    }
    // The fields start empty because the document exists already, and collectDesk() adds just the
    // collection marks.
    auto collected = co_await collectDesk(*transaction, *ledger, Json::object(), false, nullptr, confirmedDue);
    if (!collected) {
        co_return fail(collected.error());
    }
    co_await audit(QStringLiteral("payment.collect"), transaction->id + QLatin1Char(' ') + collected->receiptNumber);
    // Read again because collectDesk() answers with the fee payment and not with the changed
    // transaction.
    auto current = co_await read(transaction->id);
    if (current) {
        current->feeReceiptNumber = collected->receiptNumber;
    }
    co_return current;
}

// Gathers what the office should see before it calls collectOffline(), and writes nothing: the
// amount that would be collected, what was handed back, the ledger, and fee payments that may be
// the same money booked again.
QCoro::Task<Result<OfflineCollectionCheck>> PaymentService::checkOfflineCollection(QString transactionId,
                                                                                   std::optional<QString> ledgerId)
{
    auto transaction = co_await read(transactionId);
    if (!transaction) {
        co_return fail(transaction.error());
    }
    if (auto no = refused(transaction->schoolId, false)) {
        co_return fail(*no);
    }
    if (!transaction->notCollected()) {
        co_return fail(ServerFailure(QStringLiteral("Only a payment recorded at the desk and not collected can be collected")));
    }
    OfflineCollectionCheck check;
    check.transaction = *transaction;
    // The reason goes into the answer instead of failing the call, so the details can be shown
    // beside it; the amount to collect is then zero.
    check.refusal = uncollectable(*transaction).value_or(QString());
    check.collects = check.refusal.isEmpty() ? transaction->kept() : Money();
    check.handedBack = transaction->refundAmount;
    const QString named = transaction->ledgerId.value_or(ledgerId.value_or(QString())).trimmed();
    if (named.isEmpty()) {
        co_return fail(ServerFailure(QString::fromLatin1(kLedgerRequired)));
    }
    auto ledger = co_await ledgerOf(transaction->schoolId, transaction->studentId, named);
    if (!ledger) {
        co_return fail(ledger.error());
    }
    check.ledger = *ledger;
    auto payments = co_await paymentFeePayments(m_c.documents, transaction->schoolId);
    if (!payments) {
        co_return fail(payments.error());
    }
    // From the start of the day the money was taken: the desk may have recorded it again since.
    const QDateTime since = transaction->createdAt.isValid() ? QDateTime(transaction->createdAt.toLocalTime().date(), QTime(0, 0))
                                                             : QDateTime();
    // Kept are payments of the same student from that day on. Without a valid creation time there
    // is no lower limit and older payments are looked at too.
    for (const auto &p : *payments) {
        if (p.studentId != transaction->studentId || (since.isValid() && p.paymentDate < since)) {
            continue;
        }
        // Of a payment of 1,000 of which 700 would be collected, a later desk entry of either
        // 1,000 or 700 is listed, since the money may have been booked again in full or net of
        // what was handed back.
        if (p.amount == transaction->amount || (check.collects.isPositive() && p.amount == check.collects)) {
            check.sameSince.push_back(p);
        }
    }
    std::sort(check.sameSince.begin(), check.sameSince.end(),
              [](const fees::FeePayment &a, const fees::FeePayment &b) { return a.paymentDate < b.paymentDate; });
    co_return check;
}

// Ends a desk payment that never reached its ledger, without touching any ledger. It asks for the
// right to manage, and an empty reason is replaced by a standard one so that the record holds some
// text.
QCoro::Task<Result<PaymentTransaction>> PaymentService::cancelUncollected(QString transactionId, QString reason)
{
    auto transaction = co_await read(transactionId);
    if (!transaction) {
        co_return transaction;
    }
    if (auto no = refused(transaction->schoolId, true)) {
        co_return fail(*no);
    }
    const QString why = reason.trimmed().isEmpty() ? QStringLiteral("Cancelled at the desk") : reason.trimmed();
    const QString path = kTransactions + QLatin1Char('/') + transaction->id;
    auto result = std::make_shared<PaymentTransaction>(*transaction);
    platform::TransactionHandler handler = [path, why, result](platform::Transaction &store)
        -> QCoro::Task<platform::PlatformResult<void>> {
        auto doc = co_await store.get(path);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        if (!doc->exists) {
            co_return platform::platformError(QStringLiteral("failed-precondition"), QStringLiteral("Transaction not found"));
        }
        PaymentTransaction current = PaymentTransaction::fromDocument(doc->id, doc->data);
        // Tested inside the store transaction because another desk may collect the payment after
        // the first read. Cancelling it then would leave a ledger entry that belongs to a
        // cancelled payment.
        if (!current.notCollected()) {
            co_return platform::platformError(QStringLiteral("failed-precondition"),
                                              QStringLiteral("Only a payment that never reached its ledger can be cancelled"));
        }
        Json fields = Json::object();
        fields["status"] = "cancelled";
        fields["cancelReason"] = paymentText(why);
        fields["cancelledAt"] = platform::cloud::serverTimestamp();
        store.update(path, std::move(fields));
        current.status = QStringLiteral("cancelled");
        *result = current;
        co_return platform::PlatformResult<void> {};
    };
    auto committed = co_await paymentRunTransaction(m_c.documents, std::move(handler));
    if (!committed) {
        co_return fail(committed.error());
    }
    co_await audit(QStringLiteral("payment.cancel"), transaction->id + QLatin1Char(' ') + why);
    PaymentTransaction cancelled = *result;
    co_return cancelled;
}

// Refunds starting from a fee receipt instead of a transaction. A fee payment that came from a
// transaction goes through refund(), with its gateway where there is one; one taken directly at
// the fee desk is reversed in the ledger here. The two ways answer in one form, so the caller need
// not know which was taken.
QCoro::Task<Result<PaymentRefundDone>> PaymentService::refundFeePayment(QString schoolId, QString feePaymentId, Money amount,
                                                                        QString reason, QString requestId)
{
    if (!requestId.isEmpty() && !paymentRequestIdValid(requestId)) {
        co_return fail(ServerFailure(QStringLiteral("Invalid request id")));
    }
    if (auto no = refused(schoolId, true)) {
        co_return fail(*no);
    }
    if (reason.trimmed().isEmpty()) {
        co_return fail(ServerFailure(QString::fromLatin1(kRefundReasonRequired)));
    }
    if (!m_c.collection || feePaymentId.isEmpty() || feePaymentId.contains(QLatin1Char('/'))) {
        co_return fail(NotFoundFailure(QStringLiteral("Payment not found")));
    }
    PaymentRefundDone done;
    // A payment collected from a transaction goes back as that transaction: through its gateway, or at the desk.
    const auto query = platform::Query(kTransactions)
                           .whereEqualTo(QStringLiteral("schoolId"), paymentText(schoolId))
                           .whereEqualTo(QStringLiteral("feePaymentId"), paymentText(feePaymentId))
                           .limit(1);
    auto found = co_await m_c.documents->runQuery(query);
    if (!found) {
        co_return fail(ServerFailure(found.error().toString()));
    }
    if (!found->docs.empty()) {
        // Named here, so that the answer speaks of this refund and not of another one under way.
        const QString request = requestId.isEmpty() ? newRequestId() : requestId;
        // The request id is passed on, so a repeated click reaches the same refund inside
        // refund().
        auto refunded = co_await refund(found->docs.front().id, amount, reason.trimmed(), request);
        if (!refunded) {
            co_return fail(refunded.error());
        }
        // Has to be built as refund() builds it, "rf_" and the request id, or the refund just made
        // would not be found among the holds.
        done.underWay = refunded->underWay(QStringLiteral("rf_") + request);
        done.answeredBefore = refunded->answeredBefore;
        // The receipt counts as cancelled once everything paid has gone back; a partial refund
        // leaves the status at "success" or "refund_pending".
        done.receiptCancelled = refunded->status == QLatin1String("refunded");
        done.transaction = *refunded;
        co_return done;
    }
    // Collected from a transaction that cannot be found: it is never taken back at the desk alone.
    if (feePaymentId.startsWith(QStringLiteral("gw_")) || feePaymentId.startsWith(QStringLiteral("off_"))) {
        co_return fail(NotFoundFailure(QStringLiteral("Transaction not found")));
    }
    const QString refundId = QStringLiteral("rf_") + (requestId.isEmpty() ? newRequestId() : requestId);
    // Nothing runs alongside this reversal, because this payment has no transaction document to
    // keep in step.
    auto reversed = co_await m_c.collection->reversePayment(schoolId, feePaymentId, amount, refundId, reason.trimmed());
    if (!reversed) {
        co_return fail(reversed.error());
    }
    // No new reversal was made, so the refund id may be in use already. The stored refund is
    // accepted as this request's own only if it belongs to the same school and the same fee
    // payment.
    if (!reversed->reversed) {
        // The same request sent again: its refund of this payment stands, and nothing more goes back.
        auto earlier = co_await m_c.documents->get(QStringLiteral("fee_refunds/") + refundId);
        if (earlier && earlier->exists && json::getString(earlier->data, "schoolId") == schoolId
            && json::getString(earlier->data, "paymentId") == feePaymentId) {
            done.receiptCancelled = json::getString(earlier->data, "kind") == QLatin1String("cancellation");
            done.refundNoteNumber = json::getString(earlier->data, "refundNoteNumber");
            done.answeredBefore = true;
            co_return done;
        }
        co_return fail(NotFoundFailure(QStringLiteral("Payment not found")));
    }
    done.receiptCancelled = reversed->receiptCancelled;
    done.refundNoteNumber = reversed->refundNoteNumber;
    co_await audit(QStringLiteral("payment.refund"), feePaymentId + QLatin1Char(' ') + amount.text() + QStringLiteral(" desk"));
    co_return done;
}

// Sends the payment link to a student's parents through the fee collection's messages and answers
// the number that notifyParents() reports. It needs the collection, a student and a link, but
// makes no order itself: the link comes from one made before.
QCoro::Task<Result<int>> PaymentService::sendCheckout(QString schoolId, QString studentId, QString link, Money amount)
{
    if (auto no = refused(schoolId, false)) {
        co_return fail(*no);
    }
    if (!m_c.collection || studentId.trimmed().isEmpty() || link.trimmed().isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Nothing to send")));
    }
    const QString student = studentId.trimmed();
    // A "upi:" link is opened by an app and not by a browser, so the message tells the parents
    // what to open it with.
    const bool upi = link.trimmed().startsWith(QStringLiteral("upi:"), Qt::CaseInsensitive);
    const QString message = QStringLiteral("Pay ") + utils::inrCurrency(amount)
        + (upi ? QStringLiteral(" of fees with any UPI app: ") : QStringLiteral(" of fees on the payment page: ")) + link;
    const int sent = co_await m_c.collection->notifyParents(schoolId, student, QStringLiteral("Fee payment link"), message);
    co_return sent;
}

// Goes through the held refunds of one payment and ends those whose outcome is known. A hold with
// a gateway id is asked for by that id, one without is searched for by its key, and one made at
// the desk has nobody to ask. checkStatus() comes here whenever a payment has holds.
QCoro::Task<Result<PaymentTransaction>> PaymentService::checkRefunds(PaymentTransaction transaction)
{
    std::shared_ptr<PaymentGatewayProvider> gateway;
    if (!transaction.offline) {
        auto settings = co_await active(transaction.schoolId);
        if (!settings) {
            co_return fail(settings.error());
        }
        const auto &gateways = settings->configured->gateways;
        const auto found = gateways.find(transaction.provider);
        if (found == gateways.end() || !found->second) {
            co_return fail(ServerFailure(QStringLiteral("Unsupported payment provider")));
        }
        gateway = found->second;
    }
    // Holds made after this moment are too young to judge. This applies to holds without a gateway
    // id; one that the gateway has accepted is asked about at once.
    const QDateTime reviewBefore = Clock::instance().now().addSecs(
        -std::chrono::duration_cast<std::chrono::seconds>(kUnansweredRefundReview).count());
    std::optional<QString> failure;
    for (const auto &reservation : transaction.reservations) {
        const bool atGateway = !reservation.gatewayRefundId.isEmpty();
        if (!atGateway && reservation.reservedAt && *reservation.reservedAt > reviewBefore) {
            // Its gateway call may still be running.
            continue;
        }
        RefundStatus status;
        QString gatewayRefundId = reservation.gatewayRefundId;
        if (atGateway) {
            status = co_await gateway->refundStatus(gatewayRefundId);
        } else if (gateway) {
            // The call's answer never came: the gateway is asked for the refund of its key.
            const RefundLookup found = co_await gateway->findRefund(transaction.providerPaymentId.value_or(QString()),
                                                                    reservation.refundId);
            status = found.status;
            status.error = found.error;
            // The gateway answered and knows no such refund, and the waiting period is over, so
            // the first request is taken as not having arrived. Treating it as failed releases the
            // amount for another refund.
            if (!found.error && !found.gatewayRefundId) {
                status.state = RefundState::failed;
                status.reason = QStringLiteral("the gateway holds no such refund");
            }
            gatewayRefundId = found.gatewayRefundId.value_or(QString());
        } else {
            // Money taken at the desk: a reservation left by a program that stopped before settling it.
            status.state = RefundState::failed;
            status.reason = QStringLiteral("it was never completed at the desk");
        }
        // Stops at the first refund that cannot be asked about. Those handled earlier in this loop
        // are already stored, and the rest stays held for the next check.
        if (status.error) {
            co_return fail(ServerFailure(*status.error));
        }
        if (status.state == RefundState::pending) {
            if (!atGateway && !gatewayRefundId.isEmpty()) {
                // Adopted: from now on it is read again by its gateway id.
                const QString path = kTransactions + QLatin1Char('/') + transaction.id;
                Json fields = Json::object();
                fields[std::string("gatewayRefunds.") + reservation.refundId.toStdString()] = paymentText(gatewayRefundId);
                auto noted = co_await m_c.documents->update(path, std::move(fields));
                if (!noted) {
                    co_return fail(ServerFailure(noted.error().toString()));
                }
            }
            continue;
        }
        const bool settled = status.state == RefundState::settled;
        std::optional<QString> said;
        if (!settled) {
            said = paymentRefundFailure(transaction.provider, reservation.amount, status.reason, false);
        }
        // `transaction` is the copy from before the loop, which is enough here: settleRefund()
        // reads the document again each time, so two refunds ended in one check add up correctly.
        auto done = co_await settleRefund(transaction, reservation.refundId, reservation.amount, settled, gatewayRefundId, said);
        if (!done) {
            co_return fail(done.error());
        }
        co_await audit(settled ? QStringLiteral("payment.refund") : QStringLiteral("payment.refund_failed"),
                       transaction.id + QLatin1Char(' ') + reservation.amount.text());
        // With several failures in one check, the last one is shown to the caller; each was stored
        // on the payment when it was settled.
        if (!settled) {
            failure = said;
        }
    }
    // The settlements above changed the document, so the answer is read anew.
    auto current = co_await read(transaction.id);
    if (current) {
        // Only what this check found; an earlier failure stays in the record.
        current->refundFailure = failure;
    }
    co_return current;
}

// Archiving only hides: the flag keeps a payment out of history() unless archived ones are asked
// for, while analytics() and reviewOpen() still see it. The time is written to a field that
// depends on the direction, so the time of the last archiving remains after restoring.
QCoro::Task<Result<void>> PaymentService::setArchived(QString transactionId, bool archived)
{
    auto transaction = co_await read(transactionId);
    if (!transaction) {
        co_return fail(transaction.error());
    }
    if (auto no = refused(transaction->schoolId, true)) {
        co_return fail(*no);
    }
    Json fields = Json::object();
    fields["archived"] = archived;
    fields[archived ? "archivedAt" : "restoredAt"] = platform::cloud::serverTimestamp();
    auto updated = co_await m_c.documents->update(kTransactions + QLatin1Char('/') + transactionId, std::move(fields));
    if (!updated) {
        co_return fail(ServerFailure(updated.error().toString()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> PaymentService::archiveTransaction(QString transactionId)
{
    co_return co_await setArchived(transactionId, true);
}

QCoro::Task<Result<void>> PaymentService::restoreTransaction(QString transactionId)
{
    co_return co_await setArchived(transactionId, false);
}

// The whole settings document, of which saveConfig() takes the fields that the screen does not
// edit. Secrets appear as references to be resolved and not as values.
Json PaymentGatewayConfig::toMap() const
{
    Json map = Json::object();
    map["razorpayEnabled"] = razorpayEnabled;
    map["stripeEnabled"] = stripeEnabled;
    map["upiEnabled"] = upiEnabled;
    map["razorpayKeyIdPlaceholder"] = paymentText(razorpayKeyIdPlaceholder);
    map["razorpayKeySecretRef"] = "secrets/razorpay_key_secret";
    map["stripePublishableKeyPlaceholder"] = paymentText(stripePublishableKeyPlaceholder);
    map["stripeSecretRef"] = "secrets/stripe_secret_key";
    map["upiVpaPlaceholder"] = paymentText(upiVpaPlaceholder);
    map["currency"] = paymentText(currency);
    map["webhookSecretRef"] = paymentText(webhookSecretRef);
    return map;
}

// Just the fields that the settings screen edits. Comparing and writing this smaller map keeps a
// save from overwriting secret references or the currency with defaults.
Json PaymentGatewayConfig::editableMap() const
{
    Json map = Json::object();
    map["razorpayEnabled"] = razorpayEnabled;
    map["stripeEnabled"] = stripeEnabled;
    map["upiEnabled"] = upiEnabled;
    map["razorpayKeyIdPlaceholder"] = paymentText(razorpayKeyIdPlaceholder);
    map["stripePublishableKeyPlaceholder"] = paymentText(stripePublishableKeyPlaceholder);
    map["upiVpaPlaceholder"] = paymentText(upiVpaPlaceholder);
    return map;
}

QString PaymentGatewayConfig::webhookSecretRefFor(const QString &schoolId)
{
    // The shared settings keep the plain name, so it is not available to a school whose id is
    // "global".
    if (schoolId.isEmpty() || schoolId == QLatin1String("global")) {
        return QStringLiteral("secrets/payment_webhook");
    }
    // The school id written so that no two ids give one name, in the lower-case letters, digits and "_" that
    // the environment's names keep apart: lower-case letters and digits as they are, an upper-case letter as
    // "_" and the letter ("S1": "_s1"), "_" as "__", and any other character as "_0".
    QString name = QStringLiteral("payment_webhook_");
    // For the id "abC_9" the letters a and b stay, C becomes "_c", "_" becomes "__" and 9 stays,
    // which gives "secrets/payment_webhook_ab_c__9". Writing capitals as "_" and a small letter
    // keeps "ab" and "aB" apart where case is lost.
    for (const QChar c : schoolId) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            name += c;
        } else if (c >= u'A' && c <= u'Z') {
            name += QLatin1Char('_');
            name += c.toLower();
        } else if (c == u'_') {
            name += QStringLiteral("__");
        } else {
            name += QStringLiteral("_0");
        }
    }
    return QStringLiteral("secrets/") + name;
}

// A field missing from the document keeps the default of the struct, so an empty map gives the
// settings of a school that has stored none.
PaymentGatewayConfig PaymentGatewayConfig::fromMap(const Json &map, const QString &schoolId)
{
    PaymentGatewayConfig c;
    // Set before the document is read, so that the school's own name serves as the fallback
    // further down and a stored reference still replaces it.
    c.webhookSecretRef = webhookSecretRefFor(schoolId);
    c.razorpayEnabled = json::getBool(map, "razorpayEnabled");
    c.stripeEnabled = json::getBool(map, "stripeEnabled");
    c.upiEnabled = json::getBool(map, "upiEnabled");
    c.razorpayKeyIdPlaceholder = json::getString(map, "razorpayKeyIdPlaceholder", c.razorpayKeyIdPlaceholder);
    c.stripePublishableKeyPlaceholder
        = json::getString(map, "stripePublishableKeyPlaceholder", c.stripePublishableKeyPlaceholder);
    c.upiVpaPlaceholder = json::getString(map, "upiVpaPlaceholder", c.upiVpaPlaceholder);
    c.currency = json::getString(map, "currency", c.currency);
    c.webhookSecretRef = json::getString(map, "webhookSecretRef", c.webhookSecretRef);
    return c;
}

// Reads the one document that the settings screen edits. Unlike active() it does not fall back to
// the "global" settings, so a school without its own sees defaults and not the shared values.
QCoro::Task<Result<PaymentGatewayConfig>> PaymentService::loadConfig(QString schoolId)
{
    const QString id = schoolId.isEmpty() ? QStringLiteral("global") : schoolId;
    auto doc = co_await m_c.documents->get(QStringLiteral("payment_config/") + id);
    if (!doc) {
        co_return fail(ServerFailure(doc.error().toString()));
    }
    co_return PaymentGatewayConfig::fromMap(doc->exists ? doc->data : Json::object(), schoolId);
}

// Stores the settings in one of two ways. The first save creates the whole document and fails if
// another desk was faster; later saves write only what changed between `opened`, the settings as
// the screen first showed them, and `config`. The role is checked by name here, since the rights
// tested by refused() are about fees.
QCoro::Task<Result<void>> PaymentService::saveConfig(PaymentGatewayConfig config, QString updatedBy, QString schoolId,
                                                     std::optional<PaymentGatewayConfig> opened)
{
    const auto actor = m_c.actor ? m_c.actor() : std::nullopt;
    if (!actor || (actor->role != QLatin1String("superAdmin") && actor->role != QLatin1String("schoolAdmin"))) {
        co_return fail(ServerFailure(QStringLiteral("Admin access required")));
    }
    const QString id = schoolId.isEmpty() ? QStringLiteral("global") : schoolId;
    const QString path = QStringLiteral("payment_config/") + id;
    auto stored = co_await m_c.documents->get(path);
    if (!stored) {
        co_return fail(ServerFailure(stored.error().toString()));
    }
    const Json edited = config.editableMap();
    // The fixed references and what the screen does not show are written only where nothing is stored yet.
    const Json full = PaymentGatewayConfig::fromMap(Json::object(), schoolId).toMap();
    // Fills in a field only when the document lacks it, so a reference or currency set in another
    // way survives each save. An existing key counts as stored, whatever its value.
    const auto unstoredDefaults = [full](const Json &before) {
        Json fields = Json::object();
        for (const char *key : {"razorpayKeySecretRef", "stripeSecretRef", "currency", "webhookSecretRef"}) {
            if (!before.is_object() || !before.contains(key)) {
                fields[key] = full[key];
            }
        }
        return fields;
    };
    if (!stored->exists) {
        Json map = edited;
        map.update(unstoredDefaults(Json::object()));
        map["updatedBy"] = paymentText(updatedBy);
        map["updatedAt"] = platform::cloud::serverTimestamp();
        platform::WriteOperation create;
        create.path = path;
        create.data = std::move(map);
        // The `false` demands that the document does not exist yet. When two desks save for the
        // first time at once, the second is refused and does not overwrite the first without
        // notice.
        create.precondition = platform::WritePrecondition {false, QString(), Json()};
        platform::WriteBatch batch;
        batch.write(std::move(create));
        auto written = co_await m_c.documents->commit(std::move(batch));
        if (!written) {
            if (written.error().is("failed-precondition")) {
                co_return fail(GenericFailure(
                    QStringLiteral("These settings were just saved on another desk. Open them again to see them.")));
            }
            co_return fail(ServerFailure(written.error().toString()));
        }
        co_return Result<void> {};
    }
    std::optional<Json> openedMap;
    if (opened) {
        openedMap = opened->editableMap();
    }
    sync::StoredChange change;
    change.documents = m_c.documents;
    change.path = path;
    change.what = QStringLiteral("payment gateway settings");
    // Works out the fields to write from the document as it is stored at that moment, not from the
    // copy read above. Everything it needs is captured by value, as it runs later, while the
    // change is being written.
    change.fieldsOf = [openedMap, edited, unstoredDefaults, updatedBy, what = change.what](const Json &held) -> Result<Json> {
        // A setting the screen showed by default, not stored yet, counts as empty when it opened: the value the
        // screen leaves is written, and one another desk stored since is weighed as theirs.
        std::optional<Json> base = openedMap;
        if (base) {
            for (auto &[key, value] : base->items()) {
                // If the document has no "upiVpaPlaceholder", the screen showed a default. Setting
                // the base to null makes the value left on the screen count as a change, so it
                // gets stored.
                if (!held.contains(key) || held[key].is_null()) {
                    value = nullptr;
                }
            }
        }
        // Compares three versions of each field: as opened, as edited and as held now. A failure
        // from it ends the save with nothing written.
        auto fields = sync::fieldsToWrite(base, edited, held, what);
        if (!fields) {
            return fail(fields.error());
        }
        fields->update(unstoredDefaults(held));
        (*fields)["updatedBy"] = paymentText(updatedBy);
        return fields;
    };
    auto written = co_await sync::writeStoredChange(std::move(change));
    if (!written) {
        co_return fail(written.error());
    }
    co_return Result<void> {};
}

// Lists a school's payments from two sources, the transactions and the fee payments taken directly
// at the fee desk, newest first. A fee payment that belongs to a transaction is shown once, as
// that transaction, with the fee receipt's number added.
QCoro::Task<Result<std::vector<PaymentTransaction>>> PaymentService::history(QString schoolId, bool includeArchived)
{
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("No school selected")));
    }
    const auto query = platform::Query(kTransactions).whereEqualTo(QStringLiteral("schoolId"), paymentText(schoolId));
    auto snapshot = co_await m_c.documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    auto payments = co_await paymentFeePayments(m_c.documents, schoolId);
    if (!payments) {
        co_return fail(payments.error());
    }
    // Holds pointers into `payments`, so that vector must not be changed while the map is in use.
    QHash<QString, const fees::FeePayment *> byId;
    for (const auto &p : *payments) {
        byId.insert(p.id, &p);
    }
    std::vector<PaymentTransaction> list;
    QSet<QString> fromTransactions;
    for (const auto &doc : snapshot->docs) {
        PaymentTransaction t = PaymentTransaction::fromDocument(doc.id, doc.data);
        if (t.feePaymentId) {
            // Noted before the archive filter below. Otherwise the fee payment of an archived
            // transaction would seem to have none and would come back into the list as a desk
            // payment.
            fromTransactions.insert(*t.feePaymentId);
            if (const auto *p = byId.value(*t.feePaymentId)) {
                t.feeReceiptNumber = p->receiptNumber;
            }
        }
        if (includeArchived || !t.archived) {
            list.push_back(std::move(t));
        }
    }
    // The payments taken at the fee desk, which have no transaction of their own.
    for (const auto &p : *payments) {
        if (fromTransactions.contains(p.id)) {
            continue;
        }
        PaymentTransaction t;
        t.id = p.id;
        t.schoolId = p.schoolId;
        t.studentId = p.studentId;
        t.ledgerId = p.ledgerId;
        t.amount = p.amount;
        t.provider = paymentProviderOfMode(p.paymentMode);
        // The first test keeps a payment with an amount of 0 and nothing refunded from being shown
        // as refunded.
        t.status = p.refundedAmount.isPositive() && p.refundedAmount >= p.amount ? QStringLiteral("refunded") : QStringLiteral("success");
        t.refundAmount = p.refundedAmount;
        t.receiptNumber = p.receiptNumber;
        t.feeReceiptNumber = p.receiptNumber;
        t.collected = true;
        t.feePaymentId = p.id;
        // Marks a row without a document in the transactions' collection: its id is that of the
        // fee payment, so the methods that read a transaction by id cannot find it.
        t.deskPayment = true;
        if (!p.notes.isEmpty()) {
            t.notes = p.notes;
        }
        t.createdAt = p.paymentDate;
        list.push_back(std::move(t));
    }
    // Newest first. The sort is stable, so among rows of the same time transactions stay ahead of
    // desk payments, the order in which they were added.
    std::stable_sort(list.begin(), list.end(),
                     [](const PaymentTransaction &a, const PaymentTransaction &b) { return a.createdAt > b.createdAt; });
    co_return list;
}

// Totals for a school, archived payments included. What is pending or failed is counted from the
// transactions, what was collected and refunded from the fee payments, so money is counted once
// however it was taken.
QCoro::Task<Result<PaymentAnalytics>> PaymentService::analytics(QString schoolId)
{
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("No school selected")));
    }
    const auto query = platform::Query(kTransactions).whereEqualTo(QStringLiteral("schoolId"), paymentText(schoolId));
    auto snapshot = co_await m_c.documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    auto payments = co_await paymentFeePayments(m_c.documents, schoolId);
    if (!payments) {
        co_return fail(payments.error());
    }
    PaymentAnalytics a;
    QSet<QString> fromTransactions;
    for (const auto &doc : snapshot->docs) {
        const PaymentTransaction t = PaymentTransaction::fromDocument(doc.id, doc.data);
        ++a.txnCount;
        if (t.feePaymentId) {
            fromTransactions.insert(*t.feePaymentId);
        }
        // A transaction marked "success" adds nothing to the totals here: its money appears below
        // if it reached a ledger.
        if (paymentOpen(t.status)) {
            a.pendingTotal += t.amount;
        } else if (t.status == QLatin1String("failed") || t.status == QLatin1String("overdue")
                   || t.status == QLatin1String("cancelled")) {
            ++a.failedCount;
        }
    }
    // What was collected is what reached the fee ledgers, less what refunds took back, whatever path took it.
    for (const auto &p : *payments) {
        // With 3 transactions, 2 of them collected, and 5 fee payments in all, the count is 3 plus
        // the 3 payments without a transaction, so 6, while 5 count as successes.
        if (!fromTransactions.contains(p.id)) {
            ++a.txnCount;
        }
        ++a.successCount;
        // The net amount goes into the collected total and the refunds into their own, so a refund
        // is not subtracted twice.
        a.successTotal += p.net();
        a.refundedTotal += p.refundedAmount;
    }
    co_return a;
}

// Sweeps a school's payments for orders left open too long and refunds due for another question,
// and puts each through checkStatus(). It answers how many were asked about, including those whose
// check failed.
QCoro::Task<Result<int>> PaymentService::reviewOpen(QString schoolId)
{
    if (auto no = refused(schoolId, false)) {
        co_return fail(*no);
    }
    // Archived payments are included, because hiding an order does not stop a payer from paying
    // it.
    auto all = co_await history(schoolId, true);
    if (!all) {
        co_return fail(all.error());
    }
    const QDateTime now = Clock::instance().now();
    const QDateTime ordersBefore = now.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(kOpenOrderReview).count());
    const QDateTime refundsBefore = now.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(kUnansweredRefundReview).count());
    int reviewed = 0;
    for (const PaymentTransaction &t : *all) {
        // Stale is an open gateway order whose creation lies at least the review period back;
        // younger ones may still be in the payer's hands. Desk payments listed by history() have
        // neither an order id nor holds, so they pass through without a check.
        const bool staleOrder = paymentOpen(t.status) && t.providerOrderId && !t.offline && t.createdAt.isValid()
            && t.createdAt <= ordersBefore;
        // One hold that is old enough, or has no time, is sufficient. checkStatus() then goes
        // through all holds of that payment and applies the waiting period to each by itself.
        const bool refundDue = std::any_of(t.reservations.begin(), t.reservations.end(), [&](const auto &r) {
            return !r.reservedAt || *r.reservedAt <= refundsBefore;
        });
        if (!staleOrder && !refundDue) {
            continue;
        }
        ++reviewed;
        auto checked = co_await checkStatus(t.id);
        if (!checked) {
            // The next review asks again; one gateway's trouble does not hold up the others.
            qWarning().noquote() << QStringLiteral("[Payments] %1 not read again: %2").arg(t.id, checked.error().message());
        }
    }
    // Journal entries of refunds that could not be posted when they were made.
    if (m_c.collection) {
        // Runs after the checks, so journal entries still owed by refunds that were settled in
        // this same sweep are tried as well.
        co_await m_c.collection->postOwedJournals(schoolId);
    }
    co_return reviewed;
}

} // namespace veltra::payment
