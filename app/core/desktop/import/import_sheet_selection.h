#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <vector>

// How the import screen turns a read workbook into the header row and data rows it hands to the engine.
namespace veltra::desktop {

struct WorkbookSheet;

struct ImportSheetSelection
{
    std::vector<Json> headers;
    std::vector<std::vector<Json>> rows;
    // The spreadsheet's own number (from 1) of each data row.
    std::vector<int> rowNumbers;
};

// The sheet with the most non-empty cells in its first 40 rows (the earlier one on a tie); null when there
// are no sheets.
const WorkbookSheet *importChooseSheet(const std::vector<WorkbookSheet> &sheets);

// Drops trailing empty rows; looks at the first 15 rows for the header: score = 10 x the cells that map to
// a known field of the module + the non-empty cells, the first row with more than one known field ending the
// search. When the best row is the last of several, the first row with any non-empty cell is taken instead.
// The data rows are the later rows with at least one non-empty cell.
ImportSheetSelection importSelectRows(const WorkbookSheet &sheet, const QString &moduleKey);

} // namespace veltra::desktop
