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

// The first assistant chat: the school's conversations in "ai_conversations". The school's conversation
// "conv_1" is its own document ("<school>_conv_1"), never one shared by every school; its answers come from
// the assistant (the language model of the school through Campus Sage), never from a canned text.
class AiAssistantRepositoryImpl
{
public:
    static constexpr const char *kCollection = "ai_conversations";
    static constexpr const char *kConversationId = "conv_1";
    // The assistant's answer to a text, or its failure (no language model, the daily limit, a failed call).
    using Answerer = std::function<QCoro::Task<Result<QString>>(QString text)>;

    AiAssistantRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId, Answerer answer);

    // The document id of a conversation of this school.
    QString documentId(const QString &conversationId) const;
    QCoro::Task<Result<std::vector<AiConversation>>> getConversations();
    // Appends the user's message and the assistant's answer to the school's conversation.
    QCoro::Task<Result<AiMessage>> sendMessage(QString conversationId, QString text);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
    Answerer m_answer;
};

} // namespace veltra::ai
