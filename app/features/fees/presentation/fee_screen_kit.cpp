#include "features/fees/presentation/fee_screen_kit.h"

#include "core/utils/money_format.h"

#include <QDialog>

namespace veltra::fees {

bool runFeeDialog(const FeeDialogRunner &runner, QDialog *dialog)
{
    if (runner) {
        return runner(dialog);
    }
    return dialog->exec() == QDialog::Accepted;
}

QString feeRupees(Money amount)
{
    return utils::inrCurrency(amount);
}

QString feeRupees2(Money amount)
{
    return utils::inrCurrency(amount);
}

QString feeAmountText(Money amount)
{
    const qint64 paise = amount.paise();
    return paise % 100 == 0 ? QString::number(paise / 100) : QString::number(amount.rupees(), 'f', 2);
}

} // namespace veltra::fees
