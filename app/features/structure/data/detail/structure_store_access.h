#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/guarded_result.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/document_store.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

// Small helpers shared by the structure repositories, validator and seeder.
namespace veltra::structure::detail {

// A platform error as the failure the repositories answer: its text form.
Failure storeFailure(const platform::PlatformError &error);

// "collection/id".
QString structurePath(const char *collection, const QString &id);

// A document id that can be put into a path: not empty, one path segment.
bool isUsableDocumentId(const QString &id);

// The field's text form ("" when missing).
QString fieldText(const Json &data, const char *key);
// The first non-empty text of the keys, in order.
QString firstFieldText(const Json &data, const char *key, const char *fallbackKey);
// False only when "active" or "isActive" is present and reads false.
bool isActiveDocument(const Json &data);

QCoro::Task<Result<platform::QuerySnapshot>> runStructureQuery(std::shared_ptr<platform::DocumentStore> documents,
                                                               platform::Query query);
QCoro::Task<Result<platform::DocumentSnapshot>> getStructureDocument(std::shared_ptr<platform::DocumentStore> documents,
                                                                     QString path);

// The documents of `collection` whose `field` is one of `values` (read 30 values at a time), at most
// `limitPerRead` per read, ordered by document id.
QCoro::Task<Result<std::vector<platform::DocumentSnapshot>>>
queryFieldIn(std::shared_ptr<platform::DocumentStore> documents, QString collection, QString field, QStringList values,
             int limitPerRead);


} // namespace veltra::structure::detail
