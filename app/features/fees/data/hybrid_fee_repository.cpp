/*
 * Puts a local database in front of the cloud fee repository so that fee work goes on without a
 * connection. Lists are answered from local rows and refreshed from the cloud, while a single
 * ledger and the dashboard ask the cloud first and fall back on what is held. Saves of ledgers and
 * whole structures go to a local row marked dirty and to the sync queue; storeClean then keeps
 * downloads off rows it finds dirty. Payments and the raising of ledgers need a connection,
 * because they are settled in back-end transactions.
 */
#include "features/fees/data/hybrid_fee_repository.h"

#include "core/cache/app_cache.h"
#include "core/cache/cache_keys.h"
#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_read_policy.h"
#include "core/sync/field_change.h"
#include "core/sync/sync_queue_store.h"
#include "features/fees/data/fee_repository_impl.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/record_catalogue.h"

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QSet>

#include <algorithm>

namespace veltra::fees {

using database::EntityJsonCodec;
using database::LocalEntityType;

namespace {

Json hybridFeeText(const QString &text)
{
    return Json(text.toStdString());
}

// Turns typed records into the JSON form that storeClean takes.
template<typename T> std::vector<Json> hybridFeeJson(const std::vector<T> &records)
{
    std::vector<Json> list;
    list.reserve(records.size());
    for (const T &record : records) {
        list.push_back(record.toJson());
    }
    return list;
}

// The records of local payloads; a payload that cannot be read is left out (and logged).
template<typename T> std::vector<T> hybridFeeRecords(const std::vector<Json> &payloads)
{
    // Unlike the cloud reads, which fail as a whole, one bad local row costs only itself: the rest
    // of the list can still be shown offline.
    std::vector<T> records;
    records.reserve(payloads.size());
    for (const Json &payload : payloads) {
        try {
            records.push_back(T::fromJson(payload));
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[Fees] skip local record: ") + QString::fromUtf8(error.what());
        }
    }
    return records;
}

// Same order as the cloud repository's getPayments, so a list does not change its order depending
// on where it was read.
void hybridFeeSortPayments(std::vector<FeePayment> &payments)
{
    std::stable_sort(payments.begin(), payments.end(),
                     [](const FeePayment &a, const FeePayment &b) { return a.paymentDate > b.paymentDate; });
}

} // namespace

HybridFeeRepository::HybridFeeRepository(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// Without a connectivity service the desk counts as online, so calls go to the cloud and report
// its failure if it cannot be reached.
bool HybridFeeRepository::online() const
{
    return !m_c.connectivity || m_c.connectivity->isOnline();
}

// The catalogue entry supplies the row's kind and its local id, which keeps the three record types
// apart in the one local table they share.
const platform::CatalogueEntry &HybridFeeRepository::entryOf(FeeRows rows)
{
    const auto &catalogue = platform::RecordCatalogue::standard();
    switch (rows) {
    case FeeRows::structures:
        return catalogue.at(QStringLiteral("fee_structures"));
    case FeeRows::ledgers:
        return catalogue.at(QStringLiteral("fee_ledgers"));
    case FeeRows::payments:
        break;
    }
    return catalogue.at(QStringLiteral("fee_payments"));
}

// Builds the local row around a record: the whole record as "payload", with copies of the few
// fields that local queries filter on. A field used in localPayloads has to be copied here for
// that kind, or its rows will not be found.
Json HybridFeeRepository::localRow(FeeRows rows, const Json &record, bool dirty)
{
    const platform::CatalogueEntry &entry = entryOf(rows);
    // The record's own JSON is the stored form: its values are plain, nothing in it is a cloud value.
    Json payload = record;
    const QString id = EntityJsonCodec::asString(payload.value("id", Json()));
    const QString school = EntityJsonCodec::asString(payload.value("schoolId", Json("")));
    Json row = Json::object();
    // The row has an id of its own, made from school and record id, while "entityId" keeps the
    // record's id for the upload.
    row["id"] = hybridFeeText(entry.localRowId(school, id));
    row["schoolId"] = payload.value("schoolId", Json(""));
    row["kind"] = hybridFeeText(entry.rowKind);
    row["entityId"] = hybridFeeText(id);
    const auto name = payload.find("name");
    // Ledgers and payments may have no name; the record's id then stands in, so the column is
    // filled.
    row["name"] = name != payload.end() && name->is_string() ? *name : hybridFeeText(id);
    row["dirty"] = dirty;
    row["syncStatus"] = dirty ? "pending" : "synced";
    if (rows == FeeRows::ledgers) {
        row["studentId"] = payload.value("studentId", Json(""));
        row["academicYear"] = payload.value("academicYear", Json(""));
        row["status"] = payload.value("status", Json(""));
        row["pendingAmount"] = payload.value("pendingAmount", Json(0));
    } else if (rows == FeeRows::payments) {
        row["studentId"] = payload.value("studentId", Json(""));
        row["ledgerId"] = payload.value("ledgerId", Json(""));
    } else {
        row["academicYear"] = payload.value("academicYear", Json(""));
    }
    // Moved last, because the lines above still read from the payload and the name iterator points
    // into it.
    row["payload"] = std::move(payload);
    row["updatedAt"] = hybridFeeText(Timestamp::now().toLocalIso());
    return row;
}

// Stores records that came from the cloud as clean rows, leaving out those whose local row is
// dirty. If the cloud sends L1 and L2 while L2 has a change waiting here, only L1 is written;
// overwriting L2 would lose the user's change from the screen before it went up.
QCoro::Task<> HybridFeeRepository::storeClean(FeeRows rows, std::vector<Json> records)
{
    // An empty download writes nothing and leaves the local rows as they are.
    if (records.empty()) {
        co_return;
    }
    database::LocalQuery dirtyQuery;
    dirtyQuery.filters = {{QStringLiteral("kind"), hybridFeeText(entryOf(rows).rowKind)},
                          {QStringLiteral("dirty"), Json(true)}};
    const std::vector<Json> dirty = co_await m_c.localDb->query(LocalEntityType::fee, dirtyQuery);
    QSet<QString> keep;
    for (const Json &row : dirty) {
        keep.insert(EntityJsonCodec::asString(row.value("id", Json())));
    }
    std::vector<Json> clean;
    clean.reserve(records.size());
    for (const Json &record : records) {
        Json row = localRow(rows, record, false);
        // Compared by local row id, not record id, since that is what the dirty rows were
        // collected by.
        if (!keep.contains(EntityJsonCodec::asString(row["id"]))) {
            clean.push_back(std::move(row));
        }
    }
    co_await m_c.localDb->putAllNormalized(LocalEntityType::fee, std::move(clean));
}

QCoro::Task<> HybridFeeRepository::storeCleanOne(FeeRows rows, Json record)
{
    std::vector<Json> records;
    records.push_back(std::move(record));
    co_await storeClean(rows, std::move(records));
}

// Forgets the school's cached fee and dashboard figures after a change to money or structures, so
// that old sums are not shown in their place. The cache is optional.
QCoro::Task<> HybridFeeRepository::dropCachedFigures(QString schoolId)
{
    if (!m_c.cache) {
        co_return;
    }
    co_await m_c.cache->invalidate(cache::CacheKeys::schoolScoped(cache::CacheKeys::fees, schoolId));
    co_await m_c.cache->invalidate(cache::CacheKeys::schoolScoped(cache::CacheKeys::dashboard, schoolId));
}

// Reads the payloads of one kind of row in one school, matched on one field or on two; an empty
// field2 means there is no second filter.
QCoro::Task<std::vector<Json>> HybridFeeRepository::localPayloads(QString schoolId, FeeRows kind, QString field,
                                                                   QString value, QString field2, QString value2)
{
    database::LocalQuery query;
    query.schoolId = schoolId;
    query.filters.emplace_back(QStringLiteral("kind"), hybridFeeText(entryOf(kind).rowKind));
    query.filters.emplace_back(field, hybridFeeText(value));
    if (!field2.isEmpty()) {
        query.filters.emplace_back(field2, hybridFeeText(value2));
    }
    // Set as high as an int goes, so that a long list is not cut short.
    query.limit = std::numeric_limits<int>::max();
    const std::vector<Json> rows = co_await m_c.localDb->query(LocalEntityType::fee, std::move(query));
    std::vector<Json> payloads;
    payloads.reserve(rows.size());
    for (const Json &row : rows) {
        const auto payload = row.find("payload");
        // A row without a payload object is handed on itself; whether it makes a usable record is
        // then decided by hybridFeeRecords.
        payloads.push_back(payload != row.end() && payload->is_object() ? *payload : row);
    }
    co_return payloads;
}

// Keeps a change on this desk and queues it for upload. The row is written first, so the change
// can be read locally at once, and its dirty mark is what storeClean looks for. Errors come out as
// exceptions, which the saving methods turn into failures.
QCoro::Task<> HybridFeeRepository::writeDirty(FeeRows rows, Json record, QString entityType, QString schoolId,
                                              std::optional<Json> baseValues)
{
    const Json row = localRow(rows, record, true);
    co_await m_c.localDb->putNormalized(LocalEntityType::fee, row);
    if (m_c.queue) {
        sync::SyncQueueStore::Enqueue item;
        item.entityId = EntityJsonCodec::asString(row["entityId"]);
        item.entityType = entityType;
        item.operation = QStringLiteral("UPSERT");
        // The same payload as in the row is queued, so what goes up is what the user sees here.
        item.payload = row["payload"];
        item.priority = 3;
        item.schoolId = schoolId;
        // Empty for a whole save; for a weighed change it holds the values from before it.
        item.baseValues = std::move(baseValues);
        co_await m_c.queue->enqueue(std::move(item));
    }
}

// The write queued by writeDirty goes up now while online: the upload is its one writer, so the back end holds
// the version this desk's row names (a second, direct write would make another, and this desk's next change
// would meet it as a change made elsewhere).
void HybridFeeRepository::uploadSoon(const QString &schoolId) const
{
    // Offline, or without a sync callback, the write simply waits in the queue.
    if (online() && m_c.syncInBackground) {
        m_c.syncInBackground(schoolId);
    }
}

// ---- lists ----

template<typename T>
QCoro::Task<Result<std::vector<T>>>
HybridFeeRepository::readList(QString schoolId, FeeRows kind, QString field, QString value,
                              std::function<QCoro::Task<Result<std::vector<T>>>()> cloudRead,
                              bool ownOnlyFromCloud, void (*order)(std::vector<T> &))
{
    // The right is checked before the local rows are touched, since they would otherwise be shown
    // without the cloud repository's own check.
    if (auto no = m_c.cloud->refused(schoolId, 0)) {
        co_return fail(*no);
    }
    // For a family user the local copies are skipped altogether and nothing is stored: the cloud's
    // access rules choose the records, and a failure is passed on.
    if (ownOnlyFromCloud && m_c.cloud->ownOnly()) {
        co_return co_await cloudRead();
    }
    auto local = hybridFeeRecords<T>(co_await localPayloads(schoolId, kind, field, value));
    if (order) {
        order(local);
    }
    if (!online()) {
        co_return local;
    }
    // The refresh may outlive the caller's use of this repository, so the lambda holds a shared
    // pointer to it. The object must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    const auto fetch = [self, kind, cloudRead]() -> QCoro::Task<Result<std::vector<T>>> {
        auto cloud = co_await cloudRead();
        if (cloud) {
            // Only a successful read is stored, so a lost connection does not disturb the local
            // rows.
            co_await self->storeClean(kind, hybridFeeJson(*cloud));
        }
        co_return cloud;
    };
    // With local rows at hand the answer does not wait for the network: the refresh runs on its
    // own, and what it brings shows in the next read. It takes its own copy of fetch, as this call
    // returns first.
    if (!local.empty()) {
        hybrid::HybridReadPolicy::silentRefresh([fetch]() -> QCoro::Task<> {
            auto refreshed = co_await fetch();
            if (!refreshed) {
                // The refresh has no caller to answer, so a failed read is raised as an exception
                // for the policy to deal with.
                throw std::runtime_error(refreshed.error().message().toStdString());
            }
        });
        co_return local;
    }
    auto cloud = co_await fetch();
    // Reached only when the local list is empty. A failed cloud read then answers that empty list,
    // not an error.
    co_return cloud ? *cloud : local;
}

QCoro::Task<Result<std::vector<FeeStructure>>> HybridFeeRepository::getFeeStructures(QString schoolId,
                                                                                     QString academicYear)
{
    auto cloud = m_c.cloud;
    std::function<QCoro::Task<Result<std::vector<FeeStructure>>>()> read
        = [cloud, schoolId, academicYear] { return cloud->getFeeStructures(schoolId, academicYear); };
    // The false lets family users read structures from local copies too: a structure sets the fees
    // of a class and year and is not one student's record.
    co_return co_await readList<FeeStructure>(schoolId, FeeRows::structures,
                                              QStringLiteral("academicYear"), academicYear, std::move(read),
                                              false);
}

QCoro::Task<Result<std::vector<FeeLedger>>> HybridFeeRepository::getStudentLedgers(QString schoolId, QString academicYear)
{
    auto cloud = m_c.cloud;
    std::function<QCoro::Task<Result<std::vector<FeeLedger>>>()> read
        = [cloud, schoolId, academicYear] { return cloud->getStudentLedgers(schoolId, academicYear); };
    // Ledgers belong to single students, so family users get them from the cloud only.
    co_return co_await readList<FeeLedger>(schoolId, FeeRows::ledgers, QStringLiteral("academicYear"),
                                           academicYear, std::move(read), true);
}

QCoro::Task<Result<std::vector<FeePayment>>> HybridFeeRepository::getPayments(QString schoolId, QString ledgerId)
{
    auto cloud = m_c.cloud;
    std::function<QCoro::Task<Result<std::vector<FeePayment>>>()> read
        = [cloud, schoolId, ledgerId] { return cloud->getPayments(schoolId, ledgerId); };
    // The order is applied to local rows; the cloud read arrives sorted already.
    co_return co_await readList<FeePayment>(schoolId, FeeRows::payments, QStringLiteral("ledgerId"),
                                            ledgerId, std::move(read), true, hybridFeeSortPayments);
}

// Asks the cloud first, unlike the lists, because one student's balance should be current when
// someone is about to act on it.
QCoro::Task<Result<std::optional<FeeLedger>>> HybridFeeRepository::getLedgerForStudent(QString schoolId,
                                                                                      QString studentId,
                                                                                      QString academicYear)
{
    if (auto no = m_c.cloud->refused(schoolId, 0)) {
        co_return fail(*no);
    }
    if (m_c.cloud->ownOnly()) {
        co_return co_await m_c.cloud->getLedgerForStudent(schoolId, studentId, academicYear);
    }
    if (online()) {
        auto cloud = co_await m_c.cloud->getLedgerForStudent(schoolId, studentId, academicYear);
        // Both a failed read and "no such ledger" go on to the local rows. The second matters for
        // a ledger saved on this desk that has not been uploaded yet.
        if (cloud && *cloud) {
            co_await storeCleanOne(FeeRows::ledgers, (*cloud)->toJson());
            co_return cloud;
        }
    }
    auto local = hybridFeeRecords<FeeLedger>(co_await localPayloads(
        schoolId, FeeRows::ledgers,
        QStringLiteral("studentId"), studentId, QStringLiteral("academicYear"), academicYear));
    if (local.empty()) {
        co_return std::optional<FeeLedger>();
    }
    co_return std::optional<FeeLedger>(local.front());
}

// ---- writes ----

QCoro::Task<Result<void>> HybridFeeRepository::saveFeeLedger(FeeLedger ledger)
{
    if (auto no = m_c.cloud->refused(ledger.schoolId, 2)) {
        co_return fail(*no);
    }
    // The local store reports errors by throwing, while callers expect a failure in the Result.
    try {
        co_await writeDirty(FeeRows::ledgers, ledger.toJson(), QStringLiteral("fee_ledger"), ledger.schoolId);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
    uploadSoon(ledger.schoolId);
    co_return Result<void> {};
}

QCoro::Task<Result<void>> HybridFeeRepository::saveFeeStructure(FeeStructure structure)
{
    if (auto no = m_c.cloud->refused(structure.schoolId, 2)) {
        co_return fail(*no);
    }
    try {
        co_await writeDirty(FeeRows::structures, structure.toJson(), QStringLiteral("fee_structure"),
                            structure.schoolId);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
    uploadSoon(structure.schoolId);
    co_return Result<void> {};
}

// Saves an edit as a change against the version the form opened. Online it is written straight to
// the back end and the stored result kept as a clean row; offline it is weighed against the local
// copy and queued.
QCoro::Task<Result<void>> HybridFeeRepository::saveFeeStructureFrom(std::optional<FeeStructure> opened, FeeStructure edited)
{
    if (!opened) {
        co_return co_await saveFeeStructure(std::move(edited));
    }
    if (auto no = m_c.cloud->refused(edited.schoolId, 2)) {
        co_return fail(*no);
    }
    try {
        if (online()) {
            const auto written = co_await m_c.cloud->writeFeeStructureChange(*opened, edited);
            if (!written) {
                co_return fail(written.error());
            }
            // The stored version is kept, not the edited one, as it can include fields another
            // desk changed meanwhile.
            co_await storeCleanOne(FeeRows::structures, written->toJson());
            co_await dropCachedFigures(edited.schoolId);
            co_return Result<void> {};
        }
        // Offline the change is weighed against this desk's copy as it is now (a download may have changed it since
        // the form opened); the queue carries the heads it changed with their amounts before.
        const QString rowId = entryOf(FeeRows::structures).localRowId(edited.schoolId, edited.id);
        const auto row = co_await m_c.localDb->getById(LocalEntityType::fee, rowId);
        // If this desk holds no readable copy, the opened version takes its place, and the edit is
        // then weighed against its own starting point.
        const bool held = row && row->contains("payload") && (*row)["payload"].is_object();
        const Json heldRecord = held ? (*row)["payload"] : opened->toJson();
        auto change = sync::weighHeldChange(opened->toJson(), edited.toJson(), heldRecord, QStringLiteral("fee structure"));
        // A change that cannot be reconciled with the held copy is refused before anything is
        // written or queued.
        if (!change) {
            co_return fail(change.error());
        }
        co_await writeDirty(FeeRows::structures, std::move(change->record), QStringLiteral("fee_structure"), edited.schoolId,
                            std::move(change->baseValues));
        co_await dropCachedFigures(edited.schoolId);
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Needs a connection, as the check against what is due and the crediting of the ledger happen in
// one back-end transaction. Nothing is queued here; the rows stored afterwards are clean copies of
// what was committed.
QCoro::Task<Result<void>> HybridFeeRepository::recordPayment(FeePayment payment)
{
    if (!online()) {
        co_return fail(ServerFailure(QString::fromLatin1(kOffline)));
    }
    auto applied = co_await m_c.cloud->recordPaymentApplied(payment);
    if (!applied) {
        co_return fail(applied.error());
    }
    co_await storeCleanOne(FeeRows::payments, payment.toJson());
    // Nothing is held for a payment without a ledger. Otherwise the ledger from the transaction is
    // used, which already includes this payment, so no second read is needed.
    if (applied->ledger) {
        co_await storeCleanOne(FeeRows::ledgers, applied->ledger->toJson());
    }
    co_await dropCachedFigures(payment.schoolId);
    co_return Result<void> {};
}

QCoro::Task<Result<int>> HybridFeeRepository::raiseLedgers(FeeStructure structure)
{
    // A ledger raised offline would be uploaded over one that another desk raised and collected into.
    if (!online()) {
        co_return fail(ServerFailure(QStringLiteral("No connection: ledgers are raised only while online")));
    }
    auto raised = co_await m_c.cloud->raiseLedgers(structure);
    if (!raised) {
        co_return raised;
    }
    // Read straight after the successful run, because lastRaised() holds only the latest run's
    // ledgers and the next one clears it. With none raised, storeClean does nothing.
    co_await storeClean(FeeRows::ledgers, hybridFeeJson(m_c.cloud->lastRaised()));
    co_return raised;
}

QCoro::Task<Result<FeeDashboardMetrics>> HybridFeeRepository::getDashboardMetrics(QString schoolId,
                                                                                  QString academicYear)
{
    if (auto no = m_c.cloud->refused(schoolId, 0)) {
        co_return fail(*no);
    }
    // Family users bypass the cache in both directions: they are not shown the school's cached
    // figures, and their own figures do not replace them.
    if (m_c.cloud->ownOnly()) {
        co_return co_await m_c.cloud->getDashboardMetrics(schoolId, academicYear);
    }
    // The key names the school but not the academic year, so figures of one year replace those of
    // another; the year is stored inside and checked on reading.
    const QString key = cache::CacheKeys::schoolScoped(cache::CacheKeys::dashboard, schoolId);
    auto self = shared_from_this();
    const auto fetch = [self, key, schoolId, academicYear]() -> QCoro::Task<Result<FeeDashboardMetrics>> {
        auto metrics = co_await self->m_c.cloud->getDashboardMetrics(schoolId, academicYear);
        if (metrics) {
            metrics->feesAcademicYear = academicYear;
            if (self->m_c.cache) {
                co_await self->m_c.cache->putJson(key, metrics->toJson());
            }
        }
        co_return metrics;
    };
    // Online the figures are read afresh, as the lists beside them are: a payment another desk took shows in the
    // next read, never a read later. The cached figures stand in only while the back end cannot be reached.
    if (online()) {
        // A failed read while online is not answered as an error but goes on to the cached figures
        // below.
        auto fetched = co_await fetch();
        if (fetched) {
            co_return fetched;
        }
    }
    if (m_c.cache) {
        const auto cached = co_await m_c.cache->getJson(key);
        // Figures cached for 2023-24 are passed over when 2024-25 is asked for, as are those that
        // carry no year.
        if (cached && cached->is_object() && cached->value("feesAcademicYear", Json()) == Json(academicYear.toStdString())) {
            co_return FeeDashboardMetrics::fromJson(*cached);
        }
    }
    // With nothing to show, the answer is a fresh set of figures marked offline, so that the
    // screen can tell "not known" from a real result.
    FeeDashboardMetrics offline;
    offline.feesAcademicYear = academicYear;
    offline.offline = true;
    co_return offline;
}

} // namespace veltra::fees
