#pragma once

#include "http/backend_server.h"

namespace veltra::server {

// The payment gateways' webhooks, one address per gateway and school:
//
//   POST /v1/webhooks/razorpay/<school>     header  X-Razorpay-Signature
//   POST /v1/webhooks/stripe/<school>       header  Stripe-Signature
//
// No token: the raw body's signature is checked with that school's webhook secret before the body is read.
// The secret comes from the school's gateway settings ("payment_config/<school>", "webhookSecretRef"),
// which on the server must name the school's own secret, "secrets/<webhookSecretName(school)>" (resolved from
// VELTRA_SECRET_<that name in upper case>): a secret that several schools share would let one school sign
// another's events. Razorpay's event is known by the ids in its signed body, never by a header. The event is applied through the desktop's own payment service, as a service subject
// that acts for that one school only (`AccessSubject::kPaymentWebhookRole`): the transaction completed,
// collected into its ledger with the receipt and the event's record in one commit, then the journal entry,
// the audit entries and the parents' notice, as at the desk. A refund's later word ("refund.processed",
// "refund.failed", "charge.refund.updated") settles a refund under way, releases it, or, for one taken back
// before, puts the money back on the paid side.
// The answer is 200 only once that commit stands ({"applied": true}), or for an event that changes nothing
// (a repeat of an event: {"duplicate": true}; another kind of event or an order of no transaction of the
// school: {"ignored": reason}); otherwise an error status, so that the gateway delivers it again.
bool isWebhookCall(const QString &path);
// The name of a school's webhook secret: "payment_webhook_" and the school id written so that no two ids
// (which differ in case, "_" or "-" alone included) share a name.
QString webhookSecretName(const QString &schoolId);
// The largest webhook body taken (the gateways' events are a few kilobytes).
inline constexpr qint64 kMaxWebhookBodyBytes = 256 * 1024;
QCoro::Task<Reply> webhookCall(ServerResources resources, BackendServer::Incoming request);

} // namespace veltra::server
