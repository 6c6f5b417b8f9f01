/*
 * Runs screens against data that a test lays down by hand. Tests fill the containers inside the
 * fake repositories, and because the fixture and the provider container share those objects, a
 * later query sees rows added after setup. Writes on the teacher, staff and parent fakes report
 * success but leave the held rows alone. Classes, sections, subjects and academic years come from
 * real repositories over the fixture's document store. The base fixture must be set up before the
 * container is built, and a test signs in on that container to give the screens a user.
 */
#pragma once

// What the attendance, homework and examination screen tests share: in-memory people repositories, a
// container over the classroom fixture's local store and embedded back end, and helpers to sign in and to
// read toasts.
#include "classroom_test_support.h"

#include "core/presentation/desktop_services.h"
#include "core/presentation/toast.h"
#include "core/providers/providers.h"
#include "features/attendance/presentation/attendance_providers.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/examinations/presentation/examination_providers.h"
#include "features/homework/presentation/homework_providers.h"
#include "features/parents/domain/parent_repository.h"
#include "features/parents/presentation/parent_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/staff/domain/staff_repository.h"
#include "features/staff/presentation/staff_providers.h"
#include "features/structure/data/structure_repositories_impl.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/domain/student_repository.h"
#include "features/students/presentation/student_providers.h"
#include "features/teachers/data/teacher_substitute_service.h"
#include "features/teachers/domain/teacher_repository.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "support/shown_toast.h"
#include "support/student_writes_stub.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/url_launcher.h"

#include <QApplication>

namespace veltra::test {

// Students of school "s1" by class and section, filtered and paged as the query asks.
class ScreenStudents : public test::StudentWritesKeepNothing
{
public:
    // Kept in insertion order, which is also the order of the pages that getStudents returns.
    std::vector<students::Student> all;
    // Counts getStudents calls, failed ones included; getStudentById does not add to it.
    int calls = 0;
    // While set, getStudents fails with this message; reset it to let queries succeed again.
    std::optional<QString> failWith;

    // Returns a reference into the vector so a test can adjust further fields. The next add may
    // reallocate the vector and leave that reference dangling, so finish with one student before
    // adding another.
    students::Student &add(const QString &id, const QString &first, const QString &classId = QStringLiteral("10"),
                           const QString &sectionId = QStringLiteral("A"))
    {
        students::Student s;
        s.id = id;
        s.schoolId = QStringLiteral("s1");
        s.firstName = first;
        s.lastName = QStringLiteral("Kumar");
        s.admissionNumber = QStringLiteral("ADM-") + id;
        // Roll numbers follow the position in the list: the first student added sees size 0 and
        // gets "1", the second gets "2".
        s.rollNumber = QString::number(int(all.size()) + 1);
        s.classId = classId;
        s.sectionId = sectionId;
        all.push_back(s);
        return all.back();
    }
    // Filters first and pages afterwards, so offset and limit count matching students and not
    // positions in the full list.
    QCoro::Task<Result<std::vector<students::Student>>> getStudents(students::StudentQueryParams q) override
    {
        // Counted before the failure check, so a test can also see retries of a failing query.
        ++calls;
        if (failWith) {
            co_return fail(ServerFailure(*failWith));
        }
        std::vector<students::Student> matching;
        for (const auto &s : all) {
            // A filter that is not set lets every student through, and those that are set must all
            // match. The search text is looked for anywhere in the full name, ignoring case, so
            // "kum" finds each student who kept the default last name.
            if ((q.classId && s.classId != *q.classId) || (q.sectionId && s.sectionId != *q.sectionId) ||
                (q.searchQuery && !s.fullName().contains(*q.searchQuery, Qt::CaseInsensitive))) {
                continue;
            }
            matching.push_back(s);
        }
        std::vector<students::Student> page;
        // With 5 matches, offset 2 and limit 2 give the entries at index 2 and 3, and offset 4
        // gives just the last one. An offset at or past the end gives an empty page, not a
        // failure.
        for (int i = q.offset; i < int(matching.size()) && i < q.offset + q.limit; ++i) {
            page.push_back(matching[size_t(i)]);
        }
        co_return page;
    }
    QCoro::Task<Result<students::Student>> getStudentById(QString id) override { co_return studentIn(all, id); }
};

// Teacher repository over a plain vector. Only the two getters look at the vector; the write
// methods never touch it.
class ScreenTeachers : public teachers::TeacherRepository
{
public:
    std::vector<teachers::Teacher> all;
    // As with students, the returned reference holds only until the next add, which may move the
    // vector's storage.
    teachers::Teacher &add(const QString &id, const QString &first)
    {
        teachers::Teacher t;
        t.id = id;
        t.employeeId = QStringLiteral("EMP-") + id;
        t.firstName = first;
        t.lastName = QStringLiteral("Iyer");
        t.designation = QStringLiteral("TGT");
        t.department = QStringLiteral("Science");
        t.mobile = QStringLiteral("9800000000");
        all.push_back(t);
        return all.back();
    }
    // The query parameters are ignored, so filters and paging have no effect here and a screen
    // gets the full list each time.
    QCoro::Task<Result<std::vector<teachers::Teacher>>> getTeachers(teachers::TeacherQueryParams) override
    {
        // A copy: `co_return member;` would move the member out.
        co_return std::vector<teachers::Teacher>(all);
    }
    // Scans in insertion order, so with duplicate ids the teacher added first wins. An unknown id
    // is a failure, not an empty value.
    QCoro::Task<Result<teachers::Teacher>> getTeacherById(QString id) override
    {
        for (const teachers::Teacher &t : all) {
            if (t.id == id) {
                co_return t;
            }
        }
        co_return fail(ServerFailure(QStringLiteral("Teacher not found")));
    }
    // Create and update echo their argument without storing it. A screen that reloads after saving
    // still gets the old list, so a test that needs the change visible must edit the vector
    // itself.
    QCoro::Task<Result<teachers::Teacher>> createTeacher(teachers::Teacher t) override { co_return t; }
    QCoro::Task<Result<teachers::Teacher>> updateTeacher(teachers::Teacher t) override { co_return t; }
    QCoro::Task<Result<void>> archiveTeacher(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> restoreTeacher(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> deleteTeacher(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkArchive(QStringList) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkRestore(QStringList) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkDelete(QStringList) override { co_return Result<void> {}; }
};

// Staff repository for screens that list staff; tests push entries straight into the vector.
class ScreenStaff : public staff::StaffRepository
{
public:
    std::vector<staff::Staff> all;
    QCoro::Task<Result<std::vector<staff::Staff>>> getStaffs(staff::StaffQueryParams) override
    {
        co_return std::vector<staff::Staff>(all);
    }
    // Fails for every id, even one held in the list, so a screen that loads a single staff member
    // gets its error path with this fake.
    QCoro::Task<Result<staff::Staff>> getStaffById(QString) override { co_return fail(ServerFailure({})); }
    QCoro::Task<Result<staff::Staff>> createStaff(staff::Staff s) override { co_return s; }
    QCoro::Task<Result<staff::Staff>> updateStaff(staff::Staff s) override { co_return s; }
    // Hands back the second argument, the updated value; the first one is ignored.
    QCoro::Task<Result<staff::Staff>> updateStaffFrom(staff::Staff, staff::Staff s) override { co_return s; }
    QCoro::Task<Result<void>> restoreStaff(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkArchive(QStringList) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkRestore(QStringList) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkDelete(QStringList) override { co_return Result<void> {}; }
};

class ScreenParents : public parents::ParentRepository
{
public:
    // The key must be the parent's id, since lookups compare the key and never the id inside the
    // value.
    QHash<QString, parents::Parent> byId;
    // Ignores the query and returns the parents in hash order, which is unspecified. Tests with
    // several parents should not rely on their sequence.
    QCoro::Task<Result<std::vector<parents::Parent>>> getParents(parents::ParentQueryParams) override
    {
        // Iterating a QHash yields its values, so the vector is filled with parents and not with
        // key and value pairs.
        co_return std::vector<parents::Parent>(byId.begin(), byId.end());
    }
    QCoro::Task<Result<parents::Parent>> getParentById(QString id) override
    {
        // Checked first because value() returns a default-constructed parent for a missing key,
        // which would look like a successful read.
        if (!byId.contains(id)) {
            co_return fail(ServerFailure(QStringLiteral("Parent not found")));
        }
        co_return byId.value(id);
    }
    QCoro::Task<Result<parents::Parent>> createParent(parents::Parent p) override { co_return p; }
    QCoro::Task<Result<parents::Parent>> updateParent(parents::Parent p) override { co_return p; }
    QCoro::Task<Result<parents::Parent>> updateParentFrom(parents::Parent, parents::Parent p) override { co_return p; }
    QCoro::Task<Result<void>> restoreParent(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkArchive(QStringList) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkRestore(QStringList) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> bulkDelete(QStringList) override { co_return Result<void> {}; }
};

// Fixture for screen tests: adds the fakes and a provider container to the classroom fixture, and
// takes them down in the reverse order.
class ClassroomScreensTest : public ClassroomTest
{
protected:
    void SetUp() override
    {
        // Must come first: makeContainer uses the bootstrap, the platform and the document store
        // that the base creates.
        ClassroomTest::SetUp();
        // services() reads this flag when it is called, and the base SetUp has already called it.
        // The flag therefore affects repositories built from here on.
        realSync = true;
        makeContainer();
    }
    void TearDown() override
    {
        // Visible windows are closed while the container still exists, so their close handling can
        // still reach the providers. Toasts are left out of this sweep.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<presentation::Toast *>(w) == nullptr && w->isVisible()) {
                w->close();
            }
        }
        // The overrides hold raw pointers to the bootstrap, which the base TearDown destroys, so
        // the container has to go before it.
        container.reset();
        ClassroomTest::TearDown();
    }
    // May be called again in a test to start over with fresh providers. The fakes belong to the
    // fixture and keep their rows, but the sign-in is lost with the old container, so signIn must
    // follow again.
    void makeContainer()
    {
        // Destroys the old container before the new one is built; the assignment below would do so
        // only afterwards, with both alive for a while.
        container.reset();
        auto documents = std::static_pointer_cast<platform::DocumentStore>(faulty);
        // Attendance, homework and examinations share one bootstrap, passed as a raw pointer that
        // the container does not own. The structure repositories and the substitute service are
        // bound to school "s1", whatever school signIn is given. Fakes are cast to their interface
        // type, but remain the same objects that the test holds.
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(documents),
            attendance::attendanceOfflineBootstrapProvider.overrideWithValue(bootstrap.get()),
            homework::homeworkOfflineBootstrapProvider.overrideWithValue(bootstrap.get()),
            homework::homeworkFileStorageProvider.overrideWithValue(std::static_pointer_cast<platform::FileStorage>(platform->files)),
            examinations::examinationOfflineBootstrapProvider.overrideWithValue(bootstrap.get()),
            students::studentRepositoryProvider.overrideWithValue(std::static_pointer_cast<students::StudentRepository>(students)),
            teachers::teacherRepositoryProvider.overrideWithValue(std::static_pointer_cast<teachers::TeacherRepository>(teacherRepo)),
            teachers::teacherSubstituteServiceProvider.overrideWithValue(
                std::make_shared<teachers::TeacherSubstituteService>(documents, QStringLiteral("s1"))),
            staff::staffRepositoryProvider.overrideWithValue(std::static_pointer_cast<staff::StaffRepository>(staffRepo)),
            parents::parentRepositoryProvider.overrideWithValue(std::static_pointer_cast<parents::ParentRepository>(parentRepo)),
            structure::academicYearRepositoryProvider.overrideWithValue(std::static_pointer_cast<structure::AcademicYearRepository>(
                std::make_shared<structure::AcademicYearRepositoryImpl>(documents, QStringLiteral("s1")))),
            structure::classRepositoryProvider.overrideWithValue(std::static_pointer_cast<structure::ClassRepository>(
                std::make_shared<structure::ClassRepositoryImpl>(documents, QStringLiteral("s1")))),
            structure::sectionRepositoryProvider.overrideWithValue(std::static_pointer_cast<structure::SectionRepository>(
                std::make_shared<structure::SectionRepositoryImpl>(documents, QStringLiteral("s1")))),
            structure::subjectRepositoryProvider.overrideWithValue(std::static_pointer_cast<structure::SubjectRepository>(
                std::make_shared<structure::SubjectRepositoryImpl>(documents, QStringLiteral("s1")))),
            presentation::fileDialogsProvider.overrideWithValue(std::static_pointer_cast<platform::FileDialogs>(dialogs)),
            presentation::urlLauncherProvider.overrideWithValue(std::static_pointer_cast<platform::UrlLauncher>(launcher)),
            auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>()),
            auth::authProvider.overrideWith([](providers::Ref &) {
                // Built by a factory, with null for its first three arguments. Tests do not log in
                // through it; signIn sets its state directly.
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
    }
    // Puts an approved user into the current container's auth state with no login step. Pass
    // std::nullopt as the school for a user who belongs to none.
    void signIn(auth::UserRole role, const QString &uid = QStringLiteral("u1"),
                std::optional<QString> school = QStringLiteral("s1"))
    {
        auth::AppUser user;
        user.uid = uid;
        user.email = uid + QStringLiteral("@school.in");
        user.firstName = QStringLiteral("Asha");
        user.role = role;
        user.schoolId = std::move(school);
        user.approved = true;
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }
    static QString shownToast() { return test::shownToast(); }
    // Goes through allWidgets and not just the top-level ones, so toasts parented to a window are
    // found too. They are hidden, not deleted.
    static void closeToasts()
    {
        for (QWidget *w : QApplication::allWidgets()) {
            if (auto *toast = qobject_cast<presentation::Toast *>(w)) {
                toast->hide();
            }
        }
    }
    // Rows of the local attendance table, by id.
    std::vector<Json> attendanceRows()
    {
        database::LocalQuery query;
        // Rows beyond the limit would be left out, so it is set far above what a test writes.
        query.limit = 100000;
        return awaitTask(bootstrap->localDb()->query(database::LocalEntityType::attendance, query));
    }

    // The fakes are created with the fixture object, before SetUp runs, because makeContainer
    // copies these pointers into its overrides. Assigning a new object to one of them later has no
    // effect until makeContainer is called again.
    std::shared_ptr<ScreenStudents> students = std::make_shared<ScreenStudents>();
    std::shared_ptr<ScreenTeachers> teacherRepo = std::make_shared<ScreenTeachers>();
    std::shared_ptr<ScreenStaff> staffRepo = std::make_shared<ScreenStaff>();
    std::shared_ptr<ScreenParents> parentRepo = std::make_shared<ScreenParents>();
    std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();
    std::shared_ptr<platform::RecordingUrlLauncher> launcher = std::make_shared<platform::RecordingUrlLauncher>();
    std::unique_ptr<providers::ProviderContainer> container;
};

} // namespace veltra::test
