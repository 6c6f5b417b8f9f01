// A person's own pages through the shared server (the same table runs on the embedded back end in tests/auth).
#include "server/server_test_support.h"
#include "support/own_records_table.h"
#include "support/person_link_table.h"
#include "support/test_env.h"
#include "veltra/platform/proved_address_repair.h"

namespace veltra::test {
namespace {

// Lets a shared table of own-record checks run against the real server by supplying the steps it
// needs: creating an account with its profile, signing in on a new desktop, and restarting the
// server as if just upgraded. The single test hands the fixture itself to that table.
class ServerOwnRecords : public ServerTest, public PersonLinkBackend
{
protected:
    std::shared_ptr<platform::DocumentStore> raw() override { return ServerTest::raw; }

    QString account(const QString &email, const QString &password, const Json &profile) override
    {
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
        Desktop d = desktop();
        auto signedIn = wait(d.identity->signInWithEmailAndPassword(email, password));
        EXPECT_TRUE(signedIn.has_value()) << email.toStdString() << ": "
                                          << (signedIn ? "" : signedIn.error().toString().toStdString());
        // The fixture keeps the whole desktop, because the returned Desk carries only its identity
        // and store.
        desks.push_back(d);
        return Desk {d.identity, d.store};
    }

    void restartAsUpgraded() override
    {
        stopServer();
        // With the stored repair record removed while the server is down, the next start has to do
        // the repair again. The record's return marks its end.
        ASSERT_TRUE(wait(ServerTest::raw->remove(QString::fromLatin1(platform::kProvedAddressRepairPath))).has_value());
        startServer();
        EXPECT_TRUE(waitUntil([this] { return stored(QString::fromLatin1(platform::kProvedAddressRepairPath)).has_value(); },
                              20000));
    }

    std::vector<Desktop> desks;
};

TEST_F(ServerOwnRecords, EachPersonReadsHerOwnDaysLeavePayslipsAndTasksThroughHerLinkedRecords)
{
    runOwnRecordsTable(*this);
}

} // namespace
} // namespace veltra::test
