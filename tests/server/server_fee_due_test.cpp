// Two office desks of one school on the shared server, on every path that takes money: desk A collects, and desk
// B's collection above what is due as the server holds it is refused unless the office confirmed that very figure;
// the ledger then shows the overpayment (the table of fees/fee_due_table.h).
#include "server/server_fee_desk.h"

#include "fees/fee_due_table.h"
#include "payment_gateway_double/payment_gateway_double.h"

using namespace veltra;
using namespace veltra::payment;

namespace {

class ServerFeeDue : public test::ServerTest
{
protected:
    void SetUp() override
    {
        // The office's own work: nothing it does is refused.
        if (!setUpOfficeWork()) {
            return;
        }
        ASSERT_TRUE(gateway.start());
        put(QStringLiteral("payment_config/S1"), Json {{"razorpayEnabled", true}});
        const Json office {{"role", "schoolAdmin"}, {"schoolId", "S1"}, {"approved", true}};
        account(QStringLiteral("office1@s1.in"), office);
        account(QStringLiteral("office2@s1.in"), office);
    }

    // The fee desk and the payments module of a desktop of the server.
    test::due::Desk deskOf(const test::Desktop &d)
    {
        PaymentService::Collaborators c = test::paymentDeskOn(d, QStringLiteral("schoolAdmin"), gateway.baseUrl(), network);
        auto collection = c.collection;
        return {collection, std::make_shared<PaymentService>(std::move(c)), d.store};
    }

    // A ₹25,000.00 fee of a student of its own.
    fees::FeeLedger ledger(const QString &studentId)
    {
        const fees::FeeLedger l = test::feeLedgerOf(studentId, QStringLiteral("2025-2026"), 25000);
        put(QStringLiteral("fee_ledgers/") + l.id, l.toJson());
        return l;
    }

    tools::PaymentGatewayDouble gateway;
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
};

} // namespace

TEST_F(ServerFeeDue, EveryPathTakesMoreThanIsDueOnlyWithTheFigureConfirmed)
{
    const test::Desktop a = desktop(QStringLiteral("office1@s1.in"));
    const test::Desktop b = desktop(QStringLiteral("office2@s1.in"));
    test::due::Backend backend;
    backend.a = deskOf(a);
    backend.b = deskOf(b);
    backend.schoolId = QStringLiteral("S1");
    backend.put = [this](const QString &path, Json data) { put(path, std::move(data)); };
    backend.setPaid = [this](bool paid) { gateway.setPaid(paid); };
    test::due::runTable(backend, [this](int n) { return ledger(QStringLiteral("due%1").arg(n)); });
    test::due::runOvertakenOrder(backend, ledger(QStringLiteral("overtaken")));
}
