/*
 * Keeps debit and credit sums for each school, month and account, plus a count of the entries
 * behind them, so that totals can be had without loading the journal. Marks on the entry documents
 * tell whether their lines are in the sums. New entries are added by increments as they are
 * posted, addEntries catches up with entries left unmarked or voided later, and rebuild computes
 * everything afresh. A read uses the sums only if the stored counts match the journal's current
 * ones, so marks, sums and counts have to move in step on every path.
 */
#include "features/accounting/data/ledger_balances.h"

#include "features/accounting/data/detail/accounting_repository_support.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QSet>
#include <QUrl>

#include <cmath>
#include <map>

namespace veltra::accounting {

using namespace detail;

const QString LedgerBalances::kCollection = QStringLiteral("fin_account_balances");
// Both names are stored in the entry documents. Under another name the existing marks would not be
// seen, and entries already in the sums would be added again.
const char *const LedgerBalances::kHeldField = "inBalances";
const char *const LedgerBalances::kHeldVoidField = "inBalancesAsVoid";

namespace {

// Serves both as the query's limit and as the test for the last page in ledgerReadSchool.
constexpr int kBalancePageSize = 500;
// Writes of one transaction that adds entries: their marks, their balances and the count, well under the
// batch limit.
constexpr int kBalanceAddWrites = 400;

using BalanceKey = std::pair<QString, QString>; // month, code

// Only a stored boolean true counts. A missing field, another type or data that is no object reads
// as false, which makes an entry without marks count as not held.
bool balanceFlag(const Json &data, const char *field)
{
    const auto it = data.is_object() ? data.find(field) : data.end();
    return it != data.end() && it->is_boolean() && it->get<bool>();
}

bool balanceHeld(const Json &data)
{
    return balanceFlag(data, LedgerBalances::kHeldField);
}

bool balanceVoid(const Json &data)
{
    return data.is_object() && data.value("status", std::string()) == "void";
}

// The amounts of a void entry whose lines the balances hold must leave them.
bool balanceHeldVoid(const Json &data)
{
    return balanceFlag(data, LedgerBalances::kHeldVoidField);
}

qint64 balanceInteger(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_number()) {
        return 0;
    }
    return it->is_number_integer() ? it->get<qint64>() : qint64(std::llround(it->get<double>()));
}

// Adds the lines of the entry (subtracts them with `sign` -1); a void entry adds nothing unless `evenVoid`.
void balanceAdd(std::map<BalanceKey, AccountTotals> &sums, const JournalEntry &entry, int sign = 1,
                bool evenVoid = false)
{
    // A void entry contributes no amounts, but its callers still count it. `evenVoid` is for
    // taking the lines out again, when the entry is already void and would otherwise be skipped.
    if (entry.isVoid() && !evenVoid) {
        return;
    }
    const QString month = LedgerBalances::monthOf(entry);
    for (const auto &line : entry.lines) {
        // The first line for a month and account creates a zero total, and further lines add to
        // it, so an entry with two lines on one account yields a single balance write.
        auto &total = sums[{month, line.accountCode}];
        total.debit += sign > 0 ? line.debit : -line.debit;
        total.credit += sign > 0 ? line.credit : -line.credit;
    }
}

// The balances and the count share one collection; "kind" tells them apart, and both read and
// rebuild rely on it to pass over the count document.
Json balanceFields(const QString &schoolId, const QString &month, const QString &code)
{
    Json doc = Json::object();
    doc["kind"] = "balance";
    doc["schoolId"] = schoolId.toStdString();
    doc["accountCode"] = code.toStdString();
    doc["month"] = month.toStdString();
    return doc;
}

Json balanceCountFields(const QString &schoolId)
{
    Json doc = Json::object();
    doc["kind"] = "entries";
    doc["schoolId"] = schoolId.toStdString();
    return doc;
}

// Turns sums into writes that add to the stored values, so posters do not have to read the
// balances first. Applying the same result twice doubles the amounts; it belongs in the same batch
// or transaction as the entries' marks. The count is written even when `sums` is empty, as for a
// void entry.
std::vector<std::pair<QString, Json>> balanceIncrementsOf(const QString &schoolId,
                                                          const std::map<BalanceKey, AccountTotals> &sums,
                                                          qint64 entries, qint64 voided)
{
    std::vector<std::pair<QString, Json>> writes;
    writes.reserve(sums.size() + 1);
    for (const auto &[key, total] : sums) {
        Json doc = balanceFields(schoolId, key.first, key.second);
        doc["debitPaise"] = platform::cloud::increment(total.debit.paise());
        doc["creditPaise"] = platform::cloud::increment(total.credit.paise());
        doc["updatedAt"] = platform::cloud::serverTimestamp();
        writes.emplace_back(LedgerBalances::balancePath(schoolId, key.first, key.second), std::move(doc));
    }
    Json count = balanceCountFields(schoolId);
    count["entries"] = platform::cloud::increment(entries);
    count["voided"] = platform::cloud::increment(voided);
    count["updatedAt"] = platform::cloud::serverTimestamp();
    writes.emplace_back(LedgerBalances::countPath(schoolId), std::move(count));
    return writes;
}

// A void entry gets both marks at once: it is counted, and its lines are not in the sums. With the
// first mark alone it would look like one whose amounts still have to be taken out.
Json balanceHeldMark(bool isVoid)
{
    Json fields = Json::object();
    fields[LedgerBalances::kHeldField] = true;
    if (isVoid) {
        fields[LedgerBalances::kHeldVoidField] = true;
    }
    return fields;
}

// Whether the balances are behind the entry document: not held, or void while its lines are held.
bool balanceBehind(const Json &data)
{
    return !balanceHeld(data) || (balanceVoid(data) && !balanceHeldVoid(data));
}

// One attempt of the transaction that brings the balances up to the entries of `ids`: an entry they do not
// hold is added (counted; its lines unless it is void), a void entry whose lines they hold has them taken
// out.
QCoro::Task<platform::PlatformResult<void>> balanceAddTransaction(platform::Transaction &transaction, QString schoolId,
                                                                  std::vector<QString> ids, std::shared_ptr<int> added)
{
    *added = 0;
    // Everything is collected in these locals first and written after the loop, so the reads of
    // all entries come before the first write.
    std::map<BalanceKey, AccountTotals> sums;
    std::vector<std::pair<QString, bool>> marks;
    qint64 entries = 0;
    qint64 voided = 0;
    // The ids must be distinct. The marks are written only after the loop, so a repeated id would
    // still read as behind and be counted twice.
    for (const QString &id : ids) {
        const QString path = kJournalsCollection + QLatin1Char('/') + id;
        auto doc = co_await transaction.get(path);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        // The state is checked again inside the transaction, because another client may have added
        // the entry since the caller listed it. Entries already up to date, deleted or of another
        // school are passed over.
        if (!doc->exists || !balanceBehind(doc->data)
            || QString::fromStdString(doc->data.value("schoolId", std::string())) != schoolId) {
            continue;
        }
        // An entry that cannot be read changes no balance but is counted all the same.
        const auto parsed = ledgerParseDocs<JournalEntry>({*doc});
        const bool isVoid = balanceVoid(doc->data);
        // Two cases get this far. An entry not yet held is counted, with its lines unless it is
        // void. A held entry that was voided later is already counted, so only its lines are taken
        // out: a debit of 500 goes in as -500, with entries +0 and voided +1.
        if (!balanceHeld(doc->data)) {
            ++entries;
            if (!parsed.empty()) {
                balanceAdd(sums, parsed.front());
            }
        } else if (!parsed.empty()) {
            balanceAdd(sums, parsed.front(), -1, true);
        }
        if (isVoid) {
            ++voided;
        }
        marks.emplace_back(path, isVoid);
    }
    // With nothing behind, the transaction ends without writing, and `added` stays 0.
    if (marks.empty()) {
        co_return platform::PlatformResult<void> {};
    }
    for (const auto &[path, isVoid] : marks) {
        transaction.update(path, balanceHeldMark(isVoid));
    }
    platform::SetOptions merge;
    merge.merge = true;
    for (auto &[path, fields] : balanceIncrementsOf(schoolId, sums, entries, voided)) {
        transaction.set(path, std::move(fields), merge);
    }
    *added = int(marks.size());
    co_return platform::PlatformResult<void> {};
}

} // namespace

namespace detail {

// Returns either all documents or the error of the page that failed, never a partial list. For
// 1200 documents the pages hold 500, 500 and 200; for exactly 1000, a third and empty page ends
// the loop.
QCoro::Task<platform::PlatformResult<std::vector<platform::DocumentSnapshot>>>
ledgerReadSchool(std::shared_ptr<platform::DocumentStore> documents, QString collection, QString schoolId)
{
    const platform::Query base = platform::Query(collection)
                                     .whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()))
                                     .orderByDocumentId()
                                     .limit(kBalancePageSize);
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
        if (count < size_t(kBalancePageSize)) {
            break;
        }
        // Each page starts after the last id of the one before, which needs the fixed order by
        // document id. A full page was just appended, so `all` is not empty here.
        page = base.startAfter(Json::array({all.back().id.toStdString()}));
    }
    co_return all;
}

} // namespace detail

// Chooses the month under which an entry's amounts are summed. Entries without a valid date go
// under "none", so they still count in the account's total. The month is that of local time: at
// UTC+5:30, 20:00 UTC on 31 March 2024 is already 1 April and gives "2024-04".
QString LedgerBalances::monthOf(const JournalEntry &entry)
{
    if (!entry.date || !entry.date->isValid()) {
        return QStringLiteral("none");
    }
    return entry.date->toLocalTime().toString(QStringLiteral("yyyy-MM"));
}

// The code is percent-encoded because a slash in it would split the path: "A/1" becomes "A%2F1".
// School "s1", month "2024-03" and code "4000" give the document id "s1_2024-03_4000".
QString LedgerBalances::balancePath(const QString &schoolId, const QString &month, const QString &code)
{
    return kCollection + QLatin1Char('/') + schoolId + QLatin1Char('_') + month + QLatin1Char('_')
        + QString::fromLatin1(QUrl::toPercentEncoding(code));
}

QString LedgerBalances::countPath(const QString &schoolId)
{
    return kCollection + QLatin1Char('/') + schoolId + QStringLiteral("_entries");
}

// For entries that are being stored for the first time: each adds one to the count, void or not.
// The caller must write the result together with the entries and their held mark, as postFresh
// does.
std::vector<std::pair<QString, Json>> LedgerBalances::increments(const QString &schoolId,
                                                                 const std::vector<const JournalEntry *> &entries)
{
    std::map<BalanceKey, AccountTotals> sums;
    qint64 voided = 0;
    for (const JournalEntry *entry : entries) {
        balanceAdd(sums, *entry);
        voided += entry->isVoid() ? 1 : 0;
    }
    return balanceIncrementsOf(schoolId, sums, qint64(entries.size()), voided);
}

bool LedgerBalances::isBehind(const Json &entryDocument)
{
    return balanceBehind(entryDocument);
}

// Gives each account's totals over all months, or nothing when the sums cannot be shown to be
// complete. An empty optional therefore does not mean zero; the caller has to get the totals
// another way.
QCoro::Task<std::optional<LedgerTotals>> LedgerBalances::read(std::shared_ptr<platform::DocumentStore> documents,
                                                              QString schoolId)
{
    // The count first, the entries' number last: an entry posted between the reads makes them differ, so a
    // balance read before the entry's batch is never taken for a complete one.
    auto count = co_await documents->get(countPath(schoolId));
    if (!count) {
        co_return std::nullopt;
    }
    // A missing count document is read as zero entries, which matches only a school whose journal
    // is empty; the result is then an empty set of totals.
    const qint64 held = count->exists ? balanceInteger(count->data, "entries") : 0;
    const qint64 heldVoid = count->exists ? balanceInteger(count->data, "voided") : 0;
    auto balances = co_await ledgerReadSchool(documents, kCollection, schoolId);
    if (!balances) {
        co_return std::nullopt;
    }
    // The void entries first: a back end that counts from the filtered fields reads both of them in the
    // same pass over the entries.
    const auto school = platform::Query(kJournalsCollection);
    // A void entry of the school whose lines the balances still hold (voided after it was posted).
    auto voids = co_await documents->count(school.whereEqualTo(QStringLiteral("status"), Json("void"))
                                               .whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString())));
    // An entry voided after it was counted leaves the number of entries unchanged, so the void
    // ones are compared separately: with a stored "voided" of 1 and two void entries in the
    // journal, the sums still contain amounts that should be out.
    if (!voids || *voids != heldVoid) {
        co_return std::nullopt;
    }
    auto entries = co_await documents->count(
        school.whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString())));
    if (!entries || *entries != held) {
        co_return std::nullopt;
    }
    LedgerTotals totals;
    for (const auto &doc : *balances) {
        if (doc.data.value("kind", std::string()) != "balance") {
            continue;
        }
        // The documents are per month, and several of them add up to one account here.
        auto &sums = totals[QString::fromStdString(doc.data.value("accountCode", std::string()))];
        sums.debit += Money::fromPaise(balanceInteger(doc.data, "debitPaise"));
        sums.credit += Money::fromPaise(balanceInteger(doc.data, "creditPaise"));
    }
    co_return totals;
}

// Brings the balances up to the given entries, one transaction per chunk, and returns how many
// entries were changed. If a chunk fails, the earlier ones stay committed; their entries are
// marked by then, so a repeated call passes over them.
QCoro::Task<Result<int>> LedgerBalances::addEntries(std::shared_ptr<platform::DocumentStore> documents,
                                                    QString schoolId, std::vector<QString> entryIds)
{
    int added = 0;
    // A chunk's writes: one mark per entry, at most two balances per line of a two-line entry, the count.
    constexpr size_t kChunk = kBalanceAddWrites / 4;
    for (size_t start = 0; start < entryIds.size(); start += kChunk) {
        // 250 ids are handled as 100, 100 and 50. A full chunk of two-line entries needs at most
        // 100 marks, 200 balances and one count, 301 writes in all.
        std::vector<QString> ids(entryIds.begin() + qsizetype(start),
                                 entryIds.begin() + qsizetype(std::min(entryIds.size(), start + kChunk)));
        auto chunkAdded = std::make_shared<int>(0);
        platform::TransactionHandler handler = [schoolId, ids, chunkAdded](platform::Transaction &transaction) {
            return balanceAddTransaction(transaction, schoolId, ids, chunkAdded);
        };
        auto committed = co_await documents->runTransaction(std::move(handler));
        if (!committed) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
        // Added only after the commit, since an attempt that is run again starts its own count
        // from zero.
        added += *chunkAdded;
    }
    co_return added;
}

// Computes the balances from the whole journal and writes absolute values, so whatever the stored
// sums held before has no influence on the result. The outcome reports the entries, the balances
// written and removed, and the marks set.
QCoro::Task<Result<LedgerBalanceRebuild>> LedgerBalances::rebuild(std::shared_ptr<platform::DocumentStore> documents,
                                                                  QString schoolId)
{
    auto docs = co_await ledgerReadSchool(documents, kJournalsCollection, schoolId);
    if (!docs) {
        co_return fail(ServerFailure(docs.error().toString()));
    }
    auto stored = co_await ledgerReadSchool(documents, kCollection, schoolId);
    if (!stored) {
        co_return fail(ServerFailure(stored.error().toString()));
    }
    LedgerBalanceRebuild outcome;
    std::map<BalanceKey, AccountTotals> sums;
    std::vector<std::pair<QString, bool>> unmarked;
    qint64 voided = 0;
    for (const auto &doc : *docs) {
        auto parsed = ledgerParseDocs<JournalEntry>({doc});
        // An unreadable entry adds no amounts but is counted, as in balanceAddTransaction. It has
        // to be, because read compares with a count of documents, and leaving it out would make
        // the numbers differ for good.
        if (!parsed.empty()) {
            balanceAdd(sums, parsed.front());
        }
        const bool isVoid = balanceVoid(doc.data);
        voided += isVoid ? 1 : 0;
        // The same condition as balanceBehind; the two have to agree, or a rebuilt ledger would
        // still be reported as behind.
        if (!balanceHeld(doc.data) || (isVoid && !balanceHeldVoid(doc.data))) {
            unmarked.emplace_back(doc.path, isVoid);
        }
        ++outcome.entries;
    }

    std::vector<platform::WriteOperation> writes;
    QSet<QString> kept;
    for (const auto &[key, total] : sums) {
        Json doc = balanceFields(schoolId, key.first, key.second);
        doc["debitPaise"] = total.debit.paise();
        doc["creditPaise"] = total.credit.paise();
        doc["updatedAt"] = platform::cloud::serverTimestamp();
        const QString path = balancePath(schoolId, key.first, key.second);
        kept.insert(path);
        writes.push_back({platform::WriteOperation::Kind::Set, path, std::move(doc), false});
        ++outcome.balances;
    }
    // A balance whose month and account no longer occur in any entry would keep its old amounts,
    // and read would go on adding them, so it is deleted.
    for (const auto &doc : *stored) {
        if (doc.data.value("kind", std::string()) == "balance" && !kept.contains(doc.path)) {
            writes.push_back({platform::WriteOperation::Kind::Delete, doc.path, Json(), false});
            ++outcome.removed;
        }
    }
    for (const auto &[path, isVoid] : unmarked) {
        writes.push_back({platform::WriteOperation::Kind::Update, path, balanceHeldMark(isVoid), false});
        ++outcome.marked;
    }
    Json count = balanceCountFields(schoolId);
    count["entries"] = qint64(outcome.entries);
    count["voided"] = voided;
    count["updatedAt"] = platform::cloud::serverTimestamp();
    // The count goes last: until it is written the balances are not taken for complete ones.
    writes.push_back({platform::WriteOperation::Kind::Set, countPath(schoolId), std::move(count), false});

    platform::WriteBatch batch;
    for (size_t i = 0; i < writes.size(); ++i) {
        const auto &write = writes[i];
        switch (write.kind) {
        case platform::WriteOperation::Kind::Set:
            batch.set(write.path, write.data);
            break;
        case platform::WriteOperation::Kind::Update:
            batch.update(write.path, write.data);
            break;
        case platform::WriteOperation::Kind::Delete:
            batch.remove(write.path);
            break;
        }
        // Commits whenever the batch is full and once more for the remainder. `writes` holds at
        // least the count, so the loop always ends with a commit that includes it. A failure
        // returns at once and leaves the batches before it stored.
        if (batch.size() == platform::WriteBatch::kMaxOperations || i + 1 == writes.size()) {
            auto committed = co_await documents->commit(batch);
            if (!committed) {
                co_return fail(ServerFailure(committed.error().toString()));
            }
            batch = {};
        }
    }
    co_return outcome;
}

} // namespace veltra::accounting
