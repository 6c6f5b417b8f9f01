#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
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
// The school's record that an applicant's approval would link the account to: the school's unarchived teacher
// (or staff) record with the address the applicant's identity proved, which no account holds yet.
struct ApprovalLinkCandidate
{
    // The applicant's verified e-mail.
    QString email;
    QString recordId;
    // The record's name and employee id, as the office knows it.
    QString recordName;
};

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
    // A teacher or staff member is linked to the school's record with their verified e-mail only when the
    // office confirmed that record (`linkRecordId`, as linkCandidate answered it); otherwise the approval fails
    // with "Bad state: The applicant's verified e-mail matches the record of <name>. Confirm the link to
    // approve." (or "... no longer matches ..." for a record that does not match any more).
    QCoro::Task<Result<void>> approve(QString requestId, QString actorName, QString actorUid, QString linkRecordId = {});
    // The record a teacher's or staff member's approval would link, for the office to confirm; nothing for the
    // other roles or when no record matches.
    QCoro::Task<Result<std::optional<ApprovalLinkCandidate>>> linkCandidate(QString requestId);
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
