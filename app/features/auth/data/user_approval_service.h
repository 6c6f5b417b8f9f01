#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace veltra::platform {
class DocumentStore;
class ListenerRegistration;
} // namespace veltra::platform

namespace veltra::auth {

// The school's side of a role applicant's request in "user_approvals": the pending requests of one school
// and the three decisions. Only an approved administrator of the request's school (or the operator)
// decides. Each decision writes the applicant's "users" document, the request and, on approval, the
// applicant's student, teacher, staff or parent record in one batch, so a failure leaves the request as it
// was and the decision can be tried again.
class UserApprovalService
{
public:
    // How many student records one read of the parent linking takes; the school's students are read
    // page by page.
    static constexpr int kStudentPageSize = 500;

    explicit UserApprovalService(std::shared_ptr<platform::DocumentStore> documents);

    // A listed request: its fields plus "id" = the document id.
    using Requests = std::vector<Json>;
    using PendingListener = std::function<void(const Result<Requests> &)>;

    // The pending requests of the school, newest first, now and after every change. An empty school id
    // delivers one empty list.
    std::unique_ptr<platform::ListenerRegistration> watchPending(const QString &schoolId, PendingListener listener);

    // Approval gives the account the role the request shows (the sign-up kind: teacher, staff as
    // receptionist, parent or student; a request without one asks for a teacher), whatever role the
    // applicant's own profile names. Failures: "Bad state: Approval request not found", "Bad state: Request
    // is not pending", "Bad state: Only an administrator of the request's school can decide it.", on approval
    // also a request for any other role, an applicant's account that was deleted, deactivated or belongs to
    // another school; or the database error's text.
    QCoro::Task<Result<void>> approve(QString requestId, QString actorName, QString actorUid);
    QCoro::Task<Result<void>> reject(QString requestId, QString actorName, QString actorUid, QString reason);
    QCoro::Task<Result<void>> requestChanges(QString requestId, QString actorUid, QString note);

    // Newest first by "createdAt"; two entries are compared only when both hold time stamps, so the others
    // keep their order.
    static void sortNewestFirst(Requests &requests);
    // The kind of a request as the filter reads it: "signupType", else "role", lower-cased.
    static QString kindText(const Json &request);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

} // namespace veltra::auth
