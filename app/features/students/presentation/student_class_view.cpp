/*
 * Shows students by class in two widgets. The strip draws class cards and section chips from
 * shared providers and writes the picked class and section into the student query, whose change
 * makes it rebuild. The class view drills down from classes to sections to one section's paged
 * table; its level follows from which ids are set, and showLevel swaps page and subscriptions to
 * match. The view owns the selection as student ids and hands the table model a copy after each
 * toggle. Bulk actions, CSV export and printing start from the view's state.
 */
#include "features/students/presentation/student_class_view.h"

#include "core/desktop/import/entity_extras_store.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/responsive.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "features/structure/domain/structure_records.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/safe_date.h"
#include "veltra/platform/printing.h"
#include "core/presentation/kit_theme_icon.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::students {

using presentation::KitIcons;
using presentation::Toast;
using presentation::ToastKind;
namespace icons = presentation::icons;

namespace {

// Prefers the message of the wrapped failure and falls back to the error's own message when there
// is no failure.
QString classViewError(const providers::AsyncError &error)
{
    return QStringLiteral("Error: ") + (error.failure() ? error.failure()->message() : error.message());
}

QPushButton *classViewButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Empties a layout for a redraw. It takes item 0 until none is left, so it also drops spacers,
// which have no widget.
void classViewClear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // The deletion waits for the event loop, because a redraw can start inside the click
            // of a card that is being removed. Hiding it now keeps the old card from showing next
            // to the new ones until then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting the item does not delete its
        // widget.
        delete item;
    }
}

// Style sheet rules that select on a property are not evaluated again when the property changes.
// Unpolish followed by polish forces that, so the button takes on the look of its new variant.
void classViewRepolish(QPushButton *button, bool filled)
{
    button->setProperty("variant", filled ? QStringLiteral("filled") : QString());
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// A tappable card of a few lines, the first in bold.
// A push button that holds several lines of labels: its size is its lines' size. The style sheet's button
// minimum (one line of text) would otherwise squeeze the lines on top of each other.
class ClassViewCardButton : public QPushButton
{
public:
    using QPushButton::QPushButton;
    // The base hint knows only the button's own text, which is empty on these cards. Taking the
    // larger of both hints in each direction gives room to the label lines: a base of 80x24 and a
    // layout of 130x90 give 130x90.
    QSize sizeHint() const override
    {
        const QSize own = QPushButton::sizeHint();
        return layout() ? own.expandedTo(layout()->sizeHint()) : own;
    }
    QSize minimumSizeHint() const override
    {
        const QSize own = QPushButton::minimumSizeHint();
        return layout() ? own.expandedTo(layout()->minimumSize()) : own;
    }
    // A width the card keeps: the program's style sheet sets every button's minimum width when it polishes
    // one, over the widget's own, and the scrolling row would then squeeze the card and cut its lines.
    void keepWidth(int width)
    {
        // Remembered so that event() can put the width back after a later polish; setFixedWidth
        // alone would not survive one.
        m_width = width;
        setFixedWidth(width);
    }

protected:
    // The base class runs first, since the style sheet sets its widths while it handles the
    // polish, and the kept width is then put back over them. A width of 0 means that keepWidth was
    // not called, and the button is left alone. The comparison with the current limits avoids
    // setting the width again when nothing has changed it.
    bool event(QEvent *event) override
    {
        const bool handled = QPushButton::event(event);
        if (m_width > 0 && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
            && (minimumWidth() != m_width || maximumWidth() != m_width)) {
            setFixedWidth(m_width);
        }
        return handled;
    }

private:
    int m_width = 0;
};

// Builds a card with the title in bold and one label per line below it. The object is a
// ClassViewCardButton behind a QPushButton pointer, which the strip relies on when it casts back
// to call keepWidth. Cards start out checkable for the strip; the class and section levels turn
// that off, as a click there moves on to another level.
QPushButton *classViewCard(const QString &title, const QStringList &lines, QWidget *parent)
{
    auto *button = new ClassViewCardButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setCheckable(true);
    auto *layout = new QVBoxLayout(button);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(2);
    auto *head = new QLabel(title, button);
    head->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::Bold));
    // Without this the labels would take the mouse events over their area, and the button below
    // would miss the press.
    head->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Plain text keeps a name that contains markup characters from being rendered as rich text.
    head->setTextFormat(Qt::PlainText);
    layout->addWidget(head);
    for (const QString &line : lines) {
        auto *label = new QLabel(line, button);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    layout->addStretch();
    // The button has no text of its own, so screen readers get the title from here.
    button->setAccessibleName(title);
    return button;
}

// Quotes a value for CSV. Wrapping is decided before the quotes are doubled, and a quote in the
// text also asks for wrapping, so the doubling happens only in wrapped fields. For example a"b,c
// becomes "a""b,c", while abc is returned unchanged.
QString classViewCsvField(QString text)
{
    const bool wrap = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'));
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return wrap ? QLatin1Char('"') + text + QLatin1Char('"') : text;
}

// Tests whether a student contains the search text. q must already be lower case, because only the
// values are lowered here; the callers trim and lower it, and skip the call when it is empty.
// withCustom adds the values of the extras store to the search, and these are looked at only after
// the built-in fields have failed to match.
bool classViewMatches(const Student &s, const QString &q, bool withCustom)
{
    const auto has = [&q](const QString &value) { return value.toLower().contains(q); };
    if (has(s.fullName()) || has(s.admissionNumber) || (s.rollNumber && has(*s.rollNumber)) || has(s.mobile)) {
        return true;
    }
    if (withCustom) {
        for (const auto &[key, value] : desktop::EntityExtrasStore::instance().all(s.id)) {
            if (has(desktop::EntityExtrasStore::valueText(value))) {
                return true;
            }
        }
    }
    return false;
}

// The repository and the ids are taken by value, so the coroutine frame holds its own copies. They
// stay alive while the call is suspended, even if the view goes away or its selection changes.
QCoro::Task<Result<void>> classViewBulk(std::shared_ptr<StudentRepository> repository, QStringList ids, bool remove)
{
    Result<void> outcome;
    if (remove) {
        outcome = co_await repository->bulkDelete(ids);
    } else {
        outcome = co_await repository->bulkArchive(ids);
    }
    co_return outcome;
}

// Takes its arguments by value for the same reason as the bulk task: the printing service and the
// document must outlast the suspension.
QCoro::Task<platform::PlatformResult<bool>> classViewPrint(std::shared_ptr<platform::Printing> printing,
                                                           platform::PrintDocument document)
{
    co_return co_await printing->print(std::move(document));
}

} // namespace

// ---- strip ----

StudentClassDashboardStrip::StudentClassDashboardStrip(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("studentClassStrip"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *scroll = new QScrollArea(this);
    m_cardScroll = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A starting height only; rebuild sets the final one once the cards and their sizes are known.
    scroll->setFixedHeight(112);
    auto *row = new QWidget(scroll);
    m_cards = new QHBoxLayout(row);
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(8);
    scroll->setWidget(row);
    layout->addWidget(scroll);
    m_chipRow = new QWidget(this);
    m_chips = new presentation::FlowLayout(m_chipRow, 6, 6);
    m_chips->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_chipRow);

    // The listeners hold a guarded pointer, which turns null when the strip is destroyed, so a
    // late notification does nothing.
    QPointer<StudentClassDashboardStrip> self(this);
    // The generic parameters let one lambda serve three providers with different value types. The
    // values are ignored, because rebuild reads the current state itself.
    const auto refresh = [self](const auto &, const auto &) {
        if (self) {
            self->rebuild();
        }
    };
    // A failed load also rebuilds: without class statistics the strip hides, and without sections
    // it falls back to the single "All sections" chip.
    const auto onError = [self](std::exception_ptr) {
        if (self) {
            self->rebuild();
        }
    };
    m_subscriptions.push_back(m_container.listen(studentClassStatsProvider, refresh, {}, onError));
    m_subscriptions.push_back(m_container.listen(studentQueryParamsProvider, refresh));
    m_subscriptions.push_back(m_container.listen(studentModuleSectionsProvider, refresh, {}, onError));
    // Draws the state the providers already have, without waiting for the first change.
    rebuild();
}

StudentClassDashboardStrip::~StudentClassDashboardStrip() = default;

// Redraws the whole strip from the providers and keeps no state of its own: the checked card and
// chip come from the query. The button lists are cleared along with the layouts, so label lookups
// and clicks reach current buttons only.
void StudentClassDashboardStrip::rebuild()
{
    classViewClear(m_cards);
    classViewClear(m_chips);
    m_cardButtons.clear();
    m_chipButtons.clear();
    const auto stats = m_container.read(studentClassStatsProvider);
    // With no data or no classes there is nothing to pick from, and the whole strip takes no
    // space.
    if (!stats.isData() || !stats.hasValue() || stats.valueOrPrevious()->empty()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    const StudentQueryParams query = m_container.read(studentQueryParamsProvider);
    // An unset class and an empty one both mean "all classes" here, so they are folded into one
    // value.
    const QString selectedClass = query.classId.value_or(QString());
    // The "All" card is summed from the class figures rather than loaded. Two classes with totals
    // of 30 and 25 and with 2 and 3 sections give a total of 55 and 5 sections.
    StudentClassStat all;
    all.className = QStringLiteral("All");
    for (const StudentClassStat &s : *stats.valueOrPrevious()) {
        all.total += s.total;
        all.boys += s.boys;
        all.girls += s.girls;
        all.active += s.active;
        all.sectionCount += s.sectionCount;
    }
    std::vector<StudentClassStat> cards {all};
    cards.insert(cards.end(), stats.valueOrPrevious()->begin(), stats.valueOrPrevious()->end());
    for (size_t i = 0; i < cards.size(); ++i) {
        const StudentClassStat &s = cards[i];
        // The "All" card is recognised by its place at the front, not by its label, so a class
        // that happens to be named "All" still filters by its own id.
        const bool isAll = i == 0;
        auto *card = classViewCard(s.className,
                                   {QStringLiteral("Total: ") + QString::number(s.total),
                                    QStringLiteral("B/G: ") + QString::number(s.boys) + QLatin1Char('/')
                                        + QString::number(s.girls) + QStringLiteral(" · Sec: ") + QString::number(s.sectionCount),
                                    QStringLiteral("Active: ") + QString::number(s.active)},
                                   this);
        card->setObjectName(QStringLiteral("studentStripCard"));
        // At least 150 wide, and as wide as its longest line ("B/G: 12/14 · Sec: 3").
        static_cast<ClassViewCardButton *>(card)->keepWidth(std::max(150, card->layout()->sizeHint().width()));
        card->setChecked(isAll ? selectedClass.isEmpty() : selectedClass == s.classId);
        // Copied for the click handler, because the cards vector is gone by the time the user
        // clicks.
        const QString classId = s.classId;
        connect(card, &QPushButton::clicked, this, [this, isAll, classId] {
            // The query is read at the time of the click, so other filters changed since the card
            // was drawn are kept.
            StudentQueryParams next = m_container.read(studentQueryParamsProvider);
            next.classId = isAll ? QString() : classId;
            // A section belongs to one class and an offset to one result list, so both are reset
            // when the class changes. Otherwise the new class would be filtered by a foreign
            // section or start in the middle of its list.
            next.sectionId = QString();
            next.offset = 0;
            m_container.read(studentQueryParamsProvider.notifier()).setQuery(next);
        });
        m_cards->addWidget(card);
        m_cardButtons.emplace_back(s.className, card);
    }
    m_cards->addStretch();
    // The strip is as high as the tallest card and the scroll bar below the cards: no card is cut off.
    int tallest = 0;
    for (const auto &[label, button] : m_cardButtons) {
        tallest = std::max(tallest, button->layout()->sizeHint().height());
    }
    // With a tallest card of 96 and a scroll bar of 14 this gives 96 + 14 + 4 = 114; with a card
    // of 80 the sum is 98 and the floor of 112 applies.
    m_cardScroll->setFixedHeight(std::max(112, tallest + m_cardScroll->horizontalScrollBar()->sizeHint().height() + 4));

    // Sections are offered only within a picked class. Both layouts were emptied above, so the
    // early return leaves no old chips behind.
    m_chipRow->setVisible(!selectedClass.isEmpty());
    if (selectedClass.isEmpty()) {
        return;
    }
    const QString selectedSection = query.sectionId.value_or(QString());
    // The first chip has an empty id, which stands for no section filter; it is the one checked
    // when the query has no section.
    std::vector<std::pair<QString, QString>> chips {{QStringLiteral("All sections"), QString()}};
    // The sections come from a provider of their own and may arrive after the cards. Until then
    // only the first chip shows, and the listener on that provider rebuilds the strip when they
    // are there.
    if (const auto sections = m_container.read(studentModuleSectionsProvider); sections.hasValue()) {
        for (const auto &section : *sections.valueOrPrevious()) {
            if (section.classId == selectedClass) {
                chips.emplace_back(section.name, section.id);
            }
        }
    }
    for (const auto &[label, id] : chips) {
        auto *chip = classViewButton(label, QStringLiteral("studentStripChip"), m_chipRow);
        chip->setCheckable(true);
        chip->setChecked(id.isEmpty() ? selectedSection.isEmpty() : selectedSection == id);
        // The look of a chip comes from its variant property, not from the checked state alone, so
        // it has to be restyled after the check is set.
        classViewRepolish(chip, chip->isChecked());
        const QString sectionId = id;
        connect(chip, &QPushButton::clicked, this, [this, sectionId] {
            StudentQueryParams next = m_container.read(studentQueryParamsProvider);
            // Unlike a card, a chip leaves the class in place and changes only the section. The
            // offset still goes back to 0, because the list gets a different length.
            next.sectionId = sectionId;
            next.offset = 0;
            m_container.read(studentQueryParamsProvider.notifier()).setQuery(next);
        });
        m_chips->addWidget(chip);
        m_chipButtons.emplace_back(label, chip);
    }
}

QStringList StudentClassDashboardStrip::cardLabels() const
{
    QStringList labels;
    for (const auto &[label, button] : m_cardButtons) {
        labels << label;
    }
    return labels;
}

// Returns the label of the first checked card, "All" when no class is picked, and an empty string
// when there are no cards or the picked class has none.
QString StudentClassDashboardStrip::selectedCard() const
{
    for (const auto &[label, button] : m_cardButtons) {
        if (button->isChecked()) {
            return label;
        }
    }
    return {};
}

QStringList StudentClassDashboardStrip::chipLabels() const
{
    QStringList labels;
    // isVisibleTo asks whether the row would show if the strip did, so the answer does not depend
    // on the strip itself being on screen.
    if (!m_chipRow->isVisibleTo(this)) {
        return labels;
    }
    for (const auto &[label, button] : m_chipButtons) {
        labels << label;
    }
    return labels;
}

QString StudentClassDashboardStrip::selectedChip() const
{
    for (const auto &[label, button] : m_chipButtons) {
        if (button->isChecked()) {
            return label;
        }
    }
    return {};
}

// Clicks the first card with this label as a user would, and does nothing when there is none.
void StudentClassDashboardStrip::clickCard(const QString &label)
{
    for (const auto &[name, button] : m_cardButtons) {
        if (name == label) {
            button->click();
            // The loop must end here: the click changes the query, which can lead to rebuild, and
            // that clears the very list being walked.
            return;
        }
    }
}

void StudentClassDashboardStrip::clickChip(const QString &label)
{
    for (const auto &[name, button] : m_chipButtons) {
        if (name == label) {
            button->click();
            return;
        }
    }
}

// ---- section table ----

StudentSectionTableModel::StudentSectionTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// Replaces all rows at once. The reset makes attached views drop their indexes; pointers handed
// out earlier by studentAt are no longer valid after it.
void StudentSectionTableModel::setStudents(std::vector<Student> students)
{
    beginResetModel();
    m_students = std::move(students);
    endResetModel();
}

// Takes a copy of the view's selection. The set holds student ids rather than row numbers, so
// ticks stay with their students when the rows are replaced.
void StudentSectionTableModel::setSelection(QSet<QString> selected)
{
    m_selected = std::move(selected);
    // An empty table has no last row: its number would be -1 and give an invalid index. Only the
    // check boxes are announced as changed, which spares the table a repaint of other columns and
    // keeps its current cell and scroll position.
    if (!m_students.empty()) {
        emit dataChanged(index(0, photo), index(int(m_students.size()) - 1, photo), {Qt::CheckStateRole});
    }
}

// Returns null for a row out of range, including the -1 of an invalid index, so callers can pass
// an index's row without testing it first. The pointer points into the model's own list and holds
// until the next setStudents.
const Student *StudentSectionTableModel::studentAt(int row) const
{
    return row >= 0 && row < int(m_students.size()) ? &m_students[size_t(row)] : nullptr;
}

int StudentSectionTableModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children in a flat table; Qt expects 0 for any valid parent.
    return parent.isValid() ? 0 : int(m_students.size());
}

int StudentSectionTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count;
}

QVariant StudentSectionTableModel::data(const QModelIndex &index, int role) const
{
    const Student *s = studentAt(index.row());
    if (!s) {
        return {};
    }
    // The photo column carries the check box and an icon, but no text: it has no case in the
    // switch below and falls to the default.
    if (role == Qt::CheckStateRole && index.column() == photo) {
        return m_selected.contains(s->id) ? Qt::Checked : Qt::Unchecked;
    }
    if (role == Qt::DecorationRole && index.column() == photo) {
        return presentation::kitThemeIcon(icons::kAccountCircle, &theme::ThemeData::onSurfaceVariant, 24);
    }
    // Display and tooltip share the same text, so a value cut off by a narrow column can be read
    // in full by hovering.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) {
        return {};
    }
    // Only blank values are replaced. A value with spaces around it is shown as it is, since
    // trimming serves the test alone.
    const auto orDash = [](const QString &value) { return value.trimmed().isEmpty() ? QStringLiteral("-") : value; };
    switch (index.column()) {
    case admission:
        return s->admissionNumber;
    case roll:
        return orDash(s->rollNumber.value_or(QString()));
    case name:
        return s->fullName();
    case gender:
        return s->gender;
    case dob:
        // An invalid date is passed on as no date, which is the case the formatter has a dash for.
        return SafeDate::formatOrDash(s->dateOfBirth.isValid() ? std::optional<QDateTime>(s->dateOfBirth) : std::nullopt);
    case father:
        return orDash(s->fatherName);
    case mobile:
        return orDash(s->mobile);
    case status:
        return s->active ? QStringLiteral("Active") : QStringLiteral("Inactive");
    case actions:
        return QStringLiteral("View · Edit");
    default:
        return {};
    }
}

QVariant StudentSectionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Indexed by column number, so the order here must follow the column enum, and a new column
    // needs its title at the same place.
    static const char *const titles[] = {"Photo",       "Admission No", "Roll No", "Student Name", "Gender",
                                         "DOB",         "Father Name",  "Mobile",  "Status",       "Actions"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < count) {
        return QString::fromLatin1(titles[section]);
    }
    return {};
}

Qt::ItemFlags StudentSectionTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The item delegate reacts to clicks on a check box only when the item is marked as user
    // checkable.
    if (index.column() == photo) {
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

// Called by the delegate when a check box is clicked. It changes nothing in the model: it asks the
// view to toggle the student, and the view answers through setSelection, which updates the tick.
// The passed value is ignored, because the request is to flip the state, not to set one. Other
// roles and columns are refused.
bool StudentSectionTableModel::setData(const QModelIndex &index, const QVariant &, int role)
{
    const Student *s = studentAt(index.row());
    if (!s || role != Qt::CheckStateRole || index.column() != photo) {
        return false;
    }
    emit toggleRequested(s->id);
    return true;
}

// ---- class view ----

StudentClassView::StudentClassView(providers::ProviderContainer &container, StudentNavigation navigation, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("studentClassView"));
    // The widgets must exist before the subscription and showLevel, which write to them.
    buildUi();
    QPointer<StudentClassView> self(this);
    // This subscription lasts as long as the view, while those of the deeper levels come and go in
    // showLevel. The level check keeps a statistics update from overwriting the status line while
    // sections or students are shown.
    m_subscriptions.push_back(m_container.listen(
        studentClassStatsProvider,
        [self](const auto &, const auto &) {
            if (self && self->level() == 1) {
                self->showClasses();
            }
        },
        {}, [self](std::exception_ptr) {
            if (self && self->level() == 1) {
                self->showClasses();
            }
        }));
    showLevel();
}

StudentClassView::~StudentClassView() = default;

// Builds the three pages once; later steps only fill and switch them. The pages must be added in
// the order classes, sections, table, because showLevel uses the level minus one as the page
// index.
void StudentClassView::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("studentClassViewStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_levels = new QStackedWidget(this);
    layout->addWidget(m_levels, 1);

    // Level 1: class cards.
    auto *classScroll = new QScrollArea(m_levels);
    classScroll->setWidgetResizable(true);
    classScroll->setFrameShape(QFrame::NoFrame);
    m_classGrid = new QWidget(classScroll);
    m_classGrid->setObjectName(QStringLiteral("studentClassGrid"));
    // Not kept in a member: the layout installs itself on the grid widget, and showClasses gets it
    // back from there.
    new presentation::FlowLayout(m_classGrid, 12, 12);
    classScroll->setWidget(m_classGrid);
    m_levels->addWidget(classScroll);

    // Level 2: the sections of a class.
    auto *sectionsPage = new QWidget(m_levels);
    auto *sectionsLayout = new QVBoxLayout(sectionsPage);
    sectionsLayout->setContentsMargins(0, 0, 0, 0);
    auto *sectionsHead = new QHBoxLayout;
    auto *backFromSections = classViewButton(QString(), QStringLiteral("studentClassViewBack"), sectionsPage);
    backFromSections->setIcon(presentation::kitThemeIcon(icons::kArrowBack, &theme::ThemeData::onSurface, 20));
    backFromSections->setToolTip(QStringLiteral("Back"));
    connect(backFromSections, &QPushButton::clicked, this, &StudentClassView::back);
    m_sectionHeader = new QLabel(sectionsPage);
    m_sectionHeader->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::DemiBold));
    sectionsHead->addWidget(backFromSections);
    sectionsHead->addWidget(m_sectionHeader, 1);
    sectionsLayout->addLayout(sectionsHead);
    auto *sectionScroll = new QScrollArea(sectionsPage);
    sectionScroll->setWidgetResizable(true);
    sectionScroll->setFrameShape(QFrame::NoFrame);
    m_sectionList = new QWidget(sectionScroll);
    m_sectionLayout = new QVBoxLayout(m_sectionList);
    m_sectionLayout->setSpacing(8);
    sectionScroll->setWidget(m_sectionList);
    sectionsLayout->addWidget(sectionScroll, 1);
    m_levels->addWidget(sectionsPage);

    // Level 3: one section's students.
    auto *tablePage = new QWidget(m_levels);
    auto *tableLayout = new QVBoxLayout(tablePage);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setSpacing(8);
    auto *tableHead = new QHBoxLayout;
    auto *backFromTable = classViewButton(QString(), QStringLiteral("studentSectionBack"), tablePage);
    backFromTable->setIcon(presentation::kitThemeIcon(icons::kArrowBack, &theme::ThemeData::onSurface, 20));
    backFromTable->setToolTip(QStringLiteral("Back"));
    connect(backFromTable, &QPushButton::clicked, this, &StudentClassView::back);
    m_tableHeader = new QLabel(tablePage);
    m_tableHeader->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::DemiBold));
    tableHead->addWidget(backFromTable);
    tableHead->addWidget(m_tableHeader, 1);
    tableLayout->addLayout(tableHead);

    m_bulkBar = new QFrame(tablePage);
    m_bulkBar->setObjectName(QStringLiteral("studentSectionBulkBar"));
    auto *bulk = new QHBoxLayout(m_bulkBar);
    bulk->setContentsMargins(12, 6, 12, 6);
    m_bulkCount = new QLabel(m_bulkBar);
    QFont bold = m_bulkCount->font();
    bold.setBold(true);
    m_bulkCount->setFont(bold);
    bulk->addWidget(m_bulkCount);
    bulk->addStretch();
    auto *archive = classViewButton(QStringLiteral("Archive"), QStringLiteral("studentSectionArchive"), m_bulkBar);
    connect(archive, &QPushButton::clicked, this, &StudentClassView::bulkArchive);
    auto *remove = classViewButton(QStringLiteral("Delete"), QStringLiteral("studentSectionDelete"), m_bulkBar);
    remove->setStyleSheet(QStringLiteral("color: %1;").arg(theme::AppTheme::css(theme::AppTheme::current().error)));
    connect(remove, &QPushButton::clicked, this, &StudentClassView::bulkDelete);
    auto *clear = classViewButton(QString(), QStringLiteral("studentSectionClear"), m_bulkBar);
    clear->setProperty("variant", QStringLiteral("text"));
    clear->setIcon(presentation::kitThemeIcon(icons::kClose, &theme::ThemeData::onSurfaceVariant, 18));
    connect(clear, &QPushButton::clicked, this, [this] {
        // Drops the ticks of the whole section, including those set on pages that are not shown
        // now.
        m_selection.clear();
        refreshSelection();
    });
    bulk->addWidget(archive);
    bulk->addWidget(remove);
    bulk->addWidget(clear);
    m_bulkBar->hide();
    tableLayout->addWidget(m_bulkBar);

    auto *tools = new QHBoxLayout;
    m_searchField = new QLineEdit(tablePage);
    m_searchField->setObjectName(QStringLiteral("studentSectionSearch"));
    m_searchField->setPlaceholderText(QStringLiteral("Search name, admission, roll, mobile…"));
    m_searchField->setClearButtonEnabled(true);
    // textEdited fires for the user's edits but not for setText or clear called from code. So
    // setSearch can write to the field without calling itself, and back can empty it without
    // starting a search.
    connect(m_searchField, &QLineEdit::textEdited, this, &StudentClassView::setSearch);
    tools->addWidget(m_searchField, 1);
    auto *exportButton = classViewButton(QString(), QStringLiteral("studentSectionExport"), tablePage);
    exportButton->setIcon(presentation::kitThemeIcon(icons::kDescription, &theme::ThemeData::onSurfaceVariant, 18));
    exportButton->setToolTip(QStringLiteral("Export (CSV of current page)"));
    connect(exportButton, &QPushButton::clicked, this, [this] { exportCsv(); });
    tools->addWidget(exportButton);
    auto *printButton = classViewButton(QString(), QStringLiteral("studentSectionPrint"), tablePage);
    printButton->setIcon(presentation::kitThemeIcon(icons::kReceipt, &theme::ThemeData::onSurfaceVariant, 18));
    printButton->setToolTip(QStringLiteral("Print"));
    connect(printButton, &QPushButton::clicked, this, &StudentClassView::print);
    tools->addWidget(printButton);
    tableLayout->addLayout(tools);

    m_tableArea = new QStackedWidget(tablePage);
    m_model = new StudentSectionTableModel(this);
    connect(m_model, &StudentSectionTableModel::toggleRequested, this, &StudentClassView::toggle);
    m_table = new QTableView(m_tableArea);
    m_table->setObjectName(QStringLiteral("studentSectionTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(36);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The space key is handled in eventFilter, before the table sees it.
    m_table->installEventFilter(this);
    // Only two columns react to a click: the name opens the student, and the actions cell opens
    // either the student or the edit page.
    connect(m_table, &QTableView::clicked, this, [this](const QModelIndex &index) {
        const Student *s = m_model->studentAt(index.row());
        if (!s) {
            return;
        }
        if (index.column() == StudentSectionTableModel::name) {
            openStudent(s->id, false);
        } else if (index.column() == StudentSectionTableModel::actions) {
            // "View · Edit" is one cell of text, so the half that was clicked decides. Both
            // positions are in viewport coordinates: for a cell starting at 900 and 100 wide the
            // centre is 949, so x = 930 views and x = 970 edits.
            const QRect cell = m_table->visualRect(index);
            const QPoint at = m_table->viewport()->mapFromGlobal(QCursor::pos());
            openStudent(s->id, at.x() > cell.center().x());
        }
    });
    // Activation, such as Enter on the current row, opens the student from whichever column is
    // current.
    connect(m_table, &QTableView::activated, this, [this](const QModelIndex &index) {
        if (const Student *s = m_model->studentAt(index.row())) {
            openStudent(s->id, false);
        }
    });
    m_tableArea->addWidget(m_table);
    m_tableEmpty = new QLabel(m_tableArea);
    m_tableEmpty->setObjectName(QStringLiteral("studentSectionEmpty"));
    m_tableEmpty->setAlignment(Qt::AlignCenter);
    m_tableArea->addWidget(m_tableEmpty);
    tableLayout->addWidget(m_tableArea, 1);

    auto *pager = new QHBoxLayout;
    pager->addStretch();
    m_previous = classViewButton(QStringLiteral("Previous"), QStringLiteral("studentSectionPrevious"), tablePage);
    m_pageLabel = new QLabel(tablePage);
    m_pageLabel->setObjectName(QStringLiteral("studentSectionPageLabel"));
    m_next = classViewButton(QStringLiteral("Next"), QStringLiteral("studentSectionNext"), tablePage);
    connect(m_previous, &QPushButton::clicked, this, &StudentClassView::previousPage);
    connect(m_next, &QPushButton::clicked, this, &StudentClassView::nextPage);
    pager->addWidget(m_previous);
    pager->addWidget(m_pageLabel);
    pager->addWidget(m_next);
    tableLayout->addLayout(pager);
    m_levels->addWidget(tablePage);
}

// The level is derived, not stored, so it cannot drift from the ids: no class gives 1, a class
// without a section 2, both 3. The code that dereferences m_classId or m_sectionId relies on this.
int StudentClassView::level() const
{
    return !m_classId ? 1 : (!m_sectionId ? 2 : 3);
}

QStringList StudentClassView::classCards() const
{
    QStringList names;
    for (const auto &[id, name] : m_classCards) {
        names << name;
    }
    return names;
}

QStringList StudentClassView::sectionCards() const
{
    QStringList names;
    for (const auto &[id, name] : m_sectionCards) {
        names << name;
    }
    return names;
}

QString StudentClassView::header() const
{
    return level() == 2 ? m_sectionHeader->text() : (level() == 3 ? m_tableHeader->text() : QString());
}

// Records the state of the current level and shows it in the line above the pages. The states are
// "loading", "error", "empty" and "data"; the message is not used for "loading", which has a fixed
// text.
void StudentClassView::setLevelState(const QString &state, const QString &message)
{
    m_levelState = state;
    m_levelMessage = message;
    m_status->setText(state == QLatin1String("loading") ? QStringLiteral("Loading…") : message);
    // The line is hidden when there is data, and also for an empty table, because that page has
    // its own label with the message and would show it twice.
    m_status->setVisible(state != QLatin1String("data") && !(level() == 3 && state == QLatin1String("empty")));
    if (state == QLatin1String("error")) {
        m_status->setStyleSheet(QStringLiteral("color: %1;").arg(theme::AppTheme::css(theme::AppTheme::current().error)));
    } else {
        m_status->setStyleSheet(QString());
    }
}

// Brings the page, the subscriptions and the content in line with the ids. It has to follow every
// change of class or section made by openClass, openSection or back.
void StudentClassView::showLevel()
{
    m_levels->setCurrentIndex(level() - 1);
    // Both are dropped first, whatever the new level is, so that a section list or student page
    // left behind does not go on notifying the view.
    m_sectionSubscription.reset();
    m_pageSubscription.reset();
    if (level() == 1) {
        showClasses();
    } else if (level() == 2) {
        // The provider is keyed by class id, so each opened class needs a subscription of its own.
        QPointer<StudentClassView> self(this);
        m_sectionSubscription = m_container.listen(
            studentSectionStatsProvider(*m_classId),
            [self](const auto &, const auto &) {
                if (self && self->level() == 2) {
                    self->showSections();
                }
            },
            {}, [self](std::exception_ptr) {
                if (self && self->level() == 2) {
                    self->showSections();
                }
            });
        // Draws at once from what the provider holds now, be it a loading state or figures from an
        // earlier visit.
        showSections();
    } else {
        listenToPage();
    }
}

void StudentClassView::showClasses()
{
    const auto stats = m_container.read(studentClassStatsProvider);
    QLayout *grid = m_classGrid->layout();
    // Loading counts only while there is nothing to show. During a reload with an earlier value
    // the cards stay on screen instead of giving way to the loading text.
    if (stats.isLoading() && !stats.hasValue()) {
        setLevelState(QStringLiteral("loading"));
        return;
    }
    // An error counts only once loading has ended, so a retry in progress does not show the old
    // failure.
    if (stats.error() && !stats.isLoading()) {
        classViewClear(grid);
        m_classCards.clear();
        setLevelState(QStringLiteral("error"), classViewError(*stats.error()));
        return;
    }
    classViewClear(grid);
    m_classCards.clear();
    const auto list = stats.valueOrPrevious().value_or(std::vector<StudentClassStat> {});
    if (list.empty()) {
        setLevelState(QStringLiteral("empty"), QStringLiteral("No classes or students found."));
        return;
    }
    setLevelState(QStringLiteral("data"));
    for (const StudentClassStat &s : list) {
        auto *card = classViewCard(s.className,
                                   {QStringLiteral("Students: ") + QString::number(s.total),
                                    QStringLiteral("Boys / Girls: ") + QString::number(s.boys) + QStringLiteral(" / ")
                                        + QString::number(s.girls),
                                    QStringLiteral("Sections: ") + QString::number(s.sectionCount),
                                    QStringLiteral("Active: ") + QString::number(s.active)},
                                   m_classGrid);
        card->setObjectName(QStringLiteral("studentClassCard"));
        card->setCheckable(false);
        card->setFixedSize(220, 176);
        // Copied into the click handler, as the list being walked is local to this call.
        const QString id = s.classId;
        const QString name = s.className;
        connect(card, &QPushButton::clicked, this, [this, id, name] { openClass(id, name); });
        grid->addWidget(card);
        m_classCards.emplace_back(id, name);
    }
}

void StudentClassView::showSections()
{
    // The header is set before the state is checked, so it is right while loading and on errors
    // too.
    m_sectionHeader->setText(m_className.isEmpty() ? QStringLiteral("Class") : m_className);
    const auto stats = m_container.read(studentSectionStatsProvider(*m_classId));
    if (stats.isLoading() && !stats.hasValue()) {
        setLevelState(QStringLiteral("loading"));
        return;
    }
    classViewClear(m_sectionLayout);
    m_sectionCards.clear();
    if (stats.error() && !stats.isLoading()) {
        setLevelState(QStringLiteral("error"), classViewError(*stats.error()));
        return;
    }
    const auto list = stats.valueOrPrevious().value_or(std::vector<StudentSectionStat> {});
    if (list.empty()) {
        setLevelState(QStringLiteral("empty"), QStringLiteral("No sections found."));
        return;
    }
    setLevelState(QStringLiteral("data"));
    for (const StudentSectionStat &s : list) {
        auto *card = classViewCard(s.sectionName,
                                   {QStringLiteral("Students: ") + QString::number(s.total) + QStringLiteral(" · Boys: ")
                                    + QString::number(s.boys) + QStringLiteral(" · Girls: ") + QString::number(s.girls)
                                    + QStringLiteral(" · Active: ") + QString::number(s.active)},
                                   m_sectionList);
        card->setObjectName(QStringLiteral("studentSectionCard"));
        card->setCheckable(false);
        card->setMinimumHeight(64);
        const QString id = s.sectionId;
        const QString name = s.sectionName;
        connect(card, &QPushButton::clicked, this, [this, id, name] { openSection(id, name); });
        m_sectionLayout->addWidget(card);
        m_sectionCards.emplace_back(id, name);
    }
    // Keeps a few cards together at the top instead of spreading them over the height. The stretch
    // is a layout item as well, so the next classViewClear removes it and stretches do not pile
    // up.
    m_sectionLayout->addStretch();
}

// Points the subscription at the page given by class, section and page number, then draws it. It
// must be called whenever m_page changes, because the page number is part of the key and the old
// subscription would go on watching the old page. Needs both ids set, that is level 3.
void StudentClassView::listenToPage()
{
    m_pageSubscription.reset();
    QPointer<StudentClassView> self(this);
    m_pageSubscription = m_container.listen(
        sectionStudentsProvider(SectionPageKey {*m_classId, *m_sectionId, m_page}),
        [self](const auto &, const auto &) {
            if (self && self->level() == 3) {
                self->showStudents();
            }
        },
        {}, [self](std::exception_ptr) {
            if (self && self->level() == 3) {
                self->showStudents();
            }
        });
    showStudents();
}

// Returns the current page as loaded, without the search filter, and during a reload the previous
// rows. Empty at the other levels, where the ids of the key are not set.
std::vector<Student> StudentClassView::loadedPage() const
{
    if (level() != 3) {
        return {};
    }
    const auto page = m_container.read(sectionStudentsProvider(SectionPageKey {*m_classId, *m_sectionId, m_page}));
    return page.valueOrPrevious().value_or(std::vector<Student> {});
}

// Fills the table from the current page. The search filters the rows already loaded and is applied
// again on each call, so a reload keeps the filter. The ticks are kept by id, so they reappear
// when their page comes back.
void StudentClassView::showStudents()
{
    m_tableHeader->setText(m_className + QStringLiteral(" · ") + m_sectionName);
    // m_page counts from 0 while the label counts from 1: page 0 shows as "Page 1" and has no
    // previous page.
    m_pageLabel->setText(QStringLiteral("Page ") + QString::number(m_page + 1));
    m_previous->setEnabled(m_page > 0);
    const auto page = m_container.read(sectionStudentsProvider(SectionPageKey {*m_classId, *m_sectionId, m_page}));
    if (page.isLoading() && !page.hasValue()) {
        setLevelState(QStringLiteral("loading"));
        m_next->setEnabled(false);
        return;
    }
    if (page.error() && !page.isLoading()) {
        setLevelState(QStringLiteral("error"), classViewError(*page.error()));
        m_next->setEnabled(false);
        return;
    }
    std::vector<Student> rows = page.valueOrPrevious().value_or(std::vector<Student> {});
    const QString q = m_search.trimmed().toLower();
    if (!q.isEmpty()) {
        std::erase_if(rows, [&q](const Student &s) { return !classViewMatches(s, q, true); });
    }
    m_next->setEnabled(int(rows.size()) >= kPageSize);
    m_model->setStudents(std::move(rows));
    m_model->setSelection(m_selection);
    // The count is taken from the model, since the rows were moved into it just above and the
    // local list can no longer be used.
    if (m_model->rowCount() == 0) {
        m_tableEmpty->setText(QStringLiteral("No students in this section."));
        m_tableArea->setCurrentWidget(m_tableEmpty);
        setLevelState(QStringLiteral("empty"), QStringLiteral("No students in this section."));
    } else {
        m_tableArea->setCurrentWidget(m_table);
        setLevelState(QStringLiteral("data"));
    }
    refreshSelection();
}

// The one place that carries m_selection to the screen: the bulk bar, its counter and the model's
// ticks. Every change of the set has to be followed by this call.
void StudentClassView::refreshSelection()
{
    m_bulkBar->setVisible(!m_selection.isEmpty());
    m_bulkCount->setText(QString::number(m_selection.size()) + QStringLiteral(" selected"));
    m_model->setSelection(m_selection);
}

void StudentClassView::openClass(const QString &classId, const QString &className)
{
    m_classId = classId;
    m_className = className;
    showLevel();
}

// Ignored without an open class, because a section id alone would leave the level at 1. Paging
// starts over, as the page number of another section means nothing here.
void StudentClassView::openSection(const QString &sectionId, const QString &sectionName)
{
    if (!m_classId) {
        return;
    }
    m_sectionId = sectionId;
    m_sectionName = sectionName;
    m_page = 0;
    showLevel();
}

// Goes up one level. Leaving the table drops everything tied to that section: page, ticks and
// search, so the next section starts fresh. On the class level nothing is reset and the cards are
// only drawn again.
void StudentClassView::back()
{
    if (level() == 3) {
        m_sectionId.reset();
        m_sectionName.clear();
        m_page = 0;
        m_selection.clear();
        m_search.clear();
        m_searchField->clear();
        refreshSelection();
    } else if (level() == 2) {
        m_classId.reset();
        m_className.clear();
    }
    showLevel();
}

void StudentClassView::setSearch(const QString &text)
{
    m_search = text;
    // When the call comes from the field the texts are equal, and leaving it alone keeps the
    // cursor where the user types. A call from code brings the field up to date.
    if (m_searchField->text() != text) {
        m_searchField->setText(text);
    }
    if (level() != 3) {
        return;
    }
    // A search starts from the first page. Coming from "Page 3", m_page goes from 2 to 0 and
    // another page has to be subscribed to; when already on page 0 the loaded rows only need
    // filtering again.
    const bool pageChanged = m_page != 0;
    m_page = 0;
    if (pageChanged) {
        listenToPage();
    } else {
        showStudents();
    }
}

// Flips one student. QSet::remove tells whether the id was there: if so it is now unticked, if not
// it gets added.
void StudentClassView::toggle(const QString &studentId)
{
    if (!m_selection.remove(studentId)) {
        m_selection.insert(studentId);
    }
    refreshSelection();
}

// Has no upper limit of its own; it is the Next button, switched on and off by showStudents, that
// ends the paging.
void StudentClassView::nextPage()
{
    if (level() != 3) {
        return;
    }
    ++m_page;
    listenToPage();
}

void StudentClassView::previousPage()
{
    if (level() != 3 || m_page == 0) {
        return;
    }
    --m_page;
    listenToPage();
}

// Builds the route and leaves the navigation to the callback; without one nothing happens. Id 42
// gives /dashboard/students/42, and with edit set /dashboard/students/42/edit.
void StudentClassView::openStudent(const QString &id, bool edit)
{
    if (m_navigation.go) {
        m_navigation.go(QStringLiteral("/dashboard/students/") + id + (edit ? QStringLiteral("/edit") : QString()));
    }
}

// Lets the space key tick the current row from any column, not only from the one with the check
// box.
bool StudentClassView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space) {
        if (const Student *s = m_model->studentAt(m_table->currentIndex().row())) {
            toggle(s->id);
            // The key must stop here. The table would otherwise handle it as well, and on the
            // check box column that flips the tick a second time, back to where it was. With no
            // current row the key goes on to the table as usual.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void StudentClassView::bulkArchive()
{
    if (StudentConfirmDialog::ask(this, QStringLiteral("Bulk Archive"), QStringLiteral("Archive selected students?"))) {
        runBulk(false);
    }
}

void StudentClassView::bulkDelete()
{
    if (StudentConfirmDialog::ask(this, QStringLiteral("Bulk Delete"), QStringLiteral("Delete selected students permanently?"),
                                  QStringLiteral("Confirm"), true)) {
        runBulk(true);
    }
}

// Runs the archive or delete for the ticked ids in the background. The callers ask for
// confirmation first; this method does not.
void StudentClassView::runBulk(bool remove)
{
    QStringList ids(m_selection.begin(), m_selection.end());
    // A QSet has no defined order, so sorting gives the repository the same order for the same
    // selection.
    ids.sort();
    auto repository = m_container.read(studentRepositoryProvider);
    // The view may be closed while the task runs, so the callback tests the pointer before it
    // touches any member.
    QPointer<StudentClassView> self(this);
    fireAndForget(classViewBulk(repository, ids, remove), QStringLiteral("StudentClassView"), this,
                  [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      // Done for success and failure alike: the ticks go, and the student reads
                      // are invalidated so the lists are fetched again. Only the error message
                      // depends on the outcome.
                      self->m_selection.clear();
                      self->refreshSelection();
                      invalidateStudentReads(self->m_container);
                      if (!outcome) {
                          Toast::show(self, outcome.error().message(), ToastKind::error, 4000);
                      }
                  });
}

// The columns of the CSV and of the printout are the user's visible columns, not the fixed ones of
// the table on screen. If none is visible all registered columns are used, so the output is not
// blank.
std::vector<StudentColumnDef> StudentClassView::exportColumns() const
{
    auto columns = m_container.read(studentColumnPrefsProvider).visibleColumns();
    return columns.empty() ? StudentColumnRegistry::all() : columns;
}

std::vector<Student> StudentClassView::exportRows() const
{
    std::vector<Student> rows = loadedPage();
    const QString q = m_search.trimmed().toLower();
    if (!q.isEmpty()) {
        // Passes false, so the CSV filter searches the built-in fields and leaves out the extras.
        std::erase_if(rows, [&q](const Student &s) { return !classViewMatches(s, q, false); });
    }
    return rows;
}

// Writes the header line and one line per student, each ended by a line break, the last one too.
// With columns A and B and the values x and y,z the lines are A,B and x,"y,z".
QString StudentClassView::csvText(const std::vector<Student> &students, const std::vector<StudentColumnDef> &columns)
{
    QStringList header;
    for (const StudentColumnDef &column : columns) {
        header << classViewCsvField(column.label);
    }
    QString text = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const Student &s : students) {
        QStringList cells;
        for (const StudentColumnDef &column : columns) {
            // A column without a value function gives an empty cell rather than none, which keeps
            // the later cells under their own headings.
            cells << classViewCsvField(column.value ? column.value(s) : QString());
        }
        text += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text;
}

// Copies the page to the clipboard and returns the same message that the toast shows.
QString StudentClassView::exportCsv()
{
    QString message;
    const std::vector<Student> page = loadedPage();
    // Tests the page before the search filter. A search without a hit on a loaded page therefore
    // still copies the header line and reports 0 students.
    if (level() != 3 || page.empty()) {
        message = QStringLiteral("No students to export yet.");
    } else {
        const auto rows = exportRows();
        const auto columns = exportColumns();
        QGuiApplication::clipboard()->setText(csvText(rows, columns));
        message = QStringLiteral("Exported ") + QString::number(rows.size())
            + (rows.size() == 1 ? QStringLiteral(" student (") : QStringLiteral(" students ("))
            + QString::number(columns.size()) + QStringLiteral(" columns incl. custom fields) to clipboard as CSV.");
    }
    Toast::show(this, message, ToastKind::info, 4000);
    return message;
}

// Builds the printout from the rows in the table model, so it holds what the search left on
// screen, with the columns of exportColumns.
platform::PrintDocument StudentClassView::printDocument() const
{
    const auto columns = exportColumns();
    const QString title = m_className + QStringLiteral(" · ") + m_sectionName;
    // Title, headings and cells are all escaped, because a less-than sign or an ampersand in a
    // name would otherwise be read as HTML.
    QString html = QStringLiteral("<h2>") + title.toHtmlEscaped() + QStringLiteral("</h2>")
        + QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\"><tr>");
    for (const StudentColumnDef &column : columns) {
        html += QStringLiteral("<th>") + column.label.toHtmlEscaped() + QStringLiteral("</th>");
    }
    html += QStringLiteral("</tr>");
    for (const Student &s : m_model->students()) {
        html += QStringLiteral("<tr>");
        for (const StudentColumnDef &column : columns) {
            html += QStringLiteral("<td>") + (column.value ? column.value(s) : QString()).toHtmlEscaped()
                + QStringLiteral("</td>");
        }
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    platform::PrintDocument document;
    document.title = title;
    document.html = html;
    // Landscape leaves more width for the table's columns.
    document.layout.setOrientation(QPageLayout::Landscape);
    return document;
}

void StudentClassView::print()
{
    // The level is tested as well as the rows, because the model keeps its last rows after the
    // user has gone back to another level.
    if (level() != 3 || m_model->rowCount() == 0) {
        Toast::show(this, QStringLiteral("No students to print yet."), ToastKind::info, 4000);
        return;
    }
    std::shared_ptr<platform::Printing> printing = m_container.read(studentPrintingProvider);
    // The provider may hold no printing service; the request then ends without a message.
    if (!printing) {
        return;
    }
    QPointer<StudentClassView> self(this);
    // The document is built here, before the task starts, so paging or searching while the print
    // is under way does not change it.
    fireAndForget(classViewPrint(printing, printDocument()), QStringLiteral("StudentClassView"), this,
                  [self](const platform::PlatformResult<bool> &printed) {
                      // Only a failed result is reported. The bool inside a successful one is not
                      // looked at, so it leads to no message.
                      if (self && !printed) {
                          Toast::show(self, printed.error().message, ToastKind::error, 4000);
                      }
                  });
}

} // namespace veltra::students
