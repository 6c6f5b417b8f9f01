#pragma once

#include "veltra/platform/document_store.h"

#include <string>
#include <vector>

namespace veltra::platform {

// A query's documents with, beside each, the JSON text it was stored as and its data parsed from:
// texts[i] belongs to snapshot.docs[i]. `texts` is empty when the store that read them keeps no texts.
struct TextedQuerySnapshot
{
    QuerySnapshot snapshot;
    std::vector<std::string> texts;
};

// A store that can answer a query with each document's stored text beside its parsed data, so that an
// answer can carry the text as it is instead of encoding the data again.
class StoredTextQueries
{
public:
    virtual ~StoredTextQueries() = default;
    virtual QCoro::Task<PlatformResult<TextedQuerySnapshot>> runQueryKeepingTexts(Query query) = 0;
};

} // namespace veltra::platform
