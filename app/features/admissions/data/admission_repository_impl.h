#pragma once

#include "features/admissions/domain/admission_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::admissions {

// The admissions of one school in the cloud collection "admissions" (document id = the admission id; the
// body carries the JSON form and "schoolId").
class AdmissionRepositoryImpl : public AdmissionRepository
{
public:
    AdmissionRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    QCoro::Task<Result<std::vector<Admission>>> getAdmissions() override;
    QCoro::Task<Result<void>> createAdmission(Admission admission) override;
    QCoro::Task<Result<void>> updateAdmission(Admission admission) override;
    QCoro::Task<Result<void>> moveAdmission(Admission shown, AdmissionStatus to) override;
    QCoro::Task<Result<QString>> approveAdmissionAndCreateStudent(Admission admission) override;

    const QString &schoolId() const { return m_schoolId; }

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

} // namespace veltra::admissions
