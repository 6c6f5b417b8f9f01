#pragma once

#include "features/parents/domain/parent_repository.h"
#include "features/people/data/school_record_collection.h"

#include <memory>

namespace veltra::parents {

// The parents of the cloud collection "parents" of one school, read and written directly (no local copy).
// A list loads the school's documents in one query and filters and pages them in memory; documents that do
// not read as a parent are skipped with a console line. Writes by id run in a transaction that first checks
// that every document is the school's: all ids change or none.
class ParentRepositoryImpl : public ParentRepository
{
public:
    ParentRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    QCoro::Task<Result<std::vector<Parent>>> getParents(ParentQueryParams params) override;
    QCoro::Task<Result<Parent>> getParentById(QString id) override;
    QCoro::Task<Result<Parent>> createParent(Parent parent) override;
    QCoro::Task<Result<Parent>> updateParent(Parent parent) override;
    QCoro::Task<Result<Parent>> updateParentFrom(Parent opened, Parent edited) override;
    QCoro::Task<Result<void>> restoreParent(QString id) override;
    QCoro::Task<Result<void>> bulkArchive(QStringList ids) override;
    QCoro::Task<Result<void>> bulkRestore(QStringList ids) override;
    QCoro::Task<Result<void>> bulkDelete(QStringList ids) override;

    const QString &schoolId() const { return m_records.schoolId(); }

    // A document's data as a parent: "id" = the document id, cloud time stamps of the two dates turned into
    // ISO text, then the strict reader (which throws for a malformed document).
    static Parent parentFromDocument(const QString &id, const Json &data);

private:
    QCoro::Task<Result<Parent>> writeChange(std::optional<Parent> opened, Parent edited);

    people::SchoolRecordCollection m_records;
};

} // namespace veltra::parents
