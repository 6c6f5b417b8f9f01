/*
 * Parses a typed query into an intent and, for pending fees and for students, fills the result
 * with rows read from one school's documents. Parsing comes first and needs no store, so a result
 * without rows still carries what the parser found. Each read goes through a query already
 * narrowed to the school and capped at kMaxRows. The two providers at the end build the parser and
 * the search, the latter on the watched document store.
 */
#include "features/ai/data/natural_language_search.h"

#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/number_text.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::ai {

using platform::FilterOp;
using platform::Query;

namespace {

Query nlOfSchool(const char *collection, const QString &schoolId)
{
    return Query(QString::fromLatin1(collection)).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
}

// Joins the two name parts and trims, so one empty part leaves no stray space: "Asha" and "" give
// "Asha". Only when both are empty does studentName stand in.
QString nlName(const Json &data)
{
    const QString full = (json::getString(data, "firstName") + QLatin1Char(' ') + json::getString(data, "lastName")).trimmed();
    return full.isEmpty() ? json::getString(data, "studentName") : full;
}

} // namespace

NaturalLanguageSearch::NaturalLanguageSearch(std::shared_ptr<platform::DocumentStore> store)
    : m_store(std::move(store))
{
}

QCoro::Task<NlSearchResult> NaturalLanguageSearch::search(QString query, QString schoolId)
{
    // A local copy of the pointer lives in the coroutine frame and keeps the store alive across
    // co_await, even if this object is destroyed meanwhile. The parameters are taken by value for
    // the same reason.
    const auto store = m_store;
    NlSearchResult result = NlSearchService().parse(query);
    schoolId = schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return result;
    }
    if (result.intent == NlSearchIntent::feesPending) {
        const auto read = co_await store->runQuery(nlOfSchool("fee_ledgers", schoolId)
                                                       .where(QStringLiteral("pendingAmount"), FilterOp::Greater, 0)
                                                       .limit(kMaxRows));
        // A failed read is not reported: it leaves the rows empty, which looks to the caller just
        // like a school with no matching documents.
        if (read) {
            for (const auto &doc : read->docs) {
                const QString student = json::getString(doc.data, "studentName");
                result.rows.push_back(
                    {{QStringLiteral("student"), student.isEmpty() ? json::getString(doc.data, "studentId") : student},
                     {QStringLiteral("amount"),
                      QString::fromUtf8("₹") + toFixedText(json::getDouble(doc.data, "pendingAmount"), 2)},
                     {QStringLiteral("status"), json::getString(doc.data, "status")}});
            }
        }
    } else if (result.intent == NlSearchIntent::students) {
        const auto read = co_await store->runQuery(nlOfSchool("students", schoolId).limit(kMaxRows));
        if (read) {
            for (const auto &doc : read->docs) {
                result.rows.push_back({{QStringLiteral("name"), nlName(doc.data)},
                                       {QStringLiteral("admission"), json::getString(doc.data, "admissionNumber")},
                                       {QStringLiteral("class"), json::getString(doc.data, "classId")}});
            }
        }
    }
    co_return result;
}

const providers::Provider<std::shared_ptr<NlSearchService>> nlSearchServiceProvider {
    "nlSearchServiceProvider", [](providers::Ref &) { return std::make_shared<NlSearchService>(); }};

const providers::Provider<std::shared_ptr<NaturalLanguageSearch>> naturalLanguageSearchProvider {
    "naturalLanguageSearchProvider", [](providers::Ref &ref) {
        return std::make_shared<NaturalLanguageSearch>(ref.watch(saas::firebaseFirestoreInstanceProvider));
    }};

} // namespace veltra::ai
