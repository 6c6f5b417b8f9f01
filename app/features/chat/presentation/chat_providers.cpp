/*
 * Builds the chat repository for the current session and exposes its streams to the screens. The
 * repository provider watches the session and the school, so a change in either builds a new
 * repository, and the two stream providers, which watch it in turn, subscribe again. Both streams
 * unwrap the repository's results into plain lists, which is where a failure becomes an empty
 * list.
 */
#include "features/chat/presentation/chat_providers.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/session/auth_providers.h"
#include "features/chat/data/chat_repository_impl.h"
#include "features/chat/data/hybrid_chat_repository.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/async_utils.h"

namespace veltra::chat {

using providers::Ref;

const providers::Provider<std::shared_ptr<ChatRepository>> chatRepositoryProvider {
    "chatRepositoryProvider", [](Ref &ref) -> std::shared_ptr<ChatRepository> {
        QString schoolId;
        const auth::AuthState state = ref.watch(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull()) {
            // The effective school comes before the one on the account: with "s2" effective and
            // "s1" on the account, the repository gets "s2". If neither is set, or no one is
            // signed in, it gets an empty text.
            const std::optional<QString> school = ref.watch(auth::effectiveSchoolIdProvider);
            schoolId = school && !school->isEmpty() ? *school : user->schoolId.value_or(QString());
        }
        auto cloud = std::make_shared<ChatRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider), schoolId);
        auto &bootstrap = hybrid::HybridOfflineBootstrap::instance();
        // This is checked when the provider builds and is not watched. The offline layer has to be
        // started before that for the local-first repository to be chosen.
        if (!bootstrap.isInitialized()) {
            return cloud;
        }
        // A weak pointer keeps the repository's callback from prolonging the sync manager's life.
        // Once the manager is gone, lock() gives null and a sync request does nothing.
        std::weak_ptr<sync::SyncManager> manager = bootstrap.syncManager();
        HybridChatRepository::Collaborators c;
        c.cloud = cloud;
        c.localDb = bootstrap.localDb();
        c.connectivity = bootstrap.connectivity();
        c.queue = bootstrap.syncQueue();
        c.syncAll = [manager] {
            if (const auto running = manager.lock()) {
                fireAndForget(running->syncAll(), QStringLiteral("ChatSync"));
            }
        };
        return std::make_shared<HybridChatRepository>(std::move(c));
    }};

const providers::StreamProvider<ChatRooms> chatRoomsProvider
    = providers::StreamProvider<ChatRooms>::autoDispose("chatRoomsProvider", [](Ref &ref) {
          const auth::AuthState state = ref.watch(auth::authProvider);
          const auth::AppUser *user = state.userOrNull();
          // Without a user there is no uid to watch rooms for, so the repository is not even built
          // from here.
          if (!user) {
              return providers::Stream<ChatRooms>::value(ChatRooms {});
          }
          return ref.watch(chatRepositoryProvider)
              ->watchChatRooms(user->uid)
              .map<ChatRooms>([](const Result<ChatRooms> &rooms) { return rooms ? *rooms : ChatRooms {}; });
      });

// Each room id has its own stream, so two open rooms do not share messages.
const providers::ProviderFamily<providers::StreamProvider<ChatMessages>, QString> chatMessagesProvider
    = providers::StreamProvider<ChatMessages>::autoDisposeFamily<QString>(
        "chatMessagesProvider", [](Ref &ref, const QString &roomId) {
            return ref.watch(chatRepositoryProvider)
                ->watchMessages(roomId)
                .map<ChatMessages>(
                    [](const Result<ChatMessages> &messages) { return messages ? *messages : ChatMessages {}; });
        });

} // namespace veltra::chat
