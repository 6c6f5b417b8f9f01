/*
 * Builds the helpdesk's screens: a dashboard of tiles and counts, one register screen that serves
 * three kinds of entry, a list of report cards, and a feedback form with an optional screenshot.
 * Listeners on the register providers bring data in and redraw counts and lists. Changes go out
 * through the notifiers, whose reload comes back through those same listeners. Saves and the file
 * picker run as detached tasks, so their continuations check a QPointer before touching a widget.
 * Feedback takes a separate path through its own service and, once accepted, has the complaint
 * register read again.
 */
#include "features/helpdesk/presentation/helpdesk_screens.h"

#include "core/providers/async_error_text.h"
#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/helpdesk/data/feedback_service.h"
#include "features/helpdesk/presentation/helpdesk_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/file_dialogs.h"

#include <QComboBox>
#include <QDateTime>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::helpdesk {

using presentation::ActionList;
using presentation::FormDialog;
using presentation::FormView;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

constexpr presentation::IconGlyph kHelpdeskComplaint = 0xe8b2;
constexpr presentation::IconGlyph kHelpdeskSuggestion = 0xe0f0;
constexpr presentation::IconGlyph kHelpdeskRequest = 0xe869;
constexpr presentation::IconGlyph kHelpdeskReports = 0xe85c;
constexpr presentation::IconGlyph kHelpdeskBug = 0xe868;


template<typename T> QString helpdeskErrorOf(const providers::AsyncValue<T> &value)
{
    return providers::asyncErrorText(value);
}

// Local time from the same Clock as the complaint number, so that an entry's date and its number
// read alike to the office.
QString helpdeskNowIso()
{
    return Timestamp::fromMicros(Clock::instance().nowMicros()).toLocalIso();
}

// A complaint's number as the office reads and quotes it: the day and time it was logged,
// "CMP-20261218-093512".
QString helpdeskComplaintNumber()
{
    // The number resolves to one second, so it serves for reading and quoting; entries are told
    // apart by their id.
    return QStringLiteral("CMP-") + Clock::instance().now().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// A number an earlier release made of the epoch milliseconds ("CMP-1797572909135") in that same form.
QString helpdeskComplaintNumberText(const QString &number)
{
    // Exactly thirteen digits between the anchors: the current form "CMP-20261218-093512" has a
    // dash after eight digits, does not match and is therefore never converted twice.
    static const QRegularExpression millis(QStringLiteral("^CMP-(\\d{13})$"));
    const auto match = millis.match(number.trimmed());
    if (!match.hasMatch()) {
        // Any other number goes back exactly as stored, with the surrounding blanks that were
        // ignored for the match.
        return number;
    }
    // 1797572909135 ms is 18 December 2026, 05:48:29 UTC, so a machine on UTC shows
    // "CMP-20261218-054829". Other time zones show their own local time, and the 135 ms are
    // dropped.
    const QDateTime logged = QDateTime::fromMSecsSinceEpoch(match.captured(1).toLongLong()).toLocalTime();
    return QStringLiteral("CMP-") + logged.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// Returns a box without a parent; the form it is added to takes it over. A current text that is
// not among the items leaves the first item selected, so a caller that must keep an unlisted value
// has to add it to the items first. The object name matters as well: the save methods find the box
// by it.
QComboBox *helpdeskCombo(const QStringList &items, const QString &current, const QString &objectName)
{
    auto *box = new QComboBox;
    box->setObjectName(objectName);
    box->addItems(items);
    box->setCurrentText(current);
    return box;
}

QPlainTextEdit *helpdeskMultiLine(const QString &objectName)
{
    auto *edit = new QPlainTextEdit;
    edit->setObjectName(objectName);
    edit->setMinimumHeight(110);
    // Tab moves on to the next field instead of typing a tab character, which keeps the form
    // usable from the keyboard.
    edit->setTabChangesFocus(true);
    return edit;
}

// Follows the form's validator convention: a text is the error to show, nullopt means the value is
// accepted. Blanks and line breaks alone count as missing.
std::optional<QString> helpdeskRequiredText(const QString &text)
{
    return text.trimmed().isEmpty() ? std::optional<QString>(QStringLiteral("Required")) : std::nullopt;
}

// The signed-in user's name for the registers' "submitted by".
QString helpdeskUserName(providers::ProviderContainer &container)
{
    // The state is kept in a local so that it lives as long as the user pointer taken from it.
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    return user ? user->fullName() : QString();
}

// What a register is called on its screen and in its forms.
struct RegisterTexts
{
    QString title;
    QString searchHint;
    // The add button, and the title of the form it opens.
    QString add;
    // The row action; the entry form it opens is titled `entryTitle`.
    QString action;
    QString entryTitle;
    // The order must match the cells that the register screen's constructor puts in each row: a
    // suggestion's row is title, submitter, department, status, just like its headings.
    QList<presentation::KitColumn> columns;
};

// Each result is filled by position (title, search hint, add button, row action, entry form title,
// columns), so reordering the fields of RegisterTexts silently swaps these texts.
RegisterTexts registerTexts(HelpdeskRegisterScreen::Kind kind)
{
    switch (kind) {
    case HelpdeskRegisterScreen::Kind::complaints:
        return {QStringLiteral("Complaint Register"), QStringLiteral("Search Complaints by Number, Name, Category..."),
                QStringLiteral("Log Complaint"), QStringLiteral("View/Update"), QStringLiteral("Update Complaint"),
                {{QStringLiteral("Priority")}, {QStringLiteral("Complaint")}, {QStringLiteral("By")},
                 {QStringLiteral("Type")}, {QStringLiteral("Status")}}};
    case HelpdeskRegisterScreen::Kind::suggestions:
        return {QStringLiteral("Suggestion Box"), QStringLiteral("Search Suggestions"), QStringLiteral("New Suggestion"),
                QStringLiteral("Review"), QStringLiteral("Review Suggestion"),
                {{QStringLiteral("Title")}, {QStringLiteral("By")}, {QStringLiteral("Dept")}, {QStringLiteral("Status")}}};
    case HelpdeskRegisterScreen::Kind::serviceRequests:
        // Leaves the switch for the return below, which gives the function a result on every path
        // while the compiler can still warn about a kind that has no case.
        break;
    }
    return {QStringLiteral("Service Requests"), QStringLiteral("Search Requests"), QStringLiteral("Raise Request"),
            QStringLiteral("Update Status"), QStringLiteral("Update Service Request"),
            {{QStringLiteral("Title")}, {QStringLiteral("Category")}, {QStringLiteral("By")}, {QStringLiteral("Status")}}};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

HelpdeskDashboardScreen::HelpdeskDashboardScreen(providers::ProviderContainer &container, HelpdeskNavigate push,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("helpdeskDashboardScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Helpdesk"));

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 24, 24, 24);
    bodyLayout->setSpacing(theme::tokens::kSpaceL);
    auto *grid = new presentation::ResponsiveCardGrid(16);
    const struct
    {
        const char *title;
        presentation::IconGlyph icon;
        theme::Accent accent;
        const char *route;
    } cards[] = {
        {"Complaint Register", kHelpdeskComplaint, theme::Accent::crimson, "/dashboard/helpdesk/complaints"},
        {"Suggestion Box", kHelpdeskSuggestion, theme::Accent::blue, "/dashboard/helpdesk/suggestions"},
        {"Service Requests", kHelpdeskRequest, theme::Accent::orange, "/dashboard/helpdesk/service-requests"},
        {"Reports & Analytics", kHelpdeskReports, theme::Accent::violet, "/dashboard/helpdesk/reports"},
        {"Feedback / Bugs", kHelpdeskBug, theme::Accent::emerald, "/dashboard/helpdesk/feedback"},
    };
    for (const auto &card : cards) {
        auto *tile = new presentation::DashboardCard(QString::fromUtf8(card.title), card.icon, card.accent);
        const QString route = QString::fromLatin1(card.route);
        // The tile is named after the last part of its route: "/dashboard/helpdesk/complaints"
        // gives "helpdeskCard:complaints".
        tile->setObjectName(QStringLiteral("helpdeskCard:") + route.section(QLatin1Char('/'), -1));
        // Route and callback are captured by value because the tile outlives both this loop and
        // the constructor. Without a navigation callback a tap does nothing.
        connect(tile, &presentation::DashboardCard::tapped, this, [push, route] {
            if (push) {
                push(route);
            }
        });
        grid->addWidget(tile);
    }
    bodyLayout->addWidget(grid);
    auto *heading = new QLabel(QStringLiteral("Support Overview"));
    heading->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    bodyLayout->addWidget(heading);
    auto *stats = new presentation::ResponsiveStatGrid;
    // The cards start at zero and are filled by the listeners below. Their titles also serve as
    // keys: countText finds a card by its title.
    m_open = new presentation::EnterpriseKpiCard(QStringLiteral("Open Complaints"), QStringLiteral("0"), kHelpdeskComplaint);
    m_open->setAccent(theme::Accent::red);
    m_suggestions = new presentation::EnterpriseKpiCard(QStringLiteral("New Suggestions"), QStringLiteral("0"),
                                                        kHelpdeskSuggestion);
    m_suggestions->setAccent(theme::Accent::blue);
    m_requests = new presentation::EnterpriseKpiCard(QStringLiteral("Service Requests"), QStringLiteral("0"),
                                                     kHelpdeskRequest);
    m_requests->setAccent(theme::Accent::orange);
    stats->addWidget(m_open);
    stats->addWidget(m_suggestions);
    stats->addWidget(m_requests);
    bodyLayout->addWidget(stats);
    bodyLayout->addStretch(1);
    auto *scroll = presentation::scrollArea(body);
    frame->setBody(scroll);

    // The listeners are registered last, when the cards they write to exist. The guard covers a
    // callback that arrives after the screen is gone.
    QPointer<HelpdeskDashboardScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        complaintsProvider,
        [self](const auto &, const providers::AsyncValue<QList<Complaint>> &next) {
            if (!self) {
                return;
            }
            // Counted anew on each change. Loading and error states show 0 instead of the previous
            // count. With the statuses "Pending", "Resolved" and "closed" the result is 2, because
            // the closing statuses are matched exactly, case included.
            int open = 0;
            if (next.isData() && next.hasValue()) {
                for (const Complaint &complaint : *next.valueOrPrevious()) {
                    open += complaintIsOpen(complaint.status) ? 1 : 0;
                }
            }
            self->m_open->setValue(QString::number(open));
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        suggestionsProvider,
        [self](const auto &, const providers::AsyncValue<QList<Suggestion>> &next) {
            if (self) {
                // The size of the whole list whatever the entries' statuses, unlike the complaints
                // above; again 0 unless the state is data.
                self->m_suggestions->setValue(
                    QString::number(next.isData() && next.hasValue() ? next.valueOrPrevious()->size() : 0));
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        serviceRequestsProvider,
        [self](const auto &, const providers::AsyncValue<QList<ServiceRequest>> &next) {
            if (self) {
                self->m_requests->setValue(
                    QString::number(next.isData() && next.hasValue() ? next.valueOrPrevious()->size() : 0));
            }
        },
        providers::ListenOptions {true}));
}

HelpdeskDashboardScreen::~HelpdeskDashboardScreen() = default;

// Reads back the value a card currently shows, looked up by the card's title among the three
// counts.
QString HelpdeskDashboardScreen::countText(const QString &title) const
{
    return presentation::kpiValue(presentation::kpiCardTitled({m_open, m_suggestions, m_requests}, title));
}

// ---------------------------------------------------------------------------------------------------------

HelpdeskRegisterScreen::HelpdeskRegisterScreen(providers::ProviderContainer &container, Kind kind, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_kind(kind)
{
    const RegisterTexts texts = registerTexts(kind);
    setObjectName(QStringLiteral("helpdeskRegisterScreen"));
    m_frame = ScreenFrame::fill(this, texts.title);
    m_frame->enableSearch(texts.searchHint);
    m_frame->addAction(texts.add, [this] { openForm(); }, ScreenFrame::ActionKind::primary, presentation::icons::kAdd)
        ->setObjectName(QStringLiteral("registerAddButton"));
    m_list = new ActionList(texts.columns);
    m_list->setObjectName(QStringLiteral("registerList"));
    // The first column of the complaint register holds a single priority letter and can be narrow;
    // the other registers begin with the title, which needs the room. For complaints the title
    // comes second and gets its width below.
    m_list->list()->setColumnWidth(0, kind == Kind::complaints ? 90 : 320);
    if (kind == Kind::complaints) {
        m_list->list()->setColumnWidth(1, 360);
    }
    m_list->setEmptyState(kHelpdeskComplaint, QStringLiteral("Nothing registered yet"), QString());
    // The role is read once, when the screen is built, and decides which text accompanies the row
    // action: none for administrators, the refusal for everyone else. This is a matter of display;
    // the repository's contract still refuses a status change by anyone else.
    const auth::AuthState signedIn = m_container.read(auth::authProvider);
    const auth::AppUser *viewer = signedIn.userOrNull();
    m_list->addRowAction(
        texts.action, QStringLiteral("registerRowAction"), [](int row) { return row >= 0; },
        [this](int row) { openEntry(row); },
        viewer && viewer->hasAdminAccess() ? QString() : kRegisterUpdateNeedsAdmin);
    m_frame->setBody(m_list);

    QPointer<HelpdeskRegisterScreen> self(this);
    auto showError = [self](const QString &error) {
        if (self) {
            self->m_list->setError(QStringLiteral("Error: ") + error);
        }
    };
    // A register's rows from its provider: a row and its id per record, else the list's loading or error.
    auto listenRows = [this, self, showError](const auto &provider, auto rowOf) {
        // Generic over the provider, so that the three record types share one handling of loading,
        // error and data. The subscription is stored in the screen, and rowOf supplies the cells
        // in the order of the columns.
        m_subscriptions.push_back(m_container.listen(
            provider,
            [self, showError, rowOf](const auto &, const auto &next) {
                if (!self) {
                    return;
                }
                // Loading is asked first, so a reload shows as loading even when the state still
                // carries an earlier error or value.
                if (next.isLoading()) {
                    self->m_list->setLoading();
                } else if (next.hasError()) {
                    showError(helpdeskErrorOf(next));
                } else {
                    QList<QVariantList> rows;
                    QStringList ids;
                    // The entries are rebuilt together with the rows, so that each id in the list
                    // has its entry here; createEntryForm depends on that. While loading or after
                    // an error the earlier entries stay in place.
                    self->m_entries.clear();
                    using Records = std::decay_t<decltype(*next.valueOrPrevious())>;
                    // A state without a value gives an empty list and thus the empty-state text.
                    // value_or returns its own copy, which the loop keeps alive to its end
                    // although the optional it came from is a temporary.
                    for (const auto &record : next.valueOrPrevious().value_or(Records {})) {
                        rows << rowOf(record);
                        ids << record.id;
                        self->m_entries.insert(record.id, entryOf(record));
                    }
                    self->m_list->setRows(rows, ids);
                }
            },
            providers::ListenOptions {true}));
    };
    // The kind is fixed for the life of the screen, so exactly one register is listened to.
    switch (kind) {
    case Kind::complaints:
        listenRows(complaintsProvider, [](const Complaint &c) {
            const QString number = helpdeskComplaintNumberText(c.complaintNumber);
            // "Medium" is cut to "M", and the title cell reads like "[CMP-20261218-093512] Broken
            // fan". The column headed "Type" shows the category; the record's own type field holds
            // the submitter's role, as saveFrom sets it.
            return QVariantList {c.priority.left(1), QStringLiteral("[") + number + QStringLiteral("] ") + c.title,
                                 c.submittedBy, c.category, c.status};
        });
        break;
    case Kind::suggestions:
        listenRows(suggestionsProvider, [](const Suggestion &s) {
            return QVariantList {s.title, s.submittedBy, s.department, s.status};
        });
        break;
    case Kind::serviceRequests:
        listenRows(serviceRequestsProvider, [](const ServiceRequest &r) {
            return QVariantList {r.title, r.category, r.submittedBy, r.status};
        });
        break;
    }
}

HelpdeskRegisterScreen::~HelpdeskRegisterScreen() = default;

// Builds the form for a new entry, with fields that depend on the kind. The text fields are read
// back by key, the boxes and the description by object name, so a name changed here must be
// changed in saveFrom too. The dialog is a child of the screen, and showForm disposes of it.
FormDialog *HelpdeskRegisterScreen::createForm()
{
    // The form is named as the button that opens it.
    auto *dialog = new FormDialog(registerTexts(m_kind).add, this);
    dialog->setObjectName(QStringLiteral("registerForm"));
    FormView *form = dialog->form();
    form->addTextField(QStringLiteral("title"), QStringLiteral("Title"), presentation::requiredField(QStringLiteral("Required")));
    if (m_kind == Kind::complaints) {
        // Complaints share the choices and defaults of the feedback form, so both name their
        // categories and priorities alike. A service request's category is free text instead.
        form->addField(QStringLiteral("Category"), helpdeskCombo(feedbackModules(), kDefaultModule, QStringLiteral("registerCategory")));
        form->addField(QStringLiteral("Priority"), helpdeskCombo(feedbackPriorities(), kDefaultPriority, QStringLiteral("registerPriority")));
    } else if (m_kind == Kind::suggestions) {
        form->addTextField(QStringLiteral("department"), QStringLiteral("Department"),
                           presentation::requiredField(QStringLiteral("Required")));
    } else {
        form->addTextField(QStringLiteral("category"), QStringLiteral("Category"),
                           presentation::requiredField(QStringLiteral("Required")));
    }
    auto *description = helpdeskMultiLine(QStringLiteral("registerDescription"));
    // The form knows this widget only as a field, so the check reads its text itself each time it
    // runs.
    form->addField(QStringLiteral("Description *"), description,
                   [description] { return helpdeskRequiredText(description->toPlainText()); });
    connect(form, &FormView::saveRequested, dialog, [this, dialog] {
        // Reads the fields while the dialog still exists, then lets it close without waiting for
        // the save. A failed save therefore does not return to this form: the notifier turns it
        // into an error state, which the list shows.
        saveFrom(dialog);
        // Handed over: nothing is left to discard, so leaving the screen later asks nothing.
        dialog->form()->markClean();
        dialog->accept();
    });
    connect(form, &FormView::cancelRequested, dialog, &QDialog::reject);
    return dialog;
}

void HelpdeskRegisterScreen::openForm()
{
    showForm(createForm());
}

// Runs a dialog and disposes of it. An installed hook receives the dialog in place of the blocking
// exec. In both cases deletion is scheduled as soon as the call returns, so a hook must finish
// with the dialog before control goes back to the event loop.
void HelpdeskRegisterScreen::showForm(FormDialog *dialog)
{
    if (m_formHook) {
        m_formHook(dialog);
    } else {
        dialog->exec();
    }
    // Deferred rather than immediate, because a signal handler of the dialog may still be on the
    // stack.
    dialog->deleteLater();
}

// The three overloads bring the record types to one shape (title, submitter, description, status,
// remark), so that the entry form need not know the kind. A complaint's remark is its resolution
// notes. An absent remark becomes an empty text, and that is also what is later sent as the remark
// the answer was given to.
HelpdeskRegisterScreen::Entry HelpdeskRegisterScreen::entryOf(const Complaint &complaint)
{
    const QString number = helpdeskComplaintNumberText(complaint.complaintNumber);
    return {QStringLiteral("[") + number + QStringLiteral("] ") + complaint.title,
            complaint.submittedBy, complaint.description, complaint.status, complaint.resolutionNotes.value_or(QString())};
}

HelpdeskRegisterScreen::Entry HelpdeskRegisterScreen::entryOf(const Suggestion &suggestion)
{
    return {suggestion.title, suggestion.submittedBy, suggestion.description, suggestion.status,
            suggestion.remarks.value_or(QString())};
}

HelpdeskRegisterScreen::Entry HelpdeskRegisterScreen::entryOf(const ServiceRequest &request)
{
    return {request.title, request.submittedBy, request.description, request.status, request.remarks.value_or(QString())};
}

// Builds the form for answering an entry, from the copy kept in m_entries and not from a fresh
// read. Title, submitter and description are shown for reading; only status and remark can be
// edited.
FormDialog *HelpdeskRegisterScreen::createEntryForm(int row)
{
    const QString id = m_list->idAt(row);
    const Entry entry = m_entries.value(id);
    auto *dialog = new FormDialog(registerTexts(m_kind).entryTitle, this);
    dialog->setObjectName(QStringLiteral("registerEntryForm"));
    FormView *form = dialog->form();
    auto *summary = new QLabel(entry.description.isEmpty() ? entry.title : entry.title + QStringLiteral("\n\n") + entry.description);
    summary->setObjectName(QStringLiteral("registerEntrySummary"));
    summary->setWordWrap(true);
    form->addField(QStringLiteral("By: ") + entry.by, summary);
    QStringList statuses = helpdeskStatuses();
    // A status outside the usual list, say "Parked", is put first so that the box can select it.
    // Otherwise the box would stand on the first usual status, and saving just a remark would
    // change the status unnoticed. An empty status is not offered; the box then starts on the
    // first one.
    if (!entry.status.isEmpty() && !statuses.contains(entry.status)) {
        statuses.prepend(entry.status);
    }
    auto *status = helpdeskCombo(statuses, entry.status, QStringLiteral("registerEntryStatus"));
    form->addField(QStringLiteral("Status"), status);
    auto *remark = helpdeskMultiLine(QStringLiteral("registerEntryRemark"));
    remark->setPlainText(entry.remark);
    form->addField(QStringLiteral("Remark"), remark);
    // Filling in the stored remark is not an edit by the user, so the form starts out clean.
    form->markClean();
    // Id and entry are captured by value: the list may reload while the form is open, and the
    // answer must still refer to the entry as it was read at opening.
    connect(form, &FormView::saveRequested, dialog, [this, dialog, id, entry] { saveEntry(dialog, id, entry); });
    connect(form, &FormView::cancelRequested, dialog, &QDialog::reject);
    return dialog;
}

// Rows outside the list, such as -1 when nothing is selected, are ignored before an id is looked
// up.
void HelpdeskRegisterScreen::openEntry(int row)
{
    if (row < 0 || row >= m_list->rowCount()) {
        return;
    }
    showForm(createEntryForm(row));
}

// Sends the new status and remark along with those seen at opening, which lets the repository
// refuse the answer if someone else changed the entry in between. If the entry was opened as
// "Pending" and has since become "Resolved", the opened status no longer matches. Unlike a new
// entry, the dialog stays open until the result is known.
void HelpdeskRegisterScreen::saveEntry(FormDialog *dialog, QString id, const Entry &opened)
{
    HelpdeskStatusChange change;
    change.id = std::move(id);
    change.openedStatus = opened.status;
    change.openedRemark = opened.remark;
    // Both widgets are found by the names createEntryForm gives them and used directly, so the
    // names must stay in step.
    change.status = dialog->findChild<QComboBox *>(QStringLiteral("registerEntryStatus"))->currentText();
    change.remark = dialog->findChild<QPlainTextEdit *>(QStringLiteral("registerEntryRemark"))->toPlainText();
    // Set before the task starts, so the form is already marked as saving when the first wait
    // hands control back to the event loop.
    dialog->form()->setSaving(true);
    QPointer<HelpdeskRegisterScreen> self(this);
    QPointer<FormDialog> form(dialog);
    const Kind kind = m_kind;
    // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures would live in the temporary lambda object, which is
    // gone once this statement ends, while the coroutine may still be waiting.
    fireAndForget(
        [](QPointer<HelpdeskRegisterScreen> self, QPointer<FormDialog> form, Kind kind,
           HelpdeskStatusChange change) -> QCoro::Task<void> {
            if (!self) {
                co_return;
            }
            providers::ProviderContainer &container = self->m_container;
            QString failure;
            switch (kind) {
            case Kind::complaints:
                // The change is copied, not moved, because its status is needed for the message
                // after the wait.
                failure = co_await container.read(complaintsProvider.notifier())
                              .updateStatus(HelpdeskRegister::complaints, change);
                break;
            case Kind::suggestions:
                failure = co_await container.read(suggestionsProvider.notifier())
                              .updateStatus(HelpdeskRegister::suggestions, change);
                break;
            case Kind::serviceRequests:
                failure = co_await container.read(serviceRequestsProvider.notifier())
                              .updateStatus(HelpdeskRegister::serviceRequests, change);
                break;
            }
            // Screen and dialog are checked separately, since either may have gone during the
            // wait. The failure text goes to the form, and the dialog closes only if finishSave
            // agrees. For an entry changed or removed by others, the notifier has already read the
            // register again at this point.
            if (form && form->form()->finishSave(failure)) {
                form->accept();
            }
            // Depends on the screen alone, so the success is announced even if the dialog was
            // closed meanwhile.
            if (self && failure.isEmpty()) {
                Toast::show(self, QStringLiteral("Status saved: ") + change.status);
            }
        }(self, form, kind, std::move(change)),
        QStringLiteral("HelpdeskStatusSave"));
}

// Turns the filled form into a record of the screen's kind and starts saving it. It runs after the
// form's validation and reads every widget before returning, as the dialog closes right
// afterwards. Title, description and the free-text fields are trimmed. The result is not awaited
// here; it reaches the list through the provider.
void HelpdeskRegisterScreen::saveFrom(FormDialog *dialog)
{
    FormView *form = dialog->form();
    const auto values = form->values();
    const QString title = values.value(QStringLiteral("title")).trimmed();
    const auto *description = dialog->findChild<QPlainTextEdit *>(QStringLiteral("registerDescription"));
    const QString text = description ? description->toPlainText().trimmed() : QString();
    const QString who = helpdeskUserName(m_container);
    const auth::AuthState state = m_container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    switch (m_kind) {
    case Kind::complaints: {
        Complaint complaint;
        // The id is made here, before anything is stored. Status is left at the record's default
        // "Pending", and assignee, resolution date and notes stay unset.
        complaint.id = IdGenerator::instance().uuidV4();
        complaint.complaintNumber = helpdeskComplaintNumber();
        // The submitter's role, for example "teacher", or empty when nobody is signed in; the
        // subject of the complaint goes into the category.
        complaint.type = user ? roleEnumerationName(user->role) : QString();
        complaint.category = dialog->findChild<QComboBox *>(QStringLiteral("registerCategory"))->currentText();
        complaint.priority = dialog->findChild<QComboBox *>(QStringLiteral("registerPriority"))->currentText();
        complaint.submittedBy = who;
        complaint.title = title;
        complaint.description = text;
        complaint.createdDate = helpdeskNowIso();
        fireAndForget(m_container.read(complaintsProvider.notifier()).saveComplaint(complaint),
                      QStringLiteral("ComplaintSave"));
        break;
    }
    case Kind::suggestions: {
        Suggestion suggestion;
        suggestion.id = IdGenerator::instance().uuidV4();
        suggestion.title = title;
        suggestion.description = text;
        suggestion.submittedBy = who;
        suggestion.department = values.value(QStringLiteral("department")).trimmed();
        suggestion.date = helpdeskNowIso();
        // The notifier saves and then loads the whole register, so the new entry appears in the
        // list through the listener and needs no insertion here.
        fireAndForget(m_container.read(suggestionsProvider.notifier()).saveSuggestion(suggestion),
                      QStringLiteral("SuggestionSave"));
        break;
    }
    case Kind::serviceRequests: {
        ServiceRequest request;
        request.id = IdGenerator::instance().uuidV4();
        request.title = title;
        // Typed freely by the user, unlike a complaint's category, which comes from a fixed list.
        request.category = values.value(QStringLiteral("category")).trimmed();
        request.description = text;
        request.submittedBy = who;
        request.date = helpdeskNowIso();
        fireAndForget(m_container.read(serviceRequestsProvider.notifier()).saveServiceRequest(request),
                      QStringLiteral("ServiceRequestSave"));
        break;
    }
    }
}

// ---------------------------------------------------------------------------------------------------------

HelpdeskReportsScreen::HelpdeskReportsScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("helpdeskReportsScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Reports"));
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 24, 24, 24);
    bodyLayout->setSpacing(theme::tokens::kSpaceM);
    // The cards appear in the order of this list. The texts are fixed; the screen is given no
    // container and reads no register.
    const QList<QPair<QString, QString>> reports {
        {QStringLiteral("Complaint Summary"), QStringLiteral("Overview of all complaints by type")},
        {QStringLiteral("Pending Complaints"), QStringLiteral("List of unresolved complaints")},
        {QStringLiteral("Resolved Complaints"), QStringLiteral("Resolution history and SLA")},
        {QStringLiteral("Department Wise"), QStringLiteral("Complaints grouped by department")},
        {QStringLiteral("Monthly Report"), QStringLiteral("Month-over-month trend analysis")}};
    for (const auto &[title, description] : reports) {
        bodyLayout->addWidget(presentation::titledCard(title, theme::TextStyle::titleSmall, description));
    }
    bodyLayout->addStretch(1);
    frame->setBody(body);
}

// ---------------------------------------------------------------------------------------------------------

FeedbackBugsScreen::FeedbackBugsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("feedbackBugsScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Feedback / Bugs"));

    auto *content = new QWidget;
    content->setMaximumWidth(560);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(theme::tokens::kSpaceM);
    // The frame's title is the form's heading.
    const QString mailbox = m_container.read(feedbackServiceProvider)->mailbox();
    // The mailbox is read once while the screen is built. If it is empty the intro says so, but
    // the form is still laid out as usual.
    auto *intro = new QLabel(mailbox.isEmpty()
                                 ? kFeedbackMailboxMissing
                                 : QStringLiteral("Reports are validated, saved, and emailed to ") + mailbox
                                     + QStringLiteral(". Success only after the email queue accepts the message."));
    intro->setObjectName(QStringLiteral("feedbackIntro"));
    intro->setWordWrap(true);
    intro->setProperty("kitText", QStringLiteral("muted"));
    column->addWidget(intro);

    m_form = new FormView;
    m_form->setObjectName(QStringLiteral("feedbackForm"));
    m_form->addTextField(QStringLiteral("title"), QStringLiteral("Title"),
                         [](const QString &value) { return feedbackTitleError(value); });
    m_module = helpdeskCombo(feedbackModules(), kDefaultModule, QStringLiteral("feedbackModule"));
    m_form->addField(QStringLiteral("Module *"), m_module);
    m_description = helpdeskMultiLine(QStringLiteral("feedbackDescription"));
    // The check reads the member widget instead of a passed value, so m_description must be set
    // before the form can validate.
    m_form->addField(QStringLiteral("Description * (min 20 characters)"), m_description,
                     [this] { return feedbackDescriptionError(m_description->toPlainText()); });
    m_priority = helpdeskCombo(feedbackPriorities(), kDefaultPriority, QStringLiteral("feedbackPriority"));
    m_form->addField(QStringLiteral("Priority *"), m_priority);

    auto *attachRow = new QWidget;
    auto *attachColumn = new QVBoxLayout(attachRow);
    attachColumn->setContentsMargins(0, 0, 0, 0);
    auto *attachLayout = new QHBoxLayout;
    attachLayout->setContentsMargins(0, 0, 0, 0);
    attachColumn->addLayout(attachLayout);
    auto *attach = new QPushButton(QStringLiteral("Attach screenshot (optional)"));
    attach->setMinimumWidth(attach->sizeHint().width() + 24);
    attach->setObjectName(QStringLiteral("feedbackAttach"));
    connect(attach, &QPushButton::clicked, this, &FeedbackBugsScreen::attachScreenshot);
    m_screenshotLabel = new QLabel;
    m_screenshotLabel->setObjectName(QStringLiteral("feedbackScreenshot"));
    m_removeScreenshot = new QPushButton(QStringLiteral("Remove screenshot"));
    m_removeScreenshot->setObjectName(QStringLiteral("feedbackRemoveScreenshot"));
    m_removeScreenshot->setProperty("variant", QStringLiteral("text"));
    connect(m_removeScreenshot, &QPushButton::clicked, this, &FeedbackBugsScreen::removeScreenshot);
    m_removeScreenshot->setMinimumWidth(m_removeScreenshot->sizeHint().width() + 24);
    attachLayout->addWidget(attach);
    attachLayout->addWidget(m_removeScreenshot);
    attachLayout->addStretch(1);
    attachColumn->addWidget(m_screenshotLabel);
    m_form->addField(QString(), attachRow);

    m_form->saveButton()->setLabel(QStringLiteral("Submit Ticket"));
    // The form is a page of its own and not a dialog, so there is nothing to cancel back to.
    m_form->cancelButton()->hide();
    connect(m_form, &FormView::saveRequested, this, &FeedbackBugsScreen::submit);
    column->addWidget(m_form);
    column->addStretch(1);
    // Nothing is attached yet, so this first call hides the remove button. It needs both the label
    // and the button to exist.
    showScreenshot();

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget;
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    // The holder fills the width of the viewport, while the content inside it stays at most 560
    // wide and keeps to the top left.
    holderLayout->addWidget(content, 1, Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(holder);
    frame->setBody(scroll);
}

FeedbackBugsScreen::~FeedbackBugsScreen() = default;

// Brings label and button in line with the held image; it has to follow every change of
// m_screenshot. The bytes alone decide whether an image counts as attached, and the name is just
// shown.
void FeedbackBugsScreen::showScreenshot()
{
    const bool held = !m_screenshot.isEmpty();
    m_screenshotLabel->setText(held ? QStringLiteral("Screenshot: ") + m_screenshotName : QString());
    m_removeScreenshot->setVisible(held);
}

void FeedbackBugsScreen::attachScreenshot()
{
    const auto dialogs = m_container.read(presentation::fileDialogsProvider);
    platform::FileDialogOptions options;
    options.title = QStringLiteral("Attach screenshot");
    options.nameFilters = {QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)")};
    QPointer<FeedbackBugsScreen> self(this);
    fireAndForget(dialogs->openFiles(options, false), QStringLiteral("FeedbackScreenshot"), this,
                  [self](platform::PlatformResult<QStringList> picked) {
                      // A failed dialog and one closed without a choice both end here quietly and
                      // leave an earlier screenshot attached.
                      if (!self || !picked || picked->isEmpty()) {
                          return;
                      }
                      QFile file(picked->first());
                      // A file that cannot be opened yields empty bytes, so takeScreenshot reports
                      // it with the same message as an empty file.
                      const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                      self->takeScreenshot(QFileInfo(picked->first()).fileName(), bytes);
                  });
}

// Both checks come before the members are touched, so a refused image leaves the previous one
// attached. The limit is inclusive: 1536000 bytes (1500 times 1024) are accepted, 1536001 are not.
void FeedbackBugsScreen::takeScreenshot(const QString &name, const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        Toast::show(this, QStringLiteral("Could not read image bytes."), ToastKind::error);
        return;
    }
    if (bytes.size() > kMaxScreenshotBytes) {
        Toast::show(this, QStringLiteral("Screenshot too large (max ~1.5 MB)."), ToastKind::error);
        return;
    }
    m_screenshot = bytes;
    m_screenshotName = name;
    showScreenshot();
}

void FeedbackBugsScreen::removeScreenshot()
{
    // Bytes and name are cleared together, so that no name is left to travel with the next
    // submission.
    m_screenshot.clear();
    m_screenshotName.clear();
    showScreenshot();
}

// The flag and the button change together: the flag is what submit tests, the button is what the
// user sees. Each way out of a submission has to reset both through this method, or the form stays
// locked.
void FeedbackBugsScreen::setSending(bool sending)
{
    m_sending = sending;
    m_form->saveButton()->setLoading(sending, QStringLiteral("Sending Email\u2026"));
}

// Passes three gates in turn (nothing in flight and valid fields, the cooldown, a signed-in user),
// then copies the form into a submission and hands it to the service. The answer arrives later in
// the callback, which unlocks the form and clears it on success.
void FeedbackBugsScreen::submit()
{
    // The flag is asked first, so a second click during sending does not even run the validation.
    if (m_sending || !m_form->validate()) {
        return;
    }
    const QDateTime now = Clock::instance().now();
    // Counted from the last success, so a failed attempt can be repeated at once. secsTo drops
    // fractions: after 59.9 seconds it gives 59 and the submission is refused, from 60 seconds on
    // it passes. The time is kept in the screen, so a newly built one starts without a cooldown.
    if (m_lastSuccess && m_lastSuccess->secsTo(now) < kFeedbackCooldownSeconds) {
        Toast::show(this, QStringLiteral("Please wait 60 seconds before submitting again."));
        return;
    }
    setSending(true);
    const auth::AuthState state = m_container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        setSending(false);
        Toast::show(this, QStringLiteral("You must be signed in to submit feedback."));
        return;
    }
    FeedbackSender sender;
    sender.uid = user->uid;
    sender.email = user->email;
    sender.fullName = user->fullName();
    sender.role = roleEnumerationName(user->role);
    const std::optional<QString> effective = m_container.read(auth::effectiveSchoolIdProvider);
    // The effective school takes precedence; if it is absent or empty the user's own school is
    // used, and with neither the id stays empty.
    sender.schoolId = effective && !effective->isEmpty() ? *effective : user->schoolId.value_or(QString());
    FeedbackSubmission submission;
    // Title and description are passed on as typed, without the trimming that saveFrom does for
    // the registers.
    submission.title = m_form->values().value(QStringLiteral("title"));
    submission.description = m_description->toPlainText();
    submission.module = m_module->currentText();
    submission.priority = m_priority->currentText();
    submission.screenshot = m_screenshot;
    submission.screenshotName = m_screenshotName;
    const auto service = m_container.read(feedbackServiceProvider);
    const QString mailbox = service->mailbox();
    // Decided now and carried into the callback, so the answer is handled for the school the
    // feedback was sent with, even if another has been chosen since.
    const bool reloadRegister = !sender.schoolId.isEmpty();
    QPointer<FeedbackBugsScreen> self(this);
    fireAndForget(service->submit(submission, sender), QStringLiteral("Feedback"), this,
                  [self, mailbox, reloadRegister](Result<QString> ticket) {
                      if (!self) {
                          return;
                      }
                      // Comes before the result is examined, so that success and failure both
                      // unlock the form.
                      self->setSending(false);
                      if (!ticket) {
                          Toast::show(self, QStringLiteral("Feedback failed: ") + ticket.error().message(),
                                      ToastKind::error, 4000);
                          // The fields and the screenshot are left as they are, and no cooldown
                          // starts, so the user can submit the same report again.
                          return;
                      }
                      // The cooldown starts when the answer arrives, not at the click: a
                      // submission that took 10 seconds blocks the next until 70 seconds after it
                      // was sent.
                      self->m_lastSuccess = Clock::instance().now();
                      Toast::show(self,
                                  QStringLiteral("Ticket ") + *ticket + QStringLiteral(" submitted and email queued to ")
                                      + mailbox + QStringLiteral("."),
                                  ToastKind::success, 4000);
                      self->m_form->textField(QStringLiteral("title"))->setText(QString());
                      self->m_description->clear();
                      self->m_module->setCurrentText(kDefaultModule);
                      self->m_priority->setCurrentText(kDefaultPriority);
                      self->removeScreenshot();
                      // Last of the resets, because clearing the fields would otherwise count as
                      // unsaved edits.
                      self->m_form->markClean();
                      if (reloadRegister) {
                          // Marks the complaint register as stale so that it is read again.
                          // Without a school there is no register to refresh.
                          self->m_container.invalidate(complaintsProvider);
                      }
                  });
}

} // namespace veltra::helpdesk
