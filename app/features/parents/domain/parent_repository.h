#pragma once

#include "features/parents/domain/parent.h"
#include "veltra/foundation/failure.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <vector>

// Every read and write of parent records. Each call answers a Failure or its value and never throws. A
// repository serves one school: without a school nothing is listed, created or changed, and reads and writes
// by id reach only that school's parents (another school's record is "Parent not found", as a missing one
// is).
namespace veltra::parents {

class ParentRepository
{
public:
    virtual ~ParentRepository() = default;

    // The matching parents, from `offset` on, at most `limit` of them.
    virtual QCoro::Task<Result<std::vector<Parent>>> getParents(ParentQueryParams params) = 0;
    virtual QCoro::Task<Result<Parent>> getParentById(QString id) = 0;
    // The passed parent with its final id.
    virtual QCoro::Task<Result<Parent>> createParent(Parent parent) = 0;
    // Writes the fields the edit changed from the stored record (the whole form, weighed against it).
    virtual QCoro::Task<Result<Parent>> updateParent(Parent parent) = 0;
    // An edit of the parent as it was when the form opened (`opened`): only the fields the edit changed are
    // written, each checked against the stored record; a field another desk changed meanwhile refuses the save
    // with a message naming the other desk's value. Answers the parent as stored.
    virtual QCoro::Task<Result<Parent>> updateParentFrom(Parent opened, Parent edited) = 0;
    virtual QCoro::Task<Result<void>> restoreParent(QString id) = 0;
    // One batch each: every id changes or none.
    virtual QCoro::Task<Result<void>> bulkArchive(QStringList ids) = 0;
    virtual QCoro::Task<Result<void>> bulkRestore(QStringList ids) = 0;
    virtual QCoro::Task<Result<void>> bulkDelete(QStringList ids) = 0;
};

inline const QString kParentNotFound = QStringLiteral("Parent not found");
inline const QString kParentNoSchool = QStringLiteral("No school selected — cannot load parents (schoolId required).");
inline const QString kParentCreateNoSchool
    = QStringLiteral("No school selected — cannot create parent without schoolId.");
inline const QString kParentChangeNoSchool
    = QStringLiteral("No school selected — cannot change parents without schoolId.");

} // namespace veltra::parents
