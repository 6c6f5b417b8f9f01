// Chat over the embedded back end and the local store: live rooms and messages, one direct room per pair,
// offline reads and writes, and their upload.
#include "support_desk_test_support.h"

#include "core/database/local_database.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::chat;

namespace {

// The last value a stream delivered, and how many it delivered.
template<typename T> struct Latest
{
    std::shared_ptr<std::optional<Result<T>>> value = std::make_shared<std::optional<Result<T>>>();
    std::shared_ptr<int> count = std::make_shared<int>(0);
    providers::StreamSubscription subscription;

    void follow(const providers::Stream<Result<T>> &stream)
    {
        subscription = stream.listen([value = value, count = count](const Result<T> &next) {
            *value = next;
            ++*count;
        });
    }
};

QStringList roomIds(const ChatRooms &rooms)
{
    QStringList ids;
    for (const ChatRoom &room : rooms) {
        ids << room.id;
    }
    return ids;
}

QStringList texts(const ChatMessages &messages)
{
    QStringList out;
    for (const ChatMessage &message : messages) {
        out << message.text;
    }
    return out;
}

class ChatRepositoryTest : public test::SupportDeskTest
{
protected:
    void SetUp() override
    {
        SupportDeskTest::SetUp();
        putUser("alice", "S1");
        putUser("bob", "S1");
        putUser("carol", "S1");
        putUser("far", "S2");
    }

    Json messageDoc(const QString &sender, const QString &text, int minute, bool read = false)
    {
        const Timestamp at = Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 5), QTime(9, minute)));
        return Json {{"roomId", "r1"}, {"senderId", sender.toStdString()}, {"text", text.toStdString()},
                     {"timestamp", platform::cloud::timestampValue(at)}, {"isRead", read}};
    }
};

} // namespace

TEST_F(ChatRepositoryTest, LiveRoomsInDocumentOrderAndMessagesNewestFirst)
{
    putCloud("chatRooms/r2", Json {{"participantIds", {"alice", "bob"}}, {"type", "direct"}});
    putCloud("chatRooms/r1", Json {{"participantIds", {"carol", "alice"}}, {"type", "direct"}});
    putCloud("chatRooms/r3", Json {{"participantIds", {"bob", "carol"}}, {"type", "direct"}});
    putCloud("chatRooms/r1/messages/m1", messageDoc("alice", "first", 1));
    putCloud("chatRooms/r1/messages/m2", messageDoc("carol", "second", 2));

    const auto repository = chatRepository();
    Latest<ChatRooms> rooms;
    rooms.follow(repository->watchChatRooms("alice"));
    ASSERT_TRUE(test::waitUntil([&] { return rooms.value->has_value(); }));
    ASSERT_TRUE(rooms.value->value());
    EXPECT_EQ(roomIds(*rooms.value->value()), (QStringList {"r1", "r2"}));

    Latest<ChatMessages> messages;
    messages.follow(repository->watchMessages("r1"));
    ASSERT_TRUE(test::waitUntil([&] { return messages.value->has_value(); }));
    EXPECT_EQ(texts(*messages.value->value()), (QStringList {"second", "first"}));

    // A new message reaches the open stream.
    putCloud("chatRooms/r1/messages/m3", messageDoc("alice", "third", 3));
    ASSERT_TRUE(test::waitUntil([&] { return messages.value->value() && messages.value->value()->size() == 3; }));
    EXPECT_EQ(messages.value->value()->first().text, "third");

    // A room lacking a required field fails the whole list.
    putCloud("chatRooms/r4", Json {{"participantIds", {"alice"}}});
    ASSERT_TRUE(test::waitUntil([&] { return rooms.value->has_value() && !rooms.value->value(); }));
    EXPECT_TRUE(rooms.value->value().error().message().startsWith("Failed to parse chat rooms: "));
}

TEST_F(ChatRepositoryTest, OneDirectRoomPerPairWhoeverStartsAndWhateverTheOrder)
{
    // An older room with a generated id is still found, in either participant order.
    putCloud("chatRooms/old", Json {{"participantIds", {"bob", "alice"}}, {"type", "direct"}});
    const auto found = wait(chatCloud()->createOrGetDirectChatRoom("alice", "bob"));
    ASSERT_TRUE(found) << found.error().message().toStdString();
    EXPECT_EQ(found->id, "old");

    // Two programs starting the same new pair at once share one room named after the pair.
    const auto first = chatCloud();
    const auto second = chatCloud();
    std::optional<Result<ChatRoom>> a, b;
    auto runA = [&]() -> QCoro::Task<> { a = co_await first->createOrGetDirectChatRoom("alice", "carol"); };
    auto runB = [&]() -> QCoro::Task<> { b = co_await second->createOrGetDirectChatRoom("carol", "alice"); };
    auto taskA = runA();
    auto taskB = runB();
    ASSERT_TRUE(test::waitUntil([&] { return a && b; }));
    ASSERT_TRUE(*a && *b);
    EXPECT_EQ((*a)->id, directRoomId("alice", "carol"));
    EXPECT_EQ((*a)->id, "dm_alice_carol");
    EXPECT_EQ((*b)->id, (*a)->id);
    int pairRooms = 0;
    for (const auto &room : cloudAll("chatRooms")) {
        const Json ids = room.data["participantIds"];
        pairRooms += (ids == Json::array({"alice", "carol"}) || ids == Json::array({"carol", "alice"})) ? 1 : 0;
    }
    EXPECT_EQ(pairRooms, 1);
    // A new pair started from the other side is named in the same sorted order.
    const auto reversed = wait(chatCloud()->createOrGetDirectChatRoom("carol", "bob"));
    ASSERT_TRUE(reversed);
    EXPECT_EQ(reversed->id, "dm_bob_carol");

    // Oneself, an unknown user and a user of another school are refused; nothing is created.
    const int before = int(cloudAll("chatRooms").size());
    const struct
    {
        const char *other;
        const char *error;
    } refused[] = {{"alice", "Choose another user"}, {"  alice ", "Choose another user"},
                   {"ghost", "User not found"},      {"far", "User not found"}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.other);
        const auto room = wait(chatRepository()->createOrGetDirectChatRoom("alice", c.other));
        ASSERT_FALSE(room);
        EXPECT_EQ(room.error().message(), c.error);
    }
    EXPECT_EQ(int(cloudAll("chatRooms").size()), before);
}

TEST_F(ChatRepositoryTest, SendingUpdatesTheRoomAndMarkingReadWritesOnlyWhatIsUnread)
{
    const auto repository = chatRepository();
    const auto room = wait(repository->createOrGetDirectChatRoom("alice", "bob"));
    ASSERT_TRUE(room);
    ChatMessage message;
    message.roomId = room->id;
    message.senderId = "bob";
    message.text = "hello";
    ASSERT_TRUE(wait(repository->sendMessage(message)));
    // The background send writes the message under its generated id and the room's last message.
    ASSERT_TRUE(test::waitUntil([&] { return cloudAll("chatRooms/" + room->id + "/messages").size() == 1; }));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto doc = cloudDoc("chatRooms/" + room->id);
        return doc && doc->value("lastMessageText", "") == "hello";
    }));
    const QString id = cloudAll("chatRooms/" + room->id + "/messages").front().id;
    EXPECT_EQ(id.size(), 36) << id.toStdString();

    // The sender's own message is not "unread" for them: nothing is written.
    int commits = store->commits;
    ASSERT_TRUE(wait(repository->markRoomAsRead(room->id, "bob")));
    EXPECT_EQ(store->commits, commits);
    ASSERT_TRUE(wait(repository->markRoomAsRead(room->id, "alice")));
    EXPECT_EQ(store->commits, commits + 1);
    EXPECT_EQ(cloudAll("chatRooms/" + room->id + "/messages").front().data["isRead"], true);
    commits = store->commits;
    ASSERT_TRUE(wait(repository->markRoomAsRead(room->id, "alice")));
    EXPECT_EQ(store->commits, commits);
}

TEST_F(ChatRepositoryTest, OfflineReadsTheLocalRowsAndWritesGoUpWithTheQueue)
{
    putCloud("chatRooms/r1", Json {{"participantIds", {"alice", "bob"}}, {"type", "direct"}});
    putCloud("chatRooms/r1/messages/m1", messageDoc("alice", "first", 1));
    putCloud("chatRooms/r1/messages/m2", messageDoc("bob", "second", 2));
    const auto repository = chatRepository();
    {
        // Online lists are kept as local rows.
        Latest<ChatRooms> rooms;
        rooms.follow(repository->watchChatRooms("alice"));
        Latest<ChatMessages> messages;
        messages.follow(repository->watchMessages("r1"));
        ASSERT_TRUE(test::waitUntil([&] { return rooms.value->has_value() && messages.value->has_value(); }));
        ASSERT_TRUE(test::waitUntil([&] {
            return bootstrap->localDb()->store().rowNow(database::LocalEntityType::message, "msg_m2").has_value();
        }));
    }
    setOnline(false);
    clock->advanceSeconds(60);

    // Offline: a new room and a message are written locally and queued.
    const auto created = wait(repository->createOrGetDirectChatRoom("alice", "carol"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id, "dm_alice_carol");
    ASSERT_TRUE(created->lastMessageTime.has_value());
    ChatMessage message;
    message.roomId = "r1";
    message.senderId = "alice";
    message.text = "offline note";
    ASSERT_TRUE(wait(repository->sendMessage(message)));
    EXPECT_TRUE(cloudAll("chatRooms/r1/messages").size() == 2);

    Latest<ChatRooms> rooms;
    rooms.follow(repository->watchChatRooms("alice"));
    ASSERT_TRUE(test::waitUntil([&] { return rooms.value->has_value(); }));
    EXPECT_EQ(roomIds(*rooms.value->value()), (QStringList {"r1", "dm_alice_carol"}));
    Latest<ChatMessages> messages;
    messages.follow(repository->watchMessages("r1"));
    ASSERT_TRUE(test::waitUntil([&] { return messages.value->has_value(); }));
    EXPECT_EQ(texts(*messages.value->value()), (QStringList {"first", "second", "offline note"}));
    // One value, and the stream ends there: a later cloud change is not seen.
    putCloud("chatRooms/r1/messages/m9", messageDoc("bob", "later", 9));
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(*messages.count, 1);
    // Offline, marking read does nothing.
    const int commits = store->commits;
    ASSERT_TRUE(wait(repository->markRoomAsRead("r1", "bob")));
    EXPECT_EQ(store->commits, commits);

    // Back online, the synchronisation run uploads the room and the message.
    setOnline(true);
    wait(bootstrap->syncManager()->syncAll(true));
    // Going online starts a run of its own; the forced one may have found it running.
    ASSERT_TRUE(test::waitUntil([&] { return wait(bootstrap->syncQueue()->pending()).empty(); }, 10000));
    const auto uploadedRoom = cloudDoc("chatRooms/dm_alice_carol");
    ASSERT_TRUE(uploadedRoom);
    EXPECT_EQ((*uploadedRoom)["participantIds"], Json::array({"alice", "carol"}));
    EXPECT_EQ((*uploadedRoom)["type"], "direct");
    bool uploadedMessage = false;
    for (const auto &doc : cloudAll("chatRooms/r1/messages")) {
        uploadedMessage = uploadedMessage || doc.data.value("text", "") == "offline note";
    }
    EXPECT_TRUE(uploadedMessage);
}

TEST(ChatRecordsTest, TilesJsonAndRoomIds)
{
    ChatRoom room;
    room.id = "r";
    room.participantIds = {"me", "me"};
    room.type = "direct";
    ChatRoomTile tile = chatRoomTile(room, "me");
    EXPECT_EQ(tile.title, "User Unknown");
    EXPECT_EQ(tile.avatarLetter, "U");
    EXPECT_EQ(tile.subtitle, "No messages yet");
    room.participantIds = {"me", "zed"};
    room.lastMessageText = "hi";
    tile = chatRoomTile(room, "me");
    EXPECT_EQ(tile.title, "User zed");
    EXPECT_EQ(tile.avatarLetter, "Z");
    EXPECT_EQ(tile.subtitle, "hi");
    room.type = "group";
    EXPECT_EQ(chatRoomTile(room, "me").title, "Group Chat");
    room.name = "Staff";
    EXPECT_EQ(chatRoomTile(room, "me").title, "Staff");

    EXPECT_EQ(directRoomId("b", "a"), "dm_a_b");
    EXPECT_EQ(directRoomId("a", "b"), "dm_a_b");
    EXPECT_EQ(ChatRoom::fromJson(room.toJson()), room);
    EXPECT_THROW(ChatMessage::fromJson(Json {{"id", "m"}, {"roomId", "r"}, {"senderId", "s"}, {"text", 4},
                                             {"timestamp", "2026-03-05T09:00:00.000"}}),
                 std::invalid_argument);
}
