/*
 * Builds the payment service for the signed-in user out of other providers: the document store,
 * the fee collection service, the gateway preferences and the audit logger. The actor is resolved
 * from the watched session and school, so it belongs to the instance built here. The gateways are
 * made later, through a callback that turns a configuration into gateway objects.
 */
#include "features/payments/presentation/payment_providers.h"

#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/services/communication/communication_providers.h"
#include "features/payments/data/payment_service.h"
#include "core/session/auth_providers.h"
#include "features/fees/presentation/fee_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/app_environment_config.h"

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QNetworkAccessManager>

namespace veltra::payment {

const providers::Provider<std::shared_ptr<PaymentService>> paymentServiceProvider {
    "paymentServiceProvider", [](providers::Ref &ref) -> std::shared_ptr<PaymentService> {
        const auto actor = fees::resolveFeeActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        PaymentService::Collaborators c;
        c.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        c.collection = ref.watch(fees::feeCollectionServiceProvider);
        const auto preferences = ref.watch(communication::communicationSecretsPreferencesProvider);
        // The school's own settings ("payment_config"), read before each use: a save takes effect at the
        // next order.
        auto network = std::make_shared<QNetworkAccessManager>();
        // Captures the preferences and the network manager by value, so gateways made from
        // different configurations share one manager.
        c.configure = [preferences, network](const Json &config) { return configuredGateways(config, preferences.get(), network); };
        c.actor = [actor] { return actor; };
        c.production = AppEnvironmentConfig::isProduction();
        // Reading the audit logger may throw; the service is then still built, without one, and
        // the reason goes to the log.
        try {
            c.audit = ref.watch(enterprise::auditLoggerProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("Payments: no audit logger: ") + QString::fromUtf8(error.what());
        }
        return std::make_shared<PaymentService>(std::move(c));
    }};

} // namespace veltra::payment
