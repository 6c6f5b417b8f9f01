#pragma once

// One table of the record kinds an office opens on two desks: each kind's record is created on one desk, its form
// opened on both, and saved through the kind's own repository as a screen saves it. The two-desktop harnesses
// (embedded back end, shared server) run the same steps over every kind: two desks changing different fields of
// one record keep both, the same field is refused online with the other desk's value and kept and told offline
// with both values, and one form saved twice leaves one record.
#include "seam/record_seam.h"

#include <map>
#include <utility>

namespace veltra::test::seam {

struct EditableKind
{
    QString name;
    // The entity type the kind's changes are queued as (its conflicts in the sync log are found by it).
    QString queuedAs;
    // Two fields of the kind's form the table changes (as the back end's document names them).
    QString firstField;
    QString secondField;
    // A value of `field` the table types, distinct for every `n` (1..9) and from the record's first values.
    std::function<QString(const QString &field, int n)> value;
    // Whether a desk edits the kind offline (its change queued); false: the kind is written to the back end
    // directly and the offline steps skip it.
    bool offline = true;
    // Creates the kind's record on this desk (online) through its writer; answers its id, empty when it failed
    // (the failure in `failed`).
    std::function<QCoro::Task<QString>(Desktop &, QString &failed)> create;
    // Opens the record's form on this desk as the screen reads it (online or offline as the desk is): the copy
    // the form holds until it is saved. The failure, empty when none.
    std::function<QCoro::Task<QString>(Desktop &, QString id)> open;
    // The form opened last on this desk for the record saved with `fields` ({"field": text}) changed, online or
    // offline as the desk is; the refusal or failure, empty when saved. A saved form then holds the copy saved,
    // as a screen does after Save.
    std::function<QCoro::Task<QString>(Desktop &, QString id, Json fields)> save;
    // The field as this desk shows the record (offline, from its local copy, for a kind edited offline; else as
    // its screen reads it); none when no record is shown.
    std::function<QCoro::Task<std::optional<QString>>(Desktop &, QString id, QString field)> onDesk;
    // The number of the school's records of the kind on the back end.
    std::function<QCoro::Task<int>(Desktop &)> countOnBackEnd;
    // The back end's collection path of the record (for reading its fields there).
    std::function<QString(const QString &id)> documentPath;
    // The field as the back end holds it, for a field the record's document does not hold; none: read from the
    // document.
    std::function<QCoro::Task<std::optional<QString>>(Desktop &, QString id, QString field)> onBackEnd = {};
};

// The forms a desktop of this process holds open, by desktop and record id, for kinds whose form holds `Form`.
template<typename Form> std::map<std::pair<const Desktop *, QString>, Form> &openFormsOf()
{
    static std::map<std::pair<const Desktop *, QString>, Form> forms;
    return forms;
}

// A step a desk takes from a copy another desk changed since it was opened: desk A creates the record (step 0),
// desk B opens it (step 1), desk A changes it (step 2), desk B takes the step from the copy it opened (step 3). What
// the back end holds then is what `expected` says, seen from both desks.
struct StepKind
{
    QString name;
    // Creates the record on this desk; its id, empty when it failed (the failure in `failed`).
    std::function<QCoro::Task<QString>(Desktop &, QString &failed)> create;
    // Opens the record on this desk as its screen reads it; the failure, empty when none.
    std::function<QCoro::Task<QString>(Desktop &, QString id)> open;
    // The other desk's change; the failure, empty when none.
    std::function<QCoro::Task<QString>(Desktop &, QString id)> elsewhere;
    // The step from the copy this desk opened; what went otherwise than the table expects, empty when nothing.
    std::function<QCoro::Task<QString>(Desktop &, QString id)> step;
    // What the back end holds of the record, as `expected` names it.
    std::function<QCoro::Task<Json>(Desktop &, QString id)> shown;
    Json expected;
};

// Students, teachers, parents, staff, user accounts, HR employees, salary structures and fee structures.
std::vector<EditableKind> peopleAndMoneyKinds();
// The records of school operations (examinations, homework, attendance, tasks, transport, inventory, the school
// profile).
std::vector<EditableKind> operationsKinds();
// The writers outside a record's own form: a task's progress and completion, classes, subjects, terms, compliance
// items, visitor entries and gate passes.
std::vector<EditableKind> writerKinds();
// A student's transfer and withdrawal, each beside the student form's edits.
std::vector<EditableKind> lifecycleKinds();
// Every group.
std::vector<EditableKind> editableKinds();
// Tasks archived, completed and carried forward, an admission's steps, evidence on one compliance item and one
// class's timetable, each from a copy another desk changed since.
std::vector<StepKind> stepKinds();

// The steps of the table, alternating between the desks: step 0 and every even step on desk A, the odd ones on
// desk B. `ids` ({"kind": record id}) is filled by step 0 and handed to every later step, on either desk. Each
// answers what went otherwise than the table expects, empty when nothing.
int fieldEditStepCount();
QString fieldEditStep(Desktop &desktop, int step, Json &ids);
// After the last step: each kind's fields as this desk shows them and as the back end holds them, the number of
// the kind's records on the back end, and the kind's fields this desk's sync log reports as changed on both desks:
// {"kind": {"desk": {field: text}, "back end": {field: text}, "records": n, "conflicts": [{"field", "here",
// "elsewhere"}]}}.
Json fieldEditsAsShown(Desktop &desktop, const Json &ids);
// Each step kind's record as the back end holds it is under {"steps": {"kind": shown}}.
// What both desks show once they have synchronised (GoogleTest expectations, named by kind).
void expectFieldEdits(const Json &shownOnA, const Json &shownOnB);

} // namespace veltra::test::seam
