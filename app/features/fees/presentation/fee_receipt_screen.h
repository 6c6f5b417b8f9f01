#pragma once

#include "features/fees/domain/fee_receipt.h"

#include <QWidget>

#include <memory>

namespace veltra::platform {
class FileDialogs;
class Printing;
class StandardFolders;
} // namespace veltra::platform

namespace veltra::fees {

// The receipt shown after a collection: a card of at most 600 wide with the school, the receipt's number
// and date, the student, the payment and the collector; "Print" hands the one-page form of the same receipt
// to the printer dialog, "Save as PDF" writes it to a file the user chooses (an office without a printer
// still gives a receipt).
class FeeReceiptScreen : public QWidget
{
    Q_OBJECT
public:
    FeeReceiptScreen(FeeReceiptData data, std::shared_ptr<platform::Printing> printing,
                     std::shared_ptr<platform::FileDialogs> dialogs = {}, QWidget *parent = nullptr);

    const FeeReceiptData &data() const { return m_data; }
    // Prints through the platform's printer dialog; the outcome is shown as a toast.
    void print();
    // Asks where to save and writes the receipt as a PDF there; "Saved <path>" or the failure as a toast.
    void savePdf();
    // Where "Save as PDF" starts: the documents folder of these (the desktop's own unless set).
    void setFolders(std::shared_ptr<platform::StandardFolders> folders) { m_folders = std::move(folders); }

private:
    FeeReceiptData m_data;
    std::shared_ptr<platform::Printing> m_printing;
    std::shared_ptr<platform::FileDialogs> m_dialogs;
    std::shared_ptr<platform::StandardFolders> m_folders;
};

} // namespace veltra::fees
