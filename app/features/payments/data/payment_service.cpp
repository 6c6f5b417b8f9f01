#include "features/payments/data/payment_service.h"

#include "core/enterprise/audit_logger.h"
#include "core/services/communication/communication_config.h"
#include "features/fees/data/fee_collection_service.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>

namespace veltra::payment {

namespace {

const QString kTransactions = QStringLiteral("payment_transactions");

Json paymentText(const QString &text)
{
    return Json(text.toStdString());
}

QString paymentSetting(const char *name, const char *fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed();
    QString base = value.isEmpty() ? QString::fromLatin1(fallback) : value;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base;
}

// The configured value unless it is a placeholder.
std::optional<QString> paymentConfigured(const Json &config, const char *key)
{
    const QString value = json::getString(config, key).trimmed();
    if (value.isEmpty() || value.startsWith(QStringLiteral("YOUR_"))) {
        return std::nullopt;
    }
    return value;
}

// The fee desk's mode for money that came through a gateway.
QString paymentDeskMode(PaymentProviderType provider)
{
    return provider == PaymentProviderType::upi ? QStringLiteral("upi") : QStringLiteral("card");
}

} // namespace

QString providerName(PaymentProviderType provider)
{
    switch (provider) {
    case PaymentProviderType::razorpay:
        return QStringLiteral("razorpay");
    case PaymentProviderType::stripe:
        return QStringLiteral("stripe");
    case PaymentProviderType::upi:
        return QStringLiteral("upi");
    case PaymentProviderType::cash:
        return QStringLiteral("cash");
    case PaymentProviderType::cheque:
        return QStringLiteral("cheque");
    case PaymentProviderType::other:
        break;
    }
    return QStringLiteral("other");
}

PaymentProviderType providerFromName(const QString &name)
{
    for (auto p : {PaymentProviderType::razorpay, PaymentProviderType::stripe, PaymentProviderType::upi,
                   PaymentProviderType::cash, PaymentProviderType::cheque}) {
        if (providerName(p) == name) {
            return p;
        }
    }
    return PaymentProviderType::other;
}

PaymentTransaction PaymentTransaction::fromDocument(const QString &id, const Json &data)
{
    PaymentTransaction t;
    t.id = id;
    t.schoolId = json::getString(data, "schoolId");
    t.studentId = json::getString(data, "studentId");
    if (json::has(data, "ledgerId") && data["ledgerId"].is_string()) {
        t.ledgerId = json::getString(data, "ledgerId");
    }
    t.amount = Money::fromRupees(json::getDouble(data, "amount"));
    t.currency = json::getString(data, "currency", QStringLiteral("INR"));
    t.provider = providerFromName(json::getString(data, "provider"));
    t.status = json::getString(data, "status", QStringLiteral("pending"));
    for (auto [key, field] : {std::pair {"providerOrderId", &t.providerOrderId}, std::pair {"providerPaymentId", &t.providerPaymentId},
                              std::pair {"receiptNumber", &t.receiptNumber}}) {
        if (json::has(data, key) && data[key].is_string()) {
            *field = json::getString(data, key);
        }
    }
    t.refundAmount = Money::fromRupees(json::getDouble(data, "refundAmount"));
    t.simulated = json::getBool(json::getObject(data, "metadata"), "simulated");
    t.archived = json::getBool(data, "archived");
    t.partial = json::getBool(data, "isPartial");
    t.offline = json::getBool(data, "isOffline");
    if (json::has(data, "notes") && data["notes"].is_string()) {
        t.notes = json::getString(data, "notes");
    }
    const auto created = data.find("createdAt");
    const auto stamp = created != data.end() ? platform::cloud::asTimestamp(*created) : std::nullopt;
    t.createdAt = stamp ? stamp->toDateTime() : QDateTime();
    return t;
}

std::map<PaymentProviderType, std::shared_ptr<PaymentGatewayProvider>>
paymentGatewaysFromConfig(const Json &config, const platform::Preferences *preferences,
                          std::shared_ptr<QNetworkAccessManager> network)
{
    const auto secret = [&](const char *key, const char *fallback) {
        const QString reference = json::getString(config, key, QString::fromLatin1(fallback));
        return communication::resolveSecretReference(reference, preferences);
    };
    GatewaySettings razorpay;
    razorpay.baseUrl = paymentSetting("VELTRA_RAZORPAY_BASE_URL", "https://api.razorpay.com");
    razorpay.publicKey = paymentConfigured(config, "razorpayKeyIdPlaceholder").value_or(QStringLiteral("YOUR_RAZORPAY_KEY_ID"));
    razorpay.secret = secret("razorpayKeySecretRef", "secrets/razorpay_key_secret");
    if (razorpay.publicKey.startsWith(QStringLiteral("YOUR_"))) {
        razorpay.secret.reset();
    }
    GatewaySettings stripe;
    stripe.baseUrl = paymentSetting("VELTRA_STRIPE_BASE_URL", "https://api.stripe.com");
    stripe.publicKey
        = paymentConfigured(config, "stripePublishableKeyPlaceholder").value_or(QStringLiteral("YOUR_STRIPE_PUBLISHABLE_KEY"));
    stripe.secret = secret("stripeSecretRef", "secrets/stripe_secret_key");
    std::map<PaymentProviderType, std::shared_ptr<PaymentGatewayProvider>> gateways;
    gateways[PaymentProviderType::razorpay] = makeRazorpayGateway(std::move(razorpay), network);
    gateways[PaymentProviderType::stripe] = makeStripeGateway(std::move(stripe), network);
    gateways[PaymentProviderType::upi]
        = makeUpiGateway(paymentConfigured(config, "upiVpaPlaceholder").value_or(QStringLiteral("school@upi")));
    return gateways;
}

PaymentService::PaymentService(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

std::optional<Failure> PaymentService::refused(const QString &schoolId, bool manage) const
{
    const auto actor = m_c.actor ? m_c.actor() : std::nullopt;
    if (!actor) {
        return ServerFailure(QStringLiteral("Sign in to work with fees"));
    }
    if (schoolId.isEmpty() || actor->schoolId != schoolId) {
        return ServerFailure(QStringLiteral("permission-denied: fees of another school"));
    }
    if (manage ? !actor->canManage : !actor->canCollect) {
        return ServerFailure(QStringLiteral("permission-denied: your role may not do this"));
    }
    return std::nullopt;
}

QCoro::Task<> PaymentService::audit(QString action, QString details)
{
    if (!m_c.audit) {
        co_return;
    }
    try {
        co_await m_c.audit->log(action, QStringLiteral("payments"), details);
    } catch (const std::exception &) {
        // The money operation stands; a lost audit entry is not its failure.
    }
}

QCoro::Task<Result<PaymentInitResult>> PaymentService::initiateOnlinePayment(PaymentInitRequest request)
{
    if (auto no = refused(request.schoolId, false)) {
        co_return fail(*no);
    }
    const auto gateway = m_c.gateways.find(request.provider);
    if (gateway == m_c.gateways.end() || !gateway->second) {
        co_return fail(ServerFailure(QStringLiteral("Unsupported payment provider")));
    }
    if (!request.amount.isPositive()) {
        co_return fail(ServerFailure(QStringLiteral("Amount must be positive")));
    }
    const QString path = m_c.documents->newDocumentPath(kTransactions);
    if (request.receipt.isEmpty()) {
        request.receipt = QStringLiteral("RCP-") + QString::number(Clock::instance().nowMicros() / 1000);
    }
    auto answer = co_await gateway->second->createOrder(request);
    if (!answer.success) {
        co_return fail(ServerFailure(answer.error.value_or(QStringLiteral("Init failed"))));
    }
    Json doc = Json::object();
    doc["schoolId"] = paymentText(request.schoolId);
    doc["studentId"] = paymentText(request.studentId);
    if (request.ledgerId) {
        doc["ledgerId"] = paymentText(*request.ledgerId);
    }
    doc["amount"] = request.amount.rupees();
    doc["currency"] = "INR";
    doc["provider"] = paymentText(providerName(request.provider));
    doc["status"] = "pending";
    doc["createdAt"] = platform::cloud::timestampValue(Timestamp::now());
    doc["providerOrderId"] = paymentText(answer.providerOrderId);
    doc["receiptNumber"] = paymentText(request.receipt);
    doc["isPartial"] = request.isPartial;
    doc["isOffline"] = false;
    doc["archived"] = false;
    doc["metadata"] = Json {{"simulated", answer.simulated}, {"description", request.description.toStdString()}};
    auto written = co_await m_c.documents->set(path, std::move(doc));
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    answer.payload["transactionId"] = paymentText(platform::documentpath::documentId(path));
    co_await audit(QStringLiteral("payment.order"), platform::documentpath::documentId(path) + QLatin1Char(' ')
                                                        + providerName(request.provider) + QLatin1Char(' ')
                                                        + answer.providerOrderId + QLatin1Char(' ') + request.amount.text());
    co_return answer;
}

QCoro::Task<Result<PaymentTransaction>> PaymentService::read(QString transactionId)
{
    auto doc = co_await m_c.documents->get(kTransactions + QLatin1Char('/') + transactionId);
    if (!doc) {
        co_return fail(ServerFailure(doc.error().toString()));
    }
    if (!doc->exists) {
        co_return fail(NotFoundFailure(QStringLiteral("Transaction not found")));
    }
    co_return PaymentTransaction::fromDocument(doc->id, doc->data);
}

QCoro::Task<Result<PaymentTransaction>> PaymentService::complete(PaymentTransaction transaction, QString providerPaymentId)
{
    if (transaction.simulated && m_c.production) {
        co_return fail(ServerFailure(QStringLiteral("A simulated payment cannot be completed")));
    }
    if (transaction.status != QLatin1String("success") && transaction.status != QLatin1String("refunded")) {
        Json fields = Json::object();
        fields["status"] = "success";
        fields["providerPaymentId"] = paymentText(providerPaymentId);
        fields["completedAt"] = platform::cloud::serverTimestamp();
        auto updated = co_await m_c.documents->update(kTransactions + QLatin1Char('/') + transaction.id, std::move(fields));
        if (!updated) {
            co_return fail(ServerFailure(updated.error().toString()));
        }
        transaction.status = QStringLiteral("success");
        transaction.providerPaymentId = providerPaymentId;
        co_await audit(QStringLiteral("payment.complete"), transaction.id + QLatin1Char(' ') + providerPaymentId
                                                               + QLatin1Char(' ') + transaction.amount.text());
    }
    if (transaction.ledgerId && m_c.collection) {
        auto ledgerDoc = co_await m_c.documents->get(QStringLiteral("fee_ledgers/") + *transaction.ledgerId);
        if (!ledgerDoc || !ledgerDoc->exists) {
            co_return fail(ServerFailure(QStringLiteral("Ledger not found")));
        }
        Json data = ledgerDoc->data;
        data["id"] = paymentText(ledgerDoc->id);
        fees::FeeLedger ledger;
        try {
            ledger = fees::FeeLedger::fromJson(data);
        } catch (const std::exception &error) {
            co_return fail(ServerFailure(QString::fromUtf8(error.what())));
        }
        // One collection per gateway payment, however often the completion is seen.
        const QString requestId = QStringLiteral("gw_")
            + QString::fromLatin1(QCryptographicHash::hash((providerName(transaction.provider) + QLatin1Char(':')
                                                            + providerPaymentId).toUtf8(),
                                                           QCryptographicHash::Sha1)
                                      .toHex()
                                      .left(24));
        auto collected = co_await m_c.collection->collectPayment(ledger, transaction.amount,
                                                                 paymentDeskMode(transaction.provider),
                                                                 QStringLiteral("Online ") + providerName(transaction.provider)
                                                                     + QLatin1Char(' ') + providerPaymentId,
                                                                 requestId);
        if (!collected) {
            co_return fail(collected.error());
        }
    }
    co_return transaction;
}

QCoro::Task<Result<PaymentTransaction>> PaymentService::checkStatus(QString transactionId)
{
    auto transaction = co_await read(transactionId);
    if (!transaction) {
        co_return transaction;
    }
    if (auto no = refused(transaction->schoolId, false)) {
        co_return fail(*no);
    }
    if (transaction->status == QLatin1String("success") || !transaction->providerOrderId) {
        co_return transaction;
    }
    const auto gateway = m_c.gateways.find(transaction->provider);
    if (gateway == m_c.gateways.end() || transaction->provider == PaymentProviderType::upi) {
        co_return transaction;
    }
    auto status = co_await gateway->second->status(*transaction->providerOrderId);
    if (status.error) {
        co_return fail(ServerFailure(*status.error));
    }
    if (!status.paid) {
        co_return transaction;
    }
    co_return co_await complete(*transaction, status.providerPaymentId);
}

QCoro::Task<Result<PaymentTransaction>> PaymentService::confirmUpi(QString transactionId, QString bankReference)
{
    auto transaction = co_await read(transactionId);
    if (!transaction) {
        co_return transaction;
    }
    if (auto no = refused(transaction->schoolId, true)) {
        co_return fail(*no);
    }
    if (transaction->provider != PaymentProviderType::upi) {
        co_return fail(ServerFailure(QStringLiteral("Only a UPI payment is confirmed with a bank reference")));
    }
    if (bankReference.trimmed().isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Enter the bank reference (UTR)")));
    }
    co_return co_await complete(*transaction, bankReference.trimmed());
}

QCoro::Task<Result<PaymentTransaction>> PaymentService::refund(QString transactionId, Money amount)
{
    auto transaction = co_await read(transactionId);
    if (!transaction) {
        co_return transaction;
    }
    if (auto no = refused(transaction->schoolId, true)) {
        co_return fail(*no);
    }
    if (transaction->status != QLatin1String("success")) {
        co_return fail(ServerFailure(QStringLiteral("Only a successful payment can be refunded")));
    }
    const Money left = transaction->amount - transaction->refundAmount;
    if (!amount.isPositive() || amount > left) {
        co_return fail(ServerFailure(QStringLiteral("Refund must be more than 0 and at most ") + left.text()));
    }
    // Money taken at the desk goes back at the desk; a gateway's payment goes back through the gateway.
    if (!transaction->offline) {
        const auto gateway = m_c.gateways.find(transaction->provider);
        if (gateway == m_c.gateways.end()) {
            co_return fail(ServerFailure(QStringLiteral("Unsupported payment provider")));
        }
        auto answer = co_await gateway->second->refund(transaction->providerPaymentId.value_or(QString()), amount);
        if (!answer.success) {
            co_return fail(ServerFailure(answer.error.value_or(QStringLiteral("Refund failed"))));
        }
    }
    transaction->refundAmount += amount;
    Json fields = Json::object();
    fields["refundAmount"] = transaction->refundAmount.rupees();
    fields["refundedAt"] = platform::cloud::serverTimestamp();
    if (transaction->refundAmount == transaction->amount) {
        fields["status"] = "refunded";
        transaction->status = QStringLiteral("refunded");
    }
    auto updated = co_await m_c.documents->update(kTransactions + QLatin1Char('/') + transaction->id, std::move(fields));
    if (!updated) {
        co_return fail(ServerFailure(updated.error().toString()));
    }
    co_await audit(QStringLiteral("payment.refund"), transaction->id + QLatin1Char(' ') + amount.text());
    co_return transaction;
}

QCoro::Task<Result<void>> PaymentService::handleWebhook(PaymentProviderType provider, QHash<QByteArray, QByteArray> headers,
                                                        QByteArray body)
{
    QHash<QByteArray, QByteArray> lower;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        lower.insert(it.key().toLower(), it.value());
    }
    const bool valid = provider == PaymentProviderType::razorpay
        ? verifyRazorpayWebhook(body, lower.value("x-razorpay-signature"), m_c.webhookSecret)
        : provider == PaymentProviderType::stripe
            && verifyStripeWebhook(body, lower.value("stripe-signature"), m_c.webhookSecret, Clock::instance().now());
    if (!valid) {
        co_return fail(ServerFailure(QStringLiteral("permission-denied: the webhook's signature does not match")));
    }
    const auto event = json::parse(body).value_or(Json::object());
    QString orderId;
    QString paymentId;
    if (provider == PaymentProviderType::razorpay) {
        if (json::getString(event, "event") != QLatin1String("payment.captured")) {
            co_return Result<void> {};
        }
        const Json entity = json::getObject(json::getObject(json::getObject(event, "payload"), "payment"), "entity");
        orderId = json::getString(entity, "order_id");
        paymentId = json::getString(entity, "id");
    } else {
        if (json::getString(event, "type") != QLatin1String("payment_intent.succeeded")) {
            co_return Result<void> {};
        }
        const Json object = json::getObject(json::getObject(event, "data"), "object");
        orderId = json::getString(object, "id");
        paymentId = orderId;
    }
    const auto query = platform::Query(kTransactions).whereEqualTo(QStringLiteral("providerOrderId"), paymentText(orderId)).limit(1);
    auto found = co_await m_c.documents->runQuery(query);
    if (!found) {
        co_return fail(ServerFailure(found.error().toString()));
    }
    if (found->docs.empty()) {
        co_return fail(NotFoundFailure(QStringLiteral("Transaction not found")));
    }
    auto completed = co_await complete(PaymentTransaction::fromDocument(found->docs.front().id, found->docs.front().data), paymentId);
    if (!completed) {
        co_return fail(completed.error());
    }
    co_return Result<void> {};
}

QCoro::Task<Result<PaymentTransaction>> PaymentService::recordOfflinePayment(QString schoolId, QString studentId,
                                                                            std::optional<QString> ledgerId, Money amount,
                                                                            PaymentProviderType provider, bool partial,
                                                                            QString notes)
{
    if (auto no = refused(schoolId, false)) {
        co_return fail(*no);
    }
    if (studentId.trimmed().isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Student ID and valid amount required")));
    }
    if (!amount.isPositive()) {
        co_return fail(ServerFailure(QStringLiteral("Amount must be positive")));
    }
    const QString path = m_c.documents->newDocumentPath(kTransactions);
    PaymentTransaction t;
    t.id = platform::documentpath::documentId(path);
    t.schoolId = schoolId;
    t.studentId = studentId.trimmed();
    if (ledgerId && !ledgerId->trimmed().isEmpty()) {
        t.ledgerId = ledgerId->trimmed();
    }
    t.amount = amount;
    t.provider = provider;
    t.status = QStringLiteral("success");
    t.receiptNumber = QStringLiteral("OFF-") + IdGenerator::instance().uuidV4().left(8).toUpper();
    t.partial = partial;
    t.offline = true;
    t.notes = notes;
    const Timestamp now = Timestamp::now();
    t.createdAt = now.toDateTime();
    Json doc = Json::object();
    doc["schoolId"] = paymentText(t.schoolId);
    doc["studentId"] = paymentText(t.studentId);
    if (t.ledgerId) {
        doc["ledgerId"] = paymentText(*t.ledgerId);
    }
    doc["amount"] = amount.rupees();
    doc["currency"] = "INR";
    doc["provider"] = paymentText(providerName(provider));
    doc["status"] = "success";
    doc["createdAt"] = platform::cloud::timestampValue(now);
    doc["receiptNumber"] = paymentText(*t.receiptNumber);
    doc["isPartial"] = partial;
    doc["isOffline"] = true;
    doc["archived"] = false;
    doc["notes"] = paymentText(notes);
    doc["metadata"] = Json::object();
    auto written = co_await m_c.documents->set(path, std::move(doc));
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_await audit(QStringLiteral("payment.offline"),
                   t.id + QLatin1Char(' ') + providerName(provider) + QLatin1Char(' ') + amount.text());
    co_return t;
}

QCoro::Task<Result<void>> PaymentService::setArchived(QString transactionId, bool archived)
{
    auto transaction = co_await read(transactionId);
    if (!transaction) {
        co_return fail(transaction.error());
    }
    if (auto no = refused(transaction->schoolId, true)) {
        co_return fail(*no);
    }
    Json fields = Json::object();
    fields["archived"] = archived;
    fields[archived ? "archivedAt" : "restoredAt"] = platform::cloud::serverTimestamp();
    auto updated = co_await m_c.documents->update(kTransactions + QLatin1Char('/') + transactionId, std::move(fields));
    if (!updated) {
        co_return fail(ServerFailure(updated.error().toString()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> PaymentService::archiveTransaction(QString transactionId)
{
    co_return co_await setArchived(transactionId, true);
}

QCoro::Task<Result<void>> PaymentService::restoreTransaction(QString transactionId)
{
    co_return co_await setArchived(transactionId, false);
}

Json PaymentGatewayConfig::toMap() const
{
    Json map = Json::object();
    map["razorpayEnabled"] = razorpayEnabled;
    map["stripeEnabled"] = stripeEnabled;
    map["upiEnabled"] = upiEnabled;
    map["razorpayKeyIdPlaceholder"] = paymentText(razorpayKeyIdPlaceholder);
    map["razorpayKeySecretRef"] = "secrets/razorpay_key_secret";
    map["stripePublishableKeyPlaceholder"] = paymentText(stripePublishableKeyPlaceholder);
    map["stripeSecretRef"] = "secrets/stripe_secret_key";
    map["upiVpaPlaceholder"] = paymentText(upiVpaPlaceholder);
    map["currency"] = paymentText(currency);
    map["webhookSecretRef"] = paymentText(webhookSecretRef);
    return map;
}

PaymentGatewayConfig PaymentGatewayConfig::fromMap(const Json &map)
{
    PaymentGatewayConfig c;
    c.razorpayEnabled = json::getBool(map, "razorpayEnabled");
    c.stripeEnabled = json::getBool(map, "stripeEnabled");
    c.upiEnabled = json::getBool(map, "upiEnabled");
    c.razorpayKeyIdPlaceholder = json::getString(map, "razorpayKeyIdPlaceholder", c.razorpayKeyIdPlaceholder);
    c.stripePublishableKeyPlaceholder
        = json::getString(map, "stripePublishableKeyPlaceholder", c.stripePublishableKeyPlaceholder);
    c.upiVpaPlaceholder = json::getString(map, "upiVpaPlaceholder", c.upiVpaPlaceholder);
    c.currency = json::getString(map, "currency", c.currency);
    c.webhookSecretRef = json::getString(map, "webhookSecretRef", c.webhookSecretRef);
    return c;
}

QCoro::Task<Result<PaymentGatewayConfig>> PaymentService::loadConfig(QString schoolId)
{
    const QString id = schoolId.isEmpty() ? QStringLiteral("global") : schoolId;
    auto doc = co_await m_c.documents->get(QStringLiteral("payment_config/") + id);
    if (!doc) {
        co_return fail(ServerFailure(doc.error().toString()));
    }
    co_return PaymentGatewayConfig::fromMap(doc->exists ? doc->data : Json::object());
}

QCoro::Task<Result<void>> PaymentService::saveConfig(PaymentGatewayConfig config, QString updatedBy, QString schoolId)
{
    const auto actor = m_c.actor ? m_c.actor() : std::nullopt;
    if (!actor || (actor->role != QLatin1String("superAdmin") && actor->role != QLatin1String("schoolAdmin"))) {
        co_return fail(ServerFailure(QStringLiteral("Admin access required")));
    }
    const QString id = schoolId.isEmpty() ? QStringLiteral("global") : schoolId;
    Json map = config.toMap();
    map["updatedBy"] = paymentText(updatedBy);
    map["updatedAt"] = platform::cloud::serverTimestamp();
    platform::SetOptions merge;
    merge.merge = true;
    auto written = co_await m_c.documents->set(QStringLiteral("payment_config/") + id, std::move(map), merge);
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<std::vector<PaymentTransaction>>> PaymentService::history(QString schoolId, bool includeArchived)
{
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("No school selected")));
    }
    const auto query = platform::Query(kTransactions).whereEqualTo(QStringLiteral("schoolId"), paymentText(schoolId));
    auto snapshot = co_await m_c.documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    std::vector<PaymentTransaction> list;
    for (const auto &doc : snapshot->docs) {
        PaymentTransaction t = PaymentTransaction::fromDocument(doc.id, doc.data);
        if (includeArchived || !t.archived) {
            list.push_back(std::move(t));
        }
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const PaymentTransaction &a, const PaymentTransaction &b) { return a.createdAt > b.createdAt; });
    co_return list;
}

QCoro::Task<Result<PaymentAnalytics>> PaymentService::analytics(QString schoolId)
{
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("No school selected")));
    }
    const auto query = platform::Query(kTransactions).whereEqualTo(QStringLiteral("schoolId"), paymentText(schoolId));
    auto snapshot = co_await m_c.documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    PaymentAnalytics a;
    for (const auto &doc : snapshot->docs) {
        const PaymentTransaction t = PaymentTransaction::fromDocument(doc.id, doc.data);
        ++a.txnCount;
        if (t.status == QLatin1String("created") || t.status == QLatin1String("pending") || t.status == QLatin1String("processing")) {
            a.pendingTotal += t.amount;
        } else if (t.status == QLatin1String("success") || t.status == QLatin1String("partial")) {
            a.successTotal += t.amount;
            a.refundedTotal += t.refundAmount;
            ++a.successCount;
        } else if (t.status == QLatin1String("refunded")) {
            a.refundedTotal += t.refundAmount.isPositive() ? t.refundAmount : t.amount;
        } else {
            ++a.failedCount;
        }
    }
    co_return a;
}

} // namespace veltra::payment
