#pragma once

#include "features/helpdesk/domain/helpdesk_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::helpdesk {

// Who reads and writes the registers: the school, the user, and whether they see every entry (the
// school's administrators) or only their own.
struct HelpdeskViewer
{
    QString schoolId;
    QString uid;
    bool seesAll = false;
};

// "helpdesk_complaints", "helpdesk_suggestions" and "helpdesk_service_requests": one document per entry
// (the record's JSON, "schoolId" and the submitter's "userId"), written as a merge.
class HelpdeskRepositoryImpl : public HelpdeskRepository
{
public:
    static constexpr const char *kComplaints = "helpdesk_complaints";
    static constexpr const char *kSuggestions = "helpdesk_suggestions";
    static constexpr const char *kServiceRequests = "helpdesk_service_requests";

    HelpdeskRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, HelpdeskViewer viewer);

    QCoro::Task<Result<QList<Complaint>>> getComplaints() override;
    QCoro::Task<Result<void>> saveComplaint(Complaint complaint) override;
    QCoro::Task<Result<QList<Suggestion>>> getSuggestions() override;
    QCoro::Task<Result<void>> saveSuggestion(Suggestion suggestion) override;
    QCoro::Task<Result<QList<ServiceRequest>>> getServiceRequests() override;
    QCoro::Task<Result<void>> saveServiceRequest(ServiceRequest request) override;
    QCoro::Task<Result<void>> updateStatus(HelpdeskRegister which, HelpdeskStatusChange change) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    HelpdeskViewer m_viewer;
};

} // namespace veltra::helpdesk
