#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/document_store.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a write does to a document and which documents a query answers, in the order it answers them: the
// one definition that every document store engine applies (the embedded one over SQLite, the shared
// back-end server's over PostgreSQL), so that both give the same results for the same calls.
namespace veltra::platform::documentsemantics {

// Checks a batch before anything is read or written: its size, its paths, its values and transforms.
PlatformResult<void> validateBatch(const WriteBatch &batch);

// One document as a commit works on it.
struct WorkingDocument
{
    bool existedBefore = false;
    bool exists = false;
    Json data;
    // The stored row could not be decoded: only a whole replacement or a delete may touch it.
    std::optional<PlatformError> corrupt;
    // What the document held right before the commit's last delete of it.
    Json removedData;
    // An earlier write of the commit named the version it was read at (or replaced it): later writes of the
    // commit change it as that one did.
    bool versionNamed = false;
};

// The field that names the version of a document. In a collection written from opened copies (the record
// catalogue's WriteRule::openedCopy) every commit renews it: a write keeps the version it
// names only when it creates the document or is held to the version it replaces (a precondition on this field);
// and a write to an existing document of an openedCopy collection that names no version read (nor is a replacing
// writer's) is refused "failed-precondition". In the other collections desks hold copies of (the downloaded
// ones) a write that names none gets a new one, so that every version a desk holds can be compared with the one
// the back end holds.
inline constexpr const char *kSyncRevisionField = "syncRevision";

// Whether a document (its existence and data) is what a write's precondition asks for.
bool meetsPrecondition(bool exists, const Json &data, const WritePrecondition &precondition);

// Applies one (validated) write to the working document; `serverTime` is the commit's time stamp value.
// Fails with "not-found" for an update of a missing document, and with "failed-precondition" when the document
// does not meet the write's precondition. A write that names no version names the document `revision` (the
// commit's new version, see freshRevision), or a new one of its own when that is empty.
PlatformResult<void> applyWrite(WorkingDocument &document, const WriteOperation &operation, const Json &serverTime,
                                const std::string &revision = {});

// A new version name for the documents a commit writes without naming one.
std::string freshRevision();

// Whether a deletion mark keeps that field of the deleted document: its school, the links the access rules
// read to decide who reads it (and a family's query filters on), and the mark's times.
bool isDeletionMarkField(std::string_view name);
// The fields of `document` that its deletion mark keeps.
Json deletionMarkData(const Json &document);
// The fields the deletion mark of the document at `path` (or of the mark at `path`) keeps: deletionMarkData's,
// and the address that decides who reads a notification addressed by e-mail alone.
Json deletionMarkDataOf(const QString &path, const Json &document);
// The deletion mark (deletion_marks.h) that a commit at `serverTime` leaves of the document at `path`: when the
// document existed before the commit and is gone after it, the fields of it a mark keeps with "updatedAt"
// and "deletedAt" the commit's time; none otherwise, and none for a document of a marks collection.
std::optional<Json> deletionMarkOf(const QString &path, const WorkingDocument &document, const Json &serverTime);
// Whether the commit makes the document at `path` exist again (it did not before): its mark, if any, goes.
bool clearsDeletionMark(const QString &path, const WorkingDocument &document);

// One filter with its field path split and a document id operand reduced to the id.
struct PreparedFilter
{
    bool documentId = false;
    std::vector<std::string> segments;
    FilterOp op = FilterOp::Equal;
    Json value;
};

struct PreparedOrder
{
    bool documentId = false;
    std::vector<std::string> segments;
    bool descending = false;
};

// A document of a collection as the evaluator sees it.
struct Candidate
{
    const std::string *id = nullptr;
    const Json *data = nullptr;
};

// A query checked and prepared once, then asked about each document of its collection.
class PreparedQuery
{
public:
    // Fails with "invalid-argument" for a query the store does not answer (bad path, negative limit, list
    // operands, cursors).
    static PlatformResult<PreparedQuery> prepare(const Query &query);

    // The document passes every filter, holds every ordered field and comes after the cursor.
    bool accepts(const Candidate &candidate) const;
    // Orders the accepted documents (given in id order) as the query answers them and applies the limit.
    std::vector<Candidate> ordered(std::vector<Candidate> accepted) const;
    // Orders documents (given in id order) as the query answers them, all of them: no limit, no filter.
    std::vector<Candidate> sortedWhole(std::vector<Candidate> documents) const;
    // The document holds every field the query orders by (only such documents can be in the answer).
    bool holdsOrderedFields(const Candidate &candidate) const;
    // The query starts after a cursor; then compareToCursor tells where a document that holds every
    // ordered field stands: <0 before the cursor, 0 on it, >0 after it (monotone in the query's order).
    bool hasCursor() const { return m_cursor.has_value(); }
    int compareToCursor(const Candidate &candidate) const;
    // The same text for the same order clauses (fields and directions), different texts otherwise.
    std::string orderKey() const;

    const std::vector<PreparedFilter> &filters() const { return m_filters; }
    const std::vector<PreparedOrder> &orders() const { return m_orders; }
    std::optional<int> limit() const { return m_limit; }
    // Without field order clauses the answer is in id order (descending when the only clause says so).
    bool ordersByIdOnly() const;
    bool idDescending() const;
    // The id the answer starts after when the query orders by id only and has a cursor.
    const std::optional<std::string> &idCursor() const { return m_idCursor; }

private:
    std::vector<Candidate> sortedUpTo(std::vector<Candidate> found, size_t limit) const;

    std::vector<PreparedFilter> m_filters;
    std::vector<PreparedOrder> m_orders;
    bool m_lastDescending = false;
    std::optional<std::vector<Json>> m_cursor;
    std::optional<std::string> m_cursorId;
    std::optional<std::string> m_idCursor;
    std::optional<int> m_limit;
};

// The value at a dotted path's segments; null when a segment is missing or crosses a non-object.
const Json *lookup(const Json &data, const std::vector<std::string> &segments);
std::vector<std::string> splitFieldPath(const QString &path);

} // namespace veltra::platform::documentsemantics
