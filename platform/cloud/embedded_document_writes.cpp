#include "embedded_document_engine.h"

#include "embedded_engine_support.h"
#include "sqlite_statement.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"

#include <QScopeGuard>

#include <algorithm>
#include <climits>
#include <cmath>

// The writes of the embedded document engine: validation, field transforms, merges and the commit.
namespace veltra::platform::detail {

namespace {

using cloud::ValueKind;

constexpr qint64 kEnginePruneEvery = 256;
constexpr qint64 kEngineChangesKept = 4096;

enum class EngineWriteContext { Replace, Merge, Update };

PlatformResult<void> engineValidateValue(const Json &value, EngineWriteContext context, bool topOfField, bool insideArray)
{
    const auto kind = cloud::kindOf(value);
    if (cloud::isTransform(value)) {
        if (insideArray) {
            return std::unexpected(engineInvalid(QStringLiteral("Field transforms cannot be used inside arrays")));
        }
        if (kind == ValueKind::DeleteField) {
            const bool allowed
                = context == EngineWriteContext::Merge || (context == EngineWriteContext::Update && topOfField);
            if (!allowed) {
                return std::unexpected(engineInvalid(QStringLiteral(
                    "The delete-field value can only be used with update() or set() with merge")));
            }
        }
        if (kind == ValueKind::Increment) {
            const auto by = value.find("by");
            if (by == value.end() || !by->is_number()) {
                return std::unexpected(engineInvalid(QStringLiteral("An increment needs a number")));
            }
        }
        if (kind == ValueKind::ArrayUnion || kind == ValueKind::ArrayRemove) {
            const auto elements = value.find("elements");
            if (elements == value.end() || !elements->is_array()) {
                return std::unexpected(
                    engineInvalid(QStringLiteral("An array transform needs an array of elements")));
            }
            for (const auto &element : *elements) {
                if (auto ok = engineValidateValue(element, context, false, true); !ok) {
                    return ok;
                }
            }
        }
        return {};
    }
    if (value.is_array()) {
        for (const auto &element : value) {
            if (element.is_array()) {
                return std::unexpected(engineInvalid(QStringLiteral("Nested arrays are not supported")));
            }
            if (auto ok = engineValidateValue(element, context, false, true); !ok) {
                return ok;
            }
        }
    } else if (engineIsPlainMap(value)) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key().empty()) {
                return std::unexpected(engineInvalid(QStringLiteral("A field name cannot be empty")));
            }
            if (auto ok = engineValidateValue(*it, context, false, insideArray); !ok) {
                return ok;
            }
        }
    } else if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        return std::unexpected(engineInvalid(QStringLiteral("Non-finite numbers cannot be stored")));
    }
    return {};
}

Json engineApplyTransform(const Json *existing, const Json &transform, const Json &serverTime)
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
void engineMergeInto(Json &target, const Json &data, const Json &serverTime)
{
    for (auto it = data.begin(); it != data.end(); ++it) {
        const Json &value = *it;
        const auto kind = cloud::kindOf(value);
        if (kind == ValueKind::DeleteField) {
            target.erase(it.key());
        } else if (cloud::isTransform(value)) {
            const auto found = target.find(it.key());
            target[it.key()] = engineApplyTransform(found == target.end() ? nullptr : &*found, value, serverTime);
        } else if (engineIsPlainMap(value)) {
            auto found = target.find(it.key());
            if (found == target.end() || !engineIsPlainMap(*found)) {
                target[it.key()] = Json::object();
                found = target.find(it.key());
            }
            engineMergeInto(*found, value, serverTime);
        } else {
            target[it.key()] = value;
        }
    }
}

// The value with its transforms resolved against nothing stored (a whole-document write).
Json engineResolved(const Json &value, const Json &serverTime)
{
    if (cloud::isTransform(value)) {
        return engineApplyTransform(nullptr, value, serverTime);
    }
    if (engineIsPlainMap(value)) {
        Json result = Json::object();
        engineMergeInto(result, value, serverTime);
        return result;
    }
    return value;
}

void engineUpdateField(Json &document, const std::vector<std::string> &segments, const Json &value,
                 const Json &serverTime)
{
    const bool deleting = cloud::kindOf(value) == ValueKind::DeleteField;
    Json *parent = &document;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        auto found = parent->find(segments[i]);
        if (found == parent->end() || !engineIsPlainMap(*found)) {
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
        (*parent)[leaf] = engineApplyTransform(found == parent->end() ? nullptr : &*found, value, serverTime);
    } else {
        (*parent)[leaf] = engineResolved(value, serverTime);
    }
}

PlatformResult<void> engineValidateOperation(const WriteOperation &op)
{
    if (!documentpath::isDocumentPath(op.path)) {
        return std::unexpected(engineInvalid(QStringLiteral("Invalid document path: %1").arg(op.path)));
    }
    if (op.kind == WriteOperation::Kind::Delete) {
        return {};
    }
    if (!op.data.is_object() || !engineIsPlainMap(op.data)) {
        return std::unexpected(engineInvalid(QStringLiteral("Document data must be a map: %1").arg(op.path)));
    }
    if (op.kind == WriteOperation::Kind::Update) {
        for (auto it = op.data.begin(); it != op.data.end(); ++it) {
            const auto segments = engineSplitFieldPath(QString::fromStdString(it.key()));
            if (std::any_of(segments.begin(), segments.end(), [](const auto &s) { return s.empty(); })) {
                return std::unexpected(
                    engineInvalid(QStringLiteral("Invalid field path: %1").arg(QString::fromStdString(it.key()))));
            }
            if (auto ok = engineValidateValue(*it, EngineWriteContext::Update, true, false); !ok) {
                return ok;
            }
        }
        return {};
    }
    const auto context = op.merge ? EngineWriteContext::Merge : EngineWriteContext::Replace;
    for (auto it = op.data.begin(); it != op.data.end(); ++it) {
        if (it.key().empty()) {
            return std::unexpected(engineInvalid(QStringLiteral("A field name cannot be empty")));
        }
        if (auto ok = engineValidateValue(*it, context, true, false); !ok) {
            return ok;
        }
    }
    return {};
}

} // namespace

PlatformResult<void> EmbeddedDocumentEngine::commit(const WriteBatch &batch,
                                                    const ReadVersions *preconditions)
{
    if (batch.size() > WriteBatch::kMaxOperations) {
        return std::unexpected(engineInvalid(
            QStringLiteral("A batch can contain at most %1 operations").arg(WriteBatch::kMaxOperations)));
    }
    for (const auto &op : batch.operations()) {
        if (auto ok = engineValidateOperation(op); !ok) {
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
            return std::unexpected(engineUnavailable(begin.message()));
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
                return std::unexpected(engineUnavailable(stmt.message()));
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
            return std::unexpected(engineUnavailable(stmt.message()));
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
    // The statements run once per document are prepared once per commit.
    SqliteStatement read(db, "SELECT data FROM cloud_documents WHERE collection = ? AND id = ?");
    const auto stateOf = [&](const QString &path) -> PlatformResult<Working *> {
        auto it = working.find(path);
        if (it != working.end()) {
            return &it->second;
        }
        SqliteStatement &stmt = read.reset();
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
            return std::unexpected(engineUnavailable(stmt.message()));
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
                engineMergeInto(doc.data, op.data, serverTime);
            } else {
                doc.data = engineResolved(op.data, serverTime);
            }
            doc.exists = true;
            break;
        case WriteOperation::Kind::Update:
            if (!doc.exists) {
                return platformError(QStringLiteral("not-found"),
                                     QStringLiteral("No document to update: %1").arg(op.path));
            }
            for (auto it = op.data.begin(); it != op.data.end(); ++it) {
                engineUpdateField(doc.data, engineSplitFieldPath(QString::fromStdString(it.key())), *it, serverTime);
            }
            break;
        case WriteOperation::Kind::Delete:
            doc.exists = false;
            doc.data = Json();
            break;
        }
    }

    std::set<std::string> collections;
    SqliteStatement upsert(db,
                           "INSERT INTO cloud_documents (collection, id, data, update_seq) "
                           "VALUES (?, ?, ?, ?) ON CONFLICT (collection, id) "
                           "DO UPDATE SET data = excluded.data, update_seq = excluded.update_seq");
    SqliteStatement removal(db, "DELETE FROM cloud_documents WHERE collection = ? AND id = ?");
    SqliteStatement change(db, "INSERT INTO cloud_changes (seq, collection, id) VALUES (?, ?, ?)");
    for (const auto &path : order) {
        const Working &doc = working.at(path);
        if (!doc.exists && !doc.existedBefore) {
            continue;
        }
        const QString collection = documentpath::collectionOf(path);
        const QString id = documentpath::documentId(path);
        if (doc.exists) {
            SqliteStatement &stmt = upsert.reset();
            stmt.bind(1, collection).bind(2, id).bind(3, std::string_view(json::dumpText(doc.data))).bind(4, seq);
            if (!stmt.run()) {
                return std::unexpected(engineUnavailable(stmt.message()));
            }
        } else {
            SqliteStatement &stmt = removal.reset();
            stmt.bind(1, collection).bind(2, id);
            if (!stmt.run()) {
                return std::unexpected(engineUnavailable(stmt.message()));
            }
        }
        change.reset().bind(1, seq).bind(2, collection).bind(3, id);
        if (!change.run()) {
            return std::unexpected(engineUnavailable(change.message()));
        }
        collections.insert(engineUtf8(collection));
    }
    for (const auto &collection : collections) {
        SqliteStatement stmt(db,
                             "INSERT INTO cloud_collections (collection, seq) VALUES (?, ?) "
                             "ON CONFLICT (collection) DO UPDATE SET seq = excluded.seq");
        stmt.bind(1, std::string_view(collection)).bind(2, seq);
        if (!stmt.run()) {
            return std::unexpected(engineUnavailable(stmt.message()));
        }
    }
    if (seq % kEnginePruneEvery == 0 && seq > kEngineChangesKept) {
        SqliteStatement prune(db, "DELETE FROM cloud_changes WHERE seq <= ?");
        prune.bind(1, seq - kEngineChangesKept);
        SqliteStatement mark(db, "UPDATE cloud_meta SET value = max(value, ?) WHERE key = 'pruned_through'");
        mark.bind(1, seq - kEngineChangesKept);
        if (!prune.run() || !mark.run()) {
            return std::unexpected(engineUnavailable(db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString()));
        }
    }
    {
        SqliteStatement stmt(db, "COMMIT");
        if (!stmt.run()) {
            return std::unexpected(engineUnavailable(stmt.message()));
        }
        committed = true;
    }
    if (!m_listeners.empty()) {
        scheduleCheck();
    }
    return {};
}

} // namespace veltra::platform::detail
