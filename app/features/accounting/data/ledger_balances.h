#pragma once

#include "features/accounting/domain/accounting_engine.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

// The balances of the general ledger per account and month, kept in the cloud next to the entries, so that
// the statements read about one document per account and month instead of every entry.
//
// "fin_account_balances" holds, per school:
// - one document per account code and month of the entry date ("<school>_<yyyy-MM>_<code>", the code
//   percent-encoded; month "none" for an entry without a date): "kind" "balance", "schoolId",
//   "accountCode", "month", "debitPaise" and "creditPaise" (integer sums of the lines of the entries that
//   are not void);
// - one document "<school>_entries": "kind" "entries", "schoolId", "entries" (the number of the school's
//   entry documents that the balances hold, void ones included) and "voided" (how many of them are held as
//   void, without their lines).
// An entry document that the balances hold carries "inBalances" true, and "inBalancesAsVoid" true once they
// hold it as void. Every posting writes its entry, the increments of its balances and of the count in one
// batch or transaction. The balances are used only while the counts equal the numbers of the school's entry
// documents and of its void ones; an entry written another way (a write queued offline and uploaded later,
// an older program) or voided later makes them differ until the balances catch up (addEntries) or are
// rebuilt.
namespace veltra::accounting {

struct LedgerBalanceRebuild
{
    int entries = 0;  // entry documents counted
    int balances = 0; // balance documents written
    int removed = 0;  // balance documents that no entry backs any more
    int marked = 0;   // entry documents newly marked as held
};

class LedgerBalances
{
public:
    static const QString kCollection;
    // The field of an entry document that says the balances hold it, and the one that says they hold it as
    // a void entry (without its lines).
    static const char *const kHeldField;
    static const char *const kHeldVoidField;

    // Whether the balances are behind an entry document: they do not hold it, or it is void and they still
    // hold its lines.
    static bool isBehind(const Json &entryDocument);

    static QString monthOf(const JournalEntry &entry);
    static QString balancePath(const QString &schoolId, const QString &month, const QString &code);
    static QString countPath(const QString &schoolId);

    // The merged writes (document path, fields with increments) that add the entries to the school's
    // balances and count.
    static std::vector<std::pair<QString, Json>> increments(const QString &schoolId,
                                                            const std::vector<const JournalEntry *> &entries);

    // The totals per account code when the balances hold every entry document of the school; none when they
    // do not or a read failed.
    static QCoro::Task<std::optional<LedgerTotals>> read(std::shared_ptr<platform::DocumentStore> documents,
                                                         QString schoolId);

    // Brings the balances up to the entries of the school with these ids that they are behind (isBehind), in
    // transactions of a hundred entries (an entry brought up meanwhile by another program is not counted
    // twice). Answers how many were brought up, or the failure of a transaction.
    static QCoro::Task<Result<int>> addEntries(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                                               std::vector<QString> entryIds);

    // Recomputes every balance and the count of the school from all of its entry documents, removes balances
    // that no entry backs, and marks every entry as held. Meant for maintenance, while nobody posts to the
    // school: the writes go in batches, not in one transaction.
    static QCoro::Task<Result<LedgerBalanceRebuild>> rebuild(std::shared_ptr<platform::DocumentStore> documents,
                                                             QString schoolId);
};

} // namespace veltra::accounting
