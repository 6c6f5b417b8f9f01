#pragma once

#include "core/providers/provider.h"
#include "core/providers/stream.h"
#include "features/ai/services/ai_settings.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::ai {

// Reads and writes "ai_settings"/<school id>; without a school (absent or empty) the document "global".
class AiSettingsRepository
{
public:
    explicit AiSettingsRepository(std::shared_ptr<platform::DocumentStore> documents);
    virtual ~AiSettingsRepository() = default;

    // The stored settings; the defaults when the document is missing or empty.
    virtual QCoro::Task<Result<AiSettings>> get(std::optional<QString> schoolId);
    // Writes the settings with that editor, stamped with the server time: a missing document is created; a stored
    // one takes the fields changed since `opened` (the settings the screen showed; none: the stored ones), so that
    // another administrator's change meanwhile is kept, and the same field changed on both refuses the save.
    virtual QCoro::Task<Result<void>> save(AiSettings settings, std::optional<QString> schoolId,
                                           std::optional<QString> updatedBy, std::optional<AiSettings> opened = std::nullopt);
    // The live document, read as `get` reads it.
    virtual providers::Stream<AiSettings> watch(std::optional<QString> schoolId);

    static QString documentPath(const std::optional<QString> &schoolId);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

extern const providers::Provider<std::shared_ptr<AiSettingsRepository>> aiSettingsRepositoryProvider;

} // namespace veltra::ai
