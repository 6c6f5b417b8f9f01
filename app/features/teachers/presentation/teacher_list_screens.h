#pragma once

#include "core/presentation/records/record_navigation.h"
#include "core/providers/provider_container.h"
#include "features/teachers/domain/teacher.h"

#include <QStringList>
#include <QWidget>

#include <functional>

#include <vector>

namespace veltra::presentation {
class RecordBulkBar;
class RecordList;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::teachers {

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

// The working and the archived list of teachers: one card per teacher, search, selection by long press (or
// Space) and bulk actions behind a confirmation. Both drive the shared teacher query and selection.
class TeacherRecordsScreen : public QWidget
{
    Q_OBJECT
public:
    ~TeacherRecordsScreen() override;

    presentation::ScreenFrame *frame() const { return m_frame; }
    presentation::RecordList *list() const { return m_list; }
    presentation::RecordBulkBar *bulkBar() const { return m_bulkBar; }
    // The teachers shown, in list order.
    const std::vector<Teacher> &teachers() const { return m_teachers; }
    void reload();

protected:
    // `subtitle`: the line under a teacher's name.
    TeacherRecordsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation, bool archived,
                         std::function<QString(const Teacher &)> subtitle, QWidget *parent);

    // A bulk action: asks, runs it on the selected ids, clears the selection and reloads; a failure shows
    // its message.
    enum class Bulk { archive, restore, remove };
    void runBulk(Bulk bulk);
    virtual void onRowAction(const QString &id) = 0;
    void showFailure(const QString &message);

    providers::ProviderContainer &m_container;
    presentation::RecordNavigation m_navigation;

private:
    void applyQuery();
    void showList();
    void showSelection();

    bool m_archived;
    std::function<QString(const Teacher &)> m_subtitle;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::RecordBulkBar *m_bulkBar = nullptr;
    presentation::RecordList *m_list = nullptr;
    std::vector<Teacher> m_teachers;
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
    void onRowAction(const QString &id) override;
};

// The launcher of the teacher area: "Active Teachers", "Add Teacher", "Import Teachers", "Archived Teachers".
class TeacherDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TeacherDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent = nullptr);

private:
    presentation::RecordNavigation m_navigation;
};

} // namespace veltra::teachers
