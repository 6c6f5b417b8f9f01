#include "features/support/domain/support_models.h"

#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::support {

namespace {

QString supportRequired(const Json &json, const char *key)
{
    // On a JSON value that is not an object, find() yields end(), so it is reported as a missing
    // key. An empty string is accepted, since only presence and type are tested.
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        throw std::invalid_argument(std::string("missing or invalid required text \"") + key + "\"");
    }
    return QString::fromStdString(it->get<std::string>());
}

Json supportText(const QString &text)
{
    return Json(text.toStdString());
}

} // namespace

SupportTicketDto SupportTicketDto::fromJson(const Json &json)
{
    SupportTicketDto dto;
    dto.id = supportRequired(json, "id");
    dto.title = supportRequired(json, "title");
    dto.description = supportRequired(json, "description");
    dto.status = supportRequired(json, "status");
    dto.priority = supportRequired(json, "priority");
    dto.createdAt = supportRequired(json, "createdAt");
    if (!Timestamp::parseIso(dto.createdAt)) {
        throw std::invalid_argument("\"createdAt\" is not a date-time");
    }
    return dto;
}

Json SupportTicketDto::toJson() const
{
    return Json {{"id", supportText(id)},           {"title", supportText(title)},
                 {"description", supportText(description)}, {"status", supportText(status)},
                 {"priority", supportText(priority)}, {"createdAt", supportText(createdAt)}};
}

SupportTicket SupportTicketDto::toDomain() const
{
    // fromJson() has already proved that the text parses, but a DTO filled in by hand may hold
    // anything; such a ticket gets a null QDateTime instead of an exception.
    const auto at = Timestamp::parseIso(createdAt);
    return SupportTicket {id, title, description, status, priority, at ? at->toDateTime() : QDateTime()};
}

FaqItemDto FaqItemDto::fromJson(const Json &json)
{
    // Braced initialisation runs left to right, so the values must stay in the field order of
    // FaqItemDto, and the first bad key in that order is the one named in the exception.
    return FaqItemDto {supportRequired(json, "id"), supportRequired(json, "question"), supportRequired(json, "answer"),
                       supportRequired(json, "category")};
}

Json FaqItemDto::toJson() const
{
    return Json {{"id", supportText(id)},
                 {"question", supportText(question)},
                 {"answer", supportText(answer)},
                 {"category", supportText(category)}};
}

FaqItem FaqItemDto::toDomain() const
{
    return FaqItem {id, question, answer, category};
}

QString ticketTitleLine(const SupportTicket &ticket)
{
    return QStringLiteral("Problem: ") + ticket.title;
}

QString ticketSubtitle(const SupportTicket &ticket, const QString &mailbox)
{
    // Three lines, for example "Details: No sound", "To Email: " with the mailbox, and "Status:
    // Open | Priority: High | Created: 2024-03-05". A null creation time leaves the text after
    // "Created: " empty.
    return QStringLiteral("Details: ") + ticket.description + QLatin1Char('\n') + QStringLiteral("To Email: ") + mailbox
        + QLatin1Char('\n') + QStringLiteral("Status: ") + ticket.status + QStringLiteral(" | Priority: ")
        + ticket.priority + QStringLiteral(" | Created: ") + ticket.createdAt.toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace veltra::support
