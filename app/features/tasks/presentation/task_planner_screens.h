#pragma once

#include "features/tasks/domain/school_task.h"

#include <QDate>
#include <QMap>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QCalendarWidget;
class QTabWidget;

namespace veltra::providers {
class ProviderContainer;
}
namespace veltra::compliance {
struct ComplianceItem;
}

namespace veltra::tasks {

// One text per deadline and day: "T: " + title for tasks (not archived, with a due date), then "C: " + title
// for compliance items with a deadline.
QMap<QDate, QStringList> deadlineMarkers(const QList<SchoolTask> &tasks, const QList<compliance::ComplianceItem> &items);

// The school's tasks as the signed-in user may see them, not archived, following the task stream.
class TaskStreamScreen : public QWidget
{
    Q_OBJECT
public:
    ~TaskStreamScreen() override;
    const QList<SchoolTask> &tasks() const { return m_tasks; }
    const QString &schoolId() const;
    // Opens the editor on a task; the caller may exec() it.
    QDialog *openEditor(const SchoolTask &task);

protected:
    TaskStreamScreen(providers::ProviderContainer &container, QWidget *parent);
    void startWatching();
    virtual void tasksChanged() = 0;
    providers::ProviderContainer &container() { return m_container; }

    struct Data;
    std::unique_ptr<Data> d;

private:
    providers::ProviderContainer &m_container;
    QList<SchoolTask> m_tasks;
};

// Daily, weekly and monthly sections of the open work.
class TaskPlannerScreen : public TaskStreamScreen
{
    Q_OBJECT
public:
    explicit TaskPlannerScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    // Section title and the titles of its tasks, in the order shown.
    QList<std::pair<QString, QStringList>> sections() const;
    QTabWidget *tabs() const { return m_tabs; }

protected:
    void tasksChanged() override;

private:
    QTabWidget *m_tabs = nullptr;
    QList<std::pair<QString, QList<SchoolTask>>> m_sections;
};

// A month calendar of task and compliance deadlines with the selected day's entries below.
class TaskCalendarScreen : public TaskStreamScreen
{
    Q_OBJECT
public:
    explicit TaskCalendarScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~TaskCalendarScreen() override;
    QCalendarWidget *calendar() const;
    const QMap<QDate, QStringList> &markers() const;
    void selectDay(const QDate &day);
    // The texts of the day panel: its heading, task rows and compliance rows.
    QString dayHeading() const;
    QStringList dayTaskRows() const;
    QStringList dayComplianceRows() const;

protected:
    void tasksChanged() override;

private:
    void refreshDay();
    struct Calendar;
    std::unique_ptr<Calendar> c;
};

// Report tiles exporting groups of tasks as PDF or spreadsheet.
class TaskReportsScreen : public TaskStreamScreen
{
    Q_OBJECT
public:
    explicit TaskReportsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    // Tile titles with their counts as shown.
    QList<std::pair<QString, int>> tiles() const;
    // Exports a tile's tasks; answers the message shown ("Excel saved: …" or the error).
    void exportTile(const QString &title, bool excel);
    QString lastMessage() const { return m_message; }

protected:
    void tasksChanged() override;

private:
    QWidget *m_groups = nullptr;
    QList<std::pair<QString, QList<SchoolTask>>> m_tiles;
    QString m_message;
};

} // namespace veltra::tasks
