#include "features/ai/data/ai_assistant_repository.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::ai {

namespace {

const QString kNotFound = QStringLiteral("Conversation not found");

std::optional<QString> requiredText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

// A cloud time stamp or ISO-8601 text; none for anything else.
std::optional<QDateTime> dateTimeOf(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end()) {
        return std::nullopt;
    }
    if (const auto stamp = platform::cloud::asTimestamp(*it)) {
        return stamp->toDateTime();
    }
    if (it->is_string()) {
        const QDateTime parsed = QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODateWithMs);
        if (parsed.isValid()) {
            return parsed;
        }
    }
    return std::nullopt;
}

Json messageMap(const AiMessage &m)
{
    return Json {{"id", m.id.toStdString()}, {"role", m.role.toStdString()}, {"content", m.content.toStdString()},
                 {"timestamp", platform::cloud::timestampValue(Timestamp::fromDateTime(m.timestamp))}};
}

} // namespace

AiAssistantRepositoryImpl::AiAssistantRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                                                     QString userId, Answerer answer)
    : m_documents(std::move(documents))
    , m_schoolId(std::move(schoolId))
    , m_userId(std::move(userId))
    , m_answer(std::move(answer))
{
}

QString AiAssistantRepositoryImpl::documentId(const QString &conversationId) const
{
    return m_schoolId + QLatin1Char('_') + m_userId + QLatin1Char('_') + conversationId;
}

QCoro::Task<Result<std::vector<AiConversation>>> AiAssistantRepositoryImpl::getConversations()
{
    if (m_schoolId.isEmpty() || m_userId.isEmpty()) {
        co_return std::vector<AiConversation> {};
    }
    const platform::Query query = platform::Query(QString::fromLatin1(kCollection))
                                      .whereEqualTo(QStringLiteral("schoolId"), Json(m_schoolId.toStdString()))
                                      .whereEqualTo(QStringLiteral("userId"), Json(m_userId.toStdString()));
    const auto snapshot = co_await m_documents->runQuery(query);
    if (!snapshot) {
        co_return std::unexpected(ServerFailure(snapshot.error().toString()));
    }
    std::vector<AiConversation> list;
    const QString prefix = documentId(QString());
    for (const auto &doc : snapshot->docs) {
        AiConversation c;
        // The user's own conversations carry their plain id ("conv_1").
        c.id = doc.id.startsWith(prefix) ? doc.id.mid(prefix.size()) : doc.id;
        const auto title = requiredText(doc.data, "title");
        const auto updated = dateTimeOf(doc.data, "lastUpdated");
        if (!title || !updated) {
            co_return std::unexpected(ServerFailure(QStringLiteral("Conversation %1 cannot be read").arg(doc.id)));
        }
        c.title = *title;
        c.lastUpdated = *updated;
        for (const Json &m : json::getArray(doc.data, "messages")) {
            const auto id = requiredText(m, "id");
            const auto role = requiredText(m, "role");
            const auto content = requiredText(m, "content");
            const auto at = dateTimeOf(m, "timestamp");
            if (!id || !role || !content || !at) {
                co_return std::unexpected(ServerFailure(QStringLiteral("Conversation %1 cannot be read").arg(doc.id)));
            }
            c.messages.push_back(AiMessage {*id, *role, *content, *at});
        }
        list.push_back(std::move(c));
    }
    co_return list;
}

QCoro::Task<Result<AiMessage>> AiAssistantRepositoryImpl::sendMessage(QString conversationId, QString text)
{
    if (m_schoolId.isEmpty() || m_userId.isEmpty()) {
        co_return std::unexpected(GenericFailure(kNotFound));
    }
    const QString path = QString::fromLatin1(kCollection) + QLatin1Char('/') + documentId(conversationId);
    const auto snapshot = co_await m_documents->get(path);
    if (!snapshot) {
        co_return std::unexpected(ServerFailure(snapshot.error().toString()));
    }
    if (snapshot->exists
        && (json::getString(snapshot->data, "schoolId") != m_schoolId || json::getString(snapshot->data, "userId") != m_userId)) {
        co_return std::unexpected(GenericFailure(kNotFound));
    }
    const AiMessage asked {IdGenerator::instance().uuidV4(), QStringLiteral("user"), text, Clock::instance().now()};
    Result<QString> answer = std::unexpected(Failure(GenericFailure(QStringLiteral("No assistant"))));
    if (m_answer) {
        QCoro::Task<Result<QString>> asking = m_answer(text);
        answer = co_await std::move(asking);
    }
    Json messages = Json::array({messageMap(asked)});
    std::optional<AiMessage> answered;
    if (answer) {
        answered = AiMessage {IdGenerator::instance().uuidV4(), QStringLiteral("assistant"), *answer,
                              Clock::instance().now().addSecs(1)};
        messages.push_back(messageMap(*answered));
    }
    Json update = Json::object();
    update["lastUpdated"] = platform::cloud::serverTimestamp();
    platform::PlatformResult<void> written;
    if (snapshot->exists) {
        update["messages"] = platform::cloud::arrayUnion(messages);
        written = co_await m_documents->update(path, update);
    } else {
        update["schoolId"] = m_schoolId.toStdString();
        update["userId"] = m_userId.toStdString();
        update["title"] = "Assistant";
        update["messages"] = messages;
        written = co_await m_documents->set(path, update);
    }
    if (!written) {
        co_return std::unexpected(ServerFailure(written.error().toString()));
    }
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    co_return *answered;
}

} // namespace veltra::ai
