/*
 * Stores a short key text for each row in a file beside the table file, and hands those keys back
 * when the same table file is loaded again. A registry behind a mutex holds what each table keeps,
 * so a worker can fetch it while another thread replaces it. The writer ties the keys to the table
 * file by size and hash; attaching recomputes both and touches the block only once the whole keys
 * file has checked out. Both sides spell out the same byte layout, so a change to one needs the
 * same change in the other.
 */
#include "core/database/detail/row_keys.h"

#include "core/database/detail/local_table.h"
#include "core/database/local_entity_type.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

namespace veltra::database::detail {

namespace {

// The keys file: the magic, the table file's size, the hash of its bytes and the hash of the body (all
// that follows), then the body: the form, the number of rows, and per row its id and its key, each text
// after its length (32 bits, little-endian). A row whose key could not be made has an empty one.
constexpr std::string_view kRowKeysMagic {"VKEYS01\n", 8};
constexpr size_t kRowKeysHeaderBytes = 8 + 3 * 8;

struct RowKeysRegistry
{
    std::mutex mutex;
    std::array<std::shared_ptr<const RowKeys>, kLocalEntityTypeCount> keys;
};

RowKeysRegistry &rowKeysRegistry()
{
    static RowKeysRegistry registry;
    return registry;
}

// Lowest byte first on every machine: 0x0102 becomes 02 01 and six zero bytes.
void rowKeysPut64(std::string &out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        out.push_back(char(std::uint8_t(value >> (8 * i))));
    }
}

// The length is kept in 32 bits, so a text must stay under 4 GiB. "ab" is stored as 02 00 00 00
// and then its two bytes.
void rowKeysPutText(std::string &out, std::string_view text)
{
    const auto size = std::uint32_t(text.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(char(std::uint8_t(size >> (8 * i))));
    }
    out.append(text);
}

// Reads the keys file's fields in order; every read fails once one has run past the end.
struct RowKeysReader
{
    const char *p;
    const char *end;

    // Tests how many bytes are left before touching them, and leaves `p` in place on failure.
    // Starting from the last byte undoes the low-byte-first order: 02 01 00 00 gives 258.
    std::optional<std::uint64_t> word(int bytes)
    {
        if (end - p < bytes) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            value = (value << 8) | std::uint8_t(p[i]);
        }
        p += bytes;
        return value;
    }

    std::optional<std::string_view> text()
    {
        const auto size = word(4);
        if (!size || std::uint64_t(end - p) < *size) {
            return std::nullopt;
        }
        // Points into the reader's bytes, so it is good only while their owner lives.
        const std::string_view value(p, size_t(*size));
        p += *size;
        return value;
    }
};

std::uint64_t rowKeysLoad(const char *at)
{
    std::uint64_t value;
    // The address may be unaligned, which memcpy allows and a pointer cast would not. The word
    // takes the machine's byte order, so hashes agree only between machines of the same order.
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint64_t rowKeysMix(std::uint64_t h, std::uint64_t word)
{
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

} // namespace

void keepRowKeys(LocalEntityType type, std::shared_ptr<const RowKeys> keys)
{
    auto &registry = rowKeysRegistry();
    const std::lock_guard lock(registry.mutex);
    // A write that has already fetched the earlier keys holds its own shared pointer, so replacing
    // them here does not disturb it.
    registry.keys[size_t(type)] = std::move(keys);
}

std::shared_ptr<const RowKeys> rowKeysOfTable(const QString &tableName)
{
    const auto type = localEntityTypeFromName(tableName);
    if (!type) {
        return nullptr;
    }
    auto &registry = rowKeysRegistry();
    const std::lock_guard lock(registry.mutex);
    return registry.keys[size_t(*type)];
}

QString rowKeysPath(const QString &tablePath)
{
    return tablePath + QStringLiteral(".keys");
}

std::uint64_t rowKeysHash(std::string_view bytes)
{
    return rowKeysHash(std::span<const std::string_view>(&bytes, 1));
}

std::uint64_t rowKeysHash(std::span<const std::string_view> pieces)
{
    // Four independent lanes, so that the multiplications overlap: a table file of megabytes takes about a
    // millisecond. A block of 32 bytes that spans pieces is gathered in `tail` first.
    std::uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                              0x082EFA98EC4E6C89ull};
    const auto mixBlock = [&lanes](const char *block) {
        for (int i = 0; i < 4; ++i) {
            lanes[i] = rowKeysMix(lanes[i], rowKeysLoad(block + 8 * i));
        }
    };
    char tail[32] = {};
    size_t held = 0; // bytes in `tail`
    std::uint64_t total = 0;
    // Take pieces of 20 and 50 bytes: the first waits in `tail`, the second gives 12 bytes to fill
    // it, then a whole block of 32, and leaves 6. The 70 bytes joined give the same two blocks and
    // the same rest.
    for (const std::string_view piece : pieces) {
        total += piece.size();
        const char *p = piece.data();
        size_t left = piece.size();
        if (held > 0) {
            const size_t taken = std::min(left, sizeof tail - held);
            std::memcpy(tail + held, p, taken);
            held += taken;
            p += taken;
            left -= taken;
            // Still short of a block: going on would reach the copy below, which resets `held` and
            // so loses these bytes.
            if (held < sizeof tail) {
                continue;
            }
            mixBlock(tail);
            held = 0;
        }
        while (left >= 32) {
            mixBlock(p);
            p += 32;
            left -= 32;
        }
        std::memcpy(tail, p, left);
        held = left;
    }
    // The rest is padded with zeros and mixed even when it is empty. Mixing in the total length
    // next tells apart bytes that differ only in trailing zeros.
    std::memset(tail + held, 0, sizeof tail - held);
    mixBlock(tail);
    std::uint64_t h = rowKeysMix(0x452821E638D01377ull, total);
    for (const std::uint64_t lane : lanes) {
        h = rowKeysMix(h, lane);
    }
    return h;
}

bool attachRowKeys(const QString &keysPath, std::string_view tableBytes, StoredRowBlock &block)
{
    if (!QFile::exists(keysPath)) {
        return false;
    }
    QString error;
    const std::shared_ptr<const RowSource> source = RowSource::map(keysPath, error);
    if (!source || source->size() < kRowKeysHeaderBytes
        || std::string_view(source->data(), kRowKeysMagic.size()) != kRowKeysMagic) {
        return false;
    }
    RowKeysReader read {source->data() + kRowKeysMagic.size(), source->data() + source->size()};
    const auto tableSize = read.word(8);
    const auto tableHash = read.word(8);
    const auto bodyHash = read.word(8);
    const std::string_view body(read.p, size_t(read.end - read.p));
    // A header word that could not be read equals nothing. The size test goes first, so a table of
    // another length is turned down without hashing.
    if (tableSize != tableBytes.size() || bodyHash != rowKeysHash(body) || tableHash != rowKeysHash(tableBytes)) {
        return false;
    }
    const auto form = read.text();
    const auto count = read.word(4);
    if (!form || form->empty() || count != block.rows.size()) {
        return false;
    }
    // Gathered apart from the block, so that a mismatch at a late row leaves every row as it was.
    std::vector<std::string_view> keys(block.rows.size());
    for (size_t i = 0; i < block.rows.size(); ++i) {
        const auto id = read.text();
        const auto key = read.text();
        if (!id || !key || *id != block.rows[i].id) {
            return false;
        }
        keys[i] = *key;
    }
    if (read.p != read.end) {
        return false;
    }
    for (size_t i = 0; i < block.rows.size(); ++i) {
        block.rows[i].keys = keys[i];
        block.rows[i].keysForm = keys[i].empty() ? std::string_view() : *form;
    }
    // The rows' views point into this mapping; without it they would dangle.
    block.keysSource = source;
    return true;
}

QString writeRowKeys(const QString &keysPath, std::span<const std::string_view> tableBytes,
                     const std::vector<RowPtr> &rows, const RowKeys &keys)
{
    std::string body;
    rowKeysPutText(body, keys.form);
    body.append(4, '\0');
    const auto count = std::uint32_t(rows.size());
    for (int i = 0; i < 4; ++i) {
        body[body.size() - 4 + size_t(i)] = char(std::uint8_t(count >> (8 * i)));
    }
    Json scratch;
    for (const RowPtr &row : rows) {
        rowKeysPutText(body, row->id);
        // Declared outside the branch because `key` may view it until it has been copied into the
        // body.
        std::string made;
        std::string_view key = row->keptKeys(keys.form);
        if (key.empty()) {
            // A row that throws costs only its own key; the keys of the other rows are still
            // written.
            try {
                made = keys.keyOf(row->fieldsView(scratch, *keys.fields));
            } catch (const std::exception &) {
                made.clear(); // the row's key is made again when it is read
            }
            key = made;
        }
        rowKeysPutText(body, key);
    }
    std::string out;
    out.reserve(kRowKeysHeaderBytes + body.size());
    out.append(kRowKeysMagic);
    std::uint64_t tableSize = 0;
    for (const std::string_view piece : tableBytes) {
        tableSize += piece.size();
    }
    rowKeysPut64(out, tableSize);
    rowKeysPut64(out, rowKeysHash(tableBytes));
    rowKeysPut64(out, rowKeysHash(body));
    out += body;

    // The keys file itself is never seen half written. The temporary name is fixed, so two writes
    // of the same keys file must not overlap.
    const QString temporary = keysPath + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(out.data(), qint64(out.size())) != qint64(out.size()) || !file.flush()) {
        // Taken before close(), which resets the error string.
        const QString why = file.errorString();
        file.close();
        QFile::remove(temporary);
        return QStringLiteral("cannot write %1: %2").arg(temporary, why);
    }
    file.close();
    // std::rename replaces an existing file, which QFile::rename refuses to do.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(keysPath).constData()) != 0) {
        QFile::remove(temporary);
        return QStringLiteral("cannot rename %1 to %2").arg(temporary, keysPath);
    }
    return {};
}

} // namespace veltra::database::detail
