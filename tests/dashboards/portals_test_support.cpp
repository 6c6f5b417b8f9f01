/*
 * Extends the base fixture's set-up with a parent and a student account, and supplies helpers that
 * write user and student records. SetUp needs the base's school and tenant ids, so the base runs
 * first. An account is created in the identity store, and the uid that returns keys its users
 * document. An empty school argument means the test's own school.
 */
#include "portals_test_support.h"

#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"

namespace veltra::test {

void PortalsTest::SetUp()
{
    HrScreensTest::SetUp();
    // A fatal failure in the base only returns from the base's SetUp, so it has to be asked about
    // here before ids are used.
    if (HasFatalFailure()) {
        return;
    }
    const QString domain = code.toLower() + QStringLiteral(".test");
    parentEmail = QStringLiteral("parent@") + domain;
    parentUid = makeAccount(QStringLiteral("parent"), QStringLiteral("Pooja"), parentEmail);
    studentEmail = QStringLiteral("student@") + domain;
    studentUid = makeAccount(QStringLiteral("student"), QStringLiteral("Sara"), studentEmail);
}

QString PortalsTest::makeAccount(const QString &role, const QString &first, const QString &email, QString school)
{
    platform::IdentityAdmin admin({}, platform::PasswordHashing::cheapest());
    auto account = admin.createAccount(email, kPassword);
    EXPECT_TRUE(account.has_value());
    // The expectation above does not stop the function, so a failed creation leaves here with an
    // empty uid and writes no document.
    if (!account) {
        return {};
    }
    put(QStringLiteral("users/") + account->user.uid,
        Json {{"email", email.toStdString()},
              {"firstName", first.toStdString()},
              {"lastName", "Member"},
              {"role", role.toStdString()},
              {"schoolId", (school.isEmpty() ? schoolId : school).toStdString()},
              {"tenantId", tenantId.toStdString()},
              {"approved", true},
              {"approvalStatus", "approved"}});
    return account->user.uid;
}

void PortalsTest::putStudent(const QString &id, const QString &first, const QString &last, const QString &classId,
                             const QString &sectionId, QString school)
{
    Json doc {{"schoolId", (school.isEmpty() ? schoolId : school).toStdString()},
              {"firstName", first.toStdString()},
              {"lastName", last.toStdString()},
              {"admissionNumber", ("A-" + id).toStdString()}};
    // An empty class or section leaves its key out of the document instead of storing an empty
    // string.
    if (!classId.isEmpty()) {
        doc["classId"] = classId.toStdString();
    }
    if (!sectionId.isEmpty()) {
        doc["sectionId"] = sectionId.toStdString();
    }
    put(QStringLiteral("students/") + id, doc);
}

} // namespace veltra::test
