/*
 * Builds the transport screens: an overview with tiles and counts, a register for one kind of
 * record, a workflow panel and a list of reports. Listeners on the list providers copy loaded
 * records into screen members, and the tables, link boxes and stop boxes are drawn from those
 * copies. Writes run as coroutine tasks through the notifiers, the repository or the workflow
 * service, and their callbacks check that the screen still exists before touching it. A notifier
 * reloads its own list after a success, so writes that go round it must invalidate the provider
 * themselves.
 */
#include "features/transport/presentation/transport_screens.h"

#include "core/utils/money_format.h"
#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/form_view.h"
#include "core/presentation/list_state.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_text_field.h"
#include "core/records/campus_record_fields.h"
#include "core/services/hybrid/record_json.h"
#include "veltra/foundation/json_utils.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/transport/data/transport_workflow_service.h"
#include "features/transport/domain/transport_engine.h"
#include "features/transport/domain/transport_repository.h"
#include "features/transport/presentation/transport_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/number_text.h"
#include "veltra/platform/document_store.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace veltra::transport {

using presentation::ActionList;
using presentation::FormDialog;
using presentation::FormView;
using presentation::ScreenFrame;
namespace record_json = hybrid::record_json;

namespace {

constexpr presentation::IconGlyph kTransportDriver = 0xe7fd;
constexpr presentation::IconGlyph kTransportRoute = 0xe55e;
constexpr presentation::IconGlyph kTransportAssign = 0xe7ef;

const QString kTransportNoSchool = QStringLiteral("No school selected");
const QString kTransportDateForm = QStringLiteral("dd/MM/yyyy");
// The spelling matters beyond the status box: archiveRow writes "Archived" and showActive compares
// with "Active", so a changed word here must be changed there and in the stored records too.
const QStringList kTransportStatuses {QStringLiteral("Active"), QStringLiteral("Inactive"), QStringLiteral("Archived")};

// The id is the clock's millisecond count since the epoch as decimal text, so one second after the
// epoch gives "1000". It tells two records apart only when they are made in different
// milliseconds.
QString transportNewId()
{
    return QString::number(Clock::instance().now().toMSecsSinceEpoch());
}

// Drops the time of day and gives an empty text when there is no date. dateFrom compares typed
// text with this result, so both must keep using the same pattern.
QString dateText(const std::optional<QDateTime> &when)
{
    return when ? when->date().toString(kTransportDateForm) : QString();
}

// Field validator: no value means the text is accepted. A blank field passes because the dates in
// these forms are optional, while "31/02/2025" is refused because that day does not exist.
std::optional<QString> dateError(const QString &text)
{
    if (text.trimmed().isEmpty() || QDate::fromString(text.trimmed(), kTransportDateForm).isValid()) {
        return std::nullopt;
    }
    return QStringLiteral("Enter the date as dd/MM/yyyy");
}

// The date typed into a field; the stored value when the field still shows it (its time of day kept).
std::optional<QDateTime> dateFrom(const QString &text, const std::optional<QDateTime> &stored)
{
    // The order of the checks decides the result: a blank text clears the date, an unchanged text
    // returns the stored value, and other text is parsed.
    const QString typed = text.trimmed();
    if (typed.isEmpty()) {
        return std::nullopt;
    }
    // A date stored as 5 March 14:20 is shown without its time. Parsing that text again would give
    // midnight, and an edit of some other field would then also count the date as changed.
    if (stored && typed == dateText(stored)) {
        return stored;
    }
    // Relies on dateError having accepted the text, since text that does not parse would yield an
    // invalid date inside a filled optional, which is not the same as no date.
    return QDateTime(QDate::fromString(typed, kTransportDateForm), QTime(0, 0));
}

// Turns a field's text into an optional record field: spaces alone count as nothing entered, and
// surrounding spaces are dropped from the rest.
std::optional<QString> optionalOf(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Offers the known statuses with the record's own one chosen. The save methods find this box again
// by its object name, so the name must stay the same in both places.
QComboBox *statusBox(const QString &current)
{
    auto *box = new QComboBox;
    box->setObjectName(QStringLiteral("transportStatus"));
    box->addItems(kTransportStatuses);
    // A box that is not editable can only choose an entry it holds. Without adding an unknown
    // status, the first entry would stay chosen and saving would turn the record's status into
    // "Active".
    if (!kTransportStatuses.contains(current)) {
        box->addItem(current);
    }
    box->setCurrentText(current);
    return box;
}

// A choice of "None" and the given records by id.
template<typename T, typename Name>
QComboBox *linkBox(const QString &objectName, const std::vector<T> &records, const std::optional<QString> &current,
                   Name name)
{
    auto *box = new QComboBox;
    box->setObjectName(objectName);
    // "None" carries an empty id as its data. linkOf turns that back into no link, and
    // followLinkBox must leave this entry alone.
    box->addItem(QStringLiteral("None"), QString());
    for (const T &record : records) {
        box->addItem(name(record), record.id);
    }
    if (current && !current->isEmpty()) {
        int index = box->findData(*current);
        // The linked record may not be loaded yet or may be gone. Its id then serves as both label
        // and data, so the link survives a save, and followLinkBox can replace the label once the
        // record arrives.
        if (index < 0) {
            box->addItem(*current, *current);
            index = box->count() - 1;
        }
        box->setCurrentIndex(index);
    }
    return box;
}

// Brings a link box up to the records: a record it lacks is added, one it holds is shown by its present
// name (an id shown for a record not yet loaded turns into the name). The current choice stays.
template<typename T, typename Name> void followLinkBox(QComboBox *box, const std::vector<T> &records, Name name)
{
    // New entries go to the end and none is taken away, so the indexes already in the box stay
    // valid and the user's choice does not move.
    for (const T &record : records) {
        // An empty id would match the "None" entry, whose data is also empty, and rename it to
        // this record's name.
        if (record.id.isEmpty()) {
            continue;
        }
        const int index = box->findData(record.id);
        if (index < 0) {
            box->addItem(name(record), record.id);
        } else if (box->itemText(index) != name(record)) {
            box->setItemText(index, name(record));
        }
    }
}

// A link box over the screen's records that follows them while its form is open.
template<typename T, typename Name>
QComboBox *followingLinkBox(TransportRegisterScreen *screen, const QString &objectName, const std::vector<T> &records,
                            const std::optional<QString> &current, Name name)
{
    // The box is first filled from what is loaded now, then kept up to date through
    // choicesChanged. Records that arrive after the dialog has opened still reach it.
    QComboBox *box = linkBox(objectName, records, current, name);
    // `records` is captured by reference so that each signal reads the current list. Callers must
    // therefore pass a member of the screen, not a temporary. The box is the context object, so
    // the connection ends when the box is destroyed.
    QObject::connect(screen, &TransportRegisterScreen::choicesChanged, box,
                     [box, &records, name] { followLinkBox(box, records, name); });
    return box;
}

// The record of that id in the register (none when adding).
template<typename T> std::optional<T> storedOf(const std::vector<T> &records, const QString &id)
{
    // Answers a copy, so a form that keeps it still holds the record as it was opened even if the
    // register reloads meanwhile. Should two records share an id, the last one in the list is
    // returned.
    std::optional<T> stored;
    for (const T &record : records) {
        // An empty id never matches. That makes adding a record, or a combo box without a choice,
        // come out as no record.
        if (!id.isEmpty() && record.id == id) {
            stored = record;
        }
    }
    return stored;
}

// ---------------------------------------------------------------------------------------------------------
// The school's students as the transport desk picks them: by name or admission number, with class and
// section by name.

QString transportStudentChoice(const TransportStudent &student)
{
    // Builds, for example, "Name (17) · Class 5 - B". A missing number or class leaves out its
    // part, and the section appears only after a class. transportStudentsNamedBy compares typed
    // text with this same result, which is how a picked choice is recognised.
    QString text = student.name;
    if (!student.number.isEmpty()) {
        text += QStringLiteral(" (") + student.number + QLatin1Char(')');
    }
    if (!student.className.isEmpty()) {
        text += QStringLiteral(" \u00b7 ") + student.className;
        if (!student.section.isEmpty()) {
            text += QStringLiteral(" - ") + student.section;
        }
    }
    return text;
}

// The names of a school's records by id (classes, sections); none when they cannot be read.
QCoro::Task<QHash<QString, QString>> transportNames(std::shared_ptr<platform::DocumentStore> store, QString schoolId,
                                                    QString collection)
{
    // The parameters are taken by value, so they live in the coroutine frame and stay valid while
    // the query is awaited.
    QHash<QString, QString> byId;
    const platform::Query query = platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
    const auto found = co_await store->runQuery(query);
    // A failed query leaves the map empty instead of reporting an error. The caller then shows ids
    // where it would have shown names.
    if (found) {
        for (const auto &doc : found->docs) {
            if (doc.data.is_object()) {
                byId.insert(doc.id, json::getString(doc.data, "name").trimmed());
            }
        }
    }
    co_return byId;
}

// The school's students (none when the store cannot read them), naming class and section.
QCoro::Task<std::vector<TransportStudent>> transportStudents(std::shared_ptr<platform::DocumentStore> store, QString schoolId)
{
    std::vector<TransportStudent> students;
    // Without a store or a school there is nothing to query, so the answer is an empty list, the
    // same as for a failed read. Callers cannot tell these cases apart.
    if (!store || schoolId.isEmpty()) {
        co_return students;
    }
    // Class and section names are read before the students so that each student can be given both
    // names in a single pass below.
    const QHash<QString, QString> classes = co_await transportNames(store, schoolId, QStringLiteral("classes"));
    const QHash<QString, QString> sections = co_await transportNames(store, schoolId, QStringLiteral("sections"));
    const platform::Query query = platform::Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
    const auto found = co_await store->runQuery(query);
    if (!found) {
        co_return students;
    }
    for (const auto &doc : found->docs) {
        if (!doc.data.is_object()) {
            continue;
        }
        const QString name = record_json::personName(doc.data);
        // A student without a name is left out of the list, so they are neither offered nor found
        // by admission number.
        if (name.isEmpty()) {
            continue;
        }
        const QString classId = json::getString(doc.data, "classId").trimmed();
        const QString sectionId = json::getString(doc.data, "sectionId").trimmed();
        // The id is the fallback for its own name: a class id missing from the map, or a map left
        // empty by a failed read, shows as the id. A student without a class id gets an empty name
        // unless the map has an entry for it.
        students.push_back({doc.id, name, json::getString(doc.data, "admissionNumber").trimmed(),
                            classes.value(classId, classId), sections.value(sectionId, sectionId)});
    }
    // Sorted by the rules of the user's language for the list of choices. Students with equal
    // names have no fixed order among themselves.
    std::sort(students.begin(), students.end(),
              [](const TransportStudent &a, const TransportStudent &b) { return a.name.localeAwareCompare(b.name) < 0; });
    co_return students;
}

// The students the typed text names: by name, admission number or the offered choice.
std::vector<TransportStudent> transportStudentsNamedBy(const std::vector<TransportStudent> &students, const QString &typed)
{
    // The whole text must match, not a part of it, and case is ignored. If two students share a
    // name and have the numbers 12 and 15, typing the name finds both while typing "12" finds one.
    // Callers accept a result of exactly one.
    const QString t = typed.trimmed();
    std::vector<TransportStudent> found;
    for (const TransportStudent &student : students) {
        for (const QString &known : {student.name, student.number, transportStudentChoice(student)}) {
            // A student without an admission number has an empty text here, which must not be
            // taken for a match with an empty entry.
            if (!known.isEmpty() && known.compare(t, Qt::CaseInsensitive) == 0) {
                found.push_back(student);
                // Stops after the first matching text, so a student whose name equals their number
                // is still counted once and does not look like two people.
                break;
            }
        }
    }
    return found;
}

// Why the typed text names no single student.
QString transportStudentRefusal(const QString &typed, bool none)
{
    // `none` separates the two ways a lookup can fail to give one student: true for no match,
    // false for more than one. Call it only when the match count is not one.
    return none ? QStringLiteral("No student named \"%1\": pick one from the list").arg(typed.trimmed())
                : QStringLiteral("Several students are named \"%1\": pick one from the list or type the admission number")
                      .arg(typed.trimmed());
}

// Offers the school's students by name as they are typed.
void offerStudents(QLineEdit *edit, QStringListModel *model)
{
    // The completer belongs to the edit and reads the model live, so the model may be empty now
    // and filled when the students arrive. It only helps typing; free text is still possible and
    // is checked on saving.
    auto *completer = new QCompleter(model, edit);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Matching anywhere in the choice lets an admission number or class name bring up a student,
    // not just the first letters of the name.
    completer->setFilterMode(Qt::MatchContains);
    edit->setCompleter(completer);
}

QStringList transportStudentChoices(const std::vector<TransportStudent> &students)
{
    QStringList choices;
    for (const TransportStudent &student : students) {
        choices << transportStudentChoice(student);
    }
    return choices;
}

// Fills the stop box with the route's stops by name, keeping `current` chosen when the route holds it.
void fillStops(QComboBox *box, const std::optional<TransportRoute> &route, const QString &current)
{
    // `current` has to be read from the box before this call, because clearing drops the old
    // entries and their data. The callers do so by passing the id as a text of its own.
    box->clear();
    if (route) {
        // Sorts a copy by sequence, so the route keeps the order in which its stops are stored.
        std::vector<TransportStop> stops = route->stops;
        std::sort(stops.begin(), stops.end(), [](const TransportStop &a, const TransportStop &b) { return a.sequence < b.sequence; });
        for (const TransportStop &stop : stops) {
            box->addItem(stop.stopName.isEmpty() ? stop.id : stop.stopName, stop.id);
        }
    }
    // The placeholder has an empty id, so the form's validator and the workflow screen's assign
    // can both recognise that there is no stop to choose.
    if (box->count() == 0) {
        box->addItem(QStringLiteral("No stops on this route"), QString());
    }
    // A stop the route lacks gives -1, which becomes 0, the first entry. Stop ids are matched
    // within this route only: saveRoute names a first stop "stop_1", so moving between two such
    // routes keeps that id chosen but means the new route's stop.
    const int index = box->findData(current);
    box->setCurrentIndex(std::max(0, index));
}

// A required text field showing `value`.
void formText(FormView *form, const QString &key, const QString &label, const QString &message,
              const QString &value, presentation::ResponsiveFormRow *row = nullptr)
{
    form->addTextField(key, label, presentation::requiredField(message), row)->setText(value);
}

std::optional<QString> linkOf(const QComboBox *box)
{
    // Reverses linkBox: the empty id of "None" becomes no link. A missing box also gives no link.
    const QString id = box ? box->currentData().toString() : QString();
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

QString lowered(const QString &text)
{
    return text.toLower();
}

} // namespace

// ---- dashboard -----------------------------------------------------------------------------------------

TransportDashboardScreen::TransportDashboardScreen(providers::ProviderContainer &container, CampusNavigate go,
                                                   QWidget *parent)
    : CampusScreen(container, QStringLiteral("Transport Overview"), QStringLiteral("transportDashboardScreen"), parent)
    , m_go(std::move(go))
{
    // Refreshing invalidates the three lists whose sizes the cards show. The new figures arrive
    // through the listeners set up below.
    m_frame->setRefreshAction([this] {
        m_container.invalidate(vehiclesProvider);
        m_container.invalidate(driversProvider);
        m_container.invalidate(routesProvider);
    });
    QVBoxLayout *column = scrollingBody();
    auto *grid = new presentation::ResponsiveCardGrid(16);
    const struct
    {
        const char *title;
        const char *target;
        presentation::IconGlyph icon;
        theme::Accent accent;
    } tiles[] = {
        {"Vehicles", "vehicles", presentation::icons::kBus, theme::Accent::blue},
        {"Drivers", "drivers", kTransportDriver, theme::Accent::emerald},
        {"Routes & Stops", "routes", kTransportRoute, theme::Accent::orange},
        {"Student Assignment", "assignments", kTransportAssign, theme::Accent::violet},
        {"Workflow Engine", "workflow", presentation::icons::kAutoAwesome, theme::Accent::gold},
        {"Reports", "reports", presentation::icons::kBarChart, theme::Accent::ruby},
    };
    for (const auto &tile : tiles) {
        auto *card = new presentation::DashboardCard(QString::fromUtf8(tile.title), tile.icon, tile.accent);
        card->setObjectName(QStringLiteral("transportTile:") + QString::fromLatin1(tile.target));
        // Taken before the tile's target is appended, so it is the position that target will have:
        // the first tile gets 0. The tap handler keeps this number and openTile looks the address
        // up.
        const int index = int(m_targets.size());
        connect(card, &presentation::DashboardCard::tapped, this, [this, index] { openTile(index); });
        m_targets << QStringLiteral("/dashboard/facilities/transport/") + QString::fromLatin1(tile.target);
        grid->addWidget(card);
    }
    column->addWidget(grid);
    auto *stats = new presentation::ResponsiveStatGrid;
    const struct
    {
        const char *title;
        presentation::IconGlyph icon;
        theme::Accent accent;
    } cards[] = {{"Total Vehicles", presentation::icons::kBus, theme::Accent::blue},
                 {"Total Drivers", kTransportDriver, theme::Accent::emerald},
                 {"Active Routes", kTransportRoute, theme::Accent::orange}};
    for (const auto &card : cards) {
        // Cards start at "0" and are appended in the order of the array above. The listeners
        // address them by that position, so the order of cards and listeners must change together.
        auto *kpi = new presentation::EnterpriseKpiCard(QString::fromLatin1(card.title), QStringLiteral("0"), card.icon);
        kpi->setAccent(card.accent);
        stats->addWidget(kpi);
        m_cards << kpi;
    }
    column->addWidget(stats);
    column->addStretch(1);

    QPointer<TransportDashboardScreen> self(this);
    // Makes a listener for one card. The inner lambda is generic because the three providers
    // deliver lists of different record types, of which it needs only the size.
    const auto count = [self](int card) {
        return [self, card](const auto &, const auto &next) {
            if (self) {
                // A state that is not data, such as loading or an error, shows 0 rather than the
                // earlier figure.
                self->m_cards[card]->setValue(
                    QString::number(next.isData() && next.hasValue() ? next.valueOrPrevious()->size() : 0));
            }
        };
    };
    // The numbers 0, 1 and 2 are positions in m_cards: vehicles, drivers, routes.
    m_subscriptions.push_back(m_container.listen(vehiclesProvider, count(0), providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(driversProvider, count(1), providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(routesProvider, count(2), providers::ListenOptions {true}));
}

TransportDashboardScreen::~TransportDashboardScreen() = default;

QString TransportDashboardScreen::countText(const QString &title) const
{
    return presentation::kpiValue(presentation::kpiCardTitled(m_cards, title));
}

// Does nothing when no navigate function was given or the index has no target.
void TransportDashboardScreen::openTile(int index)
{
    if (m_go && index >= 0 && index < m_targets.size()) {
        m_go(m_targets[index]);
    }
}

// ---- registers -----------------------------------------------------------------------------------------

namespace {

// What sets one kind of register apart on screen. The columns must match, in number and order, the
// cells refill writes for the same kind; for vehicles that is six of each.
struct RegisterTexts
{
    QString title;
    QString search;
    QString add;
    QString empty;
    presentation::IconGlyph icon;
    QList<presentation::KitColumn> columns;
};

// The constructor calls this twice, first for the title handed to the base class, which is
// initialised before the members, and then for the remaining texts.
RegisterTexts registerTexts(TransportRegisterScreen::Kind kind)
{
    using Kind = TransportRegisterScreen::Kind;
    switch (kind) {
    case Kind::vehicles:
        return {QStringLiteral("Vehicles"), QStringLiteral("Search Vehicles"), QStringLiteral("Add Vehicle"),
                QStringLiteral("No vehicles found."), presentation::icons::kBus,
                {{QStringLiteral("Vehicle")}, {QStringLiteral("Number")}, {QStringLiteral("Capacity"), Qt::AlignRight | Qt::AlignVCenter},
                 {QStringLiteral("Status")}, {QStringLiteral("Insurance expiry")}, {QStringLiteral("Fitness expiry")}}};
    case Kind::drivers:
        return {QStringLiteral("Drivers"), QStringLiteral("Search Drivers"), QStringLiteral("Add Driver"),
                QStringLiteral("No drivers found."), kTransportDriver,
                {{QStringLiteral("Name")}, {QStringLiteral("Mobile")}, {QStringLiteral("License")},
                 {QStringLiteral("License expiry")}, {QStringLiteral("Status")}}};
    case Kind::routes:
        return {QStringLiteral("Routes & Stops"), QStringLiteral("Search Routes"), QStringLiteral("Add Route"),
                QStringLiteral("No routes found."), kTransportRoute,
                {{QStringLiteral("Route")}, {QStringLiteral("From \u2192 To")}, {QStringLiteral("Distance"), Qt::AlignRight | Qt::AlignVCenter},
                 {QStringLiteral("Stops"), Qt::AlignRight | Qt::AlignVCenter}}};
    case Kind::assignments:
        // Assignments leave the switch and use the return below it, so the function ends in a
        // return whatever value it is given.
        break;
    }
    return {QStringLiteral("Student Assignment"), QStringLiteral("Search Students / Assignments"),
            QStringLiteral("Assign Route"), QStringLiteral("No assignments found."), kTransportAssign,
            {{QStringLiteral("Student")}, {QStringLiteral("Class")}, {QStringLiteral("Route")}, {QStringLiteral("Stop")},
             {QStringLiteral("Fee"), Qt::AlignRight | Qt::AlignVCenter}, {QStringLiteral("Status")}}};
}

} // namespace

// Sets up one register for the given kind. The frame, list and search are built first, because the
// listeners added at the end write into the list through refill.
TransportRegisterScreen::TransportRegisterScreen(providers::ProviderContainer &container, Kind kind, QWidget *parent)
    : CampusScreen(container, registerTexts(kind).title, QStringLiteral("transportRegisterScreen"), parent)
    , m_kind(kind)
{
    const RegisterTexts texts = registerTexts(kind);
    m_frame->addAction(texts.add, [this] { openForm(); }, ScreenFrame::ActionKind::primary, presentation::icons::kAdd,
                       QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("transportAdd"));
    m_list = new ActionList(texts.columns);
    m_list->setObjectName(QStringLiteral("transportList"));
    m_list->list()->setColumnWidth(0, 240);
    // The second column of the routes register holds source and destination together, so it gets
    // twice the width used for the other kinds.
    m_list->list()->setColumnWidth(1, kind == Kind::routes ? 320 : 160);
    m_list->setEmptyState(texts.icon, texts.empty, QString());
    // Routes have no row actions here. The route branch of openForm therefore only adds, and the
    // route branches of archiveRow and deleteRow do not write.
    if (kind != Kind::routes) {
        m_list->addRowAction(
            QStringLiteral("Edit"), QStringLiteral("transportEdit"), [](int row) { return row >= 0; },
            [this](int row) { openForm(row); });
        m_list->addRowAction(
            QStringLiteral("Archive"), QStringLiteral("transportArchive"), [](int row) { return row >= 0; },
            [this](int row) { archiveRow(row); });
        m_list->addRowAction(
            QStringLiteral("Delete"), QStringLiteral("transportDelete"), [](int row) { return row >= 0; },
            [this](int row) { deleteRow(row); });
    }
    m_frame->setBody(m_list);
    connect(m_frame->enableSearch(texts.search), &QLineEdit::textChanged, this, [this](const QString &text) {
        // Kept trimmed and in lower case, because refill does a plain case-sensitive search and
        // lowers the names it compares with.
        m_search = text.trimmed().toLower();
        refill();
    });

    QPointer<TransportRegisterScreen> self(this);
    // Reloads just the list this screen is about. The lists that only feed the form's choices are
    // left as they are. Both the refresh action and the list's retry use it.
    const auto reload = [this] {
        switch (m_kind) {
        case Kind::vehicles:
            m_container.invalidate(vehiclesProvider);
            break;
        case Kind::drivers:
            m_container.invalidate(driversProvider);
            break;
        case Kind::routes:
            m_container.invalidate(routesProvider);
            break;
        case Kind::assignments:
            m_container.invalidate(assignmentsProvider);
            break;
        }
    };
    m_frame->setRefreshAction(reload);
    connect(m_list, &ActionList::retryRequested, this, reload);
    // The list of the screen decides its state; the others only fill the form's choices.
    const auto follow = [self](auto member, bool owns) {
        return [self, member, owns](const auto &, const auto &next) {
            if (!self) {
                return;
            }
            if (owns) {
                // A reload that still carries the earlier value does not count as loading, so the
                // rows stay visible while fresh data is on its way.
                self->m_loading = next.isLoading() && !next.hasValue();
                // Set anew on each state, so the next state without an error clears the message
                // again.
                self->m_error = next.hasError() ? campus::campusErrorOf(next) : QString();
            }
            // The member is assigned before refill and choicesChanged, because both read it: the
            // table draws from it and open link boxes hold a reference to it. Signalling first
            // would bring them up to date with the old list.
            if (next.hasValue()) {
                self->*member = *next.valueOrPrevious();
            }
            // Runs for the other lists too. Assignment rows show route names, so if the
            // assignments arrive before the routes, the ids first shown turn into names when the
            // routes come in.
            self->refill();
            if (next.hasValue()) {
                emit self->choicesChanged();
            }
        };
    };
    const providers::ListenOptions now {true};
    // Vehicles, drivers and routes are followed whatever the kind, since forms of one kind link to
    // records of another.
    m_subscriptions.push_back(
        m_container.listen(vehiclesProvider, follow(&TransportRegisterScreen::m_vehicles, kind == Kind::vehicles), now));
    m_subscriptions.push_back(
        m_container.listen(driversProvider, follow(&TransportRegisterScreen::m_drivers, kind == Kind::drivers), now));
    m_subscriptions.push_back(
        m_container.listen(routesProvider, follow(&TransportRegisterScreen::m_routes, kind == Kind::routes), now));
    // No other kind of form needs the assignments, so they are followed only in their own
    // register.
    if (kind == Kind::assignments) {
        m_subscriptions.push_back(
            m_container.listen(assignmentsProvider, follow(&TransportRegisterScreen::m_assignments, true), now));
    }
}

TransportRegisterScreen::~TransportRegisterScreen() = default;

// Read afresh on each call, so a change of school is noticed. An empty text stands for no school,
// which openForm refuses before building a form.
QString TransportRegisterScreen::schoolId() const
{
    return m_container.read(transportSchoolIdProvider).value_or(QString());
}

// Redraws the list from the members without reading anything from the store, so it is cheap enough
// to run on each search keystroke. Loading comes first, then an error, and rows are drawn only
// when neither applies.
void TransportRegisterScreen::refill()
{
    if (m_loading) {
        m_list->setLoading();
        return;
    }
    if (!m_error.isEmpty()) {
        m_list->setError(QStringLiteral("Error: ") + m_error);
        return;
    }
    QList<QVariantList> rows;
    // Gathers one id for each row added below, in the same order. The row actions turn a row back
    // into a record through these ids, so a row without its id would shift the ones after it.
    m_shownIds.clear();
    // True when there is no search or when one of the given texts contains it. Callers pass names
    // already lowered, to fit the lowered search text.
    const auto matches = [this](std::initializer_list<QString> texts) {
        if (m_search.isEmpty()) {
            return true;
        }
        for (const QString &text : texts) {
            if (text.contains(m_search)) {
                return true;
            }
        }
        return false;
    };
    switch (m_kind) {
    case Kind::vehicles:
        for (const Vehicle &v : m_vehicles) {
            if (matches({lowered(v.vehicleName), lowered(v.vehicleNumber)})) {
                // The cells follow the column order of registerTexts: name, number, capacity,
                // status, then the two expiry dates. A missing date gives an empty cell.
                rows << QVariantList {v.vehicleName, v.vehicleNumber, v.capacity, v.status, dateText(v.insuranceExpiry),
                                      dateText(v.fitnessExpiry)};
                m_shownIds << v.id;
            }
        }
        break;
    case Kind::drivers:
        for (const Driver &d : m_drivers) {
            if (matches({lowered(d.name), d.mobile, lowered(d.licenseNumber)})) {
                rows << QVariantList {d.name, d.mobile, d.licenseNumber, dateText(d.licenseExpiry), d.status};
                m_shownIds << d.id;
            }
        }
        break;
    case Kind::routes:
        for (const TransportRoute &r : m_routes) {
            if (matches({lowered(r.routeName), lowered(r.source), lowered(r.destination)})) {
                rows << QVariantList {r.routeName,
                                      QStringLiteral("From: ") + r.source + QStringLiteral(" To: ") + r.destination,
                                      doubleToText(r.distance) + QStringLiteral(" km"), int(r.stops.size())};
                m_shownIds << r.id;
            }
        }
        break;
    case Kind::assignments:
        for (const StudentTransportAssignment &a : m_assignments) {
            if (matches({lowered(a.studentName), lowered(a.studentId), lowered(a.routeId)})) {
                // The ids stand in until a loaded route supplies the names, so an assignment whose
                // route is not loaded or no longer exists still shows something to identify it by.
                QString route = a.routeId;
                QString stop = a.stopId;
                for (const TransportRoute &r : m_routes) {
                    if (r.id == a.routeId) {
                        route = r.routeName;
                        for (const TransportStop &point : r.stops) {
                            // The stop is looked up inside the matching route only, because stop
                            // ids such as "stop_1" can occur on several routes. A blank stop name
                            // leaves the id showing.
                            if (point.id == a.stopId && !point.stopName.trimmed().isEmpty()) {
                                stop = point.stopName;
                            }
                        }
                    }
                }
                rows << QVariantList {a.studentName, a.className + QLatin1Char('-') + a.section, route, stop,
                                      utils::inrCurrency(a.monthlyFee), a.status};
                m_shownIds << a.id;
            }
        }
        break;
    }
    m_list->setRows(rows, m_shownIds);
}

// Builds the dialog for the screen's kind. A row of 0 or more edits that record; a negative one
// adds. Each branch fills the fields, sets the validators and connects saving to its own save
// method, and the shared end marks the form clean and shows it.
void TransportRegisterScreen::openForm(int row)
{
    const QString school = schoolId();
    if (school.isEmpty()) {
        notify(kTransportNoSchool, true);
        return;
    }
    // The row is turned into an id at once, because searching or reloading can renumber the rows
    // while the id keeps naming the same record.
    const QString id = row >= 0 ? m_list->idAt(row) : QString();
    const bool editing = !id.isEmpty();
    FormDialog *dialog = nullptr;
    switch (m_kind) {
    case Kind::vehicles: {
        // `stored` is the record as it was when the form opened, or nothing when adding, and goes
        // along to saveVehicle. `shown` only supplies the values to display, those of an empty
        // vehicle when adding.
        const std::optional<Vehicle> stored = storedOf(m_vehicles, id);
        const Vehicle shown = stored.value_or(Vehicle {});
        dialog = new FormDialog(editing ? QStringLiteral("Edit Vehicle") : QStringLiteral("Add Vehicle"), this);
        FormView *form = dialog->form();
        auto *r1 = form->addRow();
        formText(form, QStringLiteral("number"), QStringLiteral("Vehicle number"),
                 QStringLiteral("Vehicle number is required"), shown.vehicleNumber, r1);
        formText(form, QStringLiteral("name"), QStringLiteral("Vehicle name"),
                 QStringLiteral("Vehicle name is required"), shown.vehicleName, r1);
        auto *r2 = form->addRow();
        form->addTextField(QStringLiteral("type"), QStringLiteral("Type (Bus / Van)"), {}, r2)
            ->setText(stored ? shown.vehicleType : QStringLiteral("Bus"));
        // The checks run from blank to unreadable to negative so that each case gets its own
        // message: a blank text is required, letters are not a whole number, -1 is negative. 0 is
        // accepted.
        form->addTextField(QStringLiteral("capacity"), QStringLiteral("Capacity"),
                           [](const QString &value) -> std::optional<QString> {
                               if (value.trimmed().isEmpty()) {
                                   return QStringLiteral("Capacity is required");
                               }
                               const auto seats = campus::parseWholeNumber(value);
                               if (!seats) {
                                   return QStringLiteral("Capacity must be a whole number");
                               }
                               return *seats < 0 ? std::optional<QString>(QStringLiteral("Capacity cannot be negative"))
                                                 : std::nullopt;
                           },
                           r2)
            ->setText(QString::number(stored ? shown.capacity : 20));
        auto *r3 = form->addRow();
        form->addTextField(QStringLiteral("insurance"), QStringLiteral("Insurance number"), {}, r3)
            ->setText(shown.insuranceNumber.value_or(QString()));
        form->addTextField(QStringLiteral("insuranceExpiry"), QStringLiteral("Insurance expiry (dd/MM/yyyy)"), &dateError, r3)
            ->setText(dateText(shown.insuranceExpiry));
        auto *r4 = form->addRow();
        form->addTextField(QStringLiteral("fitnessExpiry"), QStringLiteral("Fitness expiry (dd/MM/yyyy)"), &dateError, r4)
            ->setText(dateText(shown.fitnessExpiry));
        form->addTextField(QStringLiteral("permit"), QStringLiteral("Permit number"), {}, r4)
            ->setText(shown.permitNumber.value_or(QString()));
        // The label includes the mobile number, which tells drivers of the same name apart.
        form->addField(QStringLiteral("Driver"),
                       followingLinkBox(this, QStringLiteral("transportVehicleDriver"), m_drivers, shown.driverId,
                               [](const Driver &d) { return d.name + QStringLiteral(" (") + d.mobile + QLatin1Char(')'); }));
        form->addField(QStringLiteral("Status"), statusBox(shown.status));
        // `stored` is captured by value, so saving compares with the record as opened and not with
        // a list that was reloaded since. The dialog is the context object, which ends the
        // connection with it.
        connect(form, &FormView::saveRequested, dialog, [this, dialog, stored] { saveVehicle(dialog, stored); });
        break;
    }
    case Kind::drivers: {
        const std::optional<Driver> stored = storedOf(m_drivers, id);
        const Driver shown = stored.value_or(Driver {});
        dialog = new FormDialog(editing ? QStringLiteral("Edit Driver") : QStringLiteral("Add Driver"), this);
        FormView *form = dialog->form();
        formText(form, QStringLiteral("name"), QStringLiteral("Name"), QStringLiteral("Name is required"),
                 shown.name);
        auto *r1 = form->addRow();
        formText(form, QStringLiteral("mobile"), QStringLiteral("Mobile"),
                 QStringLiteral("Mobile is required"), shown.mobile, r1);
        formText(form, QStringLiteral("license"), QStringLiteral("License number"),
                 QStringLiteral("License number is required"), shown.licenseNumber, r1);
        form->addTextField(QStringLiteral("licenseExpiry"), QStringLiteral("License expiry (dd/MM/yyyy)"), &dateError)
            ->setText(dateText(shown.licenseExpiry));
        form->addTextField(QStringLiteral("address"), QStringLiteral("Address"))->setText(shown.address.value_or(QString()));
        form->addTextField(QStringLiteral("emergency"), QStringLiteral("Emergency contact"))
            ->setText(shown.emergencyContact.value_or(QString()));
        form->addField(QStringLiteral("Status"), statusBox(shown.status));
        connect(form, &FormView::saveRequested, dialog, [this, dialog, stored] { saveDriver(dialog, stored); });
        break;
    }
    case Kind::routes: {
        dialog = new FormDialog(QStringLiteral("Add Route"), this);
        FormView *form = dialog->form();
        form->addTextField(QStringLiteral("routeName"), QStringLiteral("Route Name"),
                           presentation::requiredField(QStringLiteral("Route name is required")));
        auto *r1 = form->addRow();
        form->addTextField(QStringLiteral("source"), QStringLiteral("Source"), {}, r1);
        form->addTextField(QStringLiteral("destination"), QStringLiteral("Destination"), {}, r1);
        form->addTextField(QStringLiteral("distance"), QStringLiteral("Distance (km)"),
                           [](const QString &value) -> std::optional<QString> {
                               // A blank distance is allowed and is saved as 0; other text must
                               // parse as a number.
                               if (value.trimmed().isEmpty() || campus::parseDecimal(value)) {
                                   return std::nullopt;
                               }
                               return QStringLiteral("Distance must be a number");
                           });
        // The only stop that can be entered here. saveRoute turns it into the route's first stop,
        // and a blank text creates a route without stops.
        form->addTextField(QStringLiteral("firstStop"), QStringLiteral("First stop name (optional)"));
        form->addField(QStringLiteral("Vehicle"),
                       followingLinkBox(this, QStringLiteral("transportRouteVehicle"), m_vehicles, std::nullopt,
                                        [](const Vehicle &v) {
                                            return v.vehicleName + QStringLiteral(" (") + v.vehicleNumber
                                                + QLatin1Char(')');
                                        }));
        form->addField(QStringLiteral("Driver"),
                       followingLinkBox(this, QStringLiteral("transportRouteDriver"), m_drivers, std::nullopt,
                                        [](const Driver &d) { return d.name; }));
        connect(form, &FormView::saveRequested, dialog, [this, dialog] { saveRoute(dialog); });
        break;
    }
    case Kind::assignments: {
        const std::optional<StudentTransportAssignment> stored = storedOf(m_assignments, id);
        const StudentTransportAssignment shown = stored.value_or(StudentTransportAssignment {});
        dialog = new FormDialog(editing ? QStringLiteral("Edit Assignment") : QStringLiteral("Assign Route"), this);
        FormView *form = dialog->form();
        formText(form, QStringLiteral("student"), QStringLiteral("Student: name or admission number"),
                 QStringLiteral("Student is required"), shown.studentName);
        // The model belongs to the dialog and disappears with it. The students are read in the
        // background, so the form can open before there are choices to offer.
        auto *students = new QStringListModel(dialog);
        offerStudents(form->textField(QStringLiteral("student"))->lineEdit(), students);
        offerSchoolStudents(students);
        QComboBox *route = nullptr;
        // Without routes, a notice takes the place of the box and its validator always refuses, so
        // the form cannot be saved. `route` then stays null, which the code below and
        // saveAssignment allow for.
        if (m_routes.empty()) {
            form->addField(QString(), campus::campusMutedLabel(QStringLiteral("Create a route first under Transport \u2192 Routes.")),
                           [] { return std::optional<QString>(QStringLiteral("Route is required")); });
        } else {
            route = new QComboBox;
            route->setObjectName(QStringLiteral("transportAssignmentRoute"));
            for (const TransportRoute &r : m_routes) {
                route->addItem(r.routeName, r.id);
            }
            if (stored) {
                route->setCurrentIndex(std::max(0, route->findData(shown.routeId)));
            }
            form->addField(QStringLiteral("Route *"), route);
        }
        auto *stop = new QComboBox;
        stop->setObjectName(QStringLiteral("transportAssignmentStop"));
        // Answers the route chosen in the box, or none for a missing box, so the stop box can be
        // filled in the same way whether or not there are routes.
        const auto routeOf = [this](QComboBox *box) {
            return box ? storedOf(m_routes, box->currentData().toString()) : std::nullopt;
        };
        fillStops(stop, routeOf(route), shown.stopId);
        if (route) {
            // Changing the route refills the stops and keeps the chosen stop id if the new route
            // has it. The stop's data is read before fillStops clears the box.
            connect(route, &QComboBox::currentIndexChanged, stop,
                    [stop, route, routeOf] { fillStops(stop, routeOf(route), stop->currentData().toString()); });
        }
        // The placeholder of a route without stops has an empty id, so such a route cannot be
        // saved with an assignment.
        form->addField(QStringLiteral("Stop *"), stop, [stop]() -> std::optional<QString> {
            if (stop->currentData().toString().isEmpty()) {
                return QStringLiteral("Stop is required");
            }
            return std::nullopt;
        });
        auto *r3 = form->addRow();
        form->addTextField(QStringLiteral("fee"), QStringLiteral("Monthly fee"),
                           [](const QString &value) -> std::optional<QString> {
                               // A blank fee is allowed and becomes a default Money value when the
                               // assignment is saved.
                               if (value.trimmed().isEmpty() || campus::parseAmount(value)) {
                                   return std::nullopt;
                               }
                               return QStringLiteral("Monthly fee must be a number");
                           },
                           r3)
            ->setText(shown.monthlyFee.text());
        form->addField(QStringLiteral("Status"), statusBox(shown.status), {}, r3);
        connect(form, &FormView::saveRequested, dialog, [this, dialog, stored] { saveAssignment(dialog, stored); });
        break;
    }
    }
    dialog->setObjectName(QStringLiteral("transportDialog"));
    // Comes after the fields are filled, so that the values put in above are the form's starting
    // state and not edits by the user.
    dialog->form()->markClean();
    connect(dialog->form(), &FormView::cancelRequested, dialog, &QDialog::reject);
    showDialog(dialog);
}

// Shared ending of the saves: shows the form as saving, waits for the result and closes the dialog
// on success only. On failure the dialog stays open with what was typed. QCoro tasks start when
// they are called, so the write is already under way when it is handed over.
void TransportRegisterScreen::finishSave(FormDialog *dialog, QCoro::Task<Result<void>> write, const QString &savedText)
{
    // Removes the message of an earlier attempt, so a retry does not show an old error while it
    // runs.
    dialog->form()->setFormError({});
    dialog->form()->setSaving(true);
    // The dialog and the screen are guarded separately, because either can be gone when the write
    // finishes. A dialog closed early does not stop the write or the notice about its outcome.
    QPointer<TransportRegisterScreen> self(this);
    QPointer<FormDialog> guard(dialog);
    fireAndForget(std::move(write), QStringLiteral("TransportSave"), this, [self, guard, savedText](const Result<void> &done) {
        if (guard) {
            // Saving is switched off before the outcome is looked at, so the form can be used
            // again after a failure as well.
            guard->form()->setSaving(false);
            if (!done) {
                guard->form()->setFormError(done.error().message());
            }
        }
        if (!self) {
            return;
        }
        if (!done) {
            self->notify(done.error().message(), true);
            return;
        }
        self->notify(savedText);
        if (guard) {
            guard->accept();
        }
    });
}

// Builds the vehicle from the form and sends it off. It starts from the stored record, so fields
// the form does not show keep their values, and only a new vehicle is given an id.
void TransportRegisterScreen::saveVehicle(FormDialog *dialog, std::optional<Vehicle> stored)
{
    const auto values = dialog->form()->values();
    Vehicle vehicle = stored.value_or(Vehicle {});
    if (!stored) {
        vehicle.id = transportNewId();
    }
    vehicle.schoolId = schoolId();
    vehicle.vehicleNumber = values.value(QStringLiteral("number")).trimmed();
    vehicle.vehicleName = values.value(QStringLiteral("name")).trimmed();
    vehicle.vehicleType = values.value(QStringLiteral("type")).trimmed();
    // The type field may be left blank, so the value a new form starts with is used again here.
    if (vehicle.vehicleType.isEmpty()) {
        vehicle.vehicleType = QStringLiteral("Bus");
    }
    // The field's validator has already refused unreadable text; the fallback of 0 covers only a
    // value that still does not parse.
    vehicle.capacity = campus::parseWholeNumber(values.value(QStringLiteral("capacity"))).value_or(0);
    vehicle.insuranceNumber = optionalOf(values.value(QStringLiteral("insurance")));
    // The stored expiry goes along so that an untouched date keeps its time of day; a new vehicle
    // has none to keep.
    vehicle.insuranceExpiry = dateFrom(values.value(QStringLiteral("insuranceExpiry")),
                                       stored ? stored->insuranceExpiry : std::nullopt);
    vehicle.fitnessExpiry = dateFrom(values.value(QStringLiteral("fitnessExpiry")),
                                     stored ? stored->fitnessExpiry : std::nullopt);
    vehicle.permitNumber = optionalOf(values.value(QStringLiteral("permit")));
    vehicle.driverId = linkOf(dialog->findChild<QComboBox *>(QStringLiteral("transportVehicleDriver")));
    // Used without a null check, because openForm puts a status box of this name into the vehicle,
    // driver and assignment forms. Removing it from one of those forms would make saving crash.
    vehicle.status = dialog->findChild<QComboBox *>(QStringLiteral("transportStatus"))->currentText();
    auto &vehicles = m_container.read(vehiclesProvider.notifier());
    // An edit hands over both the opened and the edited record, so only the fields that differ are
    // written, whereas a new vehicle is saved whole.
    finishSave(dialog, stored ? vehicles.editVehicle(*stored, vehicle) : vehicles.saveVehicle(vehicle),
               vehicle.vehicleName + QStringLiteral(" saved"));
}

// Works like saveVehicle: unshown fields come from the stored record, the id is made only when
// adding, and blank optional fields become no value.
void TransportRegisterScreen::saveDriver(FormDialog *dialog, std::optional<Driver> stored)
{
    const auto values = dialog->form()->values();
    Driver driver = stored.value_or(Driver {});
    if (!stored) {
        driver.id = transportNewId();
    }
    driver.schoolId = schoolId();
    driver.name = values.value(QStringLiteral("name")).trimmed();
    driver.mobile = values.value(QStringLiteral("mobile")).trimmed();
    driver.licenseNumber = values.value(QStringLiteral("license")).trimmed();
    driver.licenseExpiry = dateFrom(values.value(QStringLiteral("licenseExpiry")),
                                    stored ? stored->licenseExpiry : std::nullopt);
    driver.address = optionalOf(values.value(QStringLiteral("address")));
    driver.emergencyContact = optionalOf(values.value(QStringLiteral("emergency")));
    driver.status = dialog->findChild<QComboBox *>(QStringLiteral("transportStatus"))->currentText();
    auto &drivers = m_container.read(driversProvider.notifier());
    finishSave(dialog, stored ? drivers.editDriver(*stored, driver) : drivers.saveDriver(driver),
               driver.name + QStringLiteral(" saved"));
}

// Takes no stored record because routes are only added here, so there is always a new id and a
// full save.
void TransportRegisterScreen::saveRoute(FormDialog *dialog)
{
    const auto values = dialog->form()->values();
    TransportRoute route;
    route.id = transportNewId();
    route.schoolId = schoolId();
    route.routeName = values.value(QStringLiteral("routeName")).trimmed();
    route.source = values.value(QStringLiteral("source"));
    route.destination = values.value(QStringLiteral("destination"));
    route.distance = campus::parseDecimal(values.value(QStringLiteral("distance"))).value_or(0);
    route.vehicleId = linkOf(dialog->findChild<QComboBox *>(QStringLiteral("transportRouteVehicle")));
    route.driverId = linkOf(dialog->findChild<QComboBox *>(QStringLiteral("transportRouteDriver")));
    const QString firstStop = values.value(QStringLiteral("firstStop")).trimmed();
    if (!firstStop.isEmpty()) {
        TransportStop stop;
        // A fixed id is enough because it has to be unique only within its route, and a new route
        // has no other stop. Elsewhere a stop must be looked up by route and id together.
        stop.id = QStringLiteral("stop_1");
        stop.schoolId = route.schoolId;
        stop.stopName = firstStop;
        // The form asks only for the stop's name, so the two times are preset values that each
        // stop made here shares.
        stop.pickupTime = QStringLiteral("07:30");
        stop.dropTime = QStringLiteral("14:00");
        stop.sequence = 1;
        route.stops.push_back(stop);
    }
    finishSave(dialog, m_container.read(routesProvider.notifier()).saveRoute(route),
               route.routeName + QStringLiteral(" saved"));
}

// First stage of saving an assignment: settles which student is meant, then passes on to
// saveAssignmentOf. The student field is free text, so it may name nobody or several people, and
// both are refused in the form.
void TransportRegisterScreen::saveAssignment(FormDialog *dialog, std::optional<StudentTransportAssignment> stored)
{
    const auto values = dialog->form()->values();
    auto *routeBox = dialog->findChild<QComboBox *>(QStringLiteral("transportAssignmentRoute"));
    // The box is missing when the form was opened without routes, so there is nothing to assign
    // to.
    if (!routeBox || routeBox->currentIndex() < 0) {
        dialog->form()->setFormError(QStringLiteral("Create a route first under Transport \u2192 Routes."));
        return;
    }
    const QString typed = values.value(QStringLiteral("student")).trimmed();
    // An unchanged name keeps the stored student and skips the lookup. Otherwise, editing the fee
    // of a student who shares a name with another would be refused as ambiguous.
    if (stored && typed == stored->studentName) {
        saveAssignmentOf(dialog, stored, std::nullopt);
        return;
    }
    // The student typed is looked up among the school's students as they are now.
    QPointer<TransportRegisterScreen> self(this);
    QPointer<FormDialog> guard(dialog);
    fireAndForget(transportStudents(m_container.read(saas::firebaseFirestoreInstanceProvider), schoolId()),
                  QStringLiteral("TransportStudents"), this,
                  [self, guard, stored, typed](const std::vector<TransportStudent> &students) {
                      // The lookup takes time and the dialog may have been closed since. Then
                      // nothing is saved, because the form's values are needed for the record.
                      if (!self || !guard) {
                          return;
                      }
                      const auto found = transportStudentsNamedBy(students, typed);
                      // Exactly one match is needed. With none or several, the message appears in
                      // the form, which stays open for a correction, and as a notice.
                      if (found.size() != 1) {
                          guard->form()->setFormError(transportStudentRefusal(typed, found.empty()));
                          self->notify(transportStudentRefusal(typed, found.empty()), true);
                          return;
                      }
                      self->saveAssignmentOf(guard, stored, found.front());
                  });
}

// Fills the form's suggestions in the background. When the students cannot be read the list is
// simply empty. Saving does not depend on it, because a changed name is looked up anew.
void TransportRegisterScreen::offerSchoolStudents(QStringListModel *model)
{
    // The model belongs to the dialog, which can be closed before the students arrive; the guard
    // then drops the result.
    QPointer<QStringListModel> target(model);
    fireAndForget(transportStudents(m_container.read(saas::firebaseFirestoreInstanceProvider), schoolId()),
                  QStringLiteral("TransportStudents"), this, [target](const std::vector<TransportStudent> &students) {
                      if (target) {
                          target->setStringList(transportStudentChoices(students));
                      }
                  });
}

// Second stage: builds the record and writes it. `student` is empty when an edit keeps its
// student. An edit goes through the notifier, while a new assignment goes to the repository with a
// decision to be taken there.
void TransportRegisterScreen::saveAssignmentOf(FormDialog *dialog, std::optional<StudentTransportAssignment> stored,
                                               std::optional<TransportStudent> student)
{
    // Read again instead of being passed on, since the user could change the route, fee or status
    // while the student was being looked up. What the form shows now is what is saved.
    const auto values = dialog->form()->values();
    auto *routeBox = dialog->findChild<QComboBox *>(QStringLiteral("transportAssignmentRoute"));
    auto *stopBox = dialog->findChild<QComboBox *>(QStringLiteral("transportAssignmentStop"));
    if (!routeBox || routeBox->currentIndex() < 0 || !stopBox) {
        dialog->form()->setFormError(QStringLiteral("Create a route first under Transport \u2192 Routes."));
        return;
    }
    StudentTransportAssignment assignment = stored.value_or(StudentTransportAssignment {});
    if (!stored) {
        assignment.id = transportNewId();
    }
    assignment.schoolId = schoolId();
    // Without a looked-up student, the id, name, class and section of the stored record stay as
    // they are. With one, all four are replaced together so that they describe the same person.
    if (student) {
        assignment.studentId = student->id;
        assignment.studentName = student->name;
        assignment.className = student->className;
        assignment.section = student->section;
    }
    assignment.routeId = routeBox->currentData().toString();
    assignment.stopId = stopBox->currentData().toString();
    assignment.monthlyFee = campus::parseAmount(values.value(QStringLiteral("fee"))).value_or(Money());
    assignment.status = dialog->findChild<QComboBox *>(QStringLiteral("transportStatus"))->currentText();
    const QString saved = assignment.studentName + QStringLiteral(" saved");
    // An edit ends here: changed fields go out through the notifier, which also reloads the list.
    // The seat decision below is for new assignments only.
    if (stored) {
        finishSave(dialog, m_container.read(assignmentsProvider.notifier()).editAssignment(*stored, assignment), saved);
        return;
    }
    // A new assignment takes a seat: the route's vehicle, the student's active assignments and the route's
    // stops are checked against the store in the same write.
    std::optional<QString> performedBy;
    const auth::AuthState state = m_container.read(auth::authProvider);
    // The user's id is noted for the history entry; with nobody signed in it stays empty and is
    // written as null.
    if (const auth::AppUser *user = state.userOrNull()) {
        performedBy = user->uid;
    }
    // Taken once, before the write starts, so the history entry carries the time of saving and not
    // the time at which the store got round to it.
    const QDateTime now = Clock::instance().now();
    // Called later by the repository with the route, vehicle and existing assignments it has read.
    // It captures copies and no screen or dialog, so it still works after both are gone. It
    // answers either a refusal text or the assignment together with its history entry.
    const AssignmentDecision decide = [assignment, now, performedBy](const TransportRoute &route, const std::optional<Vehicle> &vehicle,
                                                        const std::vector<StudentTransportAssignment> &existing)
        -> std::expected<AssignmentWrite, QString> {
        // A value here is the reason for refusing. Returning it as the unexpected result means no
        // assignment is handed over for writing.
        if (const auto refusal =
                TransportEngine::validateAssignment(existing, route, assignment.stopId, assignment.studentId, vehicle)) {
            return std::unexpected(*refusal);
        }
        AssignmentWrite write;
        write.assignment = assignment;
        // The history entry goes into the same answer as the assignment, so the repository
        // receives both at once and not as two separate saves.
        Json history = Json::object();
        history["id"] = IdGenerator::instance().uuidV4().toStdString();
        history["schoolId"] = assignment.schoolId.toStdString();
        history["studentId"] = assignment.studentId.toStdString();
        history["fromRouteId"] = "";
        history["toRouteId"] = assignment.routeId.toStdString();
        history["fromStopId"] = "";
        history["toStopId"] = assignment.stopId.toStdString();
        history["at"] = campus::dateTimeJson(now);
        history["reason"] = "assign";
        history["performedBy"] = performedBy ? Json(performedBy->toStdString()) : Json(nullptr);
        history["monthlyFee"] = assignment.monthlyFee.rupees();
        write.history = std::move(history);
        return write;
    };
    auto repository = m_container.read(transportRepositoryProvider);
    QPointer<TransportRegisterScreen> self(this);
    // This lambda is a coroutine, so it captures nothing: captures live in the lambda object,
    // while parameters are copied into the coroutine frame and remain valid after a suspension.
    // Keep passing what it needs as arguments.
    auto write = [](std::shared_ptr<TransportRepository> repository, QString school, QString routeId,
                    AssignmentDecision decide, QPointer<TransportRegisterScreen> self) -> QCoro::Task<Result<void>> {
        const auto assigned = co_await repository->assign(school, routeId, decide);
        if (!assigned) {
            co_return fail(assigned.error());
        }
        // The repository is called directly and not through the notifier, so the list has to be
        // invalidated here or the new assignment would not appear. The screen may be gone by now,
        // in which case there is nothing to refresh from.
        if (self) {
            self->m_container.invalidate(assignmentsProvider);
        }
        co_return Result<void> {};
    };
    finishSave(dialog, write(repository, assignment.schoolId, assignment.routeId, decide, self), saved);
}

// Archiving is an ordinary edit in which only the status differs, so the rest of the record is not
// rewritten. It runs without a question because the status can be set back through the edit form.
void TransportRegisterScreen::archiveRow(int row)
{
    const QString id = m_list->idAt(row);
    // This lambda is called on the spot and only returns a task, without being a coroutine itself,
    // so capturing by reference is fine: the references are not used after this statement.
    QCoro::Task<Result<void>> write = [&]() -> QCoro::Task<Result<void>> {
        switch (m_kind) {
        case Kind::vehicles:
            if (const auto v = storedOf(m_vehicles, id)) {
                Vehicle archived = *v;
                archived.status = QStringLiteral("Archived");
                return m_container.read(vehiclesProvider.notifier()).editVehicle(*v, archived);
            }
            break;
        case Kind::drivers:
            if (const auto d = storedOf(m_drivers, id)) {
                Driver archived = *d;
                archived.status = QStringLiteral("Archived");
                return m_container.read(driversProvider.notifier()).editDriver(*d, archived);
            }
            break;
        case Kind::assignments:
            if (const auto a = storedOf(m_assignments, id)) {
                StudentTransportAssignment archived = *a;
                archived.status = QStringLiteral("Archived");
                return m_container.read(assignmentsProvider.notifier()).editAssignment(*a, archived);
            }
            break;
        case Kind::routes:
            break;
        }
        // Reached for routes and for a record that has left the list. A task that fails at once
        // lets the callback below report it like any failed write.
        return []() -> QCoro::Task<Result<void>> { co_return fail(ServerFailure(QStringLiteral("Record not found"))); }();
    }();
    QPointer<TransportRegisterScreen> self(this);
    fireAndForget(std::move(write), QStringLiteral("TransportArchive"), this, [self](const Result<void> &done) {
        if (self) {
            self->notify(done ? QStringLiteral("Archived") : done.error().message(), !done);
        }
    });
}

// Asks first, naming the record, and then deletes it by id. The id is taken before the question,
// so a reload while the question is open cannot direct the answer at another row.
void TransportRegisterScreen::deleteRow(int row)
{
    const QString id = m_list->idAt(row);
    QString title;
    QString message;
    switch (m_kind) {
    case Kind::vehicles:
        if (const auto v = storedOf(m_vehicles, id)) {
            title = QStringLiteral("Delete vehicle?");
            message = QStringLiteral("Remove ") + v->vehicleName + QStringLiteral(" (") + v->vehicleNumber
                + QStringLiteral(")?");
        }
        break;
    case Kind::drivers:
        if (const auto d = storedOf(m_drivers, id)) {
            title = QStringLiteral("Delete driver?");
            message = QStringLiteral("Remove ") + d->name + QStringLiteral("?");
        }
        break;
    case Kind::assignments:
        if (const auto a = storedOf(m_assignments, id)) {
            title = QStringLiteral("Delete assignment?");
            message
                = QStringLiteral("Remove the route assignment of ") + a->studentName + QStringLiteral("?");
        }
        break;
    case Kind::routes:
        return;
    }
    // The title stays empty when the record is no longer in the list. The check comes first, so no
    // question without content is shown.
    if (title.isEmpty() || !confirm(title, message)) {
        return;
    }
    QCoro::Task<Result<void>> write = [&]() -> QCoro::Task<Result<void>> {
        switch (m_kind) {
        case Kind::vehicles:
            return m_container.read(vehiclesProvider.notifier()).deleteVehicle(id);
        case Kind::drivers:
            return m_container.read(driversProvider.notifier()).deleteDriver(id);
        // Only assignments can get here: vehicles and drivers have their own cases and routes
        // returned above. A new kind would also land here and needs a case of its own.
        default:
            return m_container.read(assignmentsProvider.notifier()).deleteAssignment(id);
        }
    }();
    QPointer<TransportRegisterScreen> self(this);
    fireAndForget(std::move(write), QStringLiteral("TransportDelete"), this, [self](const Result<void> &done) {
        if (self) {
            self->notify(done ? QStringLiteral("Deleted") : done.error().message(), !done);
        }
    });
}

// ---- workflow ------------------------------------------------------------------------------------------

TransportWorkflowScreen::TransportWorkflowScreen(providers::ProviderContainer &container, QWidget *parent)
    : CampusScreen(container, QStringLiteral("Transport Workflow Engine"), QStringLiteral("transportWorkflowScreen"),
                   parent)
{
    m_frame->setSubtitle(QStringLiteral("Assign students with a suggested fee, check seats, log trips and send compliance reminders."));
    // Reloads the routes and the assignments, the two lists this screen follows. The suggestions
    // for the student field are not read again.
    m_frame->setRefreshAction([this] {
        m_container.invalidate(routesProvider);
        m_container.invalidate(assignmentsProvider);
    });
    QVBoxLayout *column = scrollingBody();
    m_result = new QLabel;
    m_result->setObjectName(QStringLiteral("transportWorkflowResult"));
    m_result->setWordWrap(true);
    m_result->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::DemiBold));
    // Hidden until there is something to say; setResult shows it together with its first text.
    m_result->hide();
    column->addWidget(m_result);

    QVBoxLayout *panel = campus::campusSection(column, QStringLiteral("Assignment"));
    auto *routeLabel = new QLabel(QStringLiteral("Route"));
    panel->addWidget(routeLabel);
    m_route = new QComboBox;
    m_route->setObjectName(QStringLiteral("transportWorkflowRoute"));
    routeLabel->setBuddy(m_route);
    panel->addWidget(m_route);
    auto *row = new presentation::ResponsiveFormRow;
    panel->addWidget(row);
    auto *student = new presentation::VeltraTextField(QStringLiteral("Student: name or admission number"));
    student->setObjectName(QStringLiteral("transportWorkflow:student"));
    m_fields.insert(QStringLiteral("student"), student);
    m_studentChoices = new QStringListModel(this);
    offerStudents(student->lineEdit(), m_studentChoices);
    row->addWidget(student);
    auto *stopColumn = new QWidget;
    auto *stopLayout = new QVBoxLayout(stopColumn);
    stopLayout->setContentsMargins(0, 0, 0, 0);
    auto *stopLabel = new QLabel(QStringLiteral("Stop"));
    m_stop = new QComboBox;
    m_stop->setObjectName(QStringLiteral("transportWorkflowStop"));
    stopLabel->setBuddy(m_stop);
    stopLayout->addWidget(stopLabel);
    stopLayout->addWidget(m_stop);
    row->addWidget(stopColumn);
    // Shows the placeholder until the routes arrive, so the stop box is never without an entry.
    fillStops(m_stop, std::nullopt, QString());
    // Also fires while the routes listener below clears and refills the box, not just when the
    // user picks a route.
    connect(m_route, &QComboBox::currentIndexChanged, this,
            [this] { fillStops(m_stop, selectedRoute(), m_stop->currentData().toString()); });
    QPointer<TransportWorkflowScreen> offered(this);
    const QString offeredSchool = schoolId();
    // These students are suggestions for typing only. assign reads the list again before it
    // writes, so a late or failed read here does not block an assignment.
    fireAndForget(transportStudents(m_container.read(saas::firebaseFirestoreInstanceProvider), offeredSchool),
                  QStringLiteral("TransportStudents"), this, [offered](const std::vector<TransportStudent> &students) {
                      if (offered) {
                          offered->m_studentChoices->setStringList(transportStudentChoices(students));
                      }
                  });
    auto *buttons = new QHBoxLayout;
    // Creates a button, connects it and adds it to m_buttons, which is how setBusy reaches it. A
    // button made without this helper would stay enabled while an action runs.
    const auto button = [this, buttons](const QString &text, const QString &name, void (TransportWorkflowScreen::*slot)()) {
        auto *b = new QPushButton(text);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        m_buttons << b;
        return b;
    };
    button(QStringLiteral("Assign + fee suggest"), QStringLiteral("transportAssign"), &TransportWorkflowScreen::assign)
        ->setProperty("kitButton", QStringLiteral("primary"));
    button(QStringLiteral("Occupancy"), QStringLiteral("transportOccupancy"), &TransportWorkflowScreen::showOccupancy);
    button(QStringLiteral("Log trip"), QStringLiteral("transportLogTrip"), &TransportWorkflowScreen::logTrip);
    button(QStringLiteral("Compliance reminders"), QStringLiteral("transportReminders"), &TransportWorkflowScreen::sendReminders);
    buttons->addStretch(1);
    panel->addLayout(buttons);

    QVBoxLayout *active = campus::campusSection(column, QStringLiteral("Active assignments"));
    m_active = new ActionList({{QStringLiteral("Assignment")}});
    m_active->setObjectName(QStringLiteral("transportActiveAssignments"));
    m_active->setMinimumHeight(260);
    m_active->setEmptyState(kTransportAssign, QStringLiteral("None"), QString());
    active->addWidget(m_active);
    column->addStretch(1);

    QPointer<TransportWorkflowScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        routesProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<TransportRoute>> &next) {
            // States that are loading or have no value are passed over, so the route box keeps its
            // entries and choice during a reload.
            if (!self || !next.hasValue() || next.isLoading()) {
                return;
            }
            // Clearing the box loses the choice, so the chosen id is noted first and looked for
            // again afterwards.
            const QString chosen = self->m_route->currentData().toString();
            // Has to be replaced before the box is cleared and refilled. Both steps fire the index
            // signal, whose handler uses the box position as an index into m_routes.
            self->m_routes = *next.valueOrPrevious();
            self->m_route->clear();
            for (const TransportRoute &r : self->m_routes) {
                self->m_route->addItem(r.routeName + QStringLiteral(" (") + doubleToText(r.distance) + QStringLiteral(" km)"),
                                       r.id);
            }
            const int again = self->m_route->findData(chosen);
            // The earlier route is chosen again if it still exists, otherwise the first one. With
            // no routes the index is -1, which selectedRoute reports as no route.
            self->m_route->setCurrentIndex(again >= 0 ? again : (self->m_routes.empty() ? -1 : 0));
            // Called directly because setting an index the box already has emits no signal; after
            // refilling, index 0 is usually chosen already.
            fillStops(self->m_stop, self->selectedRoute(), self->m_stop->currentData().toString());
            // The assignment rows take their route and stop names from m_routes, so they are drawn
            // again now that it has changed.
            self->showActive(self->m_container.read(assignmentsProvider));
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        assignmentsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<StudentTransportAssignment>> &next) {
            if (!self) {
                return;
            }
            self->showActive(next);
        },
        providers::ListenOptions {true}));
}

// Hands the state to showListState, with a function that draws the rows once there is data. It is
// called from both listeners, since the rows depend on the assignments and on the routes.
void TransportWorkflowScreen::showActive(const providers::AsyncValue<std::vector<StudentTransportAssignment>> &state)
{
    presentation::showListState(m_active, state, campus::campusError, [&](const auto &assignments) {
        QList<QVariantList> rows;
        QStringList ids;
        for (const StudentTransportAssignment &a : assignments) {
            // Shows active assignments only, and no more than 20. With 25 active ones, the first
            // 20 in list order appear and the other five are passed over.
            if (a.status != QLatin1String("Active") || rows.size() >= 20) {
                continue;
            }
            // The route and stop by their names (an id the routes do not hold shows as is).
            QString route = a.routeId;
            QString stop = a.stopId;
            for (const TransportRoute &r : m_routes) {
                if (r.id != a.routeId) {
                    continue;
                }
                // A route with a blank name keeps showing its id, so the row does not end up with
                // a gap. The stop is then looked up inside this route, because stop ids can repeat
                // between routes.
                route = r.routeName.trimmed().isEmpty() ? route : r.routeName;
                for (const TransportStop &point : r.stops) {
                    if (point.id == a.stopId && !point.stopName.trimmed().isEmpty()) {
                        stop = point.stopName;
                    }
                }
            }
            rows << QVariantList {a.studentName + QStringLiteral(" \u00B7 ") + route + QStringLiteral(" \u00B7 stop ") + stop
                                  + QStringLiteral(" \u00B7 ") + utils::inrCurrency(a.monthlyFee) + QStringLiteral("/mo")};
            ids << a.id;
        }
        m_active->setRows(rows, ids);
    });
}

TransportWorkflowScreen::~TransportWorkflowScreen() = default;

presentation::VeltraTextField *TransportWorkflowScreen::field(const QString &key) const
{
    return m_fields.value(key);
}

QString TransportWorkflowScreen::result() const
{
    return m_result->text();
}

// Guards against starting a second action while one runs: the buttons are disabled, and each
// action also checks m_busy itself. An action that sets it must clear it in its callback on
// success and on failure.
void TransportWorkflowScreen::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton *b : m_buttons) {
        b->setEnabled(!busy);
    }
}

// An empty text hides the label, so it takes no space when there is nothing to report.
void TransportWorkflowScreen::setResult(const QString &text)
{
    m_result->setText(text);
    m_result->setVisible(!text.isEmpty());
}

QString TransportWorkflowScreen::schoolId() const
{
    return m_container.read(transportSchoolIdProvider).value_or(QString());
}

// Uses the box position as an index into m_routes, which holds because the box is filled from that
// list in the same order. Sorting or filtering the box alone would pick the wrong route.
std::optional<TransportRoute> TransportWorkflowScreen::selectedRoute() const
{
    const int index = m_route->currentIndex();
    if (index < 0 || index >= int(m_routes.size())) {
        return std::nullopt;
    }
    return m_routes[size_t(index)];
}

// Checks the route, school, student and stop in turn, then looks the student up and lets the
// workflow service assign them. The fee in the result is the one the service returns.
void TransportWorkflowScreen::assign()
{
    if (m_busy) {
        return;
    }
    const auto route = selectedRoute();
    if (!route) {
        setResult(QStringLiteral("Select a route"));
        return;
    }
    const QString school = schoolId();
    if (school.isEmpty()) {
        setResult(kTransportNoSchool);
        return;
    }
    const QString typed = m_fields.value(QStringLiteral("student"))->text().trimmed();
    if (typed.isEmpty()) {
        setResult(QStringLiteral("Pick a student"));
        return;
    }
    const QString stopId = m_stop->currentData().toString();
    if (stopId.isEmpty()) {
        setResult(QStringLiteral("Add a stop to the route first"));
        return;
    }
    // Set only after the checks have passed, so the early returns above have nothing to undo.
    setBusy(true);
    QPointer<TransportWorkflowScreen> self(this);
    const QString routeId = route->id;
    auto service = m_container.read(transportWorkflowServiceProvider);
    // The student typed is looked up among the school's students as they are now.
    auto work = [](std::shared_ptr<platform::DocumentStore> store, std::shared_ptr<TransportWorkflowService> service,
                   QString school, QString routeId, QString stopId, QString typed) -> QCoro::Task<Result<StudentTransportAssignment>> {
        const std::vector<TransportStudent> students = co_await transportStudents(store, school);
        const auto found = transportStudentsNamedBy(students, typed);
        // Becomes a failed result, so an unknown or ambiguous student reaches the user along the
        // same way as a refusal by the service.
        if (found.size() != 1) {
            co_return fail(GenericFailure(transportStudentRefusal(typed, found.empty())));
        }
        // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
        const TransportStudent student = found.front();
        // A student without a class or section is assigned with "-" in its place, so the service
        // does not receive a blank.
        QString className = student.className.isEmpty() ? QStringLiteral("-") : student.className;
        QString section = student.section.isEmpty() ? QStringLiteral("-") : student.section;
        QCoro::Task<Result<StudentTransportAssignment>> assigning =
            service->assignStudent(std::move(className), routeId, school, std::move(section), stopId, student.id, student.name);
        co_return co_await std::move(assigning);
    };
    // Everything the coroutine needs is passed by value, so it does not touch the screen while it
    // waits. The shared pointers keep the store and the service alive until it ends.
    fireAndForget(work(m_container.read(saas::firebaseFirestoreInstanceProvider), service, school, routeId, stopId, typed),
                  QStringLiteral("TransportAssign"), this, [self](const Result<StudentTransportAssignment> &done) {
                      if (!self) {
                          return;
                      }
                      // Comes before the outcome is checked, so the buttons work again after a
                      // failure too.
                      self->setBusy(false);
                      if (!done) {
                          self->setResult(done.error().message());
                          return;
                      }
                      self->setResult(QStringLiteral("Assigned ") + done->studentName + QStringLiteral(" \u00B7 fee ")
                                      + utils::inrCurrency(done->monthlyFee) + QStringLiteral("/mo"));
                      // The service writes without going through the notifier, so the list is
                      // invalidated here. The listener then redraws the active assignments.
                      self->m_container.invalidate(assignmentsProvider);
                  });
}

// Asks the service how full the chosen route is and shows it as assigned/capacity with a
// percentage, such as 18/40 for 18 students in 40 seats. It also leaves the count behind for
// logTrip.
void TransportWorkflowScreen::showOccupancy()
{
    if (m_busy) {
        return;
    }
    const auto route = selectedRoute();
    if (!route) {
        setResult(QStringLiteral("Select a route"));
        return;
    }
    setBusy(true);
    QPointer<TransportWorkflowScreen> self(this);
    fireAndForget(m_container.read(transportWorkflowServiceProvider)->occupancy(route->id, schoolId()),
                  QStringLiteral("TransportOccupancy"), this, [self, routeId = route->id](const Result<RouteOccupancy> &done) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      if (!done) {
                          self->setResult(done.error().message());
                          return;
                      }
                      // The count is stored together with its route, because the user may choose
                      // another route before logging a trip.
                      self->m_lastAssigned = done->assigned;
                      self->m_lastAssignedRoute = routeId;
                      self->setResult(QStringLiteral("Route ") + done->routeName + QStringLiteral(": ")
                                      + QString::number(done->assigned) + QLatin1Char('/') + QString::number(done->capacity)
                                      + QStringLiteral(" (") + doubleToText(done->utilizationPct) + QStringLiteral("%)"));
                  });
}

// Logs a trip for the chosen route as of now. Vehicle and driver come from the route; a route
// without a vehicle gives an empty vehicle id, while the driver simply stays unset.
void TransportWorkflowScreen::logTrip()
{
    if (m_busy) {
        return;
    }
    const auto route = selectedRoute();
    if (!route) {
        setResult(QStringLiteral("Select a route"));
        return;
    }
    const QString school = schoolId();
    if (school.isEmpty()) {
        setResult(kTransportNoSchool);
        return;
    }
    TransportTripLog log;
    log.id = IdGenerator::instance().uuidV4();
    log.schoolId = school;
    log.routeId = route->id;
    log.vehicleId = route->vehicleId.value_or(QString());
    log.date = Clock::instance().now();
    log.direction = QStringLiteral("pickup");
    log.driverId = route->driverId;
    // Uses the count of the last occupancy check, but only for the same route. After a check of
    // route A with 18 students, a trip on A logs 18 and one on B logs 0. Without a check
    // beforehand there is no count to use.
    log.studentsPresent = m_lastAssignedRoute == route->id ? m_lastAssigned : 0;
    setBusy(true);
    QPointer<TransportWorkflowScreen> self(this);
    fireAndForget(m_container.read(transportWorkflowServiceProvider)->logTrip(log), QStringLiteral("TransportTrip"), this,
                  [self](const Result<TransportTripLog> &done) {
                      if (self) {
                          self->setBusy(false);
                          self->setResult(done ? QStringLiteral("Trip logged") : done.error().message());
                      }
                  });
}

// Has the service send the reminders for the whole school, so no route needs to be chosen. The
// number in the message is the count the service returns.
void TransportWorkflowScreen::sendReminders()
{
    if (m_busy) {
        return;
    }
    const QString school = schoolId();
    if (school.isEmpty()) {
        setResult(kTransportNoSchool);
        return;
    }
    setBusy(true);
    QPointer<TransportWorkflowScreen> self(this);
    fireAndForget(m_container.read(transportWorkflowServiceProvider)->sendComplianceReminders(school),
                  QStringLiteral("TransportReminders"), this, [self](const Result<int> &done) {
                      if (self) {
                          self->setBusy(false);
                          self->setResult(done ? QStringLiteral("Sent ") + QString::number(*done)
                                                     + QStringLiteral(" compliance notices")
                                               : done.error().message());
                      }
                  });
}

// ---- reports -------------------------------------------------------------------------------------------

TransportReportsScreen::TransportReportsScreen(providers::ProviderContainer &container, QWidget *parent)
    : CampusScreen(container, QStringLiteral("Reports"), QStringLiteral("transportReportsScreen"), parent)
{
    QVBoxLayout *column = scrollingBody();
    // Titles and descriptions are fixed texts: each pair becomes one section, no provider is read
    // and nothing here can be opened.
    const QList<QPair<QString, QString>> reports {
        {QStringLiteral("Vehicle Report"), QStringLiteral("Status and fitness details")},
        {QStringLiteral("Driver Report"), QStringLiteral("License expiries and status")},
        {QStringLiteral("Route Report"), QStringLiteral("Route-wise student counts")},
        {QStringLiteral("Student Transport List"), QStringLiteral("Full list of assigned students")},
        {QStringLiteral("Fee Summary"), QStringLiteral("Monthly fee collection metrics")}};
    for (const auto &[title, description] : reports) {
        QVBoxLayout *card = campus::campusSection(column, title);
        card->addWidget(campus::campusMutedLabel(description));
    }
    column->addStretch(1);
}

} // namespace veltra::transport
