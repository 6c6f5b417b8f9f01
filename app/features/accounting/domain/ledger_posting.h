#pragma once

#include "veltra/foundation/money.h"

#include <QString>

#include <qcoro/qcorotask.h>

// How fee collection, payroll processing and library returns post to the general ledger. The calls never
// fail towards the caller and complete when the posting attempt has ended; a refused posting is printed.
// The fee calls answer whether the entry is in the journal (posted now or found posted before), so that a
// posting still owed can be tried again.
// One entry per source: a second posting of the same payment, run or fine changes nothing.
namespace veltra::accounting {

class LedgerPosting
{
public:
    virtual ~LedgerPosting() = default;

    // Dr cash (a mode containing "cash", or "csh") or bank, Cr fee income, dated now.
    virtual QCoro::Task<bool> postFeePayment(QString schoolId, QString paymentId, Money amount, QString paymentMode,
                                         QString narration)
        = 0;
    // The mirror of a fee payment's entry for `amount` of it (a refund): Dr fee income, Cr cash or bank by the
    // payment's mode, dated now; once per refund.
    virtual QCoro::Task<bool> reverseFeePayment(QString schoolId, QString refundId, Money amount, QString paymentMode,
                                            QString narration)
        = 0;
    // Dr salary expense, Cr bank, dated the 28th of the month, narration "Payroll <month>/<year>".
    virtual QCoro::Task<> postPayroll(QString schoolId, QString runId, int month, int year, Money netTotal) = 0;
    // Dr cash, Cr other income, dated now.
    virtual QCoro::Task<> postLibraryFine(QString schoolId, QString sourceId, Money amount, QString narration) = 0;
    // Posts once the mirror of the run's entry; nothing for a run that was never posted. Waits for a posting
    // of that run still under way.
    virtual QCoro::Task<> reversePayroll(QString schoolId, QString runId) = 0;
};

} // namespace veltra::accounting
