#pragma once

// One table of record kinds for the seam tests: each kind is written by the writer a screen uses on one
// desktop, synchronised, and read on another desktop by every reader that shows it. The two-desktop
// harnesses (embedded back end, shared server) drive the same table.
#include "veltra/foundation/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace QCoro {
template<typename T> class Task;
}
namespace veltra::hybrid {
class HybridOfflineBootstrap;
}
namespace veltra::platform {
class DocumentStore;
}

namespace veltra::test::seam {

// The school every kind is written into and read from: "S1", or, in a desktop that restores a backup into
// another school (a new school after a lost back end), that school.
const QString &school();
void useSchool(const QString &id);

struct OpenStudentList;
struct OpenFeeLists;

// One desktop of the school as the table reaches it.
struct Desktop
{
    // The student list open on this desktop (openStudentList), if any.
    std::shared_ptr<OpenStudentList> openList;
    // The fee lists open on this desktop (openFeeLists), if any.
    std::shared_ptr<OpenFeeLists> openFees;
    hybrid::HybridOfflineBootstrap *bootstrap = nullptr;
    // The back end as this desktop's program reaches it.
    std::shared_ptr<platform::DocumentStore> cloud;
    // Switches this desktop's network and waits until the local-first layer sees it.
    std::function<void(bool online)> setOnline;
    // The signed-in school administrator.
    QString uid;
    // Where the school backups are written.
    QString backupFolder;
};

// A reader's figure for the kind; none when it shows nothing.
using ReadFigure = std::function<QCoro::Task<std::optional<double>>(Desktop &)>;

struct Reader
{
    QString name;
    // Reads this desktop's local store with the network off (lists of downloaded collections).
    bool offline = false;
    ReadFigure read;
    double expected = 0;
    // The figure once the kind's records are deleted (Kind::remove); none: not read then.
    std::optional<double> afterRemoval = std::nullopt;
};

struct Kind
{
    QString name;
    // Writes the kind's records through its writer; answers the failure, empty when none.
    std::function<QCoro::Task<QString>(Desktop &)> write;
    std::vector<Reader> readers;
    // Writes them again after the other desktop downloaded the first writes (a record replaced, a figure
    // changed); none when the kind is written once. The readers' figures are those after it.
    std::function<QCoro::Task<QString>(Desktop &)> rewrite = {};
    // Deletes the kind's records through its writer; none when a desk does not delete them.
    std::function<QCoro::Task<QString>(Desktop &)> remove = {};
    // Edits the kind's records through its writer, as a desk offline that has not heard of their deletion.
    std::function<QCoro::Task<QString>(Desktop &)> edit = {};
    // The entity type the writer queues the records as (their conflicts in the sync log are counted by it).
    QString queuedAs = {};
};

const std::vector<Kind> &kinds();

// Every kind written on this desktop (online), its write queue uploaded after each; the failures, empty when
// none.
QString writeAll(Desktop &desktop);
// This desktop downloads the school (the other desktop then holds the first writes of every kind).
void download(Desktop &desktop);
// Every kind that is written again, written again on this desktop and uploaded; the failures, empty when none.
QString rewriteAll(Desktop &desktop);
// The school's backup taken on this desktop, its file in `path`; the failure, empty when none.
QString backUp(Desktop &desktop, QString &path);
// The backup file restored into the school on this desktop; the failure, empty when none.
QString restore(Desktop &desktop, const QString &path);
// This desktop downloads the school (whole; else as its next run does, what changed since its last
// download), then every reader reads: {"kind": {"reader": figure or null}}. A school its backup was restored
// into reads the same as the school that was backed up.
Json readAll(Desktop &desktop, bool whole = true);
// Every reader of every kind shows the kind's figure (GoogleTest expectations, one per reader).
void expectAgreement(const Json &read);

// Two desktops marking the same child offline: each marks the child for the same day (yesterday) while offline,
// then each comes online, uploads and downloads. The school keeps one record of the child and day, and both
// desktops show it with the same mark (the conflict strategy decides which).
// This desktop, offline, marks the child present or absent; the write waits in its queue. The failure, empty
// when none.
QString markChildOffline(Desktop &desktop, bool present);
// This desktop comes online, uploads its queue and downloads the school; the failures, empty when none.
QString settleMarks(Desktop &desktop);
// The child's day as this desktop shows it offline and as the back end holds it: {"day list": records of the
// child in the day's list, "status": the mark shown, "back end": the back end's records of the child and day,
// "back end status": the mark the back end holds, "conflicts": attendance conflicts in this desktop's sync log}.
Json childsDay(Desktop &desktop);
// One record of the child's day on each desktop and on the back end, with the same mark on both desktops.
void expectOneRecordOfTheChildsDay(const Json &first, const Json &second);

// Two desktops uploading the child's mark at the same moment: one has read the back end's copy of the child's day
// when the other uploads its mark, and only then writes. The held desktop's back end is wrapped before its program
// starts; `arm` holds its next read of an attendance record: `read` is called once it has read, and the answer
// waits until `released` holds (at most two minutes).
struct ReadHold
{
    std::shared_ptr<platform::DocumentStore> cloud;
    std::function<void(std::function<void()> read, std::function<bool()> released)> arm;
};
ReadHold holdReads(std::shared_ptr<platform::DocumentStore> cloud);
// After both settled (the held desktop last): one record of the child's day, the same mark on both desktops and on
// the back end, that of the desktop that uploaded first (its copy on the back end is newer than the held desktop's
// change, and the entity's policy keeps the newer), and the meeting in the held desktop's sync log as a conflict.
// `held` and `first` are childsDay's answers.
void expectTheHeldUploadWeighed(const Json &held, const Json &first, bool firstMarkedPresent);

// Deletions. This desktop deletes every kind that is deleted (Kind::remove) and uploads; the failures.
QString removeAll(Desktop &desktop);
// This desktop, offline and not having downloaded the deletions, edits those kinds' records (Kind::edit), then
// comes online and synchronises; the failures.
QString editRemovedAll(Desktop &desktop);
// This desktop downloads the school, then every reader of a deleted kind reads (its figure after removal), and
// the sync log's conflicts about each kind's records are counted: {"kind": {"reader": figure or null,
// "conflicts in the sync log": n}}.
Json readRemoved(Desktop &desktop);
// Every reader of a deleted kind shows the figure with its records gone; with `edited`, each edited kind's
// lost edits are in the sync log as conflicts.
void expectRemoved(const Json &read, bool edited);

// A deletion made on one desktop and the other's open list. This desktop admits the four students of class 10 A
// and uploads them; the failure, empty when none.
QString admitStudentsForTheList(Desktop &desktop);
// This desktop downloads the school, follows it live as the program does for its signed-in school, and opens
// the students' list of class 10 A: read once (its answer cached), then read again whenever a run writes the
// students' table, as an open list is. The failure, empty when none.
QString openStudentList(Desktop &desktop);
// This desktop deletes the student through the list's writer and uploads the deletion; the failure.
QString removeStudent(Desktop &desktop, const QString &id);
// On the desktop with the open list, without asking for a run: whether the student is still shown by the open
// list (once it has been read again, or after 20 s), by its refresh and by the list opened again:
// {"open list": bool, "refresh": bool, "opened again": bool}.
Json listsAfterRemoval(Desktop &desktop, const QString &id);
// None of them shows the student.
void expectGoneFromTheLists(const Json &shown);

// Fees on the other desk's open lists (after admitStudentsForTheList). This desktop raises class 10's fees for the
// four students; the failure, empty when none.
QString raiseFeesForTheList(Desktop &desktop);
// This desktop downloads the school, follows it live as the program does for its signed-in school, and opens the
// Student Fee Ledgers list and kid0's payment history: each read once, then again whenever a run writes the fee
// table, as an open list is. The failure, empty when none.
QString openFeeLists(Desktop &desktop);
// This desktop collects that many rupees from kid0 at the fee desk; the failure, empty when none.
QString collectFromKid0(Desktop &desktop, int rupees);
// On the desktop with the open fee lists, without asking for a run: what they show of kid0 once the ledger list
// shows `paid` (or after 20 s): {"ledger list paid": rupees, "payment history": payments}.
Json feeListsAfterPayment(Desktop &desktop, double paid);

// Two desks editing one student (of admitStudentsForTheList). This desktop opens the student's form: its copy as
// the form reads it, kept to be saved later. The failure, empty when none.
QString openStudentForm(Desktop &desktop, const QString &id);
// The form this desktop opened last for the student, saved online with one field ("mobile" or "address")
// changed; the save's message when it is refused, empty when saved.
QString saveStudentForm(Desktop &desktop, const QString &id, const QString &field, const QString &value);
// This desktop, offline, opens the student's form and saves it with one field changed; the write waits in its
// queue. The failure, empty when none.
QString editStudentOffline(Desktop &desktop, const QString &id, const QString &field, const QString &value);
// The student's mobile and address as this desktop shows them offline and as the back end holds them, and the
// fields of the student that this desktop's sync log reports as changed on both desks:
// {"desk": {"mobile", "address"}, "back end": {"mobile", "address"}, "conflicts": [{"field", "here", "elsewhere"}]}.
Json studentAsShown(Desktop &desktop, const QString &id);

// An examination and a fee structure that a desk edits after the school's backup was restored. This desktop writes
// them through their writers (the examination "Unit Test 1", the structure with a tuition fee of ₹20,000.00) and
// uploads; the failure, empty when none.
QString writeEditedRecords(Desktop &desktop);
// This desktop renames the school's examinations `name` and makes the structure's tuition fee `tuition` rupees
// through their writers, from its copies, then uploads (offline: the writes wait in its queue). The failure, empty
// when none.
QString editRecords(Desktop &desktop, const QString &name, double tuition, bool offline = false);
// The examination's name and the structure's tuition fee on this desktop (offline) and on the back end, and what
// the office was told of fields changed on both desks: {"desk": {"examination", "tuition"}, "back end":
// {"examination", "tuition"}, "told": [texts]}.
Json editedRecords(Desktop &desktop);

} // namespace veltra::test::seam
