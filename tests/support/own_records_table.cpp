/*
 * Fills one school with data, partly by writes past the rules and partly through the office's own
 * services, and reads it back from each person's signed-in desk. The order matters: accounts and
 * records are joined first, because the marks and tasks that follow refer to the record ids and
 * uids settled there. The `people` array carries this state, its uids filled in by the first loop
 * and read by the later steps. Colleagues without an account have data of the same kinds, so a
 * read that reaches too far shows up as an extra row.
 */
#include "support/own_records_table.h"

#include "core/session/app_user.h"
#include "features/attendance/data/attendance_repository_impl.h"
#include "features/attendance/data/own_attendance.h"
#include "features/hr/data/hr_repository_impl.h"
#include "features/hr/data/payroll_repository_impl.h"
#include "features/hr/domain/leave_models.h"
#include "features/hr/domain/payroll_models.h"
#include "features/tasks/data/task_repository.h"
#include "features/tasks/presentation/task_view_rules.h"
#include "features/users/data/person_account_link.h"
#include "support/link_table_support.h"
#include "support/person_link_table.h"
#include "support/test_env.h"
#include "veltra/platform/document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QCoro/QCoroTask>

#include <set>
#include <vector>

namespace veltra::test {

namespace {

// The head and each person's account share this password, so the later sign-ins need nothing but
// the address from the table.
constexpr const char *kOwnPassword = "secret-pass-1";

// The first list a stream delivers (a failure fails the test).
template<typename T> std::optional<std::vector<T>> ownFirst(hr::HrListStream<T> stream)
{
    // Stays empty when the stream fails or the wait runs out, which is how the caller learns that
    // there is no list to check.
    std::optional<std::vector<T>> got;
    bool failed = false;
    auto subscription = stream.listen([&got](const std::vector<T> &list) { got = list; },
                                      [&failed](const providers::AsyncError &error) {
                                          ADD_FAILURE() << error.message().toStdString();
                                          failed = true;
                                      });
    // The wait ends on a failure too. The error callback has reported it by then, so a refused
    // read does not have to run to the time limit.
    EXPECT_TRUE(waitUntil([&] { return got.has_value() || failed; }, 20000));
    // The callbacks refer to `got` and `failed`, which are locals, so the subscription has to end
    // before the function returns.
    subscription.cancel();
    return got;
}

// One person of the table, signed in on her own desk.
struct OwnPerson
{
    const char *description;
    // Also ends the id and the title of her task, as in `task-Tara` and "Register for Tara".
    const char *first;
    const char *email;
    const char *role;
    // Decides four things together: the collection of her record, the link field on her HR
    // employee, the kind of account link and the target type of her attendance.
    bool teacher;
    // The record the office made ("" : made from her account, under her uid).
    const char *officeRecord;
    // Id of her document in `hr_employees`. It also ends the ids of her leave request and payslip,
    // as in `leave-empTara` and `slip-empTara`.
    const char *employee;
    // Empty in the table and filled in once her account is made, before the marks and tasks that
    // need it.
    QString uid;
};

} // namespace

// A failed ASSERT_ in the body returns from here, so it ends the table for the people still to
// come as well; the trace names the person it stopped at.
void runOwnRecordsTable(PersonLinkBackend &backend)
{
    const auto put = [&backend](const QString &path, const Json &data) { putPastRules(backend, path, data); };
    put(QStringLiteral("schools/S1"), Json {{"active", true}, {"name", "Sunrise"}});
    const QString headUid = makeSchoolHead(backend, QStringLiteral("head@s1.in"), QString::fromLatin1(kOwnPassword));
    const PersonLinkBackend::Desk office = backend.signIn(QStringLiteral("head@s1.in"), QString::fromLatin1(kOwnPassword));
    ASSERT_TRUE(office.store);

    // Tara has to stay in the first row: the mark under an account and the exception in the
    // expected targets both reach her as `people[0]`.
    OwnPerson people[] = {
        {"a teacher joined to the office's record", "Tara", "tara@s1.in", "teacher", true, "recTara", "empTara", {}},
        {"a receptionist joined to the office's staff record", "Rita", "rita@s1.in", "receptionist", false, "recRita",
         "empRita", {}},
        {"a teacher whose record was made from her account", "Selma", "selma@s1.in", "teacher", true, "", "empSelma", {}},
        // Every other role of the school's staff, each joined to the staff record the office made.
        {"a librarian joined to the office's staff record", "Lata", "lata@s1.in", "librarian", false, "recLata", "empLata", {}},
        {"a transport manager joined to the office's staff record", "Tanvi", "tanvi@s1.in", "transportmanager", false,
         "recTanvi", "empTanvi", {}},
        {"an inventory manager joined to the office's staff record", "Indu", "indu@s1.in", "inventorymanager", false,
         "recIndu", "empIndu", {}},
        {"an accountant joined to the office's staff record", "Asha", "asha@s1.in", "accountant", false, "recAsha",
         "empAsha", {}},
        {"an HR manager joined to the office's staff record", "Hina", "hina@s1.in", "hrmanager", false, "recHina", "empHina",
         {}},
    };
    // A colleague of each kind, with records the office made and no account.
    put(QStringLiteral("teachers/recUma"), Json {{"schoolId", "S1"}, {"firstName", "Uma"}, {"lastName", "Iyer"},
                                                 {"email", "uma@s1.in"}, {"employeeId", "T-UMA"}});
    put(QStringLiteral("staff/recRavi"), Json {{"schoolId", "S1"}, {"firstName", "Ravi"}, {"lastName", "Nair"},
                                               {"email", "ravi@s1.in"}, {"employeeId", "S-RAVI"}});
    // Uma has an HR employee and so gets a leave request and a payslip below; Ravi has a staff
    // record and an attendance mark, but neither of those.
    put(QStringLiteral("hr_employees/empUma"), Json {{"schoolId", "S1"}, {"firstName", "Uma"}, {"lastName", "Iyer"},
                                                     {"email", "uma@s1.in"}, {"status", "active"}, {"teacherId", "recUma"}});

    // Taken by non-const reference because the uid is written back into the row.
    for (OwnPerson &person : people) {
        SCOPED_TRACE(person.description);
        const QString email = QString::fromLatin1(person.email);
        const char *collection = person.teacher ? "teachers/" : "staff/";
        const char *employeeLink = person.teacher ? "teacherId" : "staffId";
        // Both branches use this profile. It names no record, so the tie between account and
        // record comes from the applied plan or from the `userId` stored on the record.
        Json profile {{"role", person.role}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"},
                      {"email", person.email}, {"firstName", person.first}, {"lastName", "Rao"}};
        // An empty string begins with the null character, so this is false for Selma's row alone.
        // The pointer itself must not be null.
        if (*person.officeRecord) {
            // The office's record and HR employee, then her account, which the office links.
            put(QLatin1String(collection) + QString::fromLatin1(person.officeRecord),
                Json {{"schoolId", "S1"}, {"firstName", person.first}, {"lastName", "Rao"}, {"email", person.email},
                      {"employeeId", std::string("E-") + person.first}});
            // Neither document names an account yet. They share the school, the name and the
            // e-mail with the account made next, and the plan has to find the record from those.
            put(QStringLiteral("hr_employees/") + QString::fromLatin1(person.employee),
                Json {{"schoolId", "S1"}, {"firstName", person.first}, {"lastName", "Rao"}, {"email", person.email},
                      {"status", "active"}, {employeeLink, person.officeRecord}});
            person.uid = backend.account(email, QString::fromLatin1(kOwnPassword), profile);
            ASSERT_FALSE(person.uid.isEmpty());
            users::PersonAccountLink link(office.store);
            const auto plan = tableWait(link.forAccount(
                QStringLiteral("S1"), users::PersonAccountLink::Account {person.uid, email, QString::fromLatin1(person.first),
                                                                          QStringLiteral("Rao"), {}},
                person.teacher ? users::PersonAccountLink::Kind::teacher : users::PersonAccountLink::Kind::staff));
            ASSERT_TRUE(plan.has_value()) << plan.error().message().toStdString();
            // Compared before the plan is applied, so a wrong match stops the test before anything
            // is joined. A plan with no record gives an empty text, which fails here too.
            ASSERT_EQ(plan->recordId.value_or(QString()), QString::fromLatin1(person.officeRecord));
            const auto applied = tableWait(link.apply(*plan));
            ASSERT_TRUE(applied.has_value()) << applied.error().message().toStdString();
        } else {
            // Her record was made from her account, under her uid.
            person.uid = backend.account(email, QString::fromLatin1(kOwnPassword), profile);
            ASSERT_FALSE(person.uid.isEmpty());
            // The document's id is the uid itself, so the account has to exist before this path
            // can be built.
            put(QLatin1String(collection) + person.uid,
                Json {{"schoolId", "S1"}, {"firstName", person.first}, {"lastName", "Rao"}, {"email", person.email},
                      {"userId", person.uid.toStdString()}});
            // Here `userId` and the record link hold the same value, the uid, because her record
            // is stored under it.
            put(QStringLiteral("hr_employees/") + QString::fromLatin1(person.employee),
                Json {{"schoolId", "S1"}, {"firstName", person.first}, {"lastName", "Rao"}, {"email", person.email},
                      {"status", "active"}, {"userId", person.uid.toStdString()},
                      {employeeLink, person.uid.toStdString()}});
        }
    }

    // The office's day: it marks each person's record (and the colleagues'), as the marking screen saves it.
    attendance::AttendanceRepositoryImpl officeAttendance(office.store, hybrid::RecordWriteGuard::always());
    // A fixed day and not the clock's, so the marks saved here and the one-day read further down
    // agree whenever the test runs.
    const QDate today = QDate(2026, 12, 17);
    // The assertion inside returns from the lambda and not from the table: a refused save fails
    // the test, but the remaining marks are still made.
    const auto mark = [&](const QString &type, const QString &target, attendance::AttendanceStatus status, QDate day) {
        attendance::AttendanceRecord record;
        record.schoolId = QStringLiteral("S1");
        record.targetType = type;
        record.targetId = target;
        record.status = status;
        record.date = QDateTime(day, QTime(0, 0));
        const auto saved = tableWait(officeAttendance.saveRecord(record));
        ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    };
    for (const OwnPerson &person : people) {
        // A mark goes to the record and not to the account: `recTara` for Tara, but the uid for
        // Selma, whose record has that id.
        const QString record = *person.officeRecord ? QString::fromLatin1(person.officeRecord) : person.uid;
        mark(person.teacher ? QStringLiteral("teacher") : QStringLiteral("staff"), record,
             attendance::AttendanceStatus::present, today);
    }
    // The colleagues are absent while the people of the table are present, so a colleague's mark
    // differs in its status as well as in its target.
    mark(QStringLiteral("teacher"), QStringLiteral("recUma"), attendance::AttendanceStatus::absent, today);
    mark(QStringLiteral("staff"), QStringLiteral("recRavi"), attendance::AttendanceStatus::absent, today);
    // A day an earlier release marked under Tara's account.
    mark(QStringLiteral("teacher"), people[0].uid, attendance::AttendanceStatus::late, today.addDays(-1));

    // Leave the office filed for each employee before any account was linked (under the office's uid), payslips
    // of the month, and a task each.
    std::vector<const char *> employees {"empUma"};
    for (const OwnPerson &person : people) {
        employees.push_back(person.employee);
    }
    // Nine employees get one leave request and one payslip each, the eight of the table and Uma. A
    // read that is not narrowed to one person would give nine rows where the checks below want
    // one.
    for (const char *employee : employees) {
        hr::LeaveRequest leave;
        leave.schoolId = QStringLiteral("S1");
        leave.employeeId = QString::fromLatin1(employee);
        leave.employeeName = QString::fromLatin1(employee);
        leave.fromDate = QDateTime(today, QTime(0, 0));
        leave.toDate = leave.fromDate;
        leave.createdAt = QDateTime(today, QTime(9, 0));
        // No employee's own uid is on the request, so her leave can be found through `employeeId`
        // but not through this field.
        leave.userId = headUid;
        put(QStringLiteral("hr_leave_requests/leave-") + QString::fromLatin1(employee), leave.toFirestore());
        hr::Payslip slip;
        slip.schoolId = QStringLiteral("S1");
        slip.employeeId = QString::fromLatin1(employee);
        slip.employeeName = QString::fromLatin1(employee);
        slip.month = 12;
        slip.year = 2026;
        slip.createdAt = QDateTime(today, QTime(9, 0));
        put(QStringLiteral("hr_payslips/slip-") + QString::fromLatin1(employee), slip.toFirestore());
    }
    for (const OwnPerson &person : people) {
        // A task names its assignee by uid, where attendance goes by record and leave by employee.
        put(QStringLiteral("daily_tasks/task-") + QString::fromLatin1(person.first),
            Json {{"schoolId", "S1"}, {"title", std::string("Register for ") + person.first}, {"status", "pending"},
                  {"category", "administration"}, {"assigneeIds", Json::array({person.uid.toStdString()})},
                  {"assigneeNames", Json::array({std::string(person.first) + " Rao"})}, {"createdBy", headUid.toStdString()}});
    }
    // Assigned to none of the people signed in below, so it must be missing from the list of
    // whoever cannot manage tasks.
    put(QStringLiteral("daily_tasks/task-Uma"),
        Json {{"schoolId", "S1"}, {"title", "Register for Uma"}, {"status", "pending"}, {"category", "administration"},
              {"assigneeIds", Json::array({"uma-account"})}, {"assigneeNames", Json::array({"Uma Iyer"})},
              {"createdBy", headUid.toStdString()}});

    for (const OwnPerson &person : people) {
        SCOPED_TRACE(std::string("signed in: ") + person.description);
        const PersonLinkBackend::Desk desk = backend.signIn(QString::fromLatin1(person.email), QString::fromLatin1(kOwnPassword));
        ASSERT_TRUE(desk.store);
        const QString ownRecord = *person.officeRecord ? QString::fromLatin1(person.officeRecord) : person.uid;

        // Her days: the office's mark of her record (and, for Tara, the day kept under her uid), nobody else's.
        auto repository = std::make_shared<attendance::AttendanceRepositoryImpl>(desk.store,
                                                                                 hybrid::RecordWriteGuard::always());
        const auto days = tableWait(attendance::ownAttendanceRecords(repository, desk.store, QStringLiteral("S1"),
                                                                   person.uid, person.teacher));
        ASSERT_TRUE(days.has_value()) << days.error().message().toStdString();
        // A set, because this check is about whose days came back and not how many. The one-day
        // read below checks the number.
        std::set<QString> targets;
        for (const auto &day : *days) {
            targets.insert(day.targetId);
        }
        std::set<QString> expected {ownRecord};
        // Tara has two marks under two ids, `recTara` for today and her uid for the day before, so
        // two targets are right for her and one for the others.
        if (person.uid == people[0].uid) {
            expected.insert(person.uid);
        }
        EXPECT_EQ(targets, expected);
        // Fatal, since `front()` on an empty list is undefined.
        ASSERT_FALSE(days->empty());
        // This tests the order in Tara's case: her late mark is a day older than the present one
        // and must come after it.
        EXPECT_EQ(days->front().status, attendance::AttendanceStatus::present) << "newest first";
        const auto todays = tableWait(attendance::ownAttendanceRecords(repository, desk.store, QStringLiteral("S1"),
                                                                     person.uid, person.teacher, today));
        ASSERT_TRUE(todays.has_value());
        // Tara's older mark lies outside the day asked for, so one record is right for her too.
        ASSERT_EQ(todays->size(), 1u);
        EXPECT_EQ(todays->front().targetId, ownRecord);

        // Her leave, payslips and tasks.
        hr::HrRepositoryCollaborators collaborators;
        collaborators.documents = desk.store;
        auth::AppUser user;
        user.uid = person.uid;
        user.firstName = QString::fromLatin1(person.first);
        user.lastName = QStringLiteral("Rao");
        // The result is dereferenced directly, so a new row needs a role text that `tryFromString`
        // knows.
        user.role = *auth::UserRoleX::tryFromString(QString::fromLatin1(person.role));
        user.schoolId = QStringLiteral("S1");
        const hr::HrActorContext actor = hrActorOf(user, QString::fromLatin1(person.role));
        // The actor is copied into the callback, so the repository that receives it does not
        // depend on this local.
        collaborators.actor = [actor] { return std::optional<hr::HrActorContext>(actor); };
        auto hrRepository = std::make_shared<hr::HrRepositoryImpl>(std::move(collaborators));
        const auto leave = ownFirst(hrRepository->watchLeaves(QStringLiteral("S1"), person.uid));
        ASSERT_TRUE(leave.has_value());
        ASSERT_EQ(leave->size(), 1u);
        EXPECT_EQ(leave->front().employeeId, QString::fromLatin1(person.employee));

        const auto employees = ownFirst(hrRepository->watchEmployees(QStringLiteral("S1"), person.uid));
        ASSERT_TRUE(employees.has_value());
        ASSERT_EQ(employees->size(), 1u);
        hr::PayrollRepositoryCollaborators payrollCollaborators;
        payrollCollaborators.documents = desk.store;
        payrollCollaborators.hr = hrRepository;
        payrollCollaborators.actor = [actor] { return std::optional<hr::HrActorContext>(actor); };
        hr::PayrollRepositoryImpl payroll(std::move(payrollCollaborators));
        // The employee id comes from the read just before and not from the table, so the path from
        // account to payslip is followed with what her desk gives her.
        const auto slips = ownFirst(payroll.watchPayslips(12, QStringLiteral("S1"), 2026, employees->front().id));
        ASSERT_TRUE(slips.has_value());
        ASSERT_EQ(slips->size(), 1u);
        EXPECT_EQ(slips->front().employeeId, QString::fromLatin1(person.employee));

        // Her tasks, for the roles that have a task list (an inventory manager has none).
        if (!user.hasPermission(auth::AppPermission::tasksView)) {
            // Leaves out the rest of the loop body for this person, so a check meant for everyone
            // has to stand above this line.
            continue;
        }
        tasks::TaskRepository taskRepository(desk.store, QStringLiteral("S1"));
        std::optional<QList<tasks::SchoolTask>> schoolTasks;
        // On a failure the assertion leaves the callback before `schoolTasks` is set, and the wait
        // below then fails as well.
        auto registration = taskRepository.watchTasks(QStringLiteral("S1"), [&schoolTasks](const auto &result) {
            ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
            schoolTasks = *result;
        });
        ASSERT_TRUE(waitUntil([&] { return schoolTasks.has_value(); }, 20000));
        QStringList titles;
        // The titles are taken after `visibleTasks` has narrowed the list for this user, as the
        // raw watch is for the whole school.
        for (const auto &task : tasks::visibleTasks(*schoolTasks, &user)) {
            titles << task.title;
        }
        const QString own = QStringLiteral("Register for ") + QString::fromLatin1(person.first);
        if (user.hasPermission(auth::AppPermission::tasksManage)) {
            // Who manages the school's tasks sees everyone's, hers among them.
            EXPECT_TRUE(titles.contains(own)) << titles.join(u'|').toStdString();
        } else {
            // The whole list is compared, so one colleague's task too many fails as surely as her
            // own task missing.
            EXPECT_EQ(titles, QStringList {own});
        }
        // The callback refers to `schoolTasks`, which lives for one pass of the loop, so the
        // registration is removed before the pass ends.
        registration.remove();
    }
}

} // namespace veltra::test
