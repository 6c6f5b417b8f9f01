#pragma once

#include "features/library/data/school_record_mirror.h"
#include "features/visitors/domain/visitors_repository.h"

#include <memory>

namespace veltra::visitors {

// The three registers in the cloud documents ("visitor_entries", "visitor_gatepasses",
// "visitor_staffexits") and the local tables that mirror them (`visitorEntry`, `gatePass`, `staffExit`),
// bound to one school. Lists skip a malformed document (printed and counted) and list the rest.
class VisitorsRepositoryImpl : public VisitorsRepository
{
public:
    VisitorsRepositoryImpl(library::RecordMirrorCollaborators collaborators, QString schoolId);

    QString schoolId() const override { return m_schoolId; }
    QCoro::Task<Result<std::vector<VisitorEntry>>> getVisitors() override;
    QCoro::Task<Result<void>> saveVisitor(VisitorEntry entry) override;
    QCoro::Task<Result<void>> editVisitor(VisitorEntry opened, VisitorEntry edited) override;
    QCoro::Task<Result<void>> deleteVisitor(QString id) override;
    QCoro::Task<Result<std::vector<GatePass>>> getGatePasses() override;
    QCoro::Task<Result<void>> saveGatePass(GatePass pass) override;
    QCoro::Task<Result<void>> editGatePass(GatePass opened, GatePass edited) override;
    QCoro::Task<Result<void>> deleteGatePass(QString id) override;
    QCoro::Task<Result<std::vector<StaffExit>>> getStaffExits() override;
    QCoro::Task<Result<void>> saveStaffExit(StaffExit exit) override;
    QCoro::Task<Result<void>> editStaffExit(StaffExit opened, StaffExit edited) override;
    QCoro::Task<Result<void>> deleteStaffExit(QString id) override;

    // How many stored documents the lists have skipped as malformed so far.
    int skippedDocuments() const { return *m_skipped; }

private:
    QString m_schoolId;
    std::shared_ptr<library::SchoolRecordMirror> m_visitors;
    std::shared_ptr<library::SchoolRecordMirror> m_gatePasses;
    std::shared_ptr<library::SchoolRecordMirror> m_staffExits;
    std::shared_ptr<int> m_skipped = std::make_shared<int>(0);
};

} // namespace veltra::visitors
