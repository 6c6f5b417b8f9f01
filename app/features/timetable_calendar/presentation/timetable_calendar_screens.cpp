/*
 * Builds the timetable pages: a hub of links, the academic calendar, the period lists of a class
 * and of the signed-in teacher, a student page and a reports page. On the two period pages,
 * subscriptions keep the latest periods in m_shown and the names in maps by id, and showPeriods
 * turns both into rows for a TimetablePeriodList. Periods and names may arrive in any order, so a
 * new set of names redraws the periods already held. The class page goes from class to section to
 * a period subscription, while the teacher page finds its sections from the periods.
 */
#include "features/timetable_calendar/presentation/timetable_calendar_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "core/session/app_user.h"
#include "features/structure/presentation/structure_screen_binding.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "features/timetable_calendar/presentation/timetable_calendar_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::timetable_calendar {

using presentation::DataList;
using presentation::KitTableModel;
using presentation::ScreenFrame;
namespace icons = presentation::icons;

namespace {

QWidget *timetableScrollPage(QWidget *page)
{
    auto *scroll = presentation::scrollArea(page);
    return scroll;
}

// The school's subjects by id.
QHash<QString, QString> timetableSubjectNames(const std::vector<structure::Subject> &subjects)
{
    QHash<QString, QString> names;
    for (const structure::Subject &subject : subjects) {
        // insert replaces an earlier entry, so if an id came twice the later subject's name would
        // stand.
        names.insert(subject.id, subject.name);
    }
    return names;
}

// Changes to local time before the date is taken, since the day can differ: 23:30 UTC is 01:30 on
// the next day at two hours ahead.
QString timetableLocalDay(const QDateTime &value)
{
    return SafeDate::shownDate(value.toLocalTime().date());
}

} // namespace

// A record named as the school names it; a dash while this desk does not hold it, never its id.
QString timetableName(const QHash<QString, QString> &names, const QString &id)
{
    // A blank id gives an empty text, because the record names nobody; the dash is kept for an id
    // that is set but has no usable name.
    if (id.trimmed().isEmpty()) {
        return QString();
    }
    const QString name = names.value(id).trimmed();
    return name.isEmpty() ? QStringLiteral("\u2014") : name;
}

// A period's subject: the school's subject by name when the period holds its id; the builder stores the name
// itself, shown as it is.
QString timetableSubject(const QHash<QString, QString> &subjects, const QString &subject)
{
    // The trimmed text is used for the lookup only. When no subject is found, the period's own
    // text is returned unchanged.
    const QString name = subjects.value(subject.trimmed()).trimmed();
    return name.isEmpty() ? subject : name;
}

// Gives the title and the detail line of one period. A period with subject English on Monday from
// 08:00 to 08:45 in "Room 101" becomes "English - Monday" and "08:00 to 08:45 | Room: Room 101 |
// Teacher: " with the teacher's name.
QPair<QString, QString> classTimetableRow(const TimetablePeriod &period, const QHash<QString, QString> &teachers,
                                          const QHash<QString, QString> &subjects)
{
    return {timetableSubject(subjects, period.subjectId) + QStringLiteral(" - ") + period.dayOfWeek,
            period.startTime + QStringLiteral(" to ") + period.endTime + QStringLiteral(" | Room: ") + period.roomNumber
                + QStringLiteral(" | Teacher: ") + timetableName(teachers, period.teacherId)};
}

QPair<QString, QString> teacherTimetableRow(const TimetablePeriod &period, const QHash<QString, QString> &classes,
                                            const QHash<QString, QString> &sections,
                                            const QHash<QString, QString> &subjects)
{
    QString shownClass = timetableName(classes, period.classId);
    // A section whose name is not held is left out, without a dash. The row first reads "Grade 5"
    // and becomes "Grade 5 A" when loadSectionNames has brought the name and the list is redrawn.
    if (!period.sectionId.trimmed().isEmpty() && sections.contains(period.sectionId)) {
        shownClass += QLatin1Char(' ') + sections.value(period.sectionId);
    }
    return {timetableSubject(subjects, period.subjectId) + QStringLiteral(" - ") + period.dayOfWeek,
            period.startTime + QStringLiteral(" to ") + period.endTime + QStringLiteral(" | Class: ") + shownClass
                + QStringLiteral(" | Room: ") + period.roomNumber};
}

// ---- hub ----

TimetableCalendarDashboardScreen::TimetableCalendarDashboardScreen(StructureNavigate go, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("timetableCalendarDashboardScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Timetable & Calendar"));
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setSpacing(16);

    // Several tiles open the same page, so the routes used more than once are named here.
    const QString classView = QStringLiteral("/dashboard/calendar/class");
    const QString teacherView = QStringLiteral("/dashboard/calendar/teacher");
    const QString builder = QStringLiteral("/dashboard/calendar/builder");
    const QString calendarView = QStringLiteral("/dashboard/calendar/view");

    pageLayout->addWidget(structure::structureHubHeading(QStringLiteral("Dashboard Overview")));
    // The overview leads to the pages that hold today's classes and the coming events, holidays and exams: tiles
    // titled by what they open, with no figure standing in for a count the hub does not make.
    pageLayout->addWidget(structure::structureHubGrid(
        {{QStringLiteral("Today's Classes"), icons::kSchedule, classView},
         {QStringLiteral("Upcoming Events"), icons::kEvent, QStringLiteral("/dashboard/events/list")},
         {QStringLiteral("Upcoming Holidays"), icons::kToday, calendarView},
         {QStringLiteral("Upcoming Exams"), icons::kGrading, QStringLiteral("/dashboard/academics/examination")}},
        go));

    pageLayout->addWidget(structure::structureHubHeading(QStringLiteral("Academic Calendar")));
    pageLayout->addWidget(structure::structureHubGrid({{QStringLiteral("Calendar view"), icons::kCalendarMonth, calendarView}}, go));
    pageLayout->addWidget(structure::structureHubHeading(QStringLiteral("Timetable Management")));
    pageLayout->addWidget(structure::structureHubGrid(
        {{QStringLiteral("Class Timetable"), icons::kClass, classView},
         {QStringLiteral("Teacher Timetable"), icons::kPerson, teacherView},
         {QStringLiteral("Student Timetable"), icons::kSchool, QStringLiteral("/dashboard/calendar/student")},
         {QStringLiteral("Timetable Builder"), icons::kTune, builder},
         {QStringLiteral("Reports"), icons::kBarChart, QStringLiteral("/dashboard/calendar/reports")}},
        go));
    pageLayout->addWidget(structure::structureHubHeading(QStringLiteral("Timetable Tools")));
    pageLayout->addWidget(structure::structureHubGrid(
        // The three timetables are the section above; the tools are what it does not hold.
        {{QStringLiteral("AI Optimizer"), icons::kAutoAwesome, builder},
         {QStringLiteral("Conflict Engine"), icons::kFactCheck, builder},
         {QStringLiteral("Teacher Sub"), icons::kGroups, teacherView},
         {QStringLiteral("Push Notifs"), icons::kNotifications, QStringLiteral("/dashboard/events/notifications")},
         {QStringLiteral("Google Sync"), icons::kSync, builder},
         {QStringLiteral("Outlook Sync"), icons::kSync, builder}},
        go));
    pageLayout->addStretch(1);
    frame->setBody(timetableScrollPage(page));
}

// ---- academic calendar ----

AcademicCalendarScreen::AcademicCalendarScreen(providers::ProviderContainer &container, StructureNavigate go,
                                               QWidget *parent)
    : StructureListScreen(container, go,
                          {QStringLiteral("Academic Calendar"), QString(), QStringLiteral("No events found."), QString(),
                           QStringLiteral("/dashboard/events"), icons::kEvent, false},
                          parent)
{
    setObjectName(QStringLiteral("academicCalendarScreen"));
    // Called before frame() is used for the action and before any rows are listened for.
    buildUi();
    // The handler holds its own copy of go and does nothing when that is empty.
    frame()->addAction(QStringLiteral("Add event"), [go] {
        if (go) {
            go(QStringLiteral("/dashboard/events"));
        }
    }, ScreenFrame::ActionKind::primary, icons::kAdd)->setObjectName(QStringLiteral("academicCalendarAdd"));
    // Maps each event to a row of id, title and one detail line, made of the type and the first
    // and last day in local time.
    m_subscriptions.push_back(structure::listenListRows(m_container, academicEventsProvider, this, [](const std::vector<AcademicEvent> &events) {
        std::vector<structure::StructureListRow> rows;
        for (const auto &event : events) {
            rows.push_back({event.id, event.title,
                            event.type + QStringLiteral(" - ") + timetableLocalDay(event.startDate)
                                + QStringLiteral(" to ") + timetableLocalDay(event.endDate)});
        }
        return rows;
    }));
}

// Invalidates the shared provider and not a copy held here; the new events come back through the
// subscription made in the constructor.
void AcademicCalendarScreen::invalidateList()
{
    m_container.invalidate(academicEventsProvider);
}

// Answers with a failure whatever the id and changes nothing, since events are not removed from
// this list.
QCoro::Task<Result<structure::Unit>> AcademicCalendarScreen::removeRecord(QString id)
{
    (void)id;
    co_return fail(ServerFailure(QStringLiteral("Events cannot be deleted here")));
}

// ---- period lists ----

TimetablePeriodList::TimetablePeriodList(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_model = new KitTableModel({{QStringLiteral("Period")}, {QStringLiteral("Details")}}, this);
    m_list = new DataList;
    m_list->setObjectName(QStringLiteral("timetablePeriods"));
    m_list->setModel(m_model);
    m_list->setEmptyState(icons::kSchedule, QStringLiteral("No periods scheduled."), QString());
    m_list->view()->horizontalHeader()->setStretchLastSection(true);
    m_list->setColumnWidth(0, 260);
    layout->addWidget(m_list);
}

// m_error keeps its text after a later good load, so the list's state decides whether it still
// counts.
QString TimetablePeriodList::errorText() const
{
    return m_list->state() == DataList::State::error ? m_error : QString();
}

// Shows a text in place of the table by emptying the rows and using the text as the list's empty
// state. That text stays set on the list, which is why showState puts the usual one back.
void TimetablePeriodList::showMessage(const QString &message)
{
    m_rows.clear();
    m_model->setRows({});
    m_list->setEmptyState(icons::kSchedule, message, QString());
    m_list->setReady();
}

// Shows one provider state, testing loading first, then error, then the value, so a reload that
// still carries an older error or value shows as loading. The row function is called during this
// call only and is not kept, so callers may capture what lives that long.
void TimetablePeriodList::showState(const providers::AsyncValue<std::vector<TimetablePeriod>> &state,
                                    const std::function<QPair<QString, QString>(const TimetablePeriod &)> &row)
{
    if (state.isLoading()) {
        m_list->setLoading();
        return;
    }
    if (state.hasError()) {
        m_error = QStringLiteral("Error: ") + state.error()->message();
        m_list->setError(m_error);
        return;
    }
    // Neither loading, failed nor filled: the list stays as it was.
    if (!state.valueOrPrevious()) {
        return;
    }
    m_rows.clear();
    QList<QVariantList> table;
    for (const auto &period : *state.valueOrPrevious()) {
        const auto shown = row(period);
        // m_rows and the table are filled from the same pair, so the rows held here match those on
        // show in number and order.
        m_rows << shown;
        table.push_back({shown.first, shown.second});
    }
    m_model->setRows(std::move(table));
    // Undoes a text left by showMessage; without this an empty timetable could still ask for a
    // class and a section.
    m_list->setEmptyState(icons::kSchedule, QStringLiteral("No periods scheduled."), QString());
    m_list->setReady();
}

// ---- class timetable ----

ClassTimetableScreen::ClassTimetableScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("classTimetableScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Class Timetable"));
    frame->setRefreshAction([this] { refresh(); });
    m_class = new QComboBox;
    m_class->setObjectName(QStringLiteral("classTimetableClass"));
    m_class->setMinimumWidth(180);
    m_class->setAccessibleName(QStringLiteral("Class"));
    m_section = new QComboBox;
    m_section->setObjectName(QStringLiteral("classTimetableSection"));
    m_section->setMinimumWidth(120);
    m_section->setAccessibleName(QStringLiteral("Section"));
    frame->addFilter(new QLabel(QStringLiteral("Class")));
    frame->addFilter(m_class);
    frame->addFilter(new QLabel(QStringLiteral("Section")));
    frame->addFilter(m_section);
    m_periods = new TimetablePeriodList;
    frame->setBody(m_periods);
    // Stands until a section is chosen. showPeriods leaves it alone, as it draws nothing while
    // m_shown is empty.
    m_periods->showMessage(QStringLiteral("Choose a class and a section."));

    // The two boxes form a chain: a class change reloads the sections, and a section change moves
    // the period subscription. Code that refills a box blocks its signals and calls the next step
    // itself.
    connect(m_class, &QComboBox::currentIndexChanged, this, [this] { loadSections(); });
    connect(m_section, &QComboBox::currentIndexChanged, this, [this] { watchPeriods(); });

    QPointer<ClassTimetableScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        structure::classListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showClasses();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        teachers::teacherListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showTeacherNames();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        structure::subjectListProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<structure::Subject>> &subjects) {
            // A reload may still carry the previous subjects, and these are used, so names do not
            // vanish while new ones are fetched.
            if (self && subjects.valueOrPrevious()) {
                self->m_subjectNames = timetableSubjectNames(*subjects.valueOrPrevious());
                self->showPeriods();
            }
        },
        providers::ListenOptions {true}));
}

// Rebuilds the teacher names and redraws the periods, which may have come first and shown dashes
// for their teachers.
void ClassTimetableScreen::showTeacherNames()
{
    const auto state = m_container.read(teachers::teacherListProvider);
    if (!state.valueOrPrevious()) {
        return;
    }
    // Cleared first, so a teacher who is no longer listed falls back to the dash and does not keep
    // an old name.
    m_teacherNames.clear();
    for (const auto &teacher : *state.valueOrPrevious()) {
        m_teacherNames.insert(teacher.id, teacher.fullName());
    }
    showPeriods();
}

// Draws the last period state again with the names held now. It can be called at any time: before
// the first state arrives it does nothing.
void ClassTimetableScreen::showPeriods()
{
    if (m_shown) {
        m_periods->showState(*m_shown, [this](const TimetablePeriod &period) {
            return classTimetableRow(period, m_teacherNames, m_subjectNames);
        });
    }
}

ClassTimetableScreen::~ClassTimetableScreen() = default;

// Refills the class box from a settled value and then loads the sections once. A failure is shown
// in the period area, while a running load leaves everything as it is.
void ClassTimetableScreen::showClasses()
{
    const auto state = m_container.read(structure::classListProvider);
    if (state.hasError() && !state.isLoading()) {
        m_periods->showMessage(QStringLiteral("Error: ") + state.error()->message());
        return;
    }
    if (!state.valueOrPrevious() || state.isLoading()) {
        return;
    }
    const QString kept = m_class->currentData().toString();
    // Held to the end of the method, so neither the refill nor the choice below starts
    // loadSections through the signal. It covers m_class only; the section box still sends its
    // own.
    QSignalBlocker block(m_class);
    m_class->clear();
    for (const auto &entity : *state.valueOrPrevious()) {
        m_class->addItem(entity.name, entity.id);
    }
    const int index = m_class->findData(kept);
    // Keeps the chosen class if it is still listed, else takes the first. A kept class found at
    // index 2 stays at 2, a vanished one gives 0, and an empty list gives -1.
    m_class->setCurrentIndex(index >= 0 ? index : (m_class->count() > 0 ? 0 : -1));
    loadSections();
}

void ClassTimetableScreen::loadSections()
{
    const QString classId = m_class->currentData().toString();
    {
        // Clearing the box would otherwise signal a change and run watchPeriods in the middle of
        // this method.
        QSignalBlocker block(m_section);
        m_section->clear();
    }
    // The old periods are let go before the new sections are asked for. If m_shown stayed, teacher
    // or subject names arriving meanwhile would draw the former class's periods under the new
    // choice.
    m_periodSubscription.reset();
    m_shown.reset();
    if (classId.isEmpty()) {
        m_periods->showMessage(QStringLiteral("Choose a class and a section."));
        return;
    }
    structure::StructureQueryParams query;
    query.parentId = classId;
    // Marks this request as the newest, and the callback compares its own number with the counter.
    // When classes are switched quickly, answers may come out of order and only the latest may
    // fill the box.
    const int load = ++m_sectionLoad;
    QPointer<ClassTimetableScreen> self(this);
    fireAndForget(m_container.read(structure::sectionRepositoryProvider)->getSections(query),
                  QStringLiteral("ClassTimetable"), this, [self, load](const Result<std::vector<structure::Section>> &sections) {
                      if (!self || load != self->m_sectionLoad) {
                          return;
                      }
                      if (!sections) {
                          self->m_periods->showMessage(QStringLiteral("Error: ") + sections.error().message());
                          return;
                      }
                      {
                          // Adding the first item moves the index from -1 to 0 and would signal.
                          // Blocking it leaves one call to watchPeriods below, which also runs
                          // when there are no sections and no signal would come.
                          QSignalBlocker block(self->m_section);
                          for (const auto &section : *sections) {
                              self->m_section->addItem(section.name, section.id);
                          }
                          self->m_section->setCurrentIndex(self->m_section->count() > 0 ? 0 : -1);
                      }
                      self->watchPeriods();
                  });
}

// Moves the period subscription to the chosen class and section. The former one is dropped first,
// so its updates cannot overwrite m_shown, and with either choice missing the prompt comes back.
void ClassTimetableScreen::watchPeriods()
{
    m_periodSubscription.reset();
    m_shown.reset();
    const QString classId = m_class->currentData().toString();
    const QString sectionId = m_section->currentData().toString();
    if (classId.isEmpty() || sectionId.isEmpty()) {
        m_periods->showMessage(QStringLiteral("Choose a class and a section."));
        return;
    }
    QPointer<ClassTimetableScreen> self(this);
    m_periodSubscription = m_container.listen(
        classTimetableProvider({classId, sectionId}),
        [self](const auto &, const providers::AsyncValue<std::vector<TimetablePeriod>> &state) {
            if (self) {
                // The whole state is kept, loading and error included, so that showPeriods can
                // repeat it when names arrive later.
                self->m_shown = state;
                self->showPeriods();
            }
        },
        providers::ListenOptions {true});
}

// Invalidates only the pair on show, with the key built in the same order as in watchPeriods, so
// the active subscription receives the new periods. Without both choices there is nothing to
// refresh.
void ClassTimetableScreen::refresh()
{
    const QString classId = m_class->currentData().toString();
    const QString sectionId = m_section->currentData().toString();
    if (!classId.isEmpty() && !sectionId.isEmpty()) {
        m_container.invalidate(classTimetableProvider({classId, sectionId}));
    }
}

// ---- teacher timetable ----

TeacherTimetableScreen::TeacherTimetableScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("teacherTimetableScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Teacher Timetable"));
    m_periods = new TimetablePeriodList;
    frame->setBody(m_periods);
    // The user is read once, while the screen is built. Without one the constructor ends here, so
    // the screen has no refresh action and no subscriptions and keeps its message.
    const auto user = m_container.read(structure::structureSignedInUserProvider);
    if (!user || user->uid.isEmpty()) {
        m_periods->showMessage(QStringLiteral("Not signed in."));
        return;
    }
    frame->setRefreshAction([this] { m_container.invalidate(signedInTeacherTimetableProvider); });
    QPointer<TeacherTimetableScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        structure::classListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showClassNames();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        structure::subjectListProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<structure::Subject>> &subjects) {
            if (self && subjects.valueOrPrevious()) {
                self->m_subjectNames = timetableSubjectNames(*subjects.valueOrPrevious());
                self->showPeriods();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        signedInTeacherTimetableProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<TimetablePeriod>> &state) {
            if (self) {
                // The state has to be stored first, because both calls below read m_shown. The
                // periods are drawn without waiting for section names, which cause another redraw
                // when they arrive.
                self->m_shown = state;
                self->loadSectionNames();
                self->showPeriods();
            }
        },
        providers::ListenOptions {true}));
}

TeacherTimetableScreen::~TeacherTimetableScreen() = default;

// Rebuilds the class names from the provider and redraws. A reload that has no value yet keeps the
// names already held.
void TeacherTimetableScreen::showClassNames()
{
    const auto state = m_container.read(structure::classListProvider);
    if (!state.valueOrPrevious()) {
        return;
    }
    m_classNames.clear();
    for (const auto &entity : *state.valueOrPrevious()) {
        m_classNames.insert(entity.id, entity.name);
    }
    showPeriods();
}

// The sections of each class the periods name, read once per class.
void TeacherTimetableScreen::loadSectionNames()
{
    if (!m_shown || !m_shown->valueOrPrevious()) {
        return;
    }
    for (const TimetablePeriod &period : *m_shown->valueOrPrevious()) {
        const QString classId = period.classId.trimmed();
        if (classId.isEmpty() || m_sectionsAsked.contains(classId)) {
            continue;
        }
        // Noted before the request is sent, so further periods of the class do not ask again while
        // it runs: 20 periods over 3 classes send 3 requests. The set is not cleared, so later
        // period states ask only for classes not seen before.
        m_sectionsAsked.insert(classId);
        structure::StructureQueryParams query;
        query.parentId = classId;
        QPointer<TeacherTimetableScreen> self(this);
        fireAndForget(m_container.read(structure::sectionRepositoryProvider)->getSections(query),
                      QStringLiteral("TeacherTimetable"), this, [self](const Result<std::vector<structure::Section>> &sections) {
                          // If the load fails, the rows go on showing the class name alone.
                          if (!self || !sections) {
                              return;
                          }
                          for (const auto &section : *sections) {
                              // Names from all classes share one map keyed by section id, and each
                              // answer adds to it, so the order of the answers does not matter.
                              self->m_sectionNames.insert(section.id, section.name);
                          }
                          self->showPeriods();
                      });
    }
}

// Draws the held periods with whatever class, section and subject names are there so far, and is
// called again as more arrive.
void TeacherTimetableScreen::showPeriods()
{
    if (m_shown) {
        m_periods->showState(*m_shown, [this](const TimetablePeriod &period) {
            return teacherTimetableRow(period, m_classNames, m_sectionNames, m_subjectNames);
        });
    }
}

// ---- student timetable and reports ----

StudentTimetableScreen::StudentTimetableScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("studentTimetableScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Student Timetable"));
    auto *text = new QLabel(QStringLiteral("Student / Parent view of the class timetable goes here."));
    text->setAlignment(Qt::AlignCenter);
    frame->setBody(text);
}

TimetableReportsScreen::TimetableReportsScreen(StructureNavigate go, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("timetableReportsScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Timetable Reports"));
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    for (const char *title : {"Export Class Schedule (PDF)", "Teacher Workload Report", "Master Timetable Report"}) {
        auto *entry = new QPushButton(QString::fromLatin1(title));
        entry->setObjectName(QStringLiteral("timetableReport"));
        entry->setProperty("variant", QStringLiteral("text"));
        // go is copied into the handler and the button is the connection's context, so the handler
        // uses nothing of the screen and is disconnected when the button is destroyed.
        connect(entry, &QPushButton::clicked, entry, [go] {
            if (go) {
                go(QStringLiteral("/dashboard/calendar"));
            }
        });
        pageLayout->addWidget(entry, 0, Qt::AlignLeft);
    }
    pageLayout->addStretch(1);
    frame->setBody(timetableScrollPage(page));
}

} // namespace veltra::timetable_calendar
