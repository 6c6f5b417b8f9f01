#pragma once

#include "core/providers/stream.h"
#include "core/session/user_role.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"
#include "veltra/foundation/failure.h"

#include <QByteArray>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

// The single data access point of the HR area: employees, departments, designations, HR documents and
// their files, admission enquiry leads, performance reviews, leave and the headline figures.
//
// Every call acts for the signed-in user (the actor) and never throws. Writes need an actor, the HR
// permission of the record kind (hrManage for employees, relieving letters and reviews; departmentManage
// and designationManage for the masters; hrDocumentsManage for documents and files; leaveApprove for
// decisions) and reach only records of the actor's school (the previewed school during an operator's
// preview); a refused call fails with a "permission-denied: ..." text and writes nothing. Reads are kept to
// the actor's school too: an empty school id lists nothing, another school's id is refused, and a record
// read by id that belongs to another school is "not found". Database and storage errors come back as a
// ServerFailure carrying the error's text.
namespace veltra::hr {

// Who acts: the user's id, the role's value name ("hrManager"), the school the user works in (the effective
// school), and the permissions the role grants.
struct HrActorContext
{
    QString uid;
    QString role;
    QString schoolId;
    auth::PermissionSet permissions;
    // The user's full name, for the records that show who acted (a leave decision).
    QString name;

    bool can(auth::AppPermission permission) const { return permissions.contains(permission); }
};

// Who acts now; none when nobody is signed in.
using HrActorResolver = std::function<std::optional<HrActorContext>()>;

// The headline figures of a school.
struct HrAnalytics
{
    qint64 employees = 0;
    qint64 activeEmployees = 0;
    qint64 pendingLeaves = 0;
    qint64 leads = 0;
    qint64 convertedLeads = 0;
    // Converted leads per 100 leads; 0 without leads.
    double conversionRate = 0;

    bool operator==(const HrAnalytics &) const = default;
};

// A file to keep as an employee's document.
struct HrDocumentUpload
{
    QByteArray bytes;
    QString category;
    QString employeeId;
    QString fileName;
    QString schoolId;
    QString title;
    QString uploadedBy;
};

template<typename T> using HrListStream = providers::Stream<std::vector<T>>;

class HrRepository
{
public:
    virtual ~HrRepository() = default;

    // ---- employees ----
    // The school's employees (only the user's own when `userId` is given), sorted by full name.
    virtual HrListStream<HrEmployee> watchEmployees(QString schoolId, QString userId = {}) = 0;
    // None when missing, unreadable or of another school.
    virtual QCoro::Task<std::optional<HrEmployee>> getEmployee(QString id) = 0;
    // Creates the employee (empty id, or an id not stored yet: with full checklists and the standing leave
    // allowance); answers the document id. A stored employee is refused (kHrEmployeeExists): it is changed
    // from the copy a form opened (saveEmployeeFrom).
    virtual QCoro::Task<Result<QString>> saveEmployee(HrEmployee employee) = 0;
    // An edit of a stored employee as it was when it was shown (`opened`): only the fields the edit changed are
    // written, each checked against the stored record (status and relieving stay as stored unless the edit changed
    // them); a field another desk changed meanwhile refuses the save with a message naming the other desk's value.
    // Answers the employee as stored.
    virtual QCoro::Task<Result<HrEmployee>> saveEmployeeFrom(HrEmployee opened, HrEmployee edited) = 0;
    // Moves the status on from `shown`, the status the screen showed: a status another desk set meanwhile refuses
    // the move with that status (none: the stored status is moved on).
    virtual QCoro::Task<Result<void>> updateEmployeeStatus(QString employeeId, EmployeeStatus status,
                                                           std::optional<QDateTime> resignationDate = std::nullopt,
                                                           std::optional<EmployeeStatus> shown = std::nullopt) = 0;
    virtual QCoro::Task<Result<void>> linkStaff(QString employeeId, QString staffId) = 0;
    virtual QCoro::Task<Result<void>> linkTeacher(QString employeeId, QString teacherId) = 0;
    // The items ticked or cleared since `opened` (the checklist the dialog showed; none: the stored one) are laid
    // over the stored checklist, so another desk's items are kept. With `markVerified` the checklist so made must
    // be complete; the employee then becomes active.
    virtual QCoro::Task<Result<void>> updateJoiningChecklist(Checklist checklist, QString employeeId, bool markVerified,
                                                             std::optional<Checklist> opened = std::nullopt) = 0;
    // As updateJoiningChecklist; with `approveExit` the checklist must be complete; the employee then resigns as
    // of now.
    virtual QCoro::Task<Result<void>> updateRelievingChecklist(QString approverId, Checklist checklist,
                                                               QString employeeId, bool approveExit,
                                                               std::optional<Checklist> opened = std::nullopt) = 0;
    virtual QCoro::Task<Result<void>> issueRelievingDocument(QString employeeId, QString employeeName,
                                                             QString schoolId) = 0;

    // The saves of departments, designations, documents, leads and reviews create the record (a new id when
    // empty); a stored one is refused ("Department already exists", ...): it changes only by the writers that
    // name what they change (active flags, verification, a lead's status).

    // ---- departments and designations (names unique per school, ignoring case) ----
    virtual HrListStream<HrDepartment> watchDepartments(QString schoolId) = 0;
    virtual QCoro::Task<Result<QString>> saveDepartment(HrDepartment department) = 0;
    virtual QCoro::Task<Result<void>> setDepartmentActive(QString id, bool active) = 0;
    virtual HrListStream<HrDesignation> watchDesignations(QString schoolId) = 0;
    virtual QCoro::Task<Result<QString>> saveDesignation(HrDesignation designation) = 0;
    virtual QCoro::Task<Result<void>> setDesignationActive(QString id, bool active) = 0;

    // ---- documents ----
    // The school's 100 newest documents.
    virtual HrListStream<HrDocument> watchDocuments(QString schoolId) = 0;
    virtual QCoro::Task<Result<QString>> saveDocument(HrDocument document) = 0;
    // Stores the file under "hr/<school>/<employee>/<uuid>_<safe name>" and keeps its address in a new
    // document and in the employee's `documentUrls`; answers the document id.
    virtual QCoro::Task<Result<QString>> uploadEmployeeDocument(HrDocumentUpload upload) = 0;
    virtual QCoro::Task<Result<void>> verifyDocument(QString documentId, QString verifierId) = 0;

    // ---- enquiry leads and reviews ----
    // The school's 150 newest leads.
    virtual HrListStream<CrmLead> watchLeads(QString schoolId) = 0;
    virtual QCoro::Task<Result<QString>> saveLead(CrmLead lead) = 0;
    // Moves the lead on from `shown`, the status the screen showed (another desk's move since refuses it with that
    // status; none: the stored status moves), appending `note`.
    virtual QCoro::Task<Result<void>> updateLeadStatus(QString leadId, LeadStatus status, QString note,
                                                       std::optional<LeadStatus> shown = std::nullopt) = 0;
    virtual QCoro::Task<Result<void>> archiveLead(QString leadId) = 0;
    virtual QCoro::Task<Result<void>> restoreLead(QString leadId) = 0;
    virtual QCoro::Task<Result<void>> deleteLeadPermanent(QString leadId) = 0;
    // The school's reviews (of one employee when given), at most 100.
    virtual HrListStream<PerformanceReview> watchReviews(QString schoolId, QString employeeId = {}) = 0;
    virtual QCoro::Task<Result<QString>> saveReview(PerformanceReview review) = 0;

    // The school's counts; a failed read is a failure, not zeros.
    virtual QCoro::Task<Result<HrAnalytics>> analytics(QString schoolId) = 0;

    // ---- leave ----
    // The school's 100 newest requests (only the user's own when `userId` is given).
    virtual HrListStream<LeaveRequest> watchLeaves(QString schoolId, QString userId = {}) = 0;
    // Stores a new request as given (no balance is charged, nobody is told); answers its id.
    virtual QCoro::Task<Result<QString>> applyLeave(LeaveRequest request) = 0;
    // Sets the request's status in one transaction with its balance: entering "approved" charges the days
    // (refused when the pool is short), leaving "approved" for "rejected" or "cancelled" refunds them. The
    // applicant is told. The approver recorded is the signed-in user (`approverId` is not believed), and
    // nobody decides a request they filed or one for the employee record linked to them.
    virtual QCoro::Task<Result<void>> decideLeave(QString requestId, LeaveRequestStatus status, QString approverId) = 0;
    // The stored balance, or the standing allowance when there is no balance document.
    virtual QCoro::Task<Result<LeaveBalance>> getLeaveBalance(QString employeeId) = 0;
    virtual QCoro::Task<Result<double>> calculateLeaveDays(QDateTime from, bool isHalfDay, QString schoolId,
                                                           QDateTime to) = 0;
    // The school's holiday date keys ("yyyy-MM-dd"); none for an empty school id.
    virtual QCoro::Task<Result<QSet<QString>>> holidayKeysForSchool(QString schoolId) = 0;
    // Adds one in-app notification for each administrator of the school; never fails (a failure is logged).
    virtual QCoro::Task<> notifySchoolAdmins(QString message, QString schoolId, QString title) = 0;
};

inline const QString kHrLeaveRequestNotFound = QStringLiteral("Leave request not found");
inline const QString kHrEmployeeNotFound = QStringLiteral("Employee not found");
inline const QString kHrEmployeeExists = QStringLiteral("Employee already exists");
inline const QString kHrOwnLeaveDecision = QStringLiteral("You cannot decide your own leave request");

} // namespace veltra::hr
