#pragma once

// A record edited on a form travels as the fields the edit changed, each with the value it had when the form
// opened: a field changed only elsewhere is kept, the same field changed on both sides is refused (online, with
// the other desk's value) or kept and told (offline, when the queued change goes up). Every repository of a kind
// an office opens on two desks writes its edits through these functions.
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template<typename T> class Task;
}
namespace veltra::platform {
class DocumentStore;
class WriteBatch;
} // namespace veltra::platform

namespace veltra::sync {

// Fields whose value is a map weighed key by key (a student's custom values): in a change each key is a field
// of its own, named "<field>.<key>" ("customFields.Blood Group").
bool isKeyedField(const std::string &field);
// `doc` with every keyed map spread into its "<field>.<key>" fields.
Json spreadKeyedFields(const Json &doc);
// `fields` (spread) with the "<field>.<key>" fields gathered back into maps: each map is `onto`'s (the copy the
// change is laid over) with the changed keys set, so that a written map never drops another desk's keys.
Json gatherKeyedFields(const Json &fields, const Json &onto);

// One online edit of one document.
struct OnlineFieldChange
{
    std::shared_ptr<platform::DocumentStore> documents;
    // The document's path ("parents/p1").
    QString path;
    // What the office calls the record in a message: "student", "teacher", "parent".
    QString what;
    // The document as the form opened it and as the edit leaves it, in the form the back end stores
    // (documentOf). Without the opened copy the edit is weighed whole against the stored one.
    std::optional<Json> opened;
    Json edited;
    // A stored document this change may not touch (another school's) is answered as this failure; none: every
    // existing document is changed.
    std::optional<QString> schoolId;
    std::optional<Failure> notFound;
    // Fields written with every change, whatever the edit changed ("updatedAt", the back end's time unless given
    // here, and the version are always written).
    Json alsoWritten = Json::object();
    // Checks the stored document before the change is weighed (a status the change is held to): a failure refuses
    // the change, nothing written.
    std::function<std::optional<Failure>(const Json &stored)> heldTo = {};
    // Other writes committed with the change, all or none (a history entry, a record the change makes): called
    // again on every try with the stored document that try read.
    std::function<void(platform::WriteBatch &, const Json &stored)> alsoCommitted = {};
};

// The back end's copy of a record once a change is written.
struct StoredRecord
{
    Json document;
};

// Writes the fields `change` changed: reads the document, weighs the change against it, and writes the fields
// changed here only with a precondition on the version read (another desk's write in between is weighed on the
// next try). A field changed on both sides refuses the save with changedElsewhereMessage. Answers the back
// end's copy with the change laid over it.
QCoro::Task<Result<StoredRecord>> writeFieldChange(OnlineFieldChange change);

// A change whose fields follow from the stored document (an entry appended to a list, a status moved on): reads
// the document, asks `fieldsOf` for the fields to write (a failure refuses the change) and writes them with a
// precondition on the version read, with a new version and "updatedAt" (the back end's time unless `fieldsOf` gives
// one); another desk's write in between is read on
// the next try. `alsoCommitted` as in OnlineFieldChange. Answers the back end's copy with the fields laid over it.
struct StoredChange
{
    std::shared_ptr<platform::DocumentStore> documents;
    QString path;
    QString what;
    std::function<Result<Json>(const Json &stored)> fieldsOf;
    std::function<void(platform::WriteBatch &, const Json &stored)> alsoCommitted = {};
};
QCoro::Task<Result<StoredRecord>> writeStoredChange(StoredChange change);

// The fields to write for an edit (`opened`, the document as the form opened it, none: `stored`; `edited`)
// weighed against `stored`, the back end's copy read in the same transaction: the fields changed here only,
// without the version (the caller adds "updatedAt" and a new version). A field changed on both refuses the edit.
Result<Json> fieldsToWrite(const std::optional<Json> &opened, const Json &edited, const Json &stored, const QString &what);

// What an offline edit comes to against this desk's copy.
struct HeldFieldChange
{
    // The desk's copy with the changed fields laid over it: what the desk shows and the queue carries.
    Json record;
    // The changed fields with their values in the desk's copy before the change (SyncQueueStore baseValues).
    Json baseValues;
};

// Weighs an offline edit (`opened`, the record as the form opened it, none: the desk's copy; `edited`, the
// record as saved) against `held`, the desk's copy now (a download may have changed it since the form opened).
// A field changed on both refuses the save (changedElsewhereMessage). All three are the record in one form (a
// local payload).
Result<HeldFieldChange> weighHeldChange(const std::optional<Json> &opened, const Json &edited, const Json &held,
                                        const QString &what);

// weighHeldChange of an edit saved now: the record also takes the edit's "id" and "updatedAt" (`edited` carries
// both), so that it is the record as this desk keeps and queues it.
Result<HeldFieldChange> weighHeldEdit(const std::optional<Json> &opened, const Json &edited, const Json &held,
                                      const QString &what);

// Whether `row`, a row of this desk's local store (LocalDatabase::rowNow), holds a record an offline edit is
// weighed against: one with its payload, not deleted.
bool holdsLiveRecord(const std::optional<Json> &row);

// The refusal of a save whose fields another desk changed since the form opened (`what`: "student").
QString changedElsewhereMessage(const QString &what, const Json &conflicts);

} // namespace veltra::sync
