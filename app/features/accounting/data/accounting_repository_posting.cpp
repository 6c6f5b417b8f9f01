// The ledger's postings: journal entries, postings keyed by their source (one entry per fee payment or
// payroll run), their reversal, and the fee and payroll postings.
#include "features/accounting/data/accounting_repository_impl.h"

#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/data/detail/accounting_repository_support.h"
#include "features/accounting/data/ledger_balances.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/cloud_values.h"

#include <QCryptographicHash>
#include <QSet>

#include <map>

namespace veltra::accounting {

using namespace detail;

namespace {

// `withBalances`: the entry is written with its balances, in the same batch or transaction. Without them it
// is not marked held, and the ledger's keepers bring the balances up when they next read them.
Json ledgerCloudJournal(const JournalEntry &entry, bool withBalances)
{
    Json body = entry.toMap();
    // toMap supplies the general form of the fields; the date is then overwritten with the cloud's
    // own timestamp value. An entry without a date keeps whatever toMap wrote for it.
    if (entry.date) {
        body["date"] = platform::cloud::timestampValue(Timestamp::fromDateTime(*entry.date));
    }
    // The server's time replaces the createdAt that postChecked took from the local clock, so the
    // stored document and the entry returned to the caller can differ slightly in this field.
    body["createdAt"] = platform::cloud::serverTimestamp();
    if (withBalances) {
        // The mark tells LedgerBalances that the entry's lines are already in the sums. It may be
        // set only when ledgerAddBalanceWrites runs in the same write with the same flag;
        // otherwise the entry would be taken as counted while its amounts are missing.
        body[LedgerBalances::kHeldField] = true;
    }
    return body;
}

// The entry's balance increments, merged into the balance documents; none for a poster.
template<typename Writes> void ledgerAddBalanceWrites(Writes &writes, const JournalEntry &entry, bool withBalances)
{
    if (!withBalances) {
        return;
    }
    // The increments go out as merges because the balance documents are shared by many entries: a
    // plain set would replace the document instead of adding to the sums already there.
    platform::SetOptions merge;
    merge.merge = true;
    for (auto &[path, fields] : LedgerBalances::increments(entry.schoolId, {&entry})) {
        writes.set(path, std::move(fields), merge);
    }
}

// Decides between the two ways of posting: an entry with a source is stored at most once per
// source, one without is stored on each call. The module "manual" counts as unsourced even with an
// id, and so does a missing or empty id.
bool ledgerIsSourced(const QString &sourceModule, const std::optional<QString> &sourceId)
{
    return sourceId && !sourceId->isEmpty() && sourceModule != QLatin1String("manual");
}

// The entries of one source ("schoolId", "sourceModule" and "sourceId" equal), at most one.
platform::Query ledgerSourceQuery(const QString &schoolId, const QString &sourceModule, const QString &sourceId)
{
    return platform::Query(kJournalsCollection)
        .whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()))
        .whereEqualTo(QStringLiteral("sourceModule"), Json(sourceModule.toStdString()))
        .whereEqualTo(QStringLiteral("sourceId"), Json(sourceId.toStdString()))
        .limit(1);
}

// The separator keeps neighbouring parts from running together: without it, module "ab" with
// source "c" and module "a" with source "bc" would share a key. sourceKeyPath hashes this same
// string, so a change to its format also moves the path of each key document, and those already
// stored would no longer be found.
QString ledgerFlightKey(const QString &schoolId, const QString &sourceModule, const QString &sourceId)
{
    return schoolId + QChar(0x1f) + sourceModule + QChar(0x1f) + sourceId;
}

// Postings of one source on this thread run one at a time: a second one shares the running one's outcome.
// Per thread, since the shared server posts from several worker threads (across threads and processes the
// source's key document keeps one entry).
std::map<QString, std::shared_ptr<SingleFlight<Result<JournalEntry>>>> &ledgerFlights()
{
    thread_local std::map<QString, std::shared_ptr<SingleFlight<Result<JournalEntry>>>> flights;
    return flights;
}

// Called by each poster once its flight has ended, so the map does not grow with every source
// posted. With several waiters the first one erases the slot and the others find nothing. The
// isRunning check protects a new flight that another caller may have started under the same key in
// the meantime.
void ledgerDropIdleFlight(const QString &key)
{
    auto &flights = ledgerFlights();
    const auto it = flights.find(key);
    if (it != flights.end() && !it->second->isRunning()) {
        flights.erase(it);
    }
}

// One attempt of the transaction that stores an entry with its source's key document, or finds the entry
// the key document names.
QCoro::Task<platform::PlatformResult<void>> ledgerKeyTransaction(platform::Transaction &transaction,
                                                                 std::shared_ptr<std::optional<JournalEntry>> found,
                                                                 QString keyPath, QString entryPath, Json key, Json body,
                                                                 JournalEntry entry, bool withBalances)
{
    // The handler can be run again for a new attempt, so an entry found by an earlier attempt must
    // not leak into this one; postSourced would otherwise return it although this attempt stored a
    // new entry.
    found->reset();
    auto keyDoc = co_await transaction.get(keyPath);
    if (!keyDoc) {
        co_return std::unexpected(keyDoc.error());
    }
    // An existing key wins only if it leads to an entry that can be read. With an empty entryId, a
    // missing entry document or one that does not parse, control falls through to the writes below
    // and the key is pointed at the new entry.
    if (keyDoc->exists) {
        const QString storedId = QString::fromStdString(keyDoc->data.value("entryId", std::string()));
        if (!storedId.isEmpty()) {
            auto stored = co_await transaction.get(kJournalsCollection + QLatin1Char('/') + storedId);
            if (!stored) {
                co_return std::unexpected(stored.error());
            }
            if (stored->exists) {
                auto parsed = ledgerParseDocs<JournalEntry>({*stored});
                if (!parsed.empty()) {
                    *found = std::move(parsed.front());
                    // Ending without any write still counts as a successful transaction; the
                    // filled `found` is what tells postSourced that the source was already posted.
                    co_return platform::PlatformResult<void> {};
                }
            }
        }
    }
    // The key, the entry and its balance increments are written by one transaction, after all of
    // its reads. Two posters racing for one source both read the same key path, which is what lets
    // the transaction settle on one entry.
    transaction.set(keyPath, key);
    transaction.set(entryPath, body);
    ledgerAddBalanceWrites(transaction, entry, withBalances);
    co_return platform::PlatformResult<void> {};
}

} // namespace

// Gives each source one fixed document path, so any process that posts the source meets the same
// key document. The SHA-256 digest in hex is 64 characters from 0-9 and a-f, whatever the ids
// contain, so a slash or a very long source id cannot disturb the path.
QString AccountingRepositoryImpl::sourceKeyPath(const QString &schoolId, const QString &sourceModule,
                                                const QString &sourceId)
{
    const QByteArray digest = QCryptographicHash::hash(ledgerFlightKey(schoolId, sourceModule, sourceId).toUtf8(),
                                                       QCryptographicHash::Sha256);
    return kSourcesCollection + QLatin1Char('/') + QString::fromLatin1(digest.toHex());
}

// Lets a caller that is about to look up a source wait for a posting still under way on this
// thread; reversePayrollRun needs this, or it could miss an entry that is about to be stored. The
// posting's outcome is dropped, and the caller must look the entry up afterwards.
QCoro::Task<> AccountingRepositoryImpl::waitForSourcePosting(QString schoolId, QString sourceModule, QString sourceId)
{
    const QString key = ledgerFlightKey(schoolId, sourceModule, sourceId);
    const auto it = ledgerFlights().find(key);
    if (it == ledgerFlights().end() || !it->second->isRunning()) {
        co_return;
    }
    // The shared pointer is copied because the poster erases the map's slot when it finishes,
    // which can happen while this coroutine is still suspended on the flight.
    auto flight = it->second;
    // The flight is running, so this joins it and never starts the operation.
    co_await flight->run([]() -> QCoro::Task<Result<JournalEntry>> {
        co_return fail(ServerFailure(QStringLiteral("no posting in flight")));
    });
}

// Posts lines without a chart at hand, so postChecked reads the school's accounts itself. Callers
// that already hold the chart go through postWithChart.
QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postJournal(QString schoolId, QDateTime date,
                                                                        QString narration,
                                                                        std::vector<JournalLine> lines,
                                                                        QString sourceModule,
                                                                        std::optional<QString> sourceId)
{
    co_return co_await guardedResult<JournalEntry>(postChecked(std::move(schoolId), std::move(date), std::move(narration),
                                                               std::move(lines), std::move(sourceModule),
                                                               std::move(sourceId)));
}

// Checks and builds an entry, then hands it to postFresh or postSourced. The checks that need no
// reading of the accounts come first, and nothing is stored until all have passed. `chart` is
// optional: an empty one means it has not been read, not that the school has no accounts.
QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postChecked(QString schoolId, QDateTime date,
                                                                        QString narration,
                                                                        std::vector<JournalLine> lines,
                                                                        QString sourceModule,
                                                                        std::optional<QString> sourceId,
                                                                        std::vector<Account> chart)
{
    if (schoolId.isEmpty()) {
        co_return fail(ledgerSchoolRequired());
    }
    if (auto refusal = refused(schoolId, true)) {
        co_return fail(*refusal);
    }
    if (const auto message = m_engine.validateJournal(lines)) {
        co_return fail(ServerFailure(*message));
    }
    if (!date.isValid()) {
        co_return fail(ServerFailure(QStringLiteral("Invalid journal date")));
    }
    // The chart as read, or the reason it could not be read.
    Result<std::vector<Account>> read = std::move(chart);
    if (read->empty()) {
        read = co_await readAccounts(schoolId);
    }
    if (!read) {
        co_return fail(read.error());
    }
    QSet<QString> codes;
    for (const auto &account : *read) {
        codes.insert(account.code);
    }
    // One unknown code refuses the whole entry, since leaving out a single line would unbalance
    // the rest. The comparison is exact, including case.
    for (const auto &line : lines) {
        if (!codes.contains(line.accountCode)) {
            co_return fail(ServerFailure(QStringLiteral("Unknown account code ") + line.accountCode));
        }
    }

    JournalEntry entry;
    // The id is fixed here, before any write, so repeated attempts of the same transaction write
    // to the same entry path instead of creating a second document.
    entry.id = IdGenerator::instance().uuidV4();
    entry.schoolId = schoolId;
    // The number is built from the entry's date and the start of its id: a March 2024 entry whose
    // id begins with 1a2b3c becomes JV-202403-1A2B3C. It is not a running sequence, so gaps or
    // order between numbers mean nothing.
    entry.entryNo = QStringLiteral("JV-%1%2-%3")
                        .arg(date.date().year())
                        .arg(date.date().month(), 2, 10, QLatin1Char('0'))
                        .arg(entry.id.left(6).toUpper());
    entry.date = date;
    entry.narration = narration;
    entry.lines = std::move(lines);
    entry.sourceModule = sourceModule;
    entry.sourceId = sourceId;
    // Without an actor, createdBy is left as the new entry has it, and the posting still goes
    // ahead.
    if (m_c.actor) {
        if (const auto actor = m_c.actor()) {
            entry.createdBy = actor->uid;
        }
    }
    entry.createdAt = Clock::instance().now();

    // Unsourced entries skip the flight as well as the key document: two equal manual entries are
    // two separate postings.
    if (!ledgerIsSourced(sourceModule, sourceId)) {
        co_return co_await postFresh(std::move(entry));
    }
    const QString key = ledgerFlightKey(schoolId, sourceModule, *sourceId);
    // `slot` refers into the map and another coroutine can erase it during the wait below, so the
    // flight is copied into a local before the first suspension.
    auto &slot = ledgerFlights()[key];
    if (!slot) {
        slot = std::make_shared<SingleFlight<Result<JournalEntry>>>();
    }
    auto flight = slot;
    // Named first: a closure with captures inside a co_await expression is destroyed twice by GCC 12.
    const auto attempt = [this, entry]() { return postSourced(entry); };
    // If a flight for this source is already running, `attempt` is not used: the entry built above
    // is discarded and the caller receives the running posting's result, with that entry's id and
    // number.
    auto outcome = co_await flight->run(attempt);
    ledgerDropIdleFlight(key);
    co_return outcome;
}

// Tells whether the current user writes balances along with an entry. A false answer does not stop
// the posting; the entry is stored without the held mark and addEntries or rebuild picks it up
// later. An explicit actor decides alone; otherwise the signed-in subject is looked up.
QCoro::Task<bool> AccountingRepositoryImpl::keepsBalances() const
{
    // The HR manager, the librarian and the shared server's payment webhooks post their own module's
    // entries; the balances are the ledger's keepers' to write.
    if (m_c.actor) {
        if (const auto actor = m_c.actor()) {
            co_return actor->role != QLatin1String("hrManager") && actor->role != QLatin1String("librarian")
                && actor->role != QLatin1String(platform::AccessSubject::kPaymentWebhookRole);
        }
    }
    std::shared_ptr<platform::AccessControl> access;
    // The access control attached to the document store takes precedence over the shared one, so
    // the answer is about the same user whose writes that store checks.
    if (const auto checked = std::dynamic_pointer_cast<platform::AuthorizedDocumentStore>(m_c.documents)) {
        access = checked->access();
    }
    if (!access) {
        access = platform::AccessControl::shared();
    }
    if (!access) {
        co_return true;
    }
    const platform::AccessSubject subject = co_await access->subject();
    co_return !subject.signedIn() || subject.isOperator() || subject.hasAnyRole(QStringLiteral("admins accountant"));
}

// Answers from the local store alone. An empty result can mean that there is no local store, so
// postSourced still asks the cloud before it posts.
QCoro::Task<std::optional<JournalEntry>> AccountingRepositoryImpl::localSourceEntry(QString schoolId,
                                                                                    QString sourceModule,
                                                                                    QString sourceId)
{
    auto cache = m_c.localCache;
    if (!cache) {
        co_return std::nullopt;
    }
    co_return co_await cache->journalBySource(std::move(schoolId), std::move(sourceModule), std::move(sourceId));
}

// Stores the entry unless its source already has one, looking from the cheapest place to the
// decisive one: the local store, then a query over the journal, then the key document inside a
// transaction. Whichever entry is found first is returned instead of the new one, even if its
// amounts differ. It runs inside the source's flight, started by postChecked.
QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postSourced(JournalEntry entry)
{
    const QString schoolId = entry.schoolId;
    const QString module = entry.sourceModule;
    // Dereferenced without a check, because postChecked sends only entries that passed
    // ledgerIsSourced here.
    const QString source = *entry.sourceId;
    auto documents = m_c.documents;
    auto cache = m_c.localCache;

    if (auto local = co_await localSourceEntry(schoolId, module, source)) {
        co_return *local;
    }
    // An entry stored before key documents existed, or uploaded from a queue.
    auto earlier = co_await documents->runQuery(ledgerSourceQuery(schoolId, module, source));
    // A failed query is not an error at this point: the transaction below reads the key document
    // anyway, and its failure is handled by keepRefused.
    if (earlier && !earlier->docs.empty()) {
        auto parsed = ledgerParseDocs<JournalEntry>(earlier->docs);
        if (!parsed.empty()) {
            if (cache) {
                // The false says the copy is not dirty: it came from the cloud and does not have
                // to be uploaded again. keepRefused passes true for the opposite case.
                co_await cache->putJournal(parsed.front(), false);
            }
            co_return parsed.front();
        }
    }

    const QString keyPath = sourceKeyPath(schoolId, module, source);
    const QString entryPath = kJournalsCollection + QLatin1Char('/') + entry.id;
    Json key = Json::object();
    key["schoolId"] = schoolId.toStdString();
    key["sourceModule"] = module.toStdString();
    key["sourceId"] = source.toStdString();
    key["entryId"] = entry.id.toStdString();
    key["createdAt"] = platform::cloud::serverTimestamp();
    // Settled once before the transaction, because the body's held mark and the handler's
    // increments must follow the same answer in every attempt.
    const bool withBalances = co_await keepsBalances();
    const Json body = ledgerCloudJournal(entry, withBalances);
    auto found = std::make_shared<std::optional<JournalEntry>>();
    // The handler captures its data by value so it can run more than once without depending on
    // this coroutine's locals. Only `found` is shared, as the way for an attempt to hand an entry
    // back.
    platform::TransactionHandler handler = [found, keyPath, entryPath, key, body, entry,
                                            withBalances](platform::Transaction &transaction) {
        return ledgerKeyTransaction(transaction, found, keyPath, entryPath, key, body, entry, withBalances);
    };
    auto committed = co_await documents->runTransaction(std::move(handler));
    if (!committed) {
        co_return co_await keepRefused(std::move(entry), committed.error().toString());
    }
    // Another poster got there first. Its entry goes into the local store so that the next call
    // ends at the first lookup, and no audit record is made, since nothing was posted here.
    if (*found) {
        if (cache) {
            co_await cache->putJournal(**found, false);
        }
        co_return **found;
    }
    if (cache) {
        co_await cache->putJournal(entry, false);
    }
    co_await audit(QStringLiteral("accounting.journal.post"),
                   entry.entryNo + QLatin1Char(' ') + entry.totalDebit().text() + QLatin1Char(' ') + entry.sourceModule);
    co_return entry;
}

// Stores an unsourced entry with no search for an earlier one. The entry and its balance
// increments share one batch, so the held mark is not stored without the amounts it stands for.
// The local copy and the audit record follow only after the commit has succeeded.
QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postFresh(JournalEntry entry)
{
    auto documents = m_c.documents;
    auto cache = m_c.localCache;
    platform::WriteBatch batch;
    const bool withBalances = co_await keepsBalances();
    batch.set(kJournalsCollection + QLatin1Char('/') + entry.id, ledgerCloudJournal(entry, withBalances));
    ledgerAddBalanceWrites(batch, entry, withBalances);
    auto written = co_await documents->commit(std::move(batch));
    if (!written) {
        co_return co_await keepRefused(std::move(entry), written.error().toString());
    }
    if (cache) {
        co_await cache->putJournal(entry, false);
    }
    co_await audit(QStringLiteral("accounting.journal.post"),
                   entry.entryNo + QLatin1Char(' ') + entry.totalDebit().text() + QLatin1Char(' ') + entry.sourceModule);
    co_return entry;
}

// A write the cloud did not take: kept dirty in the local store and queued, or a failure without a local
// store (it is never reported as posted when it is kept nowhere).
QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::keepRefused(JournalEntry entry, QString error)
{
    auto cache = m_c.localCache;
    if (!cache) {
        co_return fail(ServerFailure(error));
    }
    // The entry goes back to the caller as a success, because the local store now holds it for
    // upload. This path writes no audit record.
    co_await cache->putJournal(entry, true);
    co_return entry;
}

// Looks a source up without posting anything. The order is the reverse of postSourced: the key
// document and the query come first and the local store last, so a cloud copy is preferred to a
// local one, which may lack a later change such as a void. Failed cloud reads fall through to the
// next place; only a missing school or a refusal makes the result a failure.
QCoro::Task<Result<std::optional<JournalEntry>>> AccountingRepositoryImpl::findSourceEntry(QString schoolId,
                                                                                           QString sourceModule,
                                                                                           QString sourceId)
{
    if (schoolId.isEmpty()) {
        co_return fail(ledgerSchoolRequired());
    }
    if (auto refusal = refused(schoolId, false)) {
        co_return fail(*refusal);
    }
    auto documents = m_c.documents;
    auto keyDoc = co_await documents->get(sourceKeyPath(schoolId, sourceModule, sourceId));
    if (keyDoc && keyDoc->exists) {
        const QString storedId = QString::fromStdString(keyDoc->data.value("entryId", std::string()));
        auto stored = co_await documents->get(kJournalsCollection + QLatin1Char('/') + storedId);
        if (stored && stored->exists) {
            auto parsed = ledgerParseDocs<JournalEntry>({*stored});
            if (!parsed.empty()) {
                co_return std::optional(parsed.front());
            }
        }
    }
    auto earlier = co_await documents->runQuery(ledgerSourceQuery(schoolId, sourceModule, sourceId));
    if (earlier && !earlier->docs.empty()) {
        auto parsed = ledgerParseDocs<JournalEntry>(earlier->docs);
        if (!parsed.empty()) {
            co_return std::optional(parsed.front());
        }
    }
    // Reaches entries that are so far only in the local store, such as those keepRefused put
    // there.
    co_return co_await localSourceEntry(schoolId, sourceModule, sourceId);
}

// Cancels a payroll run by posting a second entry with debit and credit exchanged; the original
// stays as it is. An empty optional means there was nothing to reverse, either because the run was
// never posted or because its entry is void.
QCoro::Task<Result<std::optional<JournalEntry>>> AccountingRepositoryImpl::reversePayrollRun(QString schoolId,
                                                                                             QString runId)
{
    if (schoolId.isEmpty()) {
        co_return fail(ledgerSchoolRequired());
    }
    if (auto refusal = refused(schoolId, true)) {
        co_return fail(*refusal);
    }
    const QString module = QStringLiteral("payroll");
    // Has to come before the lookup: a run still being posted would not be found, and the reversal
    // would end as if there were nothing to reverse.
    co_await waitForSourcePosting(schoolId, module, runId);
    auto original = co_await findSourceEntry(schoolId, module, runId);
    if (!original) {
        co_return fail(original.error());
    }
    if (!*original || (*original)->isVoid()) {
        co_return std::optional<JournalEntry> {};
    }
    const JournalEntry run = **original;
    // The reversal is booked on the original's date, so both fall in the same month and cancel
    // there; without a date that is not possible.
    if (!run.date) {
        co_return fail(ServerFailure(QStringLiteral("Invalid journal date")));
    }
    std::vector<JournalLine> mirrored;
    for (const auto &line : run.lines) {
        JournalLine swapped = line;
        // A line with debit 500 and credit 0 becomes debit 0 and credit 500, so each account's net
        // change over both entries is zero.
        std::swap(swapped.debit, swapped.credit);
        mirrored.push_back(std::move(swapped));
    }
    // The suffix gives the reversal a source of its own: run "r1" is reversed under "r1:reversal".
    // Under the plain run id, the posting would find the original entry and return that. A
    // repeated reversal finds the first one and returns it.
    auto reversal = co_await postJournal(schoolId, *run.date, QStringLiteral("Reversal of ") + run.entryNo,
                                         std::move(mirrored), module, runId + QStringLiteral(":reversal"));
    if (!reversal) {
        co_return fail(reversal.error());
    }
    co_return std::optional(*reversal);
}

QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postWithChart(QString schoolId, QDateTime date,
                                                                          QString narration,
                                                                          std::vector<JournalLine> lines,
                                                                          QString sourceModule, QString sourceId)
{
    // The chart that ensureDefaultChart answers with is the one the lines are checked against: read once
    // per posting, not twice.
    auto ensured = co_await ensureDefaultChart(schoolId);
    // Named first: GCC 12 mishandles the temporaries of a conditional inside a co_await expression.
    std::vector<Account> chart;
    // A failure to ensure the chart is not returned here. The chart stays empty, which makes
    // postChecked read the accounts and report its own failure if that does not work either.
    if (ensured) {
        chart = std::move(*ensured);
    }
    co_return co_await guardedResult<JournalEntry>(postChecked(std::move(schoolId), std::move(date), std::move(narration),
                                                               std::move(lines), std::move(sourceModule),
                                                               std::move(sourceId), std::move(chart)));
}

// Books a received fee under module "fees" with the payment's id as its source, so a payment
// reported twice, for instance by a repeated webhook, gets one entry and the second call returns
// the first.
QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postFeeCollection(QString schoolId, QString paymentId,
                                                                              Money amount, QString mode,
                                                                              QString narration)
{
    if (!amount.isPositive()) {
        co_return fail(ServerFailure(QStringLiteral("Invalid fee amount")));
    }
    const QString lowered = mode.toLower();
    // The mode is free text, compared in lower case: "Cash" and "cash deposit" both count as cash,
    // while "csh" has to match as a whole. Anything else is passed to the engine as not cash.
    // postFeeRefund repeats this test and must stay the same, or a refund would touch a different
    // account than its receipt.
    const bool cash = lowered.contains(QLatin1String("cash")) || lowered == QLatin1String("csh");
    auto lines = m_engine.feeReceiptLines(amount, narration, !cash);
    co_return co_await postWithChart(schoolId, Clock::instance().now(), narration, std::move(lines),
                                     QStringLiteral("fees"), paymentId);
}

// Books a refund as the mirror of a receipt, from the same engine lines with debit and credit
// exchanged. Refunds share the module "fees" with collections, so a refund id must not equal a
// payment id; otherwise the lookup would return the receipt and no refund would be booked.
QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postFeeRefund(QString schoolId, QString refundId,
                                                                          Money amount, QString mode,
                                                                          QString narration)
{
    if (!amount.isPositive()) {
        co_return fail(ServerFailure(QStringLiteral("Invalid fee amount")));
    }
    const QString lowered = mode.toLower();
    const bool cash = lowered.contains(QLatin1String("cash")) || lowered == QLatin1String("csh");
    std::vector<JournalLine> mirrored;
    for (auto line : m_engine.feeReceiptLines(amount, narration, !cash)) {
        std::swap(line.debit, line.credit);
        mirrored.push_back(std::move(line));
    }
    co_return co_await postWithChart(schoolId, Clock::instance().now(), narration, std::move(mirrored),
                                     QStringLiteral("fees"), refundId);
}

// Books a payroll run under its own id, so posting the same run again returns the existing entry.
// reversePayrollRun finds it through the same module name and run id, and both have to change
// together.
QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postPayrollRun(QString schoolId, QString runId, int month,
                                                                           int year, Money amount)
{
    if (!amount.isPositive()) {
        co_return fail(ServerFailure(QStringLiteral("Nothing to post for payroll")));
    }
    const QString period = QStringLiteral("Payroll %1/%2").arg(month).arg(year);
    auto lines = m_engine.payrollLines(amount, period + QStringLiteral(" run ") + runId);
    // Day 28 exists in every month, February included, so the entry always lands in the month
    // being paid: month 2 of 2024 gives 28 February and the balance month "2024-02".
    const QDateTime date = localDateTime(QDate(year, month, 28), 0);
    co_return co_await postWithChart(schoolId, date, period, std::move(lines), QStringLiteral("payroll"), runId);
}

} // namespace veltra::accounting
