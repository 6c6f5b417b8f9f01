#include "features/hr/presentation/hr_employees_screen.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "features/hr/domain/hr_repository.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/hr/presentation/hr_screen_support.h"
#include "features/staff/presentation/staff_providers.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::hr {

using presentation::DataList;
using presentation::KitColumn;
using presentation::KitTableModel;
using Perm = auth::AppPermission;

namespace {

const char *const kHrEmployeesStatusLabels[] = {"Active", "Probation", "Resigned", "Terminated", "Transferred", "On Leave"};
const EmployeeStatus kHrEmployeesStatuses[] = {EmployeeStatus::active,     EmployeeStatus::probation,
                                               EmployeeStatus::resigned,   EmployeeStatus::terminated,
                                               EmployeeStatus::transferred, EmployeeStatus::onLeave};

struct HrEmployeesMenuEntry
{
    HrEmployeesScreen::Action action;
    const char *value;
    const char *label;
};

const HrEmployeesMenuEntry kHrEmployeesMenu[] = {
    {HrEmployeesScreen::Action::joining, "joining", "Joining workflow"},
    {HrEmployeesScreen::Action::relieving, "relieving", "Relieving workflow"},
    {HrEmployeesScreen::Action::link, "link", "Link teacher/staff"},
    {HrEmployeesScreen::Action::active, "active", "Mark active"},
    {HrEmployeesScreen::Action::promote, "promote", "Promotion (title)"},
    {HrEmployeesScreen::Action::resign, "resign", "Quick resignation"},
};

QString hrEmployeesAvatar(const HrEmployee &employee)
{
    return employee.firstName.isEmpty() ? QStringLiteral("?") : employee.firstName.left(1);
}

bool hrEmployeesMatches(const QString &query, std::initializer_list<QString> fields)
{
    if (query.isEmpty()) {
        return true;
    }
    for (const QString &field : fields) {
        if (field.toLower().contains(query)) {
            return true;
        }
    }
    return false;
}

// A dialog of this screen, deleted when closed.
QDialog *hrEmployeesDialog(QWidget *screen, const QString &objectName, const QString &title)
{
    auto *dialog = new QDialog(screen);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

QPushButton *hrEmployeesButton(QDialogButtonBox *box, const QString &label, const QString &objectName,
                               QDialogButtonBox::ButtonRole role)
{
    auto *button = box->addButton(label, role);
    button->setObjectName(objectName);
    return button;
}

// Enter in any text field of the dialog presses its save button.
void hrEmployeesEnterSaves(QDialog *dialog, QPushButton *save)
{
    for (auto *edit : dialog->findChildren<QLineEdit *>()) {
        QObject::connect(edit, &QLineEdit::returnPressed, save, &QPushButton::click);
    }
}

// Reports a failed write of a workflow; success shows `done` when given.
template<typename T> auto hrEmployeesReport(QWidget *screen, QString done = {})
{
    return [screen, done](Result<T> result) {
        if (!result) {
            hrToast(screen, result.error().message(), true);
        } else if (!done.isEmpty()) {
            hrToast(screen, done);
        }
    };
}

} // namespace

HrEmployeesScreen::HrEmployeesScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("HrEmployeesScreen"));
    buildUi();

    QPointer<HrEmployeesScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        hrCurrentUserProvider,
        [self](const auto &, const std::optional<auth::AppUser> &user) {
            if (self) {
                self->m_user = user;
                self->applyPermissions();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        hrEmployeesProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<HrEmployee>> &next) {
            if (self) {
                self->m_employees = next;
                self->rebuildEmployees();
            }
        },
        providers::ListenOptions {true}));
    // The masters stay subscribed so that the New Employee dialog has them at once.
    m_subscriptions.push_back(m_container.listen(hrActiveDepartmentsProvider, [](const auto &, const auto &) {}));
    m_subscriptions.push_back(m_container.listen(hrActiveDesignationsProvider, [](const auto &, const auto &) {}));
    m_subscriptions.push_back(m_container.listen(
        teachers::teacherListProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<teachers::Teacher>> &next) {
            if (self) {
                self->m_teachers = next;
                self->rebuildTeachers();
            }
        },
        providers::ListenOptions {true}, [](std::exception_ptr) {}));
    m_subscriptions.push_back(m_container.listen(
        staff::staffListProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<staff::Staff>> &next) {
            if (self) {
                self->setStaff(next);
            }
        },
        providers::ListenOptions {true}, [](std::exception_ptr) {}));
    m_user = m_container.read(hrCurrentUserProvider);
    m_employees = m_container.read(hrEmployeesProvider);
    m_teachers = m_container.read(teachers::teacherListProvider);
    setStaff(m_container.read(staff::staffListProvider));
    applyPermissions();
    rebuildEmployees();
    rebuildTeachers();
    rebuildStaff();
}

HrEmployeesScreen::~HrEmployeesScreen() = default;

void HrEmployeesScreen::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new presentation::ScreenFrame(QStringLiteral("Employees"), this);
    layout->addWidget(m_frame);

    m_add = m_frame->addAction(QStringLiteral("Add HR Employee"), [this] { openNewEmployee(); },
                               presentation::ScreenFrame::ActionKind::primary, presentation::icons::kPersonAdd,
                               QKeySequence(QStringLiteral("Ctrl+N")));
    m_add->setObjectName(QStringLiteral("hrAddEmployee"));
    m_actions = m_frame->addAction(QStringLiteral("Employee actions"), [this] {
        const auto rows = m_employeeList->selectedSourceRows();
        if (!rows.isEmpty()) {
            popupRowMenu(rows.front(), m_actions->mapToGlobal(QPoint(0, m_actions->height())));
        }
    });
    m_actions->setObjectName(QStringLiteral("hrEmployeeActions"));
    m_frame->setRefreshAction([this] { refresh(); });

    m_search = m_frame->enableSearch(QStringLiteral("Search name / code / department"));
    m_search->setObjectName(QStringLiteral("hrEmployeeSearch"));
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        rebuildEmployees();
        rebuildTeachers();
        rebuildStaff();
    });
    m_status = new QComboBox;
    m_status->setObjectName(QStringLiteral("hrStatusFilter"));
    m_status->setPlaceholderText(QStringLiteral("Status"));
    m_status->setToolTip(QStringLiteral("Status"));
    m_status->addItem(QStringLiteral("All"), -1);
    for (int i = 0; i < 6; ++i) {
        m_status->addItem(QString::fromLatin1(kHrEmployeesStatusLabels[i]), i);
    }
    m_status->setCurrentIndex(0);
    connect(m_status, &QComboBox::currentIndexChanged, this, [this] { rebuildEmployees(); });
    m_frame->addFilter(m_status);

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("hrEmployeeTabs"));
    m_employeeModel = new KitTableModel({KitColumn {QString()}, KitColumn {QStringLiteral("Name")},
                                         KitColumn {QStringLiteral("Code · Designation · Department")},
                                         KitColumn {QStringLiteral("Joined")}, KitColumn {QStringLiteral("Tags")}},
                                        this);
    m_employeeList = new DataList;
    m_employeeList->setObjectName(QStringLiteral("hrEmployeeList"));
    m_employeeList->setModel(m_employeeModel);
    m_employeeList->setEmptyState(presentation::icons::kGroups, QStringLiteral("No employees"),
                                  QStringLiteral("Add staff to begin HR operations."));
    m_employeeList->setColumnWidth(0, 40);
    m_employeeList->setColumnWidth(1, 220);
    m_employeeList->setColumnWidth(2, 320);
    m_employeeList->setColumnWidth(3, 260);
    connect(m_employeeList, &DataList::rowActivated, this, [this](int row) {
        const QRect rect = m_employeeList->view()->visualRect(m_employeeList->view()->currentIndex());
        popupRowMenu(row, m_employeeList->view()->viewport()->mapToGlobal(rect.bottomLeft()));
    });
    connect(m_employeeList, &DataList::retryRequested, this, [this] { refresh(); });
    m_employeeList->view()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_employeeList->view(), &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_employeeList->view()->indexAt(pos);
        const int row = index.isValid() ? m_employeeList->sourceRowAt(index.row()) : -1;
        if (row >= 0) {
            popupRowMenu(row, m_employeeList->view()->viewport()->mapToGlobal(pos));
        }
    });
    m_tabs->addTab(m_employeeList, QStringLiteral("HR Employees"));

    m_teacherModel = new KitTableModel({KitColumn {QStringLiteral("Name")},
                                        KitColumn {QStringLiteral("Employee ID · Designation · Department")}},
                                       this);
    m_teacherList = new DataList;
    m_teacherList->setObjectName(QStringLiteral("hrTeacherList"));
    m_teacherList->setModel(m_teacherModel);
    m_teacherList->setEmptyState(presentation::icons::kSchool, QStringLiteral("No teachers found."), QString());
    m_teacherList->setColumnWidth(0, 240);
    connect(m_teacherList, &DataList::retryRequested, this, [this] { m_container.invalidate(teachers::teacherListProvider); });
    m_tabs->addTab(m_teacherList, QStringLiteral("Teachers"));

    m_staffModel = new KitTableModel({KitColumn {QStringLiteral("Name")}, KitColumn {QStringLiteral("Employee ID · Role")}}, this);
    m_staffList = new DataList;
    m_staffList->setObjectName(QStringLiteral("hrStaffList"));
    m_staffList->setModel(m_staffModel);
    m_staffList->setEmptyState(presentation::icons::kBadge, QStringLiteral("No staff found."), QString());
    m_staffList->setColumnWidth(0, 240);
    connect(m_staffList, &DataList::retryRequested, this, [this] { m_container.invalidate(staff::staffListProvider); });
    m_tabs->addTab(m_staffList, QStringLiteral("Staff"));
    m_frame->setBody(m_tabs);
}

void HrEmployeesScreen::applyPermissions()
{
    hrGate(m_add, m_user, Perm::hrManage);
}

void HrEmployeesScreen::refresh()
{
    m_container.invalidate(hrEmployeesProvider);
    m_container.invalidate(teachers::teacherListProvider);
    m_container.invalidate(staff::staffListProvider);
}

QString HrEmployeesScreen::checklistLabel(const QString &key)
{
    QString label;
    for (const QChar c : key) {
        if (c.isUpper()) {
            label += QLatin1Char(' ');
        }
        label += c;
    }
    if (!label.isEmpty()) {
        label[0] = label[0].toUpper();
    }
    return label;
}

QString HrEmployeesScreen::joinedText(const HrEmployee &employee)
{
    return QStringLiteral("Joined ") + hrShortDate(employee.joiningDate) + QStringLiteral(" · ") + employee.employmentLabel();
}

QString HrEmployeesScreen::tagsText(const HrEmployee &employee)
{
    QStringList tags;
    if (employee.teacherId && !employee.teacherId->isEmpty()) {
        tags << QStringLiteral("Teacher:") + *employee.teacherId;
    }
    if (employee.staffId && !employee.staffId->isEmpty()) {
        tags << QStringLiteral("Staff:") + *employee.staffId;
    }
    if (employee.joiningVerified) {
        tags << QStringLiteral("Joined✓");
    }
    if (employee.relievingApproved) {
        tags << QStringLiteral("Relieved✓");
    }
    return tags.join(QStringLiteral(" · "));
}

void HrEmployeesScreen::rebuildEmployees()
{
    m_employees.when(
        [this](const std::vector<HrEmployee> &employees) {
            const QString query = m_search->text().trimmed().toLower();
            const int statusIndex = m_status->currentIndex() - 1;
            m_shown.clear();
            QList<QVariantList> rows;
            for (const HrEmployee &e : employees) {
                if (!hrEmployeesMatches(query, {e.fullName(), e.employeeCode, e.department})) {
                    continue;
                }
                if (statusIndex >= 0 && e.status != kHrEmployeesStatuses[statusIndex]) {
                    continue;
                }
                m_shown.push_back(e);
                rows.append(QVariantList {hrEmployeesAvatar(e), e.fullName(),
                                          e.employeeCode + QStringLiteral(" · ") + e.designation + QStringLiteral(" · ")
                                              + e.department,
                                          joinedText(e), tagsText(e)});
            }
            m_employeeModel->setRows(rows);
            m_employeeList->setReady();
            m_actions->setEnabled(!m_shown.empty());
        },
        [this](const providers::AsyncError &error) {
            m_shown.clear();
            m_employeeModel->setRows({});
            m_employeeList->setError(error.message());
        },
        [this] { m_employeeList->setLoading(); });
}

void HrEmployeesScreen::rebuildTeachers()
{
    m_teachers.when(
        [this](const std::vector<teachers::Teacher> &list) {
            const QString query = m_search->text().trimmed().toLower();
            QList<QVariantList> rows;
            for (const auto &t : list) {
                if (!hrEmployeesMatches(query, {t.fullName(), t.employeeId})) {
                    continue;
                }
                rows.append(QVariantList {t.fullName(), t.employeeId + QStringLiteral(" · ") + t.designation
                                                            + QStringLiteral(" · ") + t.department});
            }
            m_teacherModel->setRows(rows);
            m_teacherList->setReady();
        },
        [this](const providers::AsyncError &error) {
            m_teacherModel->setRows({});
            m_teacherList->setError(error.message());
        },
        [this] { m_teacherList->setLoading(); });
}

void HrEmployeesScreen::setStaff(const providers::AsyncValue<std::vector<staff::Staff>> &state)
{
    using Rows = std::vector<std::array<QString, 3>>;
    const auto rowsOf = [](const std::vector<staff::Staff> &list) {
        Rows rows;
        for (const auto &s : list) {
            rows.push_back({s.fullName(), s.employeeId, s.role});
        }
        return rows;
    };
    if (state.isLoading() && !state.isRefreshing()) {
        m_staff = providers::AsyncValue<Rows>::loading();
    } else if (state.error()) {
        m_staff = providers::AsyncValue<Rows>::error(*state.error());
    } else {
        m_staff = providers::AsyncValue<Rows>::data(rowsOf(state.valueOr({})));
    }
    rebuildStaff();
}

void HrEmployeesScreen::rebuildStaff()
{
    m_staff.when(
        [this](const std::vector<std::array<QString, 3>> &list) {
            const QString query = m_search->text().trimmed().toLower();
            QList<QVariantList> rows;
            for (const auto &s : list) {
                if (hrEmployeesMatches(query, {s[0], s[1]})) {
                    rows.append(QVariantList {s[0], s[1] + QStringLiteral(" · ") + s[2]});
                }
            }
            m_staffModel->setRows(rows);
            m_staffList->setReady();
        },
        [this](const providers::AsyncError &error) {
            m_staffModel->setRows({});
            m_staffList->setError(error.message());
        },
        [this] { m_staffList->setLoading(); });
}

QDialog *HrEmployeesScreen::openDialog() const
{
    for (QDialog *dialog : findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

QMenu *HrEmployeesScreen::createRowMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("hrEmployeeMenu"));
    menu->setToolTipsVisible(true);
    const bool allowed = hrUserCan(m_user, Perm::hrManage);
    for (const auto &entry : kHrEmployeesMenu) {
        QAction *action = menu->addAction(QString::fromUtf8(entry.label));
        action->setObjectName(QString::fromLatin1(entry.value));
        action->setEnabled(allowed);
        if (!allowed) {
            action->setToolTip(hrNeedsPermissionText(Perm::hrManage));
        }
        const Action which = entry.action;
        connect(action, &QAction::triggered, this, [this, row, which] { runAction(row, which); });
    }
    return menu;
}

void HrEmployeesScreen::popupRowMenu(int row, const QPoint &globalPos)
{
    if (row < 0 || row >= int(m_shown.size())) {
        return;
    }
    QMenu *menu = createRowMenu(row, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void HrEmployeesScreen::runAction(int row, Action action)
{
    if (row < 0 || row >= int(m_shown.size())) {
        return;
    }
    if (!hrUserCan(m_user, Perm::hrManage)) {
        hrToast(this, hrNeedsPermissionText(Perm::hrManage), true);
        return;
    }
    const HrEmployee employee = m_shown[size_t(row)];
    auto repository = m_container.read(hrRepositoryProvider);
    switch (action) {
    case Action::joining:
        openJoining(employee);
        return;
    case Action::relieving:
        openRelieving(employee);
        return;
    case Action::link:
        openLink(employee);
        return;
    case Action::active:
        fireAndForget(hrHold(repository,
                             [id = employee.id](HrRepository &r) { return r.updateEmployeeStatus(id, EmployeeStatus::active); }),
                      QStringLiteral("HrEmployees"), this, hrEmployeesReport<void>(this));
        return;
    case Action::promote: {
        HrEmployee promoted = employee;
        if (!promoted.designation.contains(QStringLiteral("(Sr.)"))) {
            promoted.designation += QStringLiteral(" (Sr.)");
        }
        promoted.status = EmployeeStatus::active;
        fireAndForget(hrHold(repository, [promoted](HrRepository &r) { return r.saveEmployee(promoted); }),
                      QStringLiteral("HrEmployees"), this, hrEmployeesReport<QString>(this));
        return;
    }
    case Action::resign: {
        const QDateTime now = Clock::instance().now();
        fireAndForget(hrHold(repository,
                             [id = employee.id, now](HrRepository &r) {
                                 return r.updateEmployeeStatus(id, EmployeeStatus::resigned, now);
                             }),
                      QStringLiteral("HrEmployees"), this, hrEmployeesReport<void>(this));
        return;
    }
    }
}

void HrEmployeesScreen::openNewEmployee()
{
    if (!hrUserCan(m_user, Perm::hrManage)) {
        hrToast(this, hrNeedsPermissionText(Perm::hrManage), true);
        return;
    }
    const QString school = m_container.read(hrSchoolIdProvider);
    if (school.isEmpty()) {
        hrToast(this, QStringLiteral("No school selected. Open a school preview first."), true);
        return;
    }
    const auto departments = m_container.read(hrActiveDepartmentsProvider);
    const auto designations = m_container.read(hrActiveDesignationsProvider);

    QDialog *dialog = hrEmployeesDialog(this, QStringLiteral("hrNewEmployeeDialog"), QStringLiteral("New Employee"));
    dialog->setProperty("schoolId", school);
    dialog->setMaximumSize(440, 520);
    dialog->resize(440, 520);
    auto *outer = new QVBoxLayout(dialog);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *form = new QWidget;
    auto *fields = new QFormLayout(form);
    const auto line = [&](const QString &label, const QString &name, const QString &text = {}) {
        auto *edit = new QLineEdit(text);
        edit->setObjectName(name);
        fields->addRow(label, edit);
        return edit;
    };
    const qint64 millis = Clock::instance().now().toMSecsSinceEpoch();
    line(QStringLiteral("Employee code *"), QStringLiteral("employeeCode"), QStringLiteral("EMP") + QString::number(millis % 100000));
    line(QStringLiteral("First name *"), QStringLiteral("firstName"));
    line(QStringLiteral("Last name"), QStringLiteral("lastName"));
    line(QStringLiteral("Email"), QStringLiteral("email"));
    line(QStringLiteral("Phone"), QStringLiteral("phone"));
    const auto master = [&](const QString &label, const QString &name, const QStringList &names, const QString &fallback,
                            bool withHelp) {
        if (!names.isEmpty()) {
            auto *combo = new QComboBox;
            combo->setObjectName(name);
            combo->addItems(names);
            fields->addRow(label, combo);
            return;
        }
        auto *edit = line(label, name, fallback);
        (void)edit;
        if (withHelp) {
            auto *help = new QLabel(QStringLiteral("Create masters under HR → Masters"));
            help->setObjectName(name + QStringLiteral("Help"));
            fields->addRow(QString(), help);
        }
    };
    QStringList departmentNames;
    for (const auto &d : departments) {
        departmentNames << d.name;
    }
    QStringList designationNames;
    for (const auto &d : designations) {
        designationNames << d.name;
    }
    master(QStringLiteral("Department *"), QStringLiteral("department"), departmentNames, QStringLiteral("Academics"), true);
    master(QStringLiteral("Designation *"), QStringLiteral("designation"), designationNames, QStringLiteral("Teacher"), false);
    auto *type = new QComboBox;
    type->setObjectName(QStringLiteral("employmentType"));
    for (const EmploymentType t : m_container.read(hrEmploymentTypesProvider)) {
        type->addItem(EmploymentTypeX::label(t), int(t));
    }
    fields->addRow(QStringLiteral("Employment type"), type);
    auto *custom = new QLineEdit;
    custom->setObjectName(QStringLiteral("customEmploymentLabel"));
    fields->addRow(QStringLiteral("Custom employment label"), custom);
    fields->setRowVisible(custom, false);
    connect(type, &QComboBox::currentIndexChanged, dialog, [fields, custom, type] {
        fields->setRowVisible(custom, EmploymentType(type->currentData().toInt()) == EmploymentType::custom);
    });
    line(QStringLiteral("Teacher ID (optional link)"), QStringLiteral("teacherId"));
    fields->addRow(QString(), new QLabel(QStringLiteral("Does not merge Teachers module")));
    line(QStringLiteral("Staff ID (optional link)"), QStringLiteral("staffId"));
    fields->addRow(QString(), new QLabel(QStringLiteral("Does not merge Staff module")));
    scroll->setWidget(form);
    outer->addWidget(scroll);
    auto *buttons = new QDialogButtonBox;
    hrEmployeesButton(buttons, QStringLiteral("Cancel"), QStringLiteral("cancel"), QDialogButtonBox::RejectRole);
    QPushButton *save = hrEmployeesButton(buttons, QStringLiteral("Save"), QStringLiteral("save"), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog] {
        saveNewEmployee(dialog);
        dialog->accept();
    });
    outer->addWidget(buttons);
    hrEmployeesEnterSaves(dialog, save);
    dialog->open();
}

void HrEmployeesScreen::saveNewEmployee(QDialog *dialog)
{
    const auto text = [dialog](const char *name) -> QString {
        const QString key = QString::fromLatin1(name);
        if (auto *edit = dialog->findChild<QLineEdit *>(key)) {
            return edit->text().trimmed();
        }
        if (auto *combo = dialog->findChild<QComboBox *>(key)) {
            return combo->currentText().trimmed();
        }
        return {};
    };
    const QDateTime now = Clock::instance().now();
    HrEmployee e;
    e.schoolId = dialog->property("schoolId").toString();
    e.employeeCode = text("employeeCode");
    e.firstName = text("firstName");
    e.lastName = text("lastName");
    e.email = text("email");
    e.phone = text("phone");
    e.department = text("department");
    e.designation = text("designation");
    e.joiningDate = now;
    e.status = EmployeeStatus::probation;
    e.probationEndDate = now.addDays(90);
    e.experienceYears = 0;
    const auto *type = dialog->findChild<QComboBox *>(QStringLiteral("employmentType"));
    e.employmentType = EmploymentType(type->currentData().toInt());
    e.customEmploymentLabel = text("customEmploymentLabel");
    e.contractType = e.employmentType == EmploymentType::custom ? e.customEmploymentLabel
                                                                 : EmploymentTypeX::label(e.employmentType);
    if (const QString teacher = text("teacherId"); !teacher.isEmpty()) {
        e.teacherId = teacher;
    }
    if (const QString staff = text("staffId"); !staff.isEmpty()) {
        e.staffId = staff;
    }
    if (m_user) {
        e.userId = m_user->uid;
    }
    e.joiningChecklist = joiningChecklistKeys().empty();
    e.relievingChecklist = relievingChecklistKeys().empty();
    e.joiningVerified = false;
    e.relievingApproved = false;
    auto repository = m_container.read(hrRepositoryProvider);
    fireAndForget(hrHold(repository, [e](HrRepository &r) { return r.saveEmployee(e); }), QStringLiteral("HrEmployees"),
                  this, hrEmployeesReport<QString>(this, QStringLiteral("Employee created with default leave balance")));
}

void HrEmployeesScreen::openJoining(const HrEmployee &employee)
{
    Checklist checklist = employee.joiningChecklist.isEmpty() ? joiningChecklistKeys().empty() : employee.joiningChecklist;
    QDialog *dialog = hrEmployeesDialog(this, QStringLiteral("hrJoiningDialog"), QStringLiteral("Joining — ") + employee.fullName());
    auto *layout = new QVBoxLayout(dialog);
    auto boxes = std::make_shared<std::vector<std::pair<QString, QCheckBox *>>>();
    for (const QString &key : joiningChecklistKeys().all) {
        auto *box = new QCheckBox(checklistLabel(key));
        box->setObjectName(key);
        box->setChecked(checklist.value(key));
        layout->addWidget(box);
        boxes->emplace_back(key, box);
    }
    if (employee.joiningVerified) {
        auto *verified = new QLabel(QStringLiteral("✔ Joining verified"));
        verified->setObjectName(QStringLiteral("joiningVerified"));
        layout->addWidget(verified);
    }
    const auto edited = [boxes, checklist] {
        Checklist current = checklist;
        for (const auto &[key, box] : *boxes) {
            current.set(key, box->isChecked());
        }
        return current;
    };
    auto *buttons = new QDialogButtonBox;
    QPushButton *close = hrEmployeesButton(buttons, QStringLiteral("Close"), QStringLiteral("close"), QDialogButtonBox::RejectRole);
    QPushButton *save = hrEmployeesButton(buttons, QStringLiteral("Save checklist"), QStringLiteral("saveChecklist"),
                                          QDialogButtonBox::ActionRole);
    QPushButton *verify = hrEmployeesButton(buttons, QStringLiteral("Verify joining"), QStringLiteral("verifyJoining"),
                                            QDialogButtonBox::AcceptRole);
    verify->setDefault(true);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    const QString id = employee.id;
    const auto run = [this, dialog, edited, id](bool markVerified) {
        const Checklist current = edited();
        dialog->accept();
        auto repository = m_container.read(hrRepositoryProvider);
        fireAndForget(hrHold(repository,
                             [current, id, markVerified](HrRepository &r) {
                                 return r.updateJoiningChecklist(current, id, markVerified);
                             }),
                      QStringLiteral("HrEmployees"), this,
                      hrEmployeesReport<void>(this, markVerified ? QStringLiteral("Joining verified · status set Active")
                                                                 : QString()));
    };
    connect(save, &QPushButton::clicked, dialog, [run] { run(false); });
    connect(verify, &QPushButton::clicked, dialog, [run] { run(true); });
    layout->addWidget(buttons);
    dialog->open();
}

void HrEmployeesScreen::openRelieving(const HrEmployee &employee)
{
    Checklist checklist = employee.relievingChecklist.isEmpty() ? relievingChecklistKeys().empty()
                                                                : employee.relievingChecklist;
    const QString actor = m_user ? m_user->uid : QString();
    QDialog *dialog = hrEmployeesDialog(this, QStringLiteral("hrRelievingDialog"),
                                        QStringLiteral("Relieving — ") + employee.fullName());
    auto *layout = new QVBoxLayout(dialog);
    auto boxes = std::make_shared<std::vector<std::pair<QString, QCheckBox *>>>();
    for (const QString &key : relievingChecklistKeys().all) {
        auto *box = new QCheckBox(checklistLabel(key));
        box->setObjectName(key);
        box->setChecked(checklist.value(key));
        layout->addWidget(box);
        boxes->emplace_back(key, box);
    }
    const auto edited = [boxes, checklist] {
        Checklist current = checklist;
        for (const auto &[key, box] : *boxes) {
            current.set(key, box->isChecked());
        }
        return current;
    };
    auto *buttons = new QDialogButtonBox;
    QPushButton *close = hrEmployeesButton(buttons, QStringLiteral("Close"), QStringLiteral("close"), QDialogButtonBox::RejectRole);
    QPushButton *save = hrEmployeesButton(buttons, QStringLiteral("Save checklist"), QStringLiteral("saveChecklist"),
                                          QDialogButtonBox::ActionRole);
    QPushButton *letter = hrEmployeesButton(buttons, QStringLiteral("Issue letter"), QStringLiteral("issueLetter"),
                                            QDialogButtonBox::ActionRole);
    QPushButton *approve = hrEmployeesButton(buttons, QStringLiteral("Approve exit"), QStringLiteral("approveExit"),
                                             QDialogButtonBox::AcceptRole);
    approve->setDefault(true);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    const QString id = employee.id;
    const QString name = employee.fullName();
    const QString school = employee.schoolId;
    connect(save, &QPushButton::clicked, dialog, [this, dialog, edited, id, actor] {
        const Checklist current = edited();
        dialog->accept();
        fireAndForget(hrHold(m_container.read(hrRepositoryProvider),
                             [current, id, actor](HrRepository &r) { return r.updateRelievingChecklist(actor, current, id, false); }),
                      QStringLiteral("HrEmployees"), this, hrEmployeesReport<void>(this));
    });
    connect(letter, &QPushButton::clicked, dialog, [this, dialog, edited, id, actor, name, school] {
        const Checklist current = edited();
        dialog->accept();
        auto issue = [](std::shared_ptr<HrRepository> r, Checklist list, QString employeeId, QString approver,
                        QString employeeName, QString schoolId) -> QCoro::Task<Result<void>> {
            auto updated = co_await r->updateRelievingChecklist(approver, list, employeeId, false);
            if (!updated) {
                co_return updated;
            }
            co_return co_await r->issueRelievingDocument(employeeId, employeeName, schoolId);
        };
        fireAndForget(issue(m_container.read(hrRepositoryProvider), current, id, actor, name, school),
                      QStringLiteral("HrEmployees"), this, hrEmployeesReport<void>(this, QStringLiteral("Relieving letter registered")));
    });
    connect(approve, &QPushButton::clicked, dialog, [this, dialog, edited, id, actor] {
        const Checklist current = edited();
        dialog->accept();
        fireAndForget(hrHold(m_container.read(hrRepositoryProvider),
                             [current, id, actor](HrRepository &r) { return r.updateRelievingChecklist(actor, current, id, true); }),
                      QStringLiteral("HrEmployees"), this,
                      hrEmployeesReport<void>(this, QStringLiteral("Exit approved · status Resigned")));
    });
    layout->addWidget(buttons);
    dialog->open();
}

void HrEmployeesScreen::openLink(const HrEmployee &employee)
{
    QDialog *dialog = hrEmployeesDialog(this, QStringLiteral("hrLinkDialog"), QStringLiteral("Link Teacher / Staff"));
    auto *fields = new QFormLayout(dialog);
    auto *teacher = new QLineEdit(employee.teacherId.value_or(QString()));
    teacher->setObjectName(QStringLiteral("teacherId"));
    fields->addRow(QStringLiteral("Teacher document ID"), teacher);
    auto *staff = new QLineEdit(employee.staffId.value_or(QString()));
    staff->setObjectName(QStringLiteral("staffId"));
    fields->addRow(QStringLiteral("Staff document ID"), staff);
    auto *buttons = new QDialogButtonBox;
    hrEmployeesButton(buttons, QStringLiteral("Cancel"), QStringLiteral("cancel"), QDialogButtonBox::RejectRole);
    QPushButton *save = hrEmployeesButton(buttons, QStringLiteral("Save"), QStringLiteral("save"), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    const QString id = employee.id;
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, teacher, staff, id] {
        const QString teacherId = teacher->text().trimmed();
        const QString staffId = staff->text().trimmed();
        dialog->accept();
        auto link = [](std::shared_ptr<HrRepository> r, QString employeeId, QString teacherLink,
                       QString staffLink) -> QCoro::Task<Result<void>> {
            if (!teacherLink.isEmpty()) {
                auto linked = co_await r->linkTeacher(employeeId, teacherLink);
                if (!linked) {
                    co_return linked;
                }
            }
            if (!staffLink.isEmpty()) {
                co_return co_await r->linkStaff(employeeId, staffLink);
            }
            co_return Result<void> {};
        };
        fireAndForget(link(m_container.read(hrRepositoryProvider), id, teacherId, staffId), QStringLiteral("HrEmployees"),
                      this, hrEmployeesReport<void>(this));
    });
    fields->addRow(buttons);
    hrEmployeesEnterSaves(dialog, save);
    dialog->open();
}

} // namespace veltra::hr
