#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_provider.h"
#include "features/fees/domain/fee_repository.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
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
// How many times this program changed the fee records (a collection, a refund's reversal, a concession, a
// late fee, a structure saved, ledgers raised). The five read providers below watch it, so every fee
// screen on show reads again after such a change.
extern const providers::StateProvider<quint64> feeRecordsRevisionProvider;
// Counts one more change: the read providers are read again (at once where a screen shows them).
void noteFeeRecordsChanged(providers::ProviderContainer &container);
// What the collection service calls after a change of a school's fee records: one more change counted in
// the container, for as long as the container lives (a call after that does nothing).
std::function<void(QString schoolId)> feeRecordsChangedNotifier(providers::ProviderContainer &container);

// The read providers of the fee screens. Each takes the school from the effective school, else the
// signed-in user's; a year key is an academic year's name, empty for the school's current session
// (feeAcademicYearProvider). A repository failure is the provider's error. They are read again after a
// change of the fee records (feeRecordsRevisionProvider) and after a synchronisation run that wrote the
// local fee table.
// The overview's figures; nothing without a signed-in user or a year.
extern const providers::ProviderFamily<providers::FutureProvider<std::optional<FeeDashboardMetrics>>, QString>
    feeDashboardMetricsProvider;
extern const providers::ProviderFamily<providers::FutureProvider<std::vector<FeeStructure>>, QString>
    feeStructuresProvider;
extern const providers::ProviderFamily<providers::FutureProvider<std::vector<FeeLedger>>, QString>
    studentLedgersProvider;
// Keyed by student id and year.
extern const providers::ProviderFamily<providers::FutureProvider<std::optional<FeeLedger>>, std::pair<QString, QString>>
    studentFeeLedgerProvider;
// Keyed by ledger id; newest payment first.
extern const providers::ProviderFamily<providers::FutureProvider<std::vector<FeePayment>>, QString> feePaymentsProvider;

// The year the user chose on a fee screen, kept while they move between the fee screens (empty: none chosen,
// the screens open on the current session); cleared when the signed-in user changes.
extern const providers::StateProvider<QString> feeChosenAcademicYearProvider;

} // namespace veltra::fees
