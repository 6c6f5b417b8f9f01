// The three ways an account and a teacher record meet, through the shared server (the same table runs on the
// embedded back end in tests/auth).
#include "server/server_test_support.h"
#include "store/pg_account_store.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/google_sign_in.h"
#include "support/account_claim_table.h"
#include "support/create_table.h"
#include "support/leave_application_table.h"
#include "support/own_records_table.h"
#include "support/parent_link_table.h"
#include "support/person_link_table.h"
#include "support/test_env.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/proved_address_repair.h"

namespace veltra::test {
namespace {

class ServerPersonLink : public ServerTest, public PersonLinkBackend
{
protected:
    std::shared_ptr<platform::DocumentStore> raw() override { return ServerTest::raw; }

    QString account(const QString &email, const QString &password, const Json &profile) override
    {
        return profiledAccount(*admin, email, password, [&](const QString &uid) { put(QStringLiteral("users/") + uid, profile); });
    }

    Desk signIn(const QString &email, const QString &password) override
    {
        Desktop d = desktop();
        auto signedIn = wait(d.identity->signInWithEmailAndPassword(email, password));
        EXPECT_TRUE(signedIn.has_value()) << email.toStdString() << ": "
                                          << (signedIn ? "" : signedIn.error().toString().toStdString());
        desks.push_back(d);
        // As the program holds it: the server's store behind the rules, bound to the desk's identity.
        auto control = std::make_shared<platform::AccessControl>(d.identity, d.store);
        controls.push_back(control);
        return Desk {d.identity, std::make_shared<platform::AuthorizedDocumentStore>(d.store, control)};
    }

    Desk freshDesk() override
    {
        Desktop d = desktop();
        desks.push_back(d);
        auto control = std::make_shared<platform::AccessControl>(d.identity, d.store);
        controls.push_back(control);
        return Desk {d.identity, std::make_shared<platform::AuthorizedDocumentStore>(d.store, control)};
    }

    QString outboxFolder() override { return folder.filePath(QStringLiteral("server/outbox")); }

    void restartAsUpgraded() override
    {
        stopServer();
        ASSERT_TRUE(wait(ServerTest::raw->remove(QString::fromLatin1(platform::kProvedAddressRepairPath))).has_value());
        ASSERT_TRUE(wait(ServerTest::raw->remove(QString::fromLatin1(platform::kFamilyLinkReviewPath))).has_value());
        ASSERT_TRUE(wait(ServerTest::raw->remove(QString::fromLatin1(platform::kAdmissionAddressRepairPath))).has_value());
        startServer();
        EXPECT_TRUE(waitUntil([this] { return stored(QString::fromLatin1(platform::kAdmissionAddressRepairPath)).has_value(); },
                              20000))
            << "the server makes the repair at its start";
    }

    Desk googleDesk(std::shared_ptr<platform::GoogleSignIn> google) override
    {
        // The server checks the desk's id tokens against the same provider.
        const auto &settings = google->settings();
        qputenv("VELTRA_GOOGLE_CLIENT_ID", settings.clientId.toUtf8());
        qputenv("VELTRA_GOOGLE_CERTS_URI", settings.certsEndpoint.toString().toUtf8());
        qputenv("VELTRA_GOOGLE_ISSUER", settings.issuers.value(0).toUtf8());
        googleSet = true;
        Desk desk = freshDesk();
        desks.back().identity->setGoogleSignIn(std::move(google));
        return desk;
    }

    void purgeUnclaimed() override
    {
        // The statement the server's timer runs, on its database.
        auto accounts = server::PgAccountStore::open(conninfo);
        ASSERT_TRUE(accounts.has_value());
        const qint64 now = Clock::instance().nowMicros();
        ASSERT_TRUE((*accounts)->removeUnclaimed(now - platform::EmbeddedIdentityService::kEmailCodeLifetimeSeconds * 1000000, now)
                        .has_value());
    }

    void TearDown() override
    {
        ServerTest::TearDown();
        if (googleSet) {
            for (const char *name : {"VELTRA_GOOGLE_CLIENT_ID", "VELTRA_GOOGLE_CERTS_URI", "VELTRA_GOOGLE_ISSUER"}) {
                qunsetenv(name);
            }
        }
    }

    std::vector<Desktop> desks;
    std::vector<std::shared_ptr<platform::AccessControl>> controls;
    bool googleSet = false;
};

// Every role's create in every collection of the rule table is stored exactly when the table allows it (the
// same table runs on the other back end).
TEST_F(ServerPersonLink, EveryRolesCreateInEveryCollectionIsStoredExactlyWhenTheTableAllowsIt)
{
    runCreateTable(*this);
}

// Every role writing the school's records as each replacing writer: stored exactly when the collection's rule
// allows the change and the writer is the role's own (the same table runs embedded).
TEST_F(ServerPersonLink, EveryReplacingWriterIsHeldToTheAccountsThatOwnIt)
{
    runReplacingWriterTable(*this);
}

// A person's own pages read through the records her account is linked to (the same table runs embedded).
TEST_F(ServerPersonLink, EveryRoleThatMayApplyForLeaveFilesItAndReadsItBack)
{
    runLeaveApplicationTable(*this);
}

TEST_F(ServerPersonLink, EachPersonReadsHerOwnDaysLeavePayslipsAndTasksThroughHerLinkedRecords)
{
    runOwnRecordsTable(*this);
}

TEST_F(ServerPersonLink, AnAccountAndATeacherRecordAreOnePersonWhicheverCameFirst)
{
    runPersonLinkTable(*this);
}

TEST_F(ServerPersonLink, AStudentJoinsTheRecordTheOfficeEnrolledAndReadsHerClasssHomeworkAndHerOwnDays)
{
    runStudentLinkTable(*this);
}

TEST_F(ServerPersonLink, AnAddressTypedOnAnAdmissionLinksTheStudentOnlyOnceTheOfficeWritesItOnHerRecord)
{
    runAdmissionAddressTable(*this);
}

TEST_F(ServerPersonLink, NoForeignEmailMobileOrArchivedRecordMakesAnAccountSomeoneElse)
{
    runPersonLinkForgeryTable(*this);
}

TEST_F(ServerPersonLink, NothingAnApplicantTypesMakesItAFamilysParentOnAnyRoute)
{
    runParentLinkTable(*this);
}

TEST_F(ServerPersonLink, AnotherSchoolsWordForAnAddressProvesNothingHereAndLeavesSignUpToTheCode)
{
    runOtherSchoolsWordTable(*this);
}

TEST_F(ServerPersonLink, TheFirstStartListsFamilyLinksFromTypedTextForTheOfficeToKeepOrUndo)
{
    runLinkReviewTable(*this);
}

TEST_F(ServerPersonLink, TheProvedAddressesAreAnsweredAPageAtATime)
{
    runProvedEmailsPageTable(*this);
}

TEST_F(ServerPersonLink, AnAddressWrittenBeforeTheUpgradeLinksNothingAfterTheFirstStart)
{
    runPersonLinkUpgradeTable(*this);
}

} // namespace
// Who an account is, decided by the server's identity (the same tables run embedded).
TEST_F(ServerPersonLink, GoogleLandsOnlyWhereTheAddressWasProvedAndItsUndoTakesItsMarkBack)
{
    runGoogleClaimTable(*this);
}

TEST_F(ServerPersonLink, OnlyTheOperatorOrTheSchoolsOwnAdministratorMakesItsAccounts)
{
    runSchoolAccountMakersTable(*this);
}

TEST_F(ServerPersonLink, AnAccountUserManagementMakesIsNeverWithoutItsProfile)
{
    runOfficeAccountWithItsProfileTable(*this);
}

TEST_F(ServerPersonLink, AUserFormWritesOnlyWhatItChangedOverAnotherAdministratorsSave)
{
    runUserFormOverAnotherSaveTable(*this);
}

} // namespace veltra::test
