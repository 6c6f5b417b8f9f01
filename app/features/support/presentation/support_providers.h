#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_notifier_provider.h"
#include "features/support/domain/support_repository.h"

#include <memory>

namespace veltra::support {

// The support team's ticket mailbox (the deployment's VELTRA_SUPPORT_INBOX); empty when not configured.
extern const providers::Provider<QString> supportMailboxProvider;
extern const providers::Provider<std::shared_ptr<SupportRepository>> supportRepositoryProvider;

class TicketQueryParamsNotifier : public providers::StateNotifier<TicketQueryParams>
{
public:
    TicketQueryParamsNotifier()
        : StateNotifier(TicketQueryParams {})
    {
    }
    void update(TicketQueryParams params) { setState(std::move(params)); }
};

extern const providers::StateNotifierProvider<TicketQueryParamsNotifier, TicketQueryParams> ticketQueryParamsProvider;
// The school's tickets (a failure is the error state).
extern const providers::FutureProvider<QList<SupportTicket>> ticketListProvider;
// The school's questions (a failure is the error state).
extern const providers::FutureProvider<QList<FaqItem>> faqListProvider;

} // namespace veltra::support
