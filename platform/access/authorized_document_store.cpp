#include "veltra/platform/authorized_services.h"

#include "../cloud/default_app_document_store.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <map>

namespace veltra::platform {

namespace {

using AuthzDocMap = std::map<QString, std::optional<Json>>;

std::unexpected<PlatformError> authzDenied(const QString &message)
{
    return platformError(QStringLiteral("permission-denied"), message);
}

std::unexpected<PlatformError> authzNoRule(const QString &path)
{
    return authzDenied(QStringLiteral("no access rule for ") + AccessRules::collectionKey(path));
}

std::unexpected<PlatformError> authzRefused(AccessOp op, const QString &path)
{
    static const char *const names[] = {"read", "query", "create", "update", "delete"};
    return authzDenied(QStringLiteral("%1 of %2 is not allowed").arg(QLatin1String(names[int(op)]), path));
}

bool authzIsPlainMap(const Json &value)
{
    return value.is_object() && !value.contains(cloud::kCloudTypeKey);
}

void authzMerge(Json &target, const Json &data)
{
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (cloud::kindOf(it.value()) == cloud::ValueKind::DeleteField) {
            target.erase(it.key());
        } else if (authzIsPlainMap(it.value()) && target.contains(it.key()) && authzIsPlainMap(target[it.key()])) {
            authzMerge(target[it.key()], it.value());
        } else {
            target[it.key()] = it.value();
        }
    }
}

void authzUpdateField(Json &document, const QStringList &segments, const Json &value)
{
    Json *node = &document;
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        const std::string key = segments[i].toStdString();
        if (!node->contains(key) || !authzIsPlainMap((*node)[key])) {
            if (cloud::kindOf(value) == cloud::ValueKind::DeleteField) {
                return;
            }
            (*node)[key] = Json::object();
        }
        node = &(*node)[key];
    }
    const std::string last = segments.last().toStdString();
    if (cloud::kindOf(value) == cloud::ValueKind::DeleteField) {
        node->erase(last);
    } else {
        (*node)[last] = value;
    }
}

// The document as it would be after the write, as far as the rules need it: transforms stay as they are
// (a transform on a field counts as a change of it).
std::optional<Json> authzAfter(const std::optional<Json> &before, const WriteOperation &op)
{
    switch (op.kind) {
    case WriteOperation::Kind::Delete:
        return std::nullopt;
    case WriteOperation::Kind::Set:
        if (!op.merge) {
            return op.data;
        } else {
            Json merged = before && before->is_object() ? *before : Json::object();
            if (op.data.is_object()) {
                authzMerge(merged, op.data);
            }
            return merged;
        }
    case WriteOperation::Kind::Update: {
        Json updated = before && before->is_object() ? *before : Json::object();
        if (op.data.is_object()) {
            for (auto it = op.data.begin(); it != op.data.end(); ++it) {
                authzUpdateField(updated, QString::fromStdString(it.key()).split(QLatin1Char('.')), it.value());
            }
        }
        return updated;
    }
    }
    return std::nullopt;
}

// Reads a document of the transaction into `docs` once.
QCoro::Task<PlatformResult<void>> authzReadInto(Transaction &tx, AuthzDocMap &docs, QString path)
{
    if (docs.contains(path)) {
        co_return PlatformResult<void> {};
    }
    const auto snapshot = co_await tx.get(path);
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    docs[path] = snapshot->exists ? std::optional(snapshot->data) : std::nullopt;
    co_return PlatformResult<void> {};
}

// Decides every write of `batch` inside the transaction `tx`, then writes them into it.
QCoro::Task<PlatformResult<void>> authzCheckedWrites(Transaction &tx, AccessSubject subject, WriteBatch batch,
                                                     const AccessRules *rules)
{
    AuthzDocMap docs;
    for (const WriteOperation &op : batch.operations()) {
        if (const auto got = co_await authzReadInto(tx, docs, op.path); !got) {
            co_return std::unexpected(got.error());
        }
    }
    AuthzDocMap current = docs;
    for (const WriteOperation &op : batch.operations()) {
        const AccessRule *rule = rules->find(op.path);
        if (!rule) {
            co_return authzNoRule(op.path);
        }
        const std::optional<Json> before = current[op.path];
        const std::optional<Json> after = authzAfter(before, op);
        AccessRequest request;
        request.op = op.kind == WriteOperation::Kind::Delete ? AccessOp::remove
            : before                                       ? AccessOp::update
                                                           : AccessOp::create;
        request.path = op.path;
        request.subject = subject;
        request.stored = before ? &*before : nullptr;
        request.incoming = after ? &*after : nullptr;
        std::optional<Json> related;
        if (rule->related) {
            const QString relatedPath = rule->related(request);
            if (documentpath::isDocumentPath(relatedPath)) {
                if (!docs.contains(relatedPath)) {
                    if (const auto got = co_await authzReadInto(tx, docs, relatedPath); !got) {
                        co_return std::unexpected(got.error());
                    }
                }
                related = docs[relatedPath];
                request.related = related ? &*related : nullptr;
            }
        }
        if (!rule->write || !rule->write(request)) {
            co_return authzRefused(request.op, op.path);
        }
        current[op.path] = after;
    }
    for (const WriteOperation &op : batch.operations()) {
        switch (op.kind) {
        case WriteOperation::Kind::Set:
            tx.set(op.path, op.data, SetOptions {op.merge});
            break;
        case WriteOperation::Kind::Update:
            tx.update(op.path, op.data);
            break;
        case WriteOperation::Kind::Delete:
            tx.remove(op.path);
            break;
        }
    }
    co_return PlatformResult<void> {};
}

// Whether the caller may read that document (as stored; `data` null when missing).
QCoro::Task<PlatformResult<void>> authzCheckRead(std::shared_ptr<DocumentStore> store, AccessSubject subject,
                                                 const AccessRules *rules, QString path, std::optional<Json> data)
{
    const AccessRule *rule = rules->find(path);
    if (!rule) {
        co_return authzNoRule(path);
    }
    AccessRequest request;
    request.op = AccessOp::get;
    request.path = path;
    request.subject = subject;
    request.stored = data ? &*data : nullptr;
    std::optional<Json> related;
    if (rule->related) {
        const QString relatedPath = rule->related(request);
        if (documentpath::isDocumentPath(relatedPath)) {
            const auto got = co_await store->get(relatedPath);
            if (!got) {
                co_return std::unexpected(got.error());
            }
            if (got->exists) {
                related = got->data;
                request.related = &*related;
            }
        }
    }
    if (!rule->read || !rule->read(request)) {
        co_return authzRefused(AccessOp::get, path);
    }
    co_return PlatformResult<void> {};
}

PlatformResult<void> authzCheckList(const AccessSubject &subject, const AccessRules *rules, const Query &query)
{
    const AccessRule *rule = rules->find(query.collectionPath());
    if (!rule) {
        return authzNoRule(query.collectionPath());
    }
    if (rule->list) {
        AccessRequest request;
        request.op = AccessOp::list;
        request.path = query.collectionPath();
        request.subject = subject;
        request.query = &query;
        if (!rule->list(request)) {
            return authzRefused(AccessOp::list, query.collectionPath());
        }
    }
    return {};
}

QCoro::Task<PlatformResult<void>> authzCheckDocuments(std::shared_ptr<DocumentStore> store, AccessSubject subject,
                                                      const AccessRules *rules, QuerySnapshot snapshot)
{
    for (const DocumentSnapshot &doc : snapshot.docs) {
        // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
        std::optional<Json> data = doc.data;
        const auto allowed = co_await authzCheckRead(store, subject, rules, doc.path, std::move(data));
        if (!allowed) {
            co_return std::unexpected(allowed.error());
        }
    }
    co_return PlatformResult<void> {};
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
        PlatformResult<void> allowed = authzCheckList(subject, state->rules, *state->query);
        if (allowed) {
            allowed = co_await authzCheckDocuments(state->store, subject, state->rules, *result);
        }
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
    state->onQuery(outcome);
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
    const AccessSubject subject = co_await access->subject();
    TransactionHandler checkedWrites = [subject, batch, rules](Transaction &tx) {
        return authzCheckedWrites(tx, subject, batch, rules);
    };
    const auto committed = co_await store->runTransaction(std::move(checkedWrites));
    if (committed && subject.signedIn()) {
        for (const WriteOperation &op : batch.operations()) {
            if (op.path == QStringLiteral("users/") + subject.uid) {
                access->invalidateProfile();
            }
        }
    }
    co_return committed;
}

namespace {

// The transaction the handler sees: reads are checked as they happen, writes when the handler is done.
class AuthzTransaction : public Transaction
{
public:
    AuthzTransaction(Transaction &inner, std::shared_ptr<DocumentStore> store, AccessSubject subject,
                     const AccessRules *rules)
        : m_inner(inner)
        , m_store(std::move(store))
        , m_subject(std::move(subject))
        , m_rules(rules)
    {
    }

    QCoro::Task<PlatformResult<DocumentSnapshot>> get(QString documentPath) override
    {
        if (!m_writes.empty()) {
            co_return platformError(QStringLiteral("invalid-argument"),
                                    QStringLiteral("Transaction reads must come before its writes"));
        }
        if (documentpath::isDocumentPath(documentPath) && !m_rules->find(documentPath)) {
            co_return authzNoRule(documentPath);
        }
        auto snapshot = co_await m_inner.get(documentPath);
        if (!snapshot) {
            co_return snapshot;
        }
        std::optional<Json> data;
        if (snapshot->exists) {
            data = snapshot->data;
        }
        const auto allowed = co_await authzCheckRead(m_store, m_subject, m_rules, documentPath, std::move(data));
        if (!allowed) {
            co_return std::unexpected(allowed.error());
        }
        co_return snapshot;
    }

private:
    Transaction &m_inner;
    std::shared_ptr<DocumentStore> m_store;
    AccessSubject m_subject;
    const AccessRules *m_rules;
};

QCoro::Task<PlatformResult<void>> authzRunHandler(Transaction &tx, std::shared_ptr<DocumentStore> store,
                                                  AccessSubject subject, const AccessRules *rules,
                                                  TransactionHandler handler)
{
    AuthzTransaction checked(tx, store, subject, rules);
    const auto ran = co_await handler(checked);
    if (!ran) {
        co_return ran;
    }
    for (const WriteOperation &op : checked.writes().operations()) {
        if (!documentpath::isDocumentPath(op.path)) {
            co_return platformError(QStringLiteral("invalid-argument"), QStringLiteral("Invalid document path: ") + op.path);
        }
        if (!rules->find(op.path)) {
            co_return authzNoRule(op.path);
        }
    }
    co_return co_await authzCheckedWrites(tx, subject, checked.writes(), rules);
}

} // namespace

QCoro::Task<PlatformResult<void>> AuthorizedDocumentStore::runTransaction(TransactionHandler handler,
                                                                          TransactionOptions options)
{
    auto store = m_store;
    auto access = m_access;
    const AccessRules *rules = m_rules;
    const AccessSubject subject = co_await access->subject();
    TransactionHandler checked = [store, subject, rules, handler](Transaction &tx) {
        return authzRunHandler(tx, store, subject, rules, handler);
    };
    co_return co_await store->runTransaction(std::move(checked), options);
}

QCoro::Task<PlatformResult<QuerySnapshot>> AuthorizedDocumentStore::runQuery(Query query)
{
    auto store = m_store;
    auto access = m_access;
    const AccessRules *rules = m_rules;
    if (!documentpath::isCollectionPath(query.collectionPath())) {
        co_return co_await store->runQuery(std::move(query));
    }
    if (!rules->find(query.collectionPath())) {
        co_return authzNoRule(query.collectionPath());
    }
    const AccessSubject subject = co_await access->subject();
    if (const auto listed = authzCheckList(subject, rules, query); !listed) {
        co_return std::unexpected(listed.error());
    }
    auto snapshot = co_await store->runQuery(query);
    if (!snapshot) {
        co_return snapshot;
    }
    const auto allowed = co_await authzCheckDocuments(store, subject, rules, *snapshot);
    if (!allowed) {
        co_return std::unexpected(allowed.error());
    }
    co_return snapshot;
}

QCoro::Task<PlatformResult<qint64>> AuthorizedDocumentStore::count(Query query)
{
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
    auto inner = std::make_shared<ListenerRegistration>(
        m_store->listenQuery(std::move(query), [state](const PlatformResult<QuerySnapshot> &result) {
            if (!state->stopped) {
                fireAndForget(authzDeliverQuery(state, ++state->issued, result), QStringLiteral("Access"));
            }
        }));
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
