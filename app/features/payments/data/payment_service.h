#pragma once

#include "features/payments/data/payment_gateways.h"
#include "features/fees/domain/fee_repository.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace veltra::platform {
class DocumentStore;
class Preferences;
}
namespace veltra::fees {
class FeeCollectionService;
struct FeeDueCheck;
}
namespace veltra::enterprise {
class AuditLogger;
}

namespace veltra::payment {

// The gateway settings of a school: one document of "payment_config" (id: the school, or "global"). It keeps
// placeholders and the names of secret references only, never a secret.
struct PaymentGatewayConfig
{
    bool razorpayEnabled = false;
    bool stripeEnabled = false;
    bool upiEnabled = false;
    QString razorpayKeyIdPlaceholder = QStringLiteral("YOUR_RAZORPAY_KEY_ID");
    QString stripePublishableKeyPlaceholder = QStringLiteral("YOUR_STRIPE_PUBLISHABLE_KEY");
    QString upiVpaPlaceholder = QStringLiteral("school@upi");
    QString currency = QStringLiteral("INR");
    QString webhookSecretRef = QStringLiteral("secrets/payment_webhook");

    // In the stored key order, with the two fixed secret references.
    Json toMap() const;
    // What the settings screen shows and may change: the three switches and the three placeholders.
    Json editableMap() const;
    // Defaults for what is missing; the webhook reference defaults to the school's own.
    static PaymentGatewayConfig fromMap(const Json &map, const QString &schoolId = {});
    // The reference a school's webhooks are signed with on the shared server: "secrets/payment_webhook_" and
    // the school id lower-cased with anything but letters, digits and "_" as "_"; "secrets/payment_webhook"
    // for the "global" settings (no school).
    static QString webhookSecretRefFor(const QString &schoolId);
};

// One document of "payment_transactions".
struct PaymentTransaction
{
    QString id;
    QString schoolId;
    QString studentId;
    std::optional<QString> ledgerId;
    Money amount;
    QString currency = QStringLiteral("INR");
    PaymentProviderType provider = PaymentProviderType::other;
    // "created", "pending", "processing", "success", "refund_pending", "refunded", "needs_review",
    // "failed", ...
    QString status = QStringLiteral("pending");
    std::optional<QString> providerOrderId;
    std::optional<QString> providerPaymentId;
    std::optional<QString> receiptNumber;
    // Settled refunds, and those reserved while their gateway call runs ("pendingRefunds": id -> rupees).
    Money refundAmount;
    Money pendingRefund;
    // What the gateway reported captured, once completed.
    std::optional<Money> capturedAmount;
    // Collected into its ledger (in the store transaction that made it "success"), as this fee payment.
    bool collected = false;
    std::optional<QString> feePaymentId;
    // Why a person has to look at it ("needs_review").
    std::optional<QString> reviewReason;
    // Refunds the gateway accepted that are still under way there ("gatewayRefunds": refund id -> the
    // gateway's refund id), each with its reserved amount; a status check reads them again.
    struct RefundAtGateway
    {
        QString refundId;
        QString gatewayRefundId;
        Money amount;
        // When the amount was reserved ("pendingRefundsAt", milliseconds since the epoch); none for a
        // reservation written before the time was kept.
        std::optional<QDateTime> reservedAt;
    };
    std::vector<RefundAtGateway> refundsAtGateway;
    // Every reservation ("pendingRefunds"), with the gateway's refund id once it is known.
    std::vector<RefundAtGateway> reservations;
    // Refunds taken back ("settledRefunds": refund id -> {gatewayRefundId, amount}), and those among them that
    // the gateway failed afterwards, whose money is back on the ledger ("failedRefunds").
    std::vector<RefundAtGateway> settledRefunds;
    std::vector<RefundAtGateway> failedRefunds;
    // Why an order was closed unpaid ("failed"): the gateway closed it.
    std::optional<QString> failureReason;
    // What the last refund that failed at the gateway after it was accepted said ("refundFailure"); a
    // status check answers only the failure it found itself.
    std::optional<QString> refundFailure;
    bool simulated = false;
    // Not stored: the answer to a request sent again, which its earlier try had done (nothing more was done).
    bool answeredBefore = false;
    bool archived = false;
    bool partial = false;
    // Recorded at the desk (cash, cheque or another way) rather than through a gateway.
    bool offline = false;
    // Not a transaction of its own: a fee payment taken at the fee desk, listed beside the transactions (its id
    // is the fee payment's).
    bool deskPayment = false;
    // The fee receipt the payment was collected as, when known.
    std::optional<QString> feeReceiptNumber;
    std::optional<QString> notes;
    QDateTime createdAt;

    static PaymentTransaction fromDocument(const QString &id, const Json &data);
    // What was paid: the captured amount, else the order's.
    Money paid() const { return capturedAmount.value_or(amount); }
    // A gateway payment that reached "success" but not its ledger: "Collect now".
    bool awaitsCollection() const
    {
        return status == QLatin1String("success") && ledgerId && providerOrderId && !offline && !collected;
    }
    // Money recorded at the desk by an earlier program as "success" without reaching a ledger: "not collected"
    // until it is collected once or cancelled.
    bool notCollected() const
    {
        return status == QLatin1String("success") && offline && !collected && !deskPayment;
    }
    // Whether the refund of that id was accepted by the gateway and is still under way there.
    bool underWay(const QString &refundId) const
    {
        return std::any_of(refundsAtGateway.begin(), refundsAtGateway.end(),
                           [&refundId](const RefundAtGateway &r) { return r.refundId == refundId; });
    }
    // What the school kept of it: an earlier program refunded such a payment by writing `refundAmount` alone.
    Money kept() const { return amount - refundAmount - pendingRefund; }
};

// What "Collect now" would do with a payment `notCollected`, for the office to see before it says yes.
struct OfflineCollectionCheck
{
    PaymentTransaction transaction;
    // The fee it goes into, as it stands now (paid and pending).
    fees::FeeLedger ledger;
    // Collected into the ledger: what the school kept; and what was handed back before, carried as a refund.
    Money collects;
    Money handedBack;
    // Fee payments of the same student for the same amount (paid, or kept) since the day of the transaction:
    // possibly the same money recorded again at the fee desk.
    std::vector<fees::FeePayment> sameSince;
    // Why it cannot be collected (nothing kept, a refund under way); empty: it can.
    QString refusal;
};

// What a gateway reports it took for an order.
struct CapturedPayment
{
    Money amount;
    QString currency;
};

// What a refund did, whatever path took the payment.
struct PaymentRefundDone
{
    // The transaction refunded, when the payment has one (none for a fee desk payment).
    std::optional<PaymentTransaction> transaction;
    // Accepted by the gateway and still under way there: nothing is taken back yet.
    bool underWay = false;
    // The whole payment went back (its receipt is cancelled), else the part's refund note.
    bool receiptCancelled = false;
    QString refundNoteNumber;
    // The same request sent again: its earlier try took the money back, and nothing more went back now.
    bool answeredBefore = false;
};

// The school's collection: the fee payments of every path less what their refunds took back.
struct PaymentAnalytics
{
    // Collected and kept (fee payments less refunds), open orders, and refunds taken back.
    Money successTotal;
    Money pendingTotal;
    Money refundedTotal;
    // Fee payments collected.
    int successCount = 0;
    int failedCount = 0;
    int txnCount = 0;
};

QString providerName(PaymentProviderType provider);
PaymentProviderType providerFromName(const QString &name);

// The gateways of a school's settings ("payment_config"): bases from VELTRA_RAZORPAY_BASE_URL and
// VELTRA_STRIPE_BASE_URL (the public hosts by default); secrets only through the configuration's
// references (VELTRA_SECRET_<NAME> or the preference "secrets.<name>"); the key id, publishable key and VPA
// from the configuration unless they are "YOUR_" placeholders. A gateway without its secret is simulated.
std::map<PaymentProviderType, std::shared_ptr<PaymentGatewayProvider>>
paymentGatewaysFromConfig(const Json &config, const platform::Preferences *preferences,
                          std::shared_ptr<QNetworkAccessManager> network);

// What a school's settings make of its gateways.
struct ConfiguredGateways
{
    std::map<PaymentProviderType, std::shared_ptr<PaymentGatewayProvider>> gateways;
    // Resolved from the settings' reference; empty: webhooks are refused.
    QByteArray webhookSecret;
};

// The gateways of the settings and the webhook secret of their reference ("webhookSecretRef").
ConfiguredGateways configuredGateways(const Json &config, const platform::Preferences *preferences,
                                      std::shared_ptr<QNetworkAccessManager> network);

// Online payments of the fee desk. An order is stored as a pending transaction; it becomes "success" when
// the gateway shows it paid (status polling, the main road on a desktop, or a signed webhook), or for UPI
// when the desk enters the bank's reference. A transaction with a ledger is then collected once into that
// ledger through the collection service (idempotent on the gateway's payment id), so the money reaches the
// receipt, the ledger and the journal. A simulated order never becomes "success" in production.
class PaymentService
{
public:
    struct Collaborators
    {
        std::shared_ptr<platform::DocumentStore> documents;
        std::shared_ptr<fees::FeeCollectionService> collection;
        std::map<PaymentProviderType, std::shared_ptr<PaymentGatewayProvider>> gateways;
        fees::FeeActorResolver actor;
        // Simulated orders may be completed only outside production (demonstrations, tests).
        bool production = true;
        // The webhook secret (from "secrets/payment_webhook"); none: webhooks are refused.
        QByteArray webhookSecret;
        // Optional: orders, completions and refunds are audited ("payment.order", "payment.complete",
        // "payment.refund").
        std::shared_ptr<enterprise::AuditLogger> audit;
        // When set, the gateways and the webhook secret are built from the school's settings instead of
        // `gateways` and `webhookSecret`, and built again whenever the stored settings change.
        std::function<ConfiguredGateways(const Json &config)> configure;
    };

    explicit PaymentService(Collaborators collaborators);

    // Asks the gateway for an order and stores the pending transaction. A gateway the school's settings do
    // not enable is refused ("<Gateway> is not enabled for this school"). Answers the gateway's checkout
    // data and the transaction id in `payload["transactionId"]`.
    // An order names the student's own ledger of the school (`kLedgerRequired` without one, "Ledger not found"
    // for another's).
    // An order above what the ledger has due now is made only with `confirmedDue`, the due figure the office
    // confirmed (`fees::FeeCollectionService::kAboveDue` otherwise); what the payer then pays is collected whatever
    // the ledger holds by then, with what went beyond what was due recorded on the payment.
    QCoro::Task<Result<PaymentInitResult>> initiateOnlinePayment(PaymentInitRequest request,
                                                                 std::optional<Money> confirmedDue = std::nullopt);
    static constexpr const char *kLedgerRequired = "Choose the fee the payment is for";
    // Asks the gateway whether the transaction's order was paid; completes it when it was: "success" and the
    // collection into its ledger commit together, and a captured amount or currency other than the
    // order's makes it "needs_review" with nothing collected. A success that never reached its ledger is
    // collected now ("Collect now"). Refunds still under way at the gateway are read again: one taken back
    // is settled, one that failed there releases its reservation and is named in `refundFailure`. Answers
    // the transaction as it stands.
    QCoro::Task<Result<PaymentTransaction>> checkStatus(QString transactionId);
    // A UPI payment confirmed at the desk with the bank's reference (UTR); needs feesManage.
    QCoro::Task<Result<PaymentTransaction>> confirmUpi(QString transactionId, QString bankReference);
    // Refunds part or all of a successful transaction: amount in (0, paid − refunded − under way]. The
    // amount is reserved first in a store transaction ("refund_pending"), then the gateway is called with
    // the refund's id as idempotency key, then the refund is settled or released. A refund the gateway
    // accepted but has not finished stays reserved under the gateway's refund id until a status check
    // reads it again; one whose call got no answer stays reserved and is looked up by its key after
    // `kUnansweredRefundReview` (the answer is a failure that says so). Settling takes back, in
    // one store transaction, the ledger's paid amount, the receipt (cancelled, or a refund note for a part)
    // and then the journal entry. "refunded" when nothing is left; needs feesManage.
    // `reason`: what the reversal records ("Refund <id>" when empty). Money recorded at the desk and never
    // collected is refused: it is collected or cancelled first.
    // `requestId`: the refund request's id (one per refund dialog); the same request again refunds nothing more
    // and answers the transaction. Empty: a new refund.
    QCoro::Task<Result<PaymentTransaction>> refund(QString transactionId, Money amount, QString reason = {},
                                                   QString requestId = {});
    // The one refund of a school's fee payment, whatever path took it: a payment collected from a gateway's or
    // the desk's transaction is refunded as that transaction (`refund`); one taken at the fee desk goes back at
    // the desk through the reversal of the collection service. Needs feesManage; `reason` is required.
    // `requestId` as for `refund`: a resend of the same dialog's request takes back nothing more.
    QCoro::Task<Result<PaymentRefundDone>> refundFeePayment(QString schoolId, QString feePaymentId, Money amount,
                                                            QString reason, QString requestId = {});
    // A request id for a dialog that collects or refunds: made when the dialog opens and sent with every try.
    static QString newRequestId();
    static constexpr const char *kRefundReasonRequired = "Enter the reason for the refund";
    // A gateway's webhook: the raw body and the headers as received, for the school the service acts for.
    // The signature is checked with that school's webhook secret before the body is read. A valid "paid"
    // event completes the transaction of its order. A refund event ("refund.processed", "refund.failed",
    // "charge.refund.updated") settles or releases a refund still reserved, or puts back on the paid side one
    // settled before that the gateway failed afterwards; a refund of no transaction of the school is "Refund
    // not found" / "Transaction not found" (NotFoundFailure). The event's id (Razorpay's "x-razorpay-event-id",
    // Stripe's "id") is recorded in "payment_webhook_events" in the commit that applies it; the same event
    // again is refused with "already-exists: ..." and changes nothing.
    QCoro::Task<Result<void>> handleWebhook(PaymentProviderType provider, QHash<QByteArray, QByteArray> headers,
                                            QByteArray body);
    // The failure of a webhook whose signature does not match; a refusal of the store is another failure.
    static constexpr const char *kWebhookSignatureRefused = "permission-denied: the webhook's signature does not match";
    // A payment taken at the desk (cash, cheque or another way), collected through the collection service into
    // the student's ledger it names: the transaction (reference "OFF-" and 8 characters) is "success" in the
    // store transaction that writes the fee payment, its receipt and the ledger, then the journal entry is
    // posted. Needs feesCollect; a student, an amount above 0 and the ledger (`kLedgerRequired`) are required.
    // `requestId` (one per dialog) is the transaction's id: the same request sent again records nothing more and
    // answers the first; empty: a new id.
    // Above what the ledger has due it is taken only with `confirmedDue`, the due figure the office confirmed
    // (`fees::FeeCollectionService::kAboveDue` otherwise).
    QCoro::Task<Result<PaymentTransaction>> recordOfflinePayment(QString schoolId, QString studentId,
                                                                 std::optional<QString> ledgerId, Money amount,
                                                                 PaymentProviderType provider, bool partial,
                                                                 QString notes, QString requestId = {},
                                                                 std::optional<Money> confirmedDue = std::nullopt);
    // What taking `amount` into the student's ledger would meet now (`fees::FeeCollectionService::checkDue`).
    QCoro::Task<Result<fees::FeeDueCheck>> checkDue(QString schoolId, QString studentId, QString ledgerId, Money amount,
                                                    QDateTime since);
    // Collects once a transaction `notCollected` into its ledger, or into `ledgerId` when it names none (the
    // student's own ledger of the school): what the school kept, with what an earlier program handed back
    // recorded as a refund of the new fee payment. Nothing kept is refused with the reason. Needs feesCollect.
    // Above what the ledger has due only with `confirmedDue`, the due figure the office confirmed.
    QCoro::Task<Result<PaymentTransaction>> collectOffline(QString transactionId, std::optional<QString> ledgerId = std::nullopt,
                                                           std::optional<Money> confirmedDue = std::nullopt);
    // What `collectOffline` would collect and into what, with the payments that may be the same money; asks nothing
    // of the store but reads. Needs feesCollect.
    QCoro::Task<Result<OfflineCollectionCheck>> checkOfflineCollection(QString transactionId,
                                                                       std::optional<QString> ledgerId = std::nullopt);
    // Cancels a transaction `notCollected` (its money never reached a ledger): "cancelled" with the reason.
    // Needs feesManage.
    QCoro::Task<Result<PaymentTransaction>> cancelUncollected(QString transactionId, QString reason);
    // Sends the payer's checkout (a UPI link, or the address of the gateway's payment page) to the parent
    // accounts linked to the student as an in-app
    // notification; answers how many were sent. Needs feesCollect.
    QCoro::Task<Result<int>> sendCheckout(QString schoolId, QString studentId, QString link, Money amount);
    // Hides a transaction from the history, or shows it again; needs feesManage.
    QCoro::Task<Result<void>> archiveTransaction(QString transactionId);
    QCoro::Task<Result<void>> restoreTransaction(QString transactionId);
    // The settings of the school ("global" when empty); the defaults when none are stored.
    QCoro::Task<Result<PaymentGatewayConfig>> loadConfig(QString schoolId);
    // Merged into the settings of the school ("global" when empty) with `updatedBy` and the server time: only
    // what the settings screen changes (`editableMap`); every other field stored stays as it is, and settings
    // stored without a currency or webhook reference get "INR" and the school's own reference. Only a super
    // administrator or a school administrator saves ("Admin access required"). Over stored settings only what
    // changed from `opened`, the settings the screen showed (none: the stored ones), is written, held to the
    // version read: a setting another desk changed since is kept, one changed on both sides refuses the save.
    QCoro::Task<Result<void>> saveConfig(PaymentGatewayConfig config, QString updatedBy, QString schoolId,
                                         std::optional<PaymentGatewayConfig> opened = std::nullopt);

    // Every payment of the school, newest first: its transactions (archived ones only when asked for) and the
    // fee payments taken at the fee desk (`deskPayment`), each with the fee receipt it was collected as.
    QCoro::Task<Result<std::vector<PaymentTransaction>>> history(QString schoolId, bool includeArchived = false);
    // The school's figures: collected and refunded from its fee payments and their refunds (as the fee overview,
    // the executive figures and the reports count them), open orders from its transactions.
    QCoro::Task<Result<PaymentAnalytics>> analytics(QString schoolId);
    // Reads again, through `checkStatus`, the school's transactions that wait on a gateway: orders still
    // open `kOpenOrderReview` after they were made (closed as "failed" when the gateway closed them), and
    // refunds reserved `kUnansweredRefundReview` ago or earlier: under way at the gateway (settled or released
    // as it says), or whose gateway call never answered (adopted when the gateway holds the refund, else
    // released). Then posts the journal entries the school's refunds still owe. Answers how many were read again.
    QCoro::Task<Result<int>> reviewOpen(QString schoolId);

    static constexpr std::chrono::hours kOpenOrderReview {24};
    // Far beyond a gateway call's time limit, so that a call still running is never taken for a lost one.
    static constexpr std::chrono::minutes kUnansweredRefundReview {15};

private:
    // The settings in force for a school: "payment_config/<school>", else "global", read again each time.
    struct Active
    {
        PaymentGatewayConfig config;
        std::shared_ptr<const ConfiguredGateways> configured;
    };
    QCoro::Task<Result<Active>> active(QString schoolId);
    std::optional<Failure> refused(const QString &schoolId, bool manage) const;
    QCoro::Task<Result<PaymentTransaction>> read(QString transactionId);
    QCoro::Task<> audit(QString action, QString details);
    // A gateway event to record in the commit that applies it ("payment_webhook_events/<id>").
    struct EventRecord
    {
        QString path;
        Json data;
    };
    // `captured`: what the gateway took; none when the desk confirms (UPI). `event`: the webhook event that
    // brought it, recorded with the completion (alone when nothing is left to do); seen before: refused.
    QCoro::Task<Result<PaymentTransaction>> complete(PaymentTransaction transaction, QString providerPaymentId,
                                                     std::optional<CapturedPayment> captured,
                                                     std::optional<EventRecord> event = std::nullopt);
    // Ends a reservation: `accepted` settles it (with the reversal), otherwise releases it, noting `failure`.
    // `event`: the webhook event that brought the answer, recorded in the same commit.
    QCoro::Task<Result<PaymentTransaction>> settleRefund(PaymentTransaction transaction, QString refundId, Money amount,
                                                         bool accepted, QString gatewayRefundId = {},
                                                         std::optional<QString> failure = std::nullopt,
                                                         std::optional<EventRecord> event = std::nullopt,
                                                         QString reason = {});
    // Collects a desk transaction into `ledger` once (the fee payment "off_" and its id), writing `fields` into the
    // transaction in the same store transaction; `create`: the transaction is new and written whole.
    // A resend of a created transaction (the same id) answers the first collection.
    QCoro::Task<Result<fees::FeePayment>> collectDesk(PaymentTransaction transaction, fees::FeeLedger ledger, Json fields,
                                                      bool create, bool *resent = nullptr,
                                                      std::optional<Money> confirmedDue = std::nullopt);
    // Why a transaction not collected cannot be collected (nothing kept, a refund under way); none: it can.
    static std::optional<QString> uncollectable(const PaymentTransaction &transaction);
    // The student's own ledger of the school, or a failure ("Ledger not found").
    QCoro::Task<Result<fees::FeeLedger>> ledgerOf(QString schoolId, QString studentId, QString ledgerId);
    // A settled refund that the gateway failed afterwards: the money goes back on the paid side once (ledger,
    // receipt, journal) and the refund is shown failed.
    QCoro::Task<Result<PaymentTransaction>> restoreRefund(PaymentTransaction transaction,
                                                          PaymentTransaction::RefundAtGateway refund, QString failure,
                                                          std::optional<EventRecord> event);
    // A gateway's later word on a refund of this transaction (webhook).
    QCoro::Task<Result<void>> applyRefundEvent(PaymentTransaction transaction, QString gatewayRefundId, QString refundId,
                                               RefundState state, QString reason, EventRecord event);
    // The gateway closed an open order unpaid: "failed" with the reason, unless it moved on meanwhile.
    QCoro::Task<Result<PaymentTransaction>> closeOrder(PaymentTransaction transaction, QString reason);
    QCoro::Task<Result<void>> setArchived(QString transactionId, bool archived);
    // Reads again the refunds still under way at the gateway and settles or releases each.
    QCoro::Task<Result<PaymentTransaction>> checkRefunds(PaymentTransaction transaction);

    Collaborators m_c;
    // The gateways built from the settings last seen.
    Json m_configSeen;
    std::shared_ptr<const ConfiguredGateways> m_configured;
};

} // namespace veltra::payment
