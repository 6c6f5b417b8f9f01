#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_provider.h"
#include "features/documents/domain/document_file.h"

#include <QList>

#include <memory>

namespace veltra::documents {

class DocumentRepository;
struct DocumentQueryParams;

// Bound to the signed-in user's own school (none when nobody is signed in or the user has no school).
extern const providers::Provider<std::shared_ptr<DocumentRepository>> documentRepositoryProvider;
// What the document list asks for; all defaults at first. The repository receives it and lists every document
// of the school all the same.
extern const providers::StateProvider<DocumentQueryParams> documentQueryParamsProvider;
// The documents of that school, newest first; a failed read is the provider's error.
extern const providers::FutureProvider<QList<DocumentFile>> documentListProvider;

} // namespace veltra::documents
