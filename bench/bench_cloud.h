#pragma once

// Seeding a bench's documents on the embedded back end.

#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace veltra::benchsupport {

using SeedDocs = std::vector<std::pair<QString, Json>>;

// The document store of an embedded back end at path; a bench without its database cannot run.
inline std::shared_ptr<platform::EmbeddedDocumentStore> openSeedStore(const QString &path)
{
    auto backend = platform::EmbeddedBackend::open(path);
    if (!backend) {
        qFatal("cannot open the bench database");
    }
    return std::make_shared<platform::EmbeddedDocumentStore>(*backend);
}

// Writes the documents in batches of 500 and empties the list; false when a batch was refused.
inline bool commitSeed(platform::DocumentStore &store, SeedDocs &docs)
{
    bool written = true;
    for (size_t start = 0; start < docs.size(); start += 500) {
        platform::WriteBatch batch;
        for (size_t i = start; i < std::min(docs.size(), start + 500); ++i) {
            batch.set(docs[i].first, docs[i].second);
        }
        written = bool(QCoro::waitFor(store.commit(batch))) && written;
    }
    docs.clear();
    return written;
}

} // namespace veltra::benchsupport
