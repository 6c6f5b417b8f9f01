#pragma once

#include "features/academics/domain/academic_records.h"
#include "veltra/foundation/json.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::academics {

// Terms and exams in the cloud collections "terms" and "exams", one document per record (document id =
// record id) with "schoolId". Made for one school: with an empty school id every call fails; a record of
// another school reads as "Term not found" / "Exam not found" and is never changed.
class AcademicRepositoryImpl : public AcademicRepository
{
public:
    AcademicRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    QCoro::Task<Result<std::vector<Term>>> getTerms(AcademicQueryParams params) override;
    QCoro::Task<Result<Term>> getTermById(QString id) override;
    QCoro::Task<Result<Term>> createTerm(Term term) override;
    QCoro::Task<Result<Term>> updateTerm(Term opened, Term term) override;
    QCoro::Task<Result<std::vector<Exam>>> getExams(AcademicQueryParams params) override;
    QCoro::Task<Result<Exam>> getExamById(QString id) override;
    QCoro::Task<Result<Exam>> createExam(Exam exam) override;
    QCoro::Task<Result<Exam>> updateExam(Exam opened, Exam exam) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

// The failure of every call made without a school.
Failure academicsNoSchoolFailure();

// A document's data with "id" set to the document id and every cloud time stamp (top level) turned into
// local ISO-8601 text.
Json calendarDocumentMap(const QString &documentId, const Json &data, bool withId = true);

// The "schoolId" text of a document, empty when missing or not text.
QString calendarSchoolOf(const Json &data);

} // namespace veltra::academics
