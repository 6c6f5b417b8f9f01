#pragma once

// One document of the back end as it changes, read into a value.
#include "core/providers/stream.h"
#include "veltra/foundation/failure.h"
#include "veltra/platform/document_store.h"

#include <functional>
#include <memory>

namespace veltra::cloudwatch {

// The document at `path` read with `read` at once and after every change; a failed read ends with its error.
// Without a document store: the `unavailable` error.
template<typename T>
providers::Stream<T> watchDocumentAs(std::shared_ptr<platform::DocumentStore> documents, QString path, Failure unavailable,
                                     std::function<T(const platform::DocumentSnapshot &)> read)
{
    using ValueStream = providers::Stream<T>;
    return ValueStream([documents, path, unavailable, read](typename ValueStream::DataHandler onData,
                                                            typename ValueStream::ErrorHandler onError) {
        if (!documents) {
            onError(providers::AsyncError(unavailable));
            return providers::StreamSubscription();
        }
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenDocument(
            path, [onData, onError, read](const platform::PlatformResult<platform::DocumentSnapshot> &snapshot) {
                if (!snapshot) {
                    onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    return;
                }
                onData(read(*snapshot));
            }));
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

} // namespace veltra::cloudwatch
