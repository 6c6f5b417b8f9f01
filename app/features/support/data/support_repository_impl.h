/*
 * Declares the document-store implementation of the support repository. The viewer is fixed at
 * construction and has no setter, so another user or school needs a new instance.
 */
#pragma once

#include "features/support/domain/support_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::support {

struct SupportViewer
{
    // Empty for a signed-out user or one without a school.
    QString schoolId;
    QString uid;
    // The school's administrators read every ticket; others their own.
    bool seesAll = false;
};

class SupportRepositoryImpl : public SupportRepository
{
public:
    // Tickets collection comes before the FAQ one; both are plain strings, so swapping them still
    // compiles.
    SupportRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString ticketsCollection,
                          QString faqsCollection, SupportViewer viewer, QString mailbox);

    QCoro::Task<Result<QList<SupportTicket>>> getTickets(TicketQueryParams params) override;
    QCoro::Task<Result<SupportTicket>> createTicket(SupportTicket ticket) override;
    QCoro::Task<Result<QList<FaqItem>>> getFaqs() override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_tickets;
    QString m_faqs;
    SupportViewer m_viewer;
    QString m_mailbox;
};

} // namespace veltra::support
