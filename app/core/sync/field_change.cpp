/*
 * Saves an edited record without losing what another desk changed meanwhile. writeFieldChange
 * packs the edit into a callback; writeStoredChange reads the document, asks the callback which
 * fields to write, and commits them only if the revision it read still stands. The weighing
 * spreads keyed maps into dotted names, runs changedFields and mergeChanges, and gathers the
 * written fields back into whole maps. weighHeldChange and weighHeldEdit weigh in the same way
 * against a copy already in hand, and return the resulting record instead of committing it.
 */
#include "core/sync/field_change.h"

#include "core/sync/conflict_resolver_strategy.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

namespace veltra::sync {

namespace {

// Fields whose value is a map that is weighed key by key, so that edits to different keys of it do
// not conflict.
const char *const kKeyedFields[] = {"customFields"};

// The keyed field a spread field name belongs to, and the key: {"customFields", "Blood Group"}.
std::optional<std::pair<std::string, std::string>> keyedPart(const std::string &name)
{
    for (const char *field : kKeyedFields) {
        const std::string prefix = std::string(field) + '.';
        // Only the prefix is cut, so a key with dots stays whole: "customFields.a.b" gives the key
        // "a.b".
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            return std::pair {std::string(field), name.substr(prefix.size())};
        }
    }
    return std::nullopt;
}

// Serves commit errors as well as reads, since the document can be deleted between the two.
Failure readFailure(const platform::PlatformError &error, const QString &what)
{
    if (error.is("not-found")) {
        return ServerFailure(QStringLiteral("This %1 was deleted on another desk.").arg(what));
    }
    return ServerFailure(error.toString());
}

} // namespace

bool isKeyedField(const std::string &field)
{
    for (const char *keyed : kKeyedFields) {
        if (field == keyed) {
            return true;
        }
    }
    return false;
}

// Lifts each member of a keyed map to a field of its own: {"customFields": {"House": "Red"}}
// becomes {"customFields.House": "Red"}. A keyed field that is not an object is dropped.
Json spreadKeyedFields(const Json &doc)
{
    if (!doc.is_object()) {
        return doc;
    }
    Json spread = Json::object();
    for (const auto &[key, value] : doc.items()) {
        if (!isKeyedField(key)) {
            spread[key] = value;
            continue;
        }
        if (value.is_object()) {
            for (const auto &[member, memberValue] : value.items()) {
                spread[key + '.' + member] = memberValue;
            }
        }
    }
    return spread;
}

Json gatherKeyedFields(const Json &fields, const Json &onto)
{
    Json gathered = Json::object();
    if (!fields.is_object()) {
        return gathered;
    }
    for (const auto &[key, value] : fields.items()) {
        const auto part = keyedPart(key);
        if (!part) {
            gathered[key] = value;
            continue;
        }
        // The map starts from the one in `onto`, so members that were not changed stay in it:
        // "customFields.House" = "Blue" over {"House": "Red", "Bus": "3"} gives {"House": "Blue",
        // "Bus": "3"}. This is done once per map; doing it again would undo the keys already laid
        // in.
        if (!gathered.contains(part->first)) {
            const bool held = onto.is_object() && onto.contains(part->first) && onto[part->first].is_object();
            gathered[part->first] = held ? onto[part->first] : Json::object();
        }
        Json &map = gathered[part->first];
        // Null takes a key out of its map, whereas a plain field above keeps its null.
        if (value.is_null()) {
            map.erase(part->second);
        } else {
            map[part->second] = value;
        }
    }
    return gathered;
}

QString changedElsewhereMessage(const QString &what, const Json &conflicts)
{
    return FieldMergeStrategy::changedElsewhereMessage(what, conflicts);
}

QCoro::Task<Result<StoredRecord>> writeStoredChange(StoredChange change)
{
    // Each try reads the document and writes only if it is still the version read: a change another desk makes in
    // between is read on the next try, never written over.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto current = co_await change.documents->get(change.path);
        if (!current) {
            co_return fail(readFailure(current.error(), change.what));
        }
        if (!current->exists) {
            co_return fail(ServerFailure(QStringLiteral("This %1 was deleted on another desk.").arg(change.what)));
        }
        const Json &stored = current->data;
        // Runs again on every try with the document just read, so the callback must bear being
        // called up to three times, as must alsoCommitted. A refusal from it ends the save without
        // another try.
        auto weighed = change.fieldsOf(stored);
        if (!weighed) {
            co_return fail(weighed.error());
        }
        Json fields = std::move(*weighed);
        if (!fields.contains("updatedAt")) {
            fields["updatedAt"] = platform::cloud::serverTimestamp();
        }
        // A new revision with every write is what makes the precondition of another desk's save,
        // based on the older one, fail.
        fields[platform::documentsemantics::kSyncRevisionField] = IdGenerator::instance().uuidV4().toStdString();
        platform::WriteOperation write;
        write.kind = platform::WriteOperation::Kind::Set;
        write.merge = true;
        write.path = change.path;
        // Copied, not moved: the fields are needed again after the commit to build the result.
        write.data = fields;
        const auto revision = stored.find(platform::documentsemantics::kSyncRevisionField);
        write.precondition = platform::WritePrecondition {
            true, QString::fromLatin1(platform::documentsemantics::kSyncRevisionField),
            revision != stored.end() && revision->is_string() ? *revision : Json()};
        platform::WriteBatch batch;
        batch.write(std::move(write));
        if (change.alsoCommitted) {
            change.alsoCommitted(batch, stored);
        }
        const auto committed = co_await change.documents->commit(std::move(batch));
        if (!committed) {
            // Only a lost race is tried again, from a new read; other errors end the save.
            if (committed.error().is("failed-precondition")) {
                continue;
            }
            co_return fail(readFailure(committed.error(), change.what));
        }
        Json merged = stored;
        for (const auto &[key, value] : fields.items()) {
            // The written value may be a server time placeholder, not a real time, so the returned
            // record keeps the "updatedAt" that was read.
            if (key != "updatedAt") {
                merged[key] = value;
            }
        }
        co_return StoredRecord {std::move(merged)};
    }
    co_return fail(GenericFailure(QStringLiteral("This %1 is being changed on another desk. Try saving again.").arg(change.what)));
}

QCoro::Task<Result<StoredRecord>> writeFieldChange(OnlineFieldChange change)
{
    StoredChange stored;
    stored.documents = change.documents;
    stored.path = change.path;
    stored.what = change.what;
    stored.alsoCommitted = change.alsoCommitted;
    stored.fieldsOf = [change](const Json &held) -> Result<Json> {
        // Checked only when both are given. As it sits in the callback, it is repeated on each
        // newly read copy.
        if (change.schoolId && change.notFound) {
            const auto school = held.find("schoolId");
            if (school == held.end() || !school->is_string()
                || QString::fromStdString(school->get<std::string>()) != *change.schoolId) {
                return fail(*change.notFound);
            }
        }
        if (change.heldTo) {
            if (auto refused = change.heldTo(held)) {
                return fail(std::move(*refused));
            }
        }
        auto weighed = fieldsToWrite(change.opened, change.edited, held, change.what);
        if (!weighed) {
            return fail(weighed.error());
        }
        (*weighed)["updatedAt"] = platform::cloud::serverTimestamp();
        // Laid on last, so these values win over the edit's own fields and over the "updatedAt"
        // set above.
        for (const auto &[key, value] : change.alsoWritten.items()) {
            (*weighed)[key] = value;
        }
        return weighed;
    };
    co_return co_await writeStoredChange(std::move(stored));
}

namespace {

// The base of an edit made without the copy it was opened from: the stored record's values of the fields the
// edit carries. A field the edit does not carry (a link the form never shows) is no change of it.
Json storedBaseOf(const Json &stored, const Json &edited)
{
    Json base = Json::object();
    if (!edited.is_object()) {
        return base;
    }
    // With stored {"name": "Ann", "phone": "1"} and edited {"name": "Anna"} the base is {"name":
    // "Ann"}, so "phone" is not taken for a removal. Since this base equals the stored values,
    // such an edit cannot conflict.
    for (const auto &[key, value] : edited.items()) {
        const auto found = stored.is_object() ? stored.find(key) : stored.end();
        base[key] = stored.is_object() && found != stored.end() ? *found : Json();
    }
    return base;
}

} // namespace

Result<Json> fieldsToWrite(const std::optional<Json> &opened, const Json &edited, const Json &stored, const QString &what)
{
    // All copies are spread alike, or their names would not meet. If this edit changes "House" and
    // another desk changed "Bus" in the same map, both changes survive.
    const Json held = spreadKeyedFields(stored);
    const Json after = spreadKeyedFields(edited);
    // Without the opened copy the edit is weighed against the stored one: every field it carries and changes.
    const Json changes = FieldMergeStrategy::changedFields(opened ? spreadKeyedFields(*opened) : storedBaseOf(held, after), after);
    const auto outcome = FieldMergeStrategy::mergeChanges(after, changes, held);
    if (!outcome.conflicts.empty()) {
        return fail(GenericFailure(changedElsewhereMessage(what, outcome.conflicts)));
    }
    return gatherKeyedFields(outcome.written, stored);
}

Result<HeldFieldChange> weighHeldChange(const std::optional<Json> &opened, const Json &edited, const Json &held,
                                        const QString &what)
{
    const Json heldSpread = spreadKeyedFields(held);
    const Json editedSpread = spreadKeyedFields(edited);
    const Json changes
        = FieldMergeStrategy::changedFields(opened ? spreadKeyedFields(*opened) : storedBaseOf(heldSpread, editedSpread),
                                            editedSpread);
    const auto outcome = FieldMergeStrategy::mergeChanges(editedSpread, changes, heldSpread);
    if (!outcome.conflicts.empty()) {
        return fail(GenericFailure(changedElsewhereMessage(what, outcome.conflicts)));
    }
    HeldFieldChange change;
    // Holds the held copy's values, not the opened one's, and only for the written fields. The
    // names stay spread here ("customFields.House"), while the record gets whole maps.
    change.baseValues = Json::object();
    for (const auto &[key, value] : outcome.written.items()) {
        const auto before = heldSpread.find(key);
        change.baseValues[key] = before != heldSpread.end() ? *before : Json();
    }
    change.record = held.is_object() ? held : Json::object();
    const Json written = gatherKeyedFields(outcome.written, held);
    for (const auto &[key, value] : written.items()) {
        change.record[key] = value;
    }
    return change;
}

Result<HeldFieldChange> weighHeldEdit(const std::optional<Json> &opened, const Json &edited, const Json &held,
                                      const QString &what)
{
    auto change = weighHeldChange(opened, edited, held, what);
    if (change) {
        // The weighing leaves bookkeeping fields out, so these two are taken from the edit
        // directly, as null when it lacks them. `edited` must be an object, because value() throws
        // otherwise.
        change->record["id"] = edited.value("id", Json());
        change->record["updatedAt"] = edited.value("updatedAt", Json());
    }
    return change;
}

bool holdsLiveRecord(const std::optional<Json> &row)
{
    // A missing or null "deletedAt" counts as live; only a text marks the row deleted. contains()
    // is false for a row that is not an object, which keeps value() from throwing.
    return row && row->contains("payload") && (*row)["payload"].is_object()
        && !row->value("deletedAt", Json()).is_string();
}

} // namespace veltra::sync
