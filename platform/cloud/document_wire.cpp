/*
 * Translates queries, write batches, document snapshots, query answers and errors between the
 * platform's types and JSON. The writing functions put down what they are given, while the reading
 * functions check shape and types, and paths where there are any, and stop at the first fault with
 * an error result. Members that a writer leaves out stand for the default its reader fills in, so
 * the two halves of a pair have to change together. A query can carry a whole document as its
 * cursor, which ties the query pair to the snapshot pair. No state is kept between calls.
 */
#include "veltra/platform/document_wire.h"

#include "veltra/foundation/json_text.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace veltra::platform::wire {

namespace {

// filterOpName and filterOpFromName both scan this table, so one row fixes both directions:
// FilterOp::NotIn is written as "not-in", and only that exact spelling reads back. The array size
// is spelled out, so a new operator needs the count raised together with its row.
constexpr std::array<std::pair<FilterOp, const char *>, 10> kOps {{
    {FilterOp::Equal, "=="},
    {FilterOp::NotEqual, "!="},
    {FilterOp::Less, "<"},
    {FilterOp::LessOrEqual, "<="},
    {FilterOp::Greater, ">"},
    {FilterOp::GreaterOrEqual, ">="},
    {FilterOp::In, "in"},
    {FilterOp::NotIn, "not-in"},
    {FilterOp::ArrayContains, "array-contains"},
    {FilterOp::ArrayContainsAny, "array-contains-any"},
}};

PlatformError invalid(const QString &message)
{
    return PlatformError {QStringLiteral("invalid-argument"), message};
}

// get throws when the value is not a string, so the type has to be checked first, as textMember
// does.
QString text(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// The text member `key` of an object, or none.
std::optional<QString> textMember(const Json &object, const char *key)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(key);
    // A member of another type counts as absent, so {"op": 5} is reported just like a filter
    // without an operator.
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return text(*it);
}

// Absent, false and non-boolean members all read as false, so "merge": 1 does not switch merging
// on. On a value that is not an object find gives end(), which also ends up as false.
bool boolMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Compares whole segments: "a/../b" splits into "a", ".." and "b" and is refused, while "a/..b"
// passes because "..b" is an ordinary name.
bool noDotSegments(const QString &path)
{
    const auto segments = path.split(QLatin1Char('/'));
    return std::none_of(segments.begin(), segments.end(),
                        [](const QString &s) { return s == QLatin1String(".") || s == QLatin1String(".."); });
}

} // namespace

// Adds the refusal of dot segments to the shape check of documentpath. Paths read by batchFromJson
// and snapshotFromJson have to pass both.
bool isSafeDocumentPath(const QString &path)
{
    return documentpath::isDocumentPath(path) && noDotSegments(path);
}

bool isSafeCollectionPath(const QString &path)
{
    return documentpath::isCollectionPath(path) && noDotSegments(path);
}

// An operator without a row in kOps gives a null string, which would be written as an empty name
// that filterOpFromName does not find.
QString filterOpName(FilterOp op)
{
    for (const auto &[candidate, name] : kOps) {
        if (candidate == op) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

std::optional<FilterOp> filterOpFromName(const QString &name)
{
    for (const auto &[op, candidate] : kOps) {
        if (name == QLatin1String(candidate)) {
            return op;
        }
    }
    return std::nullopt;
}

Json queryToJson(const Query &query)
{
    Json out = Json::object();
    out["collection"] = query.collectionPath().toStdString();
    Json filters = Json::array();
    for (const auto &filter : query.filters()) {
        // The braced key and value pairs become one JSON object per filter. The operand is stored
        // as the JSON it already is, so its type survives the trip.
        filters.push_back({{"field", filter.field.toStdString()},
                           {"op", filterOpName(filter.op).toStdString()},
                           {"value", filter.value}});
    }
    out["filters"] = std::move(filters);
    Json orders = Json::array();
    for (const auto &order : query.orders()) {
        orders.push_back({{"field", order.field.toStdString()}, {"descending", order.descending}});
    }
    out["orders"] = std::move(orders);
    // At most one cursor is written, and explicit values win over a document. queryFromJson looks
    // for them in the same order.
    if (const auto &values = query.startAfterValues()) {
        out["startAfter"] = *values;
    } else if (const auto &document = query.startAfterSnapshot()) {
        out["startAfterDocument"] = snapshotToJson(*document);
    }
    if (const auto limit = query.limitCount()) {
        out["limit"] = *limit;
    }
    return out;
}

PlatformResult<Query> queryFromJson(const Json &json)
{
    // textMember gives none for a value that is not an object too, so after this check json is
    // known to be an object and the lookups below can rely on it.
    const auto collection = textMember(json, "collection");
    if (!collection) {
        return std::unexpected(invalid(QStringLiteral("A query needs a collection")));
    }
    if (!isSafeCollectionPath(*collection)) {
        return std::unexpected(invalid(QStringLiteral("Invalid collection path: %1").arg(*collection)));
    }
    Query query(*collection);
    if (const auto it = json.find("filters"); it != json.end()) {
        if (!it->is_array()) {
            return std::unexpected(invalid(QStringLiteral("The filters must be a list")));
        }
        for (const auto &filter : *it) {
            const auto field = textMember(filter, "field");
            const auto opName = textMember(filter, "op");
            // Only the presence of the value is asked for, so an explicit null is a valid operand.
            // The two text members come first because finding them proves that filter is an
            // object.
            if (!field || !opName || !filter.contains("value")) {
                return std::unexpected(invalid(QStringLiteral("A filter needs a field, an operator and a value")));
            }
            const auto op = filterOpFromName(*opName);
            if (!op) {
                return std::unexpected(invalid(QStringLiteral("Unknown filter operator: %1").arg(*opName)));
            }
            // where returns the extended query, so the result has to be assigned back. The builder
            // calls below work the same way.
            query = query.where(*field, *op, filter.at("value"));
        }
    }
    if (const auto it = json.find("orders"); it != json.end()) {
        if (!it->is_array()) {
            return std::unexpected(invalid(QStringLiteral("The order clauses must be a list")));
        }
        for (const auto &order : *it) {
            const auto field = textMember(order, "field");
            if (!field) {
                return std::unexpected(invalid(QStringLiteral("An order clause needs a field")));
            }
            query = query.orderBy(*field, boolMember(order, "descending"));
        }
    }
    if (const auto it = json.find("startAfter"); it != json.end()) {
        if (!it->is_array()) {
            return std::unexpected(invalid(QStringLiteral("The cursor values must be a list")));
        }
        query = query.startAfter(*it);
    } else if (const auto doc = json.find("startAfterDocument"); doc != json.end()) {
        // The cursor document gets the full check of snapshotFromJson, and its error is passed on
        // unchanged as the error of the query.
        auto snapshot = snapshotFromJson(*doc);
        if (!snapshot) {
            return std::unexpected(snapshot.error());
        }
        query = query.startAfterDocument(*snapshot);
    }
    if (const auto it = json.find("limit"); it != json.end()) {
        if (!it->is_number_integer() || it->get<qint64>() > std::numeric_limits<int>::max()) {
            return std::unexpected(invalid(QStringLiteral("A query limit must be an integer")));
        }
        query = query.limit(int(it->get<qint64>()));
    }
    return query;
}

// Writes one object per operation, in batch order. "merge", "precondition" and "replacing" appear
// only when they are set, and batchFromJson takes their absence as not set.
Json batchToJson(const WriteBatch &batch)
{
    Json writes = Json::array();
    for (const auto &op : batch.operations()) {
        Json w = Json::object();
        switch (op.kind) {
        case WriteOperation::Kind::Set:
            w["kind"] = "set";
            break;
        case WriteOperation::Kind::Update:
            w["kind"] = "update";
            break;
        case WriteOperation::Kind::Delete:
            w["kind"] = "delete";
            break;
        }
        w["path"] = op.path.toStdString();
        // A deletion has no data, and batchFromJson does not ask for any when the kind is
        // "delete".
        if (op.kind != WriteOperation::Kind::Delete) {
            w["data"] = op.data;
        }
        if (op.merge) {
            w["merge"] = true;
        }
        if (op.precondition) {
            Json condition = Json::object();
            condition["exists"] = op.precondition->exists;
            // An empty field name means that the precondition concerns existence alone. Field and
            // value are therefore written together or not at all.
            if (!op.precondition->field.isEmpty()) {
                condition["field"] = op.precondition->field.toStdString();
                condition["value"] = op.precondition->value;
            }
            w["precondition"] = std::move(condition);
        }
        if (!op.replacing.isEmpty()) {
            w["replacing"] = op.replacing.toStdString();
        }
        writes.push_back(std::move(w));
    }
    return writes;
}

// Builds the batch in the order of the list. The first malformed write ends the call with an
// error, so a caller never receives part of a batch.
PlatformResult<WriteBatch> batchFromJson(const Json &json)
{
    if (!json.is_array()) {
        return std::unexpected(invalid(QStringLiteral("The writes must be a list")));
    }
    // The size is checked before the first write is read, so a list that is too long costs no
    // further work.
    if (json.size() > size_t(WriteBatch::kMaxOperations)) {
        return std::unexpected(invalid(
            QStringLiteral("A batch can contain at most %1 operations").arg(WriteBatch::kMaxOperations)));
    }
    WriteBatch batch;
    for (const auto &w : json) {
        const auto kind = textMember(w, "kind");
        const auto path = textMember(w, "path");
        if (!kind || !path) {
            return std::unexpected(invalid(QStringLiteral("A write needs a kind and a path")));
        }
        if (!isSafeDocumentPath(*path)) {
            return std::unexpected(invalid(QStringLiteral("Invalid document path: %1").arg(*path)));
        }
        std::optional<WritePrecondition> precondition;
        if (const auto condition = w.find("precondition"); condition != w.end()) {
            // find is called only on an object. For any other type end() stands in, and the
            // condition below then turns the value down.
            const auto exists = condition->is_object() ? condition->find("exists") : condition->end();
            if (!condition->is_object() || exists == condition->end() || !exists->is_boolean()) {
                return std::unexpected(invalid(QStringLiteral("A precondition needs to say whether the document exists")));
            }
            precondition.emplace();
            precondition->exists = exists->get<bool>();
            if (condition->contains("field")) {
                const auto field = textMember(*condition, "field");
                if (!field || field->isEmpty()) {
                    return std::unexpected(invalid(QStringLiteral("A precondition's field must be a text")));
                }
                precondition->field = *field;
                // A named field without a value is compared with JSON null, the default given
                // here.
                precondition->value = condition->value("value", Json());
            }
        }
        // Only looked up here. Whether the data is required depends on the kind, which is settled
        // further down.
        const auto data = w.find("data");
        WriteOperation op;
        op.path = *path;
        op.precondition = std::move(precondition);
        if (w.contains("replacing")) {
            const auto writer = textMember(w, "replacing");
            if (!writer) {
                return std::unexpected(invalid(QStringLiteral("A replacing writer is named by a text")));
            }
            op.replacing = *writer;
        }
        // Deletions are finished before the data check. A "data" or "merge" member on them is
        // ignored, while precondition and replacing writer are already set on the operation.
        if (*kind == QLatin1String("delete")) {
            op.kind = WriteOperation::Kind::Delete;
            batch.write(std::move(op));
            continue;
        }
        if (data == w.end()) {
            return std::unexpected(invalid(QStringLiteral("A write needs its data: %1").arg(*path)));
        }
        op.data = *data;
        if (*kind == QLatin1String("set")) {
            op.kind = WriteOperation::Kind::Set;
            // Merging is read for "set" alone. An "update" that carries the flag keeps the default
            // of WriteOperation.
            op.merge = boolMember(w, "merge");
        } else if (*kind == QLatin1String("update")) {
            op.kind = WriteOperation::Kind::Update;
        } else {
            return std::unexpected(invalid(QStringLiteral("Unknown write kind: %1").arg(*kind)));
        }
        batch.write(std::move(op));
    }
    return batch;
}

Json snapshotToJson(const DocumentSnapshot &snapshot)
{
    Json out = {{"id", snapshot.id.toStdString()}, {"path", snapshot.path.toStdString()}, {"exists", snapshot.exists}};
    // The data of a missing document is left out, and snapshotFromJson does not look for it when
    // "exists" is false.
    if (snapshot.exists) {
        out["data"] = snapshot.data;
    }
    return out;
}

// Also reads the cursor document of a query. A missing "exists" counts as false, and then any
// "data" in the JSON is ignored.
PlatformResult<DocumentSnapshot> snapshotFromJson(const Json &json)
{
    const auto path = textMember(json, "path");
    if (!path || !isSafeDocumentPath(*path)) {
        return std::unexpected(invalid(QStringLiteral("A document needs a valid path")));
    }
    DocumentSnapshot snapshot;
    snapshot.path = *path;
    // The id is derived from the checked path and not read from the "id" member, so the two cannot
    // disagree.
    snapshot.id = documentpath::documentId(*path);
    snapshot.exists = boolMember(json, "exists");
    if (snapshot.exists) {
        const auto data = json.find("data");
        if (data == json.end() || !data->is_object()) {
            return std::unexpected(invalid(QStringLiteral("A document needs its data: %1").arg(*path)));
        }
        snapshot.data = *data;
    }
    return snapshot;
}

// Writes id and data only. querySnapshotFromJson marks each document as existing and leaves its
// path unset, so a caller that needs the path has to supply it.
Json querySnapshotToJson(const QuerySnapshot &snapshot)
{
    Json docs = Json::array();
    for (const auto &doc : snapshot.docs) {
        docs.push_back({{"id", doc.id.toStdString()}, {"data", doc.data}});
    }
    return {{"docs", std::move(docs)}};
}

// Takes the JSON by value so that the data of each document can be moved out of it instead of
// copied.
PlatformResult<QuerySnapshot> querySnapshotFromJson(Json json)
{
    const auto docs = json.is_object() ? json.find("docs") : json.end();
    if (!json.is_object() || docs == json.end() || !docs->is_array()) {
        return std::unexpected(invalid(QStringLiteral("An answer without documents")));
    }
    QuerySnapshot snapshot;
    snapshot.docs.reserve(docs->size());
    for (auto &doc : *docs) {
        const auto id = textMember(doc, "id");
        const auto data = doc.find("data");
        if (!id || data == doc.end()) {
            return std::unexpected(invalid(QStringLiteral("An answer with a malformed document")));
        }
        DocumentSnapshot s;
        s.id = *id;
        s.exists = true;
        s.data = std::move(*data);
        snapshot.docs.push_back(std::move(s));
    }
    return snapshot;
}

Json errorToJson(const PlatformError &error)
{
    return {{"error", {{"code", error.code.toStdString()}, {"message", error.message.toStdString()}}}};
}

// Always yields an error, whatever comes in. Without an "error" member the code is "unavailable";
// with one that lacks a text code, the code is still "unavailable" and the message is kept if it
// is a text.
PlatformError errorFromJson(const Json &json)
{
    const auto error = json.is_object() ? json.find("error") : json.end();
    if (error == json.end()) {
        return PlatformError {QStringLiteral("unavailable"), QStringLiteral("The server gave no answer")};
    }
    return PlatformError {textMember(*error, "code").value_or(QStringLiteral("unavailable")),
                          textMember(*error, "message").value_or(QString())};
}

// Gives the SHA-256 of the document's state as 64 hex digits. The leading "+" or "-" keeps a
// missing document apart from an existing one, even one with empty data, and missing documents
// share one digest whatever their path. A change in how dumpText writes JSON would change the
// digests of unchanged documents.
QString readDigest(const DocumentSnapshot &snapshot)
{
    const std::string body = snapshot.exists ? "+" + json::dumpText(snapshot.data) : std::string("-");
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(body), QCryptographicHash::Sha256).toHex());
}

} // namespace veltra::platform::wire
