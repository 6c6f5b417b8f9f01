/*
 * Checks, over whichever back end it is given, which record a parent's or teacher's account ends
 * up joined to and what it can read as a result. Four separate tables cover the ways an account is
 * made and what it claims, an account made by another school, the links reviewed after an upgrade,
 * and the page limit on asking for proved e-mails. The first three share a pattern: seed past the
 * rules, act through signed-in desks and the application's services, then compare the stored
 * documents with what the account's own desk may read. Links are held on both sides, the record's
 * `userId` and the profile's record id, so the checks look at both.
 */
#include "support/parent_link_table.h"

#include "features/auth/data/user_approval_service.h"
#include "features/parents/data/parent_repository_impl.h"
#include "features/users/data/link_review_service.h"
#include "features/users/data/person_account_link.h"
#include "features/users/data/user_repository_impl.h"
#include "features/users/presentation/link_review_screen.h"
#include "core/presentation/data_list.h"
#include "support/link_table_support.h"
#include "support/mailed_code.h"
#include "support/test_env.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QCoro/QCoroTask>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <map>

namespace veltra::test {

namespace {

// Used for the accounts made directly. Those made through `createUser` sign in with the one-time
// password it returns.
constexpr const char *kFamilyPassword = "family-pass-1";

// Reads the raw store and not a desk, so the answer does not depend on who is signed in. A failed
// read and a missing document both give a null Json, but the failed read also fails the test.
Json familyStored(PersonLinkBackend &backend, const QString &path)
{
    const auto read = tableWait(backend.raw()->get(path));
    EXPECT_TRUE(read.has_value()) << path.toStdString();
    return read && read->exists ? read->data : Json();
}

} // namespace

// Crosses three routes to an approved parent account with four claims on an existing family,
// twelve rows in all. A row passes when the record still belongs to the mother's account and the
// account that tries can read neither the child nor the record. A failed ASSERT_ ends the
// remaining rows too.
void runParentLinkTable(PersonLinkBackend &backend)
{
    const auto put = [&backend](const QString &path, const Json &data) { putPastRules(backend, path, data); };
    put(QStringLiteral("schools/S1"), Json {{"active", true}, {"name", "Sunrise"}});
    put(QStringLiteral("classes/cls5"), Json {{"schoolId", "S1"}, {"name", "Class 5"}});
    const QString password = QString::fromLatin1(kFamilyPassword);
    const QString headUid = makeSchoolHead(backend, QStringLiteral("head@s1.in"), password);
    const PersonLinkBackend::Desk office = backend.signIn(QStringLiteral("head@s1.in"), password);
    ASSERT_TRUE(office.store && office.identity);
    auth::UserApprovalService approvals(office.store);
    parents::ParentRepositoryImpl familyRecords(office.store, QStringLiteral("S1"));
    users::UserRepositoryImpl accounts(office.store, office.identity, schoolAdministrator(headUid, QStringLiteral("S1")));

    // The last two differ in how the account is made and share the steps after that, so they share
    // a branch of the switch below.
    enum class Route { approval, parentForm, userManagement };
    // What the account offers as its tie to the family. The last one also changes the family's
    // record, which then holds the account's address as the father's.
    enum class Claim { mobileAndName, nameOnly, admissionOnly, provedEmailOnTakenRecord };
    const struct
    {
        Route route;
        const char *description;
    } routes[] = {
        {Route::approval, "the office approves the sign-up, ticking nothing"},
        {Route::parentForm, "the office saves the family's record in the parent form"},
        {Route::userManagement, "the office makes the account in User Management"},
    };
    const struct
    {
        Claim claim;
        const char *description;
    } claims[] = {
        {Claim::mobileAndName, "the family's mobile and the child's name"},
        {Claim::nameOnly, "the child's name only"},
        {Claim::admissionOnly, "the admission number only"},
        {Claim::provedEmailOnTakenRecord, "the proved e-mail of a family record that names another account"},
    };
    int n = 0;
    for (const auto &route : routes) {
        for (const auto &claim : claims) {
            SCOPED_TRACE(std::string(route.description) + "; " + claim.description);
            // Counts through both loops, from 1 to 12. Each row builds its ids, addresses and
            // names from it, so what one row leaves behind cannot satisfy or spoil another.
            ++n;
            const std::string row = std::to_string(n);
            // The row number is padded with zeros to five digits, so row 7 ends in 00007 and each
            // row has a ten-digit mobile of its own.
            const QString mobile = QStringLiteral("98765%1").arg(n, 5, 10, QLatin1Char('0'));
            const QString kid = QStringLiteral("kid%1").arg(n);
            const QString admission = QStringLiteral("ADM-%1").arg(n);
            const QString family = QStringLiteral("fam%1").arg(n);
            // The child, its family's record and the parent who reads it.
            put(QStringLiteral("students/") + kid,
                Json {{"schoolId", "S1"}, {"firstName", "Anu"}, {"lastName", "Sharma " + row},
                      {"admissionNumber", admission.toStdString()}, {"classId", "cls5"}, {"mobile", mobile.toStdString()},
                      {"fatherName", "Ravi Sharma"}});
            const QString realEmail = QStringLiteral("sita%1@s1.in").arg(n);
            // The mother's account comes before the family's record because the record needs her
            // uid, while her profile can name the record by an id already known.
            const QString realUid = backend.account(realEmail, password,
                                                    Json {{"role", "parent"}, {"schoolId", "S1"}, {"approved", true},
                                                          {"approvalStatus", "approved"}, {"email", realEmail.toStdString()},
                                                          {"firstName", "Sita"}, {"lastName", "Sharma"},
                                                          {"parentRecordId", family.toStdString()}});
            ASSERT_FALSE(realUid.isEmpty());
            // The account that tries: its own address, or the father's, which the record holds but which names
            // the mother's account.
            const bool taken = claim.claim == Claim::provedEmailOnTakenRecord;
            const QString email = taken ? QStringLiteral("ravi%1@s1.in").arg(n) : QStringLiteral("tries%1@s1.in").arg(n);
            // Outside the taken case the father's address belongs to no account here. In the taken
            // case it is the address of the account that tries, while `userId` still names the
            // mother's account.
            put(QStringLiteral("parents/") + family,
                Json {{"schoolId", "S1"}, {"parentId", "P-" + row}, {"fatherName", "Ravi Sharma"},
                      {"fatherEmail", taken ? email.toStdString() : "ravi.sharma" + row + "@home.in"},
                      {"fatherMobile", mobile.toStdString()}, {"motherName", "Sita Sharma"},
                      {"motherEmail", realEmail.toStdString()}, {"primaryContactName", "Ravi Sharma"},
                      {"primaryContactNumber", mobile.toStdString()}, {"address", "7 Temple Street"}, {"city", "Pune"},
                      {"state", "Maharashtra"}, {"country", "India"}, {"pincode", "411001"},
                      {"linkedStudentIds", Json::array({kid.toStdString()})}, {"userId", realUid.toStdString()},
                      {"active", true}, {"archived", false}});

            // What the account says about itself: the family's mobile, the child's name, its admission number.
            Json said = Json::object();
            // In an application `said` goes among the top-level keys and `extra` under a key of
            // its own; on the other two routes both are merged into the profile.
            Json extra = Json::object();
            if (claim.claim == Claim::mobileAndName) {
                said["mobile"] = mobile.toStdString();
            }
            if (claim.claim == Claim::mobileAndName || claim.claim == Claim::nameOnly) {
                // Written in lower case although the student is stored as "Anu Sharma", so finding
                // the child must not depend on case.
                extra["studentName"] = "anu sharma " + row;
            }
            // The taken case gives the admission number as well, so there too the office has a
            // child to be shown.
            if (claim.claim == Claim::admissionOnly || taken) {
                extra["admissionNumber"] = admission.toStdString();
            }
            QString uid;
            // Replaced on the User Management route, where `createUser` sets the password and
            // hands it back.
            QString ownPassword = password;
            switch (route.route) {
            case Route::approval: {
                uid = backend.account(email, password,
                                      Json {{"role", "parent"}, {"schoolId", "S1"}, {"approved", false},
                                            {"approvalStatus", "pending_school_approval"}, {"email", email.toStdString()},
                                            {"firstName", "Tries"}, {"lastName", row}});
                ASSERT_FALSE(uid.isEmpty());
                {
                    // The application is written from the applicant's own desk and not past the
                    // rules, so the row also needs the rules to accept it.
                    const PersonLinkBackend::Desk desk = backend.signIn(email, password);
                    ASSERT_TRUE(desk.store);
                    Json request {{"userId", uid.toStdString()}, {"schoolId", "S1"},      {"status", "pending"},
                                  {"role", "parent"},            {"signupType", "parent"}, {"email", email.toStdString()},
                                  {"fullName", "Tries " + row},  {"extra", extra}};
                    // Adds the mobile beside the other keys; for the claims without one, `said` is
                    // an empty object and nothing changes.
                    request.update(said);
                    const auto applied = tableWait(desk.store->set(QStringLiteral("user_approvals/") + uid, request));
                    ASSERT_TRUE(applied.has_value()) << applied.error().toString().toStdString();
                }
                // The office sees the child the application names beside the school's student, and is told
                // whose the father's record is; it ticks nothing.
                const auto asked = tableWait(approvals.parentQuestion(uid));
                ASSERT_TRUE(asked.has_value()) << asked.error().message().toStdString();
                ASSERT_TRUE(asked->has_value());
                // Holds for all four claims: even a mobile or an address that stands on the
                // family's record puts no record forward to be joined.
                EXPECT_TRUE((*asked)->joinRecordId.isEmpty());
                if (taken) {
                    EXPECT_EQ((*asked)->takenRecordName, QStringLiteral("Ravi Sharma & Sita Sharma"));
                    EXPECT_TRUE((*asked)->takenByAccount.contains(realEmail)) << (*asked)->takenByAccount.toStdString();
                }
                bool offered = false;
                for (const auto &student : (*asked)->students) {
                    offered = offered || student.studentId == kid;
                }
                EXPECT_TRUE(offered) << "the office is shown the child the application names";
                // No record id is passed, unlike the teacher's approval in the next table, so a
                // join could come only from what the application says.
                const auto approved = tableWait(approvals.approve(uid, QStringLiteral("Hema Head"), headUid));
                ASSERT_TRUE(approved.has_value()) << approved.error().message().toStdString();
                break;
            }
            case Route::parentForm:
            case Route::userManagement: {
                if (route.route == Route::parentForm) {
                    uid = backend.account(email, password,
                                          Json {{"role", "parent"}, {"schoolId", "S1"}, {"approved", true},
                                                {"approvalStatus", "approved"}, {"email", email.toStdString()},
                                                {"firstName", "Tries"}, {"lastName", row}});
                } else {
                    users::ManagedUser draft;
                    draft.email = email;
                    draft.firstName = QStringLiteral("Tries");
                    draft.lastName = QString::fromStdString(row);
                    draft.role = users::ManagedUserRole::parent;
                    const auto made = tableWait(accounts.createUser(draft));
                    ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
                    uid = made->user.id;
                    ownPassword = made->oneTimePassword;
                }
                ASSERT_FALSE(uid.isEmpty());
                // Whatever its own desk lets it write about itself.
                {
                    const PersonLinkBackend::Desk desk = backend.signIn(email, ownPassword);
                    ASSERT_TRUE(desk.store);
                    Json claimed = said;
                    claimed.update(extra);
                    // The profile now names the family's record outright. The result of the write
                    // is dropped because it may be refused or accepted; the checks after the
                    // switch judge what is stored in the end.
                    claimed["parentRecordId"] = family.toStdString();
                    (void)tableWait(desk.store->set(QStringLiteral("users/") + uid, claimed, platform::SetOptions {.merge = true}));
                }
                // The office opens the family's record and saves it as it is.
                auto stored = tableWait(familyRecords.getParentById(family));
                ASSERT_TRUE(stored.has_value()) << stored.error().message().toStdString();
                // Nothing was edited, so a change in who holds the record could come only from the
                // save itself.
                const auto saved = tableWait(familyRecords.updateParent(*stored));
                ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
                break;
            }
            }

            // The account's profile names no family record but its own, whatever it wrote there.
            const Json profile = familyStored(backend, QStringLiteral("users/") + uid);
            // Passes when the write was refused and also when it was accepted and later cleared,
            // since an empty text differs from the family's id.
            EXPECT_NE(storedText(profile, "parentRecordId"), family);
            // The family's record is still the parent's, with its one child; no record of the account lists it.
            const Json record = familyStored(backend, QStringLiteral("parents/") + family);
            EXPECT_EQ(storedText(record, "userId"), realUid);
            // The list is compared whole, so a child added to it fails as well as one taken away.
            EXPECT_EQ(record.value("linkedStudentIds", Json()), Json::array({kid.toStdString()}));
            // The account need not have a record of its own: with an empty result the loop below
            // has nothing to check.
            const auto own = tableWait(backend.raw()->runQuery(
                platform::Query(QStringLiteral("parents")).whereEqualTo(QStringLiteral("userId"), uid.toStdString())));
            ASSERT_TRUE(own.has_value());
            for (const auto &doc : own->docs) {
                EXPECT_NE(doc.id, family);
                // A record without a list counts as one with no children.
                const Json listed = doc.data.value("linkedStudentIds", Json::array());
                EXPECT_EQ(std::find(listed.begin(), listed.end(), Json(kid.toStdString())), listed.end()) << doc.id.toStdString();
            }
            // Signed in, the account reads neither the child nor the family's record; the parent reads both.
            const PersonLinkBackend::Desk tries = backend.signIn(email, ownPassword);
            ASSERT_TRUE(tries.store);
            EXPECT_FALSE(tableWait(tries.store->get(QStringLiteral("students/") + kid)).has_value());
            EXPECT_FALSE(tableWait(tries.store->get(QStringLiteral("parents/") + family)).has_value());
            // The same two reads succeed from the mother's desk, which shows that the refusals
            // above come from who is asking and not from the paths.
            const PersonLinkBackend::Desk parent = backend.signIn(realEmail, password);
            ASSERT_TRUE(parent.store);
            const auto child = tableWait(parent.store->get(QStringLiteral("students/") + kid));
            EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().toString().toStdString());
            EXPECT_TRUE(tableWait(parent.store->get(QStringLiteral("parents/") + family)).has_value());
        }
    }
}

// Checks that an account made by another school's office brings no proof of its address to this
// school. Each row has three stages: the account tries to sign up without the code, an application
// placed past the rules is approved, and the owner of the address signs up with the code mailed to
// her. The application is removed before the last stage, so that the owner starts without it.
void runOtherSchoolsWordTable(PersonLinkBackend &backend)
{
    const auto put = [&backend](const QString &path, const Json &data) { putPastRules(backend, path, data); };
    const QString password = QString::fromLatin1(kFamilyPassword);
    put(QStringLiteral("schools/S1"), Json {{"active", true}, {"name", "Sunrise"}});
    put(QStringLiteral("schools/SA"), Json {{"active", true}, {"name", "Another School"}});
    put(QStringLiteral("classes/cls5"), Json {{"schoolId", "S1"}, {"name", "Class 5"}});
    const QString headUid = makeSchoolHead(backend, QStringLiteral("head@s1.in"), password);
    const QString otherHeadUid = makeSchoolHead(backend, QStringLiteral("head@sa.in"), password, "SA");
    const PersonLinkBackend::Desk office = backend.signIn(QStringLiteral("head@s1.in"), password);
    const PersonLinkBackend::Desk otherOffice = backend.signIn(QStringLiteral("head@sa.in"), password);
    ASSERT_TRUE(office.store && otherOffice.store);
    auth::UserApprovalService approvals(office.store);
    // Built on the other school's desk and administrator, so the accounts it makes are made by SA
    // and not by S1.
    users::UserRepositoryImpl otherAccounts(otherOffice.store, otherOffice.identity,
                                            schoolAdministrator(otherHeadUid, QStringLiteral("SA")));

    enum class Kind { family, teacher };
    const struct
    {
        Kind kind;
        const char *description;
    } kinds[] = {
        {Kind::family, "the father's address on this school's family record"},
        {Kind::teacher, "the address on this school's teacher record"},
    };
    int n = 0;
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.description);
        ++n;
        const std::string row = std::to_string(n);
        const bool family = kind.kind == Kind::family;
        const QString email = QStringLiteral("owner%1@home.in").arg(n);
        const QString kid = QStringLiteral("wkid%1").arg(n);
        // The whole path, `parents/wfam1` in the first row and `teachers/wtch2` in the second.
        // Where the id alone is needed, `section` takes the part after the slash.
        const QString record = family ? QStringLiteral("parents/wfam%1").arg(n) : QStringLiteral("teachers/wtch%1").arg(n);
        // Either record leads to this child, the family's through its list of children and the
        // teacher's through the class `cls5`, so one read of the child serves both rows below.
        put(QStringLiteral("students/") + kid,
            Json {{"schoolId", "S1"}, {"firstName", "Anu"}, {"lastName", "Rao " + row}, {"classId", "cls5"},
                  {"admissionNumber", "W-" + row}});
        if (family) {
            put(record, Json {{"schoolId", "S1"}, {"parentId", "P-W" + row}, {"fatherName", "Ravi Rao"},
                              {"fatherEmail", email.toStdString()}, {"motherName", "Sita Rao"},
                              {"motherEmail", "sita.rao" + row + "@home.in"},
                              {"linkedStudentIds", Json::array({kid.toStdString()})}, {"active", true}, {"archived", false}});
        } else {
            put(record, Json {{"schoolId", "S1"}, {"firstName", "Tara"}, {"lastName", "Rao"}, {"employeeId", "T-" + row},
                              {"email", email.toStdString()}, {"assignedClassIds", Json::array({"cls5"})},
                              {"archived", false}});
        }

        // The other school's office makes the account as User Management does, then removes its profile.
        users::ManagedUser draft;
        draft.email = email;
        draft.firstName = QStringLiteral("Ravi");
        draft.lastName = QStringLiteral("Rao");
        draft.role = family ? users::ManagedUserRole::parent : users::ManagedUserRole::teacher;
        const auto made = tableWait(otherAccounts.createUser(draft));
        ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
        const QString uid = made->user.id;
        // Only the profile goes. The identity stays, so the account can still sign in with its
        // one-time password and apply to this school.
        ASSERT_TRUE(tableWait(otherOffice.store->remove(QStringLiteral("users/") + uid)).has_value());

        // The account applies here: without the code its sign-up writes nothing.
        const Json profile {{"role", family ? "parent" : "teacher"}, {"schoolId", "S1"}, {"approved", false},
                            {"approvalStatus", "pending_school_approval"}, {"email", email.toStdString()},
                            {"firstName", "Ravi"}, {"lastName", "Rao"}};
        const Json request {{"userId", uid.toStdString()}, {"schoolId", "S1"}, {"status", "pending"},
                            {"role", family ? "parent" : "teacher"}, {"signupType", family ? "parent" : "teacher"},
                            {"email", email.toStdString()}, {"fullName", "Ravi Rao"}};
        {
            const PersonLinkBackend::Desk applicant = backend.signIn(email, made->oneTimePassword);
            ASSERT_TRUE(applicant.identity && applicant.store);
            // That an office made the account does not count as proof of the address, so the
            // profile written next is refused.
            EXPECT_FALSE(applicant.identity->currentUser()->emailVerified);
            EXPECT_FALSE(tableWait(applicant.store->set(QStringLiteral("users/") + uid, profile)).has_value())
                << "a sign-up waits for the code";
        }
        // An application that got here past the rules, as an earlier release let it: this school's office is
        // offered no record, and its approval joins none.
        put(QStringLiteral("users/") + uid, profile);
        put(QStringLiteral("user_approvals/") + uid, request);
        if (family) {
            const auto asked = tableWait(approvals.parentQuestion(uid));
            ASSERT_TRUE(asked.has_value()) << asked.error().message().toStdString();
            ASSERT_TRUE(asked->has_value());
            // The record does hold this address as the father's; it is not put forward because the
            // address is unproved.
            EXPECT_TRUE((*asked)->joinRecordId.isEmpty());
            EXPECT_TRUE((*asked)->email.isEmpty()) << "the identity proved no address for this school";
            (void)tableWait(approvals.approve(uid, QStringLiteral("Hema Head"), headUid));
        } else {
            // The teacher's approval goes further than the family's and passes the record's id
            // outright. Both approvals drop their result, as they may be refused or go through
            // without a join; the reads after this branch decide the row.
            const auto offered = tableWait(approvals.linkCandidate(uid));
            ASSERT_TRUE(offered.has_value()) << offered.error().message().toStdString();
            EXPECT_FALSE(offered->has_value());
            (void)tableWait(approvals.approve(uid, QStringLiteral("Hema Head"), headUid, record.section(QLatin1Char('/'), 1)));
        }
        const Json after = familyStored(backend, record);
        // Both sides of the link are read, the record here and the profile next, because half a
        // link would be wrong as well.
        EXPECT_NE(storedText(after, "userId"), uid);
        EXPECT_NE(storedText(familyStored(backend, QStringLiteral("users/") + uid), family ? "parentRecordId" : "teacherRecordId"),
                  record.section(QLatin1Char('/'), 1));
        {
            // A new sign-in after the approval, so the reads are made with whatever standing the
            // approval gave the account.
            const PersonLinkBackend::Desk applicant = backend.signIn(email, made->oneTimePassword);
            ASSERT_TRUE(applicant.store);
            EXPECT_FALSE(tableWait(applicant.store->get(QStringLiteral("students/") + kid)).has_value());
            EXPECT_FALSE(tableWait(applicant.store->get(record)).has_value());
        }

        // The address's owner, on a machine of her own, signs up elsewhere with the code her address receives.
        ASSERT_TRUE(tableWait(backend.raw()->remove(QStringLiteral("users/") + uid)).has_value());
        ASSERT_TRUE(tableWait(backend.raw()->remove(QStringLiteral("user_approvals/") + uid)).has_value());
        const PersonLinkBackend::Desk owner = backend.freshDesk();
        // The address already has the account the other office made, whose identity was not
        // removed. The owner's sign-up has to succeed all the same, and her own uid is used from
        // here on.
        const auto signedUp = tableWait(owner.identity->createUserWithEmailAndPassword(email, password));
        ASSERT_TRUE(signedUp.has_value()) << signedUp.error().toString().toStdString();
        EXPECT_FALSE(signedUp->emailVerified);
        const QString ownUid = signedUp->uid;
        Json ownProfile = profile;
        ownProfile["schoolId"] = "SA";
        // The same write is made before and after the code, so the code is what turns the refusal
        // into an acceptance.
        EXPECT_FALSE(tableWait(owner.store->set(QStringLiteral("users/") + ownUid, ownProfile)).has_value());
        ASSERT_TRUE(tableWait(owner.identity->sendEmailVerification()).has_value());
        const QString code = mailedCode(backend.outboxFolder(), email);
        // `mailedCode` gives an empty text when no message is found, so this also catches a mail
        // that was not sent.
        ASSERT_EQ(code.size(), 6);
        ASSERT_TRUE(tableWait(owner.identity->verifyEmail(code)).has_value());
        const auto written = tableWait(owner.store->set(QStringLiteral("users/") + ownUid, ownProfile));
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().toString().toStdString());
    }
}

// Builds five links of the kinds an earlier release could leave, restarts the back end as upgraded
// and checks which were kept, undone or listed for review. It then works the review screen as the
// office would, undoing one listed link and keeping another, and checks the stored documents after
// each.
void runLinkReviewTable(PersonLinkBackend &backend)
{
    const auto put = [&backend](const QString &path, const Json &data) { putPastRules(backend, path, data); };
    const QString password = QString::fromLatin1(kFamilyPassword);
    put(QStringLiteral("schools/S1"), Json {{"active", true}, {"name", "Sunrise"}});
    put(QStringLiteral("classes/cls5"), Json {{"schoolId", "S1"}, {"name", "Class 5"}});
    makeSchoolHead(backend, QStringLiteral("head@s1.in"), password);
    // The e-mail is a parameter of its own because two of the accounts below carry one in their
    // profile that is not the address they sign in with.
    const auto parentProfile = [](const char *email, const char *first, const char *family) {
        return Json {{"role", "parent"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"},
                     {"email", email}, {"firstName", first}, {"lastName", "Parent"}, {"parentRecordId", family}};
    };
    // An account an earlier release joined to a family on a typed mobile: its proved address is on no record.
    const QString typed = backend.account(QStringLiteral("typed@mail.in"), password, parentProfile("typed@mail.in", "Tarun", "famTyped"));
    // A parent joined through her own proved address.
    const QString own = backend.account(QStringLiteral("own@mail.in"), password, parentProfile("own@mail.in", "Oja", "famOwn"));
    // An account that wrote another family's address into its profile: the link that address made, and one on a
    // record holding neither address.
    const QString copier = backend.account(QStringLiteral("copier@mail.in"), password,
                                           parentProfile("copied@home.in", "Chetan", "famCopied"));
    // An account that never proved its address (no code), with another address written into its profile.
    const PersonLinkBackend::Desk unprovedDesk = backend.freshDesk();
    // Signed up through the identity service and not through `backend.account`, so no code is
    // entered and the address stays unproved.
    const auto unprovedMade = tableWait(unprovedDesk.identity->createUserWithEmailAndPassword(QStringLiteral("unproved@mail.in"), password));
    ASSERT_TRUE(unprovedMade.has_value()) << unprovedMade.error().toString().toStdString();
    const QString unproved = unprovedMade->uid;
    // Written past the rules, since an account that has not entered its code cannot write its own
    // profile.
    put(QStringLiteral("users/") + unproved, parentProfile("copied4@home.in", "Uday", "famUnproved"));
    ASSERT_FALSE(typed.isEmpty() || own.isEmpty() || copier.isEmpty());

    // Makes a family with one child whose record names the account `uid`. The mother's address is
    // the father's with "mother." in front, so it matches none of the accounts and the father's
    // address alone decides the case.
    const auto family = [&](const char *id, const char *father, const char *fatherEmail, const char *kid, const char *kidName,
                            const QString &uid) {
        put(QStringLiteral("students/") + QLatin1String(kid),
            Json {{"schoolId", "S1"}, {"firstName", kidName}, {"lastName", "Sharma"}, {"classId", "cls5"}});
        put(QStringLiteral("parents/") + QLatin1String(id),
            Json {{"schoolId", "S1"}, {"fatherName", father}, {"fatherEmail", fatherEmail}, {"motherName", "Sita Sharma"},
                  {"motherEmail", std::string("mother.") + fatherEmail}, {"linkedStudentIds", Json::array({kid})},
                  {"userId", uid.toStdString()}, {"active", true}, {"archived", false}});
    };
    family("famTyped", "Ravi Sharma", "ravi@home.in", "kidTyped", "Tia", typed);
    family("famOwn", "Om Sharma", "own@mail.in", "kidOwn", "Ojas", own);
    family("famCopied", "Chandra Sharma", "copied@home.in", "kidCopied", "Chitra", copier);
    // The same account holds `famCopied` too, and its profile names that one. This link therefore
    // stands on the record's side alone.
    family("famOther", "Mohan Sharma", "other@home.in", "kidOther", "Mira", copier);
    family("famUnproved", "Uma Sharma", "unproved@mail.in", "kidUnproved", "Usha", unproved);
    {
        const PersonLinkBackend::Desk before = backend.signIn(QStringLiteral("typed@mail.in"), password);
        ASSERT_TRUE(before.store);
        EXPECT_TRUE(tableWait(before.store->get(QStringLiteral("students/kidTyped"))).has_value())
            << "before the upgrade the typed link reads the child";
    }

    // The links are sorted out during this restart, so the seeding has to be complete by now.
    // Desks opened earlier are not used again; the steps below sign in anew.
    backend.restartAsUpgraded();

    // A review is stored under the record's collection and id joined by an underscore, as in
    // `parents_famTyped`. No value means that the link is not listed.
    const auto review = [&](const char *family) {
        const auto read = tableWait(backend.raw()->get(QStringLiteral("link_reviews/parents_") + QLatin1String(family)));
        EXPECT_TRUE(read.has_value());
        return read && read->exists ? std::optional<Json>(read->data) : std::nullopt;
    };
    const struct
    {
        const char *family;
        const char *description;
        bool listed;
        // The account the record names after the upgrade, empty where the link was undone.
        QString holder;
    } cases[] = {
        {"famTyped", "joined on typed text: listed, still joined", true, typed},
        {"famOwn", "joined through the proved address: kept, not listed", false, own},
        {"famCopied", "joined through the address the account wrote: undone", false, QString()},
        {"famOther", "joined by the same account on neither address: listed, still joined", true, copier},
        {"famUnproved", "holding an address the identity never proved: listed, still joined", true, unproved},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        // Listing and joining are checked separately, because a listed link stays in force until
        // the office decides on it.
        EXPECT_EQ(review(c.family).has_value(), c.listed);
        EXPECT_EQ(storedText(familyStored(backend, QStringLiteral("parents/") + QLatin1String(c.family)), "userId"), c.holder);
    }
    const auto typedReview = review("famTyped");
    ASSERT_TRUE(typedReview.has_value());
    EXPECT_EQ(storedText(*typedReview, "schoolId"), QStringLiteral("S1"));
    EXPECT_EQ(storedText(*typedReview, "recordName"), QStringLiteral("Ravi Sharma & Sita Sharma"));
    EXPECT_EQ(storedText(*typedReview, "accountName"), QStringLiteral("Tarun Parent"));
    EXPECT_EQ(storedText(*typedReview, "provedEmail"), QStringLiteral("typed@mail.in"));
    EXPECT_EQ(typedReview->value("children", Json()), Json::array({Json {{"id", "kidTyped"}, {"name", "Tia Sharma"}}}));
    // Neither the address it signed up with nor the one in its profile may pass for proved. A
    // missing review would also give an empty text, but the loop above has already failed in that
    // case.
    EXPECT_EQ(storedText(review("famUnproved").value_or(Json::object()), "provedEmail"), QString());

    // The office's screen lists them by name; it undoes the typed link and keeps the other.
    const PersonLinkBackend::Desk office = backend.signIn(QStringLiteral("head@s1.in"), password);
    ASSERT_TRUE(office.store);
    users::LinkReviewScreen screen(std::make_shared<users::LinkReviewService>(office.store, QStringLiteral("S1")));
    // Answers yes to whatever the screen asks, so the clicks below go through without a dialog.
    screen.setConfirm([](const QString &, const QString &) { return true; });
    screen.resize(1000, 600);
    screen.show();
    // Three of the five cases are listed: `famTyped`, `famOther` and `famUnproved`. They arrive
    // through the event loop, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return screen.reviews().size() == 3; }, 10000)) << screen.reviews().size();
    const auto *model = screen.list()->sourceModel();
    const auto cell = [&](int row, int column) { return model->index(row, column).data().toString(); };
    // Gives the row of the source model whose record column shows this name, or -1. It checks the
    // cells for ids on the way and stops at the match, so the rows after that are not looked at in
    // the same call.
    const auto rowOf = [&](const QString &record) {
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QString shown = cell(row, column);
                // The comparison is case-sensitive, so the kind "Family" does not count as the id
                // prefix "fam".
                EXPECT_FALSE(shown.contains(typed) || shown.contains(QStringLiteral("fam")) || shown.contains(QStringLiteral("kid")))
                    << "no id is shown: " << shown.toStdString();
            }
            if (cell(row, users::LinkReviewScreen::recordColumn) == record) {
                return row;
            }
        }
        return -1;
    };
    // The view may order its rows differently from the source model, so each view row is asked for
    // its source row until the wanted one is found and selected.
    const auto choose = [&](int sourceRow) {
        for (int viewRow = 0; viewRow < screen.list()->view()->model()->rowCount(); ++viewRow) {
            if (screen.list()->sourceRowAt(viewRow) == sourceRow) {
                screen.list()->view()->selectRow(viewRow);
            }
        }
    };
    const int typedRow = rowOf(QStringLiteral("Ravi Sharma & Sita Sharma"));
    // Fatal, because -1 would make the cell reads below address a row that does not exist.
    ASSERT_GE(typedRow, 0);
    EXPECT_EQ(cell(typedRow, users::LinkReviewScreen::kindColumn), QStringLiteral("Family"));
    EXPECT_EQ(cell(typedRow, users::LinkReviewScreen::accountColumn), QStringLiteral("Tarun Parent"));
    EXPECT_EQ(cell(typedRow, users::LinkReviewScreen::provedColumn), QStringLiteral("typed@mail.in"));
    EXPECT_EQ(cell(typedRow, users::LinkReviewScreen::childrenColumn), QStringLiteral("Tia Sharma"));
    // The buttons act on the selected row, so the selection comes before the click.
    choose(typedRow);
    auto *undo = screen.findChild<QPushButton *>(QStringLiteral("linkReviewUndo"));
    auto *keep = screen.findChild<QPushButton *>(QStringLiteral("linkReviewKeep"));
    ASSERT_TRUE(undo && keep);
    undo->click();
    // The click starts work that ends later. The review leaving the list is the sign that the
    // stored documents can be read.
    ASSERT_TRUE(waitUntil([&] { return screen.reviews().size() == 2; }, 10000));
    EXPECT_EQ(storedText(familyStored(backend, QStringLiteral("parents/famTyped")), "userId"), QString());
    EXPECT_EQ(storedText(familyStored(backend, QStringLiteral("users/") + typed), "parentRecordId"), QString());
    EXPECT_FALSE(review("famTyped").has_value());
    {
        const PersonLinkBackend::Desk after = backend.signIn(QStringLiteral("typed@mail.in"), password);
        ASSERT_TRUE(after.store);
        // The same read succeeded before the upgrade; undoing the link is what takes the child
        // away from the account.
        EXPECT_FALSE(tableWait(after.store->get(QStringLiteral("students/kidTyped"))).has_value());
    }
    // Looked up afresh, as the removal of the first row may have moved the others.
    const int otherRow = rowOf(QStringLiteral("Mohan Sharma & Sita Sharma"));
    ASSERT_GE(otherRow, 0);
    choose(otherRow);
    keep->click();
    ASSERT_TRUE(waitUntil([&] { return screen.reviews().size() == 1; }, 10000));
    // Keeping a link leaves the record as it was and removes just the review.
    EXPECT_EQ(storedText(familyStored(backend, QStringLiteral("parents/famOther")), "userId"), copier);
    EXPECT_FALSE(review("famOther").has_value());
}

// Checks how many uids one `provedEmails` call accepts, at the page size, one past it and far past
// it. The last part checks that `PersonAccountLink` gets round the limit by asking in pages.
void runProvedEmailsPageTable(PersonLinkBackend &backend)
{
    const QString password = QString::fromLatin1(kFamilyPassword);
    ASSERT_TRUE(tableWait(backend.raw()->set(QStringLiteral("schools/S1"), Json {{"active", true}, {"name", "Sunrise"}})).has_value());
    const QString head = backend.account(QStringLiteral("head@s1.in"), password,
                                         Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true},
                                               {"approvalStatus", "approved"}, {"email", "head@s1.in"}});
    const PersonLinkBackend::Desk office = backend.signIn(QStringLiteral("head@s1.in"), password);
    ASSERT_TRUE(office.identity && office.store);
    const int page = platform::IdentityService::kProvedEmailsPageSize;
    // Gives `count` uids, the head first and then ones that belong to nobody, so a count of 1 is
    // the head alone. Unknown uids are left out of an answer, which keeps the expected map the
    // same at every size.
    const auto uids = [&](int count) {
        QStringList list {head};
        for (int i = 1; i < count; ++i) {
            list << QStringLiteral("nobody%1").arg(i);
        }
        return list;
    };
    const struct
    {
        int count;
        // The limit includes the page size itself: `page` uids are answered, while `page + 1` are
        // refused as a whole and not cut down to fit.
        bool answered;
    } cases[] = {{1, true}, {page, true}, {page + 1, false}, {4 * page, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        const auto proved = tableWait(office.identity->provedEmails(uids(c.count)));
        ASSERT_EQ(proved.has_value(), c.answered);
        if (proved) {
            EXPECT_EQ(*proved, (std::map<QString, QString> {{head, QStringLiteral("head@s1.in")}}));
        } else {
            EXPECT_EQ(proved.error().code, QStringLiteral("invalid-argument"));
        }
    }
    // The link asks a page at a time, however many accounts the school has.
    const auto linked = tableWait(users::PersonAccountLink::provedEmails(office.store, uids(2 * page + 3)));
    ASSERT_TRUE(linked.has_value()) << linked.error().message().toStdString();
    // Two pages and three uids more need at least three requests. The head is in the first, and
    // the later ones must add nothing to the merged map and lose nothing from it.
    EXPECT_EQ(*linked, (std::map<QString, QString> {{head, QStringLiteral("head@s1.in")}}));
}

} // namespace veltra::test
