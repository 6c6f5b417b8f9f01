/*
 * Converts notices between the domain form, the transfer form and JSON, and renders them and the
 * query parameters as text. NoticeDto::fromJson checks the keys one after another and throws at
 * the first that does not fit, so a caller gets a complete DTO or none. What toJson writes can be
 * read back by fromJson as long as the date is valid, since both use the same ISO format and the
 * lists are written as arrays even when empty.
 */
#include "features/communications/domain/notice.h"

#include <nlohmann/json.hpp>

namespace veltra::communications {

namespace {

// A null value is rejected like a missing key, while an empty text is accepted.
QString noticeRequiredText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        throw NoticeFormatError(std::string("Notice field \"") + key + "\" is missing or not a text");
    }
    return QString::fromStdString(it->get<std::string>());
}

// Only an absent key gives the empty list. A null is not an array and throws, unlike a null
// "type", which falls back to its default.
QStringList noticeTextList(const Json &json, const char *key)
{
    QStringList list;
    const auto it = json.find(key);
    if (it == json.end()) {
        return list;
    }
    if (!it->is_array()) {
        throw NoticeFormatError(std::string("Notice field \"") + key + "\" is not a list");
    }
    for (const Json &element : *it) {
        if (!element.is_string()) {
            throw NoticeFormatError(std::string("Notice field \"") + key + "\" holds a value that is not a text");
        }
        list.append(QString::fromStdString(element.get<std::string>()));
    }
    return list;
}

Json noticeListJson(const QStringList &list)
{
    // Starting from an array matters for an empty list: a default Json would stay null, and
    // noticeTextList would refuse it when read back.
    Json array = Json::array();
    for (const QString &entry : list) {
        array.push_back(entry.toStdString());
    }
    return array;
}

// The shared text of Notice and NoticeDto, which differ only in the name put in front. Entries are
// joined without quotes, so attachments a and b print as "attachments: [a, b]"; the result is for
// reading, not for parsing.
QString noticeFields(const QString &name, const QString &id, const QString &title, const QString &content,
                     const QDateTime &date, const QString &priority, const QString &audience, const QString &type,
                     const QStringList &attachments, const QStringList &readReceipts)
{
    return name + QStringLiteral("(id: ") + id + QStringLiteral(", title: ") + title + QStringLiteral(", content: ")
        + content + QStringLiteral(", date: ") + date.toString(Qt::ISODateWithMs) + QStringLiteral(", priority: ")
        + priority + QStringLiteral(", audience: ") + audience + QStringLiteral(", type: ") + type
        + QStringLiteral(", attachments: [") + attachments.join(QStringLiteral(", ")) + QStringLiteral("], readReceipts: [")
        + readReceipts.join(QStringLiteral(", ")) + QStringLiteral("])");
}

// Keeps an absent filter, shown as null, distinct from one that is set but empty.
QString noticeOptional(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

} // namespace

QString Notice::toString() const
{
    return noticeFields(QStringLiteral("Notice"), id, title, content, date, priority, audience, type, attachments,
                        readReceipts);
}

NoticeDto NoticeDto::fromJson(const Json &json)
{
    if (!json.is_object()) {
        throw NoticeFormatError("A notice is not a map");
    }
    NoticeDto dto;
    dto.id = noticeRequiredText(json, "id");
    dto.title = noticeRequiredText(json, "title");
    dto.content = noticeRequiredText(json, "content");
    const QString dateText = noticeRequiredText(json, "date");
    // fromString does not throw on bad text but returns an invalid date, so validity is checked
    // separately. The text is kept in a variable so that the error can quote it.
    dto.date = QDateTime::fromString(dateText, Qt::ISODateWithMs);
    if (!dto.date.isValid()) {
        throw NoticeFormatError("Notice field \"date\" is not a date: " + dateText.toStdString());
    }
    dto.priority = noticeRequiredText(json, "priority");
    dto.audience = noticeRequiredText(json, "audience");
    const auto type = json.find("type");
    // When the key is absent or null the member keeps its initial value "Notice"; an empty text is
    // stored as it is.
    if (type != json.end() && !type->is_null()) {
        if (!type->is_string()) {
            throw NoticeFormatError("Notice field \"type\" is not a text");
        }
        dto.type = QString::fromStdString(type->get<std::string>());
    }
    dto.attachments = noticeTextList(json, "attachments");
    dto.readReceipts = noticeTextList(json, "readReceipts");
    return dto;
}

Json NoticeDto::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["title"] = title.toStdString();
    json["content"] = content.toStdString();
    json["date"] = date.toString(Qt::ISODateWithMs).toStdString();
    json["priority"] = priority.toStdString();
    json["audience"] = audience.toStdString();
    json["type"] = type.toStdString();
    json["attachments"] = noticeListJson(attachments);
    json["readReceipts"] = noticeListJson(readReceipts);
    return json;
}

NoticeDto NoticeDto::fromDomain(const Notice &notice)
{
    // The values are matched to the members by position. Most of them are QString, so reordering
    // the members of either struct would still compile and put texts in the wrong fields.
    return NoticeDto {notice.id,     notice.title, notice.content,     notice.date,        notice.priority,
                      notice.audience, notice.type, notice.attachments, notice.readReceipts};
}

Notice NoticeDto::toDomain() const
{
    // Relies on the same member order as fromDomain. A new member has to be added to both lists,
    // since one left off the end silently takes its default.
    return Notice {id, title, content, date, priority, audience, type, attachments, readReceipts};
}

QString NoticeDto::toString() const
{
    return noticeFields(QStringLiteral("NoticeDto"), id, title, content, date, priority, audience, type, attachments,
                        readReceipts);
}

QString CommunicationQueryParams::toString() const
{
    return QStringLiteral("CommunicationQueryParams(searchQuery: ") + noticeOptional(searchQuery)
        + QStringLiteral(", type: ") + noticeOptional(type) + QStringLiteral(", priority: ") + noticeOptional(priority)
        + QStringLiteral(", audience: ") + noticeOptional(audience) + QStringLiteral(", offset: ")
        + QString::number(offset) + QStringLiteral(", limit: ") + QString::number(limit) + QLatin1Char(')');
}

} // namespace veltra::communications
