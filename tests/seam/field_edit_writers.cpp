// The writers outside a record's own form in the table of kinds an office opens on two desks: a task's progress and
// its completion, the structure's records (classes, subjects, terms), compliance items and the
// visitor desk's registers, each saved as its screen saves it; and the steps a desk takes from a copy another desk
// has changed since (a task archived, completed or carried forward, an admission's steps from a stale page, evidence
// uploaded to one item on two desks, one class's week generated on two desks).
#include "seam/field_edit_seam.h"
#include "seam/form_kind.h"
#include "seam/seam_repositories.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/academics/data/academic_repository_impl.h"
#include "features/admissions/data/admission_repository_impl.h"
#include "features/compliance/data/compliance_repository.h"
#include "features/library/data/school_record_mirror.h"
#include "features/structure/data/structure_repositories_impl.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "features/students/data/student_repository_impl.h"
#include "features/tasks/data/task_repository.h"
#include "features/timetable_calendar/data/timetable_calendar_repository_impl.h"
#include "features/visitors/data/visitors_repository_impl.h"
#include "support/await_task.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/file_storage.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

namespace veltra::test::seam {

namespace {

// Failure text shared by the reads in these kinds. The direct document reads answer it when the
// get fails and also when the document is absent, so a caller cannot tell the two apart by the
// message.
const QString kWriterNotShown = QStringLiteral("the record is not shown");

// The school's documents of `collection` for which `counted` holds.
QCoro::Task<int> writerCountOf(Desktop &d, QString collection, std::function<bool(const Json &)> counted)
{
    // The query narrows by school alone and the condition runs here on the fetched documents. That
    // lets a caller count by a test that is not a plain equality, such as the name prefix termKind
    // uses.
    const auto all = co_await d.cloud->runQuery(
        platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), Json(school().toStdString())));
    int n = 0;
    // A failed query is treated as an empty list, so the answer is then 0, the same as for a
    // school with no matching document.
    for (const auto &doc : all ? all->docs : decltype(all->docs) {}) {
        n += counted(doc.data);
    }
    co_return n;
}

// Builds a counter for documents whose `field` equals `value`. A document without the field reads
// as null, so it does not match a number or a text. The predicate copies `field` and `value` and
// is handed over by value, so the running count does not depend on this lambda staying alive; the
// Desktop is held by reference and must.
std::function<QCoro::Task<int>(Desktop &)> writerCount(QString collection, std::string field, Json value)
{
    return [collection, field, value](Desktop &d) {
        return writerCountOf(d, collection, [field, value](const Json &doc) { return doc.value(field, Json()) == value; });
    };
}

// A text field the form holds in an optional member.
template<typename Form>
FormField<Form> optionalTextField(QString name, std::optional<QString> Form::*member, TypedValues typed)
{
    // An unset member is shown as empty text, so the table compares it as "" and not as a missing
    // field. Writing goes the other way only in part: typing an empty text stores a set, empty
    // value and does not unset the member.
    return {std::move(name), std::move(typed),
            [member](const Form &form) { return std::optional<QString>((form.*member).value_or(QString())); },
            [member](Form &form, const QString &value) { form.*member = value; }};
}

// A whole number the form holds in `member`.
template<typename Form> FormField<Form> numberField(QString name, int Form::*member, TypedValues typed)
{
    // The table handles fields as text, so the number is turned to decimal text and back: 30 is
    // shown as "30" and "30" is stored as 30. Text that is not a whole number is stored as 0,
    // which is what toInt answers then.
    return {std::move(name), std::move(typed), [member](const Form &form) { return std::optional<QString>(QString::number(form.*member)); },
            [member](Form &form, const QString &value) { form.*member = value.toInt(); }};
}

// ---- Tasks: the assignee's progress and the manager's completion ----------------------------------------------------

QCoro::Task<Result<tasks::SchoolTask>> taskAsStored(Desktop &d, QString id)
{
    // Reads the document itself by its path and not through the task repository, so what comes
    // back is what the back end holds. The kinds use it both to open a form and to read a task
    // again after a save.
    const auto doc = co_await d.cloud->get(QStringLiteral("daily_tasks/") + id);
    if (!doc || !doc->exists) {
        co_return fail(GenericFailure(kWriterNotShown));
    }
    co_return tasks::SchoolTask::fromFirestore(id, doc->data);
}

// Creates a task through the repository, which answers its id. The department is what tells the
// seam's tasks apart afterwards: the progress and completion kinds count their records by it, and
// neither of them edits it. A new kind of task needs a department of its own, or it would be added
// to another kind's count.
QCoro::Task<Result<QString>> createSeamTask(Desktop &d, QString title, QString department)
{
    tasks::SchoolTask task;
    task.schoolId = school();
    task.title = title;
    task.description = QStringLiteral("Seam task");
    task.department = department;
    // The due date is taken from the application's clock, three days on, so the task is not yet
    // due by that clock whatever day the harness runs on.
    task.dueDate = localDateTime(Clock::instance().now().date().addDays(3), 0);
    tasks::TaskRepository repository(d.cloud, school());
    co_return co_await repository.createTask(task);
}

// The two fields are of different types, a text and a whole number. The number typed for n is n *
// 10, so n from 1 to 9 gives 10 to 90 and stays clear of both 0 and 100.
EditableKind taskProgressKind()
{
    using tasks::SchoolTask;
    return formKind<SchoolTask>({
        .name = QStringLiteral("task progress"),
        .queuedAs = QStringLiteral("daily_task"),
        .offline = false,
        .first = textField(QStringLiteral("remarks"), &SchoolTask::remarks, numbered(QStringLiteral("Seam remark %1"))),
        .second = numberField(QStringLiteral("progressPercent"), &SchoolTask::progressPercent, [](int n) { return QString::number(n * 10); }),
        .collection = QStringLiteral("daily_tasks"),
        .countedBy = {"department", "Seam progress desk"},
        .create = [](Desktop &d) { return createSeamTask(d, QStringLiteral("Seam progress"), QStringLiteral("Seam progress desk")); },
        .read = taskAsStored,
        // The assignee's progress dialog.
        .write = [](Desktop &d, SchoolTask opened, SchoolTask edited) -> QCoro::Task<Result<SchoolTask>> {
            tasks::TaskRepository repository(d.cloud, school());
            // The status is set on each progress save, whichever field was typed, so two desks
            // saving different fields both ask for the same status and do not disagree over it.
            edited.status = tasks::SchoolTaskStatus::inProgress;
            // The id is copied before `edited` is moved into the repository call, because the read
            // after the save still needs it.
            const QString id = edited.id;
            const auto saved = co_await repository.updateTaskProgress(std::move(opened), std::move(edited));
            if (!saved) {
                co_return fail(saved.error());
            }
            // The task is read again so that the form holds what the back end stored. If another
            // desk's field was kept beside this one's, the next save from this form starts from a
            // copy that includes it.
            co_return co_await taskAsStored(d, id);
        },
    });
}

// Here the fields are remarks and description, typed along with a change of status to completed.
// The record is counted by its department, which the save leaves alone.
EditableKind taskCompletionKind()
{
    using tasks::SchoolTask;
    return formKind<SchoolTask>({
        .name = QStringLiteral("task completion"),
        .queuedAs = QStringLiteral("daily_task"),
        .offline = false,
        .first = textField(QStringLiteral("remarks"), &SchoolTask::remarks, numbered(QStringLiteral("Done %1"))),
        .second = textField(QStringLiteral("description"), &SchoolTask::description, numbered(QStringLiteral("Closed with %1 copies"))),
        .collection = QStringLiteral("daily_tasks"),
        .countedBy = {"department", "Seam completion desk"},
        .create = [](Desktop &d) { return createSeamTask(d, QStringLiteral("Seam completion"), QStringLiteral("Seam completion desk")); },
        .read = taskAsStored,
        // The manager's editor with "Completed" picked: a completion, or an edit of a task completed already.
        .write = [](Desktop &d, SchoolTask opened, SchoolTask edited) -> QCoro::Task<Result<SchoolTask>> {
            tasks::TaskRepository repository(d.cloud, school());
            edited.status = tasks::SchoolTaskStatus::completed;
            edited.progressPercent = 100;
            const QString id = edited.id;
            Result<void> saved;
            // The copy the form opened decides the path, not the back end's present state. The
            // first save from an open task goes through completeTask; the form then holds a
            // completed copy, so its next save is an ordinary edit. A desk that opened the task
            // before another desk completed it still takes the completion path.
            if (opened.status != tasks::SchoolTaskStatus::completed) {
                const auto completed = co_await repository.completeTask(std::move(opened), std::move(edited));
                // completeTask answers a value and updateTaskFrom none, so the value is dropped
                // and the error alone is carried over, which lets both paths share the check
                // below.
                saved = completed ? Result<void> {} : Result<void>(fail(completed.error()));
            } else {
                saved = co_await repository.updateTaskFrom(std::move(opened), std::move(edited));
            }
            if (!saved) {
                co_return fail(saved.error());
            }
            co_return co_await taskAsStored(d, id);
        },
    });
}

// ---- The structure: classes, subjects and terms ----------------------------------------------

EditableKind classKind()
{
    using structure::ClassEntity;
    return formKind<ClassEntity>({
        .name = QStringLiteral("class"),
        .queuedAs = QStringLiteral("class"),
        .offline = false,
        .first = textField(QStringLiteral("name"), &ClassEntity::name, numbered(QStringLiteral("Seam Class %1"))),
        .second = textField(QStringLiteral("academicYearId"), &ClassEntity::academicYearId, numbered(QStringLiteral("ay_seam_%1"))),
        .collection = QStringLiteral("classes"),
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            // The repository is a local of the coroutine, so it stays alive across the co_await
            // that uses it. The other lambdas that build a repository on the spot rely on the same
            // thing.
            structure::ClassRepositoryImpl classes(d.cloud, school());
            // The members are given by position, so a change in their order in ClassEntity must be
            // followed here. The id is left empty and the record's id is taken from what
            // createClass answers. The 77 must stay equal to the number countOnBackEnd compares
            // with.
            const ClassEntity entity {QString(), school(), QStringLiteral("ay_seam"), QStringLiteral("Seam Class"), 77, true};
            co_return createdId(co_await classes.createClass(entity));
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<ClassEntity>> {
            structure::ClassRepositoryImpl classes(d.cloud, school());
            co_return co_await classes.getClassById(id);
        },
        .write = [](Desktop &d, ClassEntity opened, ClassEntity edited) -> QCoro::Task<Result<ClassEntity>> {
            structure::ClassRepositoryImpl classes(d.cloud, school());
            co_return co_await classes.updateClass(std::move(opened), std::move(edited));
        },
        .countOnBackEnd = writerCount(QStringLiteral("classes"), "displayOrder", Json(77)),
    });
}

// Laid out as the class kind, with display order 78 as the mark the count looks for, since the
// name and the code are both edited. Create, read and write go through the same repository, and
// updateSubject answers the saved copy the form holds next.
EditableKind subjectKind()
{
    using structure::Subject;
    return formKind<Subject>({
        .name = QStringLiteral("subject"),
        .queuedAs = QStringLiteral("subject"),
        .offline = false,
        .first = textField(QStringLiteral("name"), &Subject::name, numbered(QStringLiteral("Seam Science %1"))),
        .second = textField(QStringLiteral("code"), &Subject::code, numbered(QStringLiteral("SS%1"))),
        .collection = QStringLiteral("subjects"),
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            structure::SubjectRepositoryImpl subjects(d.cloud, school());
            // Also given by position: the empty id comes first, and 78 must match the value in
            // countOnBackEnd below.
            const Subject subject {QString(), school(), QStringLiteral("Seam Science"), QStringLiteral("SS"), 78, false, true};
            co_return createdId(co_await subjects.createSubject(subject));
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<Subject>> {
            structure::SubjectRepositoryImpl subjects(d.cloud, school());
            co_return co_await subjects.getSubjectById(id);
        },
        .write = [](Desktop &d, Subject opened, Subject edited) -> QCoro::Task<Result<Subject>> {
            structure::SubjectRepositoryImpl subjects(d.cloud, school());
            co_return co_await subjects.updateSubject(std::move(opened), std::move(edited));
        },
        .countOnBackEnd = writerCount(QStringLiteral("subjects"), "displayOrder", Json(78)),
    });
}

// Terms have no untouched number to count by here, so they are counted by the start of the name.
// The typed names keep that start: n = 3 gives "Seam Term 3", which still begins with "Seam Term".
EditableKind termKind()
{
    using academics::Term;
    return formKind<Term>({
        .name = QStringLiteral("term"),
        .queuedAs = QStringLiteral("term"),
        .offline = false,
        .first = textField(QStringLiteral("name"), &Term::name, numbered(QStringLiteral("Seam Term %1"))),
        .second = textField(QStringLiteral("academicYearId"), &Term::academicYearId, numbered(QStringLiteral("ay_term_%1"))),
        .collection = QStringLiteral("terms"),
        .create = [](Desktop &d) -> QCoro::Task<Result<QString>> {
            // The term's id is not set here; createdId takes it from the answer of createTerm.
            Term term;
            term.academicYearId = QStringLiteral("ay_term");
            term.name = QStringLiteral("Seam Term");
            term.startDate = localDateTime(QDate(2026, 4, 1), 0);
            term.endDate = localDateTime(QDate(2026, 9, 30), 0);
            academics::AcademicRepositoryImpl repository(d.cloud, school());
            co_return createdId(co_await repository.createTerm(term));
        },
        .read = [](Desktop &d, QString id) -> QCoro::Task<Result<Term>> {
            academics::AcademicRepositoryImpl repository(d.cloud, school());
            co_return co_await repository.getTermById(id);
        },
        .write = [](Desktop &d, Term opened, Term edited) -> QCoro::Task<Result<Term>> {
            academics::AcademicRepositoryImpl repository(d.cloud, school());
            co_return co_await repository.updateTerm(std::move(opened), std::move(edited));
        },
        .countOnBackEnd = [](Desktop &d) {
            // A prefix and not an equality, so the record is found both before and after its name
            // is edited. A term without a name reads as empty text and is not counted. Changing
            // the typed names in `first` so that they no longer begin this way would make the
            // count 0.
            return writerCountOf(d, QStringLiteral("terms"), [](const Json &doc) {
                return doc.value("name", std::string()).starts_with("Seam Term");
            });
        },
    });
}

// ---- Compliance items -------------------------------------------------------------------------------------------

// The compliance repository of this desk, its evidence files in a folder of the desk's own.
std::shared_ptr<compliance::ComplianceRepository> complianceOn(Desktop &d)
{
    // The same folder serves as the root of the file storage and as the last member of the
    // services, so the two must stay in step. A new repository is built at each call; what lasts
    // from one call to the next is the desk's cloud connection and this folder.
    const QString folder = QDir(d.backupFolder).filePath(QStringLiteral("seam-evidence"));
    return std::make_shared<compliance::ComplianceRepository>(
        compliance::ComplianceRepository::Services {d.cloud, std::make_shared<platform::EmbeddedFileStorage>(folder), nullptr, folder},
        school());
}

// Reads the item by its path, as taskAsStored does for tasks. The id is passed to fromFirestore
// beside the document's data, so the item carries the id it was asked for.
QCoro::Task<Result<compliance::ComplianceItem>> complianceItemOn(Desktop &d, QString id)
{
    const auto doc = co_await d.cloud->get(QStringLiteral("compliance_items/") + id);
    if (!doc || !doc->exists) {
        co_return fail(GenericFailure(kWriterNotShown));
    }
    co_return compliance::ComplianceItem::fromFirestore(id, doc->data);
}

// An item of the school's checklist, as the catalogue writes it.
QCoro::Task<Result<QString>> createComplianceItem(Desktop &d, QString id, QString title)
{
    // The caller chooses the id and the document is written straight to that path, so creating the
    // same item again addresses the same document and does not add another. The repository is not
    // used for this step.
    compliance::ComplianceItem item;
    item.id = id;
    item.schoolId = school();
    item.title = title;
    item.category = title;
    const auto written = co_await d.cloud->set(QStringLiteral("compliance_items/") + id, item.toFirestore());
    if (!written) {
        // The store reports its own error type, so its text is wrapped in the failure type the
        // table's results carry.
        co_return fail(GenericFailure(written.error().toString()));
    }
    co_return id;
}

// Counted by the title, which neither edited field touches. The evidence step further down uses an
// item with another id and another title, so the two do not disturb each other's counts.
EditableKind complianceItemKind()
{
    using compliance::ComplianceItem;
    return formKind<ComplianceItem>({
        .name = QStringLiteral("compliance item"),
        .queuedAs = QStringLiteral("compliance_item"),
        .offline = false,
        .first = textField(QStringLiteral("remarks"), &ComplianceItem::remarks, numbered(QStringLiteral("Filed %1"))),
        .second = textField(QStringLiteral("responsiblePerson"), &ComplianceItem::responsiblePerson, numbered(QStringLiteral("Officer %1"))),
        .collection = QStringLiteral("compliance_items"),
        .countedBy = {"title", "Seam compliance"},
        .create = [](Desktop &d) { return createComplianceItem(d, QStringLiteral("seam_compliance"), QStringLiteral("Seam compliance")); },
        .read = complianceItemOn,
        .write = [](Desktop &d, ComplianceItem opened, ComplianceItem edited) -> QCoro::Task<Result<ComplianceItem>> {
            const QString id = edited.id;
            // The repository returned by complianceOn is a temporary shared pointer. It lives
            // until the end of this full expression, the awaited update included, so it needs no
            // name here.
            const auto saved = co_await complianceOn(d)->updateItem(std::move(opened), std::move(edited));
            if (!saved) {
                co_return fail(saved.error());
            }
            co_return co_await complianceItemOn(d, id);
        },
    });
}

// ---- The visitor desk's registers (local first) ---------------------------------------------------------------------

std::shared_ptr<visitors::VisitorsRepositoryImpl> visitorsOn(Desktop &d)
{
    // The repository works over the desk's mirror and not over the cloud connection directly. It
    // is built anew for each operation, so nothing may be kept in it between two steps; the
    // records themselves are in the mirror.
    return std::make_shared<visitors::VisitorsRepositoryImpl>(mirrorOn(d), school());
}

// How the visitor desk lists, saves and edits the records of one of its registers.
template<typename Record> struct RegisterCalls
{
    // Pointers to member functions, so that registerKind is written once for both registers.
    // `save` takes a new record, while `edit` takes two: the copy the form opened and the copy as
    // edited, in that order.
    QCoro::Task<Result<std::vector<Record>>> (visitors::VisitorsRepositoryImpl::*list)();
    QCoro::Task<Result<void>> (visitors::VisitorsRepositoryImpl::*save)(Record);
    QCoro::Task<Result<void>> (visitors::VisitorsRepositoryImpl::*edit)(Record, Record);
};

// A register of the visitor desk as its list shows it: `created` saved at the desk, read from the desk's list and
// edited there. The registers are not brought by the school's download, a list opened on a desk with the network is
// answered from the desk's copy and refreshed from the back end, and the record is shown as the list shows it then.
template<typename Record>
EditableKind registerKind(FormKind<Record> described, Record created, RegisterCalls<Record> calls, database::LocalEntityType table,
                          const char *nameField)
{
    // The captures belong to the closure and not to the coroutine's frame, and `created` is used
    // after the first suspension. The kind that holds this function must therefore outlive the
    // task it returned. The same holds for the read, write and onDesk functions below.
    described.create = [created, calls](Desktop &d) -> QCoro::Task<Result<QString>> {
        // The call binds as (repository.*save)(created): the pointer from visitorsOn is
        // dereferenced first, then the member pointer is applied to it. The outer parentheses are
        // required, because a plain call would bind before the member pointer.
        const auto saved = co_await (*visitorsOn(d).*calls.save)(created);
        if (!saved) {
            co_return fail(saved.error());
        }
        // Saving answers no value, so the id is the one set in the record beforehand. A record
        // handed to registerKind must come with its id filled in.
        co_return created.id;
    };
    described.read = [calls](Desktop &d, QString id) -> QCoro::Task<Result<Record>> {
        auto repository = visitorsOn(d);
        // The record is picked by its id out of the register's whole list, so the form opens on
        // what the desk's list holds.
        co_return listedWithId<Record>(co_await (*repository.*calls.list)(), id, recordId, kWriterNotShown);
    };
    described.write = [calls](Desktop &d, Record opened, Record edited) -> QCoro::Task<Result<Record>> {
        auto repository = visitorsOn(d);
        const QString id = edited.id;
        const auto saved = co_await (*repository.*calls.edit)(std::move(opened), std::move(edited));
        if (!saved) {
            co_return fail(saved.error());
        }
        co_return listedWithId<Record>(co_await (*repository.*calls.list)(), id, recordId, kWriterNotShown);
    };
    // What the mirror needs to know of the register is copied from `described` here, before
    // `described` is moved into formKind below. Reading it after that move would find the
    // collection and entity type moved from.
    library::RecordMirrorKind shown;
    shown.collection = described.collection;
    shown.table = table;
    shown.entityType = described.queuedAs;
    // Copied to a string that the columns function owns, so the function does not depend on the
    // caller's pointer after registerKind has returned.
    const std::string name = nameField;
    // A field missing from the document gives a null column and not an absent one, so the row has
    // both keys in either case. For a gate pass `name` is "studentName", so a document with the
    // student "Seam Pupil" gives a row named "Seam Pupil".
    shown.columns = [name](const Json &doc, Json &row) {
        row["name"] = doc.value(name, Json(nullptr));
        row["status"] = doc.value("status", Json(nullptr));
    };
    EditableKind kind = formKind(std::move(described));
    // The former onDesk is copied into `read` while the lambda is built, before the assignment
    // replaces it, so the new function wraps the old one and does not call itself.
    kind.onDesk = [read = kind.onDesk, shown](Desktop &d, QString id, QString field) -> QCoro::Task<std::optional<QString>> {
        // The order matters: the desk goes online to refresh its copy, then offline, so that the
        // read afterwards is answered from the local copy and shows what the refresh brought. The
        // desk is left offline, and a caller that needs the network next must set it online again.
        d.setOnline(true);
        auto mirror = std::make_shared<library::SchoolRecordMirror>(mirrorOn(d), shown);
        co_await mirror->refresh(school());
        d.setOnline(false);
        co_return co_await read(d, id, field);
    };
    return kind;
}

// The remark starts as "At the gate" and the purpose as "Admission enquiry", both different from
// the typed values, so an edit always shows as a change. The visitor's name is not edited and
// serves both to count the record and to fill the mirror's name column.
EditableKind visitorEntryKind()
{
    using visitors::VisitorEntry;
    VisitorEntry entry;
    entry.id = QStringLiteral("seam_visitor");
    entry.name = QStringLiteral("Seam Visitor");
    entry.mobile = QStringLiteral("9876500011");
    entry.purpose = QStringLiteral("Admission enquiry");
    entry.personToMeet = QStringLiteral("Principal");
    entry.entryTime = QStringLiteral("2026-03-02T10:00:00.000");
    entry.remarks = QStringLiteral("At the gate");
    // Create, read and write are left out of the description because registerKind fills them from
    // the three calls given here. The list, save and edit must belong to the same register and be
    // given in that order.
    return registerKind<VisitorEntry>(
        {
            .name = QStringLiteral("visitor entry"),
            .queuedAs = QStringLiteral("visitor_entry"),
            .first = optionalTextField(QStringLiteral("remarks"), &VisitorEntry::remarks, numbered(QStringLiteral("Seam visit note %1"))),
            .second = textField(QStringLiteral("purpose"), &VisitorEntry::purpose, numbered(QStringLiteral("Meeting %1"))),
            .collection = QStringLiteral("visitor_entries"),
            .countedBy = {"name", "Seam Visitor"},
        },
        entry,
        {&visitors::VisitorsRepositoryImpl::getVisitors, &visitors::VisitorsRepositoryImpl::saveVisitor,
         &visitors::VisitorsRepositoryImpl::editVisitor},
        database::LocalEntityType::visitorEntry, "name");
}

// The reason and the approver are edited, and the student's name stays fixed for counting. The
// document has its label under "studentName" and not "name", which is why that field name is
// passed at the end.
EditableKind gatePassKind()
{
    using visitors::GatePass;
    GatePass pass;
    pass.id = QStringLiteral("seam_gatepass");
    pass.studentName = QStringLiteral("Seam Pupil");
    pass.className = QStringLiteral("5");
    pass.section = QStringLiteral("A");
    pass.reason = QStringLiteral("Fever");
    pass.approvedBy = QStringLiteral("Class teacher");
    pass.exitTime = QStringLiteral("2026-03-02T11:00:00.000");
    pass.guardianName = QStringLiteral("Ravi");
    pass.guardianMobile = QStringLiteral("9000000011");
    return registerKind<GatePass>(
        {
            .name = QStringLiteral("gate pass"),
            .queuedAs = QStringLiteral("visitor_gatepass"),
            .first = textField(QStringLiteral("reason"), &GatePass::reason, numbered(QStringLiteral("Appointment %1"))),
            .second = textField(QStringLiteral("approvedBy"), &GatePass::approvedBy, numbered(QStringLiteral("Teacher %1"))),
            .collection = QStringLiteral("visitor_gatepasses"),
            .countedBy = {"studentName", "Seam Pupil"},
        },
        pass,
        {&visitors::VisitorsRepositoryImpl::getGatePasses, &visitors::VisitorsRepositoryImpl::saveGatePass,
         &visitors::VisitorsRepositoryImpl::editGatePass},
        database::LocalEntityType::gatePass, "studentName");
}

// ---- Steps from a copy another desk changed since -----------------------------------------------------------------

// What a step answers: empty when it went as the table expects.
QString writerFailure(const Result<void> &done)
{
    // For calls that answer no value. The steps whose call does answer one, such as completeTask
    // or carryForward, pick out the error message themselves.
    return done ? QString() : done.error().message();
}

// The task this desk opened, kept until its step.
template<typename Form> QString openOn(Desktop &d, QString id, Result<Form> read)
{
    // A failed read returns before the map is touched, so the failure reaches the table and no
    // empty copy is stored.
    if (!read) {
        return read.error().message();
    }
    // The key joins the desktop's address with the record id, so both desks can hold the same
    // record open with different copies. The Desktop object must stay where it is between opening
    // and the step, or the copy is not found. Opening the record again replaces the earlier copy.
    openFormsOf<Form>()[{&d, id}] = *read;
    return {};
}

// Answers a copy of the form, or none when this desk has not opened the record. Being a copy, it
// stays as it was while a step is suspended, even if the map's entry is replaced meanwhile.
template<typename Form> std::optional<Form> openedOn(Desktop &d, const QString &id)
{
    const auto &open = openFormsOf<Form>();
    const auto found = open.find({&d, id});
    return found == open.end() ? std::nullopt : std::optional<Form>(found->second);
}

// Another desk retitles the task and notes it on the timeline.
QCoro::Task<QString> retitleTask(Desktop &d, QString id)
{
    // Unlike the step that follows on the other desk, this change starts from a copy read at this
    // moment, so it is based on the current record.
    const auto opened = co_await taskAsStored(d, id);
    if (!opened) {
        co_return opened.error().message();
    }
    tasks::SchoolTask moved = *opened;
    // The suffix is appended, so "Seam archive" becomes "Seam archive (moved)". The expected
    // values below show that title, which proves that the later step did not write back the title
    // of its older copy.
    moved.title += QStringLiteral(" (moved)");
    moved.timeline.append({Clock::instance().now(), QStringLiteral("Seam: moved"), std::nullopt, std::nullopt, std::nullopt});
    tasks::TaskRepository repository(d.cloud, school());
    co_return writerFailure(co_await repository.updateTaskFrom(*opened, moved));
}

// A task that cannot be read gives null, which does not equal the expected object, so a lost
// record shows up in the comparison.
QCoro::Task<Json> taskShown(Desktop &d, QString id)
{
    const auto task = co_await taskAsStored(d, id);
    if (!task) {
        co_return Json();
    }
    Json notes = Json::array();
    for (const auto &entry : task->timeline) {
        notes.push_back(entry.note.toStdString());
    }
    // The notes come from two desks, and their order in the timeline is not what is checked.
    // Sorted, "Seam: done" stands before "Seam: moved", which is the order the expected list is
    // written in.
    std::sort(notes.begin(), notes.end());
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression twice.
    std::function<bool(const Json &)> carriedFrom = [id](const Json &doc) {
        // Counts the tasks that name this one as their source. A task that was not carried forward
        // has no such field or another value there, so it does not match.
        return doc.value("carryForwardFrom", Json()) == Json(id.toStdString());
    };
    const int successors = co_await writerCountOf(d, QStringLiteral("daily_tasks"), std::move(carriedFrom));
    co_return Json {{"title", task->title.toStdString()},
                    {"status", tasks::SchoolTaskStatusX::value(task->status).toStdString()},
                    {"notes", notes},
                    {"successors", successors}};
}

// The task steps share how the record is created, opened, changed elsewhere and shown; they differ
// in the title, the step itself and the expected result. Their department is neither of those the
// progress and completion kinds count by, so these tasks stay out of those counts.
StepKind taskStepKind(QString name, QString title, std::function<QCoro::Task<QString>(Desktop &, tasks::SchoolTask)> step, Json expected)
{
    StepKind kind;
    kind.name = name;
    kind.create = [title](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        const auto id = co_await createSeamTask(d, title, QStringLiteral("Seam step desk"));
        if (!id) {
            failed = id.error().message();
            co_return QString();
        }
        co_return *id;
    };
    // The read is awaited first and its result handed to openOn, which keeps the copy for the
    // step. This is the copy that grows old when retitleTask runs on the other desk.
    kind.open = [](Desktop &d, QString id) -> QCoro::Task<QString> { co_return openOn<tasks::SchoolTask>(d, id, co_await taskAsStored(d, id)); };
    kind.elsewhere = retitleTask;
    kind.step = [step](Desktop &d, QString id) -> QCoro::Task<QString> {
        const auto opened = openedOn<tasks::SchoolTask>(d, id);
        // Without an opened copy the step reports itself as failed. Reading the task afresh
        // instead would defeat the table, since the step would no longer start from an older copy.
        if (!opened) {
            co_return QStringLiteral("no task is open");
        }
        co_return co_await step(d, *opened);
    };
    kind.shown = taskShown;
    kind.expected = std::move(expected);
    return kind;
}

std::vector<StepKind> taskStepKinds()
{
    const auto tasksOf = [](Desktop &d) { return tasks::TaskRepository(d.cloud, school()); };
    return {
        taskStepKind(QStringLiteral("task archived from an older copy"), QStringLiteral("Seam archive"),
                     [tasksOf](Desktop &d, tasks::SchoolTask opened) -> QCoro::Task<QString> {
                         auto repository = tasksOf(d);
                         // The copy passed here still has the title "Seam archive" and lacks the
                         // note "Seam: moved". The expected result has status archived with the
                         // moved title and the note, so archiving must leave what the other desk
                         // wrote in place.
                         co_return writerFailure(co_await repository.archiveTask(opened));
                     },
                     Json {{"title", "Seam archive (moved)"}, {"status", "archived"}, {"notes", Json::array({"Seam: moved"})}, {"successors", 0}}),
        taskStepKind(QStringLiteral("task completed by its assignee from an older copy"), QStringLiteral("Seam duty"),
                     [tasksOf](Desktop &d, tasks::SchoolTask opened) -> QCoro::Task<QString> {
                         auto repository = tasksOf(d);
                         tasks::SchoolTask done = opened;
                         done.status = tasks::SchoolTaskStatus::completed;
                         done.progressPercent = 100;
                         // The note is added to the older timeline, which does not hold "Seam:
                         // moved". The expected list has both notes, so the completion must add
                         // its entry to the stored timeline and not replace the timeline with this
                         // one.
                         done.timeline.append({Clock::instance().now(), QStringLiteral("Seam: done"), 100, std::nullopt, std::nullopt});
                         const auto completed = co_await repository.completeTask(opened, done, std::nullopt, true);
                         co_return completed ? QString() : completed.error().message();
                     },
                     Json {{"title", "Seam duty (moved)"}, {"status", "completed"}, {"notes", Json::array({"Seam: done", "Seam: moved"})}, {"successors", 0}}),
        taskStepKind(QStringLiteral("task carried forward from an older copy"), QStringLiteral("Seam carry"),
                     [tasksOf](Desktop &d, tasks::SchoolTask opened) -> QCoro::Task<QString> {
                         auto repository = tasksOf(d);
                         // Carrying forward is expected to leave the original archived, with the
                         // other desk's title and note, and to create one new task that points
                         // back to it; hence 1 successor here and 0 in the two steps above.
                         const auto carried = co_await repository.carryForward(opened);
                         co_return carried ? QString() : carried.error().message();
                     },
                     Json {{"title", "Seam carry (moved)"}, {"status", "archived"}, {"notes", Json::array({"Seam: moved"})}, {"successors", 1}}),
    };
}

// The admissions desk of this desktop: the administrator confirms, verifies, rejects and cancels.
std::shared_ptr<students::StudentLifecycleRepository> admissionDeskOn(Desktop &d)
{
    return lifecycleOn(d, std::make_shared<students::StudentRepositoryImpl>(d.cloud, school()),
                       std::make_shared<admissions::AdmissionRepositoryImpl>(d.cloud, school()));
}

// Finds the admission in the repository's list, as the page shows it. It is used for the stale
// copy in `open` and for the fresh one in `elsewhere`.
QCoro::Task<Result<admissions::Admission>> admissionOn(Desktop &d, QString id)
{
    admissions::AdmissionRepositoryImpl repository(d.cloud, school());
    co_return listedWithId<admissions::Admission>(co_await repository.getAdmissions(), id, recordId, kWriterNotShown);
}

// Desk B holds a page that shows the admission as pending while desk A confirms it. The step then
// tries four actions from that page and succeeds when all of them are refused. The expected end is
// the state desk A left: approved, with one student.
StepKind admissionStepKind()
{
    StepKind kind;
    kind.name = QStringLiteral("admission stepped from a stale page");
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        admissions::Admission a;
        // The id and the admission number are fixed. The number matters beyond this function:
        // `shown` finds the admitted student by it, so the two texts must stay equal.
        a.id = QStringLiteral("seam_admission");
        a.admissionNumber = QStringLiteral("ADM-SEAM-1");
        a.enquiryNumber = QStringLiteral("ENQ-SEAM-1");
        a.firstName = QStringLiteral("Kavya");
        a.lastName = QStringLiteral("Shah");
        a.fatherName = QStringLiteral("Nitin Shah");
        a.motherName = QStringLiteral("Rupa Shah");
        a.dateOfBirth = localDateTime(QDate(2019, 5, 5), 0);
        a.gender = QStringLiteral("Female");
        a.mobile = QStringLiteral("9876500021");
        a.address = QStringLiteral("9 Seam Street");
        a.emergencyContact = QStringLiteral("9876500022");
        a.classAppliedFor = QStringLiteral("Seam Class");
        a.academicSession = QStringLiteral("2026-27");
        a.status = admissions::AdmissionStatus::pending;
        a.createdAt = a.updatedAt = Clock::instance().now();
        admissions::AdmissionRepositoryImpl repository(d.cloud, school());
        const auto created = co_await repository.createAdmission(a);
        // On success the failure text is emptied and the id set beforehand is answered; on failure
        // the message is filled and the id is empty, which is how the table recognises it.
        failed = created ? QString() : created.error().message();
        co_return created ? a.id : QString();
    };
    kind.open = [](Desktop &d, QString id) -> QCoro::Task<QString> { co_return openOn<admissions::Admission>(d, id, co_await admissionOn(d, id)); };
    // Another desk confirms the admission: its one student.
    kind.elsewhere = [](Desktop &d, QString id) -> QCoro::Task<QString> {
        const auto shown = co_await admissionOn(d, id);
        if (!shown) {
            co_return shown.error().message();
        }
        co_return writerFailure(co_await admissionDeskOn(d)->confirmAdmission(*shown));
    };
    // Every step of the page that still shows it pending is refused.
    kind.step = [](Desktop &d, QString id) -> QCoro::Task<QString> {
        const auto page = openedOn<admissions::Admission>(d, id);
        if (!page) {
            co_return QStringLiteral("no page is open");
        }
        auto lifecycle = admissionDeskOn(d);
        admissions::AdmissionRepositoryImpl repository(d.cloud, school());
        QStringList taken;
        // A result that holds success counts as a step taken. The four calls run one after the
        // other from the same page, and a step that goes through does not stop the rest, so the
        // answer names all that were taken, joined by commas. A failure of another kind also
        // counts as a refusal here; the status and student count in `shown` check the outcome
        // separately.
        if (co_await lifecycle->markDocumentsVerified(*page)) {
            taken << QStringLiteral("Verify Documents");
        }
        if (co_await repository.moveAdmission(*page, admissions::AdmissionStatus::rejected)) {
            taken << QStringLiteral("Reject Admission");
        }
        if (co_await lifecycle->cancelAdmission(*page)) {
            taken << QStringLiteral("Cancel Admission");
        }
        if (co_await lifecycle->confirmAdmission(*page)) {
            taken << QStringLiteral("Confirm / Create Student");
        }
        co_return taken.isEmpty() ? QString() : QStringLiteral("taken from a stale page: ") + taken.join(QStringLiteral(", "));
    };
    kind.shown = [](Desktop &d, QString id) -> QCoro::Task<Json> {
        const auto doc = co_await d.cloud->get(QStringLiteral("admissions/") + id);
        std::function<bool(const Json &)> admitted = [](const Json &s) {
            return s.value("admissionNumber", Json()) == Json("ADM-SEAM-1");
        };
        const int students = co_await writerCountOf(d, QStringLiteral("students"), std::move(admitted));
        // A missing admission gives a null status and not an error, so it differs from "approved"
        // in the comparison. The student count would be 2 if the second confirmation had created
        // another student.
        co_return Json {{"status", doc && doc->exists ? doc->data.value("status", Json()) : Json()}, {"students", students}};
    };
    kind.expected = Json {{"status", "approved"}, {"students", 1}};
    return kind;
}

// Evidence uploaded to one item by two officers, each saving the dialog it opened.
StepKind complianceEvidenceKind()
{
    // Two calls make one upload: the file is stored first, which answers a document version, and
    // the item is then saved with that version appended. `change` lets each desk alter a different
    // field in the same save.
    const auto upload = [](Desktop &d, compliance::ComplianceItem opened, QString file,
                           std::function<void(compliance::ComplianceItem &)> change) -> QCoro::Task<QString> {
        auto repository = complianceOn(d);
        const auto version = co_await repository->uploadDocument(QByteArray("%PDF seam"), QStringLiteral("application/pdf"), file, opened, d.uid);
        if (!version) {
            co_return version.error().message();
        }
        // The change is made on a second copy. `opened` must stay as it was read, because
        // updateItem receives it as the copy the edit started from.
        compliance::ComplianceItem saved = opened;
        saved.documents.append(*version);
        change(saved);
        co_return writerFailure(co_await repository->updateItem(opened, saved));
    };
    StepKind kind;
    kind.name = QStringLiteral("compliance evidence uploaded on two desks");
    kind.create = [](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        const auto id = co_await createComplianceItem(d, QStringLiteral("seam_evidence"), QStringLiteral("Seam evidence"));
        failed = id ? QString() : id.error().message();
        co_return id.value_or(QString());
    };
    kind.open = [](Desktop &d, QString id) -> QCoro::Task<QString> {
        co_return openOn<compliance::ComplianceItem>(d, id, co_await complianceItemOn(d, id));
    };
    kind.elsewhere = [upload](Desktop &d, QString id) -> QCoro::Task<QString> {
        // Desk A reads the item now and files "fire-noc.pdf" with a remark. Desk B's copy, opened
        // earlier, has neither.
        const auto opened = co_await complianceItemOn(d, id);
        if (!opened) {
            co_return opened.error().message();
        }
        std::function<void(compliance::ComplianceItem &)> filed = [](compliance::ComplianceItem &item) {
            item.remarks = QStringLiteral("Seam: filed");
        };
        co_return co_await upload(d, *opened, QStringLiteral("fire-noc.pdf"), std::move(filed));
    };
    kind.step = [upload](Desktop &d, QString id) -> QCoro::Task<QString> {
        const auto opened = openedOn<compliance::ComplianceItem>(d, id);
        if (!opened) {
            co_return QStringLiteral("no item is open");
        }
        // Desk B saves a list that holds "fire-drill.pdf" alone, together with a new status and
        // the old, empty-handed remark of its copy. The expected result keeps both files, desk A's
        // remark and desk B's status, so the save must merge and not overwrite.
        std::function<void(compliance::ComplianceItem &)> started = [](compliance::ComplianceItem &item) {
            item.status = compliance::ComplianceItemStatus::inProgress;
        };
        co_return co_await upload(d, *opened, QStringLiteral("fire-drill.pdf"), std::move(started));
    };
    kind.shown = [](Desktop &d, QString id) -> QCoro::Task<Json> {
        const auto item = co_await complianceItemOn(d, id);
        if (!item) {
            co_return Json();
        }
        Json files = Json::array();
        for (const auto &version : item->documents) {
            files.push_back(version.fileName.toStdString());
        }
        // Sorted because the order of the two uploads in the list is not checked; "fire-drill.pdf"
        // comes before "fire-noc.pdf", as in the expected list.
        std::sort(files.begin(), files.end());
        co_return Json {{"files", files},
                        {"remarks", item->remarks.toStdString()},
                        {"status", compliance::ComplianceItemStatusX::name(item->status).toStdString()}};
    };
    kind.expected = Json {{"files", Json::array({"fire-drill.pdf", "fire-noc.pdf"})}, {"remarks", "Seam: filed"}, {"status", "inProgress"}};
    return kind;
}

// One class section's week generated on both desks.
StepKind timetableKind()
{
    // Both desks ask for the same school, class and section, and differ in the teacher alone. The
    // periods they generate therefore compete for the same week.
    const auto generate = [](Desktop &d, QString teacher) -> QCoro::Task<QString> {
        timetable_calendar::TimetableWeekRequest request {school(), QStringLiteral("cls_seam_tt"), QStringLiteral("A"), teacher,
                                                          QStringLiteral("Seam Studies"), QStringLiteral("R9")};
        const auto generated = co_await timetable_calendar::generateTimetableWeek(d.cloud, request);
        co_return generated ? QString() : generated.error().message();
    };
    StepKind kind;
    kind.name = QStringLiteral("timetable generated on two desks");
    // There is no record to create beforehand. The id answered is the class's, the same text as in
    // the request above, and `shown` uses it to find the periods.
    kind.create = [](Desktop &, QString &) -> QCoro::Task<QString> { co_return QStringLiteral("cls_seam_tt"); };
    // Nothing is opened, since generating takes a request and not a copy of a record. The table
    // still calls this function, so it answers an empty text for success.
    kind.open = [](Desktop &, QString) -> QCoro::Task<QString> { co_return QString(); };
    kind.elsewhere = [generate](Desktop &d, QString) { return generate(d, QStringLiteral("t_seam_a")); };
    kind.step = [generate](Desktop &d, QString) { return generate(d, QStringLiteral("t_seam_b")); };
    kind.shown = [](Desktop &d, QString id) -> QCoro::Task<Json> {
        // The query does not name a teacher, so it finds the periods of either desk. With 36
        // expected after both have generated, the second week must take the place of the first;
        // two weeks kept side by side would give 72.
        const auto all = co_await d.cloud->runQuery(platform::Query(QStringLiteral("timetable_periods"))
                                                        .whereEqualTo(QStringLiteral("schoolId"), Json(school().toStdString()))
                                                        .whereEqualTo(QStringLiteral("classId"), Json(id.toStdString())));
        int periods = 0;
        int oneIdPerSlot = 0;
        for (const auto &doc : all ? all->docs : decltype(all->docs) {}) {
            ++periods;
            // Adds 1 for an id that begins with "tp_" and 0 otherwise. The count equals the number
            // of periods only when all of them have such an id.
            oneIdPerSlot += doc.id.startsWith(QLatin1String("tp_"));
        }
        co_return Json {{"periods", periods}, {"one id per slot", oneIdPerSlot}};
    };
    kind.expected = Json {{"periods", 36}, {"one id per slot", 36}};
    return kind;
}

} // namespace

// The descriptions are built anew at each call, and the forms opened by the step kinds are kept
// outside them, in the map of openFormsOf.
std::vector<EditableKind> writerKinds()
{
    return {taskProgressKind(), taskCompletionKind(), classKind(),     subjectKind(),
            termKind(),         complianceItemKind(), visitorEntryKind(), gatePassKind()};
}

std::vector<StepKind> stepKinds()
{
    // The three task steps come first, then the admission, the evidence and the timetable, six in
    // all. Each works on its own record, so none needs another to have run before it.
    std::vector<StepKind> all = taskStepKinds();
    all.push_back(admissionStepKind());
    all.push_back(complianceEvidenceKind());
    all.push_back(timetableKind());
    return all;
}

} // namespace veltra::test::seam
