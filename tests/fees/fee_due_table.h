#pragma once

// Two desks of one school on one back end (embedded or the shared server), and every path that takes money: desk A
// collects ₹3,000.00 of a ₹25,000.00 fee; desk B, which read the fee before, asks for ₹25,000.00. Refused with
// nothing written, the live figures named ("Only ₹22,000.00 is due ...; another desk collected ₹3,000.00 at ..."),
// refused again when confirmed with another figure, and taken only with ₹22,000.00 confirmed: the ledger then
// reads ₹28,000.00 paid with ₹3,000.00 overpaid, and the payment keeps the ₹3,000.00 it took above what was due.
// A gateway's payment that another desk's collection overtook before the payer paid is collected (the money is
// taken) and its excess recorded the same way.

#include "features/fees/data/fee_collection_service.h"
#include "features/fees/domain/fee_collection_engine.h"
#include "features/payments/data/payment_service.h"
#include "support/await_task.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace veltra::test::due {

struct Desk
{
    std::shared_ptr<fees::FeeCollectionService> fees;
    std::shared_ptr<payment::PaymentService> payments;
    std::shared_ptr<platform::DocumentStore> store;
};

struct Backend
{
    Desk a;
    Desk b;
    QString schoolId;
    // The test's own hand: a document written past the rules (a legacy transaction, a fee ledger).
    std::function<void(const QString &path, Json data)> put;
    // The gateway double answers every order paid (true) or open.
    std::function<void(bool paid)> setPaid;
};

enum class Path { feeDesk, recordOffline, collectNow, onlineOrder };

inline const char *pathName(Path path)
{
    switch (path) {
    case Path::feeDesk:
        return "fee desk";
    case Path::recordOffline:
        return "payments module: Record Offline";
    case Path::collectNow:
        return "payments module: Collect now";
    case Path::onlineOrder:
        return "online order (the portal's payment)";
    }
    return "";
}

inline Money rupees(double r)
{
    return Money::fromRupees(r);
}

inline fees::FeeLedger read(const Desk &desk, const QString &ledgerId)
{
    auto doc = awaitTask(desk.store->get(QStringLiteral("fee_ledgers/") + ledgerId));
    Json data = doc && doc->exists ? doc->data : Json::object();
    data["id"] = ledgerId.toStdString();
    return fees::FeeLedger::fromJson(data);
}

inline std::vector<fees::FeePayment> paymentsOf(const Desk &desk, const QString &schoolId, const QString &ledgerId)
{
    auto found = awaitTask(desk.store->runQuery(platform::Query(QStringLiteral("fee_payments"))
                                                    .whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()))
                                                    .whereEqualTo(QStringLiteral("ledgerId"), Json(ledgerId.toStdString()))));
    std::vector<fees::FeePayment> payments;
    if (found) {
        for (const auto &doc : found->docs) {
            Json data = doc.data;
            data["id"] = doc.id.toStdString();
            payments.push_back(fees::FeePayment::fromJson(data));
        }
    }
    return payments;
}

// The payer's ₹25,000.00 order through the gateway for the held fee.
inline payment::PaymentInitRequest orderFor(const Backend &backend, const fees::FeeLedger &held)
{
    payment::PaymentInitRequest request;
    request.schoolId = backend.schoolId;
    request.studentId = held.studentId;
    request.ledgerId = held.id;
    request.amount = rupees(25000);
    request.provider = payment::PaymentProviderType::razorpay;
    return request;
}

// What the payments took above what was due, together.
inline Money aboveDue(const std::vector<fees::FeePayment> &payments)
{
    Money above;
    for (const auto &p : payments) {
        above += p.aboveDue;
    }
    return above;
}

// Desk B's try on the path, with the due figure it confirms (none: it asks as it is).
inline Result<void> take(const Backend &backend, Path path, const fees::FeeLedger &held, const QString &transaction,
                         std::optional<Money> confirmed)
{
    const Desk &b = backend.b;
    switch (path) {
    case Path::feeDesk: {
        auto paid = awaitTask(b.fees->collectPayment(held, rupees(25000), QStringLiteral("Cash"), QString(), QString(), {},
                                                     std::nullopt, fees::DueConfirmation {confirmed, false}));
        return paid ? Result<void> {} : fail(paid.error());
    }
    case Path::recordOffline: {
        auto paid = awaitTask(b.payments->recordOfflinePayment(backend.schoolId, held.studentId, held.id, rupees(25000),
                                                               payment::PaymentProviderType::cash, false, QString(),
                                                               QString(), confirmed));
        return paid ? Result<void> {} : fail(paid.error());
    }
    case Path::collectNow: {
        auto paid = awaitTask(b.payments->collectOffline(transaction, std::nullopt, confirmed));
        return paid ? Result<void> {} : fail(paid.error());
    }
    case Path::onlineOrder: {
        auto started = awaitTask(b.payments->initiateOnlinePayment(orderFor(backend, held), confirmed));
        if (!started) {
            return fail(started.error());
        }
        // The payer pays; the desk's status check collects it.
        backend.setPaid(true);
        const QString id = QString::fromStdString(started->payload.value("transactionId", std::string()));
        auto done = awaitTask(b.payments->checkStatus(id));
        backend.setPaid(false);
        if (!done) {
            return fail(done.error());
        }
        if (!done->collected) {
            return fail(ServerFailure(QStringLiteral("not collected: ") + done->status));
        }
        return Result<void> {};
    }
    }
    return fail(ServerFailure(QStringLiteral("no such path")));
}

// The whole table; `ledger(path)` raises a ₹25,000.00 fee of a student of its own for the path.
inline void runTable(const Backend &backend, const std::function<fees::FeeLedger(int)> &ledger)
{
    const Path paths[] = {Path::feeDesk, Path::recordOffline, Path::collectNow, Path::onlineOrder};
    int n = 0;
    for (const Path path : paths) {
        SCOPED_TRACE(pathName(path));
        const fees::FeeLedger held = ledger(n++);
        const QDateTime heldAt = Clock::instance().now();
        QString transaction;
        if (path == Path::collectNow) {
            // Money an earlier program recorded at the desk as a success that never reached its fee.
            transaction = QStringLiteral("legacy_") + held.studentId;
            backend.put(QStringLiteral("payment_transactions/") + transaction,
                        Json {{"schoolId", backend.schoolId.toStdString()}, {"studentId", held.studentId.toStdString()},
                              {"ledgerId", held.id.toStdString()}, {"amount", 25000.0}, {"currency", "INR"},
                              {"provider", "cash"}, {"status", "success"}, {"isOffline", true}, {"isPartial", false},
                              {"archived", false}, {"receiptNumber", "OFF-OLD"},
                              {"createdAt", platform::cloud::timestampValue(Timestamp::now())}});
        }
        // Desk A collects first.
        auto first = awaitTask(backend.a.fees->collectPayment(read(backend.a, held.id), rupees(3000), QStringLiteral("Cash"),
                                                              QString()));
        ASSERT_TRUE(first.has_value()) << first.error().message().toStdString();

        auto refused = take(backend, path, held, transaction, std::nullopt);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(fees::FeeCollectionService::aboveDue(refused.error())) << refused.error().message().toStdString();
        EXPECT_EQ(read(backend.b, held.id).paidAmount, rupees(3000));
        EXPECT_EQ(paymentsOf(backend.b, backend.schoolId, held.id).size(), 1u);

        auto check = awaitTask(backend.b.fees->checkDue(held, rupees(25000), heldAt));
        ASSERT_TRUE(check.has_value()) << check.error().message().toStdString();
        EXPECT_TRUE(check->above);
        EXPECT_EQ(check->due, rupees(22000));
        EXPECT_EQ(check->collectedSince, rupees(3000));
        EXPECT_EQ(check->question,
                  QString::fromUtf8("Only \u20b922,000.00 is due for this student; another desk collected \u20b93,000.00 at ")
                      + first->paymentDate.toLocalTime().toString(QStringLiteral("HH:mm"))
                      + QString::fromUtf8(". Collect \u20b925,000.00 anyway?"));

        // Confirmed with the figure desk B held, not the live one: refused.
        auto stale = take(backend, path, held, transaction, held.pendingAmount);
        ASSERT_FALSE(stale.has_value());
        EXPECT_TRUE(fees::FeeCollectionService::aboveDue(stale.error())) << stale.error().message().toStdString();
        EXPECT_EQ(read(backend.b, held.id).paidAmount, rupees(3000));

        auto taken = take(backend, path, held, transaction, check->due);
        ASSERT_TRUE(taken.has_value()) << taken.error().message().toStdString();
        const fees::FeeLedger after = read(backend.a, held.id);
        EXPECT_EQ(after.paidAmount, rupees(28000));
        EXPECT_EQ(after.pendingAmount, Money());
        EXPECT_EQ(after.overpaid(), rupees(3000));
        const auto payments = paymentsOf(backend.a, backend.schoolId, held.id);
        ASSERT_EQ(payments.size(), 2u);
        EXPECT_EQ(aboveDue(payments), rupees(3000));
    }
}

// A gateway order within what was due, overtaken by another desk's collection before the payer paid: the money
// was taken, so it is collected, with what went beyond what was due recorded.
inline void runOvertakenOrder(const Backend &backend, const fees::FeeLedger &held)
{
    auto started = awaitTask(backend.b.payments->initiateOnlinePayment(orderFor(backend, held)));
    ASSERT_TRUE(started.has_value()) << started.error().message().toStdString();
    auto first = awaitTask(backend.a.fees->collectPayment(read(backend.a, held.id), rupees(3000), QStringLiteral("Cash"), QString()));
    ASSERT_TRUE(first.has_value()) << first.error().message().toStdString();
    backend.setPaid(true);
    auto done = awaitTask(backend.b.payments->checkStatus(QString::fromStdString(started->payload.value("transactionId", std::string()))));
    backend.setPaid(false);
    ASSERT_TRUE(done.has_value()) << done.error().message().toStdString();
    EXPECT_TRUE(done->collected);
    const fees::FeeLedger after = read(backend.a, held.id);
    EXPECT_EQ(after.paidAmount, rupees(28000));
    EXPECT_EQ(after.overpaid(), rupees(3000));
    EXPECT_EQ(aboveDue(paymentsOf(backend.a, backend.schoolId, held.id)), rupees(3000));
}

} // namespace veltra::test::due
