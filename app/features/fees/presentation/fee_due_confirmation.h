#pragma once

#include "features/fees/data/fee_collection_service.h"
#include "features/fees/presentation/fee_screen_kit.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

// Every desk that takes money asks before it takes more than the ledger has due as the back end holds it: the
// collection is sent as it is; refused above what is due, the live figures are read and the office is asked with
// them ("Only ₹22,000.00 is due for this student; another desk collected ₹3,000.00 at 12:41. Collect ₹25,000.00
// anyway?"); a yes sends it again with that very figure, which the collection's own transaction holds it to.
namespace veltra::fees {

// Asks the question of the check; true when the office said yes.
bool askAboveDue(QWidget *parent, const FeeDialogRunner &dialogs, const FeeDueCheck &check);
// The failure of a collection the office did not confirm above what is due.
Failure notTakenAboveDue(const FeeDueCheck &check);

// A ledger's status as the lists show it: "Paid · overpaid ₹3,000.00" when it holds more than was due.
QString feeLedgerStatusText(const FeeLedger &ledger);
// " · ₹3,000.00 above what was due" for a payment that went beyond the due figure; empty otherwise.
QString feeAboveDueText(const FeePayment &payment);
// What a desk says of a collection: "Payment recorded successfully · Receipt FEE-…" (with what went beyond what
// was due), or, answering a request sent again, that it was recorded before as that receipt and nothing more
// was taken.
QString feeCollectedText(const FeePayment &payment);

// `collect` takes the confirmed due figure (none at first); `check` reads the live figures.
template<typename T>
QCoro::Task<Result<T>> collectHeldToDue(QPointer<QWidget> screen, FeeDialogRunner dialogs,
                                        std::function<QCoro::Task<Result<T>>(std::optional<Money>)> collect,
                                        std::function<QCoro::Task<Result<FeeDueCheck>>()> check)
{
    std::optional<Money> confirmed;
    // Each round follows another desk's collection; a few are all a desk meets.
    for (int round = 0; round < 4; ++round) {
        auto done = co_await collect(confirmed);
        if (done || !FeeCollectionService::aboveDue(done.error())) {
            co_return done;
        }
        auto live = co_await check();
        if (!live) {
            co_return fail(live.error());
        }
        if (!screen) {
            co_return fail(notTakenAboveDue(*live));
        }
        confirmed.reset();
        if (live->above) {
            if (!askAboveDue(screen, dialogs, *live)) {
                co_return fail(notTakenAboveDue(*live));
            }
            confirmed = live->due;
        }
    }
    co_return fail(ServerFailure(QStringLiteral("The fee kept changing on another desk: nothing was taken; try again")));
}

} // namespace veltra::fees
