#include "features/fees/presentation/fee_due_confirmation.h"

#include "core/presentation/confirm_dialog.h"
#include "core/utils/money_format.h"

namespace veltra::fees {

bool askAboveDue(QWidget *parent, const FeeDialogRunner &dialogs, const FeeDueCheck &check)
{
    presentation::ConfirmDialog confirm(QStringLiteral("Collect ") + utils::inrCurrency(check.amount) + QLatin1Char('?'),
                                        check.question, QStringLiteral("Collect anyway"), QStringLiteral("Cancel"), false,
                                        parent);
    confirm.setObjectName(QStringLiteral("feeAboveDueConfirm"));
    return runFeeDialog(dialogs, &confirm);
}

Failure notTakenAboveDue(const FeeDueCheck &check)
{
    return ServerFailure(QStringLiteral("Not taken: only ") + utils::inrCurrency(check.due)
                         + QStringLiteral(" is due for this student"));
}

QString feeLedgerStatusText(const FeeLedger &ledger)
{
    const Money overpaid = ledger.overpaid();
    return overpaid.isPositive() ? ledger.status + QString::fromUtf8(" \u00b7 overpaid ") + utils::inrCurrency(overpaid)
                                 : ledger.status;
}

QString feeAboveDueText(const FeePayment &payment)
{
    return payment.aboveDue.isPositive()
        ? QString::fromUtf8(" \u00b7 ") + utils::inrCurrency(payment.aboveDue) + QStringLiteral(" above what was due")
        : QString();
}

QString feeCollectedText(const FeePayment &payment)
{
    if (payment.answeredBefore) {
        return QStringLiteral("This payment was recorded before as receipt ") + payment.receiptNumber
            + QStringLiteral(" (the same request, sent again): nothing more was taken");
    }
    return QString::fromUtf8("Payment recorded successfully \u00b7 Receipt ") + payment.receiptNumber + feeAboveDueText(payment);
}

} // namespace veltra::fees
