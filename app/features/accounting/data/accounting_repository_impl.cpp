/*
 * Reads a school's chart of accounts and journal entries, seeds and extends the chart, and works
 * out the books and statements. Public calls first check the school id and, through refused(), the
 * caller's right. Reading tries the cloud, merges in local changes, refreshes the local copy and
 * falls back to it when the cloud fails or answers with nothing. The cash book, bank book and
 * account ledger go through readLedger and the single entries; the statements go through readSums,
 * which prefers the stored balances. Writes go to the cloud first, and the outcome decides whether
 * the local row is stored as dirty.
 */
#include "features/accounting/data/accounting_repository_impl.h"

#include "core/enterprise/audit_logger.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/data/detail/accounting_repository_support.h"
#include "features/accounting/data/ledger_balances.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"

#include <QDebug>
#include <QSet>

#include <algorithm>

namespace veltra::accounting {

using namespace detail;

namespace {

// What tells one stored version of each document from another: its "updatedAt", else its "createdAt" (both
// written by the server), as text; empty when it has neither.
std::vector<QString> ledgerStamps(const std::vector<platform::DocumentSnapshot> &docs)
{
    // One stamp is pushed for each document, even an empty one, so stamps[i] belongs to docs[i].
    // Skipping a document without a time would shift every later stamp onto the wrong document.
    std::vector<QString> stamps;
    stamps.reserve(docs.size());
    for (const auto &doc : docs) {
        QString stamp;
        if (doc.data.is_object()) {
            // The order matters: "createdAt" counts only when "updatedAt" is absent or null. A
            // document with {"updatedAt": null, "createdAt": T} is stamped with T, and one with
            // both is stamped with its "updatedAt".
            for (const char *key : {"updatedAt", "createdAt"}) {
                const auto it = doc.data.find(key);
                if (it != doc.data.end() && !it->is_null()) {
                    // The value is dumped as JSON text because a time need not be stored as a
                    // plain string; the stamp serves for comparison, not for display.
                    stamp = QString::fromStdString(json::dumpText(*it));
                    break;
                }
            }
        }
        stamps.push_back(std::move(stamp));
    }
    return stamps;
}

// The body of every account write to the cloud, in seeding and in saveAccount alike. "updatedAt"
// is set after toMap(), so it replaces any time the account carried and comes from the server
// rather than from this machine's clock.
Json ledgerCloudAccount(const Account &account)
{
    Json body = account.toMap();
    body["updatedAt"] = platform::cloud::serverTimestamp();
    return body;
}

// One attempt of the seeding transaction: writes the standard accounts that do not exist yet.
QCoro::Task<platform::PlatformResult<void>> ledgerSeedTransaction(platform::Transaction &transaction,
                                                                  std::vector<Account> seeded,
                                                                  std::shared_ptr<int> created)
{
    *created = 0;
    // These pointers lead into `seeded`, which is taken by value and so lives in this coroutine's
    // frame across the awaits. Taking it by reference would tie them to the caller's vector.
    std::vector<const Account *> missing;
    for (const auto &account : seeded) {
        auto doc = co_await transaction.get(kAccountsCollection + QLatin1Char('/') + account.id);
        if (!doc) {
            // All reads are done before the first write, so a failed read leaves the attempt with
            // nothing set and a count of 0.
            co_return std::unexpected(doc.error());
        }
        if (!doc->exists) {
            missing.push_back(&account);
        }
    }
    for (const Account *account : missing) {
        transaction.set(kAccountsCollection + QLatin1Char('/') + account->id, ledgerCloudAccount(*account));
    }
    *created = int(missing.size());
    // Finding nothing to write is a success too; the caller recognises it by `created` being 0.
    co_return platform::PlatformResult<void> {};
}

} // namespace

// What the account ledger and the cash and bank books work on: the chart together with every
// single entry, since they show entries and not just sums.
struct AccountingRepositoryImpl::Ledger
{
    std::vector<Account> accounts;
    std::vector<JournalEntry> journals;
};

// What the statements work on: the chart and the sums per account. It carries no entries, so it
// can be filled from the stored balances without reading the journals.
struct AccountingRepositoryImpl::LedgerSums
{
    std::vector<Account> accounts;
    LedgerTotals totals;
};

// A listing of entries together with the ids that still have to be added to the balances.
// listJournals drops the ids; readSums acts on them.
struct AccountingRepositoryImpl::JournalRead
{
    std::vector<JournalEntry> journals;
    // Entries of the cloud that the balances are behind.
    std::vector<QString> unheld;
};

AccountingRepositoryImpl::AccountingRepositoryImpl(AccountingRepositoryCollaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// Answers nothing when the call may go on, and the failure to return otherwise. `manage` picks the
// one right that is checked: a read asks for canView alone and a write for canManage alone,
// neither standing in for the other.
std::optional<Failure> AccountingRepositoryImpl::refused(const QString &schoolId, bool manage) const
{
    if (!m_c.actor) {
        return std::nullopt;
    }
    const auto actor = m_c.actor();
    if (!actor) {
        return ServerFailure(QStringLiteral("permission-denied: nobody is signed in"));
    }
    // The actor's empty school is tested by itself, so an account without a school is refused even
    // if the requested school id is empty as well.
    if (actor->schoolId.isEmpty() || actor->schoolId != schoolId) {
        return ServerFailure(QStringLiteral("permission-denied: the ledger of school \"") + schoolId
                             + QStringLiteral("\" is not yours"));
    }
    if (!(manage ? actor->canManage : actor->canView)) {
        return ServerFailure(QStringLiteral("permission-denied: ")
                             + (manage ? QStringLiteral("accountingManage") : QStringLiteral("accountingView"))
                             + QStringLiteral(" is required"));
    }
    return std::nullopt;
}

// Callers run this after the ledger write has succeeded. A failure to log, returned or thrown, is
// therefore noted and swallowed here, so that a stored account is not reported to the user as
// failed.
QCoro::Task<> AccountingRepositoryImpl::audit(QString action, QString details)
{
    if (!m_c.auditLogger || !m_c.actor) {
        co_return;
    }
    const auto actor = m_c.actor();
    if (!actor) {
        co_return;
    }
    auto logger = m_c.auditLogger;
    try {
        auto written = co_await logger->log(action, QStringLiteral("accounting"), details);
        if (!written) {
            const QString unwritten = QStringLiteral("Ledger: audit entry not written: ") + written.error().toString();
            platform::noteWatchedFailure(unwritten);
            qWarning().noquote() << unwritten;
        }
    } catch (const std::exception &error) {
        const QString unwritten = QStringLiteral("Ledger: audit entry not written: ") + QString::fromUtf8(error.what());
        platform::noteWatchedFailure(unwritten);
        qWarning().noquote() << unwritten;
    }
}

// A refusal or a failed read becomes an empty list here, so callers cannot tell these from a
// school without accounts. Those that must report a refusal call refused() themselves first.
QCoro::Task<std::vector<Account>> AccountingRepositoryImpl::listAccounts(QString schoolId)
{
    if (schoolId.isEmpty()) {
        co_return std::vector<Account> {};
    }
    if (const auto refusal = refused(schoolId, false)) {
        qWarning().noquote() << refusal->message();
        co_return std::vector<Account> {};
    }
    auto accounts = co_await readAccounts(schoolId);
    co_return accounts ? *accounts : std::vector<Account> {};
}

QCoro::Task<Result<std::vector<Account>>> AccountingRepositoryImpl::readAccounts(QString schoolId)
{
    QString failure;
    // The shared pointer is copied so that this coroutine holds the cache itself while it is
    // suspended.
    auto cache = m_c.localCache;
    std::vector<LocalRecord<Account>> local;
    try {
        if (cache) {
            // Read before the mirroring below, because these rows serve twice: the dirty ones are
            // laid over the cloud's accounts, and all of them are the answer when the cloud gives
            // none.
            local = co_await cache->accountRecords(schoolId);
        }
        auto docs = co_await ledgerReadSchool(m_c.documents, kAccountsCollection, schoolId);
        if (!docs) {
            // Thrown so that a cloud error takes the same way out as an exception from the cache
            // or the parsing: log it, then use the local rows.
            throw std::runtime_error(docs.error().toString().toStdString());
        }
        auto accounts = ledgerParseDocs<Account>(*docs);
        if (cache) {
            co_await cache->mirrorAccounts(schoolId, accounts);
            // Local changes the cloud has not taken yet win over the cloud's copy.
            for (const auto &record : local) {
                if (!record.dirty) {
                    continue;
                }
                // Matched by id, not by code. If the cloud has X named "Cash" and the dirty row X
                // is named "Petty cash", the list shows "Petty cash"; a dirty row whose id the
                // cloud lacks is appended.
                const auto same = std::find_if(accounts.begin(), accounts.end(),
                                               [&record](const Account &a) { return a.id == record.record.id; });
                if (same != accounts.end()) {
                    *same = record.record;
                } else {
                    accounts.push_back(record.record);
                }
            }
        }
        // Codes compare as text, so "110" comes before "20". The local fallback sorts the same
        // way, which keeps the order of the list independent of its source.
        std::stable_sort(accounts.begin(), accounts.end(),
                         [](const Account &a, const Account &b) { return a.code < b.code; });
        // An empty cloud answer falls through to the local rows with `failure` still empty. If
        // there are none of those either, the result is an empty list and not an error.
        if (!accounts.empty()) {
            co_return accounts;
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
        qWarning().noquote() << QStringLiteral("Ledger: accounts of %1 from the local copy: %2").arg(schoolId, failure);
    }
    std::vector<Account> accounts;
    for (auto &record : local) {
        accounts.push_back(std::move(record.record));
    }
    if (accounts.empty() && !failure.isEmpty()) {
        co_return fail(ServerFailure(failure));
    }
    std::stable_sort(accounts.begin(), accounts.end(), [](const Account &a, const Account &b) { return a.code < b.code; });
    co_return accounts;
}

QCoro::Task<std::vector<JournalEntry>> AccountingRepositoryImpl::listJournals(QString schoolId)
{
    if (schoolId.isEmpty()) {
        co_return std::vector<JournalEntry> {};
    }
    if (const auto refusal = refused(schoolId, false)) {
        qWarning().noquote() << refusal->message();
        co_return std::vector<JournalEntry> {};
    }
    auto read = co_await readJournals(schoolId);
    co_return std::move(read.journals);
}

// Unlike readAccounts this has no failure to return: when neither the cloud nor the local copy can
// be read, the list is empty and the log tells why.
QCoro::Task<AccountingRepositoryImpl::JournalRead> AccountingRepositoryImpl::readJournals(QString schoolId)
{
    auto cache = m_c.localCache;
    // Declared outside the try so that the ids already gathered in `unheld` survive when a later
    // cache step throws and the entries come from the local copy.
    JournalRead read;
    try {
        auto docs = co_await ledgerReadSchool(m_c.documents, kJournalsCollection, schoolId);
        if (!docs) {
            throw std::runtime_error(docs.error().toString().toStdString());
        }
        auto journals = ledgerParseDocs<JournalEntry>(*docs);
        // Judged on the raw documents, whose fields show whether the balances are behind. The ids
        // go to LedgerBalances::addEntries by way of readSums.
        for (const auto &doc : *docs) {
            if (LedgerBalances::isBehind(doc.data)) {
                read.unheld.push_back(doc.id);
            }
        }
        if (cache) {
            // Local entries the cloud has not taken yet are listed too.
            const auto pending = co_await cache->dirtyJournals(schoolId);
            co_await cache->mirrorJournals(schoolId, journals, ledgerStamps(*docs));
            QSet<QString> ids;
            for (const auto &entry : journals) {
                ids.insert(entry.id);
            }
            // The reverse of the rule for accounts: when the cloud already has an entry of the
            // same id, its version stays and the pending one is left out, so no entry is listed
            // twice.
            for (const auto &entry : pending) {
                if (!ids.contains(entry.id)) {
                    journals.push_back(entry);
                }
            }
        }
        if (!journals.empty()) {
            sortJournalsNewestFirst(journals);
            read.journals = std::move(journals);
            co_return read;
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("Ledger: journals of %1 from the local copy: %2")
                                    .arg(schoolId, QString::fromUtf8(error.what()));
    }
    // The fallback stands after the handler and not inside it because C++ does not allow co_await
    // in a catch block. An empty cloud answer arrives here as well.
    std::vector<JournalEntry> journals;
    try {
        if (cache) {
            journals = co_await cache->listJournals(schoolId);
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("Ledger: local journals of %1 unreadable: %2")
                                    .arg(schoolId, QString::fromUtf8(error.what()));
    }
    sortJournalsNewestFirst(journals);
    read.journals = std::move(journals);
    co_return read;
}

QCoro::Task<Result<std::vector<Account>>> AccountingRepositoryImpl::ensureDefaultChart(QString schoolId)
{
    if (schoolId.isEmpty()) {
        co_return fail(ledgerSchoolRequired());
    }
    if (auto refusal = refused(schoolId, true)) {
        co_return fail(*refusal);
    }
    // An empty answer can also mean that the accounts could not be read. Going on is still
    // harmless to stored accounts, since the transaction below checks each one before writing it.
    auto existing = co_await listAccounts(schoolId);
    if (!existing.empty()) {
        co_return existing;
    }
    // The lambda captures nothing: `self` and `school` are parameters, which are kept in the
    // coroutine's own frame, while captures would live in the lambda object.
    co_return co_await guardedResult<std::vector<Account>>([](AccountingRepositoryImpl *self,
                                                              QString school) -> QCoro::Task<Result<std::vector<Account>>> {
        const auto seeded = StandardChartOfAccounts::seed(school);
        auto documents = self->m_c.documents;
        auto cache = self->m_c.localCache;
        // Only the accounts that do not exist are written, in one transaction: a chart that another program
        // seeds at the same time, or an account changed meanwhile, is never overwritten.
        auto created = std::make_shared<int>(0);
        // The handler may run more than once. It copies `seeded` for each attempt, and each
        // attempt resets the shared count, so afterwards `created` holds the number from the last
        // attempt alone.
        platform::TransactionHandler handler = [seeded, created](platform::Transaction &transaction) {
            return ledgerSeedTransaction(transaction, seeded, created);
        };
        auto committed = co_await documents->runTransaction(std::move(handler));
        if (!committed) {
            if (!cache) {
                co_return fail(ServerFailure(committed.error().toString()));
            }
            // The cloud did not take the chart, so every account is kept as dirty; readAccounts
            // then lays these rows over the cloud's until they are uploaded.
            for (const auto &account : seeded) {
                co_await cache->putAccount(account, true);
            }
            co_return seeded;
        }
        // The transaction found every standard account in place, for instance because another desk
        // seeded between the listing above and now. The stored accounts are read again, as their
        // fields may differ from the defaults.
        if (*created == 0) {
            co_return co_await self->listAccounts(school);
        }
        if (cache) {
            co_await cache->mirrorAccounts(school, seeded);
        }
        co_await self->audit(QStringLiteral("accounting.coa.seed"),
                             QStringLiteral("Seeded %1 accounts").arg(seeded.size()));
        co_return seeded;
    }(this, schoolId));
}

// Adds an account to the chart. An account that arrives with an id skips the search for its code,
// and the create-only write then decides whether that id is free.
QCoro::Task<Result<Account>> AccountingRepositoryImpl::saveAccount(Account account)
{
    if (account.schoolId.isEmpty()) {
        co_return fail(ledgerSchoolRequired());
    }
    if (auto refusal = refused(account.schoolId, true)) {
        co_return fail(*refusal);
    }
    const QString code = account.code.trimmed();
    const QString name = account.name.trimmed();
    if (code.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Code required")));
    }
    if (name.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Name required")));
    }
    if (account.id.isEmpty()) {
        // An early check against the codes in the list, local changes included. The list may be
        // empty after a failed read or outdated by the time of the write, so the precondition on
        // the write has the last word on the id.
        const auto chart = co_await listAccounts(account.schoolId);
        const bool taken = std::any_of(chart.begin(), chart.end(),
                                       [&code](const Account &a) { return a.code.trimmed() == code; });
        if (taken) {
            co_return fail(ServerFailure(QStringLiteral("Account code already exists")));
        }
        account.id = account.schoolId + QLatin1Char('_') + account.code;
    }
    account.code = code;
    account.name = name;
    co_return co_await guardedResult<Account>([](AccountingRepositoryImpl *self, Account stored) -> QCoro::Task<Result<Account>> {
        auto documents = self->m_c.documents;
        auto cache = self->m_c.localCache;
        // An account is made, never written over: one stored under the id (the same code saved on another desk,
        // or an account a journal posts to) keeps its fields.
        platform::WriteOperation create;
        create.kind = platform::WriteOperation::Kind::Set;
        create.path = kAccountsCollection + QLatin1Char('/') + stored.id;
        create.data = ledgerCloudAccount(stored);
        create.precondition = platform::WritePrecondition {false, {}, Json()};
        platform::WriteBatch batch;
        batch.write(std::move(create));
        auto written = co_await documents->commit(std::move(batch));
        if (!written) {
            // Tested before the local fallback on purpose. Keeping a duplicate as a dirty row
            // would make it win over the cloud's account in readAccounts, although the cloud has
            // settled that the id is taken.
            if (written.error().is("failed-precondition")) {
                co_return fail(ServerFailure(QStringLiteral("Account code already exists")));
            }
            if (!cache) {
                co_return fail(ServerFailure(written.error().toString()));
            }
            co_await cache->putAccount(stored, true);
            co_return stored;
        }
        if (cache) {
            co_await cache->putAccount(stored, false);
        }
        co_await self->audit(QStringLiteral("accounting.account.save"), stored.code + QLatin1Char(' ') + stored.name);
        co_return stored;
    }(this, account));
}

// Checks the right itself although both lists do so too, because they turn a refusal into an empty
// list and the caller would see an empty book instead of the reason.
QCoro::Task<Result<AccountingRepositoryImpl::Ledger>> AccountingRepositoryImpl::readLedger(QString schoolId)
{
    if (schoolId.isEmpty()) {
        co_return fail(ledgerSchoolRequired());
    }
    if (auto refusal = refused(schoolId, false)) {
        co_return fail(*refusal);
    }
    Ledger ledger;
    ledger.accounts = co_await listAccounts(schoolId);
    ledger.journals = co_await listJournals(schoolId);
    co_return ledger;
}

// The code must match exactly, without trimming. "Account not found" is also the answer when the
// chart came back empty.
QCoro::Task<Result<std::vector<LedgerMovement>>> AccountingRepositoryImpl::ledger(QString schoolId,
                                                                                  QString accountCode)
{
    auto read = co_await readLedger(schoolId);
    if (!read) {
        co_return fail(read.error());
    }
    const auto account = std::find_if(read->accounts.begin(), read->accounts.end(),
                                      [&accountCode](const Account &a) { return a.code == accountCode; });
    if (account == read->accounts.end()) {
        co_return fail(ServerFailure(QStringLiteral("Account not found")));
    }
    co_return m_engine.ledger(*account, read->journals);
}

QCoro::Task<Result<std::vector<JournalEntry>>> AccountingRepositoryImpl::book(QString schoolId, bool cash)
{
    auto read = co_await readLedger(schoolId);
    if (!read) {
        co_return fail(read.error());
    }
    // All flagged accounts count, not just the first: with bank accounts "1010" and "1020" both
    // flagged, the bank book takes entries that touch either.
    QSet<QString> codes;
    for (const auto &account : read->accounts) {
        if (cash ? account.isCash : account.isBank) {
            codes.insert(account.code);
        }
    }
    // A chart without any flagged account, or an empty one, still gets a book, under the fixed
    // code for cash or bank.
    if (codes.isEmpty()) {
        codes.insert(cash ? QStringLiteral("1000") : QStringLiteral("1010"));
    }
    co_return m_engine.bookEntries(codes, read->journals);
}

QCoro::Task<Result<std::vector<JournalEntry>>> AccountingRepositoryImpl::cashBook(QString schoolId)
{
    return book(std::move(schoolId), true);
}

QCoro::Task<Result<std::vector<JournalEntry>>> AccountingRepositoryImpl::bankBook(QString schoolId)
{
    return book(std::move(schoolId), false);
}

// Tries the short way first, stored balances plus pending local entries, and reads every entry
// when the balances are not available or a pending entry cannot be settled.
QCoro::Task<Result<AccountingRepositoryImpl::LedgerSums>> AccountingRepositoryImpl::readSums(QString schoolId)
{
    if (schoolId.isEmpty()) {
        co_return fail(ledgerSchoolRequired());
    }
    if (auto refusal = refused(schoolId, false)) {
        co_return fail(*refusal);
    }
    auto documents = m_c.documents;
    auto cache = m_c.localCache;
    LedgerSums sums;
    sums.accounts = co_await listAccounts(schoolId);
    if (auto totals = co_await LedgerBalances::read(documents, schoolId)) {
        bool complete = true;
        try {
            // Entries kept here while the cloud refused them count until the cloud has them.
            std::vector<JournalEntry> pending;
            if (cache) {
                pending = co_await cache->dirtyJournals(schoolId);
            }
            for (const auto &entry : pending) {
                // The cloud is asked about each pending entry because a dirty row may have arrived
                // there already and be part of the balances. With a stored debit of 500 and a
                // pending debit of 200 on the same account, the sum is 700 if the cloud lacks the
                // entry and stays 500 if it has it.
                auto stored = co_await documents->get(kJournalsCollection + QLatin1Char('/') + entry.id);
                if (!stored) {
                    complete = false;
                    break;
                }
                if (!stored->exists) {
                    m_engine.addTotals(*totals, entry);
                }
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("Ledger: local journals of %1 unreadable: %2")
                                        .arg(schoolId, QString::fromUtf8(error.what()));
            complete = false;
        }
        // `totals` may hold only some of the pending entries when the loop stopped early. It is
        // dropped in that case, and the sums start afresh from the entries.
        if (complete) {
            sums.totals = std::move(*totals);
            co_return sums;
        }
    }
    auto read = co_await readJournals(schoolId);
    sums.totals = m_engine.totals(read.journals);
    // A reading may write here, so the manage right is asked for although viewing was enough to
    // get this far. keepsBalances is awaited only when there is something to add and the right is
    // there.
    bool bringUp = !read.unheld.empty() && !refused(schoolId, true);
    if (bringUp) {
        bringUp = co_await keepsBalances();
    }
    if (bringUp) {
        // Entries that reached the cloud without their balances (uploaded from the write queue, or written
        // by an older program), or were voided since, are brought up now, a bounded number per reading.
        constexpr size_t kAddedPerRead = 1000;
        // With 2500 entries behind, this reading hands over 1000 and leaves the rest for later
        // ones. The sums returned now do not depend on it, as they were taken from the full list
        // above.
        if (read.unheld.size() > kAddedPerRead) {
            read.unheld.resize(kAddedPerRead);
        }
        auto added = co_await LedgerBalances::addEntries(documents, schoolId, std::move(read.unheld));
        if (!added) {
            // Only logged: the totals of this answer are already complete, and a later reading
            // that still finds the entries behind tries again.
            qWarning().noquote() << QStringLiteral("Ledger: balances of %1 not brought up to date: %2")
                                        .arg(schoolId, added.error().message());
        }
    }
    co_return sums;
}

// The rows need both parts of the sums: the totals are per account, and the chart supplies the
// accounts they belong to.
QCoro::Task<Result<std::vector<TrialBalanceRow>>> AccountingRepositoryImpl::trialBalance(QString schoolId)
{
    auto read = co_await readSums(schoolId);
    if (!read) {
        co_return fail(read.error());
    }
    co_return m_engine.trialBalance(read->accounts, read->totals);
}

// Takes no period: neither this call nor readSums has a date, so the statement covers all the
// school's entries.
QCoro::Task<Result<IncomeStatement>> AccountingRepositoryImpl::incomeStatement(QString schoolId)
{
    auto read = co_await readSums(schoolId);
    if (!read) {
        co_return fail(read.error());
    }
    co_return m_engine.incomeStatement(read->accounts, read->totals);
}

// Like the income statement it has no cut-off date; it shows the position after every entry that
// readSums counted.
QCoro::Task<Result<BalanceSheet>> AccountingRepositoryImpl::balanceSheet(QString schoolId)
{
    auto read = co_await readSums(schoolId);
    if (!read) {
        co_return fail(read.error());
    }
    co_return m_engine.balanceSheet(read->accounts, read->totals);
}

// One reading feeds all the statements, so they rest on the same totals. Asking for them one by
// one reads the sums each time, and an entry posted in between would show in one and not in
// another.
QCoro::Task<Result<FinancialStatements>> AccountingRepositoryImpl::financialStatements(QString schoolId)
{
    auto read = co_await readSums(schoolId);
    if (!read) {
        co_return fail(read.error());
    }
    co_return m_engine.statements(read->accounts, read->totals);
}

} // namespace veltra::accounting
