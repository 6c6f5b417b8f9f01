#pragma once

#include "features/visitors/domain/visitor_records.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <vector>

namespace veltra::visitors {

// The visitor desk's three registers of one school. Each save forces the record's school to the
// repository's; a save whose id belongs to another school is refused ("Record belongs to another school").
// Without a school every call fails with "No school selected".
class VisitorsRepository
{
public:
    virtual ~VisitorsRepository() = default;

    virtual QString schoolId() const = 0;
    virtual QCoro::Task<Result<std::vector<VisitorEntry>>> getVisitors() = 0;
    virtual QCoro::Task<Result<void>> saveVisitor(VisitorEntry entry) = 0;
    // The edit of a record the desk shows (`opened`, as the register listed it; `edited`, as saved): only the fields
    // it changed are written, so another desk's change of another field stays; the same field changed there refuses
    // the save with the other value.
    virtual QCoro::Task<Result<void>> editVisitor(VisitorEntry opened, VisitorEntry edited) = 0;
    virtual QCoro::Task<Result<void>> deleteVisitor(QString id) = 0;
    virtual QCoro::Task<Result<std::vector<GatePass>>> getGatePasses() = 0;
    virtual QCoro::Task<Result<void>> saveGatePass(GatePass pass) = 0;
    virtual QCoro::Task<Result<void>> editGatePass(GatePass opened, GatePass edited) = 0;
    virtual QCoro::Task<Result<void>> deleteGatePass(QString id) = 0;
    virtual QCoro::Task<Result<std::vector<StaffExit>>> getStaffExits() = 0;
    virtual QCoro::Task<Result<void>> saveStaffExit(StaffExit exit) = 0;
    virtual QCoro::Task<Result<void>> editStaffExit(StaffExit opened, StaffExit edited) = 0;
    virtual QCoro::Task<Result<void>> deleteStaffExit(QString id) = 0;
};

} // namespace veltra::visitors
