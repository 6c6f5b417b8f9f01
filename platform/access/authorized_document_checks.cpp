#include "authorized_document_checks.h"

#include "veltra/platform/access_control.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/failure_watch.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <set>

namespace veltra::platform::authz {

namespace {

using AuthzDocMap = std::map<QString, std::optional<Json>>;

std::unexpected<PlatformError> authzDenied(const QString &message)
{
    return platformError(QStringLiteral("permission-denied"), message);
}

} // namespace

std::unexpected<PlatformError> authzNoRule(const QString &path)
{
    auto refused = authzDenied(QStringLiteral("no access rule for ") + AccessRules::collectionKey(path));
    noteWatchedFailure(refused.error().toString());
    return refused;
}

namespace {

// A refusal of the rules; told to the failure watches as the caller's (`watchedFor`) unless it only leaves a
// document out of a query's answer or answers whether a query may run.
std::unexpected<PlatformError> authzRefused(AccessOp op, const QString &path, const AccessSubject *watchedFor)
{
    static const char *const names[] = {"read", "query", "create", "update", "delete"};
    auto refused = authzDenied(QStringLiteral("%1 of %2 is not allowed").arg(QLatin1String(names[int(op)]), path));
    if (watchedFor) {
        noteWatchedFailure(QStringLiteral("%1 (%2): %3")
                               .arg(watchedFor->role.isEmpty() ? QStringLiteral("no role") : watchedFor->role,
                                    watchedFor->uid.isEmpty() ? QStringLiteral("signed out") : watchedFor->uid,
                                    refused.error().toString()));
    }
    return refused;
}

// A write the caller named a replacing writer for that is not its own, told to the failure watches.
std::unexpected<PlatformError> authzRefusedWriter(const QString &writer, const QString &path, const QString &reason,
                                                  const AccessSubject &subject)
{
    auto refused = authzDenied(QStringLiteral("The \"%1\" writer may not write %2: %3").arg(writer, path, reason));
    noteWatchedFailure(QStringLiteral("%1 (%2): %3")
                           .arg(subject.role.isEmpty() ? QStringLiteral("no role") : subject.role,
                                subject.uid.isEmpty() ? QStringLiteral("signed out") : subject.uid,
                                refused.error().toString()));
    return refused;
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

// Public projections: records whose public fields families read from a collection of their own (the
// teachers' directory: name, subjects, classes). The projection is written in the transaction of every
// checked write of its record, so each writer of the record keeps it: the program's repositories, the upload
// of offline writes, imports, approvals, and the shared server.
struct AuthzProjection
{
    const char *source;
    const char *target;
    std::initializer_list<const char *> fields;
};

const AuthzProjection kAuthzProjections[] = {
    {"teachers", "teacher_directory",
     {"schoolId", "tenantId", "firstName", "middleName", "lastName", "assignedSubjectIds", "assignedClassIds", "active",
      "archived"}},
};

// The projection writes of the batch's records as the batch leaves them (`after`): removed with their record,
// else its public fields merged in, a field the record no longer has removed. A transform of a public field
// (an array union, say) is applied to the projection alike.
void authzWriteProjections(Transaction &tx, const WriteBatch &batch, const AuthzDocMap &after)
{
    std::set<QString> written;
    for (const WriteOperation &op : batch.operations()) {
        const QStringList segments = op.path.split(QLatin1Char('/'));
        if (segments.size() != 2 || written.contains(op.path)) {
            continue;
        }
        for (const AuthzProjection &projection : kAuthzProjections) {
            if (segments[0] != QLatin1String(projection.source)) {
                continue;
            }
            written.insert(op.path);
            const QString target = QLatin1String(projection.target) + QLatin1Char('/') + segments[1];
            const auto it = after.find(op.path);
            if (it == after.end() || !it->second || !it->second->is_object()) {
                tx.remove(target);
                continue;
            }
            Json fields = Json::object();
            for (const char *field : projection.fields) {
                const auto value = it->second->find(field);
                fields[field] = value != it->second->end() ? *value : cloud::deleteField();
            }
            tx.set(target, std::move(fields), SetOptions {true});
        }
    }
}

} // namespace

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
    // Every document the batch writes as the whole batch leaves it.
    AuthzDocMap atEnd = docs;
    for (const WriteOperation &op : batch.operations()) {
        atEnd[op.path] = authzAfter(atEnd[op.path], op);
    }
    for (const WriteOperation &op : batch.operations()) {
        if (documentpath::isDeletionMarksCollection(documentpath::collectionOf(op.path))) {
            co_return authzDenied(QStringLiteral("deletion marks are kept by the back end: ") + op.path);
        }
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
        std::optional<Json> relatedStored;
        std::optional<Json> relatedAtEnd;
        if (rule->related) {
            const QString relatedPath = rule->related(request);
            if (documentpath::isDocumentPath(relatedPath)) {
                if (!docs.contains(relatedPath)) {
                    if (const auto got = co_await authzReadInto(tx, docs, relatedPath); !got) {
                        co_return std::unexpected(got.error());
                    }
                }
                // As the batch leaves it when an earlier write of the batch touched it.
                related = current.contains(relatedPath) ? current[relatedPath] : docs[relatedPath];
                request.related = related ? &*related : nullptr;
                request.relatedIsNew = related.has_value() && !docs[relatedPath].has_value();
                relatedStored = docs[relatedPath];
                request.relatedStored = relatedStored ? &*relatedStored : nullptr;
                relatedAtEnd = atEnd.contains(relatedPath) ? atEnd[relatedPath] : docs[relatedPath];
                request.relatedAtEnd = relatedAtEnd ? &*relatedAtEnd : nullptr;
            }
        }
        // The caller's own record, as stored before the batch: a write of the same batch does not widen it.
        std::optional<Json> callerRecord;
        if (rule->callerRecord) {
            const QString ownPath = rule->callerRecord(request);
            if (documentpath::isDocumentPath(ownPath)) {
                if (!docs.contains(ownPath)) {
                    if (const auto got = co_await authzReadInto(tx, docs, ownPath); !got) {
                        co_return std::unexpected(got.error());
                    }
                }
                callerRecord = docs[ownPath];
                request.callerRecord = callerRecord ? &*callerRecord : nullptr;
            }
        }
        request.replacing = op.replacing;
        if (!rule->write || !rule->write(request)) {
            co_return authzRefused(request.op, op.path, &subject);
        }
        // A replacing writer skips the version a record is written from: only the account that owns it names it.
        if (const auto refusal = AccessRules::replacingWriterRefusal(request)) {
            co_return authzRefusedWriter(op.replacing, op.path, *refusal, subject);
        }
        current[op.path] = after;
    }
    // The writes go as they came, preconditions included: the store checks those inside the same commit, so a
    // caller the rule refuses learns nothing of the document's version.
    for (const WriteOperation &op : batch.operations()) {
        tx.write(op);
    }
    authzWriteProjections(tx, batch, current);
    co_return PlatformResult<void> {};
}

namespace {

// The documents that rules' `related` named during one check, by path (none: missing).
using AuthzRelatedCache = std::map<QString, std::optional<Json>>;

QCoro::Task<PlatformResult<void>> authzDecideRead(std::shared_ptr<DocumentStore> store, const AccessSubject &subject,
                                                  const AccessRules *rules, const QString &path,
                                                  const std::optional<Json> &data, AuthzRelatedCache &cache, bool watched)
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
    // The rule's related document, then the caller's own record.
    const std::array<std::pair<const std::function<QString(const AccessRequest &)> *, const Json **>, 2> lookups {
        std::pair {&rule->related, &request.related}, std::pair {&rule->callerRecord, &request.callerRecord}};
    for (const auto &[name, target] : lookups) {
        if (!*name) {
            continue;
        }
        const QString relatedPath = (*name)(request);
        if (!documentpath::isDocumentPath(relatedPath)) {
            continue;
        }
        if (!cache.contains(relatedPath)) {
            const auto got = co_await store->get(relatedPath);
            if (!got) {
                co_return std::unexpected(got.error());
            }
            cache[relatedPath] = got->exists ? std::optional(got->data) : std::nullopt;
        }
        const std::optional<Json> &related = cache[relatedPath];
        *target = related ? &*related : nullptr;
    }
    if (!rule->read || !rule->read(request)) {
        co_return authzRefused(AccessOp::get, path, watched ? &subject : nullptr);
    }
    co_return PlatformResult<void> {};
}

} // namespace

// Whether the caller may read that document (as stored; `data` null when missing).
QCoro::Task<PlatformResult<void>> authzCheckRead(std::shared_ptr<DocumentStore> store, AccessSubject subject,
                                                 const AccessRules *rules, QString path, std::optional<Json> data)
{
    AuthzRelatedCache cache;
    co_return co_await authzDecideRead(store, subject, rules, path, data, cache, true);
}

PlatformResult<void> authzCheckList(const AccessSubject &subject, const AccessRules *rules, const Query &query,
                                    bool watched)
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
            return authzRefused(AccessOp::list, query.collectionPath(), watched ? &subject : nullptr);
        }
    }
    return {};
}

QCoro::Task<PlatformResult<QuerySnapshot>> authzReadableDocuments(std::shared_ptr<DocumentStore> store,
                                                                   AccessSubject subject, const AccessRules *rules,
                                                                   QuerySnapshot snapshot)
{
    TextedQuerySnapshot untexted {std::move(snapshot), {}};
    auto readable = co_await authzReadableDocuments(std::move(store), std::move(subject), rules, std::move(untexted));
    if (!readable) {
        co_return std::unexpected(readable.error());
    }
    co_return std::move(readable->snapshot);
}

QCoro::Task<PlatformResult<TextedQuerySnapshot>> authzReadableDocuments(std::shared_ptr<DocumentStore> store,
                                                                         AccessSubject subject,
                                                                         const AccessRules *rules,
                                                                         TextedQuerySnapshot snapshot)
{
    AuthzRelatedCache cache;
    TextedQuerySnapshot readable;
    const bool texted = !snapshot.texts.empty();
    if (texted && snapshot.texts.size() != snapshot.snapshot.docs.size()) {
        co_return platformError(QStringLiteral("data-loss"), QStringLiteral("A query's texts do not match its documents"));
    }
    for (size_t i = 0; i < snapshot.snapshot.docs.size(); ++i) {
        DocumentSnapshot &doc = snapshot.snapshot.docs[i];
        // Named first: GCC 12 destroys some temporaries of a co_await expression twice. Moved out and back
        // rather than copied: this runs for every document a query answers. The decision reads the data and
        // never changes it, so a kept text still is the document's data as the caller gets it.
        std::optional<Json> data(std::move(doc.data));
        const auto allowed = co_await authzDecideRead(store, subject, rules, doc.path, data, cache, false);
        if (allowed) {
            doc.data = std::move(*data);
            readable.snapshot.docs.push_back(std::move(doc));
            if (texted) {
                readable.texts.push_back(std::move(snapshot.texts[i]));
            }
        } else if (!allowed.error().is("permission-denied")) {
            co_return std::unexpected(allowed.error());
        }
    }
    co_return readable;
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
        noteRead(documentPath, *snapshot);
        co_return snapshot;
    }

private:
    Transaction &m_inner;
    std::shared_ptr<DocumentStore> m_store;
    AccessSubject m_subject;
    const AccessRules *m_rules;
};

} // namespace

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

} // namespace veltra::platform::authz
