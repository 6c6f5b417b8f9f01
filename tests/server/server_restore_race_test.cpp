// A school restored from its backup on the shared server while another desk collects fees: the payment taken
// while the restore writes the receipt counters keeps its receipt number, and the one taken while the restore
// counts the ledgers again stays on the ledger.
#include "server/server_fee_desk.h"

#include "core/session/app_user.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/domain/fee_collection_engine.h"
#include "features/settings/data/school_backup_service.h"
#include "support/race_store.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/money.h"

#include <QFile>

using namespace veltra;

namespace {

class ServerRestoreRace : public test::ServerTest
{
protected:
    // Prepares an administrator who restores, an accountant who collects, and one ledger of 10,000
    // rupees that all the payments go to.
    void SetUp() override
    {
        // The office's own work: nothing it does is refused.
        if (!setUpOfficeWork()) {
            return;
        }
        account(QStringLiteral("office@s1.in"), Json {{"role", "schoolAdmin"}, {"schoolId", "S1"}, {"approved", true}});
        account(QStringLiteral("desk@s1.in"), Json {{"role", "accountant"}, {"schoolId", "S1"}, {"approved", true}});
        const fees::FeeLedger ledger = test::feeLedgerOf(QStringLiteral("st1"), QStringLiteral("2026-2027"), 10000);
        put(QStringLiteral("fee_ledgers/") + ledger.id, ledger.toJson());
        ledgerId = ledger.id;
    }

    // The fee desk of a desktop.
    static fees::FeeCollectionService feeDesk(const test::Desktop &d, const QString &role)
    {
        // The service works on the desktop's own store, not on the race store, so a payment made
        // from inside a hook does not pass through the hooks itself.
        fees::FeeCollectionService::Collaborators c;
        c.documents = d.store;
        c.actor = test::feeActorOn(d, role);
        return fees::FeeCollectionService(std::move(c));
    }

    fees::FeeLedger ledgerOf(const test::Desktop &d)
    {
        // EXPECT is used because ASSERT cannot leave a function that returns a value; a missing
        // ledger is reported and then read as an empty object.
        const auto read = wait(d.store->get(QStringLiteral("fee_ledgers/") + ledgerId));
        EXPECT_TRUE(read && read->exists);
        Json data = read && read->exists ? read->data : Json::object();
        data["id"] = ledgerId.toStdString();
        return fees::FeeLedger::fromJson(data);
    }

    QString ledgerId;
};

TEST_F(ServerRestoreRace, ACollectionDuringARestoreKeepsItsReceiptAndItsLedgerFigure)
{
    const test::Desktop office = desktop(QStringLiteral("office@s1.in"));
    const test::Desktop desk = desktop(QStringLiteral("desk@s1.in"));
    auth::AppUser admin;
    admin.uid = office.identity->currentUser()->uid;
    admin.role = auth::UserRole::schoolAdmin;
    admin.schoolId = QStringLiteral("S1");
    admin.approved = true;
    // The receipt number expected for the n-th payment, built by the engine the fee desk uses and
    // from the same clock.
    const auto number = [](int n) { return fees::FeeCollectionEngine::generateReceiptNumber(Clock::instance().now().date(), n); };

    // Reads the ledger anew for each payment, so every collection starts from the figures as they
    // stand at that moment, also in the middle of the restore.
    auto collect = [&]() -> QCoro::Task<std::optional<fees::FeePayment>> {
        auto fees = feeDesk(desk, QStringLiteral("accountant"));
        const auto paid = co_await fees.collectPayment(ledgerOf(desk), Money::fromRupees(1000), QStringLiteral("Cash"), QString());
        EXPECT_TRUE(paid.has_value()) << (paid ? "" : paid.error().message().toStdString());
        co_return paid ? std::optional(*paid) : std::nullopt;
    };
    // Taken before the backup, so the backup knows receipt 1 and a counter that has reached it.
    // The payments during the restore must then get 2 and 3, and the one after it 4.
    const auto first = wait(collect());
    ASSERT_TRUE(first.has_value());
    settings::SchoolBackupService backups(office.store, folder.path(), [] { return qint64(1766000000000); });
    const auto written = wait(backups.backup(admin, {}));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    QFile file(written->path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A ledger an earlier release left short of its payments: the restore counts it again.
    Json shortLedger = *stored(QStringLiteral("fee_ledgers/") + ledgerId);
    // Changed after the backup's bytes were read, so only the stored ledger is short and the
    // backup stays as it was.
    shortLedger["paidAmount"] = 0;
    put(QStringLiteral("fee_ledgers/") + ledgerId, shortLedger);

    // Wraps the office's store and is handed to the restoring service alone; the backup above used
    // the plain store.
    auto race = std::make_shared<test::RaceStore>(office.store);
    std::vector<fees::FeePayment> meanwhile;
    const auto collecting = [&]() -> QCoro::Task<> {
        if (auto paid = co_await collect()) {
            meanwhile.push_back(*paid);
        }
    };
    // Lets a payment in just before the restore writes the receipt counter. That payment moves the
    // counter from 1 to 2; a restore that then put back the backup's 1 would hand out number 2
    // twice.
    race->before([](const platform::WriteOperation &op) { return op.path.startsWith(QLatin1String("fee_receipt_sequences/")); },
                 collecting);
    // Lets the second payment in just before the first update of a ledger. The kind is part of the
    // condition so that a write of another kind to the same path does not set it off.
    race->before([](const platform::WriteOperation &op) {
        return op.path.startsWith(QLatin1String("fee_ledgers/")) && op.kind == platform::WriteOperation::Kind::Update;
    }, collecting);
    settings::SchoolBackupService restoring(race, folder.path(), [] { return qint64(1766000000001); });
    auto plan = wait(restoring.planRestore(admin, bytes));
    ASSERT_TRUE(plan.has_value()) << plan.error().message().toStdString();
    const auto restored = wait(restoring.restore(admin, std::move(*plan), {}));
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    // Both hooks must have run and both payments must have succeeded, or the checks below would
    // pass judgement on a restore that nothing interrupted.
    ASSERT_EQ(race->ran, 2);
    ASSERT_EQ(meanwhile.size(), 2u);

    const auto after = wait(collect());
    ASSERT_TRUE(after.has_value());
    // In the order they were collected, so index 0 must carry number 1 and index 3 number 4. This
    // relies on the counter being written before the ledger is counted again.
    const std::vector<fees::FeePayment> all {*first, meanwhile[0], meanwhile[1], *after};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].receiptNumber, number(int(i) + 1)) << i;
        // Looks the receipt up by its number and compares its payment, so a receipt overwritten by
        // another payment is noticed. A missing receipt reads as an empty id and fails the
        // comparison.
        const auto receipt = stored(QStringLiteral("fee_receipts/S1_") + number(int(i) + 1));
        EXPECT_EQ(receipt.value_or(Json::object()).value("paymentId", std::string()), all[i].id.toStdString()) << i;
    }
    const fees::FeeLedger ledger = ledgerOf(office);
    // Four payments of 1,000 rupees make 4,000 paid and leave 6,000 of the 10,000. A recount that
    // lost one payment would show 3,000.
    EXPECT_EQ(ledger.paidAmount, Money::fromRupees(4000));
    EXPECT_EQ(ledger.pendingAmount, Money::fromRupees(6000));
}

} // namespace
