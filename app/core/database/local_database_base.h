#pragma once

#include "core/database/detail/local_table.h"
#include "core/database/local_entity_type.h"
#include "core/database/local_query.h"
#include "veltra/foundation/json.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace veltra::database {

// A table file could not be written. The in-memory change that asked for the write stays.
class LocalStoreWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Downloaded rows encoded as the store holds them, ready to be filed (LocalDatabaseBase::prepareDownloaded).
struct PreparedDownload
{
    // Every row's text, followed by detail::kRowTextPadding readable bytes.
    std::string texts;
    // One per row given, in order; a row without a text id has an empty id and text.
    std::vector<detail::StoredRow> rows;
    // The fields the stamping set in each row (bits in the order of the stamped fields), and of those the ones
    // that the row held as null.
    std::vector<std::uint8_t> added;
    std::vector<std::uint8_t> wereNull;
};

// The local record store: 22 tables of JSON rows held in memory. A subclass decides where the tables are
// kept (`initializeBackend` loads them, `persist` writes one out). Every operation changes memory before
// its first wait, so a caller that does not wait still sees the change. UI thread only.
class LocalDatabaseBase
{
public:
    LocalDatabaseBase();
    virtual ~LocalDatabaseBase();
    LocalDatabaseBase(const LocalDatabaseBase &) = delete;
    LocalDatabaseBase &operator=(const LocalDatabaseBase &) = delete;

    // Brings the store up once; a second caller waits for the first.
    QCoro::Task<> initialize();
    bool isReady() const { return m_ready; }

    // Merges the row into the stored row of its "id" and stamps it. Throws std::invalid_argument
    // "Local entity requires id" (and changes nothing) when the row has no non-empty text id. The row is
    // normalised first (EntityJsonCodec::normalizeInPlace): for rows built of documents whose values may be
    // tagged cloud values.
    QCoro::Task<> put(LocalEntityType type, Json row);
    // put for each row in order, skipping rows without an id, then one write of the table.
    QCoro::Task<> putAll(LocalEntityType type, std::vector<Json> rows);
    // put of a row that is plain JSON already (a typed record's toJson, or a downloaded record normalised
    // once where it crossed from the back end): stored as given, its values never probed for cloud shapes.
    QCoro::Task<> putNormalized(LocalEntityType type, Json row);
    // putAll of rows that are plain JSON already, as for putNormalized.
    QCoro::Task<> putAllNormalized(LocalEntityType type, std::vector<Json> rows);
    // putAllNormalized of rows brought in to be read (a download's): once written, the store holds them as
    // their stored text, as it holds the rows it loads at start (detail::StoredRow::textOnceWritten).
    QCoro::Task<> putAllDownloaded(LocalEntityType type, std::vector<Json> rows);
    // putAllDownloaded in two steps, for rows made on other threads. prepareDownloaded (any thread, `now` from
    // stampNow) stamps each row with an id as a new row and encodes its stored text; putPreparedDownloaded (the
    // store's thread) files those texts as they are, except the rows `left` marks, and merges a row whose id
    // is stored already as putAllDownloaded would; then `more` as putAllDownloaded.
    static std::string stampNow();
    static std::shared_ptr<const PreparedDownload> prepareDownloaded(std::vector<Json> rows, const std::string &now);
    QCoro::Task<> putPreparedDownloaded(LocalEntityType type, std::shared_ptr<const PreparedDownload> prepared,
                                        std::vector<bool> left, std::vector<Json> more);
    // A copy of the stored row, soft-deleted rows included.
    QCoro::Task<std::optional<Json>> getById(LocalEntityType type, QString id);
    // query with only the school filter and a limit of 100,000.
    QCoro::Task<std::vector<Json>> getAll(LocalEntityType type, std::optional<QString> schoolId = std::nullopt);
    // Copies of the matching rows without deletedAt, newest "updatedAt" first.
    QCoro::Task<std::vector<Json>> query(LocalEntityType type, LocalQuery query);
    // Rows without a non-null "deletedAt"; answers from memory.
    int count(LocalEntityType type) const;
    // Marks the row deleted and pending upload; an unknown id changes and writes nothing.
    QCoro::Task<> softDelete(LocalEntityType type, QString id);
    // Removes the row; the table is written in every case.
    QCoro::Task<> hardDelete(LocalEntityType type, QString id);
    // Marks the row uploaded; an unknown id changes and writes nothing.
    QCoro::Task<> markClean(LocalEntityType type, QString id);

    // The synchronous reads behind getById and query.
    std::optional<Json> rowNow(LocalEntityType type, const QString &id) const;
    // The stored row itself, shared instead of copied (none when the id is not stored).
    detail::RowPtr storedRowNow(LocalEntityType type, const QString &id) const;
    std::vector<Json> queryNow(LocalEntityType type, const LocalQuery &query) const;
    // The rows of queryNow in the same order, shared instead of copied (a row held as text stays text).
    std::vector<detail::RowPtr> queryRowsNow(LocalEntityType type, const LocalQuery &query) const;
    // queryRowsNow that hands each row matching the filters to `visit` while it reads it (before the order
    // and the limit), with its projection on `fields` (detail::rowTextProjection, taken from the same reading
    // of the text that the filters need) for a row held as text and none for a row held as an object (its
    // own fields are at hand). The projection lives only during the call: a reader that keeps what it needs of it builds no
    // value per row.
    using RowVisitor = std::function<void(const detail::RowPtr &, const Json *)>;
    std::vector<detail::RowPtr> queryRowsNow(LocalEntityType type, const LocalQuery &query,
                                             const detail::RowFields &fields, const RowVisitor &visit) const;
    // queryRowsNow over rows taken earlier with rowSnapshot: the same filters, order and limit. It reads
    // nothing of the store, so a worker thread may run it while the store goes on changing.
    static std::vector<detail::RowPtr> queryRowsOf(const std::vector<detail::RowPtr> &rows, const LocalQuery &query);
    // The rows of the table whose key under `lookup` is `key`, in table order, soft-deleted rows included
    // (see detail::LocalTable::lookup): a read of a few rows by their fields without visiting the others.
    std::vector<detail::RowPtr> lookupRowsNow(LocalEntityType type, const detail::RowLookup &lookup,
                                              const std::string &key)
    {
        return table(type).lookup(lookup, key);
    }
    // Every row of the table as it is now, in table order, soft-deleted rows included. The rows are shared
    // and immutable, so a worker thread may encode them while the store goes on changing.
    std::vector<detail::RowPtr> rowSnapshot(LocalEntityType type) const { return table(type).snapshot(); }
    // Changes with every change of the table's rows; a caller that keeps something derived from the rows
    // compares it to see whether they changed meanwhile.
    quint64 generation(LocalEntityType type) const { return table(type).generation(); }
    // The form of the kept keys that the table's rows were loaded with (see detail::RowKeys; empty: none).
    const std::string &keptKeysForm(LocalEntityType type) const { return table(type).keptKeysForm(); }

    // Waits until every table's backing copy holds the table as it is now.
    virtual QCoro::Task<> flush();
    // Writes every table's backing copy out completely and ends the store's threads; the store then carries
    // on in memory and writes nothing more. For the program's end, while the application object still exists.
    virtual void close() {}

protected:
    virtual QCoro::Task<> initializeBackend() = 0;
    // Writes one table out; fails with LocalStoreWriteError.
    virtual QCoro::Task<> persist(LocalEntityType type) = 0;

    detail::LocalTable &table(LocalEntityType type) { return m_tables[size_t(type)]; }
    const detail::LocalTable &table(LocalEntityType type) const { return m_tables[size_t(type)]; }
    // Replaces every row of the table by its normalised form.
    void normalizeTable(LocalEntityType type);

private:
    // How a row handed to storeRow holds its values: possibly tagged cloud values (normalised here), or plain
    // (a typed record's JSON, or a downloaded document normalised where it crossed from the back end).
    enum class RowForm { tagged, plain };
    bool storeRow(LocalEntityType type, Json &&row, bool requireId, RowForm form = RowForm::tagged,
                  bool textOnceWritten = false);

    std::array<detail::LocalTable, kLocalEntityTypeCount> m_tables;
    bool m_ready = false;
    std::optional<QFuture<void>> m_initializing;
};

} // namespace veltra::database
