#pragma once

#include "core/providers/provider.h"
#include "features/ai/domain/nl_search_service.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::ai {

// The search of the AI search screen: the intent, filters, explanation, route and confidence of
// NlSearchService, with result rows read from the school's own records of the target module (at most
// kMaxRows, through the checked document store) for the intents that name records: pending fees and
// students. Other intents, and a search without a school, show no rows; nothing is made up.
class NaturalLanguageSearch
{
public:
    static constexpr int kMaxRows = 20;

    explicit NaturalLanguageSearch(std::shared_ptr<platform::DocumentStore> store);

    QCoro::Task<NlSearchResult> search(QString query, QString schoolId);

private:
    std::shared_ptr<platform::DocumentStore> m_store;
};

extern const providers::Provider<std::shared_ptr<NlSearchService>> nlSearchServiceProvider;
extern const providers::Provider<std::shared_ptr<NaturalLanguageSearch>> naturalLanguageSearchProvider;

} // namespace veltra::ai
