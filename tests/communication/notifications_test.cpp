/*
 * Checks notifications below the screen: reading and writing their JSON, filtering a list, the
 * repository over stored documents, and the providers that keep a live list and an unread count
 * for the signed-in user. The provider tests change documents through the notifier or the backend,
 * then wait for the count or the list to follow, since changes come back over a stream. Waiting on
 * coroutines and on conditions is what makes the order of steps reliable.
 */
#include "core/providers/providers.h"
#include "notifications_test_support.h"
#include "core/session/auth_providers.h"
#include "features/notifications/data/notifications_repository_impl.h"
#include "features/notifications/presentation/notification_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::notifications;

namespace {

// Gives each note the same timestamp, so the filter test depends on the other fields and on the
// order of the list alone.
AppNotification note(const QString &id, const QString &title, const QString &message, const QString &category,
                     std::optional<QString> type, bool read = false, bool archived = false)
{
    AppNotification n;
    n.id = id;
    n.title = title;
    n.message = message;
    n.category = category;
    n.notificationType = std::move(type);
    n.isRead = read;
    n.isArchived = archived;
    n.timestamp = "2025-06-01T10:00:00.000";
    return n;
}

class NotificationsTest : public test::NotificationsBackendTest
{
protected:
    void putNotification(const QString &id, const Json &fields) { put("notifications/" + id, fields); }
};

} // namespace

TEST(AppNotificationTest, ReadsAliasKeysAndTimeStampRules)
{
    // Holds the clock still while it is in scope, because a notification without a usable time
    // gets the current one and the test must know it exactly.
    test::PinnedTime time(QDateTime(QDate(2025, 6, 1), QTime(9, 30)));
    const QString now = "2025-06-01T09:30:00.000";
    // The id of the document wins over the stored "id" field. The other keys are second names:
    // body fills the message, read the read flag, type the kind, and a link inside data the deep
    // link. What is absent gets a default, here the category Info and the present time.
    const auto aliases = AppNotification::fromDocument(
        "doc-1", Json::parse(R"({"id":"stored","body":"b","read":true,"type":"leaveRequest",
                                 "data":{"deepLink":"/dashboard/hr/leave","x":1}})"));
    EXPECT_EQ(aliases.id, "doc-1");
    EXPECT_EQ(aliases.message, "b");
    EXPECT_TRUE(aliases.isRead);
    EXPECT_EQ(aliases.notificationType, "leaveRequest");
    EXPECT_EQ(aliases.deepLink, "/dashboard/hr/leave");
    EXPECT_EQ(aliases.category, "Info");
    EXPECT_EQ(aliases.timestamp, now);
    // When both names are there, the main one wins, even if its value is false: isRead false beats
    // read true.
    const auto primary = AppNotification::fromJson(
        Json::parse(R"({"message":"m","body":"b","isRead":false,"read":true,"notificationType":"a","type":"b"})"));
    EXPECT_EQ(primary.message, "m");
    EXPECT_FALSE(primary.isRead);
    EXPECT_EQ(primary.notificationType, "a");

    const Json stamp = platform::cloud::timestampValue(Timestamp::fromDateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4))));
    struct Case
    {
        const char *name;
        Json fields;
        QString expected;
    };
    // Text under "timestamp" is kept even when it is no date, while "createdAt" counts only as a
    // cloud time stamp. So the text 2024-01-02T03:04:00 gives the pinned time under createdAt. A
    // null timestamp is treated as absent and lets createdAt take over, but a number is not kept
    // and gives the pinned time.
    const std::vector<Case> cases {
        {"text kept verbatim", Json {{"timestamp", "not even a date"}}, "not even a date"},
        {"cloud time stamp", Json {{"timestamp", stamp}}, "2024-01-02T03:04:00.000"},
        {"other value", Json {{"timestamp", 5}}, now},
        {"created at stamp", Json {{"createdAt", stamp}}, "2024-01-02T03:04:00.000"},
        {"created at text", Json {{"createdAt", "2024-01-02T03:04:00"}}, now},
        {"neither", Json::object(), now},
        {"null timestamp", Json {{"timestamp", nullptr}, {"createdAt", stamp}}, "2024-01-02T03:04:00.000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppNotification::fromJson(c.fields).timestamp, c.expected) << c.name;
    }

    // A value of the wrong type is refused rather than converted: even 1 is not accepted as true.
    // The check reaches into data as well, where the link must be text.
    for (const char *bad : {R"({"title":5})", R"({"isRead":"yes"})", R"({"isArchived":1})", R"({"data":[1]})",
                            R"({"data":{"deepLink":7}})"}) {
        EXPECT_THROW(AppNotification::fromJson(Json::parse(bad)), NotificationFormatError) << bad;
    }

    const Json written = aliases.toJson();
    std::vector<std::string> keys;
    for (const auto &[key, value] : written.items()) {
        keys.push_back(key);
    }
    // Comparing lists makes the order of the keys part of the check. Writing uses the main names,
    // although this notification was read from the second ones.
    EXPECT_EQ(keys, (std::vector<std::string> {"id", "title", "message", "category", "timestamp", "isRead",
                                               "isArchived", "notificationType", "deepLink", "data"}));
}

// Note 4 is archived and stays out of each result below, even where its category, type or text
// would match.
TEST(AppNotificationTest, FilterAppliesReadStateCategoryTypeAndSearch)
{
    const QList<AppNotification> list {
        note("1", "Fee due", "Pay the FEE", "Warning", QString("feeReminder")),
        note("2", "Holiday", "School closed", "Info", QString("circular"), true),
        note("3", "Result", "Passed", "Success", std::nullopt),
        note("4", "Old fee", "fee", "Warning", QString("feeReminder"), true, true),
    };
    const auto ids = [&](const NotificationFilter &filter) {
        QStringList out;
        for (const auto &n : filter.apply(list)) {
            out << n.id;
        }
        return out;
    };
    NotificationFilter filter;
    EXPECT_EQ(ids(filter), QStringList({"1", "2", "3"}));
    EXPECT_EQ(ids(filter.copyWith({.unreadOnly = true})), QStringList({"1", "3"}));
    EXPECT_EQ(ids(filter.copyWith({.readOnly = true})), QStringList({"2"}));
    EXPECT_EQ(ids(filter.copyWith({.category = QString("info")})), QStringList({"2"}));
    EXPECT_EQ(ids(filter.copyWith({.notificationType = QString("FEEREMINDER")})), QStringList({"1"}));
    EXPECT_EQ(ids(filter.copyWith({.searchQuery = QString("  FEE ")})), QStringList({"1"}));
    // The word is in neither the title nor the message of note 3, only in its category, so the
    // search covers that too.
    EXPECT_EQ(ids(filter.copyWith({.searchQuery = QString("success")})), QStringList({"3"}));

    const NotificationFilter narrowed = filter.copyWith({.category = QString("Info"), .notificationType = QString("x")});
    // A clear flag beats a value given in the same call: Alert is passed but the category ends up
    // unset, and the type x is left alone. Clearing needs a flag because an unset field in the
    // change means "keep", as the last check shows.
    const NotificationFilter cleared = narrowed.copyWith({.category = QString("Alert"), .clearCategory = true});
    EXPECT_FALSE(cleared.category.has_value());
    EXPECT_EQ(cleared.notificationType, "x");
    EXPECT_FALSE(cleared.copyWith({.clearType = true}).notificationType.has_value());
    EXPECT_EQ(narrowed.copyWith({}).category, "Info");
}

// Runs the repository against stored documents, first reading, then taking one document through
// its states, then failing. Failures come back in the result instead of being thrown.
TEST_F(NotificationsTest, RepositoryReadsNewestFirstAndChangesDocuments)
{
    NotificationsRepositoryImpl repository(documents);
    putNotification("a", Json {{"userId", "U1"}, {"title", "old"}, {"timestamp", "2025-01-01T10:00:00"}});
    putNotification("b", Json {{"userId", "U1"}, {"title", "new"}, {"timestamp", "2025-03-01T10:00:00"}});
    putNotification("c", Json {{"userId", "U1"}, {"title", "archived"}, {"timestamp", "2025-04-01T10:00:00"},
                               {"isArchived", true}});
    putNotification("d", Json {{"userId", "U2"}, {"title", "other"}, {"timestamp", "2025-05-01T10:00:00"}});
    // Runs the event loop until the coroutine is done, then takes the list out of the result. The
    // archived c and d of another user are left out.
    auto list = *QCoro::waitFor(repository.getUserNotifications("U1"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].title, "new");
    EXPECT_EQ(list[1].title, "old");

    // Without the index the ordered query needs, the plain query is sorted here.
    documents->setMissingIndex([](const platform::Query &query) { return !query.orders().empty(); });
    list = *QCoro::waitFor(repository.getUserNotifications("U1"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].title, "new");
    documents->clearFaults();

    // These steps act on the same document one after another. Archiving also marks it read, and
    // taking it out of the archive does not undo that, so isRead is still true afterwards.
    ASSERT_TRUE(QCoro::waitFor(repository.archive("a")));
    EXPECT_EQ(get("notifications/a")["isArchived"], true);
    EXPECT_EQ(get("notifications/a")["isRead"], true);
    ASSERT_TRUE(QCoro::waitFor(repository.unarchive("a")));
    EXPECT_EQ(get("notifications/a")["isArchived"], false);
    EXPECT_EQ(get("notifications/a")["isRead"], true);
    ASSERT_TRUE(QCoro::waitFor(repository.markAsUnread("a")));
    EXPECT_EQ(get("notifications/a")["read"], false);
    ASSERT_TRUE(QCoro::waitFor(repository.markAsRead("a")));
    EXPECT_EQ(get("notifications/a")["read"], true);
    ASSERT_TRUE(QCoro::waitFor(repository.deleteNotification("a")));
    EXPECT_TRUE(get("notifications/a").is_null());

    // Marking a document that does not exist is an error.
    const auto missing = QCoro::waitFor(repository.markAsRead("nope"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<ServerFailure>());
    EXPECT_TRUE(missing.error().message().contains("not-found"));
    // An id is one path segment: it cannot reach another document.
    EXPECT_FALSE(QCoro::waitFor(repository.deleteNotification("b/sub/x")));
    EXPECT_FALSE(get("notifications/b").is_null());

    // One document that cannot be read fails the whole list; it is not skipped.
    putNotification("bad", Json {{"userId", "U1"}, {"title", 7}, {"timestamp", "2025-02-01T10:00:00"}});
    const auto broken = QCoro::waitFor(repository.getUserNotifications("U1"));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().is<ServerFailure>());
}

// Follows one user from signed out to signed in and out again, with the count as the main signal.
// It moves 0, 1, 0, 1, 0, 1, 0, so each wait sees a real change and cannot pass on an old value.
TEST_F(NotificationsTest, LiveListCountsAndOperationsFollowTheSignedInUser)
{
    EXPECT_EQ(container->read(unreadNotificationsCountProvider), 0);
    // The callbacks do nothing. The subscriptions are held in variables so that the providers stay
    // listened to until the test ends.
    auto countSubscription = container->listen(unreadNotificationsCountProvider, [](const auto &, const int &) {});
    auto filteredSubscription = container->listen(filteredNotificationsProvider, [](const auto &, const auto &) {});

    putNotification("a", Json {{"userId", "U1"}, {"title", "Fee"}, {"category", "Warning"}, {"type", "feeReminder"},
                               {"timestamp", "2025-01-01T10:00:00"}, {"isRead", false}});
    putNotification("b", Json {{"userId", "U1"}, {"title", "Read"}, {"timestamp", "2025-02-01T10:00:00"},
                               {"read", true}});
    putNotification("c", Json {{"userId", "U1"}, {"title", "Archived"}, {"timestamp", "2025-03-01T10:00:00"},
                               {"isArchived", true}});
    putNotification("d", Json {{"userId", "U2"}, {"title", "Not mine"}, {"timestamp", "2025-04-01T10:00:00"}});

    signIn("U1");
    // Only a counts: b is read under its second key, c is archived and d belongs to someone else.
    ASSERT_TRUE(test::waitUntil([&] { return container->read(unreadNotificationsCountProvider) == 1; }));
    const auto live = container->read(notificationsStreamProvider);
    ASSERT_TRUE(live.hasValue());
    // The live list includes archived notifications, with c first as the newest. The filtered list
    // below drops c and keeps two.
    ASSERT_EQ(live.valueOrPrevious()->size(), 3);
    EXPECT_EQ(live.valueOrPrevious()->at(0).title, "Archived");
    const auto filtered = container->read(filteredNotificationsProvider);
    ASSERT_TRUE(filtered.hasValue());
    ASSERT_EQ(filtered.valueOrPrevious()->size(), 2);

    container->read(notificationFilterProvider.notifier()).update({.unreadOnly = true});
    ASSERT_EQ(container->read(filteredNotificationsProvider).valueOrPrevious()->size(), 1);

    // The notifier loads the non-archived list, then follows the live stream.
    auto notifierSubscription = container->listen(notificationsProvider, [](const auto &, const auto &) {});
    ASSERT_TRUE(test::waitUntil([&] { return container->read(notificationsProvider).hasValue(); }));
    NotificationsNotifier &notifier = container->read(notificationsProvider.notifier());
    QCoro::waitFor(notifier.markAsRead("a"));
    ASSERT_TRUE(test::waitUntil([&] { return container->read(unreadNotificationsCountProvider) == 0; }));
    EXPECT_EQ(get("notifications/a")["read"], true);
    QCoro::waitFor(notifier.markAsUnread("b"));
    ASSERT_TRUE(test::waitUntil([&] { return container->read(unreadNotificationsCountProvider) == 1; }));
    // Archiving marks b read as well, which takes the count back to 0.
    QCoro::waitFor(notifier.archive("b"));
    ASSERT_TRUE(test::waitUntil([&] { return container->read(unreadNotificationsCountProvider) == 0; }));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto state = container->read(notificationsProvider);
        // Three means a, b and c. The first load leaves archived ones out, so this size shows that
        // the notifier has taken over the stream's list.
        return state.hasValue() && state.valueOrPrevious()->size() == 3;
    }));
    bool refused = false;
    // The notifier throws where the repository returns a failure, so the exception is caught
    // inside the coroutine. The lambda captures by reference and is a temporary, which works
    // because waitFor finishes before the statement ends and the lambda is destroyed.
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            co_await notifier.remove("missing/x");
        } catch (const providers::FailureError &) {
            refused = true;
        }
    }());
    EXPECT_TRUE(refused);

    // A new notification for the user arrives live; signing out empties everything.
    putNotification("e", Json {{"userId", "U1"}, {"title", "New"}, {"timestamp", "2025-05-01T10:00:00"}});
    ASSERT_TRUE(test::waitUntil([&] { return container->read(unreadNotificationsCountProvider) == 1; }));
    container->read(auth::authProvider.notifier()).setState(auth::AuthState::unauthenticated());
    ASSERT_TRUE(test::waitUntil([&] { return container->read(unreadNotificationsCountProvider) == 0; }));
    // After signing out, the stream holds an empty list, not the last user's notifications.
    EXPECT_TRUE(container->read(notificationsStreamProvider).valueOrPrevious()->isEmpty());
}

TEST_F(NotificationsTest, CountIsZeroWhileTheListFails)
{
    auto subscription = container->listen(unreadNotificationsCountProvider, [](const auto &, const int &) {});
    putNotification("bad", Json {{"userId", "U1"}, {"isRead", "no"}});
    signIn("U1");
    // The wait for the error matters: the count is also 0 before anything has loaded, so checking
    // it straight away would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return container->read(notificationsStreamProvider).hasError(); }));
    EXPECT_EQ(container->read(unreadNotificationsCountProvider), 0);
}
