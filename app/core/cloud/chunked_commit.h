#pragma once

#include "veltra/platform/document_store.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::cloudbatch {

// Commits the documents that `batch` sets in commits of the back end's limit, one after another, so that a
// long list is not refused whole: each document stands on its own. The first failure ends it (what was
// committed before stays).
QCoro::Task<platform::PlatformResult<void>> commitSetsInChunks(std::shared_ptr<platform::DocumentStore> documents,
                                                               platform::WriteBatch batch);

} // namespace veltra::cloudbatch
