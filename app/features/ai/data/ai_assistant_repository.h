#pragma once

#include "veltra/foundation/failure.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::ai {

struct AiMessage
{
    QString id;
    QString role;
    QString content;
    QDateTime timestamp;
    bool operator==(const AiMessage &) const = default;
};

struct AiConversation
{
    QString id;
    QString title;
    QDateTime lastUpdated;
    std::vector<AiMessage> messages;
    bool operator==(const AiConversation &) const = default;
};

// The first assistant chat: each user's own conversations in "ai_conversations" ("schoolId", "userId"). A
// user's conversation "conv_1" is their own document ("<school>_<uid>_conv_1"), never one shared by a
// school or by every school, and nobody else reads or changes it; the first message starts it. Its answers
// come from the assistant (the language model of the school through Campus Sage), never from a canned text.
class AiAssistantRepositoryImpl
{
public:
    static constexpr const char *kCollection = "ai_conversations";
    static constexpr const char *kConversationId = "conv_1";
    // The assistant's answer to a text, or its failure (no language model, the daily limit, a failed call).
    using Answerer = std::function<QCoro::Task<Result<QString>>(QString text)>;

    AiAssistantRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId, QString userId,
                              Answerer answer);

    // The document id of a conversation of this user in this school.
    QString documentId(const QString &conversationId) const;
    // The signed-in user's conversations in their school.
    QCoro::Task<Result<std::vector<AiConversation>>> getConversations();
    // Appends the user's message and the assistant's answer to the user's conversation, starting it (titled
    // "Assistant") when the user has none yet.
    QCoro::Task<Result<AiMessage>> sendMessage(QString conversationId, QString text);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
    QString m_userId;
    Answerer m_answer;
};

} // namespace veltra::ai
