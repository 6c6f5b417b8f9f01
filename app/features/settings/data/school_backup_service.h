#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::auth {
struct AppUser;
}

namespace veltra::settings {

inline const QString kNotAuthenticated = QStringLiteral("Not authenticated");
inline const QString kBackupNotAllowed = QStringLiteral("permission-denied: backup and restore need administrator access");

// One document to restore, checked: its collection is one of the backup's, its id a single path segment
// (empty for a new id) and its data belongs to the restoring school.
struct RestoreEntry
{
    QString collection;
    QString id;
    Json data;
};

// What a restore leaves out, by reason, in the office's words ("2 records of another school").
struct RestoreSkips
{
    std::vector<std::pair<QString, qsizetype>> reasons;
    // `reason` in its two forms, "one|more" ("record of another school|records of another school").
    void add(const QString &reason, qsizetype count = 1);
    qsizetype total() const;
    // "1 entry under \"users\", which holds no school records, 2 records of another school"; empty when none.
    QString describe() const;
};

// A school as the office knows it: its name and code (the id only where neither is known).
struct SchoolNamed
{
    QString id;
    QString name;
    QString code;
    // The school's tenant, as the operator's record of the school holds it.
    QString tenantId;
    // "Green Valley (code GV01)", as the restore's confirmation names the school.
    QString describe() const;
};

// What a backup file holds for one school, read and checked before anything is written.
struct RestorePlan
{
    std::vector<RestoreEntry> entries;
    // Keys outside the backup's collections and documents of another school or of a malformed shape: how many
    // (the total of `skips`) and why.
    qsizetype skipped = 0;
    RestoreSkips skips;
    // The school the file is the backup of, and the school it is restored into.
    SchoolNamed from;
    SchoolNamed into;
    // The file's school and this one are named alike (the school was made again, on a new back end say).
    bool sameNamed() const { return from.name == into.name && from.code == into.code; }
    // The file is another school's backup (a school on a lost back end, say): its records are restored as the
    // restoring school's, the school id replaced where a record names the school (its school fields, ids made
    // from the school id and the references to them, storage paths), never in other text; the tenant is the
    // restoring school's. A record this school already holds (its profile, settings, a receipt of the same
    // number) is never merged over: the school keeps its own, and the file's receipts are numbered again.
    bool otherSchool = false;
    // Set once the office confirmed restoring another school's backup into its own; restore() refuses such a
    // plan until then.
    bool otherSchoolConfirmed = false;
    // The backup collections the file holds: a file of an older version lacks some, and a figure counted from
    // a collection the file lacks is not counted again (the school's record keeps its value, a record the
    // restore brings back the file's).
    QStringList held;
};

struct RestoreOutcome
{
    qsizetype restored = 0;
    qsizetype skipped = 0;
    RestoreSkips skips;
    // Receipts and refund notes of another school's file numbered again after this school's own of that day.
    qsizetype renumbered = 0;
    // The backup of the school written just before the restore.
    QString preRestoreBackup;
    // Records whose derived figures the restore recomputed (ledgers, payments, books, members' open loans).
    qsizetype recomputed = 0;
    // Online payments the school still holds, left as the gateway's answers left them.
    qsizetype keptPayments = 0;
};

// How many documents of each collection, in catalogue order (empty collections included).
using CollectionCounts = std::vector<std::pair<QString, qsizetype>>;

// A backup written: its file and what it holds.
struct BackupFile
{
    QString path;
    CollectionCounts counts;
};

// What a backup leaves out, as the backup screen names it.
inline const QString kBackupLeftOut = QStringLiteral(
    "Not in the backup: files kept in storage (photos, uploaded documents, attachments and evidence), sign-in "
    "accounts, private messages, notifications and assistant conversations. Figures computed from other records "
    "(fees paid and pending, copies on the shelf, loans per member, ledger balances) are counted again after a "
    "restore.");

// The school's JSON backup: every collection the record catalogue marks as a school's backup, one `id`/`data`
// object per document; store time stamps are written as {"__timestamp": "<ISO UTC>"} and read back as time
// stamps. Collections under the school's document ("schools/*/inventory_items") are keyed by their pattern;
// sections, which carry no school, are the sections of the school's classes.
class SchoolBackupService
{
public:
    static constexpr int kRestoreBatchSize = 400;
    static const QStringList &collections();
    // "60 sections, 4 students, ..." for the collections the office knows by name, with the total of records.
    static QString summary(const CollectionCounts &counts);
    // The counts of a restore plan, in catalogue order.
    static CollectionCounts countsOf(const RestorePlan &plan);

    using Status = std::function<void(const QString &)>;

    SchoolBackupService(std::shared_ptr<platform::DocumentStore> documents, QString folder,
                        std::function<qint64()> nowMillis);

    // Needs administrator access (`settingsManage`) and a school. Writes "school_backup_<ms>.json" into the
    // folder atomically, private to the user, and answers its path and counts.
    QCoro::Task<Result<BackupFile>> backup(std::optional<auth::AppUser> user, Status status);

    // Reads and checks a backup file for the user's school; touches nothing.
    QCoro::Task<Result<RestorePlan>> planRestore(std::optional<auth::AppUser> user, QByteArray bytes);

    // Backs the school up first (its path in the outcome), then writes the plan collection by collection in
    // batches of at most kRestoreBatchSize, merging into existing documents. A document whose stored version
    // belongs to another school (or cannot be read) is skipped. Fields the catalogue marks as derived are not
    // restored: after the writes they are recomputed from the school's records as they are then (a ledger's
    // paid from its payments less their refunds, its discount from its concessions, its fine from its late
    // fees, and its pending and status from those; a payment's refunds from its refund records, a book's copies
    // on the shelf from its quantity less the open loans, each member's open loans). A figure counted from a
    // collection the file lacks keeps the school's value, or the file's for a record the school no longer
    // holds; a receipt is cancelled exactly when its payment went back whole. The figures are written only
    // onto the records as they were read (a payment collected meanwhile is counted again, never lost). An
    // online payment the school still holds is not written (its state is the gateway's), and a receipt
    // counter never goes back (raised in a store transaction, so a receipt numbered meanwhile keeps its
    // number). Every document written is stamped with the restore's time, so that every desktop downloads it
    // at its next run, deleted there or not.
    // A failure says how many records were written before it and where the pre-restore backup is.
    QCoro::Task<Result<RestoreOutcome>> restore(std::optional<auth::AppUser> user, RestorePlan plan, Status status);

    // The backup document's JSON form and back; pure, usable off the UI thread.
    static Json encodeValue(const Json &stored);
    // Nothing when the value holds a field transform, which a backup never carries.
    static std::optional<Json> decodeValue(const Json &backedUp);
    // The file's text; throws the encoder's error.
    static QByteArray encodeFile(const Json &backup);
    // Checks a file's text for a school (throws std::runtime_error with the reason on a malformed file). The
    // file's school is the one its heading names (files of earlier versions: the school most of its records
    // name); another school's records are mapped into `schoolId`.
    static RestorePlan parseFile(const QByteArray &bytes, const QString &schoolId);
    // The key of the file's heading: a list of one object with the school's id, name and code.
    static constexpr const char *kHeadingKey = "backupOf";

private:
    // The backup file "school_backup_<ms><nameSuffix>.json".
    QCoro::Task<Result<BackupFile>> writeBackup(std::optional<auth::AppUser> user, Status status, QString nameSuffix);

    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_folder;
    std::function<qint64()> m_nowMillis;
};

} // namespace veltra::settings
