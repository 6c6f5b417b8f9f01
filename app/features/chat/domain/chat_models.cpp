/*
 * Turns chat rooms and messages into JSON and back, and works out the text a room list shows.
 * Writing fills in each key, with null for an unset optional value. Reading goes through small
 * helpers that throw std::invalid_argument naming the key, so a bad document stops at its first
 * bad field. Cloud documents are meant to pass through chatDocumentJson first, because fromJson
 * takes times as text and needs the id inside the object. Nothing here keeps state between calls.
 */
#include "features/chat/domain/chat_models.h"

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::chat {

namespace {

// Parentheses matter here: with nlohmann::json, braces around a single value can build a
// one-element array instead of a string.
Json chatText(const QString &text)
{
    return Json(text.toStdString());
}

Json chatOptionalText(const std::optional<QString> &text)
{
    return text ? chatText(*text) : Json();
}

QString chatIso(const QDateTime &time)
{
    return Timestamp::fromDateTime(time).toLocalIso();
}

// Null counts as missing. find() on a value that is not an object gives end(), so an array passed
// to fromJson also ends in this exception. The returned reference points into json, which must
// outlive it.
const Json &chatRequired(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        throw std::invalid_argument(std::string("missing required key \"") + key + "\"");
    }
    return *it;
}

QString chatRequiredText(const Json &json, const char *key)
{
    const Json &value = chatRequired(json, key);
    if (!value.is_string()) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    }
    return QString::fromStdString(value.get<std::string>());
}

// A missing key and a null both give nullopt, while "" stays a set, empty text. A value of another
// type throws rather than being dropped.
std::optional<QString> chatOptionalTextOf(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    }
    return QString::fromStdString(it->get<std::string>());
}

// The key serves the error text alone; the caller has already looked the value up.
QDateTime chatParseTime(const Json &value, const char *key)
{
    if (!value.is_string()) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not a date-time text");
    }
    const auto parsed = Timestamp::parseIso(QString::fromStdString(value.get<std::string>()));
    if (!parsed) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not a date-time");
    }
    return parsed->toDateTime();
}

} // namespace

Json ChatRoom::toJson() const
{
    Json ids = Json::array();
    for (const QString &id : participantIds) {
        ids.push_back(id.toStdString());
    }
    return Json {{"id", chatText(id)},
                 {"participantIds", ids},
                 {"type", chatText(type)},
                 {"name", chatOptionalText(name)},
                 {"lastMessageId", chatOptionalText(lastMessageId)},
                 {"lastMessageText", chatOptionalText(lastMessageText)},
                 {"lastMessageTime", lastMessageTime ? chatText(chatIso(*lastMessageTime)) : Json()}};
}

// Participants keep their order and any duplicates, and an empty list is accepted. A null written
// by toJson for an unset field reads back as unset.
ChatRoom ChatRoom::fromJson(const Json &json)
{
    ChatRoom room;
    room.id = chatRequiredText(json, "id");
    const Json &ids = chatRequired(json, "participantIds");
    if (!ids.is_array()) {
        throw std::invalid_argument("\"participantIds\" is not a list");
    }
    for (const Json &id : ids) {
        if (!id.is_string()) {
            throw std::invalid_argument("\"participantIds\" holds a value that is not a text");
        }
        room.participantIds << QString::fromStdString(id.get<std::string>());
    }
    room.type = chatRequiredText(json, "type");
    room.name = chatOptionalTextOf(json, "name");
    room.lastMessageId = chatOptionalTextOf(json, "lastMessageId");
    room.lastMessageText = chatOptionalTextOf(json, "lastMessageText");
    if (const auto it = json.find("lastMessageTime"); it != json.end() && !it->is_null()) {
        room.lastMessageTime = chatParseTime(*it, "lastMessageTime");
    }
    return room;
}

Json ChatMessage::toJson() const
{
    return Json {{"id", chatText(id)},
                 {"roomId", chatText(roomId)},
                 {"senderId", chatText(senderId)},
                 {"text", chatText(text)},
                 {"timestamp", chatText(chatIso(timestamp))},
                 {"isRead", isRead}};
}

ChatMessage ChatMessage::fromJson(const Json &json)
{
    ChatMessage message;
    message.id = chatRequiredText(json, "id");
    message.roomId = chatRequiredText(json, "roomId");
    message.senderId = chatRequiredText(json, "senderId");
    message.text = chatRequiredText(json, "text");
    message.timestamp = chatParseTime(chatRequired(json, "timestamp"), "timestamp");
    // A missing or null flag leaves the default of false, so the message counts as unread.
    if (const auto it = json.find("isRead"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean()) {
            throw std::invalid_argument("\"isRead\" is not a boolean");
        }
        message.isRead = it->get<bool>();
    }
    return message;
}

// Both argument orders give one id: ("u2", "u1") and ("u1", "u2") both become "dm_u1_u2". The
// comparison goes by character code, not locale, so the result is equal on all devices. The
// two-argument arg() fills both places in one pass, so a "%2" inside an id is left alone.
QString directRoomId(const QString &userA, const QString &userB)
{
    return userA < userB ? QStringLiteral("dm_%1_%2").arg(userA, userB) : QStringLiteral("dm_%1_%2").arg(userB, userA);
}

Json chatDocumentJson(const QString &documentId, const Json &data)
{
    // Data that is not an object becomes one holding just the id, which fromJson then refuses at
    // the next required key. An "id" field inside the data is overwritten.
    Json json = data.is_object() ? data : Json::object();
    json["id"] = documentId.toStdString();
    for (const char *key : {"lastMessageTime", "timestamp"}) {
        const auto it = json.find(key);
        if (it == json.end()) {
            continue;
        }
        // A value that is not a database time stamp stays as it is; chatParseTime judges it later.
        if (const auto stamp = platform::cloud::asTimestamp(*it)) {
            *it = stamp->toLocalIso().toStdString();
        }
    }
    return json;
}

// For participants "u1" and "u2" seen by "u1", the other is "u2", the letter "U" and the title
// "User u2". The first id that differs wins, and "Unknown" stays when there is none. The fallback
// texts replace unset values, not empty ones.
ChatRoomTile chatRoomTile(const ChatRoom &room, const QString &currentUserId)
{
    ChatRoomTile tile;
    tile.otherParticipant = QStringLiteral("Unknown");
    for (const QString &id : room.participantIds) {
        if (id != currentUserId) {
            tile.otherParticipant = id;
            break;
        }
    }
    tile.avatarLetter = tile.otherParticipant.isEmpty() ? QString() : tile.otherParticipant.left(1).toUpper();
    if (room.type == QLatin1String("group")) {
        tile.title = room.name.value_or(QStringLiteral("Group Chat"));
    } else {
        tile.title = QStringLiteral("User ") + tile.otherParticipant;
    }
    tile.subtitle = room.lastMessageText.value_or(QStringLiteral("No messages yet"));
    return tile;
}

} // namespace veltra::chat
