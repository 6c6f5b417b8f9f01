#pragma once

#include "core/providers/provider_container.h"
#include "features/structure/presentation/structure_screen_kit.h"
#include "features/timetable_calendar/data/timetable_calendar_repository_impl.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace veltra::presentation {
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::timetable_calendar {

// Generates a teacher's week for one class section in one step, skipping the slots the teacher or the class
// section already holds.
class TimetableBuilderScreen : public QWidget
{
    Q_OBJECT
public:
    TimetableBuilderScreen(providers::ProviderContainer &container, structure::StructureNavigate go,
                           QWidget *parent = nullptr);
    ~TimetableBuilderScreen() override;

    QComboBox *classChoice() const { return m_class; }
    QComboBox *sectionChoice() const { return m_section; }
    QComboBox *teacherChoice() const { return m_teacher; }
    presentation::VeltraTextField *subjectField() const { return m_subject; }
    presentation::VeltraTextField *roomField() const { return m_room; }
    presentation::VeltraPrimaryButton *generateButton() const { return m_generate; }
    // "Created N period slots." after a run that created periods, else empty.
    QString createdText() const;
    // The conflict lines shown ("• Monday P1 — teacher already allocated"), at most 20.
    QStringList conflictLines() const;
    const std::optional<TimetableWeekResult> &lastResult() const { return m_result; }
    bool isBusy() const { return m_busy; }

    void generateWeek();

private:
    void showClasses();
    void showTeachers();
    void loadSections();
    void setBusy(bool busy);
    void showResult();

    providers::ProviderContainer &m_container;
    structure::StructureNavigate m_go;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QComboBox *m_class;
    QProgressBar *m_classLoading;
    QLabel *m_classError;
    QComboBox *m_section;
    QComboBox *m_teacher;
    QLabel *m_teacherError;
    presentation::VeltraTextField *m_subject;
    presentation::VeltraTextField *m_room;
    presentation::VeltraPrimaryButton *m_generate;
    QLabel *m_created;
    QLabel *m_conflictsTitle;
    QLabel *m_conflicts;
    std::optional<TimetableWeekResult> m_result;
    bool m_busy = false;
    int m_sectionLoad = 0;
};

} // namespace veltra::timetable_calendar
