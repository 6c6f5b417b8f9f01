#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace veltra::database {
enum class LocalEntityType;
}

namespace veltra::database::detail {

struct RowFields;
struct StoredRow;
struct StoredRowBlock;
using RowPtr = std::shared_ptr<const StoredRow>;

// What a reader of many rows keeps of each row of a table: a short text made from a few of the row's fields
// (what a list sorts and filters on), kept in a file beside the table file ("<table file>.keys") whenever
// the table file is written, so that a later session reads the keys instead of parsing every row. The
// keys file names the table file it was made with (its size and a hash of its bytes) and is used only with
// that very file; any other (a table file written without its keys after a crash, an older one) is left
// alone and the keys are made from the rows again.
struct RowKeys
{
    // Names the encoding of the keys and whatever outside the row they depend on: keys kept in another
    // form are not used.
    std::string form;
    // What `keyOf` reads of a row held as text (the row's fieldsView).
    const RowFields *fields = nullptr;
    // The key of a row from its fieldsView; any thread (a file write runs on a worker). Never empty.
    std::function<std::string(const Json &view)> keyOf;
};

// Keeps the keys of the table of `type` from now on: every later write of its table file writes its keys
// file too. Any thread.
void keepRowKeys(LocalEntityType type, std::shared_ptr<const RowKeys> keys);
// The keys kept for the table named `tableName` (localEntityTypeName), if any.
std::shared_ptr<const RowKeys> rowKeysOfTable(const QString &tableName);

// The keys file of a table file.
QString rowKeysPath(const QString &tablePath);
// A 64-bit hash of the bytes, for telling whether a table file is the one a keys file was made with.
std::uint64_t rowKeysHash(std::string_view bytes);
// The same hash of the bytes given as pieces in order (equal to the hash of the pieces joined).
std::uint64_t rowKeysHash(std::span<const std::string_view> pieces);

// Points the rows of `block` (read from the table file whose bytes are `tableBytes`) at the kept keys of
// the keys file at `keysPath`: only when it was made with exactly these bytes, is intact and names the same
// row ids in the same order. Otherwise (no file, another table file, a damaged file) the rows keep none,
// and false.
bool attachRowKeys(const QString &keysPath, std::string_view tableBytes, StoredRowBlock &block);

// Writes the keys file of the table file just written with `tableBytes` (its bytes as pieces in order),
// holding `rows` in that order:
// each row's kept keys when they are in `keys.form`, else made from the row. The file replaces the old
// one by a rename; it is not synced, as a torn or lost keys file is only made again. Answers the error
// text (empty on success). Any thread.
QString writeRowKeys(const QString &keysPath, std::span<const std::string_view> tableBytes,
                     const std::vector<RowPtr> &rows, const RowKeys &keys);

} // namespace veltra::database::detail
