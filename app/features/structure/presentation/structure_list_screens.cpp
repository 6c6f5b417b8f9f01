/*
 * Shows lists of school records in a two-column table and lets the user search, open, add, delete
 * and reload them. The shared base class builds the screen and handles the row actions, while a
 * subclass supplies the texts, the provider to listen to and the repository call behind a delete.
 * Search text is written into a query provider, a listener turns the records into rows, and
 * showRows puts these into the table. Deleting and refreshing leave the shown rows alone and
 * invalidate the list provider instead. Each subclass constructor calls buildUi before it
 * subscribes, because showing rows needs the table that buildUi creates.
 */
#include "features/structure/presentation/structure_list_screens.h"

#include "features/structure/presentation/structure_screen_binding.h"

#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/session/app_user.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::structure {

using presentation::DataList;
using presentation::KitTableModel;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;
namespace icons = presentation::icons;

namespace {

// With nobody signed in the answer is false, so a missing user counts as one without platform
// rights.
bool structureListIsOperator(providers::ProviderContainer &container)
{
    const auto user = container.read(structureSignedInUserProvider);
    return user && user->hasPermission(auth::AppPermission::platformManage);
}

} // namespace

// The code goes in unchanged: an empty code on a compulsory subject gives "Code:  | Optional: No".
QString subjectListSubtitle(const Subject &subject)
{
    return QStringLiteral("Code: ") + subject.code + QStringLiteral(" | Optional: ")
        + (subject.optional ? QStringLiteral("Yes") : QStringLiteral("No"));
}

// ---- the shared list ----

StructureListScreen::StructureListScreen(providers::ProviderContainer &container, StructureNavigate go,
                                         StructureListLayout layout, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
    , m_layout(std::move(layout))
{
}

// Members are destroyed before the QWidget base deletes its children, so the subscriptions go
// while the table still exists.
StructureListScreen::~StructureListScreen() = default;

// Must run from the subclass constructor: inside the base constructor the calls to canAdd and
// canDelete would reach the base versions, which return true, and the school list would offer both
// actions to everyone. The buttons are decided here once; addRecord and deleteRow ask again when
// they run.
void StructureListScreen::buildUi()
{
    m_frame = ScreenFrame::fill(this, m_layout.title);

    // A list whose form has a "new" route offers to add a record there.
    if (m_layout.editRouteTakesId && !m_layout.editRoutePrefix.isEmpty() && canAdd()) {
        m_frame->addAction(QStringLiteral("Add"), [this] { addRecord(); }, ScreenFrame::ActionKind::primary, icons::kAdd,
                           QKeySequence(QStringLiteral("Ctrl+N")))
            ->setObjectName(QStringLiteral("structureListAdd"));
    }
    // Stays null when the layout has no edit prefix, so the selection handler below has to test it
    // before use.
    QPushButton *edit = nullptr;
    if (!m_layout.editRoutePrefix.isEmpty()) {
        edit = m_frame->addAction(QStringLiteral("Edit"), [this] { editRow(currentRow()); }, ScreenFrame::ActionKind::secondary,
                                  icons::kEditNote);
        edit->setObjectName(QStringLiteral("structureListEdit"));
    }
    // Without the right to delete, m_delete stays null and deleteButton() returns null.
    if (canDelete()) {
        m_delete = m_frame->addAction(QStringLiteral("Delete"), [this] { deleteRow(currentRow()); },
                                      ScreenFrame::ActionKind::secondary, icons::kCancel);
        m_delete->setObjectName(QStringLiteral("structureListDelete"));
    }
    m_frame->setRefreshAction([this] { refresh(); })->setObjectName(QStringLiteral("structureListRefresh"));

    if (!m_layout.searchHint.isEmpty()) {
        QLineEdit *search = m_frame->enableSearch(m_layout.searchHint);
        search->setObjectName(QStringLiteral("structureListSearch"));
        // Every change goes into the query at once; the repository applies it.
        connect(search, &QLineEdit::textChanged, this, [this](const QString &text) { applySearch(text); });
    }

    // The table gets only title and subtitle. The ids stay in m_rows, so row n of the model and
    // m_rows[n] must remain the same record.
    m_model = new KitTableModel({{QStringLiteral("Name")}, {QStringLiteral("Details")}}, this);
    m_list = new DataList;
    m_list->setObjectName(QStringLiteral("structureList"));
    m_list->setModel(m_model);
    m_list->setEmptyState(m_layout.icon, m_layout.emptyText, QString());
    m_list->view()->horizontalHeader()->setStretchLastSection(true);
    m_list->setColumnWidth(0, 280);
    connect(m_list, &DataList::rowActivated, this, [this](int row) { editRow(row); });
    // Edit and Delete act on the chosen row: with none chosen they wait.
    const auto followSelection = [this, edit] {
        const bool chosen = currentRow() >= 0;
        if (edit) {
            edit->setEnabled(chosen);
        }
        if (m_delete) {
            m_delete->setEnabled(chosen);
        }
    };
    connect(m_list, &DataList::selectionChanged, this, followSelection);
    // Run once by hand, since no selection signal has come yet; otherwise Edit and Delete could be
    // clicked before a row is chosen.
    followSelection();
    connect(m_list, &DataList::retryRequested, this, [this] { refresh(); });
    if (canDelete()) {
        // The shortcut works only while the table itself has the focus, so the Delete key still
        // erases text in the search field. It is not switched off with the button: with no row
        // chosen, currentRow gives -1 and deleteRow returns.
        auto *shortcut = new QShortcut(QKeySequence::Delete, m_list->view());
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { deleteRow(currentRow()); });
    }
    m_frame->setBody(m_list);
}

// Null until buildUi has made the frame.
QLineEdit *StructureListScreen::searchField() const
{
    return m_frame ? m_frame->searchField() : nullptr;
}

QStringList StructureListScreen::titles() const
{
    QStringList out;
    for (const auto &row : m_rows) {
        out << row.title;
    }
    return out;
}

QString StructureListScreen::errorText() const
{
    // m_error keeps the text of the last failure even after rows arrive, so the state of the list
    // decides whether it still counts.
    return m_list && m_list->state() == DataList::State::error ? m_error : QString();
}

// Gives an index into m_rows, or -1 when nothing is selected. If several rows are selected, the
// first one counts.
int StructureListScreen::currentRow() const
{
    const QList<int> selected = m_list->selectedSourceRows();
    return selected.isEmpty() ? -1 : selected.front();
}

void StructureListScreen::editRow(int row)
{
    // Also catches the -1 from currentRow. With three rows, 0 to 2 pass and 3 is ignored.
    if (row < 0 || row >= int(m_rows.size())) {
        return;
    }
    if (m_go && !m_layout.editRoutePrefix.isEmpty()) {
        // With the prefix "/dashboard/structure/classes/" and the id "c7" this opens
        // "/dashboard/structure/classes/c7".
        m_go(m_layout.editRouteTakesId ? m_layout.editRoutePrefix + m_rows[std::size_t(row)].id : m_layout.editRoutePrefix);
    }
}

// Finds the button by the object name set in buildUi, so the two names must match. Null when no
// "Add" was built.
QPushButton *StructureListScreen::addButton() const
{
    return findChild<QPushButton *>(QStringLiteral("structureListAdd"));
}

void StructureListScreen::addRecord()
{
    // The right is asked for again because this method is public and can be called without the
    // button.
    if (m_go && !m_layout.editRoutePrefix.isEmpty() && canAdd()) {
        // "new" takes the place of the record id, as in "/dashboard/schools/new".
        m_go(m_layout.editRoutePrefix + QStringLiteral("new"));
    }
}

void StructureListScreen::deleteRow(int row)
{
    if (!canDelete() || row < 0 || row >= int(m_rows.size())) {
        return;
    }
    // The id is copied before the dialog opens: if showRows replaces the rows while the question
    // is waiting, the index could mean another record or none.
    const QString id = m_rows[std::size_t(row)].id;
    if (!DeleteDialog::ask(this, m_layout.dialogTitle)) {
        return;
    }
    // The removal may finish after the screen has been closed. The QPointer is null by then, and
    // the callback returns without touching the screen.
    QPointer<StructureListScreen> self(this);
    fireAndForget(removeRecord(id), QStringLiteral("StructureList"), this, [self](const Result<Unit> &outcome) {
        if (!self) {
            return;
        }
        // Done after a failure as well as a success, so the list is read anew in both cases; the
        // error message then comes on top.
        self->invalidateList();
        if (!outcome) {
            Toast::show(self, outcome.error().message(), ToastKind::error);
        }
    });
}

void StructureListScreen::refresh()
{
    // Loads nothing directly: the new rows come in through the subscription the subclass made.
    invalidateList();
}

// m_rows is left as it is, so rows() and titles() still give the last rows during a load.
void StructureListScreen::showLoading()
{
    m_list->setLoading();
}

void StructureListScreen::showError(const QString &error)
{
    // Kept with its prefix for errorText: "timeout" is shown and returned as "Error: timeout".
    m_error = QStringLiteral("Error: ") + error;
    m_list->setError(m_error);
}

void StructureListScreen::showRows(std::vector<StructureListRow> rows)
{
    // The loop below has to read m_rows, since `rows` has been moved from. Building the table from
    // m_rows also keeps both in the same order.
    m_rows = std::move(rows);
    QList<QVariantList> table;
    for (const auto &row : m_rows) {
        // The order of the values follows the columns "Name" and "Details" set in buildUi.
        table.push_back({row.title, row.subtitle});
    }
    m_model->setRows(std::move(table));
    m_list->setReady();
}

// ---- schools ----

SchoolListScreen::SchoolListScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent)
    : StructureListScreen(container, std::move(go),
                          {QStringLiteral("Schools"), QStringLiteral("Search schools..."),
                           QStringLiteral("No schools found."), QStringLiteral("Delete School"),
                           QStringLiteral("/dashboard/schools/"), icons::kDomain},
                          parent)
{
    setObjectName(QStringLiteral("schoolListScreen"));
    buildUi();
    // Without platform rights the list is the user's own school alone (read by its id: the other schools'
    // documents are not the user's to read).
    const bool everySchool = structureListIsOperator(m_container);
    // Both the right and the school id are read once and captured by value, so the filter below
    // keeps them for as long as the screen lives.
    const QString ownSchool = m_container.read(structureSchoolIdProvider).value_or(QString());
    m_subscriptions.push_back(listenListRows(
        m_container, visibleSchoolListProvider, this, [everySchool, ownSchool](const std::vector<School> &schools) {
            std::vector<StructureListRow> rows;
            for (const auto &school : schools) {
                // For a user of school "s1", the schools "s1" and "s2" give one row, "s1". A user
                // without a school sees no rows: the test for empty keeps an empty id from
                // matching a record.
                if (everySchool || (!ownSchool.isEmpty() && school.id == ownSchool)) {
                    rows.push_back({school.id, school.schoolName, school.schoolCode});
                }
            }
            return rows;
        }));
}

void SchoolListScreen::applySearch(const QString &text)
{
    // The whole query is read, changed in one field and set back, so its other fields keep their
    // values.
    auto query = m_container.read(schoolQueryParamsProvider);
    query.searchQuery = text;
    m_container.read(schoolQueryParamsProvider.notifier()).setQuery(query);
}

void SchoolListScreen::invalidateList()
{
    // The screen listens to the second provider. The first is invalidated with it, so that a
    // deleted school does not linger there.
    m_container.invalidate(schoolListProvider);
    m_container.invalidate(visibleSchoolListProvider);
}

QCoro::Task<Result<Unit>> SchoolListScreen::removeRecord(QString id)
{
    // The task is returned without being awaited; deleteRow starts it and reads its Result.
    return m_container.read(schoolRepositoryProvider)->deleteSchool(std::move(id));
}

// Decides in buildUi whether the button and the Delete key exist, and is asked again by deleteRow.
bool SchoolListScreen::canDelete() const
{
    return structureListIsOperator(m_container);
}

bool SchoolListScreen::canAdd() const
{
    // A new school is provisioned by the platform's operator, never from inside a school.
    return structureListIsOperator(m_container);
}

// ---- academic years ----

AcademicYearListScreen::AcademicYearListScreen(providers::ProviderContainer &container, StructureNavigate go,
                                               QWidget *parent)
    : StructureListScreen(container, std::move(go),
                          {QStringLiteral("Academic Years"), QStringLiteral("Search years..."),
                           QStringLiteral("No academic years found."), QStringLiteral("Delete"),
                           QStringLiteral("/dashboard/structure/academic-years/"), icons::kCalendarMonth},
                          parent)
{
    setObjectName(QStringLiteral("academicYearListScreen"));
    // canAdd and canDelete are not overridden here, so buildUi makes both buttons.
    buildUi();
    m_subscriptions.push_back(
        listenListRows(m_container, academicYearListProvider, this, [](const std::vector<AcademicYear> &years) {
            std::vector<StructureListRow> rows;
            for (const auto &year : years) {
                rows.push_back({year.id, year.name,
                                structureDateText(year.startDate) + QStringLiteral(" to ")
                                    + structureDateText(year.endDate)});
            }
            return rows;
        }));
}

void AcademicYearListScreen::applySearch(const QString &text)
{
    auto query = m_container.read(academicYearQueryParamsProvider);
    query.searchQuery = text;
    m_container.read(academicYearQueryParamsProvider.notifier()).setQuery(query);
}

void AcademicYearListScreen::invalidateList()
{
    // This is the provider the constructor listens to, so invalidating it is what renews the rows.
    m_container.invalidate(academicYearListProvider);
}

QCoro::Task<Result<Unit>> AcademicYearListScreen::removeRecord(QString id)
{
    return m_container.read(academicYearRepositoryProvider)->deleteAcademicYear(std::move(id));
}

// ---- classes ----

ClassListScreen::ClassListScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent)
    : StructureListScreen(container, std::move(go),
                          {QStringLiteral("Classes"), QStringLiteral("Search classes..."),
                           QStringLiteral("No classes found."), QStringLiteral("Delete"),
                           QStringLiteral("/dashboard/structure/classes/"), icons::kClass},
                          parent)
{
    setObjectName(QStringLiteral("classListScreen"));
    buildUi();
    m_subscriptions.push_back(
        listenListRows(m_container, classListProvider, this, [](const std::vector<ClassEntity> &classes) {
            std::vector<StructureListRow> rows;
            for (const auto &entity : classes) {
                // The number is only shown. Rows keep the order in which the provider gives them,
                // and an order of 3 reads "Display Order: 3".
                rows.push_back({entity.id, entity.name,
                                QStringLiteral("Display Order: ") + QString::number(entity.displayOrder)});
            }
            return rows;
        }));
}

void ClassListScreen::applySearch(const QString &text)
{
    auto query = m_container.read(classQueryParamsProvider);
    query.searchQuery = text;
    m_container.read(classQueryParamsProvider.notifier()).setQuery(query);
}

void ClassListScreen::invalidateList()
{
    m_container.invalidate(classListProvider);
}

QCoro::Task<Result<Unit>> ClassListScreen::removeRecord(QString id)
{
    return m_container.read(classRepositoryProvider)->deleteClass(std::move(id));
}

// ---- sections ----

SectionListScreen::SectionListScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent)
    : StructureListScreen(container, std::move(go),
                          {QStringLiteral("Sections"), QStringLiteral("Search sections..."),
                           QStringLiteral("No sections found."), QStringLiteral("Delete"),
                           QStringLiteral("/dashboard/structure/sections/"), icons::kGroups},
                          parent)
{
    setObjectName(QStringLiteral("sectionListScreen"));
    buildUi();
    m_subscriptions.push_back(
        listenListRows(m_container, sectionListProvider, this, [](const std::vector<Section> &sections) {
            std::vector<StructureListRow> rows;
            for (const auto &section : sections) {
                // Shows the id of the class, with no lookup of its name: a section of class "c7"
                // reads "Class ID: c7".
                rows.push_back({section.id, section.name, QStringLiteral("Class ID: ") + section.classId});
            }
            return rows;
        }));
}

void SectionListScreen::applySearch(const QString &text)
{
    auto query = m_container.read(sectionQueryParamsProvider);
    query.searchQuery = text;
    m_container.read(sectionQueryParamsProvider.notifier()).setQuery(query);
}

void SectionListScreen::invalidateList()
{
    m_container.invalidate(sectionListProvider);
}

QCoro::Task<Result<Unit>> SectionListScreen::removeRecord(QString id)
{
    return m_container.read(sectionRepositoryProvider)->deleteSection(std::move(id));
}

// ---- subjects ----

SubjectListScreen::SubjectListScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent)
    : StructureListScreen(container, std::move(go),
                          {QStringLiteral("Subjects"), QStringLiteral("Search subjects..."),
                           QStringLiteral("No subjects found."), QStringLiteral("Delete"),
                           QStringLiteral("/dashboard/structure/subjects/"), icons::kMenuBook},
                          parent)
{
    setObjectName(QStringLiteral("subjectListScreen"));
    buildUi();
    m_subscriptions.push_back(
        listenListRows(m_container, subjectListProvider, this, [](const std::vector<Subject> &subjects) {
            std::vector<StructureListRow> rows;
            for (const auto &subject : subjects) {
                // The id is not displayed, but editRow and deleteRow need it to find the record.
                rows.push_back({subject.id, subject.name, subjectListSubtitle(subject)});
            }
            return rows;
        }));
}

void SubjectListScreen::applySearch(const QString &text)
{
    auto query = m_container.read(subjectQueryParamsProvider);
    query.searchQuery = text;
    m_container.read(subjectQueryParamsProvider.notifier()).setQuery(query);
}

void SubjectListScreen::invalidateList()
{
    m_container.invalidate(subjectListProvider);
}

QCoro::Task<Result<Unit>> SubjectListScreen::removeRecord(QString id)
{
    // `id` is the task's own copy, taken by value, so it can be moved on.
    return m_container.read(subjectRepositoryProvider)->deleteSubject(std::move(id));
}

} // namespace veltra::structure
