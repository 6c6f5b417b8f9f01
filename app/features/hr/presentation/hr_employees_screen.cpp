/*
 * Builds a tabbed screen with a filterable employee table beside teacher and staff tables, and
 * keeps it in step with the app's providers. The constructor creates the widgets first and then
 * subscribes; each listener that carries screen data stores the new value in a member and runs the
 * matching rebuild, which filters that value by the search text and replaces the table model's
 * rows. Employee rows also show linked teacher and staff names, so a change in either directory
 * rebuilds the employee table too. m_shown holds the filtered employees in the same order as the
 * employee model's rows, and a row number passed to the menu code is an index into it.
 */
#include "features/hr/presentation/hr_employees_screen.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/hr/presentation/hr_screen_support.h"
#include "features/staff/presentation/staff_providers.h"
#include "features/teachers/presentation/teacher_providers.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::hr {

using presentation::DataList;
using presentation::KitColumn;
using presentation::KitTableModel;
using Perm = auth::AppPermission;

namespace {

// Runs parallel to kHrEmployeesStatuses: entry i here is the text for status i there, so both
// arrays must change together, along with the count of 6 in buildUi.
const char *const kHrEmployeesStatusLabels[] = {"Active", "Probation", "Resigned", "Terminated", "Transferred", "On Leave"};
// The status combo has "All" in front, so combo index n means entry n - 1. Choosing "Resigned"
// gives combo index 3 and entry 2, EmployeeStatus::resigned.
const EmployeeStatus kHrEmployeesStatuses[] = {EmployeeStatus::active,     EmployeeStatus::probation,
                                               EmployeeStatus::resigned,   EmployeeStatus::terminated,
                                               EmployeeStatus::transferred, EmployeeStatus::onLeave};

// One row of the employee menu: what runAction receives, the object name given to the QAction, and
// the text the user sees.
struct HrEmployeesMenuEntry
{
    HrEmployeesScreen::Action action;
    const char *value;
    const char *label;
};

// Menu items appear in this order, and createRowMenu builds them straight from the table, so a new
// entry also needs an Action value that runAction handles.
const HrEmployeesMenuEntry kHrEmployeesMenu[] = {
    {HrEmployeesScreen::Action::joining, "joining", "Joining workflow"},
    {HrEmployeesScreen::Action::relieving, "relieving", "Relieving workflow"},
    {HrEmployeesScreen::Action::link, "link", "Link teacher/staff"},
    {HrEmployeesScreen::Action::active, "active", "Mark active"},
    {HrEmployeesScreen::Action::promote, "promote", "Promotion (title)"},
    {HrEmployeesScreen::Action::resign, "resign", "Quick resignation"},
};

// Stands in for a picture with the first character of the first name, or "?" when that name is
// empty, so the cell is not left blank.
QString hrEmployeesAvatar(const HrEmployee &employee)
{
    return employee.firstName.isEmpty() ? QStringLiteral("?") : employee.firstName.left(1);
}

// Substring match on any one of the fields. Only the fields are lowercased here, so the caller
// must pass a query that is already trimmed and lowercase: " Sci " has to arrive as "sci" to find
// "Science". An empty query matches every row.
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

} // namespace

HrEmployeesScreen::HrEmployeesScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    // The widgets must exist before the first subscription, because the listeners below call
    // rebuild methods that use the lists and models without null checks.
    setObjectName(QStringLiteral("HrEmployeesScreen"));
    buildUi();

    // The listeners hold a QPointer instead of a bare this; it turns null when the screen is
    // destroyed, so a late notification is dropped rather than touching a dead widget.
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
    // Employee tags show the linked teacher by name, so a new teacher list has to redraw the
    // employee rows as well as the teacher tab.
    m_subscriptions.push_back(m_container.listen(
        teachers::teacherListProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<teachers::Teacher>> &next) {
            if (self) {
                self->m_teachers = next;
                self->rebuildTeachers();
                self->rebuildEmployees();
            }
        },
        providers::ListenOptions {true}, [](std::exception_ptr) {}));
    // setStaff redraws the staff tab itself; the employee rows are rebuilt afterwards because
    // their tags name linked staff.
    m_subscriptions.push_back(m_container.listen(
        staff::staffListProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<staff::Staff>> &next) {
            if (self) {
                self->setStaff(next);
                self->rebuildEmployees();
            }
        },
        providers::ListenOptions {true}, [](std::exception_ptr) {}));
    // Loads the current value of each provider into the members before the employee rows are
    // built, so that their tags can already use the teacher names.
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
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Employees"));

    m_add = m_frame->addAction(QStringLiteral("Add HR Employee"), [this] { openNewEmployee(); },
                               presentation::ScreenFrame::ActionKind::primary, presentation::icons::kPersonAdd,
                               QKeySequence(QStringLiteral("Ctrl+N")));
    m_add->setObjectName(QStringLiteral("hrAddEmployee"));
    // The button opens the same menu as a right click, for the first selected row, and hangs it
    // from its own bottom left corner. The lambda reads m_actions and m_employeeList when clicked,
    // which is why it may be written before either is assigned.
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
    // The search text applies to all three tabs, whichever is in front, whereas the status filter
    // below affects employees only.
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
    // Set explicitly because a combo box with placeholder text can stay at index -1 after items
    // are added. It comes before the connect, since rebuildEmployees would otherwise run while the
    // employee list is still null.
    m_status->setCurrentIndex(0);
    connect(m_status, &QComboBox::currentIndexChanged, this, [this] { rebuildEmployees(); });
    m_frame->addFilter(m_status);

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("hrEmployeeTabs"));
    // The column order must match the value order of the rows appended in rebuildEmployees. The
    // first column has no title because it holds the avatar letter.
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
    // Activating a row opens its menu just under the current cell. The cell rectangle is in
    // viewport coordinates, so it is mapped to the screen through the viewport and not the view.
    connect(m_employeeList, &DataList::rowActivated, this, [this](int row) {
        const QRect rect = m_employeeList->view()->visualRect(m_employeeList->view()->currentIndex());
        popupRowMenu(row, m_employeeList->view()->viewport()->mapToGlobal(rect.bottomLeft()));
    });
    // Retrying here reloads all three lists, since employee rows depend on the two directories for
    // names; the teacher and staff tabs retry only their own provider.
    connect(m_employeeList, &DataList::retryRequested, this, [this] { refresh(); });
    m_employeeList->view()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_employeeList->view(), &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_employeeList->view()->indexAt(pos);
        // indexAt gives a row as displayed, while m_shown follows the model's order, so the row is
        // translated first. A click on empty space yields -1 and opens no menu.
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

// Runs on each user change and covers the add button only. The row menu checks the permission
// itself each time it is created.
void HrEmployeesScreen::applyPermissions()
{
    hrGate(m_add, m_user, Perm::hrManage);
}

// Only marks the three providers as stale; the tables change when the listeners set up in the
// constructor receive the new states.
void HrEmployeesScreen::refresh()
{
    m_container.invalidate(hrEmployeesProvider);
    m_container.invalidate(teachers::teacherListProvider);
    m_container.invalidate(staff::staffListProvider);
}

// Walks the key once, so "idCardCopy" becomes "id Card Copy" and then "Id Card Copy". It expects a
// key that begins with a lowercase letter.
QString HrEmployeesScreen::checklistLabel(const QString &key)
{
    QString label;
    for (const QChar c : key) {
        if (c.isUpper()) {
            label += QLatin1Char(' ');
        }
        label += c;
    }
    // Indexing the first character of an empty string is not allowed, so an empty key returns an
    // empty label.
    if (!label.isEmpty()) {
        label[0] = label[0].toUpper();
    }
    return label;
}

QString HrEmployeesScreen::joinedText(const HrEmployee &employee)
{
    return QStringLiteral("Joined ") + hrShortDate(employee.joiningDate) + QStringLiteral(" · ") + employee.employmentLabel();
}

// Tags come in a fixed order: teacher, staff, joined, relieved. With teacherId "T7" known as "Ana"
// the tag is "Teacher: Ana"; without a name it is "Teacher:T7".
QString HrEmployeesScreen::tagsText(const HrEmployee &employee, const QHash<QString, QString> &names)
{
    QStringList tags;
    // Dereferences the id, so it may be called only after the id is known to be present, as both
    // calls below ensure. A name that is missing or empty in the map falls back to the id.
    const auto linked = [&names](const QString &kind, const std::optional<QString> &id) -> QString {
        const QString name = names.value(id.value_or(QString()));
        return name.isEmpty() ? kind + QLatin1Char(':') + *id : kind + QStringLiteral(": ") + name;
    };
    if (employee.teacherId && !employee.teacherId->isEmpty()) {
        tags << linked(QStringLiteral("Teacher"), employee.teacherId);
    }
    if (employee.staffId && !employee.staffId->isEmpty()) {
        tags << linked(QStringLiteral("Staff"), employee.staffId);
    }
    if (employee.joiningVerified) {
        tags << QStringLiteral("Joined✓");
    }
    if (employee.relievingApproved) {
        tags << QStringLiteral("Relieved✓");
    }
    return tags.join(QStringLiteral(" · "));
}

// Refilters the stored employee state and refreshes the table, m_shown and the actions button. It
// runs after a change of employees, teachers, staff, search text or status.
void HrEmployeesScreen::rebuildEmployees()
{
    m_employees.when(
        [this](const std::vector<HrEmployee> &employees) {
            const QString query = m_search->text().trimmed().toLower();
            // "All" at combo index 0 becomes -1, and any negative value switches the status filter
            // off.
            const int statusIndex = m_status->currentIndex() - 1;
            // The linked teachers and staff by name.
            QHash<QString, QString> names;
            // While the teachers are loading or have failed, valueOr gives an empty list and the
            // tags show ids until a later rebuild.
            for (const auto &t : m_teachers.valueOr({})) {
                names.insert(t.id, t.fullName().trimmed());
            }
            // Read from the provider and not from m_staff, whose rows carry name, employee id and
            // role but not the record id that employees link to.
            for (const auto &s : m_container.read(staff::staffListProvider).valueOr({})) {
                names.insert(s.id, s.fullName().trimmed());
            }
            m_shown.clear();
            QList<QVariantList> rows;
            for (const HrEmployee &e : employees) {
                if (!hrEmployeesMatches(query, {e.fullName(), e.employeeCode, e.department})) {
                    continue;
                }
                if (statusIndex >= 0 && e.status != kHrEmployeesStatuses[statusIndex]) {
                    continue;
                }
                // Must stay paired with the append below: the record's position in m_shown has to
                // equal its row in the model, or a menu action would hit another employee.
                m_shown.push_back(e);
                rows.append(QVariantList {hrEmployeesAvatar(e), e.fullName(),
                                          e.employeeCode + QStringLiteral(" · ") + e.designation + QStringLiteral(" · ")
                                              + e.department,
                                          joinedText(e), tagsText(e, names)});
            }
            m_employeeModel->setRows(rows);
            m_employeeList->setReady();
            m_actions->setEnabled(!m_shown.empty());
        },
        [this](const providers::AsyncError &error) {
            // Cleared together with the model, so no row number can still refer to an employee
            // that is no longer listed. The loading branch leaves m_shown as it is.
            m_shown.clear();
            m_employeeModel->setRows({});
            m_employeeList->setError(error.message());
        },
        [this] { m_employeeList->setLoading(); });
}

// Redraws the teacher tab from the stored state. Rows match on full name and employee id only, so
// designation and department are displayed but not searched.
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

// Reduces the staff state to plain text rows of name, employee id and role, which lets the header
// get by with a forward declaration of Staff, then redraws the staff tab.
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
    // Only a load that is not a refresh shows as loading. During a refresh the code goes on to the
    // next branches, so rows already available stay on screen.
    if (state.isLoading() && !state.isRefreshing()) {
        m_staff = providers::AsyncValue<Rows>::loading();
    } else if (state.error()) {
        m_staff = providers::AsyncValue<Rows>::error(*state.error());
    } else {
        m_staff = providers::AsyncValue<Rows>::data(rowsOf(state.valueOr({})));
    }
    rebuildStaff();
}

// Each entry is name, employee id, role, in the order setStaff fills them. The search looks at the
// first two; the role is only displayed.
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

// Looks only at dialogs parented directly to this screen and skips hidden ones, so a dialog that
// was closed but not yet deleted is not returned. Gives null when none is visible.
QDialog *HrEmployeesScreen::openDialog() const
{
    for (QDialog *dialog : findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Does not check the row itself; popupRowMenu does so before calling it. Without the manage
// permission the entries remain listed but disabled, each with a tooltip naming what is needed.
QMenu *HrEmployeesScreen::createRowMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("hrEmployeeMenu"));
    // QMenu does not show action tooltips by default, so without this the reason for a disabled
    // entry would stay hidden.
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
        // The row and action are copied into the lambda because it runs long after the loop has
        // ended. Passing this as context drops the connection if the screen is destroyed first.
        connect(action, &QAction::triggered, this, [this, row, which] { runAction(row, which); });
    }
    return menu;
}

void HrEmployeesScreen::popupRowMenu(int row, const QPoint &globalPos)
{
    // Rejects -1 and rows beyond the filtered list, so every caller can pass its row on without
    // checking it against m_shown.
    if (row < 0 || row >= int(m_shown.size())) {
        return;
    }
    QMenu *menu = createRowMenu(row, this);
    // popup returns at once, so the menu has to outlive this call and sits on the heap. Deleting
    // it on close keeps used menus from piling up as children of the screen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

} // namespace veltra::hr
