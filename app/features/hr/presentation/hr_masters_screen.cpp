#include "features/hr/presentation/hr_masters_screen.h"

#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/presentation/hr_periphery_support.h"
#include "features/hr/presentation/hr_providers.h"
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

QLineEdit *mastersField(const QString &objectName, const QString &text = {})
{
    auto *field = new QLineEdit(text);
    field->setObjectName(objectName);
    return field;
}

// Saves and reports: the failure's message, else `done`.
template<typename T>
void mastersReport(QWidget *screen, QCoro::Task<Result<T>> task, const QString &done)
{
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
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new presentation::ScreenFrame(QStringLiteral("HR Masters"), this);
    layout->addWidget(m_frame);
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
    m_departments = new HrRowList(QStringLiteral("No departments"),
                                  QStringLiteral("Create school-scoped departments for employees."));
    m_designations = new HrRowList(QStringLiteral("No designations"),
                                   QStringLiteral("Create designations used on employee records."));
    auto *types = new QWidget;
    auto *typesLayout = new QVBoxLayout(types);
    auto *note = new QLabel(QStringLiteral("Built-in employment types (catalog). Select on employee form; use Custom "
                                           "for school-specific labels."));
    note->setWordWrap(true);
    note->setProperty("role", QStringLiteral("muted"));
    typesLayout->addWidget(note);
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
    connect(m_tabs, &QTabWidget::currentChanged, this, &HrMastersScreen::followTab);

    const auto actor = hrPeripheryActor(m_container);
    QPointer<HrMastersScreen> self(this);
    m_subscriptions.push_back(hrPeripheryListen(m_container, hrDepartmentsProvider, this, [self, actor](const auto &state) {
        if (state.hasError() && !state.isData()) {
            self->m_departments->setError(state.error()->message());
            return;
        }
        if (!state.hasValue()) {
            self->m_departments->setLoading();
            return;
        }
        std::vector<QWidget *> rows;
        for (const HrDepartment &department : *state.valueOrPrevious()) {
            QStringList parts;
            if (!department.code.isEmpty()) {
                parts << department.code;
            }
            parts << (department.active ? QStringLiteral("Active") : QStringLiteral("Inactive"));
            auto *toggle = new QCheckBox;
            toggle->setObjectName(QStringLiteral("departmentActive"));
            toggle->setProperty("variant", QStringLiteral("switch"));
            toggle->setChecked(department.active);
            hrPeripheryGate(toggle, actor, auth::AppPermission::departmentManage);
            const QString id = department.id;
            QObject::connect(toggle, &QCheckBox::toggled, self, [self, id](bool on) {
                auto repo = self->m_container.read(hrRepositoryProvider);
                mastersReport(self.data(), repo->setDepartmentActive(id, on), QString());
            });
            rows.push_back(hrPeripheryRow(QStringLiteral("department_") + id, department.name,
                                          parts.join(QStringLiteral(" · ")), {toggle}));
        }
        self->m_departments->setRows(rows);
    }));
    m_subscriptions.push_back(hrPeripheryListen(m_container, hrDesignationsProvider, this, [self, actor](const auto &state) {
        if (state.hasError() && !state.isData()) {
            self->m_designations->setError(state.error()->message());
            return;
        }
        if (!state.hasValue()) {
            self->m_designations->setLoading();
            return;
        }
        std::vector<QWidget *> rows;
        for (const HrDesignation &designation : *state.valueOrPrevious()) {
            auto *toggle = new QCheckBox;
            toggle->setObjectName(QStringLiteral("designationActive"));
            toggle->setProperty("variant", QStringLiteral("switch"));
            toggle->setChecked(designation.active);
            hrPeripheryGate(toggle, actor, auth::AppPermission::designationManage);
            const QString id = designation.id;
            QObject::connect(toggle, &QCheckBox::toggled, self, [self, id](bool on) {
                auto repo = self->m_container.read(hrRepositoryProvider);
                mastersReport(self.data(), repo->setDesignationActive(id, on), QString());
            });
            rows.push_back(hrPeripheryRow(QStringLiteral("designation_") + id, designation.name,
                                          designation.active ? QStringLiteral("Active") : QStringLiteral("Inactive"),
                                          {toggle}));
        }
        self->m_designations->setRows(rows);
    }));
    followTab(0);
}

HrMastersScreen::~HrMastersScreen() = default;

void HrMastersScreen::followTab(int index)
{
    m_add->setVisible(index < 2);
    m_add->setText(index == 0 ? QStringLiteral("Department") : QStringLiteral("Designation"));
    hrPeripheryGate(m_add, hrPeripheryActor(m_container),
                    index == 0 ? auth::AppPermission::departmentManage : auth::AppPermission::designationManage);
}

void HrMastersScreen::openNewDepartment()
{
    QFormLayout *form = nullptr;
    QDialog *dialog = hrPeripheryDialog(this, QStringLiteral("New Department"), QStringLiteral("newDepartmentDialog"), form,
                                        QStringLiteral("Save"));
    auto *name = mastersField(QStringLiteral("departmentName"));
    auto *code = mastersField(QStringLiteral("departmentCode"));
    form->addRow(QStringLiteral("Name *"), name);
    form->addRow(QStringLiteral("Code"), code);
    QPointer<HrMastersScreen> self(this);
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
    auto *name = mastersField(QStringLiteral("designationName"));
    auto *code = mastersField(QStringLiteral("designationCode"));
    form->addRow(QStringLiteral("Name *"), name);
    form->addRow(QStringLiteral("Code"), code);
    QComboBox *department = nullptr;
    if (!departments.empty()) {
        department = new QComboBox;
        department->setObjectName(QStringLiteral("designationDepartment"));
        for (const HrDepartment &d : departments) {
            department->addItem(d.name, d.id);
        }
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
        designation.departmentId = department ? department->currentData().toString() : QString();
        auto repo = self->m_container.read(hrRepositoryProvider);
        mastersReport(self.data(), repo->saveDesignation(designation), QStringLiteral("Designation saved"));
    });
    dialog->open();
}

} // namespace veltra::hr
