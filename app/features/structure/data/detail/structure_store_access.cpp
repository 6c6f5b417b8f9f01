/*
 * Reads the documents of the school structure and turns platform errors into the failures its
 * callers receive. The field helpers are lenient: a missing field reads as empty text, and a
 * document counts as active unless it says otherwise. The query helpers wrap single store calls,
 * while queryFieldIn() spreads a long list of values over several reads and merges the answers.
 */
#include "features/structure/data/detail/structure_store_access.h"

#include "core/database/entity_json_codec.h"
#include "features/structure/domain/structure_repositories.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::structure {

Failure missingSchoolFailure()
{
    return ServerFailure(QStringLiteral(
        "No school selected: school structure is read and written only for the signed-in user's school"));
}

namespace detail {

Failure storeFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.toString());
}

QString structurePath(const char *collection, const QString &id)
{
    return QString::fromLatin1(collection) + QLatin1Char('/') + id;
}

bool isUsableDocumentId(const QString &id)
{
    // A slash would add a path segment: the id "a/b" would turn "collection/id" into
    // "collection/a/b". Surrounding spaces are refused, not trimmed, so " x" is not usable.
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/')) && id == id.trimmed();
}

QString fieldText(const Json &data, const char *key)
{
    if (!data.is_object()) {
        return {};
    }
    const auto found = data.find(key);
    return found == data.end() ? QString() : database::EntityJsonCodec::asString(*found);
}

QString firstFieldText(const Json &data, const char *key, const char *fallbackKey)
{
    const QString first = fieldText(data, key);
    // Blank text counts as missing for the choice, but the chosen text is returned untrimmed. If
    // both fields are blank, the result is whatever the fallback field holds.
    return first.trimmed().isEmpty() ? fieldText(data, fallbackKey) : first;
}

bool isActiveDocument(const Json &data)
{
    if (!data.is_object()) {
        return true;
    }
    for (const char *key : {"active", "isActive"}) {
        const auto found = data.find(key);
        // One field that reads false is enough: "active" true with "isActive" false is inactive. A
        // null value decides nothing, the same as a missing one.
        if (found != data.end() && !found->is_null() && !database::EntityJsonCodec::asBool(*found)) {
            return false;
        }
    }
    return true;
}

QCoro::Task<Result<platform::QuerySnapshot>> runStructureQuery(std::shared_ptr<platform::DocumentStore> documents,
                                                               platform::Query query)
{
    auto result = co_await documents->runQuery(std::move(query));
    if (!result) {
        co_return fail(storeFailure(result.error()));
    }
    co_return std::move(*result);
}

QCoro::Task<Result<platform::DocumentSnapshot>> getStructureDocument(std::shared_ptr<platform::DocumentStore> documents,
                                                                     QString path)
{
    auto result = co_await documents->get(std::move(path));
    if (!result) {
        co_return fail(storeFailure(result.error()));
    }
    co_return std::move(*result);
}

QCoro::Task<Result<std::vector<platform::DocumentSnapshot>>>
queryFieldIn(std::shared_ptr<platform::DocumentStore> documents, QString collection, QString field, QStringList values,
             int limitPerRead)
{
    // A duplicate that fell into another chunk would return the same document twice, so duplicates
    // go first. Empty values are dropped too; if none are left, the loop does not run and the
    // answer is an empty list without a read.
    values.removeDuplicates();
    values.removeAll(QString());
    std::vector<platform::DocumentSnapshot> found;
    constexpr qsizetype kChunk = 30;
    // 65 values take three reads of 30, 30 and 5. The limit holds for each read, so the merged
    // list can be up to three times as long as limitPerRead.
    for (qsizetype start = 0; start < values.size(); start += kChunk) {
        Json chunk = Json::array();
        for (const QString &value : values.mid(start, kChunk)) {
            chunk.push_back(value.toStdString());
        }
        const platform::Query query
            = platform::Query(collection).where(field, platform::FilterOp::In, chunk).limit(limitPerRead);
        auto result = co_await documents->runQuery(query);
        if (!result) {
            // A failed read discards what earlier chunks found, so a caller gets either the merged
            // answer or a failure, not a part.
            co_return fail(storeFailure(result.error()));
        }
        for (auto &doc : result->docs) {
            found.push_back(std::move(doc));
        }
    }
    // The chunks are joined in the order of the values, so the merged list has to be sorted to
    // follow the document ids.
    std::stable_sort(found.begin(), found.end(),
                     [](const platform::DocumentSnapshot &a, const platform::DocumentSnapshot &b) { return a.id < b.id; });
    co_return found;
}

} // namespace detail
} // namespace veltra::structure
