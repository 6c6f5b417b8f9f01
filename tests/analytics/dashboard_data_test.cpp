// The dashboards' data: activity feeds with their fallback, class cards (one per name, class order,
// today's substitutes), the time-ago text, and the providers without a school in scope.
#include "analytics_test_support.h"

#include "core/providers/provider_container.h"
#include "features/analytics/data/dashboard_data.h"
#include "features/analytics/presentation/dashboard_providers.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/teachers/data/teacher_substitute_service.h"

#include <nlohmann/json.hpp>

namespace veltra::analytics {
namespace {

using platform::Query;

// Checks what the dashboards receive by loading through a chain of stores: counting records the
// queries, faulty can refuse them, and raw holds the data. Documents are seeded with putAll, which
// writes to raw directly, so faults and query counts concern the loading alone. Tests set a fault
// after the normal case, and it stays in force for the rest of that test. Times are derived from
// the fixed clock, which makes ages, date ranges and orders exact. The last test goes through the
// providers instead of the loaders, with the same chain put in their place.
class DashboardDataTest : public test::AnalyticsBackendTest
{
protected:
    // Without a teacherId both teacher fields are left out of the document, not stored empty; the
    // card's "No Teacher" text depends on that case. With "T1" the name becomes "Teacher T1".
    Json classDoc(const char *name, int students, const char *teacherId = nullptr)
    {
        Json data {{"schoolId", "S1"}, {"name", name}, {"studentCount", students}};
        if (teacherId) {
            data["classTeacherId"] = teacherId;
            data["classTeacherName"] = std::string("Teacher ") + teacherId;
        }
        return data;
    }

    // Loads through counting so that the queries can be checked afterwards. A fatal assertion
    // cannot be used in a function that returns a value, so a failed load is recorded and an empty
    // list returned; callers that index into the cards should check the size first.
    std::vector<ClassCard> cards()
    {
        auto loaded = test::awaitTask(loadSchoolClassCards(counting, QStringLiteral("S1"), clock->now()));
        EXPECT_TRUE(loaded.has_value());
        return loaded ? *loaded : std::vector<ClassCard> {};
    }

    // Keeps the order of the cards, so one comparison covers which names are present, their
    // spelling and their order.
    static QStringList grades(const std::vector<ClassCard> &cards)
    {
        QStringList out;
        for (const auto &card : cards) {
            out << card.grade;
        }
        return out;
    }
};

TEST_F(DashboardDataTest, PlatformActivitiesFallBackWhenTheOrderedQueryIsRefused)
{
    std::vector<std::pair<QString, Json>> docs;
    // Ids in the order of time: the first ten by id are the oldest, and the newest is a11.
    for (int i = 0; i < 12; ++i) {
        // The number is padded to two digits because ids sort as text: "a10" would otherwise come
        // before "a2" and id order would not be time order. Event 0 lies 11 hours back and Event
        // 11 is at the clock's present.
        docs.emplace_back(QStringLiteral("platform_activities/a%1").arg(i, 2, 10, QLatin1Char('0')),
                          Json {{"title", QStringLiteral("Event %1").arg(i).toStdString()},
                                {"timestamp", clock->now().addSecs(-3600LL * (11 - i)).toMSecsSinceEpoch()}});
    }
    // A fatal failure inside putAll only leaves putAll; the wrapper is what ends the test when
    // seeding fails.
    ASSERT_NO_FATAL_FAILURE(putAll(docs));
    const auto titles = [](const std::vector<ActivityItem> &items) {
        QStringList out;
        for (const auto &item : items) {
            out << item.title;
        }
        return out;
    };
    auto ordered = test::awaitTask(loadPlatformActivities(counting, clock->now()));
    ASSERT_TRUE(ordered.has_value());
    EXPECT_EQ(titles(*ordered).first(), QStringLiteral("Event 11"));
    EXPECT_EQ(ordered->size(), 10u);

    // Matches only queries ordered first by timestamp, so a second query without that order can
    // still be answered.
    faulty->setMissingIndex([](const Query &q) { return !q.orders().empty() && q.orders().front().field == QLatin1String("timestamp"); });
    auto fallback = test::awaitTask(loadPlatformActivities(counting, clock->now()));
    ASSERT_TRUE(fallback.has_value());
    // The fallback gets a00 to a09 and sorts them newest first. Events 10 and 11 are missing from
    // it: it is a stand-by answer, not an equal one.
    EXPECT_EQ(titles(*fallback), (QStringList {"Event 9", "Event 8", "Event 7", "Event 6", "Event 5", "Event 4",
                                               "Event 3", "Event 2", "Event 1", "Event 0"}));

    // Now the fallback cannot be answered either, and the loader must report a failure instead of
    // an empty feed.
    faulty->setUnreachable(true);
    EXPECT_FALSE(test::awaitTask(loadPlatformActivities(counting, clock->now())).has_value());
}

// A school's day adds an activity with every audited step: the overview shows the newest, not the first the
// store happens to hold.
TEST_F(DashboardDataTest, SchoolActivitiesAreTheNewestTen)
{
    std::vector<std::pair<QString, Json>> docs;
    // Ids in the order of time: the first thirty by id are the oldest.
    for (int i = 0; i < 35; ++i) {
        // Steps are a minute apart: Step 0 is 34 minutes old and Step 34 is at the clock's
        // present.
        docs.emplace_back(QStringLiteral("activities/a%1").arg(i, 2, 10, QLatin1Char('0')),
                          Json {{"schoolId", "S1"}, {"title", QStringLiteral("Step %1").arg(i).toStdString()},
                                {"timestamp", clock->now().addSecs(-60LL * (34 - i)).toMSecsSinceEpoch()}});
    }
    // As recent as Step 34 but of another school, so it would appear among the newest ten if the
    // school filter were lost.
    docs.emplace_back(QStringLiteral("activities/other"),
                      Json {{"schoolId", "S2"}, {"title", "Elsewhere"}, {"timestamp", clock->now().toMSecsSinceEpoch()}});
    ASSERT_NO_FATAL_FAILURE(putAll(docs));
    const auto titles = [](const std::vector<ActivityItem> &items) {
        QStringList out;
        for (const auto &item : items) {
            out << item.title;
        }
        return out;
    };
    auto recent = test::awaitTask(loadSchoolActivities(counting, QStringLiteral("S1"), clock->now()));
    ASSERT_TRUE(recent.has_value());
    EXPECT_EQ(titles(*recent), (QStringList {"Step 34", "Step 33", "Step 32", "Step 31", "Step 30", "Step 29", "Step 28",
                                             "Step 27", "Step 26", "Step 25"}));

    // Where the ordered query is not answered, the newest of the first thirty.
    faulty->setMissingIndex([](const Query &q) { return !q.orders().empty() && q.orders().front().field == QLatin1String("timestamp"); });
    auto fallback = test::awaitTask(loadSchoolActivities(counting, QStringLiteral("S1"), clock->now()));
    ASSERT_TRUE(fallback.has_value());
    // The first thirty ids are a00 to a29, so Step 29 is the newest the fallback can know of; the
    // thirty are then cut to ten.
    EXPECT_EQ(titles(*fallback).first(), QStringLiteral("Step 29"));
    EXPECT_EQ(fallback->size(), 10u);
}

TEST_F(DashboardDataTest, ClassCardsOnePerNameInClassOrder)
{
    // Ten classes belong to S1. The blank name gives no card, and "Class 5" with "class  5" and
    // "Class 7" with "CLASS 7" share one each, as case and repeated spaces do not tell names
    // apart. That leaves seven; the class of S2 stays out.
    ASSERT_NO_FATAL_FAILURE(putAll({
        {QStringLiteral("classes/c1"), classDoc("Class 10", 40)},
        {QStringLiteral("classes/c2"), classDoc("Class 2", 35)},
        {QStringLiteral("classes/c3"), classDoc(" UKG ", 20)},
        {QStringLiteral("classes/c4"), classDoc("Nursery", 18)},
        {QStringLiteral("classes/c5"), classDoc("Science Club", 12)},
        {QStringLiteral("classes/c6"), classDoc("Class 5", 30)},
        {QStringLiteral("classes/c7"), classDoc("class  5", 32)},
        {QStringLiteral("classes/c8"), classDoc("   ", 3)},
        {QStringLiteral("classes/c9"), classDoc("Class 7", 30)},
        {QStringLiteral("classes/d1"), classDoc("CLASS 7", 30)},
        {QStringLiteral("classes/other"), Json {{"schoolId", "S2"}, {"name", "Class 1"}}},
    }));
    const auto loaded = cards();
    // The winner's own spelling is kept, inner spaces included, while " UKG " loses its outer
    // ones. The order agrees with classSortRank: 0, 2, 4, 7, 9, 12, and the club behind the
    // numbered classes.
    EXPECT_EQ(grades(loaded), (QStringList {"Nursery", "UKG", "Class 2", "class  5", "Class 7", "Class 10", "Science Club"}));
    // The card of the name with more students wins; on a tie the first read stays.
    EXPECT_EQ(loaded[3].students, 32);
    // Both documents have 30 students, and c9 precedes d1 by id.
    EXPECT_EQ(loaded[4].grade, QStringLiteral("Class 7"));
    EXPECT_EQ(loaded[0].teacher, QStringLiteral("No Teacher"));
    EXPECT_EQ(loaded[0].substituteTeacher, QStringLiteral("—"));
    EXPECT_EQ(loaded[0].toMap()["color"], 0xFF3D5AFEu);
    // Without a teacher the key is absent from the map, so a reader must test for it and not
    // expect an empty value.
    EXPECT_FALSE(loaded[0].toMap().contains("classTeacherId"));
}

TEST_F(DashboardDataTest, ClassRanks)
{
    // A numbered class ranks two above its number, after the three pre-school steps 0 to 2: "class
    // 12" gives 14, and "Grade-05" gives 7 despite hyphen and leading zero. "Pre-Primary" shares 0
    // with "Nursery", "KG" 1 with "LKG", and "KG-2 B" 2 with "ukg".
    const struct
    {
        const char *name;
        int rank;
    } cases[] = {{"Nursery", 0}, {"LKG", 1},     {"ukg", 2},      {"Class 1", 3}, {"class   12", 14},
                 {"Grade-05", 7}, {"Std 10", 12}, {"Pre-Primary", 0}, {"KG", 1},   {"KG-2 B", 2}};
    for (const auto &c : cases) {
        EXPECT_EQ(classSortRank(QString::fromLatin1(c.name)), c.rank) << c.name;
    }
    // Numbers outside 1 to 12 are treated like names without a number. Their ranks lie from 1000
    // to 1999, behind the known classes, and must be the same on a second call or the cards would
    // change places.
    for (const char *name : {"Grade 13", "Science Club", "Class 0"}) {
        const int rank = classSortRank(QString::fromLatin1(name));
        EXPECT_GE(rank, 1000) << name;
        EXPECT_LT(rank, 2000) << name;
        EXPECT_EQ(rank, classSortRank(QString::fromLatin1(name))) << name;
    }
    // The hash is fixed: the same value in every run and build.
    EXPECT_EQ(classNameHash(QStringLiteral("Science Club")), 0x21E59817u);
}

TEST_F(DashboardDataTest, TodaysSubstitutesAreResolvedOnceForAllCards)
{
    teachers::TeacherSubstituteAssignment cover;
    cover.id = QStringLiteral("cv1");
    cover.schoolId = QStringLiteral("S1");
    cover.primaryTeacherId = QStringLiteral("T1");
    cover.currentStatus = QStringLiteral("Approved");
    cover.substituteTeacherId = QStringLiteral("T9");
    // Yesterday to tomorrow, 15 to 17 December, so the fixed day falls inside.
    cover.fromDate = clock->now().addDays(-1);
    cover.toDate = clock->now().addDays(1);
    // Copied so that status and substitute stay equal. Running from 7 to 13 December, it differs
    // in what matters by its dates alone and must be ignored because it is over.
    teachers::TeacherSubstituteAssignment ended = cover;
    ended.id = QStringLiteral("cv2");
    ended.primaryTeacherId = QStringLiteral("T2");
    ended.fromDate = clock->now().addDays(-9);
    ended.toDate = clock->now().addDays(-3);
    // The assignments go through the service's own conversion, so the loader meets the document
    // shape that the service produces. T3 has no assignment at all.
    ASSERT_NO_FATAL_FAILURE(putAll({
        {QStringLiteral("classes/c1"), classDoc("Class 1", 30, "T1")},
        {QStringLiteral("classes/c2"), classDoc("Class 2", 30, "T2")},
        {QStringLiteral("classes/c3"), classDoc("Class 3", 30, "T3")},
        {QStringLiteral("substitute_assignments/cv1"), teachers::TeacherSubstituteService::toFirestore(cover)},
        {QStringLiteral("substitute_assignments/cv2"), teachers::TeacherSubstituteService::toFirestore(ended)},
    }));
    const auto loaded = cards();
    ASSERT_EQ(loaded.size(), 3u);
    // The cover sets no name for the substitute, and the card shows the id in its place. The class
    // teacher remains T1 beside it.
    EXPECT_EQ(loaded[0].substituteTeacher, QStringLiteral("T9"));
    EXPECT_EQ(loaded[0].effectiveTeacherId, QStringLiteral("T9"));
    EXPECT_EQ(loaded[0].classTeacherId, QStringLiteral("T1"));
    EXPECT_EQ(loaded[1].substituteTeacher, QStringLiteral("—"));
    // Without a substitute this is empty and does not fall back to T2; code that needs the teacher
    // of the day has to turn to classTeacherId itself.
    EXPECT_EQ(loaded[1].effectiveTeacherId, std::nullopt);
    // Three cards with teachers, one query: a lookup for each card would give 3 here.
    EXPECT_EQ(counting->queries[QStringLiteral("substitute_assignments")], 1);
}

TEST_F(DashboardDataTest, ActivityTimesAndTimeAgo)
{
    const QDateTime now = clock->now();
    // Units are cut down to whole ones: 90 minutes give "1h ago", 26 hours "1 day ago". At 45 days
    // the date itself appears, day before month and without padding: 16 December less 45 days is 1
    // November. A time in the future is not clamped, so two minutes ahead reads "-2m ago".
    const struct
    {
        qint64 secondsAgo;
        const char *text;
    } cases[] = {{5 * 60, "5m ago"},        {90 * 60, "1h ago"},         {26 * 3600, "1 day ago"},
                 {3 * 86400, "3 days ago"}, {45 * 86400, "1/11/2026"}, {-120, "-2m ago"}};
    for (const auto &c : cases) {
        ActivityItem item;
        item.timestamp = now.addSecs(-c.secondsAgo);
        EXPECT_EQ(item.timeAgo(now), QString::fromUtf8(c.text)) << c.secondsAgo;
    }
    // The timestamp may come as a cloud value or as text; text without a zone is read as local
    // time.
    EXPECT_EQ(ActivityItem::fromJson(Json {{"timestamp", stampOn(QDate(2026, 12, 1))}}, now).timestamp,
              localDateTime(QDate(2026, 12, 1), 9 * 3600 * 1000LL));
    EXPECT_EQ(ActivityItem::fromJson(Json {{"timestamp", "2026-12-02T08:00:00.000"}}, now).timestamp,
              localDateTime(QDate(2026, 12, 2), 8 * 3600 * 1000LL));
    // Text that is no date gives the passed-in present, so such an activity looks brand new
    // instead of being dropped. The missing fields take their defaults.
    const ActivityItem plain = ActivityItem::fromJson(Json {{"timestamp", "soon"}}, now);
    EXPECT_EQ(plain.timestamp, now);
    EXPECT_EQ(plain.title, QStringLiteral("Activity"));
    EXPECT_EQ(plain.iconCodePoint, 0xE000);
    EXPECT_EQ(plain.bgColorValue, 0xFFEEEEEEu);
}

TEST_F(DashboardDataTest, ProvidersWithoutASchoolReadNothing)
{
    // With the store unreachable, a provider that tried to read for a missing school would show an
    // error or a recorded query.
    faulty->setUnreachable(true);
    std::vector<providers::Override> overrides;
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
        std::static_pointer_cast<platform::DocumentStore>(counting)));
    // The override is present but holds an empty optional, which is how "no school in scope" is
    // expressed.
    overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>()));
    providers::ProviderContainer container(std::move(overrides));
    // The subscription is held in a local while the provider loads, and the returned value is read
    // before that local is destroyed.
    const auto loaded = [&](const auto &provider) {
        auto subscription = container.listen(provider, [](const auto &, const auto &) {});
        EXPECT_TRUE(test::waitUntil([&] { return !container.read(provider).isLoading(); }, 10000));
        return container.read(provider);
    };
    const auto stats = loaded(schoolStatsProvider);
    ASSERT_TRUE(stats.isData());
    EXPECT_EQ(stats.valueOrPrevious()->schoolName, QStringLiteral("No School Selected"));
    EXPECT_TRUE(loaded(schoolActivityProvider).valueOrPrevious()->empty());
    EXPECT_TRUE(loaded(schoolClassesOverviewProvider).valueOrPrevious()->empty());
    const auto bundle = loaded(executiveAnalyticsProvider(QStringLiteral("monthly")));
    ASSERT_TRUE(bundle.isData());
    EXPECT_EQ(bundle.valueOrPrevious()->overview.value(QStringLiteral("students")), 0.0);
    // Has to stand before the platform providers are loaded, as those do not depend on a school
    // and may query the store.
    EXPECT_TRUE(counting->queries.empty());

    // The platform's figures cannot be counted: the dashboard gets the failure, not zeros.
    const auto platformStats = loaded(platformStatsProvider);
    EXPECT_TRUE(platformStats.hasError());
    // Unlike the figures above, these two turn the unreachable store into empty lists, so the
    // failure shows only in platformStatsProvider.
    EXPECT_TRUE(loaded(schoolsOverviewProvider).valueOrPrevious()->empty());
    EXPECT_TRUE(loaded(platformActivityProvider).valueOrPrevious()->empty());
}

} // namespace
} // namespace veltra::analytics
