#pragma once

#include "features/fees/domain/fee_receipt.h"

#include <QWidget>

#include <memory>

namespace veltra::platform {
class Printing;
}

namespace veltra::fees {

// The receipt shown after a collection: a card of at most 600 wide with the school, the receipt's number
// and date, the student, the payment and the collector, and "Print", which hands the one-page PDF form
// of the same receipt to the printer dialog.
class FeeReceiptScreen : public QWidget
{
    Q_OBJECT
public:
    FeeReceiptScreen(FeeReceiptData data, std::shared_ptr<platform::Printing> printing, QWidget *parent = nullptr);

    const FeeReceiptData &data() const { return m_data; }
    // Prints through the platform's printer dialog; the outcome is shown as a toast.
    void print();

private:
    FeeReceiptData m_data;
    std::shared_ptr<platform::Printing> m_printing;
};

} // namespace veltra::fees
