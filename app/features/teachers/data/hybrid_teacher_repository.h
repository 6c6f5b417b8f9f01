#pragma once

#include <optional>

#include "core/services/hybrid/hybrid_stack_fwd.h"
#include "features/teachers/domain/teacher_repository.h"
#include "veltra/foundation/json.h"

#include <functional>
#include <memory>

namespace veltra::teachers {

class TeacherRepositoryImpl;

// Local-first teachers: lists are read from the local store (or from the cached list of the same query) and
// refreshed from the cloud in the background. While online every write goes to the cloud first and the local
// row follows; while offline the row is written dirty and the change is queued for upload.
class HybridTeacherRepository : public TeacherRepository, public std::enable_shared_from_this<HybridTeacherRepository>
{
public:
    struct Collaborators
    {
        std::shared_ptr<TeacherRepositoryImpl> cloud;
        std::shared_ptr<database::LocalDatabase> localDb;
        std::shared_ptr<hybrid::HybridConnectivityService> connectivity;
        std::shared_ptr<sync::SyncQueueStore> queue;
        std::shared_ptr<cache::AppCache> cache;
        // Runs a synchronisation of the school (upload, download) in the background.
        std::function<void(QString schoolId)> syncSchool;
    };

    explicit HybridTeacherRepository(Collaborators collaborators);

    QCoro::Task<Result<std::vector<Teacher>>> getTeachers(TeacherQueryParams params) override;
    QCoro::Task<Result<Teacher>> getTeacherById(QString id) override;
    QCoro::Task<Result<Teacher>> createTeacher(Teacher teacher) override;
    // Online, written as a change of the copy it was made from (this desk's, unless the form says); offline,
    // weighed against this desk's copy and queued with the fields it changed and their values before it.
    QCoro::Task<Result<Teacher>> updateTeacher(Teacher teacher) override;
    QCoro::Task<Result<Teacher>> updateTeacherFrom(Teacher opened, Teacher edited) override;
    QCoro::Task<Result<void>> archiveTeacher(QString id) override;
    QCoro::Task<Result<void>> restoreTeacher(QString id) override;
    QCoro::Task<Result<void>> deleteTeacher(QString id) override;
    QCoro::Task<Result<void>> bulkArchive(QStringList ids) override;
    QCoro::Task<Result<void>> bulkRestore(QStringList ids) override;
    QCoro::Task<Result<void>> bulkDelete(QStringList ids) override;

    // The list read from the cloud; a success is written to the local store and cached for the query.
    QCoro::Task<Result<std::vector<Teacher>>> refreshFromCloud(TeacherQueryParams params);
    // The list read from the cache of the same query, else from the local store.
    QCoro::Task<Result<std::vector<Teacher>>> localTeachers(TeacherQueryParams params);

    // The local row of a teacher payload (`schoolId`: the school when the payload names none).
    static Json teacherLocalRow(const Json &payload, const QString &schoolId, bool dirty);

private:
    bool online() const;
    const QString &schoolId() const;
    QCoro::Task<> storeCloudList(TeacherQueryParams params, std::vector<Teacher> teachers);
    QCoro::Task<> invalidate();
    QCoro::Task<Result<Teacher>> localTeacher(QString id);
    QCoro::Task<Result<void>> setArchived(QString id, bool archived);
    QCoro::Task<> writeRow(Teacher teacher, bool dirty);
    // `baseValues`: the fields a change made with their values before it (an edit of a held copy).
    QCoro::Task<> enqueue(QString id, QString operation, Json payload, int priority,
                          std::optional<Json> baseValues = std::nullopt);
    QCoro::Task<Result<Teacher>> writeEdit(std::optional<Teacher> opened, Teacher teacher);

    Collaborators m_c;
};

} // namespace veltra::teachers
