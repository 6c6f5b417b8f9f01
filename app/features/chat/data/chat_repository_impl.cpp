/*
 * Stores chat rooms and messages in a cloud document store, turning live queries into streams of
 * parsed lists and writes into a transaction or batches. Both watch methods share one template
 * that delivers a whole new list for each snapshot. Opening a direct room checks the other user's
 * profile, searches the pair's existing rooms, and only then runs a transaction on the id derived
 * from the pair. The member coroutines copy the store pointer before their first co_await, so they
 * do not touch the repository after a suspension. Store errors and exceptions inside them come
 * back as failed results with a prefix naming the operation.
 */
#include "features/chat/data/chat_repository_impl.h"

#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace veltra::chat {

namespace {

QString chatRoomPath(const QString &roomId)
{
    return QString::fromLatin1(ChatRepositoryImpl::kRooms) + QLatin1Char('/') + roomId;
}

QString chatMessagesPath(const QString &roomId)
{
    return chatRoomPath(roomId) + QStringLiteral("/messages");
}

// The comparison is exact and case-sensitive, and entries that are not strings are skipped, so a
// malformed participant list counts as no match and does not throw here.
bool chatHasParticipant(const Json &data, const QString &userId)
{
    const Json ids = json::getArray(data, "participantIds");
    const std::string wanted = userId.toStdString();
    for (const Json &id : ids) {
        if (id.is_string() && id.get<std::string>() == wanted) {
            return true;
        }
    }
    return false;
}

// The records of the documents `query` finds, as they change; one that does not read fails the list
// (`unreadable` and why).
template<typename List>
providers::Stream<Result<List>> chatWatch(std::shared_ptr<platform::DocumentStore> documents, platform::Query query,
                                          QString unreadable)
{
    using ListStream = providers::Stream<Result<List>>;
    using Item = typename List::value_type;
    // The handler holds the store, the query and the text by value, so a stream stays usable after
    // the repository that made it is gone.
    return ListStream([documents, query, unreadable](typename ListStream::DataHandler onData,
                                                     typename ListStream::ErrorHandler onError) {
        // The cancel function below has to own the registration, and a shared pointer lets a
        // copyable closure do that.
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            query, [onData, onError, unreadable](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                // A failed query goes to the error handler, whereas a list that cannot be parsed
                // arrives as data holding a failed result. Subscribers have to handle both ways.
                if (!snapshot) {
                    onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    return;
                }
                try {
                    List items;
                    items.reserve(snapshot->size());
                    for (const auto &document : snapshot->docs) {
                        // The id comes from the document's name because the writers in this class
                        // erase "id" from the stored fields.
                        items.append(Item::fromJson(chatDocumentJson(document.id, document.data)));
                    }
                    onData(Result<List>(std::move(items)));
                } catch (...) {
                    // Catching here keeps a parse exception from escaping into the store's
                    // callback. No partial list is delivered: one bad document among ten fails all
                    // ten.
                    onData(fail(GenericFailure(unreadable + detail::describeException(std::current_exception()))));
                }
            }));
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

// Carries the room out of the transaction, whose own result tells only success or failure.
struct ChatCreateState
{
    ChatRoom room;
};

// One run of the transaction: it reads the room's document, then either takes the room found there
// or writes a new one. Each successful path assigns the whole room to the state, so a repeated run
// replaces what an earlier one left. The texts and the state are taken by value because the
// coroutine uses them after suspending; only `tx` has to be kept alive by the caller.
QCoro::Task<platform::PlatformResult<void>> chatCreateAttempt(platform::Transaction &tx,
                                                               std::shared_ptr<ChatCreateState> state, QString roomId,
                                                               QString current, QString other)
{
    auto snapshot = co_await tx.get(chatRoomPath(roomId));
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    // An existing room is returned untouched, so its name and last message survive a second
    // request for the same pair.
    if (snapshot->exists) {
        state->room = ChatRoom::fromJson(chatDocumentJson(roomId, snapshot->data));
        co_return platform::PlatformResult<void> {};
    }
    ChatRoom room;
    room.id = roomId;
    room.participantIds = {current, other};
    room.type = QStringLiteral("direct");
    Json data = room.toJson();
    data.erase("id");
    tx.set(chatRoomPath(roomId), data);
    state->room = room;
    co_return platform::PlatformResult<void> {};
}

} // namespace

ChatRepositoryImpl::ChatRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(std::move(schoolId))
{
}

// The query sets no order, so a caller that wants the rooms sorted has to sort them itself.
providers::Stream<Result<ChatRooms>> ChatRepositoryImpl::watchChatRooms(QString userId)
{
    return chatWatch<ChatRooms>(m_documents,
                                platform::Query(QString::fromLatin1(kRooms))
                                    .where(QStringLiteral("participantIds"), platform::FilterOp::ArrayContains,
                                           Json(userId.toStdString())),
                                QStringLiteral("Failed to parse chat rooms: "));
}

providers::Stream<Result<ChatMessages>> ChatRepositoryImpl::watchMessages(QString roomId)
{
    // Ordering relies on the "timestamp" field, which sendMessage fills with the server's time, so
    // the senders' clocks do not decide the sequence.
    return chatWatch<ChatMessages>(m_documents,
                                   platform::Query(chatMessagesPath(roomId)).orderBy(QStringLiteral("timestamp"), true),
                                   QStringLiteral("Failed to parse messages: "));
}

QCoro::Task<Result<ChatRoom>> ChatRepositoryImpl::createOrGetDirectChatRoom(QString currentUserId,
                                                                             QString otherUserId)
{
    const auto documents = m_documents;
    const QString schoolId = m_schoolId;
    const QString other = otherUserId.trimmed();
    // Only the other id is trimmed before the comparison: with the current user "u1", the input "
    // u1 " becomes "u1" and is refused, as is a text of blanks.
    if (other.isEmpty() || other == currentUserId) {
        co_return fail(GenericFailure(kChooseAnotherUser));
    }
    const QString prefix = QStringLiteral("Failed to create or get chat room: ");
    try {
        // The other user must be known, and of the caller's school. A profile the caller may not read (only
        // administrators read their school's) is left to the back end, which refuses a new room with a user
        // who is not.
        auto profile = co_await documents->get(QStringLiteral("users/") + other);
        if (profile) {
            // A missing profile and one of another school give the same failure, so the caller
            // cannot tell them apart. With school "s1", a profile of "s2" is refused; with an
            // empty school only existence counts.
            if (!profile->exists
                || (!schoolId.isEmpty() && json::getString(profile->data, "schoolId") != schoolId)) {
                co_return fail(GenericFailure(kChatUserNotFound));
            }
        } else if (!profile.error().is("permission-denied")) {
            co_return fail(GenericFailure(prefix + profile.error().toString()));
        }

        // A room of the pair made before rooms were named after it.
        const platform::Query query = platform::Query(QString::fromLatin1(kRooms))
                                          .whereEqualTo(QStringLiteral("type"), Json("direct"))
                                          .where(QStringLiteral("participantIds"), platform::FilterOp::ArrayContains,
                                                 Json(currentUserId.toStdString()));
        auto existing = co_await documents->runQuery(query);
        if (!existing) {
            co_return fail(GenericFailure(prefix + existing.error().toString()));
        }
        // The query asks for direct rooms of the current user, so the other participant is checked
        // here. The first match wins. Searching before the transaction matters, because a room
        // with a different id would not be found by the pair's derived id and a second room would
        // be made.
        for (const auto &document : existing->docs) {
            if (chatHasParticipant(document.data, other)) {
                co_return ChatRoom::fromJson(chatDocumentJson(document.id, document.data));
            }
        }

        // The pair's own room, made in a transaction: two users starting at once get the same one.
        auto state = std::make_shared<ChatCreateState>();
        const QString roomId = directRoomId(currentUserId, other);
        // A plain lambda that passes its captures as by-value arguments: the coroutine then owns
        // its copies and does not depend on the lambda staying alive.
        const platform::TransactionHandler handler = [state, roomId, currentUserId, other](platform::Transaction &tx) {
            return chatCreateAttempt(tx, state, roomId, currentUserId, other);
        };
        auto committed = co_await documents->runTransaction(handler);
        if (!committed) {
            // An unreadable profile was let through above, so a refusal at this point is reported
            // as an unknown user.
            if (committed.error().is("permission-denied")) {
                co_return fail(GenericFailure(kChatUserNotFound));
            }
            co_return fail(GenericFailure(prefix + committed.error().toString()));
        }
        co_return ChatRoom(state->room);
    } catch (...) {
        co_return fail(GenericFailure(prefix + detail::describeException(std::current_exception())));
    }
}

// The message's id names its document, so it has to be set before the call. Sending the same id
// again addresses the same document and adds no second message.
QCoro::Task<Result<void>> ChatRepositoryImpl::sendMessage(ChatMessage message)
{
    const auto documents = m_documents;
    try {
        Json data = message.toJson();
        data.erase("id");
        // Replaces the sender's own time with a placeholder for the server's time.
        data["timestamp"] = platform::cloud::serverTimestamp();
        // The message and the room's last-message fields go into one batch, so the room's summary
        // does not get ahead of or behind the stored messages.
        platform::WriteBatch batch;
        batch.set(chatMessagesPath(message.roomId) + QLatin1Char('/') + message.id, data);
        batch.update(chatRoomPath(message.roomId), Json {{"lastMessageId", message.id.toStdString()},
                                                         {"lastMessageText", message.text.toStdString()},
                                                         {"lastMessageTime", platform::cloud::serverTimestamp()}});
        auto committed = co_await documents->commit(std::move(batch));
        if (!committed) {
            co_return fail(GenericFailure(QStringLiteral("Failed to send message: ") + committed.error().toString()));
        }
        co_return Result<void> {};
    } catch (...) {
        co_return fail(GenericFailure(QStringLiteral("Failed to send message: ")
                                      + detail::describeException(std::current_exception())));
    }
}

QCoro::Task<Result<void>> ChatRepositoryImpl::markRoomAsRead(QString roomId, QString userId)
{
    const auto documents = m_documents;
    const QString prefix = QStringLiteral("Failed to mark room as read: ");
    try {
        auto unread = co_await documents->runQuery(
            platform::Query(chatMessagesPath(roomId)).whereEqualTo(QStringLiteral("isRead"), Json(false)));
        if (!unread) {
            co_return fail(GenericFailure(prefix + unread.error().toString()));
        }
        QStringList paths;
        for (const auto &document : unread->docs) {
            // The user's own messages keep their unread flag, since it tells whether the other
            // side has read them.
            if (json::getString(document.data, "senderId") != userId) {
                paths << chatMessagesPath(roomId) + QLatin1Char('/') + document.id;
            }
        }
        // Nothing unread of the others: nothing is written.
        for (qsizetype start = 0; start < paths.size(); start += platform::WriteBatch::kMaxOperations) {
            // Splits the updates to respect the limit of a batch: if it were 500, then 1200 paths
            // would go out as 500, 500 and 200.
            platform::WriteBatch batch;
            for (const QString &path : paths.mid(start, platform::WriteBatch::kMaxOperations)) {
                batch.update(path, Json {{"isRead", true}});
            }
            auto committed = co_await documents->commit(std::move(batch));
            // Batches already committed stay written when a later one fails. Calling again is
            // enough to continue, because the query then returns only what is still unread.
            if (!committed) {
                co_return fail(GenericFailure(prefix + committed.error().toString()));
            }
        }
        co_return Result<void> {};
    } catch (...) {
        co_return fail(GenericFailure(prefix + detail::describeException(std::current_exception())));
    }
}

} // namespace veltra::chat
