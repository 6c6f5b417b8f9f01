#include "core/database/detail/table_file_reader.h"

#include "core/database/detail/row_keys.h"
#include "core/database/detail/row_text.h"
#include "core/database/detail/row_text_simdjson.h"
#include "core/database/detail/table_journal.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace veltra::database::detail {

namespace {

std::string tableReaderError(simdjson::error_code code)
{
    return simdjson::error_message(code);
}

// Finds the values of a table file's top-level object without parsing them (each is checked on its own).
struct TableReaderScanner
{
    const char *p;
    const char *end;
    bool spaced = false; // white space outside strings in the last value skipped

    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    void skipSpace()
    {
        while (p < end && isSpace(*p)) {
            ++p;
        }
    }

    // At '"': moves past the closing quote; false when the text ends first.
    bool skipString()
    {
        const char *open = p;
        const char *q = p + 1;
        while (q < end) {
            q = static_cast<const char *>(std::memchr(q, '"', size_t(end - q)));
            if (!q) {
                return false;
            }
            const char *b = q;
            while (b > open + 1 && b[-1] == '\\') {
                --b;
            }
            if (((q - b) & 1) == 0) {
                p = q + 1;
                return true;
            }
            ++q;
        }
        return false;
    }

    // At the start of a value: moves past it (as far as brackets and strings go; the value is validated
    // separately).
    bool skipValue()
    {
        spaced = false;
        if (p >= end) {
            return false;
        }
        if (*p == '"') {
            return skipString();
        }
        if (*p != '{' && *p != '[') {
            while (p < end && *p != ',' && *p != '}' && *p != ']' && !isSpace(*p)) {
                ++p;
            }
            return true;
        }
        int depth = 0;
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                if (!skipString()) {
                    return false;
                }
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) {
                    ++p;
                    return true;
                }
            } else if (isSpace(c)) {
                spaced = true;
            }
            ++p;
        }
        return false;
    }
};

// The text of a key (with its quotes) as a string; false when it is not a valid JSON string.
bool tableReaderKey(std::string_view quoted, std::string &key)
{
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    const bool plain = std::all_of(inner.begin(), inner.end(),
                                   [](char c) { return c != '\\' && (c & 0x80) == 0 && uint8_t(c) >= 0x20; });
    if (plain) {
        key.assign(inner);
        return true;
    }
    if (!checkRowText(quoted).error.empty()) {
        return false;
    }
    key = rowTextToJson(quoted).get<std::string>();
    return true;
}

// A sequence number written as a plain non-negative integer; false (and `into` unchanged) otherwise.
bool tableReaderSequence(std::string_view text, std::uint64_t &into)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    into = value;
    return true;
}

// Keeps the rows of the table file as text inside the file's bytes; only rows written with white space are
// parsed, so that the table file stays compact when they are written back.
void tableReaderLoadFile(const QString &path, LoadedTable &into)
{
    if (!QFile::exists(path)) {
        return;
    }
    into.fileExists = true;
    const std::shared_ptr<const RowSource> source = RowSource::map(path, into.fileError);
    if (!source) {
        return;
    }
    into.fileBytes = qint64(source->size());
    const char *begin = source->data();
    TableReaderScanner scan {begin, begin + source->size()};
    const auto fail = [&](const std::string &why) {
        into.fileError = QStringLiteral("cannot parse %1: %2").arg(path, QString::fromStdString(why));
        // Without the file's rows, every record of the journal counts again.
        into.fileSequence = 0;
    };
    scan.skipSpace();
    if (scan.p == scan.end || *scan.p != '{') {
        // Not an object: any other JSON value is ignored, anything else cannot be parsed.
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (const auto error = parser.parse(begin, source->size(), false).get(root)) {
            fail(tableReaderError(error));
        }
        return;
    }
    ++scan.p;
    auto block = std::make_shared<StoredRowBlock>();
    block->source = source;
    block->rows.reserve(source->size() / 256);
    std::string key;
    for (bool first = true;; first = false) {
        scan.skipSpace();
        if (first && scan.p < scan.end && *scan.p == '}') {
            ++scan.p;
            break;
        }
        const char *keyStart = scan.p;
        if (scan.p == scan.end || *scan.p != '"' || !scan.skipString()
            || !tableReaderKey(std::string_view(keyStart, size_t(scan.p - keyStart)), key)) {
            fail("a row id is not a valid text at byte " + std::to_string(keyStart - begin));
            return;
        }
        scan.skipSpace();
        if (scan.p == scan.end || *scan.p != ':') {
            fail("':' expected at byte " + std::to_string(scan.p - begin));
            return;
        }
        ++scan.p;
        scan.skipSpace();
        const char *valueStart = scan.p;
        if (!scan.skipValue()) {
            fail("the row at byte " + std::to_string(valueStart - begin) + " is cut short");
            return;
        }
        const std::string_view value(valueStart, size_t(scan.p - valueStart));
        const RowTextCheck check = checkRowText(value);
        if (!check.error.empty()) {
            fail(check.error + " in the row at byte " + std::to_string(valueStart - begin));
            return;
        }
        if (!check.isObject && key == kTableFileSequenceKey) {
            // Not a row: the last journal record the file holds.
            tableReaderSequence(value, into.fileSequence);
        }
        if (check.isObject) {
            if (scan.spaced) {
                Json row = rowTextToJson(value);
                block->rows.push_back(StoredRow {key, std::move(row), {}, check.deleted});
            } else {
                block->rows.push_back(StoredRow {key, Json(), value, check.deleted});
            }
        }
        scan.skipSpace();
        if (scan.p < scan.end && *scan.p == ',') {
            ++scan.p;
            continue;
        }
        if (scan.p < scan.end && *scan.p == '}') {
            ++scan.p;
            break;
        }
        fail("',' or '}' expected at byte " + std::to_string(scan.p - begin));
        return;
    }
    scan.skipSpace();
    if (scan.p != scan.end) {
        fail("content after the table at byte " + std::to_string(scan.p - begin));
        return;
    }
    if (block->rows.capacity() > block->rows.size() + block->rows.size() / 4) {
        block->rows.shrink_to_fit();
    }
    into.isObject = true;
    // The keys kept with this very file, if any; rows replayed from the journal later come without.
    attachRowKeys(rowKeysPath(path), std::string_view(begin, source->size()), *block);
    into.rows.setBlock(block);
}

std::uint32_t tableReaderWord(const char *at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | std::uint8_t(at[i]);
    }
    return value;
}

// The sequence number that a record body starts with ("[17,..."), or 0 for a record written before records
// were numbered ("[[...").
std::uint64_t tableReaderRecordSequence(const char *body, size_t size)
{
    if (size < 2 || body[0] != '[' || body[1] < '0' || body[1] > '9') {
        return 0;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(body + 1, body + size, value);
    return error == std::errc() && end < body + size && (*end == ',' || *end == ']') ? value : 0;
}

// Applies one record body; false when it is not a list of changes (after its sequence number, if any).
bool tableReaderApplyRecord(simdjson::dom::parser &parser, const char *body, size_t size, LocalTable &table)
{
    simdjson::dom::element root;
    if (parser.parse(body, size, false).get(root) || !root.is_array()) {
        return false;
    }
    bool first = true;
    for (const auto op : simdjson::dom::array(root)) {
        if (std::exchange(first, false) && op.is_uint64()) {
            continue; // the record's sequence number
        }
        simdjson::dom::array parts;
        std::string_view kind;
        std::string_view id;
        if (op.get_array().get(parts) || parts.size() < 2 || parts.at(0).get_string().get(kind)
            || parts.at(1).get_string().get(id)) {
            return false;
        }
        if (kind == "d") {
            table.remove(std::string(id));
            continue;
        }
        simdjson::dom::element row;
        if (kind != "p" || parts.size() != 3 || parts.at(2).get(row) || !row.is_object()) {
            return false;
        }
        table.set(std::string(id), jsonFromElement(row));
    }
    return true;
}

} // namespace

void replayJournal(const QByteArray &bytes, LocalTable &table, LoadedTable &into)
{
    into.journalBytes = bytes.size();
    // simdjson reads up to its padding past a record: parse from a padded copy.
    std::string padded(bytes.constData(), size_t(bytes.size()));
    padded.append(simdjson::SIMDJSON_PADDING, '\0');
    const char *data = padded.data();
    const qint64 size = bytes.size();
    simdjson::dom::parser parser;
    // The number of the last numbered record read (0: none yet). Numbers grow by one per record, and no
    // unnumbered record comes after a numbered one.
    std::uint64_t previous = 0;
    // Whether the record at `from` is complete and intact, and would continue the journal.
    const auto continues = [&](qint64 from) {
        if (size - from < 8) {
            return false;
        }
        const std::uint32_t length = tableReaderWord(data + from);
        if (length == 0 || qint64(length) > size - from - 8
            || journal::crc32(data + from + 8, length) != tableReaderWord(data + from + 4)) {
            return false;
        }
        const std::uint64_t sequence = tableReaderRecordSequence(data + from + 8, length);
        return sequence == 0 ? previous == 0 : sequence > std::max(previous, into.fileSequence);
    };
    qint64 at = 0;
    while (size - at >= 8) {
        const std::uint32_t length = tableReaderWord(data + at);
        const std::uint32_t checksum = tableReaderWord(data + at + 4);
        if (length == 0 || qint64(length) > size - at - 8) {
            break; // torn (the append that wrote it did not finish), or the room after the last record
        }
        const char *body = data + at + 8;
        if (journal::crc32(body, length) != checksum) {
            // Damage only when the journal goes on after it; otherwise the last append, cut short by a
            // crash while it wrote the record in place.
            if (continues(at + 8 + length)) {
                into.journalError = QStringLiteral("journal record at byte %1 fails its checksum").arg(at);
            }
            break;
        }
        const std::uint64_t sequence = tableReaderRecordSequence(body, length);
        if (previous > 0 && sequence <= previous) {
            break; // left from an earlier use of the room: the journal ended before it
        }
        // A table file that names a record holds it and every record before it, unnumbered ones included
        // (the file was written after they were loaded): a crash between writing the file and cutting the
        // journal leaves them behind, and applying them again could reorder the rows.
        const bool held = into.fileSequence > 0 && sequence <= into.fileSequence;
        if (!held && !tableReaderApplyRecord(parser, body, length, table)) {
            into.journalError = QStringLiteral("journal record at byte %1 cannot be read").arg(at);
            break;
        }
        previous = std::max(previous, sequence);
        into.journalSequence = std::max(into.journalSequence, sequence);
        at += 8 + length;
        ++into.journalRecords;
    }
    into.journalValidBytes = at;
}

std::shared_ptr<LoadedTable> loadTableFiles(const QString &tablePath, const QString &journalPath)
{
    auto loaded = std::make_shared<LoadedTable>();
    tableReaderLoadFile(tablePath, *loaded);
    if (!QFile::exists(journalPath)) {
        return loaded;
    }
    loaded->journalExists = true;
    QFile file(journalPath);
    if (!file.open(QIODevice::ReadOnly)) {
        loaded->journalError = QStringLiteral("cannot read %1: %2").arg(journalPath, file.errorString());
        return loaded;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        loaded->journalError = QStringLiteral("cannot read %1: %2").arg(journalPath, file.errorString());
        return loaded;
    }
    replayJournal(bytes, loaded->rows, *loaded);
    return loaded;
}

} // namespace veltra::database::detail
