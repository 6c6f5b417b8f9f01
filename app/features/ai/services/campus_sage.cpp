/*
 * Keeps each user's assistant conversations as cloud documents and runs chat turns against a
 * language model. A turn passes its checks in a fixed order, stores the question, asks the
 * provider, stores the reply and then logs usage, reporting pieces and the final outcome through
 * one shared turn state. Listing reads the same documents through a live query, while export, pin
 * and delete first load the document and compare its owner. The collaborators sit in one shared
 * block, so a running turn does not depend on the service object staying alive.
 */
#include "features/ai/services/campus_sage.h"

#include "features/ai/services/ai_answer.h"
#include "features/ai/services/ai_prompts.h"
#include "features/ai/services/ai_providers.h"
#include "features/ai/services/ai_settings.h"
#include "features/ai/services/ai_settings_repository.h"
#include "features/ai/services/ai_usage.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/preferences.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>

#include <algorithm>

namespace veltra::ai {

// Held through a shared pointer that each turn copies into its coroutine, so these services
// outlive a service object released while an answer is still arriving.
struct CampusSageService::Parts
{
    std::shared_ptr<platform::DocumentStore> documents;
    std::shared_ptr<AiSettingsRepository> settings;
    std::shared_ptr<AiPromptRepository> prompts;
    std::shared_ptr<AiUsageAnalyticsService> usage;
    std::shared_ptr<AiQuotaService> quota;
    // Used to build a provider registry anew for every turn.
    AiProviderFactories factories;
    // The registry gets this as a raw pointer; the shared ownership here keeps it valid for the
    // length of the turn.
    std::shared_ptr<platform::Preferences> preferences;
};

namespace {

// One wording for a malformed id, a missing document and another user's document, so the answer
// does not tell a caller which of them it was.
const QString kSageNotFound = QStringLiteral("Conversation not found");
const QString kSageFull = QStringLiteral("This conversation is full. Start a new one.");

QString sagePath(const QString &id)
{
    return QString::fromLatin1(CampusSageService::kCollection) + QLatin1Char('/') + id;
}

// The id becomes one path segment. With "a/b" the path would be "campus_sage_conversations/a/b",
// which is no longer a document of this collection, so a slash is refused like a blank id.
bool sageUsableId(const QString &id)
{
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

// The caller's own conversation document, or "Conversation not found" (missing, unreadable or another's).
QCoro::Task<Result<platform::DocumentSnapshot>> sageOwn(std::shared_ptr<platform::DocumentStore> documents,
                                                        QString userId, QString id)
{
    if (!sageUsableId(id)) {
        co_return std::unexpected(NotFoundFailure(kSageNotFound));
    }
    auto snapshot = co_await documents->get(sagePath(id));
    if (!snapshot) {
        // A refused read is answered like a missing document; other store errors go on as server
        // failures, so an outage does not look like a lost conversation.
        if (snapshot.error().is("permission-denied") || snapshot.error().is("not-found")) {
            co_return std::unexpected(NotFoundFailure(kSageNotFound));
        }
        co_return std::unexpected(ServerFailure(snapshot.error().toString()));
    }
    // The owner is compared here as well, whatever the store's own access rules let through. The
    // existence test comes first because a missing document has no owner to read.
    if (!snapshot->exists || json::getString(snapshot->data, "userId") != userId) {
        co_return std::unexpected(NotFoundFailure(kSageNotFound));
    }
    co_return *snapshot;
}

// Expects the needle already trimmed and in lower case, as watchConversations prepares it; only
// the conversation's side is lowered here. The title is tried first, which spares scanning the
// messages when it matches.
bool sageMatches(const CampusSageConversation &conversation, const QString &needle)
{
    if (conversation.title.toLower().contains(needle)) {
        return true;
    }
    return std::any_of(conversation.messages.begin(), conversation.messages.end(),
                       [&needle](const CampusSageMessage &m) { return m.content.toLower().contains(needle); });
}

using SageTurnState = AiStreamedAnswer<CampusSageTurnEvent>;

// What the model answered: the whole text or the error, and the token counts.
QCoro::Task<> sageTurn(std::shared_ptr<CampusSageService::Parts> parts, QString conversationId, auth::AppUser user,
                       QString text, std::shared_ptr<SageTurnState> state)
{
    // An empty school id counts as no school, so settings, quota, prompt and usage all see the
    // same absence.
    const std::optional<QString> school = user.schoolId && !user.schoolId->isEmpty() ? user.schoolId : std::nullopt;
    const QString roleName = auth::UserRoleX::storedText(user.role);
    // The parameters are taken by value and this is a copy too: the coroutine suspends many times,
    // and references to the caller's objects could dangle by then.
    const auto documents = parts->documents;

    // Settings that cannot be loaded do not stop the turn; it goes on with the defaults.
    const auto loaded = co_await parts->settings->get(school);
    const AiSettings settings = loaded ? *loaded : AiSettings::defaults();
    // Built from the settings just read, so a changed setting takes effect with the next turn.
    const AiProviderRegistry registry = buildDefaultAiRegistry(settings, parts->factories, parts->preferences.get());
    const std::shared_ptr<AiLlmProvider> provider = chooseAiProvider(registry, settings);
    // Decides three things below: how many messages the turn needs room for, whether quota is
    // taken, and whether a model is asked at all.
    const bool live = isLiveAiProvider(*provider);

    // The conversation: the caller's own, or a new id of theirs; never one that is full.
    if (!sageUsableId(conversationId)) {
        state->finish(kSageNotFound);
        co_return;
    }
    auto snapshot = co_await documents->get(sagePath(conversationId));
    // Permission-denied is let through to the next test, which answers it as not found; any other
    // read error ends the turn with its own text.
    if (!snapshot && !snapshot.error().is("permission-denied")) {
        state->finish(snapshot.error().toString());
        co_return;
    }
    // A document that does not exist passes: the merging write below creates it with this user as
    // owner. One that exists must already carry the user's uid.
    if (!snapshot || (snapshot->exists && json::getString(snapshot->data, "userId") != user.uid)) {
        state->finish(kSageNotFound);
        co_return;
    }
    // Taken before the question is written, so it holds the earlier messages only.
    const Json stored = snapshot->exists ? json::getArray(snapshot->data, "messages") : Json::array();
    // A live turn needs room for question and reply, any other turn for the question alone. With
    // 998 stored messages a live turn still fits (1000); with 999 it is refused, while a turn
    // without a live model is accepted.
    if (stored.size() + (live ? 2 : 1) > size_t(CampusSageService::kMaxMessages)) {
        state->finish(kSageFull);
        co_return;
    }

    // Comes after the ownership and size checks because the check itself takes one of the school's
    // requests for the day; a conversation that is full or not the caller's must not use one up.
    // It comes before the write, so a refused question is not stored. Super admins bypass the
    // limit.
    if (live) {
        const AiQuotaCheck allowed = co_await parts->quota->check(QStringLiteral("ai_chat"), school, settings,
                                                                  user.role == auth::UserRole::superAdmin);
        if (!allowed.allowed) {
            state->finish(allowed.reason.value_or(QStringLiteral("AI quota exceeded")));
            co_return;
        }
    }

    // The user's message is kept in every case that reaches here.
    const CampusSageMessage asked {IdGenerator::instance().uuidV4(), QStringLiteral("user"), text, Clock::instance().now()};
    Json merge = Json::object();
    // An array union adds the element without rewriting the list, so messages written meanwhile
    // from another device stay. It skips elements equal to a stored one; the fresh id makes each
    // message different, so the same text sent twice is kept twice.
    merge["messages"] = platform::cloud::arrayUnion(Json::array({asked.toMap()}));
    merge["updatedAt"] = platform::cloud::serverTimestamp();
    merge["title"] = CampusSageService::titleFor(text).toStdString();
    merge["userId"] = user.uid.toStdString();
    merge["schoolId"] = school ? Json(school->toStdString()) : Json();
    merge["rolePersona"] = roleName.toStdString();
    // Sending into a soft-deleted conversation brings it back into the list.
    merge["deleted"] = false;
    // Merging creates the document when it is missing and otherwise leaves unnamed fields alone,
    // such as "pinned" and "createdAt".
    const auto kept = co_await documents->set(sagePath(conversationId), merge, platform::SetOptions {true});
    if (!kept) {
        state->finish(kept.error().toString());
        co_return;
    }
    // The question stays stored, but without a model there is no reply and no usage event; the
    // explanation travels as the turn's error.
    if (!live) {
        state->finish(noLanguageModelMessage());
        co_return;
    }

    const QString systemPrompt = co_await parts->prompts->resolveSystemPrompt(roleName, school);
    AiCompletionRequest request;
    for (size_t i = 0; i < stored.size() && i < size_t(CampusSageService::kHistoryTurns); ++i) {
        request.messages.push_back(
            {json::getString(stored[i], "role", QStringLiteral("user")), json::getString(stored[i], "content")});
    }
    // Added by hand, since the stored messages were read before this question was written.
    request.messages.push_back({QStringLiteral("user"), text});
    request.systemPrompt = systemPrompt;
    request.model = settings.model;
    request.temperature = settings.temperature;
    request.maxTokens = settings.maxTokens;
    request.metadata = Json {{"persona", auth::UserRoleX::label(user.role).toStdString()},
                             {"schoolId", school ? Json(school->toStdString()) : Json()}};

    // Times the provider's answer alone; the store reads and writes around it are not part of the
    // logged latency.
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Named before the co_await: a braced temporary inside one is destroyed twice by GCC 12.
    AiAskHooks hooks {[state](const QString &delta) { state->piece(delta); }, [state] { return state->cancelled; },
                      [state](providers::StreamSubscription running) { state->answer = std::move(running); }};
    // While this waits, the hooks pass each piece to the listener, let the provider call ask
    // whether the turn was cancelled, and keep the running subscription in the state so that
    // cancelling can reach it.
    const AiAnswer answer = co_await askAiProvider(provider, request, settings.streaming, std::move(hooks));
    const qint64 latency = stopwatch.elapsed();

    // Kept apart from the answer's own error: this is what the listener is told, and it can also
    // come from storing the reply or from logging.
    std::optional<QString> failure = answer.error;
    // A failed answer adds nothing to the conversation, so the question stays there without a
    // reply.
    if (!answer.error) {
        const CampusSageMessage replied {IdGenerator::instance().uuidV4(), QStringLiteral("assistant"), answer.text,
                                         Clock::instance().now()};
        Json fields = Json::object();
        fields["messages"] = platform::cloud::arrayUnion(Json::array({replied.toMap()}));
        fields["updatedAt"] = platform::cloud::serverTimestamp();
        // Unlike the merging write above, an update fails when the document is gone, so a
        // conversation removed while the model was answering is not recreated with a lone reply.
        const auto added = co_await documents->update(sagePath(conversationId), fields);
        if (!added) {
            failure = added.error().toString();
        }
    }
    if (settings.loggingEnabled) {
        // Gets the answer's error, not the combined failure: a reply that could not be stored
        // still counts as a successful model request.
        const AiUsageEvent event = aiUsageEventOf(*provider, settings, user.uid, school, latency, answer.promptTokens,
                                                  answer.completionTokens, answer.error, QStringLiteral("campus_sage"),
                                                  *parts->quota);
        const auto logged = co_await parts->usage->log(event);
        // A logging error is reported only when nothing failed before it, so it cannot hide the
        // more important cause.
        if (!logged && !failure) {
            failure = logged.error().message();
        }
    }
    // The single end of a turn that reached the model; without a failure it closes the stream as a
    // success.
    state->finish(failure);
}

} // namespace

// The time is the device's clock, not a server time stamp, because Firestore does not accept
// server time stamps inside array elements.
Json CampusSageMessage::toMap() const
{
    return Json {{"id", id.toStdString()},
                 {"role", role.toStdString()},
                 {"content", content.toStdString()},
                 {"timestamp", platform::cloud::timestampValue(Timestamp::fromDateTime(createdAt))}};
}

// Tolerant by design of its defaults: data that is not an object reads as an empty one, giving a
// conversation titled "Chat" with no messages instead of an error.
CampusSageConversation CampusSageConversation::fromJson(const QString &id, const Json &raw)
{
    const Json data = raw.is_object() ? raw : Json::object();
    CampusSageConversation conversation;
    conversation.id = id;
    conversation.title = json::getString(data, "title", QStringLiteral("Chat"));
    conversation.rolePersona = json::getString(data, "rolePersona", QStringLiteral("staff"));
    conversation.pinned = json::getBool(data, "pinned", false);
    conversation.deleted = json::getBool(data, "deleted", false);
    const auto updated = json::has(data, "updatedAt") ? platform::cloud::asTimestamp(data["updatedAt"]) : std::nullopt;
    // A missing or unreadable time becomes the current one, which puts the conversation at the
    // front of its pinned or unpinned group in the list.
    conversation.updatedAt = updated ? updated->toDateTime() : Clock::instance().now();
    for (const Json &item : json::getArray(data, "messages")) {
        CampusSageMessage message;
        message.id = json::getString(item, "id");
        message.role = json::getString(item, "role", QStringLiteral("user"));
        message.content = json::getString(item, "content");
        std::optional<Timestamp> at = json::has(item, "timestamp") ? platform::cloud::asTimestamp(item["timestamp"]) : std::nullopt;
        // Message times may also be stored as ISO text; that form is tried only when the value is
        // not a cloud time stamp.
        if (!at && json::has(item, "timestamp") && item["timestamp"].is_string()) {
            at = Timestamp::parseIso(json::getString(item, "timestamp"));
        }
        // Kept in UTC: placing every message of a long list in the local zone costs more than the list itself.
        message.createdAt = at ? at->toUtcDateTime() : Clock::instance().nowUtc();
        conversation.messages.push_back(std::move(message));
    }
    return conversation;
}

CampusSageService::CampusSageService(std::shared_ptr<platform::DocumentStore> documents,
                                     std::shared_ptr<AiSettingsRepository> settings,
                                     std::shared_ptr<AiPromptRepository> prompts,
                                     std::shared_ptr<AiUsageAnalyticsService> usage, std::shared_ptr<AiQuotaService> quota,
                                     AiProviderFactories factories, std::shared_ptr<platform::Preferences> preferences)
    : m_parts(std::make_shared<Parts>(Parts {std::move(documents), std::move(settings), std::move(prompts),
                                             std::move(usage), std::move(quota), std::move(factories),
                                             std::move(preferences)}))
{
}

// Lengths are counted in QString's UTF-16 units. A text of 48 is returned whole; one of 49 becomes
// its first 48 plus the ellipsis.
QString CampusSageService::titleFor(const QString &text)
{
    return text.size() <= 48 ? text : text.left(48) + QStringLiteral("…");
}

providers::Stream<std::vector<CampusSageConversation>> CampusSageService::watchConversations(QString userId, QString query)
{
    using ListStream = providers::Stream<std::vector<CampusSageConversation>>;
    const auto documents = m_parts->documents;
    // Lowered once here instead of for every document. A query of blanks becomes empty and so
    // filters nothing.
    const QString needle = query.trimmed().toLower();
    return ListStream([documents, userId, needle](ListStream::DataHandler onData, ListStream::ErrorHandler onError) {
        // The query narrows by owner only. Deleted conversations and the search text are filtered
        // in the callback, so every change of the result set parses and filters all the user's
        // documents again.
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            platform::Query(QString::fromLatin1(kCollection)).whereEqualTo(QStringLiteral("userId"), userId.toStdString()),
            [onData, onError, needle](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                if (!snapshot) {
                    if (onError) {
                        onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    }
                    // An error leaves the listener registered; only cancelling the subscription
                    // removes it.
                    return;
                }
                std::vector<CampusSageConversation> list;
                for (const auto &doc : snapshot->docs) {
                    CampusSageConversation conversation = CampusSageConversation::fromJson(doc.id, doc.data);
                    if (!conversation.deleted && (needle.isEmpty() || sageMatches(conversation, needle))) {
                        list.push_back(std::move(conversation));
                    }
                }
                // Pinned conversations precede the others, and within each group the later update
                // wins. Being stable, the sort keeps the store's order for equal times, so such
                // entries do not swap at random.
                std::stable_sort(list.begin(), list.end(), [](const CampusSageConversation &a, const CampusSageConversation &b) {
                    if (a.pinned != b.pinned) {
                        return a.pinned;
                    }
                    return a.updatedAt > b.updatedAt;
                });
                onData(list);
            }));
        // The registration is shared with the cancel function, which keeps it alive as long as the
        // subscription and then ends the listening.
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

// Writes the full set of fields, so the new document shows up in the owner's list before any
// message exists. The result is the id the store generated.
QCoro::Task<Result<QString>> CampusSageService::createConversation(auth::AppUser user)
{
    const auto documents = m_parts->documents;
    Json data = Json::object();
    data["title"] = "New chat";
    data["userId"] = user.uid.toStdString();
    data["schoolId"] = user.schoolId ? Json(user.schoolId->toStdString()) : Json();
    data["rolePersona"] = auth::UserRoleX::storedText(user.role).toStdString();
    data["messages"] = Json::array();
    data["pinned"] = false;
    data["deleted"] = false;
    data["createdAt"] = platform::cloud::serverTimestamp();
    data["updatedAt"] = platform::cloud::serverTimestamp();
    const auto added = co_await documents->add(QString::fromLatin1(kCollection), data);
    if (!added) {
        co_return std::unexpected(ServerFailure(added.error().toString()));
    }
    co_return platform::documentpath::documentId(*added);
}

// The error handler is left unused: a failed or refused turn arrives as the last event with its
// error set, so listeners must look at that event.
providers::Stream<CampusSageTurnEvent> CampusSageService::sendMessageStreaming(QString conversationId, auth::AppUser user,
                                                                                QString text)
{
    using TurnStream = providers::Stream<CampusSageTurnEvent>;
    const auto parts = m_parts;
    return TurnStream([parts, conversationId, user, text](TurnStream::DataHandler onData, TurnStream::ErrorHandler) {
        auto state = std::make_shared<SageTurnState>();
        state->onData = std::move(onData);
        // The turn runs detached; its state is shared between the coroutine and the subscription,
        // so either may end first.
        fireAndForget(sageTurn(parts, conversationId, user, text, state), QStringLiteral("CampusSage"));
        return providers::StreamSubscription([state] {
            // The flag is set before the running answer is cancelled, so code that runs because of
            // the cancelling already sees it. It also covers a cancel that comes before the
            // provider has handed over its subscription.
            state->cancelled = true;
            state->answer.cancel();
        });
    });
}

// Produces a heading with the title, then for each message its role in bold, its time and its
// content unchanged. A conversation without messages gives the heading alone. Soft-deleted ones
// can be exported too, as the ownership check does not look at that flag.
QCoro::Task<Result<QString>> CampusSageService::exportMarkdown(QString userId, QString conversationId)
{
    const auto own = co_await sageOwn(m_parts->documents, userId, conversationId);
    if (!own) {
        co_return std::unexpected(own.error());
    }
    const CampusSageConversation conversation = CampusSageConversation::fromJson(own->id, own->data);
    QString text = QStringLiteral("# ") + conversation.title + QStringLiteral("\n\n");
    for (const CampusSageMessage &message : conversation.messages) {
        text += QStringLiteral("**") + message.role + QStringLiteral("** (")
            + message.createdAt.toLocalTime().toString(Qt::ISODateWithMs) + QStringLiteral(")\n\n") + message.content
            + QStringLiteral("\n\n");
    }
    co_return text;
}

// Only sets a flag: the document and its messages stay, and the list leaves it out. The local copy
// of the store is used after the first wait, so the service itself is not needed then.
QCoro::Task<Result<void>> CampusSageService::softDelete(QString userId, QString conversationId)
{
    const auto documents = m_parts->documents;
    const auto own = co_await sageOwn(documents, userId, conversationId);
    if (!own) {
        co_return std::unexpected(own.error());
    }
    Json fields = Json::object();
    fields["deleted"] = true;
    const auto updated = co_await documents->update(sagePath(conversationId), fields);
    if (!updated) {
        co_return std::unexpected(ServerFailure(updated.error().toString()));
    }
    co_return Result<void> {};
}

// Leaves "updatedAt" alone, so unpinning puts the conversation back at the place its last turn
// gave it. Setting the value it already has is harmless.
QCoro::Task<Result<void>> CampusSageService::pin(QString userId, QString conversationId, bool pinned)
{
    const auto documents = m_parts->documents;
    const auto own = co_await sageOwn(documents, userId, conversationId);
    if (!own) {
        co_return std::unexpected(own.error());
    }
    Json fields = Json::object();
    fields["pinned"] = pinned;
    const auto updated = co_await documents->update(sagePath(conversationId), fields);
    if (!updated) {
        co_return std::unexpected(ServerFailure(updated.error().toString()));
    }
    co_return Result<void> {};
}

const providers::Provider<std::shared_ptr<CampusSageService>> campusSageServiceProvider {
    "campusSageServiceProvider", [](providers::Ref &ref) {
        return std::make_shared<CampusSageService>(
            ref.watch(saas::firebaseFirestoreInstanceProvider), ref.watch(aiSettingsRepositoryProvider),
            ref.watch(aiPromptRepositoryProvider), ref.watch(aiUsageAnalyticsServiceProvider),
            ref.watch(aiQuotaServiceProvider), ref.watch(aiProviderFactoriesProvider),
            ref.watch(auth::authPreferencesProvider));
    }};

// Each search text has its own stream and store listener. Watching the sign-in state rebuilds it
// for another user, so one user's list does not stay on screen for the next.
const providers::ProviderFamily<providers::StreamProvider<std::vector<CampusSageConversation>>, QString>
    campusSageConversationsProvider =
        providers::StreamProvider<std::vector<CampusSageConversation>>::autoDisposeFamily<QString>(
            "campusSageConversationsProvider",
            [](providers::Ref &ref, const QString &query) -> providers::Stream<std::vector<CampusSageConversation>> {
                const auth::AuthState state = ref.watch(auth::authProvider);
                const auth::AppUser *user = state.userOrNull();
                if (!user) {
                    return providers::Stream<std::vector<CampusSageConversation>>::value({});
                }
                return ref.watch(campusSageServiceProvider)->watchConversations(user->uid, query);
            });

} // namespace veltra::ai
