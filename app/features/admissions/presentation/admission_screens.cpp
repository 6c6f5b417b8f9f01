/*
 * Builds the admission screens: a dashboard of counts, a list, an enquiry form, and a details page
 * with the actions on one admission. The dashboard and the list both read the shared admissions
 * provider and redraw through show() whenever it changes. The form writes through that provider's
 * notifier, while the details page calls the repositories directly and then invalidates the
 * provider so that the other screens reload. Writes run as coroutines started with fireAndForget,
 * and their callbacks hold the screen in a QPointer because it may be closed before the answer
 * comes. A busy flag on the form and on the details page stops a second write while one is
 * running.
 */
#include "features/admissions/presentation/admission_screens.h"

#include "core/forms/form_fields.h"
#include "core/presentation/action_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/leave_guard.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/shell/app_navigation.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/admissions/presentation/admission_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/data/student_lifecycle_repository.h"
#include "features/students/presentation/student_lifecycle_providers.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/printing.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltra::admissions {

using presentation::KitIcons;
using presentation::Toast;
using presentation::ToastKind;
namespace icons = presentation::icons;

namespace {

// Prefers the message of the typed failure, when the error carries one, over the general message
// of the error itself. Both the dashboard and the list use it, so the same error reads alike on
// both.
QString admissionErrorText(const providers::AsyncError &error)
{
    return QStringLiteral("Error: ") + (error.failure() ? error.failure()->message() : error.message());
}

QPushButton *admissionButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Runs the notifier's create and turns its result into a value for the form: a text when the write
// failed, nullopt otherwise. The parameters are taken by value because the coroutine can outlive
// the caller's statement, and references to temporaries would dangle after the first suspension.
QCoro::Task<std::optional<QString>> admissionCreate(AdmissionsNotifier *notifier, QPointer<QObject> guard,
                                                    providers::ProviderContainer *container, Admission admission)
{
    co_await notifier->create(std::move(admission));
    // The guard is the form that started the write. Once it is gone nobody needs the answer, so
    // the container is not read through its raw pointer. This nullopt looks like success, which is
    // why the form's callback tests its own QPointer again.
    if (!guard) {
        co_return std::nullopt;
    }
    // create returns nothing, and a failed write shows up only as the provider's error state, so
    // the outcome is read from there. An error seen while the state is loading belongs to an
    // earlier result and is not reported as the failure of this write.
    const auto state = container->read(admissionsProvider);
    if (state.error() && !state.isLoading()) {
        const auto &error = *state.error();
        co_return error.failure() ? error.failure()->message() : error.message();
    }
    co_return std::nullopt;
}

// Loads the full list and scans it for the id, returning the first match. A failed load and an id
// that is not in the list both end as nullopt, so the details page shows "Not found" for either.
QCoro::Task<std::optional<Admission>> admissionFind(std::shared_ptr<AdmissionRepository> repository, QString id)
{
    auto all = co_await repository->getAdmissions();
    if (all) {
        for (const Admission &a : *all) {
            if (a.id == id) {
                co_return a;
            }
        }
    }
    co_return std::nullopt;
}

// Drops the value that markDocumentsVerified returns on success and passes on only its error, so
// that the details page can handle this action with the same Result<void> callback as the others.
QCoro::Task<Result<void>> admissionVerify(std::shared_ptr<students::StudentLifecycleRepository> lifecycle, Admission a)
{
    auto outcome = co_await lifecycle->markDocumentsVerified(std::move(a));
    if (!outcome) {
        co_return fail(outcome.error());
    }
    co_return Result<void> {};
}

// Keeps the repository's shared_ptr and the admission in the coroutine frame until the call has
// finished, so closing the screen meanwhile takes neither away. The cancel and reject helpers
// below rely on the same thing.
QCoro::Task<Result<void>> admissionConfirm(std::shared_ptr<students::StudentLifecycleRepository> lifecycle, Admission a)
{
    co_return co_await lifecycle->confirmAdmission(std::move(a));
}

QCoro::Task<Result<void>> admissionCancel(std::shared_ptr<students::StudentLifecycleRepository> lifecycle, Admission a)
{
    co_return co_await lifecycle->cancelAdmission(std::move(a));
}

// Rejecting is a plain status move through the admission repository, unlike verify, confirm and
// cancel, which go through the student lifecycle repository. The record is passed on as the screen
// last showed it.
QCoro::Task<Result<void>> admissionReject(std::shared_ptr<AdmissionRepository> repository, Admission shown)
{
    co_return co_await repository->moveAdmission(std::move(shown), AdmissionStatus::rejected);
}

// Holds both the printing service and the document by value, so they last until the print call
// ends even if the form is closed first.
QCoro::Task<platform::PlatformResult<bool>> admissionPrint(std::shared_ptr<platform::Printing> printing,
                                                           platform::PrintDocument document)
{
    co_return co_await printing->print(std::move(document));
}

} // namespace

// ---- dashboard ----

std::map<QString, int> AdmissionDashboardScreen::counts(const std::vector<Admission> &admissions)
{
    // The three keys are seeded with zero so that they exist even for an empty list. show() reads
    // them with at(), which throws on a missing key.
    std::map<QString, int> result {{QStringLiteral("enquiry"), 0}, {QStringLiteral("pending"), 0}, {QStringLiteral("approved"), 0}};
    for (const Admission &a : admissions) {
        const QString name = AdmissionStatusX::name(a.status);
        // Only the seeded names are counted, and other statuses are passed over. Two enquiries,
        // one approved and one rejected admission give enquiry 2, pending 0, approved 1.
        if (result.count(name)) {
            ++result[name];
        }
    }
    return result;
}

AdmissionDashboardScreen::AdmissionDashboardScreen(providers::ProviderContainer &container, StudentNavigation navigation,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("admissionDashboardScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Admissions"));
    auto *body = new QWidget(frame);
    auto *column = new QVBoxLayout(body);
    auto *actions = new presentation::ResponsiveCardGrid(16, body);
    for (const auto &[title, route, icon] :
         {std::tuple {"New Admission / Enquiry", "/dashboard/admissions/new", icons::kPersonAdd},
          std::tuple {"View Admissions List", "/dashboard/admissions/list", icons::kAssignment}}) {
        auto *card = new presentation::DashboardCard(QString::fromUtf8(title), icon, theme::Accent::blue, actions);
        card->setObjectName(QStringLiteral("admissionActionCard"));
        // Strong focus lets the card be reached with the Tab key as well as by a click, which a
        // plain widget does not allow by default.
        card->setFocusPolicy(Qt::StrongFocus);
        // The route is copied into a QString that the lambda captures by value, because the loop
        // variable is gone by the time the card is tapped.
        const QString target = QString::fromLatin1(route);
        connect(card, &presentation::DashboardCard::tapped, this, [this, target] {
            if (m_navigation.go) {
                m_navigation.go(target);
            }
        });
        actions->addWidget(card);
    }
    column->addWidget(actions);
    auto *overview = new QLabel(QStringLiteral("Overview"), body);
    overview->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::DemiBold));
    column->addWidget(overview);
    // The order in which pages are added matters: the message label becomes index 0 and the grid
    // of figures index 1, and show() switches between them by those numbers.
    m_stats = new QStackedWidget(body);
    m_message = new QLabel(m_stats);
    m_message->setAlignment(Qt::AlignCenter);
    m_stats->addWidget(m_message);
    auto *grid = new presentation::ResponsiveStatGrid(m_stats);
    for (const auto &[title, color] : {std::pair {"Enquiries", theme::Accent::blue}, std::pair {"Pending", theme::Accent::amber},
                                       std::pair {"Approved", theme::Accent::emerald}}) {
        auto *card = new presentation::EnterpriseKpiCard(QString::fromLatin1(title), QStringLiteral("0"), icons::kAssignment, grid);
        card->setAccent(color);
        grid->addWidget(card);
        // The title is also the key under which show() looks the card up again. A title changed
        // here must be changed there too, since indexing the map with an unknown key yields a null
        // card.
        m_cards[QString::fromLatin1(title)] = card;
    }
    m_stats->addWidget(grid);
    column->addWidget(m_stats);
    column->addStretch();
    frame->setBody(body);

    // The listener holds a QPointer instead of a bare this, so a notification that arrives after
    // the screen is destroyed does nothing. Values and errors lead to the same show(), which reads
    // the state itself and ignores the arguments. The direct call below draws the current state
    // without waiting for a change.
    QPointer<AdmissionDashboardScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        admissionsProvider, [self](const auto &, const auto &) { if (self) self->show(); }, {},
        [self](std::exception_ptr) { if (self) self->show(); }));
    show();
}

AdmissionDashboardScreen::~AdmissionDashboardScreen() = default;

QString AdmissionDashboardScreen::errorText() const
{
    return m_message->text();
}

// Reads the figures back from the cards themselves, so the result is what is displayed. During
// loading or an error these are the last figures set, or "0" if none have been.
std::map<QString, QString> AdmissionDashboardScreen::figures() const
{
    std::map<QString, QString> values;
    for (const auto &[title, card] : m_cards) {
        values[title] = static_cast<presentation::EnterpriseKpiCard *>(card)->value();
    }
    return values;
}

void AdmissionDashboardScreen::show()
{
    const auto value = m_container.read(admissionsProvider);
    // The loading text appears only while there is no value at all. During a reload with an
    // earlier value this test fails, and the old figures stay up instead of flickering away.
    if (value.isLoading() && !value.hasValue()) {
        m_state = QStringLiteral("loading");
        m_message->setText(QStringLiteral("Loading…"));
        m_stats->setCurrentIndex(0);
        return;
    }
    // An error counts only once loading has ended. While a retry runs over an earlier value,
    // control falls through to the figures below.
    if (value.error() && !value.isLoading()) {
        m_state = QStringLiteral("error");
        m_message->setText(admissionErrorText(*value.error()));
        m_stats->setCurrentIndex(0);
        return;
    }
    // valueOrPrevious also covers a reload in progress, where the last good list is still held.
    // With no list at all an empty one is counted, which sets the three cards to 0.
    const auto tally = counts(value.valueOrPrevious().value_or(std::vector<Admission> {}));
    static_cast<presentation::EnterpriseKpiCard *>(m_cards[QStringLiteral("Enquiries")])->setValue(QString::number(tally.at(QStringLiteral("enquiry"))));
    static_cast<presentation::EnterpriseKpiCard *>(m_cards[QStringLiteral("Pending")])->setValue(QString::number(tally.at(QStringLiteral("pending"))));
    static_cast<presentation::EnterpriseKpiCard *>(m_cards[QStringLiteral("Approved")])->setValue(QString::number(tally.at(QStringLiteral("approved"))));
    m_state = QStringLiteral("data");
    m_stats->setCurrentIndex(1);
}

// ---- list ----

AdmissionListScreen::AdmissionListScreen(providers::ProviderContainer &container, StudentNavigation navigation,
                                         QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("admissionListScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new presentation::ScreenFrame(QStringLiteral("Admissions"), this);
    // Invalidating the provider makes it build its list again. The screen does not redraw here,
    // because the subscription below calls show() when the state changes. Retry on the error view
    // takes the same path.
    frame->setRefreshAction([this] { m_container.invalidate(admissionsProvider); });
    // A new enquiry is added from the list by those who may record one.
    const auth::AuthState auth = m_container.read(auth::authProvider);
    // The permission is read once, while the screen is built, so a later change of user or rights
    // does not add or remove this button on an open screen. Signed out, the user pointer is null
    // and the button is left out.
    if (const auth::AppUser *user = auth.userOrNull(); user && user->hasPermission(auth::AppPermission::admissionsManage)) {
        frame->addAction(
            QStringLiteral("New Enquiry"),
            [this] {
                if (m_navigation.go) {
                    m_navigation.go(QStringLiteral("/dashboard/admissions/new"));
                }
            },
            presentation::ScreenFrame::ActionKind::primary, icons::kAdd);
    }
    layout->addWidget(frame);
    m_list = new presentation::ActionList({{QStringLiteral("Name")}, {QStringLiteral("Number")},
                                           {QStringLiteral("Class")}, {QStringLiteral("Status")}},
                                          frame);
    m_list->setObjectName(QStringLiteral("admissionList"));
    m_list->setEmptyState(icons::kAssignment, QStringLiteral("No admissions found."),
                          QStringLiteral("Enquiries and admissions of this school appear here."));
    m_list->addRowAction(QStringLiteral("Open"), QStringLiteral("admissionOpen"), {},
                         [this](int row) { openRow(row); });
    connect(m_list, &presentation::ActionList::retryRequested, this,
            [this] { m_container.invalidate(admissionsProvider); });
    frame->setBody(m_list);
    QPointer<AdmissionListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        admissionsProvider, [self](const auto &, const auto &) { if (self) self->show(); }, {},
        [self](std::exception_ptr) { if (self) self->show(); }));
    show();
}

AdmissionListScreen::~AdmissionListScreen() = default;

QString AdmissionListScreen::messageText() const
{
    return m_message;
}

QStringList AdmissionListScreen::rows() const
{
    return m_rows;
}

// The row number indexes m_admissions, which show() fills in the same order as the rows it hands
// to the list. The range check covers a negative number and one past the end.
void AdmissionListScreen::openRow(int row)
{
    if (row >= 0 && row < int(m_admissions.size()) && m_navigation.go) {
        m_navigation.go(QStringLiteral("/dashboard/admissions/details/") + m_admissions[size_t(row)].id);
    }
}

// Follows the same order of tests as the dashboard: first load, then a settled error, then data.
// The early returns leave m_admissions and m_rows as they were, so both keep describing the last
// list that arrived.
void AdmissionListScreen::show()
{
    const auto value = m_container.read(admissionsProvider);
    if (value.isLoading() && !value.hasValue()) {
        m_state = QStringLiteral("loading");
        m_message = QStringLiteral("Loading…");
        m_list->setLoading();
        return;
    }
    if (value.error() && !value.isLoading()) {
        m_state = QStringLiteral("error");
        m_message = admissionErrorText(*value.error());
        m_list->setError(m_message);
        return;
    }
    m_admissions = value.valueOrPrevious().value_or(std::vector<Admission> {});
    m_rows.clear();
    QList<QVariantList> rows;
    QStringList ids;
    for (const Admission &a : m_admissions) {
        // An admission without an admission number is listed under its enquiry number, so the
        // Number column still identifies it.
        const QString number = a.admissionNumber.isEmpty() ? a.enquiryNumber : a.admissionNumber;
        const QString name = a.firstName + QLatin1Char(' ') + a.lastName;
        // Keeps a plain text form of the row for rows(), beside the columns given to the widget. A
        // first name Asha, last name Rao, number ENQ-17 and class 5 give "Asha Rao (ENQ-17)", then
        // a second line starting "Class: 5 | Status: ".
        m_rows << name + QStringLiteral(" (") + number + QStringLiteral(")\nClass: ") + a.classAppliedFor
                + QStringLiteral(" | Status: ") + AdmissionStatusX::label(a.status);
        rows.push_back({name, number, a.classAppliedFor, AdmissionStatusX::label(a.status)});
        ids << a.id;
    }
    // An empty list is a state of its own, apart from loading and error. setRows is still called
    // below with no rows, which clears what the list showed before.
    m_state = m_admissions.empty() ? QStringLiteral("empty") : QStringLiteral("data");
    m_message = m_admissions.empty() ? QStringLiteral("No admissions found.") : QString();
    m_list->setRows(std::move(rows), std::move(ids));
}

// ---- enquiry form ----

AdmissionFormScreen::AdmissionFormScreen(providers::ProviderContainer &container, StudentNavigation navigation,
                                         QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("admissionFormScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Admission Enquiry"));
    auto *scroll = new QScrollArea(frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    page->setMaximumWidth(800);
    auto *form = new QVBoxLayout(page);
    form->setSpacing(10);
    // Each label serves as caption, as key in m_fields and, without its spaces, as part of the
    // object name: "First Name" becomes admissionField_FirstName. enquiry() looks the fields up by
    // these same labels, so the two places must change together.
    for (const char *label : {"First Name", "Last Name", "Father Name", "Mother Name", "Mobile", "Emergency Contact",
                              "Address", "Class Applied For"}) {
        auto *field = new presentation::VeltraTextField(QString::fromLatin1(label), page);
        field->setObjectName(QStringLiteral("admissionField_") + QString::fromLatin1(label).remove(QLatin1Char(' ')));
        field->setTextInputAction(presentation::TextInputAction::done);
        // Submitting from a text field starts the same save() as the button, so the checks and the
        // guard against a double save apply there too.
        connect(field, &presentation::VeltraTextField::submitted, this, &AdmissionFormScreen::save);
        form->addWidget(field);
        m_fields[QString::fromLatin1(label)] = field;
    }
    m_dateOfBirth = new forms::SafeDateField(QStringLiteral("Date of Birth"), std::nullopt, page);
    m_dateOfBirth->setObjectName(QStringLiteral("admissionDateOfBirth"));
    m_dateOfBirth->setRequired(true);
    m_dateOfBirth->setBirthDate(true);
    form->addWidget(m_dateOfBirth);
    const auto caption = [page](const QString &text) {
        auto *label = new QLabel(text, page);
        label->setProperty("kitText", QStringLiteral("muted"));
        return label;
    };
    form->addWidget(caption(QStringLiteral("Gender")));
    m_gender = new QComboBox(page);
    m_gender->setObjectName(QStringLiteral("admissionGender"));
    m_gender->addItems({QStringLiteral("Male"), QStringLiteral("Female"), QStringLiteral("Other")});
    form->addWidget(m_gender);
    form->addWidget(caption(QStringLiteral("Academic Session *")));
    m_session = new QComboBox(page);
    m_session->setObjectName(QStringLiteral("admissionSession"));
    m_session->setPlaceholderText(QStringLiteral("Select session"));
    form->addWidget(m_session);
    auto *buttons = new QHBoxLayout;
    auto *printButton = admissionButton(QStringLiteral("Print Enquiry"), QStringLiteral("admissionPrint"), page);
    connect(printButton, &QPushButton::clicked, this, &AdmissionFormScreen::print);
    m_saveButton = new presentation::VeltraPrimaryButton(QStringLiteral("Save Enquiry"), page);
    m_saveButton->setObjectName(QStringLiteral("admissionSave"));
    connect(m_saveButton, &QPushButton::clicked, this, &AdmissionFormScreen::save);
    buttons->addWidget(printButton);
    buttons->addStretch();
    buttons->addWidget(m_saveButton);
    form->addLayout(buttons);
    form->addStretch();
    scroll->setWidget(page);
    frame->setBody(scroll);

    // Typed input asks before it is left; a saved enquiry leaves at once.
    m_guard = new presentation::LeaveGuard(this);
    // The guard is set up only after the editors exist, because it watches them one by one. An
    // input added to the form later has to be registered here as well, or changes in it will not
    // be watched.
    for (const auto &[label, field] : m_fields) {
        m_guard->watch(field);
    }
    for (QWidget *editor : std::initializer_list<QWidget *> {m_dateOfBirth, m_gender, m_session}) {
        m_guard->watch(editor);
    }

    QPointer<AdmissionFormScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        structure::academicYearListProvider, [self](const auto &, const auto &) { if (self) self->refreshSessions(); }, {},
        [self](std::exception_ptr) { if (self) self->refreshSessions(); }));
    refreshSessions();
}

AdmissionFormScreen::~AdmissionFormScreen() = default;

// Returns null for an unknown label. enquiry() uses the result without a test, so it may ask only
// for labels that the constructor created.
presentation::VeltraTextField *AdmissionFormScreen::field(const QString &label) const
{
    const auto it = m_fields.find(label);
    return it == m_fields.end() ? nullptr : it->second;
}

void AdmissionFormScreen::refreshSessions()
{
    const auto years = m_container.read(structure::academicYearListProvider);
    // Until the years have loaded once there is nothing to offer, and the combo box is left as it
    // is. That also keeps a selection already made if a notification arrives without a value.
    if (!years.hasValue()) {
        return;
    }
    // The choice is remembered by its text and must be taken before clear() below, which empties
    // the box. The index would not do, as the order can differ after a reload.
    const QString chosen = m_session->currentText();
    // The session running today first, then the others newest first.
    const QDate today = Clock::instance().now().date();
    std::vector<QString> names;
    for (const auto &year : *years.valueOrPrevious()) {
        const QDate start = year.startDate.date();
        // A year without an end date is taken to last one year less a day: a start of 1 April 2025
        // gives an end of 31 March 2026. Both ends count as inside the year, so the last day still
        // matches.
        const QDate end = year.endDate.isValid() ? year.endDate.date() : start.addYears(1).addDays(-1);
        if (start.isValid() && start <= today && today <= end) {
            // A year that covers today goes to the front, and the rest are appended in the order
            // the provider gives them. If two years cover today, the one met later ends up first.
            names.insert(names.begin(), year.name.trimmed());
        } else {
            names.push_back(year.name.trimmed());
        }
    }
    m_session->clear();
    for (const QString &name : names) {
        // Blank names are skipped, and names that are equal after trimming appear once, so each
        // entry in the box can be found again by its text.
        if (!name.isEmpty() && m_session->findText(name) < 0) {
            m_session->addItem(name);
        }
    }
    // Keeps the earlier choice if it is still offered, otherwise takes the first entry, which is
    // the running session when there is one. With no entries the index is -1, which save()
    // refuses.
    const int keep = m_session->findText(chosen);
    m_session->setCurrentIndex(keep >= 0 ? keep : (m_session->count() > 0 ? 0 : -1));
}

// Builds a new record from the current input on every call, with a new id and new numbers, so
// calling it twice gives two different admissions. Printing and saving each make their own.
Admission AdmissionFormScreen::enquiry() const
{
    const auto text = [this](const char *label) { return field(QString::fromLatin1(label))->text().trimmed(); };
    const QDateTime now = Clock::instance().now();
    // Both numbers share one stamp, the milliseconds since the epoch, so they differ only in their
    // prefix. A clock value of 1700000000000 gives ADM-1700000000000 and ENQ-1700000000000.
    const QString stamp = QString::number(now.toMSecsSinceEpoch());
    Admission a;
    a.id = IdGenerator::instance().cloudId();
    a.admissionNumber = QStringLiteral("ADM-") + stamp;
    a.enquiryNumber = QStringLiteral("ENQ-") + stamp;
    a.firstName = text("First Name");
    a.lastName = text("Last Name");
    a.fatherName = text("Father Name");
    a.motherName = text("Mother Name");
    a.mobile = text("Mobile");
    a.emergencyContact = text("Emergency Contact");
    a.address = text("Address");
    a.classAppliedFor = text("Class Applied For");
    // An empty date becomes an invalid QDateTime. save() stops before that can be stored, but
    // printing does not check the input, so printDocument() tests the date for itself.
    a.dateOfBirth = m_dateOfBirth->value().value_or(QDateTime());
    a.gender = m_gender->currentText();
    a.academicSession = m_session->currentText();
    a.status = AdmissionStatus::enquiry;
    a.createdAt = now;
    a.updatedAt = now;
    return a;
}

// Prints what is in the form at this moment, saved or not. The id and the numbers made by
// enquiry() are left out, because they belong to a throwaway record. A birth date of 5 March 2015
// prints as 05/03/2015, and a missing one as a dash.
platform::PrintDocument AdmissionFormScreen::printDocument() const
{
    const Admission a = enquiry();
    const std::pair<const char *, QString> rows[] = {
        {"First Name", a.firstName},           {"Last Name", a.lastName},
        {"Father Name", a.fatherName},         {"Mother Name", a.motherName},
        {"Date of Birth", a.dateOfBirth.isValid() ? a.dateOfBirth.toString(QStringLiteral("dd/MM/yyyy")) : QStringLiteral("-")},
        {"Gender", a.gender},                  {"Mobile", a.mobile},
        {"Emergency Contact", a.emergencyContact}, {"Address", a.address},
        {"Class Applied For", a.classAppliedFor}, {"Academic Session", a.academicSession}};
    QString html = QStringLiteral("<h2>Admission Enquiry</h2><table cellpadding=\"4\">");
    for (const auto &[label, value] : rows) {
        // Typed values are escaped so that characters such as an ampersand or an angle bracket
        // print as text and do not break the table. The labels are fixed words and need no
        // escaping.
        html += QStringLiteral("<tr><td><b>") + QString::fromLatin1(label) + QStringLiteral("</b></td><td>")
            + value.toHtmlEscaped() + QStringLiteral("</td></tr>");
    }
    html += QStringLiteral("</table>");
    platform::PrintDocument document;
    document.title = QStringLiteral("Admission Enquiry");
    document.html = html;
    return document;
}

void AdmissionFormScreen::showMessage(const QString &message, bool error)
{
    m_lastMessage = message;
    Toast::show(this, message, error ? ToastKind::error : ToastKind::success, 4000);
}

// Without a printing service the click does nothing. Otherwise only an error is reported, and a
// print that succeeds stays silent.
void AdmissionFormScreen::print()
{
    auto printing = m_container.read(students::studentPrintingProvider);
    if (!printing) {
        return;
    }
    QPointer<AdmissionFormScreen> self(this);
    fireAndForget(admissionPrint(printing, printDocument()), QStringLiteral("AdmissionForm"), this,
                  [self](const platform::PlatformResult<bool> &printed) {
                      if (self && !printed) {
                          self->showMessage(printed.error().message, true);
                      }
                  });
}

// Checks the input, then writes the enquiry and leaves the form on success. Only the date and the
// session are checked here; the text fields go on as typed, apart from trimming, and a write that
// is refused comes back as the failure text.
void AdmissionFormScreen::save()
{
    if (m_saving) {
        return;
    }
    if (!m_dateOfBirth->checkEntry()) {
        m_lastMessage = m_dateOfBirth->errorText();
        return;
    }
    // An entry that passed the check can still be empty, so a missing date is caught separately,
    // with its own message on the field.
    if (!m_dateOfBirth->value()) {
        m_dateOfBirth->setErrorText(QStringLiteral("Date of Birth is required"));
        m_lastMessage = QStringLiteral("Date of Birth is required");
        return;
    }
    m_dateOfBirth->setErrorText({});
    if (m_session->currentIndex() < 0) {
        showMessage(QStringLiteral("Select an academic session"), true);
        return;
    }
    // Set only after all checks have passed, because the early returns above do not reset it. From
    // here on the callback is what clears it, for failure and success alike.
    m_saving = true;
    m_saveButton->setLoading(true, QStringLiteral("Saving…"));
    auto &notifier = m_container.read(admissionsProvider.notifier());
    QPointer<AdmissionFormScreen> self(this);
    fireAndForget(admissionCreate(&notifier, QPointer<QObject>(this), &m_container, enquiry()), QStringLiteral("AdmissionForm"),
                  this, [self](const std::optional<QString> &failure) {
                      if (!self) {
                          return;
                      }
                      self->m_saving = false;
                      self->m_saveButton->setLoading(false);
                      if (failure) {
                          // The input stays for another try.
                          self->showMessage(*failure, true);
                          return;
                      }
                      self->m_lastMessage.clear();
                      // The form has to be marked clean before it navigates, or the leave guard
                      // would still see typed input and ask about an enquiry that is already
                      // saved.
                      self->m_guard->markClean();
                      // Going back returns to wherever the form was opened from. The fixed
                      // dashboard route is used only when no back action is set.
                      if (self->m_navigation.back) {
                          self->m_navigation.back();
                      } else if (self->m_navigation.go) {
                          self->m_navigation.go(QStringLiteral("/dashboard/admissions"));
                      }
                  });
}

// ---- details ----

AdmissionDetailsScreen::AdmissionDetailsScreen(providers::ProviderContainer &container, StudentNavigation navigation,
                                               QString id, std::optional<Admission> admission, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_id(std::move(id))
{
    setObjectName(QStringLiteral("admissionDetailsScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Admission Details"));
    // As on the dashboard, the order of the pages is fixed: index 0 is the message and index 1 the
    // admission, added further down. showMessage() and showAdmission() depend on these numbers.
    m_stack = new QStackedWidget(frame);
    m_message = new QLabel(m_stack);
    m_message->setObjectName(QStringLiteral("admissionDetailsMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_message);
    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    auto *column = new QVBoxLayout(page);
    m_name = new QLabel(page);
    m_name->setFont(theme::AppTheme::font(theme::TextStyle::headlineSmall, QFont::Bold));
    column->addWidget(m_name);
    m_status = new QLabel(page);
    m_status->setObjectName(QStringLiteral("admissionDetailsStatus"));
    column->addWidget(m_status);
    // The four action buttons share one container, so setBusy() can disable them together and
    // showAdmission() can hide them together.
    m_actions = new QWidget(page);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 8, 0, 8);
    auto *verify = admissionButton(QStringLiteral("Verify Documents"), QStringLiteral("admissionVerify"), m_actions);
    connect(verify, &QPushButton::clicked, this, &AdmissionDetailsScreen::verifyDocuments);
    auto *confirmButton = admissionButton(QStringLiteral("Confirm / Create Student"), QStringLiteral("admissionConfirm"), m_actions);
    confirmButton->setProperty("variant", QStringLiteral("success"));
    connect(confirmButton, &QPushButton::clicked, this, &AdmissionDetailsScreen::confirm);
    auto *rejectButton = admissionButton(QStringLiteral("Reject Admission"), QStringLiteral("admissionReject"), m_actions);
    rejectButton->setProperty("variant", QStringLiteral("danger"));
    connect(rejectButton, &QPushButton::clicked, this, &AdmissionDetailsScreen::reject);
    auto *cancelButton = admissionButton(QStringLiteral("Cancel Admission"), QStringLiteral("admissionCancel"), m_actions);
    cancelButton->setProperty("variant", QStringLiteral("outlined"));
    connect(cancelButton, &QPushButton::clicked, this, &AdmissionDetailsScreen::cancelAdmission);
    for (QPushButton *button : {verify, confirmButton, rejectButton, cancelButton}) {
        actions->addWidget(button);
    }
    actions->addStretch();
    column->addWidget(m_actions);
    auto *uploads = new QLabel(QStringLiteral("Documents"), page);
    uploads->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::DemiBold));
    column->addWidget(uploads);
    // The layout is created without a parent and passes to the page's column through addLayout()
    // below. The buttons already have the page as their parent.
    auto *documents = new presentation::FlowLayout(nullptr, 8, 8);
    for (const char *title : {"Student Photo", "Aadhaar Upload", "Birth Certificate", "Transfer Certificate",
                              "Previous Report Card", "Medical Documents"}) {
        auto *button = admissionButton(QString::fromLatin1(title), QStringLiteral("admissionUpload"), page);
        const QString t = QString::fromLatin1(title);
        // The title itself is what resolveRoute() turns into a route, so changing a button's text
        // also changes what is looked up.
        connect(button, &QPushButton::clicked, this, [this, t] {
            if (m_navigation.push) {
                m_navigation.push(presentation::PremiumNavigation::resolveRoute(t));
            }
        });
        documents->addWidget(button);
    }
    column->addLayout(documents);
    column->addStretch();
    scroll->setWidget(page);
    m_stack->addWidget(scroll);
    frame->setBody(m_stack);

    // A caller that already has the record passes it in, and it is shown at once without a load.
    // m_id is then not looked up.
    if (admission) {
        showAdmission(*admission);
        return;
    }
    // Opened by its location alone: the school's admission of that id, else "Not found".
    m_state = QStringLiteral("loading");
    m_message->setText(QStringLiteral("Loading…"));
    std::shared_ptr<AdmissionRepository> repository;
    // Reading the provider can throw. That must not escape the constructor, so it ends in the same
    // "Not found" message as an unknown id.
    try {
        repository = m_container.read(admissionRepositoryProvider);
    } catch (...) {
        showMessage(QStringLiteral("Not found"));
        return;
    }
    QPointer<AdmissionDetailsScreen> self(this);
    fireAndForget(admissionFind(repository, m_id), QStringLiteral("AdmissionDetails"), this,
                  [self](const std::optional<Admission> &found) {
                      if (!self) {
                          return;
                      }
                      if (found) {
                          self->showAdmission(*found);
                      } else {
                          self->showMessage(QStringLiteral("Not found"));
                      }
                  });
}

AdmissionDetailsScreen::~AdmissionDetailsScreen() = default;

QString AdmissionDetailsScreen::messageText() const
{
    return m_message->text();
}

// Asks isHidden() instead of isVisible(), because the latter is also false while the window itself
// is not on screen. The state test rules out the loading and message views, where the row may
// never have been hidden.
bool AdmissionDetailsScreen::hasActions() const
{
    return m_state == QLatin1String("admission") && !m_actions->isHidden();
}

void AdmissionDetailsScreen::showMessage(const QString &text)
{
    m_state = QStringLiteral("message");
    m_message->setText(text);
    m_stack->setCurrentIndex(0);
}

// Stores a copy as the record that the actions will work on, then redraws from it. The action row
// is hidden for approved and cancelled admissions; with other statuses, rejected among them, it
// stays.
void AdmissionDetailsScreen::showAdmission(const Admission &admission)
{
    m_admission = admission;
    m_state = QStringLiteral("admission");
    m_name->setText(QStringLiteral("Name: ") + admission.firstName + QLatin1Char(' ') + admission.lastName);
    m_status->setText(QStringLiteral("Status: ") + AdmissionStatusX::label(admission.status));
    m_actions->setHidden(admission.status == AdmissionStatus::approved || admission.status == AdmissionStatus::cancelled);
    m_stack->setCurrentIndex(1);
}

void AdmissionDetailsScreen::notify(const QString &message, bool error)
{
    m_lastMessage = message;
    Toast::show(this, message, error ? ToastKind::error : ToastKind::success, 4000);
}

// The counter rises even when no navigation is set, so it records the wish to close and not an
// actual change of screen. Back is preferred over the fixed list route.
void AdmissionDetailsScreen::close()
{
    ++m_closes;
    if (m_navigation.back) {
        m_navigation.back();
    } else if (m_navigation.go) {
        m_navigation.go(QStringLiteral("/dashboard/admissions/list"));
    }
}

// The flag makes the action methods return early when they are called directly, while disabling
// the row blocks clicks. Each action sets it before its call and clears it first thing in the
// callback, so a failed action can be tried again.
void AdmissionDetailsScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_actions->setEnabled(!busy);
}

void AdmissionDetailsScreen::verifyDocuments()
{
    // Without a loaded admission there is nothing to act on, and the dereference of m_admission
    // below depends on this test. The other actions open with the same one.
    if (!m_admission || m_busy) {
        return;
    }
    setBusy(true);
    QPointer<AdmissionDetailsScreen> self(this);
    fireAndForget(admissionVerify(m_container.read(students::studentLifecycleRepositoryProvider), *m_admission),
                  QStringLiteral("AdmissionDetails"), this, [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      if (!outcome) {
                          self->notify(outcome.error().message(), true);
                          return;
                      }
                      // The screen stays open after this action, so the new status is set on a
                      // local copy and shown without loading the record again. showAdmission()
                      // also stores it, so a confirm that follows sends the admission as pending.
                      Admission verified = *self->m_admission;
                      verified.status = AdmissionStatus::pending;
                      self->showAdmission(verified);
                      self->notify(QStringLiteral("Documents marked verified (audit logged)"), false);
                      // Makes the list and the dashboard load again, since this write went past
                      // the notifier and they would otherwise keep the old status.
                      self->m_container.invalidate(admissionsProvider);
                  });
}

void AdmissionDetailsScreen::confirm()
{
    if (!m_admission || m_busy) {
        return;
    }
    setBusy(true);
    QPointer<AdmissionDetailsScreen> self(this);
    fireAndForget(admissionConfirm(m_container.read(students::studentLifecycleRepositoryProvider), *m_admission),
                  QStringLiteral("AdmissionDetails"), this, [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      if (!outcome) {
                          self->notify(outcome.error().message(), true);
                          return;
                      }
                      // The message is shown before close(), while the screen is still there to
                      // show it.
                      self->notify(QStringLiteral("Confirmed — student record created"), false);
                      self->m_container.invalidate(admissionsProvider);
                      // Confirming also creates a student, so the student reads are invalidated
                      // along with the admissions. The other actions do not need this.
                      students::invalidateStudentReads(self->m_container);
                      // Leaving comes last because it may destroy the screen, after which self
                      // would be null and the steps above could not run.
                      self->close();
                  });
}

// Follows the same path as confirm(), but through the admission repository. Success shows no
// message: the screen just closes, and the list loads again. A failure keeps the screen open with
// the error.
void AdmissionDetailsScreen::reject()
{
    if (!m_admission || m_busy) {
        return;
    }
    setBusy(true);
    QPointer<AdmissionDetailsScreen> self(this);
    fireAndForget(admissionReject(m_container.read(admissionRepositoryProvider), *m_admission), QStringLiteral("AdmissionDetails"),
                  this, [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      if (!outcome) {
                          self->notify(outcome.error().message(), true);
                          return;
                      }
                      self->m_container.invalidate(admissionsProvider);
                      self->close();
                  });
}

// Differs from reject() in going through the lifecycle repository. On failure the shown admission
// is left unchanged and the buttons work again; on success the admissions are invalidated before
// the screen closes.
void AdmissionDetailsScreen::cancelAdmission()
{
    if (!m_admission || m_busy) {
        return;
    }
    setBusy(true);
    QPointer<AdmissionDetailsScreen> self(this);
    fireAndForget(admissionCancel(m_container.read(students::studentLifecycleRepositoryProvider), *m_admission),
                  QStringLiteral("AdmissionDetails"), this, [self](const Result<void> &outcome) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      if (!outcome) {
                          self->notify(outcome.error().message(), true);
                          return;
                      }
                      self->m_container.invalidate(admissionsProvider);
                      self->close();
                  });
}

} // namespace veltra::admissions
