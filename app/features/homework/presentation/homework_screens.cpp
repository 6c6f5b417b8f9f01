/*
 * Builds the homework screens: a dashboard of counts and links, a teacher's filterable list, the
 * new/edit form, a plain school list and a reports page, plus a provider that finds a signed-in
 * parent's children. The lists listen to homeworkListProvider, keyed by HomeworkListParams, and
 * turn its value into rows while keeping a vector in the same order, so a row number leads back to
 * its homework. Deleting and saving go through that provider's notifier. Slow screen work runs as
 * coroutines started with fireAndForget, which hold a QPointer to the screen and test it after
 * waiting, because the screen may be gone by then. Moving between screens is left to the callback
 * passed to each constructor.
 */
#include "features/homework/presentation/homework_screens.h"
#include "veltra/foundation/safe_date.h"

#include "veltra/foundation/id_generator.h"

#include "core/forms/form_fields.h"
#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/form_view.h"
#include "core/presentation/hub_links.h"
#include "core/presentation/list_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kpi_figures.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/shell/app_navigation.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/homework/presentation/homework_providers.h"
#include "features/homework/presentation/homework_screen_support.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/parents/data/parent_of_account.h"
#include "features/parents/presentation/parent_providers.h"
#include "features/structure/presentation/structure_pickers.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "core/presentation/kit_theme_icon.h"

#include <QHash>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::homework {

using presentation::ActionList;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;
using namespace detail;


// Goes from the signed-in account to the parent record and from there to the students it links.
// The providers are watched before the first co_await, so a change of account or repository makes
// the list be worked out again.
const providers::FutureProvider<std::vector<students::Student>> parentChildrenProvider =
    providers::FutureProvider<std::vector<students::Student>>::autoDispose(
        "parentChildrenProvider", [](providers::Ref ref) -> QCoro::Task<std::vector<students::Student>> {
            const auth::AuthState state = ref.watch(auth::authProvider);
            // Points into the local state, so it must not be used beyond state's lifetime; the uid
            // is copied out below for the waits that follow.
            const auth::AppUser *user = state.userOrNull();
            // Nobody signed in is an ordinary empty answer, not an error; the same holds further
            // down for an account without a parent record.
            if (!user) {
                co_return std::vector<students::Student> {};
            }
            const QString uid = user->uid;
            auto parents = ref.watch(parents::parentRepositoryProvider);
            auto studentsRepo = ref.watch(students::studentRepositoryProvider);
            // The parent record her profile names (the office's, once linked), else the one under her uid.
            const auto documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
            const auto parent = co_await parents->getParentById(co_await veltra::parents::parentRecordOfAccount(documents, uid));
            std::vector<students::Student> children;
            if (!parent) {
                co_return children;
            }
            // Students are read one after another, so the result keeps the order of
            // linkedStudentIds. An id without a student is skipped: links a, b, c with b missing
            // give a and c.
            for (const QString &id : parent->linkedStudentIds) {
                const auto student = co_await studentsRepo->getStudentById(id);
                if (student) {
                    children.push_back(*student);
                }
            }
            co_return children;
        });

// ---------------------------------------------------------------------------------------------------------

HomeworkDashboardScreen::HomeworkDashboardScreen(providers::ProviderContainer &container, HomeworkNavigate go,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    // Lays out the figures, the tiles and the chips from top to bottom. The figures begin with a
    // counting notice and are filled in by countFigures().
    setObjectName(QStringLiteral("homeworkDashboardScreen"));
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Homework"), frame);
    QVBoxLayout *body = hwScrollBody(frame);
    body->addWidget(hwHeading(QStringLiteral("Homework & Assignments")));
    auto *stats = new presentation::ResponsiveStatGrid;
    m_figures = presentation::addCountingFigures(stats,
                                                 {{"Total Homework", presentation::icons::kAssignment, theme::Accent::blue},
                                                  {"Pending", presentation::icons::kPendingActions, theme::Accent::orange},
                                                  {"Completed", presentation::icons::kTaskAlt, theme::Accent::green},
                                                  {"Due Today", presentation::icons::kToday, theme::Accent::red}},
                                                 QStringLiteral("Counting the school's homework…"));
    // Started after m_figures is assigned, since a QCoro task runs at once up to its first real
    // wait: with no school signed in, it writes to the figures before this constructor has
    // finished.
    fireAndForget(countFigures(), QStringLiteral("HomeworkDashboard"));
    body->addWidget(stats);
    // Tiles of at most 250, flowing onto as many lines as the width needs.
    auto *grid = new QWidget;
    auto *gridFlow = new presentation::FlowLayout(grid, 16, 16);
    const struct
    {
        const char *title;
        const char *route;
        presentation::IconGlyph icon;
        theme::Accent accent;
    } cards[] = {{"Homework List", "/list/all", presentation::icons::kAssignment, theme::Accent::crimson},
                 {"Teacher Homework", "/teacher", presentation::icons::kEditNote, theme::Accent::violet},
                 {"Student View", "/student", presentation::icons::kSchool, theme::Accent::blue},
                 {"Parent View", "/parent", presentation::icons::kFamily, theme::Accent::emerald},
                 {"Reports", "/reports", presentation::icons::kAnalytics, theme::Accent::orange}};
    // Each tile's route is its suffix appended to kHwBase, so "/teacher" opens kHwBase +
    // "/teacher". The object name carries the title, so renaming a tile also changes the name it
    // is found by.
    for (const auto &c : cards) {
        auto *tile = new presentation::DashboardCard(QString::fromUtf8(c.title), c.icon, c.accent);
        tile->setObjectName(QStringLiteral("homeworkCard:") + QString::fromUtf8(c.title));
        const QString route = kHwBase + QString::fromLatin1(c.route);
        connect(tile, &presentation::DashboardCard::tapped, this, presentation::goTo(go, route));
        tile->setFixedSize(232, 150);
        gridFlow->addWidget(tile);
    }
    body->addWidget(grid);
    body->addWidget(presentation::routeButtons({"PDF Assignment Upload", "Image Upload", "Video Assignment",
                                                "Audio Submission", "Teacher Attachment Upload", "Student File Upload",
                                                "AI Homework Evaluation", "Plagiarism Detection", "Auto PDF Export"},
                                               QStringLiteral("homeworkChip:"), go,
                                               presentation::RouteButtonStyle::chip));
    body->addStretch(1);
}

QStringList HomeworkDashboardScreen::figureTexts() const
{
    return presentation::kpiFigureTexts(m_figures);
}

// Fills the four figures from two reads in turn, homework first and then submissions. If either
// read fails, its reason is shown in place of the figures, so a partial count never appears.
QCoro::Task<void> HomeworkDashboardScreen::countFigures()
{
    QPointer<HomeworkDashboardScreen> self(this);
    const auth::AuthState state = m_container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    // A missing user and a user without a school both end up as an empty id, which the check below
    // turns into one message.
    const QString schoolId = user ? user->schoolId.value_or(QString()) : QString();
    auto showUncounted = [self](const QString &reason) {
        if (self) {
            presentation::showUncounted(self->m_figures, reason);
        }
    };
    if (schoolId.isEmpty()) {
        showUncounted(QStringLiteral("Not counted: no school is signed in."));
        co_return;
    }
    const auto repository = m_container.read(homeworkRepositoryProvider);
    HomeworkQuery query;
    query.schoolId = schoolId;
    const auto homework = co_await repository->getHomeworks(query);
    // The screen can be destroyed during the wait, and this would then be dangling; members are
    // touched again only after this test. The same test follows the second read.
    if (!self) {
        co_return;
    }
    if (!homework) {
        showUncounted(QStringLiteral("Not counted: ") + homework.error().message());
        co_return;
    }
    const auto submissions = co_await repository->getSubmissions(schoolId, std::nullopt, std::nullopt);
    if (!self) {
        co_return;
    }
    if (!submissions) {
        showUncounted(QStringLiteral("Not counted: ") + submissions.error().message());
        co_return;
    }
    const HomeworkHubFigures counted = homeworkHubFigures(*homework, *submissions, Clock::instance().now().date());
    // The order must match the titles given to addCountingFigures in the constructor: total,
    // pending, completed, due today. The tips below follow the same order.
    const int values[] = {counted.total, counted.pending, counted.completed, counted.dueToday};
    const QString tips[] = {QStringLiteral("Homework set in the school"),
                            QStringLiteral("Submissions not yet completed by the student"),
                            QStringLiteral("Submissions completed or graded"),
                            QStringLiteral("Homework due today")};
    // Bounded by both the cards present and the four values, so a shorter m_figures is filled as
    // far as it goes.
    for (int i = 0; i < m_figures.size() && i < 4; ++i) {
        m_figures[i]->setValue(QString::number(values[i]));
        m_figures[i]->setToolTip(tips[i]);
    }
    // Set only when both reads succeeded and the numbers are on the cards; the early returns leave
    // it as it was.
    m_counted = true;
}

// ---------------------------------------------------------------------------------------------------------

TeacherHomeworkScreen::TeacherHomeworkScreen(providers::ProviderContainer &container, HomeworkNavigate push,
                                             QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_push(std::move(push))
{
    // Creates the filters and the list first and subscribes last, because the listeners write into
    // m_list and m_classPicker.
    setObjectName(QStringLiteral("teacherHomeworkScreen"));
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Teacher Homework"), frame);
    frame->addAction(QStringLiteral("New Homework"), [this] {
        if (m_push) {
            m_push(kHwBase + QStringLiteral("/new"));
        }
    }, ScreenFrame::ActionKind::primary, presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")));
    // The class by name from the school's structure; its id filters the list.
    structure::StructurePicker::Options classOptions;
    classOptions.noClass = QStringLiteral("All Classes");
    classOptions.sections = false;
    m_classPicker = new structure::StructurePicker(container, classOptions, this);
    m_classPicker->classField()->setObjectName(QStringLiteral("homeworkClassFilter"));
    // The picker reports user choices here, and setClassId() writes back to the picker only when
    // the ids differ, so the two do not call each other endlessly.
    connect(m_classPicker, &structure::StructurePicker::changed, this, [this] { setClassId(m_classPicker->classId()); });
    auto *subject = hwSubjectFilter(m_container, QStringLiteral("homeworkSubjectFilter"));
    // Takes the item's data rather than its visible text; an empty string means no subject filter,
    // as params() leaves the subject unset for it.
    connect(subject->comboBox(), &QComboBox::currentIndexChanged, this,
            [this, subject] { setSubject(subject->comboBox()->currentData().toString()); });
    auto *search = new presentation::VeltraTextField(QStringLiteral("Search Title"));
    search->setObjectName(QStringLiteral("homeworkSearch"));
    connect(search, &presentation::VeltraTextField::textChanged, this, [this](const QString &t) { setSearchText(t); });
    auto *filters = new presentation::ResponsiveFormRow;
    filters->addWidget(m_classPicker->classField());
    filters->addWidget(subject);
    filters->addWidget(search);
    frame->addFilter(filters);

    m_list = new ActionList({{QStringLiteral("Title")}, {QStringLiteral("Subject")}, hwDueColumn(),
                             {QStringLiteral("Class")}, {QStringLiteral("Section")}});
    m_list->setObjectName(QStringLiteral("teacherHomeworkList"));
    m_list->list()->setColumnWidth(0, 280);
    m_list->setEmptyState(presentation::icons::kAssignment, QStringLiteral("No homework found."),
                          QStringLiteral("Homework you assign appears here."));
    // Offers the three row actions on every row; each handler still checks the row number against
    // m_shown.
    const auto any = [](int) { return true; };
    m_list->addRowAction(QStringLiteral("View Submissions"), QStringLiteral("homeworkViewSubmissions"), any,
                         [this](int row) { openSubmissions(row); });
    m_list->addRowAction(QStringLiteral("Edit"), QStringLiteral("homeworkEdit"), any, [this](int row) {
        if (m_push && row >= 0 && row < int(m_shown.size())) {
            m_push(kHwBase + QStringLiteral("/edit/") + m_shown[size_t(row)].id);
        }
    });
    m_list->addRowAction(QStringLiteral("Delete"), QStringLiteral("homeworkDelete"), any,
                         [this](int row) { deleteRow(row); });
    // params() is evaluated when the user asks, not here, so a retry or refresh rereads the list
    // for the filters chosen at that moment.
    connect(m_list, &ActionList::retryRequested, this,
            [this] { m_container.invalidate(homeworkListProvider(params())); });
    frame->setBody(m_list);
    frame->setRefreshAction([this] { m_container.invalidate(homeworkListProvider(params())); });
    // Kept as a member function object so that the question can be replaced; deleteRow() goes
    // ahead without asking when it is empty.
    m_confirm = [this](const QString &title) {
        return presentation::ConfirmDialog::ask(this, QStringLiteral("Delete homework?"),
                                                QStringLiteral("\"") + title +
                                                    QStringLiteral("\" and its place in the lists are removed."),
                                                QStringLiteral("Delete"), QStringLiteral("Cancel"), true);
    };
    watch();
    // The rows name classes and sections: shown again when the structure arrives or changes.
    QPointer<TeacherHomeworkScreen> self(this);
    // Runs the current list value through show() again so the names are looked up afresh. It reads
    // params() at the time of the event, so the filters then in force apply.
    const auto again = [self](const auto &, const auto &) {
        if (self) {
            self->show(self->m_container.read(homeworkListProvider(self->params())));
        }
    };
    // The empty error handlers here and below mean that a failed class or section read leaves the
    // homework rows in place; their ids are shown where names are not known.
    m_structureSubscriptions.push_back(m_container.listen(structure::classListProvider, again, {}, [](std::exception_ptr) {}));
    m_structureSubscriptions.push_back(m_container.listen(structure::sectionListProvider, again, {}, [](std::exception_ptr) {}));
    // A teacher chooses among her own classes; the office among all.
    m_structureSubscriptions.push_back(m_container.listen(
        teachers::signedInTeacherClassIdsProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->m_classPicker->setClassScope(teachers::teacherClassScope(self->m_container));
            }
        },
        providers::ListenOptions {true}, [](std::exception_ptr) {}));
}

TeacherHomeworkScreen::~TeacherHomeworkScreen() = default;

QComboBox *TeacherHomeworkScreen::classBox() const
{
    return m_classPicker->classField()->comboBox();
}

// Turns the filter fields into the provider key. An empty field stays unset instead of becoming an
// empty string, so no filters at all gives a key equal to HomeworkListParams {}, the comparison
// remove() relies on. The search text is left out because render() applies it locally.
HomeworkListParams TeacherHomeworkScreen::params() const
{
    HomeworkListParams p;
    if (!m_classId.isEmpty()) {
        p.classId = m_classId;
    }
    if (!m_subject.isEmpty()) {
        p.subject = m_subject;
    }
    return p;
}

// Subscribes to the list for the present filters and replaces the subscription held for the
// earlier ones. The key is taken once, here, so each change to m_classId or m_subject must be
// followed by another call.
void TeacherHomeworkScreen::watch()
{
    QPointer<TeacherHomeworkScreen> self(this);
    m_subscription = m_container.listen(
        homeworkListProvider(params()),
        [self](const auto &, const providers::AsyncValue<std::vector<Homework>> &next) {
            if (self) {
                self->show(next);
            }
        },
        providers::ListenOptions {true});
}

void TeacherHomeworkScreen::show(const providers::AsyncValue<std::vector<Homework>> &value)
{
    // The loading state appears only when there is nothing to show yet. During a reread that still
    // carries the former value, the rows stay on screen instead of flickering away.
    if (value.isLoading() && !value.hasValue()) {
        m_list->setLoading();
        return;
    }
    // Tested before the value is used, so an error is shown even if rows from an earlier read are
    // still available.
    if (value.hasError()) {
        m_list->setError(QStringLiteral("Error: ") + hwErrorOf(value));
        return;
    }
    m_all = value.valueOrPrevious().value_or(std::vector<Homework> {});
    render();
}

// Rebuilds the visible rows from m_all, so a search narrows what was loaded without another read.
// m_shown, rows and ids grow together in one loop; the row actions depend on row n of the list
// being m_shown[n].
void TeacherHomeworkScreen::render()
{
    // The class and section by the names the office gave them (an id the structure does not know shows as is).
    const QHash<QString, QString> classNames = structure::classNamesById(m_container);
    const QHash<QString, QString> sectionNames = structure::sectionNamesById(m_container);
    m_shown.clear();
    QList<QVariantList> rows;
    QStringList ids;
    const QString needle = m_search.toLower();
    for (const Homework &h : m_all) {
        // Matches without regard to case in the title or the description: typing "ALG" becomes
        // "alg" and keeps a homework titled "Algebra 1". An empty search keeps everything.
        if (!needle.isEmpty() && !h.title.toLower().contains(needle) && !h.description.toLower().contains(needle)) {
            continue;
        }
        m_shown.push_back(h);
        rows.append(QVariantList {h.title, h.subject, SafeDate::shownDate(h.dueDate.date()),
                                  structure::structureNameOf(classNames, h.classId), structure::structureNameOf(sectionNames, h.sectionId)});
        ids << h.id;
    }
    m_list->setRows(std::move(rows), std::move(ids));
}

// Serves both the picker's signal and a direct call. Coming from the picker, the ids already agree
// and select() is skipped; coming from elsewhere, the picker is brought into line first.
void TeacherHomeworkScreen::setClassId(const QString &classId)
{
    if (m_classPicker->classId() != classId) {
        m_classPicker->select(classId);
    }
    // Assigned after the picker has been moved, so the id passed in is the one watch() uses,
    // whatever the picker reported in between.
    m_classId = classId;
    watch();
}

void TeacherHomeworkScreen::setSubject(const QString &subject)
{
    m_subject = subject;
    watch();
}

// The text is not part of the provider key, so the subscription stays as it is. Going through
// show() rather than straight to render() keeps a loading or failed list displayed as such.
void TeacherHomeworkScreen::setSearchText(const QString &text)
{
    m_search = text;
    show(m_container.read(homeworkListProvider(params())));
}

void TeacherHomeworkScreen::deleteRow(int row)
{
    if (row < 0 || row >= int(m_shown.size())) {
        return;
    }
    // A copy, not a reference: render() clears m_shown, and the list may be rendered again while
    // the question is open.
    const Homework homework = m_shown[size_t(row)];
    if (m_confirm && !m_confirm(homework.title)) {
        return;
    }
    fireAndForget(remove(homework), QStringLiteral("HomeworkDelete"));
}

// Takes the homework by value, so the coroutine owns it across the wait. It deletes through the
// notifier of the list now filtered and carries a failure out of the catch block as text, so that
// the screen is tested once before either message is shown.
QCoro::Task<> TeacherHomeworkScreen::remove(Homework homework)
{
    QPointer<TeacherHomeworkScreen> self(this);
    QString failure;
    try {
        co_await m_container.read(homeworkListProvider(params()).notifier()).deleteHomework(homework.id);
    } catch (const std::exception &error) {
        failure = hwErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        Toast::show(this, failure, ToastKind::error);
        co_return;
    }
    // The unfiltered list reads again too, so every view of it drops the homework.
    if (params() != HomeworkListParams {}) {
        // Skipped when no filter is set, as the notifier used above then already belongs to the
        // unfiltered list.
        m_container.invalidate(homeworkListProvider(HomeworkListParams {}));
    }
    Toast::show(this, QStringLiteral("Homework deleted"), ToastKind::success);
}

// Opens the submissions of one row in a window of its own and returns it, or null for a row
// outside m_shown. The pointer is good only until the window closes.
QWidget *TeacherHomeworkScreen::openSubmissions(int row)
{
    if (row < 0 || row >= int(m_shown.size())) {
        return nullptr;
    }
    // Qt::Window makes it a separate top-level window although it has a parent; the parent still
    // deletes it if this screen goes first, and WA_DeleteOnClose frees it when the user closes it.
    auto *window = new QWidget(this, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Submissions \u2014 ") + m_shown[size_t(row)].title);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TeacherSubmissionsScreen(m_container, m_shown[size_t(row)].id));
    window->resize(900, 560);
    window->show();
    return window;
}

// ---------------------------------------------------------------------------------------------------------

HomeworkFormScreen::HomeworkFormScreen(providers::ProviderContainer &container, HomeworkNavigate go,
                                       std::optional<QString> id, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    // One form serves new and existing homework. Fields, rules and signals are set up first; then
    // an id starts load(), while without one the form is ready immediately.
    setObjectName(QStringLiteral("homeworkFormScreen"));
    ScreenFrame *frame = nullptr;
    hwFramed(this, id ? QStringLiteral("Edit Homework") : QStringLiteral("New Homework"), frame);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget;
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(24, 24, 24, 24);
    m_form = new presentation::FormView;
    m_form->setObjectName(QStringLiteral("homeworkForm"));
    m_form->saveButton()->setText(QStringLiteral("Save Homework"));
    const auto required = presentation::requiredField(QStringLiteral("Required"));
    m_form->addTextField(QStringLiteral("title"), QStringLiteral("Title"), required);
    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("homeworkDescription"));
    // Tab moves on to the next field instead of putting a tab character into the description.
    m_description->setTabChangesFocus(true);
    m_description->setMinimumHeight(110);
    // A rule returns the message to show, or nullopt when the field is in order. Trimming here
    // only detects a blank description; save() stores the text as typed.
    m_form->addField(QStringLiteral("Description *"), m_description, [this]() -> std::optional<QString> {
        if (m_description->toPlainText().trimmed().isEmpty()) {
            return QStringLiteral("Required");
        }
        return std::nullopt;
    });
    auto *row = m_form->addRow();
    m_subject = hwSubjectBox(m_container, false, QStringLiteral("homeworkSubject"));
    m_form->addField(QStringLiteral("Subject"), m_subject, {}, row);
    // The class and section by name, from the school's structure: a parent of that class then sees it.
    m_class = new QComboBox;
    m_class->setObjectName(QStringLiteral("homeworkClass"));
    m_section = new QComboBox;
    m_section->setObjectName(QStringLiteral("homeworkSection"));
    // The rules for class and section look at m_classId and m_sectionId, not at the boxes, because
    // those members are what save() stores.
    m_form->addField(QStringLiteral("Class *"), m_class, [this]() -> std::optional<QString> {
        return m_classId.isEmpty() ? std::optional<QString>(QStringLiteral("Choose a class")) : std::nullopt;
    }, row);
    m_form->addField(QStringLiteral("Section *"), m_section, [this]() -> std::optional<QString> {
        return m_sectionId.isEmpty() ? std::optional<QString>(QStringLiteral("Choose a section")) : std::nullopt;
    }, row);
    // A section belongs to one class, so choosing another class drops the chosen section and
    // refills that box. An unchanged id is ignored, which keeps the section when the same class is
    // reported again.
    connect(m_class, &QComboBox::currentIndexChanged, this, [this](int) {
        const QString id = m_class->currentData().toString();
        if (id != m_classId) {
            m_classId = id;
            m_sectionId.clear();
            fillSections();
        }
    });
    connect(m_section, &QComboBox::currentIndexChanged, this,
            [this](int) { m_sectionId = m_section->currentData().toString(); });
    // A teacher chooses among her own classes; the office among all.
    m_structureSubscriptions = teachers::followClassPicker(
        m_container, this, [this] { fillClasses(); }, [this] { fillSections(); });
    // The form row carries the caption; the field shows none of its own (one "Due Date", not two).
    m_due = new forms::SafeDateField(QString(), Clock::instance().now().addDays(1));
    m_due->setObjectName(QStringLiteral("homeworkDueDate"));
    // Checks run from entry to meaning: text that is no date, then no date, then a date in the
    // past. Only calendar days are compared, so on 10 May a new homework may be due on 10 May but
    // not on 9 May. Existing homework skips the last check, so an overdue one can still be edited.
    m_form->addField(QStringLiteral("Due Date"), m_due, [this]() -> std::optional<QString> {
        // A date typed wrong is told once, on the form's row.
        if (auto problem = m_due->entryProblem()) {
            m_due->setErrorText(QString());
            return problem;
        }
        if (!m_due->value()) {
            return QStringLiteral("Required");
        }
        if (m_due->value()->date() < Clock::instance().now().date() && !m_editing) {
            return QStringLiteral("Due date must not be in the past");
        }
        return std::nullopt;
    });
    m_form->addSection(QStringLiteral("Attachments"));
    auto *attachments = new QWidget;
    auto *attachLayout = new QVBoxLayout(attachments);
    attachLayout->setContentsMargins(0, 0, 0, 0);
    m_chips = new QWidget;
    // The layout installs itself on m_chips through its parent argument; showAttachments() later
    // fetches it from there and casts it back to FlowLayout.
    new presentation::FlowLayout(m_chips, 8, 8);
    attachLayout->addWidget(m_chips);
    m_addAttachment = new QPushButton(QStringLiteral("Add Attachment"));
    m_addAttachment->setObjectName(QStringLiteral("homeworkAddAttachment"));
    m_addAttachment->setIcon(presentation::kitThemeIcon(presentation::icons::kAdd, &theme::ThemeData::primary));
    connect(m_addAttachment, &QPushButton::clicked, this, [this] { addAttachment(); });
    attachLayout->addWidget(m_addAttachment, 0, Qt::AlignLeft);
    m_progress = new QProgressBar;
    // Minimum and maximum both zero make Qt draw a moving busy bar, since no upload percentage is
    // tracked here.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_progress->hide();
    attachLayout->addWidget(m_progress);
    m_form->addField(QString(), attachments);
    connect(m_form, &presentation::FormView::saveRequested, this,
            [this] { fireAndForget(save(), QStringLiteral("HomeworkSave")); });
    // Leaves only once confirmDiscard() agrees; without a navigation callback the question is not
    // asked at all.
    connect(m_form, &presentation::FormView::cancelRequested, this, [this] {
        if (m_go && m_form->confirmDiscard()) {
            m_go(kHwBase + QStringLiteral("/teacher"));
        }
    });
    holderLayout->addWidget(m_form);
    holderLayout->addStretch(1);
    scroll->setWidget(holder);
    frame->setBody(scroll);

    if (id && !id->isEmpty()) {
        // Disabled until load() has finished, so nothing can be typed that fill() would then
        // overwrite.
        m_form->setEnabled(false);
        fireAndForget(load(*id), QStringLiteral("HomeworkFormLoad"));
    } else {
        m_ready = true;
        // Marked clean after the defaults are in place, so tomorrow's due date does not count as a
        // change by the user.
        m_form->markClean();
    }
}

HomeworkFormScreen::~HomeworkFormScreen() = default;

// Finds the homework by id in the unfiltered list and hands it to fill(). A failed read and an id
// not in the list both end as a message in failure, and the form then refuses to save.
QCoro::Task<> HomeworkFormScreen::load(QString id)
{
    QPointer<HomeworkFormScreen> self(this);
    std::optional<Homework> found;
    QString failure;
    // The loaded unfiltered list when there is one, else the list read now.
    const auto current = m_container.read(homeworkListProvider(HomeworkListParams {}));
    try {
        std::vector<Homework> list;
        if (current.isData() && current.hasValue()) {
            list = *current.valueOrPrevious();
        } else {
            // Held until the block ends, so the provider has a listener for the whole time its
            // future is awaited.
            auto keep = m_container.listen(homeworkListProvider(HomeworkListParams {}), [](const auto &, const auto &) {});
            const HomeworkListParams all;
            list = co_await m_container.read(homeworkListProvider(all).future());
        }
        for (const Homework &h : list) {
            if (h.id == id) {
                found = h;
                break;
            }
        }
        if (!found) {
            failure = QStringLiteral("Homework not found");
        }
    } catch (const std::exception &error) {
        failure = hwErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    if (found) {
        fill(*found);
        m_form->setEnabled(true);
    } else {
        // Remembered beyond this call: save() refuses while it is set, and setUploading() consults
        // it so that finishing an upload does not bring the Save button back.
        m_loadError = failure;
        m_form->setFormError(failure);
        m_form->saveButton()->setEnabled(false);
        m_form->setEnabled(true);
        // Repeated after the form as a whole is enabled, so the rest of the form, Cancel included,
        // can be used while Save stays off.
        m_form->saveButton()->setEnabled(false);
    }
    // Set after success and failure alike: it says that loading is over, not that it worked. That
    // is why save() checks m_loadError as well.
    m_ready = true;
    emit ready();
}

// Copies a homework into the fields and switches the form to editing: from here on m_editing
// decides whether save() updates or adds.
void HomeworkFormScreen::fill(const Homework &homework)
{
    m_editing = homework;
    m_form->textField(QStringLiteral("title"))->setText(homework.title);
    m_description->setPlainText(homework.description);
    const int subject = m_subject->findText(homework.subject);
    if (subject >= 0) {
        m_subject->setCurrentIndex(subject);
    } else if (!homework.subject.isEmpty()) {
        // A subject the box does not offer is added as an extra item, so saving an older homework
        // keeps its subject instead of changing it to the one that happens to be selected.
        m_subject->addItem(homework.subject, homework.subject);
        m_subject->setCurrentIndex(m_subject->count() - 1);
    }
    // Both ids are set before fillClasses(), which selects the class from m_classId and passes on
    // to fillSections() for the section.
    m_classId = homework.classId;
    m_sectionId = homework.sectionId;
    fillClasses();
    m_due->setValue(homework.dueDate);
    m_attachments = homework.attachments;
    showAttachments();
    // Comes last, so that filling the fields does not leave the form looking changed.
    m_form->markClean();
}

// Chooses a class as a user would: the index change runs the handler that updates m_classId and
// refills the sections. Returns false and changes nothing if the class is not in the box.
bool HomeworkFormScreen::selectClass(const QString &classId)
{
    const int at = m_class->findData(classId);
    if (at < 0) {
        return false;
    }
    m_class->setCurrentIndex(at);
    return true;
}

// Call it after selectClass(), since the box holds only the sections of the chosen class; a
// section of another class gives false.
bool HomeworkFormScreen::selectSection(const QString &sectionId)
{
    const int at = m_section->findData(sectionId);
    if (at < 0) {
        return false;
    }
    m_section->setCurrentIndex(at);
    return true;
}

// Rebuilds the class box from what the signed-in person may choose, then the section box. It runs
// again when the structure changes, so the choice is kept in m_classId and not in the box.
void HomeworkFormScreen::fillClasses()
{
    // A teacher's own classes (and the class of the homework being edited).
    const std::vector<structure::ClassEntity> classes = teachers::classesToChoose(m_container, m_classId);
    // Without the blocker, clearing and refilling would fire the index handler with an empty id
    // and wipe both m_classId and m_sectionId.
    QSignalBlocker block(m_class);
    m_class->clear();
    m_class->addItem(classes.empty() ? QStringLiteral("No classes yet") : QStringLiteral("Choose a class"), QString());
    for (const auto &entity : classes) {
        m_class->addItem(entity.name, entity.id);
    }
    // findData() gives -1 for an id not in the box, which max() turns into 0, the placeholder.
    // With the placeholder at 0 and classes a, b, c, the id of c selects index 3. An id not found
    // stays in m_classId, so a later refill can still select it.
    m_class->setCurrentIndex(std::max(0, m_class->findData(m_classId)));
    fillSections();
}

// Offers the sections of m_classId and selects m_sectionId among them, under a blocker for the
// same reason as in fillClasses(). Without a class, or before sections have been read, only the
// placeholder is there.
void HomeworkFormScreen::fillSections()
{
    const auto state = m_container.read(structure::sectionListProvider);
    QSignalBlocker block(m_section);
    m_section->clear();
    m_section->addItem(QStringLiteral("Choose a section"), QString());
    if (state.hasValue()) {
        for (const auto &section : *state.valueOrPrevious()) {
            if (!m_classId.isEmpty() && section.classId == m_classId) {
                m_section->addItem(section.name, section.id);
            }
        }
    }
    m_section->setCurrentIndex(std::max(0, m_section->findData(m_sectionId)));
}

// Throws the chips away and makes them anew from m_attachments. Each chip remembers its index, so
// after a removal the later ones would otherwise point one place too far.
void HomeworkFormScreen::showAttachments()
{
    auto *flow = static_cast<presentation::FlowLayout *>(m_chips->layout());
    // takeAt() hands over the layout item but not its widget, so both are deleted; the loop ends
    // when it returns null for an empty layout.
    while (QLayoutItem *item = flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Labels count from 1 and indexes from 0: removing "Attachment 2" of three takes out index 1,
    // and the former third one becomes "Attachment 2".
    for (int i = 0; i < m_attachments.size(); ++i) {
        auto *chip = new QPushButton(QStringLiteral("Attachment %1").arg(i + 1));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setObjectName(QStringLiteral("homeworkAttachment:%1").arg(i + 1));
        chip->setToolTip(QStringLiteral("Remove ") + m_attachments[i]);
        chip->setIcon(presentation::kitThemeIcon(presentation::icons::kClose, &theme::ThemeData::onSurfaceVariant, 14));
        connect(chip, &QPushButton::clicked, this, [this, i] { removeAttachment(i); });
        flow->addWidget(chip);
    }
    emit attachmentsChanged();
}

// Takes the link off the form's list and marks the form changed; the homework itself keeps it
// until save() succeeds. An index out of range does nothing.
void HomeworkFormScreen::removeAttachment(int index)
{
    if (index >= 0 && index < m_attachments.size()) {
        m_attachments.removeAt(index);
        m_form->markDirty();
        showAttachments();
    }
}

// Switches the busy bar, the add button and Save together, so a homework cannot be saved while a
// file is still on its way.
void HomeworkFormScreen::setUploading(bool uploading)
{
    m_uploading = uploading;
    m_progress->setVisible(uploading);
    m_addAttachment->setEnabled(!uploading);
    m_form->saveButton()->setEnabled(!uploading && m_loadError.isEmpty());
}

void HomeworkFormScreen::addAttachment()
{
    if (m_uploading) {
        return;
    }
    fireAndForget(upload(), QStringLiteral("HomeworkAttachment"));
}

// Picks and uploads one file, then appends its address to m_attachments; the homework gets it at
// the next save. A signed-out user is turned away before the form is switched to uploading.
QCoro::Task<> HomeworkFormScreen::upload()
{
    QPointer<HomeworkFormScreen> self(this);
    if (hwUid(m_container).isEmpty()) {
        Toast::show(this, QStringLiteral("Not authenticated"), ToastKind::error, 4000);
        co_return;
    }
    setUploading(true);
    // A homework's files live under its id (chosen now for one not saved yet), which decides who reaches them.
    if (!m_editing && m_newId.isEmpty()) {
        // Chosen once and kept: further files of the same new homework land in the same folder,
        // and save() gives the homework this very id.
        m_newId = IdGenerator::instance().uuidV4();
    }
    // Folder, school and homework id in that order: school s1 and homework h9 give
    // "homework_attachments/s1/h9/".
    const QString folder = QStringLiteral("homework_attachments/") + hwUserSchool(m_container) + QLatin1Char('/')
        + (m_editing ? m_editing->id : m_newId) + QLatin1Char('/');
    std::optional<QString> url;
    try {
        url = co_await hwPickAndUpload(m_container, folder, QPointer<QWidget>(this));
    } catch (const std::exception &error) {
        if (self) {
            Toast::show(this, hwErrorOf(error), ToastKind::error, 4000);
        }
    }
    if (!self) {
        co_return;
    }
    // Reached after a failed upload too, so the bar disappears and the buttons come back; url is
    // then still empty and nothing is appended.
    setUploading(false);
    if (url) {
        m_attachments.append(*url);
        m_form->markDirty();
        showAttachments();
    }
}

// Collects the fields into a Homework and adds or updates it. The rules on the fields are not run
// here, so they must have passed before this is called.
QCoro::Task<> HomeworkFormScreen::save()
{
    QPointer<HomeworkFormScreen> self(this);
    // Turns away a second press during a save, a save during an upload, one before loading has
    // ended and one after loading failed.
    if (m_saving || m_uploading || !m_ready || !m_loadError.isEmpty()) {
        co_return;
    }
    const auth::AuthState state = m_container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        m_form->setFormError(QStringLiteral("Error: Not authenticated"));
        co_return;
    }
    const QDateTime now = Clock::instance().now();
    Homework h;
    // An edit keeps the id, school, teacher, assigned date, status and creation time of the
    // original, so someone else's edit does not take the homework over. New homework takes these
    // from the user and the clock, and its id from m_newId.
    h.id = m_editing ? m_editing->id : m_newId;
    h.schoolId = m_editing ? m_editing->schoolId : user->schoolId.value_or(QString());
    h.classId = m_classId;
    h.sectionId = m_sectionId;
    h.subject = m_subject->currentData().toString();
    h.title = m_form->textField(QStringLiteral("title"))->text().trimmed();
    h.description = m_description->toPlainText();
    // Dereferenced without a check, so a date must be present; the due date rule refuses an empty
    // field.
    h.dueDate = *m_due->value();
    h.attachments = m_attachments;
    h.teacherId = m_editing ? m_editing->teacherId : user->uid;
    h.assignedDate = m_editing ? m_editing->assignedDate : now;
    h.status = m_editing ? m_editing->status : QStringLiteral("Active");
    h.createdAt = m_editing ? m_editing->createdAt : now;
    h.updatedAt = now;
    m_saving = true;
    m_form->setSaving(true);
    m_form->setFormError({});
    QString failure;
    try {
        // Writes through the unfiltered list's notifier, whatever filters the teacher's list has
        // set.
        auto &list = m_container.read(homeworkListProvider(HomeworkListParams {}).notifier());
        if (m_editing) {
            co_await list.updateHomework(*m_editing, h);
        } else {
            co_await list.addHomework(h);
        }
    } catch (const std::exception &error) {
        failure = hwErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    // Reset before the result is looked at, so that after a failure the user can press Save again.
    m_saving = false;
    // An empty failure means success. Otherwise the screen stays open with its entries and saved()
    // is not emitted.
    if (!m_form->finishSave(failure)) {
        Toast::show(this, failure, ToastKind::error, 4000);
        co_return;
    }
    Toast::show(this, QStringLiteral("Homework saved"), ToastKind::success);
    // Emitted before navigating, because m_go may take the user away from this screen; nothing
    // here is touched after that call.
    emit saved();
    if (m_go) {
        m_go(kHwBase + QStringLiteral("/teacher"));
    }
}

// ---------------------------------------------------------------------------------------------------------

HomeworkListScreen::HomeworkListScreen(providers::ProviderContainer &container, HomeworkNavigate push, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    // Shows the unfiltered homework list with a single Edit action. There are no filters, so one
    // provider key serves for reading, retry and refresh.
    setObjectName(QStringLiteral("homeworkListScreen"));
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Homework"), frame);
    m_list = new ActionList({{QStringLiteral("Title")}, {QStringLiteral("Due")}, {QStringLiteral("Subject")}});
    m_list->setObjectName(QStringLiteral("homeworkList"));
    m_list->setEmptyState(presentation::icons::kAssignment, QStringLiteral("No homework records found."),
                          QStringLiteral("Homework of the school appears here."));
    m_list->addRowAction(QStringLiteral("Edit"), QStringLiteral("homeworkListEdit"), [](int) { return true; },
                         [this, push](int row) {
                             // The row number counts in m_rows, which the listener below replaces
                             // together with the rows, so the two keep the same order.
                             if (push && row >= 0 && row < int(m_rows.size())) {
                                 push(kHwBase + QStringLiteral("/edit/") + m_rows[size_t(row)].id);
                             }
                         });
    const auto reread = [this] { m_container.invalidate(homeworkListProvider(HomeworkListParams {})); };
    connect(m_list, &ActionList::retryRequested, this, reread);
    frame->setRefreshAction(reread);
    frame->setBody(m_list);
    QPointer<HomeworkListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        homeworkListProvider(HomeworkListParams {}),
        [self](const auto &, const providers::AsyncValue<std::vector<Homework>> &next) {
            if (!self) {
                return;
            }
            const auto errorOf = [](const auto &failed) { return QStringLiteral("Error: ") + hwErrorOf(failed); };
            // Loading and error states are left to showListState(); the last lambda deals with a
            // list that has arrived. m_rows is replaced there alone, so this callback leaves it
            // untouched on a failed read.
            presentation::showListState(self->m_list, next, errorOf, [&](const std::vector<Homework> &homework) {
                self->m_rows = homework;
                QList<QVariantList> rows;
                QStringList ids;
                for (const Homework &h : self->m_rows) {
                    rows.append(QVariantList {h.title, QStringLiteral("Due: ") + SafeDate::shownDate(h.dueDate.date()),
                                              QStringLiteral("Subject: ") + h.subject});
                    ids << h.id;
                }
                self->m_list->setRows(std::move(rows), std::move(ids));
            });
        },
        providers::ListenOptions {true}));
}

HomeworkListScreen::~HomeworkListScreen() = default;

// ---------------------------------------------------------------------------------------------------------

HomeworkReportsScreen::HomeworkReportsScreen(HomeworkNavigate go, QWidget *parent)
    : QWidget(parent)
{
    // Holds no data and reads none, hence no provider container: it is a heading and three buttons
    // that are given the navigation callback.
    setObjectName(QStringLiteral("homeworkReportsScreen"));
    ScreenFrame *frame = nullptr;
    hwFramed(this, QStringLiteral("Homework Reports"), frame);
    QVBoxLayout *body = hwScrollBody(frame);
    body->addWidget(hwHeading(QStringLiteral("Generate Reports")));
    body->addWidget(presentation::routeButtons({"Export to PDF", "Export to Excel", "Auto PDF Export"},
                                               QStringLiteral("homeworkExport:"), go));
    body->addStretch(1);
}

} // namespace veltra::homework
