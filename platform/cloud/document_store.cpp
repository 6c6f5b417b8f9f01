/*
 * Implements the store-independent parts of a document database client: path arithmetic, snapshot
 * field lookup, and the values that describe writes and queries before a store runs them. Paths
 * alternate collection and document segments, and the deletion mark helpers derive a parallel
 * collection by adding a suffix. Batches and transactions only queue operations in call order. A
 * transaction also remembers the version of each document noted as read and attaches it to a later
 * write as a precondition, so reads must be noted before the writes that depend on them.
 */
#include "veltra/platform/document_store.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/document_semantics.h"

#include "veltra/foundation/id_generator.h"

namespace veltra::platform {

namespace documentpath {

namespace {
qsizetype segmentCount(const QString &path)
{
    // The segments between the slashes, none if one is empty (a leading, trailing or doubled slash, or an
    // empty path).
    qsizetype count = 1;
    // Starting as if after a slash makes an empty path and a leading slash fall into the same zero
    // result as a doubled one.
    bool afterSlash = true;
    for (const QChar c : path) {
        if (c == QLatin1Char('/')) {
            if (afterSlash) {
                return 0;
            }
            ++count;
            afterSlash = true;
        } else {
            afterSlash = false;
        }
    }
    return afterSlash ? 0 : count;
}
} // namespace

bool isCollectionPath(const QString &path)
{
    // Odd counts are collections: "a/b/c" has three segments, while "a/b" has two and is a
    // document. The n > 0 test documents the malformed case, where the count is 0.
    const auto n = segmentCount(path);
    return n > 0 && n % 2 == 1;
}

bool isDocumentPath(const QString &path)
{
    const auto n = segmentCount(path);
    return n > 0 && n % 2 == 0;
}

QString documentId(const QString &documentPath)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole string.
    return documentPath.mid(documentPath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString collectionOf(const QString &documentPath)
{
    const auto slash = documentPath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : documentPath.left(slash);
}

QString child(const QString &path, const QString &segment)
{
    return path.isEmpty() ? segment : path + QLatin1Char('/') + segment;
}

bool isDeletionMarksCollection(const QString &collectionPath)
{
    return collectionPath.endsWith(QLatin1String(kDeletionMarksSuffix));
}

QString deletionMarksOf(const QString &collectionPath)
{
    return collectionPath + QLatin1String(kDeletionMarksSuffix);
}

QString markedCollectionOf(const QString &marksCollectionPath)
{
    // A path without the suffix comes back unchanged, so callers may pass either kind of
    // collection.
    if (!isDeletionMarksCollection(marksCollectionPath)) {
        return marksCollectionPath;
    }
    return marksCollectionPath.chopped(qsizetype(std::char_traits<char>::length(kDeletionMarksSuffix)));
}

QString deletionMarkPath(const QString &documentPath)
{
    const QString collection = collectionOf(documentPath);
    // An empty result means no mark applies: the path has no parent collection, or it is itself a
    // mark. This keeps marks from getting marks of their own.
    if (collection.isEmpty() || isDeletionMarksCollection(collection)) {
        return {};
    }
    return child(deletionMarksOf(collection), documentId(documentPath));
}

} // namespace documentpath

// Follows a dotted path through nested objects, so "a.b" looks up "a" and then "b" inside it.
// Walking by pointer copies only the final value. A field holding JSON null yields an engaged
// optional, unlike a missing field; arrays can't be stepped into, and a key that itself contains a
// dot can't be reached.
std::optional<Json> DocumentSnapshot::field(const QString &fieldPath) const
{
    const Json *current = &data;
    for (const auto &segment : fieldPath.split(QLatin1Char('.'))) {
        if (!current->is_object()) {
            return std::nullopt;
        }
        const auto it = current->find(segment.toStdString());
        if (it == current->end()) {
            return std::nullopt;
        }
        current = &*it;
    }
    return *current;
}

WriteBatch &WriteBatch::set(const QString &documentPath, Json data, SetOptions options)
{
    m_operations.push_back({WriteOperation::Kind::Set, documentPath, std::move(data), options.merge, std::nullopt});
    return *this;
}

WriteBatch &WriteBatch::update(const QString &documentPath, Json fields)
{
    m_operations.push_back({WriteOperation::Kind::Update, documentPath, std::move(fields), false, std::nullopt});
    return *this;
}

WriteBatch &WriteBatch::remove(const QString &documentPath)
{
    m_operations.push_back({WriteOperation::Kind::Delete, documentPath, Json(), false, std::nullopt});
    return *this;
}

WriteBatch &WriteBatch::replace(const QString &documentPath, Json data, const QString &writer, SetOptions options)
{
    WriteOperation op {WriteOperation::Kind::Set, documentPath, std::move(data), options.merge, std::nullopt};
    // The writer is what sets this apart from a plain set; kind, data and merge flag are filled in
    // the same way.
    op.replacing = writer;
    m_operations.push_back(std::move(op));
    return *this;
}

WriteBatch &WriteBatch::write(WriteOperation operation)
{
    m_operations.push_back(std::move(operation));
    return *this;
}

Query::Query(QString collectionPath)
    : m_collection(std::move(collectionPath))
{
}

Query Query::where(const QString &field, FilterOp op, Json value) const
{
    // Each builder step changes a copy, so a base query can be shared and refined in several
    // directions.
    Query next = *this;
    next.m_filters.push_back({field, op, std::move(value)});
    return next;
}

Query Query::orderBy(const QString &field, bool descending) const
{
    Query next = *this;
    next.m_orders.push_back({field, descending});
    return next;
}

Query Query::startAfter(Json values) const
{
    Query next = *this;
    // A lone value is wrapped, so 5 becomes [5] and the cursor is an array in either case.
    next.m_startAfter = values.is_array() ? std::move(values) : Json::array({std::move(values)});
    // The two cursor forms exclude each other; whichever was set last wins.
    next.m_startAfterDocument.reset();
    return next;
}

Query Query::startAfterDocument(const DocumentSnapshot &document) const
{
    Query next = *this;
    next.m_startAfterDocument = document;
    next.m_startAfter.reset();
    return next;
}

Query Query::limit(int count) const
{
    Query next = *this;
    next.m_limit = count;
    return next;
}

// Lists each field once, filters before orders: a filter on "x" with orders on "y" and "x" gives
// "x", "y".
QStringList Query::fieldPaths() const
{
    QStringList paths;
    for (const auto &filter : m_filters) {
        if (!paths.contains(filter.field)) {
            paths.append(filter.field);
        }
    }
    for (const auto &order : m_orders) {
        if (!paths.contains(order.field)) {
            paths.append(order.field);
        }
    }
    return paths;
}

void Transaction::noteRead(const QString &path, const DocumentSnapshot &snapshot)
{
    // The first read noted for a path is kept, so a repeated read can't move the precondition to a
    // newer version.
    if (m_readVersions.count(path)) {
        return;
    }
    WritePrecondition read;
    read.exists = snapshot.exists;
    // A missing document is recorded only as not existing. An existing one also pins its sync
    // revision, with JSON null standing for a document that has none.
    if (snapshot.exists) {
        read.field = QString::fromLatin1(documentsemantics::kSyncRevisionField);
        const auto revision = snapshot.data.is_object() ? snapshot.data.find(documentsemantics::kSyncRevisionField)
                                                        : snapshot.data.end();
        read.value = snapshot.data.is_object() && revision != snapshot.data.end() ? *revision : Json();
    }
    m_readVersions.emplace(path, std::move(read));
}

WriteOperation Transaction::namingReadVersion(WriteOperation operation)
{
    // Only the transaction's first write of the document names it: a later one changes the document as the
    // writes before it left it (the store lets it, the commit having named the version).
    if (const auto it = m_readVersions.find(operation.path); it != m_readVersions.end()) {
        // A precondition the operation already carries takes priority, but the recorded read is
        // used up either way.
        if (!operation.precondition) {
            operation.precondition = it->second;
        }
        m_readVersions.erase(it);
    }
    return operation;
}

Transaction &Transaction::set(const QString &documentPath, Json data, SetOptions options)
{
    WriteOperation op;
    op.kind = WriteOperation::Kind::Set;
    op.path = documentPath;
    op.data = std::move(data);
    op.merge = options.merge;
    m_writes.write(namingReadVersion(std::move(op)));
    return *this;
}

Transaction &Transaction::update(const QString &documentPath, Json fields)
{
    WriteOperation op;
    op.kind = WriteOperation::Kind::Update;
    op.path = documentPath;
    op.data = std::move(fields);
    m_writes.write(namingReadVersion(std::move(op)));
    return *this;
}

Transaction &Transaction::remove(const QString &documentPath)
{
    WriteOperation op;
    op.kind = WriteOperation::Kind::Delete;
    op.path = documentPath;
    m_writes.write(namingReadVersion(std::move(op)));
    return *this;
}

Transaction &Transaction::write(WriteOperation operation)
{
    // Queued exactly as given: the recorded read version is neither attached nor used up here,
    // unlike in set, update and remove.
    m_writes.write(std::move(operation));
    return *this;
}

ListenerRegistration::ListenerRegistration(std::function<void()> remover)
    : m_remover(std::move(remover))
{
}

ListenerRegistration::ListenerRegistration(ListenerRegistration &&other) noexcept
    : m_remover(std::exchange(other.m_remover, nullptr))
{
}

ListenerRegistration &ListenerRegistration::operator=(ListenerRegistration &&other) noexcept
{
    if (this != &other) {
        // The listener held so far is removed before the new one is taken over. The self check
        // above keeps an object assigned to itself from dropping its own listener.
        remove();
        m_remover = std::exchange(other.m_remover, nullptr);
    }
    return *this;
}

ListenerRegistration::~ListenerRegistration()
{
    remove();
}

void ListenerRegistration::remove()
{
    // The member is cleared before the call, so a second remove, the destructor, or a remover that
    // calls back into this object finds nothing left to run.
    if (auto remover = std::exchange(m_remover, nullptr)) {
        remover();
    }
}

QString DocumentStore::newDocumentPath(const QString &collectionPath)
{
    // Only builds a path from a generated id; nothing is written to the store.
    return documentpath::child(collectionPath, IdGenerator::instance().cloudId());
}

QCoro::Task<bool> DocumentStore::mayRunQuery(Query)
{
    // This implementation answers yes whatever the query, which is why the parameter has no name.
    co_return true;
}

} // namespace veltra::platform
