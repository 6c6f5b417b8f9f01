#pragma once

#include "veltra/foundation/failure.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

// Terms (named date ranges of an academic year) and exams (named date ranges of a term): light-weight
// calendar entries of one school, separate from the examination records.
namespace veltra::academics {

namespace collections {
inline constexpr auto kTerms = "terms";
inline constexpr auto kExams = "exams";
} // namespace collections

struct Term
{
    QString id;
    QString academicYearId;
    QString name;
    QDateTime startDate;
    QDateTime endDate;
    bool active = true;
    bool archived = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    bool operator==(const Term &) const = default;
    // "Term(id: ..., academicYearId: ..., ...)": every field in order.
    QString toString() const;
};

struct Exam
{
    QString id;
    QString termId;
    QString name;
    QDateTime startDate;
    QDateTime endDate;
    // Required, may be empty.
    QString description;
    bool active = true;
    bool archived = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    bool operator==(const Exam &) const = default;
    QString toString() const;
};

// The list query. The repository does not apply it.
struct AcademicQueryParams
{
    std::optional<QString> searchQuery;
    std::optional<QString> academicYearId;
    std::optional<QString> termId;
    std::optional<bool> active;
    bool archived = false;
    int offset = 0;
    int limit = 20;

    bool operator==(const AcademicQueryParams &) const = default;
};

// Every call answers a Failure or the value; none throws. One school's records only.
class AcademicRepository
{
public:
    virtual ~AcademicRepository() = default;
    virtual QCoro::Task<Result<std::vector<Term>>> getTerms(AcademicQueryParams params) = 0;
    virtual QCoro::Task<Result<Term>> getTermById(QString id) = 0;
    virtual QCoro::Task<Result<Term>> createTerm(Term term) = 0;
    // The form's save of the term it opened (`opened`): only what it changed is written, another desk's change of
    // another field stays and the same field changed there refuses the save with the other value.
    virtual QCoro::Task<Result<Term>> updateTerm(Term opened, Term term) = 0;
    virtual QCoro::Task<Result<std::vector<Exam>>> getExams(AcademicQueryParams params) = 0;
    virtual QCoro::Task<Result<Exam>> getExamById(QString id) = 0;
    virtual QCoro::Task<Result<Exam>> createExam(Exam exam) = 0;
    virtual QCoro::Task<Result<Exam>> updateExam(Exam opened, Exam exam) = 0;
};

} // namespace veltra::academics
