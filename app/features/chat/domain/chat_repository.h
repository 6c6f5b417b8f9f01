#pragma once

#include "core/providers/stream.h"
#include "features/chat/domain/chat_models.h"
#include "veltra/foundation/failure.h"

#include <QList>

#include <qcoro/qcorotask.h>

namespace veltra::chat {

using ChatRooms = QList<ChatRoom>;
using ChatMessages = QList<ChatMessage>;

inline const QString kChooseAnotherUser = QStringLiteral("Choose another user");
inline const QString kChatUserNotFound = QStringLiteral("User not found");

// One-to-one messaging. Streams carry a failure or the list; operations answer a failure or the result.
class ChatRepository
{
public:
    virtual ~ChatRepository() = default;

    virtual providers::Stream<Result<ChatRooms>> watchChatRooms(QString userId) = 0;
    virtual providers::Stream<Result<ChatMessages>> watchMessages(QString roomId) = 0;
    // The direct room of the two users: an existing one (in either participant order), else a new one whose
    // id is directRoomId of the pair. "Choose another user" for oneself, "User not found" for a user who is
    // not known or not of the caller's school.
    virtual QCoro::Task<Result<ChatRoom>> createOrGetDirectChatRoom(QString currentUserId, QString otherUserId) = 0;
    virtual QCoro::Task<Result<void>> sendMessage(ChatMessage message) = 0;
    // Marks the room's unread messages of the other participants read; writes nothing when there are none.
    virtual QCoro::Task<Result<void>> markRoomAsRead(QString roomId, QString userId) = 0;
};

} // namespace veltra::chat
