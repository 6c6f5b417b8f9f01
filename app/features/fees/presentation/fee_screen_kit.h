#pragma once

#include "veltra/foundation/money.h"

#include <QString>

#include <functional>

class QDialog;

// What the fee desk's and the payment desk's screens share: navigation, a dialog runner that tests can
// replace, and the amount texts.
namespace veltra::fees {

using FeeNavigate = std::function<void(const QString &location)>;
// Shows a dialog and answers whether it was accepted; the default runs it modally.
using FeeDialogRunner = std::function<bool(QDialog *dialog)>;

bool runFeeDialog(const FeeDialogRunner &runner, QDialog *dialog);

// "₹" and the amount's shortest text with at least one decimal ("₹1500.0", "₹1234.5").
QString feeRupees(Money amount);
// "₹" and two decimals ("₹1500.00").
QString feeRupees2(Money amount);
// An amount as it is typed into an amount field: "24000", "1250.50".
QString feeAmountText(Money amount);

} // namespace veltra::fees
