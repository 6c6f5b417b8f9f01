#pragma once

#include "features/hr/domain/hr_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
class FileStorage;
class Query;
} // namespace veltra::platform
namespace veltra::enterprise {
class AuditLogger;
}

namespace veltra::hr {

class HrLocalCache;

struct HrRepositoryCollaborators
{
    std::shared_ptr<platform::DocumentStore> documents;
    // Where uploaded employee documents are kept; without it uploads fail.
    std::shared_ptr<platform::FileStorage> storage;
    // Optional: audit entries are written only with both a logger and an actor.
    std::shared_ptr<enterprise::AuditLogger> auditLogger;
    // Without a resolver nobody is signed in: every call is refused.
    HrActorResolver actor;
    // Optional: the local copy for reports; saved employees, leave requests, documents, departments and
    // designations are written there after the cloud, and employee and leave changes are queued.
    std::shared_ptr<HrLocalCache> cache;
};

// The HR repository over the cloud document database and file storage. Writes that touch one record by id
// run in a transaction that checks the stored record's school first; a leave decision and its balance are
// one transaction.
class HrRepositoryImpl : public HrRepository, public std::enable_shared_from_this<HrRepositoryImpl>
{
public:
    explicit HrRepositoryImpl(HrRepositoryCollaborators collaborators);

    HrListStream<HrEmployee> watchEmployees(QString schoolId, QString userId = {}) override;
    QCoro::Task<std::optional<HrEmployee>> getEmployee(QString id) override;
    QCoro::Task<Result<QString>> saveEmployee(HrEmployee employee) override;
    QCoro::Task<Result<HrEmployee>> saveEmployeeFrom(HrEmployee opened, HrEmployee edited) override;
    QCoro::Task<Result<void>> updateEmployeeStatus(QString employeeId, EmployeeStatus status,
                                                   std::optional<QDateTime> resignationDate = std::nullopt,
                                                   std::optional<EmployeeStatus> shown = std::nullopt) override;
    QCoro::Task<Result<void>> linkStaff(QString employeeId, QString staffId) override;
    QCoro::Task<Result<void>> linkTeacher(QString employeeId, QString teacherId) override;
    QCoro::Task<Result<void>> updateJoiningChecklist(Checklist checklist, QString employeeId, bool markVerified,
                                                     std::optional<Checklist> opened = std::nullopt) override;
    QCoro::Task<Result<void>> updateRelievingChecklist(QString approverId, Checklist checklist, QString employeeId,
                                                       bool approveExit, std::optional<Checklist> opened = std::nullopt) override;
    QCoro::Task<Result<void>> issueRelievingDocument(QString employeeId, QString employeeName, QString schoolId) override;

    HrListStream<HrDepartment> watchDepartments(QString schoolId) override;
    QCoro::Task<Result<QString>> saveDepartment(HrDepartment department) override;
    QCoro::Task<Result<void>> setDepartmentActive(QString id, bool active) override;
    HrListStream<HrDesignation> watchDesignations(QString schoolId) override;
    QCoro::Task<Result<QString>> saveDesignation(HrDesignation designation) override;
    QCoro::Task<Result<void>> setDesignationActive(QString id, bool active) override;

    HrListStream<HrDocument> watchDocuments(QString schoolId) override;
    QCoro::Task<Result<QString>> saveDocument(HrDocument document) override;
    QCoro::Task<Result<QString>> uploadEmployeeDocument(HrDocumentUpload upload) override;
    QCoro::Task<Result<void>> verifyDocument(QString documentId, QString verifierId) override;

    HrListStream<CrmLead> watchLeads(QString schoolId) override;
    QCoro::Task<Result<QString>> saveLead(CrmLead lead) override;
    QCoro::Task<Result<void>> updateLeadStatus(QString leadId, LeadStatus status, QString note,
                                               std::optional<LeadStatus> shown = std::nullopt) override;
    QCoro::Task<Result<void>> archiveLead(QString leadId) override;
    QCoro::Task<Result<void>> restoreLead(QString leadId) override;
    QCoro::Task<Result<void>> deleteLeadPermanent(QString leadId) override;
    HrListStream<PerformanceReview> watchReviews(QString schoolId, QString employeeId = {}) override;
    QCoro::Task<Result<QString>> saveReview(PerformanceReview review) override;

    QCoro::Task<Result<HrAnalytics>> analytics(QString schoolId) override;

    HrListStream<LeaveRequest> watchLeaves(QString schoolId, QString userId = {}) override;
    QCoro::Task<Result<QString>> applyLeave(LeaveRequest request) override;
    QCoro::Task<Result<void>> decideLeave(QString requestId, LeaveRequestStatus status, QString approverId) override;
    QCoro::Task<Result<LeaveBalance>> getLeaveBalance(QString employeeId) override;
    QCoro::Task<Result<double>> calculateLeaveDays(QDateTime from, bool isHalfDay, QString schoolId, QDateTime to) override;
    QCoro::Task<Result<QSet<QString>>> holidayKeysForSchool(QString schoolId) override;
    QCoro::Task<> notifySchoolAdmins(QString message, QString schoolId, QString title) override;

    // "hr/<school>/<employee>/<uuid>_<safe name>": every character of the file name other than a letter,
    // digit, "_", "." or "-" replaced by "_".
    static QString safeFileName(const QString &fileName);
    // The content type by the lower-cased file name's ending.
    static QString contentTypeFor(const QString &fileName);

private:
    // The signed-in actor with a school, holding `permission` when one is named.
    Result<HrActorContext> actor(std::optional<auth::AppPermission> permission = std::nullopt) const;
    // As `actor`, for work on `schoolId`, which must be the actor's school.
    Result<HrActorContext> actorFor(const QString &schoolId,
                                    std::optional<auth::AppPermission> permission = std::nullopt) const;
    // Updates the record `collection`/`id` in a transaction that first checks it is of `schoolId`; a
    // missing or foreign record fails with `notFound`.
    QCoro::Task<Result<void>> updateOwned(QString collection, QString id, QString schoolId, Json fields,
                                          QString notFound, bool merge = false);
    QCoro::Task<Result<void>> removeOwned(QString collection, QString id, QString schoolId, QString notFound);
    // Creates `collection`/`id` (a new id when empty) with `data`; a stored record of that id is not written:
    // one of `schoolId` fails with `exists` (it is changed from the copy a form opened), another school's with
    // `notFound`. Answers the id.
    QCoro::Task<Result<QString>> createOwned(QString collection, QString id, QString schoolId, Json data,
                                             QString notFound, QString exists);
    QCoro::Task<Result<QString>> storeDocument(HrDocument document, HrActorContext actor);
    QCoro::Task<> cacheMaster(HrDepartment department, QString id);
    QCoro::Task<> cacheMaster(HrDesignation designation, QString id);
    template<typename Master> QCoro::Task<Result<QString>> saveMaster(Master master, const char *collection,
                                                                      const char *kind, auth::AppPermission permission);
    // Changes the school's employee `employeeId` by the fields `fieldsOf` makes of the stored record, held to the
    // version read (a change in between is read again).
    using HrEmployeeChange = std::function<Result<Json>(const HrEmployee &stored)>;
    QCoro::Task<Result<void>> changeEmployee(QString employeeId, QString schoolId, HrEmployeeChange fieldsOf);
    QCoro::Task<> audit(QString action, QString details);
    QCoro::Task<> addNotifications(std::vector<Json> notifications);
    template<typename T>
    HrListStream<T> watch(const QString &schoolId, const platform::Query &query,
                          std::function<void(std::vector<T> &)> order) const;

    HrRepositoryCollaborators m_c;
};

} // namespace veltra::hr
