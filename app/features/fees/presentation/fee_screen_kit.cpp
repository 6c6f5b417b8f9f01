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

} // namespace veltra::fees
