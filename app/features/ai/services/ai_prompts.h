#pragma once

#include "core/providers/provider.h"
#include "core/providers/stream.h"
#include "core/providers/stream_provider.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::ai {

// One prompt record of "ai_prompts": the core instruction ("system", key "system.core"), a role's persona
// ("role") or a school's addition ("school"); platform-wide without a "schoolId".
struct AiPromptRecord
{
    static constexpr const char *kCollection = "ai_prompts";

    QString id;
    QString key;
    QString title;
    QString body;
    QString scope = QStringLiteral("system");
    int version = 1;
    std::optional<QString> role;
    std::optional<QString> schoolId;
    bool active = true;
    std::optional<QString> updatedBy;
    std::optional<QDateTime> updatedAt;

    static AiPromptRecord fromJson(const QString &id, const Json &data);
    bool operator==(const AiPromptRecord &) const = default;
};

// The built-in texts.
struct DefaultCampusSagePrompts
{
    static QString core();
    static const std::vector<AiPromptRecord> &seeds();
    // The core text, a line break and the persona line of the role (lower-case name).
    static QString forRole(const QString &role);
};

class AiPromptRepository
{
public:
    explicit AiPromptRepository(std::shared_ptr<platform::DocumentStore> documents);
    virtual ~AiPromptRepository() = default;

    // Every record visible to the school (its own and the platform-wide ones); the seeds when the collection
    // is empty or cannot be read.
    QCoro::Task<Result<std::vector<AiPromptRecord>>> list(std::optional<QString> schoolId);
    // The visible records, highest version first, live.
    providers::Stream<std::vector<AiPromptRecord>> watchAll(std::optional<QString> schoolId);
    // The system record's body (or the core text), the role's and the school's bodies when there are such
    // records, and the built-in persona text, separated by empty lines.
    virtual QCoro::Task<QString> resolveSystemPrompt(QString role, std::optional<QString> schoolId);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

extern const providers::Provider<std::shared_ptr<AiPromptRepository>> aiPromptRepositoryProvider;
// The live prompt records of the signed-in user's school and the global ones (every record for a user
// without a school); one empty list while nobody is signed in.
extern const providers::StreamProvider<std::vector<AiPromptRecord>> aiPromptsStreamProvider;

} // namespace veltra::ai
