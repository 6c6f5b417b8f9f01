/*
 * Finds the parent record id for an account by reading its profile document, and falls back to the
 * uid itself at each step that yields nothing usable.
 */
#include "features/parents/data/parent_of_account.h"

#include "veltra/foundation/json.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::parents {

QCoro::Task<QString> parentRecordOfAccount(std::shared_ptr<platform::DocumentStore> documents, QString uid)
{
    // A slash would add a segment to the path built below and so address something other than a
    // profile.
    if (!documents || uid.isEmpty() || uid.contains(QLatin1Char('/'))) {
        co_return uid;
    }
    const auto profile = co_await documents->get(QStringLiteral("users/") + uid);
    if (!profile || !profile->exists) {
        co_return uid;
    }
    const auto named = profile->data.find("parentRecordId");
    if (named == profile->data.end() || !named->is_string()) {
        co_return uid;
    }
    // A document id, never a path.
    const QString id = QString::fromStdString(named->get<std::string>()).trimmed();
    co_return id.isEmpty() || id.contains(QLatin1Char('/')) ? uid : id;
}

} // namespace veltra::parents
