#pragma once

#include "core/database/local_entity_type.h"
#include "core/services/hybrid/hybrid_stack_fwd.h"
#include "core/sync/field_change.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::campus {

inline const QString kNoSchoolSelected = QStringLiteral("No school selected");
inline const QString kNeedsConnection = QStringLiteral("This needs a connection: try again when online.");

// Whether `schoolId` names a school the campus records may be kept under: not empty, not a path, and
// not one of the stand-in ids that older builds used for "no school".
bool isUsableSchoolId(const QString &schoolId);

// One list of campus documents.
struct CampusCollection
{
    // "inventory_items" under the school's document, or a top-level collection such as "transport_routes".
    QString collection;
    bool underSchool = false;
    // The entity type of queued offline writes ("inventory_item", "transport_route"); empty: online only.
    QString entityType;
    // The local table that keeps the list; none: the list is cached per school in the app cache.
    std::optional<database::LocalEntityType> table;
    // Local row ids are this prefix and the document id (rows of several kinds share one table).
    QString rowPrefix;

    QString collectionPath(const QString &schoolId) const;
};

// The documents of campus lists, local-first: a list is answered from the local table (or the cached
// list) and refreshed from the cloud in the background; with nothing local it is read from the cloud.
// Saves while offline are written locally and queued for upload; online they go to the cloud first.
class CampusListStore : public std::enable_shared_from_this<CampusListStore>
{
public:
    struct Collaborators
    {
        std::shared_ptr<platform::DocumentStore> cloud;
        // The local-first layer; all of it absent: the cloud alone.
        std::shared_ptr<database::LocalDatabase> localDb;
        std::shared_ptr<hybrid::HybridConnectivityService> connectivity;
        std::shared_ptr<sync::SyncQueueStore> queue;
        std::shared_ptr<cache::AppCache> cache;
        std::function<void()> syncInBackground;
    };

    explicit CampusListStore(Collaborators collaborators);

    bool online() const;
    bool localFirst() const;
    platform::DocumentStore &cloud() const { return *m_c.cloud; }

    // The school's documents, each with its document id under "id".
    QCoro::Task<Result<std::vector<Json>>> documents(CampusCollection list, QString schoolId);
    // The cloud read alone; a success replaces the local copy.
    QCoro::Task<Result<std::vector<Json>>> refresh(CampusCollection list, QString schoolId);
    // Creates `doc` under `id` (a stored document is changed by saveEdit, from the copy its edit opened).
    QCoro::Task<Result<void>> save(CampusCollection list, QString schoolId, QString id, Json doc);
    // Writes an edit of a stored document as the fields it changed since `opened` (the document as the form
    // opened it; none: the copy held here, or online the stored one), each with its base value: online to the
    // back end, held to the version read, offline to the local copy and the queue. A field changed on both
    // sides refuses the save with the other desk's value (`what` names the record: "vehicle"). Answers the
    // document as saved (the other desk's fields kept).
    QCoro::Task<Result<sync::StoredRecord>> saveEdit(CampusCollection list, QString schoolId, QString id, std::optional<Json> opened,
                                       Json edited, QString what);
    // saveEdit answered as the lists' writers answer an edit: done, or why not.
    QCoro::Task<Result<void>> edit(CampusCollection list, QString schoolId, QString id, std::optional<Json> opened,
                                   Json edited, QString what);
    // The edit of a record that follows another one this desk edited (a driver's public projection): as saveEdit
    // online; offline the change is weighed against `opened` rather than this desk's copy, which the desk does not
    // read for itself, and queued with its base values.
    QCoro::Task<Result<void>> editFollowing(CampusCollection list, QString schoolId, QString id, Json opened, Json edited,
                                            QString what);
    QCoro::Task<Result<void>> remove(CampusCollection list, QString schoolId, QString id);
    // Puts documents written by other means (a committed batch) into the local copy.
    QCoro::Task<> remember(CampusCollection list, QString schoolId, std::vector<Json> docs);

private:
    QCoro::Task<std::vector<Json>> localDocuments(CampusCollection list, QString schoolId);
    QCoro::Task<> replaceLocal(CampusCollection list, QString schoolId, std::vector<Json> docs);
    QCoro::Task<> patchLocal(CampusCollection list, QString schoolId, Json doc, bool removed, bool dirty);
    Json localRow(const CampusCollection &list, const Json &doc, bool dirty) const;
    // Whether a write goes to the back end first (online, or a list this desk does not keep and queue); else
    // it goes to the local copy and the queue.
    bool writesThrough(const CampusCollection &list) const;
    // Queues a write this desk made of the list's document `id` for the back end.
    QCoro::Task<> enqueue(CampusCollection list, QString schoolId, QString id, QString operation, Json payload,
                          int priority, std::optional<Json> baseValues = std::nullopt);
    QString cacheKey(const CampusCollection &list, const QString &schoolId) const;

    Collaborators m_c;
    // Writes made through this store, per list and school: a cloud read that a write overlapped reads again
    // rather than putting the older list over the local copy.
    std::map<QString, quint64> m_writes;
    void noteWrite(const CampusCollection &list, const QString &schoolId);
    quint64 writesOf(const CampusCollection &list, const QString &schoolId) const;
};

// Reads every document of a list into records, skipping one that cannot be read with a console line
// ("[<tag>] skipped <collection>/<id>: <error>"); `skipped` counts them.
template<typename Record, typename Reader>
std::vector<Record> readCampusRecords(const std::vector<Json> &docs, Reader reader, const QString &tag,
                                      const QString &collection, int *skipped);

void logSkippedCampusRecord(const QString &tag, const QString &collection, const Json &doc, const char *error);

template<typename Record, typename Reader>
std::vector<Record> readCampusRecords(const std::vector<Json> &docs, Reader reader, const QString &tag,
                                      const QString &collection, int *skipped)
{
    std::vector<Record> records;
    records.reserve(docs.size());
    int failed = 0;
    for (const Json &doc : docs) {
        try {
            records.push_back(reader(doc));
        } catch (const std::exception &error) {
            ++failed;
            logSkippedCampusRecord(tag, collection, doc, error.what());
        }
    }
    if (skipped) {
        *skipped = failed;
    }
    return records;
}

} // namespace veltra::campus
