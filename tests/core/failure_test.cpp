/*
 * Checks the text a failure turns into and that its kind can still be asked for inside a Result.
 * In both tests the specific kinds are held as plain Failure values, so the type name must travel
 * with the value.
 */
#include "veltra/foundation/failure.h"

#include <gtest/gtest.h>

using namespace veltra;

TEST(Failure, TextFormIsTypeNameAndMessage)
{
    const struct {
        Failure failure;
        const char *text;
    } cases[] = {
        {NotFoundFailure(QStringLiteral("Queue item not found")), "NotFoundFailure: Queue item not found"},
        {ServerFailure(QStringLiteral("Network unavailable.")), "ServerFailure: Network unavailable."},
        {UnknownFailure(QStringLiteral("User not found.")), "UnknownFailure: User not found."},
        {GenericFailure(QStringLiteral("Student not found")), "GenericFailure: Student not found"},
        {InvalidCredentialsFailure(), "InvalidCredentialsFailure: Invalid email or password. Please try again."},
        {UserDisabledFailure(),
         "UserDisabledFailure: This account has been disabled. Contact your administrator."},
    };
    // The last two table entries are built without arguments, so their expected texts pin the
    // default messages.
    for (const auto &c : cases) {
        EXPECT_EQ(c.failure.toString().toStdString(), c.text);
    }
}

TEST(Failure, KeepsItsKindInsideAResult)
{
    Result<int> result = fail(NotFoundFailure(QStringLiteral("Transaction not found")));
    // Stops the test when a value is held, because the lines below read error().
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<NotFoundFailure>());
    EXPECT_FALSE(result.error().is<ServerFailure>());
    EXPECT_EQ(result.error().message(), QStringLiteral("Transaction not found"));
}
