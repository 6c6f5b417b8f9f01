#pragma once

#include "core/database/local_entity_type.h"
#include "core/services/hybrid/hybrid_stack_fwd.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::library {

// What the local-first records of the library and the visitor desk run on.
struct RecordMirrorCollaborators
{
    std::shared_ptr<platform::DocumentStore> documents;
    // None: the cloud alone (nothing is kept on the device, every read and write needs the cloud).
    std::shared_ptr<database::LocalDatabase> localDb;
    // None: always online.
    std::shared_ptr<hybrid::HybridConnectivityService> connectivity;
    std::shared_ptr<sync::SyncQueueStore> queue;
    std::shared_ptr<cache::AppCache> cache;
    // Starts an upload of the write queue in the background.
    std::function<void()> syncInBackground;
};

// One stored document as read; `exists` false when there is none.
struct MirroredDoc
{
    bool exists = false;
    Json doc;
};

// One cloud collection of school-owned documents and the local table that mirrors it.
struct RecordMirrorKind
{
    QString collection;
    database::LocalEntityType table = database::LocalEntityType::student;
    // The entity type of queued writes (the sync manager maps it back to the collection and the table).
    QString entityType;
    // Top-level columns of a local row taken from the document (names, statuses, link fields), beside
    // "id", "schoolId" and the document itself under "payload".
    std::function<void(const Json &doc, Json &row)> columns;
};

// The documents of one school in one collection, local first: lists are answered from the cache of the
// school's list, else from the local table, and refreshed from the cloud behind the reader's back (awaited
// when nothing is held locally); saves go to the cloud when online (the local row follows) and to the
// local table and the write queue when offline. Documents come and go as plain JSON maps whose "id" is the
// document id; cloud values are turned into plain ones (time stamps into local ISO text).
class SchoolRecordMirror : public std::enable_shared_from_this<SchoolRecordMirror>
{
public:
    SchoolRecordMirror(RecordMirrorCollaborators collaborators, RecordMirrorKind kind);

    bool online() const;
    bool keepsLocalCopy() const { return bool(m_c.localDb); }
    const RecordMirrorCollaborators &collaborators() const { return m_c; }
    const RecordMirrorKind &kind() const { return m_kind; }

    // The school's documents in document id order. Fails with "No school selected" for an empty school.
    QCoro::Task<Result<std::vector<Json>>> list(QString schoolId);
    // The school's documents read from the cloud; the local table and the cache follow (rows with changes
    // not uploaded yet are kept, rows the cloud no longer holds are removed).
    QCoro::Task<Result<std::vector<Json>>> refresh(QString schoolId);
    // The school's documents whose `field` equals `value`: by cloud query when online, else from the local
    // rows (the field must be one of the row's columns).
    QCoro::Task<Result<std::vector<Json>>> listWhere(QString schoolId, QString field, QString value);
    // One document: from the cloud when online, else the local row.
    QCoro::Task<Result<MirroredDoc>> get(QString id);
    // Stores the document under `id` with "schoolId" set to `schoolId`; refused with "Record belongs to
    // another school" when that id holds a document of another school.
    QCoro::Task<Result<void>> save(QString schoolId, QString id, Json doc);
    // Saves the edit of the school's document `id` made on a form that opened it as `opened` (none: the copy held
    // now): only the fields the edit changed are written, weighed against the back end's copy when online (held to
    // the version read) and against this desk's copy offline (the queue carries the fields with their values
    // before the edit). Another desk's change of another field stays; the same field changed there refuses the
    // save with the other value (`what`: "visitor entry").
    QCoro::Task<Result<void>> saveEdit(QString schoolId, QString id, std::optional<Json> opened, Json edited, QString what);
    // Removes the school's document (a document of another school is refused, a missing one is fine).
    QCoro::Task<Result<void>> remove(QString schoolId, QString id);
    // Documents the cloud holds now (as a transaction wrote them), put into the local table as uploaded.
    QCoro::Task<> storeClean(QString schoolId, std::vector<Json> docs);

    QString cacheKey(const QString &schoolId) const;

private:
    QCoro::Task<Result<std::vector<Json>>> localList(QString schoolId);
    QCoro::Task<> invalidate(QString schoolId);
    // The refusal of a write to `path` when the back end holds another school's record there.
    QCoro::Task<Result<void>> otherSchoolsOnBackEnd(QString path, QString schoolId);
    Json localRow(const Json &doc, bool dirty) const;
    QCoro::Task<> enqueue(QString schoolId, QString id, QString operation, Json payload,
                          std::optional<Json> baseValues = std::nullopt);

    RecordMirrorCollaborators m_c;
    RecordMirrorKind m_kind;
    // Counts this mirror's writes as they start and as the cloud takes them: a refresh whose cloud read
    // overlapped one does not put what it read over the newer row (it reads again).
    quint64 m_writes = 0;
};

} // namespace veltra::library
