#include "features/fees/presentation/fee_screen_kit.h"

#include "veltra/foundation/number_text.h"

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
    return QString::fromUtf8("\u20b9") + amount.text();
}

QString feeRupees2(Money amount)
{
    return QString::fromUtf8("\u20b9") + toFixedText(amount.rupees(), 2);
}

} // namespace veltra::fees
