/*
 * Builds three academics screens: a hub of navigation tiles, a read-only list of terms and a form
 * that creates or edits one term. The list and the form subscribe to providers and read through
 * the container, so a saved term reaches the list by invalidating its provider. In the form the
 * stored term and the academic years arrive independently, and the code that fills the year choice
 * gives the same selection whichever comes first. The constructor creates the fields before it
 * subscribes or loads, because both paths write into them.
 */
#include "features/academics/presentation/academic_screens.h"

#include "core/presentation/form_view.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_text_field.h"
#include "features/academics/presentation/academic_providers.h"
#include "features/structure/presentation/structure_screen_binding.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::academics {

using structure::StructureListRow;
using structure::structureDateText;
namespace icons = presentation::icons;

namespace {

QString academicRange(const QDateTime &start, const QDateTime &end)
{
    return structureDateText(start) + QStringLiteral(" to ") + structureDateText(end);
}

// Fills a choice with (id, label) items, the current ones first. Keeps `wanted` (a stored link) selected,
// adding it when the school no longer lists it; otherwise selects the first item.
void academicFillChoice(QComboBox *choice, const std::vector<std::pair<QString, QString>> &items, const QString &wanted)
{
    // Read before clear(), which drops the selection. With no wanted id, a refill thus keeps the
    // item that was selected.
    const QString keep = wanted.isEmpty() ? choice->currentData().toString() : wanted;
    choice->clear();
    for (const auto &[id, label] : items) {
        choice->addItem(label, id);
    }
    if (!keep.isEmpty()) {
        int index = choice->findData(keep);
        if (index < 0) {
            // The id doubles as the label here, since no name is known for it. A later fill whose
            // items contain the id shows the proper label.
            choice->addItem(keep, keep);
            index = choice->count() - 1;
        }
        choice->setCurrentIndex(index);
    } else {
        // An empty choice gets index -1, so its data reads as an empty string and
        // academicChoiceRequired rejects it.
        choice->setCurrentIndex(choice->count() > 0 ? 0 : -1);
    }
}

// Selects the stored link, adding it when the choice does not list it (yet).
void academicKeepChoice(QComboBox *choice, const QString &id)
{
    // Unlike academicFillChoice this leaves the other items in place, so it can run before or
    // after the list has been filled.
    int index = choice->findData(id);
    if (index < 0) {
        choice->addItem(id, id);
        index = choice->count() - 1;
    }
    choice->setCurrentIndex(index);
}

// Both ends are inclusive, and a record with a missing or invalid date never counts as current.
bool academicIsCurrent(const QDateTime &start, const QDateTime &end, const QDateTime &now)
{
    return start.isValid() && end.isValid() && start <= now && now <= end;
}

// Splits the records in one pass and joins the two halves, so each half keeps the order of the
// input. For years A (past), B (running) and C (future) the result is B, A, C, and a new form
// therefore preselects B. The clock is read once, so all records are judged against the same
// moment.
template<typename Record, typename Label>
std::vector<std::pair<QString, QString>> academicCurrentFirst(const std::vector<Record> &records, Label label)
{
    const QDateTime now = Clock::instance().now();
    std::vector<std::pair<QString, QString>> current;
    std::vector<std::pair<QString, QString>> others;
    for (const auto &record : records) {
        (academicIsCurrent(record.startDate, record.endDate, now) ? current : others)
            .emplace_back(record.id, label(record));
    }
    current.insert(current.end(), others.begin(), others.end());
    return current;
}

// Gives the form a check that returns an error text, or nullopt when the choice is acceptable. It
// holds the bare pointer, so the choice must live as long as the check can be called.
std::function<std::optional<QString>()> academicChoiceRequired(QComboBox *choice)
{
    return [choice]() -> std::optional<QString> {
        return choice->currentData().toString().isEmpty() ? std::optional<QString>(QStringLiteral("Required"))
                                                          : std::nullopt;
    };
}

} // namespace

// ---- hub ----

AcademicDashboardScreen::AcademicDashboardScreen(StructureNavigate go, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("academicDashboardScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Academics"));
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setSpacing(16);
    pageLayout->addWidget(structure::structureHubHeading(QStringLiteral("School Structure (Foundation)")));
    pageLayout->addWidget(structure::structureHubGrid(
        {{QStringLiteral("Academic Years"), icons::kCalendarMonth, QStringLiteral("/dashboard/structure/academic-years")},
         {QStringLiteral("Classes & Sections"), icons::kClass, QStringLiteral("/dashboard/structure/classes")},
         {QStringLiteral("Subjects"), icons::kMenuBook, QStringLiteral("/dashboard/structure/subjects")}},
        go));
    pageLayout->addWidget(structure::structureHubHeading(QStringLiteral("Academics & Examinations")));
    pageLayout->addWidget(structure::structureHubGrid(
        {{QStringLiteral("Terms"), icons::kEvent, QStringLiteral("/dashboard/academics/terms")},
         {QStringLiteral("Examinations"), icons::kGrading, QStringLiteral("/dashboard/academics/examination")},
         {QStringLiteral("Homework"), icons::kEditNote, QStringLiteral("/dashboard/academics/homework")},
         {QStringLiteral("Timetable"), icons::kSchedule, QStringLiteral("/dashboard/academics/timetable")}},
        go));
    // Takes up the spare height, so the headings and tiles stay together at the top.
    pageLayout->addStretch(1);
    auto *scroll = presentation::scrollArea(page);
    frame->setBody(scroll);
}

// ---- lists ----

TermListScreen::TermListScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent)
    : StructureListScreen(container, std::move(go),
                          {QStringLiteral("Terms"), QString(), QStringLiteral("No terms found."), QString(),
                           QStringLiteral("/dashboard/academics/terms/"), icons::kEvent},
                          parent)
{
    setObjectName(QStringLiteral("termListScreen"));
    buildUi();
    m_subscriptions.push_back(structure::listenListRows(m_container, termListProvider, this, [](const std::vector<Term> &terms) {
        std::vector<StructureListRow> rows;
        for (const auto &term : terms) {
            rows.push_back({term.id, term.name, academicRange(term.startDate, term.endDate)});
        }
        return rows;
    }));
}

void TermListScreen::invalidateList()
{
    // The subscription made in the constructor listens to this same provider, so the reloaded
    // terms come back through it and are turned into rows there.
    m_container.invalidate(termListProvider);
}

// Answers with a failure without touching the repository. It backs up canDelete(), which is false
// for this list, should a removal be requested anyway.
QCoro::Task<Result<structure::Unit>> TermListScreen::removeRecord(QString id)
{
    (void)id;
    co_return fail(ServerFailure(QStringLiteral("Terms cannot be deleted here")));
}

// ---- term form ----

TermFormScreen::TermFormScreen(providers::ProviderContainer &container, StructureNavigate go, std::optional<QString> id,
                               QWidget *parent)
    : StructureFormScreen(container, std::move(go), std::move(id), QStringLiteral("/dashboard/academics/terms"),
                          QStringLiteral("Term"), parent)
{
    setObjectName(QStringLiteral("termFormScreen"));
    // One reading of the clock serves both default dates, so they are exactly 180 days apart.
    const QDateTime now = Clock::instance().now();
    addText(QStringLiteral("name"), QStringLiteral("Term Name"), QString());
    m_year = new QComboBox;
    m_year->setObjectName(QStringLiteral("academicYearChoice"));
    m_form->addField(QStringLiteral("Academic Year"), m_year, academicChoiceRequired(m_year));
    m_start = addDate(QStringLiteral("Start Date"), now);
    m_end = addDate(QStringLiteral("End Date"), now.addDays(180));
    m_active = addSwitch(QStringLiteral("Active"), true);
    setSaveLabel(QStringLiteral("Save Term"));

    // The guarded pointer turns null when the form is destroyed, so a late notification does
    // nothing instead of reaching a dead widget.
    QPointer<TermFormScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        structure::academicYearListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showYears();
            }
        },
        providers::ListenOptions {true}));
    // Runs last because fill() writes into the fields made above. Called from a constructor, it
    // resolves to this class's own load().
    load();
}

void TermFormScreen::showYears()
{
    // Without a current or earlier list the choice is left untouched, which preserves an item that
    // academicKeepChoice added. During a reload the earlier list still serves.
    const auto state = m_container.read(structure::academicYearListProvider);
    if (!state.valueOrPrevious()) {
        return;
    }
    // A new term passes an empty id, so the selected year survives a refresh of the list.
    academicFillChoice(m_year,
                       academicCurrentFirst(*state.valueOrPrevious(), [](const auto &year) { return year.name; }),
                       m_loaded ? m_loaded->academicYearId : QString());
}

void TermFormScreen::load()
{
    // A new term has nothing to fetch and keeps the defaults set by the constructor.
    if (!m_id) {
        return;
    }
    structure::loadFormRecord<Term>(this, m_container.read(academicRepositoryProvider)->getTermById(*m_id),
                                   [this](const Term &loaded) { fill(loaded); }, QStringLiteral("TermForm"));
}

void TermFormScreen::fill(const Term &term)
{
    // Set before showYears(), which takes the year to select from m_loaded.
    m_loaded = term;
    field(QStringLiteral("name"))->setText(term.name);
    setDateValue(m_start, term.startDate);
    setDateValue(m_end, term.endDate);
    m_active->setChecked(term.active);
    showYears();
    // showYears() returns early while the years are not there, so the stored year is selected here
    // in any case, shown by its id until the list arrives.
    academicKeepChoice(m_year, term.academicYearId);
    // Comes after all the setters, so the values just filled in are the baseline and do not count
    // as edits by the user.
    m_form->markClean();
}

void TermFormScreen::saveValid()
{
    // The term as the form opened it, with what the form shows changed.
    Term term = m_loaded.value_or(Term {});
    // A loaded term keeps its id; a new one gets its id here, before the repository sees it.
    term.id = m_loaded ? m_loaded->id : IdGenerator::instance().uuidV4();
    term.academicYearId = m_year->currentData().toString();
    term.name = field(QStringLiteral("name"))->text();
    term.startDate = dateValue(m_start);
    term.endDate = dateValue(m_end);
    term.active = m_active->isChecked();
    term.archived = false;
    const auto repository = m_container.read(academicRepositoryProvider);
    setSaving(true);
    // An update hands over both the term as loaded and the changed one, so m_loaded must still
    // hold the opened state at this point.
    structure::saveFormRecord<Term>(this, m_loaded ? repository->updateTerm(*m_loaded, term) : repository->createTerm(term),
                                   [this] { m_container.invalidate(termListProvider); }, QStringLiteral("TermForm"));
}

} // namespace veltra::academics
