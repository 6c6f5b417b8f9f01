#include "veltra/platform/authorized_services.h"

#include "../cloud/default_app_document_store.h"
#include "authorized_document_checks.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/identity.h"

#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::platform {

using authz::authzCheckList;
using authz::authzCheckRead;
using authz::authzCheckedWrites;
using authz::authzNoRule;
using authz::authzReadableDocuments;
using authz::authzRunHandler;

namespace {

// A limited query whose documents the caller cannot all read is read on in rounds of at least this many
// rows, whatever its limit: a limit of one never costs a round trip per unreadable document.
constexpr int kAuthzQueryRound = 500;

// The most ids a narrowed query names (the store's limit of an "in" filter).
constexpr qsizetype kAuthzFamilyIds = 30;

// The student record ids a family's own records link it to in its school: those its parent record
// ("parents/<parentRecordId>", whose "userId" is the parent) lists, or, for a student, its own uid and the
// student records whose "userId" it is. Nothing for any other caller.
QCoro::Task<PlatformResult<std::optional<QStringList>>> authzFamilyChildren(std::shared_ptr<DocumentStore> store,
                                                                           AccessSubject subject)
{
    const QString school = subject.effectiveSchool();
    if (!subject.signedIn() || !subject.approved || subject.isOperator() || school.isEmpty()) {
        co_return std::optional<QStringList> {};
    }
    QStringList children;
    if (subject.hasRole(QStringLiteral("parent"))) {
        if (subject.parentRecordId.isEmpty() || subject.parentRecordId.contains(QLatin1Char('/'))) {
            co_return std::optional<QStringList> {children};
        }
        const auto record = co_await store->get(QStringLiteral("parents/") + subject.parentRecordId);
        if (!record) {
            co_return std::unexpected(record.error());
        }
        const Json &data = record->data;
        const auto textOf = [&data](const char *key) {
            const auto it = data.is_object() ? data.find(key) : data.end();
            return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
        };
        if (record->exists && textOf("userId") == subject.uid && textOf("schoolId") == school) {
            const auto linked = data.find("linkedStudentIds");
            if (linked != data.end() && linked->is_array()) {
                for (const Json &id : *linked) {
                    if (id.is_string() && !children.contains(QString::fromStdString(id.get<std::string>()))) {
                        children << QString::fromStdString(id.get<std::string>());
                    }
                }
            }
        }
        co_return std::optional<QStringList> {children};
    }
    if (subject.hasRole(QStringLiteral("student"))) {
        children << subject.uid;
        const auto own = co_await store->runQuery(Query(QStringLiteral("students"))
                                                      .whereEqualTo(QStringLiteral("schoolId"), Json(school.toStdString()))
                                                      .whereEqualTo(QStringLiteral("userId"), Json(subject.uid.toStdString())));
        if (!own) {
            co_return std::unexpected(own.error());
        }
        for (const DocumentSnapshot &doc : own->docs) {
            if (!children.contains(doc.id)) {
                children << doc.id;
            }
        }
        co_return std::optional<QStringList> {children};
    }
    co_return std::optional<QStringList> {};
}

// Whether the rule says the caller reads every document the (allowed) query returns.
bool authzListsOnlyReadable(const AccessSubject &subject, const AccessRules *rules, const Query &query)
{
    const AccessRule *rule = rules->find(query.collectionPath());
    if (!rule || !rule->listsOnlyReadable) {
        return false;
    }
    AccessRequest request;
    request.op = AccessOp::list;
    request.path = query.collectionPath();
    request.subject = subject;
    request.query = &query;
    return rule->listsOnlyReadable(request);
}

// A query's documents from the store, with their texts when `texts` (the same store) keeps them; `needData`
// false when nothing here decides on the documents' data (the caller then reads only the texts).
QCoro::Task<PlatformResult<TextedQuerySnapshot>> authzReadTexted(std::shared_ptr<DocumentStore> store,
                                                                 StoredTextQueries *texts, Query query, bool needData)
{
    if (texts) {
        co_return co_await texts->runQueryKeepingTexts(std::move(query), needData);
    }
    auto snapshot = co_await store->runQuery(std::move(query));
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    TextedQuerySnapshot untexted;
    untexted.snapshot = std::move(*snapshot);
    co_return untexted;
}

// A family's query as its rule narrows it to its own children's documents.
struct AuthzFamilyQuery
{
    // The narrowed query; none when the rule does not narrow this caller's query.
    std::optional<Query> query;
    // The rule narrows it, and the caller has no children: nothing is readable.
    bool noChildren = false;
};

QCoro::Task<PlatformResult<AuthzFamilyQuery>> authzNarrowToFamily(std::shared_ptr<DocumentStore> store,
                                                                  AccessSubject subject, const AccessRules *rules,
                                                                  Query query)
{
    AuthzFamilyQuery family;
    const AccessRule *rule = rules->find(query.collectionPath());
    if (!rule || !rule->narrowToFamily) {
        co_return family;
    }
    const auto children = co_await authzFamilyChildren(store, subject);
    if (!children) {
        co_return std::unexpected(children.error());
    }
    if (*children && (*children)->size() <= kAuthzFamilyIds) {
        Query narrowed = query;
        if (rule->narrowToFamily(narrowed, subject, **children)) {
            family.noChildren = (*children)->isEmpty();
            family.query = std::move(narrowed);
        }
    }
    co_return family;
}

// What a checked listener shares with its deliveries.
struct AuthzListenState
{
    std::shared_ptr<DocumentStore> store;
    std::shared_ptr<AccessControl> access;
    const AccessRules *rules = nullptr;
    std::optional<Query> query;
    DocumentListener onDocument;
    QueryListener onQuery;
    bool stopped = false;
    quint64 issued = 0;
    quint64 delivered = 0;
};

QCoro::Task<void> authzDeliverDocument(std::shared_ptr<AuthzListenState> state, quint64 sequence,
                                       PlatformResult<DocumentSnapshot> result)
{
    PlatformResult<DocumentSnapshot> outcome = result;
    if (result) {
        const AccessSubject subject = co_await state->access->subject();
        std::optional<Json> data;
        if (result->exists) {
            data = result->data;
        }
        const auto allowed = co_await authzCheckRead(state->store, subject, state->rules, result->path, std::move(data));
        if (!allowed) {
            outcome = std::unexpected(allowed.error());
        }
    }
    if (state->stopped || sequence < state->delivered) {
        co_return;
    }
    state->delivered = sequence;
    if (!outcome) {
        state->stopped = true;
    }
    state->onDocument(outcome);
}

QCoro::Task<void> authzDeliverQuery(std::shared_ptr<AuthzListenState> state, quint64 sequence,
                                    PlatformResult<QuerySnapshot> result)
{
    PlatformResult<QuerySnapshot> outcome = result;
    if (result) {
        const AccessSubject subject = co_await state->access->subject();
        if (const auto listed = authzCheckList(subject, state->rules, *state->query); !listed) {
            outcome = std::unexpected(listed.error());
        } else {
            outcome = co_await authzReadableDocuments(state->store, subject, state->rules, *result);
        }
    }
    if (state->stopped || sequence < state->delivered) {
        co_return;
    }
    state->delivered = sequence;
    if (!outcome) {
        state->stopped = true;
    }
    state->onQuery(outcome);
}

// Registers a query listener with the store only once the rule lets the caller list the query, narrowed as
// a family's read is; a refusal is the listener's one answer and nothing reaches the store.
QCoro::Task<void> authzStartQueryListener(std::shared_ptr<AuthzListenState> state,
                                          std::shared_ptr<ListenerRegistration> inner, Query query)
{
    const auto refuse = [&state](const PlatformError &error) {
        if (!state->stopped) {
            state->stopped = true;
            state->onQuery(std::unexpected(error));
        }
    };
    if (!documentpath::isCollectionPath(query.collectionPath()) || !state->rules->find(query.collectionPath())) {
        refuse(authzNoRule(query.collectionPath()).error());
        co_return;
    }
    const AccessSubject subject = co_await state->access->subject();
    if (const auto listed = authzCheckList(subject, state->rules, query); !listed) {
        refuse(listed.error());
        co_return;
    }
    auto narrowed = co_await authzNarrowToFamily(state->store, subject, state->rules, query);
    if (!narrowed) {
        refuse(narrowed.error());
        co_return;
    }
    if (state->stopped) {
        co_return;
    }
    // A family without children still listens on its query: every delivery is filtered by the rule, and a
    // child linked later shows.
    Query registered = narrowed->query && !narrowed->noChildren ? std::move(*narrowed->query) : std::move(query);
    std::weak_ptr<AuthzListenState> weak = state;
    *inner = state->store->listenQuery(std::move(registered), [weak](const PlatformResult<QuerySnapshot> &result) {
        auto live = weak.lock();
        if (live && !live->stopped) {
            fireAndForget(authzDeliverQuery(live, ++live->issued, result), QStringLiteral("Access"));
        }
    });
}

} // namespace

AuthorizedDocumentStore::AuthorizedDocumentStore(std::shared_ptr<DocumentStore> store,
                                                 std::shared_ptr<AccessControl> access, const AccessRules *rules)
    : m_store(std::move(store))
    , m_access(std::move(access))
    , m_rules(rules ? rules : &AccessRules::standard())
{
}

AuthorizedDocumentStore::~AuthorizedDocumentStore() = default;

std::shared_ptr<DocumentStore> AuthorizedDocumentStore::defaultApp(std::shared_ptr<AccessControl> access)
{
    static const auto store = std::make_shared<AuthorizedDocumentStore>(
        std::make_shared<detail::DefaultAppDocumentStore>(CloudCore::shared()), AccessControl::shared());
    if (!access || access == AccessControl::shared()) {
        return store;
    }
    return std::make_shared<AuthorizedDocumentStore>(
        std::make_shared<detail::DefaultAppDocumentStore>(CloudCore::shared()), std::move(access));
}

QCoro::Task<PlatformResult<DocumentSnapshot>> AuthorizedDocumentStore::get(QString documentPath)
{
    auto store = m_store;
    auto access = m_access;
    const AccessRules *rules = m_rules;
    if (!documentpath::isDocumentPath(documentPath)) {
        co_return co_await store->get(documentPath);
    }
    if (!rules->find(documentPath)) {
        co_return authzNoRule(documentPath);
    }
    const AccessSubject subject = co_await access->subject();
    auto snapshot = co_await store->get(documentPath);
    if (!snapshot) {
        co_return snapshot;
    }
    std::optional<Json> data;
    if (snapshot->exists) {
        data = snapshot->data;
    }
    const auto allowed = co_await authzCheckRead(store, subject, rules, documentPath, std::move(data));
    if (!allowed) {
        co_return std::unexpected(allowed.error());
    }
    co_return snapshot;
}

QCoro::Task<PlatformResult<void>> AuthorizedDocumentStore::set(QString documentPath, Json data, SetOptions options)
{
    WriteBatch batch;
    batch.set(documentPath, std::move(data), options);
    co_return co_await commit(std::move(batch));
}

QCoro::Task<PlatformResult<void>> AuthorizedDocumentStore::update(QString documentPath, Json fields)
{
    WriteBatch batch;
    batch.update(documentPath, std::move(fields));
    co_return co_await commit(std::move(batch));
}

QCoro::Task<PlatformResult<void>> AuthorizedDocumentStore::remove(QString documentPath)
{
    WriteBatch batch;
    batch.remove(documentPath);
    co_return co_await commit(std::move(batch));
}

QCoro::Task<PlatformResult<QString>> AuthorizedDocumentStore::add(QString collectionPath, Json data)
{
    if (!documentpath::isCollectionPath(collectionPath)) {
        co_return co_await m_store->add(collectionPath, std::move(data));
    }
    const QString path = m_store->newDocumentPath(collectionPath);
    const auto written = co_await set(path, std::move(data));
    if (!written) {
        co_return std::unexpected(written.error());
    }
    co_return path;
}

QCoro::Task<PlatformResult<void>> AuthorizedDocumentStore::commit(WriteBatch batch)
{
    auto store = m_store;
    auto access = m_access;
    const AccessRules *rules = m_rules;
    for (const WriteOperation &op : batch.operations()) {
        if (!documentpath::isDocumentPath(op.path)) {
            // The store refuses it without writing anything.
            co_return co_await store->commit(std::move(batch));
        }
        if (!rules->find(op.path)) {
            co_return authzNoRule(op.path);
        }
    }
    if (batch.empty()) {
        co_return PlatformResult<void> {};
    }
    // A write to the caller's own profile is decided on what the back end says now (a password change a
    // moment ago ends the forced change).
    if (const auto user = access->identity() ? access->identity()->currentUser() : std::nullopt) {
        for (const WriteOperation &op : batch.operations()) {
            if (op.path == QStringLiteral("users/") + user->uid) {
                access->invalidateProfile();
                break;
            }
        }
    }
    const AccessSubject subject = co_await access->subject();
    PlatformResult<void> committed;
    if (store->decidesAccessRules()) {
        // The back end decides on the documents as it holds them, in the commit's own transaction; a check
        // here would read each written document first as the caller, which its rules need not allow.
        committed = co_await store->commit(batch);
    } else {
        TransactionHandler checkedWrites = [subject, batch, rules](Transaction &tx) {
            return authzCheckedWrites(tx, subject, batch, rules);
        };
        committed = co_await store->runTransaction(std::move(checkedWrites));
    }
    if (committed && subject.signedIn()) {
        for (const WriteOperation &op : batch.operations()) {
            if (op.path == QStringLiteral("users/") + subject.uid) {
                access->invalidateProfile();
            }
        }
    }
    co_return committed;
}

QCoro::Task<PlatformResult<void>> AuthorizedDocumentStore::runTransaction(TransactionHandler handler,
                                                                          TransactionOptions options)
{
    auto store = m_store;
    auto access = m_access;
    const AccessRules *rules = m_rules;
    if (store->decidesAccessRules()) {
        // The handler's reads are the caller's, and the back end checks them as it answers them; its writes are
        // decided there on the documents as stored.
        co_return co_await store->runTransaction(std::move(handler), options);
    }
    const AccessSubject subject = co_await access->subject();
    TransactionHandler checked = [store, subject, rules, handler](Transaction &tx) {
        return authzRunHandler(tx, store, subject, rules, handler);
    };
    co_return co_await store->runTransaction(std::move(checked), options);
}

QCoro::Task<PlatformResult<QuerySnapshot>> AuthorizedDocumentStore::runQuery(Query query)
{
    auto readable = co_await runCheckedQuery(std::move(query), false);
    if (!readable) {
        co_return std::unexpected(readable.error());
    }
    co_return std::move(readable->snapshot);
}

QCoro::Task<PlatformResult<TextedQuerySnapshot>> AuthorizedDocumentStore::runQueryKeepingTexts(Query query)
{
    co_return co_await runCheckedQuery(std::move(query), true);
}

QCoro::Task<PlatformResult<TextedQuerySnapshot>> AuthorizedDocumentStore::runCheckedQuery(Query query, bool keepTexts)
{
    auto store = m_store;
    auto access = m_access;
    const AccessRules *rules = m_rules;
    // The store behind, asked for the texts too when it keeps them and the caller wants them.
    StoredTextQueries *texts = keepTexts ? dynamic_cast<StoredTextQueries *>(store.get()) : nullptr;
    const auto read = [store, texts](Query q, bool needData = true) {
        return authzReadTexted(store, texts, std::move(q), needData);
    };
    if (!documentpath::isCollectionPath(query.collectionPath())) {
        co_return co_await read(std::move(query));
    }
    if (!rules->find(query.collectionPath())) {
        co_return authzNoRule(query.collectionPath());
    }
    const AccessSubject subject = co_await access->subject();
    if (const auto listed = authzCheckList(subject, rules, query); !listed) {
        co_return std::unexpected(listed.error());
    }
    if (authzListsOnlyReadable(subject, rules, query)) {
        // No document is decided on here: a caller of the texts gets them without the data when the store
        // can tell the answer without it.
        co_return co_await read(std::move(query), false);
    }
    // A family's query is narrowed by the rule to its own children's documents: the store reads no other rows.
    const auto narrowed = co_await authzNarrowToFamily(store, subject, rules, query);
    if (!narrowed) {
        co_return std::unexpected(narrowed.error());
    }
    if (narrowed->noChildren) {
        co_return TextedQuerySnapshot {};
    }
    if (narrowed->query) {
        query = std::move(*narrowed->query);
    }
    // Only the documents the caller may read come back (their texts with them). A limited query whose page lost
    // some keeps reading after the last document it saw, in rounds of at least kAuthzQueryRound rows, until the
    // page is full or the collection ends, so that paging callers see every readable document.
    TextedQuerySnapshot readable;
    Query page = query;
    while (true) {
        auto snapshot = co_await read(page);
        if (!snapshot) {
            co_return snapshot;
        }
        const auto &docs = snapshot->snapshot.docs;
        const bool full = page.limitCount() && qsizetype(docs.size()) >= *page.limitCount() && !docs.empty();
        std::optional<DocumentSnapshot> last;
        if (full) {
            last = docs.back();
        }
        auto allowed = co_await authzReadableDocuments(store, subject, rules, std::move(*snapshot));
        if (!allowed) {
            co_return std::unexpected(allowed.error());
        }
        const bool texted = !allowed->texts.empty();
        for (size_t i = 0; i < allowed->snapshot.docs.size(); ++i) {
            if (!query.limitCount() || readable.snapshot.size() < *query.limitCount()) {
                readable.snapshot.docs.push_back(std::move(allowed->snapshot.docs[i]));
                if (texted) {
                    readable.texts.push_back(std::move(allowed->texts[i]));
                }
            }
        }
        if (!full || readable.snapshot.size() >= *query.limitCount()) {
            break;
        }
        page = query.limit(std::max(*query.limitCount(), kAuthzQueryRound)).startAfterDocument(*last);
    }
    // Texts go out only for every document or for none.
    if (readable.texts.size() != readable.snapshot.docs.size()) {
        readable.texts.clear();
    }
    co_return readable;
}

QCoro::Task<bool> AuthorizedDocumentStore::mayRunQuery(Query query)
{
    auto access = m_access;
    const AccessRules *rules = m_rules;
    if (!documentpath::isCollectionPath(query.collectionPath()) || !rules->find(query.collectionPath())) {
        co_return false;
    }
    const AccessSubject subject = co_await access->subject();
    co_return authzCheckList(subject, rules, query, false).has_value();
}

QCoro::Task<PlatformResult<qint64>> AuthorizedDocumentStore::count(Query query)
{
    auto store = m_store;
    auto access = m_access;
    const AccessRules *rules = m_rules;
    if (documentpath::isCollectionPath(query.collectionPath()) && rules->find(query.collectionPath())) {
        const AccessSubject subject = co_await access->subject();
        if (const auto listed = authzCheckList(subject, rules, query); !listed) {
            co_return std::unexpected(listed.error());
        }
        // Counted by the store when the caller reads every document the query matches.
        if (authzListsOnlyReadable(subject, rules, query)) {
            co_return co_await store->count(std::move(query));
        }
    }
    const auto snapshot = co_await runQuery(std::move(query));
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    co_return qint64(snapshot->size());
}

ListenerRegistration AuthorizedDocumentStore::listenDocument(QString documentPath, DocumentListener listener)
{
    auto state = std::make_shared<AuthzListenState>();
    state->store = m_store;
    state->access = m_access;
    state->rules = m_rules;
    state->onDocument = std::move(listener);
    auto inner = std::make_shared<ListenerRegistration>(
        m_store->listenDocument(documentPath, [state](const PlatformResult<DocumentSnapshot> &result) {
            if (!state->stopped) {
                fireAndForget(authzDeliverDocument(state, ++state->issued, result), QStringLiteral("Access"));
            }
        }));
    return ListenerRegistration([state, inner] {
        state->stopped = true;
        inner->remove();
    });
}

ListenerRegistration AuthorizedDocumentStore::listenQuery(Query query, QueryListener listener)
{
    auto state = std::make_shared<AuthzListenState>();
    state->store = m_store;
    state->access = m_access;
    state->rules = m_rules;
    state->query = query;
    state->onQuery = std::move(listener);
    // Checked first, and answered after this call returns (never from inside it).
    auto inner = std::make_shared<ListenerRegistration>();
    QTimer::singleShot(0, [state, inner, query = std::move(query)]() mutable {
        if (!state->stopped) {
            fireAndForget(authzStartQueryListener(state, inner, std::move(query)), QStringLiteral("Access"));
        }
    });
    return ListenerRegistration([state, inner] {
        state->stopped = true;
        inner->remove();
    });
}

QString AuthorizedDocumentStore::newDocumentPath(const QString &collectionPath)
{
    return m_store->newDocumentPath(collectionPath);
}

} // namespace veltra::platform
