// The operator's lifecycle actions through the shared server, against a second, hostile account on another
// desktop (the same scenarios as the embedded back end's).
#include "server/server_test_support.h"

#include "saas/lifecycle_hostile_scenarios.h"

using namespace veltra;

namespace veltra::test {
namespace {

// The fixture gives each scenario two signed-in desktops of one server, the operator's and the
// stranger's. The tests only hand backend() to a shared scenario, which makes the checks.
class ServerTenancy : public ServerTest
{
protected:
    // Both profiles are written before either desktop signs in; only the operator's carries
    // "approved". The two lambdas go through put and stored, past both desktops, and a missing
    // document reads as null Json.
    LifecycleBackend backend()
    {
        const QString operatorUid = account(QStringLiteral("ops@veltra.in"), Json {{"role", "superadmin"}, {"approved", true}});
        const QString hostileUid = account(QStringLiteral("stranger@mail.in"), Json {{"role", "receptionist"}});
        operatorDesktop = desktop(QStringLiteral("ops@veltra.in"));
        hostileDesktop = desktop(QStringLiteral("stranger@mail.in"));
        return {operatorDesktop.store,
                operatorUid,
                hostileDesktop.store,
                hostileUid,
                [this](const QString &path, const Json &value) { put(path, value); },
                [this](const QString &path) { return stored(path).value_or(Json()); }};
    }

    // Members, not locals of backend(): the token source holds its identity weakly, so a store
    // outliving its Desktop could send requests without a token.
    Desktop operatorDesktop;
    Desktop hostileDesktop;
};

TEST_F(ServerTenancy, AHostileApplicantIsNotApprovedByAReactivation)
{
    lifecycle_scenarios::hostileApplicantIsNotApprovedByReactivation(backend());
}

TEST_F(ServerTenancy, AStrangersTenantLeavesTheSchoolItNamesAlone)
{
    lifecycle_scenarios::strangersTenantLeavesTheSchoolAlone(backend());
}

TEST_F(ServerTenancy, TheOperatorFreesOnlyCodeClaimsWithoutASchool)
{
    lifecycle_scenarios::operatorFreesOnlyOrphanCodeClaims(backend());
}

} // namespace
} // namespace veltra::test
