#pragma once

#include "veltra/foundation/json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::communication {
class NotificationBackendClient;
}

namespace veltra::auth {

// Tells the people who must act on a sign-up: an e-mail through the relay, in-app notices in
// "notifications" and a push to the users who got a notice. Every channel is best effort: nothing here
// fails or throws to the sign-up.
class SignupNotificationService
{
public:
    // `operatorInbox`: the operator's e-mail (a deployment setting); empty skips the operator's e-mail and
    // leaves the notice addressed to no inbox.
    SignupNotificationService(std::shared_ptr<platform::DocumentStore> documents,
                              std::shared_ptr<communication::NotificationBackendClient> relay, QString operatorInbox);

    // `deciders`: the accounts that decide the sign-up, by uid, as the identity service names them (the
    // applicant reads no one's profile); none leaves the operator's notice addressed to the inbox alone.
    QCoro::Task<> notifySchoolSignup(std::optional<QString> mobile, QString ownerEmail, QString ownerName,
                                     QString ownerUid, QString schoolCode, QString schoolId, QString schoolName,
                                     QString tenantId, QStringList deciders);
    QCoro::Task<> notifyRoleSignup(QString accountType, QString email, QString fullName,
                                   std::optional<QString> mobile, QString schoolCode, Json schoolDoc,
                                   QString schoolId, QString schoolName, QString tenantId, QString userId,
                                   QStringList deciders);

private:
    QCoro::Task<QStringList> notifyOperator(QString title, QString body, QString schoolId, QString type, Json data,
                                            QStringList deciders);
    QCoro::Task<QStringList> notifySchoolAdmins(QString title, QString body, QString schoolId, QString type,
                                                Json data, QStringList deciders);
    QCoro::Task<> pushBestEffort(QString body, QString deepLink, QString relatedUserId, QString schoolId,
                                 QString title, QString type, QStringList userIds);

    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<communication::NotificationBackendClient> m_relay;
    QString m_operatorInbox;
};

} // namespace veltra::auth
