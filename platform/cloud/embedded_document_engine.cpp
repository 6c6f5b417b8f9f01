#include "embedded_document_engine.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "sqlite_statement.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"

#include <QScopeGuard>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

namespace veltra::platform::detail {

namespace {

using cloud::ValueKind;

constexpr qint64 kCacheDocumentLimit = 400000;
constexpr qint64 kPruneEvery = 256;
constexpr qint64 kChangesKept = 4096;
constexpr int kMaxDisjunction = 30;
constexpr int kMaxNotIn = 10;

PlatformError invalid(const QString &message)
{
    return PlatformError {QStringLiteral("invalid-argument"), message};
}

PlatformError unavailable(const QString &message)
{
    return PlatformError {QStringLiteral("unavailable"),
                          QStringLiteral("Back-end database: %1").arg(message)};
}

// A stored row is decoded without exceptions: a corrupt one is named in a "data-loss" error.
PlatformResult<Json> engineDecodeStored(std::string_view text, std::string_view collection, std::string_view id)
{
    Json data = Json::parse(text, nullptr, false);
    if (data.is_discarded()) {
        return platformError(QStringLiteral("data-loss"),
                             QStringLiteral("The stored document %1/%2 is corrupt and cannot be read")
                                 .arg(QString::fromUtf8(collection.data(), qsizetype(collection.size())),
                                      QString::fromUtf8(id.data(), qsizetype(id.size()))));
    }
    return data;
}

std::string engineUtf8(const QString &text)
{
    return text.toStdString();
}

std::vector<std::string> splitFieldPath(const QString &path)
{
    std::vector<std::string> segments;
    for (const auto &segment : path.split(QLatin1Char('.'))) {
        segments.push_back(segment.toStdString());
    }
    return segments;
}

const Json *lookup(const Json &data, const std::vector<std::string> &segments)
{
    const Json *current = &data;
    for (const auto &segment : segments) {
        if (!current->is_object()) {
            return nullptr;
        }
        const auto it = current->find(segment);
        if (it == current->end()) {
            return nullptr;
        }
        current = &*it;
    }
    return current;
}

bool isPlainMap(const Json &value)
{
    return value.is_object() && cloud::kindOf(value) == ValueKind::Map;
}

// ---- writes ----------------------------------------------------------------------------------------------

enum class WriteContext { Replace, Merge, Update };

PlatformResult<void> validateValue(const Json &value, WriteContext context, bool topOfField, bool insideArray)
{
    const auto kind = cloud::kindOf(value);
    if (cloud::isTransform(value)) {
        if (insideArray) {
            return std::unexpected(invalid(QStringLiteral("Field transforms cannot be used inside arrays")));
        }
        if (kind == ValueKind::DeleteField) {
            const bool allowed
                = context == WriteContext::Merge || (context == WriteContext::Update && topOfField);
            if (!allowed) {
                return std::unexpected(invalid(QStringLiteral(
                    "The delete-field value can only be used with update() or set() with merge")));
            }
        }
        if (kind == ValueKind::Increment) {
            const auto by = value.find("by");
            if (by == value.end() || !by->is_number()) {
                return std::unexpected(invalid(QStringLiteral("An increment needs a number")));
            }
        }
        if (kind == ValueKind::ArrayUnion || kind == ValueKind::ArrayRemove) {
            const auto elements = value.find("elements");
            if (elements == value.end() || !elements->is_array()) {
                return std::unexpected(
                    invalid(QStringLiteral("An array transform needs an array of elements")));
            }
            for (const auto &element : *elements) {
                if (auto ok = validateValue(element, context, false, true); !ok) {
                    return ok;
                }
            }
        }
        return {};
    }
    if (value.is_array()) {
        for (const auto &element : value) {
            if (element.is_array()) {
                return std::unexpected(invalid(QStringLiteral("Nested arrays are not supported")));
            }
            if (auto ok = validateValue(element, context, false, true); !ok) {
                return ok;
            }
        }
    } else if (isPlainMap(value)) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key().empty()) {
                return std::unexpected(invalid(QStringLiteral("A field name cannot be empty")));
            }
            if (auto ok = validateValue(*it, context, false, insideArray); !ok) {
                return ok;
            }
        }
    } else if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        return std::unexpected(invalid(QStringLiteral("Non-finite numbers cannot be stored")));
    }
    return {};
}

Json applyTransform(const Json *existing, const Json &transform, const Json &serverTime)
{
    switch (cloud::kindOf(transform)) {
    case ValueKind::ServerTimestamp:
        return serverTime;
    case ValueKind::Increment: {
        const Json &by = transform.at("by");
        if (!existing || !existing->is_number()) {
            return by;
        }
        if (!existing->is_number_float() && !by.is_number_float()) {
            qint64 sum = 0;
            const qint64 a = existing->get<qint64>();
            const qint64 b = by.get<qint64>();
            if (__builtin_add_overflow(a, b, &sum)) {
                sum = b > 0 ? LLONG_MAX : LLONG_MIN;
            }
            return sum;
        }
        return existing->get<double>() + by.get<double>();
    }
    case ValueKind::ArrayUnion: {
        Json result = (existing && existing->is_array()) ? *existing : Json::array();
        for (const auto &element : transform.at("elements")) {
            const bool present = std::any_of(result.begin(), result.end(),
                                             [&](const Json &e) { return cloud::valuesEqual(e, element); });
            if (!present) {
                result.push_back(element);
            }
        }
        return result;
    }
    case ValueKind::ArrayRemove: {
        Json result = Json::array();
        if (existing && existing->is_array()) {
            const Json &elements = transform.at("elements");
            for (const auto &e : *existing) {
                const bool removed = std::any_of(elements.begin(), elements.end(),
                                                 [&](const Json &r) { return cloud::valuesEqual(e, r); });
                if (!removed) {
                    result.push_back(e);
                }
            }
        }
        return result;
    }
    default:
        return transform;
    }
}

// Merges `data` into `target` (an object): nested plain maps merge, delete-field removes, transforms apply
// to the stored value, anything else replaces.
void mergeInto(Json &target, const Json &data, const Json &serverTime)
{
    for (auto it = data.begin(); it != data.end(); ++it) {
        const Json &value = *it;
        const auto kind = cloud::kindOf(value);
        if (kind == ValueKind::DeleteField) {
            target.erase(it.key());
        } else if (cloud::isTransform(value)) {
            const auto found = target.find(it.key());
            target[it.key()] = applyTransform(found == target.end() ? nullptr : &*found, value, serverTime);
        } else if (isPlainMap(value)) {
            auto found = target.find(it.key());
            if (found == target.end() || !isPlainMap(*found)) {
                target[it.key()] = Json::object();
                found = target.find(it.key());
            }
            mergeInto(*found, value, serverTime);
        } else {
            target[it.key()] = value;
        }
    }
}

// The value with its transforms resolved against nothing stored (a whole-document write).
Json resolved(const Json &value, const Json &serverTime)
{
    if (cloud::isTransform(value)) {
        return applyTransform(nullptr, value, serverTime);
    }
    if (isPlainMap(value)) {
        Json result = Json::object();
        mergeInto(result, value, serverTime);
        return result;
    }
    return value;
}

void updateField(Json &document, const std::vector<std::string> &segments, const Json &value,
                 const Json &serverTime)
{
    const bool deleting = cloud::kindOf(value) == ValueKind::DeleteField;
    Json *parent = &document;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        auto found = parent->find(segments[i]);
        if (found == parent->end() || !isPlainMap(*found)) {
            if (deleting) {
                return;
            }
            (*parent)[segments[i]] = Json::object();
            found = parent->find(segments[i]);
        }
        parent = &*found;
    }
    const std::string &leaf = segments.back();
    if (deleting) {
        parent->erase(leaf);
    } else if (cloud::isTransform(value)) {
        const auto found = parent->find(leaf);
        (*parent)[leaf] = applyTransform(found == parent->end() ? nullptr : &*found, value, serverTime);
    } else {
        (*parent)[leaf] = resolved(value, serverTime);
    }
}

PlatformResult<void> validateOperation(const WriteOperation &op)
{
    if (!documentpath::isDocumentPath(op.path)) {
        return std::unexpected(invalid(QStringLiteral("Invalid document path: %1").arg(op.path)));
    }
    if (op.kind == WriteOperation::Kind::Delete) {
        return {};
    }
    if (!op.data.is_object() || !isPlainMap(op.data)) {
        return std::unexpected(invalid(QStringLiteral("Document data must be a map: %1").arg(op.path)));
    }
    if (op.kind == WriteOperation::Kind::Update) {
        for (auto it = op.data.begin(); it != op.data.end(); ++it) {
            const auto segments = splitFieldPath(QString::fromStdString(it.key()));
            if (std::any_of(segments.begin(), segments.end(), [](const auto &s) { return s.empty(); })) {
                return std::unexpected(
                    invalid(QStringLiteral("Invalid field path: %1").arg(QString::fromStdString(it.key()))));
            }
            if (auto ok = validateValue(*it, WriteContext::Update, true, false); !ok) {
                return ok;
            }
        }
        return {};
    }
    const auto context = op.merge ? WriteContext::Merge : WriteContext::Replace;
    for (auto it = op.data.begin(); it != op.data.end(); ++it) {
        if (it.key().empty()) {
            return std::unexpected(invalid(QStringLiteral("A field name cannot be empty")));
        }
        if (auto ok = validateValue(*it, context, true, false); !ok) {
            return ok;
        }
    }
    return {};
}

// ---- queries ---------------------------------------------------------------------------------------------

struct PreparedFilter
{
    bool documentId = false;
    std::vector<std::string> segments;
    FilterOp op;
    Json value;
};

struct PreparedOrder
{
    bool documentId = false;
    std::vector<std::string> segments;
    bool descending = false;
};

// A document id operand: an id, a full path, or a reference.
Json idOperand(const Json &value)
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

bool matches(const PreparedFilter &filter, const Json *field)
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

// The key under which the equality index files a scalar, such that two values are equal for queries exactly
// when their keys are. None for values the index does not file (arrays, maps, cloud values: never equal to
// a scalar operand) and for NaN (equal to nothing).
enum class KeyOutcome { Key, NeverEqualToScalar, Unkeyable };
KeyOutcome equalityKey(const Json &value, std::string &key)
{
    switch (value.type()) {
    case Json::value_t::null:
        key = "n";
        return KeyOutcome::Key;
    case Json::value_t::boolean:
        key = value.get<bool>() ? "t" : "f";
        return KeyOutcome::Key;
    case Json::value_t::number_integer:
        key = "#" + std::to_string(value.get<qint64>());
        return KeyOutcome::Key;
    case Json::value_t::number_unsigned: {
        const auto u = value.get<quint64>();
        if (u > quint64(LLONG_MAX)) {
            return KeyOutcome::Unkeyable;
        }
        key = "#" + std::to_string(qint64(u));
        return KeyOutcome::Key;
    }
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        if (std::isnan(d)) {
            return KeyOutcome::NeverEqualToScalar;
        }
        if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
            key = "#" + std::to_string(qint64(d));
        } else {
            key = "#d" + value.dump();
        }
        return KeyOutcome::Key;
    }
    case Json::value_t::string:
        key = "s" + value.get_ref<const std::string &>();
        return KeyOutcome::Key;
    default:
        return KeyOutcome::NeverEqualToScalar;
    }
}

PlatformResult<std::vector<PreparedFilter>> prepareFilters(const Query &query)
{
    std::vector<PreparedFilter> prepared;
    for (const auto &filter : query.filters()) {
        PreparedFilter p;
        p.op = filter.op;
        p.documentId = filter.field == QLatin1String(Query::kDocumentId);
        if (!p.documentId) {
            if (filter.field.isEmpty()) {
                return std::unexpected(invalid(QStringLiteral("A filter needs a field path")));
            }
            p.segments = splitFieldPath(filter.field);
        }
        p.value = filter.value;
        const bool list = filter.op == FilterOp::In || filter.op == FilterOp::NotIn
            || filter.op == FilterOp::ArrayContainsAny;
        if (list) {
            const int max = filter.op == FilterOp::NotIn ? kMaxNotIn : kMaxDisjunction;
            if (!filter.value.is_array() || filter.value.empty() || int(filter.value.size()) > max) {
                return std::unexpected(invalid(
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
                    ids.push_back(idOperand(v));
                }
                p.value = ids;
            } else {
                p.value = idOperand(filter.value);
            }
        }
        prepared.push_back(std::move(p));
    }
    return prepared;
}

} // namespace

// ---- engine ----------------------------------------------------------------------------------------------

EmbeddedDocumentEngine::EmbeddedDocumentEngine(std::shared_ptr<EmbeddedBackend> backend)
    : m_backend(std::move(backend))
    , m_context(std::make_unique<QObject>())
{
    m_pollTimer = new QTimer(m_context.get());
    m_pollTimer->setInterval(100);
    QObject::connect(m_pollTimer, &QTimer::timeout, m_context.get(), [this] {
        SqliteStatement stmt(m_backend->handle(), "PRAGMA data_version");
        if (stmt.step()) {
            const qint64 version = stmt.int64(0);
            if (version != m_lastDataVersion) {
                m_lastDataVersion = version;
                checkChanges();
            }
        }
    });
}

EmbeddedDocumentEngine::~EmbeddedDocumentEngine() = default;

void EmbeddedDocumentEngine::setPollInterval(int milliseconds)
{
    m_pollTimer->setInterval(std::max(1, milliseconds));
}

PlatformResult<qint64> EmbeddedDocumentEngine::currentCommitSeq()
{
    SqliteStatement stmt(m_backend->handle(), "SELECT value FROM cloud_meta WHERE key = 'commit_seq'");
    if (!stmt.step()) {
        return std::unexpected(unavailable(stmt.message()));
    }
    return stmt.int64(0);
}

PlatformResult<DocumentSnapshot> EmbeddedDocumentEngine::get(const QString &path, qint64 *version)
{
    if (!documentpath::isDocumentPath(path)) {
        return std::unexpected(invalid(QStringLiteral("Invalid document path: %1").arg(path)));
    }
    DocumentSnapshot snapshot;
    snapshot.path = path;
    snapshot.id = documentpath::documentId(path);
    SqliteStatement stmt(m_backend->handle(),
                         "SELECT data, update_seq FROM cloud_documents WHERE collection = ? AND id = ?");
    stmt.bind(1, documentpath::collectionOf(path)).bind(2, snapshot.id);
    if (stmt.step()) {
        auto decoded = engineDecodeStored(stmt.text(0), engineUtf8(documentpath::collectionOf(path)), engineUtf8(snapshot.id));
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        snapshot.exists = true;
        snapshot.data = std::move(*decoded);
        if (version) {
            *version = stmt.int64(1);
        }
    } else if (!stmt.ok()) {
        return std::unexpected(unavailable(stmt.message()));
    } else if (version) {
        *version = 0;
    }
    return snapshot;
}

PlatformResult<void> EmbeddedDocumentEngine::commit(const WriteBatch &batch,
                                                    const ReadVersions *preconditions)
{
    if (batch.size() > WriteBatch::kMaxOperations) {
        return std::unexpected(invalid(
            QStringLiteral("A batch can contain at most %1 operations").arg(WriteBatch::kMaxOperations)));
    }
    for (const auto &op : batch.operations()) {
        if (auto ok = validateOperation(op); !ok) {
            return ok;
        }
    }
    if (batch.empty()) {
        return {};
    }
    sqlite3 *db = m_backend->handle();
    {
        SqliteStatement begin(db, "BEGIN IMMEDIATE");
        if (!begin.run()) {
            if (preconditions && (begin.code() == SQLITE_BUSY || begin.code() == SQLITE_LOCKED)) {
                return platformError(QStringLiteral("aborted"), QStringLiteral("The back end is busy"));
            }
            return std::unexpected(unavailable(begin.message()));
        }
    }
    bool committed = false;
    const auto rollback = qScopeGuard([&] {
        if (!committed) {
            SqliteStatement(db, "ROLLBACK").run();
        }
    });

    if (preconditions) {
        for (const auto &[path, expected] : *preconditions) {
            SqliteStatement stmt(db,
                                 "SELECT update_seq FROM cloud_documents WHERE collection = ? AND id = ?");
            stmt.bind(1, documentpath::collectionOf(path)).bind(2, documentpath::documentId(path));
            const qint64 current = stmt.step() ? stmt.int64(0) : 0;
            if (!stmt.ok()) {
                return std::unexpected(unavailable(stmt.message()));
            }
            if (current != expected) {
                return platformError(QStringLiteral("aborted"),
                                     QStringLiteral("A document read by the transaction has changed"));
            }
        }
    }

    qint64 seq = 0;
    {
        SqliteStatement stmt(
            db, "UPDATE cloud_meta SET value = value + 1 WHERE key = 'commit_seq' RETURNING value");
        if (!stmt.step()) {
            return std::unexpected(unavailable(stmt.message()));
        }
        seq = stmt.int64(0);
        stmt.step();
    }
    const Json serverTime = cloud::timestampValue(Timestamp::fromMicros(Clock::instance().nowMicros()));

    // Working state of every document the batch touches, read once, in order of first touch.
    struct Working
    {
        bool existedBefore = false;
        bool exists = false;
        Json data;
        // The stored row could not be decoded: only a whole replacement or a delete may touch it.
        std::optional<PlatformError> corrupt;
    };
    std::map<QString, Working> working;
    std::vector<QString> order;
    const auto stateOf = [&](const QString &path) -> PlatformResult<Working *> {
        auto it = working.find(path);
        if (it != working.end()) {
            return &it->second;
        }
        SqliteStatement stmt(db, "SELECT data FROM cloud_documents WHERE collection = ? AND id = ?");
        stmt.bind(1, documentpath::collectionOf(path)).bind(2, documentpath::documentId(path));
        Working state;
        if (stmt.step()) {
            auto decoded = engineDecodeStored(stmt.text(0), engineUtf8(documentpath::collectionOf(path)),
                                        engineUtf8(documentpath::documentId(path)));
            state.existedBefore = state.exists = true;
            if (decoded) {
                state.data = std::move(*decoded);
            } else {
                state.corrupt = decoded.error();
            }
        } else if (!stmt.ok()) {
            return std::unexpected(unavailable(stmt.message()));
        }
        order.push_back(path);
        return &working.emplace(path, std::move(state)).first->second;
    };

    for (const auto &op : batch.operations()) {
        auto state = stateOf(op.path);
        if (!state) {
            return std::unexpected(state.error());
        }
        Working &doc = **state;
        if (doc.corrupt) {
            if (op.kind == WriteOperation::Kind::Update || (op.kind == WriteOperation::Kind::Set && op.merge)) {
                return std::unexpected(*doc.corrupt);
            }
            doc.corrupt.reset();
        }
        switch (op.kind) {
        case WriteOperation::Kind::Set:
            if (op.merge) {
                if (!doc.exists) {
                    doc.data = Json::object();
                }
                mergeInto(doc.data, op.data, serverTime);
            } else {
                doc.data = resolved(op.data, serverTime);
            }
            doc.exists = true;
            break;
        case WriteOperation::Kind::Update:
            if (!doc.exists) {
                return platformError(QStringLiteral("not-found"),
                                     QStringLiteral("No document to update: %1").arg(op.path));
            }
            for (auto it = op.data.begin(); it != op.data.end(); ++it) {
                updateField(doc.data, splitFieldPath(QString::fromStdString(it.key())), *it, serverTime);
            }
            break;
        case WriteOperation::Kind::Delete:
            doc.exists = false;
            doc.data = Json();
            break;
        }
    }

    std::set<std::string> collections;
    for (const auto &path : order) {
        const Working &doc = working.at(path);
        if (!doc.exists && !doc.existedBefore) {
            continue;
        }
        const QString collection = documentpath::collectionOf(path);
        const QString id = documentpath::documentId(path);
        if (doc.exists) {
            SqliteStatement stmt(db,
                                 "INSERT INTO cloud_documents (collection, id, data, update_seq) "
                                 "VALUES (?, ?, ?, ?) ON CONFLICT (collection, id) "
                                 "DO UPDATE SET data = excluded.data, update_seq = excluded.update_seq");
            stmt.bind(1, collection).bind(2, id).bind(3, std::string_view(doc.data.dump())).bind(4, seq);
            if (!stmt.run()) {
                return std::unexpected(unavailable(stmt.message()));
            }
        } else {
            SqliteStatement stmt(db, "DELETE FROM cloud_documents WHERE collection = ? AND id = ?");
            stmt.bind(1, collection).bind(2, id);
            if (!stmt.run()) {
                return std::unexpected(unavailable(stmt.message()));
            }
        }
        SqliteStatement change(db, "INSERT INTO cloud_changes (seq, collection, id) VALUES (?, ?, ?)");
        change.bind(1, seq).bind(2, collection).bind(3, id);
        if (!change.run()) {
            return std::unexpected(unavailable(change.message()));
        }
        collections.insert(engineUtf8(collection));
    }
    for (const auto &collection : collections) {
        SqliteStatement stmt(db,
                             "INSERT INTO cloud_collections (collection, seq) VALUES (?, ?) "
                             "ON CONFLICT (collection) DO UPDATE SET seq = excluded.seq");
        stmt.bind(1, std::string_view(collection)).bind(2, seq);
        if (!stmt.run()) {
            return std::unexpected(unavailable(stmt.message()));
        }
    }
    if (seq % kPruneEvery == 0 && seq > kChangesKept) {
        SqliteStatement prune(db, "DELETE FROM cloud_changes WHERE seq <= ?");
        prune.bind(1, seq - kChangesKept);
        SqliteStatement mark(db, "UPDATE cloud_meta SET value = max(value, ?) WHERE key = 'pruned_through'");
        mark.bind(1, seq - kChangesKept);
        if (!prune.run() || !mark.run()) {
            return std::unexpected(unavailable(db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString()));
        }
    }
    {
        SqliteStatement stmt(db, "COMMIT");
        if (!stmt.run()) {
            return std::unexpected(unavailable(stmt.message()));
        }
        committed = true;
    }
    if (!m_listeners.empty()) {
        scheduleCheck();
    }
    return {};
}

PlatformResult<void> EmbeddedDocumentEngine::refreshCollection(const std::string &collection,
                                                               CachedCollection &cached)
{
    sqlite3 *db = m_backend->handle();
    SqliteStatement begin(db, "BEGIN");
    if (!begin.run()) {
        return std::unexpected(unavailable(begin.message()));
    }
    const auto end = qScopeGuard([db] { SqliteStatement(db, "COMMIT").run(); });

    qint64 seq = 0;
    {
        SqliteStatement stmt(db, "SELECT seq FROM cloud_collections WHERE collection = ?");
        stmt.bind(1, std::string_view(collection));
        if (stmt.step()) {
            seq = stmt.int64(0);
        } else if (!stmt.ok()) {
            return std::unexpected(unavailable(stmt.message()));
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
            return std::unexpected(unavailable(stmt.message()));
        }
    } else {
        SqliteStatement changes(db, "SELECT DISTINCT id FROM cloud_changes WHERE collection = ? AND seq > ?");
        changes.bind(1, std::string_view(collection)).bind(2, cached.seq);
        std::vector<std::string> ids;
        while (changes.step()) {
            ids.push_back(changes.string(0));
        }
        if (!changes.ok()) {
            return std::unexpected(unavailable(changes.message()));
        }
        for (const auto &id : ids) {
            SqliteStatement stmt(db, "SELECT data FROM cloud_documents WHERE collection = ? AND id = ?");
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
                return std::unexpected(unavailable(stmt.message()));
            }
        }
    }
    cached.seq = seq;
    cached.equality.clear();
    return {};
}

void EmbeddedDocumentEngine::evictCaches()
{
    qint64 total = 0;
    for (const auto &[name, cached] : m_cache) {
        total += qint64(cached.docs.size());
    }
    while (total > kCacheDocumentLimit && m_cache.size() > 1) {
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
            invalid(QStringLiteral("Invalid collection path: %1").arg(query.collectionPath())));
    }
    if (query.limitCount() && *query.limitCount() < 0) {
        return std::unexpected(invalid(QStringLiteral("A query limit cannot be negative")));
    }
    auto filters = prepareFilters(query);
    if (!filters) {
        return std::unexpected(filters.error());
    }
    std::vector<PreparedOrder> orders;
    for (const auto &order : query.orders()) {
        PreparedOrder p;
        p.documentId = order.field == QLatin1String(Query::kDocumentId);
        if (!p.documentId) {
            if (order.field.isEmpty()) {
                return std::unexpected(invalid(QStringLiteral("An order clause needs a field path")));
            }
            p.segments = splitFieldPath(order.field);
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
                invalid(QStringLiteral("Too many cursor values for the query's order clauses")));
        }
        cursor.emplace();
        for (size_t i = 0; i < values->size(); ++i) {
            if (orders.empty()) {
                cursorId = idOperand((*values)[i]).get<std::string>();
            } else if (orders[i].documentId) {
                const Json id = idOperand((*values)[i]);
                if (!id.is_string()) {
                    return std::unexpected(
                        invalid(QStringLiteral("A document id cursor value must be text")));
                }
                cursor->push_back(id);
            } else {
                cursor->push_back((*values)[i]);
            }
        }
    } else if (const auto &document = query.startAfterSnapshot()) {
        if (!document->exists) {
            return std::unexpected(invalid(QStringLiteral("A cursor document must exist")));
        }
        cursor.emplace();
        for (const auto &order : orders) {
            if (order.documentId) {
                cursor->push_back(document->id.toStdString());
                continue;
            }
            const Json *value = lookup(document->data, order.segments);
            if (!value) {
                return std::unexpected(invalid(QStringLiteral("The cursor document lacks an ordered field")));
            }
            cursor->push_back(*value);
        }
        cursorId = document->id.toStdString();
    }

    auto cached = cachedCollection(engineUtf8(query.collectionPath()));
    if (!cached) {
        return std::unexpected(cached.error());
    }

    const auto fieldOf = [](const Match &m, const PreparedOrder &order, Json &idHolder) -> const Json * {
        if (order.documentId) {
            idHolder = *m.id;
            return &idHolder;
        }
        return lookup(*m.data, order.segments);
    };
    // <0 when the document comes before the cursor, 0 on it, >0 after it.
    const auto compareToCursor = [&](const Match &m) {
        Json idHolder;
        for (size_t i = 0; i < cursor->size(); ++i) {
            const Json *value = fieldOf(m, orders[i], idHolder);
            int c = cloud::compareValues(*value, (*cursor)[i]);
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
            || equalityKey(filter.value, operandKey) != KeyOutcome::Key) {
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
                const Json *value = lookup(entry.second, filter.segments);
                if (!value) {
                    continue;
                }
                const auto outcome = equalityKey(*value, key);
                if (outcome == KeyOutcome::Unkeyable) {
                    usable = false;
                    break;
                }
                if (outcome == KeyOutcome::Key) {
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
                ok = matches(filter, &idValue);
            } else {
                ok = matches(filter, lookup(data, filter.segments));
            }
            if (!ok) {
                break;
            }
        }
        if (!ok) {
            return;
        }
        for (const auto &order : orders) {
            if (!order.documentId && !lookup(data, order.segments)) {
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
    if (candidates) {
        for (const Entry *entry : *candidates) {
            consider(entry->first, entry->second);
        }
    } else {
        for (const auto &[id, data] : (*cached)->docs) {
            consider(id, data);
        }
    }

    if (orders.empty()) {
        // The cache holds documents in id order already.
        if (query.limitCount() && found.size() > size_t(*query.limitCount())) {
            found.resize(size_t(*query.limitCount()));
        }
        return found;
    }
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
                = orders[k].documentId ? &idValues[row] : lookup(*found[row].data, orders[k].segments);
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
    const size_t limit
        = query.limitCount() ? std::min(size_t(*query.limitCount()), rows.size()) : rows.size();
    if (limit < rows.size()) {
        std::partial_sort(rows.begin(), rows.begin() + qsizetype(limit), rows.end(), before);
        rows.resize(limit);
    } else {
        std::sort(rows.begin(), rows.end(), before);
    }
    std::vector<Match> sorted;
    sorted.reserve(rows.size());
    for (const size_t row : rows) {
        sorted.push_back(found[row]);
    }
    return sorted;
}

PlatformResult<QuerySnapshot> EmbeddedDocumentEngine::runQuery(const Query &query)
{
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
    auto found = evaluate(query);
    if (!found) {
        return std::unexpected(found.error());
    }
    return qint64(found->size());
}

// ---- listeners -------------------------------------------------------------------------------------------

quint64 EmbeddedDocumentEngine::addDocumentListener(const QString &path, DocumentListener listener)
{
    auto entry = std::make_shared<Listener>();
    entry->id = m_nextListenerId++;
    entry->documentPath = path;
    entry->onDocument = std::move(listener);
    m_listeners.emplace(entry->id, entry);
    updatePolling();
    std::weak_ptr<EmbeddedDocumentEngine> weak = weak_from_this();
    QTimer::singleShot(0, m_context.get(), [weak, entry] {
        if (auto self = weak.lock(); self && self->m_listeners.count(entry->id)) {
            self->deliver(entry, true);
        }
    });
    return entry->id;
}

quint64 EmbeddedDocumentEngine::addQueryListener(const Query &query, QueryListener listener)
{
    auto entry = std::make_shared<Listener>();
    entry->id = m_nextListenerId++;
    entry->query = query;
    entry->onQuery = std::move(listener);
    m_listeners.emplace(entry->id, entry);
    updatePolling();
    std::weak_ptr<EmbeddedDocumentEngine> weak = weak_from_this();
    QTimer::singleShot(0, m_context.get(), [weak, entry] {
        if (auto self = weak.lock(); self && self->m_listeners.count(entry->id)) {
            self->deliver(entry, true);
        }
    });
    return entry->id;
}

void EmbeddedDocumentEngine::removeListener(quint64 id)
{
    m_listeners.erase(id);
    updatePolling();
}

void EmbeddedDocumentEngine::updatePolling()
{
    if (m_listeners.empty()) {
        m_pollTimer->stop();
        return;
    }
    if (m_lastSeenSeq < 0) {
        if (auto seq = currentCommitSeq()) {
            m_lastSeenSeq = *seq;
        }
        SqliteStatement stmt(m_backend->handle(), "PRAGMA data_version");
        if (stmt.step()) {
            m_lastDataVersion = stmt.int64(0);
        }
    }
    if (!m_pollTimer->isActive()) {
        m_pollTimer->start();
    }
}

void EmbeddedDocumentEngine::scheduleCheck()
{
    if (m_checkScheduled) {
        return;
    }
    m_checkScheduled = true;
    std::weak_ptr<EmbeddedDocumentEngine> weak = weak_from_this();
    QTimer::singleShot(0, m_context.get(), [weak] {
        if (auto self = weak.lock()) {
            self->m_checkScheduled = false;
            self->checkChanges();
        }
    });
}

void EmbeddedDocumentEngine::checkChanges()
{
    if (m_listeners.empty()) {
        m_lastSeenSeq = -1;
        return;
    }
    auto seq = currentCommitSeq();
    if (!seq || *seq == m_lastSeenSeq) {
        return;
    }
    bool everything = m_lastSeenSeq < 0;
    std::set<std::pair<std::string, std::string>> documents;
    std::set<std::string> collections;
    if (!everything) {
        SqliteStatement pruned(m_backend->handle(),
                               "SELECT value FROM cloud_meta WHERE key = 'pruned_through'");
        if (pruned.step() && pruned.int64(0) > m_lastSeenSeq) {
            everything = true;
        }
    }
    if (!everything) {
        SqliteStatement stmt(m_backend->handle(),
                             "SELECT collection, id FROM cloud_changes WHERE seq > ? AND seq <= ?");
        stmt.bind(1, m_lastSeenSeq).bind(2, *seq);
        while (stmt.step()) {
            collections.insert(stmt.string(0));
            documents.emplace(stmt.string(0), stmt.string(1));
        }
        if (!stmt.ok()) {
            everything = true;
        }
    }
    m_lastSeenSeq = *seq;

    std::vector<std::shared_ptr<Listener>> affected;
    for (const auto &[id, listener] : m_listeners) {
        if (!listener->started) {
            continue; // its first result is still to come and will be current
        }
        bool hit = everything;
        if (!hit && listener->query) {
            hit = collections.count(engineUtf8(listener->query->collectionPath())) > 0;
        } else if (!hit) {
            hit = documents.count({engineUtf8(documentpath::collectionOf(listener->documentPath)),
                                   engineUtf8(documentpath::documentId(listener->documentPath))})
                > 0;
        }
        if (hit) {
            affected.push_back(listener);
        }
    }
    for (const auto &listener : affected) {
        if (m_listeners.count(listener->id)) {
            deliver(listener, false);
        }
    }
}

namespace {
bool sameDocument(const DocumentSnapshot &a, const DocumentSnapshot &b)
{
    return a.exists == b.exists && a.data == b.data;
}

bool sameResult(const QuerySnapshot &a, const QuerySnapshot &b)
{
    if (a.docs.size() != b.docs.size()) {
        return false;
    }
    for (size_t i = 0; i < a.docs.size(); ++i) {
        if (a.docs[i].id != b.docs[i].id || a.docs[i].data != b.docs[i].data) {
            return false;
        }
    }
    return true;
}
} // namespace

void EmbeddedDocumentEngine::deliver(const std::shared_ptr<Listener> &listener, bool initial)
{
    listener->started = true;
    if (listener->query) {
        auto result = runQuery(*listener->query);
        if (!result) {
            removeListener(listener->id);
            listener->onQuery(std::unexpected(result.error()));
            return;
        }
        if (!initial && listener->lastQuery && sameResult(*listener->lastQuery, *result)) {
            return;
        }
        listener->lastQuery = *result;
        listener->onQuery(*result);
        return;
    }
    auto result = get(listener->documentPath);
    if (!result) {
        removeListener(listener->id);
        listener->onDocument(std::unexpected(result.error()));
        return;
    }
    if (!initial && listener->lastDocument && sameDocument(*listener->lastDocument, *result)) {
        return;
    }
    listener->lastDocument = *result;
    listener->onDocument(*result);
}

} // namespace veltra::platform::detail
