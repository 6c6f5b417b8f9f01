/*
 * Lets staff type one subject's marks for a section and save them, and from a second screen
 * generate ranked report cards, lock or unlock a subject's marks and show analytics. In the marks
 * screen, load() joins the section's roster with the saved marks and hands both to the table
 * model, whose signals drive the Save button and the question about unsaved marks; save() then
 * sends the model's marks with the ones the grid opened with. Both screens fill their examination
 * list from the same provider. Their slow work runs in coroutines that may outlive the widget, so
 * each checks that the screen still exists after a wait.
 */
#include "features/examinations/presentation/examination_screens.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/leave_guard.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/forms/form_fields.h"
#include "features/structure/presentation/structure_pickers.h"
#include "core/session/auth_providers.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/examination_result_service.h"
#include "features/examinations/presentation/examination_providers.h"
#include "features/examinations/presentation/examination_screen_support.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/foundation/async_utils.h"
#include "core/presentation/kit_theme_icon.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::examinations {

using namespace detail;
using presentation::Toast;
using presentation::ToastKind;

// ---------------------------------------------------------------------------------------------------------

MarksEntryModel::MarksEntryModel(QObject *parent)
    : presentation::KitTableModel({{QStringLiteral("Student")},
                                   {QStringLiteral("Admission No.")},
                                   {QStringLiteral("Marks"), Qt::AlignRight | Qt::AlignVCenter},
                                   // Over the check box, which sits at the cell's start.
                                   {QStringLiteral("Absent"), Qt::AlignLeft | Qt::AlignVCenter}},
                                  parent)
{
}

// The two vectors are parallel: marks[i] must belong to students[i], and there must be at least as
// many marks as students, since the loop indexes both with the same i. load() builds them that
// way. It emits problemsChanged but not edited, because filling the grid is no change by the user.
void MarksEntryModel::setEntries(std::vector<students::Student> students, std::vector<StudentMark> marks, int maxMarks,
                                 bool locked)
{
    // Filled before setRows(), because data() answers the marks and absent columns from these
    // members and not from the rows.
    m_students = std::move(students);
    m_marks = std::move(marks);
    m_max = maxMarks;
    m_locked = locked;
    m_typed.clear();
    QList<QVariantList> rows;
    for (size_t i = 0; i < m_students.size(); ++i) {
        // The text is kept beside the number so that input which is no number stays on screen as
        // typed while the user corrects it.
        m_typed << QString::number(m_marks[i].marksObtained);
        // The last two cells are empty placeholders: data() never reaches the stored row for them.
        rows.append(QVariantList {m_students[i].fullName(), m_students[i].admissionNumber,
                                  QVariant(), QVariant()});
    }
    setRows(std::move(rows));
    emit problemsChanged();
}

// Gives each mark the id its record is stored under. save() calls it once the marks are stored, so
// a row that was new at loading is known by its record from then on.
void MarksEntryModel::holdStoredIds()
{
    for (StudentMark &mark : m_marks) {
        mark.id = mark.markRecordId();
    }
}

// Changes only whether the grid can be edited; typed text and marks stay as they are. The two
// editable columns are announced as changed because their colour and flags depend on the lock. An
// empty grid has no last row to name, so nothing is emitted for it.
void MarksEntryModel::setLocked(bool locked)
{
    m_locked = locked;
    if (!m_students.empty()) {
        emit dataChanged(index(0, kMarksColumn), index(int(m_students.size()) - 1, kAbsentColumn));
    }
}

// Returns an empty string for a good row and also for a row outside the grid. The absent box plays
// no part: a student marked absent still needs a valid number in the marks cell.
QString MarksEntryModel::problemAt(int row) const
{
    if (row < 0 || row >= m_typed.size()) {
        return {};
    }
    bool ok = false;
    // The text must be a whole number. With a maximum of 50, "50" and " 7 " pass, while "51",
    // "-1", "7.5" and an empty cell are all problems.
    const int value = m_typed[row].trimmed().toInt(&ok);
    if (!ok || value < 0 || value > m_max) {
        return QStringLiteral("Marks must be between 0 and %1").arg(m_max);
    }
    return {};
}

// Worked out afresh from the typed text on each call, in ascending order, so the first entry is
// the topmost row to correct.
QList<int> MarksEntryModel::invalidRows() const
{
    QList<int> rows;
    for (int i = 0; i < m_typed.size(); ++i) {
        if (!problemAt(i).isEmpty()) {
            rows << i;
        }
    }
    return rows;
}

QVariant MarksEntryModel::data(const QModelIndex &index, int role) const
{
    // Rows without a mark, and invalid indexes, are left to the base model, which keeps the
    // lookups below within bounds.
    if (!index.isValid() || index.row() >= int(m_marks.size())) {
        return KitTableModel::data(index, role);
    }
    const int row = index.row();
    if (index.column() == kMarksColumn) {
        const QString problem = problemAt(row);
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return m_typed[row];
        case presentation::kSortRole:
            // Sorting uses the number, not the text, so 9 comes before 10. A text that is no
            // number sorts as 0, the value setData() stores for it.
            return m_marks[size_t(row)].marksObtained;
        case Qt::ForegroundRole:
            // The error colour comes before the grey of a locked grid, so a wrong value stays
            // visible in both states.
            if (!problem.isEmpty()) {
                return theme::AppTheme::current().error;
            }
            return m_locked ? theme::AppTheme::current().onSurfaceVariant : QVariant();
        case Qt::ToolTipRole:
            return problem.isEmpty() ? QVariant() : QVariant(problem);
        case Qt::TextAlignmentRole:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return {};
        }
    }
    if (index.column() == kAbsentColumn) {
        if (role == Qt::CheckStateRole) {
            return m_marks[size_t(row)].isAbsent ? Qt::Checked : Qt::Unchecked;
        }
        if (role == presentation::kSortRole) {
            // Sorts students who are present before those who are absent when ascending.
            return m_marks[size_t(row)].isAbsent ? 1 : 0;
        }
        // Every other role is empty, so the cell shows its check box and no text.
        return {};
    }
    return KitTableModel::data(index, role);
}

// Adds editing rights to the base flags, and only for the marks and absent cells of an unlocked
// grid. Name and admission number are never editable here.
Qt::ItemFlags MarksEntryModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = KitTableModel::flags(index);
    if (!index.isValid() || m_locked) {
        return f;
    }
    if (index.column() == kMarksColumn) {
        f |= Qt::ItemIsEditable;
    } else if (index.column() == kAbsentColumn) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

bool MarksEntryModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The lock is tested here as well as in flags(): flags() only stops new editors from opening,
    // while one already open when setLocked() is called would still deliver its value.
    if (!index.isValid() || index.row() >= int(m_marks.size()) || m_locked) {
        return false;
    }
    const int row = index.row();
    if (index.column() == kMarksColumn && role == Qt::EditRole) {
        // An editor closed on the value it opened with (the grid opens one on every current cell) is no edit.
        const QString typed = value.toString().trimmed();
        if (typed == m_typed[row]) {
            return true;
        }
        m_typed[row] = typed;
        bool ok = false;
        const int marks = m_typed[row].toInt(&ok);
        // Text that is no number is stored as 0, and a number out of range is stored as it is. The
        // mark alone therefore does not tell whether the input was good; that is decided by
        // problemAt() on the text, and Save stays off while any row fails it.
        m_marks[size_t(row)].marksObtained = ok ? marks : 0;
        emit dataChanged(index, index);
        // Emitted on each change of text, even from one bad value to another, so the message and
        // the Save button are worked out again.
        emit problemsChanged();
        emit edited();
        return true;
    }
    if (index.column() == kAbsentColumn && role == Qt::CheckStateRole) {
        // Setting the box to the state it already has counts as handled but emits nothing, so it
        // does not mark the screen as having unsaved changes.
        if (m_marks[size_t(row)].isAbsent == (value.toInt() == Qt::Checked)) {
            return true;
        }
        m_marks[size_t(row)].isAbsent = value.toInt() == Qt::Checked;
        emit dataChanged(index, index);
        // No problemsChanged here, because problemAt() does not look at the absent flag. The mark
        // already typed is left in place.
        emit edited();
        return true;
    }
    return false;
}

MarksEntryScreen::MarksEntryScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("marksEntryScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Marks Entry"));
    // Either permission is enough. When both are missing, nothing below is built, which is why
    // methods such as loadStudents(), saveMarks() and refreshSaveState() test their widgets before
    // using them.
    if (!examHas(m_container, auth::AppPermission::marksEnter) && !examHas(m_container, auth::AppPermission::examManage)) {
        m_denied = examDenied(frame, QStringLiteral("Permission denied"));
        return;
    }
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(theme::tokens::kSpaceM);
    auto *row = new presentation::ResponsiveFormRow;
    auto labelled = [](const QString &label, QWidget *editor) {
        auto *box = new QWidget;
        auto *l = new QVBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(4);
        auto *caption = new QLabel(label);
        caption->setProperty("kitText", QStringLiteral("muted"));
        l->addWidget(caption);
        l->addWidget(editor);
        return box;
    };
    m_exam = new QComboBox;
    m_exam->setObjectName(QStringLiteral("marksExam"));
    m_exam->setPlaceholderText(QStringLiteral("Select Exam"));
    m_exam->setAccessibleName(QStringLiteral("Select Exam"));
    // The class and section by name from the school's structure; the examination chooses them first.
    m_picker = new structure::StructurePicker(m_container, {}, this);
    m_class = m_picker->classField()->comboBox();
    m_class->setObjectName(QStringLiteral("marksClass"));
    m_section = m_picker->sectionField()->comboBox();
    m_section->setObjectName(QStringLiteral("marksSection"));
    m_subject = new QComboBox;
    m_subject->setObjectName(QStringLiteral("marksSubject"));
    m_subject->setAccessibleName(QStringLiteral("Subject"));
    row->addWidget(labelled(QStringLiteral("Select Exam"), m_exam));
    row->addWidget(m_picker->classField());
    row->addWidget(m_picker->sectionField());
    row->addWidget(labelled(QStringLiteral("Subject"), m_subject));
    layout->addWidget(row);
    auto *actions = new QHBoxLayout;
    m_load = new QPushButton(QStringLiteral("Load Students"));
    m_load->setObjectName(QStringLiteral("marksLoad"));
    connect(m_load, &QPushButton::clicked, this, [this] { loadStudents(); });
    m_save = new presentation::VeltraPrimaryButton(QStringLiteral("Save Marks"));
    m_save->setObjectName(QStringLiteral("marksSave"));
    m_save->setIcon(presentation::kitThemeIcon(presentation::icons::kCheckCircle, &theme::ThemeData::onPrimary));
    m_save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    // Off until refreshSaveState() finds loaded rows, no lock, no problem and the matching
    // subject.
    m_save->setEnabled(false);
    connect(m_save, &QPushButton::clicked, this, [this] { saveMarks(); });
    m_lock = new QLabel;
    m_lock->setObjectName(QStringLiteral("marksLock"));
    m_lock->setProperty("kitAccent", theme::accentName(theme::Accent::red));
    // Always in its place between the buttons, empty when there is nothing to say: a message that comes or a
    // long one never moves "Load Students" or "Save Marks".
    m_lock->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    actions->addWidget(m_load);
    actions->addWidget(m_lock, 1);
    actions->addWidget(m_save);
    layout->addLayout(actions);
    m_model = new MarksEntryModel(this);
    m_table = new presentation::DataList;
    m_table->setObjectName(QStringLiteral("marksTable"));
    m_table->setModel(m_model);
    m_table->setEmptyState(presentation::icons::kEditNote, QStringLiteral("No students loaded."),
                           QStringLiteral("Select criteria and press Load."));
    // Lets marks be typed down the column without opening each cell by a double click. Which cells
    // really open is decided by the model's flags().
    m_table->view()->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_table->setColumnWidth(0, 280);
    m_table->setColumnWidth(1, 180);
    m_table->setColumnWidth(2, 100);
    m_table->view()->horizontalHeader()->setStretchLastSection(true);
    // The signal is handled at once, inside setEntries() and setData(). Whoever calls setEntries()
    // must therefore have set m_locked and m_loadedSubject first, as refreshSaveState() reads
    // both.
    connect(m_model, &MarksEntryModel::problemsChanged, this, [this] { refreshSaveState(); });
    // Typed marks are never dropped without asking: on another subject or examination, and when the screen
    // is left.
    m_guard = new presentation::LeaveGuard(this);
    // Only edited marks the guard dirty. problemsChanged would not do, since it is also emitted
    // when a grid is loaded or cleared.
    connect(m_model, &MarksEntryModel::edited, m_guard, &presentation::LeaveGuard::markDirty);
    layout->addWidget(m_table, 1);
    frame->setBody(body);
    connect(m_exam, &QComboBox::currentIndexChanged, this, [this] { examChanged(); });
    connect(m_subject, &QComboBox::currentIndexChanged, this, [this] { subjectChanged(); });
    // The listener holds a guarded pointer, which turns null when the screen is destroyed, so a
    // late update is ignored.
    QPointer<MarksEntryScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        examinationListProvider(ExaminationListArgs {}),
        [self](const auto &, const providers::AsyncValue<std::vector<Examination>> &next) {
            if (self) {
                self->showExams(next);
            }
        },
        providers::ListenOptions {true}));
}

MarksEntryScreen::~MarksEntryScreen() = default;

QString MarksEntryScreen::lockText() const
{
    return m_lock ? m_lock->text() : QString();
}

QString MarksEntryScreen::deniedText() const
{
    return m_denied ? m_denied->text() : QString();
}

// Refills the examination list while keeping the choice by id. While the first list is loading, or
// after an error, only the placeholder text changes and the entries already there stay.
void MarksEntryScreen::showExams(const providers::AsyncValue<std::vector<Examination>> &value)
{
    if (value.isLoading() && !value.hasValue()) {
        m_exam->setPlaceholderText(QStringLiteral("Loading\u2026"));
        return;
    }
    if (value.hasError()) {
        m_exam->setPlaceholderText(QStringLiteral("Error loading exams: ") + examErrorOf(value));
        return;
    }
    const QString keep = m_exam->currentData().toString();
    m_exams = value.valueOrPrevious().value_or(std::vector<Examination> {});
    // Clearing and refilling would otherwise run examChanged(), which may ask about unsaved marks
    // and empty the grid although the user chose nothing. The block lasts to the end of the
    // function and so covers the restored selection too.
    const QSignalBlocker block(m_exam);
    m_exam->clear();
    m_exam->setPlaceholderText(QStringLiteral("Select Exam"));
    for (const Examination &e : m_exams) {
        m_exam->addItem(e.name, e.id);
    }
    m_exam->setCurrentIndex(m_exam->findData(keep));
}

// Finds the chosen entry by id and returns a copy, so a caller may keep it across a wait while
// m_exams is replaced by a newer list. No choice, or an id no longer in the list, gives nullopt.
std::optional<Examination> MarksEntryScreen::selectedExamination() const
{
    if (!m_exam) {
        return std::nullopt;
    }
    const QString id = m_exam->currentData().toString();
    for (const Examination &e : m_exams) {
        if (e.id == id && !id.isEmpty()) {
            return e;
        }
    }
    return std::nullopt;
}

// An id that is not in the list gives index -1, which leaves nothing selected. Otherwise the
// change of index runs examChanged() just as a choice by the user does.
void MarksEntryScreen::selectExamination(const QString &id)
{
    m_exam->setCurrentIndex(m_exam->findData(id));
}

// Runs in two stages: first the old grid is given up, with the user's consent if marks are
// unsaved, then the subject, class and section are filled from the new examination. When the user
// keeps the old grid it returns before the second stage, so those fields still fit the grid.
void MarksEntryScreen::examChanged()
{
    const auto exam = selectedExamination();
    // With no grid loaded, or the loaded examination chosen again, there is nothing to lose and no
    // question is asked.
    if (!m_loadedExamId.isEmpty() && (!exam || exam->id != m_loadedExamId)) {
        if (!m_guard->confirmDiscard()) {
            // Kept: back to the examination whose marks are in the grid.
            const QSignalBlocker block(m_exam);
            m_exam->setCurrentIndex(m_exam->findData(m_loadedExamId));
            return;
        }
        // The grid belongs to the examination it was loaded for: cleared, not left editable under another.
        m_guard->markClean();
        // These are reset before setEntries(), whose problemsChanged runs refreshSaveState() at
        // once. A lock left over from the old grid would otherwise still show its message.
        m_loadedExamId.clear();
        m_loadedSubject.clear();
        m_locked = false;
        m_model->setEntries({}, {}, exam ? exam->maxMarks : 100, false);
        m_table->setReady();
        refreshSaveState();
    }
    // Emptying and filling the subjects is no choice by the user, so subjectChanged() is kept out
    // of it.
    const QSignalBlocker blockSubject(m_subject);
    m_subject->clear();
    if (!exam) {
        return;
    }
    // The selected examination's subjects, its class and section as the roster to load.
    m_subject->addItems(exam->subjects);
    m_subject->setCurrentIndex(exam->subjects.isEmpty() ? -1 : 0);
    // Only a starting point: load() reads the class and section from the picker, so another
    // section can be chosen before pressing Load.
    m_picker->select(exam->classId, exam->sectionId);
}

// With no grid loaded, or when the choice returns to the loaded subject, only the Save state is
// refreshed. Any other subject gives up the grid, after asking, and reads that subject's marks.
void MarksEntryScreen::subjectChanged()
{
    if (m_loadedExamId.isEmpty() || m_subject->currentText() == m_loadedSubject) {
        refreshSaveState();
        return;
    }
    if (!m_guard->confirmDiscard()) {
        // Kept: back to the subject whose marks are in the grid.
        const QSignalBlocker block(m_subject);
        m_subject->setCurrentIndex(m_subject->findText(m_loadedSubject));
        refreshSaveState();
        return;
    }
    // Marked clean before loadStudents(), which calls confirmDiscard() itself: the user has
    // already answered.
    m_guard->markClean();
    // The grid follows the subject: its saved marks are read for the same section.
    refreshSaveState();
    // A load still running is not interrupted. When it ends, load() compares the subject again and
    // starts the next one.
    if (!m_loading) {
        loadStudents();
    }
}

// Passing false only frees the buttons; it does not bring the table back. Callers call setReady()
// on the table themselves, on success and on failure.
void MarksEntryScreen::setLoading(bool loading)
{
    m_loading = loading;
    m_load->setEnabled(!loading);
    if (loading) {
        m_table->setLoading();
    }
    refreshSaveState();
}

// The one place that decides the message and whether Save is on. It must be called after any
// change to m_loading, m_locked, the loaded subject or the chosen subject; changes of typed marks
// reach it through problemsChanged.
void MarksEntryScreen::refreshSaveState()
{
    if (!m_save) {
        return;
    }
    const QList<int> invalid = m_model->invalidRows();
    // The lock message comes before input problems, since nothing can be corrected in a locked
    // grid.
    if (m_locked) {
        m_lock->setText(marksLockedMessage(m_loadedSubject));
    } else if (!invalid.isEmpty()) {
        // Shows the topmost problem and the number of bad rows. With a maximum of 50 and two bad
        // rows it reads "Marks must be between 0 and 50 (2 to correct)".
        m_lock->setText(m_model->problemAt(invalid.first()) + QStringLiteral(" (%1 to correct)").arg(invalid.size()));
    } else {
        m_lock->clear();
    }
    // The last condition keeps Save off while the subject box names another subject than the one
    // in the grid, for example after the load of the newly chosen subject has failed.
    m_save->setEnabled(!m_loading && !m_locked && m_model->rowCount() > 0 && invalid.isEmpty() &&
                       m_subject->currentText() == m_loadedSubject);
}

// Checks everything load() relies on. load() reads the selected examination without testing it, so
// it must be started only from here.
void MarksEntryScreen::loadStudents()
{
    if (!m_exam || m_loading) {
        return;
    }
    if (!selectedExamination() || m_picker->classId().isEmpty() || m_picker->sectionId().isEmpty() ||
        m_subject->currentText().isEmpty()) {
        Toast::show(this, QStringLiteral("Please fill all fields"), ToastKind::error, 4000);
        return;
    }
    // Loading replaces the grid: typed marks not saved yet are dropped only when the user agrees, as on a
    // change of subject (for another class or section, or the same one loaded again).
    if (!m_guard->confirmDiscard()) {
        return;
    }
    fireAndForget(load(), QStringLiteral("MarksLoad"));
}

// Reads the roster, then the saved marks and the lock, and changes the grid only when all of it
// has arrived. On failure the old grid and the members that describe it stay together unchanged.
QCoro::Task<> MarksEntryScreen::load()
{
    QPointer<MarksEntryScreen> self(this);
    // The criteria are copied before the first wait, because the user can change the boxes while
    // the data is read. The marks are then filed under what was asked for, not under what is
    // chosen later.
    const Examination exam = *selectedExamination();
    const QString subject = m_subject->currentText();
    const QString classId = m_picker->classId();
    const QString sectionId = m_picker->sectionId();
    const QString school = examSchool(m_container);
    setLoading(true);
    QString failure;
    std::vector<students::Student> roster;
    std::vector<StudentMark> saved;
    bool locked = false;
    try {
        // The whole section, page by page.
        auto repository = m_container.read(students::studentRepositoryProvider);
        constexpr int kPage = 500;
        // A page shorter than 500 is the last one. A section of 1200 is read as 500, 500 and 200;
        // one of exactly 1000 needs a third, empty page to show that it has ended.
        for (int offset = 0;; offset += kPage) {
            students::StudentQueryParams params;
            params.schoolId = school;
            params.classId = classId;
            params.sectionId = sectionId;
            params.archived = false;
            params.offset = offset;
            params.limit = kPage;
            params.sortAscending = true;
            const auto page = co_await repository->getStudents(params);
            // The coroutine goes on even if the screen was closed during the wait. Its members,
            // m_container included, may be used again only after this check, which each wait
            // needs.
            if (!self) {
                co_return;
            }
            if (!page) {
                failure = page.error().message();
                break;
            }
            roster.insert(roster.end(), page->begin(), page->end());
            if (int(page->size()) < kPage) {
                break;
            }
        }
        if (failure.isEmpty()) {
            // Named: a braced temporary inside a co_await expression is destroyed twice by this compiler.
            const ExamMarksArgs args {exam.id, subject};
            // The subscription is held to the end of this block, so the provider has a listener
            // across the waits. Invalidating it next makes the marks be read anew instead of taken
            // from an earlier load.
            auto keep = m_container.listen(examMarksProvider(args), [](const auto &, const auto &) {});
            m_container.invalidate(examMarksProvider(args));
            saved = co_await m_container.read(examMarksProvider(args).future());
            if (!self) {
                co_return;
            }
            const auto lock = co_await m_container.read(examinationResultServiceProvider)->isMarksLocked(exam.id, school, subject);
            if (!self) {
                co_return;
            }
            locked = lock && *lock;
        }
    } catch (const std::exception &error) {
        failure = examErrorOf(error);
    }
    // Needed although each wait is followed by its own check: an exception thrown by a wait skips
    // that check and arrives here with the screen possibly gone.
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        Toast::show(this, failure, ToastKind::error, 4000);
        m_table->setReady();
        setLoading(false);
        co_return;
    }
    std::vector<StudentMark> marks;
    marks.reserve(roster.size());
    // Builds one mark per student in roster order, which gives setEntries() its parallel vectors.
    // With students A, B and C and a saved mark for B only, A and C get new marks and B keeps the
    // saved one. Saved marks of students outside this roster are left out.
    for (const students::Student &s : roster) {
        const auto it = std::find_if(saved.begin(), saved.end(), [&](const StudentMark &m) { return m.studentId == s.id; });
        if (it != saved.end()) {
            marks.push_back(*it);
        } else {
            StudentMark m;
            m.schoolId = school;
            m.examId = exam.id;
            m.studentId = s.id;
            m.subject = subject;
            marks.push_back(m);
        }
    }
    // Set before setEntries(), which runs refreshSaveState() through problemsChanged.
    m_locked = locked;
    m_loadedExamId = exam.id;
    m_loadedSubject = subject;
    // The copy is taken before marks is moved into the model. save() passes it on as the state the
    // grid opened with.
    m_opened = marks;
    m_model->setEntries(std::move(roster), std::move(marks), exam.maxMarks, locked);
    m_guard->markClean();
    m_table->setReady();
    setLoading(false);
    emit loaded();
    // Another subject chosen while this one was read: its grid follows.
    if (m_subject->currentText() != m_loadedSubject && !m_subject->currentText().isEmpty() && selectedExamination()) {
        loadStudents();
    }
}

void MarksEntryScreen::saveMarks()
{
    // The enabled state of the button stands for all the conditions in refreshSaveState(), so they
    // are not repeated here.
    if (!m_save || !m_save->isEnabled() || m_loading || m_loadedExamId.isEmpty()) {
        return;
    }
    fireAndForget(save(), QStringLiteral("MarksSave"));
}

// Sends a snapshot of the grid together with the marks it opened with. On failure the typed marks
// stay in the grid and still count as unsaved.
QCoro::Task<> MarksEntryScreen::save()
{
    QPointer<MarksEntryScreen> self(this);
    const std::vector<StudentMark> marks = m_model->marks();
    // Taken from the loaded grid and not from the boxes, so the marks go to the examination and
    // subject they were read for.
    const ExamMarksArgs args {m_loadedExamId, m_loadedSubject};
    setLoading(true);
    // setLoading(true) put the table into its loading state. It is made ready again at once, so
    // the rows stay in view and can still be edited while saving.
    m_table->setReady();
    QString failure;
    try {
        auto keep = m_container.listen(examMarksProvider(args), [](const auto &, const auto &) {});
        co_await m_container.read(examMarksProvider(args).notifier()).saveMarksFrom(m_opened, marks);
    } catch (const std::exception &error) {
        failure = examErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    setLoading(false);
    m_table->setReady();
    if (!failure.isEmpty()) {
        // The lock is recognised by the start of the error text. Whoever rewords that message must
        // change this test as well, or the grid stays editable after such a refusal.
        if (failure.startsWith(QStringLiteral("Marks are locked for "))) {
            m_locked = true;
            m_model->setLocked(true);
            // setLocked() does not emit problemsChanged, so the message and button are refreshed
            // here.
            refreshSaveState();
        }
        Toast::show(this, failure, ToastKind::error, 4000);
        emit savedMarks(false);
        co_return;
    }
    // Saved as typed: clean unless more was typed while saving. The grid holds the marks under the ids they are
    // stored with, so the next save replaces them.
    const bool unchanged = m_model->marks() == marks;
    m_model->holdStoredIds();
    // The next save is weighed against what this one stored.
    m_opened = marks;
    for (StudentMark &mark : m_opened) {
        mark.id = mark.markRecordId();
    }
    if (unchanged) {
        m_guard->markClean();
    }
    Toast::show(this, QStringLiteral("Marks saved successfully"), ToastKind::success);
    emit savedMarks(true);
}

// ---------------------------------------------------------------------------------------------------------

ExaminationResultHubScreen::ExaminationResultHubScreen(providers::ProviderContainer &container, ExamNavigate push,
                                                       QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("examinationResultHubScreen"));
    ScreenFrame *frame = examFrame(this, QStringLiteral("Result Processing Engine"));
    if (!examHas(m_container, auth::AppPermission::examManage)) {
        m_denied = examDenied(frame, QStringLiteral("Permission denied"));
        return;
    }
    QVBoxLayout *body = examScrollBody(frame, 16);
    m_banner = new QFrame;
    m_banner->setObjectName(QStringLiteral("resultHubBanner"));
    m_banner->setProperty("kitRole", QStringLiteral("surface"));
    auto *bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(12, 8, 8, 8);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("resultHubMessage"));
    m_message->setWordWrap(true);
    bannerLayout->addWidget(m_message, 1);
    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setProperty("variant", QStringLiteral("text"));
    connect(ok, &QPushButton::clicked, this, [this] { setMessage({}); });
    bannerLayout->addWidget(ok);
    m_banner->hide();
    body->addWidget(m_banner);
    auto *examCaption = new QLabel(QStringLiteral("Examination"));
    examCaption->setProperty("kitText", QStringLiteral("muted"));
    body->addWidget(examCaption);
    m_exam = new QComboBox;
    m_exam->setObjectName(QStringLiteral("resultHubExam"));
    m_exam->setPlaceholderText(QStringLiteral("Examination"));
    body->addWidget(m_exam);
    auto *row = new presentation::ResponsiveFormRow;
    // The class and section by name from the school's structure, and the examination's own subjects.
    m_picker = new structure::StructurePicker(m_container, {}, this);
    m_picker->classField()->setObjectName(QStringLiteral("resultHubClass"));
    m_picker->sectionField()->setObjectName(QStringLiteral("resultHubSection"));
    m_subject = new forms::AppDropdownField(QStringLiteral("Subject (for lock)"), {}, QVariant());
    m_subject->setObjectName(QStringLiteral("resultHubSubject"));
    m_subject->comboBox()->setAccessibleName(QStringLiteral("Subject (for lock)"));
    row->addWidget(m_picker->classField());
    row->addWidget(m_picker->sectionField());
    row->addWidget(m_subject);
    body->addWidget(row);
    // With no examination selected, the class, section and subject are left as they were.
    connect(m_exam, &QComboBox::currentIndexChanged, this, [this] {
        if (const auto e = selected()) {
            m_picker->select(e->classId, e->sectionId);
            QComboBox *subjects = m_subject->comboBox();
            subjects->clear();
            subjects->addItems(e->subjects);
            subjects->setCurrentIndex(e->subjects.isEmpty() ? -1 : 0);
        }
    });
    auto *buttons = new QWidget;
    auto *flow = new presentation::FlowLayout(buttons, 8, 8);
    // The order matters: the connections below pick the buttons by position in m_buttons, 0 to 3.
    // A new entry placed in between would shift the actions. The doubled ampersand shows as a
    // single one, since a lone one marks a shortcut key in button text.
    const struct
    {
        const char *label;
        const char *object;
        bool filled;
    } specs[] = {{"Process results && ranks", "resultHubProcess", true},
                 {"Lock marks", "resultHubLock", false},
                 {"Unlock marks", "resultHubUnlock", false},
                 {"Load analytics", "resultHubAnalytics", false}};
    for (const auto &spec : specs) {
        auto *button = new QPushButton(QString::fromUtf8(spec.label));
        button->setObjectName(QString::fromLatin1(spec.object));
        if (spec.filled) {
            button->setProperty("variant", QStringLiteral("filled"));
        }
        flow->addWidget(button);
        m_buttons << button;
    }
    connect(m_buttons[0], &QPushButton::clicked, this, [this] { process(); });
    connect(m_buttons[1], &QPushButton::clicked, this, [this] { setLock(true); });
    connect(m_buttons[2], &QPushButton::clicked, this, [this] { setLock(false); });
    connect(m_buttons[3], &QPushButton::clicked, this, [this] { loadAnalytics(); });
    // The processed cards of the chosen examination, to open, print or save one.
    m_reportCards = new QPushButton(QStringLiteral("Report cards"));
    m_reportCards->setObjectName(QStringLiteral("resultHubReportCards"));
    m_reportCards->setEnabled(false);
    m_reportCards->setVisible(bool(push));
    connect(m_reportCards, &QPushButton::clicked, this, [this, push] {
        if (const auto e = selected(); e && push) {
            push(kExamBase + QStringLiteral("/report-cards/") + e->id);
        }
    });
    flow->addWidget(m_reportCards);
    connect(m_exam, &QComboBox::currentIndexChanged, this, [this] { m_reportCards->setEnabled(selected().has_value()); });
    body->addWidget(buttons);
    m_analytics = new QWidget;
    m_analytics->setObjectName(QStringLiteral("resultHubAnalytics"));
    m_analyticsLayout = new QVBoxLayout(m_analytics);
    m_analyticsLayout->setContentsMargins(0, 0, 0, 0);
    m_analytics->hide();
    body->addWidget(m_analytics);
    body->addStretch(1);
    QPointer<ExaminationResultHubScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        examinationListProvider(ExaminationListArgs {}),
        [self](const auto &, const providers::AsyncValue<std::vector<Examination>> &next) {
            if (!self) {
                return;
            }
            if (next.isLoading() && !next.hasValue()) {
                self->m_exam->setPlaceholderText(QStringLiteral("Loading\u2026"));
                return;
            }
            if (next.hasError()) {
                self->m_exam->setPlaceholderText(examErrorOf(next));
                return;
            }
            const QString keep = self->m_exam->currentData().toString();
            self->m_exams = next.valueOrPrevious().value_or(std::vector<Examination> {});
            // The list is also read again after runProcess(). With signals blocked, that refresh
            // does not put the picker and subject back to the examination's defaults over the
            // user's own choice.
            const QSignalBlocker block(self->m_exam);
            self->m_exam->clear();
            self->m_exam->setPlaceholderText(QStringLiteral("Examination"));
            for (const Examination &e : self->m_exams) {
                self->m_exam->addItem(e.name + QStringLiteral(" (") + examTypeLabel(e.type) + QLatin1Char(')'), e.id);
            }
            self->m_exam->setCurrentIndex(self->m_exam->findData(keep));
            // The blocked signal would have updated this button, so it is done by hand: the kept
            // examination may be missing from the new list.
            self->m_reportCards->setEnabled(self->selected().has_value());
        },
        providers::ListenOptions {true}));
}

ExaminationResultHubScreen::~ExaminationResultHubScreen() = default;

QString ExaminationResultHubScreen::schoolId() const
{
    return examSchool(m_container);
}

std::optional<Examination> ExaminationResultHubScreen::selected() const
{
    const QString id = m_exam ? m_exam->currentData().toString() : QString();
    for (const Examination &e : m_exams) {
        if (!id.isEmpty() && e.id == id) {
            return e;
        }
    }
    return std::nullopt;
}

QString ExaminationResultHubScreen::message() const
{
    // isHidden() asks whether the banner itself was hidden, not whether it is on screen, so the
    // message can be read even when the window is not shown.
    return m_banner && !m_banner->isHidden() ? m_message->text() : QString();
}

QString ExaminationResultHubScreen::deniedText() const
{
    return m_denied ? m_denied->text() : QString();
}

// An empty text hides the banner, which is how the OK button dismisses it.
void ExaminationResultHubScreen::setMessage(const QString &message)
{
    m_message->setText(message);
    m_banner->setVisible(!message.isEmpty());
}

// Blocks all four actions while one runs. Each entry method also tests m_busy, so two actions
// cannot overlap.
void ExaminationResultHubScreen::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton *button : std::as_const(m_buttons)) {
        button->setEnabled(!busy);
    }
}

// Checks the examination, then the class, then the section, and names the first one missing.
void ExaminationResultHubScreen::process()
{
    if (!m_exam || m_busy) {
        return;
    }
    const auto exam = selected();
    if (!exam) {
        setMessage(QStringLiteral("Select an examination"));
        return;
    }
    const QString classId = m_picker->classId();
    const QString sectionId = m_picker->sectionId();
    if (classId.isEmpty() || sectionId.isEmpty()) {
        setMessage(classId.isEmpty() ? QStringLiteral("Select a class") : QStringLiteral("Select a section"));
        return;
    }
    fireAndForget(runProcess(exam->id, classId, sectionId), QStringLiteral("ResultProcess"));
}

// The ids are taken by value: they live in the coroutine and stay valid after process() has
// returned and its local copy of the examination is gone. runLock() and runAnalytics() depend on
// the same.
QCoro::Task<> ExaminationResultHubScreen::runProcess(QString examId, QString classId, QString sectionId)
{
    QPointer<ExaminationResultHubScreen> self(this);
    setBusy(true);
    setMessage({});
    const auto result =
        co_await m_container.read(examinationResultServiceProvider)->processAndWriteResults(schoolId(), examId, classId, sectionId);
    if (!self) {
        co_return;
    }
    setBusy(false);
    if (result) {
        // The examination's status follows its cards: the lists read it again.
        m_container.invalidate(examinationListProvider(ExaminationListArgs {}));
    }
    setMessage(result ? (*result == 1 ? QStringLiteral("Generated 1 report card with ranks")
                                     : QStringLiteral("Generated %1 report cards with ranks").arg(*result))
                      : result.error().message());
    // Emitted after a failure too; it tells that the run has ended, and the banner tells how.
    emit finished();
}

// Serves both the lock and the unlock button. The lock applies to one subject of the examination
// and ignores the class and section chosen above.
void ExaminationResultHubScreen::setLock(bool locked)
{
    if (!m_exam || m_busy) {
        return;
    }
    const auto exam = selected();
    if (!exam) {
        return;
    }
    const QString subject = m_subject->comboBox()->currentText();
    if (subject.isEmpty()) {
        setMessage(QStringLiteral("Select a subject"));
        return;
    }
    fireAndForget(runLock(exam->id, locked, subject), QStringLiteral("ResultLock"));
}

QCoro::Task<> ExaminationResultHubScreen::runLock(QString examId, bool locked, QString subject)
{
    QPointer<ExaminationResultHubScreen> self(this);
    setBusy(true);
    const auto result = co_await m_container.read(examinationResultServiceProvider)->setMarksLock(examId, locked, schoolId(), subject);
    if (!self) {
        co_return;
    }
    setBusy(false);
    setMessage(result ? (locked ? QStringLiteral("Marks locked for subject") : QStringLiteral("Marks unlocked for subject"))
                      : result.error().message());
    emit finished();
}

void ExaminationResultHubScreen::loadAnalytics()
{
    if (!m_exam || m_busy) {
        return;
    }
    const auto exam = selected();
    if (!exam) {
        return;
    }
    fireAndForget(runAnalytics(exam->id), QStringLiteral("ResultAnalytics"));
}

QCoro::Task<> ExaminationResultHubScreen::runAnalytics(QString examId)
{
    QPointer<ExaminationResultHubScreen> self(this);
    setBusy(true);
    const auto result = co_await m_container.read(examinationResultServiceProvider)->analyticsFromCards(examId, schoolId());
    if (!self) {
        co_return;
    }
    setBusy(false);
    if (!result) {
        setMessage(result.error().message());
    } else {
        // Only a successful run replaces the tiles. After an error the earlier figures stay on
        // screen below the message.
        showAnalytics(result->map);
        setMessage(QStringLiteral("Analytics refreshed"));
    }
    emit finished();
}

// Rebuilds the whole area on each call, so repeated loads do not pile up. The figures are read by
// key from the given map.
void ExaminationResultHubScreen::showAnalytics(const Json &analytics)
{
    // A layout does not own the widgets in it, so the widget and its layout item are deleted
    // separately.
    while (QLayoutItem *item = m_analyticsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_analyticsLayout->addWidget(examBold(QStringLiteral("Analytics")));
    // Tiles whose values wrap: the subject lists and unrounded figures are longer than a figure card holds.
    auto *grid = new QWidget;
    auto *gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(theme::tokens::kSpaceM);
    const struct
    {
        QString title;
        QString value;
        presentation::IconGlyph icon;
        theme::Accent accent;
    } tiles[] = {
        {QStringLiteral("Pass / Fail %"),
         QStringLiteral("Pass ") + examFigureText(examField(analytics, "passPercentage")) + QStringLiteral("% \u00b7 Fail ") +
             examFigureText(examField(analytics, "failPercentage")) + QLatin1Char('%'),
         presentation::icons::kTaskAlt, theme::Accent::green},
        {QStringLiteral("High / Low / Avg"),
         examFigureText(examField(analytics, "highestMarks")) + QStringLiteral(" / ") +
             examFigureText(examField(analytics, "lowestMarks")) + QStringLiteral(" / ") +
             examFigureText(examField(analytics, "averageMarks")),
         presentation::icons::kBarChart, theme::Accent::blue},
        {QStringLiteral("Strong subjects"), examNames(examField(analytics, "strongSubjects")),
         presentation::icons::kTrendingUp, theme::Accent::emerald},
        {QStringLiteral("Weak subjects"), examNames(examField(analytics, "weakSubjects")),
         presentation::icons::kTrendingDown, theme::Accent::orange},
    };
    int index = 0;
    for (const auto &tile : tiles) {
        auto *card = new presentation::VeltraCard;
        card->setPadding(16);
        card->setObjectName(QStringLiteral("analytics:") + tile.title);
        auto *row = new QHBoxLayout(card->body());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(presentation::KitIcons::label(tile.icon, 28, tile.accent), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        auto *caption = new QLabel(tile.title);
        caption->setProperty("kitText", QStringLiteral("muted"));
        auto *value = new QLabel(tile.value);
        value->setObjectName(QStringLiteral("analyticsValue"));
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
        texts->addWidget(caption);
        texts->addWidget(value);
        row->addLayout(texts, 1);
        // Fills two columns row by row: tiles 0 and 1 go to the first row, 2 and 3 to the second.
        gridLayout->addWidget(card, index / 2, index % 2);
        ++index;
    }
    m_analyticsLayout->addWidget(grid);
    m_analytics->show();
}

// Gives the tiles as text, one line per card, its labels joined by ": ". Labels without text are
// skipped so they leave no stray separator. Before the first successful load the area is hidden
// and the result is empty.
QString ExaminationResultHubScreen::analyticsText() const
{
    if (!m_analytics || m_analytics->isHidden()) {
        return {};
    }
    QStringList texts;
    for (const auto *card : m_analytics->findChildren<presentation::VeltraCard *>()) {
        const auto labels = card->findChildren<QLabel *>();
        QStringList parts;
        for (const QLabel *label : labels) {
            if (!label->text().isEmpty()) {
                parts << label->text();
            }
        }
        texts << parts.join(QStringLiteral(": "));
    }
    return texts.join(QLatin1Char('\n'));
}

} // namespace veltra::examinations
