/*
 * Puts a local table and a write queue beside a cloud chat repository, so chats can be read and
 * written without a connection. Each room or message is wrapped in a row with a prefixed id, a
 * kind and a dirty flag, and the record itself as payload; the local readers unwrap that payload
 * again. Live cloud lists pass through a mirror that stores changed records as clean rows. A sent
 * message is first stored dirty, then queued, and its row is marked clean once the direct cloud
 * send succeeds.
 */
#include "features/chat/data/hybrid_chat_repository.h"

#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_read_policy.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/record_catalogue.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace veltra::chat {

using database::EntityJsonCodec;
using database::LocalEntityType;

namespace {

QString hybridChatNowIso()
{
    return Timestamp::fromMicros(Clock::instance().nowMicros()).toLocalIso();
}

Json hybridChatText(const QString &text)
{
    return Json(text.toStdString());
}

// The record of a local row: its payload (whose own "id" is the record's id).
Json hybridChatPayload(const Json &row)
{
    // A row without an object as payload is treated as the record itself and normalised first.
    const auto payload = row.find("payload");
    return payload != row.end() && payload->is_object() ? *payload : EntityJsonCodec::normalize(row);
}

// Rows come newest first; the oldest `limit` of them, oldest first.
std::vector<Json> hybridChatOldestFirst(std::vector<Json> rows, int limit)
{
    // Reversing before cutting decides which rows remain: with a limit of 2, the rows C, B, A
    // become A, B, C and then A, B.
    std::reverse(rows.begin(), rows.end());
    if (int(rows.size()) > limit) {
        rows.resize(size_t(limit));
    }
    return rows;
}

// Keeps the lists a live stream delivers as clean local rows, writing only records that changed since the
// stream's last list, after the list has been passed on.
template<typename T> class HybridChatMirror
{
public:
    HybridChatMirror(std::shared_ptr<database::LocalDatabase> db, std::function<Json(const T &)> toRow)
        : m_db(std::move(db))
        , m_toRow(std::move(toRow))
    {
    }

    // A record equal to the one remembered under its id is skipped. If a second list of 50
    // messages differs in one, a single row is written, not 50.
    void keep(const QList<T> &records)
    {
        std::vector<Json> rows;
        for (const T &record : records) {
            const auto known = m_written.constFind(record.id);
            if (known != m_written.constEnd() && *known == record) {
                continue;
            }
            m_written.insert(record.id, record);
            rows.push_back(m_toRow(record));
        }
        // Without a database the mirror still remembers the records but writes nothing.
        if (rows.empty() || !m_db) {
            return;
        }
        // The closure holds its own database pointer and rows instead of `this`, so the write does
        // not reach back into the mirror.
        hybrid::HybridReadPolicy::silentRefresh([db = m_db, rows = std::move(rows)]() -> QCoro::Task<> {
            co_await db->putAllNormalized(LocalEntityType::message, rows);
        });
    }

private:
    std::shared_ptr<database::LocalDatabase> m_db;
    std::function<Json(const T &)> m_toRow;
    // The last version seen of each record, by its bare id. It starts empty with each mirror, so
    // the first list of a new stream is written in full.
    QHash<QString, T> m_written;
};

// A stream that delivers the one value of `read` once it is there (unless cancelled first).
template<typename T> providers::Stream<Result<T>> hybridChatOnce(std::function<QCoro::Task<Result<T>>()> read)
{
    using OnceStream = providers::Stream<Result<T>>;
    // The error handler is left unused: a failed read reaches the subscriber as a failed result
    // through the data handler.
    return OnceStream([read](typename OnceStream::DataHandler onData, typename OnceStream::ErrorHandler) {
        // Shared by the running read and the cancel function. It is a plain bool, so cancelling
        // and delivering have to happen on the same thread.
        auto alive = std::make_shared<bool>(true);
        hybrid::HybridReadPolicy::silentRefresh([read, onData, alive]() -> QCoro::Task<> {
            auto value = co_await read();
            // Checked after the wait, since the subscriber may have cancelled while the read was
            // running.
            if (*alive) {
                onData(value);
            }
        });
        return providers::StreamSubscription([alive] { *alive = false; });
    });
}

// The rooms' and the messages' rows share the local table: their kinds and id prefixes are the catalogue's.
const platform::CatalogueEntry &hybridChatRooms()
{
    return platform::RecordCatalogue::standard().at(QStringLiteral("chatRooms"));
}

const platform::CatalogueEntry &hybridChatMessages()
{
    return platform::RecordCatalogue::standard().at(QStringLiteral("chatRooms/*/messages"));
}

} // namespace

HybridChatRepository::HybridChatRepository(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// A missing connectivity service counts as offline, which leads every caller to the local path.
bool HybridChatRepository::online() const
{
    return m_c.connectivity && m_c.connectivity->isOnline();
}

// The prefix keeps a room and a message with equal ids apart in the shared table, while the
// payload keeps the bare id. A room without a name is labelled with its id. "updatedAt" is the
// moment the row is built, so storing a room again makes it the newest row.
Json HybridChatRepository::roomRow(const ChatRoom &room, bool dirty)
{
    return Json {{"id", hybridChatText(hybridChatRooms().idPrefix + room.id)},
                 {"kind", hybridChatText(hybridChatRooms().rowKind)},
                 {"schoolId", kChatSchool},
                 {"name", hybridChatText(room.name.value_or(room.id))},
                 {"payload", room.toJson()},
                 {"updatedAt", hybridChatText(hybridChatNowIso())},
                 {"dirty", dirty},
                 {"syncStatus", dirty ? "pending" : "synced"}};
}

// Unlike a room's row, this one takes "updatedAt" from the message, so a message cached late keeps
// its place in the conversation. The room's id stands outside the payload as well, where
// localMessages can filter on it.
Json HybridChatRepository::messageRow(const ChatMessage &message, bool dirty)
{
    return Json {{"id", hybridChatText(hybridChatMessages().idPrefix + message.id)},
                 {"kind", hybridChatText(hybridChatMessages().rowKind)},
                 {"schoolId", kChatSchool},
                 {"roomId", hybridChatText(message.roomId)},
                 {"name", hybridChatText(message.text)},
                 {"payload", message.toJson()},
                 {"updatedAt", hybridChatText(Timestamp::fromDateTime(message.timestamp).toLocalIso())},
                 {"dirty", dirty},
                 {"syncStatus", dirty ? "pending" : "synced"}};
}

// Static and given the database by value, so a read in progress does not depend on the repository.
QCoro::Task<Result<ChatRooms>> HybridChatRepository::localRooms(std::shared_ptr<database::LocalDatabase> db,
                                                                QString userId)
{
    try {
        database::LocalQuery query;
        query.schoolId = QString::fromLatin1(kChatSchool);
        query.filters = {{QStringLiteral("kind"), hybridChatText(hybridChatRooms().rowKind)}};
        const auto rows = hybridChatOldestFirst(co_await db->query(LocalEntityType::message, query), kOfflineLimit);
        ChatRooms rooms;
        for (const Json &row : rows) {
            ChatRoom room = ChatRoom::fromJson(hybridChatPayload(row));
            // The local query filters by kind alone, so membership is checked on the parsed room;
            // otherwise the cached rooms of other users of this device would show up.
            if (room.participantIds.contains(userId)) {
                rooms.append(std::move(room));
            }
        }
        co_return rooms;
    } catch (...) {
        co_return fail(GenericFailure(QStringLiteral("Offline chat rooms: ") + detail::describeException(std::current_exception())));
    }
}

QCoro::Task<Result<ChatMessages>> HybridChatRepository::localMessages(std::shared_ptr<database::LocalDatabase> db,
                                                                      QString roomId)
{
    try {
        database::LocalQuery query;
        query.schoolId = QString::fromLatin1(kChatSchool);
        // The kind keeps room rows out of the result, and the room id is compared in its bare
        // form, as messageRow stores it.
        query.filters = {{QStringLiteral("kind"), hybridChatText(hybridChatMessages().rowKind)},
                         {QStringLiteral("roomId"), hybridChatText(roomId)}};
        const auto rows = hybridChatOldestFirst(co_await db->query(LocalEntityType::message, query), kOfflineLimit);
        ChatMessages messages;
        messages.reserve(qsizetype(rows.size()));
        for (const Json &row : rows) {
            messages.append(ChatMessage::fromJson(hybridChatPayload(row)));
        }
        co_return messages;
    } catch (...) {
        co_return fail(GenericFailure(QStringLiteral("Offline messages: ") + detail::describeException(std::current_exception())));
    }
}

providers::Stream<Result<ChatRooms>> HybridChatRepository::watchChatRooms(QString userId)
{
    // A stream asked for offline delivers one list and does not move to the cloud later; the
    // caller has to ask again once a connection is back.
    if (!online()) {
        std::function<QCoro::Task<Result<ChatRooms>>()> read = [db = m_c.localDb, userId] { return localRooms(db, userId); };
        return hybridChatOnce<ChatRooms>(std::move(read));
    }
    // One mirror belongs to this stream and lives as long as the mapping closure that holds it.
    auto mirror = std::make_shared<HybridChatMirror<ChatRoom>>(
        m_c.localDb, [](const ChatRoom &room) { return roomRow(room, false); });
    return m_c.cloud->watchChatRooms(userId).map<Result<ChatRooms>>([mirror](const Result<ChatRooms> &rooms) {
        // A failed list is passed on without touching the local rows, so the last good copy stays
        // available offline.
        if (rooms) {
            mirror->keep(*rooms);
        }
        return rooms;
    });
}

providers::Stream<Result<ChatMessages>> HybridChatRepository::watchMessages(QString roomId)
{
    if (!online()) {
        std::function<QCoro::Task<Result<ChatMessages>>()> read = [db = m_c.localDb, roomId] { return localMessages(db, roomId); };
        return hybridChatOnce<ChatMessages>(std::move(read));
    }
    // The mirrored row has the same id as the one sendMessage stored, so a message coming back
    // from the cloud refers to that row and not to a second one.
    auto mirror = std::make_shared<HybridChatMirror<ChatMessage>>(
        m_c.localDb, [](const ChatMessage &message) { return messageRow(message, false); });
    return m_c.cloud->watchMessages(roomId).map<Result<ChatMessages>>([mirror](const Result<ChatMessages> &messages) {
        if (messages) {
            mirror->keep(*messages);
        }
        return messages;
    });
}

QCoro::Task<Result<ChatRoom>> HybridChatRepository::createOrGetDirectChatRoom(QString currentUserId,
                                                                               QString otherUserId)
{
    // Copied so that the code after a co_await works on its own collaborators and not on members
    // of a repository that may be gone.
    const Collaborators c = m_c;
    if (online()) {
        // While online the cloud's answer is final: a failure is returned as it is, with no
        // attempt to make the room locally.
        auto room = co_await c.cloud->createOrGetDirectChatRoom(currentUserId, otherUserId);
        if (room) {
            try {
                co_await c.localDb->putNormalized(LocalEntityType::message, roomRow(*room, false));
            } catch (...) {
                // The room is the cloud's; the local copy only serves offline reads.
            }
        }
        co_return room;
    }
    const QString other = otherUserId.trimmed();
    // These checks repeat those of the cloud repository, which is not called on this path. The
    // other user's profile and school are not looked up here.
    if (other.isEmpty() || other == currentUserId) {
        co_return fail(GenericFailure(kChooseAnotherUser));
    }
    try {
        const QString roomId = directRoomId(currentUserId, other);
        // Asking again for the same pair finds the stored row, so the room is neither rebuilt nor
        // queued twice. The lookup needs the prefixed id, as roomRow wrote it.
        if (const auto stored = co_await c.localDb->getById(LocalEntityType::message, hybridChatRooms().idPrefix + roomId)) {
            co_return ChatRoom::fromJson(hybridChatPayload(*stored));
        }
        ChatRoom room;
        room.id = roomId;
        room.participantIds = {currentUserId, other};
        room.type = QStringLiteral("direct");
        // A new room has no message yet, so its creation time fills the field.
        room.lastMessageTime = Clock::instance().now();
        co_await c.localDb->putNormalized(LocalEntityType::message, roomRow(room, true));
        sync::SyncQueueStore::Enqueue item;
        // The queue gets the bare room id; the prefix belongs to local rows only.
        item.entityId = room.id;
        item.entityType = QStringLiteral("chat_room");
        item.operation = QStringLiteral("INSERT");
        item.payload = room.toJson();
        // Both user ids are added beside the room's own fields, so the queued entry names who
        // asked and who was chosen, which the participant list alone does not label.
        item.payload["currentUserId"] = currentUserId.toStdString();
        item.payload["otherUserId"] = other.toStdString();
        item.priority = 4;
        item.schoolId = QString::fromLatin1(kChatSchool);
        co_await c.queue->enqueue(std::move(item));
        co_return room;
    } catch (...) {
        co_return fail(GenericFailure(QStringLiteral("Failed to create or get chat room: ")
                                      + detail::describeException(std::current_exception())));
    }
}

// Success means the message is stored locally and queued, not that it has reached the cloud.
QCoro::Task<Result<void>> HybridChatRepository::sendMessage(ChatMessage message)
{
    const Collaborators c = m_c;
    ChatMessage stored = message;
    // The id is fixed before the first write because the row, the queue entry and the cloud
    // document all use it. For "m1" the row is the prefix plus "m1", while the other two use "m1"
    // itself, so every attempt to send addresses one document.
    if (stored.id.isEmpty()) {
        stored.id = IdGenerator::instance().uuidV4();
    }
    // The time the caller set is replaced by this device's clock; the cloud repository in turn
    // stores the server's time.
    stored.timestamp = Clock::instance().now();
    try {
        co_await c.localDb->putNormalized(LocalEntityType::message, messageRow(stored, true));
        sync::SyncQueueStore::Enqueue item;
        item.entityId = stored.id;
        item.entityType = QStringLiteral("chat_message");
        item.operation = QStringLiteral("INSERT");
        item.payload = stored.toJson();
        item.priority = 2;
        item.schoolId = QString::fromLatin1(kChatSchool);
        co_await c.queue->enqueue(std::move(item));
    } catch (...) {
        co_return fail(GenericFailure(QStringLiteral("Failed to send message: ")
                                      + detail::describeException(std::current_exception())));
    }
    if (online()) {
        // Sending runs in the background, so the caller does not wait for the network. The closure
        // copies the collaborators and the message, and does not use the repository.
        hybrid::HybridReadPolicy::silentRefresh([c, stored]() -> QCoro::Task<> {
            auto sent = co_await c.cloud->sendMessage(stored);
            if (sent) {
                // Marking the row needs the prefixed id. The queue entry is not touched here.
                co_await c.localDb->markClean(LocalEntityType::message, hybridChatMessages().idPrefix + stored.id);
            } else if (c.syncAll) {
                // The message is still queued at this point, so a failed direct send asks for a
                // synchronisation run instead of reporting an error. The callback is optional.
                c.syncAll();
            }
        });
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> HybridChatRepository::markRoomAsRead(QString roomId, QString userId)
{
    // Offline this reports success without changing the local rows or queueing anything, so the
    // messages stay unread until the room is marked again while online.
    if (!online()) {
        co_return Result<void> {};
    }
    co_return co_await m_c.cloud->markRoomAsRead(std::move(roomId), std::move(userId));
}

} // namespace veltra::chat
