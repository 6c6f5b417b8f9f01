/*
 * Tests the two plain functions that fee screens take their defaults from, with no store, clock or
 * fixture behind them. One turns a sign-in state and an optional effective school into the fee
 * actor, and the other picks an academic year from a list and a given day.
 */
#include "core/session/auth_state.h"
#include "features/fees/presentation/fee_providers.h"
#include "features/structure/domain/structure_records.h"

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::fees;

TEST(FeeProviders, TheActorCarriesTheFeeRightsOfTheRoleInTheEffectiveSchool)
{
    // Without a signed-in user there is no actor, even when a school is given.
    EXPECT_FALSE(resolveFeeActor(auth::AuthState::unauthenticated(), QStringLiteral("s1")).has_value());
    struct Case
    {
        auth::UserRole role;
        std::optional<QString> effective;
        const char *roleName;
        const char *school;
        bool collect;
        bool manage;
    };
    // A missing effective school falls back to the user's own, while a given one wins: the
    // superAdmin belongs to "own" but acts in "previewed".
    const std::vector<Case> cases {
        {auth::UserRole::accountant, std::nullopt, "accountant", "own", true, true},
        {auth::UserRole::schoolAdmin, QStringLiteral("own"), "schoolAdmin", "own", true, true},
        {auth::UserRole::superAdmin, QStringLiteral("previewed"), "superAdmin", "previewed", true, true},
        {auth::UserRole::teacher, std::nullopt, "teacher", "own", false, false},
        {auth::UserRole::parent, std::nullopt, "parent", "own", false, false},
        {auth::UserRole::student, std::nullopt, "student", "own", false, false},
    };
    for (const auto &c : cases) {
        auth::AppUser user;
        user.uid = QStringLiteral("u1");
        user.role = c.role;
        user.schoolId = QStringLiteral("own");
        const auto actor = resolveFeeActor(auth::AuthState::authenticated(user), c.effective);
        ASSERT_TRUE(actor.has_value()) << c.roleName;
        EXPECT_EQ(actor->role, c.roleName);
        EXPECT_EQ(actor->schoolId, c.school) << c.roleName;
        EXPECT_EQ(actor->canCollect, c.collect) << c.roleName;
        EXPECT_EQ(actor->canManage, c.manage) << c.roleName;
    }
}

TEST(FeeProviders, TheDefaultYearIsTheSchoolsActiveOne)
{
    const auto year = [](const char *name, bool active) {
        structure::AcademicYear y;
        y.name = QString::fromLatin1(name);
        y.active = active;
        return y;
    };
    // This day lies in 2026-2027 by name, so the first check shows that the active flag outranks
    // the date.
    const QDate today(2026, 12, 15);
    EXPECT_EQ(feeDefaultAcademicYear({year("2026-2027", false), year("2025-2026", true)}, today), QStringLiteral("2025-2026"));
    EXPECT_EQ(feeDefaultAcademicYear({year("2026-2027", false), year("2025-2026", false)}, today), QStringLiteral("2026-2027"));
    // With no years at all the result is empty, not a year worked out from the day.
    EXPECT_TRUE(feeDefaultAcademicYear({}, today).isEmpty());
}
