#pragma once

#include "core/providers/provider_container.h"
#include "features/structure/domain/structure_records.h"
#include "features/students/domain/student.h"

#include <QDialog>

#include <optional>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace veltra::students {

// "Upgrade Class": promotes one student by one or two classes into a class, section and session of the
// school's structure. Until the user picks them, the targets are computed from the student's place.
class StudentPromotionDialog : public QDialog
{
    Q_OBJECT
public:
    StudentPromotionDialog(providers::ProviderContainer &container, Student student, QWidget *parent = nullptr);
    ~StudentPromotionDialog() override;

    // The default target class: the class `step` places after the student's (found by id, or by name
    // ignoring case), limited to the last; the first class when the student's is not found.
    static std::optional<structure::ClassEntity> defaultTargetClass(const std::vector<structure::ClassEntity> &classes,
                                                                   const QString &studentClassId, int step);
    // The session after the student's (by start date; found by id or name); when that is not found or is
    // the last, the last active session, else the last; with no session, the student's own.
    static QString suggestNextYear(const std::vector<structure::AcademicYear> &years, const QString &studentYearId);

    QComboBox *classBox() const { return m_class; }
    QComboBox *sectionBox() const { return m_section; }
    QComboBox *sessionBox() const { return m_session; }
    QPushButton *promoteButton() const { return m_promote; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *errorLabel() const { return m_error; }
    int step() const { return m_step; }
    void setStep(int step);
    void promote();

private:
    void buildUi();
    void refresh();
    void setBusy(bool busy);
    std::vector<structure::ClassEntity> classes() const;
    std::vector<structure::Section> sectionsOf(const QString &classId) const;
    std::optional<structure::ClassEntity> targetClass() const;

    providers::ProviderContainer &m_container;
    Student m_student;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    int m_step = 1;
    std::optional<QString> m_chosenClass;
    std::optional<QString> m_chosenSection;
    std::optional<QString> m_chosenSession;
    bool m_busy = false;

    QButtonGroup *m_steps = nullptr;
    QStackedWidget *m_body = nullptr;
    QProgressBar *m_loading = nullptr;
    QLabel *m_loadError = nullptr;
    QComboBox *m_class = nullptr;
    QComboBox *m_section = nullptr;
    QComboBox *m_session = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_promote = nullptr;
};

// Opens the dialog for the student (it deletes itself when closed); a success closes it and shows
// "Promoted <student> to <class> · <section>" over `parent`.
StudentPromotionDialog *showStudentPromotionDialog(providers::ProviderContainer &container, QWidget *parent,
                                                   const Student &student);

} // namespace veltra::students
