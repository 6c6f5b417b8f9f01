#pragma once

#include "features/support/domain/support_models.h"
#include "veltra/foundation/failure.h"

#include <QList>

#include <qcoro/qcorotask.h>

namespace veltra::support {

class SupportRepository
{
public:
    virtual ~SupportRepository() = default;

    // The school's tickets (the caller's own unless they administer the school); none without a school.
    virtual QCoro::Task<Result<QList<SupportTicket>>> getTickets(TicketQueryParams params) = 0;
    // Writes the ticket with a generated id and its e-mail to the support mailbox, together.
    virtual QCoro::Task<Result<SupportTicket>> createTicket(SupportTicket ticket) = 0;
    // The school's questions; none without a school.
    virtual QCoro::Task<Result<QList<FaqItem>>> getFaqs() = 0;
};

} // namespace veltra::support
