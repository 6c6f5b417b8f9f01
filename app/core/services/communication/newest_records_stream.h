/*
 * Turns a live document-store query into a stream of typed record lists. The query is built once,
 * when the function is called, while listening begins inside the stream's callback, which hands
 * back a subscription that ends the listener. Each good snapshot delivers a whole new list, not a
 * difference from the last one.
 */
#pragma once

#include "core/providers/stream.h"
#include "veltra/foundation/failure.h"
#include "veltra/platform/document_store.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace veltra::communication {

// The newest `limit` documents of `collection` by "createdAt" (only the school's when one is given), read
// with Record::fromFirestore, as they change. Without a document store: the `unavailable` error.
template<typename Record>
providers::Stream<QList<Record>> watchNewestRecords(std::shared_ptr<platform::DocumentStore> documents,
                                                    const char *collection, const std::optional<QString> &schoolId,
                                                    int limit, QString unavailable)
{
    platform::Query query(QString::fromLatin1(collection));
    // An empty school id counts as none: both leave the query open to the documents of all
    // schools.
    if (schoolId && !schoolId->isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), Json(schoolId->toStdString()));
    }
    query = query.orderBy(QStringLiteral("createdAt"), true).limit(limit);
    using RecordStream = providers::Stream<QList<Record>>;
    // Store, query and error text are captured by value, because the stream may outlive this call.
    return RecordStream([documents, query, unavailable](typename RecordStream::DataHandler onData,
                                                        typename RecordStream::ErrorHandler onError) {
        if (!documents) {
            onError(providers::AsyncError(ServerFailure(unavailable)));
            return providers::StreamSubscription();
        }
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            query, [onData, onError](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                // A failed snapshot goes out as an error and delivers no list; the registration
                // stays in place.
                if (!snapshot) {
                    onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    return;
                }
                QList<Record> records;
                records.reserve(snapshot->size());
                for (const auto &document : snapshot->docs) {
                    records.append(Record::fromFirestore(document));
                }
                onData(records);
            }));
        // Shared ownership lets the cancel callback keep the registration until it calls remove().
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

} // namespace veltra::communication
