// The records of school operations in the table of kinds an office opens on two desks: examinations, homework,
// attendance, tasks, transport vehicles, drivers, routes and assignments, inventory categories, vendors and items, and
// the school profile, each saved through the writer its screen uses.
#include "seam/field_edit_seam.h"
#include "seam/form_kind.h"
#include "seam/local_first.h"
#include "seam/seam_repositories.h"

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

// What a form answers when its screen does not show the record.
const QString kNotShown = QStringLiteral("the record is not shown");

// ---- Examinations --------------------------------------------------------------------------------------------

EditableKind examinationKind()
{
    using examinations::Examination;
    // Ties the form to its checks: countedBy looks for classId "cls_seam_exam", the same text that
    // create puts in the new examination. The two strings must change together, and neither edited
    // field may be the one counted by, or a saved edit would take the record out of the count.
    return formKind<Examination>({
        .name = QStringLiteral("examination"),
        .queuedAs = QStringLiteral("examination"),
        .first = textField(QStringLiteral("name"), &Examination::name, numbered(QStringLiteral("Seam Test %1"))),
        .second = textField(QStringLiteral("term"), &Examination::term, numbered(QStringLiteral("Term %1"))),
        .collection = QStringLiteral("examinations"),
        .countedBy = {"classId", "cls_seam_exam"},
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            // The id is left unset here, unlike in the campus kinds further down; the id of the
            // new record is taken from what createExamination answers, through createdId.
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
            co_return createdId(co_await examinationsOf(d)->createExamination(exam));
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<Examination>> {
            // Both optional filters are left empty, so the list is narrowed by school alone and
            // the record is then picked by its id. An examination that the list does not hold
            // gives the kNotShown failure and not an empty form.
            co_return listedWithId<Examination>(co_await examinationsOf(d)->getExaminations(school(), std::nullopt, std::nullopt),
                                                id, recordId, kNotShown);
        },
        .write = [](Desktop &d, Examination opened, Examination edited) -> QCoro::Task<Result<Examination>> {
            // The pointer is held in a local so that the repository outlives the awaited save. The
            // opened copy goes along with the edited one, so the writer can tell which fields this
            // screen changed.
            auto repository = examinationsOf(d);
            co_return co_await repository->updateExaminationFrom(std::move(opened), std::move(edited));
        },
    });
}

// ---- Homework ------------------------------------------------------------------------------------------------

EditableKind homeworkKind()
{
    using homework::Homework;
    // The title takes a numbered pattern, while the description works out two numbers: n = 1 gives
    // "Pages 10 to 15" and n = 2 gives "Pages 20 to 25", so different numbers never give the same
    // text. The classId in countedBy must stay equal to the one set in create and the one asked
    // for in read.
    return formKind<Homework>({
        .name = QStringLiteral("homework"),
        .queuedAs = QStringLiteral("homework"),
        .first = textField(QStringLiteral("title"), &Homework::title, numbered(QStringLiteral("Seam exercise %1"))),
        .second = textField(QStringLiteral("description"), &Homework::description,
                            [](int n) { return QStringLiteral("Pages %1 to %2").arg(n * 10).arg(n * 10 + 5); }),
        .collection = QStringLiteral("homeworks"),
        .countedBy = {"classId", "cls_seam_homework"},
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            Homework h;
            h.schoolId = school();
            h.classId = QStringLiteral("cls_seam_homework");
            h.sectionId = QStringLiteral("A");
            h.subject = QStringLiteral("Science");
            h.teacherId = QStringLiteral("t1");
            h.title = QStringLiteral("Seam exercise");
            h.description = QStringLiteral("Chapter 1");
            // The clock is read once and cut to local midnight, so that the assigned, due and
            // created dates all start from the same day, with the due date exactly three days
            // after the assigned one.
            const QDateTime day = localDateTime(Clock::instance().now().date(), 0);
            h.assignedDate = day;
            h.dueDate = day.addDays(3);
            h.createdAt = day;
            co_return createdId(co_await homeworkOf(d)->createHomework(h));
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<Homework>> {
            // The query asks for the class that create used. If only one of the two were renamed,
            // the homework would still be saved, but read would answer kNotShown.
            homework::HomeworkQuery query;
            query.schoolId = school();
            query.classId = QStringLiteral("cls_seam_homework");
            co_return listedWithId<Homework>(co_await homeworkOf(d)->getHomeworks(query), id, recordId, kNotShown);
        },
        .write = [](Desktop &d, Homework opened, Homework edited) -> QCoro::Task<Result<Homework>> {
            // Both copies are moved into the save and must not be used after it; the writer's own
            // answer becomes the form's next state, with no second read.
            auto repository = homeworkOf(d);
            co_return co_await repository->updateHomeworkFrom(std::move(opened), std::move(edited));
        },
    });
}

// ---- Attendance ----------------------------------------------------------------------------------------------

const QString kSeamPupil = QStringLiteral("seam_pupil");

// Local midnight two days before the clock's date: with the clock on 16 September it gives 12:00
// am on 14 September. It is worked out anew on each call, and both create and read call it, so the
// clock's date has to stay the same between them for read to ask for the day that was marked.
QDateTime attendanceDay()
{
    return localDateTime(Clock::instance().now().date().addDays(-2), 0);
}

// The status is an enum and the note is optional, so both fields are spelled out by hand with
// their own getter and setter, which turn the stored value into text and back. The record itself
// is found again by pupil, day and id.
EditableKind attendanceKind()
{
    using attendance::AttendanceRecord;
    // The day's mark and its note; the marks the table types differ from the one before each save.
    const FormField<AttendanceRecord> status {
        QStringLiteral("status"),
        [](int n) {
            // These strings go through attendanceStatusFromName when set and are compared as
            // attendanceStatusName gives them, so each must be a name both functions know. The
            // created record is "present", which is not in the table, so the first mark typed is a
            // change whichever entry it takes.
            static const char *const marks[] = {"absent", "absent", "late", "late", "halfDay",
                                                "leave",  "leave",  "absent", "absent", "late"};
            // The index wraps after ten entries: n = 4 gives "halfDay", and n = 12 gives entry 2,
            // "late". n must not be negative, because the remainder would then be negative too and
            // index before the array. Neighbouring numbers can give the same mark, as 0 and 1 both
            // give "absent".
            return QString::fromLatin1(marks[n % 10]);
        },
        [](const AttendanceRecord &record) { return std::optional<QString>(attendance::attendanceStatusName(record.status)); },
        [](AttendanceRecord &record, const QString &value) { record.status = attendance::attendanceStatusFromName(value); }};
    // A record without a note reads as an empty string, so a missing note and an empty one look
    // the same to the table. The setter stores a value even when the text is empty, so after a set
    // the optional is filled.
    const FormField<AttendanceRecord> notes {
        QStringLiteral("notes"), numbered(QStringLiteral("Seam note %1")),
        [](const AttendanceRecord &record) { return std::optional<QString>(record.notes.value_or(QString())); },
        [](AttendanceRecord &record, const QString &value) { record.notes = value; }};
    return formKind<AttendanceRecord>({
        .name = QStringLiteral("attendance"),
        .queuedAs = QStringLiteral("attendance"),
        .first = status,
        .second = notes,
        .collection = QStringLiteral("attendance"),
        .countedBy = {"targetId", kSeamPupil.toStdString()},
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            // The pupil, target type and day set here are the ones read filters by, and targetId
            // is also what countedBy counts. Changing one of them in only one place would hide the
            // record from read or from the count.
            AttendanceRecord record;
            record.schoolId = school();
            record.targetId = kSeamPupil;
            record.targetType = QStringLiteral("student");
            record.date = attendanceDay();
            record.status = attendance::AttendanceStatus::present;
            record.classId = QStringLiteral("cls_seam_attendance");
            record.sectionId = QStringLiteral("A");
            record.notes = QStringLiteral("On time");
            // The same method serves for the first mark and for later edits. Passing nullopt as
            // the shown record says that the screen had no earlier mark for this pupil and day;
            // write passes the record it had read.
            co_return createdId(co_await attendanceOf(d)->saveRecordFrom(std::nullopt, record));
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<AttendanceRecord>> {
            // The filters repeat what create saved, so the answer is the pupil's marks for that
            // one day; the id then picks the record, and a mark stored under another id is not
            // taken for it.
            attendance::AttendanceQueryParams params;
            params.schoolId = school();
            params.targetType = QStringLiteral("student");
            params.targetId = kSeamPupil;
            params.date = attendanceDay();
            co_return listedWithId<AttendanceRecord>(co_await attendanceOf(d)->getRecords(params), id, recordId, kNotShown);
        },
        .write = [](Desktop &d, AttendanceRecord shown, AttendanceRecord marked) -> QCoro::Task<Result<AttendanceRecord>> {
            // The shown record goes in beside the new mark, so the save starts from what the
            // screen displayed and not from whatever the desk holds by now.
            auto repository = attendanceOf(d);
            co_return co_await repository->saveRecordFrom(std::move(shown), std::move(marked));
        },
    });
}

// ---- Tasks (written to the back end only) -----------------------------------------------------------------------

// The task as the back end holds it; `missing` when it is not there.
QCoro::Task<Result<tasks::SchoolTask>> taskOnBackEnd(Desktop &d, QString id, QString missing)
{
    // Reads the document straight from the cloud store, past any copy on the desk. A failed get
    // and a document that does not exist end alike in the caller's message, which lets read and
    // write word the failure differently; the error of the get itself is not passed on.
    const auto doc = co_await d.cloud->get(QStringLiteral("daily_tasks/") + id);
    if (!doc || !doc->exists) {
        co_return fail(GenericFailure(missing));
    }
    // The id is handed over separately from the document's data, so the task carries the id it was
    // asked for by.
    co_return tasks::SchoolTask::fromFirestore(id, doc->data);
}

// Tasks have no copy on the desk to read, so create and write go to d.cloud and the form is filled
// by taskOnBackEnd. That is why offline is false. The department "Seam desk" is set in create,
// counted by, and left alone by both edited fields.
EditableKind taskKind()
{
    using tasks::SchoolTask;
    return formKind<SchoolTask>({
        .name = QStringLiteral("task"),
        .queuedAs = QStringLiteral("daily_task"),
        .offline = false,
        .first = textField(QStringLiteral("title"), &SchoolTask::title, numbered(QStringLiteral("Seam errand %1"))),
        .second = textField(QStringLiteral("description"), &SchoolTask::description, numbered(QStringLiteral("Bring %1 forms"))),
        .collection = QStringLiteral("daily_tasks"),
        .countedBy = {"department", "Seam desk"},
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            SchoolTask task;
            task.schoolId = school();
            task.title = QStringLiteral("Seam errand");
            task.description = QStringLiteral("Bring the forms");
            task.department = QStringLiteral("Seam desk");
            task.dueDate = localDateTime(Clock::instance().now().date().addDays(2), 0);
            // The repository is a temporary, which lives until the whole awaited expression is
            // done, so it is still there when createTask finishes. Its answer already is a Result
            // with the id, so no createdId is needed.
            co_return co_await tasks::TaskRepository(d.cloud, school()).createTask(task);
        },
        .read = [](Desktop &d, QString id) { return taskOnBackEnd(d, id, kNotShown); },
        .write = [](Desktop &d, SchoolTask opened, SchoolTask edited) -> QCoro::Task<Result<SchoolTask>> {
            tasks::TaskRepository repository(d.cloud, school());
            // The id is copied before edited is moved into the save; reading edited.id afterwards
            // would read a moved-from object.
            const QString id = edited.id;
            const auto saved = co_await repository.updateTaskFrom(std::move(opened), std::move(edited));
            if (!saved) {
                co_return fail(saved.error());
            }
            // The answer of updateTaskFrom is used only for its error. The form's next state is
            // read back from the cloud, so the next edit opens from what was really stored, and a
            // save that left no document behind becomes a failure.
            co_return co_await taskOnBackEnd(d, id, QStringLiteral("the saved task is not on the back end"));
        },
    });
}

// ---- Transport and inventory (campus lists) ----------------------------------------------------------------------

campus::CampusListStore::Collaborators campusOn(Desktop &d)
{
    // The one place where the campus lists get their collaborators: the transport and inventory
    // repositories and the store that onDesk refreshes are all built from it, so they work on the
    // same desktop and the same cloud.
    return localFirstOn<campus::CampusListStore::Collaborators>(d, d.cloud);
}

std::shared_ptr<transport::TransportRepositoryImpl> transportOn(Desktop &d)
{
    // A new repository object is made on each call, so create, read and write share the desktop
    // and not a repository. A caller that awaits must hold the pointer until the task is done.
    return std::make_shared<transport::TransportRepositoryImpl>(campusOn(d));
}

std::shared_ptr<inventory::InventoryRepositoryImpl> inventoryOn(Desktop &d)
{
    // Passed to campusKind as a plain function pointer, as transportOn is, so its signature has to
    // stay a shared pointer taken from a Desktop reference.
    return std::make_shared<inventory::InventoryRepositoryImpl>(campusOn(d));
}

// The id of a record its writer saved under the id it was given.
Result<QString> savedAs(const Result<void> &saved, const QString &id)
{
    // The campus writers answer a Result without a value, so the id has to be chosen before the
    // save. For a vehicle, success gives back "seam_vehicle"; a failure passes the writer's own
    // error on.
    if (!saved) {
        return fail(saved.error());
    }
    return id;
}

// A record of a campus list, `shown` on the desk: read from the repository's `list` by its id; saved by its `edit`,
// then read back from the list. The campus lists are not brought by the school's download: a list opened on a desk
// with the network is answered from the desk's copy and refreshed from the back end, and the record is shown as the
// list shows it then.
template<typename Form, typename Repository>
EditableKind campusKind(FormKind<Form> described, std::shared_ptr<Repository> (*repositoryOn)(Desktop &),
                        QCoro::Task<Result<std::vector<Form>>> (Repository::*list)(QString schoolId),
                        QCoro::Task<Result<void>> (Repository::*edit)(Form opened, Form edited), campus::CampusCollection shown)
{
    // The repository function and the member pointer are captured by value, because campusKind
    // returns long before the lambda runs. The local pointer keeps the repository alive while the
    // list is awaited.
    const auto listed = [repositoryOn, list](Desktop &d) -> QCoro::Task<Result<std::vector<Form>>> {
        auto repository = repositoryOn(d);
        co_return co_await ((*repository).*list)(school());
    };
    // read and write are filled in here for every campus kind, over anything the description held,
    // so a kind only supplies its names, fields and create.
    described.read = [listed](Desktop &d, QString id) -> QCoro::Task<Result<Form>> {
        co_return listedWithId<Form>(co_await listed(d), id, recordId, kNotShown);
    };
    // This lambda is a coroutine that uses its captured listed after the first await. Captures
    // live in the lambda object and not in the coroutine's frame, so the object must exist until
    // the returned task has finished.
    described.write = [repositoryOn, edit, listed](Desktop &d, Form opened, Form edited) -> QCoro::Task<Result<Form>> {
        // Taken before the move below, since edited gives up its contents to the save and the id
        // is needed afterwards to find the record in the list.
        const QString id = edited.id;
        auto repository = repositoryOn(d);
        const auto saved = co_await ((*repository).*edit)(std::move(opened), std::move(edited));
        if (!saved) {
            co_return fail(saved.error());
        }
        // The edit answers no record, so the form's next state comes from listing again. The
        // message differs from kNotShown to tell a record lost after a save from one that was not
        // there to open.
        co_return listedWithId<Form>(co_await listed(d), id, recordId, QStringLiteral("the saved record is not listed"));
    };
    // The description is moved into formKind, so read and write have to be set before this line.
    EditableKind kind = formKind(std::move(described));
    // The capture copies the onDesk that formKind made before the assignment replaces it. Calling
    // kind.onDesk inside the lambda instead would lead back to the lambda itself.
    kind.onDesk = [read = kind.onDesk, shown](Desktop &d, QString id, QString field) -> QCoro::Task<std::optional<QString>> {
        // The network must be on before the refresh, which fetches the one collection given as
        // shown; the field is read only after that, so the answer reflects what the list would
        // hold once opened.
        d.setOnline(true);
        auto store = std::make_shared<campus::CampusListStore>(campusOn(d));
        co_await store->refresh(shown, school());
        // The desk is left without the network whatever its state was before. The field is then
        // read offline, and a caller that needs the network after onDesk has to switch it on
        // again.
        d.setOnline(false);
        co_return co_await read(d, id, field);
    };
    return kind;
}

// Describes a list kept beneath the school's document, which the kinds using it also write out as
// "schools/%1/inventory_categories" and the like. The entity type must match the kind's queuedAs,
// and the collection the last part of its path.
campus::CampusCollection inventoryCollection(const char *collection, const char *entityType)
{
    campus::CampusCollection list;
    list.collection = QString::fromLatin1(collection);
    list.underSchool = true;
    list.entityType = QString::fromLatin1(entityType);
    return list;
}

// The collection name appears twice, as the path that is counted and in the list that onDesk
// refreshes, and both must agree. The vehicle number identifies the record in the count, so the
// edited fields are the name and the type.
EditableKind vehicleKind()
{
    using transport::TransportRepositoryImpl;
    using transport::Vehicle;
    return campusKind<Vehicle>(
        {
            .name = QStringLiteral("vehicle"),
            .queuedAs = QStringLiteral("transport_vehicle"),
            .first = textField(QStringLiteral("vehicleName"), &Vehicle::vehicleName, numbered(QStringLiteral("Seam Bus %1"))),
            .second = textField(QStringLiteral("vehicleType"), &Vehicle::vehicleType, numbered(QStringLiteral("Van %1"))),
            .collection = QStringLiteral("transport_vehicles"),
            .countedBy = {"vehicleNumber", "MH-12-SE-0001"},
            .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
                // The id is fixed and set before the save, since saveVehicle gives none back.
                // Creating twice on the same data would therefore use the same id again.
                Vehicle vehicle;
                vehicle.id = QStringLiteral("seam_vehicle");
                vehicle.schoolId = school();
                vehicle.vehicleNumber = QStringLiteral("MH-12-SE-0001");
                vehicle.vehicleName = QStringLiteral("Seam Bus");
                vehicle.vehicleType = QStringLiteral("Bus");
                vehicle.capacity = 40;
                co_return savedAs(co_await transportOn(d)->saveVehicle(vehicle), vehicle.id);
            },
        },
        transportOn, &TransportRepositoryImpl::getVehicles, &TransportRepositoryImpl::editVehicle,
        TransportRepositoryImpl::list("transport_vehicles"));
}

// The created licence number "DL-SEAM-0" is what the pattern gives for 0, so a value made with 0
// would be no change. The driver's name is what the count looks for and must stay out of the
// edited fields.
EditableKind driverKind()
{
    using transport::Driver;
    using transport::TransportRepositoryImpl;
    return campusKind<Driver>(
        {
            .name = QStringLiteral("driver"),
            .queuedAs = QStringLiteral("transport_driver"),
            .first = textField(QStringLiteral("mobile"), &Driver::mobile, phoneNumbers(QStringLiteral("92000000"))),
            .second = textField(QStringLiteral("licenseNumber"), &Driver::licenseNumber, numbered(QStringLiteral("DL-SEAM-%1"))),
            .collection = QStringLiteral("transport_drivers"),
            .countedBy = {"name", "Seam Driver"},
            .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
                Driver driver;
                driver.id = QStringLiteral("seam_driver");
                driver.schoolId = school();
                driver.name = QStringLiteral("Seam Driver");
                driver.mobile = QStringLiteral("9876500003");
                driver.licenseNumber = QStringLiteral("DL-SEAM-0");
                co_return savedAs(co_await transportOn(d)->saveDriver(driver), driver.id);
            },
        },
        transportOn, &TransportRepositoryImpl::getDrivers, &TransportRepositoryImpl::editDriver,
        TransportRepositoryImpl::list("transport_drivers"));
}

// The count goes by source, "Seam Depot", because the route's name and destination are the two
// fields that change.
EditableKind routeKind()
{
    using transport::TransportRepositoryImpl;
    using transport::TransportRoute;
    return campusKind<TransportRoute>(
        {
            .name = QStringLiteral("route"),
            .queuedAs = QStringLiteral("transport_route"),
            .first = textField(QStringLiteral("routeName"), &TransportRoute::routeName, numbered(QStringLiteral("Seam Loop %1"))),
            .second = textField(QStringLiteral("destination"), &TransportRoute::destination, numbered(QStringLiteral("Gate %1"))),
            .collection = QStringLiteral("transport_routes"),
            .countedBy = {"source", "Seam Depot"},
            .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
                TransportRoute route;
                route.id = QStringLiteral("seam_route");
                route.schoolId = school();
                route.routeName = QStringLiteral("Seam Loop");
                route.source = QStringLiteral("Seam Depot");
                route.destination = QStringLiteral("Main Gate");
                route.distance = 8;
                co_return savedAs(co_await transportOn(d)->saveRoute(route), route.id);
            },
        },
        transportOn, &TransportRepositoryImpl::getRoutes, &TransportRepositoryImpl::editRoute,
        TransportRepositoryImpl::list("transport_routes"));
}

// Only the student's id stays fixed for the count; the stop and the status are edited. The created
// stop "stop_0" is the pattern's value for 0, and the status is not set at creation, so it begins
// at the default of the type.
EditableKind assignmentKind()
{
    using transport::StudentTransportAssignment;
    using transport::TransportRepositoryImpl;
    return campusKind<StudentTransportAssignment>(
        {
            .name = QStringLiteral("assignment"),
            .queuedAs = QStringLiteral("transport_assignment"),
            .first = textField(QStringLiteral("stopId"), &StudentTransportAssignment::stopId, numbered(QStringLiteral("stop_%1"))),
            .second = textField(QStringLiteral("status"), &StudentTransportAssignment::status, numbered(QStringLiteral("Paused %1"))),
            .collection = QStringLiteral("transport_assignments"),
            .countedBy = {"studentId", "seam_rider"},
            .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
                StudentTransportAssignment assignment;
                assignment.id = QStringLiteral("seam_assignment");
                assignment.schoolId = school();
                assignment.studentId = QStringLiteral("seam_rider");
                assignment.studentName = QStringLiteral("Seam Rider");
                // The same id as the record of routeKind, but only a reference: this create does
                // not make the route, and the assignment is saved without looking it up here.
                assignment.routeId = QStringLiteral("seam_route");
                assignment.stopId = QStringLiteral("stop_0");
                assignment.monthlyFee = Money::fromRupees(700);
                co_return savedAs(co_await transportOn(d)->saveAssignment(assignment), assignment.id);
            },
        },
        transportOn, &TransportRepositoryImpl::getAssignments, &TransportRepositoryImpl::editAssignment,
        TransportRepositoryImpl::list("transport_assignments"));
}

// Name and description are both edited, so the record is counted by its id field. The path keeps
// %1 where the school goes, because inventory lists lie beneath the school's document, unlike the
// transport ones.
EditableKind categoryKind()
{
    using inventory::InventoryCategory;
    using inventory::InventoryRepositoryImpl;
    return campusKind<InventoryCategory>(
        {
            .name = QStringLiteral("inventory category"),
            .queuedAs = QStringLiteral("inventory_category"),
            .first = textField(QStringLiteral("name"), &InventoryCategory::name, numbered(QStringLiteral("Seam Supplies %1"))),
            .second = textField(QStringLiteral("description"), &InventoryCategory::description, numbered(QStringLiteral("Shelf %1"))),
            .collection = QStringLiteral("schools/%1/inventory_categories"),
            .countedBy = {"id", "seam_category"},
            .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
                InventoryCategory category;
                category.id = QStringLiteral("seam_category");
                category.schoolId = school();
                category.name = QStringLiteral("Seam Supplies");
                category.description = QStringLiteral("Stationery");
                category.isActive = true;
                // One reading of the clock fills both times, so a new category starts with equal
                // created and updated times; two readings could differ.
                category.createdAt = category.updatedAt = Clock::instance().now();
                co_return savedAs(co_await inventoryOn(d)->addCategory(category), category.id);
            },
        },
        inventoryOn, &InventoryRepositoryImpl::getCategories, &InventoryRepositoryImpl::editCategory,
        inventoryCollection("inventory_categories", "inventory_category"));
}

// Counted by id, as the category is. The phone and the address change, while the trader's name and
// contact person stay as created and can show that an edit left other fields alone.
EditableKind vendorKind()
{
    using inventory::InventoryRepositoryImpl;
    using inventory::InventoryVendor;
    return campusKind<InventoryVendor>(
        {
            .name = QStringLiteral("inventory vendor"),
            .queuedAs = QStringLiteral("inventory_vendor"),
            .first = textField(QStringLiteral("phone"), &InventoryVendor::phone, phoneNumbers(QStringLiteral("93000000"))),
            .second = textField(QStringLiteral("address"), &InventoryVendor::address, numbered(QStringLiteral("%1 Market Road"))),
            .collection = QStringLiteral("schools/%1/inventory_vendors"),
            .countedBy = {"id", "seam_vendor"},
            .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
                InventoryVendor vendor;
                vendor.id = QStringLiteral("seam_vendor");
                vendor.schoolId = school();
                vendor.name = QStringLiteral("Seam Traders");
                vendor.contactPerson = QStringLiteral("R. Iyer");
                vendor.phone = QStringLiteral("9876500004");
                vendor.address = QStringLiteral("1 Market Road");
                vendor.isActive = true;
                vendor.createdAt = vendor.updatedAt = Clock::instance().now();
                co_return savedAs(co_await inventoryOn(d)->addVendor(vendor), vendor.id);
            },
        },
        inventoryOn, &InventoryRepositoryImpl::getVendors, &InventoryRepositoryImpl::editVendor,
        inventoryCollection("inventory_vendors", "inventory_vendor"));
}

// Here the edit is updateInventoryItem, which fits campusKind because it takes the opened and the
// edited item like the others. The collection's description comes from the repository's own
// itemsList and not from inventoryCollection.
EditableKind itemKind()
{
    using inventory::InventoryItem;
    using inventory::InventoryRepositoryImpl;
    return campusKind<InventoryItem>(
        {
            .name = QStringLiteral("inventory item"),
            .queuedAs = QStringLiteral("inventory_item"),
            .first = textField(QStringLiteral("name"), &InventoryItem::name, numbered(QStringLiteral("Seam Chalk %1"))),
            .second = textField(QStringLiteral("category"), &InventoryItem::category, numbered(QStringLiteral("Shelf %1"))),
            .collection = QStringLiteral("schools/%1/inventory_items"),
            .countedBy = {"code", "SEAM-1"},
            .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
                InventoryItem item;
                item.id = QStringLiteral("seam_item");
                item.schoolId = school();
                item.name = QStringLiteral("Seam Chalk");
                item.code = QStringLiteral("SEAM-1");
                item.category = QStringLiteral("Stationery");
                item.unit = QStringLiteral("Boxes");
                // Opening and current stock start equal at 12, and neither edited field touches
                // them, so an item edit has no reason to alter the stock.
                item.openingStock = item.currentStock = 12;
                item.createdAt = item.updatedAt = Clock::instance().now();
                co_return savedAs(co_await inventoryOn(d)->addInventoryItem(item), item.id);
            },
        },
        inventoryOn, &InventoryRepositoryImpl::getInventoryItems, &InventoryRepositoryImpl::updateInventoryItem,
        InventoryRepositoryImpl::itemsList());
}

// ---- The school profile (written to the back end only) ------------------------------------------------------------

EditableKind schoolProfileKind()
{
    using settings::SchoolProfile;
    // There is no countedBy, since the profile is a single document known by its path;
    // countOnBackEnd takes its place. As with tasks, offline is false because reads and saves go
    // straight to d.cloud.
    return formKind<SchoolProfile>({
        .name = QStringLiteral("school profile"),
        .queuedAs = QStringLiteral("schoolProfile"),
        .offline = false,
        .first = textField(QStringLiteral("contactPhone"), &SchoolProfile::contactPhone, phoneNumbers(QStringLiteral("02024000"))),
        .second = textField(QStringLiteral("address"), &SchoolProfile::address, numbered(QStringLiteral("%1 School Lane"))),
        .collection = QStringLiteral("schools"),
        // The school's document is there from the start: its profile is the record.
        .create = [](Desktop &) -> QCoro::Task<Result<QString>> { co_return school(); },
        .read = [](Desktop &d, QString) -> QCoro::Task<Result<SchoolProfile>> {
            // The id is ignored, as a school has one profile and the repository is already bound
            // to the school. Any failure is replaced by kNotShown.
            const auto profile = co_await settings::SettingsRepositoryImpl(d.cloud, school()).getSchoolProfile();
            if (!profile) {
                co_return fail(GenericFailure(kNotShown));
            }
            co_return *profile;
        },
        .write = [](Desktop &d, SchoolProfile opened, SchoolProfile edited) -> QCoro::Task<Result<SchoolProfile>> {
            // The writer answers with the saved profile, so that becomes the form's next state
            // without the second read that the task needs.
            settings::SchoolSettingsWriter writer(d.cloud, school());
            co_return co_await writer.updateSchoolProfileFrom(std::move(opened), std::move(edited));
        },
        .countOnBackEnd = [](Desktop &d) -> QCoro::Task<int> {
            // The condition groups as (doc && doc->exists) ? 1 : 0, so the count is 1 for a stored
            // document and 0 for a missing one or a failed get; it cannot show a duplicate.
            const auto doc = co_await d.cloud->get(QStringLiteral("schools/") + school());
            co_return doc && doc->exists ? 1 : 0;
        },
    });
}

} // namespace

// Builds the twelve kinds anew on each call. Call it only once static initialisation is over,
// because the kinds use kNotShown and kSeamPupil, which are strings built at that stage.
std::vector<EditableKind> operationsKinds()
{
    // The vector copies its elements out of the braced list, so an EditableKind and every function
    // stored in it must be copyable; a lambda capturing a move-only object would not fit. A new
    // kind has to be added here to be part of the table.
    return {examinationKind(), homeworkKind(), attendanceKind(), taskKind(),   vehicleKind(),
            driverKind(),      routeKind(),    assignmentKind(), categoryKind(), vendorKind(),
            itemKind(),        schoolProfileKind()};
}

} // namespace veltra::test::seam
