#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/structure/presentation/structure_list_screens.h"
#include "features/timetable_calendar/domain/timetable_records.h"

#include <QHash>
#include <QSet>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;

namespace veltra::presentation {
class DataList;
class KitTableModel;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::timetable_calendar {

using structure::StructureNavigate;

// The timetable and calendar hub: overview cards, the calendar, the timetable pages and tools.
class TimetableCalendarDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TimetableCalendarDashboardScreen(StructureNavigate go, QWidget *parent = nullptr);
};

// The school's academic events; every row and "Add event" open the events module.
class AcademicCalendarScreen : public structure::StructureListScreen
{
    Q_OBJECT
public:
    AcademicCalendarScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent = nullptr);

protected:
    void invalidateList() override;
    QCoro::Task<Result<structure::Unit>> removeRecord(QString id) override;
    bool canDelete() const override { return false; }
};

// A list of periods with its loading, error and empty states ("No periods scheduled.").
class TimetablePeriodList : public QWidget
{
    Q_OBJECT
public:
    explicit TimetablePeriodList(QWidget *parent = nullptr);
    presentation::DataList *list() const { return m_list; }
    // (title, subtitle) of each row shown.
    const QList<QPair<QString, QString>> &rows() const { return m_rows; }
    QString errorText() const;

    void showState(const providers::AsyncValue<std::vector<TimetablePeriod>> &state,
                   const std::function<QPair<QString, QString>(const TimetablePeriod &)> &row);
    void showMessage(const QString &message);

private:
    presentation::DataList *m_list;
    presentation::KitTableModel *m_model;
    QList<QPair<QString, QString>> m_rows;
    QString m_error;
};

// The periods of one class section; the class and section are chosen among the school's.
class ClassTimetableScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ClassTimetableScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~ClassTimetableScreen() override;

    QComboBox *classChoice() const { return m_class; }
    QComboBox *sectionChoice() const { return m_section; }
    TimetablePeriodList *periods() const { return m_periods; }
    void refresh();

private:
    void showClasses();
    void loadSections();
    void watchPeriods();
    void showTeacherNames();
    void showPeriods();

    providers::ProviderContainer &m_container;
    // Teachers by id, to name each period's teacher; the periods last read, shown again when names arrive.
    QHash<QString, QString> m_teacherNames;
    QHash<QString, QString> m_subjectNames;
    std::optional<providers::AsyncValue<std::vector<TimetablePeriod>>> m_shown;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    std::optional<providers::ProviderSubscription> m_periodSubscription;
    QComboBox *m_class;
    QComboBox *m_section;
    TimetablePeriodList *m_periods;
    int m_sectionLoad = 0;
};

// The signed-in teacher's periods.
class TeacherTimetableScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TeacherTimetableScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~TeacherTimetableScreen() override;
    TimetablePeriodList *periods() const { return m_periods; }

private:
    void showClassNames();
    void loadSectionNames();
    void showPeriods();

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    TimetablePeriodList *m_periods;
    // Classes and sections by id, to name each period's class; the periods last read.
    QHash<QString, QString> m_classNames;
    QHash<QString, QString> m_sectionNames;
    QHash<QString, QString> m_subjectNames;
    QSet<QString> m_sectionsAsked;
    std::optional<providers::AsyncValue<std::vector<TimetablePeriod>>> m_shown;
};

class StudentTimetableScreen : public QWidget
{
    Q_OBJECT
public:
    explicit StudentTimetableScreen(QWidget *parent = nullptr);
};

// Three report entries, each returning to the timetable hub.
class TimetableReportsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TimetableReportsScreen(StructureNavigate go, QWidget *parent = nullptr);
};

// A period row of the class view: (subject - day, start to end | Room: r | Teacher: t), the teacher and a subject
// held by id named from `teachers` and `subjects` (ids to names).
QPair<QString, QString> classTimetableRow(const TimetablePeriod &period, const QHash<QString, QString> &teachers,
                                          const QHash<QString, QString> &subjects);
// A period row of the teacher view: (subject - day, start to end | Class: c s | Room: r).
QPair<QString, QString> teacherTimetableRow(const TimetablePeriod &period, const QHash<QString, QString> &classes,
                                            const QHash<QString, QString> &sections,
                                            const QHash<QString, QString> &subjects);

} // namespace veltra::timetable_calendar
