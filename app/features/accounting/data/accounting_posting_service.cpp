/*
 * Posts fee payments, refunds, payroll runs and library fines to the ledger on behalf of other
 * features, without letting a failed posting disturb them. Each call checks its input, builds a
 * repository from the collaborators and awaits the posting through one reporter that turns
 * failures and exceptions into debug output. Payroll also keeps a map of running postings, shared
 * through the service object, so that a reversal waits for a posting of the same run. That
 * ordering holds only between calls made on the same instance.
 */
#include "features/accounting/data/accounting_posting_service.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/data/accounting_repository_impl.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/authorized_services.h"

#include <QDebug>

namespace veltra::accounting {

namespace {

void postingPrint(const QString &line)
{
    qDebug().noquote() << line;
}

// Prints the outcome of one posting: a failure with the "skipped" prefix, an exception with "error".
// Answers whether the posting went through.
template<typename T>
QCoro::Task<bool> postingReport(QCoro::Task<Result<T>> posting, QString skipped, QString error)
{
    // An exception thrown inside the posting coroutine surfaces at the co_await, so it is caught
    // here and callers get false instead.
    try {
        auto outcome = co_await std::move(posting);
        if (!outcome) {
            postingPrint(skipped + outcome.error().message());
            co_return false;
        }
        co_return true;
    } catch (const std::exception &exception) {
        postingPrint(error + QString::fromUtf8(exception.what()));
    } catch (...) {
        postingPrint(error + QStringLiteral("unknown error"));
    }
    co_return false;
}

// Answers true even when the posting failed: the value means that the attempt has ended, and the
// outcome is only printed. The parameters are taken by value, so the coroutine owns its repository
// and texts while suspended.
QCoro::Task<bool> postingPayrollAttempt(std::shared_ptr<AccountingRepositoryImpl> repo, QString schoolId,
                                        QString runId, int month, int year, Money netTotal)
{
    co_await postingReport(repo->postPayrollRun(schoolId, runId, month, year, netTotal),
                           QStringLiteral("GL payroll post skipped: "), QStringLiteral("GL payroll post error: "));
    co_return true;
}

} // namespace

AccountingPostingService::AccountingPostingService(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

AccountingPostingService &AccountingPostingService::instance()
{
    // The collaborators are functions, not objects, so they are asked anew for every repository. A
    // service first used before the offline bootstrap is ready works without a cache and picks one
    // up on a later call.
    static AccountingPostingService service(Collaborators {
        [] { return platform::AuthorizedDocumentStore::defaultApp(); },
        []() -> std::shared_ptr<AccountingLocalCache> {
            auto &bootstrap = hybrid::HybridOfflineBootstrap::instance();
            if (!bootstrap.isInitialized()) {
                return nullptr;
            }
            return std::make_shared<AccountingLocalCache>(bootstrap.localDb(), bootstrap.syncQueue());
        },
    });
    return service;
}

std::shared_ptr<AccountingRepositoryImpl> AccountingPostingService::repository() const
{
    AccountingRepositoryCollaborators collaborators;
    collaborators.documents = m_c.documents();
    // Both the function and its result may be null; either way the repository is made without a
    // cache.
    collaborators.localCache = m_c.localCache ? m_c.localCache() : nullptr;
    return std::make_shared<AccountingRepositoryImpl>(std::move(collaborators));
}

// False covers rejected input as well as a failed posting. An amount of zero is rejected before a
// repository is made.
QCoro::Task<bool> AccountingPostingService::postFeePayment(QString schoolId, QString paymentId, Money amount,
                                                           QString paymentMode, QString narration)
{
    if (schoolId.isEmpty() || !amount.isPositive() || paymentId.isEmpty()) {
        co_return false;
    }
    auto repo = repository();
    co_return co_await postingReport(repo->postFeeCollection(schoolId, paymentId, amount, paymentMode, narration),
                           QStringLiteral("GL fee post skipped: "), QStringLiteral("GL fee post error: "));
}

// The refund is passed with a positive amount and under its own id, not that of the payment it
// returns.
QCoro::Task<bool> AccountingPostingService::reverseFeePayment(QString schoolId, QString refundId, Money amount,
                                                              QString paymentMode, QString narration)
{
    if (schoolId.isEmpty() || !amount.isPositive() || refundId.isEmpty()) {
        co_return false;
    }
    auto repo = repository();
    co_return co_await postingReport(repo->postFeeRefund(schoolId, refundId, amount, paymentMode, narration),
                           QStringLiteral("GL fee refund skipped: "), QStringLiteral("GL fee refund error: "));
}

QCoro::Task<> AccountingPostingService::postPayroll(QString schoolId, QString runId, int month, int year,
                                                    Money netTotal)
{
    if (schoolId.isEmpty() || !netTotal.isPositive() || runId.isEmpty()) {
        co_return;
    }
    auto repo = repository();
    // Kept in flight until the posting attempt has ended, so that a reversal of the run waits for it.
    const QString key = schoolId + QChar(0x1f) + runId;
    auto &slot = m_payrollFlights[key];
    if (!slot) {
        slot = std::make_shared<SingleFlight<bool>>();
    }
    // A copy, because slot refers into the map and another call may erase that entry while this
    // one is suspended.
    auto flight = slot;
    const auto attempt = [repo, schoolId, runId, month, year, netTotal]() {
        return postingPayrollAttempt(repo, schoolId, runId, month, year, netTotal);
    };
    co_await flight->run(attempt);
    // Looked up again after the wait: a second caller of the same run may already have erased the
    // entry, or a new posting may be running under the key, which must stay findable for a
    // reversal.
    if (const auto it = m_payrollFlights.find(key); it != m_payrollFlights.end() && !it->second->isRunning()) {
        m_payrollFlights.erase(it);
    }
}

QCoro::Task<> AccountingPostingService::postLibraryFine(QString schoolId, QString sourceId, Money amount,
                                                        QString narration)
{
    if (schoolId.isEmpty() || !amount.isPositive() || sourceId.isEmpty()) {
        co_return;
    }
    auto repo = repository();
    co_await postingReport(
        [](std::shared_ptr<AccountingRepositoryImpl> repo, QString school, QString source, Money fine,
           QString text) -> QCoro::Task<Result<JournalEntry>> {
            // Awaited before the entry is posted, so the default accounts are set up first. The
            // lambda captures nothing and takes its values as parameters, which a coroutine copies
            // into its own frame.
            co_await repo->ensureDefaultChart(school);
            const AccountingEngine engine;
            auto lines = engine.simpleIncomeLines(fine, text, false);
            // The entry is dated at the time of posting and carries "library" and the source id as
            // its origin.
            co_return co_await repo->postJournal(school, Clock::instance().now(), text, std::move(lines),
                                                 QStringLiteral("library"), source);
        }(repo, schoolId, sourceId, amount, narration),
        QStringLiteral("GL library fine skipped: "), QStringLiteral("GL library fine error: "));
}

QCoro::Task<> AccountingPostingService::reversePayroll(QString schoolId, QString runId)
{
    if (schoolId.isEmpty() || runId.isEmpty()) {
        co_return;
    }
    // Must be built exactly as in postPayroll. The separator keeps ids apart: school "a1" with run
    // "2" and school "a" with run "12" would otherwise both give "a12".
    const QString key = schoolId + QChar(0x1f) + runId;
    if (const auto it = m_payrollFlights.find(key); it != m_payrollFlights.end() && it->second->isRunning()) {
        // Holds the flight through the wait, since postPayroll removes it from the map once it has
        // ended.
        auto flight = it->second;
        // Running, so this joins the posting and never starts anything.
        co_await flight->run([]() -> QCoro::Task<bool> { co_return false; });
    }
    // Reached whether the awaited posting succeeded or not, as its result is not looked at.
    auto repo = repository();
    co_await postingReport(repo->reversePayrollRun(schoolId, runId), QStringLiteral("GL payroll reversal skipped: "),
                           QStringLiteral("GL payroll reversal error: "));
}

} // namespace veltra::accounting
