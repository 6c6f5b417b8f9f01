// A person's own pages on the embedded back end (the same table runs on the shared server in tests/server).
#include "support/own_records_table.h"
#include "support/person_link_table.h"
#include "user_management_support.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/proved_address_repair.h"

namespace veltra::test {
namespace {

// Adapts the embedded fixture to the interface the shared table is written against: the fixture
// supplies the database, the administrator and the office's desk, and the overrides turn them into
// accounts and signed-in desks.
class OwnRecordsEmbedded : public UserManagementBackendTest, public PersonLinkBackend
{
protected:
    // This method has the same name as the fixture's member, so the member is reached by its
    // qualified name throughout the class.
    std::shared_ptr<platform::DocumentStore> raw() override { return UserManagementBackendTest::raw; }

    QString account(const QString &email, const QString &password, const Json &profile) override
    {
        // The profile is stored under the uid, which is known only once the account exists. A
        // failed creation is recorded and gives an empty uid.
        auto created = admin->createAccount(email, password);
        EXPECT_TRUE(created.has_value()) << email.toStdString();
        if (!created) {
            return {};
        }
        put(QStringLiteral("users/") + created->user.uid, profile);
        return created->user.uid;
    }

    Desk signIn(const QString &email, const QString &password) override
    {
        // The office's own desk is the fixture's; every other account signs in on a machine of its own.
        auto desk = email == QLatin1String("head@s1.in") ? identity : makeIdentity();
        auto result = wait(desk->signInWithEmailAndPassword(email, password));
        EXPECT_TRUE(result.has_value()) << email.toStdString() << ": "
                                        << (result ? "" : result.error().toString().toStdString());
        // The office's desk reuses the fixture's access control; any other desk gets one bound to
        // its own identity.
        auto control = desk == identity ? access : std::make_shared<platform::AccessControl>(desk, UserManagementBackendTest::raw);
        keep.push_back(control);
        return Desk {desk, std::make_shared<platform::AuthorizedDocumentStore>(UserManagementBackendTest::raw, control)};
    }

    void restartAsUpgraded() override
    {
        // With this document gone, opening a second core on the same database file finds it
        // absent, as on a first start after an upgrade.
        ASSERT_TRUE(wait(UserManagementBackendTest::raw->remove(QString::fromLatin1(platform::kProvedAddressRepairPath))).has_value());
        platform::CloudCore core(databasePath);
        ASSERT_TRUE(wait(core.initializeApp(QStringLiteral("upgraded"))).has_value());
    }

    // Holds the access controls until the fixture is destroyed.
    std::vector<std::shared_ptr<platform::AccessControl>> keep;
};

TEST_F(OwnRecordsEmbedded, EachPersonReadsHerOwnDaysLeavePayslipsAndTasksThroughHerLinkedRecords)
{
    runOwnRecordsTable(*this);
}

} // namespace
} // namespace veltra::test
