/*
 * These tests check that events and notifications written in different shapes are read alike, and
 * that a user sees and changes only what belongs to them. Raw documents are put into the store, a
 * screen is opened on a container for one user, and its rows are compared with them. Records of
 * another school or another user are added so that row counts also prove the filtering. Marking a
 * notification as read is followed from the opened row to the stored document and back into the
 * model.
 */
#include "calendars_test_support.h"
#include "structure_test_support.h"

#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/providers/provider_container.h"
#include "core/session/app_user.h"
#include "features/events_calendar/data/events_calendar_repository_impl.h"
#include "features/events_calendar/presentation/events_calendar_screens.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/structure_providers.h"

#include <QFont>

namespace veltra::events_calendar {
namespace {

using providers::ProviderContainer;

class EventsCalendarTest : public test::StructureBackendTest
{
protected:
    // The container signs in a teacher, u1 unless told otherwise. The notifications below are
    // addressed to u1, so changing the default changes which rows appear.
    std::unique_ptr<ProviderContainer> container(const char *uid = "u1")
    {
        return std::make_unique<ProviderContainer>(
            test::calendarMemberOverrides(store, QString::fromLatin1(uid), auth::UserRole::teacher));
    }
};

TEST_F(EventsCalendarTest, EventsWithTextAndTimestampDatesAppear)
{
    // This event keeps its dates as ISO text, while the next one keeps them as cloud time stamps.
    // Both must end up in the same day/month/year form.
    put(QStringLiteral("events/e1"), R"({"schoolId":"s1","title":"Sports Day","type":"Sports",
        "startDate":"2027-12-05T09:00:00.000","endDate":"2027-12-06T17:00:00.000","description":"Annual meet"})");
    Json stamped = Json::parse(R"({"schoolId":"s1","title":"Science Fair","type":"Academic","description":"Hall B"})");
    stamped["startDate"] = platform::cloud::timestampValue(Timestamp::fromDateTime(QDateTime(QDate(2028, 1, 10), QTime(10, 0))));
    stamped["endDate"] = platform::cloud::timestampValue(Timestamp::fromDateTime(QDateTime(QDate(2028, 1, 12), QTime(16, 0))));
    // The time stamps are built in code, so this document is written as a Json value and the write
    // itself is checked.
    ASSERT_TRUE(QCoro::waitFor(embedded->set(QStringLiteral("events/e2"), stamped)).has_value());
    put(QStringLiteral("events/theirs"), R"({"schoolId":"s2","title":"Other","type":"x",
        "startDate":"2027-12-05T09:00:00.000","endDate":"2027-12-06T17:00:00.000","description":""})");

    auto c = container();
    EventListScreen list(*c);
    list.show();
    // Three events are stored, but the one of school s2 must not be listed, so two rows are the
    // complete result.
    ASSERT_TRUE(test::waitUntil([&] { return list.rows().size() == 2; }));
    QStringList subtitles;
    for (const auto &row : list.rows()) {
        subtitles << row.title + QStringLiteral(": ") + row.subtitle;
    }
    // Sorting makes the comparison independent of the list's own order: Science comes before
    // Sports.
    subtitles.sort();
    EXPECT_EQ(subtitles, (QStringList {"Science Fair: Academic | 10/01/2028 - 12/01/2028\nHall B",
                                       "Sports Day: Sports | 05/12/2027 - 06/12/2027\nAnnual meet"}));

    // An event without its dates fails the list.
    put(QStringLiteral("events/e3"), R"({"schoolId":"s1","title":"Undated","type":"x","description":""})");
    // The list already shows two good rows. One undated event must still turn the whole list into
    // an error instead of being left out silently.
    list.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return !list.errorText().isEmpty(); }));
    EXPECT_TRUE(list.errorText().startsWith(QStringLiteral("Error: ")));

    EventsCalendarRepositoryImpl none(store, QString(), QStringLiteral("u1"));
    auto failed = QCoro::waitFor(none.getEvents({}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().startsWith(QStringLiteral("No school selected")));
}

TEST_F(EventsCalendarTest, NotificationCentreListsOwnAndSchoolNoticesAndMarksOnlyOwnRead)
{
    put(QStringLiteral("notifications/n1"), R"({"schoolId":"s1","userId":"u1","title":"Leave approved",
        "body":"Your leave is approved","type":"Info","timestamp":"2027-05-14T09:30:00.000"})");
    // Another writer's keys: "message", "notificationType", "createdAt" as a time stamp, "read".
    Json other = Json::parse(R"({"schoolId":"s1","userId":"u1","title":"Fee alert","message":"Fees due",
        "notificationType":"Alert","read":true})");
    other["createdAt"] = platform::cloud::timestampValue(Timestamp::fromDateTime(QDateTime(QDate(2027, 5, 13), QTime(8, 5))));
    ASSERT_TRUE(QCoro::waitFor(embedded->set(QStringLiteral("notifications/n2"), other)).has_value());
    // A notice without a userId is meant for the whole school. It is listed for u1, but no single
    // reader may mark it.
    put(QStringLiteral("notifications/notice"), R"({"schoolId":"s1","title":"Holiday","body":"Closed on Friday",
        "type":"Info","timestamp":"2027-05-12T07:00:00.000"})");
    put(QStringLiteral("notifications/someone"), R"({"schoolId":"s1","userId":"u2","title":"Private",
        "body":"Not yours","type":"Info","timestamp":"2027-05-12T07:00:00.000"})");
    put(QStringLiteral("notifications/elsewhere"), R"({"schoolId":"s2","userId":"u1","title":"Other school",
        "body":"x","type":"Info","timestamp":"2027-05-12T07:00:00.000"})");

    auto c = container();
    NotificationCenterScreen centre(*c);
    centre.show();
    // Five documents are stored and three remain: n1, n2 and the school notice. The message for u2
    // and the one from school s2 are filtered out.
    ASSERT_TRUE(test::waitUntil([&] { return centre.model()->rowCount() == 3; }));
    const auto &messages = centre.model()->messages();
    // Rows are looked up by id, so the test does not fix their order. The map is built once and
    // used again after n1 is marked, so it relies on the order staying the same then.
    std::map<QString, int> rowOf;
    for (int i = 0; i < int(messages.size()); ++i) {
        rowOf[messages[std::size_t(i)].id] = i;
    }
    ASSERT_EQ(rowOf.count(QStringLiteral("someone")), 0U);
    // Bold type in the first column marks an unread message.
    const auto bold = [&](const char *id) {
        return centre.model()->data(centre.model()->index(rowOf.at(QString::fromLatin1(id)), 0), Qt::FontRole).value<QFont>().bold();
    };
    // The second column joins the message text and its time with a line break.
    const auto subtitle = [&](const char *id) {
        return centre.model()->data(centre.model()->index(rowOf.at(QString::fromLatin1(id)), 1)).toString();
    };
    EXPECT_TRUE(bold("n1"));
    // This message is stored with read set to true and no isRead, so plain type shows that the
    // other key is understood.
    EXPECT_FALSE(bold("n2"));
    EXPECT_EQ(subtitle("n1"), QStringLiteral("Your leave is approved\n14/05/2027 09:30"));
    EXPECT_EQ(subtitle("n2"), QStringLiteral("Fees due\n13/05/2027 08:05"));
    EXPECT_EQ(messages[std::size_t(rowOf.at(QStringLiteral("n2")))].type, QStringLiteral("Alert"));

    // Opening the own notification marks it read; a school-wide notice is not changed for everybody.
    centre.openRow(rowOf.at(QStringLiteral("n1")));
    ASSERT_TRUE(test::waitUntil([&] { return data(QStringLiteral("notifications/n1")).value("isRead", false); }));
    // The stored flag changes first and the model follows, so there are two waits. The messages
    // are fetched anew in each try, as the model may have replaced its rows.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto &now = centre.model()->messages();
        return std::any_of(now.begin(), now.end(), [](const auto &m) { return m.id == "n1" && m.isRead; });
    }));
    centre.openRow(rowOf.at(QStringLiteral("notice")));
    EventsCalendarRepositoryImpl repository(store, QStringLiteral("s1"), QStringLiteral("u1"));
    // The repository is also called directly, so the refusal does not depend on the screen holding
    // back the call.
    EXPECT_FALSE(QCoro::waitFor(repository.markNotificationAsRead(QStringLiteral("notice"))).has_value());
    EXPECT_FALSE(QCoro::waitFor(repository.markNotificationAsRead(QStringLiteral("someone"))).has_value());
    // The key must be absent and not merely false, which shows that neither document was written
    // to.
    EXPECT_FALSE(data(QStringLiteral("notifications/notice")).contains("isRead"));
    EXPECT_FALSE(data(QStringLiteral("notifications/someone")).contains("isRead"));
}

TEST_F(EventsCalendarTest, EmptyNotificationCentre)
{
    auto c = container();
    NotificationCenterScreen centre(*c);
    centre.show();
    // The wait is for the empty panel and not for zero rows, because a list that is still loading
    // has no rows either.
    ASSERT_TRUE(test::waitUntil([&] { return centre.list()->visiblePanel() == QStringLiteral("empty"); }));
    EXPECT_EQ(centre.list()->emptyState()->title(), QStringLiteral("No notifications."));
}

} // namespace
} // namespace veltra::events_calendar
