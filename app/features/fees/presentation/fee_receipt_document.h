#pragma once

#include "features/fees/domain/fee_receipt.h"
#include "veltra/platform/printing.h"

namespace veltra::fees {

// The printed receipt: one A4 page with 2 cm margins, titled "Fee_Receipt_<number>.pdf", in DejaVu Sans
// (embedded in the PDF), amounts as "Rs. " and two decimals.
platform::PrintDocument feeReceiptDocument(const FeeReceiptData &data);

} // namespace veltra::fees
