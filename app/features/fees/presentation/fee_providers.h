#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_provider.h"
#include "features/fees/domain/fee_repository.h"

#include <memory>
#include <optional>
#include <vector>

namespace veltra::auth {
class AuthState;
}
namespace veltra::structure {
struct AcademicYear;
}

namespace veltra::fees {

class FeeCollectionService;

// The fee desk's user: id, role name ("accountant"), the effective school (else the user's own, else
// empty) and the fee permissions of the role; none when nobody is signed in.
std::optional<FeeActor> resolveFeeActor(const auth::AuthState &state, const std::optional<QString> &effectiveSchoolId);

// The academic year the fee screens open on: the name of the school's current session (the one whose
// dates hold `today`, as every screen chooses it); empty when the school has none.
QString feeDefaultAcademicYear(const std::vector<structure::AcademicYear> &years, const QDate &today);

// The local-first fee repository once the hybrid bootstrap is up, else the cloud one; checked against the
// signed-in user.
extern const providers::Provider<std::shared_ptr<FeeRepository>> feeRepositoryProvider;
// The fee desk's service over the checked cloud documents, the local copy, the audit logger and the
// general ledger's posting service.
extern const providers::Provider<std::shared_ptr<FeeCollectionService>> feeCollectionServiceProvider;
// feeDefaultAcademicYear of the current school's years.
extern const providers::FutureProvider<QString> feeAcademicYearProvider;
// The year the user chose on a fee screen, kept while they move between the fee screens (empty: none chosen,
// the screens open on the current session); cleared when the signed-in user changes.
extern const providers::StateProvider<QString> feeChosenAcademicYearProvider;

} // namespace veltra::fees
