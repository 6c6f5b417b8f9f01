#pragma once

#include "core/providers/provider.h"
#include "core/providers/stream_provider.h"
#include "features/chat/domain/chat_repository.h"

#include <memory>

namespace veltra::chat {

// The cloud repository, wrapped local-first once the offline layer has started.
extern const providers::Provider<std::shared_ptr<ChatRepository>> chatRepositoryProvider;

// The signed-in user's chat rooms, live: one empty list without a user; a failed list is an empty list.
// The communication hub and the parent portal count and list rooms through it.
extern const providers::StreamProvider<ChatRooms> chatRoomsProvider;

// The messages of one room (newest first from the cloud, oldest first offline); a failure is an empty list.
extern const providers::ProviderFamily<providers::StreamProvider<ChatMessages>, QString> chatMessagesProvider;

} // namespace veltra::chat
