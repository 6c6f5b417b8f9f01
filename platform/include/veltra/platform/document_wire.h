#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/document_store.h"

#include <QByteArray>
#include <QString>

// The document store's calls and answers as JSON, as the desktops and the shared back-end server exchange
// them. Every reader checks what it reads and answers "invalid-argument" for anything it does not know
// (an unknown operator or write kind, a missing path), so a malformed request changes nothing.
namespace veltra::platform::wire {

Json queryToJson(const Query &query);
PlatformResult<Query> queryFromJson(const Json &json);

Json batchToJson(const WriteBatch &batch);
PlatformResult<WriteBatch> batchFromJson(const Json &json);

// {"id", "path", "exists", "data"}.
Json snapshotToJson(const DocumentSnapshot &snapshot);
PlatformResult<DocumentSnapshot> snapshotFromJson(const Json &json);

Json querySnapshotToJson(const QuerySnapshot &snapshot);
// Takes the answer by value: a caller that moves it in has its documents moved out, not copied.
PlatformResult<QuerySnapshot> querySnapshotFromJson(Json json);

// {"error": {"code", "message"}}.
Json errorToJson(const PlatformError &error);
PlatformError errorFromJson(const Json &json);

// A digest of a document as read (missing documents included), by which a transaction's commit checks
// that what it read has not changed since.
QString readDigest(const DocumentSnapshot &snapshot);

// A path the wire accepts: a valid document (or collection) path none of whose segments is "." or "..".
bool isSafeDocumentPath(const QString &path);
bool isSafeCollectionPath(const QString &path);

QString filterOpName(FilterOp op);
std::optional<FilterOp> filterOpFromName(const QString &name);

} // namespace veltra::platform::wire
