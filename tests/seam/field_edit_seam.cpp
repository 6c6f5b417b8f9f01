/*
 * Drives two desks through a scripted exchange of edits to the same records, and checks that
 * changes to different fields are both kept while a clash on one field is refused or logged. A
 * table describes each kind of record by its create, read and write calls and two fields to type
 * into, and numbered steps run that table on one desk or the other. Step 0 fills the ids that
 * later steps look records up by, so the steps must run in ascending order. Each desk's final
 * state is then gathered as JSON and compared with what the script must leave.
 */
#include "seam/field_edit_seam.h"
#include "seam/form_kind.h"
#include "seam/local_first.h"
#include "seam/seam_repositories.h"

#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_log_store.h"
#include "core/sync/sync_observability.h"
#include "core/session/app_user.h"
#include "features/fees/data/fee_repository_impl.h"
#include "features/fees/data/hybrid_fee_repository.h"
#include "features/hr/data/hr_repository_impl.h"
#include "features/hr/data/payroll_repository_impl.h"
#include "features/parents/data/parent_repository_impl.h"
#include "features/staff/data/staff_repository_impl.h"
#include "core/desktop/import/entity_extras_store.h"
#include "features/students/data/hybrid_student_repository.h"
#include "features/students/data/student_custom_fields.h"
#include "features/students/data/student_repository_impl.h"
#include "features/teachers/data/hybrid_teacher_repository.h"
#include "features/teachers/data/teacher_repository_impl.h"
#include "features/users/data/user_repository_impl.h"
#include "support/await_task.h"
#include "support/test_env.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

namespace veltra::test::seam {

// Turns a JSON value into the text a form would show, so that values from the back end, the sync
// log and the typed tables can be compared as plain strings. Null, which callers use as the
// default for an absent field, becomes an empty string; a boolean, list or map falls through to
// its JSON text.
QString editTextOf(const Json &value)
{
    if (value.is_null()) {
        return {};
    }
    if (value.is_number()) {
        // QString::number gives a double at most six significant digits: 30300.0 becomes "30300",
        // the same text rupeesFrom makes, but 1000000.0 would become "1e+06". Whole amounts used
        // in the tables therefore have to stay below a million to compare equal.
        return QString::number(value.get<double>());
    }
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(json::dumpText(value));
}

// Pads n to two digits after the prefix, so an eight-digit prefix gives a ten-digit number:
// "90000000" with 1 gives "9000000001". The width is a minimum, so an n of 100 or more would make
// the number one digit longer.
TypedValues phoneNumbers(QString prefix)
{
    return [prefix](int n) { return prefix + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
}

// The pattern needs a "%1" for n to go into; without one, different n would give the same text and
// an edit could not be told from the one before it. "%1 Seam Road" with 2 gives "2 Seam Road".
TypedValues numbered(QString pattern)
{
    return [pattern](int n) { return pattern.arg(n); };
}

// Gives whole rupees as bare digits, without separators or a currency sign: base 24000 and step 10
// give "24010" for 1 and "24080" for 8. The kinds below create their record with the base itself,
// which is n = 0, and the steps type from 1 upwards, so a typed amount always differs from the
// starting one.
TypedValues rupeesFrom(int base, int step)
{
    return [base, step](int n) { return QString::number(base + step * n); };
}

// Takes the row by value because the callers build it as a temporary and this is a coroutine: its
// frame must own the strings after the calling expression has ended. The id comes from the row, so
// a caller knows it before the student exists.
QCoro::Task<Result<QString>> createTableStudent(Desktop &d, TableStudent from)
{
    students::Student student;
    student.id = from.id;
    student.schoolId = school();
    student.admissionNumber = from.admissionNumber;
    student.firstName = from.firstName;
    student.lastName = from.lastName;
    student.gender = from.gender;
    student.dateOfBirth = localDateTime(from.born, 0);
    student.fatherName = from.fatherName;
    student.mobile = from.mobile;
    student.address = from.address;
    // Both student kinds land in class 10, section A of the school. The fee structure further down
    // is for class 9, so the two sets of records do not share a class.
    student.classId = QStringLiteral("cls_") + school() + QStringLiteral("_10");
    student.sectionId = QStringLiteral("A");
    student.admissionDate = localDateTime(QDate(2024, 6, 1), 0);
    co_return createdId(co_await studentsOf(d)->createStudent(student));
}

// Counts the school's records in a collection, optionally only those whose `field` equals `value`.
// Kinds can share a collection: the two student kinds are told apart by admission numbers ADM-901
// and ADM-902. An empty field name counts each record found, and a failed query gives 0.
QCoro::Task<int> recordsOnBackEnd(Desktop &d, QString collection, std::string field, std::string value)
{
    // A collection path holding "%1" is nested under the school, so filling in the school id
    // already limits it. A top-level collection such as "students" mixes schools and needs the
    // schoolId filter instead.
    const bool underSchool = collection.contains(QLatin1String("%1"));
    platform::Query query(underSchool ? collection.arg(school()) : collection);
    if (!underSchool) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), Json(school().toStdString()));
    }
    const auto all = co_await d.cloud->runQuery(query);
    int n = 0;
    for (const auto &doc : all ? all->docs : decltype(all->docs) {}) {
        // A document without the field yields null, which never equals the string in `value`, so
        // it is not counted. The comparison is a bool added to n as 0 or 1.
        n += field.empty() || doc.data.value(field, Json()) == Json(value);
    }
    co_return n;
}

namespace {

// Reads a member as text, with an absent member giving an empty string. The id lookups of the
// steps go through here, so a record that step 0 could not create shows up later as an empty id.
QString editFieldText(const Json &fields, const QString &field)
{
    return editTextOf(fields.value(field.toStdString(), Json()));
}

// ---- Students ----------------------------------------------------------------------------------------------

EditableKind editStudentKind()
{
    using students::Student;
    // The two fields are independent of each other, which the script relies on: one desk edits the
    // mobile while the other edits the address. The starting mobile, 9876500001, lies outside the
    // 90000000xx range typed later, so an old value put back is easy to recognise in a failure.
    return formKind<Student>({
        .name = QStringLiteral("student"),
        .queuedAs = QStringLiteral("student"),
        .first = textField(QStringLiteral("mobile"), &Student::mobile, phoneNumbers(QStringLiteral("90000000"))),
        .second = textField(QStringLiteral("address"), &Student::address, numbered(QStringLiteral("%1 Seam Road"))),
        .collection = QStringLiteral("students"),
        .countedBy = {"admissionNumber", "ADM-901"},
        .create = [](Desktop &d) {
            return createTableStudent(d, {QStringLiteral("seam_student"), QStringLiteral("ADM-901"), QStringLiteral("Ishaan"),
                                          QStringLiteral("Verma"), QStringLiteral("Male"), QDate(2012, 6, 3),
                                          QStringLiteral("Mohan Verma"), QStringLiteral("9876500001"), QStringLiteral("4 Mill Lane")});
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<Student>> { co_return co_await studentsOf(d)->getStudentById(id); },
        .write = [](Desktop &d, Student opened, Student edited) -> QCoro::Task<Result<Student>> {
            // Passes the copy the form opened as well as the edited one, so the repository can
            // tell which fields this form changed. With the edited copy alone, an untouched field
            // could not be told from one deliberately set back.
            co_return co_await studentsOf(d)->updateStudentFrom(opened, edited);
        },
    });
}

// ---- Teachers ----------------------------------------------------------------------------------------------

std::shared_ptr<teachers::HybridTeacherRepository> editTeachersOn(Desktop &d)
{
    // Builds a new repository on each call, with the desk's own collaborators in front of a
    // back-end repository. Whatever has to last from one step to the next must therefore live in
    // the desk or on the back end, not in the repository object.
    return std::make_shared<teachers::HybridTeacherRepository>(localFirstOn<teachers::HybridTeacherRepository::Collaborators>(
        d, std::make_shared<teachers::TeacherRepositoryImpl>(d.cloud, school())));
}

// Unlike the student, the teacher is created without an id, so the one returned by createdId is
// the only handle the later steps have on the record.
EditableKind editTeacherKind()
{
    using teachers::Teacher;
    return formKind<Teacher>({
        .name = QStringLiteral("teacher"),
        .queuedAs = QStringLiteral("teacher"),
        .first = textField(QStringLiteral("mobile"), &Teacher::mobile, phoneNumbers(QStringLiteral("91000000"))),
        .second = textField(QStringLiteral("qualification"), &Teacher::qualification, numbered(QStringLiteral("M.Sc. %1"))),
        .collection = QStringLiteral("teachers"),
        .countedBy = {"employeeId", "T-901"},
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            Teacher teacher;
            teacher.employeeId = QStringLiteral("T-901");
            teacher.firstName = QStringLiteral("Lata");
            teacher.lastName = QStringLiteral("Menon");
            teacher.gender = QStringLiteral("Female");
            teacher.email = QStringLiteral("lata.menon@greenvalley.test");
            teacher.mobile = QStringLiteral("9876500002");
            teacher.qualification = QStringLiteral("B.Ed.");
            teacher.dateOfBirth = localDateTime(QDate(1988, 2, 14), 0);
            teacher.joiningDate = localDateTime(QDate(2020, 6, 1), 0);
            co_return createdId(co_await editTeachersOn(d)->createTeacher(teacher));
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<Teacher>> { co_return co_await editTeachersOn(d)->getTeacherById(id); },
        .write = [](Desktop &d, Teacher opened, Teacher edited) -> QCoro::Task<Result<Teacher>> {
            co_return co_await editTeachersOn(d)->updateTeacherFrom(opened, edited);
        },
    });
}

// ---- Student custom values (import columns), each key a field of its own ------------------------------------

// The student's form with its custom values as they were when it was filled.
struct EditCustomForm
{
    // Key of the custom values in the desk's store, and the same id as the student's. It is kept
    // beside the student because the custom values are looked up by id, separately from the record
    // itself.
    QString id;
    students::Student student;
    Json custom = Json::object();
};

// Copies the desk's stored custom values into a JSON object. Being a copy, it stays as it was at
// opening when the store changes later, which is what lets it serve as the base of a save.
Json editCustomOf(const QString &id)
{
    Json custom = Json::object();
    for (const auto &[key, value] : desktop::EntityExtrasStore::instance().all(id)) {
        custom[key.toStdString()] = value;
    }
    return custom;
}

// The custom value `key`, a field named "customFields.<key>" as the back end's document holds it: typed into the
// form's values, shown as the desk's store holds it beside the record.
FormField<EditCustomForm> editCustomField(const QString &key, TypedValues typed)
{
    // The "customFields." prefix makes editOnBackEnd look inside a map: "customFields.House" is
    // read as member "House" of "customFields". Only the first dot separates the two, so a key may
    // contain further dots.
    return {QStringLiteral("customFields.") + key, std::move(typed),
            [key](const EditCustomForm &form) {
                // Reads the store and not form.custom, so a value typed but not yet saved is not
                // shown here. The setter below works the other way round and changes only the
                // form.
                return std::optional<QString>(desktop::EntityExtrasStore::instance().get(form.id, key));
            },
            [key](EditCustomForm &form, const QString &value) { form.custom[key.toStdString()] = value.toStdString(); }};
}

EditableKind editStudentCustomKind()
{
    // Both fields live in one map of the student's document, so this kind checks that two members
    // of the same map can be edited on different desks without one save replacing the other's
    // member. The record is saved and queued as an ordinary student.
    return formKind<EditCustomForm>({
        .name = QStringLiteral("student custom value"),
        .queuedAs = QStringLiteral("student"),
        .first = editCustomField(QStringLiteral("Blood Group"), numbered(QStringLiteral("Group %1"))),
        .second = editCustomField(QStringLiteral("House"), numbered(QStringLiteral("House %1"))),
        .collection = QStringLiteral("students"),
        .countedBy = {"admissionNumber", "ADM-902"},
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            // The id is chosen here so that the custom values can be put in the store under it
            // before the student is created. The two starting values, "O+" and "Red", match
            // neither "Group n" nor "House n".
            const QString id = QStringLiteral("seam_student_custom");
            students::StudentExtrasStore::put(id, {{QStringLiteral("Blood Group"), Json("O+")}, {QStringLiteral("House"), Json("Red")}});
            co_return co_await createTableStudent(d, {id, QStringLiteral("ADM-902"), QStringLiteral("Tara"), QStringLiteral("Iyer"),
                                                      QStringLiteral("Female"), QDate(2012, 9, 9), QStringLiteral("Ramesh Iyer"),
                                                      QStringLiteral("9876500007"), QStringLiteral("6 Lake View")});
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<EditCustomForm>> {
            const auto student = co_await studentsOf(d)->getStudentById(id);
            if (!student) {
                co_return fail(student.error());
            }
            // The custom values are copied only after the student has been read, so the form pairs
            // the record with the store as it stands at that point. A failed read returns before
            // any form is built.
            co_return EditCustomForm {id, *student, editCustomOf(id)};
        },
        // As the student form saves: its custom values put beside the record, then the record saved from the copy
        // it opened, with the custom values it opened with.
        .write = [](Desktop &d, EditCustomForm opened, EditCustomForm edited) -> QCoro::Task<Result<EditCustomForm>> {
            // Carries the whole custom object and not just the typed key: after typing House 2,
            // the values are the opened Blood Group and "House 2". The unchanged one is recognised
            // as such only through opened.custom, passed to the save below.
            desktop::EntityExtrasStore::Values values;
            for (const auto &[key, value] : edited.custom.items()) {
                values.emplace_back(QString::fromStdString(key), value);
            }
            students::StudentExtrasStore::put(opened.id, std::move(values));
            // The opened student is given both as the base and as the edited record, so no
            // ordinary student field counts as changed and only the custom values can differ.
            // opened.custom must be the snapshot from opening, since the store already holds the
            // new values by now.
            const auto stored = co_await studentsOf(d)->updateStudentFromForm(opened.student, opened.custom, opened.student);
            if (!stored) {
                co_return fail(stored.error());
            }
            // Reads the custom values from the store again after the save, so the form goes on
            // from what the desk now holds rather than from what was typed.
            co_return EditCustomForm {opened.id, *stored, editCustomOf(opened.id)};
        },
    });
}

// ---- Parents, staff (written to the back end directly) ---------------------------------------------------

EditableKind editParentKind()
{
    using parents::Parent;
    // With offline set to false, the offline steps pass this kind over and its desk values are
    // read while connected. Its expected outcome is therefore the online one, values 3 and 4, with
    // no logged conflict.
    return formKind<Parent>({
        .name = QStringLiteral("parent"),
        .queuedAs = QStringLiteral("parent"),
        .offline = false,
        .first = textField(QStringLiteral("primaryContactNumber"), &Parent::primaryContactNumber,
                           phoneNumbers(QStringLiteral("92000000"))),
        .second = textField(QStringLiteral("address"), &Parent::address, numbered(QStringLiteral("%1 Family Lane"))),
        .collection = QStringLiteral("parents"),
        .countedBy = {"parentId", "PAR90101"},
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            Parent parent;
            parent.parentId = QStringLiteral("PAR90101");
            parent.fatherName = QStringLiteral("Mohan Verma");
            parent.motherName = QStringLiteral("Sita Verma");
            parent.primaryContactNumber = QStringLiteral("9876500003");
            parent.address = QStringLiteral("4 Mill Lane");
            parent.city = QStringLiteral("Pune");
            co_return createdId(co_await parents::ParentRepositoryImpl(d.cloud, school()).createParent(parent));
        },
        // The repository lives as long as its read: a coroutine of a temporary would outlive it.
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<Parent>> {
            parents::ParentRepositoryImpl repository(d.cloud, school());
            co_return co_await repository.getParentById(id);
        },
        .write = [](Desktop &d, Parent opened, Parent edited) -> QCoro::Task<Result<Parent>> {
            co_return co_await parents::ParentRepositoryImpl(d.cloud, school()).updateParentFrom(opened, edited);
        },
    });
}

EditableKind editStaffKind()
{
    using staff::Staff;
    // Only mobile and address are edited; the other properties given at creation stay as they are
    // through the whole script. As with parents, the kind takes no part in the offline steps.
    return formKind<Staff>({
        .name = QStringLiteral("staff"),
        .queuedAs = QStringLiteral("staff"),
        .offline = false,
        .first = textField(QStringLiteral("mobile"), &Staff::mobile, phoneNumbers(QStringLiteral("93000000"))),
        .second = textField(QStringLiteral("address"), &Staff::address, numbered(QStringLiteral("%1 Staff Quarters"))),
        .collection = QStringLiteral("staff"),
        .countedBy = {"employeeId", "S-901"},
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            Staff member;
            member.employeeId = QStringLiteral("S-901");
            member.firstName = QStringLiteral("Ravi");
            member.lastName = QStringLiteral("Kulkarni");
            member.gender = QStringLiteral("Male");
            member.email = QStringLiteral("ravi.kulkarni@greenvalley.test");
            member.mobile = QStringLiteral("9876500004");
            member.address = QStringLiteral("2 Gate Road");
            member.role = QStringLiteral("Office Staff");
            member.joiningDate = localDateTime(QDate(2021, 7, 1), 0);
            co_return createdId(co_await staff::StaffRepositoryImpl(d.cloud, school()).createStaff(member));
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<Staff>> {
            staff::StaffRepositoryImpl repository(d.cloud, school());
            co_return co_await repository.getStaffById(id);
        },
        .write = [](Desktop &d, Staff opened, Staff edited) -> QCoro::Task<Result<Staff>> {
            co_return co_await staff::StaffRepositoryImpl(d.cloud, school()).updateStaffFrom(opened, edited);
        },
    });
}

// ---- User Management (the account's profile, written to the back end directly) ------------------------------

users::UserAdministrator editUserAdministratorOn(Desktop &d)
{
    // The administrator acts under the desk's own uid and the fixture's school, so the two desks
    // edit the same profile as the users signed in on them.
    users::UserAdministrator administrator;
    administrator.uid = d.uid;
    administrator.role = QStringLiteral("schooladmin");
    administrator.schoolId = school();
    return administrator;
}

EditableKind editUserKind()
{
    using users::ManagedUser;
    return formKind<ManagedUser>({
        .name = QStringLiteral("user"),
        .queuedAs = QStringLiteral("users"),
        .offline = false,
        .first = textField(QStringLiteral("firstName"), &ManagedUser::firstName, numbered(QStringLiteral("Asha %1"))),
        .second = textField(QStringLiteral("lastName"), &ManagedUser::lastName, numbered(QStringLiteral("Rao %1"))),
        .collection = QStringLiteral("users"),
        .countedBy = {"email", "seam.user@greenvalley.test"},
        // The profile as User Management keeps it; the form's save never touches the sign-in account unless its
        // Active box changed.
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            const QString id = QStringLiteral("seam-user-1");
            // The profile is written straight into the document store, not through the repository
            // used for reading and saving. The keys therefore have to be spelled as the repository
            // expects them, and schoolId is needed for the record to be counted for this school.
            Json profile {{"email", "seam.user@greenvalley.test"}, {"firstName", "Asha"}, {"lastName", "Rao"},
                          {"role", "teacher"}, {"schoolId", school().toStdString()}, {"approved", true},
                          {"approvalStatus", "approved"}, {"isActive", true}, {"isDeleted", false}};
            // The document id is fixed, so both the path and the returned id are known without
            // asking the back end. A failed write is turned into a ServerFailure with the store's
            // message, which step 0 then reports under this kind's name.
            const auto written = co_await d.cloud->set(QStringLiteral("users/") + id, std::move(profile));
            if (!written) {
                co_return fail(ServerFailure(written.error().message));
            }
            co_return id;
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<ManagedUser>> {
            users::UserRepositoryImpl repository(d.cloud, nullptr, editUserAdministratorOn(d));
            co_return co_await repository.getUserById(id);
        },
        .write = [](Desktop &d, ManagedUser opened, ManagedUser edited) -> QCoro::Task<Result<ManagedUser>> {
            users::UserRepositoryImpl repository(d.cloud, nullptr, editUserAdministratorOn(d));
            co_return co_await repository.updateUserFrom(opened, edited);
        },
    });
}

// ---- HR employees ------------------------------------------------------------------------------------------

// The school administrator signed in on this desk, as the HR and payroll repositories ask for them.
std::function<std::optional<hr::HrActorContext>()> editHrActorOn(Desktop &d)
{
    // Built as a full AppUser so that the permissions come from the application's own rules for a
    // school administrator instead of a list kept here. The role appears twice, as the enum for
    // those rules and as text for the HR context.
    auth::AppUser admin;
    admin.uid = d.uid;
    admin.role = auth::UserRole::schoolAdmin;
    admin.schoolId = school();
    admin.approved = true;
    hr::HrActorContext actor {admin.uid, QStringLiteral("schoolAdmin"), school(), admin.permissions()};
    // Captures the finished context by value, so the function can outlive this call and does not
    // refer to the desk. It always returns an actor, hence the repositories see a signed-in
    // administrator at each call.
    return [actor] { return std::optional<hr::HrActorContext>(actor); };
}

std::shared_ptr<hr::HrRepositoryImpl> editHrOn(Desktop &d)
{
    // Two collaborators are set: the shared document store and the acting administrator. Payroll
    // takes a repository built here as its own HR collaborator, so both work on the same
    // documents.
    hr::HrRepositoryCollaborators c;
    c.documents = d.cloud;
    c.actor = editHrActorOn(d);
    return std::make_shared<hr::HrRepositoryImpl>(std::move(c));
}

EditableKind editEmployeeKind()
{
    using hr::HrEmployee;
    return formKind<HrEmployee>({
        .name = QStringLiteral("HR employee"),
        .queuedAs = QStringLiteral("hr_employees"),
        .offline = false,
        .first = textField(QStringLiteral("designation"), &HrEmployee::designation, numbered(QStringLiteral("Accountant grade %1"))),
        .second = textField(QStringLiteral("phone"), &HrEmployee::phone, phoneNumbers(QStringLiteral("94000000"))),
        .collection = QStringLiteral("hr_employees"),
        .countedBy = {"employeeCode", "E-901"},
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            // No id is set; saveEmployee returns the one to use. The code E-901 identifies this
            // record in hr_employees, where the salary structure kind adds a second employee,
            // E-902.
            HrEmployee employee;
            employee.schoolId = school();
            employee.employeeCode = QStringLiteral("E-901");
            employee.firstName = QStringLiteral("Neha");
            employee.lastName = QStringLiteral("Joshi");
            employee.email = QStringLiteral("neha.joshi@greenvalley.test");
            employee.phone = QStringLiteral("9876500005");
            employee.department = QStringLiteral("Accounts");
            employee.designation = QStringLiteral("Accountant");
            employee.joiningDate = localDateTime(QDate(2022, 4, 1), 0);
            employee.status = hr::EmployeeStatus::probation;
            co_return co_await editHrOn(d)->saveEmployee(employee);
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<HrEmployee>> {
            const auto employee = co_await editHrOn(d)->getEmployee(id);
            if (!employee) {
                // An empty answer is reported as the HR module's own not-found message, so the
                // form fails to open instead of going on with a blank employee.
                co_return fail(GenericFailure(hr::kHrEmployeeNotFound));
            }
            co_return *employee;
        },
        .write = [](Desktop &d, HrEmployee opened, HrEmployee edited) -> QCoro::Task<Result<HrEmployee>> {
            co_return co_await editHrOn(d)->saveEmployeeFrom(std::move(opened), std::move(edited));
        },
    });
}

// ---- Salary structures -----------------------------------------------------------------------------------

std::shared_ptr<hr::PayrollRepositoryImpl> editPayrollOn(Desktop &d)
{
    // Payroll needs the HR repository as well as the documents, because a salary structure belongs
    // to an employee. Both get an actor from editHrActorOn, so the same administrator is seen on
    // either side.
    hr::PayrollRepositoryCollaborators c;
    c.documents = d.cloud;
    c.hr = editHrOn(d);
    c.actor = editHrActorOn(d);
    return std::make_shared<hr::PayrollRepositoryImpl>(std::move(c));
}

QCoro::Task<Result<hr::SalaryStructure>> editSalaryStructureOn(Desktop &d, QString id)
{
    // Reads the school's list and picks the entry whose documentId() equals the id, failing with
    // the given message when none does. The id must be the one saveSalaryStructure returned, not
    // the employee's.
    co_return listedWithId<hr::SalaryStructure>(co_await editPayrollOn(d)->salaryStructures(school()), id,
                                                 [](const hr::SalaryStructure &s) { return s.documentId(); },
                                                 QStringLiteral("Salary structure not found"));
}

EditableKind editSalaryStructureKind()
{
    using hr::SalaryStructure;
    // Basic and HRA start at 30000 and 10000 and move in steps of 100: step 2 types a basic of
    // 30100, and the script ends with 30300 and an HRA of 10400. The spacing keeps the two ranges
    // apart, so one field's amount cannot be mistaken for the other's.
    return formKind<SalaryStructure>({
        .name = QStringLiteral("salary structure"),
        .queuedAs = QStringLiteral("hr_salary_structures"),
        .offline = false,
        .first = rupeesField(QStringLiteral("basic"), &SalaryStructure::basic, rupeesFrom(30000, 100)),
        .second = rupeesField(QStringLiteral("hra"), &SalaryStructure::hra, rupeesFrom(10000, 100)),
        // The school has no other salary structure.
        .collection = QStringLiteral("hr_salary_structures"),
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            // Creates an employee of its own, since a structure needs an employeeId, and does not
            // rely on the HR employee kind having run first. If this save fails, its error is
            // returned and no structure is written.
            hr::HrEmployee employee;
            employee.schoolId = school();
            employee.employeeCode = QStringLiteral("E-902");
            employee.firstName = QStringLiteral("Arjun");
            employee.lastName = QStringLiteral("Nair");
            employee.email = QStringLiteral("arjun.nair@greenvalley.test");
            employee.phone = QStringLiteral("9876500006");
            employee.department = QStringLiteral("Accounts");
            employee.designation = QStringLiteral("Clerk");
            employee.joiningDate = localDateTime(QDate(2023, 4, 1), 0);
            const auto created = co_await editHrOn(d)->saveEmployee(employee);
            if (!created) {
                co_return fail(created.error());
            }
            SalaryStructure structure;
            structure.schoolId = school();
            structure.employeeId = *created;
            structure.basic = Money::fromRupees(30000);
            structure.hra = Money::fromRupees(10000);
            // DA is set but never typed into, so it is the part of the record that none of the
            // edits should have a reason to touch.
            structure.da = Money::fromRupees(4000);
            co_return co_await editPayrollOn(d)->saveSalaryStructure(structure);
        },
        .read = editSalaryStructureOn,
        .write = [](Desktop &d, SalaryStructure opened, SalaryStructure edited) -> QCoro::Task<Result<SalaryStructure>> {
            const auto saved = co_await editPayrollOn(d)->saveSalaryStructureFrom(opened, edited);
            if (!saved) {
                co_return fail(saved.error());
            }
            // The save yields only an id, so the structure is listed again to give the form the
            // record as stored. That fresh copy is what a second save from the same form can start
            // from.
            co_return co_await editSalaryStructureOn(d, *saved);
        },
    });
}

// ---- Fee structures (local first) ---------------------------------------------------------------------------

const QString kEditFeeYear = QStringLiteral("2025-2026");

QString editFeeClass()
{
    return QStringLiteral("cls_") + school() + QStringLiteral("_9");
}

QCoro::Task<Result<fees::FeeStructure>> editFeeStructureOn(Desktop &d, QString id)
{
    // Fee structures are fetched as a list for one school and year, and the wanted one is picked
    // by its record id. An id that is not in the list gives the "not found" failure.
    co_return listedWithId<fees::FeeStructure>(co_await feesOf(d)->getFeeStructures(school(), kEditFeeYear), id, recordId,
                                               QStringLiteral("Fee structure not found"));
}

EditableKind editFeeStructureKind()
{
    using fees::FeeStructure;
    return formKind<FeeStructure>({
        .name = QStringLiteral("fee structure"),
        .queuedAs = QStringLiteral("fee_structure"),
        .first = rupeesField(QStringLiteral("tuitionFee"), &FeeStructure::tuitionFee, rupeesFrom(24000, 10)),
        .second = rupeesField(QStringLiteral("libraryFee"), &FeeStructure::libraryFee, rupeesFrom(1200, 10)),
        .collection = QStringLiteral("fee_structures"),
        .countedBy = {"classId", editFeeClass().toStdString()},
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            FeeStructure structure;
            structure.schoolId = school();
            structure.academicYear = kEditFeeYear;
            structure.classId = editFeeClass();
            // The id is composed of school, year and class, as in
            // "<school>_2025-2026_cls_<school>_9". It is the same on both desks, and is returned
            // after the save without reading the stored record.
            structure.id = school() + QLatin1Char('_') + kEditFeeYear + QLatin1Char('_') + structure.classId;
            structure.tuitionFee = Money::fromRupees(24000);
            structure.libraryFee = Money::fromRupees(1200);
            structure.admissionFee = Money::fromRupees(5000);
            const auto created = co_await feesOf(d)->saveFeeStructure(structure);
            if (!created) {
                co_return fail(created.error());
            }
            co_return structure.id;
        },
        .read = editFeeStructureOn,
        .write = [](Desktop &d, FeeStructure opened, FeeStructure edited) -> QCoro::Task<Result<FeeStructure>> {
            const auto saved = co_await feesOf(d)->saveFeeStructureFrom(opened, edited);
            if (!saved) {
                co_return fail(saved.error());
            }
            // The list is read again after a save, as the screen's is.
            co_return co_await editFeeStructureOn(d, edited.id);
        },
    });
}

// ---- The steps -----------------------------------------------------------------------------------------------

QString editIdOf(const Json &ids, const EditableKind &kind)
{
    // ids maps a kind's name to its record's id, so names must be unique across the kinds. The key
    // "steps" is taken by the nested map of step kinds and cannot be used as the name of an
    // editable kind.
    return editFieldText(ids, kind.name);
}

// The fields as `value` gives them: {first: value(first, n)} and/or {second: value(second, m)}.
Json editTyped(const EditableKind &kind, int first, int second = 0)
{
    // Zero means "leave this field out", so only the fields a step really types reach the save.
    // For students, (1) gives just mobile "9000000001", while (8, 7) gives mobile "9000000008" and
    // address "7 Seam Road".
    Json fields = Json::object();
    if (first > 0) {
        fields[kind.firstField.toStdString()] = kind.value(kind.firstField, first).toStdString();
    }
    if (second > 0) {
        fields[kind.secondField.toStdString()] = kind.value(kind.secondField, second).toStdString();
    }
    return fields;
}

QString editOpened(Desktop &d, const EditableKind &kind, const QString &id)
{
    // Empty text means success, here and in the other helpers of the steps. The desk is left to
    // settle before the result is looked at, so work started by a failed opening does not run on
    // into the next kind.
    const QString failed = awaitTask(kind.open(d, id));
    settle();
    return failed.isEmpty() ? QString() : QStringLiteral("opening the form: ") + failed;
}

QString editSaved(Desktop &d, const EditableKind &kind, const QString &id, Json fields)
{
    // Returns the refusal as it came, without a prefix, because step 5 expects one and searches it
    // for the other desk's value. Where a save should succeed, editExpectSaved turns the text into
    // a failure.
    const QString refused = awaitTask(kind.save(d, id, std::move(fields)));
    settle();
    return refused;
}

// Runs `each` over every kind (those edited offline only, with `offlineOnly`); the failures, by kind.
QString editOverKinds(bool offlineOnly, const std::function<QString(const EditableKind &)> &each)
{
    // Goes on after a failure, so one run reports each kind that went wrong, as in "teacher: ...;
    // staff: ...". An empty result means that none did.
    QStringList failures;
    for (const EditableKind &kind : editableKinds()) {
        if (offlineOnly && !kind.offline) {
            continue;
        }
        const QString failed = each(kind);
        if (!failed.isEmpty()) {
            failures << kind.name + QStringLiteral(": ") + failed;
        }
    }
    return failures.join(QStringLiteral("; "));
}

// Runs `each` over every step kind; the failures, by kind.
QString stepOverKinds(const std::function<QString(const StepKind &)> &each)
{
    QStringList failures;
    for (const StepKind &kind : stepKinds()) {
        const QString failed = each(kind);
        if (!failed.isEmpty()) {
            failures << kind.name + QStringLiteral(": ") + failed;
        }
    }
    return failures.join(QStringLiteral("; "));
}

QString stepIdOf(const Json &ids, const StepKind &kind)
{
    // Step kinds keep their ids under "steps", apart from the editable kinds, so both tables may
    // use the same name without overwriting each other's id.
    return editFieldText(ids.value("steps", Json::object()), kind.name);
}

// Runs one part of a step kind on this desk and lets the desk settle.
QString stepRun(QCoro::Task<QString> part)
{
    const QString failed = awaitTask(std::move(part));
    settle();
    return failed;
}

// The field as the back end holds the record (the member of a map for "customFields.House"); empty when it holds no
// such record.
QString editOnBackEnd(Desktop &desktop, const EditableKind &kind, const QString &id, const QString &field)
{
    // A kind may supply its own way of reading the back end, for values that are not a plain
    // member of its document. When it gives no value for this field, the document is read as for
    // the other kinds.
    if (kind.onBackEnd) {
        if (const auto value = awaitTask(kind.onBackEnd(desktop, id, field))) {
            return *value;
        }
    }
    const auto held = awaitTask(desktop.cloud->get(kind.documentPath(id)));
    if (!held || !held->exists) {
        return {};
    }
    // For "customFields.House" the part before the first dot names the map and the rest names its
    // member. A plain field such as "mobile" has no dot and is read directly. An absent map or
    // member ends as null and so as empty text.
    const QString map = field.section(QLatin1Char('.'), 0, 0);
    const Json value = field.contains(QLatin1Char('.'))
        ? held->data.value(map.toStdString(), Json::object()).value(field.section(QLatin1Char('.'), 1).toStdString(), Json())
        : held->data.value(field.toStdString(), Json());
    return editTextOf(value);
}

QString editExpectSaved(const QString &refused, const char *what)
{
    return refused.isEmpty() ? QString() : QLatin1String(what) + QStringLiteral(" was refused: ") + refused;
}

} // namespace

std::vector<EditableKind> peopleAndMoneyKinds()
{
    // This is also the order in which the records are created and edited. None of the entries uses
    // a record made by another: the salary structure, for one, creates its own employee.
    return {editStudentKind(),        editStudentCustomKind(), editTeacherKind(),       editParentKind(), editStaffKind(),
            editUserKind(),           editEmployeeKind(),      editSalaryStructureKind(), editFeeStructureKind()};
}

std::vector<EditableKind> editableKinds()
{
    // Joins the four tables into the one list that the steps and the final checks walk. The list
    // is built anew on each call, so nothing may be stored in a kind between steps; ids are
    // carried in the JSON instead.
    std::vector<EditableKind> all = peopleAndMoneyKinds();
    for (EditableKind &kind : operationsKinds()) {
        all.push_back(std::move(kind));
    }
    for (EditableKind &kind : writerKinds()) {
        all.push_back(std::move(kind));
    }
    for (EditableKind &kind : lifecycleKinds()) {
        all.push_back(std::move(kind));
    }
    return all;
}

int fieldEditStepCount()
{
    // Steps run from 0 to 8. This number has to change together with the switch below: if it is
    // too high, fieldEditStep answers "no step 9"; if it is too low, the last exchange between the
    // desks does not run.
    return 9;
}

// Runs one step on the given desk and returns the failures, or an empty string. Even steps belong
// to desk A and odd ones to desk B; the function does not check this, so the caller must pass the
// right desk. Each n is typed only once per field, so a value found at the end tells which step
// wrote it.
QString fieldEditStep(Desktop &desktop, int step, Json &ids)
{
    switch (step) {
    case 0: {
        // Desk A creates every kind's record.
        desktop.setOnline(true);
        QStringList failures;
        for (const EditableKind &kind : editableKinds()) {
            QString failed;
            const QString id = awaitTask(kind.create(desktop, failed));
            settle();
            if (id.isEmpty()) {
                // A kind that could not be created gets no id, but the others are still tried. The
                // later steps do not stop for it: they find an empty id and report the kind again.
                failures << kind.name + QStringLiteral(": creating the record: ") + failed;
                continue;
            }
            ids[kind.name.toStdString()] = id.toStdString();
        }
        for (const StepKind &kind : stepKinds()) {
            QString failed;
            const QString id = awaitTask(kind.create(desktop, failed));
            settle();
            if (id.isEmpty()) {
                failures << kind.name + QStringLiteral(": creating the record: ") + failed;
                continue;
            }
            ids["steps"][kind.name.toStdString()] = id.toStdString();
        }
        if (const QString failed = settleMarks(desktop); !failed.isEmpty()) {
            failures << failed;
        }
        return failures.join(QStringLiteral("; "));
    }
    case 1:
        // Desk B holds the records and opens each form.
        download(desktop);
    {
        // Both sweeps run even when the first one fails, so the report covers editable and step
        // kinds together. The copies opened here matter later: step 3 saves from them without
        // opening the forms again.
        QStringList failures {editOverKinds(false, [&](const EditableKind &kind) { return editOpened(desktop, kind, editIdOf(ids, kind)); }),
                              stepOverKinds([&](const StepKind &kind) { return stepRun(kind.open(desktop, stepIdOf(ids, kind))); })};
        // A sweep without failures adds an empty string. These have to go before the join, or the
        // separator alone would make a clean step look failed.
        failures.removeAll(QString());
        return failures.join(QStringLiteral("; "));
    }
    case 2:
        // Desk A changes the first field, and each step kind's record.
        if (const QString failed = stepOverKinds([&](const StepKind &kind) { return stepRun(kind.elsewhere(desktop, stepIdOf(ids, kind))); });
            !failed.isEmpty()) {
            // A failure among the step kinds ends the step before any field is edited, unlike in
            // step 1. The same holds for step 3.
            return failed;
        }
        return editOverKinds(false, [&](const EditableKind &kind) {
            // The form is opened afresh so that the edit starts from the current record. Desk B's
            // copy from step 1 now falls behind: for the student it still has mobile 9876500001
            // while the back end gets 9000000001.
            const QString id = editIdOf(ids, kind);
            if (const QString failed = editOpened(desktop, kind, id); !failed.isEmpty()) {
                return failed;
            }
            return editExpectSaved(editSaved(desktop, kind, id, editTyped(kind, 1)), "the first field");
        });
    case 3:
        // Desk B, from the form it opened before, changes the second: both are kept (the first as the back end held
        // it before this save). It takes each step from the copy it opened.
        if (const QString failed = stepOverKinds([&](const StepKind &kind) { return stepRun(kind.step(desktop, stepIdOf(ids, kind))); });
            !failed.isEmpty()) {
            return failed;
        }
        return editOverKinds(false, [&](const EditableKind &kind) {
            const QString id = editIdOf(ids, kind);
            // Read just before the save, to be compared just after. Desk B's form still holds the
            // old first field, so a save that wrote the whole record would put it back: for the
            // student, 9000000001 would turn into 9876500001 again. Only the second field is
            // typed, so any change in the first comes from the save.
            const QString theirs = editOnBackEnd(desktop, kind, id, kind.firstField);
            if (const QString refused = editExpectSaved(editSaved(desktop, kind, id, editTyped(kind, 0, 2)),
                                                        "another field than the other desk's");
                !refused.isEmpty()) {
                return refused;
            }
            const QString after = editOnBackEnd(desktop, kind, id, kind.firstField);
            return after == theirs ? QString()
                                   : QStringLiteral("the other desk's %1 %2 was put back to %3").arg(kind.firstField, theirs, after);
        });
    case 4:
        // Desk A changes the first field again, then the same form saves the second.
        return editOverKinds(false, [&](const EditableKind &kind) {
            const QString id = editIdOf(ids, kind);
            if (const QString failed = editOpened(desktop, kind, id); !failed.isEmpty()) {
                return failed;
            }
            if (const QString refused = editExpectSaved(editSaved(desktop, kind, id, editTyped(kind, 3)), "the first field");
                !refused.isEmpty()) {
                return refused;
            }
            // The form is not opened again between the two saves, which checks that it carries on
            // from the result of its own first save. If it still held the copy from before value
            // 3, its own change could look like someone else's.
            return editExpectSaved(editSaved(desktop, kind, id, editTyped(kind, 0, 4)), "the form's second save");
        });
    case 5: {
        // Desk B, its form still as it saved it, changes the first field: refused with desk A's value. Then,
        // offline, it changes both fields of the kinds edited offline.
        QStringList failures;
        failures << editOverKinds(false, [&](const EditableKind &kind) {
            // Desk B's form was last saved in step 3 and knows nothing of value 3, which desk A
            // wrote in step 4. Typing 5 into the same field must therefore be refused, so here an
            // empty result is the failure.
            const QString refused = editSaved(desktop, kind, editIdOf(ids, kind), editTyped(kind, 5));
            const QString theirs = kind.value(kind.firstField, 3);
            if (refused.isEmpty()) {
                return QStringLiteral("the same field changed on both desks was saved");
            }
            // The message must contain the value exactly as the table makes it, such as
            // "9000000003" or "30300". An amount written with separators, like "30,300", would not
            // match.
            return refused.contains(theirs) ? QString()
                                            : QStringLiteral("the refusal does not name the other desk's value %1: %2")
                                                  .arg(theirs, refused);
        });
        // Done while the desk is still connected, so that it can catch up with desk A's values
        // before the forms are opened again offline.
        failures << settleMarks(desktop);
        desktop.setOnline(false);
        failures << editOverKinds(true, [&](const EditableKind &kind) {
            const QString id = editIdOf(ids, kind);
            if (const QString failed = editOpened(desktop, kind, id); !failed.isEmpty()) {
                return failed;
            }
            // Types 6 and 7 in one save. The first is meant to clash with the 8 that desk A types
            // in step 6, while the second has no rival, so one queued change covers both outcomes.
            return editExpectSaved(editSaved(desktop, kind, id, editTyped(kind, 6, 7)), "the offline edit");
        });
        // The desk stays offline (its change queued) until its next step.
        failures.removeAll(QString());
        return failures.join(QStringLiteral("; "));
    }
    case 6:
        // Desk A changes the first field of the kinds desk B changed offline.
        desktop.setOnline(true);
        // Only the kinds edited offline take part; the others keep the 3 and 4 from step 4. Desk
        // B's 6 and 7 are still waiting on that desk, so this save of 8 meets no conflict here.
        // The clash appears when desk B uploads.
        return editOverKinds(true, [&](const EditableKind &kind) {
            const QString id = editIdOf(ids, kind);
            if (const QString failed = editOpened(desktop, kind, id); !failed.isEmpty()) {
                return failed;
            }
            return editExpectSaved(editSaved(desktop, kind, id, editTyped(kind, 8)), "the first field");
        });
    // The order of these two decides what desk A sees: desk B has to upload its queued change
    // first, or desk A would download a record without value 7. Both run the same call, which
    // returns its own failure text.
    case 7:
    case 8:
        // Desk B comes online and uploads; desk A downloads.
        return settleMarks(desktop);
    default:
        return QStringLiteral("no step %1").arg(step);
    }
}

// Collects for each kind what the desk shows, what the back end holds, how many records there are
// and which conflicts were logged. It switches the connection for each kind and leaves the desk
// online.
Json fieldEditsAsShown(Desktop &desktop, const Json &ids)
{
    Json shown = Json::object();
    // Taken once before the loop, so the reads below cannot add to the entries being examined.
    std::vector<sync::SyncLogEntry> log = awaitTask(desktop.bootstrap->observability()->log().entries());
    for (const EditableKind &kind : editableKinds()) {
        const QString id = editIdOf(ids, kind);
        Json seen = Json::object();
        // Kinds that can be edited offline are read with the connection off, so the value has to
        // come from the desk itself and cannot be filled in from the back end. The others are
        // written to the back end directly and are read online.
        desktop.setOnline(!kind.offline);
        Json desk = Json::object();
        for (const QString &field : {kind.firstField, kind.secondField}) {
            if (const auto value = awaitTask(kind.onDesk(desktop, id, field))) {
                // A field the desk gives no value for is left out, not stored as empty text, so
                // the comparison shows it as absent.
                desk[field.toStdString()] = value->toStdString();
            }
        }
        seen["desk"] = std::move(desk);
        // The connection must be back before the back end is read and the records are counted.
        desktop.setOnline(true);
        Json backEnd = Json::object();
        // When the record cannot be read or does not exist, "back end" stays an empty object. This
        // looks different from a record whose two fields are empty.
        if (const auto held = awaitTask(desktop.cloud->get(kind.documentPath(id))); held && held->exists) {
            for (const QString &field : {kind.firstField, kind.secondField}) {
                backEnd[field.toStdString()] = editOnBackEnd(desktop, kind, id, field).toStdString();
            }
        }
        seen["back end"] = std::move(backEnd);
        seen["records"] = awaitTask(kind.countOnBackEnd(desktop));
        Json conflicts = Json::array();
        for (const sync::SyncLogEntry &entry : log) {
            // Entries for other events or other records are skipped. An entry without an entity id
            // is treated as having an empty one, so it does not match a record that has an id.
            if (entry.event != QLatin1String("sync.conflict") || entry.entityId.value_or(QString()) != id) {
                continue;
            }
            for (const Json &conflict : entry.details.value("conflicts", Json::array())) {
                // Both sides are turned into text as on a form, so a conflict over an amount
                // logged as the number 24080 compares equal to the typed "24080".
                conflicts.push_back(Json {{"field", conflict.value("field", Json())},
                                          {"here", editTextOf(conflict.value("here", Json())).toStdString()},
                                          {"elsewhere", editTextOf(conflict.value("elsewhere", Json())).toStdString()}});
            }
        }
        seen["conflicts"] = std::move(conflicts);
        shown[kind.name.toStdString()] = std::move(seen);
        settle();
    }
    desktop.setOnline(true);
    for (const StepKind &kind : stepKinds()) {
        // What a step kind shows is kept as its own JSON, whose shape only that kind knows.
        // expectFieldEdits compares it as a whole with the kind's expected value.
        shown["steps"][kind.name.toStdString()] = awaitTask(kind.shown(desktop, stepIdOf(ids, kind)));
        settle();
    }
    return shown;
}

// Compares both desks with one expected outcome, since after the last step they should agree with
// each other and with the back end. The EXPECT checks do not stop at a mismatch, so a run lists
// each kind and desk that differs.
void expectFieldEdits(const Json &shownOnA, const Json &shownOnB)
{
    for (const StepKind &kind : stepKinds()) {
        for (const Json *shown : {&shownOnA, &shownOnB}) {
            // A kind that is absent from the result reads as null and is compared like any other
            // value, so a step kind that showed nothing does not pass unnoticed unless null is
            // what it expects.
            EXPECT_EQ(shown->value("steps", Json::object()).value(kind.name.toStdString(), Json()), kind.expected)
                << kind.name.toStdString() << ", " << (shown == &shownOnA ? "desk A" : "desk B");
        }
    }
    for (const EditableKind &kind : editableKinds()) {
        const std::string name = kind.name.toStdString();
        // Offline: desk B's second field kept beside desk A's later first; online: desk A's last two saves.
        const Json kept = kind.offline ? editTyped(kind, 8, 7) : editTyped(kind, 3, 4);
        for (const Json *shown : {&shownOnA, &shownOnB}) {
            const Json seen = shown->value(name, Json::object());
            const char *desk = shown == &shownOnA ? "desk A" : "desk B";
            EXPECT_EQ(seen.value("desk", Json()), kept) << name << ", " << desk << ": " << json::dumpText(seen);
            EXPECT_EQ(seen.value("back end", Json()), kept) << name << ", " << desk << ": " << json::dumpText(seen);
            // One record must remain after the saves and the upload, which shows that the queued
            // change updated the existing record and did not add a second one.
            EXPECT_EQ(seen.value("records", Json()), Json(1)) << name << ", " << desk << ": " << json::dumpText(seen);
        }
        // Desk A saved while connected and from freshly opened forms, so nothing of its own was
        // overruled and its log must hold no conflict for these records.
        EXPECT_EQ(shownOnA.value(name, Json::object()).value("conflicts", Json()), Json::array())
            << name << ": " << json::dumpText(shownOnA);
        // The clash is logged on desk B, whose queued value lost: for the student's mobile, "here"
        // is 9000000006 and "elsewhere" 9000000008. Exactly one entry is expected, so the second
        // field must not be listed. Kinds edited online were told by the refusal in step 5 and
        // must have nothing in the log.
        const Json told = kind.offline
            ? Json::array({Json {{"field", kind.firstField.toStdString()},
                                 {"here", kind.value(kind.firstField, 6).toStdString()},
                                 {"elsewhere", kind.value(kind.firstField, 8).toStdString()}}})
            : Json::array();
        EXPECT_EQ(shownOnB.value(name, Json::object()).value("conflicts", Json()), told)
            << name << ": " << json::dumpText(shownOnB);
    }
}

} // namespace veltra::test::seam
