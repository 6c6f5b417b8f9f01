/*
 * Picks the sheet of a workbook that holds the most text and splits it into one header row and the
 * data rows below it. Both steps judge a cell by its trimmed text, so a cell of spaces counts as
 * empty, yet the values handed on are not trimmed here. importChooseSheet returns a pointer into
 * the caller's vector, while importSelectRows builds its own values.
 */
#include "core/desktop/import/import_sheet_selection.h"

#include "core/desktop/import/smart_import_mapper.h"
#include "core/desktop/import/workbook_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::desktop {

namespace {

QString selectionCellText(const WorkbookCell &cell)
{
    return SmartImportMapper::cellToString(SmartImportMapper::cellValue(cell)).value_or(QString()).trimmed();
}

bool selectionRowHasText(const WorkbookRow &row)
{
    for (const WorkbookCell &cell : row) {
        if (!selectionCellText(cell).isEmpty()) {
            return true;
        }
    }
    return false;
}

// The values of the row's first `width` cells (fewer when the row is shorter).
std::vector<Json> selectionRowValues(const WorkbookRow &row, size_t width)
{
    const size_t count = std::min(row.size(), width);
    std::vector<Json> values;
    values.reserve(count);
    for (size_t c = 0; c < count; ++c) {
        values.push_back(SmartImportMapper::cellValue(row[c]));
    }
    return values;
}

} // namespace

const WorkbookSheet *importChooseSheet(const std::vector<WorkbookSheet> &sheets)
{
    const WorkbookSheet *best = nullptr;
    // Starting below zero lets a sheet without text win over null, so null comes back only when
    // there are no sheets.
    qsizetype bestCount = -1;
    for (const WorkbookSheet &sheet : sheets) {
        qsizetype count = 0;
        for (size_t r = 0; r < sheet.rows.size() && r < 40; ++r) {
            for (const WorkbookCell &cell : sheet.rows[r]) {
                count += selectionCellText(cell).isEmpty() ? 0 : 1;
            }
        }
        if (count > bestCount) {
            best = &sheet;
            bestCount = count;
        }
    }
    return best;
}

ImportSheetSelection importSelectRows(const WorkbookSheet &sheet, const QString &moduleKey)
{
    size_t end = sheet.rows.size();
    while (end > 0 && !selectionRowHasText(sheet.rows[end - 1])) {
        --end;
    }
    ImportSheetSelection selection;
    if (end == 0) {
        return selection;
    }
    size_t headerRow = 0;
    int bestScore = -1;
    for (size_t r = 0; r < end && r < 15; ++r) {
        int known = 0;
        int filled = 0;
        for (const WorkbookCell &cell : sheet.rows[r]) {
            const QString text = selectionCellText(cell);
            if (text.isEmpty()) {
                continue;
            }
            ++filled;
            known += SmartImportMapper::isKnownField(SmartImportMapper::mapColumn(moduleKey, text), moduleKey) ? 1 : 0;
        }
        // One known field among five filled cells scores 15 and beats a row of twelve unknown
        // cells, which scores 12.
        const int score = 10 * known + filled;
        if (score > bestScore) {
            bestScore = score;
            headerRow = r;
        }
        // Two known fields settle the search even against a higher score: 2 known of 2 filled (22)
        // replaces an earlier 1 known of 20 filled (30).
        if (known > 1) {
            headerRow = r;
            break;
        }
    }
    // A header in the last row would leave no data rows. Row end - 1 has text, so the loop finds a
    // row there at the latest.
    if (headerRow == end - 1 && end > 1) {
        for (size_t r = 0; r < end; ++r) {
            if (selectionRowHasText(sheet.rows[r])) {
                headerRow = r;
                break;
            }
        }
    }
    selection.headers = selectionRowValues(sheet.rows[headerRow], sheet.rows[headerRow].size());
    // A cell right of the header's last one has no column to go to: rows are cut to the header's width.
    const size_t width = selection.headers.size();
    for (size_t r = headerRow + 1; r < end; ++r) {
        if (selectionRowHasText(sheet.rows[r])) {
            selection.rows.push_back(selectionRowValues(sheet.rows[r], width));
            // Index 4 is reported as row 5; skipped empty rows leave gaps in the numbers.
            selection.rowNumbers.push_back(int(r) + 1);
        }
    }
    return selection;
}

} // namespace veltra::desktop
