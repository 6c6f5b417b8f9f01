#pragma once

// The checks of AuthorizedDocumentStore (authorized_document_checks.cpp): reads, lists and the writes of a
// batch or transaction decided by the access rules.

#include "veltra/platform/document_store.h"
#include "veltra/platform/stored_texts.h"

#include <memory>
#include <optional>

namespace veltra::platform {

class AccessRules;
struct AccessSubject;

namespace authz {

std::unexpected<PlatformError> authzNoRule(const QString &path);
// Decides every write of `batch` inside the transaction `tx`, then writes them into it.
QCoro::Task<PlatformResult<void>> authzCheckedWrites(Transaction &tx, AccessSubject subject, WriteBatch batch,
                                                     const AccessRules *rules);
// Whether the caller may read that document (as stored; `data` null when missing).
QCoro::Task<PlatformResult<void>> authzCheckRead(std::shared_ptr<DocumentStore> store, AccessSubject subject,
                                                 const AccessRules *rules, QString path, std::optional<Json> data);
// Whether the caller may run the query; a refusal is told to the failure watches unless `watched` is false (the
// question whether a query may run at all).
PlatformResult<void> authzCheckList(const AccessSubject &subject, const AccessRules *rules, const Query &query,
                                    bool watched = true);
// The documents of `snapshot` that the caller may read, in their order: the others are left out without a
// trace, so a result never tells that a document the caller may not read exists.
QCoro::Task<PlatformResult<QuerySnapshot>> authzReadableDocuments(std::shared_ptr<DocumentStore> store,
                                                                   AccessSubject subject, const AccessRules *rules,
                                                                   QuerySnapshot snapshot);
// The same for documents that carry their stored texts: each text is kept or left out with its document.
QCoro::Task<PlatformResult<TextedQuerySnapshot>> authzReadableDocuments(std::shared_ptr<DocumentStore> store,
                                                                         AccessSubject subject,
                                                                         const AccessRules *rules,
                                                                         TextedQuerySnapshot snapshot);
// Runs `handler` on a transaction whose reads are checked as they happen and whose writes are checked when
// the handler is done.
QCoro::Task<PlatformResult<void>> authzRunHandler(Transaction &tx, std::shared_ptr<DocumentStore> store,
                                                  AccessSubject subject, const AccessRules *rules,
                                                  TransactionHandler handler);

} // namespace authz

} // namespace veltra::platform
