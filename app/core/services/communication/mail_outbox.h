#pragma once

#include "core/services/communication/channel_services.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::communication {

struct MailOutboxDeps
{
    std::shared_ptr<platform::DocumentStore> documents;
    // The school's e-mail configuration, the SMTP driver with its secret, or the relay.
    ChannelServiceDeps channel;
    // The only addresses mail is delivered to (the support team's mailboxes); a document addressed to any
    // other is recorded as refused.
    QStringList allowedRecipients;
};

// Delivers the documents of the cloud mail queue ("mail": "to", "message" with "subject", "text", "html",
// optional "attachments" in base64) and records each outcome under "delivery" as the common mail-queue
// layout has it: "state" PENDING, PROCESSING, SUCCESS or ERROR, "attempts", "error", "startTime",
// "endTime", "leaseExpireTime" and "info" ("messageId", "accepted", "rejected"). A document is claimed in a
// transaction first (PROCESSING with a lease), so two programs never send one mail twice; a lease left to
// run out is taken over. ERROR is final.
class MailOutbox
{
public:
    static constexpr const char *kCollection = "mail";
    static constexpr int kDueBatch = 50;
    static constexpr std::chrono::minutes kLease {5};

    explicit MailOutbox(MailOutboxDeps deps);

    // The "delivery" a new mail document is written with.
    static Json pendingDelivery();

    // Claims and delivers the pending mail of the school (empty text: the platform's own mail, of no school),
    // at most kDueBatch documents, one after another. Answers how many were delivered or refused.
    QCoro::Task<Result<int>> deliverDue(QString schoolId);

private:
    struct Claim;
    QCoro::Task<Result<Claim>> claim(QString mailId);
    QCoro::Task<SendResult> send(Json data);

    MailOutboxDeps m_deps;
};

} // namespace veltra::communication
