/*
 * Reads a school's support tickets and FAQs from the document store, and files new tickets
 * together with the mail that announces them. The viewer given at construction sets the scope of
 * each call: its school for all of them, and its uid for tickets unless it sees all. Each method
 * copies the members it needs before its first co_await, so the rest of the coroutine does not
 * depend on this object still existing. Store errors and exceptions both come back as a
 * ServerFailure, so callers check the Result and need no try block.
 */
#include "features/support/data/support_repository_impl.h"

#include "core/services/communication/mail_outbox.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace veltra::support {

namespace {

// QString has no direct conversion to Json. toStdString gives UTF-8, the encoding nlohmann::json
// expects for its strings.
Json supportDocText(const QString &text)
{
    return Json(text.toStdString());
}

} // namespace

SupportRepositoryImpl::SupportRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents,
                                             QString ticketsCollection, QString faqsCollection, SupportViewer viewer,
                                             QString mailbox)
    : m_documents(std::move(documents))
    , m_tickets(std::move(ticketsCollection))
    , m_faqs(std::move(faqsCollection))
    , m_viewer(std::move(viewer))
    , m_mailbox(std::move(mailbox))
{
}

QCoro::Task<Result<QList<SupportTicket>>> SupportRepositoryImpl::getTickets(TicketQueryParams)
{
    const auto documents = m_documents;
    const SupportViewer viewer = m_viewer;
    const QString collection = m_tickets;
    // No school means nothing to show, not an error: the caller gets an empty list and no query is
    // sent.
    if (viewer.schoolId.isEmpty()) {
        co_return QList<SupportTicket> {};
    }
    try {
        platform::Query query = platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"),
                                                                         supportDocText(viewer.schoolId));
        // The filters add up: a viewer who sees all gets the whole school's tickets, another
        // viewer only those in that school with their own uid.
        if (!viewer.seesAll) {
            query = query.whereEqualTo(QStringLiteral("userId"), supportDocText(viewer.uid));
        }
        auto snapshot = co_await documents->runQuery(query);
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        QList<SupportTicket> tickets;
        for (const auto &document : snapshot->docs) {
            Json data = document.data;
            // The document's id lives outside its data, so it is put in for the DTO and replaces
            // an "id" field stored there.
            data["id"] = document.id.toStdString();
            // A value that reads as a timestamp is turned into ISO text in local time before the
            // DTO sees it. Other values, such as text, pass through unchanged, and a missing field
            // stays missing.
            if (const auto it = data.find("createdAt"); it != data.end()) {
                if (const auto stamp = platform::cloud::asTimestamp(*it)) {
                    *it = stamp->toLocalIso().toStdString();
                }
            }
            tickets.append(SupportTicketDto::fromJson(data).toDomain());
        }
        co_return tickets;
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

// Returns the caller's ticket with only its id filled in. The creation time is set by the server
// and is not copied back, so read the ticket again to get it.
QCoro::Task<Result<SupportTicket>> SupportRepositoryImpl::createTicket(SupportTicket ticket)
{
    const auto documents = m_documents;
    const SupportViewer viewer = m_viewer;
    const QString mailbox = m_mailbox.trimmed();
    const QString collection = m_tickets;
    if (viewer.schoolId.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("No school selected")));
    }
    // The mailbox is checked before anything is written, so no ticket is stored that could not be
    // mailed. A mailbox of spaces was trimmed above and counts as missing.
    if (mailbox.isEmpty()) {
        co_return fail(ServerFailure(kSupportMailboxMissing));
    }
    try {
        // The path is drawn before the write because the id must already appear in the mail's
        // subject, text and ticketId.
        const QString path = documents->newDocumentPath(collection);
        ticket.id = platform::documentpath::documentId(path);
        // Title and description are each stored under two keys, title with problem and description
        // with details. Keep each pair equal when changing this document.
        const Json document {{"title", supportDocText(ticket.title)},
                             {"description", supportDocText(ticket.description)},
                             {"problem", supportDocText(ticket.title)},
                             {"details", supportDocText(ticket.description)},
                             {"toEmail", supportDocText(mailbox)},
                             {"status", supportDocText(ticket.status)},
                             {"priority", supportDocText(ticket.priority)},
                             {"createdAt", platform::cloud::serverTimestamp()},
                             {"schoolId", supportDocText(viewer.schoolId)},
                             {"userId", supportDocText(viewer.uid)}};
        // Priority "high", id "abc" and title "Login" give "[high] Veltra Support Ticket abc —
        // Login".
        const QString subject = QStringLiteral("[") + ticket.priority + QStringLiteral("] Veltra Support Ticket ")
            + ticket.id + QStringLiteral(" \u2014 ") + ticket.title;
        const QString text = QStringLiteral("Ticket: ") + ticket.id + QStringLiteral("\nSchool: ") + viewer.schoolId
            + QStringLiteral("\nPriority: ") + ticket.priority + QStringLiteral("\nStatus: ") + ticket.status
            + QStringLiteral("\n\nProblem: ") + ticket.title + QStringLiteral("\n\nDetails:\n") + ticket.description
            + QLatin1Char('\n');
        // Json::array makes "to" a list even with a single address; plain braces around one string
        // could be read as the string itself.
        Json mail {{"to", Json::array({mailbox.toStdString()})},
                   {"message", {{"subject", supportDocText(subject)}, {"text", supportDocText(text)}}},
                   {"createdAt", platform::cloud::serverTimestamp()},
                   {"ticketId", supportDocText(ticket.id)},
                   {"schoolId", supportDocText(viewer.schoolId)},
                   {"type", "support_ticket"},
                   {"fromUserId", supportDocText(viewer.uid)},
                   {"delivery", communication::MailOutbox::pendingDelivery()}};
        // Ticket and mail go into one batch and are committed together, so neither is stored
        // without the other.
        platform::WriteBatch batch;
        batch.set(path, document);
        batch.set(documents->newDocumentPath(QString::fromLatin1(communication::MailOutbox::kCollection)), mail);
        auto committed = co_await documents->commit(std::move(batch));
        if (!committed) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
        co_return ticket;
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

// FAQs belong to the school, so the viewer's uid and seesAll play no part here. As with tickets,
// no school gives an empty list.
QCoro::Task<Result<QList<FaqItem>>> SupportRepositoryImpl::getFaqs()
{
    const auto documents = m_documents;
    const SupportViewer viewer = m_viewer;
    const QString collection = m_faqs;
    if (viewer.schoolId.isEmpty()) {
        co_return QList<FaqItem> {};
    }
    try {
        auto snapshot = co_await documents->runQuery(
            platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), supportDocText(viewer.schoolId)));
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        QList<FaqItem> faqs;
        // An exception while converting one entry ends the loop and fails the whole call: a
        // partial list is not returned.
        for (const auto &document : snapshot->docs) {
            Json data = document.data;
            data["id"] = document.id.toStdString();
            faqs.append(FaqItemDto::fromJson(data).toDomain());
        }
        co_return faqs;
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

} // namespace veltra::support
