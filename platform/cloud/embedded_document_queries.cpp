#include "embedded_document_engine.h"

#include "embedded_engine_support.h"
#include "sqlite_statement.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"

#include <QScopeGuard>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <numeric>

// The queries of the embedded document engine: the per-collection cache, filters, the equality index,
// cursors and ordering.
namespace veltra::platform::detail {

namespace {

constexpr qint64 kEngineCacheDocumentLimit = 400000;
constexpr int kEngineMaxDisjunction = 30;
constexpr int kEngineMaxNotIn = 10;
// From this many candidates of an equality filter on, a limited ordered query reads the sorted index.
constexpr size_t kEngineSortedIndexFrom = 1024;

struct EnginePreparedFilter
{
    bool documentId = false;
    std::vector<std::string> segments;
    FilterOp op;
    Json value;
};

struct EnginePreparedOrder
{
    bool documentId = false;
    std::vector<std::string> segments;
    bool descending = false;
};

// A document id operand: an id, a full path, or a reference.
Json engineIdOperand(const Json &value)
{
    if (const auto path = cloud::asReferencePath(value)) {
        return documentpath::documentId(*path).toStdString();
    }
    if (value.is_string()) {
        const auto text = QString::fromStdString(value.get<std::string>());
        return documentpath::documentId(text).toStdString();
    }
    return value;
}

bool engineMatches(const EnginePreparedFilter &filter, const Json *field)
{
    switch (filter.op) {
    case FilterOp::Equal:
        return field && cloud::valuesEqual(*field, filter.value);
    case FilterOp::NotEqual:
        return field && !field->is_null() && !cloud::valuesEqual(*field, filter.value);
    case FilterOp::Less:
    case FilterOp::LessOrEqual:
    case FilterOp::Greater:
    case FilterOp::GreaterOrEqual: {
        if (!field || cloud::typeOrder(*field) != cloud::typeOrder(filter.value)) {
            return false;
        }
        if (field->is_number_float() && std::isnan(field->get<double>())) {
            return false;
        }
        const int c = cloud::compareValues(*field, filter.value);
        switch (filter.op) {
        case FilterOp::Less:
            return c < 0;
        case FilterOp::LessOrEqual:
            return c <= 0;
        case FilterOp::Greater:
            return c > 0;
        default:
            return c >= 0;
        }
    }
    case FilterOp::In:
        return field && std::any_of(filter.value.begin(), filter.value.end(), [&](const Json &v) {
                   return cloud::valuesEqual(*field, v);
               });
    case FilterOp::NotIn:
        return field && !field->is_null()
            && std::none_of(filter.value.begin(), filter.value.end(),
                            [&](const Json &v) { return cloud::valuesEqual(*field, v); });
    case FilterOp::ArrayContains:
        return field && field->is_array() && std::any_of(field->begin(), field->end(), [&](const Json &e) {
                   return cloud::valuesEqual(e, filter.value);
               });
    case FilterOp::ArrayContainsAny:
        return field && field->is_array() && std::any_of(field->begin(), field->end(), [&](const Json &e) {
                   return std::any_of(filter.value.begin(), filter.value.end(),
                                      [&](const Json &v) { return cloud::valuesEqual(e, v); });
               });
    }
    return false;
}

PlatformResult<std::vector<EnginePreparedFilter>> enginePrepareFilters(const Query &query)
{
    std::vector<EnginePreparedFilter> prepared;
    for (const auto &filter : query.filters()) {
        EnginePreparedFilter p;
        p.op = filter.op;
        p.documentId = filter.field == QLatin1String(Query::kDocumentId);
        if (!p.documentId) {
            if (filter.field.isEmpty()) {
                return std::unexpected(engineInvalid(QStringLiteral("A filter needs a field path")));
            }
            p.segments = engineSplitFieldPath(filter.field);
        }
        p.value = filter.value;
        const bool list = filter.op == FilterOp::In || filter.op == FilterOp::NotIn
            || filter.op == FilterOp::ArrayContainsAny;
        if (list) {
            const int max = filter.op == FilterOp::NotIn ? kEngineMaxNotIn : kEngineMaxDisjunction;
            if (!filter.value.is_array() || filter.value.empty() || int(filter.value.size()) > max) {
                return std::unexpected(engineInvalid(
                    QStringLiteral("The '%1' filter needs a non-empty array of at most %2 values")
                        .arg(filter.op == FilterOp::In
                                 ? QStringLiteral("in")
                                 : (filter.op == FilterOp::NotIn ? QStringLiteral("not-in")
                                                                 : QStringLiteral("array-contains-any")))
                        .arg(max)));
            }
        }
        if (p.documentId) {
            if (list) {
                Json ids = Json::array();
                for (const auto &v : filter.value) {
                    ids.push_back(engineIdOperand(v));
                }
                p.value = ids;
            } else {
                p.value = engineIdOperand(filter.value);
            }
        }
        prepared.push_back(std::move(p));
    }
    return prepared;
}

// The matches in the order of the order clauses (ties by document id, in the direction of the last
// clause), the first `limit` of them. Every match holds every ordered field.
std::vector<EngineMatch> engineSorted(std::vector<EngineMatch> found, const std::vector<EnginePreparedOrder> &orders,
                                      bool lastDescending, size_t limit)
{
    // Each document's ordered values, looked up once.
    const size_t width = orders.size();
    std::vector<Json> idValues;
    const bool ordersById
        = std::any_of(orders.begin(), orders.end(), [](const auto &o) { return o.documentId; });
    if (ordersById) {
        idValues.reserve(found.size());
        for (const auto &m : found) {
            idValues.emplace_back(*m.id);
        }
    }
    // Kind ranks and time stamps are worked out once per value, not once per comparison.
    struct SortKey
    {
        const Json *value;
        int rank;
        qint64 micros;
    };
    std::vector<SortKey> keys(found.size() * width);
    for (size_t row = 0; row < found.size(); ++row) {
        for (size_t k = 0; k < width; ++k) {
            const Json *value
                = orders[k].documentId ? &idValues[row] : engineLookup(*found[row].data, orders[k].segments);
            const int rank = cloud::typeOrder(*value);
            const qint64 micros = rank == 3 ? cloud::asTimestamp(*value).value_or(Timestamp()).toMicros() : 0;
            keys[row * width + k] = {value, rank, micros};
        }
    }
    std::vector<size_t> rows(found.size());
    std::iota(rows.begin(), rows.end(), size_t(0));
    const auto before = [&](size_t a, size_t b) {
        for (size_t k = 0; k < width; ++k) {
            const SortKey &x = keys[a * width + k];
            const SortKey &y = keys[b * width + k];
            int c = 0;
            if (x.rank != y.rank) {
                c = x.rank < y.rank ? -1 : 1;
            } else if (x.rank == 3) {
                c = x.micros < y.micros ? -1 : (x.micros > y.micros ? 1 : 0);
            } else {
                c = cloud::compareValues(*x.value, *y.value);
            }
            if (orders[k].descending) {
                c = -c;
            }
            if (c != 0) {
                return c < 0;
            }
        }
        const int c = found[a].id->compare(*found[b].id);
        return lastDescending ? c > 0 : c < 0;
    };
    limit = std::min(limit, rows.size());
    if (limit < rows.size()) {
        std::partial_sort(rows.begin(), rows.begin() + qsizetype(limit), rows.end(), before);
        rows.resize(limit);
    } else {
        std::sort(rows.begin(), rows.end(), before);
    }
    std::vector<EngineMatch> sorted;
    sorted.reserve(rows.size());
    for (const size_t row : rows) {
        sorted.push_back(found[row]);
    }
    return sorted;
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
    const auto reader = readHandle();
    if (!reader) {
        return std::unexpected(reader.error());
    }
    sqlite3 *db = *reader;
    SqliteStatement begin(db, "BEGIN");
    if (!begin.run()) {
        return std::unexpected(engineUnavailable(begin.message()));
    }
    const auto end = qScopeGuard([db] { SqliteStatement(db, "COMMIT").run(); });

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
        cached.docs.clear();
        SqliteStatement stmt(db, "SELECT id, data FROM cloud_documents WHERE collection = ?");
        stmt.bind(1, std::string_view(collection));
        while (stmt.step()) {
            auto decoded = engineDecodeStored(stmt.text(1), collection, stmt.text(0));
            if (!decoded) {
                cached.docs.clear();
                cached.seq = -1;
                return std::unexpected(decoded.error());
            }
            cached.docs.emplace(stmt.string(0), std::move(*decoded));
        }
        if (!stmt.ok()) {
            cached.seq = -1;
            return std::unexpected(engineUnavailable(stmt.message()));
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
                    return std::unexpected(decoded.error());
                }
                cached.docs[id] = std::move(*decoded);
            } else if (stmt.ok()) {
                cached.docs.erase(id);
            } else {
                cached.seq = -1;
                return std::unexpected(engineUnavailable(stmt.message()));
            }
        }
    }
    cached.seq = seq;
    cached.equality.clear();
    cached.sorted.clear();
    cached.sortedAsked.clear();
    return {};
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
    if (auto ok = refreshCollection(collection, cached); !ok) {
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

PlatformResult<std::vector<EmbeddedDocumentEngine::Match>>
EmbeddedDocumentEngine::evaluate(const Query &query)
{
    if (!documentpath::isCollectionPath(query.collectionPath())) {
        return std::unexpected(
            engineInvalid(QStringLiteral("Invalid collection path: %1").arg(query.collectionPath())));
    }
    if (query.limitCount() && *query.limitCount() < 0) {
        return std::unexpected(engineInvalid(QStringLiteral("A query limit cannot be negative")));
    }
    auto filters = enginePrepareFilters(query);
    if (!filters) {
        return std::unexpected(filters.error());
    }
    std::vector<EnginePreparedOrder> orders;
    for (const auto &order : query.orders()) {
        EnginePreparedOrder p;
        p.documentId = order.field == QLatin1String(Query::kDocumentId);
        if (!p.documentId) {
            if (order.field.isEmpty()) {
                return std::unexpected(engineInvalid(QStringLiteral("An order clause needs a field path")));
            }
            p.segments = engineSplitFieldPath(order.field);
        }
        p.descending = order.descending;
        orders.push_back(std::move(p));
    }
    const bool lastDescending = !orders.empty() && orders.back().descending;

    // Cursor values, one per order clause, and for a document cursor its id as the final tie-breaker.
    std::optional<std::vector<Json>> cursor;
    std::optional<std::string> cursorId;
    if (const auto &values = query.startAfterValues()) {
        if (values->size() > orders.size() && !(orders.empty() && values->size() == 1)) {
            return std::unexpected(
                engineInvalid(QStringLiteral("Too many cursor values for the query's order clauses")));
        }
        cursor.emplace();
        for (size_t i = 0; i < values->size(); ++i) {
            if (orders.empty()) {
                cursorId = engineIdOperand((*values)[i]).get<std::string>();
            } else if (orders[i].documentId) {
                const Json id = engineIdOperand((*values)[i]);
                if (!id.is_string()) {
                    return std::unexpected(
                        engineInvalid(QStringLiteral("A document id cursor value must be text")));
                }
                cursor->push_back(id);
            } else {
                cursor->push_back((*values)[i]);
            }
        }
    } else if (const auto &document = query.startAfterSnapshot()) {
        if (!document->exists) {
            return std::unexpected(engineInvalid(QStringLiteral("A cursor document must exist")));
        }
        cursor.emplace();
        for (const auto &order : orders) {
            if (order.documentId) {
                cursor->push_back(document->id.toStdString());
                continue;
            }
            const Json *value = engineLookup(document->data, order.segments);
            if (!value) {
                return std::unexpected(engineInvalid(QStringLiteral("The cursor document lacks an ordered field")));
            }
            cursor->push_back(*value);
        }
        cursorId = document->id.toStdString();
    }

    auto cached = cachedCollection(engineUtf8(query.collectionPath()));
    if (!cached) {
        return std::unexpected(cached.error());
    }

    // <0 when the document comes before the cursor, 0 on it, >0 after it.
    const auto compareToCursor = [&](const Match &m) {
        for (size_t i = 0; i < cursor->size(); ++i) {
            // A document id cursor value is text (checked above): the ids compare as texts.
            int c = 0;
            if (orders[i].documentId) {
                c = m.id->compare((*cursor)[i].get_ref<const std::string &>());
                c = c < 0 ? -1 : (c > 0 ? 1 : 0);
            } else {
                c = cloud::compareValues(*engineLookup(*m.data, orders[i].segments), (*cursor)[i]);
            }
            if (orders[i].descending) {
                c = -c;
            }
            if (c != 0) {
                return c;
            }
        }
        if (cursorId) {
            const int c = m.id->compare(*cursorId);
            return lastDescending ? -c : c;
        }
        return 0;
    };

    // An equality filter on a scalar narrows the candidates through the collection's equality index.
    const std::vector<const Entry *> *candidates = nullptr;
    for (const auto &filter : *filters) {
        std::string operandKey;
        if (filter.documentId || filter.op != FilterOp::Equal
            || engineEqualityKey(filter.value, operandKey) != EngineKeyOutcome::Key) {
            continue;
        }
        const std::string fieldKey = engineUtf8(query.filters()[size_t(&filter - filters->data())].field);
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
            built = index.emplace(fieldKey, std::move(byValue)).first;
        }
        static const std::vector<const Entry *> none;
        const auto hit = built->second.find(operandKey);
        candidates = hit == built->second.end() ? &none : &hit->second;
        break;
    }

    std::vector<Match> found;
    const auto consider = [&](const std::string &id, const Json &data) {
        bool ok = true;
        for (const auto &filter : *filters) {
            if (filter.documentId) {
                const Json idValue = id;
                ok = engineMatches(filter, &idValue);
            } else {
                ok = engineMatches(filter, engineLookup(data, filter.segments));
            }
            if (!ok) {
                break;
            }
        }
        if (!ok) {
            return;
        }
        for (const auto &order : orders) {
            if (!order.documentId && !engineLookup(data, order.segments)) {
                ok = false;
                break;
            }
        }
        if (!ok) {
            return;
        }
        const Match m {&id, &data};
        if (cursor && compareToCursor(m) <= 0) {
            return;
        }
        found.push_back(m);
    };
    // In document-id order (no order clause, or the id ascending alone) the cache and the equality index
    // hold the documents in the query's order already: a page starts after its cursor, found by binary
    // search, and stops at its limit, so that paging through a collection costs each page, not the whole.
    const bool idOrder
        = orders.empty() || (orders.size() == 1 && orders.front().documentId && !orders.front().descending);
    const std::string *startAfterId = nullptr;
    if (idOrder && cursor) {
        if (orders.empty() && cursorId) {
            startAfterId = &*cursorId;
        } else if (!orders.empty() && cursor->size() == 1) {
            startAfterId = &cursor->front().get_ref<const std::string &>();
        }
    }
    const size_t pageLimit = idOrder && query.limitCount() ? size_t(*query.limitCount()) : SIZE_MAX;

    // Ordered by fields with a limit: the collection's documents are sorted once by the query's order and
    // kept so until they change; a page starts after its cursor, found by binary search, and reads on until
    // it holds its limit of matches. Few candidates of an equality filter are sorted by themselves instead,
    // and so is the first query of an order since the documents last changed.
    std::string orderKey;
    auto &indexes = (*cached)->sorted;
    auto index = indexes.end();
    if (!idOrder && query.limitCount() && (!candidates || candidates->size() >= kEngineSortedIndexFrom)) {
        for (size_t i = 0; i < orders.size(); ++i) {
            orderKey += orders[i].documentId ? std::string(1, '\0') : engineUtf8(query.orders()[i].field);
            orderKey += orders[i].descending ? "\n-\n" : "\n+\n";
        }
        index = indexes.find(orderKey);
        if (index == indexes.end() && ++(*cached)->sortedAsked[orderKey] >= 2) {
            std::vector<Match> holding;
            holding.reserve((*cached)->docs.size());
            for (const auto &[id, data] : (*cached)->docs) {
                const bool holds = std::all_of(orders.begin(), orders.end(), [&](const EnginePreparedOrder &o) {
                    return o.documentId || engineLookup(data, o.segments);
                });
                if (holds) {
                    holding.push_back(Match {&id, &data});
                }
            }
            index = indexes.emplace(orderKey, engineSorted(std::move(holding), orders, lastDescending, SIZE_MAX)).first;
        }
    }
    if (index != indexes.end()) {
        const auto &sorted = index->second;
        auto entry = sorted.begin();
        if (cursor) {
            entry = std::partition_point(sorted.begin(), sorted.end(),
                                         [&](const Match &m) { return compareToCursor(m) <= 0; });
        }
        const size_t limit = size_t(*query.limitCount());
        for (; entry != sorted.end() && found.size() < limit; ++entry) {
            consider(*entry->id, *entry->data);
        }
        return found;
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

    if (orders.empty()) {
        // The cache holds documents in id order already.
        if (query.limitCount() && found.size() > size_t(*query.limitCount())) {
            found.resize(size_t(*query.limitCount()));
        }
        return found;
    }
    const size_t limit = query.limitCount() ? size_t(*query.limitCount()) : found.size();
    return engineSorted(std::move(found), orders, lastDescending, limit);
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
        doc.data = *m.data;
        snapshot.docs.push_back(std::move(doc));
    }
    return snapshot;
}

PlatformResult<qint64> EmbeddedDocumentEngine::count(const Query &query)
{
    const std::lock_guard lock(m_readMutex);
    if (auto counted = countByFieldKeys(query)) {
        return std::move(*counted);
    }
    auto found = evaluate(query);
    if (!found) {
        return std::unexpected(found.error());
    }
    return qint64(found->size());
}

} // namespace veltra::platform::detail
