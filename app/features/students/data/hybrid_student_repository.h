#pragma once

#include <optional>

#include "core/services/hybrid/hybrid_stack_fwd.h"
#include "features/students/domain/student_repository.h"
#include "veltra/foundation/json.h"

#include <QSet>

#include <functional>
#include <memory>

namespace veltra::students {

class StudentRepositoryImpl;

// Local-first students: lists are read from the local store (or from the cached page of the same query)
// and refreshed from the cloud in the background; new students, and every change while offline, are
// written to the local store and the write queue and uploaded later by the sync manager. While online,
// changes of existing students go to the cloud first and the local row follows.
class HybridStudentRepository : public StudentRepository, public std::enable_shared_from_this<HybridStudentRepository>
{
public:
    struct Collaborators
    {
        std::shared_ptr<StudentRepositoryImpl> cloud;
        std::shared_ptr<database::LocalDatabase> localDb;
        std::shared_ptr<hybrid::HybridConnectivityService> connectivity;
        std::shared_ptr<sync::SyncQueueStore> queue;
        std::shared_ptr<cache::AppCache> cache;
        // Starts an upload of the write queue in the background.
        std::function<void()> syncInBackground;
    };

    explicit HybridStudentRepository(Collaborators collaborators);

    QCoro::Task<Result<std::vector<Student>>> getStudents(StudentQueryParams query) override;
    QCoro::Task<Result<Student>> getStudentById(QString id) override;
    QCoro::Task<Result<Student>> createStudent(Student student) override;
    // Online, the change is written to the back end as a change of the copy it was made from (updateStudentFrom);
    // offline, it is weighed against this desk's copy and queued with the fields it changed and their values
    // before it. Without the opened copy, this desk's copy is the one the edit was made from.
    QCoro::Task<Result<Student>> updateStudent(Student student) override;
    QCoro::Task<Result<Student>> updateStudentFrom(Student opened, Student edited) override;
    QCoro::Task<Result<Student>> updateStudentFromForm(Student opened, Json openedCustom, Student edited) override;
    QCoro::Task<Result<void>> deleteStudent(QString id) override;
    QCoro::Task<Result<void>> archiveStudent(QString id) override;
    QCoro::Task<Result<void>> restoreStudent(QString id) override;
    QCoro::Task<Result<void>> bulkArchive(QStringList ids) override;
    QCoro::Task<Result<void>> bulkRestore(QStringList ids) override;
    QCoro::Task<Result<void>> bulkDelete(QStringList ids) override;
    QCoro::Task<Result<std::vector<Student>>> processingRoster(QString schoolId, QString classId,
                                                              QString sectionId) override;

    // The list read from the cloud; a success is written to the local store and cached for the query.
    QCoro::Task<Result<std::vector<Student>>> refreshFromCloud(StudentQueryParams query);
    // The list read from the local store and the cache only.
    QCoro::Task<Result<std::vector<Student>>> localStudents(StudentQueryParams query);

    // The payload of a student as it is stored in the local row, the cache and the write queue.
    static Json studentPayload(const Student &student);
    // The local row of a payload.
    static Json studentLocalRow(const Json &payload, bool dirty);
    // A payload or row map as a student; its custom values go to the extras store. `normalized`: the map
    // is already plain JSON (a local row's domain map).
    static Student studentFromMap(const Json &map, bool normalized = false);

private:
    bool online() const;
    const QString &schoolId() const;
    QCoro::Task<> cacheCloudList(StudentQueryParams query, std::vector<Student> students);
    QCoro::Task<> invalidate(QString schoolId);
    // Queues a write this desk made of the student `id` for the back end.
    QCoro::Task<> enqueue(QString id, QString schoolId, QString operation, Json payload, int priority,
                          std::optional<Json> baseValues = std::nullopt);
    QCoro::Task<Result<Student>> localStudent(QString id);
    QCoro::Task<Result<void>> setArchived(QString id, bool archived);
    QCoro::Task<Result<void>> bulk(QStringList ids, int kind);
    QCoro::Task<> writeRow(Student student, bool dirty);
    QCoro::Task<Result<Student>> writeEdit(std::optional<Student> opened, Student student,
                                           std::optional<Json> openedCustom = std::nullopt);

    Collaborators m_c;
    // What the sorted lists read of each stored row, kept while the row is the stored one.
    struct ListKeys;
    std::shared_ptr<ListKeys> m_listKeys;
    // The school's class document ids as last read from the cloud.
    std::shared_ptr<QSet<QString>> m_classIds = std::make_shared<QSet<QString>>();
};

} // namespace veltra::students
