/*
 * Runs school-owner and role sign-ups against a real embedded back end and checks what they leave
 * behind: accounts, documents, notices, relay requests and error texts. Most tests seed data with
 * put or the console helpers, call signUp (which mails a code, reads it back and then signs up) or
 * one step of the service directly, and then read the store underneath the access checks. Failures
 * come from switches on the identity and document doubles, set before the call under test and
 * cleared before a retry. The last test needs no back end, since it calls static text functions.
 */
#include "features/auth/domain/signup_notification.h"
#include "signup_test_support.h"

using namespace veltra;
using namespace veltra::test;
using namespace std::chrono_literals;

namespace {

// Gives an empty string for a non-object, a missing key or a value that is not a string, so a
// comparison with expected text fails cleanly instead of throwing in the middle of a test.
QString signupText(const Json &doc, const char *key)
{
    return doc.is_object() && doc.contains(key) && doc[key].is_string() ? QString::fromStdString(doc[key].get<std::string>())
                                                                         : QString();
}

// The untidy values matter to the first test: the spaces in the name must collapse when it is
// split, and the tags and line break in the school name must come out differently in the mail's
// subject and its HTML.
auth::SchoolSignupRequest schoolRequest(const QString &email, const QString &code = QStringLiteral("GVS"))
{
    return auth::SchoolSignupRequest {email, QStringLiteral("9876543210"), QStringLiteral("  Asha   Rao Kumar "),
                                      QStringLiteral("secret-pass"), code,
                                      QStringLiteral("Green <b>Valley</b>\nSchool")};
}

// The values are matched by position, so a new member in the request struct shifts them. The code
// GVS and the id school-gv have to agree with what listGreenValley lists, or the sign-up meets no
// school.
auth::RoleSignupRequest roleRequest(const QString &type, const QString &email)
{
    return auth::RoleSignupRequest {type,
                                    email,
                                    Json::object(),
                                    QStringLiteral(" Ravi  Shankar "),
                                    std::nullopt,
                                    QStringLiteral("secret-pass"),
                                    QStringLiteral("GVS"),
                                    QStringLiteral("school-gv"),
                                    QStringLiteral("Green Valley")};
}

// Collects the debug lines printed while it exists.
class SignupLogCapture
{
public:
    // The lines are static and outlive each object, so they are cleared first; otherwise contains
    // could match a line from an earlier capture. The handler does not pass messages on, so they
    // are not printed while the capture exists.
    SignupLogCapture()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&SignupLogCapture::handle);
    }
    // Puts back the handler found by the constructor. Keep one capture alive at a time: a second
    // would store handle itself as the previous handler and clear the lines of the first.
    ~SignupLogCapture() { qInstallMessageHandler(s_previous); }
    bool contains(const char *text) const
    {
        for (const QString &line : s_lines) {
            if (line.contains(QLatin1String(text))) {
                return true;
            }
        }
        return false;
    }

private:
    // Static because qInstallMessageHandler takes a plain function pointer, which is also why the
    // collected lines cannot belong to an object.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { s_lines << message; }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class SignupServiceTest : public SignupBackendTest
{
protected:
    void listGreenValley()
    {
        listSchool({QStringLiteral("--code"), QStringLiteral("GVS"), QStringLiteral("--name"),
                    QStringLiteral("Green Valley"), QStringLiteral("--school-id"), QStringLiteral("school-gv"),
                    QStringLiteral("--tenant-id"), QStringLiteral("tenant-gv"), QStringLiteral("--email"),
                    QStringLiteral(" Office@GreenValley.IN ")});
    }
    // Writes just the users document, with no account behind it, so this person can be told about
    // a sign-up but cannot sign in. The role may be any text: passing "teacher" makes a member of
    // the same school who is not an administrator.
    void schoolAdmin(const QString &uid, const char *role = "schooladmin")
    {
        put(QStringLiteral("users/") + uid, Json {{"email", (uid + QStringLiteral("@gv.in")).toStdString()},
                                                  {"role", role},
                                                  {"schoolId", "school-gv"},
                                                  {"approved", true},
                                                  {"approvalStatus", "approved"}});
    }
    // Reads the whole collection beneath the access checks, so it also finds notices addressed to
    // users other than the one signed in.
    std::vector<Json> noticesOfType(const char *type)
    {
        std::vector<Json> found;
        for (const auto &doc : all(QStringLiteral("notifications"))) {
            if (signupText(doc.data, "type") == QLatin1String(type)) {
                found.push_back(doc.data);
            }
        }
        return found;
    }
    // Keeps the order in which the relay lists its requests, and the tests index by it: the e-mail
    // is expected at 0 and the push at 1.
    std::vector<Json> relayBodies()
    {
        std::vector<Json> bodies;
        for (const auto &request : relay.requests()) {
            bodies.push_back(Json::parse(request.body));
        }
        return bodies;
    }
};

TEST_F(SignupServiceTest, SchoolOwnerGetsAPendingSchoolAndTheOperatorIsTold)
{
    // Must be in place before the sign-up, because the notice and the push checked below are
    // addressed to this document's id, operator-1.
    put(QStringLiteral("users/operator-1"), Json {{"email", kOperatorInbox}, {"role", "superadmin"}, {"approved", true}});

    const auto result = signUp(schoolRequest(QStringLiteral(" Owner@GreenValley.IN ")));
    ASSERT_TRUE(result.has_value()) << result.error().toString().toStdString();

    const auto user = identity->currentUser();
    ASSERT_TRUE(user.has_value()) << "the new account stays signed in";
    const Json profile = get(QStringLiteral("users/") + user->uid);
    EXPECT_EQ(signupText(profile, "email"), QStringLiteral("owner@greenvalley.in"));
    // "  Asha   Rao Kumar " splits at the first gap between words: "Asha" is the first name and
    // the remaining words, "Rao Kumar", are the last name.
    EXPECT_EQ(signupText(profile, "firstName"), QStringLiteral("Asha"));
    EXPECT_EQ(signupText(profile, "lastName"), QStringLiteral("Rao Kumar"));
    EXPECT_EQ(signupText(profile, "role"), QStringLiteral("schooladmin"));
    EXPECT_EQ(signupText(profile, "approvalStatus"), QStringLiteral("pending_tenant"));
    EXPECT_EQ(signupText(profile, "schoolCode"), QStringLiteral("GVS"));
    EXPECT_EQ(profile["approved"], false);
    // The school and tenant ids are not in the request, so they are read from the profile and
    // followed from there: profile to school, school back to its owner, and tenant back to the
    // school.
    const QString schoolId = signupText(profile, "schoolId");
    const Json school = get(QStringLiteral("schools/") + schoolId);
    EXPECT_EQ(signupText(school, "tenantStatus"), QStringLiteral("pendingVerification"));
    EXPECT_EQ(signupText(school, "ownerUid"), user->uid);
    EXPECT_EQ(signupText(get(QStringLiteral("saas_tenants/") + signupText(profile, "tenantId")), "schoolId"), schoolId);

    const auto notices = noticesOfType("school_signup");
    // An ASSERT, since the lines below index the first notice and must not run on an empty list.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(signupText(notices[0], "userId"), QStringLiteral("operator-1"));
    EXPECT_EQ(signupText(notices[0], "email"), QString::fromLatin1(kOperatorInbox));
    EXPECT_EQ(signupText(notices[0], "title"), QStringLiteral("New School Registration"));
    EXPECT_EQ(signupText(notices[0], "relatedUserId"), user->uid);
    EXPECT_EQ(signupText(notices[0]["data"], "deepLink"), QStringLiteral("/dashboard/saas/tenants"));

    const auto bodies = relayBodies();
    ASSERT_EQ(bodies.size(), 2u) << "one e-mail and one push";
    EXPECT_EQ(bodies[0]["channel"], "email");
    EXPECT_EQ(bodies[0]["to"], kOperatorInbox);
    const QString subject = QString::fromStdString(bodies[0]["subject"].get<std::string>());
    // In the subject the line break has become a space while the tags stay as typed, because a
    // subject is plain text. The HTML body has to escape the same name.
    EXPECT_EQ(subject, QStringLiteral("New school signup pending approval — Green <b>Valley</b> School"));
    const QString html = QString::fromStdString(bodies[0]["html"].get<std::string>());
    EXPECT_TRUE(html.contains(QStringLiteral("Green &lt;b&gt;Valley&lt;/b&gt;"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<b>Valley")));
    EXPECT_EQ(bodies[1]["channel"], "fcm");
    EXPECT_EQ(bodies[1]["data"]["userIds"], Json::array({"operator-1"}));
}

TEST_F(SignupServiceTest, RoleApplicantWaitsForTheSchoolAndItsAdministratorsAreTold)
{
    // The school and its people have to exist before the sign-up, which looks up the listing and
    // the administrators while it runs.
    listGreenValley();
    schoolAdmin(QStringLiteral("admin-1"));
    schoolAdmin(QStringLiteral("admin-2"), "principal");
    schoolAdmin(QStringLiteral("teacher-9"), "teacher");

    auto request = roleRequest(QStringLiteral("staff"), QStringLiteral("Ravi@Mail.IN"));
    request.mobile = QStringLiteral("9000000001");
    const auto result = signUp(request);
    ASSERT_TRUE(result.has_value()) << result.error().toString().toStdString();
    const QString uid = identity->currentUser()->uid;

    const Json profile = get(QStringLiteral("users/") + uid);
    // The requested type and the stored role differ here: "staff" becomes the role "receptionist",
    // while signupType and the approval's requestedRole keep "staff".
    EXPECT_EQ(signupText(profile, "role"), QStringLiteral("receptionist"));
    EXPECT_EQ(signupText(profile, "signupType"), QStringLiteral("staff"));
    EXPECT_EQ(signupText(profile, "approvalStatus"), QStringLiteral("pending_school_approval"));
    // The request carries no tenant id, so this value can only have come from the listing made by
    // listGreenValley.
    EXPECT_EQ(signupText(profile, "tenantId"), QStringLiteral("tenant-gv"));
    EXPECT_EQ(signupText(profile, "firstName"), QStringLiteral("Ravi"));
    const Json approval = get(QStringLiteral("user_approvals/") + uid);
    EXPECT_EQ(signupText(approval, "status"), QStringLiteral("pending"));
    // Just the outer spaces go: " Ravi  Shankar " keeps its two inner spaces in the full name,
    // although the profile's first name is cut at them.
    EXPECT_EQ(signupText(approval, "fullName"), QStringLiteral("Ravi  Shankar"));
    EXPECT_EQ(signupText(approval, "email"), QStringLiteral("ravi@mail.in"));
    EXPECT_EQ(signupText(approval, "requestedRole"), QStringLiteral("staff"));

    const auto notices = noticesOfType("role_signup");
    ASSERT_EQ(notices.size(), 2u) << "one notice per administrator, none for the teacher";
    for (const auto &notice : notices) {
        EXPECT_TRUE(signupText(notice, "userId") == QLatin1String("admin-1") || signupText(notice, "userId") == QLatin1String("admin-2"));
        EXPECT_EQ(signupText(notice, "title"), QStringLiteral("New Staff Registration"));
        EXPECT_EQ(signupText(notice, "relatedUserId"), uid);
    }
    const auto bodies = relayBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["to"], "office@greenvalley.in") << "the school's inbox, trimmed and lower-cased";
    EXPECT_EQ(bodies[1]["channel"], "fcm");
    // Both administrators share one push, so two people give two notices but a single fcm request.
    EXPECT_EQ(bodies[1]["data"]["userIds"].size(), 2u);
}

TEST_F(SignupServiceTest, SchoolWithoutAdministratorsGetsNoSchoolWideNoticeAndNoPush)
{
    // Listed without --email and with no schoolAdmin call, which leaves neither an inbox nor a
    // person to tell.
    listSchool({QStringLiteral("--code"), QStringLiteral("GVS"), QStringLiteral("--name"), QStringLiteral("Green Valley"),
                QStringLiteral("--school-id"), QStringLiteral("school-gv")});
    const auto result = signUp(roleRequest(QStringLiteral("parent"), QStringLiteral("p@mail.in")));
    ASSERT_TRUE(result.has_value()) << result.error().toString().toStdString();
    // A school-wide notice comes only from the school's administrators: the applicant's is refused, and the
    // sign-up goes through without it.
    EXPECT_TRUE(noticesOfType("role_signup").empty());
    EXPECT_EQ(relay.requestCount(), 0u) << "no school inbox, no administrators: no e-mail and no push";
}

TEST_F(SignupServiceTest, AnExistingEmailIsRefusedWithTheSuffix)
{
    ASSERT_TRUE(admin->createAccount(QStringLiteral("taken@mail.in"), QStringLiteral("secret-pass")).has_value());
    // Calls signupSchool directly, so the refusal comes from that step and not from
    // sendSignupCode, which signUp would run first.
    const auto result = wait(service->signupSchool(schoolRequest(QStringLiteral("taken@mail.in"))));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().toString(),
              QStringLiteral("ServerFailure: An account already exists with this email. Sign in or use another email. "
                             "(Firebase Auth REST typically returns HTTP 400 for this error.)"));
    EXPECT_TRUE(all(QStringLiteral("schools")).empty());
}

// With no mail channel the code waits in the back end's mail folder, where the operator's console finds it;
// the address is taken by the account meanwhile, and a second code replaces the first.
TEST_F(SignupServiceTest, TheCodeStepKeepsTheAccountAndTheConsoleShowsTheCode)
{
    // This first step already creates the account, but no school or user document. Those wait
    // until signupSchool gets a correct code.
    ASSERT_TRUE(wait(service->sendSignupCode(QStringLiteral("Owner@Mail.in"), QStringLiteral("secret-pass"))).has_value());
    EXPECT_TRUE(accountExists(QStringLiteral("owner@mail.in")));
    EXPECT_TRUE(all(QStringLiteral("schools")).empty());
    const QString code = mailedCode(QStringLiteral("owner@mail.in"));
    ASSERT_EQ(code.size(), 6);
    const QString output = console({QStringLiteral("pending-codes")});
    EXPECT_TRUE(output.contains(QStringLiteral("owner@mail.in\t") + code + QLatin1Char('\t'))) << output.toStdString();
    // One code is "1 code", not "1 code(s)".
    EXPECT_TRUE(output.contains(QStringLiteral("\n1 code; "))) << output.toStdString();

    // Without the code nothing is written; a wrong code says so and keeps the account.
    auto request = schoolRequest(QStringLiteral("owner@mail.in"));
    const auto noCode = wait(service->signupSchool(request));
    ASSERT_FALSE(noCode.has_value());
    EXPECT_EQ(noCode.error().message(), auth::SignupService::codeSentMessage(QStringLiteral("owner@mail.in")));
    // Picks a guess that differs from the first code: 000000 normally, or 111111 if the code
    // happens to be 000000.
    request.verificationCode = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    // The code in the folder may have been replaced since the guess was picked. If the new one
    // equals the guess, the attempt would succeed and use up the sign-up, so it is skipped.
    if (request.verificationCode != mailedCode(QStringLiteral("owner@mail.in"))) {
        const auto wrong = wait(service->signupSchool(request));
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(wrong.error().message(), QStringLiteral("That code is not right. Check the latest e-mail and try again."));
    }
    EXPECT_TRUE(accountExists(QStringLiteral("owner@mail.in")));
    EXPECT_TRUE(all(QStringLiteral("users")).empty());
    // Read from the folder again instead of reusing the variable above, which may hold a code that
    // has been replaced.
    request.verificationCode = mailedCode(QStringLiteral("owner@mail.in"));
    const auto done = wait(service->signupSchool(request));
    ASSERT_TRUE(done.has_value()) << done.error().toString().toStdString();
    EXPECT_TRUE(identity->currentUser()->emailVerified);
    EXPECT_EQ(all(QStringLiteral("users")).size(), 1u);
}

TEST_F(SignupServiceTest, InputsAreCheckedBeforeAnythingIsCreated)
{
    auto noAt = schoolRequest(QStringLiteral("owner.mail.in"));
    EXPECT_EQ(wait(service->signupSchool(noAt)).error().message(), QStringLiteral("Valid email is required."));
    auto shortPassword = schoolRequest(QStringLiteral("owner@mail.in"));
    // Five characters, one below the minimum of six. The address is valid, so the password is the
    // sole reason for the refusal.
    shortPassword.password = QStringLiteral("12345");
    EXPECT_EQ(wait(service->signupSchool(shortPassword)).error().message(),
              QStringLiteral("Password must be at least 6 characters."));
    EXPECT_FALSE(accountExists(QStringLiteral("owner@mail.in")));
}

TEST_F(SignupServiceTest, ASlowIdentityServiceTimesOutAndTheLateAccountIsDeleted)
{
    auth::SignupTimeLimits fast;
    // The account step may take 150 ms while the identity double answers after 600 ms, so the
    // limit passes well before the account exists. The other limits keep their defaults.
    fast.account = 150ms;
    useLimits(fast);
    identity->faults().setDelay(600ms);
    // Created before the call so that the line logged for the late account cannot be missed.
    SignupLogCapture log;

    const auto result = wait(service->signupSchool(schoolRequest(QStringLiteral("slow@mail.in"))));
    ASSERT_FALSE(result.has_value());
    // The text names 15s even under this test's 150 ms limit, so the wording does not follow the
    // value in SignupTimeLimits.
    EXPECT_EQ(result.error().message(),
              QStringLiteral("Auth timed out after 15s (POST identitytoolkit signUp). Check network / API key. "
                             "(Firebase Auth REST typically returns HTTP 400 for this error.)"));
    // The account arrives after the limit and is taken back at once.
    identity->faults().setDelay(0ms);
    // Wait for this line before looking for the account. Checked too early, the account would be
    // absent merely because it had not been created yet, and the test would pass without any
    // clean-up having happened.
    ASSERT_TRUE(waitUntil([&] { return log.contains("account created after the time limit"); }, 3000));
    ASSERT_TRUE(waitUntil([&] { return !identity->currentUser().has_value(); }, 3000));
    EXPECT_FALSE(accountExists(QStringLiteral("slow@mail.in")));
    EXPECT_TRUE(all(QStringLiteral("schools")).empty());

    // Back to the default limits, with the delay already at zero. The same address is used again,
    // so success also shows that the late account no longer holds it.
    useLimits({});
    EXPECT_TRUE(signUp(schoolRequest(QStringLiteral("slow@mail.in"))).has_value())
        << "the applicant can try again";
}

TEST_F(SignupServiceTest, AFailureAfterTheTenantExistsMarksItRejectedAndLeavesNoAccount)
{
    // Fails writes under users/ alone, so the school and tenant documents are written first and
    // the sign-up breaks in between. The test's own put calls use the raw store and are not
    // affected.
    faulty->failSet = [](const QString &path) { return path.startsWith(QLatin1String("users/")); };

    const auto result = signUp(schoolRequest(QStringLiteral("half@mail.in")));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), QStringLiteral("unavailable: write failed"));

    const auto schools = all(QStringLiteral("schools"));
    ASSERT_EQ(schools.size(), 1u);
    // The school and tenant documents are kept and marked instead of deleted, so a failed sign-up
    // stays visible as rejected, while the account and the users document are gone.
    EXPECT_EQ(signupText(schools[0].data, "tenantStatus"), QStringLiteral("rejected"));
    EXPECT_EQ(signupText(schools[0].data, "signupFailedReason"), QStringLiteral("phase1_incomplete"));
    EXPECT_EQ(signupText(schools[0].data, "provisionStatus"), QStringLiteral("failed"));
    EXPECT_EQ(schools[0].data["active"], false);
    const auto tenants = all(QStringLiteral("saas_tenants"));
    ASSERT_EQ(tenants.size(), 1u);
    EXPECT_EQ(signupText(tenants[0].data, "status"), QStringLiteral("rejected"));
    EXPECT_FALSE(accountExists(QStringLiteral("half@mail.in")));
    EXPECT_FALSE(identity->currentUser().has_value());
    EXPECT_TRUE(all(QStringLiteral("users")).empty());

    faulty->failSet = {};
    // The retry has the same address but the code GVS2. It shows that the address is free again
    // and says nothing about using GVS a second time.
    EXPECT_TRUE(signUp(schoolRequest(QStringLiteral("half@mail.in"), QStringLiteral("GVS2"))).has_value());
}

TEST_F(SignupServiceTest, ARoleSignupThatFailsHalfWayLeavesNoAccountOrDocuments)
{
    listGreenValley();
    // Breaks the approval document, not the profile, so the sign-up has a users document to take
    // back as well as the account.
    faulty->failSet = [](const QString &path) { return path.startsWith(QLatin1String("user_approvals/")); };
    const auto failed = signUp(roleRequest(QStringLiteral("teacher"), QStringLiteral("t@mail.in")));
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(accountExists(QStringLiteral("t@mail.in")));
    EXPECT_TRUE(all(QStringLiteral("users")).empty()) << "the users document goes with the account";
    EXPECT_FALSE(identity->currentUser().has_value());

    faulty->failSet = {};
    EXPECT_TRUE(signUp(roleRequest(QStringLiteral("teacher"), QStringLiteral("t@mail.in"))).has_value());
}

TEST_F(SignupServiceTest, RoleSignupNeedsAnActiveListedSchool)
{
    // Nothing is listed yet, so the same request first meets no school at all and then, after the
    // put below, a school that is listed but inactive.
    auto missing = roleRequest(QStringLiteral("teacher"), QStringLiteral("t@mail.in"));
    EXPECT_EQ(wait(service->signupSchoolUser(missing)).error().message(), QStringLiteral("School not found."));
    put(QStringLiteral("school_directory/school-gv"), Json {{"active", false}, {"schoolName", "Green Valley"}});
    EXPECT_EQ(wait(service->signupSchoolUser(missing)).error().message(),
              QStringLiteral("School is not active. Choose an approved school."));
    EXPECT_FALSE(accountExists(QStringLiteral("t@mail.in")));
}

TEST_F(SignupServiceTest, OnlyActiveSchoolsWhoseTenantIsLiveAreListedByName)
{
    // The rows differ in one rule or a few: b has no status and counts as live, d is held back by
    // "status" and e by a status that is not recognised, f is inactive, and h has no name to show.
    // In g, " ACTIVE " counts as active despite its spaces and capitals.
    put(QStringLiteral("school_directory/a"), Json {{"active", true}, {"schoolName", "zeta School"}, {"tenantStatus", "active"}});
    put(QStringLiteral("school_directory/b"), Json {{"active", true}, {"name", " Alpha "}, {"schoolCode", " al1 "}, {"city", "Pune"}});
    put(QStringLiteral("school_directory/c"), Json {{"active", true}, {"schoolName", "Suspended"}, {"tenantStatus", "suspended"}});
    put(QStringLiteral("school_directory/d"), Json {{"active", true}, {"schoolName", "Waiting"}, {"status", "pending"}});
    put(QStringLiteral("school_directory/e"), Json {{"active", true}, {"schoolName", "Odd"}, {"tenantStatus", "on hold"}});
    put(QStringLiteral("school_directory/f"), Json {{"active", false}, {"schoolName", "Off"}});
    put(QStringLiteral("school_directory/g"), Json {{"active", true}, {"schoolName", "Beta"}, {"tenantStatus", " ACTIVE "},
                                                    {"branchName", "East"}, {"district", "Thane"}, {"tenantId", "t-g"}});
    put(QStringLiteral("school_directory/h"), Json {{"active", true}, {"tenantStatus", "active"}});

    const auto listed = wait(service->listActiveSchools());
    ASSERT_TRUE(listed.has_value());
    // Ordered by name, not by id: b, g, a. The fallbacks show here too: "name" stands in for
    // schoolName in b, "district" for city in g, and a missing branch becomes "HQ". The code " al1
    // " is trimmed but keeps its case.
    const std::vector<auth::SignupSchoolEntry> expected {
        {QStringLiteral("b"), QStringLiteral("Alpha"), QStringLiteral("al1"), QStringLiteral("HQ"), QStringLiteral("Pune"), {}},
        {QStringLiteral("g"), QStringLiteral("Beta"), {}, QStringLiteral("East"), QStringLiteral("Thane"), QStringLiteral("t-g")},
        {QStringLiteral("a"), QStringLiteral("zeta School"), {}, QStringLiteral("HQ"), {}, {}},
    };
    EXPECT_EQ(*listed, expected);

    // An unreachable store must give an error, not an empty list, which would look as if no school
    // were approved.
    faulty->setUnreachable(true);
    const auto failed = wait(service->listActiveSchools());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().startsWith(QStringLiteral("Bad state: Failed to load approved schools: unavailable")))
        << failed.error().message().toStdString();
}

TEST(SignupNotification, InboxAndEmailTexts)
{
    EXPECT_EQ(auth::SignupNotification::resolveSchoolInbox(Json {{"primaryEmail", "  Office@School.IN "}}),
              QStringLiteral("office@school.in"));
    // "none" has no @ and is passed over for the next field, adminEmail. When no field holds a
    // usable address, as in the case below, the result is empty.
    EXPECT_EQ(auth::SignupNotification::resolveSchoolInbox(Json {{"primaryEmail", "none"}, {"adminEmail", "a@b.in"}}),
              QStringLiteral("a@b.in"));
    EXPECT_EQ(auth::SignupNotification::resolveSchoolInbox(Json {{"email", "office.school.in"}}), QString());

    const auto role = auth::SignupNotification::roleSignupEmail(QStringLiteral(" "), QStringLiteral("x@y.in"),
                                                                QStringLiteral("Ravi\r\nBcc: all"), std::nullopt,
                                                                QStringLiteral("GVS"), QStringLiteral("s1"),
                                                                QStringLiteral("Green Valley"));
    // The carriage return and the line feed each become a space, hence the two spaces before
    // "Bcc". A name therefore cannot end the subject line and start a header of its own.
    EXPECT_EQ(role.subject, QStringLiteral("New user signup — Ravi  Bcc: all (Green Valley)"));
    EXPECT_TRUE(role.html.contains(QStringLiteral("<td>—</td>"))) << "a missing mobile shows a dash";
    // The two bodies treat a missing mobile differently: the HTML table keeps the row with a dash,
    // and the plain text drops the line.
    EXPECT_FALSE(role.text.contains(QStringLiteral("Mobile:")));
    EXPECT_TRUE(role.text.startsWith(QStringLiteral("A new user signed up for Green Valley.\n\nName: Ravi")));

    const auto school = auth::SignupNotification::schoolSignupEmail(QStringLiteral("98"), QStringLiteral("o@s.in"),
                                                                    QStringLiteral("Owner"), QStringLiteral("GVS"),
                                                                    QStringLiteral("s1"), QStringLiteral("GV"), QString());
    // The empty last argument is the tenant id, and its line is left out instead of being printed
    // with no value.
    EXPECT_FALSE(school.text.contains(QStringLiteral("Tenant ID")));
    EXPECT_TRUE(school.text.contains(QStringLiteral("\nMobile: 98\n")));
}
