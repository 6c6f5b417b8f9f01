#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltra::chat {

// A chat room: "direct" between two users ("group" is recognised by the list). The id is the document id.
struct ChatRoom
{
    QString id;
    QStringList participantIds;
    QString type;
    std::optional<QString> name;
    std::optional<QString> lastMessageId;
    std::optional<QString> lastMessageText;
    std::optional<QDateTime> lastMessageTime;

    bool operator==(const ChatRoom &) const = default;

    // Every key, optional ones as null, times as ISO-8601 text.
    Json toJson() const;
    // Throws std::invalid_argument when a required key is missing or of the wrong type.
    static ChatRoom fromJson(const Json &json);
};

struct ChatMessage
{
    QString id;
    QString roomId;
    QString senderId;
    QString text;
    QDateTime timestamp;
    bool isRead = false;

    bool operator==(const ChatMessage &) const = default;

    Json toJson() const;
    static ChatMessage fromJson(const Json &json);
};

// The id of the one direct room of two users: "dm_" and the two ids in sorted order, joined by "_".
QString directRoomId(const QString &userA, const QString &userB);

// A document read from the cloud as the records read it: "id" set to the document id, time stamps of the
// database's type as ISO-8601 text.
Json chatDocumentJson(const QString &documentId, const Json &data);

// What the room list shows of a room for the signed-in user.
struct ChatRoomTile
{
    QString otherParticipant;
    QString avatarLetter;
    QString title;
    QString subtitle;
};
ChatRoomTile chatRoomTile(const ChatRoom &room, const QString &currentUserId);

} // namespace veltra::chat
