// The employee workflows of the HR employees screen: the row actions, the new-employee form, the joining
// and relieving checklists and linking a teacher or staff record.
#include "features/hr/presentation/hr_employees_screen.h"

#include "features/hr/domain/hr_repository.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/hr/presentation/hr_screen_support.h"
#include "features/staff/domain/staff.h"
#include "features/staff/presentation/staff_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <functional>

namespace veltra::hr {

using Perm = auth::AppPermission;

namespace {

// A dialog of this screen, deleted when closed.
QDialog *hrEmployeesDialog(QWidget *screen, const QString &objectName, const QString &title)
{
    // With the screen as parent, a dialog still open is destroyed together with the screen. The
    // caller fills the dialog and then calls open().
    auto *dialog = new QDialog(screen);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

// The object name lets code find the button whatever its label says. The role decides how a click
// is heard: accept and reject roles raise the box's accepted and rejected signals, while an action
// role raises neither and needs a connection to the button's own clicked signal.
QPushButton *hrEmployeesButton(QDialogButtonBox *box, const QString &label, const QString &objectName,
                               QDialogButtonBox::ButtonRole role)
{
    auto *button = box->addButton(label, role);
    button->setObjectName(objectName);
    return button;
}

// A teacher or staff member HR may link an employee to, as the office knows them.
struct HrLinkChoice
{
    // The record's own id: the picker keeps it as item data, and it is what gets written as the
    // link.
    QString id;
    // What the picker shows: the full name, followed by the employee id in brackets when there is
    // one.
    QString shown;
    // The name parts, e-mail and phone serve the new-employee form, which copies them into blank
    // fields; the link dialog uses only the id, the shown text and the taken mark.
    QString firstName;
    QString lastName;
    QString email;
    QString phone;
    // Another HR employee is linked to them already (by the link or by the same e-mail).
    bool taken = false;
};

// Ignores case and surrounding spaces. A blank address matches nothing, or else two people without
// an e-mail would count as the same person.
bool hrSameEmail(const QString &a, const QString &b)
{
    return !a.trimmed().isEmpty() && a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// The school's teachers (or staff) by name and employee id; `taken` where an HR employee other than
// `except` is theirs already.
template<typename Person>
std::vector<HrLinkChoice> hrLinkChoices(const std::vector<Person> &people, const std::vector<HrEmployee> &employees,
                                        std::optional<QString> HrEmployee::*link, const QString &except)
{
    // One body serves teachers and staff: `link` is a pointer to the HrEmployee member to compare,
    // teacherId or staffId. Each person is checked against each employee, and the result keeps the
    // order of `people`.
    std::vector<HrLinkChoice> out;
    for (const Person &p : people) {
        // Filled in the order of the struct's fields. Six of the seven are strings, so reordering
        // the struct would put values in the wrong place without an error from the compiler.
        HrLinkChoice c {p.id, p.fullName().trimmed(), p.firstName, p.lastName, p.email, p.mobile, false};
        // A person named N with employee id T12 is shown as "N (T12)"; with a blank id the name
        // stands alone.
        if (!p.employeeId.trimmed().isEmpty()) {
            c.shown += QStringLiteral(" (") + p.employeeId.trimmed() + QLatin1Char(')');
        }
        for (const HrEmployee &e : employees) {
            // Either ground is enough: the stored link, or the same e-mail, which also catches a
            // person entered in HR without a link. When `except` is empty, as for a new employee,
            // no employee with an id is left out of the comparison.
            if (e.id != except && ((e.*link).value_or(QString()) == p.id || hrSameEmail(e.email, p.email))) {
                c.taken = true;
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

// A picker of the choices by name, "Not linked" first; a choice already in HR cannot be picked. The current
// link stays chosen (shown as its id when the record is no longer listed).
QComboBox *hrLinkCombo(const QString &objectName, const QString &accessibleName, const std::vector<HrLinkChoice> &choices,
                       const QString &current)
{
    auto *combo = new QComboBox;
    combo->setObjectName(objectName);
    combo->setAccessibleName(accessibleName);
    // The empty string as data is what the code that reads the picker takes to mean no link.
    combo->addItem(QStringLiteral("Not linked"), QString());
    // A combo box uses a standard item model by default, and that model can disable single items.
    // The result of the cast is tested below before it is used.
    auto *model = qobject_cast<QStandardItemModel *>(combo->model());
    for (const HrLinkChoice &c : choices) {
        // The comparison with `current` keeps the employee's own link open to choice even when it
        // counts as taken, for instance through a shared e-mail. With current T1 and both T1 and
        // T2 taken, T1 is listed plainly while T2 gets the note and is disabled.
        combo->addItem(c.taken && c.id != current ? c.shown + QString::fromUtf8(" \u2014 already in HR") : c.shown, c.id);
        if (c.taken && c.id != current && model) {
            // The item just added is the last one, so its row is count() - 1; the loop index would
            // be off by one because of the "Not linked" row.
            model->item(combo->count() - 1)->setEnabled(false);
        }
    }
    if (!current.isEmpty()) {
        int at = combo->findData(current);
        // Without this extra item the picker would stand on "Not linked" although the employee has
        // a link, and reading it back would give an empty id.
        if (at < 0) {
            combo->addItem(current, current);
            at = combo->count() - 1;
        }
        combo->setCurrentIndex(at);
    }
    return combo;
}

// Enter in any text field of the dialog presses its save button.
void hrEmployeesEnterSaves(QDialog *dialog, QPushButton *save)
{
    // Connects only the text fields that exist at this moment, at any depth inside the dialog, so
    // it has to be called after the form has been put into the dialog.
    for (auto *edit : dialog->findChildren<QLineEdit *>()) {
        QObject::connect(edit, &QLineEdit::returnPressed, save, &QPushButton::click);
    }
}

// Reports a failed write of a workflow; success shows `done` when given.
template<typename T> auto hrEmployeesReport(QWidget *screen, QString done = {})
{
    // The callable runs when the write has ended, after the dialog was closed, so it holds the
    // screen and the text by value and touches no dialog widget. Only the error is used; a value
    // of type T is dropped.
    return [screen, done](Result<T> result) {
        if (!result) {
            hrToast(screen, result.error().message(), true);
        } else if (!done.isEmpty()) {
            hrToast(screen, done);
        }
    };
}

// One check box per key of the list, ticked as in `checklist`; answers a function that reads the ticks back
// into a copy of `checklist`.
std::function<Checklist()> hrEmployeesChecklistBoxes(QVBoxLayout *layout, const ChecklistKeys &keys,
                                                     const Checklist &checklist)
{
    // Shared so that copies of the returned function use one list after this function has
    // returned. The boxes themselves belong to the dialog, so that function may be called only
    // while the dialog exists.
    auto boxes = std::make_shared<std::vector<std::pair<QString, QCheckBox *>>>();
    for (const QString &key : keys.all) {
        auto *box = new QCheckBox(HrEmployeesScreen::checklistLabel(key));
        box->setObjectName(key);
        box->setChecked(checklist.value(key));
        layout->addWidget(box);
        boxes->emplace_back(key, box);
    }
    return [boxes, checklist] {
        // Starting from the copy keeps entries that have no box. If the list holds a and x ticked
        // and only a and b have boxes, clearing a and ticking b gives a off, b on and x still
        // ticked.
        Checklist current = checklist;
        for (const auto &[key, box] : *boxes) {
            current.set(key, box->isChecked());
        }
        return current;
    };
}

} // namespace

// Carries out a row action on the employee shown in that row. The range and the permission are
// checked once for all actions before the switch; after that an action either opens a dialog or
// starts a write whose outcome is reported later.
void HrEmployeesScreen::runAction(int row, Action action)
{
    // The check for a negative row matters as well: converted to size_t below, it would become a
    // huge index.
    if (row < 0 || row >= int(m_shown.size())) {
        return;
    }
    if (!hrUserCan(m_user, Perm::hrManage)) {
        hrToast(this, hrNeedsPermissionText(Perm::hrManage), true);
        return;
    }
    // A copy and not a reference, so that the dialogs and writes started here do not depend on
    // m_shown staying as it is.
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
        // The repository receives the status shown at this desk as well as the one to set. No date
        // goes along, unlike resign, which passes the current time.
        fireAndForget(hrHold(repository,
                             [id = employee.id, shown = employee.status](HrRepository &r) {
                                 return r.updateEmployeeStatus(id, EmployeeStatus::active, std::nullopt, shown);
                             }),
                      QStringLiteral("HrEmployees"), this, hrEmployeesReport<void>(this));
        return;
    case Action::promote: {
        // A promotion writes what it changes, weighed against the stored record: the designation, and the status
        // made active. An employee who has left stays so (as shown here, or as stored when another desk relieved
        // them since the list was read: the promotion is then refused with that status).
        HrEmployee promoted = employee;
        // The mark is added at most once: "Teacher" becomes "Teacher (Sr.)", and promoting again
        // leaves that text alone.
        if (!promoted.designation.contains(QStringLiteral("(Sr.)"))) {
            promoted.designation += QStringLiteral(" (Sr.)");
        }
        if (employee.status != EmployeeStatus::resigned && employee.status != EmployeeStatus::terminated
            && employee.status != EmployeeStatus::transferred) {
            promoted.status = EmployeeStatus::active;
        }
        // Both records go along, the one shown and the changed one. For a teacher on probation
        // they differ in just two fields, designation and status.
        fireAndForget(hrHold(repository, [employee, promoted](HrRepository &r) { return r.saveEmployeeFrom(employee, promoted); }),
                      QStringLiteral("HrEmployees"), this, hrEmployeesReport<HrEmployee>(this));
        return;
    }
    case Action::resign: {
        // Resigning from the row is immediate and sends no checklist; the exit approved in
        // openRelieving is the way that sends the ticks with it.
        const QDateTime now = Clock::instance().now();
        fireAndForget(hrHold(repository,
                             [id = employee.id, now, shown = employee.status](HrRepository &r) {
                                 return r.updateEmployeeStatus(id, EmployeeStatus::resigned, now, shown);
                             }),
                      QStringLiteral("HrEmployees"), this, hrEmployeesReport<void>(this));
        return;
    }
    }
}

// Checks the permission and the school, then builds the form. No field is kept in a member:
// saveNewEmployee finds each one again by its object name, so the names set here and the names
// looked up there must stay equal.
void HrEmployeesScreen::openNewEmployee()
{
    // This form does not open through runAction, so it needs a permission check of its own.
    if (!hrUserCan(m_user, Perm::hrManage)) {
        hrToast(this, hrNeedsPermissionText(Perm::hrManage), true);
        return;
    }
    const QString school = m_container.read(hrSchoolIdProvider);
    if (school.isEmpty()) {
        hrToast(this, QStringLiteral("No school selected. Open a school preview first."), true);
        return;
    }
    // Read once for this dialog; a department or designation added while it is open does not
    // appear in it.
    const auto departments = m_container.read(hrActiveDepartmentsProvider);
    const auto designations = m_container.read(hrActiveDesignationsProvider);

    QDialog *dialog = hrEmployeesDialog(this, QStringLiteral("hrNewEmployeeDialog"), QStringLiteral("New Employee"));
    // The school is fixed when the dialog opens and read back on saving, so selecting another
    // school in between does not move the new employee there.
    dialog->setProperty("schoolId", school);
    // Wide enough for the pickers' names and the labels beside the fields.
    dialog->setMinimumWidth(560);
    dialog->resize(640, 620);
    auto *outer = new QVBoxLayout(dialog);
    // Only the form scrolls. The buttons are added to the outer layout below it and so stay in
    // view however long the form is.
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *form = new QWidget;
    auto *fields = new QFormLayout(form);
    // Capturing by reference works for this helper and for `master` because both are used only
    // before this function returns; the signal handlers further down capture by value.
    const auto line = [&](const QString &label, const QString &name, const QString &text = {}) {
        auto *edit = new QLineEdit(text);
        edit->setObjectName(name);
        fields->addRow(label, edit);
        return edit;
    };
    const qint64 millis = Clock::instance().now().toMSecsSinceEpoch();
    // A suggestion the user may overwrite: the last five digits of the clock in milliseconds,
    // without leading zeros. A clock of 1700000012345 gives EMP12345, and 1700000000042 gives
    // EMP42.
    line(QStringLiteral("Employee code *"), QStringLiteral("employeeCode"), QStringLiteral("EMP") + QString::number(millis % 100000));
    line(QStringLiteral("First name *"), QStringLiteral("firstName"));
    line(QStringLiteral("Last name"), QStringLiteral("lastName"));
    line(QStringLiteral("Email"), QStringLiteral("email"));
    line(QStringLiteral("Phone"), QStringLiteral("phone"));
    // Adds a picker when the school has names to offer, otherwise a text field holding the
    // fallback. Both get the same object name, and the lookup in saveNewEmployee accepts either
    // kind, so saving does not depend on which was built.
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
        // Only the department row asks for the hint, so it appears once when both lists are empty.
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
    // The day the employee joined, as the office says it (today until changed): payroll pays from it.
    auto *joined = new QDateEdit(Clock::instance().now().date());
    joined->setObjectName(QStringLiteral("joiningDate"));
    joined->setCalendarPopup(true);
    joined->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    joined->setAccessibleName(QStringLiteral("Joining date"));
    fields->addRow(QStringLiteral("Joining date *"), joined);
    auto *type = new QComboBox;
    type->setObjectName(QStringLiteral("employmentType"));
    for (const EmploymentType t : m_container.read(hrEmploymentTypesProvider)) {
        // The enum value is kept as an int in the item's data and cast back in the visibility
        // handler and on saving, so the label can change without touching either.
        type->addItem(EmploymentTypeX::label(t), int(t));
    }
    fields->addRow(QStringLiteral("Employment type"), type);
    auto *custom = new QLineEdit;
    custom->setObjectName(QStringLiteral("customEmploymentLabel"));
    fields->addRow(QStringLiteral("Custom employment label"), custom);
    // Works on the whole row, so the label disappears together with the field.
    fields->setRowVisible(custom, false);
    connect(type, &QComboBox::currentIndexChanged, dialog, [fields, custom, type] {
        fields->setRowVisible(custom, EmploymentType(type->currentData().toInt()) == EmploymentType::custom);
    });
    // The teacher or staff member this employee is, picked by name: their name, e-mail and phone fill the
    // fields still empty, so a teacher made under Teachers is not typed a second time. Someone HR has
    // already cannot be picked twice.
    const std::vector<HrEmployee> employees = m_employees.valueOr({});
    // The empty last argument stands for an employee who has no id yet. While the teachers are not
    // loaded the choices are empty, and the picker offers "Not linked" alone.
    const auto teacherChoices = hrLinkChoices(m_teachers.valueOr({}), employees, &HrEmployee::teacherId, QString());
    const auto staffChoices
        = hrLinkChoices(m_container.read(staff::staffListProvider).valueOr({}), employees, &HrEmployee::staffId, QString());
    auto *teacherLink = hrLinkCombo(QStringLiteral("teacherId"), QStringLiteral("Teacher"), teacherChoices, QString());
    fields->addRow(QStringLiteral("Teacher (optional link)"), teacherLink);
    auto *staffLink = hrLinkCombo(QStringLiteral("staffId"), QStringLiteral("Staff"), staffChoices, QString());
    fields->addRow(QStringLiteral("Staff (optional link)"), staffLink);
    // Copies a chosen person into the fields that are still blank and overwrites nothing. If a
    // teacher without a phone is picked first and a staff member second, the teacher's name stays
    // and the phone comes from the staff member. Going back to "Not linked" matches no choice and
    // leaves the filled fields as they are.
    const auto fillFrom = [dialog](const std::vector<HrLinkChoice> &choices, const QString &id) {
        for (const HrLinkChoice &c : choices) {
            if (c.id != id || id.isEmpty()) {
                continue;
            }
            // The first half of each pair is the object name given to the field above; a name
            // without a matching field is passed over.
            for (const auto &[name, value] : {std::pair {"firstName", c.firstName}, std::pair {"lastName", c.lastName},
                                              std::pair {"email", c.email}, std::pair {"phone", c.phone}}) {
                auto *edit = dialog->findChild<QLineEdit *>(QString::fromLatin1(name));
                if (edit && edit->text().trimmed().isEmpty()) {
                    edit->setText(value.trimmed());
                }
            }
        }
    };
    // The choices are captured by copy because the signal comes after the locals of this function
    // are gone.
    connect(teacherLink, &QComboBox::currentIndexChanged, dialog, [teacherLink, teacherChoices, fillFrom] {
        fillFrom(teacherChoices, teacherLink->currentData().toString());
    });
    connect(staffLink, &QComboBox::currentIndexChanged, dialog, [staffLink, staffChoices, fillFrom] {
        fillFrom(staffChoices, staffLink->currentData().toString());
    });
    scroll->setWidget(form);
    outer->addWidget(scroll);
    auto *buttons = new QDialogButtonBox;
    hrEmployeesButton(buttons, QStringLiteral("Cancel"), QStringLiteral("cancel"), QDialogButtonBox::RejectRole);
    QPushButton *save = hrEmployeesButton(buttons, QStringLiteral("Save"), QStringLiteral("save"), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Saving comes first because it reads the widgets, and closing hands the dialog over for
    // deletion. The dialog closes without waiting for the write; the outcome appears as a message
    // on the screen.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog] {
        saveNewEmployee(dialog);
        dialog->accept();
    });
    outer->addWidget(buttons);
    hrEmployeesEnterSaves(dialog, save);
    dialog->open();
}

// Gathers the form into one HrEmployee and starts the write, returning before it ends. The record
// is handed on by value, so nothing in the write refers back to the dialog.
void HrEmployeesScreen::saveNewEmployee(QDialog *dialog)
{
    // Looks for a text field first and then for a picker, since department and designation may be
    // either. A name that matches no widget gives an empty string and no error, so a renamed field
    // would be saved blank.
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
    const auto *joined = dialog->findChild<QDateEdit *>(QStringLiteral("joiningDate"));
    e.joiningDate = joined ? localDateTime(joined->date(), 0) : now;
    // A new employee starts on probation; the row actions active and promote can move them on from
    // there.
    e.status = EmployeeStatus::probation;
    // Counted from the joining date and not from today. Joining on 1 January gives 1 April in a
    // common year, since 31 + 28 + 31 is 90.
    e.probationEndDate = e.joiningDate.addDays(90);
    e.experienceYears = 0;
    const auto *type = dialog->findChild<QComboBox *>(QStringLiteral("employmentType"));
    e.employmentType = EmploymentType(type->currentData().toInt());
    e.customEmploymentLabel = text("customEmploymentLabel");
    // The contract type repeats the employment type in words: with the custom type and the label
    // "Seasonal" it is "Seasonal", with any other type it is that type's own label.
    e.contractType = e.employmentType == EmploymentType::custom ? e.customEmploymentLabel
                                                                 : EmploymentTypeX::label(e.employmentType);
    // Reads the item's data, which is the record's id, and not the visible text with its name and
    // notes. "Not linked" carries an empty string.
    const auto linked = [dialog](const char *name) -> QString {
        const auto *combo = dialog->findChild<QComboBox *>(QString::fromLatin1(name));
        return combo ? combo->currentData().toString().trimmed() : QString();
    };
    // Without a choice the member keeps no value at all, rather than holding an empty id.
    if (const QString teacher = linked("teacherId"); !teacher.isEmpty()) {
        e.teacherId = teacher;
    }
    if (const QString staff = linked("staffId"); !staff.isEmpty()) {
        e.staffId = staff;
    }
    // The employee's account is the linked teacher's or staff member's (or the school's account with the
    // e-mail), which the repository links on saving; never the account of whoever adds the employee.
    e.joiningChecklist = joiningChecklistKeys().empty();
    e.relievingChecklist = relievingChecklistKeys().empty();
    e.joiningVerified = false;
    e.relievingApproved = false;
    auto repository = m_container.read(hrRepositoryProvider);
    fireAndForget(hrHold(repository, [e](HrRepository &r) { return r.saveEmployee(e); }), QStringLiteral("HrEmployees"),
                  this, hrEmployeesReport<QString>(this, QStringLiteral("Employee created with default leave balance")));
}

// Shows the joining items as check boxes with two ways to save them: "Save checklist" writes the
// ticks, "Verify joining" writes them and marks the joining verified. Both go through `run` and
// differ only in its argument.
void HrEmployeesScreen::openJoining(const HrEmployee &employee)
{
    // An employee stored without a list starts from the one the known keys give. This value fills
    // the boxes and is also sent with the write as the state the dialog opened with.
    Checklist checklist = employee.joiningChecklist.isEmpty() ? joiningChecklistKeys().empty() : employee.joiningChecklist;
    QDialog *dialog = hrEmployeesDialog(this, QStringLiteral("hrJoiningDialog"), QStringLiteral("Joining — ") + employee.fullName());
    auto *layout = new QVBoxLayout(dialog);
    const auto edited = hrEmployeesChecklistBoxes(layout, joiningChecklistKeys(), checklist);
    // A note only; the boxes and buttons stay usable for an employee already verified.
    if (employee.joiningVerified) {
        auto *verified = new QLabel(QStringLiteral("✔ Joining verified"));
        verified->setObjectName(QStringLiteral("joiningVerified"));
        layout->addWidget(verified);
    }
    auto *buttons = new QDialogButtonBox;
    QPushButton *close = hrEmployeesButton(buttons, QStringLiteral("Close"), QStringLiteral("close"), QDialogButtonBox::RejectRole);
    QPushButton *save = hrEmployeesButton(buttons, QStringLiteral("Save checklist"), QStringLiteral("saveChecklist"),
                                          QDialogButtonBox::ActionRole);
    // The box's accepted signal is not connected in this dialog, so the clicked connection below
    // is the one path to the write and it runs once per click.
    QPushButton *verify = hrEmployeesButton(buttons, QStringLiteral("Verify joining"), QStringLiteral("verifyJoining"),
                                            QDialogButtonBox::AcceptRole);
    verify->setDefault(true);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    // Copied out because `employee` is a reference belonging to the caller, while the handlers run
    // after this function has returned.
    const QString id = employee.id;
    // Only the items ticked or cleared here are written: another desk's ticks since the dialog opened stay.
    const auto run = [this, dialog, edited, id, checklist](bool markVerified) {
        // Read before closing, since closing hands the dialog and its boxes over for deletion.
        const Checklist current = edited();
        dialog->accept();
        auto repository = m_container.read(hrRepositoryProvider);
        fireAndForget(hrHold(repository,
                             [current, id, markVerified, checklist](HrRepository &r) {
                                 // The new ticks and the ones from opening go together. If a was
                                 // ticked at opening and the user adds b, the two lists differ in
                                 // b alone, so a is not part of the change.
                                 return r.updateJoiningChecklist(current, id, markVerified, checklist);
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

// Shows the relieving items with three ways on: save the ticks, save them and issue the letter, or
// save them and approve the exit. Only the last passes true for the approval.
void HrEmployeesScreen::openRelieving(const HrEmployee &employee)
{
    Checklist checklist = employee.relievingChecklist.isEmpty() ? relievingChecklistKeys().empty()
                                                                : employee.relievingChecklist;
    // Taken when the dialog opens and passed with each of the three writes as the person acting.
    const QString actor = m_user ? m_user->uid : QString();
    QDialog *dialog = hrEmployeesDialog(this, QStringLiteral("hrRelievingDialog"),
                                        QStringLiteral("Relieving — ") + employee.fullName());
    auto *layout = new QVBoxLayout(dialog);
    const auto edited = hrEmployeesChecklistBoxes(layout, relievingChecklistKeys(), checklist);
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
    // Only the items ticked or cleared here are written: another desk's ticks since the dialog opened stay.
    connect(save, &QPushButton::clicked, dialog, [this, dialog, edited, id, actor, checklist] {
        const Checklist current = edited();
        dialog->accept();
        fireAndForget(hrHold(m_container.read(hrRepositoryProvider),
                             [current, id, actor, checklist](HrRepository &r) {
                                 // The actor comes first in this call, unlike in the joining one.
                                 // The false means that ticking even the last item does not ask
                                 // for the exit to be approved.
                                 return r.updateRelievingChecklist(actor, current, id, false, checklist);
                             }),
                      QStringLiteral("HrEmployees"), this, hrEmployeesReport<void>(this));
    });
    connect(letter, &QPushButton::clicked, dialog, [this, dialog, edited, id, actor, name, school, checklist] {
        const Checklist current = edited();
        dialog->accept();
        // The coroutine takes its data as parameters and captures nothing. Parameters are copied
        // into the coroutine's frame, whereas captures would live in the lambda object, which is
        // gone when this handler returns while the writes may still be running.
        auto issue = [](std::shared_ptr<HrRepository> r, Checklist list, QString employeeId, QString approver,
                        QString employeeName, QString schoolId, Checklist opened) -> QCoro::Task<Result<void>> {
            auto updated = co_await r->updateRelievingChecklist(approver, list, employeeId, false, opened);
            // The letter comes after the ticks: if they cannot be saved, no letter is issued and
            // that error is the one reported. If the letter fails afterwards, the ticks already
            // written are not taken back here.
            if (!updated) {
                co_return updated;
            }
            co_return co_await r->issueRelievingDocument(employeeId, employeeName, schoolId);
        };
        fireAndForget(issue(m_container.read(hrRepositoryProvider), current, id, actor, name, school, checklist),
                      QStringLiteral("HrEmployees"), this, hrEmployeesReport<void>(this, QStringLiteral("Relieving letter registered")));
    });
    connect(approve, &QPushButton::clicked, dialog, [this, dialog, edited, id, actor, checklist] {
        const Checklist current = edited();
        dialog->accept();
        fireAndForget(hrHold(m_container.read(hrRepositoryProvider),
                             [current, id, actor, checklist](HrRepository &r) {
                                 // The true is what sets this call apart from "Save checklist": it
                                 // asks for the approval together with the ticks, so both travel
                                 // in one call.
                                 return r.updateRelievingChecklist(actor, current, id, true, checklist);
                             }),
                      QStringLiteral("HrEmployees"), this,
                      hrEmployeesReport<void>(this, QStringLiteral("Exit approved · status Resigned")));
    });
    layout->addWidget(buttons);
    dialog->open();
}

// Lets HR tie an existing employee to a teacher, a staff member or both. The pickers start on the
// stored links.
void HrEmployeesScreen::openLink(const HrEmployee &employee)
{
    QDialog *dialog = hrEmployeesDialog(this, QStringLiteral("hrLinkDialog"), QStringLiteral("Link Teacher / Staff"));
    dialog->setMinimumWidth(480);
    auto *fields = new QFormLayout(dialog);
    const std::vector<HrEmployee> employees = m_employees.valueOr({});
    // The employee's own id is passed as the exception, so neither their link nor their e-mail
    // marks a choice as taken by someone else.
    auto *teacher = hrLinkCombo(QStringLiteral("teacherId"), QStringLiteral("Teacher"),
                                hrLinkChoices(m_teachers.valueOr({}), employees, &HrEmployee::teacherId, employee.id),
                                employee.teacherId.value_or(QString()));
    fields->addRow(QStringLiteral("Teacher"), teacher);
    auto *staff = hrLinkCombo(QStringLiteral("staffId"), QStringLiteral("Staff"),
                              hrLinkChoices(m_container.read(staff::staffListProvider).valueOr({}), employees,
                                            &HrEmployee::staffId, employee.id),
                              employee.staffId.value_or(QString()));
    fields->addRow(QStringLiteral("Staff"), staff);
    auto *buttons = new QDialogButtonBox;
    hrEmployeesButton(buttons, QStringLiteral("Cancel"), QStringLiteral("cancel"), QDialogButtonBox::RejectRole);
    QPushButton *save = hrEmployeesButton(buttons, QStringLiteral("Save"), QStringLiteral("save"), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    const QString id = employee.id;
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, teacher, staff, id] {
        // A link whose record is no longer listed still carries its id as data, so it comes back
        // from the picker unchanged.
        const QString teacherId = teacher->currentData().toString().trimmed();
        const QString staffId = staff->currentData().toString().trimmed();
        dialog->accept();
        // Captures nothing and takes its values as parameters, for the same reason as the letter's
        // coroutine: they must last as long as the writes do.
        auto link = [](std::shared_ptr<HrRepository> r, QString employeeId, QString teacherLink,
                       QString staffLink) -> QCoro::Task<Result<void>> {
            // "Not linked" gives an empty id and skips its call. With teacher T1 and no staff
            // member one call is made; with neither, none is made and the result is a success.
            if (!teacherLink.isEmpty()) {
                auto linked = co_await r->linkTeacher(employeeId, teacherLink);
                // The staff link is tried only after the teacher link has succeeded, so the
                // message shown belongs to the first failure. A teacher link already written stays
                // when the staff link fails.
                if (!linked) {
                    co_return linked;
                }
            }
            if (!staffLink.isEmpty()) {
                co_return co_await r->linkStaff(employeeId, staffLink);
            }
            co_return Result<void> {};
        };
        // No success text is given, so only a failure brings up a message.
        fireAndForget(link(m_container.read(hrRepositoryProvider), id, teacherId, staffId), QStringLiteral("HrEmployees"),
                      this, hrEmployeesReport<void>(this));
    });
    fields->addRow(buttons);
    hrEmployeesEnterSaves(dialog, save);
    dialog->open();
}

} // namespace veltra::hr
