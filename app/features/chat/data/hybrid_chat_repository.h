#pragma once

#include "core/services/hybrid/hybrid_stack_fwd.h"
#include "features/chat/domain/chat_repository.h"

#include <functional>
#include <memory>

namespace veltra::chat {

// Local-first chat over the local table `message` (rows of the reserved school "_chat"): online, the live
// cloud lists, each kept as clean local rows; offline, one value from the local rows. Rooms and messages
// made here are written to the local store and the write queue first; a message is also sent to the cloud
// at once while online. The choice between cloud and local store is made when a stream is asked for.
class HybridChatRepository : public ChatRepository
{
public:
    static constexpr const char *kChatSchool = "_chat";
    static constexpr int kOfflineLimit = 500;

    struct Collaborators
    {
        std::shared_ptr<ChatRepository> cloud;
        std::shared_ptr<database::LocalDatabase> localDb;
        std::shared_ptr<hybrid::HybridConnectivityService> connectivity;
        std::shared_ptr<sync::SyncQueueStore> queue;
        // Starts a synchronisation run in the background.
        std::function<void()> syncAll;
    };

    explicit HybridChatRepository(Collaborators collaborators);

    providers::Stream<Result<ChatRooms>> watchChatRooms(QString userId) override;
    providers::Stream<Result<ChatMessages>> watchMessages(QString roomId) override;
    QCoro::Task<Result<ChatRoom>> createOrGetDirectChatRoom(QString currentUserId, QString otherUserId) override;
    QCoro::Task<Result<void>> sendMessage(ChatMessage message) override;
    QCoro::Task<Result<void>> markRoomAsRead(QString roomId, QString userId) override;

    // The local rooms of the user (oldest cached first) and messages of the room (oldest first).
    static QCoro::Task<Result<ChatRooms>> localRooms(std::shared_ptr<database::LocalDatabase> db, QString userId);
    static QCoro::Task<Result<ChatMessages>> localMessages(std::shared_ptr<database::LocalDatabase> db,
                                                           QString roomId);

    static Json roomRow(const ChatRoom &room, bool dirty);
    static Json messageRow(const ChatMessage &message, bool dirty);

private:
    bool online() const;

    Collaborators m_c;
};

} // namespace veltra::chat
