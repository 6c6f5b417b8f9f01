#pragma once

#include "veltra/foundation/json.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace veltra::platform {

class Query;

// How a field of a collection is stored, where that matters to more than one module.
enum class FieldForm {
    // A store time stamp in the cloud (the local row keeps the ISO text of the same instant).
    timestamp,
    // ISO date-time text in the cloud.
    isoText,
    // A day kept as "yyyy-MM-dd" text.
    dayKey,
    // Money as a rupee number, read once into paise through Money.
    rupees,
    // Money as whole paise.
    paise,
    // A time stamp the server writes when the document is made; an update never writes it again.
    serverStamped,
    // Computed from other records (copies on the shelf, loan counters, a ledger's paid, pending and
    // status): a restore never sets it, the program recomputes it. A field may be listed twice, with its
    // stored form and as derived.
    derived,
    // A text that names one record of the school ("admissionNumber"): looked up by equality.
    uniqueKey,
};

// How an existing record of a collection may be written. A record is created by any writer its access rule
// allows; this says what may change it afterwards.
enum class WriteRule {
    // None given: a program fault (the catalogue test fails on it).
    unset,
    // From a copy a screen opened: the write names the version that copy was read at (a precondition on
    // "syncRevision", as writeFieldChange and the offline upload, which carries the changed fields with their
    // base values, send it), or it is made in a store transaction that read the record (which names the version
    // it read). The back end renews the version on every commit and refuses any other write to an existing
    // record ("failed-precondition"), but for the replacing writers the catalogue names (replacingWriters).
    openedCopy,
    // Only inside a store transaction that reads what it changes (a ledger's figures, a sequence, a claim).
    storeTransaction,
    // Only created: an existing record is not written again (logs, history, events, receipts).
    createdOnly,
    // Only its own fields, flags and counters set or incremented in place (a read mark, a usage counter, a
    // token), never a copy of the record written back.
    ownFields,
};

struct CatalogueField
{
    QString name;
    FieldForm form {};
};

// One collection of the back end as every module reads it.
struct CatalogueEntry
{
    // The collection path as the access rules name it ("attendance", "schools/*/inventory_items").
    QString collection;
    // The local table that mirrors it, by the stored name of the table kind ("attendance", "result"); empty
    // when the desktop keeps no rows of it in a table of its own.
    QString localTable;
    // When several collections share a local table: the rows' "kind" and the prefix of their row ids
    // ("examination", "exam_").
    QString rowKind;
    QString idPrefix;
    // The local row id is "<school id>_<document id>" (rows of several schools share one table).
    bool schoolScopedRowIds = false;
    // The synchronisation run downloads it into the local table.
    bool downloaded = false;
    // The cache key whose per-school entry holds its query answers ("cache.attendance"); empty: none.
    QString cacheKey;
    // A school's backup holds it.
    bool inSchoolBackup = false;
    // One document per school, whose id is the school id (the school's profile and settings).
    bool schoolDocument = false;
    // The documents carry no school: they are the school's through the document of `ownerCollection` that
    // their field `ownerField` names (a section through its class).
    QString ownerField;
    QString ownerCollection;
    std::vector<CatalogueField> fields;
    // How an existing record of it may be written.
    WriteRule writeRule = WriteRule::unset;

    // The form of that field; none when the catalogue says nothing about it.
    std::optional<FieldForm> formOf(const QString &field) const;
    // The fields of that form.
    QStringList fieldsOf(FieldForm form) const;
    // The local row id of a document of this collection.
    QString localRowId(const QString &schoolId, const QString &documentId) const;
};

// The catalogue of the collections: beside the access rules, one entry per collection that has a rule.
// Sync, backup, statistics and the repositories take kinds, prefixes, field forms and cache keys from here.
class RecordCatalogue
{
public:
    explicit RecordCatalogue(std::vector<CatalogueEntry> entries);

    // The catalogue of this system (record_catalogue.cpp).
    static const RecordCatalogue &standard();

    const std::vector<CatalogueEntry> &entries() const { return m_entries; }
    // The entry of the collection a document or collection path lies in, or null.
    const CatalogueEntry *find(const QString &path) const;
    // The entry of the collection path; throws std::logic_error for a collection the catalogue lacks (a
    // program fault, not a user's).
    const CatalogueEntry &at(const QString &collection) const;
    QStringList collectionNames() const;
    // The collections the synchronisation run downloads, in catalogue order.
    std::vector<const CatalogueEntry *> downloaded() const;
    // The collections whose existing records are written only from an opened copy (WriteRule::openedCopy).
    std::vector<const CatalogueEntry *> writtenFromOpenedCopies() const;
    // The writers that may replace an existing record of an opened-copy collection whatever version it holds,
    // each by its name on the write (WriteOperation::replacing): "restore" (a school's backup restored),
    // "seeding" (a school's first records, demo data), "repair" (a once-only repair of stored records).
    static const QStringList &replacingWriters();
    // The name of a write rule ("openedCopy"), for messages and notes.
    static QString writeRuleName(WriteRule rule);
    // The collections a school's backup holds, in catalogue order (an owning collection before the
    // collections owned through it).
    QStringList schoolBackup() const;
    // The cache keys of the collections kept in that local table.
    QStringList cacheKeysOfTable(const QString &localTable) const;

    // How a record names its school, for moving a school's records into another one (a restore into a school
    // made again): the fields that hold the school id, the tenant field (the school's tenant, never copied
    // from another school), a document id made from the school id (the id as one of its "_"-separated parts:
    // "cls_S1_10", "S1_FEE-20261201-0001", "S1_2026-2027_kid0") in a field of record ids, and a storage path
    // (the id as its second segment: "schools/S1/...", "documents/S1/...") in a field of storage paths. Nothing
    // else names a school: free text, numbers and keys people type ("GV01-2025-001", "ADM/GV01/001", "B/12/4"),
    // and numbers of other systems in fields named like ids ("aadhaarId", a gateway's "transactionId"), never do.
    static const QStringList &schoolFields();
    static const QString &tenantField();
    // Whether a field holds ids of the school's records, one or a list ("id", "classId", "ledgerId", "memberIds"),
    // or is the link of a collection owned through another (CatalogueEntry::ownerField).
    static bool holdsIds(const QString &field);
    // Whether a field holds storage paths of the school's files, one or a list ("storagePath", "photoUrl").
    static bool holdsStoragePaths(const QString &field);
    // The id with the school `from` replaced by `to`; none when the id is not made from `from`.
    static std::optional<QString> idMovedToSchool(const QString &id, const QString &from, const QString &to);
    // The storage path with the school `from` replaced by `to`; none when the text is no path of `from`.
    static std::optional<QString> pathMovedToSchool(const QString &text, const QString &from, const QString &to);

    // The start of that day in the stored form of the field: the store time stamp of local midnight for a
    // time stamp field, else the "yyyy-MM-dd" text.
    Json dayBound(const QString &collection, const QString &field, const QDate &day) const;
    // The query restricted to the days `first` up to `end` (exclusive) of that field, bounds in its stored
    // form.
    Query withinDays(Query query, const QString &field, const QDate &first, const QDate &end) const;

private:
    std::vector<CatalogueEntry> m_entries;
};

} // namespace veltra::platform
