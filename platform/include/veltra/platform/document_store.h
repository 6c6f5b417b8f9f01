#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/platform_error.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

// The cloud document database as the application sees it: collections of JSON documents addressed by
// slash-separated paths ("schools/S/inventory_items/I"), single reads and writes, atomic batches,
// read-write transactions, queries, counts and live listeners. Values are `veltra::Json` with the cloud's
// own values tagged as cloud_values.h describes.
//
// Every call is made on the UI thread. Results of asynchronous calls come as
// QCoro::Task<PlatformResult<T>>; errors carry the tokens callers classify ("not-found",
// "permission-denied", "unavailable", "failed-precondition", "deadline-exceeded", "aborted",
// "invalid-argument", "already-exists").
namespace veltra::platform {

// Paths: segments separated by "/", none empty; an odd number of segments names a collection, an even
// number a document. The segment texts are free (no "/"), so ids and collection names never reach SQL.
namespace documentpath {
bool isCollectionPath(const QString &path);
bool isDocumentPath(const QString &path);
// The last segment of a document path.
QString documentId(const QString &documentPath);
// The collection that holds a document ("users/U/tokens/T" -> "users/U/tokens").
QString collectionOf(const QString &documentPath);
// "a/b" + "c" -> "a/b/c".
QString child(const QString &path, const QString &segment);
} // namespace documentpath

// One document as read: `exists` false means it is missing (its `data` is then null).
struct DocumentSnapshot
{
    QString id;
    QString path;
    bool exists = false;
    Json data;

    // The value at a dotted field path ("address.city"), or none when absent.
    std::optional<Json> field(const QString &fieldPath) const;
};

struct QuerySnapshot
{
    std::vector<DocumentSnapshot> docs;

    qsizetype size() const { return qsizetype(docs.size()); }
    bool empty() const { return docs.empty(); }
};

// `merge` false replaces the whole document; true merges nested maps into the stored document, keeping
// fields that were not sent.
struct SetOptions
{
    bool merge = false;
};

// What the stored document must be for a write to apply. Checked by the store inside the commit, on the
// document as the batch's earlier writes leave it; when it does not hold, the whole commit fails with
// "failed-precondition" and nothing is written.
struct WritePrecondition
{
    // The document exists (false: it is missing).
    bool exists = true;
    // With `exists`: a dotted field path whose value must equal `value` (a null `value`: the field is
    // absent). Empty: only existence is checked.
    QString field;
    Json value;
};

// One write of a batch or transaction.
struct WriteOperation
{
    enum class Kind { Set, Update, Delete };
    Kind kind = Kind::Set;
    QString path;
    // Set: the document (or the fields to merge). Update: a map of dotted field paths to values.
    Json data;
    bool merge = false;
    std::optional<WritePrecondition> precondition = std::nullopt;
    // A replacing writer's name (RecordCatalogue::replacingWriters: "restore", "seeding", "repair"): the write
    // replaces an existing record of a collection written from opened copies whatever version it holds, and the
    // record takes a new version. Empty: an ordinary write, which names the version it was read at.
    QString replacing = {};
};

// Writes committed together: all of them or none. At most kMaxOperations writes per commit; an empty
// batch commits successfully.
class WriteBatch
{
public:
    static constexpr int kMaxOperations = 500;

    WriteBatch &set(const QString &documentPath, Json data, SetOptions options = {});
    // Fails the whole commit with "not-found" when the document is missing.
    WriteBatch &update(const QString &documentPath, Json fields);
    WriteBatch &remove(const QString &documentPath);
    // A set by a replacing writer (WriteOperation::replacing).
    WriteBatch &replace(const QString &documentPath, Json data, const QString &writer, SetOptions options = {});
    // Any write as it is, its precondition included.
    WriteBatch &write(WriteOperation operation);

    const std::vector<WriteOperation> &operations() const { return m_operations; }
    qsizetype size() const { return qsizetype(m_operations.size()); }
    bool empty() const { return m_operations.empty(); }

private:
    std::vector<WriteOperation> m_operations;
};

enum class FilterOp {
    Equal,
    NotEqual,
    Less,
    LessOrEqual,
    Greater,
    GreaterOrEqual,
    In,
    NotIn,
    ArrayContains,
    ArrayContainsAny,
};

struct FieldFilter
{
    QString field; // dotted path, or Query::kDocumentId
    FilterOp op = FilterOp::Equal;
    Json value;
};

struct FieldOrder
{
    QString field; // dotted path, or Query::kDocumentId
    bool descending = false;
};

// A query over one collection. Built by value: each call returns a new query.
//
// Semantics: all filters must hold. A document that lacks a filtered field never matches (also for != and
// not-in). Range filters (<, <=, >, >=) match only values of the same kind as the operand (numbers with
// numbers, texts with texts, ...). in / not-in / array-contains-any take an array operand (at most 30
// values; not-in at most 10). Results are ordered by the order clauses, then by document id in the
// direction of the last clause; without order clauses by document id. A document that lacks an ordered
// field is left out. Values of different kinds order by the fixed order of cloud::compareValues.
// `startAfter` takes values for the order clauses in turn (a document id value where the query orders by
// kDocumentId), or a document snapshot whose ordered fields and id position the cursor.
class Query
{
public:
    // The field name that stands for the document id in filters and order clauses.
    static constexpr const char *kDocumentId = "__name__";

    Query() = default;
    explicit Query(QString collectionPath);

    Query where(const QString &field, FilterOp op, Json value) const;
    Query whereEqualTo(const QString &field, Json value) const
    {
        return where(field, FilterOp::Equal, value);
    }
    Query orderBy(const QString &field, bool descending = false) const;
    Query orderByDocumentId(bool descending = false) const { return orderBy(kDocumentId, descending); }
    // `values`: an array with one value per order clause (fewer are allowed: a prefix).
    Query startAfter(Json values) const;
    Query startAfterDocument(const DocumentSnapshot &document) const;
    Query limit(int count) const;

    const QString &collectionPath() const { return m_collection; }
    const std::vector<FieldFilter> &filters() const { return m_filters; }
    const std::vector<FieldOrder> &orders() const { return m_orders; }
    const std::optional<Json> &startAfterValues() const { return m_startAfter; }
    const std::optional<DocumentSnapshot> &startAfterSnapshot() const { return m_startAfterDocument; }
    std::optional<int> limitCount() const { return m_limit; }

    // The field paths the query filters or orders on (kDocumentId included), in first-use order.
    QStringList fieldPaths() const;

private:
    QString m_collection;
    std::vector<FieldFilter> m_filters;
    std::vector<FieldOrder> m_orders;
    std::optional<Json> m_startAfter;
    std::optional<DocumentSnapshot> m_startAfterDocument;
    std::optional<int> m_limit;
};

// The reads and buffered writes of one transaction attempt. Reads come first; a read after a write fails
// with "invalid-argument". The writes are committed when the handler returns success, and only if no
// document read has changed since; otherwise the handler runs again. A set, update or removal of a document
// the handler read names the version it read (a precondition on "syncRevision", or on its absence), as a
// write from an opened copy does: the transaction holds it to that version anyway.
class Transaction
{
public:
    virtual ~Transaction() = default;

    virtual QCoro::Task<PlatformResult<DocumentSnapshot>> get(QString documentPath) = 0;

    Transaction &set(const QString &documentPath, Json data, SetOptions options = {});
    Transaction &update(const QString &documentPath, Json fields);
    Transaction &remove(const QString &documentPath);
    // Any write as it is, its precondition included (none is added).
    Transaction &write(WriteOperation operation);

    const WriteBatch &writes() const { return m_writes; }

protected:
    // Implementations call this with every document the handler read.
    void noteRead(const QString &documentPath, const DocumentSnapshot &snapshot);

    WriteBatch m_writes;

private:
    WriteOperation namingReadVersion(WriteOperation operation);

    // The precondition that names each read document's version, by path.
    std::map<QString, WritePrecondition> m_readVersions;
};

// The handler of a transaction: reads through the transaction, then writes through it. Returning an error
// ends the transaction with that error and nothing written. It may run several times; keep side effects
// out of it (collect results in variables that each run overwrites).
using TransactionHandler = std::function<QCoro::Task<PlatformResult<void>>(Transaction &)>;

struct TransactionOptions
{
    // Runs of the handler before the transaction gives up with "aborted".
    int maxAttempts = 5;
};

using DocumentListener = std::function<void(const PlatformResult<DocumentSnapshot> &)>;
using QueryListener = std::function<void(const PlatformResult<QuerySnapshot> &)>;

// Keeps a listener alive. Removing it (or destroying the registration) stops further deliveries.
class [[nodiscard]] ListenerRegistration
{
public:
    ListenerRegistration() = default;
    explicit ListenerRegistration(std::function<void()> remover);
    ListenerRegistration(ListenerRegistration &&other) noexcept;
    ListenerRegistration &operator=(ListenerRegistration &&other) noexcept;
    ListenerRegistration(const ListenerRegistration &) = delete;
    ListenerRegistration &operator=(const ListenerRegistration &) = delete;
    ~ListenerRegistration();

    void remove();
    bool isActive() const { return bool(m_remover); }

private:
    std::function<void()> m_remover;
};

class DocumentStore
{
public:
    virtual ~DocumentStore() = default;

    virtual QCoro::Task<PlatformResult<DocumentSnapshot>> get(QString documentPath) = 0;
    virtual QCoro::Task<PlatformResult<void>> set(QString documentPath, Json data, SetOptions options = {})
        = 0;
    // Partial write: `fields` maps dotted field paths to values. Fails with "not-found" when missing.
    virtual QCoro::Task<PlatformResult<void>> update(QString documentPath, Json fields) = 0;
    // Deleting a missing document succeeds.
    virtual QCoro::Task<PlatformResult<void>> remove(QString documentPath) = 0;
    // Creates a document with a generated 20-character id; answers its path.
    virtual QCoro::Task<PlatformResult<QString>> add(QString collectionPath, Json data) = 0;
    virtual QCoro::Task<PlatformResult<void>> commit(WriteBatch batch) = 0;
    virtual QCoro::Task<PlatformResult<void>> runTransaction(TransactionHandler handler,
                                                             TransactionOptions options = {})
        = 0;

    virtual QCoro::Task<PlatformResult<QuerySnapshot>> runQuery(Query query) = 0;
    // The number of documents the query matches (its limit applies).
    virtual QCoro::Task<PlatformResult<qint64>> count(Query query) = 0;

    // The first result comes at once (asynchronously), then one after every committed change that alters
    // it, including changes made by other programs sharing the back end. Results are delivered on the UI
    // thread, never from inside a write. An error ends the listening.
    virtual ListenerRegistration listenDocument(QString documentPath, DocumentListener listener) = 0;
    virtual ListenerRegistration listenQuery(Query query, QueryListener listener) = 0;

    // A path in that collection with a newly generated id, for a document not written yet.
    virtual QString newDocumentPath(const QString &collectionPath);
    // Whether the caller may run that query at all (the documents it returns may still be fewer than the
    // stored ones). A store without access rules answers true.
    virtual QCoro::Task<bool> mayRunQuery(Query query);
    // Whether the back end behind this store applies the access rules to every write itself, for the caller its
    // credentials name (a shared server does). A checked store over it leaves the decision of its writes there,
    // where the rules see the written documents as stored: a write is never refused for a read of them the
    // caller's own rules do not allow (an entry of the audit trail it appends, which it may not read back).
    virtual bool decidesAccessRules() const { return false; }
};

} // namespace veltra::platform
