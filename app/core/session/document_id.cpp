/*
 * Checks an id by its length, reserved forms and characters, refusing at the first rule it breaks.
 */
#include "core/session/document_id.h"

namespace veltra::auth {

bool isDocumentIdSegment(const QString &id)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..") || id.toUtf8().size() > 1500) {
        return false;
    }
    // The length test keeps the two pairs from overlapping: "___" passes, "____" is refused.
    if (id.size() >= 4 && id.startsWith(QLatin1String("__")) && id.endsWith(QLatin1String("__"))) {
        return false;
    }
    for (const QChar c : id) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

} // namespace veltra::auth
