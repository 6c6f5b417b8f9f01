/*
 * Builds the attendance pages: a dashboard of links, the marking page for students, teachers or
 * staff, a reports page and notice pages for scanning methods. On the marking page the people are
 * read first, then the day's records, which are joined to them by person id. A pick travels from
 * the cell editor through the model's statusPicked to pickStatus and save, and is shown as pending
 * until the save settles. Users who may see only their own days get a read-only list in place of
 * the roster. Answers that arrive after the page has gone are dropped.
 */
#include "features/attendance/presentation/attendance_screens.h"

#include "core/providers/async_error_text.h"
#include "core/forms/form_fields.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/hub_links.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/shell/app_navigation.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "features/attendance/data/own_attendance.h"
#include "features/attendance/presentation/attendance_providers.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/parents/data/parent_of_account.h"
#include "features/parents/presentation/parent_providers.h"
#include "features/staff/presentation/staff_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/presentation/student_providers.h"
#include "features/teachers/data/teacher_substitute_service.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "features/users/data/person_account_link.h"
#include "veltra/foundation/safe_date.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"

#include <QHash>
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace veltra::attendance {

using presentation::DataList;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

// The order in which the editor offers the statuses. Each goes into the drop-down with its enum
// number as item data, so this order can change without changing what a pick means.
constexpr AttendanceStatus kAttStatuses[] = {AttendanceStatus::present, AttendanceStatus::absent, AttendanceStatus::late,
                                             AttendanceStatus::halfDay, AttendanceStatus::leave};

// Glyph codes for the notice pages of AttendanceMethodScreen, which draws them through KitIcons.
constexpr presentation::IconGlyph kAttQr = 0xf206;
constexpr presentation::IconGlyph kAttFace = 0xe87c;
constexpr presentation::IconGlyph kAttRfid = 0xe870;
constexpr presentation::IconGlyph kAttFingerprint = 0xe90d;
constexpr presentation::IconGlyph kAttGps = 0xe55f;

// One colour per status, shared by the roster's status cells and the own-record list. The slate
// after the switch only serves a number outside the five values, which a cast can produce.
theme::Accent attStatusAccent(AttendanceStatus status)
{
    switch (status) {
    case AttendanceStatus::present:
        return theme::Accent::green;
    case AttendanceStatus::absent:
        return theme::Accent::red;
    case AttendanceStatus::late:
        return theme::Accent::orange;
    case AttendanceStatus::halfDay:
        return theme::Accent::amber;
    case AttendanceStatus::leave:
        return theme::Accent::blue;
    }
    return theme::Accent::slate;
}

// The pointer comes out of the state passed in, so callers keep that state in a named local while
// they use it. Null means nobody is signed in.
const auth::AppUser *attUser(const auth::AuthState &state)
{
    return state.userOrNull();
}

template<typename T> QString attErrorOf(const providers::AsyncValue<T> &value)
{
    return providers::asyncErrorText(value);
}

// A FailureError carries a Failure, whose own message is preferred; any other exception gives its
// what() text, read as UTF-8.
QString attErrorOf(const std::exception &error)
{
    if (const auto *failure = dynamic_cast<const providers::FailureError *>(&error)) {
        return failure->failure().message();
    }
    return QString::fromUtf8(error.what());
}

// The drop-down editor of the status column: opens at once on the first click, commits on the pick.
class AttendanceStatusDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Lists every status with its enum number as data. The view fills the box afterwards through
    // setEditorData, and a pick comes back through commitData and setModelData.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        auto *box = new QComboBox(parent);
        box->setObjectName(QStringLiteral("attendanceStatusEditor"));
        // If the view shows the roster through another model, the cast gives null and the box has
        // no placeholder.
        const auto *model = qobject_cast<const AttendanceRosterModel *>(index.model());
        box->setPlaceholderText(model ? model->statusHint() : QString());
        for (AttendanceStatus status : kAttStatuses) {
            box->addItem(attendanceStatusLabel(status), int(status));
        }
        // activated comes only from the user, also when the same entry is picked again.
        // currentIndexChanged would fire as setEditorData sets the row's status and would commit
        // before anyone chose. The cast is needed because createEditor is const while the
        // delegate's signals are not.
        connect(box, &QComboBox::activated, box, [this, box] {
            auto *self = const_cast<AttendanceStatusDelegate *>(this);
            emit self->commitData(box);
            emit self->closeEditor(box);
        });
        // The popup waits for the next turn of the event loop, when the view has placed and filled
        // the box. The box is the timer's context, so an editor closed before then opens nothing.
        QTimer::singleShot(0, box, [box] { box->showPopup(); });
        return box;
    }
    // Selects the entry whose number matches the shown status: 2 selects Late. An unmarked person
    // gives an invalid value and index -1, which shows the placeholder.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *box = static_cast<QComboBox *>(editor);
        const QVariant value = index.data(Qt::EditRole);
        box->setCurrentIndex(value.isValid() ? box->findData(value.toInt()) : -1);
    }
    // A box with nothing selected sends nothing, so looking at an unmarked person does not mark
    // them. A selected entry goes to the model as its number, where setData turns it into a
    // statusPicked signal.
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        auto *box = static_cast<QComboBox *>(editor);
        if (box->currentIndex() >= 0) {
            model->setData(index, box->currentData(), Qt::EditRole);
        }
    }
    // The editor fills the cell exactly instead of taking the combo box's own size.
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        editor->setGeometry(option.rect);
    }
};

QLabel *attHeading(const QString &text)
{
    auto *label = new QLabel(text);
    label->setFont(theme::AppTheme::font(theme::TextStyle::titleLarge, QFont::Bold));
    return label;
}

QPushButton *attChip(const QString &title)
{
    auto *chip = new QPushButton(title);
    chip->setProperty("variant", QStringLiteral("chip"));
    chip->setObjectName(QStringLiteral("attendanceChip:") + title);
    return chip;
}

// A teacher as the office knows her: by name; a record that cannot be read keeps its id.
QCoro::Task<QString> attTeacherName(std::shared_ptr<teachers::TeacherRepository> repository, QString id)
{
    // The repository arrives as a shared pointer by value, so the coroutine keeps it alive over
    // the wait even if its provider is rebuilt.
    const auto teacher = co_await repository->getTeacherById(id);
    // A failed read and a name of blanks both end as an empty name, and then the id is returned.
    const QString name = teacher ? teacher->fullName().trimmed() : QString();
    co_return name.isEmpty() ? id : name;
}

} // namespace

// The display text shared by the editor, the roster cells, the own-record list and the note after
// a save. A value outside the five falls through the switch to attendanceStatusName.
QString attendanceStatusLabel(AttendanceStatus status)
{
    // Words as the office says them; the stored names (attendanceStatusName) stay as they are.
    switch (status) {
    case AttendanceStatus::present:
        return QStringLiteral("Present");
    case AttendanceStatus::absent:
        return QStringLiteral("Absent");
    case AttendanceStatus::late:
        return QStringLiteral("Late");
    case AttendanceStatus::halfDay:
        return QStringLiteral("Half day");
    case AttendanceStatus::leave:
        return QStringLiteral("Leave");
    }
    return attendanceStatusName(status);
}

// ---------------------------------------------------------------------------------------------------------

AttendanceDashboardScreen::AttendanceDashboardScreen(providers::ProviderContainer &container, AttendanceNavigate go,
                                                     QWidget *parent)
    : QWidget(parent)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("attendanceDashboardScreen"));
    // The session is read once, not watched: cards and chips keep the rights the user had when the
    // page was built.
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = attUser(state);
    // These two rights decide the layout. manage gives four cards and the chips, own alone gives
    // three cards without Staff Attendance, and neither gives the single own-record card. Signed
    // out, both are false.
    const bool manage = user && user->hasPermission(auth::AppPermission::attendanceManage);
    const bool own = user && user->hasPermission(auth::AppPermission::studentViewOwn);

    auto *frame = ScreenFrame::fill(this, QStringLiteral("Attendance"));
    QVBoxLayout *bodyLayout = presentation::scrollingColumn(frame);
    m_heading = attHeading(manage ? QStringLiteral("Attendance Management") : QStringLiteral("My Attendance"));
    m_heading->setObjectName(QStringLiteral("attendanceHeading"));
    bodyLayout->addWidget(m_heading);

    const QString base = QStringLiteral("/dashboard/attendance");
    struct Card
    {
        QString title;
        QString route;
        presentation::IconGlyph icon;
        theme::Accent accent;
    };
    std::vector<Card> cards;
    if (manage || own) {
        cards.push_back({QStringLiteral("Student Attendance"), base + QStringLiteral("/students"), presentation::icons::kSchool,
                         theme::Accent::blue});
        cards.push_back({QStringLiteral("Teacher Attendance"), base + QStringLiteral("/teachers"),
                         presentation::icons::kCoPresent, theme::Accent::violet});
    }
    if (manage) {
        cards.push_back({QStringLiteral("Staff Attendance"), base + QStringLiteral("/staff"), presentation::icons::kBadge,
                         theme::Accent::emerald});
    }
    if (manage || own) {
        cards.push_back({QStringLiteral("Reports"), base + QStringLiteral("/reports"), presentation::icons::kAnalytics,
                         theme::Accent::orange});
    }
    if (!manage && !own) {
        // A parent's children are students: their record is on the student screen too.
        const bool family = user && (user->role == auth::UserRole::student || user->role == auth::UserRole::parent);
        cards.push_back({QStringLiteral("My Attendance Record"),
                         base + (family ? QStringLiteral("/students") : QStringLiteral("/staff")),
                         presentation::icons::kHowToReg, theme::Accent::blue});
    }
    // Tiles of at most 250, flowing onto as many lines as the width needs.
    auto *grid = new QWidget;
    auto *gridFlow = new presentation::FlowLayout(grid, 16, 16);
    for (const Card &card : cards) {
        auto *tile = new presentation::DashboardCard(card.title, card.icon, card.accent);
        tile->setObjectName(QStringLiteral("attendanceCard:") + card.title);
        const QString title = card.title;
        // The tile passes on its title, and open looks the route up. The title is therefore the
        // key and must differ between all cards and chips.
        connect(tile, &presentation::DashboardCard::tapped, this, [this, title] { open(title); });
        tile->setFixedSize(232, 150);
        gridFlow->addWidget(tile);
        m_cards.append({card.title, card.route});
    }
    bodyLayout->addWidget(grid);

    if (manage) {
        // Two titles may share a route, as the fingerprint and machine sync chips do; only the
        // titles have to be distinct.
        m_chips = {{QStringLiteral("QR Attendance"), base + QStringLiteral("/qr")},
                   {QStringLiteral("Face Recognition"), base + QStringLiteral("/face")},
                   {QStringLiteral("Fingerprint Attendance"), base + QStringLiteral("/biometric")},
                   {QStringLiteral("Biometric Machine Sync"), base + QStringLiteral("/biometric")},
                   {QStringLiteral("RFID Attendance"), base + QStringLiteral("/rfid")},
                   {QStringLiteral("GPS Attendance"), base + QStringLiteral("/gps")},
                   {QStringLiteral("Auto Attendance Reports PDF"), base + QStringLiteral("/reports")},
                   {QStringLiteral("Parent Instant Notifications"),
                    QStringLiteral("/dashboard/communications/compose?channel=fcm&category=attendance")}};
        auto *chips = new QWidget;
        auto *flow = new presentation::FlowLayout(chips, 12, 12);
        // as_const keeps the loop from detaching the shared Qt container.
        for (const auto &chip : std::as_const(m_chips)) {
            auto *button = attChip(chip.first);
            const QString title = chip.first;
            connect(button, &QPushButton::clicked, this, [this, title] { open(title); });
            flow->addWidget(button);
        }
        bodyLayout->addWidget(chips);
    }
    bodyLayout->addStretch(1);
}

QString AttendanceDashboardScreen::heading() const
{
    return m_heading->text();
}

// Looks through the cards and then the chips for an exact title and stops at the first match. An
// unknown title does nothing, and without a callback only the log line is written.
void AttendanceDashboardScreen::open(const QString &title)
{
    for (const auto *list : {&m_cards, &m_chips}) {
        for (const auto &entry : *list) {
            if (entry.first == title) {
                qDebug().noquote() << QStringLiteral("[AttendanceDashboard] navigate title=") + title +
                                          QStringLiteral(" route=") + entry.second;
                if (m_go) {
                    m_go(entry.second);
                }
                return;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------

AttendanceRosterModel::AttendanceRosterModel(QString statusHint, QObject *parent)
    : presentation::KitTableModel({{QString()}, {QStringLiteral("Name")}, {QStringLiteral("Details")}, {QStringLiteral("Status")}}, parent)
    , m_hint(std::move(statusHint))
{
}

// Replaces the roster and rebuilds the index from person id to row number. Pending picks are
// dropped, as they belong to the former list, while stored marks stay until setStored replaces
// them. If an id came twice, the index would point at the later row.
void AttendanceRosterModel::setPeople(std::vector<Person> people)
{
    m_people = std::move(people);
    m_rows.clear();
    QList<QVariantList> rows;
    rows.reserve(int(m_people.size()));
    for (int i = 0; i < int(m_people.size()); ++i) {
        const Person &p = m_people[size_t(i)];
        m_rows.insert(p.id, i);
        // The status cell is left empty: data() works it out from the pending and stored marks
        // each time it is asked.
        rows.append(QVariantList {p.initial, p.name, p.detail, QVariant()});
    }
    // Cleared before setRows, since a view may ask for data as soon as the rows change.
    m_pending.clear();
    setRows(std::move(rows));
}

// A pending pick hides the stored mark. With absent stored and present picked the cell shows
// present; if the save is refused and the pending entry goes, absent is back. No value means the
// person is unmarked.
std::optional<AttendanceStatus> AttendanceRosterModel::shownStatus(const QString &personId) const
{
    if (const auto it = m_pending.constFind(personId); it != m_pending.constEnd()) {
        return *it;
    }
    if (const auto it = m_stored.constFind(personId); it != m_stored.constEnd()) {
        return *it;
    }
    return std::nullopt;
}

// Swaps all stored marks at once after a read of the day's records. Pending picks are not touched,
// so a read that arrives in the middle of a save does not hide the pick.
void AttendanceRosterModel::setStored(QHash<QString, AttendanceStatus> stored)
{
    m_stored = std::move(stored);
    // With nobody on the roster the last row would be -1 and the range invalid.
    if (!m_people.empty()) {
        emit dataChanged(index(0, kStatusColumn), index(int(m_people.size()) - 1, kStatusColumn));
    }
}

// Changes one person's stored mark; no value takes the mark away. Only that person's row is
// repainted.
void AttendanceRosterModel::setStored(const QString &personId, std::optional<AttendanceStatus> status)
{
    if (status) {
        m_stored.insert(personId, *status);
    } else {
        m_stored.remove(personId);
    }
    changedRow(personId);
}

// Sets the pick that is still being saved, or with no value withdraws it so that the stored mark
// shows again.
void AttendanceRosterModel::setPending(const QString &personId, std::optional<AttendanceStatus> status)
{
    if (status) {
        m_pending.insert(personId, *status);
    } else {
        m_pending.remove(personId);
    }
    changedRow(personId);
}

// Maps a person id to the name of the place where the day's mark was taken. The map is replaced as
// a whole, so a person left out of it loses the note.
void AttendanceRosterModel::setTakenElsewhere(QHash<QString, QString> places)
{
    m_elsewhere = std::move(places);
    if (!m_people.empty()) {
        emit dataChanged(index(0, kStatusColumn), index(int(m_people.size()) - 1, kStatusColumn));
    }
}

// A save can settle after the roster has changed; a person who is no longer on it has no row and
// needs no repaint.
void AttendanceRosterModel::changedRow(const QString &personId)
{
    const int row = rowOf(personId);
    if (row >= 0) {
        emit dataChanged(index(row, kStatusColumn), index(row, kStatusColumn));
    }
}

// Only the status column is computed here; the other cells come from the rows given to the base
// model. The status is looked up by person id on each call, so text, colour, font and sort value
// follow a changed mark together.
QVariant AttendanceRosterModel::data(const QModelIndex &index, int role) const
{
    // The row is checked against m_people because setPeople replaces that list before the base
    // model gets its new rows; a view asking in between could name a row that is gone.
    if (!index.isValid() || index.column() != kStatusColumn || index.row() >= int(m_people.size())) {
        return KitTableModel::data(index, role);
    }
    const QString &personId = m_people[size_t(index.row())].id;
    const auto status = shownStatus(personId);
    // The place only matters beside a mark, so an unmarked person gets none even if the map still
    // names one.
    const QString elsewhere = status ? m_elsewhere.value(personId) : QString();
    switch (role) {
    case Qt::DisplayRole:
        if (!status) {
            return m_hint;
        }
        // An absence taken in class 5-B reads "Absent", a dot and "marked in 5-B".
        return elsewhere.isEmpty() ? attendanceStatusLabel(*status)
                                   : attendanceStatusLabel(*status) + QStringLiteral(" \u00b7 marked in ") + elsewhere;
    case Qt::EditRole:
        return status ? QVariant(int(*status)) : QVariant();
    // Sorts by enum number, with the unmarked first in ascending order: -1, then present as 0 up
    // to leave as 4.
    case presentation::kSortRole:
        return status ? int(*status) : -1;
    case Qt::ForegroundRole:
        if (!status) {
            return theme::AppTheme::current().onSurfaceVariant;
        }
        return theme::AppTheme::current().accent(attStatusAccent(*status));
    case Qt::FontRole: {
        QFont font = theme::AppTheme::font(theme::TextStyle::bodyMedium, status ? QFont::Bold : QFont::Normal);
        return font;
    }
    case Qt::ToolTipRole:
        return elsewhere.isEmpty()
            ? QStringLiteral("Enter or a click picks the status")
            : QStringLiteral("This day's mark was taken in ") + elsewhere
                + QStringLiteral(" before the student moved. Picking a status changes that mark.");
    default:
        return KitTableModel::data(index, role);
    }
}

// Adds editing to the status column on top of the base flags; without it the view would not ask
// the delegate for an editor.
Qt::ItemFlags AttendanceRosterModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = KitTableModel::flags(index);
    if (index.isValid() && index.column() == kStatusColumn) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

// Does not change the model: it checks the number and passes the pick on. The screen decides in
// pickStatus whether to show it as pending, so true means handed over, not saved.
bool AttendanceRosterModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // An invalid value is refused here because toInt would turn it into 0, which is present.
    if (role != Qt::EditRole || !index.isValid() || index.column() != kStatusColumn || !value.isValid()) {
        return false;
    }
    const int raw = value.toInt();
    // Valid numbers run from 0 to leave, the last status. A status declared after leave would need
    // this bound moved.
    if (raw < 0 || raw > int(AttendanceStatus::leave)) {
        return false;
    }
    emit statusPicked(index.row(), AttendanceStatus(raw));
    return true;
}

// ---------------------------------------------------------------------------------------------------------

AttendanceMarkingScreen::AttendanceMarkingScreen(providers::ProviderContainer &container, Kind kind, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_kind(kind)
    , m_day(Clock::instance().now())
{
    // Indexed by the number of the kind, so the order must follow the declaration of Kind.
    const char *names[] = {"studentAttendanceScreen", "teacherAttendanceScreen", "staffAttendanceScreen"};
    setObjectName(QString::fromLatin1(names[int(kind)]));
    const QString title = kind == Kind::student   ? QStringLiteral("Student Attendance")
                          : kind == Kind::teacher ? QStringLiteral("Teacher Attendance")
                                                  : QStringLiteral("Staff Attendance");
    m_frame = ScreenFrame::fill(this, title);

    const auth::AuthState authState = m_container.read(auth::authProvider);
    const auth::AppUser *user = attUser(authState);
    // The attendance of teachers and staff decides pay: the office marks it. A teacher marks her students,
    // and on these screens sees her own record.
    const bool classWorker = user && (user->role == auth::UserRole::teacher || user->role == auth::UserRole::classTeacher);
    // A teacher with the manage right gets the roster for students only; on the teacher and staff
    // pages the same user falls into the own-record branch below.
    const bool manage = user && user->hasPermission(auth::AppPermission::attendanceManage)
        && (kind == Kind::student || !classWorker);

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 8, 16, 8);
    bodyLayout->setSpacing(theme::tokens::kSpaceM);

    // showState switches by index: the message page must be added first, as 0, and the list, own
    // or roster, second, as 1.
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("attendanceBody"));
    auto *messagePage = new QWidget;
    auto *messageLayout = new QVBoxLayout(messagePage);
    messageLayout->addStretch(1);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("attendanceMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageLayout->addWidget(m_message);
    m_retry = new QPushButton(QStringLiteral("Retry"));
    m_retry->setObjectName(QStringLiteral("attendanceRetry"));
    connect(m_retry, &QPushButton::clicked, this, [this] { reload(); });
    messageLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
    messageLayout->addStretch(2);
    m_stack->addWidget(messagePage);

    if (!manage) {
        // The own record: the signed-in person's records, newest day first, read-only.
        const bool hasOwn = user && (user->role == auth::UserRole::student || user->role == auth::UserRole::parent ||
                                     user->hasPermission(auth::AppPermission::attendanceViewOwn));
        // Only the message page is made in this case. With neither model created, a later reload()
        // returns without doing anything.
        if (!hasOwn) {
            m_frame->setBody(body);
            bodyLayout->addWidget(m_stack, 1);
            showState(QStringLiteral("denied"), QStringLiteral("Permission denied"));
            return;
        }
        m_frame->setTitle(QStringLiteral("My Attendance Record"));
        // A class is a pupil's: a teacher's or staff member's own days have none to show.
        const bool classed = user->role == auth::UserRole::student || user->role == auth::UserRole::parent;
        QList<presentation::KitColumn> ownColumns {
             {QStringLiteral("Date")},
             {QStringLiteral("Status"), Qt::AlignLeft | Qt::AlignVCenter, {},
              [](const QVariant &v) -> std::optional<theme::Accent> {
                  try {
                      return attStatusAccent(attendanceStatusFromName(v.toString().toLower() == QLatin1String("halfday")
                                                                         ? QStringLiteral("halfDay")
                                                                         : v.toString().toLower()));
                  } catch (const std::exception &) {
                      return std::nullopt;
                  }
              }}};
        if (classed) {
            ownColumns.append({QStringLiteral("Class")});
        }
        // Having m_ownModel is what marks the page as an own record: reload() then goes to showOwn
        // instead of reading a roster.
        m_ownModel = new presentation::KitTableModel(ownColumns, this);
        m_ownList = new DataList;
        m_ownList->setObjectName(QStringLiteral("ownAttendanceList"));
        m_ownList->setModel(m_ownModel);
        m_ownList->setEmptyState(presentation::icons::kHowToReg, QStringLiteral("No attendance recorded yet"),
                                 QStringLiteral("Marks appear here once they are taken."));
        connect(m_ownList, &DataList::retryRequested, this, [this] { showOwn(); });
        m_stack->addWidget(m_ownList);
        bodyLayout->addWidget(m_stack, 1);
        m_frame->setBody(body);
        m_frame->setRefreshAction([this] { showOwn(); });
        showOwn();
        return;
    }

    // Filters: the day, and for students the class and section; then the search.
    auto *filters = new presentation::ResponsiveFormRow;
    m_date = new forms::SafeDateField(QStringLiteral("Date"), m_day);
    m_date->setObjectName(QStringLiteral("attendanceDate"));
    // An emptied field only shows the hint; m_day keeps the last valid day and the roster stays.
    connect(m_date, &forms::SafeDateField::dateChanged, this, [this](std::optional<QDateTime> date) {
        if (!date) {
            m_date->setErrorText(QStringLiteral("Pick a day"));
            return;
        }
        setDay(date->date());
    });
    filters->addWidget(m_date);
    // Builds a text field wired to one of the setters. The connection captures the member pointer
    // by value because it outlives this constructor; the helper's own by-reference captures are
    // used only while the constructor runs.
    auto addFilter = [&](const QString &label, const QString &hint, const QString &objectName,
                         void (AttendanceMarkingScreen::*setter)(const QString &)) {
        auto *field = new presentation::VeltraTextField(label);
        field->setObjectName(objectName);
        if (!hint.isEmpty()) {
            field->setHint(hint);
        }
        connect(field, &presentation::VeltraTextField::textChanged, this,
                [this, setter](const QString &text) { (this->*setter)(text); });
        filters->addWidget(field);
    };
    if (kind == Kind::student) {
        // The class and section are picked by name from the school's structure; the roster asks by their ids.
        m_classChoice = new forms::AppDropdownField(QStringLiteral("Class"), {{QStringLiteral("All classes"), QString()}},
                                                    QString());
        m_classChoice->setObjectName(QStringLiteral("attendanceClass"));
        m_sectionChoice = new forms::AppDropdownField(QStringLiteral("Section"),
                                                      {{QStringLiteral("All sections"), QString()}}, QString());
        m_sectionChoice->setObjectName(QStringLiteral("attendanceSection"));
        // Serves picks by the user; the code that fills or sets the box blocks its signals. The
        // comparison avoids a reload when the chosen class is already the filter.
        connect(m_classChoice->comboBox(), &QComboBox::currentIndexChanged, this, [this](int) {
            const QString id = m_classChoice->comboBox()->currentData().toString();
            if (id != m_classText) {
                // A section belongs to one class, so the former choice would find nobody in the
                // new class.
                m_sectionText.clear();
                // The sections offered are the chosen class's: the class is taken before they are filled.
                m_classText = id;
                fillSections();
                setClassText(id);
            }
        });
        connect(m_sectionChoice->comboBox(), &QComboBox::currentIndexChanged, this, [this](int) {
            const QString id = m_sectionChoice->comboBox()->currentData().toString();
            // As with the class, a choice that is already the filter starts no reload.
            if (id != m_sectionText) {
                setSectionText(id);
            }
        });
        filters->addWidget(m_classChoice);
        filters->addWidget(m_sectionChoice);
        // An empty roster is read again once the teacher's own classes are known (its message depends on them).
        m_structureSubscriptions = teachers::followClassPicker(
            m_container, this,
            [this] {
                fillClasses();
                if (m_state == QLatin1String("empty")) {
                    reload();
                }
            },
            [this] { fillSections(); });
        addFilter(QStringLiteral("Search name / admission / phone / ID / roll"),
                  QStringLiteral("Name, admission no, phone, student ID, roll\u2026"), QStringLiteral("attendanceSearch"),
                  &AttendanceMarkingScreen::setSearchText);
    } else {
        addFilter(kind == Kind::teacher ? QStringLiteral("Search name / employee ID / phone / email")
                                        : QStringLiteral("Search name / employee ID / phone / email / role"),
                  {}, QStringLiteral("attendanceSearch"), &AttendanceMarkingScreen::setSearchText);
    }
    bodyLayout->addWidget(filters);

    if (kind == Kind::student) {
        // Starts hidden and is shown by loadBanner when there is a text. Dismiss hides it without
        // remembering that, so the next loadBanner, after a change of day, can show it again.
        m_banner = new QFrame;
        m_banner->setObjectName(QStringLiteral("substituteBanner"));
        m_banner->setProperty("kitRole", QStringLiteral("surface"));
        auto *bannerLayout = new QHBoxLayout(m_banner);
        bannerLayout->setContentsMargins(12, 8, 8, 8);
        m_bannerText = new QLabel;
        m_bannerText->setWordWrap(true);
        m_bannerText->setProperty("kitAccent", theme::accentName(theme::Accent::blue));
        bannerLayout->addWidget(m_bannerText, 1);
        auto *dismiss = new QPushButton(QStringLiteral("Dismiss"));
        dismiss->setObjectName(QStringLiteral("substituteDismiss"));
        dismiss->setProperty("variant", QStringLiteral("text"));
        connect(dismiss, &QPushButton::clicked, m_banner, &QWidget::hide);
        bannerLayout->addWidget(dismiss);
        m_banner->hide();
        bodyLayout->addWidget(m_banner);
    }

    m_model = new AttendanceRosterModel(kind == Kind::student ? QStringLiteral("Mark Status") : QStringLiteral("Mark"), this);
    m_list = new DataList;
    m_list->setObjectName(QStringLiteral("attendanceRoster"));
    m_list->setModel(m_model);
    QTableView *view = m_list->view();
    // A view does not own a delegate set for a column, so the view is made its parent and deletes
    // it.
    view->setItemDelegateForColumn(AttendanceRosterModel::kStatusColumn, new AttendanceStatusDelegate(view));
    // CurrentChanged opens the editor as soon as a cell becomes current, so a click or an arrow
    // key is enough. The other triggers reopen it on a cell that is current already.
    view->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                          QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    m_list->setColumnWidth(0, 48);
    m_list->setColumnWidth(1, 260);
    m_list->setColumnWidth(2, 320);
    view->horizontalHeader()->setStretchLastSection(true);
    // The model only reports picks; the record is made here, where the day, the school and the
    // filters are known.
    connect(m_model, &AttendanceRosterModel::statusPicked, this,
            [this](int row, AttendanceStatus status) { pickStatus(row, status); });
    // A retry reads the records again, not the people. recordsQuery gives the same key as the
    // subscription while day and school are unchanged, so the list invalidated is the one being
    // listened to.
    connect(m_list, &DataList::retryRequested, this, [this] {
        if (m_recordsSubscription) {
            m_container.invalidate(attendanceListProvider(recordsQuery()));
        }
    });
    m_stack->addWidget(m_list);
    bodyLayout->addWidget(m_stack, 1);
    m_frame->setBody(body);
    // Everyone not marked yet, present at once; the absent few are then picked one by one.
    m_frame->addAction(QStringLiteral("Mark all present"), [this] { markAllPresent(); },
                       ScreenFrame::ActionKind::secondary, presentation::icons::kFactCheck)
        ->setObjectName(QStringLiteral("attendanceMarkAllPresent"));
    m_frame->setRefreshAction([this] { reload(); });

    // The first read comes after the widgets and connections, because loadPeople reports its state
    // through them straight away.
    reload();
    if (kind == Kind::student) {
        QPointer<AttendanceMarkingScreen> self(this);
        // The banner needs several reads of its own and waits until the constructor has returned;
        // the roster does not depend on it.
        QTimer::singleShot(0, this, [self] {
            if (self) {
                fireAndForget(self->loadBanner(), QStringLiteral("AttendanceBanner"));
            }
        });
    }
}

AttendanceMarkingScreen::~AttendanceMarkingScreen() = default;

// The effective school, else the user's own, else empty. It is read anew at each call, so a change
// of school takes effect with the next load or pick.
QString AttendanceMarkingScreen::schoolId() const
{
    const auto effective = m_container.read(auth::effectiveSchoolIdProvider);
    if (effective && !effective->isEmpty()) {
        return *effective;
    }
    const auth::AuthState state = m_container.read(auth::authProvider);
    const auth::AppUser *user = attUser(state);
    return user ? user->schoolId.value_or(QString()) : QString();
}

QString AttendanceMarkingScreen::targetType() const
{
    return m_kind == Kind::student ? QStringLiteral("student")
           : m_kind == Kind::teacher ? QStringLiteral("teacher")
                                     : QStringLiteral("staff");
}

// The key of the day's record list. Subscribing, saving and retrying each call this and must get
// equal values, or they would work on different lists.
AttendanceQueryParams AttendanceMarkingScreen::recordsQuery() const
{
    AttendanceQueryParams params;
    const QString school = schoolId();
    if (!school.isEmpty()) {
        params.schoolId = school;
    }
    params.targetType = targetType();
    // The time is cut to midnight: m_day starts as the current time, and two queries that differ
    // only in the hour would be unequal keys.
    params.date = QDateTime(m_day.date(), QTime(0, 0), Qt::LocalTime);
    // The day's marks of the roster's people, wherever they were taken: a student moved to this class since
    // brings the mark her former class took that day (a read by class and section would not find it, and a
    // pick would then write over it unseen).
    return params;
}

// Names the place of a mark for the user. A class called 5 and a section called B give "5-B", a
// section alone gives "section B", and neither gives "another class". An id with no known name is
// shown as the id.
QString AttendanceMarkingScreen::placeName(const std::optional<QString> &classId, const std::optional<QString> &sectionId) const
{
    const QString classText = classId.value_or(QString());
    const QString sectionText = sectionId.value_or(QString());
    QString className = classText;
    QString sectionName = sectionText;
    // The list is read, not awaited: if it has not loaded yet, the id stands in for the name.
    const auto classes = m_container.read(structure::classListProvider);
    if (classes.hasValue()) {
        for (const auto &entity : *classes.valueOrPrevious()) {
            if (entity.id == classText) {
                className = entity.name;
            }
        }
    }
    // The class picker knows the names of the classes it offers.
    if (className == classText && m_classChoice && !classText.isEmpty()) {
        // Entry 0 is "All classes", so only a position above it is a real class.
        const int at = m_classChoice->comboBox()->findData(classText);
        if (at > 0) {
            className = m_classChoice->comboBox()->itemText(at);
        }
    }
    const auto sections = m_container.read(structure::sectionListProvider);
    if (sections.hasValue()) {
        for (const auto &section : *sections.valueOrPrevious()) {
            if (section.id == sectionText) {
                sectionName = section.name;
            }
        }
    }
    if (className.isEmpty()) {
        return sectionName.isEmpty() ? QStringLiteral("another class") : QStringLiteral("section ") + sectionName;
    }
    return sectionName.isEmpty() ? className : className + QLatin1Char('-') + sectionName;
}

// Takes a new day if it lies in the allowed range; otherwise the field shows an error and the
// former day stays in force. Without a date field, as on the own-record page, it does nothing.
void AttendanceMarkingScreen::setDay(const QDate &day)
{
    if (!day.isValid() || !m_date) {
        return;
    }
    const QDate today = Clock::instance().now().date();
    if (day < QDate(2020, 1, 1) || day > today) {
        m_date->setErrorText(QStringLiteral("Pick a day from 1/1/2020 to today"));
        return;
    }
    m_date->setErrorText({});
    // The error is cleared before this test, so going back to the current day also removes it.
    // Should setValue below report the new day again, that nested call ends here, as m_day is
    // already changed.
    if (day == m_day.date()) {
        return;
    }
    m_day = QDateTime(day, QTime(0, 0), Qt::LocalTime);
    m_date->setValue(m_day);
    // These ids contain the day, so keeping them would save a mark of the new day under the former
    // day's record.
    m_assignedIds.clear();
    reload();
    if (m_kind == Kind::student) {
        fireAndForget(loadBanner(), QStringLiteral("AttendanceBanner"));
    }
}

// Sets the class filter by id. An id that the drop-down does not offer still filters the roster,
// while the box stays as it was.
void AttendanceMarkingScreen::setClassText(const QString &text)
{
    m_classText = text;
    if (m_classChoice) {
        const int at = m_classChoice->comboBox()->findData(text);
        if (at >= 0 && at != m_classChoice->comboBox()->currentIndex()) {
            // The filter is set already and the box only has to follow, so its signal is held
            // back.
            QSignalBlocker block(m_classChoice->comboBox());
            m_classChoice->comboBox()->setCurrentIndex(at);
            fillSections();
        }
    }
    reload();
}

// The section counterpart of setClassText: the filter takes the id, the box follows if it offers
// that id, and the roster is read again.
void AttendanceMarkingScreen::setSectionText(const QString &text)
{
    m_sectionText = text;
    if (m_sectionChoice) {
        const int at = m_sectionChoice->comboBox()->findData(text);
        if (at >= 0 && at != m_sectionChoice->comboBox()->currentIndex()) {
            QSignalBlocker block(m_sectionChoice->comboBox());
            m_sectionChoice->comboBox()->setCurrentIndex(at);
        }
    }
    reload();
}

// Rebuilds the classes on offer and selects the current filter again. The filter itself is not
// changed here.
void AttendanceMarkingScreen::fillClasses()
{
    if (!m_classChoice) {
        return;
    }
    // A teacher's own classes (and the one chosen); the office sees all.
    const std::vector<structure::ClassEntity> classes = teachers::classesToChoose(m_container, m_classText);
    QComboBox *combo = m_classChoice->comboBox();
    // clear() and the first addItem both move the current index. Unblocked, the handler would see
    // an empty id and wipe the chosen class.
    QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(QStringLiteral("All classes"), QString());
    for (const auto &entity : classes) {
        combo->addItem(entity.name, entity.id);
    }
    // findData gives -1 for a class that is not offered, which max turns into 0, "All classes".
    combo->setCurrentIndex(std::max(0, combo->findData(m_classText)));
}

// Offers the sections of the class in m_classText, so a caller sets that first. Without a class
// the box holds "All sections" alone and is disabled.
void AttendanceMarkingScreen::fillSections()
{
    if (!m_sectionChoice) {
        return;
    }
    const auto state = m_container.read(structure::sectionListProvider);
    QComboBox *combo = m_sectionChoice->comboBox();
    // Blocked for the same reason as in fillClasses: emptying the box would otherwise clear the
    // section filter.
    QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(QStringLiteral("All sections"), QString());
    if (state.hasValue() && !m_classText.isEmpty()) {
        for (const auto &section : *state.valueOrPrevious()) {
            if (section.classId == m_classText) {
                combo->addItem(section.name, section.id);
            }
        }
    }
    combo->setEnabled(!m_classText.isEmpty());
    combo->setCurrentIndex(std::max(0, combo->findData(m_sectionText)));
}

// Each change of the text starts a new read; loadPeople drops the answers of the earlier ones.
void AttendanceMarkingScreen::setSearchText(const QString &text)
{
    m_searchText = text;
    reload();
}

// The common way to read again, used by Retry, the refresh action and the filters. An own-record
// page goes to showOwn, a roster page to loadPeople, and a page with neither model does nothing.
void AttendanceMarkingScreen::reload()
{
    if (m_ownModel) {
        showOwn();
        return;
    }
    if (!m_model) {
        return;
    }
    fireAndForget(loadPeople(), QStringLiteral("AttendancePeople"));
}

QString AttendanceMarkingScreen::errorText() const
{
    return m_error;
}

// isHidden is asked and not isVisible, so the text is also reported while the page itself is not
// on screen.
QString AttendanceMarkingScreen::bannerText() const
{
    return m_banner && !m_banner->isHidden() ? m_bannerText->text() : QString();
}

// Moves the page to a named state. The roster, records and own states show page 1, where the list
// draws its own loading and error views; the other states put a text on the message page.
// markAllPresent and the class picker test m_state, so these names are part of the logic.
void AttendanceMarkingScreen::showState(const QString &state, const QString &message)
{
    m_state = state;
    // An error text lives only as long as an error state: the next loading or roster state clears
    // it.
    if (state == QLatin1String("error") || state == QLatin1String("denied") || state == QLatin1String("records-error")) {
        m_error = message;
    } else {
        m_error.clear();
    }
    if (state == QLatin1String("roster") || state == QLatin1String("records-loading") ||
        state == QLatin1String("records-error") || state == QLatin1String("own")) {
        m_stack->setCurrentIndex(1);
        return;
    }
    m_stack->setCurrentIndex(0);
    m_message->setText(state == QLatin1String("loading") ? QStringLiteral("Loading\u2026") : message);
    m_message->setProperty("kitText", state == QLatin1String("empty") || state == QLatin1String("loading")
                                          ? QStringLiteral("muted")
                                          : QString());
    // A style sheet rule on a dynamic property is not applied again by itself; unpolish and polish
    // make the label take up the new value.
    m_message->style()->unpolish(m_message);
    m_message->style()->polish(m_message);
    // Retry on the message page belongs to the "error" state alone. A failed read of records is
    // retried from the list.
    m_retry->setVisible(state == QLatin1String("error"));
}

// Reads the people who match the filters, then hands over to watchRecords. Reads can overlap while
// the user types, so each takes a number and only the latest may change the page.
QCoro::Task<> AttendanceMarkingScreen::loadPeople()
{
    QPointer<AttendanceMarkingScreen> self(this);
    // With loads 4 and 5 under way, the answer to 4 finds m_generation at 5 and is dropped.
    const int generation = ++m_generation;
    // The former subscription goes first, so its records cannot bring back the roster state while
    // the new people are loading.
    m_recordsSubscription.reset();
    const QString school = schoolId();
    // The number has been raised already, so an earlier load still under way cannot fill the
    // roster after this message.
    if (school.isEmpty()) {
        m_model->setPeople({});
        showState(QStringLiteral("error"), m_kind == Kind::student
                                               ? QStringLiteral("No school selected. Open a school (or ensure your "
                                                                "account has schoolId).")
                                               : QStringLiteral("No school selected."));
        co_return;
    }
    showState(QStringLiteral("loading"));
    const std::optional<QString> search = m_searchText.isEmpty() ? std::nullopt : std::optional<QString>(m_searchText);
    std::vector<AttendanceRosterModel::Person> people;
    QString failure;
    // The try covers fetching the repository as well as calling it, so a throw and a returned
    // failure end in the same error state. After the wait only local variables are touched in
    // here, since the page may be gone.
    try {
        if (m_kind == Kind::student) {
            students::StudentQueryParams params;
            params.searchQuery = search;
            params.schoolId = school;
            if (!m_classText.isEmpty()) {
                params.classId = m_classText;
            }
            if (!m_sectionText.isEmpty()) {
                params.sectionId = m_sectionText;
            }
            params.archived = false;
            params.offset = 0;
            // One page of at most 500 people is asked for; in a larger school the class, section
            // and search bring the others into reach.
            params.limit = 500;
            params.sortAscending = true;
            auto repository = m_container.read(students::studentRepositoryProvider);
            const auto result = co_await repository->getStudents(params);
            if (!result) {
                failure = result.error().message();
            } else {
                for (const students::Student &s : *result) {
                    // Filled in the order id, name, detail, initial, class, section. The student's
                    // own class goes along so that pickStatus can put it in the record and
                    // watchRecords can spot a mark from another class.
                    people.push_back({s.id, s.fullName(),
                                      QStringLiteral("Roll No: ") + s.rollNumber.value_or(QStringLiteral("N/A")),
                                      s.firstName.isEmpty() ? QStringLiteral("U") : s.firstName.left(1).toUpper(),
                                      s.classId, s.sectionId});
                }
            }
        } else if (m_kind == Kind::teacher) {
            teachers::TeacherQueryParams params;
            params.searchQuery = search;
            params.archived = false;
            params.offset = 0;
            params.limit = 500;
            params.sortAscending = true;
            auto repository = m_container.read(teachers::teacherRepositoryProvider);
            const auto result = co_await repository->getTeachers(params);
            if (!result) {
                failure = result.error().message();
            } else {
                for (const teachers::Teacher &t : *result) {
                    // Employee id, designation and department are joined even when blank; phone
                    // and email are added only when there is one.
                    QString detail = t.employeeId + QStringLiteral(" \u00b7 ") + t.designation + QStringLiteral(" \u00b7 ") +
                                     t.department;
                    if (!t.mobile.isEmpty()) {
                        detail += QStringLiteral(" \u00b7 ") + t.mobile;
                    }
                    if (!t.email.isEmpty()) {
                        detail += QStringLiteral(" \u00b7 ") + t.email;
                    }
                    // The class and section fields keep their defaults, as only the student page
                    // uses them.
                    people.push_back({t.id, t.fullName(), detail,
                                      t.firstName.isEmpty() ? QStringLiteral("T") : t.firstName.left(1).toUpper()});
                }
            }
        } else {
            staff::StaffQueryParams params;
            params.searchQuery = search;
            params.archived = false;
            params.offset = 0;
            params.limit = 500;
            params.sortAscending = true;
            auto repository = m_container.read(staff::staffRepositoryProvider);
            const auto result = co_await repository->getStaffs(params);
            if (!result) {
                failure = result.error().message();
            } else {
                for (const staff::Staff &s : *result) {
                    QString detail = s.employeeId + QStringLiteral(" \u00b7 ") + s.role;
                    if (!s.mobile.isEmpty()) {
                        detail += QStringLiteral(" \u00b7 ") + s.mobile;
                    }
                    if (!s.email.isEmpty()) {
                        detail += QStringLiteral(" \u00b7 ") + s.email;
                    }
                    people.push_back({s.id, s.fullName(), detail,
                                      s.firstName.isEmpty() ? QStringLiteral("S") : s.firstName.left(1).toUpper()});
                }
            }
        }
    } catch (const std::exception &error) {
        failure = attErrorOf(error);
    }
    // The page is tested first because m_generation is a member and cannot be read once the page
    // is gone.
    if (!self || generation != m_generation) {
        co_return;
    }
    if (!failure.isEmpty()) {
        // The former people are removed too, so nobody from the last roster stays in the model
        // behind the error.
        m_model->setPeople({});
        showState(QStringLiteral("error"), failure);
        co_return;
    }
    if (people.empty()) {
        m_model->setPeople({});
        // Tells a search without a match from a school without people, which need different
        // advice.
        const bool narrowed = !m_searchText.isEmpty() || !m_classText.isEmpty() || !m_sectionText.isEmpty();
        // A teacher sees the students of the classes given to her: without one, the office gives it.
        const auto ownClasses = m_container.read(teachers::signedInTeacherClassIdsProvider);
        // Three questions on nested values: has the provider an answer, does the answer hold a
        // class list at all, and is that list empty. A user with no such list gets the usual text.
        const bool noClassGiven = m_kind == Kind::student && ownClasses.hasValue() && *ownClasses.valueOrPrevious()
            && (*ownClasses.valueOrPrevious())->isEmpty();
        showState(QStringLiteral("empty"),
                  noClassGiven ? QStringLiteral("No class has been given to you yet. Ask the school office.")
                  : m_kind == Kind::student
                      ? (narrowed ? QStringLiteral("No students match the class, section or search.")
                                  : QStringLiteral("No students yet.\nAdd the school's students in Students first."))
                  : m_kind == Kind::teacher
                      ? (narrowed ? QStringLiteral("No teachers match the search.")
                                  : QStringLiteral("No teachers yet.\nAdd the school's teachers in Teachers first."))
                      : (narrowed ? QStringLiteral("No staff match the search.")
                                  : QStringLiteral("No staff yet.\nAdd the school's staff in Staff first.")));
        co_return;
    }
    // The people come first: the record listener keeps only marks whose person is in the model.
    m_model->setPeople(std::move(people));
    watchRecords();
}

// Subscribes to the day's records. The listener runs again when that list changes, as after a
// save, and then rebuilds the stored marks from scratch for the people in the model.
void AttendanceMarkingScreen::watchRecords()
{
    QPointer<AttendanceMarkingScreen> self(this);
    // Otherwise a pick could take a record of the former day as the existing one.
    m_records.clear();
    showState(QStringLiteral("records-loading"));
    m_list->setLoading();
    m_recordsSubscription = m_container.listen(
        attendanceListProvider(recordsQuery()),
        [self](const auto &, const providers::AsyncValue<std::vector<AttendanceRecord>> &next) {
            // The callback holds a guarded pointer and not this, so a report after the page has
            // gone ends here.
            if (!self) {
                return;
            }
            // Only a load with no earlier value puts the list back to its loading view.
            if (next.isLoading() && !next.hasValue()) {
                self->m_list->setLoading();
                return;
            }
            if (next.hasError()) {
                self->showState(QStringLiteral("records-error"), attErrorOf(next));
                self->m_list->setError(attErrorOf(next));
                return;
            }
            // A further read still under way that carries the former value stops here, so the
            // roster stays on screen meanwhile.
            if (!next.isData()) {
                return;
            }
            // The first loaded record of each person of the roster is the one the day shows.
            QHash<QString, AttendanceRecord> records;
            QHash<QString, AttendanceStatus> stored;
            for (const AttendanceRecord &record : *next.valueOrPrevious()) {
                // The query covers the whole day of the school: of 600 marks only those of the 30
                // people in the model are kept. A second record for the same person is ignored.
                if (self->m_model->rowOf(record.targetId) >= 0 && !records.contains(record.targetId)) {
                    records.insert(record.targetId, record);
                    stored.insert(record.targetId, record.status);
                }
            }
            // A mark taken in another class or section than the student's own now (she moved since) says where.
            QHash<QString, QString> elsewhere;
            if (self->m_kind == Kind::student) {
                for (const auto &person : self->m_model->people()) {
                    const auto it = records.constFind(person.id);
                    if (it == records.constEnd()) {
                        continue;
                    }
                    const QString classId = it->classId.value_or(QString());
                    const QString sectionId = it->sectionId.value_or(QString());
                    // Both sides must be known and differ: a record without a class, or a student
                    // without one, does not count as taken elsewhere.
                    const bool otherClass = !classId.isEmpty() && !person.classId.isEmpty() && classId != person.classId;
                    const bool otherSection = !sectionId.isEmpty() && !person.sectionId.isEmpty() && sectionId != person.sectionId;
                    if (otherClass || otherSection) {
                        elsewhere.insert(person.id, self->placeName(it->classId, it->sectionId));
                    }
                }
            }
            // Records, stored marks and places are all set before setReady and rosterShown, since
            // whoever hears the signal may pick at once.
            self->m_records = std::move(records);
            self->m_model->setStored(std::move(stored));
            self->m_model->setTakenElsewhere(std::move(elsewhere));
            self->m_list->setReady();
            self->showState(QStringLiteral("roster"));
            emit self->rosterShown();
        },
        providers::ListenOptions {true});
}

// Turns a pick into a complete record, shows it as pending and starts the save. Editor picks and
// markAllPresent both come through here, so the rules on ids and classes hold for both.
void AttendanceMarkingScreen::pickStatus(int row, AttendanceStatus status)
{
    if (!m_model || row < 0 || row >= int(m_model->people().size())) {
        return;
    }
    const AttendanceRosterModel::Person &person = m_model->people()[size_t(row)];
    const QString personId = person.id;
    AttendanceRecord record;
    record.schoolId = schoolId();
    record.targetId = personId;
    record.targetType = targetType();
    record.date = m_day;
    record.status = status;
    const AttendanceRecord *existing = nullptr;
    if (const auto it = m_records.constFind(personId); it != m_records.constEnd()) {
        // A person already marked keeps the id of that record, so the save changes it instead of
        // adding another.
        record.id = it->id;
        existing = &*it;
    } else if (const auto assigned = m_assignedIds.constFind(personId); assigned != m_assignedIds.constEnd()) {
        // A second pick before the first save has settled finds no record yet and takes the id
        // given then.
        record.id = *assigned;
    } else {
        // The first mark of the person for the day: the record of that person and day, the same on every desk.
        record.id = record.dayRecordId();
        m_assignedIds.insert(personId, record.id);
    }
    const QString elsewhere = m_model->takenElsewhere(personId);
    QString savedNote;
    if (existing && !elsewhere.isEmpty()) {
        // The day's mark taken in the class she was in then stays that class's: a teacher of another class
        // does not change it, the office does, and says so.
        const auto scope = teachers::teacherClassScope(m_container);
        // No scope means no limit to certain classes. A teacher given only 5-A who picks on a mark
        // taken in 5-B is refused.
        if (scope && !scope->contains(existing->classId.value_or(QString()))) {
            Toast::show(this,
                        person.name + QStringLiteral("'s mark of this day was taken in ") + elsewhere
                            + QStringLiteral(". Ask the office or that class's teacher to change it."),
                        ToastKind::error);
            // Nothing was saved: dropping any pending pick repaints the cell with the stored mark.
            m_model->setPending(personId, std::nullopt);
            return;
        }
        // The record keeps the class it was taken in; the student's present class would move the
        // day's mark over to it.
        record.classId = existing->classId;
        record.sectionId = existing->sectionId;
        savedNote = QStringLiteral("Changed ") + person.name + QStringLiteral("'s mark taken in ") + elsewhere
            + QStringLiteral(" to ") + attendanceStatusLabel(status);
    } else if (m_kind == Kind::student) {
        // The student's own class and section (with "All sections" the filter names none); the filter only
        // for a record that has none.
        const QString classId = person.classId.isEmpty() ? m_classText : person.classId;
        const QString sectionId = person.sectionId.isEmpty() ? m_sectionText : person.sectionId;
        if (!classId.isEmpty()) {
            record.classId = classId;
        }
        if (!sectionId.isEmpty()) {
            record.sectionId = sectionId;
        }
    }
    // Shown before the save starts, so the cell answers the click at once and the person already
    // counts as marked.
    m_model->setPending(personId, status);
    std::optional<AttendanceRecord> shown;
    // Copied because existing points into m_records, which can change while the save runs. What
    // the user saw goes along so that a mark made at another desk since is noticed.
    if (existing) {
        shown = *existing;
    }
    fireAndForget(save(std::move(shown), std::move(record), std::move(savedNote)), QStringLiteral("AttendanceSave"));
}

// Picks present for everyone without a shown mark and leaves the others alone. The number returned
// counts picks started, not saves finished; a refused save reports itself later.
int AttendanceMarkingScreen::markAllPresent()
{
    // Before the records have arrived everyone looks unmarked, and present would then be picked
    // over marks not yet seen.
    if (!m_model || m_state != QLatin1String("roster")) {
        return 0;
    }
    int marked = 0;
    int elsewhere = 0;
    for (int row = 0; row < int(m_model->people().size()); ++row) {
        const QString &personId = m_model->people()[size_t(row)].id;
        // shownStatus includes pending picks, so using the action twice in a row does not save
        // anyone twice.
        if (!m_model->shownStatus(personId)) {
            pickStatus(row, AttendanceStatus::present);
            ++marked;
        } else if (!m_model->takenElsewhere(personId).isEmpty()) {
            ++elsewhere;
        }
    }
    // Marks taken in another class are that class's: left as they are, and said so.
    const QString kept = elsewhere == 0 ? QString()
        : elsewhere == 1
        ? QStringLiteral("1 student marked in another class today keeps that mark.")
        : QStringLiteral("%1 students marked in another class today keep those marks.").arg(elsewhere);
    // Of 30 people with 4 marked, one of them elsewhere, 26 are picked and the toast says so and
    // that 1 student keeps the mark. When some are picked and no mark from elsewhere is kept, no
    // toast appears: the cells show the result.
    if (marked == 0) {
        Toast::show(this, kept.isEmpty() ? QStringLiteral("Everyone is marked already")
                                         : QStringLiteral("Everyone is marked already. ") + kept,
                    ToastKind::info);
    } else if (!kept.isEmpty()) {
        Toast::show(this, QStringLiteral("Marked %1 present. ").arg(marked) + kept, ToastKind::info);
    }
    return marked;
}

// Runs one save to its end. The record and the shown mark come in by value because the coroutine
// outlives the call that started it. Each person has a save of their own, so one refusal does not
// undo the others.
QCoro::Task<> AttendanceMarkingScreen::save(std::optional<AttendanceRecord> shown, AttendanceRecord record,
                                            QString savedNote)
{
    QPointer<AttendanceMarkingScreen> self(this);
    const AttendanceQueryParams query = recordsQuery();
    const QString personId = record.targetId;
    // Counts the saves under way. It is lowered for success and failure alike, but not once the
    // page has gone, as the member went with it.
    ++m_saving;
    QString failure;
    try {
        // The record is copied, not moved, as it is needed after the wait. An empty shown still
        // goes through the overload with two arguments and says that no mark was on screen.
        co_await m_container.read(attendanceListProvider(query).notifier()).saveRecord(std::move(shown), record);
    } catch (const std::exception &error) {
        failure = attErrorOf(error);
    }
    if (!self) {
        co_return;
    }
    --m_saving;
    if (!failure.isEmpty()) {
        // The pick is withdrawn and the cell falls back to the stored mark, so the roster does not
        // show what was not saved.
        m_model->setPending(personId, std::nullopt);
        Toast::show(this, QStringLiteral("Failed to save attendance: ") + failure, ToastKind::error);
        emit pickSettled(personId, false);
        co_return;
    }
    // The next pick for this person finds the record here and is held against this mark.
    m_records.insert(personId, record);
    m_model->setStored(personId, record.status);
    // Withdrawn only after the stored mark is set; the other way round the cell would go back to
    // the former mark in between.
    m_model->setPending(personId, std::nullopt);
    // Only a changed mark from another class comes with a note; for an ordinary mark the cell
    // itself is the confirmation.
    if (!savedNote.isEmpty()) {
        Toast::show(this, savedNote, ToastKind::success);
    }
    // Sent last, when the model already holds the outcome.
    emit pickSettled(personId, true);
}

// Fills the read-only list. It finds out whose records to read, collects them, sorts them by day
// and puts names to the classes.
void AttendanceMarkingScreen::showOwn()
{
    const auth::AuthState state = m_container.read(auth::authProvider);
    const auth::AppUser *user = attUser(state);
    if (!user) {
        showState(QStringLiteral("denied"), QStringLiteral("Permission denied"));
        return;
    }
    showState(QStringLiteral("own"));
    m_ownList->setLoading();
    QPointer<AttendanceMarkingScreen> self(this);
    // The coroutine is a lambda without captures: what it needs comes in as parameters, which are
    // copied into its frame, while captures would be lost once showOwn returns. The page is tested
    // again after each wait.
    auto load = [](QPointer<AttendanceMarkingScreen> screen, auth::AppUser who, QString school) -> QCoro::Task<> {
        // Whose records: a student's own, a parent's children's, a teacher's or staff member's own.
        QStringList targets;
        QString type = QStringLiteral("student");
        QString failure;
        if (who.role == auth::UserRole::student) {
            type = QStringLiteral("student");
            // Her own record: the school's record her account joined, else the one under her uid.
            const QString record = co_await users::PersonAccountLink(
                                       screen->m_container.read(saas::firebaseFirestoreInstanceProvider))
                                       .studentRecordOfAccount(who.uid);
            if (!screen) {
                co_return;
            }
            targets << record;
        } else if (who.role == auth::UserRole::parent) {
            type = QStringLiteral("student");
            // The parent record her profile names (the office's, once linked), else the one under her uid.
            const QString record = co_await parents::parentRecordOfAccount(
                screen->m_container.read(saas::firebaseFirestoreInstanceProvider), who.uid);
            if (!screen) {
                co_return;
            }
            const auto parent = co_await screen->m_container.read(parents::parentRepositoryProvider)->getParentById(record);
            if (!screen) {
                co_return;
            }
            if (parent) {
                targets = parent->linkedStudentIds;
            }
        }
        std::vector<AttendanceRecord> all;
        if (who.role != auth::UserRole::student && who.role != auth::UserRole::parent) {
            // A teacher's or staff member's own days: those of the record her account is linked to, and those
            // an earlier release marked under her uid.
            const bool teacher = who.role == auth::UserRole::teacher || who.role == auth::UserRole::classTeacher;
            // This one call brings the person's records, so targets stays empty and the loop below
            // has nothing to do.
            auto own = co_await ownAttendanceRecords(screen->m_container.read(attendanceRepositoryProvider),
                                                     screen->m_container.read(saas::firebaseFirestoreInstanceProvider),
                                                     school, who.uid, teacher);
            if (!screen) {
                co_return;
            }
            if (!own) {
                failure = own.error().message();
            } else {
                all = std::move(*own);
            }
        }
        // One read per student, one after another. A failure at any of them ends the loop, and the
        // whole list shows the error instead of a part that looks complete.
        for (const QString &target : std::as_const(targets)) {
            AttendanceQueryParams params;
            if (!school.isEmpty()) {
                params.schoolId = school;
            }
            params.targetType = type;
            params.targetId = target;
            const auto records = co_await screen->m_container.read(attendanceRepositoryProvider)->getRecords(params);
            if (!screen) {
                co_return;
            }
            if (!records) {
                failure = records.error().message();
                break;
            }
            all.insert(all.end(), records->begin(), records->end());
        }
        if (!failure.isEmpty()) {
            screen->m_ownList->setError(failure);
            co_return;
        }
        // A parent's records arrive child by child; sorting mixes them into one list by day.
        std::sort(all.begin(), all.end(),
                  [](const AttendanceRecord &a, const AttendanceRecord &b) { return a.date > b.date; });
        // The class by its name (an id the structure does not know, or a structure that cannot be read, shows
        // as is).
        QHash<QString, QString> classNames;
        // The names only complete the rows, so a failed read of the structure is swallowed and the
        // days are still shown.
        try {
            for (const auto &entity : co_await screen->m_container.read(structure::classListProvider.future())) {
                classNames.insert(entity.id, entity.name);
            }
        } catch (const std::exception &) {
        }
        // Placed after the try so that it covers the wait whether it ended with a value or a
        // throw.
        if (!screen) {
            co_return;
        }
        QList<QVariantList> rows;
        for (const AttendanceRecord &record : all) {
            const QString classId = record.classId.value_or(QString());
            QVariantList row {SafeDate::shownDate(record.date.date()), attendanceStatusLabel(record.status)};
            // The third column exists only for students and parents, and a row must have as many
            // cells as the model has columns.
            if (screen->m_ownModel->columnCount() > 2) {
                row << (classId.isEmpty() ? QStringLiteral("-") : classNames.value(classId, QStringLiteral("-")));
            }
            rows.append(row);
        }
        screen->m_ownModel->setRows(std::move(rows));
        screen->m_ownList->setReady();
    };
    // The user is passed as a copy, since the pointer belongs to the local state that ends with
    // this call.
    fireAndForget(load(self, *user, schoolId()), QStringLiteral("AttendanceOwn"));
}

// Works out whether a substitute cover concerns the signed-in user on the shown day, in two steps:
// first whether someone covers for the user, then whether the user covers for someone else. The
// banner is shown only if there is a text.
QCoro::Task<> AttendanceMarkingScreen::loadBanner()
{
    QPointer<AttendanceMarkingScreen> self(this);
    const QString school = schoolId();
    const auth::AuthState state = m_container.read(auth::authProvider);
    const auth::AppUser *user = attUser(state);
    if (school.isEmpty() || !user || !m_banner) {
        co_return;
    }
    // Covers name teacher records: hers is the one her account names (the office may have made it first).
    const QString uid = co_await users::PersonAccountLink(m_container.read(saas::firebaseFirestoreInstanceProvider))
                            .recordOfAccount(user->uid, users::PersonAccountLink::Kind::teacher);
    if (!self || !m_banner) {
        co_return;
    }
    // One day is fixed for the reads below and compared with the page's day at the end.
    const QDateTime day = m_day;
    std::shared_ptr<teachers::TeacherSubstituteService> service;
    // A service that cannot be created only costs the banner; the roster goes on without it.
    try {
        service = m_container.read(teachers::teacherSubstituteServiceProvider);
    } catch (const std::exception &) {
        co_return;
    }
    if (!service) {
        co_return;
    }
    QString text;
    const auto cover = co_await service->activeForTeacher(uid, day);
    if (!self) {
        co_return;
    }
    // A cover that names no substitute is treated like none, and the second question is asked.
    if (cover && cover->substituteTeacherId && !cover->substituteTeacherId->isEmpty()) {
        // The teachers by their names; a record that cannot be read keeps its id.
        const auto repository = m_container.read(teachers::teacherRepositoryProvider);
        const QString substitute = co_await attTeacherName(repository, *cover->substituteTeacherId);
        const QString primary = co_await attTeacherName(repository, cover->primaryTeacherId);
        if (!self) {
            co_return;
        }
        text = QStringLiteral("Substitute cover active: ") + substitute + QStringLiteral(" covering primary ") + primary
            + QStringLiteral(" (") + cover->currentStatus + QStringLiteral("). Attendance is attributed under substitute period.");
    } else {
        // Whether the user covers someone else today: the school's teachers resolved for the day, and a
        // cover among them whose substitute is the user.
        teachers::TeacherQueryParams params;
        params.archived = false;
        params.limit = 500;
        const auto teachersOfSchool = co_await m_container.read(teachers::teacherRepositoryProvider)->getTeachers(params);
        if (!self) {
            co_return;
        }
        if (teachersOfSchool) {
            QStringList ids;
            for (const teachers::Teacher &t : *teachersOfSchool) {
                // The user's own record was asked about above, so it is left out here.
                if (t.id != uid) {
                    ids << t.id;
                }
            }
            const auto map = co_await service->resolveMap(ids, day);
            if (!self) {
                co_return;
            }
            for (const auto &entry : map) {
                // One match settles the text, which does not say who is covered.
                if (entry && entry->substituteTeacherId.value_or(QString()) == uid) {
                    text = QStringLiteral("You are covering as substitute for another teacher today.");
                    break;
                }
            }
        }
    }
    // The day was changed while the reads ran. setDay has started another loadBanner for the new
    // day, and that answer counts.
    if (day != m_day) {
        co_return;
    }
    m_bannerText->setText(text);
    // Set in both directions: a day without cover also hides the banner left by the former day.
    m_banner->setVisible(!text.isEmpty());
}

// ---------------------------------------------------------------------------------------------------------

AttendanceReportsScreen::AttendanceReportsScreen(AttendanceNavigate go, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("attendanceReportsScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Attendance Reports"));
    QVBoxLayout *bodyLayout = presentation::scrollingColumn(frame);
    bodyLayout->addWidget(attHeading(QStringLiteral("Generate Reports")));
    // The callback goes straight into routeButtons; this page keeps no copy of it and does no
    // exporting itself.
    bodyLayout->addWidget(presentation::routeButtons({"Export to PDF", "Export to Excel", "Auto Attendance Reports PDF"},
                                                     QStringLiteral("attendanceExport:"), go));
    bodyLayout->addStretch(1);
}

// ---------------------------------------------------------------------------------------------------------

AttendanceMethodScreen::AttendanceMethodScreen(Method method, QWidget *parent)
    : QWidget(parent)
{
    // No scanner, camera, card reader, fingerprint device or location service is connected to this desktop,
    // so the page says so and records nothing: a scan that did not happen is never reported as done.
    struct Page
    {
        const char *object;
        const char *title;
        presentation::IconGlyph icon;
        const char *unavailable;
        const char *reason;
    };
    // One entry per method, chosen by the number of the method, so the order must follow the
    // declaration of Method. The table is made once and shared by all pages of this type.
    static const Page pages[] = {
        {"qrAttendanceScreen", "QR Attendance", kAttQr, "QR scanning is not available on this desktop.",
         "No QR scanner or camera is connected to it."},
        {"faceRecognitionScreen", "Face Recognition", kAttFace, "Face recognition is not available on this desktop.",
         "No face recognition camera is connected to it."},
        {"rfidScanScreen", "RFID Attendance", kAttRfid, "RFID attendance is not available on this desktop.",
         "No RFID card reader is connected to it."},
        {"biometricSyncScreen", "Biometric Sync", kAttFingerprint,
         "Biometric attendance is not available on this desktop.", "No biometric device is connected to it."},
        {"gpsAttendanceScreen", "GPS Attendance", kAttGps, "GPS attendance is not available on this desktop.",
         "This desktop has no location service for the school's premises."},
    };
    const Page &page = pages[int(method)];
    setObjectName(QString::fromLatin1(page.object));
    auto *frame = ScreenFrame::fill(this, QString::fromUtf8(page.title));
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setSpacing(theme::tokens::kSpaceM);
    bodyLayout->addStretch(1);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("attendanceMethodIcon"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedHeight(140);
    icon->setPixmap(presentation::KitIcons::pixmap(page.icon, theme::AppTheme::current().onSurfaceVariant, 96));
    bodyLayout->addWidget(icon);
    m_unavailable = QString::fromUtf8(page.unavailable);
    auto *line1 = new QLabel(m_unavailable);
    line1->setObjectName(QStringLiteral("attendanceMethodUnavailable"));
    line1->setAlignment(Qt::AlignCenter);
    line1->setWordWrap(true);
    line1->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    bodyLayout->addWidget(line1);
    // The reason differs by method. The closing sentence, with its leading space, is the same for
    // all and points the user to the roster.
    auto *line2 = new QLabel(QString::fromUtf8(page.reason)
                             + QStringLiteral(" Nothing is recorded here: mark attendance from the class roster."));
    line2->setAlignment(Qt::AlignCenter);
    line2->setWordWrap(true);
    line2->setProperty("kitText", QStringLiteral("muted"));
    bodyLayout->addWidget(line2);
    bodyLayout->addStretch(2);
    frame->setBody(body);
}

AttendanceMethodScreen::~AttendanceMethodScreen() = default;

} // namespace veltra::attendance
