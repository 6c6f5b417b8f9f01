#include "support/person_link_table.h"

#include "features/auth/data/user_approval_service.h"
#include "features/teachers/data/teacher_repository_impl.h"
#include "features/users/data/user_repository_impl.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QCoro/QCoroTask>

namespace veltra::test {

namespace {

template<typename T> T linkWait(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

constexpr const char *kLinkPassword = "secret-pass-1";

QString linkText(const Json &doc, const char *key)
{
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::vector<platform::DocumentSnapshot> linkWithEmail(PersonLinkBackend &backend, const char *collection, const QString &email)
{
    std::vector<platform::DocumentSnapshot> found;
    const auto all = linkWait(backend.raw()->runQuery(platform::Query(QString::fromLatin1(collection))
                                                          .whereEqualTo(QStringLiteral("schoolId"), "S1")));
    EXPECT_TRUE(all.has_value());
    if (all) {
        for (const auto &doc : all->docs) {
            if (linkText(doc.data, "email").compare(email, Qt::CaseInsensitive) == 0) {
                found.push_back(doc);
            }
        }
    }
    return found;
}

} // namespace

void runPersonLinkTable(PersonLinkBackend &backend)
{
    const auto put = [&](const QString &path, const Json &data) {
        ASSERT_TRUE(linkWait(backend.raw()->set(path, data)).has_value()) << path.toStdString();
    };
    put(QStringLiteral("schools/S1"), Json {{"active", true}, {"name", "Sunrise"}});
    put(QStringLiteral("classes/cls5"), Json {{"schoolId", "S1"}, {"name", "Class 5"}});
    put(QStringLiteral("classes/cls6"), Json {{"schoolId", "S1"}, {"name", "Class 6"}});
    put(QStringLiteral("students/st5"), Json {{"schoolId", "S1"}, {"firstName", "Meera"}, {"classId", "cls5"}});
    put(QStringLiteral("students/st6"), Json {{"schoolId", "S1"}, {"firstName", "Kabir"}, {"classId", "cls6"}});
    const QString headUid = backend.account(QStringLiteral("head@s1.in"), QString::fromLatin1(kLinkPassword),
                                            Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true},
                                                  {"approvalStatus", "approved"}, {"firstName", "Hema"},
                                                  {"lastName", "Head"}, {"email", "head@s1.in"}});
    const PersonLinkBackend::Desk office = backend.signIn(QStringLiteral("head@s1.in"), QString::fromLatin1(kLinkPassword));
    ASSERT_TRUE(office.store && office.identity);
    users::UserAdministrator administrator;
    administrator.uid = headUid;
    administrator.role = QStringLiteral("schooladmin");
    administrator.schoolId = QStringLiteral("S1");
    users::UserRepositoryImpl accounts(office.store, office.identity, administrator);
    teachers::TeacherRepositoryImpl teacherRecords(office.store, QStringLiteral("S1"));
    auth::UserApprovalService approvals(office.store);

    enum class Way { recordThenUserManagement, userManagementThenRecord, recordAndHrThenSignUp };
    const struct
    {
        Way way;
        const char *first;
        const char *email;
        const char *description;
    } cases[] = {
        {Way::recordThenUserManagement, "Asha", "asha@s1.in", "the office's record, then the account in User Management"},
        {Way::userManagementThenRecord, "Bina", "Bina@S1.in", "the account in User Management, then the office's record"},
        {Way::recordAndHrThenSignUp, "Chitra", "chitra@s1.in", "the office's record and HR employee, then her approved sign-up"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        const QString email = QString::fromLatin1(c.email);
        teachers::Teacher teacher;
        teacher.firstName = QString::fromLatin1(c.first);
        teacher.lastName = QStringLiteral("Rao");
        teacher.email = email;
        teacher.employeeId = QStringLiteral("T-") + teacher.firstName.toUpper();
        teacher.designation = QStringLiteral("Teacher");
        teacher.joiningDate = QDateTime(QDate(2024, 6, 1), QTime(0, 0));
        teacher.assignedClassIds = {QStringLiteral("cls5")};
        users::ManagedUser draft;
        draft.email = email;
        draft.firstName = teacher.firstName;
        draft.lastName = teacher.lastName;
        draft.role = users::ManagedUserRole::teacher;

        QString uid;
        QString password;
        QString recordId;
        const auto makeRecord = [&] {
            const auto made = linkWait(teacherRecords.createTeacher(teacher));
            ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
            recordId = made->id;
        };
        const auto makeAccount = [&] {
            const auto made = linkWait(accounts.createUser(draft));
            ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
            uid = made->user.id;
            password = made->oneTimePassword;
        };
        switch (c.way) {
        case Way::recordThenUserManagement:
            makeRecord();
            makeAccount();
            break;
        case Way::userManagementThenRecord:
            makeAccount();
            makeRecord();
            break;
        case Way::recordAndHrThenSignUp: {
            makeRecord();
            // The office's HR employee of that teacher, made before she signed up.
            put(QStringLiteral("hr_employees/office-chitra"),
                Json {{"schoolId", "S1"}, {"employeeCode", "T001"}, {"firstName", "Chitra"}, {"lastName", "Rao"},
                      {"email", "chitra@s1.in"}, {"department", "Academics"}, {"designation", "Teacher"},
                      {"status", "active"}, {"teacherId", recordId.toStdString()}});
            password = QString::fromLatin1(kLinkPassword);
            uid = backend.account(email, password,
                                  Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", false},
                                        {"approvalStatus", "pending_school_approval"}, {"email", c.email},
                                        {"firstName", "Chitra"}, {"lastName", "Rao"}});
            put(QStringLiteral("user_approvals/") + uid,
                Json {{"userId", uid.toStdString()}, {"schoolId", "S1"}, {"status", "pending"}, {"role", "teacher"},
                      {"signupType", "teacher"}, {"email", c.email}, {"fullName", "Chitra Rao"}});
            const auto approved = linkWait(approvals.approve(uid, QStringLiteral("Hema Head"), headUid));
            ASSERT_TRUE(approved.has_value()) << approved.error().message().toStdString();
            break;
        }
        }
        ASSERT_FALSE(uid.isEmpty());
        ASSERT_FALSE(recordId.isEmpty());

        // One record, one HR employee, one account, naming each other.
        const auto records = linkWithEmail(backend, "teachers", email);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.front().id, recordId);
        EXPECT_EQ(linkText(records.front().data, "userId"), uid);
        EXPECT_EQ(records.front().data.value("assignedClassIds", Json::array()), Json::array({"cls5"}));
        const auto profile = linkWait(backend.raw()->get(QStringLiteral("users/") + uid));
        ASSERT_TRUE(profile && profile->exists);
        EXPECT_EQ(linkText(profile->data, "teacherRecordId"), recordId);
        const auto employees = linkWithEmail(backend, "hr_employees", email);
        ASSERT_EQ(employees.size(), 1u);
        EXPECT_EQ(linkText(employees.front().data, "userId"), uid);
        EXPECT_EQ(linkText(employees.front().data, "teacherId"), recordId);
        if (c.way == Way::recordAndHrThenSignUp) {
            EXPECT_EQ(employees.front().id, QStringLiteral("office-chitra"));
        }

        // She signs in and reads the students of her class, and no other class's.
        const PersonLinkBackend::Desk desk = backend.signIn(email.toLower(), password);
        ASSERT_TRUE(desk.store);
        const auto own = linkWait(desk.store->get(QStringLiteral("students/st5")));
        EXPECT_TRUE(own.has_value()) << (own ? "" : own.error().toString().toStdString());
        EXPECT_FALSE(linkWait(desk.store->get(QStringLiteral("students/st6"))).has_value());
        const auto mine = linkWait(desk.store->get(QStringLiteral("hr_employees/") + employees.front().id));
        EXPECT_TRUE(mine.has_value()) << "her own HR employee, which leave and payslips name";
    }
}

} // namespace veltra::test
