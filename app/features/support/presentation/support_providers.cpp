/*
 * Wires the support feature together: the session and the deployment settings feed the repository,
 * and the repository feeds the ticket and FAQ lists that the screens listen to. The list providers
 * await a Result and unwrap it, so a failure travels as an exception and ends up as the provider's
 * error state.
 */
#include "features/support/presentation/support_providers.h"

#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/support/data/support_repository_impl.h"
#include "veltra/foundation/deployment_settings.h"

namespace veltra::support {

using providers::Ref;

const providers::Provider<QString> supportMailboxProvider {
    "supportMailboxProvider", [](Ref &) { return DeploymentSettings::supportInbox(); }};

const providers::Provider<std::shared_ptr<SupportRepository>> supportRepositoryProvider {
    "supportRepositoryProvider", [](Ref &ref) -> std::shared_ptr<SupportRepository> {
        // With nobody signed in the viewer keeps its defaults: empty ids and seesAll false, the
        // narrowest view.
        SupportViewer viewer;
        // Held in a local so that the state outlives the user pointer taken from it below.
        const auth::AuthState state = ref.watch(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull()) {
            viewer.uid = user->uid;
            viewer.schoolId = user->schoolId.value_or(QString());
            viewer.seesAll = user->hasAdminAccess();
        }
        return std::make_shared<SupportRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                       QStringLiteral("support_tickets"), QStringLiteral("faqs"),
                                                       viewer, ref.watch(supportMailboxProvider));
    }};

const providers::StateNotifierProvider<TicketQueryParamsNotifier, TicketQueryParams> ticketQueryParamsProvider
    = providers::StateNotifierProvider<TicketQueryParamsNotifier, TicketQueryParams>::autoDispose(
        "ticketQueryParamsProvider", [](Ref &) { return std::make_unique<TicketQueryParamsNotifier>(); });

const providers::FutureProvider<QList<SupportTicket>> ticketListProvider
    = providers::FutureProvider<QList<SupportTicket>>::autoDispose(
        "ticketListProvider", [](Ref ref) -> QCoro::Task<QList<SupportTicket>> {
            const TicketQueryParams params = ref.watch(ticketQueryParamsProvider);
            // The local shared_ptr keeps this repository alive while getTickets() is suspended.
            const auto repository = ref.watch(supportRepositoryProvider);
            co_return providers::valueOrThrow(co_await repository->getTickets(params));
        });

const providers::FutureProvider<QList<FaqItem>> faqListProvider
    = providers::FutureProvider<QList<FaqItem>>::autoDispose(
        "faqListProvider", [](Ref ref) -> QCoro::Task<QList<FaqItem>> {
            // Same pattern as the ticket list, but without query parameters, so changing the
            // ticket query does not touch the questions.
            const auto repository = ref.watch(supportRepositoryProvider);
            co_return providers::valueOrThrow(co_await repository->getFaqs());
        });

} // namespace veltra::support
