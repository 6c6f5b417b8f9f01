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
// answer can carry the text as it is instead of encoding the data again. With `needData` false the caller
// reads the texts only: the store may leave a document's data unparsed (a discarded value) when it knows
// without it that the document is in the answer.
class StoredTextQueries
{
public:
    virtual ~StoredTextQueries() = default;
    virtual QCoro::Task<PlatformResult<TextedQuerySnapshot>> runQueryKeepingTexts(Query query, bool needData) = 0;
};

} // namespace veltra::platform
