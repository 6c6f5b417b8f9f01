// The notices repository and the lifecycle service over the embedded back end.
#include "comms_test_support.h"

#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/enterprise/audit_logger.h"
#include "core/reporting/report_data_source.h"
#include "features/communications/data/communication_report_sources.h"
#include "features/communications/data/communication_platform_service.h"
#include "features/communications/data/communication_repository_impl.h"
#include "features/notifications/data/notifications_repository_impl.h"
#include "support/await_task.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/cloud_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::communications {
namespace {

// Drives the notice repository, the lifecycle service, the notification list and the messages
// report against an embedded document store and reads back what was stored. A service test picks
// an actor, builds a service for it, awaits a call and then compares documents, audit entries and
// the local mirror. The store is wrapped so that a test can refuse lifecycle writes or pretend
// that an index is missing. The clock is pinned to this instant in the service tests, which lets
// them compare publication times and due schedules exactly.
const QDateTime kServiceNow(QDate(2025, 6, 1), QTime(10, 0));

Json noticeDoc(const QString &school, const QString &title, const QDateTime &date, const QString &type = "Notice",
               const QString &audience = "All")
{
    // This is the raw stored form, with the date as a timestamp value and no lifecycle beside it.
    // Tests erase or replace single fields to get incomplete or older-looking records.
    return Json {{"title", title.toStdString()},       {"content", "Text"},
                 {"date", platform::cloud::timestampValue(Timestamp::fromDateTime(date))},
                 {"priority", "Normal"},               {"audience", audience.toStdString()},
                 {"type", type.toStdString()},         {"schoolId", school.toStdString()}};
}

// Refuses every write that touches a lifecycle, batches included.
class LifecycleRefusingStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;
    // Off at first, so a test can set up its data through the same store and switch the refusal on
    // just before the call it is about.
    bool refuse = false;

    QCoro::Task<platform::PlatformResult<void>> set(QString path, Json data, platform::SetOptions options) override
    {
        // Only paths under notice_lifecycle are stopped; other writes reach the wrapped store.
        if (refuse && path.startsWith("notice_lifecycle/")) {
            co_return platform::platformError("permission-denied", "lifecycle refused");
        }
        co_return co_await FaultyDocumentStore::set(path, std::move(data), options);
    }
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        // The operations are inspected before anything is passed on, so a batch that holds a
        // lifecycle is refused whole and the notice in it is not written either.
        for (const auto &operation : batch.operations()) {
            if (refuse && operation.path.startsWith("notice_lifecycle/")) {
                co_return platform::platformError("permission-denied", "lifecycle refused");
            }
        }
        co_return co_await FaultyDocumentStore::commit(std::move(batch));
    }
};

// Holds the state the service tests share: the wrapped store, a local database and the current
// actor. The helpers build a new service or repository on each call, so a test changes person with
// actAs and then calls service() or repository() again.
class NoticeServiceTest : public test::CommsBackendTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs before its embeddedStore is wrapped on the next line.
        CommsBackendTest::SetUp();
        store = std::make_shared<LifecycleRefusingStore>(embeddedStore);
        localDb = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        actAs("admin1", "schoolAdmin", "S1", true);
    }

    void actAs(QString uid, QString role, QString school, bool manages, bool everySchool = false)
    {
        actor = CommunicationActor {uid, role, school, manages, everySchool};
    }
    // Clears the actor, which stands for nobody being signed in.
    void nobody() { actor.reset(); }

    std::shared_ptr<CommunicationRepositoryImpl> repository() const
    {
        // The scope is copied into the repository when it is built, so a later actAs does not
        // reach a repository that already exists. Without an actor the scope keeps its default
        // values.
        NoticeScope scope;
        if (actor) {
            scope = NoticeScope {actor->schoolId, actor->reachesEverySchool, actor->uid};
        }
        return std::make_shared<CommunicationRepositoryImpl>(store, scope);
    }

    std::shared_ptr<CommunicationPlatformService> service()
    {
        CommunicationPlatformDeps deps;
        deps.documents = store;
        deps.notices = repository();
        deps.notifications = std::make_shared<notifications::NotificationsRepositoryImpl>(store);
        deps.localDb = localDb;
        // The audit subject is put together when the logger asks for it, from whoever is the actor
        // at that moment. With no actor it stays a default subject.
        deps.audit = std::make_shared<enterprise::AuditLogger>(store, [this]() -> QCoro::Task<platform::AccessSubject> {
            platform::AccessSubject subject;
            if (actor) {
                subject.uid = actor->uid;
                subject.hasProfile = true;
                subject.role = actor->role.toLower();
                subject.schoolId = actor->schoolId;
                subject.approved = true;
            }
            co_return subject;
        });
        // Read afresh from the fixture each time it is called, unlike the scope in the repository.
        // After actAs an old service would therefore mix the new actor with the old scope, so a
        // new one is needed.
        deps.actor = [this] { return actor; };
        return std::make_shared<CommunicationPlatformService>(std::move(deps));
    }

    QStringList titles(const Result<QList<Notice>> &notices)
    {
        // A failed result also gives an empty list, so tests that need to tell the two apart
        // assert success first.
        QStringList list;
        if (notices) {
            for (const Notice &notice : *notices) {
                list << notice.title;
            }
        }
        return list;
    }

    std::vector<Json> audits()
    {
        std::vector<Json> entries;
        for (const auto &doc : all("audit_logs")) {
            entries.push_back(doc.data);
        }
        return entries;
    }

    // A member, so the clock is already pinned when SetUp runs and stays so until the fixture is
    // destroyed.
    test::PinnedTime time {kServiceNow};
    std::shared_ptr<LifecycleRefusingStore> store;
    std::shared_ptr<database::LocalDatabase> localDb;
    std::optional<CommunicationActor> actor;
};

TEST_F(NoticeServiceTest, RepositoryReadsBothDateKindsAndFallsBackWithoutTheIndex)
{
    put("notices/ts", noticeDoc("S1", "Stamped", kServiceNow.addDays(-1)));
    Json iso = noticeDoc("S1", "Iso", kServiceNow.addDays(-2));
    // The same moment noticeDoc had set, 30 May at 10:00, but as plain text. The listing has to
    // read both kinds of date and order them together.
    iso["date"] = "2025-05-30T10:00:00.000";
    iso.erase("type");
    put("notices/iso", iso);
    put("notices/other", noticeDoc("S2", "Elsewhere", kServiceNow));

    const auto listed = test::awaitTask(repository()->getNotices({}));
    ASSERT_TRUE(listed) << listed.error().message().toStdString();
    // Newest first, 31 May before 30 May, and without the notice of S2.
    ASSERT_EQ(titles(listed), (QStringList {"Stamped", "Iso"}));
    EXPECT_EQ((*listed)[0].date, kServiceNow.addDays(-1));
    EXPECT_EQ((*listed)[1].date, QDateTime(QDate(2025, 5, 30), QTime(10, 0)));
    EXPECT_EQ((*listed)[1].type, "Notice");

    // Ordered queries now fail as if their index were missing. The repository has to fall back to
    // a read without an order and still return the same list in the same order.
    store->setMissingIndex([](const platform::Query &query) { return !query.orders().empty(); });
    EXPECT_EQ(titles(test::awaitTask(repository()->getNotices({}))), (QStringList {"Stamped", "Iso"}));

    // A missing title fails the whole listing, primary and fallback.
    Json broken = noticeDoc("S1", "x", kServiceNow);
    broken.erase("title");
    put("notices/broken", broken);
    // The simulated fault is still on, so this goes through the fallback; once it is cleared, the
    // same check covers the ordered query.
    EXPECT_FALSE(test::awaitTask(repository()->getNotices({})));
    store->clearFaults();
    EXPECT_FALSE(test::awaitTask(repository()->getNotices({})));
}

TEST_F(NoticeServiceTest, RepositoryScopeTypeConditionCreationAndReadReceipts)
{
    // More notices than one listing returns. With the two circulars below, S1 holds 207 and the
    // repository gives 200.
    for (int i = 0; i < 205; ++i) {
        put(QString("notices/n%1").arg(i), noticeDoc("S1", QString("N%1").arg(i), kServiceNow.addSecs(-i)));
    }
    put("notices/old", noticeDoc("S1", "Old circular", kServiceNow.addDays(-30), "Circular"));
    put("notices/lower", noticeDoc("S1", "lower", kServiceNow, "circular"));

    EXPECT_EQ(test::awaitTask(repository()->getNotices({}))->size(), 200);
    CommunicationQueryParams circulars;
    circulars.type = "Circular";
    // The old circular is the 207th by age and lies outside the newest 200, so the type must be
    // applied before the limit. It is matched exactly, which leaves out the notice typed
    // "circular".
    EXPECT_EQ(titles(test::awaitTask(repository()->getNotices(circulars))), QStringList {"Old circular"});

    actAs("u9", "teacher", "", false);
    EXPECT_TRUE(test::awaitTask(repository()->getNotices({}))->isEmpty()) << "a user without a school lists none";
    // This actor has no school either, but the flag for every school lifts the restriction that
    // left the teacher with an empty list.
    actAs("op", "superAdmin", "", true, true);
    EXPECT_EQ(test::awaitTask(repository()->getNotices(circulars))->size(), 1);

    actAs("u1", "parent", "S1", false);
    Notice notice;
    notice.title = "New";
    notice.content = "c";
    notice.date = kServiceNow;
    notice.priority = "Normal";
    notice.audience = "All";
    // With an empty school the key is left out of the document, not stored as an empty string,
    // even though the actor belongs to S1. The id is not stored as a field either; it is only the
    // document's name.
    const auto created = test::awaitTask(repository()->createNotice(notice, QString()));
    ASSERT_TRUE(created);
    const Json stored = get("notices/" + created->id);
    EXPECT_FALSE(stored.contains("schoolId"));
    EXPECT_FALSE(stored.contains("id"));
    EXPECT_TRUE(platform::cloud::asTimestamp(stored["date"]).has_value());

    // Marking the same notice twice succeeds both times and leaves a single receipt for u1, so a
    // repeated call does no harm.
    ASSERT_TRUE(test::awaitTask(repository()->markAsRead("n1")));
    const auto twice = test::awaitTask(repository()->markAsRead("n1"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->readReceipts, QStringList {"u1"});
    EXPECT_FALSE(test::awaitTask(repository()->markAsRead("missing")));
    // An unknown id is an error with its own message, not an empty success.
    EXPECT_EQ(test::awaitTask(repository()->getNoticeById("missing")).error().message(), "Notice not found");
}

TEST_F(NoticeServiceTest, CreateWithLifecycleWritesBothOrNeither)
{
    Notice notice;
    notice.title = "Fee received";
    notice.content = "Thanks";
    notice.date = kServiceNow;
    notice.priority = "High";
    notice.audience = "Parents";
    NoticeLifecycle lifecycle;
    lifecycle.schoolId = "S1";
    lifecycle.status = NoticeLifecycleStatus::published;
    // Left empty on purpose: the stored lifecycle must then take over the notice's own priority,
    // "High".
    lifecycle.priority = "";
    // A librarian without the right to manage may still create a published notice; that right is
    // only needed for transitions.
    actAs("lib1", "librarian", "S1", false);

    const auto created = test::awaitTask(service()->createWithLifecycle(notice, lifecycle));
    ASSERT_TRUE(created) << created.error().message().toStdString();
    const Json stored = get("notices/" + created->id);
    EXPECT_EQ(stored["schoolId"], "S1");
    // Both documents share one id, which ties the lifecycle to its notice. The caller set no
    // notice id, creator or publication time, so the service must have filled them in.
    const Json life = get("notice_lifecycle/" + created->id);
    EXPECT_EQ(life["noticeId"], created->id.toStdString());
    EXPECT_EQ(life["status"], "published");
    EXPECT_EQ(life["priority"], "High");
    EXPECT_EQ(life["createdBy"], "lib1");
    EXPECT_EQ(life["publishedAt"], kServiceNow.toString(Qt::ISODateWithMs).toStdString());
    // The lifecycle is also mirrored in the local database, under the notice's id with the prefix
    // "life_" and with the status as its name.
    const auto mirrored = QCoro::waitFor(localDb->getById(database::LocalEntityType::message, "life_" + created->id));
    ASSERT_TRUE(mirrored.has_value());
    EXPECT_EQ((*mirrored)["name"], "published");
    ASSERT_EQ(audits().size(), 1u);
    EXPECT_EQ(audits()[0]["action"], "comm.create");
    EXPECT_EQ(audits()[0]["details"], "Notice " + created->id.toStdString() + " published");

    // A draft keeps the publication time as given.
    lifecycle.status = NoticeLifecycleStatus::draft;
    const auto draft = test::awaitTask(service()->createWithLifecycle(notice, lifecycle));
    EXPECT_TRUE(get("notice_lifecycle/" + draft->id)["publishedAt"].is_null());

    // Refusal starts only now, after two creations have succeeded.
    store->refuse = true;
    const size_t before = all("notices").size();
    const auto refused = test::awaitTask(service()->createWithLifecycle(notice, lifecycle));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().contains("permission-denied"));
    EXPECT_EQ(all("notices").size(), before) << "a refused lifecycle leaves no notice";
    // One entry for each of the two successful creations; the refused one adds none.
    EXPECT_EQ(audits().size(), 2u);
}

TEST_F(NoticeServiceTest, TransitionsNeedTheRightAndAreAuditedAfterTheSave)
{
    // The notice has no lifecycle document. A transition treats it as a draft, as the messages
    // below show, although the listing lets such a notice through as visible.
    put("notices/n1", noticeDoc("S1", "N", kServiceNow));
    actAs("t1", "teacher", "S1", false);
    const auto byTeacher = test::awaitTask(service()->transition("n1", NoticeLifecycleStatus::published));
    ASSERT_FALSE(byTeacher);
    EXPECT_TRUE(byTeacher.error().message().startsWith("permission-denied"));
    // The right to manage ends at the actor's own school.
    actAs("a2", "schoolAdmin", "S2", true);
    EXPECT_FALSE(test::awaitTask(service()->transition("n1", NoticeLifecycleStatus::published)))
        << "an administrator of another school";
    EXPECT_TRUE(audits().empty());

    actAs("admin1", "schoolAdmin", "S1", true);
    // This actor has the right, so the refusal comes from the transition rules: nobody can set
    // expired by hand.
    EXPECT_EQ(test::awaitTask(service()->transition("n1", NoticeLifecycleStatus::expired)).error().message(),
              QString("Invalid transition draft \u2192 expired"));
    const auto published = test::awaitTask(service()->transition("n1", NoticeLifecycleStatus::published));
    ASSERT_TRUE(published);
    // Publishing by hand records the actor as approver and the pinned time as publication time.
    EXPECT_EQ(published->approvedBy, QString("admin1"));
    EXPECT_EQ(published->publishedAt, kServiceNow);
    ASSERT_EQ(audits().size(), 1u);
    // The text is the notice id, the two statuses and a closing note. The note is empty here,
    // which leaves the trailing space; an automatic publication puts "system" there.
    EXPECT_EQ(audits()[0]["details"], "n1 draft->published ");
    EXPECT_EQ(test::awaitTask(service()->transition("n1", NoticeLifecycleStatus::draft)).error().message(),
              QString("Invalid transition published \u2192 draft"));

    // Published to archived is an allowed move, so only the refused write can make it fail.
    store->refuse = true;
    EXPECT_FALSE(test::awaitTask(service()->transition("n1", NoticeLifecycleStatus::archived)));
    EXPECT_EQ(audits().size(), 1u) << "a transition that was not saved is not audited";
}

TEST_F(NoticeServiceTest, ListingJudgesEveryNoticeByItsOwnLifecycle)
{
    // 600 lifecycles of the school; the drafts among the listed notices stay hidden.
    for (int i = 0; i < 600; ++i) {
        // None of these lifecycles belongs to a notice in the listing. They crowd the collection,
        // and the result must not depend on how many there are.
        put(QString("notice_lifecycle/x%1").arg(i, 3, 10, QLatin1Char('0')),
            Json {{"noticeId", QString("x%1").arg(i).toStdString()}, {"schoolId", "S1"}, {"status", "published"}});
    }
    for (int i = 0; i < 40; ++i) {
        const QString id = QString("d%1").arg(i);
        put("notices/" + id, noticeDoc("S1", id, kServiceNow.addSecs(-i)));
        // Odd numbers are drafts and even ones published, so 20 of the 40 may be seen.
        put("notice_lifecycle/" + id, Json {{"noticeId", id.toStdString()}, {"schoolId", "S1"}, {"status", i % 2 ? "draft" : "published"}});
    }
    // No lifecycle and an audience of teachers: the student's count stays at 20, while the teacher
    // below does find it.
    put("notices/plain", noticeDoc("S1", "plain", kServiceNow.addDays(-1), "Notice", "Teachers"));
    actAs("s1", "student", "S1", false);
    const auto listed = test::awaitTask(service()->listVisibleNotices());
    ASSERT_TRUE(listed) << listed.error().message().toStdString();
    EXPECT_EQ(listed->size(), 20);
    for (const Notice &notice : *listed) {
        // Titles are the ids, such as "d4", so dropping the first letter gives the number whose
        // parity tells published from draft.
        EXPECT_EQ(notice.title.mid(1).toInt() % 2, 0) << notice.title.toStdString();
    }
    actAs("t1", "teacher", "S1", false);
    EXPECT_TRUE(titles(test::awaitTask(service()->listVisibleNotices())).contains("plain"));
    nobody();
    EXPECT_TRUE(test::awaitTask(service()->listVisibleNotices())->isEmpty()) << "nobody has no school";

    actAs("s1", "student", "S1", false);
    // A notice without a lifecycle passes as visible. If a failed lifecycle read were treated as
    // no lifecycles, the drafts would show up, so the error has to reach the caller.
    store->setMissingIndex([](const platform::Query &query) { return query.collectionPath() == "notice_lifecycle"; });
    EXPECT_FALSE(test::awaitTask(service()->listVisibleNotices())) << "a failed lifecycle read fails the listing";
}

TEST_F(NoticeServiceTest, DueNoticeIsPublishedOnceBySystemKeepingItsApprover)
{
    put("notices/due", noticeDoc("S1", "Due", kServiceNow));
    put("notices/later", noticeDoc("S1", "Later", kServiceNow));
    // Due one second ago and already approved by someone; the other notice only falls due in sixty
    // seconds.
    put("notice_lifecycle/due", Json {{"noticeId", "due"}, {"schoolId", "S1"}, {"status", "scheduled"},
                                      {"approvedBy", "principal7"}, {"scheduledAt", kServiceNow.addSecs(-1).toString(Qt::ISODateWithMs).toStdString()}});
    put("notice_lifecycle/later", Json {{"noticeId", "later"}, {"schoolId", "S1"}, {"status", "scheduled"},
                                        {"scheduledAt", kServiceNow.addSecs(60).toString(Qt::ISODateWithMs).toStdString()}});

    actAs("s1", "student", "S1", false);
    // The due notice is shown even to a reader who may not publish it, because visibility goes by
    // the schedule and not by the stored status alone.
    EXPECT_EQ(titles(test::awaitTask(service()->listVisibleNotices())), QStringList {"Due"});
    // The condition can never hold, so this simply lets the time limit run out. Any publication
    // started in the background gets its chance to show before the status is checked.
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(get("notice_lifecycle/due")["status"], "scheduled") << "a reader without the right publishes nothing";

    actAs("admin1", "schoolAdmin", "S1", true);
    // Kept in a variable so the same service stays alive while the publication finishes and can
    // list a second time.
    auto svc = service();
    EXPECT_EQ(titles(test::awaitTask(svc->listVisibleNotices())), QStringList {"Due"});
    // The listing does not wait for the status to be rewritten, so the test polls for it.
    ASSERT_TRUE(test::waitUntil([&] { return get("notice_lifecycle/due")["status"] == "published"; }));
    // A publication by hand would have put admin1 here; the automatic one leaves the earlier
    // approval alone.
    EXPECT_EQ(get("notice_lifecycle/due")["approvedBy"], "principal7");
    EXPECT_EQ(test::awaitTask(svc->listVisibleNotices())->size(), 1);
    // A second listing must not publish again, so a repeated publication gets time to appear
    // before the entries are counted.
    test::waitUntil([] { return false; }, 100);
    ASSERT_EQ(audits().size(), 1u) << "published once";
    EXPECT_EQ(audits()[0]["details"], "due scheduled->published system");
}

TEST_F(NoticeServiceTest, InboxMergesNoticesAndNotificationsWithPinsOfTheOwnSchool)
{
    // Written in capitals to show that the inbox recognises a circular whatever the case.
    put("notices/n1", noticeDoc("S1", "Circular one", kServiceNow.addDays(-2), "CIRCULAR"));
    put("notices/n2", noticeDoc("S1", "Plain", kServiceNow.addDays(-1)));
    put("notice_lifecycle/n1", Json {{"noticeId", "n1"}, {"schoolId", "S1"}, {"status", "published"}, {"pinned", true}});
    // This lifecycle of another school names the id of a notification below. If pins were
    // collected without regard to school, that notification would be pinned.
    put("notice_lifecycle/foreign", Json {{"noticeId", "notif1"}, {"schoolId", "S2"}, {"pinned", true}});
    // The category is compared exactly: "Alert" gives the row the priority High, while "alert" in
    // the next record gives Normal.
    put("notifications/notif1", Json {{"userId", "p1"}, {"title", "Alert"}, {"message", "m"}, {"category", "Alert"},
                                      {"timestamp", kServiceNow.addDays(-5).toString(Qt::ISODateWithMs).toStdString()}});
    put("notifications/notif2", Json {{"userId", "p1"}, {"title", "Low"}, {"message", "m"}, {"category", "alert"},
                                      {"timestamp", kServiceNow.toString(Qt::ISODateWithMs).toStdString()}});
    // Archived, so it must not appear in the inbox at all.
    put("notifications/gone", Json {{"userId", "p1"}, {"title", "Archived"}, {"message", "m"}, {"isArchived", true},
                                    {"timestamp", kServiceNow.toString(Qt::ISODateWithMs).toStdString()}});
    actAs("p1", "parent", "S1", false);
    const auto inbox = test::awaitTask(service()->unifiedInbox());
    ASSERT_TRUE(inbox) << inbox.error().message().toStdString();
    QStringList ids;
    for (const auto &row : *inbox) {
        ids << row.id;
    }
    // The pinned circular leads, then the High alert although it is five days old. Of the two
    // Normal rows the one from now precedes the one from yesterday. The prefixes keep a notice and
    // a notification with the same id apart.
    EXPECT_EQ(ids, (QStringList {"notice_n1", "notif_notif1", "notif_notif2", "notice_n2"}));
    EXPECT_TRUE((*inbox)[0].pinned);
    EXPECT_EQ((*inbox)[0].kind, InboxItemKind::circular);
    EXPECT_FALSE((*inbox)[1].pinned) << "a pin of another school's lifecycle does not count";
    EXPECT_EQ((*inbox)[1].priority, "High");
    EXPECT_EQ((*inbox)[2].priority, "Normal");
}

} // namespace
} // namespace veltra::communications

namespace veltra::notifications {
namespace {

// Adds nothing to the base fixture; it gives the notification test a suite of its own that works
// directly on the base's documents.
class SchoolNoticeListTest : public test::CommsBackendTest
{
};

TEST_F(SchoolNoticeListTest, SchoolNoticesAreListedAndMarkedPerMember)
{
    put("notifications/own", Json {{"userId", "u1"}, {"schoolId", "S1"}, {"title", "Own"},
                                   {"timestamp", "2025-06-01T08:00:00.000"}});
    // No user id, so it is meant for every member of the school. Its isRead is set to show that a
    // flag in the shared document counts for nobody.
    put("notifications/notice", Json {{"schoolId", "S1"}, {"title", "School"}, {"isRead", true},
                                      {"timestamp", "2025-06-01T09:00:00.000"}});
    put("notifications/other", Json {{"schoolId", "S2"}, {"title", "Elsewhere"}, {"timestamp", "2025-06-01T09:00:00.000"}});
    NotificationsRepositoryImpl first(documents, NotificationReader {"u1", "S1"});
    NotificationsRepositoryImpl second(documents, NotificationReader {"u2", "S1"});

    const auto listed = test::awaitTask(first.getUserNotifications("u1"));
    ASSERT_TRUE(listed) << listed.error().message().toStdString();
    // The member's own entry and the school's notice, without the one of S2; the later of the two,
    // from 09:00, comes first.
    ASSERT_EQ(listed->size(), 2);
    EXPECT_EQ((*listed)[0].id, "notice");
    EXPECT_FALSE((*listed)[0].isRead) << "no shared read flag";

    ASSERT_TRUE(test::awaitTask(first.markAsRead("notice")));
    // The mark must not touch the shared document, or reading the notice would mark it read for
    // the whole school.
    EXPECT_FALSE(get("notifications/notice").contains("read"));
    EXPECT_TRUE(test::awaitTask(first.getUserNotifications("u1"))->at(0).isRead);
    EXPECT_FALSE(test::awaitTask(second.getUserNotifications("u2"))->at(0).isRead) << "read for u1 only";

    // Archiving is per member as well. The notice was all u2 had, so that list becomes empty,
    // while u1 still has both entries.
    ASSERT_TRUE(test::awaitTask(second.archive("notice")));
    EXPECT_TRUE(test::awaitTask(second.getUserNotifications("u2"))->isEmpty());
    EXPECT_EQ(test::awaitTask(first.getUserNotifications("u1"))->size(), 2);

    // The live list merges both sources too.
    std::optional<QList<AppNotification>> live;
    // The list stays unset until the first event, which tells no event apart from an empty list.
    // It is declared before the subscription and so outlives the callback that writes to it.
    auto subscription = first.watchUserNotifications("u1").listen([&](const QList<AppNotification> &list) { live = list; },
                                                                 [](const providers::AsyncError &) {});
    ASSERT_TRUE(test::waitUntil([&] { return live && live->size() == 2; }));
    // The notice was marked read above, so this changes u1's own state only, and the live list has
    // to send a new value for it.
    ASSERT_TRUE(test::awaitTask(first.markAsUnread("notice")));
    ASSERT_TRUE(test::waitUntil([&] { return live && !live->at(0).isRead; }));
}

} // namespace
} // namespace veltra::notifications

namespace veltra::communications {
namespace {

TEST_F(NoticeServiceTest, MessagesReportRowsHoldNoticesWithStatusAndReadsAndDeliveryEntries)
{
    Json read = noticeDoc("S1", "Fees", kServiceNow);
    // Two receipts become the number 2 in the row's reads column. This notice has no lifecycle and
    // is still reported as published.
    read["readReceipts"] = Json::array({"u1", "u2"});
    put("notices/n1", read);
    put("notices/n2", noticeDoc("S1", "Draft one", kServiceNow));
    put("notices/far", noticeDoc("S2", "Elsewhere", kServiceNow));
    // Unlike a reader's listing, the report keeps drafts and shows their status.
    put("notice_lifecycle/n2", Json {{"schoolId", "S1"}, {"noticeId", "n2"}, {"status", "draft"}});
    put("communication_logs/l1", Json {{"schoolId", "S1"}, {"channel", "sms"}, {"status", "failed"}, {"title", "Fee"}});

    // The local database starts empty, so the rows have to come from the document store registered
    // on the next line.
    reporting::ReportDataSource source(database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>()));
    registerCommunicationReportSources(source, store);
    const auto rows = test::awaitTask(source.fetch("messages", {}, "S1"));
    // Keyed by id because the order of the rows is not part of the check.
    std::map<std::string, Json> byId;
    for (const Json &row : rows) {
        byId[row["id"].get<std::string>()] = row;
    }
    // Two notices and one delivery entry of S1. The count is asserted first, since looking up a
    // missing id in the map would quietly insert an empty row.
    ASSERT_EQ(byId.size(), 3u);
    EXPECT_EQ(byId["n1"]["status"], "published");
    EXPECT_EQ(byId["n1"]["reads"], 2);
    EXPECT_EQ(byId["n2"]["status"], "draft");
    EXPECT_EQ(byId["l1"]["kind"], "delivery");
    EXPECT_EQ(byId["l1"]["channel"], "sms");
}

} // namespace
} // namespace veltra::communications
