#pragma once

// Shared by the parts of HrRepositoryImpl (hr_repository_impl.cpp, hr_leave_workflow.cpp).

#include "features/hr/data/hr_repository_impl.h"
#include "veltra/foundation/guarded_result.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::hr::detail {

inline Json hrJsonText(const QString &text)
{
    return Json(text.toStdString());
}

inline QString hrDocPath(const char *collection, const QString &id)
{
    return QString::fromLatin1(collection) + QLatin1Char('/') + id;
}

inline bool hrUsableId(const QString &id)
{
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

inline QString hrStoredSchool(const Json &data)
{
    if (!data.is_object()) {
        return {};
    }
    const auto it = data.find("schoolId");
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A failure decided inside a transaction handler: the handler stores the rule's text here and ends the
// transaction with an error, and the caller answers the text.
struct HrRuleOutcome
{
    std::optional<Failure> failure;
    // Set by handlers that create a record when it was missing.
    bool created = false;
};

inline platform::PlatformResult<void> hrRuleFailure(const std::shared_ptr<HrRuleOutcome> &outcome, Failure failure)
{
    outcome->failure = std::move(failure);
    return platform::platformError(QStringLiteral("failed-precondition"), outcome->failure->message());
}

inline Failure hrStoreFailure(const platform::PlatformError &error, const std::shared_ptr<HrRuleOutcome> &outcome = {})
{
    if (outcome && outcome->failure) {
        return *outcome->failure;
    }
    return ServerFailure(error.toString());
}


} // namespace veltra::hr::detail

namespace veltra::hr {

// A live query's results, each read with T::fromFirestore (a document that does not read is skipped with a
// console line naming `tag`) and put in order when `order` is given.
template<typename T>
HrListStream<T> hrListenQuery(std::shared_ptr<platform::DocumentStore> documents, platform::Query query,
                              std::function<void(std::vector<T> &)> order, QString tag)
{
    return HrListStream<T>([documents, query, order, tag](typename HrListStream<T>::DataHandler onData,
                                                          typename HrListStream<T>::ErrorHandler onError) {
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            query, [onData, onError, order, tag](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                if (!snapshot) {
                    onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    return;
                }
                std::vector<T> records;
                records.reserve(snapshot->docs.size());
                for (const auto &doc : snapshot->docs) {
                    try {
                        records.push_back(T::fromFirestore(doc.id, doc.data));
                    } catch (const std::exception &error) {
                        qWarning().noquote() << QStringLiteral("[") + tag + QStringLiteral("] skipping malformed document ")
                                + doc.path + QStringLiteral(": ") + QString::fromUtf8(error.what());
                    }
                }
                if (order) {
                    order(records);
                }
                onData(records);
            }));
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

// A live query of the school's records: an empty school id lists nothing, a school that is not the actor's
// is refused; each result is read with T::fromFirestore (a document that does not read is skipped with a
// console line) and put in order.
template<typename T>
HrListStream<T> HrRepositoryImpl::watch(const QString &schoolId, const platform::Query &query,
                                        std::function<void(std::vector<T> &)> order) const
{
    if (schoolId.trimmed().isEmpty()) {
        return HrListStream<T>::value({});
    }
    const auto allowed = actorFor(schoolId);
    if (!allowed) {
        return HrListStream<T>::error(providers::AsyncError(allowed.error()));
    }
    return hrListenQuery<T>(m_c.documents, query, std::move(order), QStringLiteral("HrRepository"));
}

} // namespace veltra::hr
