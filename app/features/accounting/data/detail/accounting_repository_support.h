/*
 * Holds what the ledger's data code has in common: where its documents live, how a school's
 * documents are read and how they become records.
 */
#pragma once

// Shared by the parts of AccountingRepositoryImpl (accounting_repository_impl.cpp,
// accounting_repository_posting.cpp).

#include "veltra/foundation/failure.h"
#include "veltra/foundation/guarded_result.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace veltra::accounting::detail {

inline const QString kAccountsCollection = QStringLiteral("fin_accounts");
inline const QString kJournalsCollection = QStringLiteral("fin_journal_entries");
// One document per posting source, at the path that sourceKeyPath computes; its "entryId" names
// the journal entry.
inline const QString kSourcesCollection = QStringLiteral("fin_journal_sources");

inline Failure ledgerSchoolRequired()
{
    return ServerFailure(QStringLiteral("School required"));
}

// Every document of the collection whose "schoolId" is the school, read a page at a time in document id
// order.
QCoro::Task<platform::PlatformResult<std::vector<platform::DocumentSnapshot>>>
ledgerReadSchool(std::shared_ptr<platform::DocumentStore> documents, QString collection, QString schoolId);

// Turns documents into records and leaves out unreadable ones with a warning, so the result can be
// shorter than the input, or empty. Callers must check before using front() and cannot match
// results to documents by index.
template<typename T> std::vector<T> ledgerParseDocs(const std::vector<platform::DocumentSnapshot> &docs)
{
    std::vector<T> records;
    records.reserve(docs.size());
    for (const auto &doc : docs) {
        Json data = doc.data.is_object() ? doc.data : Json::object();
        // The document's own id overrides any "id" stored among its fields.
        data["id"] = doc.id.toStdString();
        auto record = T::fromMap(data);
        if (!record) {
            qWarning().noquote() << QStringLiteral("Ledger: unreadable document %1: %2")
                                        .arg(doc.path, record.error().message());
            continue;
        }
        records.push_back(std::move(*record));
    }
    return records;
}

} // namespace veltra::accounting::detail
