#pragma once

#include "core/presentation/records/record_details_screen.h"
#include "core/providers/provider_container.h"
#include "features/teachers/data/teacher_substitute_service.h"
#include "features/teachers/domain/teacher.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace veltra::teachers {

// "Assign Substitute Teacher": status, substitute, first and last day, reason, and who approves.
class AssignSubstituteDialog : public QDialog
{
    Q_OBJECT
public:
    AssignSubstituteDialog(const Teacher &primary, std::vector<Teacher> candidates, QString approver, QDateTime now,
                           QWidget *parent = nullptr);

    QComboBox *statusBox() const { return m_status; }
    QComboBox *substituteBox() const { return m_substitute; }
    QLineEdit *reasonField() const { return m_reason; }
    QPushButton *assignButton() const { return m_assign; }
    QPushButton *cancelButton() const { return m_cancel; }
    QDateTime fromDate() const { return m_from; }
    QDateTime toDate() const { return m_to; }
    // As the calendars would: a from date after the to date leaves the to date as it is.
    void pickFromDate(const QDate &date);
    void pickToDate(const QDate &date);
    // The chosen substitute's id, or none.
    std::optional<QString> substituteId() const;
    // What "Assign" writes for `primaryTeacherId`.
    SubstituteAssignmentRequest request(const QString &primaryTeacherId) const;

private:
    void refreshDates();
    void openCalendar(bool from);

    QString m_approver;
    QDateTime m_from;
    QDateTime m_to;
    QComboBox *m_status;
    QComboBox *m_substitute;
    QLabel *m_fromLabel;
    QLabel *m_toLabel;
    QLineEdit *m_reason;
    QPushButton *m_assign;
    QPushButton *m_cancel;
};

// One teacher: photo and name, professional, personal and emergency details, the substitute cover with its
// history, and the teacher's documents.
class TeacherDetailsScreen : public presentation::RecordDetailsScreen
{
    Q_OBJECT
public:
    TeacherDetailsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                         QString teacherId, QWidget *parent = nullptr);
    ~TeacherDetailsScreen() override;

    const std::optional<Teacher> &teacher() const { return m_teacher; }
    bool isCoverLoading() const { return m_coverLoading; }
    const std::optional<TeacherSubstituteAssignment> &activeCover() const { return m_active; }
    const std::vector<TeacherSubstituteAssignment> &coverHistory() const { return m_history; }
    // The history lines shown under "History (n)".
    QStringList historyLines() const;
    QPushButton *assignButton() const { return m_assignButton; }
    QPushButton *clearCoverButton() const { return m_clearButton; }
    // The dialog while it is open.
    AssignSubstituteDialog *assignDialog() const { return m_dialog; }

    void openAssignDialog();
    void clearActiveCover();
    void reloadCover();

protected:
    QString ownerId() const override { return m_teacher ? m_teacher->id : m_recordId; }

private:
    void loadFailed(const QString &text);
    void load();
    void showTeacher();
    void showCover();
    void assignFrom(SubstituteAssignmentRequest request);

    providers::ProviderContainer &m_container;
    // Read again whenever a synchronisation run writes the record's table, as the open list is.
    providers::ProviderSubscription m_follow;
    std::shared_ptr<TeacherSubstituteService> m_service;
    std::optional<Teacher> m_teacher;
    std::optional<TeacherSubstituteAssignment> m_active;
    std::vector<TeacherSubstituteAssignment> m_history;
    bool m_coverLoading = true;
    int m_coverGeneration = 0;
    presentation::RecordInfoSection *m_coverSection = nullptr;
    QProgressBar *m_coverProgress = nullptr;
    QWidget *m_coverRows = nullptr;
    QPushButton *m_assignButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    AssignSubstituteDialog *m_dialog = nullptr;
};

} // namespace veltra::teachers
