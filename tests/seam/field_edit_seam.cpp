#include "seam/field_edit_seam.h"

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
#include "support/await_task.h"
#include "support/test_env.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

namespace veltra::test::seam {

namespace {

QString editTextOf(const Json &value)
{
    if (value.is_null()) {
        return {};
    }
    if (value.is_number()) {
        return QString::number(value.get<double>());
    }
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(json::dumpText(value));
}

QString editFieldText(const Json &fields, const QString &field)
{
    return editTextOf(fields.value(field.toStdString(), Json()));
}

// A text field of a form, by the name its document gives it; false when the form has no such field here.
template<typename Form> using editFieldSetter = std::function<bool(Form &, const QString &field, const QString &value)>;

// Sets every field of `fields` on `form`; the first field it has not, empty when none.
template<typename Form> QString editSetFields(Form &form, const Json &fields, const editFieldSetter<Form> &set)
{
    for (const auto &[key, value] : fields.items()) {
        const QString field = QString::fromStdString(key);
        if (!set(form, field, editTextOf(value))) {
            return QStringLiteral("no field %1 on the form").arg(field);
        }
    }
    return {};
}

// ---- Students ----------------------------------------------------------------------------------------------

std::shared_ptr<students::HybridStudentRepository> editStudentsOn(Desktop &d)
{
    students::HybridStudentRepository::Collaborators c;
    c.cloud = std::make_shared<students::StudentRepositoryImpl>(d.cloud, school());
    c.localDb = d.bootstrap->localDb();
    c.connectivity = d.bootstrap->connectivity();
    c.queue = d.bootstrap->syncQueue();
    c.cache = d.bootstrap->cache();
    return std::make_shared<students::HybridStudentRepository>(std::move(c));
}

bool editSetStudentField(students::Student &student, const QString &field, const QString &value)
{
    if (field == QLatin1String("mobile")) {
        student.mobile = value;
    } else if (field == QLatin1String("address")) {
        student.address = value;
    } else {
        return false;
    }
    return true;
}

std::optional<QString> editStudentField(const students::Student &student, const QString &field)
{
    if (field == QLatin1String("mobile")) {
        return student.mobile;
    }
    if (field == QLatin1String("address")) {
        return student.address;
    }
    return std::nullopt;
}

EditableKind editStudentKind()
{
    EditableKind kind;
    kind.name = QStringLiteral("student");
    kind.queuedAs = QStringLiteral("student");
    kind.firstField = QStringLiteral("mobile");
    kind.secondField = QStringLiteral("address");
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("mobile") ? QStringLiteral("90000000%1").arg(n, 2, 10, QLatin1Char('0'))
                                                : QStringLiteral("%1 Seam Road").arg(n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        students::Student student;
        student.id = QStringLiteral("seam_student");
        student.schoolId = school();
        student.admissionNumber = QStringLiteral("ADM-901");
        student.firstName = QStringLiteral("Ishaan");
        student.lastName = QStringLiteral("Verma");
        student.gender = QStringLiteral("Male");
        student.dateOfBirth = localDateTime(QDate(2012, 6, 3), 0);
        student.fatherName = QStringLiteral("Mohan Verma");
        student.mobile = QStringLiteral("9876500001");
        student.address = QStringLiteral("4 Mill Lane");
        student.classId = QStringLiteral("cls_") + school() + QStringLiteral("_10");
        student.sectionId = QStringLiteral("A");
        student.admissionDate = localDateTime(QDate(2024, 6, 1), 0);
        const auto created = co_await editStudentsOn(d)->createStudent(student);
        if (!created) {
            failed = created.error().message();
            co_return QString();
        }
        co_return created->id;
    };
    kind.open = [](Desktop &d, QString id) -> QCoro::Task<QString> {
        const auto student = co_await editStudentsOn(d)->getStudentById(id);
        if (!student) {
            co_return student.error().message();
        }
        openFormsOf<students::Student>()[{&d, id}] = *student;
        co_return QString();
    };
    kind.save = [](Desktop &d, QString id, Json fields) -> QCoro::Task<QString> {
        auto &forms = openFormsOf<students::Student>();
        const auto open = forms.find({&d, id});
        if (open == forms.end()) {
            co_return QStringLiteral("no form is open");
        }
        students::Student edited = open->second;
        if (const QString missing = editSetFields<students::Student>(edited, fields, editSetStudentField); !missing.isEmpty()) {
            co_return missing;
        }
        const auto stored = co_await editStudentsOn(d)->updateStudentFrom(open->second, edited);
        if (!stored) {
            co_return stored.error().message();
        }
        open->second = *stored;
        co_return QString();
    };
    kind.onDesk = [](Desktop &d, QString id, QString field) -> QCoro::Task<std::optional<QString>> {
        const auto student = co_await editStudentsOn(d)->getStudentById(id);
        co_return student ? editStudentField(*student, field) : std::nullopt;
    };
    kind.countOnBackEnd = [](Desktop &d) -> QCoro::Task<int> {
        const auto all = co_await d.cloud->runQuery(
            platform::Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), Json(school().toStdString())));
        int n = 0;
        for (const auto &doc : all ? all->docs : decltype(all->docs) {}) {
            n += doc.data.value("admissionNumber", std::string()) == "ADM-901";
        }
        co_return n;
    };
    kind.documentPath = [](const QString &id) { return QStringLiteral("students/") + id; };
    return kind;
}

// ---- Teachers ----------------------------------------------------------------------------------------------

std::shared_ptr<teachers::HybridTeacherRepository> editTeachersOn(Desktop &d)
{
    teachers::HybridTeacherRepository::Collaborators c;
    c.cloud = std::make_shared<teachers::TeacherRepositoryImpl>(d.cloud, school());
    c.localDb = d.bootstrap->localDb();
    c.connectivity = d.bootstrap->connectivity();
    c.queue = d.bootstrap->syncQueue();
    c.cache = d.bootstrap->cache();
    return std::make_shared<teachers::HybridTeacherRepository>(std::move(c));
}

bool editSetTeacherField(teachers::Teacher &teacher, const QString &field, const QString &value)
{
    if (field == QLatin1String("mobile")) {
        teacher.mobile = value;
    } else if (field == QLatin1String("qualification")) {
        teacher.qualification = value;
    } else {
        return false;
    }
    return true;
}

EditableKind editTeacherKind()
{
    EditableKind kind;
    kind.name = QStringLiteral("teacher");
    kind.queuedAs = QStringLiteral("teacher");
    kind.firstField = QStringLiteral("mobile");
    kind.secondField = QStringLiteral("qualification");
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("mobile") ? QStringLiteral("91000000%1").arg(n, 2, 10, QLatin1Char('0'))
                                                : QStringLiteral("M.Sc. %1").arg(n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        teachers::Teacher teacher;
        teacher.employeeId = QStringLiteral("T-901");
        teacher.firstName = QStringLiteral("Lata");
        teacher.lastName = QStringLiteral("Menon");
        teacher.gender = QStringLiteral("Female");
        teacher.email = QStringLiteral("lata.menon@greenvalley.test");
        teacher.mobile = QStringLiteral("9876500002");
        teacher.qualification = QStringLiteral("B.Ed.");
        teacher.dateOfBirth = localDateTime(QDate(1988, 2, 14), 0);
        teacher.joiningDate = localDateTime(QDate(2020, 6, 1), 0);
        const auto created = co_await editTeachersOn(d)->createTeacher(teacher);
        if (!created) {
            failed = created.error().message();
            co_return QString();
        }
        co_return created->id;
    };
    kind.open = [](Desktop &d, QString id) -> QCoro::Task<QString> {
        const auto teacher = co_await editTeachersOn(d)->getTeacherById(id);
        if (!teacher) {
            co_return teacher.error().message();
        }
        openFormsOf<teachers::Teacher>()[{&d, id}] = *teacher;
        co_return QString();
    };
    kind.save = [](Desktop &d, QString id, Json fields) -> QCoro::Task<QString> {
        auto &forms = openFormsOf<teachers::Teacher>();
        const auto open = forms.find({&d, id});
        if (open == forms.end()) {
            co_return QStringLiteral("no form is open");
        }
        teachers::Teacher edited = open->second;
        if (const QString missing = editSetFields<teachers::Teacher>(edited, fields, editSetTeacherField); !missing.isEmpty()) {
            co_return missing;
        }
        const auto stored = co_await editTeachersOn(d)->updateTeacherFrom(open->second, edited);
        if (!stored) {
            co_return stored.error().message();
        }
        open->second = *stored;
        co_return QString();
    };
    kind.onDesk = [](Desktop &d, QString id, QString field) -> QCoro::Task<std::optional<QString>> {
        const auto teacher = co_await editTeachersOn(d)->getTeacherById(id);
        if (!teacher) {
            co_return std::nullopt;
        }
        co_return field == QLatin1String("mobile") ? teacher->mobile : teacher->qualification;
    };
    kind.countOnBackEnd = [](Desktop &d) -> QCoro::Task<int> {
        const auto all = co_await d.cloud->runQuery(
            platform::Query(QStringLiteral("teachers")).whereEqualTo(QStringLiteral("schoolId"), Json(school().toStdString())));
        int n = 0;
        for (const auto &doc : all ? all->docs : decltype(all->docs) {}) {
            n += doc.data.value("employeeId", std::string()) == "T-901";
        }
        co_return n;
    };
    kind.documentPath = [](const QString &id) { return QStringLiteral("teachers/") + id; };
    return kind;
}

// The school's documents of `collection` whose `field` is `value`.
QCoro::Task<int> editCountWhere(Desktop &d, QString collection, std::string field, std::string value)
{
    const auto all = co_await d.cloud->runQuery(
        platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), Json(school().toStdString())));
    int n = 0;
    for (const auto &doc : all ? all->docs : decltype(all->docs) {}) {
        n += doc.data.value(field, Json()) == Json(value);
    }
    co_return n;
}

// A kind whose form holds `Form`, read and saved through `read` and `write` (the saved copy answered), with its
// text fields set by `set` and read by `get`.
template<typename Form> struct EditForms
{
    std::function<QCoro::Task<Result<Form>>(Desktop &, QString id)> read;
    std::function<QCoro::Task<Result<Form>>(Desktop &, Form opened, Form edited)> write;
    std::function<bool(Form &, const QString &field, const QString &value)> set;
    std::function<QString(const Form &, const QString &field)> get;
};

template<typename Form> void editFormsOf(EditableKind &kind, EditForms<Form> forms)
{
    kind.open = [forms](Desktop &d, QString id) -> QCoro::Task<QString> {
        const auto record = co_await forms.read(d, id);
        if (!record) {
            co_return record.error().message();
        }
        openFormsOf<Form>()[{&d, id}] = *record;
        co_return QString();
    };
    kind.save = [forms](Desktop &d, QString id, Json fields) -> QCoro::Task<QString> {
        auto &open = openFormsOf<Form>();
        const auto form = open.find({&d, id});
        if (form == open.end()) {
            co_return QStringLiteral("no form is open");
        }
        Form edited = form->second;
        if (const QString missing = editSetFields<Form>(edited, fields, forms.set); !missing.isEmpty()) {
            co_return missing;
        }
        const Form opened = form->second;
        const auto stored = co_await forms.write(d, opened, edited);
        if (!stored) {
            co_return stored.error().message();
        }
        openFormsOf<Form>()[{&d, id}] = *stored;
        co_return QString();
    };
    kind.onDesk = [forms](Desktop &d, QString id, QString field) -> QCoro::Task<std::optional<QString>> {
        const auto record = co_await forms.read(d, id);
        if (!record) {
            co_return std::nullopt;
        }
        co_return forms.get(*record, field);
    };
}

// ---- Student custom values (import columns), each key a field of its own ------------------------------------

// The student's form with its custom values as they were when it was filled.
struct EditCustomForm
{
    students::Student student;
    Json custom = Json::object();
};

Json editCustomOf(const QString &id)
{
    Json custom = Json::object();
    for (const auto &[key, value] : desktop::EntityExtrasStore::instance().all(id)) {
        custom[key.toStdString()] = value;
    }
    return custom;
}

const QString kEditCustomPrefix = QStringLiteral("customFields.");

EditableKind editStudentCustomKind()
{
    EditableKind kind;
    kind.name = QStringLiteral("student custom value");
    kind.queuedAs = QStringLiteral("student");
    kind.firstField = kEditCustomPrefix + QStringLiteral("Blood Group");
    kind.secondField = kEditCustomPrefix + QStringLiteral("House");
    kind.value = [](const QString &field, int n) {
        return field.endsWith(QLatin1String("House")) ? QStringLiteral("House %1").arg(n) : QStringLiteral("Group %1").arg(n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        students::Student student;
        student.id = QStringLiteral("seam_student_custom");
        student.schoolId = school();
        student.admissionNumber = QStringLiteral("ADM-902");
        student.firstName = QStringLiteral("Tara");
        student.lastName = QStringLiteral("Iyer");
        student.gender = QStringLiteral("Female");
        student.dateOfBirth = localDateTime(QDate(2012, 9, 9), 0);
        student.fatherName = QStringLiteral("Ramesh Iyer");
        student.mobile = QStringLiteral("9876500007");
        student.address = QStringLiteral("6 Lake View");
        student.classId = QStringLiteral("cls_") + school() + QStringLiteral("_10");
        student.sectionId = QStringLiteral("A");
        student.admissionDate = localDateTime(QDate(2024, 6, 1), 0);
        students::StudentExtrasStore::put(student.id, {{QStringLiteral("Blood Group"), Json("O+")}, {QStringLiteral("House"), Json("Red")}});
        const auto created = co_await editStudentsOn(d)->createStudent(student);
        if (!created) {
            failed = created.error().message();
            co_return QString();
        }
        co_return created->id;
    };
    kind.open = [](Desktop &d, QString id) -> QCoro::Task<QString> {
        const auto student = co_await editStudentsOn(d)->getStudentById(id);
        if (!student) {
            co_return student.error().message();
        }
        openFormsOf<EditCustomForm>()[{&d, id}] = EditCustomForm {*student, editCustomOf(id)};
        co_return QString();
    };
    kind.save = [](Desktop &d, QString id, Json fields) -> QCoro::Task<QString> {
        auto &forms = openFormsOf<EditCustomForm>();
        const auto open = forms.find({&d, id});
        if (open == forms.end()) {
            co_return QStringLiteral("no form is open");
        }
        // As the student form saves: its custom values put beside the record, then the record saved from the copy
        // it opened, with the custom values it opened with.
        Json typed = open->second.custom;
        for (const auto &[key, value] : fields.items()) {
            const QString field = QString::fromStdString(key);
            if (!field.startsWith(kEditCustomPrefix)) {
                co_return QStringLiteral("no field %1 on the form").arg(field);
            }
            typed[field.mid(kEditCustomPrefix.size()).toStdString()] = value;
        }
        desktop::EntityExtrasStore::Values values;
        for (const auto &[key, value] : typed.items()) {
            values.emplace_back(QString::fromStdString(key), value);
        }
        students::StudentExtrasStore::put(id, std::move(values));
        const EditCustomForm opened = open->second;
        const auto stored = co_await editStudentsOn(d)->updateStudentFromForm(opened.student, opened.custom, opened.student);
        if (!stored) {
            co_return stored.error().message();
        }
        openFormsOf<EditCustomForm>()[{&d, id}] = EditCustomForm {*stored, editCustomOf(id)};
        co_return QString();
    };
    kind.onDesk = [](Desktop &d, QString id, QString field) -> QCoro::Task<std::optional<QString>> {
        const auto student = co_await editStudentsOn(d)->getStudentById(id);
        if (!student) {
            co_return std::nullopt;
        }
        co_return desktop::EntityExtrasStore::instance().get(id, field.mid(kEditCustomPrefix.size()));
    };
    kind.countOnBackEnd = [](Desktop &d) { return editCountWhere(d, QStringLiteral("students"), "admissionNumber", "ADM-902"); };
    kind.documentPath = [](const QString &id) { return QStringLiteral("students/") + id; };
    return kind;
}

// ---- Parents, staff (written to the back end directly) ---------------------------------------------------

EditableKind editParentKind()
{
    EditableKind kind;
    kind.name = QStringLiteral("parent");
    kind.queuedAs = QStringLiteral("parent");
    kind.firstField = QStringLiteral("primaryContactNumber");
    kind.secondField = QStringLiteral("address");
    kind.offline = false;
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("address") ? QStringLiteral("%1 Family Lane").arg(n)
                                                 : QStringLiteral("92000000%1").arg(n, 2, 10, QLatin1Char('0'));
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        parents::Parent parent;
        parent.parentId = QStringLiteral("PAR90101");
        parent.fatherName = QStringLiteral("Mohan Verma");
        parent.motherName = QStringLiteral("Sita Verma");
        parent.primaryContactNumber = QStringLiteral("9876500003");
        parent.address = QStringLiteral("4 Mill Lane");
        parent.city = QStringLiteral("Pune");
        const auto created = co_await parents::ParentRepositoryImpl(d.cloud, school()).createParent(parent);
        if (!created) {
            failed = created.error().message();
            co_return QString();
        }
        co_return created->id;
    };
    EditForms<parents::Parent> forms;
    // The repository lives as long as its read: a coroutine of a temporary would outlive it.
    forms.read = [](Desktop &d, QString id) -> QCoro::Task<Result<parents::Parent>> {
        parents::ParentRepositoryImpl repository(d.cloud, school());
        co_return co_await repository.getParentById(id);
    };
    forms.write = [](Desktop &d, parents::Parent opened, parents::Parent edited) -> QCoro::Task<Result<parents::Parent>> {
        co_return co_await parents::ParentRepositoryImpl(d.cloud, school()).updateParentFrom(opened, edited);
    };
    forms.set = [](parents::Parent &p, const QString &field, const QString &value) {
        if (field == QLatin1String("address")) {
            p.address = value;
        } else if (field == QLatin1String("primaryContactNumber")) {
            p.primaryContactNumber = value;
        } else {
            return false;
        }
        return true;
    };
    forms.get = [](const parents::Parent &p, const QString &field) {
        return field == QLatin1String("address") ? p.address : p.primaryContactNumber;
    };
    editFormsOf(kind, forms);
    kind.countOnBackEnd = [](Desktop &d) { return editCountWhere(d, QStringLiteral("parents"), "parentId", "PAR90101"); };
    kind.documentPath = [](const QString &id) { return QStringLiteral("parents/") + id; };
    return kind;
}

EditableKind editStaffKind()
{
    EditableKind kind;
    kind.name = QStringLiteral("staff");
    kind.queuedAs = QStringLiteral("staff");
    kind.firstField = QStringLiteral("mobile");
    kind.secondField = QStringLiteral("address");
    kind.offline = false;
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("address") ? QStringLiteral("%1 Staff Quarters").arg(n)
                                                 : QStringLiteral("93000000%1").arg(n, 2, 10, QLatin1Char('0'));
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        staff::Staff member;
        member.employeeId = QStringLiteral("S-901");
        member.firstName = QStringLiteral("Ravi");
        member.lastName = QStringLiteral("Kulkarni");
        member.gender = QStringLiteral("Male");
        member.email = QStringLiteral("ravi.kulkarni@greenvalley.test");
        member.mobile = QStringLiteral("9876500004");
        member.address = QStringLiteral("2 Gate Road");
        member.role = QStringLiteral("Office Staff");
        member.joiningDate = localDateTime(QDate(2021, 7, 1), 0);
        const auto created = co_await staff::StaffRepositoryImpl(d.cloud, school()).createStaff(member);
        if (!created) {
            failed = created.error().message();
            co_return QString();
        }
        co_return created->id;
    };
    EditForms<staff::Staff> forms;
    forms.read = [](Desktop &d, QString id) -> QCoro::Task<Result<staff::Staff>> {
        staff::StaffRepositoryImpl repository(d.cloud, school());
        co_return co_await repository.getStaffById(id);
    };
    forms.write = [](Desktop &d, staff::Staff opened, staff::Staff edited) -> QCoro::Task<Result<staff::Staff>> {
        co_return co_await staff::StaffRepositoryImpl(d.cloud, school()).updateStaffFrom(opened, edited);
    };
    forms.set = [](staff::Staff &m, const QString &field, const QString &value) {
        if (field == QLatin1String("address")) {
            m.address = value;
        } else if (field == QLatin1String("mobile")) {
            m.mobile = value;
        } else {
            return false;
        }
        return true;
    };
    forms.get = [](const staff::Staff &m, const QString &field) {
        return field == QLatin1String("address") ? m.address : m.mobile;
    };
    editFormsOf(kind, forms);
    kind.countOnBackEnd = [](Desktop &d) { return editCountWhere(d, QStringLiteral("staff"), "employeeId", "S-901"); };
    kind.documentPath = [](const QString &id) { return QStringLiteral("staff/") + id; };
    return kind;
}

// ---- HR employees ------------------------------------------------------------------------------------------

std::shared_ptr<hr::HrRepositoryImpl> editHrOn(Desktop &d)
{
    auth::AppUser admin;
    admin.uid = d.uid;
    admin.role = auth::UserRole::schoolAdmin;
    admin.schoolId = school();
    admin.approved = true;
    hr::HrActorContext actor {admin.uid, QStringLiteral("schoolAdmin"), school(), admin.permissions()};
    hr::HrRepositoryCollaborators c;
    c.documents = d.cloud;
    c.actor = [actor] { return std::optional<hr::HrActorContext>(actor); };
    return std::make_shared<hr::HrRepositoryImpl>(std::move(c));
}

EditableKind editEmployeeKind()
{
    EditableKind kind;
    kind.name = QStringLiteral("HR employee");
    kind.queuedAs = QStringLiteral("hr_employees");
    kind.firstField = QStringLiteral("designation");
    kind.secondField = QStringLiteral("phone");
    kind.offline = false;
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("phone") ? QStringLiteral("94000000%1").arg(n, 2, 10, QLatin1Char('0'))
                                               : QStringLiteral("Accountant grade %1").arg(n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        hr::HrEmployee employee;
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
        const auto created = co_await editHrOn(d)->saveEmployee(employee);
        if (!created) {
            failed = created.error().message();
            co_return QString();
        }
        co_return *created;
    };
    EditForms<hr::HrEmployee> forms;
    forms.read = [](Desktop &d, QString id) -> QCoro::Task<Result<hr::HrEmployee>> {
        const auto employee = co_await editHrOn(d)->getEmployee(id);
        if (!employee) {
            co_return fail(GenericFailure(hr::kHrEmployeeNotFound));
        }
        co_return *employee;
    };
    forms.write = [](Desktop &d, hr::HrEmployee opened, hr::HrEmployee edited) {
        return editHrOn(d)->saveEmployeeFrom(std::move(opened), std::move(edited));
    };
    forms.set = [](hr::HrEmployee &e, const QString &field, const QString &value) {
        if (field == QLatin1String("designation")) {
            e.designation = value;
        } else if (field == QLatin1String("phone")) {
            e.phone = value;
        } else {
            return false;
        }
        return true;
    };
    forms.get = [](const hr::HrEmployee &e, const QString &field) {
        return field == QLatin1String("designation") ? e.designation : e.phone;
    };
    editFormsOf(kind, forms);
    kind.countOnBackEnd = [](Desktop &d) { return editCountWhere(d, QStringLiteral("hr_employees"), "employeeCode", "E-901"); };
    kind.documentPath = [](const QString &id) { return QStringLiteral("hr_employees/") + id; };
    return kind;
}

// ---- Salary structures -----------------------------------------------------------------------------------

std::shared_ptr<hr::PayrollRepositoryImpl> editPayrollOn(Desktop &d)
{
    hr::PayrollRepositoryCollaborators c;
    c.documents = d.cloud;
    c.hr = editHrOn(d);
    auth::AppUser admin;
    admin.uid = d.uid;
    admin.role = auth::UserRole::schoolAdmin;
    admin.schoolId = school();
    admin.approved = true;
    hr::HrActorContext actor {admin.uid, QStringLiteral("schoolAdmin"), school(), admin.permissions()};
    c.actor = [actor] { return std::optional<hr::HrActorContext>(actor); };
    return std::make_shared<hr::PayrollRepositoryImpl>(std::move(c));
}

EditableKind editSalaryStructureKind()
{
    EditableKind kind;
    kind.name = QStringLiteral("salary structure");
    kind.queuedAs = QStringLiteral("hr_salary_structures");
    kind.firstField = QStringLiteral("basic");
    kind.secondField = QStringLiteral("hra");
    kind.offline = false;
    kind.value = [](const QString &field, int n) {
        return QString::number((field == QLatin1String("basic") ? 30000 : 10000) + 100 * n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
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
            failed = created.error().message();
            co_return QString();
        }
        hr::SalaryStructure structure;
        structure.schoolId = school();
        structure.employeeId = *created;
        structure.basic = Money::fromRupees(30000);
        structure.hra = Money::fromRupees(10000);
        structure.da = Money::fromRupees(4000);
        const auto saved = co_await editPayrollOn(d)->saveSalaryStructure(structure);
        if (!saved) {
            failed = saved.error().message();
            co_return QString();
        }
        co_return *saved;
    };
    EditForms<hr::SalaryStructure> forms;
    forms.read = [](Desktop &d, QString id) -> QCoro::Task<Result<hr::SalaryStructure>> {
        const auto listed = co_await editPayrollOn(d)->salaryStructures(school());
        if (!listed) {
            co_return fail(listed.error());
        }
        for (const hr::SalaryStructure &structure : *listed) {
            if (structure.documentId() == id) {
                co_return structure;
            }
        }
        co_return fail(GenericFailure(QStringLiteral("Salary structure not found")));
    };
    forms.write = [read = forms.read](Desktop &d, hr::SalaryStructure opened,
                                      hr::SalaryStructure edited) -> QCoro::Task<Result<hr::SalaryStructure>> {
        const auto saved = co_await editPayrollOn(d)->saveSalaryStructureFrom(opened, edited);
        if (!saved) {
            co_return fail(saved.error());
        }
        co_return co_await read(d, *saved);
    };
    forms.set = [](hr::SalaryStructure &s, const QString &field, const QString &value) {
        if (field == QLatin1String("basic")) {
            s.basic = Money::fromRupees(value.toDouble());
        } else if (field == QLatin1String("hra")) {
            s.hra = Money::fromRupees(value.toDouble());
        } else {
            return false;
        }
        return true;
    };
    forms.get = [](const hr::SalaryStructure &s, const QString &field) {
        return QString::number((field == QLatin1String("basic") ? s.basic : s.hra).rupees());
    };
    editFormsOf(kind, forms);
    kind.countOnBackEnd = [](Desktop &d) -> QCoro::Task<int> {
        const auto all = co_await d.cloud->runQuery(platform::Query(QStringLiteral("hr_salary_structures"))
                                                        .whereEqualTo(QStringLiteral("schoolId"), Json(school().toStdString())));
        co_return all ? int(all->docs.size()) : 0;
    };
    kind.documentPath = [](const QString &id) { return QStringLiteral("hr_salary_structures/") + id; };
    return kind;
}

// ---- Fee structures (local first) ---------------------------------------------------------------------------

const QString kEditFeeYear = QStringLiteral("2025-2026");

std::shared_ptr<fees::HybridFeeRepository> editFeesOn(Desktop &d)
{
    fees::FeeActor actor;
    actor.uid = d.uid;
    actor.role = QStringLiteral("schoolAdmin");
    actor.schoolId = school();
    actor.canView = actor.canCollect = actor.canManage = true;
    fees::FeeRepositoryImpl::Collaborators cloud;
    cloud.documents = d.cloud;
    cloud.actor = [actor] { return std::optional<fees::FeeActor>(actor); };
    fees::HybridFeeRepository::Collaborators c;
    c.cloud = std::make_shared<fees::FeeRepositoryImpl>(std::move(cloud));
    c.localDb = d.bootstrap->localDb();
    c.connectivity = d.bootstrap->connectivity();
    c.queue = d.bootstrap->syncQueue();
    c.cache = d.bootstrap->cache();
    return std::make_shared<fees::HybridFeeRepository>(std::move(c));
}

QString editFeeClass()
{
    return QStringLiteral("cls_") + school() + QStringLiteral("_9");
}

EditableKind editFeeStructureKind()
{
    EditableKind kind;
    kind.name = QStringLiteral("fee structure");
    kind.queuedAs = QStringLiteral("fee_structure");
    kind.firstField = QStringLiteral("tuitionFee");
    kind.secondField = QStringLiteral("libraryFee");
    kind.value = [](const QString &field, int n) {
        return QString::number((field == QLatin1String("tuitionFee") ? 24000 : 1200) + 10 * n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        fees::FeeStructure structure;
        structure.schoolId = school();
        structure.academicYear = kEditFeeYear;
        structure.classId = editFeeClass();
        structure.id = school() + QLatin1Char('_') + kEditFeeYear + QLatin1Char('_') + structure.classId;
        structure.tuitionFee = Money::fromRupees(24000);
        structure.libraryFee = Money::fromRupees(1200);
        structure.admissionFee = Money::fromRupees(5000);
        const auto created = co_await editFeesOn(d)->saveFeeStructure(structure);
        if (!created) {
            failed = created.error().message();
            co_return QString();
        }
        co_return structure.id;
    };
    EditForms<fees::FeeStructure> forms;
    forms.read = [](Desktop &d, QString id) -> QCoro::Task<Result<fees::FeeStructure>> {
        const auto listed = co_await editFeesOn(d)->getFeeStructures(school(), kEditFeeYear);
        if (!listed) {
            co_return fail(listed.error());
        }
        for (const fees::FeeStructure &structure : *listed) {
            if (structure.id == id) {
                co_return structure;
            }
        }
        co_return fail(GenericFailure(QStringLiteral("Fee structure not found")));
    };
    forms.write = [read = forms.read](Desktop &d, fees::FeeStructure opened,
                                      fees::FeeStructure edited) -> QCoro::Task<Result<fees::FeeStructure>> {
        const auto saved = co_await editFeesOn(d)->saveFeeStructureFrom(opened, edited);
        if (!saved) {
            co_return fail(saved.error());
        }
        // The list is read again after a save, as the screen's is.
        co_return co_await read(d, edited.id);
    };
    forms.set = [](fees::FeeStructure &s, const QString &field, const QString &value) {
        if (field == QLatin1String("tuitionFee")) {
            s.tuitionFee = Money::fromRupees(value.toDouble());
        } else if (field == QLatin1String("libraryFee")) {
            s.libraryFee = Money::fromRupees(value.toDouble());
        } else {
            return false;
        }
        return true;
    };
    forms.get = [](const fees::FeeStructure &s, const QString &field) {
        return QString::number((field == QLatin1String("tuitionFee") ? s.tuitionFee : s.libraryFee).rupees());
    };
    editFormsOf(kind, forms);
    kind.countOnBackEnd = [](Desktop &d) {
        return editCountWhere(d, QStringLiteral("fee_structures"), "classId", editFeeClass().toStdString());
    };
    kind.documentPath = [](const QString &id) { return QStringLiteral("fee_structures/") + id; };
    return kind;
}

// ---- The steps -----------------------------------------------------------------------------------------------

QString editIdOf(const Json &ids, const EditableKind &kind)
{
    return editFieldText(ids, kind.name);
}

// The fields as `value` gives them: {first: value(first, n)} and/or {second: value(second, m)}.
Json editTyped(const EditableKind &kind, int first, int second = 0)
{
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
    const QString failed = awaitTask(kind.open(d, id));
    settle();
    return failed.isEmpty() ? QString() : QStringLiteral("opening the form: ") + failed;
}

QString editSaved(Desktop &d, const EditableKind &kind, const QString &id, Json fields)
{
    const QString refused = awaitTask(kind.save(d, id, std::move(fields)));
    settle();
    return refused;
}

// Runs `each` over every kind (those edited offline only, with `offlineOnly`); the failures, by kind.
QString editOverKinds(bool offlineOnly, const std::function<QString(const EditableKind &)> &each)
{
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

QString editExpectSaved(const QString &refused, const char *what)
{
    return refused.isEmpty() ? QString() : QLatin1String(what) + QStringLiteral(" was refused: ") + refused;
}

} // namespace

std::vector<EditableKind> peopleAndMoneyKinds()
{
    return {editStudentKind(), editStudentCustomKind(), editTeacherKind(), editParentKind(), editStaffKind(), editEmployeeKind(),
            editSalaryStructureKind(), editFeeStructureKind()};
}

std::vector<EditableKind> editableKinds()
{
    std::vector<EditableKind> all = peopleAndMoneyKinds();
    for (EditableKind &kind : operationsKinds()) {
        all.push_back(std::move(kind));
    }
    return all;
}

int fieldEditStepCount()
{
    return 9;
}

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
                failures << kind.name + QStringLiteral(": creating the record: ") + failed;
                continue;
            }
            ids[kind.name.toStdString()] = id.toStdString();
        }
        if (const QString failed = settleMarks(desktop); !failed.isEmpty()) {
            failures << failed;
        }
        return failures.join(QStringLiteral("; "));
    }
    case 1:
        // Desk B holds the records and opens each form.
        download(desktop);
        return editOverKinds(false, [&](const EditableKind &kind) { return editOpened(desktop, kind, editIdOf(ids, kind)); });
    case 2:
        // Desk A changes the first field.
        return editOverKinds(false, [&](const EditableKind &kind) {
            const QString id = editIdOf(ids, kind);
            if (const QString failed = editOpened(desktop, kind, id); !failed.isEmpty()) {
                return failed;
            }
            return editExpectSaved(editSaved(desktop, kind, id, editTyped(kind, 1)), "the first field");
        });
    case 3:
        // Desk B, from the form it opened before, changes the second: both are kept.
        return editOverKinds(false, [&](const EditableKind &kind) {
            return editExpectSaved(editSaved(desktop, kind, editIdOf(ids, kind), editTyped(kind, 0, 2)),
                               "another field than the other desk's");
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
            return editExpectSaved(editSaved(desktop, kind, id, editTyped(kind, 0, 4)), "the form's second save");
        });
    case 5: {
        // Desk B, its form still as it saved it, changes the first field: refused with desk A's value. Then,
        // offline, it changes both fields of the kinds edited offline.
        QStringList failures;
        failures << editOverKinds(false, [&](const EditableKind &kind) {
            const QString refused = editSaved(desktop, kind, editIdOf(ids, kind), editTyped(kind, 5));
            const QString theirs = kind.value(kind.firstField, 3);
            if (refused.isEmpty()) {
                return QStringLiteral("the same field changed on both desks was saved");
            }
            return refused.contains(theirs) ? QString()
                                            : QStringLiteral("the refusal does not name the other desk's value %1: %2")
                                                  .arg(theirs, refused);
        });
        failures << settleMarks(desktop);
        desktop.setOnline(false);
        failures << editOverKinds(true, [&](const EditableKind &kind) {
            const QString id = editIdOf(ids, kind);
            if (const QString failed = editOpened(desktop, kind, id); !failed.isEmpty()) {
                return failed;
            }
            return editExpectSaved(editSaved(desktop, kind, id, editTyped(kind, 6, 7)), "the offline edit");
        });
        // The desk stays offline (its change queued) until its next step.
        failures.removeAll(QString());
        return failures.join(QStringLiteral("; "));
    }
    case 6:
        // Desk A changes the first field of the kinds desk B changed offline.
        desktop.setOnline(true);
        return editOverKinds(true, [&](const EditableKind &kind) {
            const QString id = editIdOf(ids, kind);
            if (const QString failed = editOpened(desktop, kind, id); !failed.isEmpty()) {
                return failed;
            }
            return editExpectSaved(editSaved(desktop, kind, id, editTyped(kind, 8)), "the first field");
        });
    case 7:
    case 8:
        // Desk B comes online and uploads; desk A downloads.
        return settleMarks(desktop);
    default:
        return QStringLiteral("no step %1").arg(step);
    }
}

Json fieldEditsAsShown(Desktop &desktop, const Json &ids)
{
    Json shown = Json::object();
    std::vector<sync::SyncLogEntry> log = awaitTask(desktop.bootstrap->observability()->log().entries());
    for (const EditableKind &kind : editableKinds()) {
        const QString id = editIdOf(ids, kind);
        Json seen = Json::object();
        desktop.setOnline(!kind.offline);
        Json desk = Json::object();
        for (const QString &field : {kind.firstField, kind.secondField}) {
            if (const auto value = awaitTask(kind.onDesk(desktop, id, field))) {
                desk[field.toStdString()] = value->toStdString();
            }
        }
        seen["desk"] = std::move(desk);
        desktop.setOnline(true);
        Json backEnd = Json::object();
        if (const auto held = awaitTask(desktop.cloud->get(kind.documentPath(id))); held && held->exists) {
            for (const QString &field : {kind.firstField, kind.secondField}) {
                // "customFields.House": the member of a map.
                const QString map = field.section(QLatin1Char('.'), 0, 0);
                const Json value = field.contains(QLatin1Char('.'))
                    ? held->data.value(map.toStdString(), Json::object()).value(field.section(QLatin1Char('.'), 1).toStdString(), Json())
                    : held->data.value(field.toStdString(), Json());
                backEnd[field.toStdString()] = editTextOf(value).toStdString();
            }
        }
        seen["back end"] = std::move(backEnd);
        seen["records"] = awaitTask(kind.countOnBackEnd(desktop));
        Json conflicts = Json::array();
        for (const sync::SyncLogEntry &entry : log) {
            if (entry.event != QLatin1String("sync.conflict") || entry.entityId.value_or(QString()) != id) {
                continue;
            }
            for (const Json &conflict : entry.details.value("conflicts", Json::array())) {
                conflicts.push_back(Json {{"field", conflict.value("field", Json())},
                                          {"here", editTextOf(conflict.value("here", Json())).toStdString()},
                                          {"elsewhere", editTextOf(conflict.value("elsewhere", Json())).toStdString()}});
            }
        }
        seen["conflicts"] = std::move(conflicts);
        shown[kind.name.toStdString()] = std::move(seen);
        settle();
    }
    return shown;
}

void expectFieldEdits(const Json &shownOnA, const Json &shownOnB)
{
    for (const EditableKind &kind : editableKinds()) {
        const std::string name = kind.name.toStdString();
        // Offline: desk B's second field kept beside desk A's later first; online: desk A's last two saves.
        const Json kept = kind.offline ? editTyped(kind, 8, 7) : editTyped(kind, 3, 4);
        for (const Json *shown : {&shownOnA, &shownOnB}) {
            const Json seen = shown->value(name, Json::object());
            const char *desk = shown == &shownOnA ? "desk A" : "desk B";
            EXPECT_EQ(seen.value("desk", Json()), kept) << name << ", " << desk << ": " << json::dumpText(seen);
            EXPECT_EQ(seen.value("back end", Json()), kept) << name << ", " << desk << ": " << json::dumpText(seen);
            EXPECT_EQ(seen.value("records", Json()), Json(1)) << name << ", " << desk << ": " << json::dumpText(seen);
        }
        EXPECT_EQ(shownOnA.value(name, Json::object()).value("conflicts", Json()), Json::array())
            << name << ": " << json::dumpText(shownOnA);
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
