#pragma once

#include "features/accounting/domain/accounting_engine.h"
#include "features/accounting/domain/accounting_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::enterprise {
class AuditLogger;
}

// The general ledger over the cloud document database ("fin_accounts", "fin_journal_entries" and the key
// documents "fin_journal_sources" that keep one entry per source), mirrored into the local store.
//
// Users: with an actor resolver, reads need accountingView and writes accountingManage, in the actor's
// own school; without one (the posting service) nobody is checked. Audit entries are written only with
// both an audit logger and an actor.
//
// Writes the cloud refuses are kept dirty in the local store and queued; without a local store they are
// failures. Lists read every document of the school (paged by document id) and add the local rows that
// the cloud does not have yet. The statements read the balances per account and month (LedgerBalances)
// when they hold every entry of the school, else every entry.
namespace veltra::accounting {

class AccountingLocalCache;

struct AccountingRepositoryCollaborators
{
    std::shared_ptr<platform::DocumentStore> documents;
    std::shared_ptr<AccountingLocalCache> localCache;
    std::shared_ptr<enterprise::AuditLogger> auditLogger;
    AccountingActorResolver actor;
};

class AccountingRepositoryImpl : public AccountingRepository
{
public:
    explicit AccountingRepositoryImpl(AccountingRepositoryCollaborators collaborators);

    QCoro::Task<std::vector<Account>> listAccounts(QString schoolId) override;
    QCoro::Task<std::vector<JournalEntry>> listJournals(QString schoolId) override;
    QCoro::Task<Result<std::vector<Account>>> ensureDefaultChart(QString schoolId) override;
    QCoro::Task<Result<Account>> saveAccount(Account account) override;
    QCoro::Task<Result<JournalEntry>> postJournal(QString schoolId, QDateTime date, QString narration,
                                                  std::vector<JournalLine> lines,
                                                  QString sourceModule = QStringLiteral("manual"),
                                                  std::optional<QString> sourceId = std::nullopt) override;
    QCoro::Task<Result<std::vector<LedgerMovement>>> ledger(QString schoolId, QString accountCode) override;
    QCoro::Task<Result<std::vector<JournalEntry>>> cashBook(QString schoolId) override;
    QCoro::Task<Result<std::vector<JournalEntry>>> bankBook(QString schoolId) override;
    QCoro::Task<Result<std::vector<TrialBalanceRow>>> trialBalance(QString schoolId) override;
    QCoro::Task<Result<IncomeStatement>> incomeStatement(QString schoolId) override;
    QCoro::Task<Result<BalanceSheet>> balanceSheet(QString schoolId) override;
    QCoro::Task<Result<FinancialStatements>> financialStatements(QString schoolId) override;
    QCoro::Task<Result<JournalEntry>> postFeeCollection(QString schoolId, QString paymentId, Money amount,
                                                        QString mode, QString narration) override;
    // The mirror of the fee receipt's lines for `amount`, under the source "fees" / `refundId`.
    QCoro::Task<Result<JournalEntry>> postFeeRefund(QString schoolId, QString refundId, Money amount, QString mode,
                                                    QString narration);
    QCoro::Task<Result<JournalEntry>> postPayrollRun(QString schoolId, QString runId, int month, int year,
                                                     Money amount) override;
    QCoro::Task<Result<std::optional<JournalEntry>>> reversePayrollRun(QString schoolId, QString runId) override;
    QCoro::Task<Result<std::optional<JournalEntry>>> findSourceEntry(QString schoolId, QString sourceModule,
                                                                     QString sourceId) override;

    // The key document of a source: "fin_journal_sources/" + a digest of school, module and source id.
    static QString sourceKeyPath(const QString &schoolId, const QString &sourceModule, const QString &sourceId);
    // Waits for a posting of that source that is running in this process, if any.
    static QCoro::Task<> waitForSourcePosting(QString schoolId, QString sourceModule, QString sourceId);

private:
    struct Ledger;
    struct LedgerSums;
    struct JournalRead;

    std::optional<Failure> refused(const QString &schoolId, bool manage) const;
    // Whether the signed-in account writes the balances with its entries (the ledger's keepers, not a
    // module's poster).
    QCoro::Task<bool> keepsBalances() const;
    // The school's accounts (cloud, with local changes, else the local copy); a failure only when the cloud
    // cannot be read and there is no local copy.
    QCoro::Task<Result<std::vector<Account>>> readAccounts(QString schoolId);
    QCoro::Task<Result<Ledger>> readLedger(QString schoolId);
    // The accounts and the totals per account of every entry (the cloud's balances when they hold every
    // entry, else every entry read), with the local entries the cloud does not have yet.
    QCoro::Task<Result<LedgerSums>> readSums(QString schoolId);
    QCoro::Task<JournalRead> readJournals(QString schoolId);
    QCoro::Task<Result<std::vector<JournalEntry>>> book(QString schoolId, bool cash);
    // `chart`: the school's accounts as just read by the caller (ensureDefaultChart's answer); empty, they
    // are read here.
    QCoro::Task<Result<JournalEntry>> postChecked(QString schoolId, QDateTime date, QString narration,
                                                  std::vector<JournalLine> lines, QString sourceModule,
                                                  std::optional<QString> sourceId, std::vector<Account> chart = {});
    // A module's posting: the default chart made sure of once, and its answer checks the lines' accounts.
    QCoro::Task<Result<JournalEntry>> postWithChart(QString schoolId, QDateTime date, QString narration,
                                                    std::vector<JournalLine> lines, QString sourceModule,
                                                    QString sourceId);
    QCoro::Task<Result<JournalEntry>> postSourced(JournalEntry entry);
    QCoro::Task<Result<JournalEntry>> postFresh(JournalEntry entry);
    QCoro::Task<Result<JournalEntry>> keepRefused(JournalEntry entry, QString error);
    QCoro::Task<std::optional<JournalEntry>> localSourceEntry(QString schoolId, QString sourceModule,
                                                              QString sourceId);
    // An audit entry of the signed-in account (the logger stamps who and which school).
    QCoro::Task<> audit(QString action, QString details);

    AccountingRepositoryCollaborators m_c;
    AccountingEngine m_engine;
};

} // namespace veltra::accounting
