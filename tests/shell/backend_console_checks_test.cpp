// The back-end console checks every field before it writes anything, names every problem at once below a
// short usage line, keeps names and codes within their limits, shows times in local time to the second and
// generates passwords that read unambiguously.
#include "support/console_run.h"
#include "support/test_env.h"
#include "veltra/platform/identity_admin.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

namespace veltra::test {

// Five of the fields are bad and one run must name all five, in the order the command takes them.
// The refusal goes to standard error with exit code 2, and standard output stays empty.
TEST(BackendConsoleChecksTest, NamesEveryProblemAtOnceBelowAShortUsageLine)
{
    ScopedApplicationFolder home;
    // Each value breaks one limit: a code of 1 character against a minimum of 2, a name of 5000
    // against 100, an address without an at sign, a first name of 51 against 50 and a password of
    // 5 against 8.
    const auto refused = runConsole(
        {QStringLiteral("create-school"), QStringLiteral("--code"), QStringLiteral("x"), QStringLiteral("--name"),
         QString(5000, QLatin1Char('n')), QStringLiteral("--admin-email"), QStringLiteral("principal.example.org"),
         QStringLiteral("--admin-first-name"), QString(51, QLatin1Char('f')), QStringLiteral("--password-stdin")},
        QStringLiteral("short\n"));
    EXPECT_EQ(refused.code, 2);
    // The whole error output is compared line by line, so an added, lost or reordered message
    // fails the test. The usage line is that of create-school alone, not the general one.
    const QStringList expected = {
        QStringLiteral("usage: veltra_backend_console [--database FILE] create-school --code C --name N --admin-email E "
                       "[--admin-first-name F] [--admin-last-name L] [--unlisted] [--password-stdin]"),
        QStringLiteral("error: --code takes 2 to 32 letters, digits, '-' or '_'"),
        QStringLiteral("error: --name takes at most 100 characters (5000 given)"),
        QStringLiteral("error: --admin-email \"principal.example.org\" is not an e-mail address"),
        QStringLiteral("error: --admin-first-name takes at most 50 characters (51 given)"),
        QStringLiteral("error: password (standard input): Password should be at least 8 characters."),
        QStringLiteral("(veltra_backend_console --help lists every command and limit)"),
    };
    EXPECT_EQ(refused.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected) << refused.err.toStdString();
    EXPECT_TRUE(refused.out.isEmpty());
    // Nothing was written: no account, no school.
    EXPECT_TRUE(runConsole({QStringLiteral("list-accounts")}).out.startsWith(QLatin1String("0 accounts")));
    EXPECT_TRUE(runConsole({QStringLiteral("dump"), QStringLiteral("schools")}).out.contains(QLatin1String("schools: 0 documents")));

    // Usage problems and field problems together; an unknown command stands alone.
    const auto mixed = runConsole({QStringLiteral("create-superadmin"), QStringLiteral("--nmae"), QStringLiteral("x"),
                                      QStringLiteral("--city"), QStringLiteral("Pune")});
    EXPECT_EQ(mixed.code, 2);
    // mid(1, 3) skips the usage line and takes the next three, so the closing hint about --help is
    // not compared here.
    EXPECT_EQ(mixed.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1, 3),
              (QStringList {QStringLiteral("error: unknown option --nmae"),
                            QStringLiteral("error: create-superadmin does not take --city"),
                            QStringLiteral("error: create-superadmin --email is required")}))
        << mixed.err.toStdString();
    const auto unknown = runConsole({QStringLiteral("frobnicate")});
    EXPECT_EQ(unknown.code, 2);
    // The command is unknown, so the usage line is the general one, with COMMAND in place of a
    // command's own options.
    EXPECT_TRUE(unknown.err.startsWith(QLatin1String("usage: veltra_backend_console [--database FILE] COMMAND [OPTIONS]\n"
                                                     "error: unknown command frobnicate\n")))
        << unknown.err.toStdString();
}

TEST(BackendConsoleChecksTest, NamesAndCodesKeepToTheirLimits)
{
    ScopedApplicationFolder home;
    struct Case
    {
        const char *option;
        QString value;
        bool accepted;
    };
    // The limits are tested on both sides of the edge, such as 32 and 33 for a code. The two
    // e-mail rows add the 10 characters of "@school.in": 243 + 10 = 253 is accepted and 245 + 10 =
    // 255 is refused.
    const Case cases[] = {
        {"--code", QString(2, QLatin1Char('A')), true},
        {"--code", QString(32, QLatin1Char('B')), true},
        {"--code", QString(33, QLatin1Char('C')), false},
        {"--code", QStringLiteral("D"), false},
        {"--code", QStringLiteral("GV S"), false},
        {"--name", QString(100, QLatin1Char('n')), true},
        {"--name", QString(101, QLatin1Char('n')), false},
        {"--name", QStringLiteral("Green\nValley"), false},
        {"--city", QString(100, QLatin1Char('c')), true},
        {"--city", QString(101, QLatin1Char('c')), false},
        {"--school-id", QString(64, QLatin1Char('s')), true},
        {"--school-id", QString(65, QLatin1Char('s')), false},
        {"--school-id", QStringLiteral("a/b"), false},
        // A school id has the strict form: letters, digits and '-', never a reserved word.
        {"--school-id", QStringLiteral("GV01-north"), true},
        {"--school-id", QStringLiteral("gv_01"), false},
        {"--school-id", QStringLiteral("GV.01"), false},
        {"--school-id", QStringLiteral("teacher"), false},
        {"--school-id", QStringLiteral("all"), false},
        {"--email", QString(243, QLatin1Char('e')) + QStringLiteral("@school.in"), true},
        {"--email", QString(245, QLatin1Char('e')) + QStringLiteral("@school.in"), false},
    };
    int listed = 0;
    for (const Case &c : cases) {
        // These arguments are accepted as they stand, so a refusal in the loop comes from the one
        // value under test.
        QStringList arguments = {QStringLiteral("directory-add"), QStringLiteral("--code"), QStringLiteral("GVS"),
                                 QStringLiteral("--name"), QStringLiteral("Green Valley School")};
        // An option already in the list gets its value replaced, since a second --code or --name
        // would test repetition instead. "--code" is found at index 1, so index 2 is overwritten;
        // "--city" is not found and is appended with its value.
        const int at = arguments.indexOf(QString::fromLatin1(c.option));
        if (at >= 0) {
            arguments[at + 1] = c.value;
        } else {
            arguments << QString::fromLatin1(c.option) << c.value;
        }
        const auto answer = runConsole(arguments);
        EXPECT_EQ(answer.code, c.accepted ? 0 : 2) << c.option << " of " << c.value.size() << ": " << answer.err.toStdString();
        listed += answer.code == 0 ? 1 : 0;
    }
    const auto directory = runConsole({QStringLiteral("dump"), QStringLiteral("school_directory")});
    // Each accepted entry was written (no school has these codes: each got an id of its own), no refused one.
    EXPECT_EQ(listed, 7);
    EXPECT_TRUE(directory.out.endsWith(QLatin1String("school_directory: 7 documents\n"))) << directory.out.toStdString();
}

TEST(BackendConsoleChecksTest, GeneratedPasswordsAreLettersAndDigitsThatCannotBeMisread)
{
    // The classes leave out I, O, l, 0 and 1, which leaves 24 capitals, 25 small letters and 8
    // digits: 57 characters for each of the 20 places.
    static const QRegularExpression readable(QStringLiteral("^[A-HJ-NP-Za-km-z2-9]{20}$"));
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString password = tools::generatedConsolePassword();
        ASSERT_TRUE(readable.match(password).hasMatch()) << password.toStdString();
        seen.insert(password);
    }
    // With 57 choices in each of 20 places a repeat among 2000 is practically impossible, so a
    // smaller set means the generator repeats itself.
    EXPECT_EQ(seen.size(), 2000);
}

TEST(BackendConsoleChecksTest, AccountTimesAreLocalToTheSecond)
{
    ScopedApplicationFolder home;
    // Kolkata is 5 hours 30 minutes ahead of UTC. A time printed in UTC would be 19800 seconds
    // off, far beyond the 120 allowed below, whatever zone the machine itself uses.
    const ScopedTimeZone zone("Asia/Kolkata");
    platform::IdentityAdmin admin({}, platform::PasswordHashing::cheapest());
    ASSERT_TRUE(admin.createAccount(QStringLiteral("clerk@school.in"), QStringLiteral("clerk-pass-1")).has_value());
    const QDateTime before = QDateTime::currentDateTime();
    const auto listed = runConsole({QStringLiteral("list-accounts")});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    // The account has never signed in, so its last sign-in is shown as a dash.
    const auto match = QRegularExpression(QStringLiteral("\\tcreated=(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\tlastSignIn=-\\n"))
                           .match(listed.out);
    ASSERT_TRUE(match.hasMatch()) << listed.out.toStdString();
    // The text names no zone, so it is read as local time, in the zone set above.
    const QDateTime created = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(created.isValid());
    // The printed time has lost its fraction of a second and the account was made before the clock
    // was read, so the two differ slightly; the tolerance also covers a slow machine.
    EXPECT_LE(std::abs(created.secsTo(before)), 120) << match.captured(1).toStdString();
    EXPECT_TRUE(listed.out.endsWith(QLatin1String("1 account; times are local\n")));
}

} // namespace veltra::test
