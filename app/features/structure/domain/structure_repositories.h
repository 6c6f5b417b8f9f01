#pragma once

#include "features/structure/domain/structure_records.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <vector>

// The structure repositories. Every call answers a Failure or its value and never throws. The academic
// year, class, section and subject repositories serve one school: reads are filtered on it and writes of
// another school's records are refused. An update is the form's save of the record it opened (`opened`): only the
// fields the form changed are written, held to their values then, so another desk's change of another field stays
// and the same field changed there refuses the save with the other value; it answers the record as it now stands.
namespace veltra::structure {

struct Unit
{
    bool operator==(const Unit &) const = default;
};

class SchoolRepository
{
public:
    virtual ~SchoolRepository() = default;
    virtual QCoro::Task<Result<std::vector<School>>> getSchools(StructureQueryParams query) = 0;
    virtual QCoro::Task<Result<School>> getSchoolById(QString id) = 0;
    virtual QCoro::Task<Result<School>> updateSchool(School opened, School school) = 0;
    virtual QCoro::Task<Result<Unit>> deleteSchool(QString id) = 0;
};

class AcademicYearRepository
{
public:
    virtual ~AcademicYearRepository() = default;
    virtual QCoro::Task<Result<std::vector<AcademicYear>>> getAcademicYears(StructureQueryParams query) = 0;
    virtual QCoro::Task<Result<AcademicYear>> getAcademicYearById(QString id) = 0;
    virtual QCoro::Task<Result<AcademicYear>> createAcademicYear(AcademicYear year) = 0;
    virtual QCoro::Task<Result<AcademicYear>> updateAcademicYear(AcademicYear opened, AcademicYear year) = 0;
    virtual QCoro::Task<Result<Unit>> deleteAcademicYear(QString id) = 0;
};

class ClassRepository
{
public:
    virtual ~ClassRepository() = default;
    virtual QCoro::Task<Result<std::vector<ClassEntity>>> getClasses(StructureQueryParams query) = 0;
    virtual QCoro::Task<Result<ClassEntity>> getClassById(QString id) = 0;
    virtual QCoro::Task<Result<ClassEntity>> createClass(ClassEntity entity) = 0;
    virtual QCoro::Task<Result<ClassEntity>> updateClass(ClassEntity opened, ClassEntity entity) = 0;
    virtual QCoro::Task<Result<Unit>> deleteClass(QString id) = 0;
};

class SectionRepository
{
public:
    virtual ~SectionRepository() = default;
    virtual QCoro::Task<Result<std::vector<Section>>> getSections(StructureQueryParams query) = 0;
    virtual QCoro::Task<Result<Section>> getSectionById(QString id) = 0;
    virtual QCoro::Task<Result<Section>> createSection(Section section) = 0;
    virtual QCoro::Task<Result<Section>> updateSection(Section opened, Section section) = 0;
    virtual QCoro::Task<Result<Unit>> deleteSection(QString id) = 0;
};

class SubjectRepository
{
public:
    virtual ~SubjectRepository() = default;
    virtual QCoro::Task<Result<std::vector<Subject>>> getSubjects(StructureQueryParams query) = 0;
    virtual QCoro::Task<Result<Subject>> getSubjectById(QString id) = 0;
    virtual QCoro::Task<Result<Subject>> createSubject(Subject subject) = 0;
    virtual QCoro::Task<Result<Subject>> updateSubject(Subject opened, Subject subject) = 0;
    virtual QCoro::Task<Result<Unit>> deleteSubject(QString id) = 0;
};

// The failure of any call that needs a school when there is none. Structure data always belongs to a
// school; there is no stand-in school.
Failure missingSchoolFailure();

} // namespace veltra::structure
