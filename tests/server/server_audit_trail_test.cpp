// The audit trail on the shared server, written as the program writes it: a desk's checked store over the server
// and the audit logger of the signed-in account. A fee the accountant collects leaves its entry, which the
// school's head finds under Settings → Audit Logs and on the overview's "Recent Activity"; nothing the office
// does on the way is refused.
#include "server/server_fee_desk.h"

#include "core/enterprise/audit_logger.h"
#include "features/analytics/data/dashboard_data.h"
#include "features/reports/presentation/report_list_screens.h"
#include "features/reports/presentation/report_providers.h"
#include "support/test_env.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"

using namespace veltra;

namespace {

class ServerAuditTrail : public test::ServerTest
{
protected:
    void SetUp() override
    {
        // The office's own work: nothing it does is refused.
        if (!setUpOfficeWork()) {
            return;
        }
        accountant = account(QStringLiteral("accounts@s1.in"),
                             Json {{"role", "accountant"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});
        account(QStringLiteral("head@s1.in"),
                Json {{"role", "schoolAdmin"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});
    }

    // The desk of an account as the program holds it: the server's store behind the rules, bound to its identity.
    struct CheckedDesk
    {
        test::Desktop desktop;
        std::shared_ptr<platform::AccessControl> access;
        std::shared_ptr<platform::DocumentStore> store;
    };

    CheckedDesk checkedDesk(const QString &email)
    {
        CheckedDesk desk;
        desk.desktop = desktop(email);
        desk.access = std::make_shared<platform::AccessControl>(desk.desktop.identity, desk.desktop.store);
        desk.store = std::make_shared<platform::AuthorizedDocumentStore>(desk.desktop.store, desk.access);
        return desk;
    }

    QString accountant;
};

} // namespace

TEST_F(ServerAuditTrail, AFeeCollectedOnTheServerIsInTheTrailTheHeadOpens)
{
    const CheckedDesk accounts = checkedDesk(QStringLiteral("accounts@s1.in"));
    fees::FeeCollectionService::Collaborators c;
    c.documents = accounts.store;
    c.audit = std::make_shared<enterprise::AuditLogger>(accounts.store, accounts.access);
    c.actor = test::feeActorOn(accounts.desktop, QStringLiteral("accountant"));
    fees::FeeCollectionService desk(std::move(c));
    const fees::FeeLedger ledger = test::feeLedgerOf(QStringLiteral("kid1"), QStringLiteral("2025-2026"), 25000);
    put(QStringLiteral("fee_ledgers/") + ledger.id, ledger.toJson());

    const auto paid = wait(desk.collectPayment(ledger, Money::fromRupees(7000), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(paid.has_value()) << paid.error().message().toStdString();
    // The entry is on the server, in the accountant's own name.
    const auto entries = wait(raw->runQuery(platform::Query(QStringLiteral("audit_logs"))));
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->docs.size(), 1u) << failures->seen().join(QLatin1Char('\n')).toStdString();
    const Json &entry = entries->docs.front().data;
    EXPECT_EQ(entry.value("action", std::string()), "fee.collect");
    EXPECT_EQ(entry.value("userId", std::string()), accountant.toStdString());
    EXPECT_EQ(entry.value("role", std::string()), "accountant");
    EXPECT_EQ(entry.value("schoolId", std::string()), "S1");

    // Settings → Audit Logs on the head's desk lists it.
    const CheckedDesk head = checkedDesk(QStringLiteral("head@s1.in"));
    std::vector<providers::Override> overrides;
    overrides.push_back(reports::reportsSchoolIdProvider.overrideWithValue(QStringLiteral("S1")));
    overrides.push_back(reports::reportsAuditLoggerProvider.overrideWithValue(
        std::make_shared<enterprise::AuditLogger>(head.store, head.access)));
    providers::ProviderContainer container(std::move(overrides));
    reports::AuditLogsScreen trail(container);
    ASSERT_TRUE(test::waitUntil([&] { return !trail.isLoading(); }, 20000));
    EXPECT_TRUE(trail.errorText().isEmpty()) << trail.errorText().toStdString();
    ASSERT_EQ(trail.rows().size(), 1);
    EXPECT_TRUE(trail.rows().front().startsWith(QStringLiteral("F | fee.collect - fees | "))) << trail.rows().front().toStdString();
    EXPECT_TRUE(trail.rows().front().contains(QStringLiteral("(accountant)"))) << trail.rows().front().toStdString();

    // The overview's "Recent Activity" on the head's desk names it in the office's words.
    const auto recent = wait(analytics::loadSchoolActivities(head.store, QStringLiteral("S1"), QDateTime::currentDateTime()));
    ASSERT_TRUE(recent.has_value()) << recent.error().message().toStdString();
    ASSERT_EQ(recent->size(), 1u);
    EXPECT_EQ(recent->front().title, QStringLiteral("Fee payment collected"));
    EXPECT_TRUE(recent->front().description.startsWith(QStringLiteral("Receipt ") + paid->receiptNumber
                                                       + QStringLiteral(" · ₹7,000.00 via Cash · by ")))
        << recent->front().description.toStdString();
    // The accountant who took it does not read the school's feed.
    EXPECT_FALSE(wait(analytics::loadSchoolActivities(accounts.store, QStringLiteral("S1"), QDateTime::currentDateTime()))
                     .has_value());

    // The trail stays as written: neither its writer nor the head edits or removes the entry.
    const QString path = entries->docs.front().path;
    for (const CheckedDesk *someone : {&accounts, &head}) {
        EXPECT_FALSE(wait(someone->store->update(path, Json {{"details", "changed"}})).has_value());
        EXPECT_FALSE(wait(someone->store->remove(path)).has_value());
    }
    EXPECT_EQ(stored(path).value_or(Json()), entry);
    // Those refusals were asked for; the office's work before them was refused nothing.
    failures->clear();
}
