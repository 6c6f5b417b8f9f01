#pragma once

#include "features/structure/domain/structure_repositories.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

// The structure repositories over the cloud document database (no local copy).
//
// School scope: the academic-year, class, section and subject repositories are made for one school (the
// signed-in user's). With an empty school id every call fails with missingSchoolFailure(). Lists are read
// with the school filter on the server (sections through the school's classes); a record of another school
// reads as "Not found"; creating, changing or deleting another school's record is refused.
namespace veltra::structure {

class SchoolRepositoryImpl : public SchoolRepository
{
public:
    explicit SchoolRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents);

    QCoro::Task<Result<std::vector<School>>> getSchools(StructureQueryParams query) override;
    QCoro::Task<Result<School>> getSchoolById(QString id) override;
    QCoro::Task<Result<School>> updateSchool(School opened, School school) override;
    QCoro::Task<Result<Unit>> deleteSchool(QString id) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

class AcademicYearRepositoryImpl : public AcademicYearRepository
{
public:
    AcademicYearRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    QCoro::Task<Result<std::vector<AcademicYear>>> getAcademicYears(StructureQueryParams query) override;
    QCoro::Task<Result<AcademicYear>> getAcademicYearById(QString id) override;
    QCoro::Task<Result<AcademicYear>> createAcademicYear(AcademicYear year) override;
    QCoro::Task<Result<AcademicYear>> updateAcademicYear(AcademicYear opened, AcademicYear year) override;
    QCoro::Task<Result<Unit>> deleteAcademicYear(QString id) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

class ClassRepositoryImpl : public ClassRepository
{
public:
    ClassRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    // `parentId`: the school id, or an academic-year id (the school's classes of that year).
    QCoro::Task<Result<std::vector<ClassEntity>>> getClasses(StructureQueryParams query) override;
    QCoro::Task<Result<ClassEntity>> getClassById(QString id) override;
    QCoro::Task<Result<ClassEntity>> createClass(ClassEntity entity) override;
    QCoro::Task<Result<ClassEntity>> updateClass(ClassEntity opened, ClassEntity entity) override;
    QCoro::Task<Result<Unit>> deleteClass(QString id) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

class SectionRepositoryImpl : public SectionRepository
{
public:
    SectionRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    // `parentId`: a class of the school; without one, the sections of all the school's classes.
    QCoro::Task<Result<std::vector<Section>>> getSections(StructureQueryParams query) override;
    QCoro::Task<Result<Section>> getSectionById(QString id) override;
    QCoro::Task<Result<Section>> createSection(Section section) override;
    QCoro::Task<Result<Section>> updateSection(Section opened, Section section) override;
    QCoro::Task<Result<Unit>> deleteSection(QString id) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

class SubjectRepositoryImpl : public SubjectRepository
{
public:
    SubjectRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    QCoro::Task<Result<std::vector<Subject>>> getSubjects(StructureQueryParams query) override;
    QCoro::Task<Result<Subject>> getSubjectById(QString id) override;
    QCoro::Task<Result<Subject>> createSubject(Subject subject) override;
    QCoro::Task<Result<Subject>> updateSubject(Subject opened, Subject subject) override;
    QCoro::Task<Result<Unit>> deleteSubject(QString id) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

} // namespace veltra::structure
