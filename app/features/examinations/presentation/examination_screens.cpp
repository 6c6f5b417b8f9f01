/*
 * Shows the examination hub, the searchable list, the form that creates or edits an examination,
 * and the schedule of one examination. Screens take their rights and school from the shared
 * container; the list, the form and the examination drop-down share one provider entry, the list
 * with empty arguments, so a save or delete in one reaches the others. Work that waits runs as
 * coroutines started with fireAndForget, and these test a QPointer after a wait before touching
 * the screen. The form must finish load() before save() will act, and a save may afterwards move
 * marks from a renamed subject.
 */
#include "features/examinations/presentation/examination_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/forms/form_fields.h"
#include "core/presentation/action_list.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/form_view.h"
#include "core/presentation/list_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kpi_figures.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/examinations/data/report_card_repository_impl.h"
#include "features/examinations/presentation/examination_providers.h"
#include "features/examinations/presentation/examination_screen_support.h"
#include "features/structure/presentation/structure_pickers.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"

#include <QHash>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::examinations {

using namespace detail;
using presentation::Toast;
using presentation::ToastKind;


// Rounds to one decimal, so 66.666 reads "66.7". The text has no percent sign; countFigures
// appends it, and any other user of the text must do the same.
QString examPercentText(double percentage)
{
    return toFixedText(percentage, 1);
}

// ---------------------------------------------------------------------------------------------------------

ExaminationDashboardScreen::ExaminationDashboardScreen(providers::ProviderContainer &container, ExamNavigate go,
                                                       QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("examinationDashboardScreen"));
    // The state is kept in a local because `user` is a pointer taken from it and is used down to
    // the "My Results" route. Rights are read once here, so the tiles and the statistics stay as
    // built even if the signed-in account changes while the screen is open.
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = examUser(state);
    const bool manager = user && user->hasPermission(auth::AppPermission::examManage);
    const bool enterer = user && user->hasPermission(auth::AppPermission::marksEnter);
    ScreenFrame *frame = examFrame(this, QStringLiteral("Examinations"));
    QVBoxLayout *body = examScrollBody(frame);
    m_heading = examBold(manager ? QStringLiteral("Examination & Marks") : QStringLiteral("My Examinations"),
                         theme::TextStyle::titleLarge);
    m_heading->setObjectName(QStringLiteral("examHeading"));
    body->addWidget(m_heading);
    struct Card
    {
        QString title;
        QString route;
        presentation::IconGlyph icon;
        theme::Accent accent;
    };
    // A manager gets seven tiles. Anybody else gets three, or four when they hold marksEnter,
    // since the Marks Entry tile is added between the schedule and the results.
    std::vector<Card> cards;
    if (manager) {
        cards = {{QStringLiteral("Exam Management"), kExamBase + QStringLiteral("/list"), presentation::icons::kAssignment,
                  theme::Accent::blue},
                 {QStringLiteral("Marks Entry"), kExamBase + QStringLiteral("/marks-entry"), presentation::icons::kEditNote,
                  theme::Accent::violet},
                 {QStringLiteral("Result Engine"), kExamBase + QStringLiteral("/result-engine"),
                  presentation::icons::kQueryStats, theme::Accent::emerald},
                 {QStringLiteral("Student Results"), kExamBase + QStringLiteral("/results"), presentation::icons::kGrading,
                  theme::Accent::orange},
                 // The schedule and the analytics of an examination chosen there by name.
                 {QStringLiteral("Exam Schedule"), kExamBase + QStringLiteral("/schedule"), presentation::icons::kSchedule,
                  theme::Accent::blue},
                 {QStringLiteral("Result Analytics"), kExamBase + QStringLiteral("/analytics"),
                  presentation::icons::kInsights, theme::Accent::violet},
                 // The reports area of the program, not an examination location.
                 {QStringLiteral("Reports"), QStringLiteral("/dashboard/reports"), presentation::icons::kAnalytics,
                  theme::Accent::crimson}};
    } else {
        cards.push_back({QStringLiteral("My Exams"), kExamBase + QStringLiteral("/list"), presentation::icons::kAssignment,
                         theme::Accent::blue});
        cards.push_back({QStringLiteral("Exam Schedule"), kExamBase + QStringLiteral("/schedule"),
                         presentation::icons::kSchedule, theme::Accent::emerald});
        if (enterer) {
            cards.push_back({QStringLiteral("Marks Entry"), kExamBase + QStringLiteral("/marks-entry"),
                             presentation::icons::kEditNote, theme::Accent::violet});
        }
        // The route ends in the user's own uid. Signed out there is no uid, and the route then
        // ends with the slash.
        cards.push_back({QStringLiteral("My Results"),
                         kExamBase + QStringLiteral("/student-report-cards/") + (user ? user->uid : QString()),
                         presentation::icons::kGrading, theme::Accent::orange});
    }
    // Tiles of at most 250, flowing onto as many lines as the width needs.
    auto *grid = new QWidget;
    auto *gridFlow = new presentation::FlowLayout(grid, 16, 16);
    for (const Card &card : cards) {
        auto *tile = new presentation::DashboardCard(card.title, card.icon, card.accent);
        tile->setObjectName(QStringLiteral("examCard:") + card.title);
        // The title is copied because `card` refers into a vector that ends with this constructor,
        // while the tap handler lives as long as the tile. The handler passes the title on, and
        // open() finds the route through m_cards.
        const QString title = card.title;
        connect(tile, &presentation::DashboardCard::tapped, this, [this, title] { open(title); });
        tile->setFixedSize(232, 150);
        gridFlow->addWidget(tile);
        m_cards.append({card.title, card.route});
    }
    body->addWidget(grid);
    // The statistics are built for managers alone; for others m_figures stays without cards. The
    // cards go up first with a waiting text, and countFigures() fills them in later, so the
    // constructor does not hold the screen back until the school's records are read.
    if (manager) {
        m_statistics = true;
        auto *stats = new presentation::ResponsiveStatGrid;
        stats->setObjectName(QStringLiteral("examStatistics"));
        m_figures = presentation::addCountingFigures(
            stats,
            {{"Upcoming Exams", presentation::icons::kEvent, theme::Accent::blue},
             {"Published Results", presentation::icons::kTaskAlt, theme::Accent::green},
             {"Pending Marks", presentation::icons::kPendingActions, theme::Accent::orange},
             {"Class Average", presentation::icons::kTrendingUp, theme::Accent::violet}},
            QStringLiteral("Counting the school's examinations…"));
        body->addWidget(stats);
        fireAndForget(countFigures(), QStringLiteral("ExaminationDashboard"));
    }
    body->addStretch(1);
}

QStringList ExaminationDashboardScreen::figureTexts() const
{
    return presentation::kpiFigureTexts(m_figures);
}

// Reads the school's examinations, then the marks and report cards of each, and hands the
// collected records to examinationHubFigures in one go. It is all or nothing: one failed read puts
// the reason on the figures in place of counts, because totals over part of the examinations would
// look like real ones.
QCoro::Task<void> ExaminationDashboardScreen::countFigures()
{
    // The screen can be closed while a read is under way. The pointer turns null then, so it is
    // tested after each wait, before a member is used. A new co_await here needs the same test
    // behind it.
    QPointer<ExaminationDashboardScreen> self(this);
    auto showUncounted = [self](const QString &reason) {
        if (self) {
            presentation::showUncounted(self->m_figures, reason);
        }
    };
    const auth::AuthState state = m_container.read(auth::authProvider);
    const auth::AppUser *user = examUser(state);
    // A user without a school and a user whose school id is empty end up alike: nothing is read,
    // and the figures say why.
    const QString schoolId = user ? user->schoolId.value_or(QString()) : QString();
    if (schoolId.isEmpty()) {
        showUncounted(QStringLiteral("Not counted: no school is signed in."));
        co_return;
    }
    // Both are shared pointers copied into the coroutine, so the repositories stay alive across
    // the waits below even if their providers are built anew meanwhile.
    const auto exams = m_container.read(examinationRepositoryProvider);
    const auto cards = m_container.read(reportCardRepositoryProvider);
    const auto examinations = co_await exams->getExaminations(schoolId);
    if (!self) {
        co_return;
    }
    if (!examinations) {
        showUncounted(QStringLiteral("Not counted: ") + examinations.error().message());
        co_return;
    }
    std::vector<ExaminationHubRecords> records;
    // The reads run one after another, two for each examination. With ten examinations that is 1 +
    // 2 × 10 = 21 reads before the first figure appears.
    for (const Examination &exam : *examinations) {
        ExaminationHubRecords record {exam, {}, {}};
        const auto marks = co_await exams->getStudentMarks(schoolId, exam.id);
        if (!self) {
            co_return;
        }
        const auto examCards = co_await cards->getReportCardsByExam(exam.id, schoolId);
        if (!self) {
            co_return;
        }
        // Both results are in by now. When both failed, the error of the marks is the one shown.
        if (!marks || !examCards) {
            showUncounted(QStringLiteral("Not counted: ")
                          + (!marks ? marks.error().message() : examCards.error().message()));
            co_return;
        }
        record.marks = *marks;
        record.cards = *examCards;
        records.push_back(std::move(record));
    }
    const ExaminationHubFigures counted = examinationHubFigures(records, Clock::instance().now().date());
    // values, tips and the cards created in the constructor are matched by position: upcoming,
    // published, pending, average. A change of order in one must be made in all three. The average
    // is optional, and a dash stands for "no processed cards", which keeps it apart from a real
    // average of 0%.
    const QString values[] = {QString::number(counted.upcoming), QString::number(counted.publishedResults),
                              QString::number(counted.pendingMarks),
                              counted.classAverage ? examPercentText(*counted.classAverage) + QLatin1Char('%')
                                                   : QStringLiteral("—")};
    const QString tips[] = {QStringLiteral("Examinations that start after today"),
                            QStringLiteral("Examinations whose report cards are published"),
                            QStringLiteral("Subjects of examinations already begun with no marks entered"),
                            counted.classAverage ? QStringLiteral("Mean percentage of the processed report cards")
                                                 : QStringLiteral("No report cards processed yet")};
    // The bound of 4 is the length of both arrays; the size of m_figures covers the case of fewer
    // cards.
    for (int i = 0; i < m_figures.size() && i < 4; ++i) {
        m_figures[i]->setValue(values[i]);
        m_figures[i]->setToolTip(tips[i]);
    }
    // Reached after every read has succeeded and the cards are set. The early returns above skip
    // it, so figures that carry a reason in place of a count do not pass as counted.
    m_counted = true;
}

QString ExaminationDashboardScreen::heading() const
{
    return m_heading->text();
}

// Looks a tile up by its title and navigates to the route of the first match. Titles therefore
// serve as keys and must differ within one dashboard. An unknown title, or a screen built without
// a navigator, does nothing.
void ExaminationDashboardScreen::open(const QString &title)
{
    for (const auto &card : std::as_const(m_cards)) {
        if (card.first == title && m_go) {
            m_go(card.second);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------

ExaminationListScreen::ExaminationListScreen(providers::ProviderContainer &container, ExamNavigate push, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("examinationListScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Examinations"));
    QLineEdit *search = frame->enableSearch(QStringLiteral("Search Exams"));
    search->setObjectName(QStringLiteral("examSearch"));
    connect(frame, &ScreenFrame::searchChanged, this, [this](const QString &text) { setSearchText(text); });
    // Decides three things below: the New Exam action, whether the row action reads "Edit" or
    // "Open", and whether a delete action exists at all. Both row wordings lead to the same route.
    const bool manager = examHas(m_container, auth::AppPermission::examManage);
    if (manager) {
        frame->addAction(QStringLiteral("New Exam"), [push] {
            if (push) {
                push(kExamBase + QStringLiteral("/new"));
            }
        }, ScreenFrame::ActionKind::primary, presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")));
    }
    m_list = new ActionList({{QStringLiteral("Name")}, {QStringLiteral("Term")}, {QStringLiteral("Class")},
                             {QStringLiteral("Start")}, examStatusColumn(QStringLiteral("Status"))});
    m_list->setObjectName(QStringLiteral("examList"));
    m_list->setEmptyState(presentation::icons::kAssignment, QStringLiteral("No exams found."),
                          QStringLiteral("Examinations of the school appear here."));
    // Column 4 is Status, counted from zero over Name, Term, Class, Start, Status. The index has
    // to move with the columns when one is added before it. All statuses get the same badge colour
    // here.
    m_list->list()->view()->setItemDelegateForColumn(
        4, new presentation::StatusBadgeDelegate(
               [](const QString &) { return presentation::ErpBadgeStatus::info; }, m_list));
    m_list->addRowAction(manager ? QStringLiteral("Edit") : QStringLiteral("Open"), QStringLiteral("examEdit"),
                         [](int) { return true; }, [this, push](int row) {
                             if (push && row >= 0 && row < int(m_shown.size())) {
                                 push(kExamBase + QLatin1Char('/') + m_shown[size_t(row)].id);
                             }
                         });
    if (manager) {
        // m_delete is set for managers alone, and deleteRow() takes its absence as a refusal. The
        // right is thus checked again even when a row is deleted by a call and not by the button.
        m_delete = m_list->addRowAction(QStringLiteral("Delete"), QStringLiteral("examDelete"), [](int) { return true; },
                                        [this](int row) { deleteRow(row); });
        m_delete->setProperty("variant", QStringLiteral("danger"));
    }
    // Drops the shared entry so that it is built again; retry after an error and the refresh
    // action both use it. The new state comes back through the subscription below, so nothing is
    // drawn here.
    const auto reread = [this] { m_container.invalidate(examinationListProvider(ExaminationListArgs {})); };
    connect(m_list, &ActionList::retryRequested, this, reread);
    frame->setRefreshAction(reread);
    frame->setBody(m_list);
    // The question is held as a function, which deleteRow() calls with the examination's name. A
    // false answer stops the deletion. If the function were empty, deleteRow() would go ahead
    // without asking.
    m_confirm = [this](const QString &name) {
        return presentation::ConfirmDialog::ask(this, QStringLiteral("Delete examination?"),
                                                QStringLiteral("\"") + name +
                                                    QStringLiteral("\" is removed with its place in the lists."),
                                                QStringLiteral("Delete"), QStringLiteral("Cancel"), true);
    };
    QPointer<ExaminationListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        examinationListProvider(ExaminationListArgs {}),
        [self](const auto &, const providers::AsyncValue<std::vector<Examination>> &next) {
            if (self) {
                self->show(next);
            }
        },
        providers::ListenOptions {true}));
    // The rows name their class: shown again when the school's classes arrive or change.
    m_subscriptions.push_back(m_container.listen(
        structure::classListProvider,
        [self](const auto &, const auto &) {
            // The class event is used just as a signal: the examinations are read again as they
            // stand, and show() looks the names up itself. Errors of the class list go to an empty
            // handler, so a failure there leaves the rows in place instead of replacing them with
            // an error.
            if (self) {
                self->show(self->m_container.read(examinationListProvider(ExaminationListArgs {})));
            }
        },
        {}, [](std::exception_ptr) {}));
}

ExaminationListScreen::~ExaminationListScreen() = default;

// Filters the list the provider holds without invalidating it, so typing does not ask for a fresh
// read each time. The text is stored because show() also applies it when a new list arrives.
void ExaminationListScreen::setSearchText(const QString &text)
{
    m_search = text;
    show(m_container.read(examinationListProvider(ExaminationListArgs {})));
}

// Draws one state of the provider. The loading view appears while there is nothing to show yet; a
// reload that still carries the earlier list keeps its rows on screen.
void ExaminationListScreen::show(const providers::AsyncValue<std::vector<Examination>> &value)
{
    if (value.isLoading() && !value.hasValue()) {
        m_list->setLoading();
        return;
    }
    // Tested before the rows are built, so an error is shown even when the value still carries the
    // list from before it.
    if (value.hasError()) {
        m_list->setError(QStringLiteral("Error: ") + examErrorOf(value));
        return;
    }
    // The class by the name the office gave it (an id the structure does not know shows as is).
    const QHash<QString, QString> classNames = structure::classNamesById(m_container);
    // m_shown, rows and ids are filled in the same pass, so index n means the same examination in
    // all three. The row actions depend on this: they turn a row number into an examination
    // through m_shown. A filter or sort added here has to act on all three.
    m_shown.clear();
    QList<QVariantList> rows;
    QStringList ids;
    const QString needle = m_search.toLower();
    for (const Examination &e : value.valueOrPrevious().value_or(std::vector<Examination> {})) {
        // Matches part of the name regardless of case: "mid" finds "Midterm 2". An empty search
        // lets everything through. Term, class and status are not searched.
        if (!needle.isEmpty() && !e.name.toLower().contains(needle)) {
            continue;
        }
        m_shown.push_back(e);
        rows.append(QVariantList {e.name, e.term, structure::structureNameOf(classNames, e.classId),
                                  SafeDate::shownDate(e.startDate.date()), e.status});
        ids << e.id;
    }
    m_list->setRows(std::move(rows), std::move(ids));
}

// Checks the right and the row, asks for confirmation, then starts remove(). A row number outside
// the shown list is ignored, which covers a list that has shrunk since the action was offered.
void ExaminationListScreen::deleteRow(int row)
{
    if (!m_delete || row < 0 || row >= int(m_shown.size())) {
        return;
    }
    // A copy, not a reference: the confirmation can stay open while a refreshed list arrives, and
    // show() then clears m_shown.
    const Examination examination = m_shown[size_t(row)];
    if (m_confirm && !m_confirm(examination.name)) {
        return;
    }
    fireAndForget(remove(examination), QStringLiteral("ExamDelete"));
}

// Takes the examination by value because deleteRow() returns, and its own copy ends, while the
// deletion is still waiting. A reference parameter would be left pointing at nothing.
QCoro::Task<> ExaminationListScreen::remove(Examination examination)
{
    QPointer<ExaminationListScreen> self(this);
    QString failure;
    try {
        const ExaminationListArgs all;
        co_await m_container.read(examinationListProvider(all).notifier()).deleteExamination(examination.id);
    } catch (const std::exception &error) {
        // The message is kept and shown further down, since the screen may have gone during the
        // wait and must be tested before a toast is placed on it.
        failure = examErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        Toast::show(this, failure, ToastKind::error);
        co_return;
    }
    show(m_container.read(examinationListProvider(ExaminationListArgs {})));
    Toast::show(this, QStringLiteral("Examination deleted"), ToastKind::success);
}

// ---------------------------------------------------------------------------------------------------------

ExaminationFormScreen::ExaminationFormScreen(providers::ProviderContainer &container, ExamNavigate go,
                                             std::optional<QString> id, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    // Builds the form with empty pickers and leaves filling them to load(). The form is disabled
    // until that is done, so nobody can edit fields that are about to be overwritten.
    setObjectName(QStringLiteral("examinationFormScreen"));
    ScreenFrame *frame = examFrame(this, id ? QStringLiteral("Edit Exam") : QStringLiteral("New Exam"));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget;
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(24, 24, 24, 24);
    m_form = new presentation::FormView;
    m_form->setObjectName(QStringLiteral("examForm"));
    m_form->saveButton()->setText(QStringLiteral("Save Exam"));
    m_form->addTextField(QStringLiteral("name"), QStringLiteral("Exam Name"),
                         presentation::requiredField(QStringLiteral("Required")));
    auto *row = m_form->addRow();
    m_type = new QComboBox;
    m_type->setObjectName(QStringLiteral("examType"));
    // The number of each type is stored as the item's data. fill() selects by that number and
    // save() casts it back to ExamType, so neither depends on the label or on the order of this
    // list.
    for (const ExamType type : {ExamType::unitTest, ExamType::monthlyTest, ExamType::halfYearly, ExamType::annual,
                                ExamType::practical, ExamType::surpriseTest, ExamType::custom}) {
        m_type->addItem(examTypeLabel(type), int(type));
    }
    m_form->addField(QStringLiteral("Type"), m_type, {}, row);
    m_term = new QComboBox;
    m_term->setObjectName(QStringLiteral("examTerm"));
    m_term->addItems({QStringLiteral("Term 1"), QStringLiteral("Term 2"), QStringLiteral("Final")});
    m_form->addField(QStringLiteral("Term"), m_term, {}, row);
    m_year = new QComboBox;
    m_year->setObjectName(QStringLiteral("examYear"));
    // Index -1 means nothing is chosen. The class and section pickers below use the same test,
    // which works because load() and loadSections() leave the index at -1 when there is no choice
    // to make for the user.
    m_form->addField(QStringLiteral("Academic Year *"), m_year, [this]() -> std::optional<QString> {
        return m_year->currentIndex() < 0 ? std::optional<QString>(QStringLiteral("Choose an academic year")) : std::nullopt;
    }, row);
    auto *row2 = m_form->addRow();
    m_class = new QComboBox;
    m_class->setObjectName(QStringLiteral("examClass"));
    m_form->addField(QStringLiteral("Class *"), m_class, [this]() -> std::optional<QString> {
        return m_class->currentIndex() < 0 ? std::optional<QString>(QStringLiteral("Choose a class")) : std::nullopt;
    }, row2);
    m_section = new QComboBox;
    m_section->setObjectName(QStringLiteral("examSection"));
    m_form->addField(QStringLiteral("Section *"), m_section, [this]() -> std::optional<QString> {
        return m_section->currentIndex() < 0 ? std::optional<QString>(QStringLiteral("Choose a section")) : std::nullopt;
    }, row2);
    connect(m_class, &QComboBox::currentIndexChanged, this, [this] {
        fireAndForget(loadSections(m_class->currentData().toString(), m_section->currentData().toString()),
                      QStringLiteral("ExamFormSections"));
    });
    m_subjects = new QWidget;
    m_subjects->setObjectName(QStringLiteral("examSubjects"));
    // The layout installs itself on m_subjects, which is why the variable is not needed again.
    // load() and fill() reach it through m_subjects->layout() to add the boxes, so it must exist
    // before either runs.
    auto *subjectsFlow = new presentation::FlowLayout(m_subjects, 12, 6);
    (void)subjectsFlow;
    m_form->addField(QStringLiteral("Subjects *"), m_subjects, [this]() -> std::optional<QString> {
        return subjects().isEmpty() ? std::optional<QString>(QStringLiteral("Choose at least one subject")) : std::nullopt;
    });
    auto *marksRow = m_form->addRow();
    // Accepts zero and positive whole numbers, with blanks around them ignored. "12.5", "abc",
    // "-1" and a number too large for int all give "Enter a whole number"; an empty field gives
    // "Required". save() converts the same texts without checking them again.
    const auto wholeNumber = [](const QString &value) -> std::optional<QString> {
        bool ok = false;
        const int number = value.trimmed().toInt(&ok);
        if (value.trimmed().isEmpty()) {
            return QStringLiteral("Required");
        }
        if (!ok || number < 0) {
            return QStringLiteral("Enter a whole number");
        }
        return std::nullopt;
    };
    m_form->addTextField(QStringLiteral("maxMarks"), QStringLiteral("Max Marks"), wholeNumber, marksRow);
    m_form->addTextField(QStringLiteral("passingMarks"), QStringLiteral("Passing Marks"),
                         [this, wholeNumber](const QString &value) -> std::optional<QString> {
                             if (auto error = wholeNumber(value)) {
                                 return error;
                             }
                             // With a maximum of 100, passing marks of 40 or 100 are accepted and
                             // 101 is refused. When the maximum itself is no number, toInt() gives
                             // 0, so any positive passing mark is refused here too until the
                             // maximum is corrected.
                             const int max = m_form->textField(QStringLiteral("maxMarks"))->text().trimmed().toInt();
                             if (value.trimmed().toInt() > max) {
                                 return QStringLiteral("Passing marks cannot exceed max marks");
                             }
                             return std::nullopt;
                         },
                         marksRow);
    // These are the starting values for a new examination. fill() replaces them when an existing
    // one is edited.
    m_form->textField(QStringLiteral("maxMarks"))->setText(QStringLiteral("100"));
    m_form->textField(QStringLiteral("passingMarks"))->setText(QStringLiteral("40"));
    auto *datesRow = m_form->addRow();
    // The clock is read once for both fields, so the proposed end is exactly seven days after the
    // proposed start.
    const QDateTime now = Clock::instance().now();
    m_start = new forms::SafeDateField(QStringLiteral("Start Date"), now);
    m_start->setObjectName(QStringLiteral("examStart"));
    m_end = new forms::SafeDateField(QStringLiteral("End Date"), now.addDays(7));
    m_end->setObjectName(QStringLiteral("examEnd"));
    // A date typed wrong is told once, on the form's row.
    m_form->addField(QString(), m_start, [this]() -> std::optional<QString> {
        if (auto problem = m_start->entryProblem()) {
            m_start->setErrorText(QString());
            return problem;
        }
        return m_start->value() ? std::nullopt : std::optional<QString>(QStringLiteral("Required"));
    }, datesRow);
    m_form->addField(QString(), m_end, [this]() -> std::optional<QString> {
        if (auto problem = m_end->entryProblem()) {
            m_end->setErrorText(QString());
            return problem;
        }
        if (!m_end->value()) {
            return QStringLiteral("Required");
        }
        // Compares calendar days and ignores the time, so an examination that starts and ends on
        // the same day passes. A missing start is left to the check of the start field, so that it
        // is not reported twice.
        if (m_start->value() && m_end->value()->date() < m_start->value()->date()) {
            return QStringLiteral("End date must not be before start date");
        }
        return std::nullopt;
    }, datesRow);
    connect(m_form, &presentation::FormView::saveRequested, this,
            [this] { fireAndForget(save(), QStringLiteral("ExamSave")); });
    connect(m_form, &presentation::FormView::cancelRequested, this, [this] {
        // The question about unsaved changes is asked only if there is somewhere to go; without a
        // navigator, cancel does nothing.
        if (m_go && m_form->confirmDiscard()) {
            m_go(kExamBase + QStringLiteral("/list"));
        }
    });
    holderLayout->addWidget(m_form);
    holderLayout->addStretch(1);
    scroll->setWidget(holder);
    frame->setBody(scroll);
    m_form->setEnabled(false);
    // Comes last because `id` is moved away here, while the title at the top still needed it, and
    // because load() works on the widgets created above.
    fireAndForget(load(std::move(id)), QStringLiteral("ExamFormLoad"));
}

ExaminationFormScreen::~ExaminationFormScreen() = default;

// Ticks the boxes whose text is in the list and clears the others. A name without a box is passed
// over silently, so fill() creates the missing boxes before it calls this.
void ExaminationFormScreen::setSubjects(const QStringList &names)
{
    for (QCheckBox *box : m_subjects->findChildren<QCheckBox *>()) {
        box->setChecked(names.contains(box->text()));
    }
}

// Returns the ticked names in the order of the boxes, not in the order they were ticked or stored.
// This is the list save() writes.
QStringList ExaminationFormScreen::subjects() const
{
    QStringList names;
    for (QCheckBox *box : m_subjects->findChildren<QCheckBox *>()) {
        if (box->isChecked()) {
            names << box->text();
        }
    }
    return names;
}

// Reads years, classes and subjects of the school first and fills the widgets after all three are
// in. A structure read that fails is noted and the form still opens with what there is; an
// examination that cannot be found or read blocks saving. An absent or empty id means a new
// examination.
QCoro::Task<> ExaminationFormScreen::load(std::optional<QString> id)
{
    QPointer<ExaminationFormScreen> self(this);
    const QString school = examSchool(m_container);
    structure::StructureQueryParams bySchool;
    bySchool.parentId = school;
    auto years = co_await m_container.read(structure::academicYearRepositoryProvider)->getAcademicYears(bySchool);
    if (!self) {
        co_return;
    }
    auto classes = co_await m_container.read(structure::classRepositoryProvider)->getClasses(bySchool);
    if (!self) {
        co_return;
    }
    auto subjects = co_await m_container.read(structure::subjectRepositoryProvider)->getSubjects(bySchool);
    if (!self) {
        co_return;
    }
    QStringList problems;
    if (years) {
        const auto current = structure::currentAcademicYear(*years, Clock::instance().now().date());
        for (const structure::AcademicYear &y : *years) {
            // The name is both the text and the data, since an examination stores its academic
            // year by name. Classes and sections are stored by id, so those pickers carry the id
            // as data.
            m_year->addItem(y.name, y.name);
            if (current && y.id == current->id) {
                m_year->setCurrentIndex(m_year->count() - 1);
            }
        }
    } else {
        problems << years.error().message();
    }
    if (classes) {
        std::sort(classes->begin(), classes->end(),
                  [](const auto &a, const auto &b) { return a.displayOrder < b.displayOrder; });
        // Adding the first item to an empty combo box makes it current, which would start a
        // section load for a class nobody chose. Signals are therefore blocked until the index is
        // back at -1, and the user has to pick a class.
        const QSignalBlocker block(m_class);
        for (const structure::ClassEntity &c : *classes) {
            m_class->addItem(c.name, c.id);
        }
        m_class->setCurrentIndex(-1);
    } else {
        problems << classes.error().message();
    }
    if (subjects) {
        for (const structure::Subject &s : *subjects) {
            auto *box = new QCheckBox(s.name);
            box->setObjectName(QStringLiteral("examSubject:") + s.name);
            m_form->watch(box);
            m_subjects->layout()->addWidget(box);
        }
    } else {
        problems << subjects.error().message();
    }
    // The active year is the default of a new examination; the first one when none is active.
    if (m_year->currentIndex() < 0 && m_year->count() > 0) {
        m_year->setCurrentIndex(0);
    }
    std::optional<Examination> found;
    if (id && !id->isEmpty()) {
        try {
            // Uses the list if it is already loaded, which is usual when the form is opened from
            // the list screen. Otherwise it waits for the entry to be built.
            const auto current = m_container.read(examinationListProvider(ExaminationListArgs {}));
            std::vector<Examination> list;
            if (current.isData() && current.hasValue()) {
                list = *current.valueOrPrevious();
            } else {
                // Unused by name but needed by lifetime: it lasts to the end of this block, so the
                // entry has a listener while its result is awaited.
                auto keep = m_container.listen(examinationListProvider(ExaminationListArgs {}), [](const auto &, const auto &) {});
                const ExaminationListArgs all;
                list = co_await m_container.read(examinationListProvider(all).future());
            }
            for (const Examination &e : list) {
                if (e.id == *id) {
                    found = e;
                }
            }
            if (!found) {
                m_loadError = kExaminationNotFound;
            }
        } catch (const std::exception &error) {
            m_loadError = examErrorOf(error);
        }
        if (!self) {
            co_return;
        }
    }
    m_form->setEnabled(true);
    if (found) {
        fill(*found);
    }
    // A failed load of the examination takes precedence over structure problems and is the one of
    // the two that disables saving; save() also refuses on m_loadError. With structure problems
    // alone the form stays usable, and the field checks ask for whatever could not be offered.
    if (!m_loadError.isEmpty()) {
        m_form->setFormError(m_loadError);
        m_form->saveButton()->setEnabled(false);
    } else if (!problems.isEmpty()) {
        m_form->setFormError(QStringLiteral("Failed to load the school structure: ") + problems.join(QStringLiteral("; ")));
    }
    // Someone without examManage can still open an examination and read it here; they just cannot
    // save it.
    if (!examHas(m_container, auth::AppPermission::examManage)) {
        m_form->saveButton()->setEnabled(false);
        m_form->saveButton()->setToolTip(QStringLiteral("Permission denied"));
    }
    // Runs after the defaults and the stored values are in place, so that these do not count as
    // edits to be discarded. m_ready is set before the signal so that a listener can save at once.
    // Sections may still be arriving, because fill() starts their load without waiting for it.
    m_form->markClean();
    m_ready = true;
    emit ready();
}

// Refills the section picker for one class. `keep` is the id that should stay selected. The old
// entries go before the read starts, so that a section of the former class cannot be chosen during
// the wait. An empty class id leaves the picker empty.
QCoro::Task<> ExaminationFormScreen::loadSections(QString classId, QString keep)
{
    QPointer<ExaminationFormScreen> self(this);
    {
        const QSignalBlocker block(m_section);
        m_section->clear();
    }
    if (classId.isEmpty()) {
        co_return;
    }
    structure::StructureQueryParams byClass;
    byClass.parentId = classId;
    const auto sections = co_await m_container.read(structure::sectionRepositoryProvider)->getSections(byClass);
    // Drops an answer that comes too late. If the user picks class A and then B, and the sections
    // of A arrive last, the class picker holds B by then and the sections of A are not added.
    if (!self || m_class->currentData().toString() != classId) {
        co_return;
    }
    if (!sections) {
        m_form->setFormError(sections.error().message());
        co_return;
    }
    // Sections can arrive after load() has marked the form clean. With signals blocked, filling
    // the picker does not announce a change the user did not make.
    const QSignalBlocker block(m_section);
    for (const structure::Section &s : *sections) {
        m_section->addItem(s.name, s.id);
    }
    // An examination's own section stays choosable when the structure does not list it.
    if (!keep.isEmpty() && m_section->findData(keep) < 0) {
        m_section->addItem(keep, keep);
    }
    // Selects the kept section if there is one, else the first. With no sections the index is -1,
    // and the check of the field then asks for a section.
    const int kept = m_section->findData(keep);
    m_section->setCurrentIndex(kept >= 0 ? kept : (m_section->count() > 0 ? 0 : -1));
}

// Puts a stored examination into the form. Setting m_editing is what turns the next save into an
// update. A term, year, class or subject the pickers do not offer is added first, so that opening
// and saving an old examination does not quietly drop it.
void ExaminationFormScreen::fill(const Examination &examination)
{
    m_editing = examination;
    m_form->textField(QStringLiteral("name"))->setText(examination.name);
    if (m_term->findText(examination.term) < 0 && !examination.term.isEmpty()) {
        m_term->addItem(examination.term);
    }
    m_term->setCurrentText(examination.term.isEmpty() ? QStringLiteral("Term 1") : examination.term);
    // findData() gives -1 for a type not in the list; the lower bound of 0 then selects the first
    // type instead of none.
    m_type->setCurrentIndex(std::max(0, m_type->findData(int(examination.type))));
    if (m_year->findData(examination.academicYear) < 0 && !examination.academicYear.isEmpty()) {
        m_year->addItem(examination.academicYear, examination.academicYear);
    }
    m_year->setCurrentIndex(m_year->findData(examination.academicYear));
    if (m_class->findData(examination.classId) < 0 && !examination.classId.isEmpty()) {
        m_class->addItem(examination.classId, examination.classId);
    }
    {
        // Blocked so that the class handler does not start a section load of its own. The load
        // further down is the one that knows which section to keep.
        const QSignalBlocker block(m_class);
        m_class->setCurrentIndex(m_class->findData(examination.classId));
    }
    {
        const QSignalBlocker block(m_section);
        m_section->clear();
        if (!examination.sectionId.isEmpty()) {
            m_section->addItem(examination.sectionId, examination.sectionId);
            m_section->setCurrentIndex(0);
        }
    }
    fireAndForget(loadSections(examination.classId, examination.sectionId), QStringLiteral("ExamFormSections"));
    // Gives each stored subject without a box one of its own, for instance a subject since removed
    // from the school. This has to come before setSubjects(), which ticks existing boxes only.
    for (const QString &subject : examination.subjects) {
        bool known = false;
        for (QCheckBox *box : m_subjects->findChildren<QCheckBox *>()) {
            known = known || box->text() == subject;
        }
        if (!known) {
            auto *box = new QCheckBox(subject);
            box->setObjectName(QStringLiteral("examSubject:") + subject);
            m_form->watch(box);
            m_subjects->layout()->addWidget(box);
        }
    }
    setSubjects(examination.subjects);
    m_form->textField(QStringLiteral("maxMarks"))->setText(QString::number(examination.maxMarks));
    m_form->textField(QStringLiteral("passingMarks"))->setText(QString::number(examination.passingMarks));
    m_start->setValue(examination.startDate);
    m_end->setValue(examination.endDate);
}

// Collects the fields, finds out whether marks follow a renamed subject, writes the examination,
// then writes those marks. It counts on the form's checks having passed: the dates are taken from
// their fields and the numbers converted without another test.
QCoro::Task<> ExaminationFormScreen::save()
{
    QPointer<ExaminationFormScreen> self(this);
    // Refuses quietly while another save is running, before load() has finished, or when the
    // examination could not be loaded. The last case matters because m_editing is then empty, and
    // a save would create a second examination.
    if (m_saving || !m_ready || !m_loadError.isEmpty()) {
        co_return;
    }
    const QDateTime now = Clock::instance().now();
    // Starts from the examination as opened, so what the form does not show, such as id, school,
    // status and creation time, is carried over unchanged. A new one gets its status, creation
    // time and school here.
    Examination e = m_editing.value_or(Examination {});
    if (!m_editing) {
        e.status = QStringLiteral("Draft");
        e.createdAt = now;
    }
    e.type = ExamType(m_type->currentData().toInt());
    e.name = m_form->textField(QStringLiteral("name"))->text().trimmed();
    e.term = m_term->currentText();
    e.academicYear = m_year->currentData().toString();
    e.classId = m_class->currentData().toString();
    e.sectionId = m_section->currentData().toString();
    e.subjects = subjects();
    e.startDate = *m_start->value();
    e.endDate = *m_end->value();
    e.maxMarks = m_form->textField(QStringLiteral("maxMarks"))->text().trimmed().toInt();
    e.passingMarks = m_form->textField(QStringLiteral("passingMarks"))->text().trimmed().toInt();
    e.updatedAt = now;
    if (!m_editing) {
        e.schoolId = examSchool(m_container);
    }
    // Set before the first wait, so a second press during the save is turned away by the check at
    // the top.
    m_saving = true;
    m_form->setSaving(true);
    m_form->setFormError({});
    QString failure;
    std::vector<StudentMark> carried;
    if (m_editing) {
        // Asked before the update, while the marks still belong to a subject the stored
        // examination lists. The result is held back until the update has succeeded, so a failed
        // update moves no marks.
        carried = co_await marksToCarry(e);
        if (!self) {
            co_return;
        }
    }
    try {
        auto &list = m_container.read(examinationListProvider(ExaminationListArgs {}).notifier());
        if (m_editing) {
            // Passes the examination as opened along with the edited one, so that the repository
            // can tell which fields this form changed.
            co_await list.updateExamination(*m_editing, e);
        } else {
            co_await list.createExamination(e);
        }
    } catch (const std::exception &error) {
        failure = examErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    if (failure.isEmpty() && !carried.empty()) {
        // The examination lists the new name now: its marks go there (each moved to the mark id of the new name).
        const auto moved = co_await m_container.read(examinationRepositoryProvider)->saveMarks(carried);
        if (!self) {
            co_return;
        }
        if (!moved) {
            // The examination is already stored at this point, so the text says which half failed.
            // m_editing still holds the old subjects, so pressing save again finds the same rename
            // and offers to carry the marks that remain under the old name. Both texts are filled
            // in by one arg() call, so a percent sign in a subject is not taken for a placeholder.
            failure = QStringLiteral("The exam was saved, but its marks were not carried to %1: %2")
                          .arg(carried.front().subject, moved.error().message());
        }
    }
    m_saving = false;
    // An empty failure means success. On failure the form stays open with the entries as typed,
    // and neither saved() nor the move to the list happens.
    if (!m_form->finishSave(failure)) {
        Toast::show(this, failure, ToastKind::error, 4000);
        co_return;
    }
    Toast::show(this, QStringLiteral("Exam saved"), ToastKind::success);
    emit saved();
    if (m_go) {
        m_go(kExamBase + QStringLiteral("/list"));
    }
}

// Replaces the dialog that asks about carrying marks. The function gets the old and the new
// subject name and returns true to carry. While one is set, marksToCarry() does not open the
// dialog.
void ExaminationFormScreen::setCarryConfirmer(std::function<bool(const QString &from, const QString &to)> confirmer)
{
    m_carryConfirmer = std::move(confirmer);
}

// Returns the marks to write under a new subject name, or an empty list when there is nothing to
// move or the user declines. It stores nothing itself; save() does that. The examination is taken
// by value so that it lasts through the waits.
QCoro::Task<std::vector<StudentMark>> ExaminationFormScreen::marksToCarry(Examination edited)
{
    QPointer<ExaminationFormScreen> self(this);
    std::vector<StudentMark> carried;
    QStringList dropped;
    QStringList added;
    // Compares both subject lists in each direction. From {Maths, Physics} to {Maths, Science},
    // Physics is dropped and Science added, one of each, which is read as a rename. From {Maths,
    // Physics} to {Maths}, one is dropped and none added, so no question is asked. Two subjects
    // changed at once are not paired either, since nothing tells which became which.
    for (const QString &subject : m_editing->subjects) {
        if (!edited.subjects.contains(subject)) {
            dropped << subject;
        }
    }
    for (const QString &subject : edited.subjects) {
        if (!m_editing->subjects.contains(subject)) {
            added << subject;
        }
    }
    // One subject given up for one new: a rename, when the old one has marks.
    if (dropped.size() != 1 || added.size() != 1) {
        co_return carried;
    }
    const auto marks = co_await m_container.read(examinationRepositoryProvider)
                           ->getStudentMarks(edited.schoolId, edited.id, dropped.front());
    // A failed read is treated like a subject without marks: the question is skipped and the save
    // goes on.
    if (!self || !marks || marks->empty()) {
        co_return carried;
    }
    const bool carry = m_carryConfirmer
        ? m_carryConfirmer(dropped.front(), added.front())
        : presentation::ConfirmDialog::ask(this, QStringLiteral("Subject Renamed"),
                             QStringLiteral("Marks were entered for %1. Carry them to %2? Marks left under %1 no longer count "
                                            "in results.")
                                 .arg(dropped.front(), added.front()),
                             QStringLiteral("Carry Marks"), QStringLiteral("Leave Them"));
    // The screen is tested again because it may have been closed while the question was open.
    if (!self || !carry) {
        co_return carried;
    }
    carried = *marks;
    // Only the subject changes in these copies; the rest of each mark stays as read.
    for (StudentMark &mark : carried) {
        mark.subject = added.front();
    }
    co_return carried;
}

// ---------------------------------------------------------------------------------------------------------

namespace detail {

// The list of the drop-down is rebuilt whenever the examinations or the classes change, while the
// choice survives. `chosen` may be called before this function returns, so whatever it uses must
// exist before the call. The subscriptions go into the caller's vector, and the container must
// outlive them.
forms::AppDropdownField *examChooser(providers::ProviderContainer &container, const QString &initial, QWidget *owner,
                                     std::vector<providers::ProviderSubscription> &subscriptions,
                                     std::function<void(const QString &id)> chosen)
{
    auto *field = new forms::AppDropdownField(QStringLiteral("Examination"), {}, QVariant(), owner);
    field->setObjectName(QStringLiteral("examChooser"));
    QComboBox *combo = field->comboBox();
    combo->setAccessibleName(QStringLiteral("Examination"));
    combo->setPlaceholderText(QStringLiteral("No examinations yet"));
    // The id wanted (the route's, then the office's choice) and the one last told.
    auto wanted = std::make_shared<QString>(initial);
    auto told = std::make_shared<QString>();
    // Passes an id on only if it differs from the last one told. Without this, each refill of the
    // list would make the screen load the same examination again. `told` starts empty, so an empty
    // id is not passed on as a first choice.
    const auto tell = [chosen, told](const QString &id) {
        if (id != *told) {
            *told = id;
            chosen(id);
        }
    };
    // Index -1 is ignored, so the wanted id is kept when the box has no current item.
    QObject::connect(combo, &QComboBox::currentIndexChanged, owner, [combo, wanted, tell](int index) {
        if (index >= 0) {
            *wanted = combo->itemData(index).toString();
            tell(*wanted);
        }
    });
    QPointer<QComboBox> guard(combo);
    providers::ProviderContainer *c = &container;
    // Rebuilds the entries from the provider's present value. Until there is a value the box is
    // left as it is, so a first load or a failure without data does not clear it.
    const auto fill = [guard, wanted, tell, c] {
        if (!guard) {
            return;
        }
        const auto value = c->read(examinationListProvider(ExaminationListArgs {}));
        if (!value.hasValue()) {
            return;
        }
        const QHash<QString, QString> classNames = structure::classNamesById(*c);
        // clear() and the first addItem() both move the current index. Unblocked, the handler
        // above would overwrite the wanted id with the first examination before the right one
        // could be found again.
        const QSignalBlocker quiet(guard.data());
        guard->clear();
        for (const Examination &e : value.valueOrPrevious().value_or(std::vector<Examination> {})) {
            // Two classes may have an examination of the same name, so the class name is appended.
            // A class that is not known adds nothing, and the examination's name stands alone.
            const QString klass = classNames.value(e.classId);
            guard->addItem(klass.isEmpty() ? e.name : e.name + QStringLiteral(" \u00b7 ") + klass, e.id);
        }
        // An examination named by the route stays chosen even when this list does not hold it.
        const int at = guard->findData(*wanted);
        // With nothing wanted and three entries, index 0 is taken. With a wanted id that is not in
        // the list the index is -1: the placeholder shows, the id is remembered, and a later list
        // that holds it selects it.
        guard->setCurrentIndex(at >= 0 ? at : (wanted->isEmpty() && guard->count() > 0 ? 0 : -1));
        // Signals are blocked here, so the handler has not heard of the selection; it has to be
        // told directly.
        if (guard->currentIndex() >= 0) {
            *wanted = guard->currentData().toString();
            tell(*wanted);
        }
    };
    subscriptions.push_back(container.listen(
        examinationListProvider(ExaminationListArgs {}), [fill](const auto &, const auto &) { fill(); },
        providers::ListenOptions {true}));
    subscriptions.push_back(container.listen(structure::classListProvider, [fill](const auto &, const auto &) { fill(); },
                                             {}, [](std::exception_ptr) {}));
    // An examination named by the route is passed on without waiting for the list. When the list
    // arrives and selects the same id, tell() drops the repeat.
    if (!initial.isEmpty()) {
        tell(initial);
    }
    return field;
}

} // namespace detail

ExamScheduleScreen::ExamScheduleScreen(providers::ProviderContainer &container, QString examinationId, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("examScheduleScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Exam Schedule"));
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created before the chooser, because examChooser() may call showExam() straight away, and
    // that writes its rows into this list.
    m_list = new ActionList({{QStringLiteral("Subject")}, {QStringLiteral("Date")}, {QStringLiteral("Time")}});
    m_list->setObjectName(QStringLiteral("scheduleList"));
    m_list->setEmptyState(presentation::icons::kSchedule, QStringLiteral("No schedule found."),
                          QStringLiteral("The timetable of the examination appears here."));
    // The examination by name: the route's, or one chosen here when the hub opened the screen.
    layout->addWidget(examChooser(container, examinationId, this, m_subscriptions, [this](const QString &id) { showExam(id); }));
    layout->addWidget(m_list, 1);
    frame->setBody(body);
}

// Points the screen at another examination. m_schedule holds one subscription, so the new one
// takes the place of the one for the examination shown before.
void ExamScheduleScreen::showExam(const QString &examinationId)
{
    QPointer<ExamScheduleScreen> self(this);
    m_schedule = m_container.listen(
        examScheduleListProvider(examinationId),
        [self](const auto &, const providers::AsyncValue<std::vector<ExamSchedule>> &next) {
            // The schedule may report after the screen has closed, and m_list would be gone with
            // it.
            if (!self) {
                return;
            }
            const auto errorOf = [](const auto &failed) { return QStringLiteral("Error: ") + examErrorOf(failed); };
            presentation::showListRows(self->m_list, next, errorOf, [](const ExamSchedule &s) {
                return std::pair {
                    QVariantList {QStringLiteral("Subject: ") + s.subject,
                                  QStringLiteral("Date: ") + SafeDate::shownDate(s.date.date()),
                                  QStringLiteral("Time: ") + s.startTime + QStringLiteral(" - ") + s.endTime},
                    s.id};
            });
        },
        providers::ListenOptions {true});
}

ExamScheduleScreen::~ExamScheduleScreen() = default;

} // namespace veltra::examinations
