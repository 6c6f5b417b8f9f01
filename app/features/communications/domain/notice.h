#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace veltra::communications {

// A notice document that cannot be read: a required key missing or a value of the wrong kind.
class NoticeFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One entry of a school's notice board (collection "notices").
struct Notice
{
    QString id;
    QString title;
    QString content;
    QDateTime date;
    QString priority;
    QString audience;
    QString type = QStringLiteral("Notice");
    QStringList attachments;
    QStringList readReceipts;

    // "Notice(id: ..., title: ..., ...)".
    QString toString() const;
    bool operator==(const Notice &) const = default;
};

// The transfer form of a notice and its JSON mapping.
struct NoticeDto
{
    QString id;
    QString title;
    QString content;
    QDateTime date;
    QString priority;
    QString audience;
    QString type = QStringLiteral("Notice");
    QStringList attachments;
    QStringList readReceipts;

    // "id", "title", "content", "date" (ISO text), "priority" and "audience" are required texts; "type" (absent
    // or null: "Notice"), "attachments" and "readReceipts" (absent: empty; every element a text) are
    // optional. Throws NoticeFormatError otherwise.
    static NoticeDto fromJson(const Json &json);
    Json toJson() const;
    static NoticeDto fromDomain(const Notice &notice);
    Notice toDomain() const;
    QString toString() const;
    bool operator==(const NoticeDto &) const = default;
};

// The notice list's parameters; only `type` narrows the list.
struct CommunicationQueryParams
{
    std::optional<QString> searchQuery;
    std::optional<QString> type;
    std::optional<QString> priority;
    std::optional<QString> audience;
    int offset = 0;
    int limit = 20;

    QString toString() const;
    bool operator==(const CommunicationQueryParams &) const = default;
};

} // namespace veltra::communications
