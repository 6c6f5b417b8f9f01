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

// What a backup file holds for one school, read and checked before anything is written.
struct RestorePlan
{
    std::vector<RestoreEntry> entries;
    // Keys outside the backup's collections and documents of another school or of a malformed shape.
    qsizetype skipped = 0;
};

struct RestoreOutcome
{
    qsizetype restored = 0;
    qsizetype skipped = 0;
    // The backup of the school written just before the restore.
    QString preRestoreBackup;
    // Records whose derived figures the restore recomputed (ledgers, payments, books, members' open loans).
    qsizetype recomputed = 0;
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
    // paid, pending and status from its payments less their refunds, a payment's refunded amount from its
    // refunds, a book's copies on the shelf from its quantity less the open loans, each member's open loans).
    // A failure says how many records were written before it and where the pre-restore backup is.
    QCoro::Task<Result<RestoreOutcome>> restore(std::optional<auth::AppUser> user, RestorePlan plan, Status status);

    // The backup document's JSON form and back; pure, usable off the UI thread.
    static Json encodeValue(const Json &stored);
    // Nothing when the value holds a field transform, which a backup never carries.
    static std::optional<Json> decodeValue(const Json &backedUp);
    // The file's text; throws the encoder's error.
    static QByteArray encodeFile(const Json &backup);
    // Checks a file's text for a school (throws std::runtime_error with the reason on a malformed file).
    static RestorePlan parseFile(const QByteArray &bytes, const QString &schoolId);

private:
    // The backup file "school_backup_<ms><nameSuffix>.json".
    QCoro::Task<Result<BackupFile>> writeBackup(std::optional<auth::AppUser> user, Status status, QString nameSuffix);

    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_folder;
    std::function<qint64()> m_nowMillis;
};

} // namespace veltra::settings
