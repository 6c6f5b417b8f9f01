// Online payments end to end on the shared server: the desk orders through the gateway double, the payer
// pays, and the gateway's webhook reaches the server program, which collects the payment into the ledger with
// its receipt and journal entry through the desktop's own payment code; a poll collects the same way. A
// replayed webhook and a poll after the webhook change nothing; a refund from the desk reverses the ledger,
// the receipt and the journal.
#include "server/server_fee_desk.h"

#include "http/webhook_calls.h"
#include "payment_gateway_double/payment_gateway_double.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/json_utils.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>

#include <set>

using namespace veltra;
using namespace veltra::platform;
using namespace veltra::payment;
using veltra::test::Desktop;
using veltra::test::ServerTest;
using Double = veltra::tools::PaymentGatewayDouble;

namespace {

constexpr const char *kWebhookSecret = "whsec_s1";

class ServerWebhooks : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(gateway.start());
        // The school's settings name its own webhook secret, which only the server holds.
        put(QStringLiteral("payment_config/S1"), Json {{"razorpayEnabled", true}, {"stripeEnabled", true},
                                                       {"webhookSecretRef", "secrets/payment_webhook__s1"}});
        account(QStringLiteral("desk@s1.in"), Json {{"role", "accountant"}, {"schoolId", "S1"}, {"approved", true}});
        const fees::FeeLedger ledger = test::feeLedgerOf(QStringLiteral("st1"), QStringLiteral("2025-2026"), 2000);
        put(QStringLiteral("fee_ledgers/") + ledger.id, ledger.toJson());
        ledgerId = ledger.id;
    }

    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        ServerTest::TearDown();
    }

    // The server program on the test's database, holding the school's webhook secret.
    void startProcess()
    {
        stopServer();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTRA_SERVER_DATABASE"), conninfo);
        env.insert(QStringLiteral("VELTRA_SECRET_PAYMENT_WEBHOOK__S1"), QString::fromLatin1(kWebhookSecret));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veltra_backend_server"),
                      {QStringLiteral("--data"), folder.filePath(QStringLiteral("server")), QStringLiteral("--port"),
                       QString::number(port), QStringLiteral("--workers"), QStringLiteral("2")});
        ASSERT_TRUE(process.waitForReadyRead(20000)) << "the server did not start";
        ASSERT_TRUE(process.readLine().startsWith("listening on"));
    }

    // The fee desk's payment service on a desktop of the server, with the gateway double.
    PaymentService desk(const Desktop &d)
    {
        return PaymentService(test::paymentDeskOn(d, QStringLiteral("accountant"), gateway.baseUrl(), network));
    }

    // An order of `rupees` on the ledger: its transaction id and the gateway's order id.
    std::pair<QString, QString> order(PaymentService &payments, double rupees)
    {
        PaymentInitRequest r;
        r.schoolId = QStringLiteral("S1");
        r.studentId = studentId;
        r.ledgerId = ledgerId;
        r.amount = Money::fromRupees(rupees);
        r.provider = PaymentProviderType::razorpay;
        auto started = wait(payments.initiateOnlinePayment(r));
        EXPECT_TRUE(started.has_value()) << (started ? std::string() : started.error().message().toStdString());
        if (!started) {
            return {};
        }
        return {QString::fromStdString(started->payload["transactionId"].get<std::string>()), started->providerOrderId};
    }

    // Razorpay's "payment.captured" event of that order and payment.
    static QByteArray captured(const QString &orderId, const QString &paymentId, qint64 paise)
    {
        return QByteArray::fromStdString(json::dumpText(Json {
            {"event", "payment.captured"},
            {"payload", {{"payment", {{"entity", {{"id", paymentId.toStdString()}, {"order_id", orderId.toStdString()},
                                                  {"amount", paise}, {"currency", "INR"}}}}}}}}));
    }

    // One webhook delivery over the network to the server program: the status and the answer.
    std::pair<int, Json> deliver(const QString &path, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        for (const auto &[name, value] : headers) {
            request.setRawHeader(name, value);
        }
        QNetworkReply *reply = network->post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const Json answer = json::parse(reply->readAll()).value_or(Json());
        reply->deleteLater();
        return {status, answer};
    }

    std::pair<int, Json> razorpayWebhook(const QByteArray &body, const QByteArray &eventId,
                                         const QByteArray &secret = kWebhookSecret)
    {
        return deliver(QStringLiteral("/v1/webhooks/razorpay/S1"), body,
                       {{"X-Razorpay-Signature", Double::razorpaySignature(body, secret)}, {"X-Razorpay-Event-Id", eventId}});
    }

    std::vector<Json> docs(const QString &collection)
    {
        auto found = wait(raw->runQuery(Query(collection).whereEqualTo(QStringLiteral("schoolId"), Json("S1"))));
        EXPECT_TRUE(found.has_value());
        std::vector<Json> all;
        if (found) {
            for (const auto &doc : found->docs) {
                all.push_back(doc.data);
            }
        }
        return all;
    }

    double paidIntoLedger() { return stored(QStringLiteral("fee_ledgers/") + ledgerId).value_or(Json()).value("paidAmount", -1.0); }

    // What the money left behind: the ledger's paid amount, payments, receipts, journal entries and the
    // transaction's status, compared whole so that "nothing changed" means nothing.
    struct Books
    {
        double paid = 0;
        size_t payments = 0;
        size_t receipts = 0;
        size_t cancelledReceipts = 0;
        size_t entries = 0;
        std::string status;
        bool operator==(const Books &) const = default;
    };
    Books books(const QString &transactionId)
    {
        Books b;
        b.paid = paidIntoLedger();
        b.payments = docs(QStringLiteral("fee_payments")).size();
        for (const Json &receipt : docs(QStringLiteral("fee_receipts"))) {
            ++b.receipts;
            b.cancelledReceipts += receipt.value("status", std::string()) == "cancelled" ? 1 : 0;
        }
        b.entries = docs(QStringLiteral("fin_journal_entries")).size();
        b.status = stored(QStringLiteral("payment_transactions/") + transactionId).value_or(Json()).value("status", std::string());
        return b;
    }

    Double gateway;
    QProcess process;
    QString ledgerId;
    // The student whose ledger the orders are paid into.
    QString studentId = QStringLiteral("st1");
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
};

} // namespace

TEST_F(ServerWebhooks, AWebhookThroughTheServerCollectsOnceAndARefundReversesIt)
{
    startProcess();
    const Desktop d = desktop(QStringLiteral("desk@s1.in"));
    auto payments = desk(d);
    const auto [id, orderId] = order(payments, 400);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(books(id), (Books {0, 0, 0, 0, 0, "pending"}));
    // The student's parent, with an account of the school.
    put(QStringLiteral("users/par1"), Json {{"role", "parent"}, {"schoolId", "S1"}, {"approved", true}});
    put(QStringLiteral("parents/p1"), Json {{"schoolId", "S1"}, {"userId", "par1"}, {"linkedStudentIds", {"st1"}}});

    // The payer pays; the gateway tells the server.
    gateway.setPaid(true);
    const QByteArray body = captured(orderId, QStringLiteral("pay_web"), 40000);
    const auto [status, answer] = razorpayWebhook(body, "evt_1");
    ASSERT_EQ(status, 200) << answer.dump();
    EXPECT_EQ(answer.value("applied", false), true);
    const Books collected {400, 1, 1, 0, 1, "success"};
    EXPECT_EQ(books(id), collected);
    // The parent hears of it and the audit trail names it, as for a collection at the desk.
    const auto told = [&] {
        std::vector<std::string> titles;
        for (const Json &n : docs(QStringLiteral("notifications"))) {
            if (n.value("userId", std::string()) == "par1") {
                titles.push_back(n.value("title", std::string()));
            }
        }
        return titles;
    };
    const auto audited = [&] {
        std::multiset<std::string> actions;
        for (const Json &entry : docs(QStringLiteral("audit_logs"))) {
            actions.insert(entry.value("action", std::string()));
        }
        return actions;
    };
    EXPECT_EQ(told(), std::vector<std::string> {"Fee payment received"});
    EXPECT_EQ(audited(), (std::multiset<std::string> {"fee.collect", "payment.complete"}));
    const Json payment = docs(QStringLiteral("fee_payments")).front();
    EXPECT_EQ(payment.value("amount", 0.0), 400.0);
    const Json entry = docs(QStringLiteral("fin_journal_entries")).front();
    EXPECT_EQ(entry.value("sourceModule", std::string()), "fees");
    EXPECT_EQ(entry.value("sourceId", std::string()), payment.value("id", std::string()));
    // The event is known by the ids of its signed body, not by the header beside it.
    const auto event = stored(QStringLiteral("payment_webhook_events/S1_razorpay_payment_captured_pay_web"));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->value("transactionId", std::string()), id.toStdString());

    // The same event again, the same payment under another event, and the desk's poll change nothing.
    const auto replayed = razorpayWebhook(body, "evt_1");
    EXPECT_EQ(replayed.first, 200);
    EXPECT_EQ(replayed.second.value("duplicate", false), true);
    const auto renamed = razorpayWebhook(body, "evt_2");
    EXPECT_EQ(renamed.first, 200);
    EXPECT_EQ(renamed.second.value("duplicate", false), true) << "another header names the same event";
    auto polled = wait(payments.checkStatus(id));
    ASSERT_TRUE(polled.has_value()) << polled.error().message().toStdString();
    EXPECT_EQ(polled->status, QStringLiteral("success"));
    EXPECT_EQ(books(id), collected);

    // Refused before anything is read or written: a body signed with another secret, a body changed after
    // signing, a school whose settings name no secret of its own, a gateway that is not one.
    const QByteArray other = captured(orderId, QStringLiteral("pay_other"), 40000);
    struct Refusal
    {
        const char *what;
        QString path;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
    };
    const Refusal refusals[] = {
        {"another secret", QStringLiteral("/v1/webhooks/razorpay/S1"), other,
         {{"X-Razorpay-Signature", Double::razorpaySignature(other, "whsec_other")}, {"X-Razorpay-Event-Id", "evt_3"}}, 401},
        {"changed body", QStringLiteral("/v1/webhooks/razorpay/S1"), other,
         {{"X-Razorpay-Signature", Double::razorpaySignature(body, kWebhookSecret)}, {"X-Razorpay-Event-Id", "evt_4"}}, 401},
        {"another school", QStringLiteral("/v1/webhooks/razorpay/S2"), other,
         {{"X-Razorpay-Signature", Double::razorpaySignature(other, kWebhookSecret)}, {"X-Razorpay-Event-Id", "evt_5"}}, 401},
        {"no such gateway", QStringLiteral("/v1/webhooks/paypal/S1"), other,
         {{"X-Razorpay-Signature", Double::razorpaySignature(other, kWebhookSecret)}, {"X-Razorpay-Event-Id", "evt_6"}}, 404},
    };
    for (const Refusal &r : refusals) {
        EXPECT_EQ(deliver(r.path, r.body, r.headers).first, r.status) << r.what;
    }
    EXPECT_EQ(books(id), collected);
    EXPECT_FALSE(stored(QStringLiteral("payment_webhook_events/S1_razorpay_payment_captured_pay_other")).has_value());
    // Told and audited once.
    EXPECT_EQ(told().size(), 1u);
    EXPECT_EQ(audited().size(), 2u);

    // A refund at the desk takes back the ledger, the receipt and the journal.
    auto refunded = wait(payments.refund(id, Money::fromRupees(400)));
    ASSERT_TRUE(refunded.has_value()) << refunded.error().message().toStdString();
    EXPECT_EQ(refunded->status, QStringLiteral("refunded"));
    EXPECT_EQ(books(id), (Books {0, 1, 1, 1, 2, "refunded"}));
    // A late delivery of the payment's event collects nothing again.
    EXPECT_EQ(razorpayWebhook(body, "evt_7").first, 200);
    EXPECT_EQ(books(id), (Books {0, 1, 1, 1, 2, "refunded"}));
}

TEST_F(ServerWebhooks, APollCollectsOnceAndTheLaterWebhookChangesNothing)
{
    startProcess();
    const Desktop d = desktop(QStringLiteral("desk@s1.in"));
    auto payments = desk(d);
    const auto [id, orderId] = order(payments, 300);
    ASSERT_FALSE(id.isEmpty());
    gateway.setPaid(true);
    auto polled = wait(payments.checkStatus(id));
    ASSERT_TRUE(polled.has_value()) << polled.error().message().toStdString();
    const Books collected {300, 1, 1, 0, 1, "success"};
    EXPECT_EQ(books(id), collected);
    // The gateway's event of the payment the poll saw ("pay_<n>" of "order_<n>").
    const QString paymentId = polled->providerPaymentId.value_or(QString());
    ASSERT_FALSE(paymentId.isEmpty());
    const auto [status, answer] = razorpayWebhook(captured(orderId, paymentId, 30000), "evt_p");
    EXPECT_EQ(status, 200) << answer.dump();
    EXPECT_EQ(books(id), collected);
    EXPECT_TRUE(stored(QStringLiteral("payment_webhook_events/S1_razorpay_payment_captured_") + paymentId).has_value());

    // The refund of a payment the poll collected takes back the same ledger, receipt and journal; a later
    // poll and another delivery of the payment's event change nothing.
    auto refunded = wait(payments.refund(id, Money::fromRupees(300)));
    ASSERT_TRUE(refunded.has_value()) << refunded.error().message().toStdString();
    const Books reversed {0, 1, 1, 1, 2, "refunded"};
    EXPECT_EQ(books(id), reversed);
    ASSERT_TRUE(wait(payments.checkStatus(id)).has_value());
    EXPECT_EQ(razorpayWebhook(captured(orderId, paymentId, 30000), "evt_q").first, 200);
    EXPECT_EQ(books(id), reversed);
}

// Stripe signs the time with the body: an event outside 300 s is refused, a fresh one applied; the body limit
// of the webhook path holds before the body is read. In the server's own process, without a socket.
TEST_F(ServerWebhooks, StripeEventsAreAppliedOnlyWithinTheirTimeWindow)
{
    qputenv("VELTRA_SECRET_PAYMENT_WEBHOOK__S1", kWebhookSecret);
    put(QStringLiteral("payment_transactions/t_stripe"),
        Json {{"schoolId", "S1"}, {"studentId", "st1"}, {"ledgerId", ledgerId.toStdString()}, {"amount", 250.0},
              {"currency", "INR"}, {"provider", "stripe"}, {"status", "pending"}, {"providerOrderId", "pi_9"},
              {"metadata", Json::object()}});
    const QByteArray body(R"({"id":"evt_s1","type":"payment_intent.succeeded","data":{"object":{"id":"pi_9","amount_received":25000,"currency":"inr"}}})");
    const auto stripe = [&](qint64 at) {
        server::BackendServer::Incoming in;
        in.path = QStringLiteral("/v1/webhooks/stripe/S1");
        in.method = QByteArrayLiteral("POST");
        in.body = body;
        in.headers.insert("stripe-signature", Double::stripeSignature(body, kWebhookSecret, at));
        return wait(server->handle(in));
    };
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const qint64 stale : {now - 301 - 60, now + 301 + 60}) {
        EXPECT_EQ(stripe(stale).status, 401) << stale - now;
    }
    EXPECT_EQ(paidIntoLedger(), 0.0);
    const server::Reply fresh = stripe(now);
    EXPECT_EQ(fresh.status, 200) << fresh.body.dump();
    EXPECT_EQ(paidIntoLedger(), 250.0);
    EXPECT_TRUE(stored(QStringLiteral("payment_webhook_events/S1_stripe_evt_s1")).has_value());
    EXPECT_EQ(stripe(now).body.value("duplicate", false), true);
    EXPECT_EQ(paidIntoLedger(), 250.0);

    server::BackendServer::Incoming large;
    large.path = QStringLiteral("/v1/webhooks/stripe/S1");
    large.method = QByteArrayLiteral("POST");
    large.body = QByteArray(server::kMaxWebhookBodyBytes + 1, ' ');
    EXPECT_EQ(wait(server->handle(large)).status, 413);
    qunsetenv("VELTRA_SECRET_PAYMENT_WEBHOOK__S1");
}

// A refund's later word reaches the server as the gateway's webhook: one still under way is taken back by
// the server (ledger, receipt, journal), and one taken back that the gateway fails afterwards is put back on
// the paid side once; a replay, another delivery and the desk's poll change nothing after it.
TEST_F(ServerWebhooks, ARefundsLaterWordThroughTheServerSettlesItOrPutsTheMoneyBackOnce)
{
    startProcess();
    const Desktop d = desktop(QStringLiteral("desk@s1.in"));
    auto payments = desk(d);
    const struct
    {
        const char *student;
        const char *made;
        const char *word;
        Books collected;
        Books asked;
        Books after;
    } cases[] = {
        {"st1", "pending", "processed", {400, 1, 1, 0, 1, "success"}, {400, 1, 1, 0, 1, "refund_pending"},
         {0, 1, 1, 1, 2, "refunded"}},
        {"st2", "processed", "failed", {400, 2, 2, 1, 3, "success"}, {0, 2, 2, 2, 4, "refunded"},
         {400, 2, 2, 1, 5, "success"}},
    };
    int event = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.made) + " then " + c.word);
        const fees::FeeLedger ledger = test::feeLedgerOf(QString::fromLatin1(c.student), QStringLiteral("2025-2026"), 2000);
        put(QStringLiteral("fee_ledgers/") + ledger.id, ledger.toJson());
        ledgerId = ledger.id;
        studentId = ledger.studentId;
        const auto [id, orderId] = order(payments, 400);
        ASSERT_FALSE(id.isEmpty());
        const QString paymentId = QStringLiteral("pay_") + QString::fromLatin1(c.student);
        ASSERT_EQ(razorpayWebhook(captured(orderId, paymentId, 40000), "evt_pay_" + QByteArray(c.student)).first, 200);
        EXPECT_EQ(books(id), c.collected);

        gateway.setRefundStates(c.made, "pending");
        auto refunded = wait(payments.refund(id, Money::fromRupees(400)));
        ASSERT_TRUE(refunded.has_value()) << refunded.error().message().toStdString();
        EXPECT_EQ(books(id), c.asked);
        const PaymentTransaction asked = PaymentTransaction::fromDocument(id, stored(QStringLiteral("payment_transactions/") + id).value_or(Json()));
        const auto &made = asked.reservations.empty() ? asked.settledRefunds : asked.reservations;
        ASSERT_EQ(made.size(), 1u);

        // Razorpay's refund event, as it sends it.
        const QByteArray refundEvent = QByteArray::fromStdString(json::dumpText(Json {
            {"event", std::string("refund.") + c.word},
            {"payload", {{"refund", {{"entity", {{"id", made.front().gatewayRefundId.toStdString()}, {"payment_id", paymentId.toStdString()},
                                                 {"amount", 40000}, {"currency", "INR"}, {"status", c.word}}}}}}}}));
        const QByteArray first = "evt_r" + QByteArray::number(++event);
        const auto [status, answer] = razorpayWebhook(refundEvent, first);
        ASSERT_EQ(status, 200) << answer.dump();
        EXPECT_EQ(answer.value("applied", false), true);
        EXPECT_EQ(books(id), c.after);

        EXPECT_EQ(razorpayWebhook(refundEvent, first).second.value("duplicate", false), true);
        const auto renamed = razorpayWebhook(refundEvent, "evt_r" + QByteArray::number(++event));
        EXPECT_EQ(renamed.first, 200);
        EXPECT_EQ(renamed.second.value("duplicate", false), true) << "another header names the same event";
        gateway.setRefundStates("processed", "processed");
        EXPECT_TRUE(wait(payments.checkStatus(id)).has_value());
        EXPECT_EQ(books(id), c.after);
    }
}

// On the server as on the embedded back end: a desk payment whose answer was lost and that is sent again is
// recorded once, and a day's receipt counter written back lower (a restore racing the desk) never has the first
// payment's receipt replaced: the next payment takes the next number no receipt holds.
TEST_F(ServerWebhooks, ADeskPaymentSentAgainIsRecordedOnceAndNeverWritesOverAReceipt)
{
    const Desktop d = desktop(QStringLiteral("desk@s1.in"));
    auto payments = desk(d);
    const QString request = PaymentService::newRequestId();
    QString firstReceipt;
    for (int i = 0; i < 2; ++i) {
        auto taken = wait(payments.recordOfflinePayment(QStringLiteral("S1"), studentId, ledgerId, Money::fromRupees(500),
                                                        PaymentProviderType::cash, false, QString(), request));
        ASSERT_TRUE(taken.has_value()) << taken.error().message().toStdString();
        ASSERT_TRUE(taken->feeReceiptNumber.has_value());
        if (i == 0) {
            firstReceipt = *taken->feeReceiptNumber;
        }
        EXPECT_EQ(*taken->feeReceiptNumber, firstReceipt);
    }
    EXPECT_EQ(paidIntoLedger(), 500.0);
    EXPECT_EQ(docs(QStringLiteral("fee_payments")).size(), 1u);

    put(QStringLiteral("fee_receipt_sequences/")
            + fees::FeeCollectionService::sequenceDocumentId(QStringLiteral("S1"), Clock::instance().now().date()),
        Json {{"schoolId", "S1"}, {"seq", 0}});
    auto next = wait(payments.recordOfflinePayment(QStringLiteral("S1"), studentId, ledgerId, Money::fromRupees(300),
                                                   PaymentProviderType::cash, false, QString(), PaymentService::newRequestId()));
    ASSERT_TRUE(next.has_value()) << next.error().message().toStdString();
    EXPECT_NE(next->feeReceiptNumber.value_or(firstReceipt), firstReceipt);
    const auto kept = stored(fees::FeeCollectionService::receiptDocumentPath(QStringLiteral("S1"), firstReceipt));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->value("paymentId", std::string()), "off_" + request.toStdString());
    EXPECT_EQ(kept->value("amount", 0.0), 500.0);
    EXPECT_EQ(docs(QStringLiteral("fee_receipts")).size(), 2u);
    EXPECT_EQ(paidIntoLedger(), 800.0);
}
