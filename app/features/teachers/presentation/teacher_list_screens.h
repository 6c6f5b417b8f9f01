#pragma once

#include "core/presentation/records/record_list_of.h"
#include "features/teachers/domain/teacher.h"

#include <functional>
#include <vector>

namespace veltra::teachers {

class TeacherRepository;

// The routes of the teacher screens.
namespace teacherroutes {
inline const QString kDashboard = QStringLiteral("/dashboard/teachers");
inline const QString kList = QStringLiteral("/dashboard/teachers/list");
inline const QString kArchived = QStringLiteral("/dashboard/teachers/archived");
inline const QString kNew = QStringLiteral("/dashboard/teachers/new");
inline const QString kImport = QStringLiteral("/dashboard/teachers/import");
QString details(const QString &id);
QString edit(const QString &id);
} // namespace teacherroutes

using TeacherRecordsBase = presentation::RecordListOf<Teacher, TeacherQueryParams, TeacherRepository>;

} // namespace veltra::teachers

extern template class veltra::presentation::RecordListOf<
    veltra::teachers::Teacher, veltra::teachers::TeacherQueryParams, veltra::teachers::TeacherRepository>;

namespace veltra::teachers {

// The working and the archived list of teachers: one card per teacher, search,
// selection by long press (or Space) and bulk actions behind a confirmation.
// Both drive the shared teacher query and selection.
class TeacherRecordsScreen : public TeacherRecordsBase
{
    Q_OBJECT
public:
    ~TeacherRecordsScreen() override;

    // The teachers shown, in list order.
    const std::vector<Teacher> &teachers() const { return records(); }

protected:
    // `subtitle`: the line under a teacher's name.
    TeacherRecordsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                         bool archived, const std::function<QString(const Teacher &)> &subtitle,
                         QWidget *parent);
};

class TeacherListScreen : public TeacherRecordsScreen
{
    Q_OBJECT
public:
    TeacherListScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                      QWidget *parent = nullptr);

    void bulkArchive() { runBulk(Bulk::archive); }

protected:
    void onRowAction(const QString &id) override;
};

class ArchivedTeachersScreen : public TeacherRecordsScreen
{
    Q_OBJECT
public:
    ArchivedTeachersScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                           QWidget *parent = nullptr);

    void bulkRestore() { runBulk(Bulk::restore); }
    void bulkDelete() { runBulk(Bulk::remove); }

protected:
    void onRowAction(const QString &id) override { restoreRow(id); }
};

// The launcher of the teacher area: "Active Teachers", "Add Teacher", "Import
// Teachers", "Archived Teachers".
class TeacherDashboardScreen : public presentation::RecordDashboardScreen
{
    Q_OBJECT
public:
    explicit TeacherDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent = nullptr);
};

} // namespace veltra::teachers
