#pragma once

#include "veltra/platform/document_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

namespace veltra::enterprise {

// A time limit on the cloud list queries of the staff, student and teacher repositories.
class FirestoreTimeouts
{
public:
    FirestoreTimeouts() = delete;

    static constexpr std::chrono::seconds kQueryLimit {20};

    // Runs the query; when no answer has come within the limit, fails with "deadline-exceeded" and the
    // message "Network timed out loading <label>. Check your connection and retry." (a later answer is
    // ignored). Other errors pass through unchanged.
    static QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> get(std::shared_ptr<platform::DocumentStore> documents,
        platform::Query query, QString label, std::chrono::milliseconds limit = kQueryLimit);
};

} // namespace veltra::enterprise
