/*
 * Builds the screens of the parent, student and staff portals as widgets that listen to providers.
 * The make functions create a screen and tie it to its data: parents through their linked
 * children, students through their own record id, staff through the signed-in account. From there
 * familyBind turns provider states into loading, error or rows, and familyNamed first obtains the
 * names the rows need. Subscriptions are kept by the screen or in a shared slot, where a new
 * binding replaces the old one. Many callbacks hold the container by reference, so it must outlive
 * the screens.
 */
#include "features/portals/presentation/family_portal_screens.h"

#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "core/utils/money_format.h"
#include "core/session/auth_providers.h"
#include "features/attendance/presentation/attendance_screens.h"
#include "features/chat/presentation/chat_providers.h"
#include "features/examinations/presentation/examination_providers.h"
#include "features/homework/presentation/homework_providers.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/payroll_models.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/library/domain/library_repository.h"
#include "features/library/presentation/library_providers.h"
#include "features/notifications/presentation/notification_list_model.h"
#include "features/notifications/presentation/notification_providers.h"
#include "features/portals/data/portal_data.h"
#include "features/portals/presentation/portal_providers.h"
#include "features/structure/presentation/structure_pickers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/presentation/student_providers.h"
#include "features/timetable_calendar/presentation/timetable_calendar_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"
#include "veltra/foundation/safe_date.h"

#include <QComboBox>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltra::portals {

namespace icons = presentation::icons;
using presentation::KitColumn;
using SubscriptionSlot = std::shared_ptr<providers::ProviderSubscription>;

namespace {

// An invalid instant gives an empty text, so a record without a usable date leaves its cell blank.
QString familyLocalDate(const QDateTime &instant)
{
    return instant.isValid() ? instant.toLocalTime().toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

// Reads the session once and does not listen, so a screen built from this answer keeps that user
// even when the session changes later.
std::optional<auth::AppUser> familyUser(providers::ProviderContainer &container)
{
    return container.read(auth::authProvider).user();
}

// Shows the provider's rows on the screen as they arrive (loading, error, rows).
template<typename P, typename RowsOf>
providers::ProviderSubscription familyBind(providers::ProviderContainer &container, const P &provider,
                                           PortalListScreen *screen, RowsOf rowsOf, QString errorPrefix = {})
{
    // The guarded pointer turns null when Qt destroys the screen, so a state delivered after that
    // returns early instead of touching freed memory. The other listeners here guard their screens
    // in the same way.
    QPointer<PortalListScreen> self(screen);
    return container.listen(
        provider,
        [self, rowsOf, errorPrefix](const auto &, const auto &state) {
            if (!self) {
                return;
            }
            // The row function runs again for each value that arrives. Callers rely on this to
            // refill the id lists they keep beside the rows, so it has to run whenever rows are
            // shown.
            state.when([&](const auto &value) { self->showRows(rowsOf(value)); },
                       [&](const providers::AsyncError &error) { self->showError(errorPrefix + error.message()); },
                       [&] { self->showLoading(); });
        },
        providers::ListenOptions {true});
}

// Binds the screen through `bindNamed` once the records that name its rows are read, and again whenever they
// change: `namesOf` makes the id -> name table (an unreadable list gives an empty one, and the rows their
// fallback words).
template<typename P, typename NamesOf>
providers::ProviderSubscription familyNamed(
    providers::ProviderContainer &container, const P &provider, PortalListScreen *screen, NamesOf namesOf,
    std::function<providers::ProviderSubscription(PortalListScreen *, const QHash<QString, QString> &)> bindNamed)
{
    QPointer<PortalListScreen> guard(screen);
    // Holds the inner subscription, the one that delivers the rows. It is shared with the callback
    // below so that each new table of names can replace the binding made with the previous one.
    auto rows = std::make_shared<providers::ProviderSubscription>();
    return container.listen(
        provider,
        [guard, rows, namesOf, bindNamed](const auto &, const auto &state) {
            if (!guard) {
                return;
            }
            // While the names load, the inner binding is left as it is. It is replaced below, once
            // the names or an error have arrived.
            if (state.isLoading()) {
                guard->showLoading();
                return;
            }
            QHash<QString, QString> names;
            if (state.hasValue()) {
                names = namesOf(*state.valueOrPrevious());
            }
            *rows = {};
            *rows = bindNamed(guard.data(), names);
        },
        providers::ListenOptions {true});
}

// The school's examinations by id, each by the name the school gave it.
QHash<QString, QString> familyExamNames(const std::vector<examinations::Examination> &exams)
{
    QHash<QString, QString> names;
    for (const auto &exam : exams) {
        // A name of only blanks becomes empty, which the result screens treat like an examination
        // that is not in the table.
        names.insert(exam.id, exam.name.trimmed());
    }
    return names;
}

// The screen class becomes the object name, by which the widget can be found or styled. The order
// of the columns is a contract with the row functions: their cells are given by position, so a
// change of columns needs the same change in the rows.
PortalListScreen *familyList(const QString &screenClass, const QString &title, QList<KitColumn> columns,
                             const QString &emptyText)
{
    auto *screen = new PortalListScreen(title, std::move(columns));
    screen->setObjectName(screenClass);
    screen->setEmptyText(emptyText);
    return screen;
}

// A list about the signed-in person's own records: "Not logged in" when nobody is signed in.
PortalListScreen *familyOwnList(
    providers::ProviderContainer &container, PortalListScreen *screen,
    const std::function<providers::ProviderSubscription(PortalListScreen *, const auth::AppUser &)> &bindUser)
{
    // The user is read once. Somebody who signs in later does not fill this screen; it has to be
    // built again.
    const auto user = familyUser(container);
    if (!user) {
        screen->showMessage(QStringLiteral("Not logged in"));
        return screen;
    }
    screen->keep(bindUser(screen, *user));
    return screen;
}

// Follows the student's own record for `screen`: the school's record her account joined, else the one under
// her uid. `show` is given it once it is known; while there is none the screen says "Not logged in" (after
// `forget`, when given).
template<typename Screen>
providers::ProviderSubscription followOwnStudentRecord(providers::ProviderContainer &container, Screen *screen,
                                                       std::function<void(Screen *, const QString &)> show,
                                                       std::function<void()> forget = {})
{
    // The screen type is a template parameter because list screens and the fee ledger host both
    // use this. It needs showMessage, showError and showLoading from the type.
    QPointer<Screen> self(screen);
    return container.listen(
        students::ownStudentRecordIdProvider,
        [self, show, forget](const auto &, const providers::AsyncValue<QString> &state) {
            if (!self) {
                return;
            }
            state.when(
                [&](const QString &record) {
                    // The provider reports a missing record as an empty id, not as an error, so
                    // this case is told apart here.
                    if (record.isEmpty()) {
                        // The caller's binding is dropped before the message is shown; otherwise
                        // rows of the former record could arrive later and replace "Not logged
                        // in".
                        if (forget) {
                            forget();
                        }
                        self->showMessage(QStringLiteral("Not logged in"));
                        return;
                    }
                    // Runs for each delivered id, also when it equals the last one, so show has to
                    // cope with being called again for the same record.
                    show(self, record);
                },
                [&](const providers::AsyncError &error) { self->showError(error.message()); },
                [&] { self->showLoading(); });
        },
        providers::ListenOptions {true});
}

// A student's own screen, bound to her own record once it is known.
PortalListScreen *familyOwnStudentList(
    providers::ProviderContainer &container, PortalListScreen *screen,
    std::function<providers::ProviderSubscription(PortalListScreen *, const QString &)> bindRecord)
{
    // The slot holds the binding of the current record. Both functions below share it: the first
    // replaces it when a record arrives, the second empties it when there is none.
    auto slot = std::make_shared<providers::ProviderSubscription>();
    screen->keep(followOwnStudentRecord<PortalListScreen>(
        container, screen,
        [slot, bindRecord](PortalListScreen *self, const QString &record) { *slot = bindRecord(self, record); },
        [slot] { *slot = {}; }));
    return screen;
}

// The rows of the records that belong to `uid` (another person's are left out).
template<typename Record, typename RowOf>
QList<QVariantList> familyRowsOf(const std::vector<Record> &records, const QString &uid, RowOf rowOf)
{
    // The records are compared with the person's id once more here, whatever the provider
    // delivered, so a record of somebody else does not become a row.
    QList<QVariantList> rows;
    for (const Record &record : records) {
        if (record.studentId == uid) {
            rows << rowOf(record);
        }
    }
    return rows;
}

// A parent screen about one linked child, chosen by name in the "Child" picker (the first child at first;
// the picker is shown when there is more than one): "No linked child found for this account." without one.
PortalListScreen *familyChildScreen(
    providers::ProviderContainer &container, PortalListScreen *screen,
    std::function<providers::ProviderSubscription(PortalListScreen *, const students::Student &)> bindChild)
{
    // Two events lead to showChosen: the user picks a name, or the provider delivers the linked
    // children. It looks up the chosen child and lets bindChild fill the screen. The picker, the
    // slot with the current binding and the last list of children are shared by both paths.
    QPointer<PortalListScreen> self(screen);
    auto *picker = new QComboBox(screen);
    picker->setObjectName(QStringLiteral("childPicker"));
    picker->setAccessibleName(QStringLiteral("Child"));
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Stays hidden until a list with more than one child arrives, since there is nothing to choose
    // before that.
    picker->hide();
    screen->frame()->addFilter(picker);
    auto slot = std::make_shared<providers::ProviderSubscription>();
    // A copy of the last delivered list. The picker's handler runs long after the provider's
    // callback has returned, so it cannot use the list passed to that callback.
    auto children = std::make_shared<std::vector<students::Student>>();
    QPointer<QComboBox> choice(picker);
    const auto showChosen = [self, choice, slot, children, bindChild] {
        if (!self || !choice) {
            return;
        }
        // The picker stores ids, and the child itself is taken from the last list, so bindChild
        // gets the class and section delivered most recently. An id that is not in the list leaves
        // the current binding as it is.
        const QString id = choice->currentData().toString();
        for (const students::Student &child : *children) {
            if (child.id == id) {
                *slot = {};
                *slot = bindChild(self, child);
                return;
            }
        }
    };
    // The activated signal comes from the user's choice and not from changes made in code. That is
    // why the provider's callback below calls showChosen itself after filling the picker.
    QObject::connect(picker, &QComboBox::activated, screen, showChosen);
    screen->keep(container.listen(
        parentLinkedStudentsProvider,
        [self, choice, slot, children, showChosen](const auto &,
                                                   const providers::AsyncValue<std::vector<students::Student>> &state) {
            if (!self || !choice) {
                return;
            }
            state.when(
                [&](const std::vector<students::Student> &linked) {
                    *children = linked;
                    // The chosen id has to be read before clear, which removes the items and their
                    // data.
                    const QString kept = choice->currentData().toString();
                    // Keeps the picker silent while its items are replaced, so nothing reacts to
                    // the passing selections of clear and addItem. The signals come back when this
                    // callback ends.
                    const QSignalBlocker quiet(choice.data());
                    choice->clear();
                    for (const students::Student &child : linked) {
                        const QString name = child.fullName().trimmed();
                        // A child without a name is listed by admission number, so the entry is
                        // not blank.
                        choice->addItem(name.isEmpty() ? child.admissionNumber : name, child.id);
                    }
                    choice->setVisible(linked.size() > 1);
                    // The old binding goes first; otherwise the rows of a child who is no longer
                    // linked could still arrive and cover the message.
                    if (linked.empty()) {
                        *slot = {};
                        self->showMessage(QStringLiteral("No linked child found for this account."));
                        return;
                    }
                    // Keeps the choice across a new list. With children A and B and B chosen,
                    // findData gives 1 and B stays; when B is gone it gives -1, which max raises
                    // to 0, the first child.
                    choice->setCurrentIndex(std::max(0, choice->findData(kept)));
                    // Binds again even when the same child stays chosen, because the new list may
                    // carry another class or section for her, and the homework and timetable
                    // screens ask by those.
                    showChosen();
                },
                [&](const providers::AsyncError &error) { self->showError(QStringLiteral("Error: ") + error.message()); },
                [&] { self->showLoading(); });
        },
        providers::ListenOptions {true}));
    screen->frame()->setRefreshAction([&container] { container.invalidate(parentLinkedStudentIdsProvider); });
    return screen;
}

// Makes the cells for two column sets: the student's screen gets date, status and a mark, the
// parent's gets date, status and notes. The mark is ✓ for the status present and ✗ for each other
// status.
QList<QVariantList> familyAttendanceRows(const std::vector<attendance::AttendanceRecord> &records, bool student)
{
    QList<QVariantList> rows;
    for (const auto &r : records) {
        // The office's words ("Half day"), never the stored name.
        const QString status = attendance::attendanceStatusLabel(r.status);
        if (student) {
            rows << QVariantList {QStringLiteral("Date: ") + familyLocalDate(r.date),
                                  QStringLiteral("Status: ") + status,
                                  r.status == attendance::AttendanceStatus::present ? QStringLiteral("✓") : QStringLiteral("✗")};
        } else {
            // A record without notes gives an empty text, so the row still has its three cells.
            rows << QVariantList {familyLocalDate(r.date), QStringLiteral("Status: ") + status, r.notes.value_or(QString())};
        }
    }
    return rows;
}

// The student's rows have three cells, subject, time and day; the parent's have four, with the day
// first and the room last. In the parent's rows the day is cut to three letters, so "Monday"
// becomes "Mon".
QList<QVariantList> familyTimetableRows(const std::vector<timetable_calendar::TimetablePeriod> &periods, bool student)
{
    QList<QVariantList> rows;
    for (const auto &p : periods) {
        if (student) {
            rows << QVariantList {p.subjectId, p.startTime + QStringLiteral(" - ") + p.endTime, p.dayOfWeek};
        } else {
            rows << QVariantList {p.dayOfWeek.left(3), p.subjectId, p.startTime + QStringLiteral(" - ") + p.endTime,
                                  QStringLiteral("Room: ") + p.roomNumber};
        }
    }
    return rows;
}

// Binds the screen to a student's attendance (the student's own view or the parent's).
providers::ProviderSubscription familyAttendance(providers::ProviderContainer &container,
                                                 PortalListScreen *screen, const QString &studentId,
                                                 bool student)
{
    // The target type and id together select one student's records. The flag does not affect the
    // query, only the shape of the rows.
    attendance::AttendanceQueryParams params;
    params.targetType = QStringLiteral("student");
    params.targetId = studentId;
    return familyBind(container, portalAttendanceProvider(params), screen,
                      [student](const std::vector<attendance::AttendanceRecord> &records) {
                          return familyAttendanceRows(records, student);
                      });
}

// Binds the screen to the timetable of a class section (the student's own view or the parent's).
providers::ProviderSubscription familyTimetable(providers::ProviderContainer &container,
                                                PortalListScreen *screen, const students::Student &pupil,
                                                bool student)
{
    // The query is fixed to the class and section the pupil has at this moment. When she moves to
    // another section the caller has to bind again with the new record.
    return familyBind(container, timetable_calendar::classTimetableProvider({pupil.classId, pupil.sectionId}),
                      screen, [student](const std::vector<timetable_calendar::TimetablePeriod> &periods) {
                          return familyTimetableRows(periods, student);
                      });
}

} // namespace

// ---- homes ----

std::vector<PortalTile> parentPortalTiles()
{
    return portalTiles(QStringLiteral("parent"),
                       {"child", "attendance", "results", "homework", "timetable", "library", "fees",
                        "notifications", "messages"});
}

std::vector<PortalTile> studentPortalTiles()
{
    return portalTiles(QStringLiteral("student"),
                       {"profile", "attendance", "homework", "timetable", "library", "results", "fees",
                        "notifications", "messages"});
}

// Starts from the full list of staff tiles and takes admissions out for a user who lacks the view
// permission. With a null user the list is returned whole.
std::vector<PortalTile> staffPortalTiles(const auth::AppUser *user)
{
    std::vector<PortalTile> tiles = portalTiles(
        QStringLiteral("staff"),
        {"admissions", "finance", "library", "attendance", "salary", "notifications", "messages"});
    if (user && !user->hasPermission(auth::AppPermission::admissionsView)) {
        // The tile is recognised by the end of its route, so renaming that route without changing
        // this text would leave the tile in place for users without the permission.
        std::erase_if(tiles, [](const PortalTile &tile) { return tile.route.endsWith(QLatin1String("/admissions")); });
    }
    return tiles;
}

QWidget *makeParentPortalDashboardScreen(providers::ProviderContainer &container, PortalNavigate go)
{
    return makePortalHome(QStringLiteral("ParentPortalDashboardScreen"), portalGreeting(container, QStringLiteral("Parent")),
                          QStringLiteral("Select a module to manage operations."), parentPortalTiles(),
                          std::move(go));
}

QWidget *makeStudentPortalDashboardScreen(providers::ProviderContainer &container, PortalNavigate go)
{
    return makePortalHome(QStringLiteral("StudentPortalDashboardScreen"), portalGreeting(container, QStringLiteral("Student")),
                          QStringLiteral("Select a module to view your information."), studentPortalTiles(),
                          std::move(go));
}

// The user is read once while the screen is built, so the tiles do not follow a later change of
// permissions until the screen is built again.
QWidget *makeStaffPortalDashboardScreen(providers::ProviderContainer &container, PortalNavigate go)
{
    return makePortalHome(
        QStringLiteral("StaffPortalDashboardScreen"), portalGreeting(container, QStringLiteral("Staff Member")),
        QStringLiteral("Select a module to manage operations."),
        staffPortalTiles(container.read(auth::authProvider).userOrNull()), std::move(go));
}

// ---- parent ----

PortalListScreen *makeParentPortalChildScreen(providers::ProviderContainer &container, PortalNavigate push)
{
    auto *screen = familyList(QStringLiteral("ParentPortalChildScreen"), QStringLiteral("Children Profile"),
                              {KitColumn {QString()}, KitColumn {QStringLiteral("Name")}, KitColumn {QStringLiteral("Class")}},
                              QStringLiteral("No children found."));
    // The ids of the children in row order: the entry at a row's index belongs to that row. The
    // rows carry only texts, so this list is how an activated row finds its child.
    auto ids = std::make_shared<QStringList>();
    // Each child's class and section by the names the school gave them (see structureNameOf for an id the
    // structure does not know).
    const auto rowsOf = [ids, &container](const std::vector<students::Student> &children) {
        // The names are looked up each time rows are made, not once for the screen. Making the
        // rows again is therefore enough to show names that arrived in the meantime.
        const QHash<QString, QString> classNames = structure::classNamesById(container);
        const QHash<QString, QString> sectionNames = structure::sectionNamesById(container);
        QList<QVariantList> rows;
        // Emptied and refilled in the same pass that makes the rows. Filling it anywhere else
        // could let an index point to the wrong child.
        ids->clear();
        for (const auto &c : children) {
            rows << QVariantList {c.firstName.left(1).toUpper(), c.firstName + QLatin1Char(' ') + c.lastName,
                                  QStringLiteral("Class: ") + structure::structureNameOf(classNames, c.classId)
                                      + QStringLiteral(" | Section: ") + structure::structureNameOf(sectionNames, c.sectionId)};
            *ids << c.id;
        }
        return rows;
    };
    screen->keep(familyBind(container, parentLinkedStudentsProvider, screen, rowsOf, QStringLiteral("Error: ")));
    // Shown again when the school's structure arrives or changes.
    QPointer<PortalListScreen> shown(screen);
    // Makes the rows again from the children already read. While the children are loading or have
    // no value it does nothing, and the binding above shows that state itself.
    const auto again = [shown, rowsOf, &container](const auto &, const auto &) {
        const auto children = container.read(parentLinkedStudentsProvider);
        if (shown && children.hasValue() && !children.isLoading()) {
            shown->showRows(rowsOf(*children.valueOrPrevious()));
        }
    };
    // The handler for exceptions is empty on purpose: class names only decorate the rows, so a
    // failure to read them should not replace the list of children with an error. The section list
    // below is treated the same way.
    screen->keep(container.listen(structure::classListProvider, again, {}, [](std::exception_ptr) {}));
    screen->keep(container.listen(structure::sectionListProvider, again, {}, [](std::exception_ptr) {}));
    // The row number is checked against the current id list, which may have been refilled with
    // fewer children since the row was shown.
    QObject::connect(screen, &PortalListScreen::rowActivated, screen, [ids, push](int row) {
        if (push && row >= 0 && row < ids->size()) {
            push(QStringLiteral("/dashboard/students/") + ids->at(row));
        }
    });
    screen->frame()->setRefreshAction([&container] { container.invalidate(parentLinkedStudentIdsProvider); });
    return screen;
}

PortalListScreen *makeParentPortalAttendanceScreen(providers::ProviderContainer &container)
{
    auto *screen = familyList(QStringLiteral("ParentPortalAttendanceScreen"), QStringLiteral("Attendance"),
                              {KitColumn {QStringLiteral("Date")}, KitColumn {QStringLiteral("Status")},
                               KitColumn {QStringLiteral("Notes")}},
                              QStringLiteral("No attendance records found."));
    // The false selects the parent's row shape, whose third cell holds the notes to match the
    // third column above.
    return familyChildScreen(container, screen,
                                  [&container](PortalListScreen *self, const students::Student &child) {
                                      return familyAttendance(container, self, child.id, false);
                                  });
}

PortalListScreen *makeParentPortalResultsScreen(providers::ProviderContainer &container)
{
    auto *screen = familyList(QStringLiteral("ParentPortalResultsScreen"), QStringLiteral("Results"),
                              {KitColumn {QStringLiteral("Child")}, KitColumn {QStringLiteral("Examination")},
                               KitColumn {QStringLiteral("Marks")}, KitColumn {QStringLiteral("Grade")}},
                              QStringLiteral("No results found."));
    // The data passes three stages: the chosen child, then the names of the examinations, then her
    // report cards. A change at one stage makes the later ones bind again, so the cards are shown
    // with the names that belong to them.
    return familyChildScreen(container, screen, [&container](PortalListScreen *self, const students::Student &child) {
        // Each card names its examination by the name the school gave it (the card's term when the
        // examination cannot be read).
        const QString childName = (child.firstName + QLatin1Char(' ') + child.lastName).trimmed();
        // Name and id are copied because the inner functions run after this one has returned. The
        // child itself is a reference into a list that the next delivery replaces.
        const QString childId = child.id;
        return familyNamed(
            container, examinations::examinationListProvider(examinations::ExaminationListArgs {}), self,
            familyExamNames,
            [&container, childName, childId](PortalListScreen *named, const QHash<QString, QString> &examNames) {
                return familyBind(
                    container, examinations::studentReportCardsProvider(childId), named,
                    [examNames, childName](const std::vector<examinations::ReportCard> &list) {
                        QList<QVariantList> rows;
                        for (const auto &c : list) {
                            // An examination missing from the table gives an empty name, the same
                            // as one with a blank name, and both show the card's term instead.
                            const QString exam = examNames.value(c.examId);
                            // For 450 of 500 marks and a stored percentage of 90 the cell reads
                            // "Marks: 450 / 500 (90.0%)". The percentage is the card's own value
                            // and is not worked out from the two totals here.
                            rows << QVariantList {childName,
                                                  exam.isEmpty() ? QStringLiteral("Term: ") + c.term : exam,
                                                  QStringLiteral("Marks: ") + QString::number(c.totalMarksObtained)
                                                      + QStringLiteral(" / ") + QString::number(c.totalMaxMarks)
                                                      + QStringLiteral(" (") + toFixedText(c.percentage, 1)
                                                      + QStringLiteral("%)"),
                                                  c.finalGrade};
                        }
                        return rows;
                    });
            });
    });
}

PortalListScreen *makeParentPortalHomeworkScreen(providers::ProviderContainer &container)
{
    auto *screen = familyList(QStringLiteral("ParentPortalHomeworkScreen"), QStringLiteral("Homework"),
                              {KitColumn {QStringLiteral("Homework")}, KitColumn {QStringLiteral("Due")},
                               KitColumn {QStringLiteral("Subject")}},
                              QStringLiteral("No homework assigned."));
    return familyChildScreen(container, screen, [&container](PortalListScreen *self, const students::Student &child) {
        // Homework is asked for by class and section, not by child, so two children of the same
        // section see the same list. The picker's next choice leads here again with the other
        // child's section.
        homework::HomeworkListParams params;
        params.classId = child.classId;
        params.sectionId = child.sectionId;
        return familyBind(container, homework::homeworkListProvider(params), self,
                          [](const std::vector<homework::Homework> &list) {
                              QList<QVariantList> rows;
                              for (const auto &h : list) {
                                  // The cells follow the columns Homework, Due and Subject; a
                                  // homework without a valid due date reads "Due: " with nothing
                                  // after it.
                                  rows << QVariantList {h.title, QStringLiteral("Due: ") + familyLocalDate(h.dueDate), h.subject};
                              }
                              return rows;
                          });
    });
}

PortalListScreen *makeParentPortalTimetableScreen(providers::ProviderContainer &container)
{
    auto *screen = familyList(QStringLiteral("ParentPortalTimetableScreen"), QStringLiteral("Timetable"),
                              {KitColumn {QStringLiteral("Day")}, KitColumn {QStringLiteral("Subject")},
                               KitColumn {QStringLiteral("Time")}, KitColumn {QStringLiteral("Room")}},
                              QStringLiteral("No timetable found."));
    // The false selects the parent's four-cell rows with the room. The student's shape has three
    // cells and would not fit these columns.
    return familyChildScreen(container, screen,
                                  [&container](PortalListScreen *self, const students::Student &child) {
                                      return familyTimetable(container, self, child, false);
                                  });
}

PortalListScreen *makeParentPortalFeesScreen(providers::ProviderContainer &container, PortalNavigate push)
{
    auto *screen = familyList(QStringLiteral("ParentPortalFeesScreen"), QStringLiteral("Fees"),
                              {KitColumn {QString()}, KitColumn {QStringLiteral("Child")}, KitColumn {QString()}},
                              QStringLiteral("No children found."));
    // As on the children screen, this list runs beside the rows and turns an activated row into a
    // child's id.
    auto ids = std::make_shared<QStringList>();
    screen->keep(familyBind(container, parentLinkedStudentsProvider, screen,
                            [ids](const std::vector<students::Student> &children) {
                                QList<QVariantList> rows;
                                ids->clear();
                                for (const auto &c : children) {
                                    // The row is only an entry to the ledger: no amounts are read
                                    // here, and the third cell is a fixed text.
                                    rows << QVariantList {c.firstName.left(1).toUpper(),
                                                          c.firstName + QLatin1Char(' ') + c.lastName + QStringLiteral(" - Fee Ledger"),
                                                          QStringLiteral("View total, paid, and pending fees")};
                                    *ids << c.id;
                                }
                                return rows;
                            },
                            QStringLiteral("Error: ")));
    QObject::connect(screen, &PortalListScreen::rowActivated, screen, [ids, push](int row) {
        // Only the parent's own linked children are listed, so only their ledgers open.
        if (push && row >= 0 && row < ids->size() && parentMayViewChild(*ids, ids->at(row))) {
            // Carries the child's id in the route. The ledger screen for parents does not rely on
            // this list and checks the link again when it opens.
            push(QStringLiteral("/dashboard/parent/fees/ledger/") + ids->at(row));
        }
    });
    return screen;
}

// ---- fee ledger of the student portal and the parent's child ----

PortalFeeLedgerHost::PortalFeeLedgerHost(providers::ProviderContainer &container, const QString &screenClass,
                                         PortalLedgerBuilder build, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_build(std::move(build))
{
    // Sets up a stack with two roles. The waiting page is there from the start and shows loading,
    // errors and refusals; the ledger page is added by showLedger when a student is known and may
    // be replaced. Code that uses m_ledger has to allow for null, while m_waiting exists from here
    // on.
    setObjectName(screenClass);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_waiting = new PortalListScreen(QStringLiteral("Fee Ledger"), {KitColumn {QString()}});
    m_stack->addWidget(m_waiting);
    layout->addWidget(m_stack);
}

PortalFeeLedgerHost::~PortalFeeLedgerHost() = default;

QString PortalFeeLedgerHost::state() const
{
    // Answers "ledger" while the ledger page is in front, otherwise the waiting page's own state.
    // The parent's fee screen uses this to tell whether a ledger is already being shown.
    return m_stack->currentWidget() == m_waiting ? m_waiting->state() : QStringLiteral("ledger");
}

QString PortalFeeLedgerHost::stateText() const
{
    // The text belongs to the waiting page, so it is empty while the ledger is in front, even if
    // that page still holds an older message.
    return m_stack->currentWidget() == m_waiting ? m_waiting->stateText() : QString();
}

// Only covers the ledger and does not drop it: when the same student is shown again, showLedger
// brings the existing page back without building a new one.
void PortalFeeLedgerHost::showLoading()
{
    m_waiting->showLoading();
    m_stack->setCurrentWidget(m_waiting);
}

// Like showLoading, this leaves a built ledger in the stack behind the waiting page, in contrast
// to showMessage, which removes it.
void PortalFeeLedgerHost::showError(const QString &text)
{
    m_waiting->showError(text);
    m_stack->setCurrentWidget(m_waiting);
}

void PortalFeeLedgerHost::showMessage(const QString &text)
{
    // The page of another person never stays behind a refusal.
    dropLedger();
    m_waiting->showMessage(text);
    m_stack->setCurrentWidget(m_waiting);
}

// Returns the host to the state without a ledger: no name subscription, no name, no page and no
// student id. Calling it without a ledger does no harm, so showMessage and showLedger need no
// check before it.
void PortalFeeLedgerHost::dropLedger()
{
    // The name subscription is released before the page goes, so no student state is written to a
    // ledger that is being removed.
    m_name = {};
    m_studentName.clear();
    if (m_ledger) {
        m_stack->removeWidget(m_ledger);
        // The deletion waits for the event loop, since this can run inside a callback while the
        // page is still in use. The pointer is cleared at once, so the checks on m_ledger already
        // see that it is gone.
        m_ledger->deleteLater();
        m_ledger = nullptr;
    }
    m_studentId.clear();
}

// Shows the ledger of one student, building it at most once as long as the id stays the same. For
// another id the old page is dropped first, so two students' ledgers are not in the stack
// together.
void PortalFeeLedgerHost::showLedger(const QString &studentId)
{
    if (!m_ledger || m_studentId != studentId) {
        dropLedger();
        m_ledger = m_build ? m_build(studentId) : nullptr;
        // Covers both a missing builder and a builder that returns null. The student id is still
        // empty at this point, so the next call with the same id tries to build again.
        if (!m_ledger) {
            m_waiting->showMessage(QStringLiteral("Fees are not available."));
            m_stack->setCurrentWidget(m_waiting);
            return;
        }
        m_studentId = studentId;
        m_stack->addWidget(m_ledger);
        QPointer<PortalFeeLedgerHost> self(this);
        // Follows the student's record only to put the name under the ledger's title. The ledger
        // itself does not wait for it and is shown without a subtitle until the name arrives.
        m_name = m_container.listen(
            students::studentDetailProvider(studentId),
            [self](const auto &, const providers::AsyncValue<students::Student> &state) {
                // The frame is searched for in the current ledger at each delivery and not
                // remembered, because the page may have been replaced. A ledger without a
                // ScreenFrame gives null and simply gets no subtitle.
                auto *frame = self && self->m_ledger ? self->m_ledger->findChild<presentation::ScreenFrame *>() : nullptr;
                const auto &student = state.valueOrPrevious();
                // A blank name or a state without current data leaves the last subtitle standing
                // instead of clearing it.
                if (frame && state.isData() && student && !student->fullName().trimmed().isEmpty()) {
                    self->m_studentName = student->fullName().trimmed();
                    frame->setSubtitle(self->m_studentName);
                }
            },
            providers::ListenOptions {true});
    }
    m_stack->setCurrentWidget(m_ledger);
}

PortalFeeLedgerHost *makeStudentPortalFeesScreen(providers::ProviderContainer &container, PortalLedgerBuilder build)
{
    // The waiting page keeps the subscription, since it lives as long as the host, whichever page
    // is in front. No forget function is passed: when there is no record, showMessage drops the
    // ledger itself.
    auto *host = new PortalFeeLedgerHost(container, QStringLiteral("StudentPortalFeesScreen"), std::move(build));
    // Her own record's ledger: the record the school enrolled her under, once her account joined it.
    host->waiting()->keep(followOwnStudentRecord<PortalFeeLedgerHost>(
        container, host, [](PortalFeeLedgerHost *self, const QString &record) { self->showLedger(record); }));
    return host;
}

PortalFeeLedgerHost *makeParentPortalFeeLedgerScreen(providers::ProviderContainer &container, const QString &childId,
                                                     PortalLedgerBuilder build)
{
    // Takes the child's id from outside and does not trust it: the ledger is built only after the
    // parent's linked ids have arrived and contain it. The builder is therefore not called for a
    // child of somebody else.
    auto *host = new PortalFeeLedgerHost(container, QStringLiteral("ParentPortalFeeLedgerScreen"), std::move(build));
    QPointer<PortalFeeLedgerHost> self(host);
    host->waiting()->keep(container.listen(
        parentLinkedStudentIdsProvider,
        [self, childId](const auto &, const providers::AsyncValue<QStringList> &state) {
            if (!self) {
                return;
            }
            state.when(
                [&](const QStringList &ids) {
                    // Runs for each new list of ids, not just the first. If the child is unlinked
                    // while her ledger is open, showMessage removes the page and shows the
                    // refusal.
                    if (!parentMayViewChild(ids, childId)) {
                        self->showMessage(QStringLiteral("Permission denied: this child is not linked to your account."));
                        return;
                    }
                    self->showLedger(childId);
                },
                [&](const providers::AsyncError &error) { self->showError(QStringLiteral("Error: ") + error.message()); },
                [&] {
                    // While the linked ids are read again, an open ledger stays in front. Without
                    // this check a refresh would cover it with the loading page.
                    if (self->state() != QLatin1String("ledger")) {
                        self->showLoading();
                    }
                });
        },
        providers::ListenOptions {true}));
    host->waiting()->frame()->setRefreshAction([&container] { container.invalidate(parentLinkedStudentIdsProvider); });
    return host;
}

// The parent's library: the books the children have on loan (or had), never the catalogue. Each child's
// loans are asked for by the child (the rules let a parent read those).
PortalListScreen *familyChildrenLoans(providers::ProviderContainer &container, const QString &screenClass)
{
    // Listens to the linked children and starts one load of their loans for each list that
    // arrives. The load runs as a coroutine, and its outcome is shown only if no newer list has
    // started another load since.
    auto *screen = familyList(screenClass, QStringLiteral("Library"),
                              {KitColumn {QStringLiteral("Book")}, KitColumn {QStringLiteral("Child")},
                               KitColumn {QStringLiteral("Due")}, KitColumn {QStringLiteral("Status")}},
                              QStringLiteral("No books borrowed by your children."));
    QPointer<PortalListScreen> self(screen);
    // Counts the loads started so far. It is shared with the completion functions, which compare
    // it with the number they were started under.
    auto generation = std::make_shared<int>(0);
    // The parameters are taken by value because the coroutine is suspended at each co_await;
    // references to the caller's objects could be dead when it goes on.
    auto load = [](std::shared_ptr<library::LibraryRepository> repository, QString school,
                   std::vector<students::Student> children) -> QCoro::Task<QList<QVariantList>> {
        std::vector<std::pair<library::BookTransaction, QString>> mine;
        // The children are asked for one after another, and the first failure ends the whole load.
        // A partial list would look complete while one child's books are missing.
        for (const students::Student &child : children) {
            auto loans = co_await repository->getMemberLoans(school, child.id);
            if (!loans) {
                // The failure travels as an exception through this coroutine; the wrapper below
                // catches it and turns it into text for the screen.
                throw std::runtime_error(loans.error().message().toStdString());
            }
            for (const library::BookTransaction &loan : *loans) {
                // The child's name is stored with the loan, since the sort below mixes the loans
                // of all children.
                mine.emplace_back(loan, child.fullName());
            }
        }
        // Books still out first, the latest issue first within each.
        std::stable_sort(mine.begin(), mine.end(), [](const auto &a, const auto &b) {
            // When exactly one of two loans has a return date, the other one is still out and goes
            // first, whatever the issue dates. With equal standing the later issue date goes
            // first, and equal dates keep the order of the children because the sort is stable.
            if (a.first.returnDate.has_value() != b.first.returnDate.has_value()) {
                return !a.first.returnDate.has_value();
            }
            return a.first.issueDate > b.first.issueDate;
        });
        QList<QVariantList> rows;
        for (const auto &[loan, child] : mine) {
            // The status comes from the return date alone; a loan past its due date still reads
            // "On loan".
            rows << QVariantList {loan.bookTitle, child, SafeDate::formatOrDash(loan.dueDate),
                                  loan.returnDate ? QStringLiteral("Returned") : QStringLiteral("On loan")};
        }
        co_return rows;
    };
    screen->keep(container.listen(
        parentLinkedStudentsProvider,
        [self, generation, load, &container](const auto &, const providers::AsyncValue<std::vector<students::Student>> &state) {
            if (!self) {
                return;
            }
            state.when(
                [&](const std::vector<students::Student> &children) {
                    // Gives this load its number. If a second list arrives during load 1, the
                    // counter becomes 2, and load 1 finds 1 against 2 when it ends and is ignored.
                    const int run = ++*generation;
                    self->showLoading();
                    // Answers a pair of rows and error text, so the completion function gets a
                    // plain value and no exception. The lambda captures nothing and takes the
                    // loader as a parameter on purpose: parameters live in the coroutine, while
                    // captures would die with the lambda when this callback returns.
                    auto wrapped = [](auto loader, std::shared_ptr<library::LibraryRepository> repository, QString school,
                                      std::vector<students::Student> kids) -> QCoro::Task<std::pair<QList<QVariantList>, QString>> {
                        std::pair<QList<QVariantList>, QString> outcome;
                        try {
                            QList<QVariantList> rows = co_await loader(std::move(repository), std::move(school), std::move(kids));
                            outcome.first = std::move(rows);
                        } catch (const std::exception &error) {
                            outcome.second = QString::fromUtf8(error.what());
                        }
                        co_return outcome;
                    };
                    // The repository and the school are read now, at the start of the load, so one
                    // run uses the same pair for each child.
                    fireAndForget(wrapped(load, container.read(library::libraryRepositoryProvider),
                                          container.read(library::librarySchoolIdProvider), children),
                                  QStringLiteral("ParentLibrary"), self.data(),
                                  [self, generation, run](const std::pair<QList<QVariantList>, QString> &done) {
                                      // Two things can have changed while the loans were read: the
                                      // screen may be gone, or a newer load may have begun. In
                                      // both cases the outcome is dropped.
                                      if (!self || run != *generation) {
                                          return;
                                      }
                                      if (!done.second.isEmpty()) {
                                          self->showError(QStringLiteral("Error: ") + done.second);
                                      } else {
                                          self->showRows(done.first);
                                      }
                                  });
                },
                [&](const providers::AsyncError &error) { self->showError(QStringLiteral("Error: ") + error.message()); },
                [&] { self->showLoading(); });
        },
        providers::ListenOptions {true}));
    // Invalidating the linked children leads back through the listener above, so a refresh reads
    // the loans again as well.
    screen->frame()->setRefreshAction([&container] { container.invalidate(parentLinkedStudentsProvider); });
    return screen;
}

PortalListScreen *makePortalLibraryScreen(providers::ProviderContainer &container, const QString &screenClass,
                                          bool withSearch)
{
    // The parent's library is a different screen with loans instead of the catalogue, chosen by
    // the class name. The withSearch flag has no effect on it.
    if (screenClass == QLatin1String("ParentPortalLibraryScreen")) {
        return familyChildrenLoans(container, screenClass);
    }
    auto *screen = familyList(screenClass, QStringLiteral("Library"),
                              {KitColumn {QStringLiteral("Title")}, KitColumn {QStringLiteral("Author")},
                               KitColumn {withSearch ? QStringLiteral("Copies") : QStringLiteral("Status")}},
                              QStringLiteral("No books found."));
    // The current search text, shared by the row function and the search field. It stays empty
    // without a search field.
    auto search = std::make_shared<QString>();
    auto rowsOf = [search, withSearch](const std::vector<library::Book> &books) {
        QList<QVariantList> rows;
        for (const auto &b : books) {
            if (withSearch) {
                // Filtering happens while the rows are made, so a new delivery of books keeps the
                // text already typed.
                if (!studentLibraryMatches(b.title, b.author, *search)) {
                    continue;
                }
                rows << QVariantList {b.title, QStringLiteral("Author: ") + b.author,
                                      QStringLiteral("Copies Available: ") + QString::number(b.availableCopies)};
            } else {
                // Without search the number of copies is not shown, only whether at least one is
                // free: 3 copies read "Available" and 0 read "Issued".
                rows << QVariantList {b.title, QStringLiteral("Author: ") + b.author,
                                      b.availableCopies > 0 ? QStringLiteral("Available") : QStringLiteral("Issued")};
            }
        }
        return rows;
    };
    screen->keep(familyBind(container, library::booksProvider, screen, rowsOf));
    if (withSearch) {
        QLineEdit *field = screen->frame()->enableSearch(QStringLiteral("Search Books (Title, Author)"));
        field->setObjectName(QStringLiteral("librarySearch"));
        QPointer<PortalListScreen> self(screen);
        QObject::connect(field, &QLineEdit::textChanged, screen, [self, search, rowsOf, &container](const QString &text) {
            *search = text.toLower();
            // Typing filters the books already loaded and sends no new request. While no data is
            // there the text is only remembered, and the binding applies it when the books arrive.
            const auto books = container.read(library::booksProvider);
            if (self && books.isData()) {
                self->showRows(rowsOf(*books.valueOrPrevious()));
            }
        });
    }
    screen->frame()->setRefreshAction([&container] { container.invalidate(library::booksProvider); });
    return screen;
}

// Looks for the text anywhere in the title or the author, ignoring case; an empty text matches
// every book. It lowers the search text itself, so callers may pass it as typed: "row" finds an
// author "Rowling".
bool studentLibraryMatches(const QString &title, const QString &author, const QString &search)
{
    const QString needle = search.toLower();
    return needle.isEmpty() || title.toLower().contains(needle) || author.toLower().contains(needle);
}

PortalListScreen *makePortalNotificationsScreen(providers::ProviderContainer &container, const QString &screenClass,
                                                std::function<void(const QString &)> go)
{
    auto *screen = familyList(screenClass, QStringLiteral("Notifications"),
                              {KitColumn {QStringLiteral("Title")}, KitColumn {QStringLiteral("Message")},
                               KitColumn {QStringLiteral("Time")}},
                              QStringLiteral("No new notifications"));
    // The notifications shown, to mark one read and open what it is about.
    auto shown = std::make_shared<QList<notifications::AppNotification>>();
    screen->keep(familyBind(container, notifications::notificationsProvider, screen,
                            [shown](const notifications::NotificationList &list) {
                                QList<QVariantList> rows;
                                // Refilled together with the rows, so the index of a row also
                                // finds its notification in this list.
                                shown->clear();
                                for (const auto &n : list) {
                                    // An unread notification is marked with a dot before its
                                    // title; a read one has the title alone.
                                    rows << QVariantList {(n.isRead ? QString() : QStringLiteral("● ")) + n.title, n.message,
                                                          notifications::notificationTimeText(n.timestamp)};
                                    *shown << n;
                                }
                                return rows;
                            }));
    QObject::connect(screen, &PortalListScreen::rowActivated, screen, [shown, &container, go](int row) {
        // The list may have become shorter since the row was drawn, so the index is checked before
        // use.
        if (row < 0 || row >= shown->size()) {
            return;
        }
        // A copy, not a reference: marking it as read can change the provider, whose delivery
        // clears and refills the shared list while this function still needs the id and the
        // target.
        const notifications::AppNotification tapped = shown->at(row);
        // The marking is started and not waited for, so opening the target is not held up by it.
        fireAndForget(container.read(notifications::notificationsProvider.notifier()).markAsRead(tapped.id),
                      QStringLiteral("Portal"));
        // A notification without a target, or a screen built without a navigation function, is
        // only marked as read.
        if (const auto target = notifications::notificationTargetRoute(tapped); target && go) {
            go(*target);
        }
    });
    screen->frame()->setRefreshAction([&container] { container.invalidate(notifications::notificationsProvider); });
    return screen;
}

PortalListScreen *makePortalMessagesScreen(providers::ProviderContainer &container, const QString &screenClass)
{
    auto *screen = familyList(screenClass, QStringLiteral("Messages"),
                              {KitColumn {QStringLiteral("Chat")}, KitColumn {QStringLiteral("Last message")},
                               KitColumn {QStringLiteral("Date")}},
                              QStringLiteral("No messages found."));
    screen->keep(familyBind(container, chat::chatRoomsProvider, screen, [](const chat::ChatRooms &rooms) {
        QList<QVariantList> rows;
        for (const auto &room : rooms) {
            // A name or a last message that is missing and one that is empty are treated alike, so
            // neither cell is blank. A room without a time leaves its date cell empty.
            rows << QVariantList {room.name && !room.name->isEmpty() ? *room.name : QStringLiteral("Chat"),
                                  room.lastMessageText && !room.lastMessageText->isEmpty() ? *room.lastMessageText
                                                                                           : QStringLiteral("No messages yet"),
                                  room.lastMessageTime ? familyLocalDate(*room.lastMessageTime) : QString()};
        }
        return rows;
    }));
    return screen;
}

// ---- student ----

StudentPortalProfileScreen::StudentPortalProfileScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
{
    // Lays out avatar, name, e-mail and the sign-out button once; the subscription at the end
    // fills the three labels and keeps them in step with the session.
    setObjectName(QStringLiteral("StudentPortalProfileScreen"));
    auto *frame = new presentation::ScreenFrame(QStringLiteral("Profile"), this);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setSpacing(10);
    auto *avatar = new QLabel(body);
    avatar->setObjectName(QStringLiteral("studentAvatar"));
    // The size belongs with the 48 pixel radius in the style below: half of 96, which makes the
    // label a circle. Changing one needs the other changed too.
    avatar->setFixedSize(96, 96);
    avatar->setAlignment(Qt::AlignCenter);
    QFont big = avatar->font();
    big.setBold(true);
    big.setPixelSize(32);
    avatar->setFont(big);
    const auto &t = theme::AppTheme::current();
    avatar->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 48px;")
                              .arg(t.primaryContainer.name(), t.onPrimaryContainer.name()));
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    auto *name = new QLabel(body);
    name->setObjectName(QStringLiteral("studentName"));
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPixelSize(20);
    name->setFont(bold);
    column->addWidget(name, 0, Qt::AlignHCenter);
    auto *email = new QLabel(body);
    email->setObjectName(QStringLiteral("studentEmail"));
    email->setProperty("kitText", QStringLiteral("muted"));
    column->addWidget(email, 0, Qt::AlignHCenter);
    auto *signOut = new presentation::VeltraPrimaryButton(QStringLiteral("Sign Out"), body);
    signOut->setObjectName(QStringLiteral("studentSignOut"));
    // Signing out is started without waiting for it. The labels need no update here, since the
    // listener below hears of the changed session.
    QObject::connect(signOut, &QPushButton::clicked, this, [&container] {
        fireAndForget(container.read(auth::authProvider.notifier()).signOut(), QStringLiteral("Portal"));
    });
    column->addWidget(signOut, 0, Qt::AlignHCenter);
    column->addStretch(1);
    frame->setBody(body);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    QPointer<QLabel> a(avatar), n(name), e(email);
    m_subscription = container.listen(
        auth::authProvider,
        [a, n, e](const auto &, const auth::AuthState &state) {
            // The three labels share one parent and go away with it, so testing the first stands
            // for all of them.
            if (!a) {
                return;
            }
            // Without a user the labels show placeholder texts, so the profile of the last user
            // does not stay on the screen after signing out.
            const auto user = state.user();
            a->setText(user ? user->initials() : QStringLiteral("??"));
            n->setText(user ? user->fullName() : QStringLiteral("Student Name"));
            e->setText(user && !user->email.isEmpty() ? user->email : QStringLiteral("No email"));
        },
        providers::ListenOptions {true});
}

// Answers the shown texts in the fixed order avatar, name, e-mail. The labels are found by the
// object names set in the constructor, so a name changed there has to be changed here too.
QStringList StudentPortalProfileScreen::texts() const
{
    return {findChild<QLabel *>(QStringLiteral("studentAvatar"))->text(),
            findChild<QLabel *>(QStringLiteral("studentName"))->text(),
            findChild<QLabel *>(QStringLiteral("studentEmail"))->text()};
}

PortalListScreen *makeStudentPortalAttendanceScreen(providers::ProviderContainer &container)
{
    auto *screen = familyList(QStringLiteral("StudentPortalAttendanceScreen"), QStringLiteral("Attendance"),
                              {KitColumn {QStringLiteral("Date")}, KitColumn {QStringLiteral("Status")}, KitColumn {QString()}},
                              QStringLiteral("No attendance records found."));
    // The true selects the student's row shape with the mark in the third cell, which is why the
    // third column above has no title.
    return familyOwnStudentList(container, screen, [&container](PortalListScreen *self, const QString &record) {
        return familyAttendance(container, self, record, true);
    });
}

PortalListScreen *makeStudentPortalHomeworkScreen(providers::ProviderContainer &container)
{
    auto *screen = familyList(QStringLiteral("StudentPortalHomeworkScreen"), QStringLiteral("Homework"),
                              {KitColumn {QStringLiteral("Homework")}, KitColumn {QStringLiteral("Status")},
                               KitColumn {QStringLiteral("Marked")}},
                              QStringLiteral("No homework submissions found."));
    return familyOwnStudentList(container, screen, [&container](PortalListScreen *self, const QString &uid) {
        // Her class's homework by title and subject, each with her submission's status ("Not submitted" without
        // one), then her submissions whose homework is no longer listed.
        auto listed = std::make_shared<std::vector<homework::Homework>>();
        // Does two jobs: it remembers the homework in its listed order and makes the table of
        // names. The table is a hash without an order, so the rows below follow the remembered
        // list. familyNamed calls this before it binds the submissions, so the list is filled by
        // then.
        const auto titles = [listed](const std::vector<homework::Homework> &list) {
            *listed = list;
            QHash<QString, QString> names;
            for (const auto &h : list) {
                const QString title = h.title.trimmed();
                const QString subject = h.subject.trimmed();
                // With both parts the name reads "Essay · English". If one is empty the two are
                // simply joined, which leaves the other alone without a dot: an empty title and
                // "English" give "English".
                names.insert(h.id, subject.isEmpty() || title.isEmpty() ? title + subject
                                                                          : title + QStringLiteral(" · ") + subject);
            }
            return names;
        };
        return familyNamed(
            container, homework::homeworkListProvider(homework::HomeworkListParams {}), self, titles,
            [&container, uid, listed](PortalListScreen *named, const QHash<QString, QString> &homeworkNames) {
                return familyBind(
                    container, homework::studentSubmissionsProvider(uid), named,
                    [uid, listed, homeworkNames](const std::vector<homework::HomeworkSubmission> &list) {
                        // Maps a homework id to the student's submission. The pointers lead into
                        // the delivered list, so they are good only within this call. If two
                        // submissions name the same homework, the later one in the list is used.
                        QHash<QString, const homework::HomeworkSubmission *> own;
                        for (const auto &s : list) {
                            if (s.studentId == uid) {
                                own.insert(s.homeworkId, &s);
                            }
                        }
                        // A null submission means nothing was handed in: the status reads "Not
                        // submitted" and the marking date stays empty.
                        const auto row = [](const QString &name, const homework::HomeworkSubmission *s) {
                            return QVariantList {QStringLiteral("Homework: ") + name,
                                                 QStringLiteral("Status: ")
                                                     + (s ? s->status : QStringLiteral("Not submitted")),
                                                 s && s->markedAt ? familyLocalDate(*s->markedAt) : QString()};
                        };
                        QList<QVariantList> rows;
                        for (const auto &h : *listed) {
                            // The remembered list can be older than the table, which is empty when
                            // the homework could not be read. Only homework that the table names
                            // is shown in this first part.
                            if (homeworkNames.contains(h.id)) {
                                // An id that is not in the map gives a null pointer, which the row
                                // function shows as "Not submitted".
                                rows << row(homeworkNames.value(h.id), own.value(h.id));
                            }
                        }
                        // The second part goes through the submissions themselves, in the order
                        // delivered, and adds those that the first part could not show because
                        // their homework is not in the table.
                        for (const auto &s : list) {
                            if (s.studentId == uid && !homeworkNames.contains(s.homeworkId)) {
                                rows << row(QStringLiteral("no longer listed"), &s);
                            }
                        }
                        return rows;
                    });
            });
    });
}

PortalListScreen *makeStudentPortalResultsScreen(providers::ProviderContainer &container)
{
    auto *screen = familyList(QStringLiteral("StudentPortalResultsScreen"), QStringLiteral("Results"),
                              {KitColumn {QStringLiteral("Subject")}, KitColumn {QStringLiteral("Exam")},
                               KitColumn {QStringLiteral("Marks"), Qt::AlignRight | Qt::AlignVCenter}},
                              QStringLiteral("No results available yet."));
    return familyOwnStudentList(container, screen, [&container](PortalListScreen *self, const QString &uid) {
        // The names of the examinations come first and the marks are bound inside, so a changed
        // name makes the rows again with the new table.
        return familyNamed(
            container, examinations::examinationListProvider(examinations::ExaminationListArgs {}), self,
            familyExamNames, [&container, uid](PortalListScreen *named, const QHash<QString, QString> &examNames) {
                return familyBind(
                    container, examinations::studentMarksProvider(uid), named,
                    [uid, examNames](const std::vector<examinations::StudentMark> &marks) {
                        // Although the marks are asked for by the student's id, familyRowsOf
                        // compares each mark with that id again before making a row.
                        return familyRowsOf(marks, uid, [&examNames](const examinations::StudentMark &m) {
                            // There is no term to fall back on as with report cards, so an
                            // examination that is unknown or has a blank name reads "no longer
                            // listed".
                            const QString exam = examNames.value(m.examId);
                            return QVariantList {m.subject,
                                                 QStringLiteral("Exam: ")
                                                     + (exam.isEmpty() ? QStringLiteral("no longer listed") : exam),
                                                 QString::number(m.marksObtained) + QStringLiteral(" Marks")};
                        });
                    });
            });
    });
}

PortalListScreen *makeStudentPortalTimetableScreen(providers::ProviderContainer &container)
{
    auto *screen = familyList(QStringLiteral("StudentPortalTimetableScreen"), QStringLiteral("Timetable"),
                              {KitColumn {QStringLiteral("Subject")}, KitColumn {QStringLiteral("Time")},
                               KitColumn {QStringLiteral("Day")}},
                              QStringLiteral("No timetable available."));
    return familyOwnStudentList(container, screen, [&container](PortalListScreen *list, const QString &record) {
        QPointer<PortalListScreen> self(list);
        // The record id does not tell the class, so the student's record is read first and the
        // timetable is bound from it. This slot holds the timetable's binding and lives in the
        // listener's callback.
        auto slot = std::make_shared<providers::ProviderSubscription>();
        return container.listen(
            students::studentDetailProvider(record),
            [self, slot, &container](const auto &, const providers::AsyncValue<students::Student> &state) {
                if (!self) {
                    return;
                }
                // When a new version of the record arrives, for example after a change of section,
                // the timetable is bound again for the new class and section.
                state.when(
                    [&](const students::Student &student) {
                        *slot = familyTimetable(container, self, student, true);
                    },
                    [&](const providers::AsyncError &error) { self->showError(error.message()); },
                    [&] { self->showLoading(); });
            },
            providers::ListenOptions {true});
    });
}

// ---- staff ----

PortalListScreen *makeStaffPortalAttendanceScreen(providers::ProviderContainer &container)
{
    auto *screen = familyList(QStringLiteral("StaffPortalAttendanceScreen"), QStringLiteral("Attendance"),
                              {KitColumn {QStringLiteral("Staff")}, KitColumn {QStringLiteral("Status")},
                               KitColumn {QStringLiteral("Date")}},
                              QStringLiteral("No attendance records found for today."));
    return familyOwnList(container, screen, [&container](PortalListScreen *self, const auth::AppUser &user) {
        // The staff member's own days (her linked record's, and her uid's): each row by the person's name,
        // never an id.
        const QString fullName = user.fullName().trimmed();
        // The name is taken from the account when the screen is built and repeated on each row,
        // because the provider's records here are the user's own. An account without a name is
        // shown by its e-mail.
        const QString name = fullName.isEmpty() ? user.email : fullName;
        return familyBind(container, ownAttendanceTodayProvider, self,
                          [name](const std::vector<attendance::AttendanceRecord> &records) {
                              QList<QVariantList> rows;
                              for (const auto &r : records) {
                                  rows << QVariantList {name,
                                                        QStringLiteral("Status: ")
                                                            + attendance::attendanceStatusLabel(r.status),
                                                        SafeDate::shownDate(r.date.date())};
                              }
                              return rows;
                          });
    });
}

// A page of links that reads no data itself, so it takes no container; the totals are shown by the
// screen behind the route.
QWidget *makeStaffPortalFinanceScreen(PortalNavigate go)
{
    auto *screen = new PortalLinksScreen(QStringLiteral("Finance"), QString(), QString(),
                                         {{QStringLiteral("Fee Collection Report"),
                                           QStringLiteral("Open the Financials dashboard for real-time totals."),
                                           QStringLiteral("/dashboard/financials")}},
                                         std::move(go));
    screen->setObjectName(QStringLiteral("StaffPortalFinanceScreen"));
    return screen;
}

QWidget *makeStaffPortalLibraryScreen(PortalNavigate go)
{
    // The three entries open the same library route; they differ only in their titles, and the
    // target is not told which one was chosen.
    auto *screen = new PortalLinksScreen(QStringLiteral("Library"), QString(), QString(),
                                         {{QStringLiteral("Issue Book"), QString(), QStringLiteral("/dashboard/library")},
                                          {QStringLiteral("Return Book"), QString(), QStringLiteral("/dashboard/library")},
                                          {QStringLiteral("Overdue Books"), QString(), QStringLiteral("/dashboard/library")}},
                                         std::move(go));
    screen->setObjectName(QStringLiteral("StaffPortalLibraryScreen"));
    return screen;
}

PortalListScreen *makeStaffPortalSalaryScreen(providers::ProviderContainer &container, PortalNavigate go)
{
    auto *screen = familyList(QStringLiteral("StaffPortalSalaryScreen"), QStringLiteral("Salary"),
                              {KitColumn {QStringLiteral("Month")}, KitColumn {QStringLiteral("Status")},
                               KitColumn {QString()}},
                              QStringLiteral("No payslips available yet."));
    auto *card = new presentation::VeltraCard(screen);
    card->setObjectName(QStringLiteral("currentMonthPay"));
    auto *cardLayout = new QVBoxLayout(card->body());
    auto *caption = new QLabel(QStringLiteral("Current Month Pay"), card);
    caption->setProperty("kitText", QStringLiteral("muted"));
    // Stands in the card until the first payslips arrive and the function below replaces it.
    auto *pay = new QLabel(QStringLiteral("…"), card);
    pay->setObjectName(QStringLiteral("currentMonthPayValue"));
    QFont big = pay->font();
    big.setBold(true);
    big.setPixelSize(26);
    pay->setFont(big);
    cardLayout->addWidget(caption);
    cardLayout->addWidget(pay);
    screen->setHeader(card);
    QPointer<QLabel> payLabel(pay);
    // Called with the user's own payslips, this fills the card as well as the rows, so the two
    // come from the same delivery.
    showOwnPayslips(screen, container, [payLabel](const std::vector<hr::Payslip> &own) {
        // The card takes the first payslip of the list, so it depends on the order in which
        // showOwnPayslips hands them over. An empty list gets a text of its own, since front must
        // not be called on it.
        payLabel->setText(own.empty() ? QStringLiteral("Not generated yet") : utils::inrCurrency(own.front().net));
        QList<QVariantList> rows;
        for (const auto &p : own) {
            // March 2026 reads "3/2026". A month outside 1 to 12 goes to payslipMonthTitle, which
            // turns 13 into "Invalid month (13)".
            const QString month = p.month >= 1 && p.month <= 12
                ? QString::number(p.month) + QLatin1Char('/') + QString::number(p.year)
                : payslipMonthTitle(p.month, p.year);
            // Raises only the first letter, so "paid" becomes "Paid"; an empty status gives an
            // empty text without an error.
            rows << QVariantList {month, QStringLiteral("Status: ") + p.status.left(1).toUpper() + p.status.mid(1),
                                  QStringLiteral("Payslip")};
        }
        return rows;
    });
    // The row number is not used: each row opens the same payroll page, not one particular
    // payslip.
    QObject::connect(screen, &PortalListScreen::rowActivated, screen, [go](int) {
        if (go) {
            go(QStringLiteral("/dashboard/hr/payroll"));
        }
    });
    screen->frame()->setRefreshAction([&container] { container.invalidate(hr::hrPayslipsProvider); });
    return screen;
}

} // namespace veltra::portals
