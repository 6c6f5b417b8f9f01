#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "core/session/app_user.h"
#include "features/hr/domain/hr_models.h"
#include "features/teachers/domain/teacher.h"

#include <QHash>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

class QComboBox;
class QDialog;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;

namespace veltra::presentation {
class DataList;
class KitTableModel;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::staff {
struct Staff;
}

namespace veltra::hr {

// The HR master list ("/dashboard/hr/employees"): the school's HR employee records beside read-only lists
// of the teacher and staff directories; creates employees and runs the joining, relieving, linking and quick
// status workflows of one employee.
class HrEmployeesScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HrEmployeesScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~HrEmployeesScreen() override;

    enum class Action { joining, relieving, link, active, promote, resign };

    // The employees shown on the HR tab, in list order.
    const std::vector<HrEmployee> &shownEmployees() const { return m_shown; }
    presentation::DataList *employeeList() const { return m_employeeList; }
    presentation::DataList *teacherList() const { return m_teacherList; }
    presentation::DataList *staffList() const { return m_staffList; }
    presentation::KitTableModel *employeeModel() const { return m_employeeModel; }
    presentation::KitTableModel *teacherModel() const { return m_teacherModel; }
    presentation::KitTableModel *staffModel() const { return m_staffModel; }
    QTabWidget *tabs() const { return m_tabs; }
    QLineEdit *searchField() const { return m_search; }
    QComboBox *statusFilter() const { return m_status; }
    QPushButton *addButton() const { return m_add; }

    // Opens the New Employee dialog (or says why it cannot).
    void openNewEmployee();
    // Runs a row action on the employee shown at `row` of the HR tab.
    void runAction(int row, Action action);
    // The row menu of the HR tab; the caller owns it.
    QMenu *createRowMenu(int row, QWidget *parent);
    // The dialog open on this screen, if any.
    QDialog *openDialog() const;
    void refresh();

    // The label of a checklist key: a space before every capital and the first letter capitalised.
    static QString checklistLabel(const QString &key);
    // The second line of an employee row: "Joined Apr 5, 2025 · Permanent".
    static QString joinedText(const HrEmployee &employee);
    // The tags of an employee row joined by " · ", empty when none applies.
    // The linked teacher and staff member by name where `names` (record id → name) knows them, else by id.
    static QString tagsText(const HrEmployee &employee, const QHash<QString, QString> &names = {});

private:
    void buildUi();
    void rebuildEmployees();
    void rebuildTeachers();
    void rebuildStaff();
    void setStaff(const providers::AsyncValue<std::vector<staff::Staff>> &state);
    void openJoining(const HrEmployee &employee);
    void openRelieving(const HrEmployee &employee);
    void openLink(const HrEmployee &employee);
    void saveNewEmployee(QDialog *dialog);
    void popupRowMenu(int row, const QPoint &globalPos);
    void applyPermissions();

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    std::optional<auth::AppUser> m_user;
    providers::AsyncValue<std::vector<HrEmployee>> m_employees = providers::AsyncValue<std::vector<HrEmployee>>::loading();
    providers::AsyncValue<std::vector<teachers::Teacher>> m_teachers =
        providers::AsyncValue<std::vector<teachers::Teacher>>::loading();
    std::vector<HrEmployee> m_shown;
    // The staff directory as rows of full name, employee id and role.
    providers::AsyncValue<std::vector<std::array<QString, 3>>> m_staff =
        providers::AsyncValue<std::vector<std::array<QString, 3>>>::loading();

    presentation::ScreenFrame *m_frame = nullptr;
    QLineEdit *m_search = nullptr;
    QComboBox *m_status = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_actions = nullptr;
    QTabWidget *m_tabs = nullptr;
    presentation::DataList *m_employeeList = nullptr;
    presentation::DataList *m_teacherList = nullptr;
    presentation::DataList *m_staffList = nullptr;
    presentation::KitTableModel *m_employeeModel = nullptr;
    presentation::KitTableModel *m_teacherModel = nullptr;
    presentation::KitTableModel *m_staffModel = nullptr;
};

} // namespace veltra::hr
