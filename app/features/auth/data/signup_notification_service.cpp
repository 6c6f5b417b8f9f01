/*
 * Sends the news of a new sign-up over three channels in a fixed order: an e-mail through the
 * relay, notice documents in "notifications", then a push. The school and the role sign-up take
 * the same path and differ in who is addressed. The notice step answers with the uids it wrote
 * for, and the push goes to exactly those, so a failed or unaddressed notice also means no push.
 * Outcomes are logged instead of returned, and a failed e-mail does not hold back the later
 * channels.
 */
#include "features/auth/data/signup_notification_service.h"

#include "core/services/communication/notification_backend_client.h"
#include "features/auth/domain/signup_notification.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"

#include <nlohmann/json.hpp>

#include <QDebug>

namespace veltra::auth {

namespace cloud = platform::cloud;

namespace {

void signupNotifyLog(const QString &line)
{
    qDebug().noquote() << QStringLiteral("[SignupNotify] ") + line;
}

// An absent optional prints as nothing after its equals sign, so the line keeps the same four
// fields. A push refused without a host or an id logs "push host= success=false messageId=
// error=...".
void signupNotifyLogResult(const QString &what, const communication::NotifyDispatchResult &result)
{
    signupNotifyLog(what + QStringLiteral(" host=") + result.host.value_or(QString())
                    + QStringLiteral(" success=") + (result.success ? QStringLiteral("true") : QStringLiteral("false"))
                    + QStringLiteral(" messageId=") + result.providerMessageId.value_or(QString())
                    + QStringLiteral(" error=") + result.error.value_or(QString()));
}

// QString holds UTF-16 and Json strings hold UTF-8; this conversion keeps names outside ASCII
// intact.
std::string signupNotifyStd(const QString &text)
{
    return text.toStdString();
}

// One in-app notice; `userId`/`email`/`relatedUserId` are left out when empty. Operator notices put
// `schoolId` after `type`, school notices right after the addressee.
Json signupNotice(const QString &userId, const QString &email, const QString &schoolId, const QString &title,
                  const QString &body, const QString &type, const QString &relatedUserId, const Json &data,
                  bool operatorNotice)
{
    Json n = Json::object();
    if (!userId.isEmpty()) {
        n["userId"] = signupNotifyStd(userId);
    }
    if (!email.isEmpty()) {
        n["email"] = signupNotifyStd(email.toLower());
    }
    // The key is written once in either case; this test and the one after `type` are opposites and
    // have to stay so.
    if (!operatorNotice) {
        n["schoolId"] = signupNotifyStd(schoolId);
    }
    n["title"] = signupNotifyStd(title);
    // The text goes under both `message` and `body`, and the type below under both
    // `notificationType` and `type`. Change a pair together, or readers of the two keys will see
    // different values.
    n["message"] = signupNotifyStd(body);
    n["body"] = signupNotifyStd(body);
    n["category"] = "Info";
    n["notificationType"] = signupNotifyStd(type);
    n["type"] = signupNotifyStd(type);
    if (operatorNotice) {
        n["schoolId"] = signupNotifyStd(schoolId);
    }
    if (!relatedUserId.isEmpty()) {
        n["relatedUserId"] = signupNotifyStd(relatedUserId);
    }
    // A new notice starts unread under both spellings of the flag.
    n["isRead"] = false;
    n["read"] = false;
    n["isArchived"] = false;
    n["data"] = data;
    // Both times use the server's timestamp and not this machine's clock, which may be wrong.
    n["createdAt"] = cloud::serverTimestamp();
    n["timestamp"] = cloud::serverTimestamp();
    return n;
}

// Lifts the uid out of the notice's data so that it can also stand at the top level of the
// document. A missing key or a value that is not text gives an empty string, which signupNotice
// then leaves out.
QString signupNotifyRelated(const Json &data)
{
    const auto it = data.find("relatedUserId");
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

// The inbox is trimmed and put in lower case once here, so a setting made of blanks counts as
// empty in the later isEmpty tests.
SignupNotificationService::SignupNotificationService(std::shared_ptr<platform::DocumentStore> documents,
                                                     std::shared_ptr<communication::NotificationBackendClient> relay,
                                                     QString operatorInbox)
    : m_documents(std::move(documents))
    , m_relay(std::move(relay))
    , m_operatorInbox(operatorInbox.trimmed().toLower())
{
}

// The arguments are taken by value because the coroutine still reads them after it has been
// suspended. The service itself must also stay alive until the task ends, since the notice and
// push steps are called on it after the e-mail.
QCoro::Task<> SignupNotificationService::notifySchoolSignup(std::optional<QString> mobile, QString ownerEmail,
                                                            QString ownerName, QString ownerUid, QString schoolCode,
                                                            QString schoolId, QString schoolName, QString tenantId,
                                                            QStringList deciders)
{
    const auto relay = m_relay;
    const QString inbox = m_operatorInbox;
    // A missing inbox is logged and a missing relay passes silently here; in both cases the method
    // goes on to the notice step.
    if (inbox.isEmpty()) {
        signupNotifyLog(QStringLiteral("school signup email skipped: no operator inbox configured"));
    } else if (relay) {
        const SignupEmail email = SignupNotification::schoolSignupEmail(mobile, ownerEmail, ownerName, schoolCode,
                                                                        schoolId, schoolName, tenantId);
        Json data = Json::object();
        data["schoolName"] = signupNotifyStd(schoolName);
        data["schoolCode"] = signupNotifyStd(schoolCode);
        data["ownerName"] = signupNotifyStd(ownerName);
        data["ownerEmail"] = signupNotifyStd(ownerEmail);
        // Without a number the key is absent from the e-mail's data, not null.
        if (mobile) {
            data["mobile"] = signupNotifyStd(*mobile);
        }
        data["tenantId"] = signupNotifyStd(tenantId);
        data["ownerUid"] = signupNotifyStd(ownerUid);
        const auto result = co_await relay->sendEmail(inbox, email.subject, email.text, email.html, schoolId,
                                                      QStringLiteral("school_signup"), data);
        // The result is logged and not acted on, so a refused e-mail still lets the notice and the
        // push go out.
        signupNotifyLogResult(QStringLiteral("school signup email"), result);
    }

    // For example "Owner has registered Hill School (HS1)."
    const QString body = ownerName + QStringLiteral(" has registered ") + schoolName + QStringLiteral(" (") + schoolCode
        + QStringLiteral(").");
    Json notice = Json::object();
    notice["schoolName"] = signupNotifyStd(schoolName);
    notice["schoolCode"] = signupNotifyStd(schoolCode);
    notice["ownerEmail"] = signupNotifyStd(ownerEmail);
    notice["deepLink"] = "/dashboard/saas/tenants";
    // notifyOperator reads this key back through signupNotifyRelated when it addresses the
    // deciders.
    notice["relatedUserId"] = signupNotifyStd(ownerUid);
    const QString title = QStringLiteral("New School Registration");
    // Holds the uids whose notices were committed, and is empty when there were none;
    // pushBestEffort then returns at once.
    const QStringList uids
        = co_await notifyOperator(title, body, schoolId, QStringLiteral("school_signup"), notice, deciders);
    co_await pushBestEffort(body, QStringLiteral("/dashboard/saas/tenants"), ownerUid, schoolId, title,
                            QStringLiteral("school_signup"), uids);
}

// Follows the same three steps as notifySchoolSignup, with the school in the operator's place: the
// inbox comes from `schoolDoc` and the notices carry the approvals page as their link.
QCoro::Task<> SignupNotificationService::notifyRoleSignup(QString accountType, QString email, QString fullName,
                                                          std::optional<QString> mobile, QString schoolCode,
                                                          Json schoolDoc, QString schoolId, QString schoolName,
                                                          QString tenantId, QString userId, QStringList deciders)
{
    const auto relay = m_relay;
    // An empty inbox skips the e-mail alone. notifySchoolAdmins does not depend on it, so the
    // in-app notice is still written.
    const QString inbox = SignupNotification::resolveSchoolInbox(schoolDoc);
    if (inbox.isEmpty()) {
        signupNotifyLog(QStringLiteral("role signup email skipped: school has no inbox schoolId=") + schoolId);
    } else if (relay) {
        const SignupEmail content = SignupNotification::roleSignupEmail(accountType, email, fullName, mobile,
                                                                        schoolCode, schoolId, schoolName);
        Json data = Json::object();
        data["accountType"] = signupNotifyStd(accountType);
        data["fullName"] = signupNotifyStd(fullName);
        data["email"] = signupNotifyStd(email);
        if (mobile) {
            data["mobile"] = signupNotifyStd(*mobile);
        }
        data["schoolName"] = signupNotifyStd(schoolName);
        data["schoolCode"] = signupNotifyStd(schoolCode);
        data["userId"] = signupNotifyStd(userId);
        data["tenantId"] = signupNotifyStd(tenantId);
        const auto result = co_await relay->sendEmail(inbox, content.subject, content.text, content.html, schoolId,
                                                      QStringLiteral("role_signup"), data);
        signupNotifyLogResult(QStringLiteral("role signup email"), result);
    }

    // The match ignores case, and an unknown type keeps its own spelling: "STAFF" gives "New Staff
    // Registration", while "driver" gives "New driver Registration".
    const QString lower = accountType.toLower();
    QString label = accountType;
    if (lower == QLatin1String("teacher")) {
        label = QStringLiteral("Teacher");
    } else if (lower == QLatin1String("staff")) {
        label = QStringLiteral("Staff");
    } else if (lower == QLatin1String("parent")) {
        label = QStringLiteral("Parent");
    } else if (lower == QLatin1String("student")) {
        label = QStringLiteral("Student");
    }
    const QString title = QStringLiteral("New ") + label + QStringLiteral(" Registration");
    const QString body = fullName + QStringLiteral(" has registered with your school.");
    Json notice = Json::object();
    notice["accountType"] = signupNotifyStd(accountType);
    notice["email"] = signupNotifyStd(email);
    notice["fullName"] = signupNotifyStd(fullName);
    notice["relatedUserId"] = signupNotifyStd(userId);
    notice["deepLink"] = "/dashboard/school-admin/approvals";
    const QStringList uids
        = co_await notifySchoolAdmins(title, body, schoolId, QStringLiteral("role_signup"), notice, deciders);
    co_await pushBestEffort(body, QStringLiteral("/dashboard/school-admin/approvals"), userId, schoolId, title,
                            QStringLiteral("role_signup"), uids);
}

// Answers the uids that now have a notice, which is what the push may be sent to. An empty list
// stands for skipped, failed, or written without a uid.
QCoro::Task<QStringList> SignupNotificationService::notifyOperator(QString title, QString body, QString schoolId,
                                                                   QString type, Json data, QStringList deciders)
{
    const auto documents = m_documents;
    const QString inbox = m_operatorInbox;
    // Tested before the deciders, so without an inbox no operator notice is written, even when
    // deciders are given.
    if (inbox.isEmpty()) {
        signupNotifyLog(QStringLiteral("operator notice skipped: no operator inbox configured"));
        co_return QStringList {};
    }
    // With no uid known, a single notice is addressed by e-mail alone. The applicant's uid then
    // stays inside `data` and is not repeated at the top level.
    if (deciders.isEmpty()) {
        const auto added = co_await documents->add(
            QStringLiteral("notifications"), signupNotice({}, inbox, schoolId, title, body, type, {}, data, true));
        if (!added) {
            signupNotifyLog(QStringLiteral("operator notify failed: ") + added.error().toString());
        }
        // Empty even after a successful write, because there is no uid to push to.
        co_return QStringList {};
    }
    // The notices share one commit, so the method can answer with the whole list or with none of
    // it.
    platform::WriteBatch batch;
    // Each entry gets a document path of its own: three deciders make three notices, and a uid
    // listed twice would get two.
    for (const QString &uid : deciders) {
        batch.set(documents->newDocumentPath(QStringLiteral("notifications")),
                  signupNotice(uid, inbox, schoolId, title, body, type, signupNotifyRelated(data), data, true));
    }
    const auto committed = co_await documents->commit(std::move(batch));
    if (!committed) {
        const QString unwritten = QStringLiteral("operator notify failed: ") + committed.error().toString();
        // A failed batch is reported to the failure watch as well as the log; the single notice
        // above is logged only.
        platform::noteWatchedFailure(unwritten);
        signupNotifyLog(unwritten);
        co_return QStringList {};
    }
    co_return deciders;
}

// The school's counterpart of notifyOperator, with the same meaning of the answer. No e-mail is
// put on these notices; they are tied to the school by `schoolId`.
QCoro::Task<QStringList> SignupNotificationService::notifySchoolAdmins(QString title, QString body, QString schoolId,
                                                                       QString type, Json data, QStringList deciders)
{
    const auto documents = m_documents;
    const QString related = signupNotifyRelated(data);
    // Without deciders one notice is written with neither `userId` nor `email`, so `schoolId` is
    // all that says whom it concerns.
    if (deciders.isEmpty()) {
        const auto added = co_await documents->add(
            QStringLiteral("notifications"), signupNotice({}, {}, schoolId, title, body, type, related, data, false));
        if (!added) {
            signupNotifyLog(QStringLiteral("school admin notify failed: ") + added.error().toString());
        }
        co_return QStringList {};
    }
    platform::WriteBatch batch;
    for (const QString &uid : deciders) {
        batch.set(documents->newDocumentPath(QStringLiteral("notifications")),
                  signupNotice(uid, {}, schoolId, title, body, type, related, data, false));
    }
    const auto committed = co_await documents->commit(std::move(batch));
    // After a failed commit the deciders are not returned, which keeps a push from announcing a
    // notice that was not stored.
    if (!committed) {
        const QString unwritten = QStringLiteral("school admin notify failed: ") + committed.error().toString();
        platform::noteWatchedFailure(unwritten);
        signupNotifyLog(unwritten);
        co_return QStringList {};
    }
    co_return deciders;
}

QCoro::Task<> SignupNotificationService::pushBestEffort(QString body, QString deepLink, QString relatedUserId,
                                                        QString schoolId, QString title, QString type,
                                                        QStringList userIds)
{
    // The usual end when no notice reached a named user, so it is not logged.
    if (userIds.isEmpty()) {
        co_return;
    }
    const auto relay = m_relay;
    if (!relay) {
        signupNotifyLog(QStringLiteral("push skipped: no relay"));
        co_return;
    }
    // One call covers the whole list, and its result goes to the log alone.
    const auto result = co_await relay->sendPush(userIds, title, body, schoolId, type, deepLink, relatedUserId);
    signupNotifyLogResult(QStringLiteral("push"), result);
}

} // namespace veltra::auth
