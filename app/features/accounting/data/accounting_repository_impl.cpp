#include "features/accounting/data/accounting_repository_impl.h"

#include "core/enterprise/audit_logger.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDebug>
#include <QSet>

#include <algorithm>
#include <map>

namespace veltra::accounting {

namespace {

constexpr int kLedgerPageSize = 500;
const QString kAccountsCollection = QStringLiteral("fin_accounts");
const QString kJournalsCollection = QStringLiteral("fin_journal_entries");
const QString kSourcesCollection = QStringLiteral("fin_journal_sources");

Failure ledgerSchoolRequired()
{
    return ServerFailure(QStringLiteral("School required"));
}

// Runs `task`; an exception it raises becomes a ServerFailure with the exception's text.
template<typename T> QCoro::Task<Result<T>> ledgerGuarded(QCoro::Task<Result<T>> task)
{
    std::optional<Result<T>> outcome;
    QString error;
    try {
        outcome.emplace(co_await std::move(task));
    } catch (const std::exception &exception) {
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    if (!outcome) {
        co_return fail(ServerFailure(error));
    }
    co_return std::move(*outcome);
}

// Every document of the collection whose "schoolId" is the school, read a page at a time in document id
// order.
QCoro::Task<platform::PlatformResult<std::vector<platform::DocumentSnapshot>>>
ledgerReadSchool(std::shared_ptr<platform::DocumentStore> documents, QString collection, QString schoolId)
{
    const platform::Query base = platform::Query(collection)
                                     .whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()))
                                     .orderByDocumentId()
                                     .limit(kLedgerPageSize);
    std::vector<platform::DocumentSnapshot> all;
    platform::Query page = base;
    while (true) {
        auto snapshot = co_await documents->runQuery(page);
        if (!snapshot) {
            co_return std::unexpected(snapshot.error());
        }
        const auto count = snapshot->docs.size();
        for (auto &doc : snapshot->docs) {
            all.push_back(std::move(doc));
        }
        if (count < size_t(kLedgerPageSize)) {
            break;
        }
        page = base.startAfter(Json::array({all.back().id.toStdString()}));
    }
    co_return all;
}

template<typename T> std::vector<T> ledgerParseDocs(const std::vector<platform::DocumentSnapshot> &docs)
{
    std::vector<T> records;
    records.reserve(docs.size());
    for (const auto &doc : docs) {
        Json data = doc.data.is_object() ? doc.data : Json::object();
        data["id"] = doc.id.toStdString();
        auto record = T::fromMap(data);
        if (!record) {
            qWarning().noquote() << QStringLiteral("Ledger: unreadable document %1: %2")
                                        .arg(doc.path, record.error().message());
            continue;
        }
        records.push_back(std::move(*record));
    }
    return records;
}

Json ledgerCloudAccount(const Account &account)
{
    Json body = account.toMap();
    body["updatedAt"] = platform::cloud::serverTimestamp();
    return body;
}

Json ledgerCloudJournal(const JournalEntry &entry)
{
    Json body = entry.toMap();
    if (entry.date) {
        body["date"] = platform::cloud::timestampValue(Timestamp::fromDateTime(*entry.date));
    }
    body["createdAt"] = platform::cloud::serverTimestamp();
    return body;
}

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

QString ledgerFlightKey(const QString &schoolId, const QString &sourceModule, const QString &sourceId)
{
    return schoolId + QChar(0x1f) + sourceModule + QChar(0x1f) + sourceId;
}

// Postings of one source in this process run one at a time: a second one shares the running one's outcome.
std::map<QString, std::shared_ptr<SingleFlight<Result<JournalEntry>>>> &ledgerFlights()
{
    static std::map<QString, std::shared_ptr<SingleFlight<Result<JournalEntry>>>> flights;
    return flights;
}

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
                                                                 QString keyPath, QString entryPath, Json key, Json body)
{
    found->reset();
    auto keyDoc = co_await transaction.get(keyPath);
    if (!keyDoc) {
        co_return std::unexpected(keyDoc.error());
    }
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
                    co_return platform::PlatformResult<void> {};
                }
            }
        }
    }
    transaction.set(keyPath, key);
    transaction.set(entryPath, body);
    co_return platform::PlatformResult<void> {};
}

// One attempt of the seeding transaction: writes the standard accounts that do not exist yet.
QCoro::Task<platform::PlatformResult<void>> ledgerSeedTransaction(platform::Transaction &transaction,
                                                                  std::vector<Account> seeded,
                                                                  std::shared_ptr<int> created)
{
    *created = 0;
    std::vector<const Account *> missing;
    for (const auto &account : seeded) {
        auto doc = co_await transaction.get(kAccountsCollection + QLatin1Char('/') + account.id);
        if (!doc) {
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
    co_return platform::PlatformResult<void> {};
}

} // namespace

struct AccountingRepositoryImpl::Ledger
{
    std::vector<Account> accounts;
    std::vector<JournalEntry> journals;
};

AccountingRepositoryImpl::AccountingRepositoryImpl(AccountingRepositoryCollaborators collaborators)
    : m_c(std::move(collaborators))
{
}

QString AccountingRepositoryImpl::sourceKeyPath(const QString &schoolId, const QString &sourceModule,
                                                const QString &sourceId)
{
    const QByteArray digest = QCryptographicHash::hash(ledgerFlightKey(schoolId, sourceModule, sourceId).toUtf8(),
                                                       QCryptographicHash::Sha256);
    return kSourcesCollection + QLatin1Char('/') + QString::fromLatin1(digest.toHex());
}

QCoro::Task<> AccountingRepositoryImpl::waitForSourcePosting(QString schoolId, QString sourceModule, QString sourceId)
{
    const QString key = ledgerFlightKey(schoolId, sourceModule, sourceId);
    const auto it = ledgerFlights().find(key);
    if (it == ledgerFlights().end() || !it->second->isRunning()) {
        co_return;
    }
    auto flight = it->second;
    // The flight is running, so this joins it and never starts the operation.
    co_await flight->run([]() -> QCoro::Task<Result<JournalEntry>> {
        co_return fail(ServerFailure(QStringLiteral("no posting in flight")));
    });
}

std::optional<Failure> AccountingRepositoryImpl::refused(const QString &schoolId, bool manage) const
{
    if (!m_c.actor) {
        return std::nullopt;
    }
    const auto actor = m_c.actor();
    if (!actor) {
        return ServerFailure(QStringLiteral("permission-denied: nobody is signed in"));
    }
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

QCoro::Task<> AccountingRepositoryImpl::audit(QString action, QString details, QString schoolId)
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
        auto written = co_await logger->log(schoolId, actor->uid, actor->role, action, QStringLiteral("accounting"),
                                            details);
        if (!written) {
            qWarning().noquote() << QStringLiteral("Ledger: audit entry not written: ") + written.error().toString();
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("Ledger: audit entry not written: ") + QString::fromUtf8(error.what());
    }
}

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
    auto cache = m_c.localCache;
    std::vector<LocalRecord<Account>> local;
    try {
        if (cache) {
            local = co_await cache->accountRecords(schoolId);
        }
        auto docs = co_await ledgerReadSchool(m_c.documents, kAccountsCollection, schoolId);
        if (!docs) {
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
                const auto same = std::find_if(accounts.begin(), accounts.end(),
                                               [&record](const Account &a) { return a.id == record.record.id; });
                if (same != accounts.end()) {
                    *same = record.record;
                } else {
                    accounts.push_back(record.record);
                }
            }
        }
        std::stable_sort(accounts.begin(), accounts.end(),
                         [](const Account &a, const Account &b) { return a.code < b.code; });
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
    auto cache = m_c.localCache;
    try {
        auto docs = co_await ledgerReadSchool(m_c.documents, kJournalsCollection, schoolId);
        if (!docs) {
            throw std::runtime_error(docs.error().toString().toStdString());
        }
        auto journals = ledgerParseDocs<JournalEntry>(*docs);
        if (cache) {
            // Local entries the cloud has not taken yet are listed too.
            const auto pending = co_await cache->dirtyJournals(schoolId);
            co_await cache->mirrorJournals(schoolId, journals);
            QSet<QString> ids;
            for (const auto &entry : journals) {
                ids.insert(entry.id);
            }
            for (const auto &entry : pending) {
                if (!ids.contains(entry.id)) {
                    journals.push_back(entry);
                }
            }
        }
        if (!journals.empty()) {
            sortJournalsNewestFirst(journals);
            co_return journals;
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("Ledger: journals of %1 from the local copy: %2")
                                    .arg(schoolId, QString::fromUtf8(error.what()));
    }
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
    co_return journals;
}

QCoro::Task<Result<std::vector<Account>>> AccountingRepositoryImpl::ensureDefaultChart(QString schoolId)
{
    if (schoolId.isEmpty()) {
        co_return fail(ledgerSchoolRequired());
    }
    if (auto refusal = refused(schoolId, true)) {
        co_return fail(*refusal);
    }
    auto existing = co_await listAccounts(schoolId);
    if (!existing.empty()) {
        co_return existing;
    }
    co_return co_await ledgerGuarded<std::vector<Account>>([](AccountingRepositoryImpl *self,
                                                              QString school) -> QCoro::Task<Result<std::vector<Account>>> {
        const auto seeded = StandardChartOfAccounts::seed(school);
        auto documents = self->m_c.documents;
        auto cache = self->m_c.localCache;
        // Only the accounts that do not exist are written, in one transaction: a chart that another program
        // seeds at the same time, or an account changed meanwhile, is never overwritten.
        auto created = std::make_shared<int>(0);
        platform::TransactionHandler handler = [seeded, created](platform::Transaction &transaction) {
            return ledgerSeedTransaction(transaction, seeded, created);
        };
        auto committed = co_await documents->runTransaction(std::move(handler));
        if (!committed) {
            if (!cache) {
                co_return fail(ServerFailure(committed.error().toString()));
            }
            for (const auto &account : seeded) {
                co_await cache->putAccount(account, true);
            }
            co_return seeded;
        }
        if (*created == 0) {
            co_return co_await self->listAccounts(school);
        }
        if (cache) {
            co_await cache->mirrorAccounts(school, seeded);
        }
        co_await self->audit(QStringLiteral("accounting.coa.seed"),
                             QStringLiteral("Seeded %1 accounts").arg(seeded.size()), school);
        co_return seeded;
    }(this, schoolId));
}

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
    co_return co_await ledgerGuarded<Account>([](AccountingRepositoryImpl *self, Account stored) -> QCoro::Task<Result<Account>> {
        auto documents = self->m_c.documents;
        auto cache = self->m_c.localCache;
        platform::SetOptions merge;
        merge.merge = true;
        auto written = co_await documents->set(kAccountsCollection + QLatin1Char('/') + stored.id,
                                               ledgerCloudAccount(stored), merge);
        if (!written) {
            if (!cache) {
                co_return fail(ServerFailure(written.error().toString()));
            }
            co_await cache->putAccount(stored, true);
            co_return stored;
        }
        if (cache) {
            co_await cache->putAccount(stored, false);
        }
        co_await self->audit(QStringLiteral("accounting.account.save"), stored.code + QLatin1Char(' ') + stored.name,
                             stored.schoolId);
        co_return stored;
    }(this, account));
}

QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postJournal(QString schoolId, QDateTime date,
                                                                        QString narration,
                                                                        std::vector<JournalLine> lines,
                                                                        QString sourceModule,
                                                                        std::optional<QString> sourceId)
{
    co_return co_await ledgerGuarded<JournalEntry>(postChecked(std::move(schoolId), std::move(date), std::move(narration),
                                                               std::move(lines), std::move(sourceModule),
                                                               std::move(sourceId)));
}

QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postChecked(QString schoolId, QDateTime date,
                                                                        QString narration,
                                                                        std::vector<JournalLine> lines,
                                                                        QString sourceModule,
                                                                        std::optional<QString> sourceId)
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
    const auto chart = co_await readAccounts(schoolId);
    if (!chart) {
        co_return fail(chart.error());
    }
    QSet<QString> codes;
    for (const auto &account : *chart) {
        codes.insert(account.code);
    }
    for (const auto &line : lines) {
        if (!codes.contains(line.accountCode)) {
            co_return fail(ServerFailure(QStringLiteral("Unknown account code ") + line.accountCode));
        }
    }

    JournalEntry entry;
    entry.id = IdGenerator::instance().uuidV4();
    entry.schoolId = schoolId;
    entry.entryNo = QStringLiteral("JV-%1%2-%3")
                        .arg(date.date().year())
                        .arg(date.date().month(), 2, 10, QLatin1Char('0'))
                        .arg(entry.id.left(6).toUpper());
    entry.date = date;
    entry.narration = narration;
    entry.lines = std::move(lines);
    entry.sourceModule = sourceModule;
    entry.sourceId = sourceId;
    if (m_c.actor) {
        if (const auto actor = m_c.actor()) {
            entry.createdBy = actor->uid;
        }
    }
    entry.createdAt = Clock::instance().now();

    if (!ledgerIsSourced(sourceModule, sourceId)) {
        co_return co_await postFresh(std::move(entry));
    }
    const QString key = ledgerFlightKey(schoolId, sourceModule, *sourceId);
    auto &slot = ledgerFlights()[key];
    if (!slot) {
        slot = std::make_shared<SingleFlight<Result<JournalEntry>>>();
    }
    auto flight = slot;
    // Named first: a closure with captures inside a co_await expression is destroyed twice by GCC 12.
    const auto attempt = [this, entry]() { return postSourced(entry); };
    auto outcome = co_await flight->run(attempt);
    ledgerDropIdleFlight(key);
    co_return outcome;
}

QCoro::Task<std::optional<JournalEntry>> AccountingRepositoryImpl::localSourceEntry(QString schoolId,
                                                                                    QString sourceModule,
                                                                                    QString sourceId)
{
    auto cache = m_c.localCache;
    if (!cache) {
        co_return std::nullopt;
    }
    auto records = co_await cache->journalRecords(schoolId);
    for (auto &record : records) {
        if (record.record.sourceModule == sourceModule && record.record.sourceId == sourceId) {
            co_return std::move(record.record);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postSourced(JournalEntry entry)
{
    const QString schoolId = entry.schoolId;
    const QString module = entry.sourceModule;
    const QString source = *entry.sourceId;
    auto documents = m_c.documents;
    auto cache = m_c.localCache;

    if (auto local = co_await localSourceEntry(schoolId, module, source)) {
        co_return *local;
    }
    // An entry stored before key documents existed, or uploaded from a queue.
    auto earlier = co_await documents->runQuery(ledgerSourceQuery(schoolId, module, source));
    if (earlier && !earlier->docs.empty()) {
        auto parsed = ledgerParseDocs<JournalEntry>(earlier->docs);
        if (!parsed.empty()) {
            if (cache) {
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
    const Json body = ledgerCloudJournal(entry);
    auto found = std::make_shared<std::optional<JournalEntry>>();
    platform::TransactionHandler handler = [found, keyPath, entryPath, key, body](platform::Transaction &transaction) {
        return ledgerKeyTransaction(transaction, found, keyPath, entryPath, key, body);
    };
    auto committed = co_await documents->runTransaction(std::move(handler));
    if (!committed) {
        co_return co_await keepRefused(std::move(entry), committed.error().toString());
    }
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
                   entry.entryNo + QLatin1Char(' ') + entry.totalDebit().text() + QLatin1Char(' ') + entry.sourceModule,
                   entry.schoolId);
    co_return entry;
}

QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postFresh(JournalEntry entry)
{
    auto documents = m_c.documents;
    auto cache = m_c.localCache;
    auto written = co_await documents->set(kJournalsCollection + QLatin1Char('/') + entry.id, ledgerCloudJournal(entry));
    if (!written) {
        co_return co_await keepRefused(std::move(entry), written.error().toString());
    }
    if (cache) {
        co_await cache->putJournal(entry, false);
    }
    co_await audit(QStringLiteral("accounting.journal.post"),
                   entry.entryNo + QLatin1Char(' ') + entry.totalDebit().text() + QLatin1Char(' ') + entry.sourceModule,
                   entry.schoolId);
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
    co_await cache->putJournal(entry, true);
    co_return entry;
}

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
    co_return co_await localSourceEntry(schoolId, sourceModule, sourceId);
}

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
    co_await waitForSourcePosting(schoolId, module, runId);
    auto original = co_await findSourceEntry(schoolId, module, runId);
    if (!original) {
        co_return fail(original.error());
    }
    if (!*original || (*original)->isVoid()) {
        co_return std::optional<JournalEntry> {};
    }
    const JournalEntry run = **original;
    if (!run.date) {
        co_return fail(ServerFailure(QStringLiteral("Invalid journal date")));
    }
    std::vector<JournalLine> mirrored;
    for (const auto &line : run.lines) {
        JournalLine swapped = line;
        std::swap(swapped.debit, swapped.credit);
        mirrored.push_back(std::move(swapped));
    }
    auto reversal = co_await postJournal(schoolId, *run.date, QStringLiteral("Reversal of ") + run.entryNo,
                                         std::move(mirrored), module, runId + QStringLiteral(":reversal"));
    if (!reversal) {
        co_return fail(reversal.error());
    }
    co_return std::optional(*reversal);
}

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
    QSet<QString> codes;
    for (const auto &account : read->accounts) {
        if (cash ? account.isCash : account.isBank) {
            codes.insert(account.code);
        }
    }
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

QCoro::Task<Result<std::vector<TrialBalanceRow>>> AccountingRepositoryImpl::trialBalance(QString schoolId)
{
    auto read = co_await readLedger(schoolId);
    if (!read) {
        co_return fail(read.error());
    }
    co_return m_engine.trialBalance(read->accounts, read->journals);
}

QCoro::Task<Result<IncomeStatement>> AccountingRepositoryImpl::incomeStatement(QString schoolId)
{
    auto read = co_await readLedger(schoolId);
    if (!read) {
        co_return fail(read.error());
    }
    co_return m_engine.incomeStatement(read->accounts, read->journals);
}

QCoro::Task<Result<BalanceSheet>> AccountingRepositoryImpl::balanceSheet(QString schoolId)
{
    auto read = co_await readLedger(schoolId);
    if (!read) {
        co_return fail(read.error());
    }
    co_return m_engine.balanceSheet(read->accounts, read->journals);
}

QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postFeeCollection(QString schoolId, QString paymentId,
                                                                              Money amount, QString mode,
                                                                              QString narration)
{
    if (!amount.isPositive()) {
        co_return fail(ServerFailure(QStringLiteral("Invalid fee amount")));
    }
    co_await ensureDefaultChart(schoolId);
    const QString lowered = mode.toLower();
    const bool cash = lowered.contains(QLatin1String("cash")) || lowered == QLatin1String("csh");
    auto lines = m_engine.feeReceiptLines(amount, narration, !cash);
    co_return co_await postJournal(schoolId, Clock::instance().now(), narration, std::move(lines),
                                   QStringLiteral("fees"), paymentId);
}

QCoro::Task<Result<JournalEntry>> AccountingRepositoryImpl::postPayrollRun(QString schoolId, QString runId, int month,
                                                                           int year, Money amount)
{
    if (!amount.isPositive()) {
        co_return fail(ServerFailure(QStringLiteral("Nothing to post for payroll")));
    }
    co_await ensureDefaultChart(schoolId);
    const QString period = QStringLiteral("Payroll %1/%2").arg(month).arg(year);
    auto lines = m_engine.payrollLines(amount, period + QStringLiteral(" run ") + runId);
    const QDateTime date(QDate(year, month, 28), QTime(0, 0), Qt::LocalTime);
    co_return co_await postJournal(schoolId, date, period, std::move(lines), QStringLiteral("payroll"), runId);
}

} // namespace veltra::accounting
