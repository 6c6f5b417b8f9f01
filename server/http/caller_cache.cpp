/*
 * Keeps verified tokens and callers' profiles in two maps under one mutex, and wraps a document
 * store so that single-profile reads go through them. A reader takes the generation first, reads
 * the slower source, then hands value and generation to a remember call, which drops the value if
 * a forget came between. The mutex covers only the map work and not the database read, so two
 * threads may miss on one caller and both read it.
 */
#include "http/caller_cache.h"

#include "veltra/platform/document_store.h"

namespace veltra::server {

using namespace veltra::platform;

namespace {

// Past this many entries the expired ones go; past it again, all.
constexpr size_t kMostEntries = 20000;

// Runs before an insert, with the mutex held by the caller. With 20000 entries of which 500 are
// expired, those 500 go and 19500 stay; with none expired the map is emptied, which costs only
// fresh reads. Either way the insert that follows leaves at most 20000.
template<typename Map, typename Now>
void trim(Map &map, Now now)
{
    if (map.size() < kMostEntries) {
        return;
    }
    std::erase_if(map, [now](const auto &entry) { return entry.second.until <= now; });
    if (map.size() >= kMostEntries) {
        map.clear();
    }
}

const QString kUsersPrefix = QStringLiteral("users/");

// The uid of "users/<uid>", or none for any other path.
std::optional<QString> profileUid(const QString &path)
{
    // The prefix test is the cheap way out for other collections. A deeper path such as
    // "users/a/notes/b" passes it too, so the collection must be exactly "users".
    if (!path.startsWith(kUsersPrefix) || !documentpath::isDocumentPath(path)
        || documentpath::collectionOf(path) != QLatin1String("users")) {
        return std::nullopt;
    }
    return documentpath::documentId(path);
}

class ProfileStore : public DocumentStore
{
public:
    ProfileStore(std::shared_ptr<CallerCache> cache, std::shared_ptr<DocumentStore> documents)
        : m_cache(std::move(cache))
        , m_documents(std::move(documents))
    {
    }

    QCoro::Task<PlatformResult<DocumentSnapshot>> get(QString documentPath) override
    {
        const auto uid = profileUid(documentPath);
        if (!uid) {
            co_return co_await m_documents->get(documentPath);
        }
        if (auto kept = m_cache->profile(*uid)) {
            co_return std::move(*kept);
        }
        // The generation must be taken before the read starts. If it is 7 here and a forget makes
        // it 8 during the await, rememberProfile gets 7 and keeps nothing, though this request
        // still answers with what it read. The local copy of the pointer means no member is
        // touched after the await.
        const auto cache = m_cache;
        const quint64 generation = cache->generation();
        auto read = co_await m_documents->get(documentPath);
        // An error is passed on but not kept, so the next get asks the database again.
        if (read) {
            cache->rememberProfile(*uid, *read, generation);
        }
        co_return read;
    }
    QCoro::Task<PlatformResult<void>> set(QString path, Json data, SetOptions options) override
    {
        // Writes leave the cache as it is: a kept profile stays until forget is called for its uid
        // or its lifetime ends.
        return m_documents->set(std::move(path), std::move(data), options);
    }
    QCoro::Task<PlatformResult<void>> update(QString path, Json fields) override
    {
        return m_documents->update(std::move(path), std::move(fields));
    }
    QCoro::Task<PlatformResult<void>> remove(QString path) override { return m_documents->remove(std::move(path)); }
    QCoro::Task<PlatformResult<QString>> add(QString collection, Json data) override
    {
        return m_documents->add(std::move(collection), std::move(data));
    }
    QCoro::Task<PlatformResult<void>> commit(WriteBatch batch) override { return m_documents->commit(std::move(batch)); }
    QCoro::Task<PlatformResult<void>> runTransaction(TransactionHandler handler, TransactionOptions options) override
    {
        return m_documents->runTransaction(std::move(handler), options);
    }
    QCoro::Task<PlatformResult<QuerySnapshot>> runQuery(Query query) override
    {
        return m_documents->runQuery(std::move(query));
    }
    QCoro::Task<PlatformResult<qint64>> count(Query query) override { return m_documents->count(std::move(query)); }
    ListenerRegistration listenDocument(QString, DocumentListener) override { return ListenerRegistration(); }
    ListenerRegistration listenQuery(Query, QueryListener) override { return ListenerRegistration(); }

private:
    std::shared_ptr<CallerCache> m_cache;
    std::shared_ptr<DocumentStore> m_documents;
};

} // namespace

CallerCache::CallerCache(std::chrono::milliseconds lifetime)
    : m_lifetime(lifetime)
{
}

quint64 CallerCache::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

std::optional<CallerCache::Verified> CallerCache::token(const QByteArray &token, qint64 nowSeconds)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_tokens.find(token);
    if (it == m_tokens.end()) {
        return std::nullopt;
    }
    // Two clocks decide: the steady one for the time kept here, the caller's seconds for the
    // token's own expiry. Both bounds are exclusive, so a token expiring at 1000 is already gone
    // when nowSeconds is 1000. A hit does not extend either.
    if (it->second.until <= Clock::now() || it->second.expiresAtSeconds <= nowSeconds) {
        m_tokens.erase(it);
        return std::nullopt;
    }
    return it->second.caller;
}

void CallerCache::rememberToken(const QByteArray &token, Verified caller, qint64 expiresAtSeconds, quint64 generation)
{
    std::lock_guard lock(m_mutex);
    if (generation != m_generation) {
        return;
    }
    const auto now = Clock::now();
    trim(m_tokens, now);
    m_tokens[token] = TokenEntry {std::move(caller), expiresAtSeconds, now + m_lifetime};
}

std::optional<DocumentSnapshot> CallerCache::profile(const QString &uid)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_profiles.find(uid);
    if (it == m_profiles.end()) {
        return std::nullopt;
    }
    if (it->second.until <= Clock::now()) {
        m_profiles.erase(it);
        return std::nullopt;
    }
    return it->second.snapshot;
}

void CallerCache::rememberProfile(const QString &uid, DocumentSnapshot snapshot, quint64 generation)
{
    std::lock_guard lock(m_mutex);
    if (generation != m_generation) {
        return;
    }
    const auto now = Clock::now();
    trim(m_profiles, now);
    m_profiles[uid] = ProfileEntry {std::move(snapshot), now + m_lifetime};
}

void CallerCache::forget(const QString &uid)
{
    std::lock_guard lock(m_mutex);
    // Advances for "*" and for a uid with nothing kept as well, since a read of that caller may be
    // under way. The counter is shared, so reads of other callers in flight are not kept either;
    // they are simply repeated later.
    ++m_generation;
    if (uid == QLatin1String("*")) {
        m_tokens.clear();
        m_profiles.clear();
        return;
    }
    m_profiles.erase(uid);
    // Tokens are keyed by their text and one account may have several, so the whole map is
    // searched for the uid.
    std::erase_if(m_tokens, [&uid](const auto &entry) { return entry.second.caller.uid == uid; });
}

std::shared_ptr<DocumentStore> CallerCache::profileStore(std::shared_ptr<CallerCache> cache,
                                                         std::shared_ptr<DocumentStore> documents)
{
    return std::make_shared<ProfileStore>(std::move(cache), std::move(documents));
}

} // namespace veltra::server
