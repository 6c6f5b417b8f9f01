// The records of school operations in the table of kinds an office opens on two desks: examinations, homework,
// attendance, tasks, transport vehicles and drivers, inventory categories and vendors, and the school profile, each
// saved through the writer its screen uses.
#include "seam/field_edit_seam.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/attendance/data/attendance_repository_impl.h"
#include "features/attendance/data/hybrid_attendance_repository.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/hybrid_examination_repository.h"
#include "features/inventory/data/campus_list_store.h"
#include "features/homework/data/homework_repository_impl.h"
#include "features/homework/data/hybrid_homework_repository.h"
#include "features/inventory/data/inventory_repository_impl.h"
#include "features/settings/data/school_settings_writer.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/tasks/data/task_repository.h"
#include "features/transport/data/transport_repository_impl.h"
#include "support/await_task.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

namespace veltra::test::seam {

namespace {

hybrid::RecordWriteGuard signedInGuard()
{
    return hybrid::RecordWriteGuard::always();
}

hybrid::OfflineFirstServices servicesOf(Desktop &d)
{
    return hybrid::OfflineFirstServices::fromBootstrap(*d.bootstrap);
}

QString opsText(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// How one kind's form is read, changed and saved: `Form` is the record the form holds.
template<typename Form> struct FormSteps
{
    // The record as the screen reads it on this desk (online or offline as the desk is); none when not shown.
    std::function<QCoro::Task<std::optional<Form>>(Desktop &, QString id)> read;
    // Sets a field the form shows; false when the form has no such field.
    std::function<bool(Form &, const QString &field, const QString &value)> set;
    std::function<std::optional<QString>(const Form &, const QString &field)> get;
    // Saves `edited`, made on the form that opened `opened`, as the screen does: the record as saved or the refusal.
    std::function<QCoro::Task<Result<Form>>(Desktop &, Form opened, Form edited)> write;
};

// A kind whose form holds a `Form`: open reads it, save changes the fields on the copy the form holds and writes
// it, the form then holding the copy saved.
template<typename Form> void useForm(EditableKind &kind, FormSteps<Form> steps)
{
    kind.open = [read = steps.read](Desktop &d, QString id) -> QCoro::Task<QString> {
        const auto form = co_await read(d, id);
        if (!form) {
            co_return QStringLiteral("the record is not shown");
        }
        openFormsOf<Form>()[{&d, id}] = *form;
        co_return QString();
    };
    kind.save = [steps](Desktop &d, QString id, Json fields) -> QCoro::Task<QString> {
        auto &forms = openFormsOf<Form>();
        const auto open = forms.find({&d, id});
        if (open == forms.end()) {
            co_return QStringLiteral("no form is open");
        }
        Form edited = open->second;
        for (const auto &[key, value] : fields.items()) {
            if (!steps.set(edited, QString::fromStdString(key), opsText(value))) {
                co_return QStringLiteral("no field %1 on the form").arg(QString::fromStdString(key));
            }
        }
        const auto saved = co_await steps.write(d, open->second, edited);
        if (!saved) {
            co_return saved.error().message();
        }
        open->second = *saved;
        co_return QString();
    };
    kind.onDesk = [steps](Desktop &d, QString id, QString field) -> QCoro::Task<std::optional<QString>> {
        const auto form = co_await steps.read(d, id);
        co_return form ? steps.get(*form, field) : std::nullopt;
    };
}

// The school's documents of `collection` whose `field` is `value`.
std::function<QCoro::Task<int>(Desktop &)> countWhere(QString collection, const char *field, QString value)
{
    return [collection, field, value](Desktop &d) -> QCoro::Task<int> {
        const QString path = collection.contains(QLatin1String("%1")) ? collection.arg(school()) : collection;
        platform::Query query(path);
        if (!collection.contains(QLatin1String("%1"))) {
            query = query.whereEqualTo(QStringLiteral("schoolId"), Json(school().toStdString()));
        }
        const auto all = co_await d.cloud->runQuery(query);
        int n = 0;
        for (const auto &doc : all ? all->docs : decltype(all->docs) {}) {
            n += doc.data.value(field, std::string()) == value.toStdString();
        }
        co_return n;
    };
}

// ---- Examinations --------------------------------------------------------------------------------------------

std::shared_ptr<examinations::HybridExaminationRepository> examinationsOn(Desktop &d)
{
    return std::make_shared<examinations::HybridExaminationRepository>(
        std::make_shared<examinations::ExaminationRepositoryImpl>(d.cloud, signedInGuard()), servicesOf(d),
        signedInGuard());
}

EditableKind examinationKind()
{
    using examinations::Examination;
    EditableKind kind;
    kind.name = QStringLiteral("examination");
    kind.queuedAs = QStringLiteral("examination");
    kind.firstField = QStringLiteral("name");
    kind.secondField = QStringLiteral("term");
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("name") ? QStringLiteral("Seam Test %1").arg(n) : QStringLiteral("Term %1").arg(n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        Examination exam;
        exam.schoolId = school();
        exam.name = QStringLiteral("Seam Examination");
        exam.academicYear = QStringLiteral("2026-27");
        exam.term = QStringLiteral("First Term");
        exam.classId = QStringLiteral("cls_seam_exam");
        exam.sectionId = QStringLiteral("A");
        exam.subjects = QStringList {QStringLiteral("Maths")};
        exam.startDate = localDateTime(QDate(2026, 9, 14), 0);
        exam.endDate = localDateTime(QDate(2026, 9, 18), 0);
        exam.maxMarks = 100;
        const auto created = co_await examinationsOn(d)->createExamination(exam);
        if (!created) {
            failed = created.error().message();
            co_return QString();
        }
        co_return created->id;
    };
    FormSteps<Examination> steps;
    steps.read = [](Desktop &d, QString id) -> QCoro::Task<std::optional<Examination>> {
        const auto all = co_await examinationsOn(d)->getExaminations(school(), std::nullopt, std::nullopt);
        for (const Examination &exam : all ? *all : std::vector<Examination> {}) {
            if (exam.id == id) {
                co_return exam;
            }
        }
        co_return std::nullopt;
    };
    steps.set = [](Examination &exam, const QString &field, const QString &value) {
        QString *text = field == QLatin1String("name") ? &exam.name : field == QLatin1String("term") ? &exam.term : nullptr;
        if (text) {
            *text = value;
        }
        return text != nullptr;
    };
    steps.get = [](const Examination &exam, const QString &field) -> std::optional<QString> {
        return field == QLatin1String("name") ? exam.name : exam.term;
    };
    steps.write = [](Desktop &d, Examination opened, Examination edited) -> QCoro::Task<Result<Examination>> {
        auto repository = examinationsOn(d);
        co_return co_await repository->updateExaminationFrom(std::move(opened), std::move(edited));
    };
    useForm(kind, std::move(steps));
    kind.countOnBackEnd = countWhere(QStringLiteral("examinations"), "classId", QStringLiteral("cls_seam_exam"));
    kind.documentPath = [](const QString &id) { return QStringLiteral("examinations/") + id; };
    return kind;
}

// ---- Homework ------------------------------------------------------------------------------------------------

std::shared_ptr<homework::HybridHomeworkRepository> homeworkOn(Desktop &d)
{
    return std::make_shared<homework::HybridHomeworkRepository>(
        std::make_shared<homework::HomeworkRepositoryImpl>(d.cloud, nullptr, signedInGuard()), servicesOf(d),
        signedInGuard());
}

EditableKind homeworkKind()
{
    using homework::Homework;
    EditableKind kind;
    kind.name = QStringLiteral("homework");
    kind.queuedAs = QStringLiteral("homework");
    kind.firstField = QStringLiteral("title");
    kind.secondField = QStringLiteral("description");
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("title") ? QStringLiteral("Seam exercise %1").arg(n)
                                               : QStringLiteral("Pages %1 to %2").arg(n * 10).arg(n * 10 + 5);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        Homework h;
        h.schoolId = school();
        h.classId = QStringLiteral("cls_seam_homework");
        h.sectionId = QStringLiteral("A");
        h.subject = QStringLiteral("Science");
        h.teacherId = QStringLiteral("t1");
        h.title = QStringLiteral("Seam exercise");
        h.description = QStringLiteral("Chapter 1");
        const QDateTime day = localDateTime(Clock::instance().now().date(), 0);
        h.assignedDate = day;
        h.dueDate = day.addDays(3);
        h.createdAt = day;
        const auto created = co_await homeworkOn(d)->createHomework(h);
        if (!created) {
            failed = created.error().message();
            co_return QString();
        }
        co_return created->id;
    };
    FormSteps<Homework> steps;
    steps.read = [](Desktop &d, QString id) -> QCoro::Task<std::optional<Homework>> {
        homework::HomeworkQuery query;
        query.schoolId = school();
        query.classId = QStringLiteral("cls_seam_homework");
        const auto all = co_await homeworkOn(d)->getHomeworks(query);
        for (const Homework &h : all ? *all : std::vector<Homework> {}) {
            if (h.id == id) {
                co_return h;
            }
        }
        co_return std::nullopt;
    };
    steps.set = [](Homework &h, const QString &field, const QString &value) {
        QString *text = field == QLatin1String("title") ? &h.title
            : field == QLatin1String("description")      ? &h.description
                                                         : nullptr;
        if (text) {
            *text = value;
        }
        return text != nullptr;
    };
    steps.get = [](const Homework &h, const QString &field) -> std::optional<QString> {
        return field == QLatin1String("title") ? h.title : h.description;
    };
    steps.write = [](Desktop &d, Homework opened, Homework edited) -> QCoro::Task<Result<Homework>> {
        auto repository = homeworkOn(d);
        co_return co_await repository->updateHomeworkFrom(std::move(opened), std::move(edited));
    };
    useForm(kind, std::move(steps));
    kind.countOnBackEnd = countWhere(QStringLiteral("homeworks"), "classId", QStringLiteral("cls_seam_homework"));
    kind.documentPath = [](const QString &id) { return QStringLiteral("homeworks/") + id; };
    return kind;
}

// ---- Attendance ----------------------------------------------------------------------------------------------

std::shared_ptr<attendance::HybridAttendanceRepository> attendanceOn(Desktop &d)
{
    return std::make_shared<attendance::HybridAttendanceRepository>(
        std::make_shared<attendance::AttendanceRepositoryImpl>(d.cloud, signedInGuard()), servicesOf(d),
        signedInGuard());
}

const QString kSeamPupil = QStringLiteral("seam_pupil");

QDateTime attendanceDay()
{
    return localDateTime(Clock::instance().now().date().addDays(-2), 0);
}

EditableKind attendanceKind()
{
    using attendance::AttendanceRecord;
    EditableKind kind;
    kind.name = QStringLiteral("attendance");
    kind.queuedAs = QStringLiteral("attendance");
    // The day's mark and its note; the marks the table types differ from the one before each save.
    kind.firstField = QStringLiteral("status");
    kind.secondField = QStringLiteral("notes");
    kind.value = [](const QString &field, int n) {
        if (field == QLatin1String("status")) {
            static const char *const marks[] = {"absent", "absent", "late", "late", "halfDay",
                                                "leave",  "leave",  "absent", "absent", "late"};
            return QString::fromLatin1(marks[n % 10]);
        }
        return QStringLiteral("Seam note %1").arg(n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        AttendanceRecord record;
        record.schoolId = school();
        record.targetId = kSeamPupil;
        record.targetType = QStringLiteral("student");
        record.date = attendanceDay();
        record.status = attendance::AttendanceStatus::present;
        record.classId = QStringLiteral("cls_seam_attendance");
        record.sectionId = QStringLiteral("A");
        record.notes = QStringLiteral("On time");
        const auto saved = co_await attendanceOn(d)->saveRecordFrom(std::nullopt, record);
        if (!saved) {
            failed = saved.error().message();
            co_return QString();
        }
        co_return saved->id;
    };
    FormSteps<AttendanceRecord> steps;
    steps.read = [](Desktop &d, QString id) -> QCoro::Task<std::optional<AttendanceRecord>> {
        attendance::AttendanceQueryParams params;
        params.schoolId = school();
        params.targetType = QStringLiteral("student");
        params.targetId = kSeamPupil;
        params.date = attendanceDay();
        const auto all = co_await attendanceOn(d)->getRecords(params);
        for (const AttendanceRecord &record : all ? *all : std::vector<AttendanceRecord> {}) {
            if (record.id == id) {
                co_return record;
            }
        }
        co_return std::nullopt;
    };
    steps.set = [](AttendanceRecord &record, const QString &field, const QString &value) {
        if (field == QLatin1String("status")) {
            record.status = attendance::attendanceStatusFromName(value);
            return true;
        }
        if (field == QLatin1String("notes")) {
            record.notes = value;
            return true;
        }
        return false;
    };
    steps.get = [](const AttendanceRecord &record, const QString &field) -> std::optional<QString> {
        return field == QLatin1String("status") ? attendance::attendanceStatusName(record.status)
                                                : record.notes.value_or(QString());
    };
    steps.write = [](Desktop &d, AttendanceRecord shown, AttendanceRecord marked) -> QCoro::Task<Result<AttendanceRecord>> {
        auto repository = attendanceOn(d);
        co_return co_await repository->saveRecordFrom(std::move(shown), std::move(marked));
    };
    useForm(kind, std::move(steps));
    kind.countOnBackEnd = countWhere(QStringLiteral("attendance"), "targetId", kSeamPupil);
    kind.documentPath = [](const QString &id) { return QStringLiteral("attendance/") + id; };
    return kind;
}

// ---- Tasks (written to the back end only) -----------------------------------------------------------------------

EditableKind taskKind()
{
    using tasks::SchoolTask;
    EditableKind kind;
    kind.name = QStringLiteral("task");
    kind.queuedAs = QStringLiteral("daily_task");
    kind.offline = false;
    kind.firstField = QStringLiteral("title");
    kind.secondField = QStringLiteral("description");
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("title") ? QStringLiteral("Seam errand %1").arg(n)
                                               : QStringLiteral("Bring %1 forms").arg(n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        SchoolTask task;
        task.schoolId = school();
        task.title = QStringLiteral("Seam errand");
        task.description = QStringLiteral("Bring the forms");
        task.department = QStringLiteral("Seam desk");
        task.dueDate = localDateTime(Clock::instance().now().date().addDays(2), 0);
        const auto created = co_await tasks::TaskRepository(d.cloud, school()).createTask(task);
        if (!created) {
            failed = created.error().message();
            co_return QString();
        }
        co_return *created;
    };
    FormSteps<SchoolTask> steps;
    steps.read = [](Desktop &d, QString id) -> QCoro::Task<std::optional<SchoolTask>> {
        const auto doc = co_await d.cloud->get(QStringLiteral("daily_tasks/") + id);
        if (!doc || !doc->exists) {
            co_return std::nullopt;
        }
        co_return SchoolTask::fromFirestore(id, doc->data);
    };
    steps.set = [](SchoolTask &task, const QString &field, const QString &value) {
        QString *text = field == QLatin1String("title") ? &task.title
            : field == QLatin1String("description")      ? &task.description
                                                         : nullptr;
        if (text) {
            *text = value;
        }
        return text != nullptr;
    };
    steps.get = [](const SchoolTask &task, const QString &field) -> std::optional<QString> {
        return field == QLatin1String("title") ? task.title : task.description;
    };
    steps.write = [](Desktop &d, SchoolTask opened, SchoolTask edited) -> QCoro::Task<Result<SchoolTask>> {
        tasks::TaskRepository repository(d.cloud, school());
        const QString id = edited.id;
        const auto saved = co_await repository.updateTaskFrom(std::move(opened), std::move(edited));
        if (!saved) {
            co_return fail(saved.error());
        }
        const auto doc = co_await d.cloud->get(QStringLiteral("daily_tasks/") + id);
        if (!doc || !doc->exists) {
            co_return fail(GenericFailure(QStringLiteral("the saved task is not on the back end")));
        }
        co_return SchoolTask::fromFirestore(id, doc->data);
    };
    useForm(kind, std::move(steps));
    kind.countOnBackEnd = countWhere(QStringLiteral("daily_tasks"), "department", QStringLiteral("Seam desk"));
    kind.documentPath = [](const QString &id) { return QStringLiteral("daily_tasks/") + id; };
    return kind;
}

// ---- Transport and inventory (campus lists) ----------------------------------------------------------------------

campus::CampusListStore::Collaborators campusOn(Desktop &d)
{
    campus::CampusListStore::Collaborators c;
    c.cloud = d.cloud;
    c.localDb = d.bootstrap->localDb();
    c.connectivity = d.bootstrap->connectivity();
    c.queue = d.bootstrap->syncQueue();
    c.cache = d.bootstrap->cache();
    return c;
}

std::shared_ptr<transport::TransportRepositoryImpl> transportOn(Desktop &d)
{
    return std::make_shared<transport::TransportRepositoryImpl>(campusOn(d));
}

std::shared_ptr<inventory::InventoryRepositoryImpl> inventoryOn(Desktop &d)
{
    return std::make_shared<inventory::InventoryRepositoryImpl>(campusOn(d));
}

// The campus lists are not brought by the school's download: a list opened on a desk with the network is answered
// from the desk's copy and refreshed from the back end. The kind's record is read as the list shows it then.
void readAfterRefresh(EditableKind &kind, campus::CampusCollection list)
{
    auto read = kind.onDesk;
    kind.onDesk = [read, list](Desktop &d, QString id, QString field) -> QCoro::Task<std::optional<QString>> {
        d.setOnline(true);
        auto store = std::make_shared<campus::CampusListStore>(campusOn(d));
        co_await store->refresh(list, school());
        d.setOnline(false);
        co_return co_await read(d, id, field);
    };
}

campus::CampusCollection inventoryCollection(const char *collection, const char *entityType)
{
    campus::CampusCollection list;
    list.collection = QString::fromLatin1(collection);
    list.underSchool = true;
    list.entityType = QString::fromLatin1(entityType);
    return list;
}

// A record of a campus list: read from its list, saved by `edit` and read back from the list.
template<typename Form>
FormSteps<Form> campusSteps(std::function<QCoro::Task<Result<std::vector<Form>>>(Desktop &)> list,
                            std::function<QCoro::Task<Result<void>>(Desktop &, Form opened, Form edited)> edit,
                            std::function<QString *(Form &, const QString &field)> field)
{
    FormSteps<Form> steps;
    steps.read = [list](Desktop &d, QString id) -> QCoro::Task<std::optional<Form>> {
        const auto all = co_await list(d);
        for (const Form &record : all ? *all : std::vector<Form> {}) {
            if (record.id == id) {
                co_return record;
            }
        }
        co_return std::nullopt;
    };
    steps.set = [field](Form &record, const QString &name, const QString &value) {
        QString *text = field(record, name);
        if (text) {
            *text = value;
        }
        return text != nullptr;
    };
    steps.get = [field](const Form &record, const QString &name) -> std::optional<QString> {
        Form copy = record;
        const QString *text = field(copy, name);
        return text ? std::optional<QString>(*text) : std::nullopt;
    };
    steps.write = [list, edit](Desktop &d, Form opened, Form edited) -> QCoro::Task<Result<Form>> {
        const QString id = edited.id;
        const auto saved = co_await edit(d, std::move(opened), std::move(edited));
        if (!saved) {
            co_return fail(saved.error());
        }
        const auto all = co_await list(d);
        for (const Form &record : all ? *all : std::vector<Form> {}) {
            if (record.id == id) {
                co_return record;
            }
        }
        co_return fail(GenericFailure(QStringLiteral("the saved record is not listed")));
    };
    return steps;
}

EditableKind vehicleKind()
{
    using transport::Vehicle;
    EditableKind kind;
    kind.name = QStringLiteral("vehicle");
    kind.queuedAs = QStringLiteral("transport_vehicle");
    kind.firstField = QStringLiteral("vehicleName");
    kind.secondField = QStringLiteral("vehicleType");
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("vehicleName") ? QStringLiteral("Seam Bus %1").arg(n) : QStringLiteral("Van %1").arg(n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        Vehicle vehicle;
        vehicle.id = QStringLiteral("seam_vehicle");
        vehicle.schoolId = school();
        vehicle.vehicleNumber = QStringLiteral("MH-12-SE-0001");
        vehicle.vehicleName = QStringLiteral("Seam Bus");
        vehicle.vehicleType = QStringLiteral("Bus");
        vehicle.capacity = 40;
        const auto saved = co_await transportOn(d)->saveVehicle(vehicle);
        if (!saved) {
            failed = saved.error().message();
            co_return QString();
        }
        co_return vehicle.id;
    };
    useForm(kind, campusSteps<Vehicle>(
                      [](Desktop &d) -> QCoro::Task<Result<std::vector<Vehicle>>> {
                          auto repository = transportOn(d);
                          co_return co_await repository->getVehicles(school());
                      },
                      [](Desktop &d, Vehicle opened, Vehicle edited) -> QCoro::Task<Result<void>> {
                          auto repository = transportOn(d);
                          co_return co_await repository->editVehicle(std::move(opened), std::move(edited));
                      },
                      [](Vehicle &v, const QString &field) -> QString * {
                          return field == QLatin1String("vehicleName") ? &v.vehicleName
                              : field == QLatin1String("vehicleType")  ? &v.vehicleType
                                                                       : nullptr;
                      }));
    readAfterRefresh(kind, transport::TransportRepositoryImpl::list("transport_vehicles"));
    kind.countOnBackEnd = countWhere(QStringLiteral("transport_vehicles"), "vehicleNumber", QStringLiteral("MH-12-SE-0001"));
    kind.documentPath = [](const QString &id) { return QStringLiteral("transport_vehicles/") + id; };
    return kind;
}

EditableKind driverKind()
{
    using transport::Driver;
    EditableKind kind;
    kind.name = QStringLiteral("driver");
    kind.queuedAs = QStringLiteral("transport_driver");
    kind.firstField = QStringLiteral("mobile");
    kind.secondField = QStringLiteral("licenseNumber");
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("mobile") ? QStringLiteral("92000000%1").arg(n, 2, 10, QLatin1Char('0'))
                                                : QStringLiteral("DL-SEAM-%1").arg(n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        Driver driver;
        driver.id = QStringLiteral("seam_driver");
        driver.schoolId = school();
        driver.name = QStringLiteral("Seam Driver");
        driver.mobile = QStringLiteral("9876500003");
        driver.licenseNumber = QStringLiteral("DL-SEAM-0");
        const auto saved = co_await transportOn(d)->saveDriver(driver);
        if (!saved) {
            failed = saved.error().message();
            co_return QString();
        }
        co_return driver.id;
    };
    useForm(kind, campusSteps<Driver>(
                      [](Desktop &d) -> QCoro::Task<Result<std::vector<Driver>>> {
                          auto repository = transportOn(d);
                          co_return co_await repository->getDrivers(school());
                      },
                      [](Desktop &d, Driver opened, Driver edited) -> QCoro::Task<Result<void>> {
                          auto repository = transportOn(d);
                          co_return co_await repository->editDriver(std::move(opened), std::move(edited));
                      },
                      [](Driver &driver, const QString &field) -> QString * {
                          return field == QLatin1String("mobile")    ? &driver.mobile
                              : field == QLatin1String("licenseNumber") ? &driver.licenseNumber
                                                                        : nullptr;
                      }));
    readAfterRefresh(kind, transport::TransportRepositoryImpl::list("transport_drivers"));
    kind.countOnBackEnd = countWhere(QStringLiteral("transport_drivers"), "name", QStringLiteral("Seam Driver"));
    kind.documentPath = [](const QString &id) { return QStringLiteral("transport_drivers/") + id; };
    return kind;
}

EditableKind categoryKind()
{
    using inventory::InventoryCategory;
    EditableKind kind;
    kind.name = QStringLiteral("inventory category");
    kind.queuedAs = QStringLiteral("inventory_category");
    kind.firstField = QStringLiteral("name");
    kind.secondField = QStringLiteral("description");
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("name") ? QStringLiteral("Seam Supplies %1").arg(n) : QStringLiteral("Shelf %1").arg(n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        InventoryCategory category;
        category.id = QStringLiteral("seam_category");
        category.schoolId = school();
        category.name = QStringLiteral("Seam Supplies");
        category.description = QStringLiteral("Stationery");
        category.isActive = true;
        category.createdAt = category.updatedAt = Clock::instance().now();
        const auto saved = co_await inventoryOn(d)->addCategory(category);
        if (!saved) {
            failed = saved.error().message();
            co_return QString();
        }
        co_return category.id;
    };
    useForm(kind, campusSteps<InventoryCategory>(
                      [](Desktop &d) -> QCoro::Task<Result<std::vector<InventoryCategory>>> {
                          auto repository = inventoryOn(d);
                          co_return co_await repository->getCategories(school());
                      },
                      [](Desktop &d, InventoryCategory opened, InventoryCategory edited) -> QCoro::Task<Result<void>> {
                          auto repository = inventoryOn(d);
                          co_return co_await repository->editCategory(std::move(opened), std::move(edited));
                      },
                      [](InventoryCategory &category, const QString &field) -> QString * {
                          return field == QLatin1String("name")      ? &category.name
                              : field == QLatin1String("description") ? &category.description
                                                                      : nullptr;
                      }));
    readAfterRefresh(kind, inventoryCollection("inventory_categories", "inventory_category"));
    kind.countOnBackEnd = countWhere(QStringLiteral("schools/%1/inventory_categories"), "id", QStringLiteral("seam_category"));
    kind.documentPath = [](const QString &id) {
        return QStringLiteral("schools/") + school() + QStringLiteral("/inventory_categories/") + id;
    };
    return kind;
}

EditableKind vendorKind()
{
    using inventory::InventoryVendor;
    EditableKind kind;
    kind.name = QStringLiteral("inventory vendor");
    kind.queuedAs = QStringLiteral("inventory_vendor");
    kind.firstField = QStringLiteral("phone");
    kind.secondField = QStringLiteral("address");
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("phone") ? QStringLiteral("93000000%1").arg(n, 2, 10, QLatin1Char('0'))
                                               : QStringLiteral("%1 Market Road").arg(n);
    };
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        InventoryVendor vendor;
        vendor.id = QStringLiteral("seam_vendor");
        vendor.schoolId = school();
        vendor.name = QStringLiteral("Seam Traders");
        vendor.contactPerson = QStringLiteral("R. Iyer");
        vendor.phone = QStringLiteral("9876500004");
        vendor.address = QStringLiteral("1 Market Road");
        vendor.isActive = true;
        vendor.createdAt = vendor.updatedAt = Clock::instance().now();
        const auto saved = co_await inventoryOn(d)->addVendor(vendor);
        if (!saved) {
            failed = saved.error().message();
            co_return QString();
        }
        co_return vendor.id;
    };
    useForm(kind, campusSteps<InventoryVendor>(
                      [](Desktop &d) -> QCoro::Task<Result<std::vector<InventoryVendor>>> {
                          auto repository = inventoryOn(d);
                          co_return co_await repository->getVendors(school());
                      },
                      [](Desktop &d, InventoryVendor opened, InventoryVendor edited) -> QCoro::Task<Result<void>> {
                          auto repository = inventoryOn(d);
                          co_return co_await repository->editVendor(std::move(opened), std::move(edited));
                      },
                      [](InventoryVendor &vendor, const QString &field) -> QString * {
                          return field == QLatin1String("phone")   ? &vendor.phone
                              : field == QLatin1String("address") ? &vendor.address
                                                                  : nullptr;
                      }));
    readAfterRefresh(kind, inventoryCollection("inventory_vendors", "inventory_vendor"));
    kind.countOnBackEnd = countWhere(QStringLiteral("schools/%1/inventory_vendors"), "id", QStringLiteral("seam_vendor"));
    kind.documentPath = [](const QString &id) {
        return QStringLiteral("schools/") + school() + QStringLiteral("/inventory_vendors/") + id;
    };
    return kind;
}

// ---- The school profile (written to the back end only) ------------------------------------------------------------

EditableKind schoolProfileKind()
{
    using settings::SchoolProfile;
    EditableKind kind;
    kind.name = QStringLiteral("school profile");
    kind.queuedAs = QStringLiteral("schoolProfile");
    kind.offline = false;
    kind.firstField = QStringLiteral("contactPhone");
    kind.secondField = QStringLiteral("address");
    kind.value = [](const QString &field, int n) {
        return field == QLatin1String("contactPhone") ? QStringLiteral("02024000%1").arg(n, 2, 10, QLatin1Char('0'))
                                                      : QStringLiteral("%1 School Lane").arg(n);
    };
    // The school's document is there from the start: its profile is the record.
    kind.create = [](Desktop &, QString &) -> QCoro::Task<QString> { co_return school(); };
    FormSteps<SchoolProfile> steps;
    steps.read = [](Desktop &d, QString) -> QCoro::Task<std::optional<SchoolProfile>> {
        const auto profile = co_await settings::SettingsRepositoryImpl(d.cloud, school()).getSchoolProfile();
        co_return profile ? std::optional<SchoolProfile>(*profile) : std::nullopt;
    };
    steps.set = [](SchoolProfile &profile, const QString &field, const QString &value) {
        QString *text = field == QLatin1String("contactPhone") ? &profile.contactPhone
            : field == QLatin1String("address")                ? &profile.address
                                                               : nullptr;
        if (text) {
            *text = value;
        }
        return text != nullptr;
    };
    steps.get = [](const SchoolProfile &profile, const QString &field) -> std::optional<QString> {
        return field == QLatin1String("contactPhone") ? profile.contactPhone : profile.address;
    };
    steps.write = [](Desktop &d, SchoolProfile opened, SchoolProfile edited) -> QCoro::Task<Result<SchoolProfile>> {
        settings::SchoolSettingsWriter writer(d.cloud, school());
        co_return co_await writer.updateSchoolProfileFrom(std::move(opened), std::move(edited));
    };
    useForm(kind, std::move(steps));
    kind.countOnBackEnd = [](Desktop &d) -> QCoro::Task<int> {
        const auto doc = co_await d.cloud->get(QStringLiteral("schools/") + school());
        co_return doc && doc->exists ? 1 : 0;
    };
    kind.documentPath = [](const QString &id) { return QStringLiteral("schools/") + id; };
    return kind;
}

} // namespace

std::vector<EditableKind> operationsKinds()
{
    return {examinationKind(), homeworkKind(), attendanceKind(), taskKind(),   vehicleKind(),
            driverKind(),      categoryKind(), vendorKind(),     schoolProfileKind()};
}

} // namespace veltra::test::seam
