#pragma once

#include "core/services/hybrid/hybrid_stack_fwd.h"
#include "features/fees/domain/fee_repository.h"

#include <functional>
#include <memory>

namespace veltra::platform {
struct CatalogueEntry;
}

namespace veltra::fees {

class FeeRepositoryImpl;

// The fee records kept in the local table `fee`: one collection each, told apart by the row kind and id prefix
// that the record catalogue gives the collection.
enum class FeeRows { structures, ledgers, payments };

// Local-first fee records in the local table `fee` (rows of the structures, ledgers and payments under the
// kinds and id prefixes of the record catalogue). Lists answer from the local table (kind and year filtered in the store, read to
// the end) and refresh from the cloud in the background; structures and ledgers saved here are written
// dirty and queued for upload. Payments are the exception: a payment is applied to its ledger by one cloud
// transaction, so recording one needs a connection, and the local rows follow as clean copies.
class HybridFeeRepository : public FeeRepository, public std::enable_shared_from_this<HybridFeeRepository>
{
public:
    struct Collaborators
    {
        std::shared_ptr<FeeRepositoryImpl> cloud;
        std::shared_ptr<database::LocalDatabase> localDb;
        std::shared_ptr<hybrid::HybridConnectivityService> connectivity;
        std::shared_ptr<sync::SyncQueueStore> queue;
        std::shared_ptr<cache::AppCache> cache;
        // Starts a synchronisation run for the school in the background.
        std::function<void(QString schoolId)> syncInBackground;
    };

    explicit HybridFeeRepository(Collaborators collaborators);

    QCoro::Task<Result<std::vector<FeeStructure>>> getFeeStructures(QString schoolId, QString academicYear) override;
    QCoro::Task<Result<std::vector<FeeLedger>>> getStudentLedgers(QString schoolId, QString academicYear) override;
    QCoro::Task<Result<std::optional<FeeLedger>>> getLedgerForStudent(QString schoolId, QString studentId,
                                                                    QString academicYear) override;
    QCoro::Task<Result<void>> saveFeeLedger(FeeLedger ledger) override;
    QCoro::Task<Result<std::vector<FeePayment>>> getPayments(QString schoolId, QString ledgerId) override;
    QCoro::Task<Result<void>> recordPayment(FeePayment payment) override;
    QCoro::Task<Result<FeeDashboardMetrics>> getDashboardMetrics(QString schoolId, QString academicYear) override;
    QCoro::Task<Result<void>> saveFeeStructure(FeeStructure structure) override;
    QCoro::Task<Result<void>> saveFeeStructureFrom(std::optional<FeeStructure> opened, FeeStructure edited) override;
    QCoro::Task<Result<int>> raiseLedgers(FeeStructure structure) override;

    // The catalogue entry of the collection those rows mirror.
    static const platform::CatalogueEntry &entryOf(FeeRows rows);
    // The local row of a record of those rows; `record` is its own JSON (toJson), stored as it is.
    static Json localRow(FeeRows rows, const Json &record, bool dirty);
    // Stores cloud copies as clean rows (a row with local changes not yet uploaded is kept).
    QCoro::Task<> storeClean(FeeRows rows, std::vector<Json> records);
    QCoro::Task<> storeCleanOne(FeeRows rows, Json record);
    // Drops the school's cached fee answers and overview figures ("cache.fees", "cache.dashboard"), so the
    // next read sees a change made elsewhere than through this repository.
    QCoro::Task<> dropCachedFigures(QString schoolId);

    static constexpr const char *kOffline = "No connection: payments are recorded only while online";

private:
    bool online() const;
    // The payloads of the school's local rows of that kind whose `field` equals `value` (and `field2`
    // equals `value2` when given).
    QCoro::Task<std::vector<Json>> localPayloads(QString schoolId, FeeRows rows, QString field, QString value,
                                                 QString field2 = {}, QString value2 = {});
    // `baseValues`: the change's fields with their values before it (a change of some fields, field_change.h).
    QCoro::Task<> writeDirty(FeeRows rows, Json record, QString entityType, QString schoolId,
                             std::optional<Json> baseValues = std::nullopt);
    void uploadSoon(const QString &schoolId) const;
    // A list of one kind: the local rows (put in `order` when given), refreshed from the cloud in the
    // background; without local rows, the cloud's list stored locally. `ownOnlyFromCloud`: a reader limited
    // to their own records reads the cloud alone.
    template<typename T>
    QCoro::Task<Result<std::vector<T>>>
    readList(QString schoolId, FeeRows rows, QString field, QString value,
             std::function<QCoro::Task<Result<std::vector<T>>>()> cloudRead, bool ownOnlyFromCloud,
             void (*order)(std::vector<T> &) = nullptr);

    Collaborators m_c;
};

} // namespace veltra::fees
