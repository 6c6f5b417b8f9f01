/*
 * Table-driven tests of who may hold, make or change an account, run against whichever back end
 * the PersonLinkBackend passed in stands for. Each entry point first sets up school heads and
 * desks, then walks an array of cases whose lambdas supply the step that differs, while the loop
 * body holds the shared steps and assertions. All cases of a table share one back end, so a
 * counter gives each case its own address. The outcome is read back from more than one side: the
 * answer of the call, a sign-in from a fresh desk, and the stored profile or the proved addresses.
 */
#include "support/account_claim_table.h"

#include "features/users/data/user_repository_impl.h"
#include "openid_double/openid_double.h"
#include "support/browser_double.h"
#include "support/link_table_support.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/faulty_identity_service.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/identity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <chrono>
#include <functional>

namespace veltra::test {

namespace {

constexpr const char *kClaimPassword = "secret-pass-1";
// Given both to the OpenID double and to the settings GoogleSignIn is built from, so the two sides
// agree on the client.
constexpr const char *kGoogleClient = "claim-desktop.apps.test";

// Answers "ok" for a success, so the text can be streamed into an assertion message whichever way
// the result went; error() is read only on a failure.
QString codeOf(const platform::PlatformResult<void> &result)
{
    return result ? QStringLiteral("ok") : result.error().code;
}

template<typename T> QString codeOf(const platform::PlatformResult<T> &result)
{
    return result ? QStringLiteral("ok") : result.error().code;
}

// What a sign-up writes once its address is verified: its own profile, applying to S1 as a parent.
Json signUpProfile(const QString &email)
{
    return Json {{"email", email.toStdString()}, {"firstName", "Applicant"},       {"role", "parent"},
                 {"schoolId", "S1"},             {"approved", false},              {"approvalStatus", "pending_school_approval"}};
}

// The form-over-save table relies on these values: "Tara" and the teacher role are what an account
// still reads when neither desk changed that field.
users::ManagedUser teacherDraft(const QString &email)
{
    users::ManagedUser draft;
    draft.email = email;
    draft.firstName = QStringLiteral("Tara");
    draft.lastName = QStringLiteral("Teacher");
    draft.role = users::ManagedUserRole::teacher;
    return draft;
}

} // namespace

// Each case lets a stranger hold an address, runs the owner's Google sign-in and its undoing, then
// tries the stranger's profile write and last the owner's own sign-up. The order matters: the
// stranger's write is only meaningful after Google has spoken for the address.
void runGoogleClaimTable(PersonLinkBackend &backend)
{
    tools::OpenIdDouble provider {kGoogleClient};
    ASSERT_TRUE(provider.start());
    BrowserDouble browser;
    const auto google = std::make_shared<platform::GoogleSignIn>(providerSettings(provider, kGoogleClient), browser.opener());

    // The head of S2 plays the other school's office in the second case: otherSchool makes the
    // account, and otherOffice.store later removes its profile.
    const QString otherHead = makeSchoolHead(backend, QStringLiteral("head@s2.in"), QString::fromLatin1(kClaimPassword), "S2");
    auto otherOffice = backend.signIn(QStringLiteral("head@s2.in"), QString::fromLatin1(kClaimPassword));
    users::UserRepositoryImpl otherSchool(otherOffice.store, otherOffice.identity, schoolAdministrator(otherHead, QStringLiteral("S2")));

    // What holdAddress hands back: the stranger's signed-in desk and the account's uid. An empty
    // uid means the address could not be taken, and the loop stops on it before touching the desk.
    struct Stranger
    {
        PersonLinkBackend::Desk desk;
        QString uid;
    };
    struct Case
    {
        const char *name;
        // The stranger's account holding the owner's address, signed in with a password the stranger knows.
        std::function<Stranger(const QString &email)> holdAddress;
        // Whatever else the stranger does before applying to S1 under that account.
        std::function<void(const QString &uid)> beforeApplying;
    };
    // The lambdas capture the locals above by reference, which holds because the table is used up
    // inside this function.
    const Case cases[] = {
        {"signed up, never verified",
         [&](const QString &email) {
             // Signing up alone writes no profile here, so this stranger starts with an account
             // and nothing under users/.
             auto desk = backend.freshDesk();
             auto made = tableWait(desk.identity->createUserWithEmailAndPassword(email, QStringLiteral("stranger-pass-1")));
             EXPECT_TRUE(made.has_value()) << codeOf(made).toStdString();
             return Stranger {desk, made ? made->uid : QString()};
         },
         [](const QString &) {}},
        {"made by another school's office, its profile kept",
         [&](const QString &email) {
             // ASSERT macros cannot be used in a lambda that returns a value, so a failure is
             // recorded with EXPECT and the early return keeps made from being dereferenced.
             auto made = tableWait(otherSchool.createUser(teacherDraft(email)));
             EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message().toStdString());
             if (!made) {
                 return Stranger {};
             }
             return Stranger {backend.signIn(email, made->oneTimePassword), made->user.id};
         },
         // The office that made it lets the profile go once the address reads as proved.
         [&](const QString &uid) { (void)tableWait(otherOffice.store->remove(QStringLiteral("users/") + uid)); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QStringLiteral("owner%1@family.in").arg(++n);
        const Stranger stranger = c.holdAddress(email);
        ASSERT_FALSE(stranger.uid.isEmpty());

        // The owner tries Google; the desk finds no profile of hers and takes the sign-in back.
        auto googleDesk = backend.googleDesk(google);
        // The Google account carries the very address the stranger holds, which is what makes the
        // two accounts meet.
        provider.setAccount({QStringLiteral("g-owner-%1").arg(n).toStdString(), email.toStdString(), true, "Owner", ""});
        const auto signedIn = tableWait(googleDesk.identity->signInWithGoogle());
        ASSERT_TRUE(signedIn.has_value()) << codeOf(signedIn).toStdString();
        const auto undone = tableWait(googleDesk.identity->undoGoogleSignIn(true));
        EXPECT_TRUE(undone.has_value()) << codeOf(undone).toStdString();

        // Runs before the token refresh below, so the refreshed session applies with the profile
        // already let go in the second case.
        c.beforeApplying(stranger.uid);
        // The stranger's session, as the program refreshes it, never applies to the family's school as verified.
        (void)tableWait(stranger.desk.identity->getIdToken(true));
        // The write goes to the stranger's own users/ document, so a refusal cannot be put down to
        // writing under someone else's uid. Any refusal code passes.
        const auto applied = tableWait(stranger.desk.store->set(QStringLiteral("users/") + stranger.uid, signUpProfile(email)));
        EXPECT_FALSE(applied.has_value()) << "the stranger's password session wrote a sign-up profile";

        // The owner signs up with her address.
        auto ownerDesk = backend.freshDesk();
        // Succeeds only if the address can be registered again, although the stranger registered
        // it first.
        const auto owner = tableWait(ownerDesk.identity->createUserWithEmailAndPassword(email, QStringLiteral("owner-pass-77")));
        EXPECT_TRUE(owner.has_value()) << codeOf(owner).toStdString();
    }
}

// Every case goes through the same createSchoolAccount call; only the caller, the school and what
// happens to the caller beforehand differ. A refusal must show in three places: the call's answer,
// a failed sign-in and no proved address.
void runSchoolAccountMakersTable(PersonLinkBackend &backend)
{
    const QString password = QString::fromLatin1(kClaimPassword);
    const QString head = makeSchoolHead(backend, QStringLiteral("head@s1.in"), password);
    auto office = backend.signIn(QStringLiteral("head@s1.in"), password);
    // Used by the deactivation case alone, to switch an administrator off the way the school's
    // head would.
    users::UserRepositoryImpl accounts(office.store, office.identity, schoolAdministrator(head, QStringLiteral("S1")));
    backend.account(QStringLiteral("operator@veltra.in"), password, Json {{"role", "superadmin"}});
    // This desk also asks for the proved addresses in each case, and no case changes the
    // operator's account.
    auto operatorDesk = backend.signIn(QStringLiteral("operator@veltra.in"), password);
    makeSchoolHead(backend, QStringLiteral("head@s2.in"), password, "S2");
    backend.account(QStringLiteral("teacher@s1.in"), password,
                    Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});
    backend.account(QStringLiteral("pending@s1.in"), password,
                    Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", false},
                          {"approvalStatus", "pending_school_approval"}});
    // This account and the next begin with the same approved profile and differ only in how they
    // are switched off. Their uids are kept because the case lambdas need them.
    const QString withdrawn = backend.account(
        QStringLiteral("withdrawn@s1.in"), password,
        Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});
    const QString deactivated = backend.account(
        QStringLiteral("deactivated@s1.in"), password,
        Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});

    struct Case
    {
        const char *caller;
        const char *school;
        // Empty: made. Else the codes a refusal may carry.
        QStringList refusals;
        // Does nothing by default, so cases that need no preparation can leave it out.
        std::function<void()> before = [] {};
    };
    const QStringList denied {QStringLiteral("permission-denied")};
    const Case cases[] = {
        {"operator@veltra.in", "S2", {}},
        {"head@s1.in", "S1", {}},
        {"head@s2.in", "S1", denied},
        {"teacher@s1.in", "S1", denied},
        {"pending@s1.in", "S1", denied},
        // Deactivated on her profile only (the sign-in account left enabled).
        {"withdrawn@s1.in", "S1", denied,
         [&] {
             // The other fields repeat the values the account was made with, so isActive is the
             // only difference the back end can refuse on.
             putPastRules(backend, QStringLiteral("users/") + withdrawn,
                          Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true},
                                {"approvalStatus", "approved"}, {"isActive", false}});
         }},
        // Deactivated by the school's head in User Management, after she signed in.
        {"deactivated@s1.in", "S1",
         {QStringLiteral("permission-denied"), QStringLiteral("user-token-expired"), QStringLiteral("user-disabled"),
          QStringLiteral("no-current-user")},
         [&] {
             // A failed ASSERT in this lambda leaves only the lambda; the loop then carries on
             // with the case.
             auto opened = tableWait(accounts.getUserById(deactivated));
             ASSERT_TRUE(opened.has_value());
             users::ManagedUser off = *opened;
             off.isActive = false;
             const auto saved = tableWait(accounts.updateUserFrom(*opened, off));
             ASSERT_TRUE(saved.has_value()) << saved.error().toString().toStdString();
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caller);
        // The sign-in must come before c.before(): deactivating first could fail the sign-in
        // itself, and the case would no longer test a session that was already open.
        auto caller = backend.signIn(QString::fromLatin1(c.caller), password);
        c.before();
        // The office writes the profile first; the back end decides on the caller.
        const QString uid = IdGenerator::instance().cloudId();
        const QString email = QStringLiteral("new%1@school.in").arg(++n);
        putPastRules(backend, QStringLiteral("users/") + uid,
                     Json {{"email", email.toStdString()}, {"role", "teacher"}, {"schoolId", c.school},
                           {"approved", true}, {"approvalStatus", "approved"}});
        const auto made = tableWait(caller.identity->createSchoolAccount(email, QStringLiteral("made-pass-123"),
                                                                         QString::fromLatin1(c.school), uid));
        auto elsewhere = backend.freshDesk();
        // Tried from a separate desk, so it shows whether an account exists whatever the caller
        // was told.
        const auto signedIn = tableWait(elsewhere.identity->signInWithEmailAndPassword(email, QStringLiteral("made-pass-123")));
        const auto proved = tableWait(operatorDesk.identity->provedEmails(QStringList {uid}));
        ASSERT_TRUE(proved.has_value()) << codeOf(proved).toStdString();
        if (c.refusals.isEmpty()) {
            EXPECT_TRUE(made.has_value()) << codeOf(made).toStdString();
            EXPECT_TRUE(signedIn.has_value()) << codeOf(signedIn).toStdString();
            // The office's word for the address it typed, for its school's links.
            EXPECT_EQ(proved->count(uid), 1u);
        } else {
            // ASSERT rather than EXPECT, because the next line reads made.error(), which needs a
            // failed result.
            ASSERT_FALSE(made.has_value());
            EXPECT_TRUE(c.refusals.contains(made.error().code)) << made.error().code.toStdString();
            EXPECT_FALSE(signedIn.has_value()) << "an account was left";
            EXPECT_EQ(proved->count(uid), 0u) << "the office's word was left";
        }
    }
}

namespace {

// The identity of the office's desk, with something happening elsewhere the moment the back end has made an
// account for the school.
class RacedIdentity : public platform::FaultyIdentityService
{
public:
    using FaultyIdentityService::FaultyIdentityService;

    // The base call finishes first and meanwhile runs before co_return, so the interference lands
    // after the account exists but before createUser learns of it. The email is passed on without
    // a move because meanwhile still needs it. A failed creation triggers nothing.
    QCoro::Task<platform::PlatformResult<QString>> createSchoolAccount(QString email, QString password, QString schoolId,
                                                                      QString uid) override
    {
        auto made = co_await FaultyIdentityService::createSchoolAccount(email, password, schoolId, uid);
        if (made && meanwhile) {
            meanwhile(email);
        }
        co_return made;
    }

    // Replaced before each case; an empty function is skipped.
    std::function<void(const QString &email)> meanwhile;
};

} // namespace

// Only the identity is wrapped; the repository writes profiles through the office's ordinary
// store, so the interference hits exactly one point of createUser.
void runOfficeAccountWithItsProfileTable(PersonLinkBackend &backend)
{
    const QString password = QString::fromLatin1(kClaimPassword);
    const QString head = makeSchoolHead(backend, QStringLiteral("head@s1.in"), password);
    auto office = backend.signIn(QStringLiteral("head@s1.in"), password);
    auto raced = std::make_shared<RacedIdentity>(office.identity);
    users::UserRepositoryImpl accounts(office.store, raced, schoolAdministrator(head, QStringLiteral("S1")));

    struct Case
    {
        const char *name;
        std::function<void(const QString &email)> meanwhile;
    };
    const Case cases[] = {
        {"the purge of unproved accounts", [&](const QString &) { backend.purgeUnclaimed(); }},
        {"a sign-up of the same address",
         [&](const QString &email) {
             // The result of this sign-up is dropped: whether it is refused or not, the checks
             // after createUser decide the case.
             auto desk = backend.freshDesk();
             (void)tableWait(desk.identity->createUserWithEmailAndPassword(email, QStringLiteral("sign-up-pass-1")));
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        raced->meanwhile = c.meanwhile;
        const QString email = QStringLiteral("teacher%1@s1.in").arg(++n);
        const auto made = tableWait(accounts.createUser(teacherDraft(email)));
        ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
        // The office's account, with the one-time password the office read, under the profile it wrote.
        auto desk = backend.freshDesk();
        const auto signedIn = tableWait(desk.identity->signInWithEmailAndPassword(email, made->oneTimePassword));
        EXPECT_TRUE(signedIn.has_value()) << codeOf(signedIn).toStdString();
        // A failed sign-in yields an empty uid here, which reports a mismatch instead of
        // dereferencing an error.
        EXPECT_EQ(signedIn ? signedIn->uid : QString(), made->user.id);
        // A get can succeed for a document that is not there, hence the separate check of exists.
        const auto profile = tableWait(backend.raw()->get(QStringLiteral("users/") + made->user.id));
        ASSERT_TRUE(profile.has_value());
        EXPECT_TRUE(profile->exists);
    }
}

// Both desks load the account before either saves, so desk A always saves from an outdated copy.
// updateUserFrom receives that copy next to the edited one, which lets it tell the form's own
// change from a value that is merely old.
void runUserFormOverAnotherSaveTable(PersonLinkBackend &backend)
{
    const QString password = QString::fromLatin1(kClaimPassword);
    const QString head = makeSchoolHead(backend, QStringLiteral("head@s1.in"), password);
    const QString deputy = makeSchoolHead(backend, QStringLiteral("deputy@s1.in"), password);
    auto officeA = backend.signIn(QStringLiteral("head@s1.in"), password);
    auto officeB = backend.signIn(QStringLiteral("deputy@s1.in"), password);
    users::UserRepositoryImpl deskA(officeA.store, officeA.identity, schoolAdministrator(head, QStringLiteral("S1")));
    users::UserRepositoryImpl deskB(officeB.store, officeB.identity, schoolAdministrator(deputy, QStringLiteral("S1")));
    using users::ManagedUser;
    using users::ManagedUserRole;

    struct Case
    {
        const char *name;
        std::function<void(ManagedUser &)> otherChange; // desk B, saved first
        std::function<void(ManagedUser &)> formChange;  // desk A's form, opened before B's save
        // What the account reads afterwards, or the refusal A reads.
        bool refused;
        bool active;
        ManagedUserRole role;
        const char *firstName;
    };
    // In the first case desk B stores isActive false while desk A's copy still has the old value;
    // A changes only the name, so the account ends inactive and named "Tanvi". In the third, B
    // moves teacher to staff and A asks for student: A is refused and staff stays.
    const Case cases[] = {
        {"deactivated elsewhere, renamed here", [](ManagedUser &u) { u.isActive = false; },
         [](ManagedUser &u) { u.firstName = QStringLiteral("Tanvi"); }, false, false, ManagedUserRole::teacher, "Tanvi"},
        {"moved to staff elsewhere, deactivated here", [](ManagedUser &u) { u.role = ManagedUserRole::staff; },
         [](ManagedUser &u) { u.isActive = false; }, false, false, ManagedUserRole::staff, "Tara"},
        {"the role changed on both", [](ManagedUser &u) { u.role = ManagedUserRole::staff; },
         [](ManagedUser &u) { u.role = ManagedUserRole::student; }, true, true, ManagedUserRole::staff, "Tara"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QStringLiteral("member%1@s1.in").arg(++n);
        const auto made = tableWait(deskA.createUser(teacherDraft(email)));
        ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
        const QString uid = made->user.id;
        // The form opens on desk A; desk B saves its own change meanwhile.
        const auto opened = tableWait(deskA.getUserById(uid));
        ASSERT_TRUE(opened.has_value());
        // Desk B needs its own copy, loaded before its save, as the base of its own change.
        const auto openedB = tableWait(deskB.getUserById(uid));
        ASSERT_TRUE(openedB.has_value());
        ManagedUser other = *openedB;
        c.otherChange(other);
        ASSERT_TRUE(tableWait(deskB.updateUserFrom(*openedB, other)).has_value());

        ManagedUser edited = *opened;
        c.formChange(edited);
        const auto saved = tableWait(deskA.updateUserFrom(*opened, edited));
        EXPECT_EQ(saved.has_value(), !c.refused) << (saved ? "" : saved.error().message().toStdString());
        // The word is fixed because the only refused case leaves the role at staff. A refused case
        // on another field or role would need its own expected text.
        if (c.refused && !saved) {
            EXPECT_TRUE(saved.error().message().contains(QStringLiteral("receptionist"), Qt::CaseInsensitive))
                << "the refusal names the other value: " << saved.error().message().toStdString();
        }
        const auto now = tableWait(deskA.getUserById(uid));
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(now->isActive, c.active);
        EXPECT_EQ(now->role, c.role);
        EXPECT_EQ(now->firstName, QString::fromLatin1(c.firstName));
        // The sign-in account follows the profile.
        auto desk = backend.freshDesk();
        // The one-time password from the creation still serves after both saves, so only the
        // active flag should decide this sign-in: refused in the first two cases, accepted in the
        // third.
        const auto signedIn = tableWait(desk.identity->signInWithEmailAndPassword(email, made->oneTimePassword));
        EXPECT_EQ(signedIn.has_value(), c.active) << codeOf(signedIn).toStdString();
    }
}

} // namespace veltra::test
