// The three ways an account and a teacher record meet, on the embedded back end (the same table runs on the
// shared server in tests/server).
#include "core/sync/field_change.h"
#include "features/users/data/person_account_link.h"
#include "support/account_claim_table.h"
#include "support/create_table.h"
#include "support/installation_options.h"
#include "support/leave_application_table.h"
#include "support/own_records_table.h"
#include "support/parent_link_table.h"
#include "support/person_link_table.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/account_store.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/proved_address_repair.h"
#include "user_management_support.h"

namespace veltra::test {
namespace {

class PersonLinkEmbedded : public UserManagementBackendTest, public PersonLinkBackend
{
protected:
    std::shared_ptr<platform::DocumentStore> raw() override { return UserManagementBackendTest::raw; }

    QString account(const QString &email, const QString &password, const Json &profile) override
    {
        return profiledAccount(*admin, email, password, [&](const QString &uid) { put(QStringLiteral("users/") + uid, profile); });
    }

    Desk signIn(const QString &email, const QString &password) override
    {
        // The office's own desk is the fixture's; every other account signs in on a machine of its own.
        auto desk = email == QLatin1String("head@s1.in") ? identity : makeIdentity();
        auto result = wait(desk->signInWithEmailAndPassword(email, password));
        EXPECT_TRUE(result.has_value()) << email.toStdString() << ": "
                                        << (result ? "" : result.error().toString().toStdString());
        auto control = desk == identity ? access : std::make_shared<platform::AccessControl>(desk, UserManagementBackendTest::raw);
        keep.push_back(control);
        return Desk {desk, std::make_shared<platform::AuthorizedDocumentStore>(UserManagementBackendTest::raw, control)};
    }

    Desk freshDesk() override
    {
        auto desk = makeIdentity();
        auto control = std::make_shared<platform::AccessControl>(desk, UserManagementBackendTest::raw);
        keep.push_back(control);
        return Desk {desk, std::make_shared<platform::AuthorizedDocumentStore>(UserManagementBackendTest::raw, control)};
    }

    QString outboxFolder() override { return platform::EmbeddedIdentityService::outboxFolderOf(databasePath); }

    void restartAsUpgraded() override
    {
        ASSERT_TRUE(wait(UserManagementBackendTest::raw->remove(QString::fromLatin1(platform::kProvedAddressRepairPath))).has_value());
        ASSERT_TRUE(wait(UserManagementBackendTest::raw->remove(QString::fromLatin1(platform::kFamilyLinkReviewPath))).has_value());
        ASSERT_TRUE(wait(UserManagementBackendTest::raw->remove(QString::fromLatin1(platform::kAdmissionAddressRepairPath))).has_value());
        // The program opens the back end as it does at every start.
        platform::CloudCore core(databasePath);
        ASSERT_TRUE(wait(core.initializeApp(QStringLiteral("upgraded"))).has_value());
    }

    Desk googleDesk(std::shared_ptr<platform::GoogleSignIn> google) override
    {
        platform::EmbeddedIdentityOptions options = installationOptions(databasePath);
        options.google = std::move(google);
        auto desk = std::make_shared<platform::EmbeddedIdentityService>(options);
        auto control = std::make_shared<platform::AccessControl>(desk, UserManagementBackendTest::raw);
        keep.push_back(control);
        return Desk {desk, std::make_shared<platform::AuthorizedDocumentStore>(UserManagementBackendTest::raw, control)};
    }

    void purgeUnclaimed() override
    {
        auto accounts = platform::openSqliteAccountStore(databasePath);
        ASSERT_TRUE(accounts.has_value());
        const qint64 now = Clock::instance().nowMicros();
        ASSERT_TRUE((*accounts)->removeUnclaimed(now - platform::EmbeddedIdentityService::kEmailCodeLifetimeSeconds * 1000000, now)
                        .has_value());
    }

    std::vector<std::shared_ptr<platform::AccessControl>> keep;
};

// Every role's create in every collection of the rule table is stored exactly when the table allows it (the
// same table runs on the other back end).
TEST_F(PersonLinkEmbedded, EveryRolesCreateInEveryCollectionIsStoredExactlyWhenTheTableAllowsIt)
{
    runCreateTable(*this);
}

// Every role writing the school's records as each replacing writer: stored exactly when the collection's rule
// allows the change and the writer is the role's own (the same table runs on the shared server).
TEST_F(PersonLinkEmbedded, EveryReplacingWriterIsHeldToTheAccountsThatOwnIt)
{
    runReplacingWriterTable(*this);
}

// A person's own pages read through the records her account is linked to (the same table runs on the server).
TEST_F(PersonLinkEmbedded, EveryRoleThatMayApplyForLeaveFilesItAndReadsItBack)
{
    runLeaveApplicationTable(*this);
}

TEST_F(PersonLinkEmbedded, EachPersonReadsHerOwnDaysLeavePayslipsAndTasksThroughHerLinkedRecords)
{
    runOwnRecordsTable(*this);
}

TEST_F(PersonLinkEmbedded, AnAccountAndATeacherRecordAreOnePersonWhicheverCameFirst)
{
    runPersonLinkTable(*this);
}

TEST_F(PersonLinkEmbedded, AStudentJoinsTheRecordTheOfficeEnrolledAndReadsHerClasssHomeworkAndHerOwnDays)
{
    runStudentLinkTable(*this);
}

TEST_F(PersonLinkEmbedded, AnAddressTypedOnAnAdmissionLinksTheStudentOnlyOnceTheOfficeWritesItOnHerRecord)
{
    runAdmissionAddressTable(*this);
}

TEST_F(PersonLinkEmbedded, NoForeignEmailMobileOrArchivedRecordMakesAnAccountSomeoneElse)
{
    runPersonLinkForgeryTable(*this);
}

TEST_F(PersonLinkEmbedded, NothingAnApplicantTypesMakesItAFamilysParentOnAnyRoute)
{
    runParentLinkTable(*this);
}

TEST_F(PersonLinkEmbedded, AnotherSchoolsWordForAnAddressProvesNothingHereAndLeavesSignUpToTheCode)
{
    runOtherSchoolsWordTable(*this);
}

TEST_F(PersonLinkEmbedded, TheFirstStartListsFamilyLinksFromTypedTextForTheOfficeToKeepOrUndo)
{
    runLinkReviewTable(*this);
}

TEST_F(PersonLinkEmbedded, TheProvedAddressesAreAnsweredAPageAtATime)
{
    runProvedEmailsPageTable(*this);
}

TEST_F(PersonLinkEmbedded, AnAddressWrittenBeforeTheUpgradeLinksNothingAfterTheFirstStart)
{
    runPersonLinkUpgradeTable(*this);
}

// The desk's own record of a teacher (her timetable, the cover banner) is the one her profile names only while
// that record names her back.
TEST_F(PersonLinkEmbedded, TheDeskFollowsTheProfilesRecordOnlyWhileTheRecordNamesTheAccountBack)
{
    users::PersonAccountLink link(UserManagementBackendTest::raw);
    const struct
    {
        const char *named;
        const char *holder;
        const char *expected;
    } cases[] = {
        {"rec-own", "tara", "rec-own"},
        {"rec-other", "someone", "tara"},
        {"rec-other", "", "tara"},
        {"rec-missing", nullptr, "tara"},
        {"", nullptr, "tara"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        put(QStringLiteral("users/tara"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"teacherRecordId", c.named}});
        if (c.holder) {
            put(QStringLiteral("teachers/") + QString::fromLatin1(c.named), Json {{"schoolId", "S1"}, {"userId", c.holder}});
        }
        EXPECT_EQ(wait(link.recordOfAccount(QStringLiteral("tara"), users::PersonAccountLink::Kind::teacher)),
                  QString::fromLatin1(c.expected));
    }
}

// A link is written on the record and the HR employee as the plan read them: linked when nothing changed since,
// refused when another desk saved either meanwhile (that save is kept, nothing of the link written).
TEST_F(PersonLinkEmbedded, ALinkIsWrittenOnTheRecordAndEmployeeAsThePlanReadThem)
{
    users::PersonAccountLink link(UserManagementBackendTest::raw);
    const users::PersonAccountLink::Account asha {QStringLiteral("asha"), QStringLiteral("asha@s1.in"), QStringLiteral("Asha"),
                                                  QStringLiteral("Rao"), QString()};
    for (const bool changedMeanwhile : {false, true}) {
        SCOPED_TRACE(changedMeanwhile ? "changed meanwhile" : "unchanged");
        put(QStringLiteral("teachers/t1"), Json {{"schoolId", "S1"}, {"email", "asha@s1.in"}, {"mobile", "9000000001"}});
        put(QStringLiteral("hr_employees/e1"), Json {{"schoolId", "S1"}, {"email", "asha@s1.in"}, {"teacherId", "t1"}});
        auto plan = wait(link.forAccount(QStringLiteral("S1"), asha, users::PersonAccountLink::Kind::teacher));
        ASSERT_TRUE(plan.has_value()) << plan.error().message().toStdString();
        ASSERT_EQ(plan->recordId, QStringLiteral("t1"));
        ASSERT_EQ(plan->employeeId, QStringLiteral("e1"));
        if (changedMeanwhile) {
            sync::StoredChange change;
            change.documents = UserManagementBackendTest::raw;
            change.path = QStringLiteral("teachers/t1");
            change.what = QStringLiteral("teacher");
            change.fieldsOf = [](const Json &) -> Result<Json> { return Json {{"mobile", "9111111111"}}; };
            ASSERT_TRUE(wait(sync::writeStoredChange(std::move(change))).has_value());
        }
        const auto applied = wait(link.apply(std::move(*plan)));
        EXPECT_EQ(applied.has_value(), !changedMeanwhile);
        const Json teacher = get(QStringLiteral("teachers/t1"));
        EXPECT_EQ(teacher.value("userId", Json()), changedMeanwhile ? Json() : Json("asha"));
        EXPECT_EQ(teacher.at("mobile"), changedMeanwhile ? "9111111111" : "9000000001");
        EXPECT_EQ(get(QStringLiteral("hr_employees/e1")).value("userId", Json()), changedMeanwhile ? Json() : Json("asha"));
    }
}

} // namespace

// Who an account is, decided by the identity (the same tables run on the server).
TEST_F(PersonLinkEmbedded, GoogleLandsOnlyWhereTheAddressWasProvedAndItsUndoTakesItsMarkBack)
{
    runGoogleClaimTable(*this);
}

TEST_F(PersonLinkEmbedded, OnlyTheOperatorOrTheSchoolsOwnAdministratorMakesItsAccounts)
{
    runSchoolAccountMakersTable(*this);
}

TEST_F(PersonLinkEmbedded, AnAccountUserManagementMakesIsNeverWithoutItsProfile)
{
    runOfficeAccountWithItsProfileTable(*this);
}

TEST_F(PersonLinkEmbedded, AUserFormWritesOnlyWhatItChangedOverAnotherAdministratorsSave)
{
    runUserFormOverAnotherSaveTable(*this);
}

} // namespace veltra::test
