#pragma once

#include "features/tasks/presentation/task_view_rules.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace veltra::providers {
class ProviderContainer;
}
namespace veltra::presentation {
class DataList;
class EnterpriseKpiCard;
class KitTableModel;
}

namespace veltra::tasks {

class TaskRepository;

// The editor dialog on a task of the school (null for a new one); the caller opens it.
QDialog *openTaskEditor(providers::ProviderContainer &container, std::shared_ptr<TaskRepository> repository,
                        const QString &schoolId, const SchoolTask *task, QWidget *parent);

// The task manager of a school: counters, filters and the list; managers create tasks, a row opens the editor.
// An assignee who does not manage tasks sees the tasks given to her and saves their progress.
class TaskDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    // `openTaskId`: a task whose editor opens as soon as the list holds it (a notification's link).
    TaskDashboardScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                        QWidget *parent = nullptr, QString openTaskId = {});
    ~TaskDashboardScreen() override;

    const QList<SchoolTask> &shownTasks() const { return m_shown; }
    const TaskListFilters &filters() const { return m_filters; }
    void setFilters(const TaskListFilters &filters);
    // Asked before "Load demo" replaces the school's demo tasks; tests replace it.
    std::function<bool(QWidget *parent)> confirmDemo;
    void loadDemo();
    // Opens the editor on a shown task (null for a new one) and answers it; the caller may exec() it.
    QDialog *openEditor(const SchoolTask *task);

private:
    void setTasks(const QList<SchoolTask> &tasks);
    void refreshView();

    struct Data;
    std::unique_ptr<Data> d;
    providers::ProviderContainer &m_container;
    QList<SchoolTask> m_visible;
    QList<SchoolTask> m_shown;
    TaskListFilters m_filters;
};

} // namespace veltra::tasks
