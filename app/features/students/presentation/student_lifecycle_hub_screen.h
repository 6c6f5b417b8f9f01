#pragma once

#include "core/providers/provider_container.h"
#include "features/students/domain/student.h"

#include <QWidget>

#include <vector>

class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace veltra::presentation {
class ActionList;
class ProgressDialog;
class ScreenFrame;
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation
namespace veltra::structure {
class StructurePicker;
}
namespace veltra::forms {
class AppDropdownField;
}

namespace veltra::students {

// The administrator's console of student lifecycle operations: bulk promotion, transfer / withdrawal /
// migration of one student, academic session actions and class-teacher assignment; classes, sections and
// sessions are picked by name. Each outcome is shown in a banner above the tabs.
class StudentLifecycleHubScreen : public QWidget
{
    Q_OBJECT
public:
    explicit StudentLifecycleHubScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~StudentLifecycleHubScreen() override;

    QTabWidget *tabs() const { return m_tabs; }
    structure::StructurePicker *promotionTarget() const { return m_target; }
    structure::StructurePicker *sessionChoice() const { return m_sessionYear; }
    structure::StructurePicker *assignmentChoice() const { return m_assignClass; }
    QString statusMessage() const;
    bool isBusy() const { return m_busy; }

    void promoteSelected();
    // `kind`: "transfer", "withdrawal" or "migration".
    void transfer(const Student &student, const QString &kind);
    void runSessionAction(const QString &action);
    void assignClassTeacher();
    // The menu of one student row of the "Transfer / Withdraw" tab.
    QMenu *transferMenu(const Student &student, QWidget *parent);

private:
    void buildUi();
    QWidget *buildPromotionTab();
    QWidget *buildTransferTab();
    QWidget *buildSessionTab();
    QWidget *buildAssignmentTab();
    void showStudents();
    void setStatus(const QString &message);
    void setBusy(bool busy);
    std::vector<Student> loadedStudents() const;
    void openRowMenu();

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    bool m_busy = false;

    presentation::ScreenFrame *m_frame = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QTabWidget *m_tabs = nullptr;

    structure::StructurePicker *m_target = nullptr;
    presentation::VeltraTextField *m_reason = nullptr;
    QStackedWidget *m_promoteArea = nullptr;
    presentation::VeltraPrimaryButton *m_promote = nullptr;
    QProgressBar *m_promoteLoading = nullptr;
    QLabel *m_promoteError = nullptr;
    presentation::ProgressDialog *m_progress = nullptr;

    presentation::ActionList *m_transferList = nullptr;
    QPushButton *m_transferActions = nullptr;
    std::vector<Student> m_transferStudents;

    structure::StructurePicker *m_sessionYear = nullptr;
    std::vector<QPushButton *> m_sessionButtons;

    // The teacher, by name.
    forms::AppDropdownField *m_teacher = nullptr;
    // The class and the session of the assignment.
    structure::StructurePicker *m_assignClass = nullptr;
    QPushButton *m_assign = nullptr;
};

} // namespace veltra::students
