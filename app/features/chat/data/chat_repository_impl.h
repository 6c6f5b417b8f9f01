#pragma once

#include "features/chat/domain/chat_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::chat {

// The cloud rooms ("chatRooms") and their messages ("chatRooms/{room}/messages").
class ChatRepositoryImpl : public ChatRepository
{
public:
    static constexpr const char *kRooms = "chatRooms";

    // `schoolId`: the signed-in user's school, which a new chat's other user must share (empty: an operator,
    // who may chat with any known user).
    ChatRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    providers::Stream<Result<ChatRooms>> watchChatRooms(QString userId) override;
    providers::Stream<Result<ChatMessages>> watchMessages(QString roomId) override;
    QCoro::Task<Result<ChatRoom>> createOrGetDirectChatRoom(QString currentUserId, QString otherUserId) override;
    QCoro::Task<Result<void>> sendMessage(ChatMessage message) override;
    QCoro::Task<Result<void>> markRoomAsRead(QString roomId, QString userId) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

} // namespace veltra::chat
