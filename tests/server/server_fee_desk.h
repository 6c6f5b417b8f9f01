#pragma once

// The fee desk of a desktop of the shared server, as the server tests that take money build it.
#include "server/server_test_support.h"

#include "features/accounting/data/accounting_posting_service.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/domain/fee_collection_engine.h"
#include "features/payments/data/payment_service.h"

#include <QNetworkAccessManager>

#include <memory>

namespace veltra::test {

// The desktop's signed-in account acting as `role` of the school S1, with every fee right.
inline fees::FeeActorResolver feeActorOn(const Desktop &d, const QString &role)
{
    fees::FeeActor actor;
    actor.uid = d.identity->currentUser()->uid;
    actor.role = role;
    actor.schoolId = QStringLiteral("S1");
    actor.canView = actor.canCollect = actor.canManage = true;
    return [actor] { return std::optional<fees::FeeActor>(actor); };
}

// What the desktop's payment service is made of, acting as `role`: the desktop's fee collection, posting to its
// ledger, and Razorpay at `gatewayUrl` (the gateway double).
inline payment::PaymentService::Collaborators paymentDeskOn(const Desktop &d, const QString &role, const QString &gatewayUrl,
                                                            std::shared_ptr<QNetworkAccessManager> network)
{
    const std::shared_ptr<platform::DocumentStore> documents = d.store;
    const fees::FeeActorResolver actorOf = feeActorOn(d, role);
    accounting::AccountingPostingService::Collaborators posting;
    posting.documents = [documents] { return documents; };
    fees::FeeCollectionService::Collaborators collecting;
    collecting.documents = documents;
    collecting.ledger = std::make_shared<accounting::AccountingPostingService>(std::move(posting));
    collecting.actor = actorOf;
    payment::GatewaySettings razorpay;
    razorpay.baseUrl = gatewayUrl;
    razorpay.publicKey = QStringLiteral("rzp_key");
    razorpay.secret = QStringLiteral("rzp_secret");
    razorpay.timeLimit = std::chrono::milliseconds(5000);
    payment::PaymentService::Collaborators c;
    c.documents = documents;
    c.collection = std::make_shared<fees::FeeCollectionService>(std::move(collecting));
    c.gateways[payment::PaymentProviderType::razorpay] = payment::makeRazorpayGateway(razorpay, std::move(network));
    c.actor = actorOf;
    return c;
}

// A student's fee of `rupees` at S1 in the academic year (fee structure "fs1"), nothing paid, with its status: the
// record to put at "fee_ledgers/" + its id.
inline fees::FeeLedger feeLedgerOf(const QString &studentId, const QString &academicYear, double rupees)
{
    fees::FeeLedger ledger;
    ledger.id = QStringLiteral("S1_") + academicYear + QLatin1Char('_') + studentId;
    ledger.schoolId = QStringLiteral("S1");
    ledger.studentId = studentId;
    ledger.academicYear = academicYear;
    ledger.feeStructureId = QStringLiteral("fs1");
    ledger.totalAmount = Money::fromRupees(rupees);
    return fees::FeeCollectionEngine().withStatus(ledger);
}

} // namespace veltra::test
