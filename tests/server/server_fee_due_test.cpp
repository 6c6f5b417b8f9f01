// Two office desks of one school on the shared server, on every path that takes money: desk A collects, and desk
// B's collection above what is due as the server holds it is refused unless the office confirmed that very figure;
// the ledger then shows the overpayment (the table of fees/fee_due_table.h).
#include "server/server_test_support.h"

#include "fees/fee_due_table.h"
#include "features/accounting/data/accounting_posting_service.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/domain/fee_collection_engine.h"
#include "features/payments/data/payment_service.h"
#include "payment_gateway_double/payment_gateway_double.h"

#include <QNetworkAccessManager>

using namespace veltra;
using namespace veltra::payment;

namespace {

class ServerFeeDue : public test::ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped()) {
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
        const std::shared_ptr<platform::DocumentStore> documents = d.store;
        fees::FeeActor actor;
        actor.uid = d.identity->currentUser()->uid;
        actor.role = QStringLiteral("schoolAdmin");
        actor.schoolId = QStringLiteral("S1");
        actor.canView = actor.canCollect = actor.canManage = true;
        const fees::FeeActorResolver actorOf = [actor] { return std::optional<fees::FeeActor>(actor); };
        accounting::AccountingPostingService::Collaborators posting;
        posting.documents = [documents] { return documents; };
        fees::FeeCollectionService::Collaborators collecting;
        collecting.documents = documents;
        collecting.ledger = std::make_shared<accounting::AccountingPostingService>(std::move(posting));
        collecting.actor = actorOf;
        auto collection = std::make_shared<fees::FeeCollectionService>(std::move(collecting));
        GatewaySettings razorpay;
        razorpay.baseUrl = gateway.baseUrl();
        razorpay.publicKey = QStringLiteral("rzp_key");
        razorpay.secret = QStringLiteral("rzp_secret");
        razorpay.timeLimit = std::chrono::milliseconds(5000);
        PaymentService::Collaborators c;
        c.documents = documents;
        c.collection = collection;
        c.gateways[PaymentProviderType::razorpay] = makeRazorpayGateway(razorpay, network);
        c.actor = actorOf;
        return {collection, std::make_shared<PaymentService>(std::move(c)), documents};
    }

    // A ₹25,000.00 fee of a student of its own.
    fees::FeeLedger ledger(const QString &studentId)
    {
        fees::FeeLedger l;
        l.id = QStringLiteral("S1_2025-2026_") + studentId;
        l.schoolId = QStringLiteral("S1");
        l.studentId = studentId;
        l.academicYear = QStringLiteral("2025-2026");
        l.feeStructureId = QStringLiteral("fs1");
        l.totalAmount = Money::fromRupees(25000);
        l = fees::FeeCollectionEngine().withStatus(l);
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
