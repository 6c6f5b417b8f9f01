/*
 * Counts the documents that match equality filters without decoding them, by comparing short text
 * keys of the filtered fields. One way keeps tallies per set of fields in the database file and
 * fills them with a single pass on first use; the other keeps the keys of each document in memory
 * and catches up through the change list. Both answer an empty optional when the query or a stored
 * value does not suit them, which leaves the count to the general evaluation, and report an error
 * when reading the file fails. Readers work inside one read transaction, so sequence numbers and
 * rows belong to the same state.
 */
#include "embedded_document_engine.h"

#include "embedded_engine_support.h"
#include "sqlite_statement.h"
#include "veltra/platform/embedded_backend.h"

#include <QScopeGuard>

#include <simdjson.h>

#include <algorithm>
#include <climits>
#include <map>
#include <unordered_map>

// Counts of equality queries over collections the engine does not cache: the filtered fields' keys read
// straight from the stored texts with simdjson, without building the documents.
namespace veltra::platform::detail {

namespace {

// One parser per thread, reused for every document of a pass.
simdjson::dom::parser &engineCountParser()
{
    // Parsed elements point into the parser's memory and are overwritten by its next parse, so
    // whatever is needed from a document must be copied out before the next one is read.
    thread_local simdjson::dom::parser parser;
    return parser;
}

// The value at the path as the decoded document would hold it (a repeated key counts with its last value),
// or none when a segment is missing or crosses a non-object.
std::optional<simdjson::dom::element> engineCountField(simdjson::dom::element value,
                                                       const std::vector<std::string> &segments)
{
    for (const auto &segment : segments) {
        simdjson::dom::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        std::optional<simdjson::dom::element> found;
        // The loop does not stop at the first hit, so {"a":1,"a":2} gives 2. With the segments "a"
        // and "b", {"a":{"b":3}} gives 3 and {"a":3} gives none, since 3 is not an object.
        for (const auto field : object) {
            if (field.key == segment) {
                found = field.value;
            }
        }
        if (!found) {
            return std::nullopt;
        }
        value = *found;
    }
    return value;
}

// The key engineEqualityKey gives the decoded value; empty for a value that never equals a scalar. False
// when the value has no key (an unsigned number beyond the signed range).
bool engineCountKey(simdjson::dom::element value, std::string &key)
{
    switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
        key = "n";
        return true;
    case simdjson::dom::element_type::BOOL:
        key = bool(value) ? "t" : "f";
        return true;
    case simdjson::dom::element_type::INT64:
        key = "#" + std::to_string(int64_t(value));
        return true;
    case simdjson::dom::element_type::UINT64: {
        const uint64_t u = uint64_t(value);
        // 9223372036854775807 still fits the signed range, while one more has no key and returns
        // false.
        if (u > uint64_t(LLONG_MAX)) {
            return false;
        }
        key = "#" + std::to_string(int64_t(u));
        return true;
    }
    case simdjson::dom::element_type::DOUBLE: {
        // Fractions are left to engineEqualityKey, so that stored value and operand are written by
        // the same code and cannot differ in formatting.
        const auto outcome = engineEqualityKey(Json(double(value)), key);
        if (outcome == EngineKeyOutcome::NeverEqualToScalar) {
            key.clear();
        }
        return outcome != EngineKeyOutcome::Unkeyable;
    }
    case simdjson::dom::element_type::STRING: {
        const std::string_view text(value);
        key.assign(1, 's');
        key.append(text);
        return true;
    }
    default:
        // Lists and objects get the empty key and still count as success: the document can be
        // counted, it just matches no scalar operand.
        key.clear();
        return true;
    }
}

// The keys of the document's fields, in order; none when the text does not parse or a value has no key.
std::optional<std::vector<std::string>> engineCountKeysOf(std::string_view text,
                                                          const std::vector<std::vector<std::string>> &fields)
{
    simdjson::dom::element root;
    if (engineCountParser().parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    // Keys start out empty, so a field the document lacks ends up with the same empty key as a
    // list or an object. A single value without a key gives up the whole document.
    std::vector<std::string> keys(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto value = engineCountField(root, fields[i]);
        if (value && !engineCountKey(*value, keys[i])) {
            return std::nullopt;
        }
    }
    return keys;
}

} // namespace

// Has three outcomes: none when the document cannot be keyed, an empty string when some field has
// an empty key and so matches no equality filter, and otherwise the keys joined by the unit
// separator. For the fields a and b, {"a":1,"b":"x"} gives "#1", the separator and "sx". A stored
// text containing the separator yields more separators than a query key ever has, because
// countByKeptFigures declines such operands, so the two cannot be confused.
std::optional<std::string> engineKeptCountKey(std::string_view text, const std::vector<std::vector<std::string>> &fields)
{
    auto keys = engineCountKeysOf(text, fields);
    if (!keys) {
        return std::nullopt;
    }
    std::string joined;
    for (size_t i = 0; i < keys->size(); ++i) {
        if ((*keys)[i].empty()) {
            return std::string();
        }
        if (i > 0) {
            joined.push_back('\x1f');
        }
        joined.append((*keys)[i]);
    }
    return joined;
}

// Undoes the joining of field names in countByKeptFigures. For a, separator, b the size is 3: the
// first round takes 0 to 1, the second 2 to 3, and start becomes 4 and ends the loop.
std::vector<std::vector<std::string>> engineKeptCountFields(const std::string &name)
{
    std::vector<std::vector<std::string>> fields;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('\x1f', start), name.size());
        fields.push_back(engineSplitFieldPath(QString::fromStdString(name.substr(start, end - start))));
        start = end + 1;
    }
    return fields;
}

// Opened on the first need and kept in m_counter. A failed attempt leaves m_counter unset, so the
// next call tries again. The flags leave out creation, so a database file that is gone is reported
// and not replaced by an empty one.
PlatformResult<sqlite3 *> EmbeddedDocumentEngine::countWriteHandle()
{
    if (m_counter) {
        return m_counter;
    }
    sqlite3 *db = nullptr;
    const QByteArray path = m_backend->filePath().toUtf8();
    const int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return std::unexpected(engineUnavailable(message));
    }
    sqlite3_busy_timeout(db, 5000);
    m_counter = db;
    return m_counter;
}

std::optional<PlatformResult<qint64>> EmbeddedDocumentEngine::countByKeptFigures(const Query &query)
{
    if (query.filters().empty() || !query.orders().empty() || query.limitCount() || query.startAfterValues()
        || query.startAfterSnapshot() || !documentpath::isCollectionPath(query.collectionPath())) {
        return std::nullopt;
    }
    // The fields in order of their names, each once with its operand's key.
    std::map<std::string, std::string> operands;
    for (const auto &filter : query.filters()) {
        std::string operand;
        if (filter.op != FilterOp::Equal || filter.field.isEmpty() || filter.field == QLatin1String(Query::kDocumentId)
            || engineEqualityKey(filter.value, operand) != EngineKeyOutcome::Key) {
            return std::nullopt;
        }
        const auto [at, added] = operands.emplace(engineUtf8(filter.field), operand);
        if (!added && at->second != operand) {
            return std::nullopt; // one field equal to two values: evaluate answers
        }
    }
    std::string name;
    std::string key;
    for (const auto &[field, operand] : operands) {
        // A separator inside a field name or operand would make the joined strings ambiguous, so
        // such queries are declined.
        if (field.find('\x1f') != std::string::npos || operand.find('\x1f') != std::string::npos) {
            return std::nullopt;
        }
        if (!name.empty()) {
            name.push_back('\x1f');
            key.push_back('\x1f');
        }
        name.append(field);
        key.append(operand);
    }
    const std::string collection = engineUtf8(query.collectionPath());
    // An earlier pass met a document without a key for this set of fields, so the collection is
    // not scanned again in vain.
    if (m_uncountable.count(collection + '\x1e' + name)) {
        return std::nullopt;
    }
    const auto reader = readHandle();
    if (!reader) {
        return std::optional<PlatformResult<qint64>>(std::unexpected(reader.error()));
    }
    // Gives none when the set of fields is not registered, and a figure or an error otherwise. The
    // registration has to be looked up first: only for a registered set does a missing figure mean
    // that no document has this key, which makes the count 0. The transaction keeps both lookups
    // on one state of the file.
    const auto readKept = [&](sqlite3 *db) -> std::optional<PlatformResult<qint64>> {
        SqliteStatement begin(db, "BEGIN");
        if (!begin.run()) {
            return std::optional<PlatformResult<qint64>>(std::unexpected(engineUnavailable(begin.message())));
        }
        const SqliteReadEnd end(db);
        SqliteStatement registered(db, "SELECT 1 FROM cloud_counted WHERE collection = ? AND fields = ?");
        registered.bind(1, std::string_view(collection)).bind(2, std::string_view(name));
        if (!registered.step()) {
            if (!registered.ok()) {
                return std::optional<PlatformResult<qint64>>(std::unexpected(engineUnavailable(registered.message())));
            }
            return std::nullopt;
        }
        SqliteStatement counted(db, "SELECT n FROM cloud_counts WHERE collection = ? AND fields = ? AND key = ?");
        counted.bind(1, std::string_view(collection)).bind(2, std::string_view(name)).bind(3, std::string_view(key));
        const qint64 n = counted.step() ? counted.int64(0) : 0;
        if (!counted.ok()) {
            return std::optional<PlatformResult<qint64>>(std::unexpected(engineUnavailable(counted.message())));
        }
        return std::optional<PlatformResult<qint64>>(n);
    };
    if (auto kept = readKept(*reader)) {
        return kept;
    }

    // The first count of this set of fields: every document of the collection is counted once, and the
    // figures are kept in the file, in one transaction with the registration, so that every commit from
    // now on keeps them (see commit).
    const auto writer = countWriteHandle();
    // From here on failures decline instead of reporting an error, because keeping figures only
    // saves work and the count can still be evaluated.
    if (!writer) {
        return std::nullopt;
    }
    sqlite3 *db = *writer;
    // IMMEDIATE takes the write lock at once. No other connection can commit between the pass over
    // the documents and the registration, so the figures match the documents at the moment they
    // become visible.
    SqliteStatement begin(db, "BEGIN IMMEDIATE");
    if (!begin.run()) {
        return std::nullopt;
    }
    bool done = false;
    // Each return before the successful COMMIT undoes the figures written so far and gives the
    // lock back.
    const auto rollback = qScopeGuard([&] {
        if (!done) {
            SqliteStatement(db, "ROLLBACK").run();
        }
    });
    {
        SqliteStatement registered(db, "SELECT 1 FROM cloud_counted WHERE collection = ? AND fields = ?");
        registered.bind(1, std::string_view(collection)).bind(2, std::string_view(name));
        if (registered.step()) {
            // Another program registered it meanwhile: its figures answer.
            SqliteStatement(db, "ROLLBACK").run();
            // Keeps the guard from rolling back a second time. The read that follows begins a new
            // transaction and can therefore see the other registration.
            done = true;
            return readKept(*reader);
        }
    }
    const auto fields = engineKeptCountFields(name);
    std::unordered_map<std::string, qint64> tallies;
    {
        SqliteStatement stmt(db, "SELECT data FROM cloud_documents WHERE collection = ?");
        stmt.bind(1, std::string_view(collection));
        while (stmt.step()) {
            const auto of = engineKeptCountKey(stmt.text(0), fields);
            if (!of) {
                m_uncountable.insert(collection + '\x1e' + name);
                return std::nullopt;
            }
            // Documents with an empty key match no filter of this kind and are left out. With the
            // states "a", "a" and one document without a state, the tallies hold only "sa" with 2.
            if (!of->empty()) {
                ++tallies[*of];
            }
        }
        if (!stmt.ok()) {
            return std::nullopt;
        }
    }
    SqliteStatement insert(db, "INSERT INTO cloud_counts (collection, fields, key, n) VALUES (?, ?, ?, ?)");
    for (const auto &[of, n] : tallies) {
        insert.reset().bind(1, std::string_view(collection)).bind(2, std::string_view(name)).bind(3, std::string_view(of)).bind(4, n);
        if (!insert.run()) {
            return std::nullopt;
        }
    }
    // Figures and registration become visible together with the COMMIT, so a reader never finds a
    // registered set whose figures are still missing.
    SqliteStatement registration(db, "INSERT INTO cloud_counted (collection, fields) VALUES (?, ?)");
    registration.bind(1, std::string_view(collection)).bind(2, std::string_view(name));
    if (!registration.run() || !SqliteStatement(db, "COMMIT").run()) {
        return std::nullopt;
    }
    done = true;
    // The answer comes from the tallies just made. A key that did not occur was not stored either
    // and counts as 0, as it does in later reads.
    const auto found = tallies.find(key);
    return std::optional<PlatformResult<qint64>>(found == tallies.end() ? 0 : found->second);
}

// Holds one read transaction around the whole refresh, so that the sequence number stored at the
// end belongs to the rows that were read.
PlatformResult<bool> EmbeddedDocumentEngine::refreshFieldKeys(const std::string &collection, FieldKeys &keys,
                                                              const std::vector<std::string> &wanted)
{
    const auto reader = beginRead();
    if (!reader) {
        return std::unexpected(reader.error());
    }
    sqlite3 *db = *reader;
    const SqliteReadEnd end(db);
    return refreshFieldKeysIn(db, collection, keys, wanted);
}

// Brings the keys up to the collection's current sequence number; the caller must have a read
// transaction open on db. True means up to date, false that a document has no usable key. After
// false or an error the keys may be half renewed under their old number, which is why
// countByFieldKeys throws them away. The texts are filled only when the whole collection is read,
// not when changes are followed.
PlatformResult<bool> EmbeddedDocumentEngine::refreshFieldKeysIn(sqlite3 *db, const std::string &collection,
                                                                FieldKeys &keys, const std::vector<std::string> &wanted,
                                                                StoredTexts *texts)
{
    qint64 seq = 0;
    {
        SqliteStatement stmt(db, "SELECT seq FROM cloud_collections WHERE collection = ?");
        stmt.bind(1, std::string_view(collection));
        if (stmt.step()) {
            seq = stmt.int64(0);
        } else if (!stmt.ok()) {
            return std::unexpected(engineUnavailable(stmt.message()));
        }
    }
    for (const auto &field : wanted) {
        if (std::find(keys.fields.begin(), keys.fields.end(), field) == keys.fields.end()) {
            keys.fields.push_back(field);
            // The rows present hold keys for the earlier fields only, so a new field forces a full
            // read. New fields go to the end, which leaves the positions of the others as they
            // were.
            keys.seq = -1;
        }
    }
    if (seq == keys.seq) {
        return true;
    }
    qint64 prunedThrough = 0;
    {
        SqliteStatement stmt(db, "SELECT value FROM cloud_meta WHERE key = 'pruned_through'");
        if (stmt.step()) {
            prunedThrough = stmt.int64(0);
        }
    }
    std::vector<std::vector<std::string>> segments;
    for (const auto &field : keys.fields) {
        segments.push_back(engineSplitFieldPath(QString::fromStdString(field)));
    }
    // Changes up to pruned_through may no longer be listed. With keys at 40 and pruning through
    // 50, changes 41 to 50 could be missed, so everything is read again; keys at 50 need only
    // later changes and can follow the list.
    if (keys.seq < 0 || keys.seq < prunedThrough) {
        // The buckets hold pointers to the rows in keys.keys, so the two have to be emptied
        // together.
        keys.holding.clear();
        keys.keys.clear();
        keys.decoded.clear();
        SqliteStatement stmt(db, "SELECT id, data FROM cloud_documents WHERE collection = ?");
        stmt.bind(1, std::string_view(collection));
        while (stmt.step()) {
            auto row = engineCountKeysOf(stmt.text(1), segments);
            if (!row) {
                return false;
            }
            // The hint suits rows that arrive in id order. It affects speed alone, so a row out of
            // order still lands in its place.
            const auto at = keys.keys.emplace_hint(keys.keys.end(), stmt.string(0), std::move(*row));
            if (texts) {
                texts->emplace_back(at->first, stmt.string(1));
            }
        }
        if (!stmt.ok()) {
            return std::unexpected(engineUnavailable(stmt.message()));
        }
    } else {
        // The list only says which documents to look at again. Their present text is read below,
        // so a document changed five times is read once.
        SqliteStatement changes(db, "SELECT DISTINCT id FROM cloud_changes WHERE collection = ? AND seq > ?");
        changes.bind(1, std::string_view(collection)).bind(2, keys.seq);
        std::vector<std::string> ids;
        while (changes.step()) {
            ids.push_back(changes.string(0));
        }
        if (!changes.ok()) {
            return std::unexpected(engineUnavailable(changes.message()));
        }
        // The per-field lookups follow each changed document: out of the buckets of its old keys, into those
        // of its new ones (in id order).
        const auto byId = [](const FieldKeys::Row *row, const std::string &id) { return row->first < id; };
        // Has to run while the row still holds its old keys, because they lead to the buckets. The
        // search goes by id, and the pointer is compared before anything is removed.
        const auto unhold = [&](const FieldKeys::Row &row) {
            for (auto &[position, byKey] : keys.holding) {
                const auto bucket = byKey.find(row.second[position]);
                if (bucket == byKey.end()) {
                    continue;
                }
                auto &rows = bucket->second;
                const auto at = std::lower_bound(rows.begin(), rows.end(), row.first, byId);
                if (at != rows.end() && *at == &row) {
                    rows.erase(at);
                }
                if (rows.empty()) {
                    byKey.erase(bucket);
                }
            }
        };
        // Keeps each bucket sorted by id, which the binary search in unhold relies on. Empty keys
        // get no bucket, since no operand matches them.
        const auto hold = [&](const FieldKeys::Row &row) {
            for (auto &[position, byKey] : keys.holding) {
                if (const std::string &key = row.second[position]; !key.empty()) {
                    auto &rows = byKey[key];
                    rows.insert(std::lower_bound(rows.begin(), rows.end(), row.first, byId), &row);
                }
            }
        };
        SqliteStatement read(db, "SELECT data FROM cloud_documents WHERE collection = ? AND id = ?");
        for (const auto &id : ids) {
            keys.decoded.erase(id);
            const auto known = keys.keys.find(id);
            if (known != keys.keys.end()) {
                unhold(*known);
            }
            SqliteStatement &stmt = read.reset();
            stmt.bind(1, std::string_view(collection)).bind(2, std::string_view(id));
            if (stmt.step()) {
                auto row = engineCountKeysOf(stmt.text(0), segments);
                if (!row) {
                    return false;
                }
                // Replacing the keys of a known id reuses its row, and the address stored in the
                // buckets is that of the row inside the map.
                auto &stored = *keys.keys.insert_or_assign(id, std::move(*row)).first;
                hold(stored);
            } else if (stmt.ok()) {
                if (known != keys.keys.end()) {
                    keys.keys.erase(known);
                }
            } else {
                return std::unexpected(engineUnavailable(stmt.message()));
            }
        }
    }
    // Set last, so that a refresh that stopped early does not pass for a complete one.
    keys.seq = seq;
    return true;
}

// Counts by comparing each document's keys with the operands, after bringing the keys of the
// collection up to date. Unlike countByKeptFigures it writes nothing to the file and accepts two
// different operands for one field: both must then match, so the count is 0.
std::optional<PlatformResult<qint64>> EmbeddedDocumentEngine::countByFieldKeys(const Query &query)
{
    if (query.filters().empty() || !query.orders().empty() || query.limitCount() || query.startAfterValues()
        || query.startAfterSnapshot() || !documentpath::isCollectionPath(query.collectionPath())) {
        return std::nullopt;
    }
    const std::string collection = engineUtf8(query.collectionPath());
    if (const auto cached = m_cache.find(collection); cached != m_cache.end() && cached->second.seq >= 0) {
        return std::nullopt; // the cached documents answer at once
    }
    std::vector<std::string> fields;
    std::vector<std::string> operands;
    for (const auto &filter : query.filters()) {
        std::string operand;
        if (filter.op != FilterOp::Equal || filter.field.isEmpty() || filter.field == QLatin1String(Query::kDocumentId)
            || engineEqualityKey(filter.value, operand) != EngineKeyOutcome::Key) {
            return std::nullopt;
        }
        fields.push_back(engineUtf8(filter.field));
        operands.push_back(std::move(operand));
    }
    auto &keys = m_fieldKeys[collection];
    const auto refreshed = refreshFieldKeys(collection, keys, fields);
    if (!refreshed || !*refreshed) {
        // A failed read is answered as evaluate would answer it; a document the keys cannot stand for
        // (unreadable, or a value without a key) leaves the count to evaluate.
        m_fieldKeys.erase(collection);
        return refreshed ? std::nullopt : std::optional<PlatformResult<qint64>>(std::unexpected(refreshed.error()));
    }
    // The kept fields may include those of earlier queries, in another order. With a, b and c
    // kept, a query on c and a gets the positions 2 and 0. The search always succeeds, because the
    // refresh has added every wanted field.
    std::vector<size_t> at;
    for (const auto &field : fields) {
        at.push_back(size_t(std::find(keys.fields.begin(), keys.fields.end(), field) - keys.fields.begin()));
    }
    qint64 count = 0;
    for (const auto &[id, row] : keys.keys) {
        bool match = true;
        for (size_t i = 0; i < at.size() && match; ++i) {
            // An empty key stands for a missing field, a list or an object and never matches. The
            // loop ends at the first filter that fails.
            match = !row[at[i]].empty() && row[at[i]] == operands[i];
        }
        count += match ? 1 : 0;
    }
    return count;
}

} // namespace veltra::platform::detail
