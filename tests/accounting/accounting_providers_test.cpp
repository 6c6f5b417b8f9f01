#include "features/accounting/presentation/accounting_providers.h"
#include "core/session/auth_state.h"

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::accounting;

TEST(AccountingProviders, TheActorCarriesTheLedgerRightsOfTheRoleInTheEffectiveSchool)
{
    EXPECT_FALSE(resolveAccountingActor(auth::AuthState::unauthenticated(), QStringLiteral("s1")).has_value());
    struct Case
    {
        auth::UserRole role;
        std::optional<QString> effective;
        const char *roleName;
        const char *school;
        bool view;
        bool manage;
    };
    const std::vector<Case> cases {
        {auth::UserRole::accountant, std::nullopt, "accountant", "own", true, true},
        {auth::UserRole::schoolAdmin, QStringLiteral("own"), "schoolAdmin", "own", true, true},
        {auth::UserRole::superAdmin, QStringLiteral("previewed"), "superAdmin", "previewed", true, true},
        {auth::UserRole::parent, std::nullopt, "parent", "own", false, false},
        {auth::UserRole::student, std::nullopt, "student", "own", false, false},
        {auth::UserRole::hrManager, std::nullopt, "hrManager", "own", false, false},
    };
    for (const auto &c : cases) {
        auth::AppUser user;
        user.uid = QStringLiteral("u1");
        user.role = c.role;
        user.schoolId = QStringLiteral("own");
        const auto actor = resolveAccountingActor(auth::AuthState::authenticated(user), c.effective);
        ASSERT_TRUE(actor.has_value()) << c.roleName;
        EXPECT_EQ(actor->uid, "u1");
        EXPECT_EQ(actor->role, c.roleName);
        EXPECT_EQ(actor->schoolId, c.school) << c.roleName;
        EXPECT_EQ(actor->canView, c.view) << c.roleName;
        EXPECT_EQ(actor->canManage, c.manage) << c.roleName;
    }
}
