/*
 * Gives each test a back end in a fresh database file and the tools to fill and question it. raw
 * reaches the documents directly, while checked goes through access, which judges by whoever
 * identity has signed in; put and get use raw, repository() hands out checked. SetUp has to run
 * first, since the helpers rely on the path and pointers it sets, and signIn has to come before a
 * call that depends on the caller's rights.
 */
#include "user_management_support.h"
#include "support/installation_options.h"

namespace veltra::test {

UserManagementBackendTest::UserManagementBackendTest() = default;
UserManagementBackendTest::~UserManagementBackendTest() = default;

void UserManagementBackendTest::SetUp()
{
    databasePath = QDir(veltraHome()).filePath(
        QStringLiteral("users-%1/cloud.sqlite").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto opened = platform::EmbeddedBackend::open(databasePath);
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
    embedded->setPollInterval(10);
    raw = embedded;
    identity = makeIdentity();
    access = std::make_shared<platform::AccessControl>(identity, raw);
    checked = std::make_shared<platform::AuthorizedDocumentStore>(raw, access);
    // Works on the same file as identity, so an account made here can sign in there.
    admin = std::make_unique<platform::IdentityAdmin>(databasePath, platform::PasswordHashing::cheapest());
}

std::shared_ptr<platform::EmbeddedIdentityService> UserManagementBackendTest::makeIdentity()
{
    return std::make_shared<platform::EmbeddedIdentityService>(installationOptions(databasePath));
}


void UserManagementBackendTest::put(const QString &path, const Json &data)
{
    // Laid down as the back end's seeding writer: a record written from opened copies takes no blind write.
    platform::WriteBatch batch;
    batch.replace(path, data, QStringLiteral("seeding"));
    const auto written = wait(raw->commit(std::move(batch)));
    ASSERT_TRUE(written.has_value()) << path.toStdString() << ": " << written.error().toString().toStdString();
}
// A missing document and a failed read both come back as a null Json, so a caller cannot tell them
// apart.
Json UserManagementBackendTest::get(const QString &path)
{
    auto snapshot = wait(raw->get(path));
    return snapshot && snapshot->exists ? snapshot->data : Json();
}

// Makes the sign-in account first, because the profile is stored under the uid that gives; answers
// an empty uid on failure.
QString UserManagementBackendTest::account(const QString &email, Json profile)
{
    auto created = admin->createAccount(email, QString::fromLatin1(kPassword));
    EXPECT_TRUE(created.has_value()) << email.toStdString();
    if (!created) {
        return {};
    }
    if (!profile.contains("email")) {
        profile["email"] = email.toStdString();
    }
    put(QStringLiteral("users/") + created->user.uid, profile);
    return created->user.uid;
}

Json UserManagementBackendTest::profileOf(const char *role, const char *school, bool approved)
{
    Json p = Json::object();
    p["role"] = role;
    // A null school leaves the key out altogether, as for a superadmin.
    if (school) {
        p["schoolId"] = school;
    }
    p["approved"] = approved;
    p["approvalStatus"] = approved ? "approved" : "pending_school_approval";
    return p;
}

void UserManagementBackendTest::signIn(const QString &email)
{
    auto result = wait(identity->signInWithEmailAndPassword(email, QString::fromLatin1(kPassword)));
    ASSERT_TRUE(result.has_value()) << result.error().toString().toStdString();
}

// Uses a new identity service, so the administrator's session on identity is left as it was.
QString UserManagementBackendTest::signInElsewhere(const QString &email, const QString &password)
{
    auto other = makeIdentity();
    auto result = wait(other->signInWithEmailAndPassword(email, password));
    return result ? QString() : result.error().code;
}

// role and school are what the program claims; checked still judges by the user signed in on
// identity.
std::shared_ptr<users::UserRepositoryImpl> UserManagementBackendTest::repository(const QString &uid, const char *role,
                                                                                  std::optional<QString> school)
{
    users::UserAdministrator administrator;
    administrator.uid = uid;
    administrator.role = QString::fromLatin1(role);
    administrator.schoolId = std::move(school);
    return std::make_shared<users::UserRepositoryImpl>(checked, identity, administrator);
}

} // namespace veltra::test
