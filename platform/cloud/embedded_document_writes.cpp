/*
 * Commits a batch of document writes to the SQLite file as one transaction, so that documents,
 * change records and the kept counts and keys move together or not at all. The commit takes the
 * write lock, checks the versions a transaction read and draws one commit number. It then loads
 * each touched document once into a working state and applies the operations to it in memory.
 * Deletion marks join the same list of documents. Only then do rows go to the file: removals and
 * kept figures document by document, upserts and change records in statements of many rows. A
 * check for listeners is scheduled only once COMMIT has succeeded.
 */
#include "embedded_document_engine.h"

#include "embedded_engine_support.h"
#include "sqlite_statement.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/deletion_marks.h"

#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

// The commit of the embedded document engine; what each write does is document_semantics.cpp's.
namespace veltra::platform::detail {

namespace {

// Pruning is tried on commit numbers divisible by this, so most commits do not pay for it.
constexpr qint64 kEnginePruneEvery = 256;
// Counted in commit numbers, not in rows: a commit that touches 100 documents leaves 100 change
// rows under one number.
constexpr qint64 kEngineChangesKept = 4096;

// The rows of a commit (documents written, changes noted) go to the file by statements of many rows each:
// a statement's own cost (start, halt, reset) is about that of writing one row. Sizes tried largest
// first; a commit of n rows runs at most n / 64 + 9 statements of each kind.
constexpr std::array<size_t, 4> kEngineRowsPerStatement {64, 16, 4, 1};

// The values index the first level of the table in engineRowsSql, which has room for two kinds.
enum class EngineRowsKind { Upsert, Change };

// `size` is a position in kEngineRowsPerStatement, not a number of rows: 1 gives the text for 16
// rows. The pointer stays valid and the same for a given kind and size, because the texts are
// static and are not changed after they are built.
const char *engineRowsSql(EngineRowsKind kind, size_t size)
{
    // Built once; the statement cache knows a statement by the address of its text.
    static const auto texts = [] {
        std::array<std::array<std::string, kEngineRowsPerStatement.size()>, 2> made;
        for (size_t which = 0; which < kEngineRowsPerStatement.size(); ++which) {
            const auto rows = [&](std::string_view row) {
                std::string list;
                for (size_t i = 0; i < kEngineRowsPerStatement[which]; ++i) {
                    list += i ? ", " : "";
                    list += row;
                }
                return list;
            };
            made[size_t(EngineRowsKind::Upsert)][which]
                = "INSERT INTO cloud_documents (collection, id, data, update_seq) VALUES " + rows("(?, ?, ?, ?)")
                + " ON CONFLICT (collection, id) DO UPDATE SET data = excluded.data, update_seq = excluded.update_seq";
            made[size_t(EngineRowsKind::Change)][which]
                = "INSERT INTO cloud_changes (seq, collection, id) VALUES " + rows("(?, ?, ?)");
        }
        return made;
    }();
    return texts[size_t(kind)][size].c_str();
}

// Writes rows [0, count) with the statements of `kind`, in that order; bindRow(statement, first parameter,
// row) binds one row's parameters.
template <typename BindRow>
PlatformResult<void> engineWriteRows(sqlite3 *db, EngineRowsKind kind, size_t count, int parametersPerRow,
                                     const BindRow &bindRow)
{
    // Takes the largest size that still fits and moves to the next when fewer rows are left. 150
    // rows go as 64 + 64 + 16 + 4 + 1 + 1, six statements. The last size is 1, so no row is left
    // over; with a count of 0 no statement runs. `row` never passes `count`, so the unsigned
    // difference below cannot wrap.
    size_t row = 0;
    for (size_t which = 0; which < kEngineRowsPerStatement.size(); ++which) {
        const size_t size = kEngineRowsPerStatement[which];
        while (count - row >= size) {
            SqliteStatement stmt(db, engineRowsSql(kind, which));
            for (size_t i = 0; i < size; ++i) {
                // SQLite numbers parameters from 1. With four parameters per row, the third row of
                // a statement (i = 2) starts at parameter 9.
                bindRow(stmt, int(i) * parametersPerRow + 1, row + i);
            }
            // Rows of earlier statements are already in the open transaction by now; it is the
            // caller's rollback that takes them out again.
            if (!stmt.run()) {
                return std::unexpected(engineUnavailable(stmt.message()));
            }
            row += size;
        }
    }
    return {};
}

} // namespace

// Adjusts the counts of one collection for one document that changes from text `before` to text
// `after`. A null text means there is no document on that side, so a new document only adds and a
// removed one only subtracts. Must run inside the commit's transaction, or counts and documents
// could part. `sets` is the caller's list for the collection and shrinks when a set is dropped.
PlatformResult<void> EmbeddedDocumentEngine::keepCounts(sqlite3 *db, const QString &collection,
                                                        std::vector<std::string> &sets, const std::string *before,
                                                        const std::string *after)
{
    // No increment here: erase already gives the next set, and the end of the body steps on
    // otherwise.
    for (auto set = sets.begin(); set != sets.end();) {
        const auto fields = engineKeptCountFields(*set);
        // Two kinds of nothing are kept apart: an empty key means there is nothing to count on
        // that side, while no key at all means the text cannot be counted by these fields and ends
        // the set below.
        const auto oldKey = before ? engineKeptCountKey(*before, fields) : std::optional<std::string>(std::string());
        const auto newKey = after ? engineKeptCountKey(*after, fields) : std::optional<std::string>(std::string());
        if (!oldKey || !newKey) {
            // A document the set's figures cannot stand for: the set is no longer kept (counted as before).
            for (const char *sql : {"DELETE FROM cloud_counts WHERE collection = ? AND fields = ?",
                                    "DELETE FROM cloud_counted WHERE collection = ? AND fields = ?"}) {
                SqliteStatement drop(db, sql);
                drop.bind(1, collection).bind(2, std::string_view(*set));
                if (!drop.run()) {
                    return std::unexpected(engineUnavailable(drop.message()));
                }
            }
            // Taken off the caller's list as well, so that later documents of the same commit do
            // not start counting again for a set whose rows are gone.
            set = sets.erase(set);
            continue;
        }
        // With equal keys the figures stay as they are and no statement runs. A document that
        // moves from key A to key B takes 1 from A and adds 1 to B, so the total is unchanged. A
        // count that falls to 0 keeps its row.
        if (*oldKey != *newKey) {
            if (!oldKey->empty()) {
                SqliteStatement less(db, "UPDATE cloud_counts SET n = n - 1 WHERE collection = ? AND fields = ? AND key = ?");
                less.bind(1, collection).bind(2, std::string_view(*set)).bind(3, std::string_view(*oldKey));
                if (!less.run()) {
                    return std::unexpected(engineUnavailable(less.message()));
                }
            }
            if (!newKey->empty()) {
                SqliteStatement more(db, "INSERT INTO cloud_counts (collection, fields, key, n) VALUES (?, ?, ?, 1) "
                                         "ON CONFLICT (collection, fields, key) DO UPDATE SET n = n + 1");
                more.bind(1, collection).bind(2, std::string_view(*set)).bind(3, std::string_view(*newKey));
                if (!more.run()) {
                    return std::unexpected(engineUnavailable(more.message()));
                }
            }
        }
        ++set;
    }
    return {};
}

// The counterpart of keepCounts for single fields: instead of a number per key it keeps one row
// per document, so the id is needed too. Null texts, empty keys and missing keys mean the same as
// there, and `fields` shrinks in the same way.
PlatformResult<void> EmbeddedDocumentEngine::keepKeys(sqlite3 *db, const QString &collection,
                                                      std::vector<std::string> &fields, const QString &id,
                                                      const std::string *before, const std::string *after)
{
    for (auto field = fields.begin(); field != fields.end();) {
        // A single field is passed as a list of one path, so its key is made by the same function
        // as the keys of the counts.
        const std::vector<std::vector<std::string>> segments {engineSplitFieldPath(QString::fromStdString(*field))};
        const auto oldKey = before ? engineKeptCountKey(*before, segments) : std::optional<std::string>(std::string());
        const auto newKey = after ? engineKeptCountKey(*after, segments) : std::optional<std::string>(std::string());
        if (!oldKey || !newKey) {
            // A document the field's keys cannot stand for: the field is no longer kept (read as before).
            for (const char *sql : {"DELETE FROM cloud_keys WHERE collection = ? AND field = ?",
                                    "DELETE FROM cloud_keyed WHERE collection = ? AND field = ?"}) {
                SqliteStatement drop(db, sql);
                drop.bind(1, collection).bind(2, std::string_view(*field));
                if (!drop.run()) {
                    return std::unexpected(engineUnavailable(drop.message()));
                }
            }
            field = fields.erase(field);
            continue;
        }
        // The old row has to go when the key changes, or the document would be found under both
        // its old and its new value.
        if (*oldKey != *newKey) {
            if (!oldKey->empty()) {
                SqliteStatement gone(db, "DELETE FROM cloud_keys WHERE collection = ? AND field = ? AND key = ? AND id = ?");
                gone.bind(1, collection).bind(2, std::string_view(*field)).bind(3, std::string_view(*oldKey)).bind(4, id);
                if (!gone.run()) {
                    return std::unexpected(engineUnavailable(gone.message()));
                }
            }
            if (!newKey->empty()) {
                // A row that is already there is left alone, so a repeated key and id does not
                // fail the commit.
                SqliteStatement held(db, "INSERT OR IGNORE INTO cloud_keys (collection, field, key, id) VALUES (?, ?, ?, ?)");
                held.bind(1, collection).bind(2, std::string_view(*field)).bind(3, std::string_view(*newKey)).bind(4, id);
                if (!held.run()) {
                    return std::unexpected(engineUnavailable(held.message()));
                }
            }
        }
        ++field;
    }
    return {};
}

// Leaves the batch as it was: its data is copied into the documents. With `preconditions`, an
// "aborted" error tells the caller that a new attempt may succeed; runTransaction repeats the
// handler on that code alone.
PlatformResult<void> EmbeddedDocumentEngine::commit(const WriteBatch &batch,
                                                    const ReadVersions *preconditions)
{
    return commitBatch(batch, preconditions, false);
}

// Moves the data out of the batch, which the caller should not read afterwards. There are no
// preconditions on this path.
PlatformResult<void> EmbeddedDocumentEngine::commit(WriteBatch &&batch)
{
    return commitBatch(batch, nullptr, true);
}

// Validation and the empty case come before the transaction, so neither takes the lock nor uses up
// a commit number. `takeData` may be true only for a batch the caller has given away and that is
// not a const object, since its operations are then modified.
PlatformResult<void> EmbeddedDocumentEngine::commitBatch(const WriteBatch &batch, const ReadVersions *preconditions,
                                                         bool takeData)
{
    if (auto ok = documentsemantics::validateBatch(batch); !ok) {
        return ok;
    }
    if (batch.empty()) {
        return {};
    }
    sqlite3 *db = m_backend->handle();
    {
        // IMMEDIATE takes the write lock at the start. No other connection can then write between
        // the version checks below and COMMIT, which is what makes those checks hold.
        SqliteStatement begin(db, "BEGIN IMMEDIATE");
        if (!begin.run()) {
            // A busy file counts as contention only for a transaction, whose caller retries. A
            // plain commit reports it as unavailable.
            if (preconditions && (begin.code() == SQLITE_BUSY || begin.code() == SQLITE_LOCKED)) {
                return platformError(QStringLiteral("aborted"), QStringLiteral("The back end is busy"));
            }
            return std::unexpected(engineUnavailable(begin.message()));
        }
    }
    bool committed = false;
    // Covers each early return from here on, a failed COMMIT included. The longer-lived statements
    // below are declared after the guard, so they are destroyed before ROLLBACK runs.
    const auto rollback = qScopeGuard([&] {
        if (!committed) {
            SqliteStatement(db, "ROLLBACK").run();
        }
    });

    if (preconditions) {
        for (const auto &[path, expected] : *preconditions) {
            SqliteStatement stmt(db,
                                 "SELECT update_seq FROM cloud_documents WHERE collection = ? AND id = ?");
            stmt.bind(1, documentpath::collectionOf(path)).bind(2, documentpath::documentId(path));
            // A missing row counts as version 0. If the transaction read version 41 and another
            // commit has since rewritten the document as 57, the numbers differ and the attempt is
            // aborted. A step that gives no row may also be an error, hence the look at ok().
            const qint64 current = stmt.step() ? stmt.int64(0) : 0;
            if (!stmt.ok()) {
                return std::unexpected(engineUnavailable(stmt.message()));
            }
            if (current != expected) {
                return platformError(QStringLiteral("aborted"),
                                     QStringLiteral("A document read by the transaction has changed"));
            }
        }
    }

    // One number serves the whole batch: it becomes the version of each document written and
    // stamps the change records and collections. A rollback takes the increment back too.
    qint64 seq = 0;
    {
        SqliteStatement stmt(
            db, "UPDATE cloud_meta SET value = value + 1 WHERE key = 'commit_seq' RETURNING value");
        if (!stmt.step()) {
            return std::unexpected(engineUnavailable(stmt.message()));
        }
        seq = stmt.int64(0);
        stmt.step();
    }
    const Json serverTime = cloud::timestampValue(Timestamp::fromMicros(Clock::instance().nowMicros()));

    // Every document the batch touches, in order of first touch: its collection and id (also as UTF-8, as
    // bound), its working state (read once) and, in a collection with kept counts or keys, its stored text
    // before the commit.
    using Working = documentsemantics::WorkingDocument;
    // The UTF-8 texts are held here because the row statements bind them without copying.
    struct Touched
    {
        QString collection;
        QString id;
        std::string collectionUtf8;
        std::string idUtf8;
        Working state;
        std::optional<std::string> textBefore;
    };
    // Lookups go through positions, not pointers, because the deletion marks can make this vector
    // grow past the reserved size.
    std::vector<Touched> order;
    order.reserve(size_t(batch.size()));
    QHash<QString, size_t> positionOf;
    positionOf.reserve(batch.size());
    // The kept counts' sets of fields of each collection written (see countByKeptFigures); likewise the
    // fields whose keys the file keeps (see evaluateByFieldKeys).
    std::map<QString, std::vector<std::string>> countedSets;
    std::map<QString, std::vector<std::string>> keyedFields;
    SqliteStatement counted(db, "SELECT fields FROM cloud_counted WHERE collection = ?");
    SqliteStatement keyed(db, "SELECT field FROM cloud_keyed WHERE collection = ?");
    // Tells whether the collection has any kept counts or keys, reading both lists from the file
    // on first use. Looking at countedSets alone is enough for the cache: it is filled first, and
    // a failure on the second list ends the commit.
    const auto registeredOf = [&](const QString &collection) -> PlatformResult<bool> {
        if (countedSets.count(collection)) {
            return !countedSets[collection].empty() || !keyedFields[collection].empty();
        }
        for (auto [stmt, into] : {std::pair {&counted, &countedSets}, std::pair {&keyed, &keyedFields}}) {
            std::vector<std::string> names;
            stmt->reset().bind(1, collection);
            while (stmt->step()) {
                names.push_back(stmt->string(0));
            }
            if (!stmt->ok()) {
                return std::unexpected(engineUnavailable(stmt->message()));
            }
            (*into)[collection] = std::move(names);
        }
        return !countedSets[collection].empty() || !keyedFields[collection].empty();
    };
    // The statements run once per document are prepared once per commit.
    SqliteStatement read(db, "SELECT data FROM cloud_documents WHERE collection = ? AND id = ?");
    // Gives the working state of a document, loading it on first use; later operations on the same
    // path get the same state. The pointer holds only until a call that adds another document,
    // which may move the vector.
    const auto stateOf = [&](const QString &path) -> PlatformResult<Working *> {
        if (const auto it = positionOf.constFind(path); it != positionOf.constEnd()) {
            return &order[*it].state;
        }
        Touched touched {documentpath::collectionOf(path), documentpath::documentId(path), {}, {}, {}, {}};
        touched.collectionUtf8 = engineUtf8(touched.collection);
        touched.idUtf8 = engineUtf8(touched.id);
        // Bound without copies: the texts stay as they are until the row is read.
        SqliteStatement &stmt = read.reset();
        stmt.bindKept(1, touched.collectionUtf8).bindKept(2, touched.idUtf8);
        Working &state = touched.state;
        const auto registered = registeredOf(touched.collection);
        if (!registered) {
            return std::unexpected(registered.error());
        }
        if (stmt.step()) {
            // The old text is copied only where kept counts or keys need it to work out the old
            // key.
            if (*registered) {
                touched.textBefore.emplace(stmt.text(0));
            }
            // A stored text that does not decode does not end the commit here. The error travels
            // in the state, and the document still counts as existing.
            auto decoded = engineDecodeStored(stmt.text(0), touched.collectionUtf8, touched.idUtf8);
            state.existedBefore = state.exists = true;
            if (decoded) {
                state.data = std::move(*decoded);
            } else {
                state.corrupt = decoded.error();
            }
        } else if (!stmt.ok()) {
            return std::unexpected(engineUnavailable(stmt.message()));
        }
        // The size before the push is the position the document is about to take. The move comes
        // after the row was read, because moving a short string changes the address that was
        // bound.
        positionOf.insert(path, order.size());
        order.push_back(std::move(touched));
        return &order.back().state;
    };

    // The version the commit names the documents it writes without naming one.
    const std::string revision = documentsemantics::freshRevision();
    // Operations apply in batch order to the shared state, so an update after a set of the same
    // document works on what the set left, and only the final state is written.
    for (const auto &op : batch.operations()) {
        auto state = stateOf(op.path);
        if (!state) {
            return std::unexpected(state.error());
        }
        // A batch handed over is the commit's own (not const): its data moves into the documents.
        auto applied = takeData
            ? documentsemantics::applyWriteTaking(**state, const_cast<WriteOperation &>(op), serverTime, revision)
            : documentsemantics::applyWrite(**state, op, serverTime, revision);
        if (!applied) {
            return applied;
        }
    }
    // A document removed leaves its deletion mark; one written anew takes its mark away. The marks are
    // written as the other documents are (counts, keys and change records kept alike).
    for (size_t position = 0, documents = order.size(); position < documents; ++position) {
        const QString path = documentpath::child(order[position].collection, order[position].id);
        std::optional<Json> mark = documentsemantics::deletionMarkOf(path, order[position].state, serverTime);
        const bool clears = !mark && documentsemantics::clearsDeletionMark(path, order[position].state);
        if (!mark && !clears) {
            continue;
        }
        // May reallocate `order`, so pointers or references to its elements from before this call
        // must not be used after it.
        auto markState = stateOf(documentpath::deletionMarkPath(path));
        if (!markState) {
            return std::unexpected(markState.error());
        }
        Working &markDoc = **markState;
        if (mark) {
            markDoc.exists = true;
            markDoc.corrupt.reset();
            markDoc.data = std::move(*mark);
        } else {
            // existedBefore stays as loaded: a mark that was in the file is deleted below, and one
            // that never was is skipped.
            markDoc.exists = false;
            markDoc.data = Json();
        }
    }

    std::set<std::string> collections;
    // The stored texts of the documents written, and the documents whose rows change (written or
    // removed), by position in `order`; written by statements of many rows below.
    std::vector<std::string> texts(order.size());
    std::vector<size_t> written;
    std::vector<size_t> changed;
    SqliteStatement removal(db, "DELETE FROM cloud_documents WHERE collection = ? AND id = ?");
    // From here `order` no longer grows, so the addresses of its texts hold for the row
    // statements. Each document appears once, which is why removals can run at once while upserts
    // wait.
    for (size_t position = 0; position < order.size(); ++position) {
        const Touched &touched = order[position];
        const Working &doc = touched.state;
        // Absent before and after the batch: there is no row to touch, and no change is recorded.
        if (!doc.exists && !doc.existedBefore) {
            continue;
        }
        const QString &collection = touched.collection;
        const QString &id = touched.id;
        std::string &text = texts[position];
        if (doc.exists) {
            // The text is made before the counts and keys are adjusted, because both derive the
            // new key from it.
            text = json::dumpText(doc.data);
            written.push_back(position);
        } else {
            SqliteStatement &stmt = removal.reset();
            stmt.bind(1, std::string_view(touched.collectionUtf8)).bind(2, std::string_view(touched.idUtf8));
            if (!stmt.run()) {
                return std::unexpected(engineUnavailable(stmt.message()));
            }
        }
        // Null where the kept figures are adjusted means the document did not exist before the
        // commit.
        const std::string *textThen = touched.textBefore ? &*touched.textBefore : nullptr;
        if (auto &sets = countedSets[collection]; !sets.empty()) {
            if (auto kept = keepCounts(db, collection, sets, textThen, doc.exists ? &text : nullptr); !kept) {
                return kept;
            }
        }
        if (auto &fields = keyedFields[collection]; !fields.empty()) {
            if (auto kept = keepKeys(db, collection, fields, id, textThen, doc.exists ? &text : nullptr); !kept) {
                return kept;
            }
        }
        changed.push_back(position);
        collections.insert(touched.collectionUtf8);
    }
    // The texts bound here stay in `order` and `texts` until the statements are done with.
    if (auto done = engineWriteRows(db, EngineRowsKind::Upsert, written.size(), 4,
                                    [&](SqliteStatement &stmt, int first, size_t row) {
                                        // `row` counts within `written`; the position found there
                                        // leads to both the document and its text.
                                        const size_t position = written[row];
                                        stmt.bindKept(first, order[position].collectionUtf8)
                                            .bindKept(first + 1, order[position].idUtf8)
                                            .bindKept(first + 2, texts[position])
                                            .bind(first + 3, seq);
                                    });
        !done) {
        return done;
    }
    // Removed documents are recorded as well as written ones, under the same commit number.
    if (auto done = engineWriteRows(db, EngineRowsKind::Change, changed.size(), 3,
                                    [&](SqliteStatement &stmt, int first, size_t row) {
                                        const size_t position = changed[row];
                                        stmt.bind(first, seq)
                                            .bindKept(first + 1, order[position].collectionUtf8)
                                            .bindKept(first + 2, order[position].idUtf8);
                                    });
        !done) {
        return done;
    }
    for (const auto &collection : collections) {
        SqliteStatement stmt(db,
                             "INSERT INTO cloud_collections (collection, seq) VALUES (?, ?) "
                             "ON CONFLICT (collection) DO UPDATE SET seq = excluded.seq");
        stmt.bind(1, std::string_view(collection)).bind(2, seq);
        if (!stmt.run()) {
            return std::unexpected(engineUnavailable(stmt.message()));
        }
    }
    // The first pruning comes at 4352, the first multiple of 256 above 4096, and removes changes
    // up to 256. Up to 4351 commits' changes can pile up before the next one.
    if (seq % kEnginePruneEvery == 0 && seq > kEngineChangesKept) {
        SqliteStatement prune(db, "DELETE FROM cloud_changes WHERE seq <= ?");
        prune.bind(1, seq - kEngineChangesKept);
        // Records how far the changes are gone, in the same transaction as the deletion so that
        // the two agree. max() keeps the mark from moving back.
        SqliteStatement mark(db, "UPDATE cloud_meta SET value = max(value, ?) WHERE key = 'pruned_through'");
        mark.bind(1, seq - kEngineChangesKept);
        if (!prune.run() || !mark.run()) {
            return std::unexpected(engineUnavailable(db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString()));
        }
    }
    {
        SqliteStatement stmt(db, "COMMIT");
        if (!stmt.run()) {
            return std::unexpected(engineUnavailable(stmt.message()));
        }
        // Set only after COMMIT has succeeded; until then the guard still rolls back.
        committed = true;
    }
    // Comes after COMMIT, so a check cannot be set off by writes that are later rolled back.
    if (!m_listeners.empty()) {
        scheduleCheck();
    }
    return {};
}

} // namespace veltra::platform::detail
