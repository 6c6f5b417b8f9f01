/*
 * Drains a queue of mail documents: deliverDue queries one batch, and for each document claim()
 * marks it PROCESSING in a transaction, send() delivers it and an update records SUCCESS or ERROR.
 * The claim must come before the send, since its lease keeps another pass off the document
 * meanwhile. send() reports trouble as a failed SendResult, exceptions included, so a bad mail is
 * recorded in its document and the pass moves on. Store errors, by contrast, end the pass.
 */
#include "core/services/communication/mail_outbox.h"

#include "core/services/communication/communication_config.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/notification_backend_client.h"
#include "core/services/communication/smtp_mailer.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>
#include <QMimeDatabase>

#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <exception>

namespace veltra::communication {

namespace {

const QString kMailUnavailable = QStringLiteral("unavailable: the cloud back end is not initialised");

QString mailPath(const QString &id)
{
    return QString::fromLatin1(MailOutbox::kCollection) + QLatin1Char('/') + id;
}

// The recipients of a document: "to" as one address or a list of them.
QStringList mailRecipients(const Json &data)
{
    QStringList to;
    const auto field = data.find("to");
    if (field == data.end()) {
        return to;
    }
    if (field->is_string()) {
        to << QString::fromStdString(field->get<std::string>()).trimmed();
    } else if (field->is_array()) {
        for (const Json &entry : *field) {
            if (entry.is_string()) {
                to << QString::fromStdString(entry.get<std::string>()).trimmed();
            }
        }
    }
    // Blank entries go here, after trimming; order and duplicates stay. For example [" a ", "", 7,
    // "b"] gives "a" and "b", the number having been skipped above.
    to.removeAll(QString());
    return to;
}

// Carries the claim out of the transaction handler. When claimed is true, data is the document as
// read and delivery the new map written over its old one.
struct MailClaimState
{
    bool claimed = false;
    Json data;
    Json delivery;
};

// Decides whether a document is free to take at the given time. A missing state counts as PENDING;
// SUCCESS, ERROR and unknown states are refused, which makes both outcomes final.
bool mailClaimable(const Json &delivery, const Timestamp &now)
{
    const QString state = json::getString(delivery, "state", QStringLiteral("PENDING"));
    if (state == QLatin1String("PENDING")) {
        return true;
    }
    if (state != QLatin1String("PROCESSING")) {
        return false;
    }
    const auto lease = delivery.find("leaseExpireTime");
    const std::optional<Timestamp> until = lease != delivery.end() ? readDate(*lease) : std::nullopt;
    // A PROCESSING document without a readable expiry counts as abandoned, as it would otherwise
    // stay stuck. The end is inclusive: a lease until 10:05:00 still blocks at 10:04:59 and is
    // free at 10:05:00.
    return !until || *until <= now;
}

// Body of the claiming transaction: reads the document, tests it and writes the lease, so test and
// write rest on the same read. The state is reset first, so a repeated run does not keep the claim
// of an earlier one. Success with claimed left false means there was nothing to take.
QCoro::Task<platform::PlatformResult<void>> mailClaimAttempt(platform::Transaction &tx,
                                                              std::shared_ptr<MailClaimState> state, QString path,
                                                              Timestamp now)
{
    *state = MailClaimState {};
    auto snapshot = co_await tx.get(path);
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    if (!snapshot->exists || !snapshot->data.is_object()) {
        co_return platform::PlatformResult<void> {};
    }
    const Json delivery = json::getObject(snapshot->data, "delivery");
    if (!mailClaimable(delivery, now)) {
        co_return platform::PlatformResult<void> {};
    }
    // Five minutes come to 300,000,000 microseconds, which are added to now for the end of the
    // lease.
    const qint64 leaseMicros
        = qint64(std::chrono::duration_cast<std::chrono::microseconds>(MailOutbox::kLease).count());
    Json claimed = Json::object();
    claimed["state"] = "PROCESSING";
    // Counts claims, not finished sends: the first claim gives 1, a takeover after a lapsed lease
    // gives 2.
    claimed["attempts"] = json::getInt(delivery, "attempts", 0) + 1;
    claimed["startTime"] = platform::cloud::timestampValue(now);
    claimed["leaseExpireTime"] = platform::cloud::timestampValue(Timestamp::fromMicros(now.toMicros() + leaseMicros));
    claimed["error"] = nullptr;
    tx.update(path, Json {{"delivery", claimed}});
    state->claimed = true;
    state->data = snapshot->data;
    state->delivery = claimed;
    co_return platform::PlatformResult<void> {};
}

// The attachments of a document, decoded; a refusal text when one cannot be read.
std::optional<QString> mailAttachments(const Json &data, QList<SmtpAttachment> &out)
{
    const auto list = data.find("attachments");
    if (list == data.end() || list->is_null()) {
        return std::nullopt;
    }
    if (!list->is_array()) {
        return QStringLiteral("invalid-argument: attachments must be a list");
    }
    static const QMimeDatabase mimeTypes;
    for (const Json &entry : *list) {
        SmtpAttachment attachment;
        attachment.filename = json::getString(entry, "filename");
        const QByteArray content = json::getString(entry, "content").toLatin1();
        const QString encoding = json::getString(entry, "encoding");
        if (encoding.isEmpty() || encoding == QLatin1String("base64")) {
            // Strict decoding: a stray character refuses the whole mail, where lenient decoding
            // would skip it and deliver a damaged file.
            const auto decoded = QByteArray::fromBase64Encoding(content, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                return QStringLiteral("invalid-argument: attachment ") + attachment.filename
                    + QStringLiteral(" is not base64");
            }
            attachment.data = *decoded;
        } else {
            attachment.data = content;
        }
        // "image/*" and the like name a kind, not a type: the file name tells the type.
        QString type = json::getString(entry, "type");
        if (type.isEmpty() || type.contains(QLatin1Char('*'))) {
            const QMimeType byName = mimeTypes.mimeTypeForFile(attachment.filename, QMimeDatabase::MatchExtension);
            type = byName.isDefault() ? QStringLiteral("application/octet-stream") : byName.name();
        }
        attachment.contentType = type;
        out << attachment;
    }
    return std::nullopt;
}

} // namespace

// Private to the class, so the free functions above cannot name it; they fill a MailClaimState and
// claim() copies that into this.
struct MailOutbox::Claim
{
    bool claimed = false;
    Json data;
    Json delivery;
};

MailOutbox::MailOutbox(MailOutboxDeps deps)
    : m_deps(std::move(deps))
{
}

// deliverDue finds mail by the text of delivery.state, so a new document needs this map to be
// picked up.
Json MailOutbox::pendingDelivery()
{
    return Json {{"state", "PENDING"}, {"attempts", 0}};
}

// Runs the claiming transaction. An answer with claimed false is no error: the document was gone,
// unusable, leased or already finished. The store must be present, which deliverDue checks before
// calling.
QCoro::Task<Result<MailOutbox::Claim>> MailOutbox::claim(QString mailId)
{
    const auto documents = m_deps.documents;
    auto state = std::make_shared<MailClaimState>();
    const QString path = mailPath(mailId);
    const Timestamp now = Timestamp::now();
    const platform::TransactionHandler handler = [state, path, now](platform::Transaction &tx) {
        return mailClaimAttempt(tx, state, path, now);
    };
    auto committed = co_await documents->runTransaction(handler);
    // After a failed commit the state may already say claimed although no lease was written, so it
    // must not be read.
    if (!committed) {
        co_return fail(ServerFailure(committed.error().toString()));
    }
    co_return Claim {state->claimed, state->data, state->delivery};
}

// Delivers one claimed mail, by SMTP when a password can be resolved and else through the relay.
// Recipients and attachments are checked in full before the first address is served, so a refused
// mail reaches nobody.
QCoro::Task<SendResult> MailOutbox::send(Json data)
{
    const MailOutboxDeps deps = m_deps;
    try {
        const QStringList to = mailRecipients(data);
        if (to.isEmpty()) {
            co_return SendResult::fail(QStringLiteral("invalid-argument: the mail has no recipient"));
        }
        for (const QString &address : to) {
            if (!deps.allowedRecipients.contains(address, Qt::CaseInsensitive)) {
                co_return SendResult::fail(QStringLiteral("permission-denied: recipient not allowed: ") + address);
            }
        }
        const Json message = json::getObject(data, "message");
        const QString subject = json::getString(message, "subject");
        const QString text = json::getString(message, "text");
        const QString html = json::getString(message, "html");
        QList<SmtpAttachment> attachments;
        if (const auto refused = mailAttachments(data, attachments)) {
            co_return SendResult::fail(*refused);
        }
        const QString school = json::getString(data, "schoolId");
        const std::optional<QString> schoolId = school.isEmpty() ? std::nullopt : std::optional<QString>(school);
        // The defaults stay in force when no repository is set or the read fails, so a
        // configuration error does not by itself stop the mail.
        CommunicationConfig config = CommunicationConfig::defaults();
        if (deps.channel.config) {
            if (auto read = co_await deps.channel.config->getConfig(schoolId)) {
                config = *read;
            }
        }
        const std::optional<QString> ownSchool = co_await channelOwnSchool(deps.channel);
        // No password leads to the relay below: that covers another provider, a blank host, a
        // missing SMTP driver and a secret that is not found.
        const auto password = config.email.provider == QLatin1String("smtp") && !config.email.smtpHost.trimmed().isEmpty()
                && deps.channel.smtp
            ? resolveChannelSecret(channelSecretUse(EmailGatewayConfig::kApiKeyRef, schoolId, config.email.smtpHost,
                                                    ownSchool),
                                   deps.channel.preferences.get())
            : std::nullopt;
        QStringList ids;
        // Each address gets a message of its own, in list order. The first failure ends the loop
        // and becomes the result for the whole document.
        for (const QString &address : to) {
            SendResult result;
            if (password) {
                SmtpMessage mail = smtpMessageVia(config.email, *password, address, subject, text);
                mail.html = html;
                mail.attachments = attachments;
                result = co_await deps.channel.smtp->send(mail);
            } else if (deps.channel.relay) {
                Json relayData = Json::object();
                // The relay gets the attachments as the document holds them, still encoded; the
                // decoded copies are for SMTP.
                if (const auto list = data.find("attachments"); list != data.end() && list->is_array()) {
                    relayData["attachments"] = *list;
                }
                const auto relayed = co_await deps.channel.relay->sendEmail(
                    address, subject, text, html.isEmpty() ? std::nullopt : std::optional<QString>(html), schoolId,
                    json::getString(data, "type", QStringLiteral("mail")), relayData,
                    config.email.serverBaseUrl.isEmpty() ? std::nullopt : std::optional<QString>(config.email.serverBaseUrl));
                result = relayed.success ? SendResult::ok(relayed.providerMessageId)
                                         : SendResult::fail(relayed.error.value_or(QStringLiteral("Notify backend failed")));
            } else {
                result = SendResult::fail(QStringLiteral("Notify backend not configured"));
            }
            // Never the address: the log names how many went and whether they did.
            qDebug().noquote() << QStringLiteral("[Email] mail to 1 recipient ok=")
                    + (result.success ? QStringLiteral("true") : QStringLiteral("false"));
            if (!result.success) {
                co_return result;
            }
            // A missing id adds an empty entry, so positions match the recipients: "m1", none and
            // "m3" join to "m1,,m3".
            ids << result.providerMessageId.value_or(QString());
        }
        co_return SendResult::ok(ids.join(QLatin1Char(',')));
    } catch (...) {
        // An exception becomes an ordinary failure, so deliverDue records ERROR instead of leaving
        // the document PROCESSING until its lease lapses.
        co_return SendResult::fail(detail::describeException(std::current_exception()));
    }
}

QCoro::Task<Result<int>> MailOutbox::deliverDue(QString schoolId)
{
    const auto documents = m_deps.documents;
    if (!documents) {
        co_return fail(ServerFailure(kMailUnavailable));
    }
    platform::Query query(QString::fromLatin1(kCollection));
    // PROCESSING is asked for as well, to find documents whose lease has lapsed; claim() turns
    // down those still leased.
    Json dueStates = Json::array();
    dueStates.push_back("PENDING");
    dueStates.push_back("PROCESSING");
    query = query.whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()))
                .where(QStringLiteral("delivery.state"), platform::FilterOp::In, dueStates)
                .limit(kDueBatch);
    auto snapshot = co_await documents->runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    int delivered = 0;
    for (const auto &document : snapshot->docs) {
        auto claimed = co_await claim(document.id);
        if (!claimed) {
            co_return fail(claimed.error());
        }
        // Taken by another pass since the query, or still leased. Skipped documents are not
        // counted: 50 found and 3 skipped give at most 47.
        if (!claimed->claimed) {
            continue;
        }
        const SendResult result = co_await send(claimed->data);
        // Built on the claimed map, so attempts and startTime carry over into the outcome.
        Json delivery = claimed->delivery;
        delivery["endTime"] = platform::cloud::timestampValue(Timestamp::now());
        delivery["leaseExpireTime"] = nullptr;
        if (result.success) {
            delivery["state"] = "SUCCESS";
            delivery["error"] = nullptr;
            Json accepted = Json::array();
            for (const QString &address : mailRecipients(claimed->data)) {
                accepted.push_back(address.toStdString());
            }
            delivery["info"] = Json {{"messageId", result.providerMessageId.value_or(QString()).toStdString()},
                                     {"accepted", accepted},
                                     {"rejected", Json::array()}};
        } else {
            delivery["state"] = "ERROR";
            delivery["error"] = result.error.value_or(QStringLiteral("unknown")).toStdString();
        }
        Json outcome = Json::object();
        outcome["delivery"] = delivery;
        auto updated = co_await documents->update(mailPath(document.id), std::move(outcome));
        if (!updated) {
            co_return fail(ServerFailure(updated.error().toString()));
        }
        // Counts recorded outcomes, ERROR as well as SUCCESS.
        ++delivered;
        // Gives the event loop a turn between mails, so a full batch does not hold up other work
        // on the thread.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    co_return delivered;
}

} // namespace veltra::communication
