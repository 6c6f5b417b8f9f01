#include "embedded_document_engine.h"

#include "embedded_engine_support.h"
#include "sqlite_statement.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/simd_json.h"

#include <QScopeGuard>

#include <simdjson.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <deque>
#include <numeric>
#include <thread>

// The queries of the embedded document engine: the per-collection cache, filters, the equality index,
// cursors and ordering.
namespace veltra::platform::detail {

namespace {

constexpr qint64 kEngineCacheDocumentLimit = 400000;
// From this many documents on, a collection read whole is decoded by several threads.
constexpr size_t kEngineParallelDecodeFrom = 4096;
// From this many candidates of an equality filter on, a limited ordered query reads the sorted documents.
constexpr size_t kEngineSortedIndexFrom = 1024;
// From this many documents on, a collection the cache does not hold answers a query that picks few of them
// from its field keys; a smaller one is read whole into the cache.
constexpr size_t kEngineKeyedReadFrom = 2048;
// A query that the file's kept keys answer reads at most this many documents by id; one that picks more
// goes to the cache, which reads the collection whole.
constexpr size_t kEngineKeptPickMost = 16384;
// A page in id order of a collection the cache does not hold reads the stored documents after its cursor;
// one that has not filled after this many per document asked, and this many more, leaves the answer to the
// field keys or the cache (its filters pick few).
constexpr size_t kEngineScanPerMatch = 4;
constexpr size_t kEngineScanFloor = 1024;
// A page in id order that read more than twice its documents and this many more: its filters pick few.
constexpr size_t kEngineScanSelectiveFrom = 64;
// Up to this limit, a query in the order of fields keeps its best documents through one pass over the stored
// texts instead of reading the collection whole into the cache.
constexpr size_t kEngineScanBestMost = 16;

// A filter that the field keys pick documents by (an equality to a scalar, an "in" of scalars): its place
// among the query's filters, its field and its operands' keys, sorted, each once.
struct EngineKeyFilter
{
    size_t filter = 0;
    std::string field;
    std::vector<std::string> keys;
};

std::vector<EngineKeyFilter> engineKeyFilters(const Query &query, const documentsemantics::PreparedQuery &prepared)
{
    std::vector<EngineKeyFilter> picking;
    const auto &filters = prepared.filters();
    for (size_t f = 0; f < filters.size(); ++f) {
        const auto &filter = filters[f];
        const QString &field = query.filters()[f].field;
        if (filter.documentId || field.isEmpty() || field == QLatin1String(Query::kDocumentId)) {
            continue;
        }
        std::vector<std::string> keys;
        std::string key;
        if (filter.op == FilterOp::In && filter.value.is_array() && !filter.value.empty()) {
            bool keyed = true;
            for (const Json &operand : filter.value) {
                keyed = keyed && engineEqualityKey(operand, key) == EngineKeyOutcome::Key;
                keys.push_back(key);
            }
            if (!keyed) {
                continue;
            }
        } else if (filter.op == FilterOp::Equal && engineEqualityKey(filter.value, key) == EngineKeyOutcome::Key) {
            keys.push_back(key);
        } else {
            continue;
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        picking.push_back(EngineKeyFilter {f, engineUtf8(field), std::move(keys)});
    }
    return picking;
}

// The collection's sequence number (0 for one never written), read in the caller's transaction.
PlatformResult<qint64> engineCollectionSeq(sqlite3 *db, const std::string &collection)
{
    SqliteStatement stmt(db, "SELECT seq FROM cloud_collections WHERE collection = ?");
    stmt.bind(1, std::string_view(collection));
    if (stmt.step()) {
        return stmt.int64(0);
    }
    if (!stmt.ok()) {
        return std::unexpected(engineUnavailable(stmt.message()));
    }
    return 0;
}

bool engineScanHasNegativeZero(const Json &value)
{
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return d == 0 && std::signbit(d);
    }
    if (value.is_structured()) {
        for (const auto &item : value) {
            if (engineScanHasNegativeZero(item)) {
                return true;
            }
        }
    }
    return false;
}

// The top-level fields of a stored document named in `fields`, as the decoded document holds them (lookups
// of paths under those fields find what they find in the whole document). None where simdjson refuses the
// text or a value may read differently from the whole decode (a negative zero, which may be written "-0"):
// then the document is decoded whole.
std::optional<Json> engineScanProject(std::string_view text, const std::vector<std::string> &fields)
{
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element root;
    simdjson::dom::object object;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS
        || root.get_object().get(object) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    Json projected = Json::object();
    for (const auto field : object) {
        if (std::find(fields.begin(), fields.end(), field.key) != fields.end()) {
            Json value = jsonFromSimdElement(field.value);
            if (engineScanHasNegativeZero(value)) {
                return std::nullopt;
            }
            projected[std::string(field.key)] = std::move(value);
        }
    }
    return projected;
}

} // namespace

EngineKeyOutcome engineEqualityKey(const Json &value, std::string &key)
{
    switch (value.type()) {
    case Json::value_t::null:
        key = "n";
        return EngineKeyOutcome::Key;
    case Json::value_t::boolean:
        key = value.get<bool>() ? "t" : "f";
        return EngineKeyOutcome::Key;
    case Json::value_t::number_integer:
        key = "#" + std::to_string(value.get<qint64>());
        return EngineKeyOutcome::Key;
    case Json::value_t::number_unsigned: {
        const auto u = value.get<quint64>();
        if (u > quint64(LLONG_MAX)) {
            return EngineKeyOutcome::Unkeyable;
        }
        key = "#" + std::to_string(qint64(u));
        return EngineKeyOutcome::Key;
    }
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        if (std::isnan(d)) {
            return EngineKeyOutcome::NeverEqualToScalar;
        }
        if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
            key = "#" + std::to_string(qint64(d));
        } else {
            key = "#d" + json::dumpText(value);
        }
        return EngineKeyOutcome::Key;
    }
    case Json::value_t::string:
        key = "s" + value.get_ref<const std::string &>();
        return EngineKeyOutcome::Key;
    default:
        return EngineKeyOutcome::NeverEqualToScalar;
    }
}

PlatformResult<void> EmbeddedDocumentEngine::refreshCollection(const std::string &collection,
                                                               CachedCollection &cached)
{
    const auto reader = beginRead();
    if (!reader) {
        return std::unexpected(reader.error());
    }
    sqlite3 *db = *reader;
    const SqliteReadEnd end(db);

    const auto read = engineCollectionSeq(db, collection);
    if (!read) {
        return std::unexpected(read.error());
    }
    const qint64 seq = *read;
    if (seq == cached.seq) {
        return {};
    }
    qint64 prunedThrough = 0;
    {
        SqliteStatement stmt(db, "SELECT value FROM cloud_meta WHERE key = 'pruned_through'");
        if (stmt.step()) {
            prunedThrough = stmt.int64(0);
        }
    }
    if (cached.seq < 0 || cached.seq < prunedThrough) {
        cached.equality.clear();
        cached.docs.clear();
        StoredTexts stored;
        if (m_readWhole && m_readWhole->collection == collection && m_readWhole->seq == seq) {
            stored = std::move(m_readWhole->texts);
        } else {
            SqliteStatement stmt(db, "SELECT id, data FROM cloud_documents WHERE collection = ?");
            stmt.bind(1, std::string_view(collection));
            while (stmt.step()) {
                stored.emplace_back(stmt.string(0), stmt.string(1));
            }
            if (!stmt.ok()) {
                cached.seq = -1;
                return std::unexpected(engineUnavailable(stmt.message()));
            }
        }
        m_readWhole.reset();
        // A large collection is decoded by a few threads at once, each a run of the documents.
        std::vector<PlatformResult<Json>> decoded(stored.size());
        const auto decodeRun = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i) {
                decoded[i] = engineDecodeStored(stored[i].second, collection, stored[i].first);
            }
        };
        const size_t helpers = stored.size() >= kEngineParallelDecodeFrom
            ? std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4) - 1
            : 0;
        const size_t run = (stored.size() + helpers) / (helpers + 1);
        std::vector<std::thread> threads;
        for (size_t h = 0; h < helpers; ++h) {
            threads.emplace_back(decodeRun, std::min(stored.size(), (h + 1) * run),
                                 std::min(stored.size(), (h + 2) * run));
        }
        decodeRun(0, std::min(stored.size(), run));
        for (auto &thread : threads) {
            thread.join();
        }
        for (size_t i = 0; i < stored.size(); ++i) {
            if (!decoded[i]) {
                cached.docs.clear();
                cached.seq = -1;
                return std::unexpected(decoded[i].error());
            }
            cached.docs.emplace_hint(cached.docs.end(), std::move(stored[i].first), std::move(*decoded[i]));
        }
    } else {
        SqliteStatement changes(db, "SELECT DISTINCT id FROM cloud_changes WHERE collection = ? AND seq > ?");
        changes.bind(1, std::string_view(collection)).bind(2, cached.seq);
        std::vector<std::string> ids;
        while (changes.step()) {
            ids.push_back(changes.string(0));
        }
        if (!changes.ok()) {
            return std::unexpected(engineUnavailable(changes.message()));
        }
        SqliteStatement read(db, "SELECT data FROM cloud_documents WHERE collection = ? AND id = ?");
        for (const auto &id : ids) {
            SqliteStatement &stmt = read.reset();
            stmt.bind(1, std::string_view(collection)).bind(2, std::string_view(id));
            if (stmt.step()) {
                auto decoded = engineDecodeStored(stmt.text(0), collection, id);
                if (!decoded) {
                    cached.seq = -1;
                    cached.equality.clear();
                    return std::unexpected(decoded.error());
                }
                auto [entry, added] = cached.docs.try_emplace(id);
                if (!added) {
                    engineUnindex(cached, *entry);
                }
                entry->second = std::move(*decoded);
                engineIndex(cached, *entry);
            } else if (stmt.ok()) {
                if (const auto entry = cached.docs.find(id); entry != cached.docs.end()) {
                    engineUnindex(cached, *entry);
                    cached.docs.erase(entry);
                }
            } else {
                cached.seq = -1;
                cached.equality.clear();
                return std::unexpected(engineUnavailable(stmt.message()));
            }
        }
    }
    cached.seq = seq;
    cached.sorted.clear();
    cached.sortedAsked.clear();
    return {};
}

void EmbeddedDocumentEngine::engineUnindex(CachedCollection &cached, const Entry &entry)
{
    std::string key;
    for (auto &[field, index] : cached.equality) {
        const Json *value = engineLookup(entry.second, index.segments);
        if (!value || engineEqualityKey(*value, key) != EngineKeyOutcome::Key) {
            continue;
        }
        const auto bucket = index.byValue.find(key);
        if (bucket == index.byValue.end()) {
            continue;
        }
        auto &docs = bucket->second;
        const auto at = std::lower_bound(docs.begin(), docs.end(), entry.first,
                                         [](const Entry *e, const std::string &id) { return e->first < id; });
        if (at != docs.end() && *at == &entry) {
            docs.erase(at);
        }
        if (docs.empty()) {
            index.byValue.erase(bucket);
        }
    }
}

void EmbeddedDocumentEngine::engineIndex(CachedCollection &cached, const Entry &entry)
{
    std::string key;
    for (auto it = cached.equality.begin(); it != cached.equality.end();) {
        auto &index = it->second;
        const Json *value = engineLookup(entry.second, index.segments);
        const auto outcome = value ? engineEqualityKey(*value, key) : EngineKeyOutcome::NeverEqualToScalar;
        if (outcome == EngineKeyOutcome::Unkeyable) {
            // As when it is built: a field that holds a value without a key is not looked up.
            it = cached.equality.erase(it);
            continue;
        }
        if (outcome == EngineKeyOutcome::Key) {
            auto &docs = index.byValue[key];
            const auto at = std::lower_bound(docs.begin(), docs.end(), entry.first,
                                             [](const Entry *e, const std::string &id) { return e->first < id; });
            docs.insert(at, &entry);
        }
        ++it;
    }
}

void EmbeddedDocumentEngine::evictCaches()
{
    qint64 total = 0;
    for (const auto &[name, cached] : m_cache) {
        total += qint64(cached.docs.size());
    }
    while (total > kEngineCacheDocumentLimit && m_cache.size() > 1) {
        auto oldest = std::min_element(m_cache.begin(), m_cache.end(), [](const auto &a, const auto &b) {
            return a.second.lastUse < b.second.lastUse;
        });
        total -= qint64(oldest->second.docs.size());
        m_cache.erase(oldest);
    }
}

PlatformResult<EmbeddedDocumentEngine::CachedCollection *>
EmbeddedDocumentEngine::cachedCollection(const std::string &collection)
{
    auto &cached = m_cache[collection];
    cached.lastUse = ++m_useCounter;
    const auto ok = refreshCollection(collection, cached);
    m_readWhole.reset();
    if (!ok) {
        m_cache.erase(collection);
        return std::unexpected(ok.error());
    }
    evictCaches();
    // The cached documents answer the counts now.
    m_fieldKeys.erase(collection);
    const auto it = m_cache.find(collection);
    if (it == m_cache.end()) {
        // Evicted at once (a single collection larger than the limit is still kept: never reached).
        return platformError(QStringLiteral("unavailable"), QStringLiteral("Collection cache was evicted"));
    }
    return &it->second;
}

std::optional<PlatformResult<std::vector<EmbeddedDocumentEngine::Match>>>
EmbeddedDocumentEngine::evaluateByFieldKeys(const Query &query, const documentsemantics::PreparedQuery &prepared)
{
    using Answer = std::optional<PlatformResult<std::vector<Match>>>;
    if (!documentpath::isCollectionPath(query.collectionPath())) {
        return std::nullopt;
    }
    const std::string collection = engineUtf8(query.collectionPath());
    if (const auto cached = m_cache.find(collection); cached != m_cache.end() && cached->second.seq >= 0) {
        return std::nullopt;
    }
    // The filters that pick documents by their keys; the rest are applied to the decoded documents.
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> operands;
    for (auto &picking : engineKeyFilters(query, prepared)) {
        fields.push_back(std::move(picking.field));
        operands.push_back(std::move(picking.keys));
    }
    if (fields.empty()) {
        return std::nullopt;
    }

    const auto reader = beginRead();
    if (!reader) {
        return Answer(std::unexpected(reader.error()));
    }
    sqlite3 *db = *reader;
    const SqliteReadEnd end(db);

    // The picked documents in id order, decoded once into `store`, filtered and ordered as the query asks.
    const bool idOrder = prepared.ordersByIdOnly() && !prepared.idDescending();
    const std::string *startAfterId = idOrder && prepared.idCursor() ? &*prepared.idCursor() : nullptr;
    const size_t pageLimit = idOrder && prepared.limit() ? size_t(*prepared.limit()) : SIZE_MAX;
    const auto answerFrom = [&](const std::vector<const std::string *> &picked,
                                std::map<std::string, Json> &store) -> Answer {
        SqliteStatement read(db, "SELECT data FROM cloud_documents WHERE collection = ? AND id = ?");
        std::vector<documentsemantics::Candidate> found;
        for (const std::string *id : picked) {
            if (found.size() >= pageLimit) {
                break;
            }
            if (startAfterId && *id <= *startAfterId) {
                continue;
            }
            auto data = store.find(*id);
            if (data == store.end()) {
                SqliteStatement &stmt = read.reset();
                stmt.bind(1, std::string_view(collection)).bind(2, std::string_view(*id));
                if (!stmt.step()) {
                    if (!stmt.ok()) {
                        return Answer(std::unexpected(engineUnavailable(stmt.message())));
                    }
                    continue; // not reached: the keys were read in this transaction
                }
                auto decoded = engineDecodeStored(stmt.text(0), collection, *id);
                if (!decoded) {
                    return Answer(std::unexpected(decoded.error()));
                }
                data = store.emplace(*id, std::move(*decoded)).first;
            }
            const documentsemantics::Candidate candidate {&data->first, &data->second};
            if (prepared.accepts(candidate)) {
                found.push_back(candidate);
            }
        }
        std::vector<Match> answer;
        for (const auto &m : prepared.ordered(std::move(found))) {
            answer.push_back(Match {m.id, m.data});
        }
        return Answer(std::move(answer));
    };

    // A filtered field whose keys the file keeps (cloud_keys, kept by every commit) names the documents
    // without a read of the collection: of several, the one that names the fewest.
    std::vector<size_t> keptAt;
    {
        SqliteStatement keyed(db, "SELECT field FROM cloud_keyed WHERE collection = ?");
        keyed.bind(1, std::string_view(collection));
        while (keyed.step()) {
            const std::string_view field = keyed.text(0);
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i] == field) {
                    keptAt.push_back(i);
                }
            }
        }
        if (!keyed.ok()) {
            return Answer(std::unexpected(engineUnavailable(keyed.message())));
        }
    }
    if (!keptAt.empty()) {
        SqliteStatement named(db, "SELECT id FROM cloud_keys WHERE collection = ? AND field = ? AND key = ?");
        std::optional<std::vector<std::string>> fewest;
        size_t fewestAt = 0;
        for (const size_t i : keptAt) {
            std::vector<std::string> ids;
            for (const auto &key : operands[i]) {
                SqliteStatement &stmt = named.reset();
                stmt.bind(1, std::string_view(collection)).bind(2, std::string_view(fields[i])).bind(3, std::string_view(key));
                while (stmt.step() && (!fewest || ids.size() < fewest->size())) {
                    ids.push_back(stmt.string(0));
                }
                if (!stmt.ok()) {
                    return Answer(std::unexpected(engineUnavailable(stmt.message())));
                }
            }
            if (!fewest || ids.size() < fewest->size()) {
                fewest = std::move(ids);
                fewestAt = i;
            }
        }
        if (fewest->size() > kEngineKeptPickMost) {
            return std::nullopt;
        }
        if (operands[fewestAt].size() > 1) {
            // A document holds one key of the field, so it is named once.
            std::sort(fewest->begin(), fewest->end());
        }
        const auto seq = engineCollectionSeq(db, collection);
        if (!seq) {
            return Answer(std::unexpected(seq.error()));
        }
        if (m_keptRead.collection != collection || m_keptRead.seq != *seq
            || m_keptRead.docs.size() + fewest->size() > kEngineKeptPickMost * 4) {
            m_keptRead = KeptRead {collection, *seq, {}};
        }
        std::vector<const std::string *> picked;
        picked.reserve(fewest->size());
        for (const auto &id : *fewest) {
            picked.push_back(&id);
        }
        return answerFrom(picked, m_keptRead.docs);
    }

    auto &keys = m_fieldKeys[collection];
    StoredTexts texts;
    const auto refreshed = refreshFieldKeysIn(db, collection, keys, fields, &texts);
    // Should the cache answer after all, it takes the texts this read handed over.
    const auto leaveToCache = [&] {
        if (!texts.empty()) {
            m_readWhole = ReadWhole {collection, keys.seq, std::move(texts)};
        }
        return std::nullopt;
    };
    if (!refreshed || !*refreshed) {
        // A document the keys cannot stand for (unreadable, or a value without a key): the whole read
        // answers, and names the fault if there is one.
        m_fieldKeys.erase(collection);
        return refreshed ? std::nullopt : Answer(std::unexpected(refreshed.error()));
    }
    if (keys.keys.size() < kEngineKeyedReadFrom) {
        return leaveToCache();
    }
    std::vector<size_t> at;
    for (const auto &field : fields) {
        at.push_back(size_t(std::find(keys.fields.begin(), keys.fields.end(), field) - keys.fields.begin()));
    }
    // The documents that hold one of the keys of the filter that leaves the fewest, in id order; the other
    // filters are checked on their keys.
    std::optional<size_t> narrowest;
    size_t fewest = SIZE_MAX;
    for (size_t i = 0; i < at.size(); ++i) {
        auto &holding = keys.holding[at[i]];
        if (holding.empty()) {
            for (const auto &row : keys.keys) {
                if (const std::string &key = row.second[at[i]]; !key.empty()) {
                    holding[key].push_back(&row);
                }
            }
        }
        size_t n = 0;
        for (const auto &key : operands[i]) {
            if (const auto bucket = holding.find(key); bucket != holding.end()) {
                n += bucket->second.size();
            }
        }
        if (n < fewest) {
            fewest = n;
            narrowest = i;
        }
    }
    std::vector<const FieldKeys::Row *> rows;
    rows.reserve(fewest);
    const auto &holding = keys.holding[at[*narrowest]];
    for (const auto &key : operands[*narrowest]) {
        if (const auto bucket = holding.find(key); bucket != holding.end()) {
            rows.insert(rows.end(), bucket->second.begin(), bucket->second.end());
        }
    }
    if (operands[*narrowest].size() > 1) {
        // A document holds one key of the field, so it is in one bucket only.
        std::sort(rows.begin(), rows.end(), [](const FieldKeys::Row *a, const FieldKeys::Row *b) { return a->first < b->first; });
    }
    std::vector<const std::string *> picked;
    size_t toDecode = 0;
    for (const FieldKeys::Row *row : rows) {
        bool match = true;
        for (size_t i = 0; i < at.size() && match; ++i) {
            const std::string &key = row->second[at[i]];
            match = i == *narrowest || (!key.empty() && std::binary_search(operands[i].begin(), operands[i].end(), key));
        }
        if (match) {
            picked.push_back(&row->first);
            toDecode += keys.decoded.count(row->first) ? 0 : 1;
        }
    }
    if ((keys.decoded.size() + toDecode) * 3 > keys.keys.size()) {
        return leaveToCache();
    }
    // The field that picked few is worth keeping in the file: the next session's first query by it reads
    // no more than the documents it names.
    if (fewest <= kEngineKeptPickMost) {
        registerKeptField(collection, keys, at[*narrowest]);
    }
    return answerFrom(picked, keys.decoded);
}

void EmbeddedDocumentEngine::registerKeptField(const std::string &collection, const FieldKeys &keys, size_t position)
{
    const auto writer = countWriteHandle();
    if (!writer) {
        return;
    }
    sqlite3 *db = *writer;
    if (!SqliteStatement(db, "BEGIN IMMEDIATE").run()) {
        return;
    }
    bool done = false;
    const auto rollback = qScopeGuard([&] {
        if (!done) {
            SqliteStatement(db, "ROLLBACK").run();
        }
    });
    const std::string &field = keys.fields[position];
    {
        SqliteStatement stmt(db, "SELECT seq FROM cloud_collections WHERE collection = ?");
        stmt.bind(1, std::string_view(collection));
        const qint64 seq = stmt.step() ? stmt.int64(0) : 0;
        if (!stmt.ok() || seq != keys.seq) {
            return; // changed since the keys were read
        }
        SqliteStatement registered(db, "SELECT 1 FROM cloud_keyed WHERE collection = ? AND field = ?");
        registered.bind(1, std::string_view(collection)).bind(2, std::string_view(field));
        if (registered.step() || !registered.ok()) {
            return;
        }
    }
    // In the table's order, so that each row goes in at the end of what is there.
    std::vector<const FieldKeys::Row *> rows;
    rows.reserve(keys.keys.size());
    for (const auto &row : keys.keys) {
        if (!row.second[position].empty()) {
            rows.push_back(&row);
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [position](const FieldKeys::Row *a, const FieldKeys::Row *b) {
        return a->second[position] < b->second[position];
    });
    SqliteStatement insert(db, "INSERT INTO cloud_keys (collection, field, key, id) VALUES (?, ?, ?, ?)");
    for (const FieldKeys::Row *row : rows) {
        insert.reset().bind(1, std::string_view(collection)).bind(2, std::string_view(field));
        if (!insert.bind(3, std::string_view(row->second[position])).bind(4, std::string_view(row->first)).run()) {
            return;
        }
    }
    SqliteStatement registration(db, "INSERT INTO cloud_keyed (collection, field) VALUES (?, ?)");
    registration.bind(1, std::string_view(collection)).bind(2, std::string_view(field));
    if (!registration.run() || !SqliteStatement(db, "COMMIT").run()) {
        return;
    }
    done = true;
}

std::optional<PlatformResult<std::vector<EmbeddedDocumentEngine::Match>>>
EmbeddedDocumentEngine::evaluateByScan(const Query &query, const documentsemantics::PreparedQuery &prepared)
{
    using Answer = std::optional<PlatformResult<std::vector<Match>>>;
    m_scanned.clear();
    if (!prepared.limit() || *prepared.limit() <= 0 || !documentpath::isCollectionPath(query.collectionPath())) {
        return std::nullopt;
    }
    const size_t limit = size_t(*prepared.limit());
    const bool idOrder = prepared.ordersByIdOnly() && !prepared.idDescending();
    if (!idOrder && (prepared.ordersByIdOnly() || limit > kEngineScanBestMost)) {
        return std::nullopt;
    }
    const std::string collection = engineUtf8(query.collectionPath());
    if (const auto cached = m_cache.find(collection); cached != m_cache.end() && cached->second.seq >= 0) {
        return std::nullopt;
    }
    // The filters that the field keys pick by.
    const std::vector<EngineKeyFilter> keyFilters = engineKeyFilters(query, prepared);
    const auto &filters = prepared.filters();
    // Field keys already read answer a query of the best few by themselves.
    if (!idOrder && !keyFilters.empty() && m_fieldKeys.count(collection)) {
        return std::nullopt;
    }
    std::string kind = collection;
    for (const auto &filter : query.filters()) {
        kind += '\x1e' + engineUtf8(filter.field) + '\x1f' + std::to_string(int(filter.op));
    }
    kind += '\x1e' + prepared.orderKey();
    if (m_scanPassed.count(kind)) {
        return std::nullopt;
    }

    const auto reader = beginRead();
    if (!reader) {
        return Answer(std::unexpected(reader.error()));
    }
    sqlite3 *db = *reader;
    const SqliteReadEnd end(db);

    // The same query asked again while the collection stands still (a list shown again): the cache, read
    // whole once, answers such repeats for less than a read of the page each time.
    {
        const auto seq = engineCollectionSeq(db, collection);
        if (!seq) {
            return Answer(std::unexpected(seq.error()));
        }
        // A value without a text (not valid UTF-8) leaves a gap: two queries taken for one only go to the
        // cache.
        std::string asked = collection;
        const auto append = [&asked](const Json &value) {
            try {
                json::appendText(asked, value);
            } catch (const std::exception &) {
                asked += '\x1d';
            }
        };
        for (const auto &filter : query.filters()) {
            asked += '\x1e' + engineUtf8(filter.field) + '\x1f' + std::to_string(int(filter.op)) + '\x1f';
            append(filter.value);
        }
        asked += '\x1e' + prepared.orderKey() + '\x1e' + std::to_string(limit) + '\x1e';
        if (const auto &values = query.startAfterValues()) {
            append(*values);
        } else if (const auto &document = query.startAfterSnapshot()) {
            asked += engineUtf8(document->id) + '\x1f';
            append(document->data);
        }
        if (asked == m_lastScan && *seq == m_lastScanSeq) {
            return std::nullopt;
        }
        m_lastScan = std::move(asked);
        m_lastScanSeq = *seq;
    }

    // A field picked by whose keys the file keeps names its documents without a read of the collection.
    {
        SqliteStatement keyed(db, "SELECT field FROM cloud_keyed WHERE collection = ?");
        keyed.bind(1, std::string_view(collection));
        while (keyed.step()) {
            const std::string_view field = keyed.text(0);
            if (std::any_of(keyFilters.begin(), keyFilters.end(), [&](const EngineKeyFilter &k) { return k.field == field; })) {
                return std::nullopt;
            }
        }
        if (!keyed.ok()) {
            return Answer(std::unexpected(engineUnavailable(keyed.message())));
        }
    }

    std::vector<Match> answer;
    if (idOrder) {
        // The documents after the cursor in id order (the order of the table's key and of the cache), each
        // decoded and filtered, until the page is full. A document that does not decode leaves the answer
        // (and the fault it names) to the present path.
        const std::string *after = prepared.idCursor() ? &*prepared.idCursor() : nullptr;
        SqliteStatement stmt(db, after ? "SELECT id, data FROM cloud_documents WHERE collection = ? AND id > ? ORDER BY id"
                                       : "SELECT id, data FROM cloud_documents WHERE collection = ? ORDER BY id");
        stmt.bind(1, std::string_view(collection));
        if (after) {
            stmt.bind(2, std::string_view(*after));
        }
        const size_t readMost = limit * kEngineScanPerMatch + kEngineScanFloor;
        size_t read = 0;
        while (answer.size() < limit && stmt.step()) {
            if (++read > readMost) {
                m_scanned.clear();
                m_scanPassed.insert(kind);
                return std::nullopt;
            }
            std::string id = stmt.string(0);
            auto data = engineDecodeStored(stmt.text(1), collection, id);
            if (!data) {
                m_scanned.clear();
                return std::nullopt;
            }
            if (prepared.accepts(documentsemantics::Candidate {&id, &*data})) {
                const auto at = m_scanned.emplace_hint(m_scanned.end(), std::move(id), std::move(*data));
                answer.push_back(Match {&at->first, &at->second});
            }
        }
        if (!stmt.ok()) {
            m_scanned.clear();
            return Answer(std::unexpected(engineUnavailable(stmt.message())));
        }
        if (read > 2 * answer.size() + kEngineScanSelectiveFrom) {
            // Filters that pick few (a look-up by a field): the cache, with its equality lookups, answers the
            // next ones for less than a read of the collection each.
            m_scanPassed.insert(kind);
        }
        return Answer(std::move(answer));
    }
    m_scanPassed.insert(kind);

    // The best few in the order of fields: each stored text projected to the fields the query filters and
    // orders by, the accepted ones kept and cut back to the limit by the query's own order whenever they
    // reach `held` (a few hundred small projections at the most). The field keys' choice is followed alongside: where they would pick few documents of
    // a large collection (and keep the field in the file), the present path answers after all.
    std::vector<std::string> projected;
    const auto project = [&](const std::vector<std::string> &segments) {
        if (!segments.empty() && std::find(projected.begin(), projected.end(), segments[0]) == projected.end()) {
            projected.push_back(segments[0]);
        }
    };
    for (const auto &filter : filters) {
        project(filter.segments);
    }
    for (const auto &order : prepared.orders()) {
        project(order.segments);
    }
    const size_t held = std::max<size_t>(2 * limit, 256);
    std::vector<std::string> ids;
    std::vector<Json> fields;
    ids.reserve(held);
    fields.reserve(held);
    const auto cut = [&] {
        std::vector<documentsemantics::Candidate> candidates;
        candidates.reserve(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            candidates.push_back(documentsemantics::Candidate {&ids[i], &fields[i]});
        }
        std::vector<std::string> keptIds;
        std::vector<Json> keptFields;
        keptIds.reserve(held);
        keptFields.reserve(held);
        for (const auto &m : prepared.ordered(std::move(candidates))) {
            const size_t at = size_t(m.id - ids.data());
            keptIds.push_back(std::move(ids[at]));
            keptFields.push_back(std::move(fields[at]));
        }
        ids = std::move(keptIds);
        fields = std::move(keptFields);
    };
    size_t total = 0;
    size_t picked = 0;
    bool keyable = true;
    std::string key;
    {
        SqliteStatement stmt(db, "SELECT id, data FROM cloud_documents WHERE collection = ?");
        stmt.bind(1, std::string_view(collection));
        while (stmt.step()) {
            ++total;
            std::string id = stmt.string(0);
            std::optional<Json> data = engineScanProject(stmt.text(1), projected);
            if (!data) {
                auto decoded = engineDecodeStored(stmt.text(1), collection, id);
                if (!decoded) {
                    return std::nullopt;
                }
                data = std::move(*decoded);
            }
            bool keysMatch = true;
            for (const auto &filter : keyFilters) {
                const Json *value = engineLookup(*data, filters[filter.filter].segments);
                const auto outcome = value ? engineEqualityKey(*value, key) : EngineKeyOutcome::NeverEqualToScalar;
                keyable = keyable && outcome != EngineKeyOutcome::Unkeyable;
                keysMatch = keysMatch && outcome == EngineKeyOutcome::Key
                    && std::binary_search(filter.keys.begin(), filter.keys.end(), key);
            }
            picked += keysMatch ? 1 : 0;
            if (prepared.accepts(documentsemantics::Candidate {&id, &*data})) {
                ids.push_back(std::move(id));
                fields.push_back(std::move(*data));
                if (ids.size() >= held) {
                    cut();
                }
            }
        }
        if (!stmt.ok()) {
            return Answer(std::unexpected(engineUnavailable(stmt.message())));
        }
    }
    if (!keyFilters.empty() && keyable && total >= kEngineKeyedReadFrom && picked * 3 <= total) {
        return std::nullopt;
    }
    cut();
    // The winners decoded whole, in the answer's order, from the same read.
    SqliteStatement read(db, "SELECT data FROM cloud_documents WHERE collection = ? AND id = ?");
    for (const std::string &id : ids) {
        SqliteStatement &stmt = read.reset();
        stmt.bind(1, std::string_view(collection)).bind(2, std::string_view(id));
        if (!stmt.step()) {
            m_scanned.clear();
            return stmt.ok() ? std::nullopt : Answer(std::unexpected(engineUnavailable(stmt.message())));
        }
        auto data = engineDecodeStored(stmt.text(0), collection, id);
        if (!data) {
            m_scanned.clear();
            return std::nullopt;
        }
        const auto at = m_scanned.emplace(id, std::move(*data)).first;
        answer.push_back(Match {&at->first, &at->second});
    }
    return Answer(std::move(answer));
}

PlatformResult<std::vector<EmbeddedDocumentEngine::Match>>
EmbeddedDocumentEngine::evaluate(const Query &query)
{
    auto prepared = documentsemantics::PreparedQuery::prepare(query);
    if (!prepared) {
        return std::unexpected(prepared.error());
    }
    if (auto scanned = evaluateByScan(query, *prepared)) {
        return std::move(*scanned);
    }
    if (auto picked = evaluateByFieldKeys(query, *prepared)) {
        return std::move(*picked);
    }
    const auto &filters = prepared->filters();
    auto cached = cachedCollection(engineUtf8(query.collectionPath()));
    if (!cached) {
        return std::unexpected(cached.error());
    }

    // An equality filter on a scalar, or an "in" filter of scalars, narrows the candidates through the
    // collection's equality index (an "in" by the union of its values' documents, in id order): of several,
    // the one that leaves the fewest.
    const std::vector<const Entry *> *candidates = nullptr;
    std::deque<std::vector<const Entry *>> unions;
    for (size_t f = 0; f < filters.size(); ++f) {
        const auto &filter = filters[f];
        std::string operandKey;
        std::vector<std::string> operandKeys;
        if (filter.documentId) {
            continue;
        }
        if (filter.op == FilterOp::In && filter.value.is_array()) {
            // Every value must have a key: the index leaves out documents whose field holds an array, a map
            // or NaN, which an "in" of such a value may match.
            bool keyed = !filter.value.empty();
            for (const Json &operand : filter.value) {
                keyed = keyed && engineEqualityKey(operand, operandKey) == EngineKeyOutcome::Key;
                operandKeys.push_back(operandKey);
            }
            if (!keyed) {
                continue;
            }
        } else if (filter.op != FilterOp::Equal
                   || engineEqualityKey(filter.value, operandKey) != EngineKeyOutcome::Key) {
            continue;
        }
        const std::string fieldKey = engineUtf8(query.filters()[f].field);
        auto &index = (*cached)->equality;
        auto built = index.find(fieldKey);
        if (built == index.end()) {
            std::unordered_map<std::string, std::vector<const Entry *>> byValue;
            bool usable = true;
            std::string key;
            for (const auto &entry : (*cached)->docs) {
                const Json *value = engineLookup(entry.second, filter.segments);
                if (!value) {
                    continue;
                }
                const auto outcome = engineEqualityKey(*value, key);
                if (outcome == EngineKeyOutcome::Unkeyable) {
                    usable = false;
                    break;
                }
                if (outcome == EngineKeyOutcome::Key) {
                    byValue[key].push_back(&entry);
                }
            }
            if (!usable) {
                continue;
            }
            built = index.emplace(fieldKey, EqualityIndex {filter.segments, std::move(byValue)}).first;
        }
        static const std::vector<const Entry *> none;
        const std::vector<const Entry *> *narrowed = &none;
        if (filter.op == FilterOp::In) {
            auto &joined = unions.emplace_back();
            std::sort(operandKeys.begin(), operandKeys.end());
            operandKeys.erase(std::unique(operandKeys.begin(), operandKeys.end()), operandKeys.end());
            for (const auto &k : operandKeys) {
                if (const auto hit = built->second.byValue.find(k); hit != built->second.byValue.end()) {
                    joined.insert(joined.end(), hit->second.begin(), hit->second.end());
                }
            }
            // A document holds one value of the field, so it is in one bucket only.
            std::sort(joined.begin(), joined.end(), [](const Entry *a, const Entry *b) { return a->first < b->first; });
            narrowed = &joined;
        } else if (const auto hit = built->second.byValue.find(operandKey); hit != built->second.byValue.end()) {
            narrowed = &hit->second;
        }
        if (!candidates || narrowed->size() < candidates->size()) {
            candidates = narrowed;
        }
        if (candidates->empty()) {
            break;
        }
    }

    std::vector<documentsemantics::Candidate> found;
    const auto consider = [&](const std::string &id, const Json &data) {
        const documentsemantics::Candidate m {&id, &data};
        if (prepared->accepts(m)) {
            found.push_back(m);
        }
    };
    // In document-id order (no order clause, or the id ascending alone) the cache and the equality index
    // hold the documents in the query's order already: a page starts after its cursor, found by binary
    // search, and stops at its limit, so that paging through a collection costs each page, not the whole.
    const bool idOrder = prepared->ordersByIdOnly() && !prepared->idDescending();
    const std::string *startAfterId = idOrder && prepared->idCursor() ? &*prepared->idCursor() : nullptr;
    const size_t pageLimit = idOrder && prepared->limit() ? size_t(*prepared->limit()) : SIZE_MAX;

    // Ordered by fields with a limit: the collection's documents are sorted once by the query's order and
    // kept so until they change; a page starts after its cursor, found by binary search, and reads on until
    // it holds its limit of matches. Few candidates of an equality filter are sorted by themselves instead,
    // and so is the first query of an order since the documents last changed (a collection that keeps
    // changing is not sorted whole for each query).
    auto &indexes = (*cached)->sorted;
    auto index = indexes.end();
    if (!idOrder && prepared->limit() && (!candidates || candidates->size() >= kEngineSortedIndexFrom)) {
        const std::string orderKey = prepared->orderKey();
        index = indexes.find(orderKey);
        if (index == indexes.end() && ++(*cached)->sortedAsked[orderKey] >= 2) {
            std::vector<documentsemantics::Candidate> holding;
            holding.reserve((*cached)->docs.size());
            for (const auto &[id, data] : (*cached)->docs) {
                const documentsemantics::Candidate m {&id, &data};
                if (prepared->holdsOrderedFields(m)) {
                    holding.push_back(m);
                }
            }
            std::vector<Match> whole;
            whole.reserve(holding.size());
            for (const auto &m : prepared->sortedWhole(std::move(holding))) {
                whole.push_back(Match {m.id, m.data});
            }
            index = indexes.emplace(orderKey, std::move(whole)).first;
        }
    }
    if (index != indexes.end()) {
        const auto &sorted = index->second;
        auto entry = sorted.begin();
        if (prepared->hasCursor()) {
            entry = std::partition_point(sorted.begin(), sorted.end(), [&](const Match &m) {
                return prepared->compareToCursor(documentsemantics::Candidate {m.id, m.data}) <= 0;
            });
        }
        const size_t limit = size_t(*prepared->limit());
        std::vector<Match> page;
        for (; entry != sorted.end() && page.size() < limit; ++entry) {
            if (prepared->accepts(documentsemantics::Candidate {entry->id, entry->data})) {
                page.push_back(*entry);
            }
        }
        return page;
    }
    if (candidates) {
        auto entry = candidates->begin();
        if (startAfterId) {
            entry = std::upper_bound(candidates->begin(), candidates->end(), *startAfterId,
                                     [](const std::string &id, const Entry *e) { return id < e->first; });
        }
        for (; entry != candidates->end() && found.size() < pageLimit; ++entry) {
            consider((*entry)->first, (*entry)->second);
        }
    } else {
        const auto &docs = (*cached)->docs;
        auto entry = startAfterId ? docs.upper_bound(*startAfterId) : docs.begin();
        for (; entry != docs.end() && found.size() < pageLimit; ++entry) {
            consider(entry->first, entry->second);
        }
    }
    std::vector<Match> sorted;
    for (const auto &m : prepared->ordered(std::move(found))) {
        sorted.push_back(Match {m.id, m.data});
    }
    return sorted;
}

PlatformResult<QuerySnapshot> EmbeddedDocumentEngine::runQuery(const Query &query)
{
    const std::lock_guard lock(m_readMutex);
    auto found = evaluate(query);
    if (!found) {
        return std::unexpected(found.error());
    }
    QuerySnapshot snapshot;
    snapshot.docs.reserve(found->size());
    for (const auto &m : *found) {
        DocumentSnapshot doc;
        doc.id = QString::fromStdString(*m.id);
        doc.path = documentpath::child(query.collectionPath(), doc.id);
        doc.exists = true;
        if (m_scanned.empty()) {
            doc.data = *m.data;
        } else {
            // Decoded for this answer alone: handed over.
            doc.data = std::move(m_scanned.extract(*m.id).mapped());
        }
        snapshot.docs.push_back(std::move(doc));
    }
    m_scanned.clear();
    return snapshot;
}

PlatformResult<qint64> EmbeddedDocumentEngine::count(const Query &query)
{
    const std::lock_guard lock(m_readMutex);
    if (auto kept = countByKeptFigures(query)) {
        return std::move(*kept);
    }
    if (auto counted = countByFieldKeys(query)) {
        return std::move(*counted);
    }
    auto found = evaluate(query);
    m_scanned.clear();
    if (!found) {
        return std::unexpected(found.error());
    }
    return qint64(found->size());
}

} // namespace veltra::platform::detail
