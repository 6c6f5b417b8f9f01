#include "seam/field_edit_seam.h"

#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_log_store.h"
#include "core/sync/sync_observability.h"
#include "features/students/data/hybrid_student_repository.h"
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
    return {editStudentKind(), editTeacherKind()};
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
        // Desk B, from the form it editOpened before, changes the second: both are kept.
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
        // Desk B, its form still as it editSaved it, changes the first field: refused with desk A's value. Then,
        // offline, it changes both fields of the kinds edited offline.
        QStringList failures;
        failures << editOverKinds(false, [&](const EditableKind &kind) {
            const QString refused = editSaved(desktop, kind, editIdOf(ids, kind), editTyped(kind, 5));
            const QString theirs = kind.value(kind.firstField, 3);
            if (refused.isEmpty()) {
                return QStringLiteral("the same field changed on both desks was editSaved");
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
                backEnd[field.toStdString()] = editTextOf(held->data.value(field.toStdString(), Json())).toStdString();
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
