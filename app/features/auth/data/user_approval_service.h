#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>
#include <QStringList>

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
// The school's record that an applicant's approval would link the account to: the school's unarchived teacher,
// staff or student record with the address the applicant's identity proved, which no account holds yet.
struct ApprovalLinkCandidate
{
    enum class Kind { teacher, staff, student };

    // The applicant's verified e-mail.
    QString email;
    QString recordId;
    // The record's name and employee id (a student's: class and admission number), as the office knows it.
    QString recordName;
    Kind kind = Kind::teacher;
};

// A student of the school whom a parent's application may name, as the office sees it beside the application.
struct ApprovalChildCandidate
{
    QString studentId;
    QString name;
    // The class and section by name ("Class 5 A"); empty when the student has none.
    QString classSection;
    QString admissionNumber;
    // The contact on the family's record: the parent record that lists the child (its contact's name and
    // number), else the father's name and mobile on the student's own record.
    QString familyContact;
};

// What the office is asked before a parent's account is approved. Nothing the applicant typed links it to a
// record or a child: the family record is the one holding the address the identity proved (and naming no other
// account); the children are the ones the office ticks.
struct ApprovalParentQuestion
{
    // The applicant's verified e-mail.
    QString email;
    // The family record the approval joins (its id and its names), when one holds the verified e-mail and names
    // no other account; its children stay linked.
    QString joinRecordId;
    QString joinRecordName;
    QStringList joinRecordChildren;
    // A family record with the verified e-mail that names another account: never joined; whose it is.
    QString takenRecordName;
    QString takenByAccount;
    // What the application says of the child, as typed ("Child: Anu Sharma", "Admission number: A-1").
    QStringList named;
    // The school's students who match what the application names, for the office to tick (none is linked
    // unless ticked).
    std::vector<ApprovalChildCandidate> students;
};

class UserApprovalService
{
public:
    // How many records one read of a parent's approval takes; the school's students and family records are
    // read page by page.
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
    // A student joins the school's student record with her verified e-mail (no second student is made) only when
    // the office confirmed it (`linkRecordId`), failing as for a teacher otherwise; the record's "userId" becomes
    // the account, written only while the record still holds what was read (no account, the same e-mail), and
    // her profile names it ("studentRecordId"). Without a matching record she gets a new record under her uid.
    // A parent is joined to the school's family record with the verified e-mail (as father or mother) that names
    // no other account, else gets a record of its own, as the office was shown it: `linkRecordId` is the family
    // record the question named (empty: none), and the approval fails when the records say otherwise now or
    // cannot be read. The children linked are the stored ones of the joined record and `childIds`, the school's
    // students the office ticked (a failure names one that is not); the write holds to the children read.
    QCoro::Task<Result<void>> approve(QString requestId, QString actorName, QString actorUid, QString linkRecordId = {},
                                      QStringList childIds = {});
    // The question for a parent's application (nothing for the other roles).
    QCoro::Task<Result<std::optional<ApprovalParentQuestion>>> parentQuestion(QString requestId);
    // The record a teacher's, staff member's or student's approval would link, for the office to confirm; nothing
    // for the other roles or when no record matches.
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
