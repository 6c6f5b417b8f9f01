#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltra::support {

struct SupportTicket
{
    QString id;
    QString title;
    QString description;
    QString status;
    QString priority;
    QDateTime createdAt;

    bool operator==(const SupportTicket &) const = default;
};

struct FaqItem
{
    QString id;
    QString question;
    QString answer;
    QString category;

    bool operator==(const FaqItem &) const = default;
};

// The stored forms. Every key is a required text; reading throws std::invalid_argument otherwise (a
// ticket's "createdAt" must also be a date-time).
struct SupportTicketDto
{
    QString id;
    QString title;
    QString description;
    QString status;
    QString priority;
    QString createdAt;

    static SupportTicketDto fromJson(const Json &json);
    Json toJson() const;
    SupportTicket toDomain() const;
};

struct FaqItemDto
{
    QString id;
    QString question;
    QString answer;
    QString category;

    static FaqItemDto fromJson(const Json &json);
    Json toJson() const;
    FaqItem toDomain() const;
};

// What the ticket list asks for; the repository returns every ticket of the school whatever it holds.
struct TicketQueryParams
{
    std::optional<QString> status;
    std::optional<QString> priority;
    int offset = 0;
    int limit = 20;

    bool operator==(const TicketQueryParams &) const = default;
};

inline const QString kSupportMailboxMissing = QStringLiteral("Support mailbox not configured");

// The ticket card's lines.
QString ticketTitleLine(const SupportTicket &ticket);
QString ticketSubtitle(const SupportTicket &ticket, const QString &mailbox);

} // namespace veltra::support
