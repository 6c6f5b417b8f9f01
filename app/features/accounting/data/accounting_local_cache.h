#pragma once

#include "features/accounting/domain/accounting_records.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace veltra::database {
class LocalDatabase;
}
namespace veltra::sync {
class SyncQueueStore;
}

// The local copy of the ledger: one finAccount row per account and one finJournal row per entry, keyed by
// the record id, with the map form as payload. A dirty row is a write the cloud has not taken yet; it is
// queued ("fin_account" at priority 5, "fin_journal" at priority 3) when a queue exists. A journal row
// mirrored from the cloud keeps the cloud's stamp of the entry in "cloudStamp".
namespace veltra::accounting {

template<typename T> struct LocalRecord
{
    T record;
    bool dirty = false;
};

class AccountingLocalCache
{
public:
    AccountingLocalCache(std::shared_ptr<database::LocalDatabase> db, std::shared_ptr<sync::SyncQueueStore> queue);

    QCoro::Task<> putAccount(Account account, bool dirty = false);
    QCoro::Task<> putJournal(JournalEntry entry, bool dirty = false);
    // Mirrors of what the cloud gave, in one write each; rows that are dirty here are left alone.
    QCoro::Task<> mirrorAccounts(QString schoolId, std::vector<Account> accounts);
    // `stamps` (one per entry, or none) tell the cloud's versions apart (its "updatedAt" or "createdAt"): a
    // clean row that holds the same stamp is left alone without comparing the entry; an entry without a
    // stamp is compared whole.
    QCoro::Task<> mirrorJournals(QString schoolId, std::vector<JournalEntry> entries,
                                 std::vector<QString> stamps = {});

    QCoro::Task<std::vector<Account>> listAccounts(QString schoolId);
    QCoro::Task<std::vector<JournalEntry>> listJournals(QString schoolId);
    QCoro::Task<std::vector<LocalRecord<Account>>> accountRecords(QString schoolId);
    QCoro::Task<std::vector<LocalRecord<JournalEntry>>> journalRecords(QString schoolId);
    // The school's entry of the source (its module and id), newest first when several claim it; found
    // through an index of the journal rows by source, without reading the others.
    QCoro::Task<std::optional<JournalEntry>> journalBySource(QString schoolId, QString sourceModule, QString sourceId);
    // The entries the cloud has not taken yet.
    QCoro::Task<std::vector<JournalEntry>> dirtyJournals(QString schoolId);

    bool hasQueue() const { return bool(m_queue); }

private:
    std::shared_ptr<database::LocalDatabase> m_db;
    std::shared_ptr<sync::SyncQueueStore> m_queue;
};

} // namespace veltra::accounting
