/*
 * Declares the facility repository that serves one school's records from a shared document store.
 */
#pragma once

#include "features/facilities/domain/facility_repository.h"

#include <memory>

namespace veltra::platform {
// A forward declaration is enough for the shared_ptr member, so includers don't pull in the
// store's header.
class DocumentStore;
}

namespace veltra::facilities {

// The overview over the cloud documents, bound to one school.
class FacilityRepositoryImpl : public FacilityRepository
{
public:
    FacilityRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    QString schoolId() const { return m_schoolId; }
    QCoro::Task<Result<std::vector<TransportRoute>>> getTransportRoutes(FacilityQueryParams params) override;
    QCoro::Task<Result<std::vector<HostelRoom>>> getHostelRooms(FacilityQueryParams params) override;
    QCoro::Task<Result<std::vector<VisitorLog>>> getVisitorLogs(FacilityQueryParams params) override;
    QCoro::Task<Result<void>> markVisitorExited(QString id, QDateTime exitTime) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    // Set by the constructor; it filters the lists and decides which visitor log may be changed.
    QString m_schoolId;
};

} // namespace veltra::facilities
