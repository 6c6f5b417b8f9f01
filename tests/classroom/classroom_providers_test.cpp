// The providers of the classroom records: which school a list reads, the super administrator without a
// school, saves signed out, the homework of a student's own class, and whose submission a view marks.
#include "classroom_test_support.h"

#include "core/providers/providers.h"
#include "core/sync/synced_table_provider.h"
#include "features/attendance/presentation/attendance_providers.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/examinations/presentation/examination_providers.h"
#include "features/homework/presentation/homework_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/presentation/student_providers.h"
#include "support/school_user.h"

using namespace veltra;
using database::LocalEntityType;
using test::waitUntil;

namespace {

// Knows one student record; everything else fails.
class OneStudentRepository : public test::ListedStudents
{
public:
    explicit OneStudentRepository(students::Student student)
        : m_student(std::move(student))
    {
    }
    // The query is ignored on purpose: whatever class or school is asked for, the answer is the
    // one record.
    QCoro::Task<Result<std::vector<students::Student>>> getStudents(students::StudentQueryParams) override
    {
        co_return std::vector<students::Student> {m_student};
    }
    // Another id fails with the not-found message, so code that looks up the wrong student does
    // not quietly get this one.
    QCoro::Task<Result<students::Student>> getStudentById(QString id) override
    {
        if (id != m_student.id) {
            co_return fail(GenericFailure(students::kStudentNotFound));
        }
        co_return m_student;
    }

private:
    students::Student m_student;
};

// The tests work on one provider container at a time over the fixture's local store and cloud.
// SetUp leaves it signed out and without a previewed school; a test signs in, or builds a new
// container when the previewed school has to change.
class ClassroomProvidersTest : public test::ClassroomTest
{
protected:
    void SetUp() override
    {
        ClassroomTest::SetUp();
        makeContainer(std::nullopt);
    }
    void TearDown() override
    {
        // The overrides hold plain pointers into the fixture's bootstrap, so the container has to
        // go before the base class takes its own objects down.
        container.reset();
        ClassroomTest::TearDown();
    }
    // The effective school is fixed when the container is built, so another value needs another
    // container. That also drops the signed-in user, and a test has to sign in again afterwards.
    void makeContainer(std::optional<QString> effective)
    {
        // The record behind the uid kid1: class 5, section A of school s1. The homework test
        // depends on this class.
        students::Student kid;
        kid.id = QStringLiteral("kid1");
        kid.schoolId = QStringLiteral("s1");
        kid.classId = QStringLiteral("5");
        kid.sectionId = QStringLiteral("A");
        // Released first, because the assignment below would otherwise build the new container
        // while the old one is still alive over the same bootstrap.
        container.reset();
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::static_pointer_cast<platform::DocumentStore>(faulty)),
            attendance::attendanceOfflineBootstrapProvider.overrideWithValue(bootstrap.get()),
            homework::homeworkOfflineBootstrapProvider.overrideWithValue(bootstrap.get()),
            homework::homeworkFileStorageProvider.overrideWithValue(std::static_pointer_cast<platform::FileStorage>(platform->files)),
            examinations::examinationOfflineBootstrapProvider.overrideWithValue(bootstrap.get()),
            students::studentRepositoryProvider.overrideWithValue(
                std::static_pointer_cast<students::StudentRepository>(std::make_shared<OneStudentRepository>(kid))),
            auth::effectiveSchoolIdProvider.overrideWithValue(effective),
            auth::authProvider.overrideWith([](providers::Ref &) {
                // The notifier gets no services; these tests never go through a real sign-in and
                // set its state directly instead.
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
    }
    void signIn(auth::UserRole role, std::optional<QString> school, const QString &uid = QStringLiteral("u1"))
    {
        // A user may have no school, which is how the cases of a super administrator without one
        // are made.
        const auth::AppUser user = test::approvedUser(uid, role, std::move(school));
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }
    void signOut() { container->read(auth::authProvider.notifier()).setState(auth::AuthState::unauthenticated()); }

    // Waits for a provider's first complete value and returns it by value. The listener is held
    // during the wait and dropped on return, so a test that needs the provider to stay open must
    // keep a listener of its own.
    template<typename P> auto valueOf(const P &provider)
    {
        auto subscription = container->listen(provider, [](const auto &, const auto &) {});
        return QCoro::waitFor(container->read(provider.future()));
    }

    std::unique_ptr<providers::ProviderContainer> container;
};

// A fixed day at local midnight, so the records do not depend on when the tests run.
const QDateTime kDay = QDateTime(QDate(2026, 3, 5), QTime(0, 0), Qt::LocalTime);

} // namespace

TEST_F(ClassroomProvidersTest, AttendanceListsReadTheSchoolTheyResolve)
{
    // One mark for each school, a-s1 and a-s2, both in the same local store. Which of them a list
    // returns therefore shows which school it has settled on.
    for (const char *school : {"s1", "s2"}) {
        attendance::AttendanceRecord r = attendanceOf(QStringLiteral("kid-") + QString::fromLatin1(school), kDay,
                                                      attendance::AttendanceStatus::present);
        r.id = QStringLiteral("a-") + QString::fromLatin1(school);
        r.schoolId = QString::fromLatin1(school);
        wait(bootstrap->localDb()->put(LocalEntityType::attendance, attendance::HybridAttendanceRepository::localRow(r, false)));
    }
    attendance::AttendanceQueryParams params;
    params.targetType = QStringLiteral("student");
    // The same query with a school named in it, to show that this school is used even though the
    // teacher belongs to s1.
    attendance::AttendanceQueryParams ofS2 = params;
    ofS2.schoolId = QStringLiteral("s2");
    struct Case
    {
        const char *name;
        std::optional<auth::UserRole> role; // none: signed out
        std::optional<QString> userSchool;
        std::optional<QString> effective;
        attendance::AttendanceQueryParams query;
        QStringList ids;
    };
    // Only the super administrator may go without a school and then sees both marks. For a
    // principal in the same position the list is empty, so a missing school must never be read as
    // "all schools" for other roles.
    const std::vector<Case> cases {
        {"the user's school", auth::UserRole::teacher, QStringLiteral("s1"), std::nullopt, params, {QStringLiteral("a-s1")}},
        {"the previewed school first", auth::UserRole::superAdmin, std::nullopt, QStringLiteral("s2"), params, {QStringLiteral("a-s2")}},
        {"the query's own school", auth::UserRole::teacher, QStringLiteral("s1"), std::nullopt, ofS2, {QStringLiteral("a-s2")}},
        {"super administrator without a school", auth::UserRole::superAdmin, std::nullopt, std::nullopt, params,
         {QStringLiteral("a-s1"), QStringLiteral("a-s2")}},
        {"anyone else without a school", auth::UserRole::principal, std::nullopt, std::nullopt, params, {}},
        {"signed out", std::nullopt, std::nullopt, std::nullopt, params, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new container for each row keeps the sign-in and the previewed school of the row
        // before from leaking in; the signed-out row relies on this, as it does not sign anyone
        // in.
        makeContainer(c.effective);
        if (c.role) {
            signIn(*c.role, c.userSchool);
        }
        QStringList ids;
        for (const auto &record : valueOf(attendance::attendanceListProvider(c.query))) {
            ids << record.id;
        }
        // The store's order is no part of the check.
        ids.sort();
        EXPECT_EQ(ids, c.ids);
    }
}

// An open register follows the back end: a run that brings another desk's mark of the day into the local store
// shows it in the open list without a Refresh.
TEST_F(ClassroomProvidersTest, AnOpenRegisterShowsTheMarkARunBrings)
{
    attendance::AttendanceRecord marked = attendanceOf(QStringLiteral("kid1"), kDay, attendance::AttendanceStatus::present);
    marked.id = QStringLiteral("a-kid1");
    marked.schoolId = QStringLiteral("s1");
    wait(bootstrap->localDb()->put(LocalEntityType::attendance, attendance::HybridAttendanceRepository::localRow(marked, false)));
    signIn(auth::UserRole::teacher, QStringLiteral("s1"));
    attendance::AttendanceQueryParams params;
    params.targetType = QStringLiteral("student");
    // Gives the status only when the list holds exactly one record, and nothing while it is still
    // loading. A second record for the same mark would therefore also make the waits below fail.
    const auto shownStatus = [&] {
        const auto state = container->read(attendance::attendanceListProvider(params));
        return state.hasValue() && state.valueOrPrevious()->size() == 1
            ? std::optional(state.valueOrPrevious()->front().status)
            : std::nullopt;
    };
    // Plays the part of the open screen: it is kept to the end of the test, so the list is being
    // watched when the change arrives.
    auto open = container->listen(attendance::attendanceListProvider(params), [](const auto &, const auto &) {});
    ASSERT_TRUE(waitUntil([&] { return shownStatus() == attendance::AttendanceStatus::present; }));

    // The same id with a new status, so the row is replaced and the list stays at one record.
    marked.status = attendance::AttendanceStatus::absent;
    wait(bootstrap->localDb()->put(LocalEntityType::attendance, attendance::HybridAttendanceRepository::localRow(marked, false)));
    // Writing the row is followed by this notice, which names the table that a run has changed. No
    // refresh is called on the list itself.
    sync::noteSyncedTables(*container, {LocalEntityType::attendance});
    EXPECT_TRUE(waitUntil([&] { return shownStatus() == attendance::AttendanceStatus::absent; }, 5000));
}

TEST_F(ClassroomProvidersTest, SavesThroughTheProvidersNeedASignedInUser)
{
    attendance::AttendanceQueryParams params;
    params.targetType = QStringLiteral("student");
    auto subscription = container->listen(attendance::attendanceListProvider(params), [](const auto &, const auto &) {});
    auto &list = container->read(attendance::attendanceListProvider(params).notifier());
    try {
        wait(list.saveRecord(attendanceOf(QStringLiteral("kid1"), kDay, attendance::AttendanceStatus::present)));
        // Reached only when the save does not throw, so a save that goes through without a user is
        // reported even though the catch block is skipped.
        ADD_FAILURE() << "saved signed out";
    } catch (const std::exception &error) {
        EXPECT_STREQ(error.what(), "Not authenticated");
    }
    // The refusal has to come before anything is queued; an item left here would be uploaded later
    // in spite of the error.
    EXPECT_TRUE(queueItems().empty());

    // Signed in, the record is saved in the user's school whatever school it named.
    signIn(auth::UserRole::teacher, QStringLiteral("s1"));
    auto subscription2 = container->listen(attendance::attendanceListProvider(params), [](const auto &, const auto &) {});
    attendance::AttendanceRecord foreign = attendanceOf(QStringLiteral("kid1"), kDay, attendance::AttendanceStatus::absent);
    foreign.schoolId = QStringLiteral("s9");
    // The notifier is fetched again after the sign-in instead of using the reference taken while
    // signed out.
    wait(container->read(attendance::attendanceListProvider(params).notifier()).saveRecord(foreign));
    ASSERT_EQ(queueItems().size(), 1u);
    EXPECT_EQ(queueItems()[0].schoolId, QStringLiteral("s1"));
    // The list has to show the new record by itself. Waiting for isData makes sure this is the
    // finished list and not an earlier value kept during a reload.
    ASSERT_TRUE(waitUntil([&] {
        const auto state = container->read(attendance::attendanceListProvider(params));
        return state.isData() && state.valueOrPrevious()->size() == 1;
    }));

    // Homework and marks refuse signed out as well.
    signOut();
    auto homeworkSubscription = container->listen(homework::homeworkListProvider(homework::HomeworkListParams {}),
                                                  [](const auto &, const auto &) {});
    try {
        wait(container->read(homework::homeworkListProvider(homework::HomeworkListParams {}).notifier())
                 .addHomework(homeworkOf(QStringLiteral("Fractions"), QStringLiteral("5"), QStringLiteral("Maths"))));
        ADD_FAILURE() << "homework saved signed out";
    } catch (const std::exception &error) {
        EXPECT_STREQ(error.what(), "Not authenticated");
    }
    const auto exams = container->read(examinations::examinationRepositoryProvider);
    const auto marks = wait(exams->saveMarks({markOf(QStringLiteral("e1"), QStringLiteral("kid1"), QStringLiteral("Maths"), 5)}));
    ASSERT_FALSE(marks.has_value());
    // The examination repository reports the refusal as a failed result and does not throw. Only
    // the end of the message is compared, which leaves room for a prefix.
    EXPECT_TRUE(marks.error().message().endsWith(QStringLiteral("Not authenticated")));
    // Still the single attendance item from before, so neither the homework nor the mark was
    // queued.
    EXPECT_EQ(queueItems().size(), 1u);
}

TEST_F(ClassroomProvidersTest, AStudentSeesTheHomeworkOfTheirOwnClass)
{
    // One piece of homework for the student's own class 5 and one for class 6, both in the local
    // store, so nothing but the provider's choice keeps h6 from the student.
    for (const auto &[id, classId] : {std::pair {"h5", "5"}, std::pair {"h6", "6"}}) {
        homework::Homework h = homeworkOf(QStringLiteral("Work ") + QString::fromLatin1(id), QString::fromLatin1(classId),
                                          QStringLiteral("Maths"));
        h.id = QString::fromLatin1(id);
        wait(bootstrap->localDb()->put(LocalEntityType::homework, homework::HybridHomeworkRepository::localRow(h, false)));
    }
    signIn(auth::UserRole::student, QStringLiteral("s1"), QStringLiteral("kid1"));
    homework::HomeworkListParams asked;
    // The student asks for class 6 and must still get h5: the class on the student record replaces
    // the one in the query.
    asked.classId = QStringLiteral("6");
    const auto seen = valueOf(homework::homeworkListProvider(asked));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, QStringLiteral("h5"));
    // A teacher sees what was asked for; a user without a school sees no school's homework.
    signIn(auth::UserRole::teacher, QStringLiteral("s1"));
    EXPECT_EQ(valueOf(homework::homeworkListProvider(asked)).front().id, QStringLiteral("h6"));
    // The previewed school is s1 here, and yet the super administrator gets no homework. This
    // differs from the attendance list, where the previewed school decides what is read.
    makeContainer(QStringLiteral("s1"));
    signIn(auth::UserRole::superAdmin, std::nullopt);
    EXPECT_TRUE(valueOf(homework::homeworkListProvider(asked)).empty());
}

TEST_F(ClassroomProvidersTest, OnlyTheViewedStudentMarksTheirSubmission)
{
    // Online from the start, because the checks further down read the submission from the cloud.
    setOnline(true);
    struct Case
    {
        const char *name;
        auth::UserRole role;
        QString uid;
        bool marks;
    };
    // The three users who must be refused come before the student, so the stored submission
    // checked after the loop can only be the student's. The other student shows that the role
    // alone is not enough; the uid has to match the view.
    const std::vector<Case> cases {
        {"a parent viewing the child", auth::UserRole::parent, QStringLiteral("parent1"), false},
        {"a teacher opening the student's view", auth::UserRole::teacher, QStringLiteral("t1"), false},
        {"another student", auth::UserRole::student, QStringLiteral("kid2"), false},
        {"the student", auth::UserRole::student, QStringLiteral("kid1"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signIn(c.role, QStringLiteral("s1"), c.uid);
        auto subscription = container->listen(homework::studentSubmissionsProvider(QStringLiteral("kid1")),
                                              [](const auto &, const auto &) {});
        auto &view = container->read(homework::studentSubmissionsProvider(QStringLiteral("kid1")).notifier());
        // Both outcomes are checked against the row: coming past the save is right only when
        // c.marks is true, and landing in the catch block only when it is false, with the exact
        // message.
        try {
            wait(view.markSubmission(QStringLiteral("h1"), QStringLiteral("completed"), {}, QStringLiteral("done")));
            EXPECT_TRUE(c.marks);
        } catch (const std::exception &error) {
            EXPECT_FALSE(c.marks);
            EXPECT_STREQ(error.what(), "Only the student can submit homework");
        }
    }
    // The id is made of the homework and the viewed student, h1 and kid1.
    const auto stored = cloudDoc(QStringLiteral("homework_submissions/h1_kid1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["studentId"], "kid1");
    EXPECT_EQ((*stored)["studentRemarks"], "done");

    // The teacher grades it from the homework's list; the student's later mark clears the grade.
    signIn(auth::UserRole::teacher, QStringLiteral("s1"), QStringLiteral("t1"));
    auto graded = container->listen(homework::teacherSubmissionsProvider(QStringLiteral("h1")), [](const auto &, const auto &) {});
    // Waits until the submission is in the teacher's list before grading, since the grade is given
    // by submission id from that list.
    ASSERT_EQ(valueOf(homework::teacherSubmissionsProvider(QStringLiteral("h1"))).size(), 1u);
    wait(container->read(homework::teacherSubmissionsProvider(QStringLiteral("h1")).notifier())
             .gradeSubmission(QStringLiteral("h1_kid1"), QStringLiteral("A"), QStringLiteral("Well done")));
    EXPECT_EQ((*cloudDoc(QStringLiteral("homework_submissions/h1_kid1")))["grade"], "A");
    EXPECT_EQ((*cloudDoc(QStringLiteral("homework_submissions/h1_kid1")))["status"], "graded");
    // An id that is not among the submissions of h1 has to raise an error and not create a record
    // that holds only a grade.
    EXPECT_THROW(wait(container->read(homework::teacherSubmissionsProvider(QStringLiteral("h1")).notifier())
                          .gradeSubmission(QStringLiteral("missing"))),
                 std::runtime_error);
    // The submission is graded A at this point, so the null grade checked at the end can only come
    // from the student's new mark.
    signIn(auth::UserRole::student, QStringLiteral("s1"), QStringLiteral("kid1"));
    auto again = container->listen(homework::studentSubmissionsProvider(QStringLiteral("kid1")), [](const auto &, const auto &) {});
    wait(container->read(homework::studentSubmissionsProvider(QStringLiteral("kid1")).notifier())
             .markSubmission(QStringLiteral("h1"), QStringLiteral("completed")));
    EXPECT_TRUE((*cloudDoc(QStringLiteral("homework_submissions/h1_kid1")))["grade"].is_null());
}
