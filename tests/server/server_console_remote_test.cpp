// The back-end console through a shared back-end server: the operator's tenancy commands under the
// server's access rules, the operator's password kept out of sight, and what cannot run there refused.
#include "server/server_test_support.h"

#include "backend_console/backend_console.h"

using namespace veltra;
using namespace veltra::platform;
using veltra::test::ServerTest;

namespace {

// The same text creates the account, answers the prompt, fills the environment variable and is
// then searched for in the printed output. It has to stay distinctive: a value that also occurs in
// ordinary console text would fail the checks that it is never shown.
constexpr char kOperatorPassword[] = "operator-secret-7";

// Runs the console inside the test process against the fixture's server, then reads the result
// back through admin and stored rather than through the console, so what it prints and what was
// written are checked separately.
class ServerConsole : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // GTEST_SKIP in the base class only returns from the base SetUp, so the skip has to be
        // asked for here before admin is used.
        if (IsSkipped()) {
            return;
        }
        auto created = admin->createAccount(QStringLiteral("op@veltra.in"), QString::fromLatin1(kOperatorPassword));
        ASSERT_TRUE(created.has_value());
        // The profile sits under the new account's uid, which ties the sign-in to the superadmin
        // role. An account with another role is turned away in
        // OnlyTheOperatorWithTheRightPasswordGetsIn.
        put(QStringLiteral("users/") + created->user.uid,
            Json {{"email", "op@veltra.in"}, {"role", "superadmin"}, {"approved", true}, {"approvalStatus", "approved"}});
    }

    void TearDown() override
    {
        // The environment belongs to the whole process, and a failed ASSERT leaves a test early.
        // Clearing both variables here keeps one test's operator from answering for the next,
        // which may expect a prompt or a missing e-mail.
        qunsetenv("VELTRA_OPERATOR_PASSWORD");
        qunsetenv("VELTRA_OPERATOR_EMAIL");
        ServerTest::TearDown();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    // Runs the console with `input` as its standard input; `outText`/`errText` keep what it printed.
    int console(QStringList arguments, QString input = {})
    {
        // Emptied first so that each run's checks see only that run's output; an absence check
        // would otherwise trip over text from an earlier command.
        outText.clear();
        errText.clear();
        // The stream reads from the by-value parameter, which lives until the call returns. With
        // the default empty input a prompt meets the end of the text at once instead of waiting on
        // a terminal.
        QTextStream in(&input);
        QTextStream out(&outText);
        QTextStream err(&errText);
        // The exit codes the tests rely on: 0 for a command carried out, 1 when the sign-in or the
        // command itself fails, 2 when the arguments or a missing operator password stop the run.
        return tools::runBackendConsole(arguments, in, out, err);
    }

    QStringList remote(QStringList command, const QString &operatorEmail = QStringLiteral("op@veltra.in"))
    {
        return QStringList {QStringLiteral("--backend"), url(), QStringLiteral("--operator-email"), operatorEmail}
            + command;
    }

    QString outText;
    QString errText;
};

} // namespace

// The steps build on each other: the school and code made by the first command are what the second
// create-school collides with, what directory-add finds by code and what dump lists.
TEST_F(ServerConsole, TheOperatorCreatesAndListsASchoolThroughTheServer)
{
    // The operator's password from the prompt (the first line), the administrator's from the next.
    const int code = console(remote({QStringLiteral("create-school"), QStringLiteral("--code"), QStringLiteral("GVS"),
                                     QStringLiteral("--name"), QStringLiteral("Green Valley School"),
                                     QStringLiteral("--admin-email"), QStringLiteral("head@gvs.in"),
                                     QStringLiteral("--password-stdin")}),
                             QStringLiteral("head-secret-22\n%1\n").arg(QLatin1String(kOperatorPassword)));
    ASSERT_EQ(code, 0) << errText.toStdString();
    // The prompt is looked for on the error stream, apart from the command's results; the
    // passwords must appear on neither stream.
    EXPECT_TRUE(errText.contains(QStringLiteral("Operator password for op@veltra.in")));
    EXPECT_FALSE((outText + errText).contains(QLatin1String(kOperatorPassword)));
    EXPECT_FALSE((outText + errText).contains(QStringLiteral("head-secret-22")));

    // Written by the server: the school, its tenant, the claimed code and the administrator's profile.
    const auto head = admin->accountByEmail(QStringLiteral("head@gvs.in"));
    ASSERT_TRUE(head.has_value());
    const auto profile = stored(QStringLiteral("users/") + head->user.uid);
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ((*profile)["role"], "schooladmin");
    EXPECT_EQ((*profile)["mustChangePassword"], true);
    // The school's id is taken from the administrator's profile, then followed to the school and
    // to the claimed code, so the three documents are shown to agree on one id.
    const std::string schoolId = (*profile)["schoolId"].get<std::string>();
    ASSERT_TRUE(stored(QStringLiteral("schools/") + QString::fromStdString(schoolId)).has_value());
    ASSERT_TRUE(stored(QStringLiteral("school_codes/GVS")).has_value());
    EXPECT_EQ((*stored(QStringLiteral("school_codes/GVS")))["schoolId"], schoolId);
    auto headDesktop = desktop();
    // mustChangePassword marks the profile but does not block the sign-in itself: the password
    // given to the console works.
    EXPECT_TRUE(wait(headDesktop.identity->signInWithEmailAndPassword(QStringLiteral("head@gvs.in"),
                                                                       QStringLiteral("head-secret-22")))
                    .has_value());

    // The same code again is refused by the register, and the account made for it taken back.
    qputenv("VELTRA_OPERATOR_PASSWORD", kOperatorPassword);
    // The password variable set just above stays until TearDown, so this run and the next two pass
    // no standard input.
    EXPECT_EQ(console(remote({QStringLiteral("create-school"), QStringLiteral("--code"), QStringLiteral("GVS"),
                              QStringLiteral("--name"), QStringLiteral("Other"), QStringLiteral("--admin-email"),
                              QStringLiteral("other@gvs.in")})),
              1);
    // Exit code 1 would also follow a failed sign-in; the text pins the failure to the code
    // already being taken.
    EXPECT_TRUE(errText.contains(QStringLiteral("already-exists"))) << errText.toStdString();

    // The directory entry and the dump, through the server too.
    ASSERT_EQ(console(remote({QStringLiteral("directory-add"), QStringLiteral("--code"), QStringLiteral("GVS"),
                              QStringLiteral("--name"), QStringLiteral("Green Valley School")})),
              0)
        << errText.toStdString();
    // Only the code was given, so the printed id shows that GVS was resolved to the school created
    // earlier. The directory document is keyed by that id, not by the code.
    EXPECT_TRUE(outText.contains(QStringLiteral("schoolId=") + QString::fromStdString(schoolId)));
    ASSERT_TRUE(stored(QStringLiteral("school_directory/") + QString::fromStdString(schoolId)).has_value());
    ASSERT_EQ(console(remote({QStringLiteral("dump"), QStringLiteral("schools")})), 0) << errText.toStdString();
    // Two create-school runs but one document: the refused one left no school behind.
    EXPECT_TRUE(outText.contains(QStringLiteral("schools: 1 document")));
    EXPECT_TRUE(outText.contains(QStringLiteral("Green Valley School")));
}

TEST_F(ServerConsole, TheOperatorDisablesAndEnablesAnAccountWhoseDesktopIsRefusedAtOnce)
{
    account(QStringLiteral("t@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    // A profile whose "email" a school administrator wrote: the console finds the account whose identity
    // proved the address, never a profile by its text.
    put(QStringLiteral("users/0-claims-the-address"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"email", "t@s1.in"}});
    put(QStringLiteral("students/st1"), Json {{"schoolId", "S1"}, {"name", "Asha"}});
    // Signed in before the account is disabled, so the refused read further down is made by a
    // session that was already open.
    auto teacher = desktop(QStringLiteral("t@s1.in"));
    qputenv("VELTRA_OPERATOR_PASSWORD", kOperatorPassword);
    // Takes the place of --operator-email in the commands below. The capitals differ from the
    // address the account was created with, so the operator must be found whatever the letter
    // case.
    qputenv("VELTRA_OPERATOR_EMAIL", "OP@veltra.in");

    ASSERT_EQ(console({QStringLiteral("--backend"), url(), QStringLiteral("disable"), QStringLiteral("--email"),
                       QStringLiteral("t@s1.in")}),
              0)
        << errText.toStdString();
    EXPECT_TRUE(outText.contains(QStringLiteral("Disabled t@s1.in")));
    // Read from the account itself, since the printed line alone would not prove the change.
    EXPECT_TRUE(admin->accountByEmail(QStringLiteral("t@s1.in"))->user.disabled);
    const auto refused = wait(teacher.store->get(QStringLiteral("students/st1")));
    EXPECT_FALSE(refused.has_value());

    ASSERT_EQ(console({QStringLiteral("--backend"), url(), QStringLiteral("enable"), QStringLiteral("--email"),
                       QStringLiteral("t@s1.in")}),
              0)
        << errText.toStdString();
    EXPECT_FALSE(admin->accountByEmail(QStringLiteral("t@s1.in"))->user.disabled);

    // No account has proved that e-mail: named, nothing changed.
    EXPECT_EQ(console({QStringLiteral("--backend"), url(), QStringLiteral("disable"), QStringLiteral("--email"),
                       QStringLiteral("nobody@s1.in")}),
              1);
    EXPECT_TRUE(errText.contains(QStringLiteral("user-not-found"))) << errText.toStdString();
}

TEST_F(ServerConsole, OnlyTheOperatorWithTheRightPasswordGetsIn)
{
    account(QStringLiteral("a@s1.in"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    // The password is both what the console is given and what must not turn up in its output.
    struct Case
    {
        const char *email;
        const char *password;
        const char *expected;
    };
    // One case has the right account with a wrong password, the other a valid sign-in whose role
    // is only schooladmin; the expected texts tell the two refusals apart.
    const Case cases[] = {
        {"op@veltra.in", "wrong-password-1", "failed"},
        {"a@s1.in", ServerTest::kPassword, "not the operator's super administrator account"},
    };
    for (const Case &c : cases) {
        qputenv("VELTRA_OPERATOR_PASSWORD", c.password);
        EXPECT_EQ(console(remote({QStringLiteral("dump"), QStringLiteral("schools")}, QString::fromLatin1(c.email))), 1)
            << c.email;
        EXPECT_TRUE(errText.contains(QLatin1String(c.expected))) << errText.toStdString();
        EXPECT_FALSE((outText + errText).contains(QLatin1String(c.password))) << c.email;
        // A successful dump prints "schools: " before its count, so its absence shows that nothing
        // was listed.
        EXPECT_FALSE(outText.contains(QStringLiteral("schools: ")));
    }
    // An empty prompt answer signs nobody in.
    qunsetenv("VELTRA_OPERATOR_PASSWORD");
    EXPECT_EQ(console(remote({QStringLiteral("dump"), QStringLiteral("schools")}), QStringLiteral("\n")), 2);
    EXPECT_TRUE(errText.contains(QStringLiteral("no operator password")));
}

TEST_F(ServerConsole, WhatCannotRunThroughTheServerIsRefusedBeforeAnythingIsAsked)
{
    // With a password at hand, a missing one cannot be the reason a run below ends with 2.
    qputenv("VELTRA_OPERATOR_PASSWORD", kOperatorPassword);
    struct Case
    {
        QStringList arguments;
        const char *expected;
    };
    const QString server = url();
    // Four commands that do not run through a server, then a missing operator e-mail, two
    // unacceptable addresses and two option conflicts. The addresses on port 1 need no listener,
    // because the refusal comes from the arguments alone. The missing e-mail case needs
    // VELTRA_OPERATOR_EMAIL unset, which TearDown sees to.
    const std::vector<Case> cases = {
        {{QStringLiteral("--backend"), server, QStringLiteral("--operator-email"), QStringLiteral("op@veltra.in"),
          QStringLiteral("create-superadmin"), QStringLiteral("--email"), QStringLiteral("x@veltra.in")},
         "create-superadmin does not run through --backend: run it on the server machine"},
        {{QStringLiteral("--backend"), server, QStringLiteral("--operator-email"), QStringLiteral("op@veltra.in"),
          QStringLiteral("list-accounts")},
         "list-accounts does not run through --backend"},
        {{QStringLiteral("--backend"), server, QStringLiteral("--operator-email"), QStringLiteral("op@veltra.in"),
          QStringLiteral("reset-password"), QStringLiteral("--email"), QStringLiteral("x@veltra.in")},
         "reset-password does not run through --backend"},
        {{QStringLiteral("--backend"), server, QStringLiteral("--operator-email"), QStringLiteral("op@veltra.in"),
          QStringLiteral("rebuild-ledger-balances"), QStringLiteral("--school-id"), QStringLiteral("S1")},
         "rebuild-ledger-balances does not run through --backend"},
        {{QStringLiteral("--backend"), server, QStringLiteral("dump"), QStringLiteral("schools")},
         "--backend needs the operator's e-mail"},
        {{QStringLiteral("--backend"), QStringLiteral("ftp://127.0.0.1:1"), QStringLiteral("--operator-email"),
          QStringLiteral("op@veltra.in"), QStringLiteral("dump"), QStringLiteral("schools")},
         "--backend takes the server's http:// or https:// address"},
        {{QStringLiteral("--backend"), QStringLiteral("http://op:pw@127.0.0.1:1"), QStringLiteral("--operator-email"),
          QStringLiteral("op@veltra.in"), QStringLiteral("dump"), QStringLiteral("schools")},
         "--backend must not carry credentials"},
        {{QStringLiteral("--backend"), server, QStringLiteral("--database"), QStringLiteral("x.sqlite"),
          QStringLiteral("--operator-email"), QStringLiteral("op@veltra.in"), QStringLiteral("dump"),
          QStringLiteral("schools")},
         "--database and --backend exclude each other"},
        {{QStringLiteral("--operator-email"), QStringLiteral("op@veltra.in"), QStringLiteral("dump"),
          QStringLiteral("schools")},
         "--operator-email goes with --backend"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(console(c.arguments), 2) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(errText.contains(QLatin1String(c.expected))) << errText.toStdString();
        EXPECT_FALSE(errText.contains(QStringLiteral("Operator password"))) << "nothing is asked when refused";
    }
    // The create-superadmin case named this address, so an account here would mean the command ran
    // despite its refusal.
    EXPECT_FALSE(admin->accountByEmail(QStringLiteral("x@veltra.in")).has_value());
}

// The command refused through --backend above runs here with --database instead, with no operator
// options.
TEST_F(ServerConsole, LedgerRebuildsOnTheServerMachineWorkOnTheServersDatabase)
{
    // A count that no entry backs, in the server's database.
    put(QStringLiteral("fin_account_balances/S1_entries"), Json {{"kind", "entries"}, {"schoolId", "S1"}, {"entries", 3}});
    qputenv("VELTRA_SERVER_DATABASE", conninfo.toUtf8());
    const int code = console({QStringLiteral("--database"), folder.filePath(QStringLiteral("server/accounts.sqlite")),
                              QStringLiteral("rebuild-ledger-balances"), QStringLiteral("--school-id"),
                              QStringLiteral("S1")});
    // Unset before the first ASSERT, because TearDown does not clear this variable and an early
    // return would leave it to later tests.
    qunsetenv("VELTRA_SERVER_DATABASE");
    ASSERT_EQ(code, 0) << errText.toStdString();
    EXPECT_TRUE(outText.contains(QStringLiteral("Ledger balances of S1: 0 entries"))) << outText.toStdString();
    const auto count = stored(QStringLiteral("fin_account_balances/S1_entries"));
    // The seeded count was 3 with no entries behind it, so the rebuild must arrive at 0. A removed
    // document and one holding 0 both pass, and the count is only read when the document exists.
    EXPECT_TRUE(!count || (*count)["entries"] == 0) << (count ? count->dump() : std::string());
}
