#pragma once

#include <QString>
#include <QTextStream>

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::tools {

// rebuild-ledger-balances --school-id ID: recomputes the school's ledger balances per account and month
// from all of its journal entries, as a maintenance step while nobody posts to that school. Prints what it
// wrote; answers 0 done, 1 failed, 2 wrong usage.
int rebuildLedgerBalances(std::shared_ptr<platform::DocumentStore> documents, const QString &schoolId, QTextStream &out,
                          QTextStream &err);

} // namespace veltra::tools
