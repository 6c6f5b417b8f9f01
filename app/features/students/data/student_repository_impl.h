#pragma once

#include "features/students/domain/student_repository.h"
#include "veltra/foundation/json.h"

#include <QSet>

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::students {

// The students of the cloud collection "students". A list loads the school's students in one query and
// filters, searches, sorts and pages them in memory. `schoolId` is the school whose records a read by id
// may answer.
class StudentRepositoryImpl : public StudentRepository
{
public:
    StudentRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    QCoro::Task<Result<std::vector<Student>>> getStudents(StudentQueryParams query) override;
    QCoro::Task<Result<Student>> getStudentById(QString id) override;
    QCoro::Task<Result<Student>> createStudent(Student student) override;
    // The student as the back end holds it read first, the edit written as a change of it (updateStudentFrom).
    QCoro::Task<Result<Student>> updateStudent(Student student) override;
    QCoro::Task<Result<Student>> updateStudentFrom(Student opened, Student edited) override;
    QCoro::Task<Result<Student>> updateStudentFromForm(Student opened, Json openedCustom, Student edited) override;
    QCoro::Task<Result<void>> deleteStudent(QString id) override;
    QCoro::Task<Result<void>> archiveStudent(QString id) override;
    QCoro::Task<Result<void>> restoreStudent(QString id) override;
    QCoro::Task<Result<void>> bulkArchive(QStringList ids) override;
    QCoro::Task<Result<void>> bulkRestore(QStringList ids) override;
    QCoro::Task<Result<void>> bulkDelete(QStringList ids) override;

    const QString &schoolId() const { return m_schoolId; }

    // The ids of the school's class documents (none when they cannot be read).
    QCoro::Task<QSet<QString>> classDocumentIds(QString schoolId);
    // A document's data as a student: "id" = the document id, classId in its stored form, custom values
    // put into the extras store.
    static Student studentFromDocument(const QString &id, const Json &data, const QSet<QString> &classIds);
    // The message of a save refused because another desk changed the same fields since the form opened:
    // `conflicts` as FieldMergeStrategy::mergeChanges answers them.
    static QString changedElsewhereMessage(const Json &conflicts);

private:
    QCoro::Task<Result<void>> setArchived(QString id, bool archived);
    QCoro::Task<Result<void>> bulk(QStringList ids, int kind);
    Json documentOf(const Student &student, const QSet<QString> &classIds) const;
    // updateStudentFrom against the document as read; `whole`: the edit is weighed whole against it.
    // `openedCustom`: the custom values as the form opened them (none: they go as the form holds them).
    QCoro::Task<Result<Student>> writeChange(std::optional<Student> opened, Student edited,
                                             std::optional<Json> openedCustom = std::nullopt);

    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

} // namespace veltra::students
