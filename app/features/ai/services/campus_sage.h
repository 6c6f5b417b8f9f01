#pragma once

#include "core/providers/provider.h"
#include "core/providers/stream.h"
#include "core/providers/stream_provider.h"
#include "features/ai/services/ai_provider_registry.h"
#include "features/ai/services/ai_services_fwd.h"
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

struct CampusSageMessage
{
    QString id;
    QString role;
    QString content;
    // UTC when read from a document.
    QDateTime createdAt;

    // {"id", "role", "content", "timestamp"} with the time as a cloud time stamp.
    Json toMap() const;
    bool operator==(const CampusSageMessage &) const = default;
};

struct CampusSageConversation
{
    QString id;
    QString title = QStringLiteral("Chat");
    QString rolePersona = QStringLiteral("staff");
    std::vector<CampusSageMessage> messages;
    QDateTime updatedAt;
    bool pinned = false;
    bool deleted = false;

    static CampusSageConversation fromJson(const QString &id, const Json &data);
    bool operator==(const CampusSageConversation &) const = default;
};

// What a chat turn sends to the screen: answer pieces, then one last event with `done` set, carrying the
// turn's error when it failed or was refused (shown as an error, never as the assistant's answer).
struct CampusSageTurnEvent
{
    QString delta;
    bool done = false;
    std::optional<QString> error;
};

// The assistant's chat: every user's own conversations ("campus_sage_conversations"), one document each.
// Only the caller's own conversations are listed, exported, pinned or deleted; any other id is "Conversation
// not found".
class CampusSageService
{
public:
    static constexpr const char *kCollection = "campus_sage_conversations";
    static constexpr int kMaxMessages = 1000;
    static constexpr int kHistoryTurns = 40;

    CampusSageService(std::shared_ptr<platform::DocumentStore> documents, std::shared_ptr<AiSettingsRepository> settings,
                      std::shared_ptr<AiPromptRepository> prompts, std::shared_ptr<AiUsageAnalyticsService> usage,
                      std::shared_ptr<AiQuotaService> quota, AiProviderFactories factories,
                      std::shared_ptr<platform::Preferences> preferences);

    // The user's conversations without the deleted ones, pinned first, then the latest change first; a search
    // text keeps those whose title or a message contains it, in any letter case.
    providers::Stream<std::vector<CampusSageConversation>> watchConversations(QString userId, QString query = {});
    QCoro::Task<Result<QString>> createConversation(auth::AppUser user);
    // One chat turn.
    providers::Stream<CampusSageTurnEvent> sendMessageStreaming(QString conversationId, auth::AppUser user, QString text);
    QCoro::Task<Result<QString>> exportMarkdown(QString userId, QString conversationId);
    QCoro::Task<Result<void>> softDelete(QString userId, QString conversationId);
    QCoro::Task<Result<void>> pin(QString userId, QString conversationId, bool pinned);

    // The title a message gives its conversation: the text up to 48 characters, else its first 48 and "…".
    static QString titleFor(const QString &text);

    struct Parts;

private:
    std::shared_ptr<Parts> m_parts;
};

// One service over the checked document store, the live providers and this machine's secret settings.
extern const providers::Provider<std::shared_ptr<CampusSageService>> campusSageServiceProvider;
// The signed-in user's conversations matching the search text (all of them for an empty text); one empty
// list while nobody is signed in.
extern const providers::ProviderFamily<providers::StreamProvider<std::vector<CampusSageConversation>>, QString>
    campusSageConversationsProvider;

} // namespace veltra::ai
