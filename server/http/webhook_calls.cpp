#include "http/webhook_calls.h"

#include "http/log_budget.h"

#include "core/enterprise/audit_logger.h"
#include "core/services/communication/communication_config.h"
#include "features/accounting/data/accounting_posting_service.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/payments/data/payment_service.h"
#include "store/pg_document_store.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/document_wire.h"

#include <QDebug>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace veltra::server {

using namespace veltra::platform;

namespace {

const QString kWebhookPrefix = QStringLiteral("/v1/webhooks/");

// Anyone may post to a webhook's address: what its refusals write to the log is limited.
LogBudget &webhookWarnings()
{
    static LogBudget budget(10, std::chrono::minutes(1));
    return budget;
}

// Writes the warning when the budget allows, with the number left out before it.
void webhookWarning(const QString &line)
{
    qint64 skipped = 0;
    if (webhookWarnings().take(&skipped)) {
        qWarning().noquote() << (skipped > 0 ? line + QStringLiteral(" (%1 earlier webhook warnings not logged)").arg(skipped)
                                             : line);
    }
}

Reply webhookRefusal(int status, const char *code, const QString &message)
{
    return Reply {status, wire::errorToJson(PlatformError {QString::fromLatin1(code), message})};
}

// The subject the webhooks of one school act as: no account, a role that no profile can name.
AccessSubject webhookSubject(const QString &schoolId)
{
    AccessSubject subject;
    subject.uid = QStringLiteral("payment-webhooks");
    subject.hasProfile = true;
    subject.role = QString::fromLatin1(AccessSubject::kPaymentWebhookRole);
    subject.schoolId = schoolId;
    subject.approved = true;
    subject.approvalStatus = QStringLiteral("approved");
    return subject;
}

} // namespace

bool isWebhookCall(const QString &path)
{
    return path.startsWith(kWebhookPrefix);
}

// The secret name a school's webhooks are signed with on the server: the one its gateway settings name.
QString webhookSecretName(const QString &schoolId)
{
    return payment::PaymentGatewayConfig::webhookSecretRefFor(schoolId).mid(QStringLiteral("secrets/").size());
}

QCoro::Task<Reply> webhookCall(ServerResources resources, BackendServer::Incoming request)
{
    const QStringList parts = request.path.mid(kWebhookPrefix.size()).split(QLatin1Char('/'));
    static const QRegularExpression schoolPattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    const payment::PaymentProviderType provider = parts.size() == 2 ? payment::providerFromName(parts[0])
                                                                    : payment::PaymentProviderType::other;
    if ((provider != payment::PaymentProviderType::razorpay && provider != payment::PaymentProviderType::stripe)
        || !schoolPattern.match(parts[1]).hasMatch()) {
        co_return webhookRefusal(404, "not-found", QStringLiteral("No such webhook"));
    }
    if (request.method != "POST") {
        co_return webhookRefusal(405, "invalid-argument", QStringLiteral("A webhook is a POST"));
    }
    if (request.body.size() > kMaxWebhookBodyBytes) {
        co_return webhookRefusal(413, "payload-too-large",
                                 QStringLiteral("A webhook is at most %1 bytes").arg(kMaxWebhookBodyBytes));
    }
    const QString schoolId = parts[1];

    const auto access = AccessControl::forService(webhookSubject(schoolId));
    const auto documents = std::make_shared<AuthorizedDocumentStore>(resources.documents, access);
    fees::FeeActor actor;
    actor.uid = QStringLiteral("payment-webhooks");
    actor.role = QString::fromLatin1(AccessSubject::kPaymentWebhookRole);
    actor.schoolId = schoolId;
    actor.canView = true;
    actor.canCollect = true;
    // It settles the refunds the gateway reports done and undoes those it reports failed afterwards.
    actor.canManage = true;
    const fees::FeeActorResolver actorOf = [actor] { return std::optional<fees::FeeActor>(actor); };
    // The same audit entries as at the desk, under the service's own name and role.
    const auto audit = std::make_shared<enterprise::AuditLogger>(documents, enterprise::AuditLogger::fixedSubject(webhookSubject(schoolId)));

    accounting::AccountingPostingService::Collaborators posting;
    posting.documents = [documents] { return std::static_pointer_cast<DocumentStore>(documents); };
    fees::FeeCollectionService::Collaborators collecting;
    collecting.documents = documents;
    collecting.ledger = std::make_shared<accounting::AccountingPostingService>(std::move(posting));
    collecting.actor = actorOf;
    collecting.audit = audit;

    payment::PaymentService::Collaborators paying;
    paying.documents = documents;
    paying.collection = std::make_shared<fees::FeeCollectionService>(std::move(collecting));
    paying.actor = actorOf;
    paying.audit = audit;
    paying.production = true;
    // Only the school's own webhook secret; the gateways themselves are never called from here.
    const QString secretName = webhookSecretName(schoolId);
    paying.configure = [secretName, schoolId](const Json &config) {
        payment::ConfiguredGateways configured;
        const QString reference = json::getString(config, "webhookSecretRef");
        if (reference != QStringLiteral("secrets/") + secretName) {
            webhookWarning(QStringLiteral("[Webhooks] %1: the settings' webhook secret must be secrets/%2")
                               .arg(schoolId, secretName));
            return configured;
        }
        configured.webhookSecret = communication::resolveSecretReference(reference, nullptr).value_or(QString()).toUtf8();
        if (configured.webhookSecret.isEmpty()) {
            webhookWarning(QStringLiteral("[Webhooks] %1: VELTRA_SECRET_%2 is not set on the server")
                               .arg(schoolId, secretName.toUpper()));
        }
        return configured;
    };
    payment::PaymentService service(std::move(paying));
    auto applied = co_await service.handleWebhook(provider, request.headers, request.body);
    if (applied) {
        co_return Reply {200, {{"applied", true}}};
    }
    const QString message = applied.error().message();
    if (message.startsWith(QLatin1String("already-exists:"))) {
        co_return Reply {200, {{"duplicate", true}}};
    }
    if (applied.error().is<NotFoundFailure>()) {
        co_return Reply {200, {{"ignored", message.toStdString()}}};
    }
    if (message == QLatin1String(payment::PaymentService::kWebhookSignatureRefused)) {
        co_return webhookRefusal(401, "unauthenticated", QStringLiteral("The webhook's signature does not match"));
    }
    webhookWarning(QStringLiteral("[Webhooks] %1 %2 not applied: %3").arg(schoolId, parts[0], message));
    co_return webhookRefusal(500, "unavailable", QStringLiteral("The event was not applied; deliver it again"));
}

} // namespace veltra::server
