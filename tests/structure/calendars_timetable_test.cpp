/*
 * Drives the timetable builder, the class and teacher timetable screens and the academic calendar
 * against the fixture's back end. Tests put documents in place first, then build a
 * ProviderContainer whose overrides route reads and writes through store, and then work a screen
 * or call generateTimetableWeek directly. A full week is 36 slots, and the expected figures follow
 * from it: slots already taken by the same teacher or the same class section are left out and
 * reported as conflicts. The screens load asynchronously, so a test has to wait for their lists
 * before it chooses or checks anything.
 */
#include "calendars_test_support.h"
#include "structure_test_support.h"

#include "core/presentation/data_list.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/providers/provider_container.h"
#include "core/session/app_user.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "features/timetable_calendar/data/timetable_calendar_repository_impl.h"
#include "features/timetable_calendar/presentation/timetable_builder_screen.h"
#include "features/timetable_calendar/presentation/timetable_calendar_providers.h"
#include "features/timetable_calendar/presentation/timetable_calendar_screens.h"
#include "support/shown_toast.h"
#include "veltra/platform/faulty_document_store.h"

#include <QApplication>
#include <QComboBox>

namespace veltra::timetable_calendar {
namespace {

using providers::ProviderContainer;

// Holds two classes with one section each; choose() and the expected conflicts depend on that
// data. The store comes from the base fixture and also counts the calls made through it.
class TimetableTest : public test::StructureBackendTest
{
protected:
    void SetUp() override
    {
        // The base SetUp has to come first, as the put() calls below need the back end it
        // prepares.
        StructureBackendTest::SetUp();
        put(QStringLiteral("classes/c1"), R"({"schoolId":"s1","academicYearId":"ay","name":"Class 1","displayOrder":4})");
        put(QStringLiteral("classes/c2"), R"({"schoolId":"s1","academicYearId":"ay","name":"Class 2","displayOrder":5})");
        put(QStringLiteral("sections/c1a"), R"({"classId":"c1","name":"A"})");
        put(QStringLiteral("sections/c2a"), R"({"classId":"c2","name":"A"})");
    }

    // builderSchool reaches only timetableBuilderSchoolIdProvider, so std::nullopt leaves the
    // member in s1 while the builder has no school.
    std::unique_ptr<ProviderContainer> container(std::optional<QString> builderSchool = QStringLiteral("s1"))
    {
        // The signed-in uid t1 is also the id of staff[0], which ties the teacher's own timetable
        // to the periods given to t1.
        auto overrides = test::calendarMemberOverrides(store, QStringLiteral("t1"), auth::UserRole::teacher);
        overrides.push_back(timetableBuilderSchoolIdProvider.overrideWithValue(builderSchool));
        // These repeat the class documents from SetUp because the override replaces the normal
        // loading of the class list; a change to one set needs the same change in the other.
        const std::vector<structure::ClassEntity> classes {
            {QStringLiteral("c1"), QStringLiteral("s1"), QStringLiteral("ay"), QStringLiteral("Class 1"), 4, true},
            {QStringLiteral("c2"), QStringLiteral("s1"), QStringLiteral("ay"), QStringLiteral("Class 2"), 5, true}};
        // The list is captured by value because the provider can run the lambda after container()
        // has returned.
        overrides.push_back(structure::classListProvider.overrideWith(
            [classes](providers::Ref &) -> QCoro::Task<std::vector<structure::ClassEntity>> { co_return classes; }));
        std::vector<teachers::Teacher> staff(2);
        staff[0].id = QStringLiteral("t1");
        staff[0].firstName = QStringLiteral("Asha");
        staff[0].lastName = QStringLiteral("Rao");
        staff[1].id = QStringLiteral("t2");
        staff[1].firstName = QStringLiteral("Ravi");
        staff[1].lastName = QStringLiteral("Iyer");
        overrides.push_back(teachers::teacherListProvider.overrideWith(
            [staff](providers::Ref &) -> QCoro::Task<std::vector<teachers::Teacher>> { co_return staff; }));
        return std::make_unique<ProviderContainer>(std::move(overrides));
    }

    static QString shownToast() { return test::shownToast(); }

    // Chooses class, section and teacher on the builder once their lists are there.
    static void choose(TimetableBuilderScreen &builder, const char *classId, const char *teacherId)
    {
        // Both lists fill asynchronously, and findData() on an unfilled combo box gives -1, which
        // would clear the choice. A failed ASSERT returns from this helper only, not from the
        // test.
        ASSERT_TRUE(test::waitUntil([&] { return builder.classChoice()->count() == 2 && builder.teacherChoice()->count() == 2; }));
        builder.classChoice()->setCurrentIndex(builder.classChoice()->findData(QString::fromLatin1(classId)));
        // The section list depends on the chosen class, so the class is set first; the count of 1
        // is the single section that SetUp gives each class.
        ASSERT_TRUE(test::waitUntil([&] { return builder.sectionChoice()->count() == 1; }));
        builder.teacherChoice()->setCurrentIndex(builder.teacherChoice()->findData(QString::fromLatin1(teacherId)));
    }
    static void runOnce(TimetableBuilderScreen &builder)
    {
        // Goes through the button instead of generateWeek(), then waits until the builder is idle
        // and holds a result, so that callers can read lastResult() straight away.
        builder.generateButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return !builder.isBusy() && builder.lastResult().has_value(); }, 10000));
    }
    // Counts the whole collection, including periods that a test has put there itself.
    int periodCount() { return int(all("timetable_periods").size()); }
};

TEST_F(TimetableTest, BuilderSkipsTheTeachersTakenSlotsAndASecondRunCommitsNothing)
{
    // This period and the next belong to class c2, so a clash with a run for c1 can only come from
    // teacher t1.
    put(QStringLiteral("timetable_periods/p1"), R"({"schoolId":"s1","classId":"c2","teacherId":"t1","day":"Monday","period":"1","subject":"Maths","room":"R2"})");
    // The demo shape: a numeric day and period number.
    put(QStringLiteral("timetable_periods/p2"), R"({"schoolId":"s1","classId":"c2","sectionId":"c2a","teacherId":"t1",
        "subjectId":"sub-sci","dayOfWeek":1,"periodNumber":2,"startTime":"09:00","endTime":"09:45","academicYearId":"ay"})");
    auto c = container();
    TimetableBuilderScreen builder(*c, {});
    builder.show();
    EXPECT_EQ(builder.subjectField()->text(), QStringLiteral("English"));
    EXPECT_EQ(builder.roomField()->text(), QStringLiteral("Room 101"));
    choose(builder, "c1", "t1");
    // With an empty subject the builder names each period by its number, as "Period 3" shows
    // below.
    builder.subjectField()->setText(QString());
    runOnce(builder);
    // 36 slots less Monday P1 and Monday P2 leave 34. For that, dayOfWeek 1 with periodNumber 2
    // has to be read as the same slot as "Monday" and "2".
    EXPECT_EQ(builder.lastResult()->created, 34);
    EXPECT_EQ(shownToast(), QStringLiteral("Generated 34 periods; 2 conflicts skipped"));
    EXPECT_EQ(builder.createdText(), QStringLiteral("Created 34 period slots."));
    EXPECT_EQ(builder.conflictLines(), (QStringList {QStringLiteral("• Monday P1 — teacher already allocated"),
                                                     QStringLiteral("• Monday P2 — teacher already allocated")}));
    // The 34 new periods plus p1 and p2.
    EXPECT_EQ(periodCount(), 36);

    // The stored shape: the builder's keys and the nine period keys.
    Json third;
    for (const auto &doc : all("timetable_periods")) {
        // The defaults are needed because p2 has neither a day nor a period key.
        if (doc.data.value("day", "") == "Monday" && doc.data.value("period", "") == "3") {
            third = doc.data;
            EXPECT_EQ(doc.data["id"], doc.id.toStdString());
        }
    }
    ASSERT_TRUE(third.is_object());
    EXPECT_EQ(third["subject"], "Period 3");
    EXPECT_EQ(third["subjectId"], "Period 3");
    EXPECT_EQ(third["sectionId"], "c1a");
    // A generated period holds the day's name under this key, whereas the demo period holds a
    // number, so readers of the collection must take both.
    EXPECT_EQ(third["dayOfWeek"], "Monday");
    EXPECT_EQ(third["roomNumber"], "Room 101");
    EXPECT_EQ(third["startTime"], "");
    EXPECT_TRUE(platform::cloud::asTimestamp(third["createdAt"]).has_value());

    // Taken after the first run so that only the second run's calls are measured.
    const int calls = store->calls;
    runOnce(builder);
    EXPECT_EQ(builder.lastResult()->created, 0);
    // Every slot now clashes: 34 with the periods just made and 2 with p1 and p2. The result keeps
    // all 36 conflicts, while the screen lists just 20 of them.
    EXPECT_EQ(builder.lastResult()->conflicts.size(), 36);
    EXPECT_EQ(builder.conflictLines().size(), 20);
    EXPECT_EQ(shownToast(), QStringLiteral("Generated 0 periods; 36 conflicts skipped"));
    EXPECT_EQ(builder.createdText(), QString());
    EXPECT_EQ(periodCount(), 36);
    // Two reads, no commit.
    EXPECT_EQ(store->calls - calls, 2);
}

TEST_F(TimetableTest, AClassSectionsSlotIsNotGivenTwice)
{
    // Another teacher, t2, holds this slot, so t1 is free and the clash comes from section c1a
    // alone.
    put(QStringLiteral("timetable_periods/p1"), R"({"schoolId":"s1","classId":"c1","sectionId":"c1a","teacherId":"t2","day":"Tuesday","period":"4"})");
    auto c = container();
    TimetableBuilderScreen builder(*c, {});
    choose(builder, "c1", "t1");
    runOnce(builder);
    // 36 slots less Tuesday P4. The conflict texts in the result have no bullet; conflictLines()
    // shows them with one.
    EXPECT_EQ(builder.lastResult()->created, 35);
    EXPECT_EQ(builder.lastResult()->conflicts, QStringList {QStringLiteral("Tuesday P4 — class section already allocated")});
}

TEST_F(TimetableTest, BuilderNeedsASchoolAClassAndATeacher)
{
    auto none = container(std::nullopt);
    TimetableBuilderScreen noSchool(*none, {});
    noSchool.show();
    // The toast is checked without a wait, so the refusal has to come before any asynchronous
    // work.
    noSchool.generateWeek();
    EXPECT_EQ(shownToast(), QStringLiteral("No school selected"));
    noSchool.close();

    auto c = container();
    TimetableBuilderScreen builder(*c, {});
    builder.show();
    // A loaded class list is not enough: the test has chosen nothing, so generation is refused and
    // no period is written.
    ASSERT_TRUE(test::waitUntil([&] { return builder.classChoice()->count() == 2; }));
    builder.generateWeek();
    EXPECT_EQ(shownToast(), QStringLiteral("Select class and teacher"));
    EXPECT_EQ(periodCount(), 0);
}

// A store that, before its first commit, lets another desk do its work: this desk read the back end before that.
class OtherDeskFirst : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;
    // Runs once, just before the first commit is passed on; when it is empty, commits go straight
    // through.
    std::function<QCoro::Task<>()> beforeFirstCommit;

    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        // The callback is cleared before it runs so that a later commit cannot start it again.
        // Moving it into run also keeps the lambda and its captures alive in this coroutine's
        // frame while co_await is suspended.
        if (beforeFirstCommit) {
            const auto run = std::move(beforeFirstCommit);
            beforeFirstCommit = nullptr;
            co_await run();
        }
        co_return co_await FaultyDocumentStore::commit(std::move(batch));
    }
};

// Two desks generate the week of one class section at once: each read the free slots before the other wrote. The
// class keeps one set of periods, one per day and period; the desk that wrote second is told the slots are taken.
TEST_F(TimetableTest, TwoDesksGeneratingOneClassMakeOneSet)
{
    // Wraps the same store that desk B uses directly, so both write to one back end but only A's
    // commit triggers the callback.
    auto deskA = std::make_shared<OtherDeskFirst>(store);
    const TimetableWeekRequest fromA {QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("c1a"), QStringLiteral("t1"),
                                      QStringLiteral("English"), QStringLiteral("R1")};
    // Teacher and subject differ from A's, so the desks clash over the section alone, and the
    // stored subject tells which desk wrote.
    const TimetableWeekRequest fromB {QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("c1a"), QStringLiteral("t2"),
                                      QStringLiteral("Science"), QStringLiteral("R2")};
    std::optional<Result<TimetableWeekResult>> onB;
    // onB is captured by reference and so must outlive the waitFor below. A reads an empty week, B
    // then reads and commits its own 36 periods, and only after that does A's commit go on.
    deskA->beforeFirstCommit = [this, fromB, &onB]() -> QCoro::Task<> { onB = co_await generateTimetableWeek(store, fromB); };
    const auto onA = QCoro::waitFor(generateTimetableWeek(deskA, fromA));
    ASSERT_TRUE(onB.has_value());
    ASSERT_TRUE(onB->has_value()) << onB->error().message().toStdString();
    EXPECT_EQ((*onB)->created, 36);
    // Losing the race is a normal result, not an error: 0 created and 36 conflicts.
    ASSERT_TRUE(onA.has_value()) << onA.error().message().toStdString();
    EXPECT_EQ(onA->created, 0);
    EXPECT_EQ(onA->conflicts.size(), 36);
    EXPECT_EQ(periodCount(), 36);
    // A set drops repeats, so 36 documents with 36 different pairs of day and period mean one
    // period per slot.
    QSet<QString> filled;
    for (const auto &period : all("timetable_periods")) {
        EXPECT_EQ(period.data.value("subject", ""), "Science");
        filled.insert(QString::fromStdString(period.data.value("day", "") + " " + period.data.value("period", "")));
    }
    EXPECT_EQ(filled.size(), 36);
}

TEST_F(TimetableTest, GeneratedAndDemoPeriodsShowInTheClassView)
{
    put(QStringLiteral("timetable_periods/demo"), R"({"schoolId":"s1","classId":"c1","sectionId":"c1a","teacherId":"t2",
        "subjectId":"sub-sci","dayOfWeek":3,"periodNumber":1,"startTime":"09:00","endTime":"09:45","academicYearId":"ay"})");
    put(QStringLiteral("subjects/sub-sci"), R"({"schoolId":"s1","name":"Science","code":"SCI","displayOrder":1})");
    TimetableWeekRequest request {QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("c1a"), QStringLiteral("t1"),
                                  QStringLiteral("English"), QStringLiteral("R1")};
    auto generated = QCoro::waitFor(generateTimetableWeek(store, request));
    ASSERT_TRUE(generated.has_value());
    // The demo period has dayOfWeek 3 and periodNumber 1, which is Wednesday P1 of the same
    // section, so 36 - 1 = 35 are made.
    EXPECT_EQ(generated->created, 35);

    auto c = container();
    ClassTimetableScreen view(*c);
    view.show();
    ASSERT_TRUE(test::waitUntil([&] { return view.classChoice()->count() == 2; }));
    // The screen picks the first class by itself.
    EXPECT_EQ(view.classChoice()->currentData().toString(), QStringLiteral("c1"));
    // 35 generated periods plus the demo one.
    ASSERT_TRUE(test::waitUntil([&] { return view.periods()->rows().size() == 36; }));
    // Each period names its subject and teacher, never their ids.
    ASSERT_TRUE(test::waitUntil([&] {
        return view.periods()->rows().contains(qMakePair(QStringLiteral("Science - Wednesday"),
                                                         QStringLiteral("09:00 to 09:45 | Room:  | Teacher: Ravi Iyer")));
    }));
    // Generated periods have empty start and end times, which leaves just " to " in the row.
    EXPECT_TRUE(view.periods()->rows().contains(
        qMakePair(QStringLiteral("English - Monday"), QStringLiteral(" to  | Room: R1 | Teacher: Asha Rao"))));

    // Another class section has nothing yet.
    view.classChoice()->setCurrentIndex(1);
    // Index 1 is c2, whose section c2a has no periods in this test.
    ASSERT_TRUE(test::waitUntil([&] { return view.periods()->list()->visiblePanel() == QStringLiteral("empty"); }));

    // The signed-in teacher sees the own periods, generated ones included.
    TeacherTimetableScreen mine(*c);
    // The 35 generated periods belong to t1; the demo one belongs to t2 and must be left out.
    ASSERT_TRUE(test::waitUntil([&] { return mine.periods()->rows().size() == 35; }));
    // Each period names its class and section, never their ids.
    ASSERT_TRUE(test::waitUntil([&] { return mine.periods()->rows().front().second == QStringLiteral(" to  | Class: Class 1 A | Room: R1"); }))
        << mine.periods()->rows().front().second.toStdString();
}

TEST_F(TimetableTest, AcademicCalendarIsStrict)
{
    // Dates stored as text are accepted, and the absent list of classes reads as empty.
    put(QStringLiteral("academic_events/a1"), R"({"id":"a1","schoolId":"s1","title":"Diwali break","type":"Holiday",
        "startDate":"2027-10-28T00:00:00.000","endDate":"2027-11-02T00:00:00.000","description":""})");
    TimetableCalendarRepositoryImpl repository(store, QStringLiteral("s1"));
    auto events = QCoro::waitFor(repository.getEvents());
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 1U);
    EXPECT_TRUE(events->front().applicableClasses.isEmpty());

    Json stamped = Json::parse(R"({"id":"a2","schoolId":"s1","title":"Exams","type":"Exam","description":""})");
    // startDate is a timestamp here where a1 has text. The calendar must show an error because of
    // this one event, although a1 loaded well on its own.
    stamped["startDate"] = platform::cloud::timestampValue(Timestamp::fromDateTime(QDateTime(QDate(2028, 3, 1), QTime(0, 0))));
    stamped["endDate"] = "2028-03-10T00:00:00.000";
    ASSERT_TRUE(QCoro::waitFor(embedded->set(QStringLiteral("academic_events/a2"), stamped)).has_value());
    auto c = container();
    AcademicCalendarScreen calendar(*c, {});
    ASSERT_TRUE(test::waitUntil([&] { return !calendar.errorText().isEmpty(); }));

    // A repository without a school must fail with a message instead of returning an empty
    // timetable.
    TimetableCalendarRepositoryImpl none(store, QString());
    auto failed = QCoro::waitFor(none.getClassTimetable(QStringLiteral("c1"), QStringLiteral("c1a")));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().startsWith(QStringLiteral("No school selected")));
}

} // namespace
} // namespace veltra::timetable_calendar
