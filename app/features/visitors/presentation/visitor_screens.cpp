/*
 * Builds the visitor desk's screens: a dashboard with three counts, searchable registers for
 * visits, student gate passes and staff exits, and a page of report cards. The registers share a
 * base class that provides the frame, search, dialogs, delete question and slip printing, while
 * each derived screen supplies its list, rows and form. Records arrive through a provider listener
 * that copies them into the screen, and showRows() then filters that copy into the list. Forms and
 * row actions never touch the list: they send a command to the notifier, and its reload returns
 * through the same listener. A derived constructor must create m_list before it subscribes,
 * because the listener and the search both write to it.
 */
#include "features/visitors/presentation/visitor_screens.h"
#include "veltra/foundation/safe_date.h"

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
#include "core/presentation/veltra_text_field.h"
#include "core/presentation/confirm_dialog.h"
#include "core/theme/app_theme.h"
#include "features/visitors/presentation/visitor_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/printing.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::visitors {

using presentation::ActionList;
using presentation::FormDialog;
using presentation::FormView;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

// The person, pass and exit glyphs each serve a dashboard tile, a count card and the empty state
// of their register, so changing one changes all three places.
constexpr presentation::IconGlyph kVisitorPersonIcon = 0xe7fd;
constexpr presentation::IconGlyph kVisitorPassIcon = 0xe0da;
constexpr presentation::IconGlyph kVisitorExitIcon = 0xe879;
constexpr presentation::IconGlyph kVisitorReportIcon = 0xe85c;

// These texts are written into records and compared with stored ones, so a different spelling here
// would stop older records from matching. "Returned" serves both gate passes and staff exits.
const QString kVisitorInCampus = QStringLiteral("In Campus");
const QString kVisitorExited = QStringLiteral("Exited");
const QString kVisitorReturned = QStringLiteral("Returned");

// The register listeners hand this text to showState(), which takes an empty text as "no error".
template<typename T> QString visitorErrorOf(const providers::AsyncValue<T> &value)
{
    return providers::asyncErrorText(value);
}

// Stamps entry, exit and return times as text. showRows() and print() parse the stored text again
// as ISO with milliseconds, so the format written here has to stay readable by that parser.
QString visitorNowIso()
{
    return Timestamp::fromMicros(Clock::instance().nowMicros()).toLocalIso();
}

// The id of a new record: the clock in whole milliseconds as text. The integer division drops the
// microseconds, so 1700000000123456 becomes "1700000000123". Edits keep the id they were opened
// with and do not come through here.
QString visitorMillis()
{
    return QString::number(Clock::instance().nowMicros() / 1000);
}

// A required text field named after its label: "Name *" is the label "Name" with the required mark.
void visitorRequired(FormView *form, const char *key, const char *label, const QString &value)
{
    // The plain label also builds the validator's message, so "Mobile" gives "Mobile is required".
    // Key and label are read as Latin-1, so a UTF-8 literal with other characters would come out
    // garbled.
    const QString l = QString::fromLatin1(label);
    form->addTextField(QString::fromLatin1(key), l, presentation::requiredField(l + QStringLiteral(" is required")))
        ->setText(value);
}

// An absent value is shown as an empty box, and visitorOptionalValue() turns an empty box back
// into an absent value. An absent field left untouched therefore makes the round trip unchanged
// and does not look like an edit.
void visitorOptional(FormView *form, const char *key, const char *label, const std::optional<QString> &value)
{
    form->addTextField(QString::fromLatin1(key), QString::fromLatin1(label))->setText(value.value_or(QString()));
}

// Reads back an optional field. Blank input counts as absent, so "   " gives no value and "  Main
// Road " gives "Main Road". Clearing a box in an edit thus removes the stored value instead of
// storing an empty text.
std::optional<QString> visitorOptionalValue(const QMap<QString, QString> &values, const char *key)
{
    const QString text = values.value(QString::fromLatin1(key)).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Reads back a required field without its outer spaces. A key that is not in the map gives an
// empty text and no error, so the key must be spelled exactly as when the field was added.
QString visitorValue(const QMap<QString, QString> &values, const char *key)
{
    return values.value(QString::fromLatin1(key)).trimmed();
}

// Runs a register command; its failure becomes the list's error state.
template<typename N, typename Arg> void visitorCommand(N &notifier, QCoro::Task<void> (N::*command)(Arg), Arg arg)
{
    // The task is not awaited here; the caller carries on at once and the outcome reaches the
    // screen through its provider listener. The member pointer takes exactly one argument, which
    // is why the edits, with an opened and an edited copy, call fireAndForget() themselves.
    fireAndForget((notifier.*command)(std::move(arg)), QStringLiteral("VisitorDesk"));
}

// Colours the Status column of all three registers. "Exited" and "Returned" are finished and turn
// green; anything else, such as "In Campus", "Active", "Out" or an empty text, counts as still
// open and turns orange.
std::optional<theme::Accent> visitorStatusAccent(const QVariant &value)
{
    const QString status = value.toString();
    if (status == kVisitorExited || status == kVisitorReturned) {
        return theme::Accent::green;
    }
    return theme::Accent::orange;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

VisitorsDashboardScreen::VisitorsDashboardScreen(providers::ProviderContainer &container, VisitorNavigate go,
                                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("visitorsDashboardScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Visitor Management"));
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 24, 24, 24);
    bodyLayout->setSpacing(theme::tokens::kSpaceL);
    auto *grid = new presentation::ResponsiveCardGrid(16);
    // One row per tile, so a further tile needs a new entry here and no other change in this
    // constructor. The route also supplies the tile's object name.
    const struct
    {
        const char *title;
        presentation::IconGlyph icon;
        theme::Accent accent;
        const char *route;
    } cards[] = {
        {"Visitor Register", kVisitorPersonIcon, theme::Accent::blue, "/dashboard/facilities/visitors/register"},
        {"Student Gate Pass", kVisitorPassIcon, theme::Accent::orange, "/dashboard/facilities/visitors/gate-pass"},
        {"Staff Exit", kVisitorExitIcon, theme::Accent::emerald, "/dashboard/facilities/visitors/staff-exit"},
        {"Reports", kVisitorReportIcon, theme::Accent::violet, "/dashboard/facilities/visitors/reports"},
    };
    for (const auto &card : cards) {
        auto *tile = new presentation::DashboardCard(QString::fromLatin1(card.title), card.icon, card.accent);
        tile->setToolTip(QString::fromLatin1(card.title));
        const QString route = QString::fromLatin1(card.route);
        // The name ends in the last part of the route: "/dashboard/facilities/visitors/gate-pass"
        // gives "visitorsCard:gate-pass". Changing a route's last part renames the tile as well.
        tile->setObjectName(QStringLiteral("visitorsCard:") + route.section(QLatin1Char('/'), -1));
        connect(tile, &presentation::DashboardCard::tapped, this, presentation::goTo(go, route));
        grid->addWidget(tile);
    }
    bodyLayout->addWidget(grid);
    auto *heading = new QLabel(QStringLiteral("Daily Overview"));
    heading->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    bodyLayout->addWidget(heading);
    auto *stats = new presentation::ResponsiveStatGrid;
    // The three count cards start at "0" and are kept as members, because the listeners below
    // update them and countText() looks them up by title.
    m_visitors = new presentation::EnterpriseKpiCard(QStringLiteral("Total Visitors"), QStringLiteral("0"), kVisitorPersonIcon);
    m_visitors->setAccent(theme::Accent::blue);
    m_passes = new presentation::EnterpriseKpiCard(QStringLiteral("Gate Passes Issued"), QStringLiteral("0"), kVisitorPassIcon);
    m_passes->setAccent(theme::Accent::orange);
    m_exits = new presentation::EnterpriseKpiCard(QStringLiteral("Staff Exits"), QStringLiteral("0"), kVisitorExitIcon);
    m_exits->setAccent(theme::Accent::green);
    for (auto *card : {m_visitors, m_passes, m_exits}) {
        stats->addWidget(card);
    }
    bodyLayout->addWidget(stats);
    bodyLayout->addStretch(1);
    auto *scroll = presentation::scrollArea(body);
    frame->setBody(scroll);

    // The listeners hold a guarded pointer, which turns null when the screen is destroyed, so a
    // late provider change is dropped instead of reaching a dead widget.
    QPointer<VisitorsDashboardScreen> self(this);
    // Makes a listener for one card. The card is named by a pointer to member, and the inner
    // function takes its value generically, so the same code counts visitors, passes and exits
    // although their list types differ.
    const auto count = [self](presentation::EnterpriseKpiCard *VisitorsDashboardScreen::*card) {
        return [self, card](const auto &, const auto &next) {
            // The count is the size of the whole list, whatever the dates or statuses of its
            // records. While the provider is loading or has failed the card shows 0, even if an
            // earlier list is still held.
            if (self) {
                (self->*card)->setValue(
                    QString::number(next.isData() && next.hasValue() ? next.valueOrPrevious()->size() : 0));
            }
        };
    };
    // Each register has its own subscription, so a failure in one leaves the other two counts as
    // they are.
    m_subscriptions.push_back(container.listen(visitorsProvider, count(&VisitorsDashboardScreen::m_visitors),
                                               providers::ListenOptions {true}));
    m_subscriptions.push_back(container.listen(gatePassProvider, count(&VisitorsDashboardScreen::m_passes),
                                               providers::ListenOptions {true}));
    m_subscriptions.push_back(container.listen(staffExitProvider, count(&VisitorsDashboardScreen::m_exits),
                                               providers::ListenOptions {true}));
}

VisitorsDashboardScreen::~VisitorsDashboardScreen() = default;

// Finds the card by the title it was built with, such as "Staff Exits", and returns the value it
// shows, so the titles here and in the constructor must agree.
QString VisitorsDashboardScreen::countText(const QString &title) const
{
    return presentation::kpiValue(presentation::kpiCardTitled({m_visitors, m_passes, m_exits}, title));
}

// ---------------------------------------------------------------------------------------------------------

VisitorDeskScreen::VisitorDeskScreen(providers::ProviderContainer &container, const QString &title,
                                     const QString &objectName, const QString &searchHint, const QString &createLabel,
                                     QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    // The base sets up the frame, search and create button but no list. Nothing here may use
    // m_list, which the derived constructor creates after this one has finished.
    setObjectName(objectName);
    m_frame = ScreenFrame::fill(this, title);
    m_frame->enableSearch(searchHint);
    connect(m_frame, &ScreenFrame::searchChanged, this, &VisitorDeskScreen::setFilter);
    // Row -1 asks createForm() for an empty form. The call sits in a lambda that runs on a click
    // or Ctrl+N, when the derived screen is complete; called directly from this constructor it
    // could not reach the derived createForm().
    m_frame->addAction(createLabel, [this] { openForm(-1); }, ScreenFrame::ActionKind::primary, presentation::icons::kAdd,
                       QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("visitorDeskCreate"));
}

VisitorDeskScreen::~VisitorDeskScreen() = default;

QLineEdit *VisitorDeskScreen::searchField() const
{
    return m_frame->searchField();
}

// The text is trimmed and lower-cased once here, and showRows() lower-cases the record's side, so
// "  RaVi " finds "Ravi". The rows are rebuilt from the records already held, without a new read.
// An empty filter shows everything.
void VisitorDeskScreen::setFilter(const QString &text)
{
    m_filter = text.trimmed().toLower();
    showRows();
}

// Shows whatever is not data. An error wins over loading, so a reload that still carries an error
// keeps the message on view. With neither, the list stays as it is. The list's rows are set by
// showRows(), not here.
void VisitorDeskScreen::showState(bool loading, const QString &error)
{
    if (!error.isEmpty()) {
        m_list->setError(QStringLiteral("Error: ") + error);
    } else if (loading) {
        m_list->setLoading();
    }
}

// All forms and slips go through here. A hook, when set, takes the place of the blocking exec(),
// so a dialog can be driven without a modal loop. The dialog must be heap-allocated and must not
// be kept by the caller or the hook.
void VisitorDeskScreen::runDialog(QDialog *dialog)
{
    if (m_dialogHook) {
        m_dialogHook(dialog);
    } else {
        dialog->exec();
    }
    // Deletion waits for the event loop, so handlers of the dialog that are still on the stack can
    // finish first. Without it closed dialogs would pile up as children of the screen until the
    // screen itself goes.
    dialog->deleteLater();
}

// A negative row opens an empty form, any other row the record shown there. The call returns once
// the dialog is closed, but the write it started may still be running.
void VisitorDeskScreen::openForm(int row)
{
    runDialog(createForm(row));
}

// Returns true when the deletion may go ahead. A confirmer, when set, replaces the dialog and
// receives the question but not the longer message.
bool VisitorDeskScreen::confirm(const QString &question, const QString &message)
{
    if (m_confirmer) {
        return m_confirmer(question);
    }
    return presentation::ConfirmDialog::ask(this, question, message, QStringLiteral("Delete"), QStringLiteral("Cancel"),
                                            true);
}

// Shows a slip as plain lines with Close and Print. The caller passes finished text, so the slip
// does not depend on the record or its row, and a reload behind the open dialog cannot change what
// is shown or printed.
void VisitorDeskScreen::openSlip(const QString &title, const QStringList &lines)
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("visitorSlip"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(380);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(theme::tokens::kSpaceM);
    auto *heading = new QLabel(title);
    heading->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    layout->addWidget(heading);
    auto *text = new QLabel(lines.join(QLatin1Char('\n')));
    text->setObjectName(QStringLiteral("visitorSlipText"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox;
    auto *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("visitorSlipClose"));
    auto *print = buttons->addButton(QStringLiteral("Print"), QDialogButtonBox::AcceptRole);
    print->setObjectName(QStringLiteral("visitorSlipPrint"));
    print->setProperty("variant", QStringLiteral("primary"));
    // Enter prints the slip, while Escape closes it without printing, since a QDialog rejects on
    // that key.
    print->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    // Printing hangs on the accepted signal, so it starts only after Print was chosen. Title and
    // lines are captured by value and do not rely on the caller's arguments.
    connect(dialog, &QDialog::accepted, this, [this, title, lines] { printSlip(title, lines); });
    runDialog(dialog);
}

// Turns the slip into a small HTML document and sends it to the platform's printer service. It
// returns before printing is done; the outcome appears later as a toast.
void VisitorDeskScreen::printSlip(const QString &title, const QStringList &lines)
{
    const auto printing = m_container.read(presentation::printingProvider);
    // A computer without a printing service gives a null pointer here, so this check has to come
    // before the task that calls print().
    if (!printing) {
        Toast::show(this, QStringLiteral("Printing is not available on this computer"), ToastKind::error);
        return;
    }
    platform::PrintDocument document;
    document.title = title;
    // Title and lines are escaped because they hold typed text: a purpose of "A<B" must print as
    // those characters and not start a tag. One line becomes one paragraph.
    QString html = QStringLiteral("<h2>") + title.toHtmlEscaped() + QStringLiteral("</h2>");
    for (const QString &line : lines) {
        html += QStringLiteral("<p>") + line.toHtmlEscaped() + QStringLiteral("</p>");
    }
    document.html = html;
    QPointer<VisitorDeskScreen> self(this);
    // The lambda is a coroutine and captures nothing on purpose. Captures would live in the
    // temporary lambda object, which is gone after this statement, while parameters are stored in
    // the coroutine's own frame. The shared pointer passed in also keeps the printer service alive
    // until print() has finished.
    auto printingTask = [](std::shared_ptr<platform::Printing> printer,
                           platform::PrintDocument doc) -> QCoro::Task<platform::PlatformResult<bool>> {
        co_return co_await printer->print(std::move(doc));
    }(printing, std::move(document));
    fireAndForget(std::move(printingTask), QStringLiteral("VisitorSlipPrint"), this,
                  [self](platform::PlatformResult<bool> printed) {
                      // The screen may have been closed while the job was running, and a toast
                      // needs a living parent.
                      if (!self) {
                          return;
                      }
                      // There are three outcomes: an error shows its message, or its general text
                      // when the message is empty; true confirms the job; false shows no toast at
                      // all.
                      if (!printed) {
                          Toast::show(self, printed.error().message.isEmpty() ? printed.error().toString()
                                                                              : printed.error().message,
                                      ToastKind::error);
                      } else if (*printed) {
                          Toast::show(self, QStringLiteral("Sent to printer\u2026"), ToastKind::success);
                      }
                  });
}

// ---------------------------------------------------------------------------------------------------------

VisitorRegisterScreen::VisitorRegisterScreen(providers::ProviderContainer &container, QWidget *parent)
    : VisitorDeskScreen(container, QStringLiteral("Visitor Register"), QStringLiteral("visitorRegisterScreen"),
                        QStringLiteral("Search Visitors by Name, Purpose, Mobile"), QStringLiteral("New Visitor"), parent)
{
    // The columns are matched to the cells by position, so their order must stay that of the
    // QVariantList in showRows(). Only Status has a colour function.
    m_list = new ActionList({{QStringLiteral("Visitor")},
                             {QStringLiteral("Mobile")},
                             {QStringLiteral("To Meet")},
                             {QStringLiteral("Entry")},
                             {QStringLiteral("Status"), Qt::AlignLeft | Qt::AlignVCenter, {}, visitorStatusAccent}});
    m_list->setObjectName(QStringLiteral("visitorRegisterList"));
    m_list->list()->setColumnWidth(0, 300);
    m_list->list()->setColumnWidth(3, 170);
    m_list->setEmptyState(kVisitorPersonIcon, QStringLiteral("No visitors logged yet."), QString());
    m_list->addRowAction(QStringLiteral("Edit"), QStringLiteral("visitorEdit"), [](int row) { return row >= 0; },
                         [this](int row) { openForm(row); });
    // Offered until the visitor has left, so a recorded exit time is not overwritten from this
    // action. The row is tested first because entryAt() needs a real row, and a negative one means
    // there is none.
    m_list->addRowAction(
        QStringLiteral("Mark Exit"), QStringLiteral("visitorMarkExit"),
        [this](int row) { return row >= 0 && entryAt(row).status != kVisitorExited; },
        [this](int row) { markExit(row); });
    m_list->addRowAction(QStringLiteral("Print"), QStringLiteral("visitorPrint"), [](int row) { return row >= 0; },
                         [this](int row) { print(row); });
    m_list->addRowAction(QStringLiteral("Delete"), QStringLiteral("visitorDelete"), [](int row) { return row >= 0; },
                         [this](int row) { remove(row); });
    // Retry and refresh both invalidate the provider and do not call the repository from here. The
    // new list then comes in through the listener below, along the same path as the first load.
    connect(m_list, &ActionList::retryRequested, this, [this] { m_container.invalidate(visitorsProvider); });
    m_frame->setRefreshAction([this] { m_container.invalidate(visitorsProvider); });
    m_frame->setBody(m_list);

    QPointer<VisitorRegisterScreen> self(this);
    m_subscriptions.push_back(container.listen(
        visitorsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<VisitorEntry>> &next) {
            if (!self) {
                return;
            }
            // Only a finished load replaces m_entries. During loading or after an error the
            // previous records stay in the member, while showState() decides what the list
            // displays.
            if (next.isData() && next.hasValue()) {
                self->m_entries = *next.valueOrPrevious();
                self->showRows();
            } else {
                self->showState(next.isLoading(), visitorErrorOf(next));
            }
        },
        providers::ListenOptions {true}));
}

// Rebuilds the list from m_entries and the filter, and records in m_shown which entry each row
// stands for. If entries 0 and 2 of three match, m_shown is {0, 2} and row 1 means entry 2. Row,
// id and m_shown are added together, so all three keep the same order and length.
void VisitorRegisterScreen::showRows()
{
    QList<QVariantList> rows;
    QStringList ids;
    m_shown.clear();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const VisitorEntry &v = m_entries[i];
        // An entry is kept when the filter occurs in any one of four fields. The mobile number is
        // compared as stored, since digits have no case.
        if (!m_filter.isEmpty() && !v.name.toLower().contains(m_filter) && !v.purpose.toLower().contains(m_filter)
            && !v.personToMeet.toLower().contains(m_filter) && !v.mobile.contains(m_filter)) {
            continue;
        }
        m_shown.push_back(int(i));
        // Name and purpose share the first cell, so "Ravi" and "Delivery" show as "Ravi -
        // Delivery". The entry time is stored as text and has to be parsed before it can be
        // formatted.
        rows << QVariantList {v.name + QStringLiteral(" - ") + v.purpose, v.mobile, v.personToMeet,
                              SafeDate::shownDateTime(QDateTime::fromString(v.entryTime, Qt::ISODateWithMs)),
                              v.status};
        ids << v.id;
    }
    m_list->setRows(rows, ids);
    // Must follow the filling of m_shown and the list, because the actions look up the record
    // behind a row. After an exit was marked, this is what lets "Mark Exit" be judged on the new
    // status.
    m_list->refreshActions();
}

// Builds the form for a new visit (negative row) or for the entry shown at that row. It only
// builds and connects the dialog; runDialog() shows it and arranges its deletion.
FormDialog *VisitorRegisterScreen::createForm(int row)
{
    // A copy, not a reference: the register can reload while the form is open and replace
    // m_entries. The save handler needs the entry as the desk saw it, both to keep its id and to
    // find out what was changed.
    const std::optional<VisitorEntry> edited = row >= 0 ? std::optional<VisitorEntry>(entryAt(row)) : std::nullopt;
    auto *dialog = new FormDialog(edited ? QStringLiteral("Edit Visitor") : QStringLiteral("New Visitor"), this);
    dialog->setObjectName(QStringLiteral("visitorForm"));
    FormView *form = dialog->form();
    const VisitorEntry v = edited.value_or(VisitorEntry {});
    visitorRequired(form, "name", "Name", v.name);
    visitorRequired(form, "mobile", "Mobile", v.mobile);
    form->textField(QStringLiteral("mobile"))->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    visitorRequired(form, "purpose", "Purpose", v.purpose);
    visitorRequired(form, "personToMeet", "Person to meet", v.personToMeet);
    visitorOptional(form, "address", "Address", v.address);
    visitorOptional(form, "idProofType", "ID proof type", v.idProofType);
    visitorOptional(form, "idProofNumber", "ID proof number", v.idProofNumber);
    visitorOptional(form, "remarks", "Remarks", v.remarks);
    // Called after the boxes are filled, so the values put in by the code do not count as the
    // user's changes.
    form->markClean();
    // The dialog is the connection's context, so the handler goes away with it. It captures the
    // dialog pointer and its own copy of the opened entry.
    connect(form, &FormView::saveRequested, dialog, [this, dialog, edited] {
        const auto values = dialog->form()->values();
        VisitorEntry entry;
        entry.id = edited ? edited->id : visitorMillis();
        entry.name = visitorValue(values, "name");
        entry.mobile = visitorValue(values, "mobile");
        entry.purpose = visitorValue(values, "purpose");
        entry.personToMeet = visitorValue(values, "personToMeet");
        entry.address = visitorOptionalValue(values, "address");
        entry.idProofType = visitorOptionalValue(values, "idProofType");
        entry.idProofNumber = visitorOptionalValue(values, "idProofNumber");
        entry.remarks = visitorOptionalValue(values, "remarks");
        // The form has no boxes for times and status. A new visit starts now, without an exit time
        // and "In Campus"; an edit takes all three from the opened entry, so correcting a name
        // does not move the entry time or bring a visitor back on campus.
        entry.entryTime = edited ? edited->entryTime : visitorNowIso();
        entry.exitTime = edited ? edited->exitTime : std::nullopt;
        entry.status = edited ? edited->status : kVisitorInCampus;
        auto &visitors = m_container.read(visitorsProvider.notifier());
        if (edited) {
            // Both copies are passed because the repository writes the differences between them.
            // Sending just the new one would lose the knowledge of which fields this desk changed.
            fireAndForget(visitors.editVisitor(*edited, std::move(entry)), QStringLiteral("VisitorDesk"));
        } else {
            visitorCommand(visitors, &VisitorsNotifier::saveVisitor, std::move(entry));
        }
        dialog->form()->markClean();
        // The dialog closes without waiting for the write. A refused or failed save therefore
        // shows up as the register's error state, not in the form.
        dialog->accept();
    });
    connect(form, &FormView::cancelRequested, dialog, &QDialog::reject);
    return dialog;
}

// The two copies differ in exit time and status alone, so a name or remark that another desk
// changed in the meantime is left untouched by this edit.
void VisitorRegisterScreen::markExit(int row)
{
    const VisitorEntry shown = entryAt(row);
    VisitorEntry entry = shown;
    entry.exitTime = visitorNowIso();
    entry.status = kVisitorExited;
    fireAndForget(m_container.read(visitorsProvider.notifier()).editVisitor(shown, std::move(entry)), QStringLiteral("VisitorDesk"));
}

void VisitorRegisterScreen::print(int row)
{
    // A reference is enough here, since all texts are built from the entry before openSlip()
    // starts its dialog, and the entry is not used afterwards.
    const VisitorEntry &v = entryAt(row);
    openSlip(QStringLiteral("Visitor slip"),
             {QStringLiteral("Name: ") + v.name, QStringLiteral("Mobile: ") + v.mobile,
              QStringLiteral("Purpose: ") + v.purpose, QStringLiteral("To meet: ") + v.personToMeet,
              QStringLiteral("Entry: ") + SafeDate::shownDateTime(QDateTime::fromString(v.entryTime, Qt::ISODateWithMs)), QStringLiteral("Status: ") + v.status});
}

void VisitorRegisterScreen::remove(int row)
{
    // Copied because the question may run a modal loop in which the register can reload and its
    // rows can shift. The id deleted is thus that of the visitor named in the question, whatever
    // the row holds by then.
    const VisitorEntry v = entryAt(row);
    if (confirm(QStringLiteral("Delete visitor entry?"), v.name + QStringLiteral(" will be removed from the register."))) {
        visitorCommand(m_container.read(visitorsProvider.notifier()), &VisitorsNotifier::deleteVisitor, v.id);
    }
}

// ---------------------------------------------------------------------------------------------------------

GatePassScreen::GatePassScreen(providers::ProviderContainer &container, QWidget *parent)
    : VisitorDeskScreen(container, QStringLiteral("Student Gate Pass"), QStringLiteral("gatePassScreen"),
                        QStringLiteral("Search Gate Passes"), QStringLiteral("Issue Gate Pass"), parent)
{
    // Four columns, matched by position to the cells in showRows(). Class and section have no
    // column of their own and appear with the student's name.
    m_list = new ActionList({{QStringLiteral("Student")},
                             {QStringLiteral("Reason")},
                             {QStringLiteral("Approved By")},
                             {QStringLiteral("Status"), Qt::AlignLeft | Qt::AlignVCenter, {}, visitorStatusAccent}});
    m_list->setObjectName(QStringLiteral("gatePassList"));
    m_list->list()->setColumnWidth(0, 260);
    m_list->list()->setColumnWidth(1, 260);
    m_list->setEmptyState(kVisitorPassIcon, QStringLiteral("No gate passes issued."), QString());
    m_list->addRowAction(QStringLiteral("Edit"), QStringLiteral("gatePassEdit"), [](int row) { return row >= 0; },
                         [this](int row) { openForm(row); });
    m_list->addRowAction(QStringLiteral("Print"), QStringLiteral("gatePassPrint"), [](int row) { return row >= 0; },
                         [this](int row) { print(row); });
    m_list->addRowAction(QStringLiteral("Mark returned"), QStringLiteral("gatePassMarkReturned"),
                         [](int row) { return row >= 0; }, [this](int row) { markReturned(row); });
    m_list->addRowAction(QStringLiteral("Delete"), QStringLiteral("gatePassDelete"), [](int row) { return row >= 0; },
                         [this](int row) { remove(row); });
    connect(m_list, &ActionList::retryRequested, this, [this] { m_container.invalidate(gatePassProvider); });
    m_frame->setRefreshAction([this] { m_container.invalidate(gatePassProvider); });
    m_frame->setBody(m_list);

    QPointer<GatePassScreen> self(this);
    m_subscriptions.push_back(container.listen(
        gatePassProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<GatePass>> &next) {
            if (!self) {
                return;
            }
            // The same rule as in the visitor register: finished data replaces the held passes and
            // redraws, anything else goes to showState() and leaves them alone.
            if (next.isData() && next.hasValue()) {
                self->m_passes = *next.valueOrPrevious();
                self->showRows();
            } else {
                self->showState(next.isLoading(), visitorErrorOf(next));
            }
        },
        providers::ListenOptions {true}));
}

// Filters m_passes into rows and notes in m_shown the index behind each row, which a filtered list
// needs to find the right pass again. The search looks in student name, reason and class.
void GatePassScreen::showRows()
{
    QList<QVariantList> rows;
    QStringList ids;
    m_shown.clear();
    for (size_t i = 0; i < m_passes.size(); ++i) {
        const GatePass &p = m_passes[i];
        if (!m_filter.isEmpty() && !p.studentName.toLower().contains(m_filter) && !p.reason.toLower().contains(m_filter)
            && !p.className.toLower().contains(m_filter)) {
            continue;
        }
        m_shown.push_back(int(i));
        // The first cell is put together for display, as in "Asha (5-B)" for class "5" and section
        // "B". The filter tests the separate fields, not this combined text.
        rows << QVariantList {p.studentName + QStringLiteral(" (") + p.className + QLatin1Char('-') + p.section
                                  + QLatin1Char(')'),
                              p.reason, p.approvedBy, p.status};
        ids << p.id;
    }
    m_list->setRows(rows, ids);
    m_list->refreshActions();
}

// Works as the visitor form does: a negative row issues a new pass, any other edits the one shown.
// All seven boxes are required, so there is no optional value to read back.
FormDialog *GatePassScreen::createForm(int row)
{
    // Holds the pass as it was opened, independent of later reloads; the save handler uses it as
    // the base of the edit.
    const std::optional<GatePass> edited = row >= 0 ? std::optional<GatePass>(passAt(row)) : std::nullopt;
    auto *dialog = new FormDialog(edited ? QStringLiteral("Edit Gate Pass") : QStringLiteral("Issue Gate Pass"), this);
    dialog->setObjectName(QStringLiteral("gatePassForm"));
    FormView *form = dialog->form();
    const GatePass p = edited.value_or(GatePass {});
    visitorRequired(form, "studentName", "Student name", p.studentName);
    visitorRequired(form, "className", "Class", p.className);
    visitorRequired(form, "section", "Section", p.section);
    visitorRequired(form, "reason", "Reason", p.reason);
    visitorRequired(form, "approvedBy", "Approved by", p.approvedBy);
    visitorRequired(form, "guardianName", "Guardian name", p.guardianName);
    visitorRequired(form, "guardianMobile", "Guardian mobile", p.guardianMobile);
    form->textField(QStringLiteral("guardianMobile"))->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    form->markClean();
    connect(form, &FormView::saveRequested, dialog, [this, dialog, edited] {
        const auto values = dialog->form()->values();
        GatePass pass;
        pass.id = edited ? edited->id : visitorMillis();
        pass.studentName = visitorValue(values, "studentName");
        pass.className = visitorValue(values, "className");
        pass.section = visitorValue(values, "section");
        pass.reason = visitorValue(values, "reason");
        pass.approvedBy = visitorValue(values, "approvedBy");
        pass.guardianName = visitorValue(values, "guardianName");
        pass.guardianMobile = visitorValue(values, "guardianMobile");
        // The exit time of a new pass is the moment the form is saved, not when it was opened. An
        // edit keeps the exit time, return time and status of the opened pass, which have no boxes
        // in the form.
        pass.exitTime = edited ? edited->exitTime : visitorNowIso();
        pass.returnTime = edited ? edited->returnTime : std::nullopt;
        pass.status = edited ? edited->status : QStringLiteral("Active");
        auto &passes = m_container.read(gatePassProvider.notifier());
        if (edited) {
            fireAndForget(passes.editGatePass(*edited, std::move(pass)), QStringLiteral("VisitorDesk"));
        } else {
            visitorCommand(passes, &GatePassNotifier::saveGatePass, std::move(pass));
        }
        dialog->form()->markClean();
        dialog->accept();
    });
    connect(form, &FormView::cancelRequested, dialog, &QDialog::reject);
    return dialog;
}

// Records the return as an edit in which just the return time and status differ from the shown
// pass, so the other fields are not written again.
void GatePassScreen::markReturned(int row)
{
    const GatePass shown = passAt(row);
    GatePass pass = shown;
    pass.returnTime = visitorNowIso();
    pass.status = kVisitorReturned;
    fireAndForget(m_container.read(gatePassProvider.notifier()).editGatePass(shown, std::move(pass)), QStringLiteral("VisitorDesk"));
}

// The guardian's name and mobile appear on the slip though the list has no column for them. The
// lines are complete before the dialog opens, so a later reload does not alter the slip.
void GatePassScreen::print(int row)
{
    const GatePass &p = passAt(row);
    openSlip(QStringLiteral("Gate Pass"),
             {QStringLiteral("Student: ") + p.studentName,
              QStringLiteral("Class: ") + p.className + QLatin1Char('-') + p.section,
              QStringLiteral("Reason: ") + p.reason,
              QStringLiteral("Guardian: ") + p.guardianName + QStringLiteral(" (") + p.guardianMobile + QLatin1Char(')'),
              QStringLiteral("Approved by: ") + p.approvedBy, QStringLiteral("Exit: ") + SafeDate::shownDateTime(QDateTime::fromString(p.exitTime, Qt::ISODateWithMs)),
              QStringLiteral("Status: ") + p.status});
}

void GatePassScreen::remove(int row)
{
    // A copy again, so that the pass deleted is the one named in the question even if the list
    // changes while it is open.
    const GatePass p = passAt(row);
    if (confirm(QStringLiteral("Delete gate pass?"), QStringLiteral("The gate pass of ") + p.studentName
                                                         + QStringLiteral(" will be removed."))) {
        visitorCommand(m_container.read(gatePassProvider.notifier()), &GatePassNotifier::deleteGatePass, p.id);
    }
}

// ---------------------------------------------------------------------------------------------------------

StaffExitScreen::StaffExitScreen(providers::ProviderContainer &container, QWidget *parent)
    : VisitorDeskScreen(container, QStringLiteral("Staff Exit"), QStringLiteral("staffExitScreen"),
                        QStringLiteral("Search Staff Exits"), QStringLiteral("Log Staff Exit"), parent)
{
    m_list = new ActionList({{QStringLiteral("Staff")},
                             {QStringLiteral("Purpose")},
                             {QStringLiteral("Approved By")},
                             {QStringLiteral("Status"), Qt::AlignLeft | Qt::AlignVCenter, {}, visitorStatusAccent}});
    m_list->setObjectName(QStringLiteral("staffExitList"));
    m_list->list()->setColumnWidth(0, 260);
    m_list->list()->setColumnWidth(1, 260);
    m_list->setEmptyState(kVisitorExitIcon, QStringLiteral("No staff exits logged."), QString());
    m_list->addRowAction(QStringLiteral("Edit"), QStringLiteral("staffExitEdit"), [](int row) { return row >= 0; },
                         [this](int row) { openForm(row); });
    // Offered as long as the status is anything but "Returned", which covers both "Out" and the
    // "Active" given to records stored without a status. The row test again comes before the
    // lookup.
    m_list->addRowAction(
        QStringLiteral("Mark Return"), QStringLiteral("staffExitMarkReturn"),
        [this](int row) { return row >= 0 && exitAt(row).status != kVisitorReturned; },
        [this](int row) { markReturn(row); });
    m_list->addRowAction(QStringLiteral("Delete"), QStringLiteral("staffExitDelete"), [](int row) { return row >= 0; },
                         [this](int row) { remove(row); });
    connect(m_list, &ActionList::retryRequested, this, [this] { m_container.invalidate(staffExitProvider); });
    m_frame->setRefreshAction([this] { m_container.invalidate(staffExitProvider); });
    m_frame->setBody(m_list);

    QPointer<StaffExitScreen> self(this);
    m_subscriptions.push_back(container.listen(
        staffExitProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<StaffExit>> &next) {
            if (!self) {
                return;
            }
            if (next.isData() && next.hasValue()) {
                self->m_exits = *next.valueOrPrevious();
                self->showRows();
            } else {
                self->showState(next.isLoading(), visitorErrorOf(next));
            }
        },
        providers::ListenOptions {true}));
}

// The same scheme as the other registers, with staff name, department and purpose searched.
// Approver and status are shown but not searched, so typing "out" does not list the people who are
// still away unless one of the three fields contains it.
void StaffExitScreen::showRows()
{
    QList<QVariantList> rows;
    QStringList ids;
    m_shown.clear();
    for (size_t i = 0; i < m_exits.size(); ++i) {
        const StaffExit &e = m_exits[i];
        if (!m_filter.isEmpty() && !e.staffName.toLower().contains(m_filter)
            && !e.department.toLower().contains(m_filter) && !e.purpose.toLower().contains(m_filter)) {
            continue;
        }
        m_shown.push_back(int(i));
        rows << QVariantList {e.staffName + QStringLiteral(" (") + e.department + QLatin1Char(')'), e.purpose,
                              e.approvedBy, e.status};
        ids << e.id;
    }
    m_list->setRows(rows, ids);
    m_list->refreshActions();
}

// Builds the form for a new exit or for the one shown at the row. The four boxes are all required;
// times and status are set by the save handler.
FormDialog *StaffExitScreen::createForm(int row)
{
    const std::optional<StaffExit> edited = row >= 0 ? std::optional<StaffExit>(exitAt(row)) : std::nullopt;
    auto *dialog = new FormDialog(edited ? QStringLiteral("Edit Staff Exit") : QStringLiteral("Log Staff Exit"), this);
    dialog->setObjectName(QStringLiteral("staffExitForm"));
    FormView *form = dialog->form();
    const StaffExit e = edited.value_or(StaffExit {});
    visitorRequired(form, "staffName", "Staff name", e.staffName);
    visitorRequired(form, "department", "Department", e.department);
    visitorRequired(form, "purpose", "Purpose", e.purpose);
    visitorRequired(form, "approvedBy", "Approved by", e.approvedBy);
    form->markClean();
    connect(form, &FormView::saveRequested, dialog, [this, dialog, edited] {
        const auto values = dialog->form()->values();
        StaffExit exit;
        exit.id = edited ? edited->id : visitorMillis();
        exit.staffName = visitorValue(values, "staffName");
        exit.department = visitorValue(values, "department");
        exit.purpose = visitorValue(values, "purpose");
        exit.approvedBy = visitorValue(values, "approvedBy");
        exit.exitTime = edited ? edited->exitTime : visitorNowIso();
        exit.returnTime = edited ? edited->returnTime : std::nullopt;
        // A newly logged exit is stored as "Out", not with the record's default "Active". Both
        // show in orange and both can still be marked as returned.
        exit.status = edited ? edited->status : QStringLiteral("Out");
        auto &exits = m_container.read(staffExitProvider.notifier());
        if (edited) {
            fireAndForget(exits.editStaffExit(*edited, std::move(exit)), QStringLiteral("VisitorDesk"));
        } else {
            visitorCommand(exits, &StaffExitNotifier::saveStaffExit, std::move(exit));
        }
        dialog->form()->markClean();
        dialog->accept();
    });
    connect(form, &FormView::cancelRequested, dialog, &QDialog::reject);
    return dialog;
}

// Like the visitor's exit, this sends the shown record together with a copy that differs in return
// time and status, so changes made elsewhere to other fields survive.
void StaffExitScreen::markReturn(int row)
{
    const StaffExit shown = exitAt(row);
    StaffExit exit = shown;
    exit.returnTime = visitorNowIso();
    exit.status = kVisitorReturned;
    fireAndForget(m_container.read(staffExitProvider.notifier()).editStaffExit(shown, std::move(exit)), QStringLiteral("VisitorDesk"));
}

void StaffExitScreen::remove(int row)
{
    // Copied before the question is asked, since the answer may come after a reload has replaced
    // m_exits.
    const StaffExit e = exitAt(row);
    if (confirm(QStringLiteral("Delete staff exit?"), e.staffName + QStringLiteral("'s exit will be removed."))) {
        visitorCommand(m_container.read(staffExitProvider.notifier()), &StaffExitNotifier::deleteStaffExit, e.id);
    }
}

// ---------------------------------------------------------------------------------------------------------

VisitorReportsScreen::VisitorReportsScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("visitorReportsScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Reports"));
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 24, 24, 24);
    bodyLayout->setSpacing(theme::tokens::kSpaceM);
    // Titles and descriptions are fixed text. This screen takes no provider container and reads no
    // records, so its cards look the same whatever the registers hold.
    const QList<QPair<QString, QString>> reports {
        {QStringLiteral("Daily Visitors"), QStringLiteral("Total visitors grouped by purpose")},
        {QStringLiteral("Visitor History"), QStringLiteral("Log of returning visitors")},
        {QStringLiteral("Student Exit Report"), QStringLiteral("Gate pass metrics by class")},
        {QStringLiteral("Staff Exit Report"), QStringLiteral("Department-wise exit analysis")},
        {QStringLiteral("Gate Pass Register"), QStringLiteral("Printable register for records")}};
    for (const auto &[title, description] : reports) {
        bodyLayout->addWidget(presentation::titledCard(title, theme::TextStyle::titleSmall, description));
    }
    // The stretch takes up the spare height, so the cards stay together at the top of a tall
    // window.
    bodyLayout->addStretch(1);
    frame->setBody(body);
}

} // namespace veltra::visitors
