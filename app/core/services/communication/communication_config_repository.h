#pragma once

#include "core/providers/stream.h"
#include "core/services/communication/communication_config.h"
#include "core/services/communication/message_templates.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <QList>

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::communication {

// Reads and writes the communication configuration: "communication_config"/<school id>, or "global".
class CommunicationConfigRepository
{
public:
    static constexpr const char *kCollection = "communication_config";
    static constexpr const char *kGlobalId = "global";

    explicit CommunicationConfigRepository(std::shared_ptr<platform::DocumentStore> documents);
    virtual ~CommunicationConfigRepository() = default;

    // The school's document taken whole, else "global", else the built-in default.
    virtual QCoro::Task<Result<CommunicationConfig>> getConfig(std::optional<QString> schoolId);
    // The live school document (or "global" without a school); the built-in default while it is missing.
    virtual providers::Stream<CommunicationConfig> watchConfig(std::optional<QString> schoolId);
    // Writes the configuration into the school's document (or "global"), stamped with the server time: a new
    // document whole; over a stored one only what changed from `opened`, the configuration the screen showed
    // (none: the stored one), section by section ("email", "sms", ...). A section another desk changed since is
    // kept; one changed on both sides refuses the save with the other desk's values.
    virtual QCoro::Task<Result<void>> saveConfig(CommunicationConfig config, std::optional<QString> schoolId,
                                                 std::optional<QString> updatedBy,
                                                 std::optional<CommunicationConfig> opened = std::nullopt);

    // The school's stored templates (every stored one without a school), in query order; the built-in
    // templates when none is stored or the read fails. Never a failure.
    virtual QCoro::Task<QList<MessageTemplate>> getTemplates(std::optional<QString> schoolId);
    // Merges every built-in template into "message_templates", as "<school>_<template id>" with the school,
    // or under its own id without one; in one batch.
    virtual QCoro::Task<Result<void>> seedDefaultTemplates(std::optional<QString> schoolId);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

} // namespace veltra::communication
