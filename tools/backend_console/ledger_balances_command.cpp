#include "ledger_balances_command.h"

#include "features/accounting/data/ledger_balances.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <qcoro/qcorotask.h>

namespace veltra::tools {

int rebuildLedgerBalances(const QString &database, const QString &schoolId, QTextStream &out, QTextStream &err)
{
    if (schoolId.trimmed().isEmpty()) {
        err << "rebuild-ledger-balances needs --school-id\n";
        return 2;
    }
    auto backend = platform::EmbeddedBackend::open(database);
    if (!backend) {
        err << backend.error().toString() << '\n';
        return 1;
    }
    auto documents = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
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
