/*
 * Files leave applications through the HR repository as one role after another and checks what the
 * back end keeps. Each role gets an account, an HR employee linked to it and a signed-in desk, and
 * the repository works over that desk's store, so its writes carry that role's rights. The
 * application is read back twice, by its id and through the user's own leave list. Roles outside
 * the office then apply for a colleague's employee and must be refused in words that give away no
 * internal names.
 */
#include "support/leave_application_table.h"

#include "core/session/app_user.h"
#include "features/hr/data/hr_repository_impl.h"
#include "features/hr/domain/leave_models.h"
#include "support/link_table_support.h"
#include "support/person_link_table.h"
#include "support/test_env.h"
#include "veltra/platform/document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

namespace veltra::test {

namespace {

constexpr const char *kLeavePassword = "secret-pass-1";

// The roles whose members apply for leave for their own HR employee (the office's roles also for anyone's).
constexpr const char *kApplyingRoles[] = {"teacher",          "classteacher",     "accountant", "librarian",
                                          "receptionist",     "transportmanager", "inventorymanager",
                                          "hrmanager",        "principal",        "schooladmin"};

// The leave covers 21 and 22 December 2026, and the day count of 2 is set by hand to match, so a
// change of dates has to change it too. The employee's id also serves as the name.
hr::LeaveRequest application(const QString &employee, const QString &uid, const QString &reason)
{
    hr::LeaveRequest leave;
    leave.schoolId = QStringLiteral("S1");
    leave.employeeId = employee;
    leave.employeeName = employee;
    leave.type = hr::LeaveType::casual;
    leave.fromDate = QDateTime(QDate(2026, 12, 21), QTime(0, 0));
    leave.toDate = QDateTime(QDate(2026, 12, 22), QTime(0, 0));
    leave.days = 2;
    leave.status = hr::LeaveRequestStatus::pending;
    leave.reason = reason;
    leave.createdAt = QDateTime(QDate(2026, 12, 17), QTime(9, 0));
    leave.userId = uid;
    return leave;
}

} // namespace

void runLeaveApplicationTable(PersonLinkBackend &backend)
{
    const auto put = [&backend](const QString &path, const Json &data) { putPastRules(backend, path, data); };
    put(QStringLiteral("schools/S1"), Json {{"active", true}, {"name", "Sunrise"}});
    // A colleague's HR employee, linked to no account.
    put(QStringLiteral("hr_employees/empUma"), Json {{"schoolId", "S1"}, {"firstName", "Uma"}, {"lastName", "Iyer"},
                                                     {"email", "uma@s1.in"}, {"status", "active"}});

    for (const char *role : kApplyingRoles) {
        SCOPED_TRACE(role);
        const QString email = QStringLiteral("%1@s1.in").arg(QString::fromLatin1(role));
        const QString uid = backend.account(email, QString::fromLatin1(kLeavePassword),
                                            Json {{"role", role}, {"schoolId", "S1"}, {"approved", true},
                                                  {"approvalStatus", "approved"}, {"email", email.toStdString()},
                                                  {"firstName", role}, {"lastName", "Rao"}});
        ASSERT_FALSE(uid.isEmpty());
        const QString employee = QStringLiteral("emp-") + QString::fromLatin1(role);
        // The userId ties the employee to the account, so the record can be laid down only once
        // the uid is known.
        put(QStringLiteral("hr_employees/") + employee,
            Json {{"schoolId", "S1"}, {"firstName", role}, {"lastName", "Rao"}, {"email", email.toStdString()},
                  {"status", "active"}, {"userId", uid.toStdString()}});
        const PersonLinkBackend::Desk desk = backend.signIn(email, QString::fromLatin1(kLeavePassword));
        ASSERT_TRUE(desk.store);

        hr::HrRepositoryCollaborators collaborators;
        collaborators.documents = desk.store;
        auth::AppUser user;
        user.uid = uid;
        // The result is used without a check, so each name in kApplyingRoles has to be one that
        // tryFromString knows.
        user.role = *auth::UserRoleX::tryFromString(QString::fromLatin1(role));
        user.schoolId = QStringLiteral("S1");
        const hr::HrActorContext actor = hrActorOf(user, QString::fromLatin1(role));
        // The callback keeps its own copy of the actor and gives the same one each time it is
        // asked.
        collaborators.actor = [actor] { return std::optional<hr::HrActorContext>(actor); };
        hr::HrRepositoryImpl repository(std::move(collaborators));

        const auto filed = tableWait(repository.applyLeave(application(employee, uid, QStringLiteral("Family function"))));
        ASSERT_TRUE(filed.has_value()) << filed.error().message().toStdString();
        // A successful filing gives the new request's id, which makes the path here and finds the
        // request in the list below.
        const auto stored = tableWait(desk.store->get(QStringLiteral("hr_leave_requests/") + *filed));
        ASSERT_TRUE(stored.has_value()) << stored.error().toString().toStdString();
        ASSERT_TRUE(stored->exists);
        EXPECT_EQ(stored->data.value("employeeId", std::string()), employee.toStdString());
        EXPECT_EQ(stored->data.value("status", std::string()), "pending");
        // Her own list shows it.
        std::optional<std::vector<hr::LeaveRequest>> own;
        auto watching = repository.watchLeaves(QStringLiteral("S1"), uid)
                            .listen([&own](const std::vector<hr::LeaveRequest> &list) { own = list; },
                                    [](const providers::AsyncError &error) { ADD_FAILURE() << error.message().toStdString(); });
        // A list may arrive before it holds the new request, so the wait is for that id and not
        // for the first list; it gives up after 20000 ms.
        ASSERT_TRUE(waitUntil([&] {
            return own && std::any_of(own->begin(), own->end(), [&](const hr::LeaveRequest &r) { return r.id == *filed; });
        }, 20000));
        // The listener writes into a local by reference, so it is stopped before that local goes
        // out of scope.
        watching.cancel();

        // These three may apply for anyone, so the refusal below is not expected of them; the
        // other seven of the ten roles go on to it.
        const bool office = QByteArray(role) == "hrmanager" || QByteArray(role) == "principal"
            || QByteArray(role) == "schooladmin";
        if (!office) {
            // A colleague's employee is not hers to apply for: refused in the office's words.
            const auto refused = tableWait(repository.applyLeave(application(QStringLiteral("empUma"), uid, QStringLiteral("Not mine"))));
            ASSERT_FALSE(refused.has_value());
            const QString message = refused.error().message();
            EXPECT_TRUE(message.startsWith(QStringLiteral("The leave application was not filed"))) << message.toStdString();
            // The slash catches a document path in the message even when its collection is not
            // among the names listed.
            for (const char *internal : {"permission-denied", "hr_leave_requests", "hr_employees", "empUma", "/"}) {
                EXPECT_FALSE(message.contains(QLatin1String(internal))) << message.toStdString();
            }
        }
    }
}

} // namespace veltra::test
