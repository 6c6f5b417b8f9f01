#include "features/helpdesk/data/feedback_service.h"

#include "core/services/communication/mail_outbox.h"
#include "features/helpdesk/data/helpdesk_repository_impl.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace veltra::helpdesk {

namespace {

Json feedbackText(const QString &text)
{
    return Json(text.toStdString());
}

} // namespace

FeedbackService::FeedbackService(std::shared_ptr<platform::DocumentStore> documents, QString mailbox,
                                 std::function<QString()> appVersion)
    : m_documents(std::move(documents))
    , m_mailbox(std::move(mailbox))
    , m_appVersion(std::move(appVersion))
{
}

QCoro::Task<Result<QString>> FeedbackService::submit(FeedbackSubmission submission, FeedbackSender sender)
{
    const auto documents = m_documents;
    const QString mailbox = m_mailbox.trimmed();
    const auto appVersion = m_appVersion;
    if (mailbox.isEmpty()) {
        co_return fail(ServerFailure(kFeedbackMailboxMissing));
    }
    try {
        const QDateTime now = Clock::instance().now();
        const QString nowIso = Timestamp::fromDateTime(now).toLocalIso();
        const QString schoolId = sender.schoolId;
        const QString ticketId = QStringLiteral("TKT-") + QString::number(now.toMSecsSinceEpoch());
        const QString title = submission.title.trimmed();
        const QString description = submission.description.trimmed();

        QString schoolName = schoolId;
        QString tenantId = schoolId;
        if (!schoolId.isEmpty()) {
            auto school = co_await documents->get(QStringLiteral("schools/") + schoolId);
            if (school && school->exists) {
                schoolName = json::getString(school->data, "schoolName",
                                             json::getString(school->data, "name", schoolId));
                tenantId = json::getString(school->data, "tenantId", schoolId);
                if (schoolName.isEmpty()) {
                    schoolName = schoolId;
                }
                if (tenantId.isEmpty()) {
                    tenantId = schoolId;
                }
            }
        }
        QString version = appVersion ? appVersion() : QString();
        if (version.isEmpty()) {
            version = QStringLiteral("unknown");
        }

        Complaint complaint;
        complaint.id = ticketId;
        complaint.complaintNumber = ticketId;
        complaint.type = sender.role;
        complaint.category = submission.module;
        complaint.priority = submission.priority;
        complaint.submittedBy = sender.email.isEmpty() ? sender.uid : sender.email;
        complaint.title = title;
        complaint.description = description;
        complaint.status = QStringLiteral("Pending");
        complaint.createdDate = nowIso;

        const QString storedSchool = schoolId.isEmpty() ? QStringLiteral("unknown") : schoolId;
        const QString complaints = QString::fromLatin1(HelpdeskRepositoryImpl::kComplaints);

        // The same title from the same user within five minutes is a duplicate; a failed look-up is not.
        auto earlier = co_await documents->runQuery(
            platform::Query(complaints)
                .whereEqualTo(QStringLiteral("schoolId"), feedbackText(storedSchool))
                .whereEqualTo(QStringLiteral("userId"), feedbackText(sender.uid))
                .whereEqualTo(QStringLiteral("title"), feedbackText(title))
                .limit(5));
        if (earlier) {
            for (const auto &document : earlier->docs) {
                const auto at = Timestamp::parseIso(json::getString(document.data, "timestamp"));
                if (at && (now.toMSecsSinceEpoch() - at->toMillis()) / 60000 < kDuplicateWindowMinutes) {
                    co_return fail(ServerFailure(kDuplicateFeedback));
                }
            }
        }

        Json ticket = complaint.toJson();
        ticket["schoolId"] = feedbackText(storedSchool);
        ticket["schoolName"] = feedbackText(schoolName);
        ticket["tenantId"] = feedbackText(tenantId);
        ticket["ticketId"] = feedbackText(ticketId);
        ticket["toEmail"] = feedbackText(mailbox);
        ticket["role"] = feedbackText(sender.role);
        ticket["userId"] = feedbackText(sender.uid);
        ticket["userEmail"] = feedbackText(sender.email);
        ticket["userName"] = feedbackText(sender.fullName);
        ticket["module"] = feedbackText(submission.module);
        ticket["priority"] = feedbackText(submission.priority);
        ticket["platform"] = "macOS";
        ticket["browser"] = "macOS";
        ticket["appVersion"] = feedbackText(version);
        const bool hasScreenshot = !submission.screenshot.isEmpty() && !submission.screenshotName.isEmpty();
        ticket["hasScreenshot"] = hasScreenshot;
        ticket["screenshotName"] = hasScreenshot ? feedbackText(submission.screenshotName) : Json();
        ticket["createdAt"] = platform::cloud::serverTimestamp();
        ticket["timestamp"] = feedbackText(nowIso);

        FeedbackMail mail;
        mail.ticketId = ticketId;
        mail.schoolName = schoolName;
        mail.tenantId = tenantId;
        mail.userName = sender.fullName;
        mail.email = sender.email;
        mail.role = sender.role;
        mail.module = submission.module;
        mail.priority = submission.priority;
        mail.version = version;
        mail.timestamp = nowIso;
        mail.title = title;
        mail.description = description;
        if (hasScreenshot) {
            mail.screenshotName = submission.screenshotName;
            mail.screenshot = submission.screenshot;
        }
        Json mailDoc {{"to", Json::array({mailbox.toStdString()})},
                      {"message",
                       {{"subject", feedbackText(mail.subject())},
                        {"text", feedbackText(mail.text())},
                        {"html", feedbackText(mail.html())}}},
                      {"createdAt", platform::cloud::serverTimestamp()},
                      {"ticketId", feedbackText(ticketId)},
                      {"schoolId", feedbackText(schoolId)},
                      {"tenantId", feedbackText(tenantId)},
                      {"type", "feedback_bug"},
                      {"fromUserId", feedbackText(sender.uid)}};
        if (hasScreenshot) {
            mailDoc["attachments"] = Json::array({Json {{"filename", feedbackText(submission.screenshotName)},
                                                        {"content", submission.screenshot.toBase64().toStdString()},
                                                        {"encoding", "base64"},
                                                        {"type", "image/*"}}});
        }
        mailDoc["delivery"] = communication::MailOutbox::pendingDelivery();

        const Json activity {{"type", "feedback_bug"},
                             {"title", feedbackText(title)},
                             {"module", feedbackText(submission.module)},
                             {"priority", feedbackText(submission.priority)},
                             {"toEmail", feedbackText(mailbox)},
                             {"schoolId", feedbackText(schoolId)},
                             {"tenantId", feedbackText(tenantId)},
                             {"ticketId", feedbackText(ticketId)},
                             {"submittedBy", feedbackText(sender.email)},
                             {"userId", feedbackText(sender.uid)},
                             {"createdAt", platform::cloud::serverTimestamp()}};

        platform::WriteBatch batch;
        batch.set(complaints + QLatin1Char('/') + ticketId, ticket);
        batch.set(documents->newDocumentPath(QString::fromLatin1(communication::MailOutbox::kCollection)), mailDoc);
        batch.set(documents->newDocumentPath(QString::fromLatin1(kActivities)), activity);
        auto committed = co_await documents->commit(std::move(batch));
        if (!committed) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
        co_return ticketId;
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

} // namespace veltra::helpdesk
