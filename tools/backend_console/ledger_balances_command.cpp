/*
 * Runs one school's ledger rebuild to its end and turns the outcome into console text and an exit
 * code.
 */
#include "ledger_balances_command.h"

#include "features/accounting/data/ledger_balances.h"
#include "veltra/platform/document_store.h"

#include <qcoro/qcorotask.h>

namespace veltra::tools {

int rebuildLedgerBalances(std::shared_ptr<platform::DocumentStore> documents, const QString &schoolId, QTextStream &out,
                          QTextStream &err)
{
    // An ID of spaces only counts as missing, and no rebuild is started.
    if (schoolId.trimmed().isEmpty()) {
        err << "rebuild-ledger-balances needs --school-id\n";
        return 2;
    }
    // Blocks until the coroutine ends; if it suspends, waitFor spins a Qt event loop, so the
    // application object must exist.
    const auto rebuilt = QCoro::waitFor(accounting::LedgerBalances::rebuild(documents, schoolId.trimmed()));
    if (!rebuilt) {
        err << rebuilt.error().message() << '\n';
        return 1;
    }
    out << QStringLiteral("Ledger balances of %1: %2 entries, %3 balances written, %4 removed, %5 entries marked\n")
               .arg(schoolId.trimmed())
               .arg(rebuilt->entries)
               .arg(rebuilt->balances)
               .arg(rebuilt->removed)
               .arg(rebuilt->marked);
    return 0;
}

} // namespace veltra::tools
