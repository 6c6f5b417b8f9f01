#pragma once

#include <QString>

namespace veltra::auth {

// Whether an id read from a document can name one document: a single path segment (not empty, no "/", not
// "." or "..", no control characters, at most 1500 bytes, not of the reserved form "__...__"). Any other id
// is refused before it is put into a path.
bool isDocumentIdSegment(const QString &id);

} // namespace veltra::auth
