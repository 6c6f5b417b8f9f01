/*
 * Lets a user keep the departments and designations of a school and look through the built-in
 * employment types, on three tabs. The constructor builds the widgets and then subscribes to the
 * department and designation providers, whose states fill the two lists along with a vector of
 * active flags for each. Row actions and the two "new" dialogs write through the repository by way
 * of mastersReport(), which shows the result as a toast. The lists aren't reloaded after a write;
 * they change when their provider reports a new state. One add button serves both lists, and
 * followTab() fits it to the current tab.
 */
#include "features/hr/presentation/hr_masters_screen.h"

#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/presentation/hr_periphery_support.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/hr/presentation/hr_screen_support.h"
#include "veltra/foundation/async_utils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace veltra::hr {

using presentation::Toast;
using presentation::ToastKind;

namespace {

// Saves and reports: the failure's message, else `done`.
template<typename T>
void mastersReport(QWidget *screen, QCoro::Task<Result<T>> task, const QString &done)
{
    // An empty `done` makes a success silent. The row actions use this, while the dialogs pass a
    // text such as "Department saved"; a failure is shown in either case.
    fireAndForget(std::move(task), QStringLiteral("HrMasters"), screen, [screen, done](const Result<T> &result) {
        if (!result) {
            Toast::show(screen, result.error().message(), ToastKind::error);
        } else if (!done.isEmpty()) {
            Toast::show(screen, done, ToastKind::success);
        }
    });
}

} // namespace

HrMastersScreen::HrMastersScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("hrMastersScreen"));
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("HR Masters"));
    // One button and one shortcut serve two tabs, so the tab is looked up at the click. On the
    // employment types tab neither branch applies and nothing opens. m_tabs is created further
    // down, which is fine because the lambda doesn't run before a click.
    m_add = m_frame->addAction(QStringLiteral("Department"), [this] {
        if (m_tabs->currentIndex() == 0) {
            openNewDepartment();
        } else if (m_tabs->currentIndex() == 1) {
            openNewDesignation();
        }
    }, presentation::ScreenFrame::ActionKind::primary, presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")));
    m_add->setObjectName(QStringLiteral("mastersAdd"));

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("mastersTabs"));
    m_departments = new HrRowList({{QStringLiteral("Department")}, {QStringLiteral("Code")}, {QStringLiteral("Status")}},
                                  QStringLiteral("No departments"),
                                  QStringLiteral("Create school-scoped departments for employees."));
    m_departments->setObjectName(QStringLiteral("departmentList"));
    m_designations = new HrRowList({{QStringLiteral("Designation")}, {QStringLiteral("Status")}},
                                   QStringLiteral("No designations"),
                                   QStringLiteral("Create designations used on employee records."));
    m_designations->setObjectName(QStringLiteral("designationList"));
    auto *types = new QWidget;
    auto *typesLayout = new QVBoxLayout(types);
    auto *note = new QLabel(QStringLiteral("Built-in employment types (catalog). Select on employee form; use Custom "
                                           "for school-specific labels."));
    note->setWordWrap(true);
    note->setProperty("role", QStringLiteral("muted"));
    typesLayout->addWidget(note);
    // The types are read once and have no subscription, so this tab stays as it was built.
    for (const EmploymentType type : m_container.read(hrEmploymentTypesProvider)) {
        auto *label = new QLabel(EmploymentTypeX::label(type));
        label->setObjectName(QStringLiteral("employmentType_") + EmploymentTypeX::name(type));
        typesLayout->addWidget(label);
    }
    typesLayout->addStretch();
    m_tabs->addTab(m_departments, QStringLiteral("Departments"));
    m_tabs->addTab(m_designations, QStringLiteral("Designations"));
    m_tabs->addTab(types, QStringLiteral("Employment types"));
    m_frame->setBody(m_tabs);
    // Connected after the tabs are added, because adding the first tab already changes the current
    // index. The button's first state is set by the followTab(0) call at the end of the
    // constructor.
    connect(m_tabs, &QTabWidget::currentChanged, this, &HrMastersScreen::followTab);

    const auto actor = hrPeripheryActor(m_container);
    QPointer<HrMastersScreen> self(this);
    // Gives the reason why an action is refused, or an empty string when it is allowed; with no
    // actor every permission is refused. It runs only while the constructor adds the row actions,
    // so holding the local `actor` by reference is enough, and the reasons are fixed from then on.
    const auto denied = [&actor](auth::AppPermission permission) {
        return actor && actor->can(permission) ? QString() : hrPeripheryDeniedReason(permission);
    };
    // The row actions keep copies of this lambda, so it may not refer to locals of the
    // constructor. The id is taken from the list at the click, for the row as it stands then.
    const auto setDepartment = [self](int row, bool on) {
        auto repo = self->m_container.read(hrRepositoryProvider);
        mastersReport(self.data(), repo->setDepartmentActive(self->m_departments->idAt(row), on), QString());
    };
    // The two actions test the same flag in opposite ways, so exactly one of them fits a row: an
    // active department can be deactivated, an inactive one activated. The row number indexes
    // m_departmentActive directly, which therefore needs one flag for each row.
    m_departments->addRowAction(QStringLiteral("Deactivate"), QStringLiteral("departmentDeactivate"),
                                [this](int row) { return m_departmentActive[std::size_t(row)]; },
                                [setDepartment](int row) { setDepartment(row, false); },
                                denied(auth::AppPermission::departmentManage));
    m_departments->addRowAction(QStringLiteral("Activate"), QStringLiteral("departmentActivate"),
                                [this](int row) { return !m_departmentActive[std::size_t(row)]; },
                                [setDepartment](int row) { setDepartment(row, true); },
                                denied(auth::AppPermission::departmentManage));
    const auto setDesignation = [self](int row, bool on) {
        auto repo = self->m_container.read(hrRepositoryProvider);
        mastersReport(self.data(), repo->setDesignationActive(self->m_designations->idAt(row), on), QString());
    };
    // Works like the department pair, with its own flags and its own permission.
    m_designations->addRowAction(QStringLiteral("Deactivate"), QStringLiteral("designationDeactivate"),
                                 [this](int row) { return m_designationActive[std::size_t(row)]; },
                                 [setDesignation](int row) { setDesignation(row, false); },
                                 denied(auth::AppPermission::designationManage));
    m_designations->addRowAction(QStringLiteral("Activate"), QStringLiteral("designationActivate"),
                                 [this](int row) { return !m_designationActive[std::size_t(row)]; },
                                 [setDesignation](int row) { setDesignation(row, true); },
                                 denied(auth::AppPermission::designationManage));
    // Retry only invalidates the provider; the new state reaches the list through the subscription
    // below.
    connect(m_departments, &HrRowList::retryRequested, this, [this] { m_container.invalidate(hrDepartmentsProvider); });
    connect(m_designations, &HrRowList::retryRequested, this,
            [this] { m_container.invalidate(hrDesignationsProvider); });

    m_subscriptions.push_back(hrPeripheryListen(m_container, hrDepartmentsProvider, this, [self](const auto &state) {
        // The error is tested first, so a failed load without data shows its message and isn't
        // taken for one still loading. Past both tests there is a value to show, which may be the
        // previous one.
        if (state.hasError() && !state.isData()) {
            self->m_departments->setError(state.error()->message());
            return;
        }
        if (!state.hasValue()) {
            self->m_departments->setLoading();
            return;
        }
        QList<QVariantList> rows;
        QStringList ids;
        // The flags, the rows and the ids are refilled in one loop and share their numbering:
        // entry 2 of each belongs to the same department. Skipping a department in only one of
        // them would make a row action change the wrong record.
        self->m_departmentActive.clear();
        for (const HrDepartment &department : *state.valueOrPrevious()) {
            // The cells follow the headers given to the list: name, code, status. An empty code is
            // shown as a dash.
            rows.push_back({department.name, department.code.isEmpty() ? QStringLiteral("—") : department.code,
                            department.active ? QStringLiteral("Active") : QStringLiteral("Inactive")});
            ids << department.id;
            self->m_departmentActive.push_back(department.active);
        }
        // The rows go in last, so that an action test made for a new row already finds its flag.
        self->m_departments->setRows(std::move(rows), std::move(ids));
    }));
    m_subscriptions.push_back(hrPeripheryListen(m_container, hrDesignationsProvider, this, [self](const auto &state) {
        if (state.hasError() && !state.isData()) {
            self->m_designations->setError(state.error()->message());
            return;
        }
        if (!state.hasValue()) {
            self->m_designations->setLoading();
            return;
        }
        QList<QVariantList> rows;
        QStringList ids;
        self->m_designationActive.clear();
        for (const HrDesignation &designation : *state.valueOrPrevious()) {
            // Only two cells, to match the two headers; a designation's code is saved by its
            // dialog but not listed.
            rows.push_back({designation.name, designation.active ? QStringLiteral("Active") : QStringLiteral("Inactive")});
            ids << designation.id;
            self->m_designationActive.push_back(designation.active);
        }
        self->m_designations->setRows(std::move(rows), std::move(ids));
    }));
    // Sets the label, visibility and permission of the add button for the first tab, for which no
    // change signal arrives.
    followTab(0);
}

HrMastersScreen::~HrMastersScreen() = default;

void HrMastersScreen::followTab(int index)
{
    // Tabs 0 and 1 can be added to, the employment types at index 2 can't. The tab order is relied
    // on here and in the add button's handler, so moving a tab means changing both.
    m_add->setVisible(index < 2);
    m_add->setText(index == 0 ? QStringLiteral("Department") : QStringLiteral("Designation"));
    // The actor is read again at each tab change, and each tab has a permission of its own:
    // someone may be allowed to add departments but not designations.
    hrPeripheryGate(m_add, hrPeripheryActor(m_container),
                    index == 0 ? auth::AppPermission::departmentManage : auth::AppPermission::designationManage);
}

void HrMastersScreen::openNewDepartment()
{
    // hrPeripheryDialog() takes `form` by reference and sets it to the layout that the fields are
    // added to.
    QFormLayout *form = nullptr;
    QDialog *dialog = hrPeripheryDialog(this, QStringLiteral("New Department"), QStringLiteral("newDepartmentDialog"), form,
                                        QStringLiteral("Save"));
    auto *name = hrLineEdit(QStringLiteral("departmentName"));
    auto *code = hrLineEdit(QStringLiteral("departmentCode"));
    form->addRow(QStringLiteral("Name *"), name);
    form->addRow(QStringLiteral("Code"), code);
    QPointer<HrMastersScreen> self(this);
    // Runs only when the dialog is accepted, so cancelling saves nothing. The fields and the
    // school are read at that moment, not when the dialog opens, and a new department starts as
    // active.
    connect(dialog, &QDialog::accepted, this, [self, name, code] {
        HrDepartment department;
        department.schoolId = hrPeripherySchool(self->m_container);
        department.name = name->text();
        department.code = code->text();
        department.active = true;
        auto repo = self->m_container.read(hrRepositoryProvider);
        mastersReport(self.data(), repo->saveDepartment(department), QStringLiteral("Department saved"));
    });
    dialog->open();
}

void HrMastersScreen::openNewDesignation()
{
    // The active departments as they are now; the first is preselected.
    const std::vector<HrDepartment> departments = m_container.read(hrActiveDepartmentsProvider);
    QFormLayout *form = nullptr;
    QDialog *dialog = hrPeripheryDialog(this, QStringLiteral("New Designation"), QStringLiteral("newDesignationDialog"),
                                        form, QStringLiteral("Save"));
    auto *name = hrLineEdit(QStringLiteral("designationName"));
    auto *code = hrLineEdit(QStringLiteral("designationCode"));
    form->addRow(QStringLiteral("Name *"), name);
    form->addRow(QStringLiteral("Code"), code);
    // Stays null when there is no active department. The form then has no such row, and the save
    // handler has to test the pointer.
    QComboBox *department = nullptr;
    if (!departments.empty()) {
        department = new QComboBox;
        department->setObjectName(QStringLiteral("designationDepartment"));
        for (const HrDepartment &d : departments) {
            // The id travels with the entry as its data, so the handler can read the choice
            // without the `departments` vector, which is gone once this method returns.
            department->addItem(d.name, d.id);
        }
        // Added last with an empty id, so that the first department stays preselected. With two
        // departments the entries are those two at 0 and 1 and "None" at 2.
        department->addItem(QStringLiteral("None"), QString());
        form->addRow(QStringLiteral("Department"), department);
    }
    QPointer<HrMastersScreen> self(this);
    connect(dialog, &QDialog::accepted, this, [self, name, code, department] {
        HrDesignation designation;
        designation.schoolId = hrPeripherySchool(self->m_container);
        designation.name = name->text();
        designation.code = code->text();
        designation.active = true;
        // Choosing "None" and having no combo box at all come to the same thing: an empty
        // departmentId.
        designation.departmentId = department ? department->currentData().toString() : QString();
        auto repo = self->m_container.read(hrRepositoryProvider);
        mastersReport(self.data(), repo->saveDesignation(designation), QStringLiteral("Designation saved"));
    });
    dialog->open();
}

} // namespace veltra::hr
