#pragma once

#include "features/helpdesk/domain/helpdesk_models.h"
#include "veltra/foundation/failure.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::helpdesk {

// What the form submits.
struct FeedbackSubmission
{
    QString title;
    QString description;
    QString module = kDefaultModule;
    QString priority = kDefaultPriority;
    QString screenshotName;
    QByteArray screenshot;
};

// Who submits it.
struct FeedbackSender
{
    QString uid;
    QString email;
    QString fullName;
    // The role as its enumeration names it.
    QString role;
    // The school worked on; empty for a user without one.
    QString schoolId;
};

// Files a feedback ticket as a complaint, e-mails it to the feedback mailbox through the cloud mail queue
// and records a platform activity: the three documents in one batch, so a failure leaves none of them.
class FeedbackService
{
public:
    static constexpr const char *kActivities = "platform_activities";

    // `mailbox`: the feedback mailbox (empty: not configured, nothing is submitted); `appVersion`: the
    // installed version "<version>+<build>", or empty when it cannot be read.
    FeedbackService(std::shared_ptr<platform::DocumentStore> documents, QString mailbox,
                    std::function<QString()> appVersion);

    const QString &mailbox() const { return m_mailbox; }

    // Answers the ticket id ("TKT-" and the time in milliseconds).
    QCoro::Task<Result<QString>> submit(FeedbackSubmission submission, FeedbackSender sender);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_mailbox;
    std::function<QString()> m_appVersion;
};

} // namespace veltra::helpdesk
