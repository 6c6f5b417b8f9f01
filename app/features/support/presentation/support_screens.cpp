/*
 * Builds the support screens: a dashboard of cards, an expandable FAQ list, and a ticket list with
 * a dialog for new tickets. The two lists subscribe to their providers in the constructor and
 * redraw from each asynchronous state, and their refresh actions only invalidate the provider. A
 * new ticket goes from the dialog's fields to the repository, and a successful write invalidates
 * the ticket list so that it is read again. Callbacks that may arrive late hold the screen through
 * a QPointer and stop when it is gone.
 */
#include "features/support/presentation/support_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/providers/async_error_text.h"
#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "features/support/presentation/support_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace veltra::support {

using presentation::ActionList;
using presentation::FormDialog;
using presentation::FormView;
using presentation::ScreenFrame;
using presentation::Toast;

namespace {

constexpr presentation::IconGlyph kSupportFaq = 0xf04c;
// Used twice: on the dashboard card and as the empty-state icon of the ticket list.
constexpr presentation::IconGlyph kSupportTicket = 0xe638;
constexpr presentation::IconGlyph kSupportBug = 0xe868;

template<typename T> QString supportErrorOf(const providers::AsyncValue<T> &value)
{
    return providers::asyncErrorText(value);
}

QLabel *supportHeading(const QString &text)
{
    // Created without a parent; the layout it is added to hands ownership to that layout's widget.
    auto *label = new QLabel(text);
    label->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    return label;
}

} // namespace

QPixmap supportAboutIcon(const QString &logoPath)
{
    QPixmap logo(logoPath);
    if (!logo.isNull()) {
        // Fits the logo inside the square without distorting it: a 200 by 100 image becomes 48 by
        // 24, so the result may be smaller than 48 on one side.
        return logo.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return presentation::KitIcons::pixmap(presentation::icons::kInfo, theme::AppTheme::current().primary, 48);
}

// ---------------------------------------------------------------------------------------------------------

SupportDashboardScreen::SupportDashboardScreen(providers::ProviderContainer &container, SupportNavigate push,
                                               QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("supportDashboardScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Helpdesk & Support"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(theme::tokens::kSpaceL);

    auto card = [this, push](const QString &title, presentation::IconGlyph icon, theme::Accent accent,
                             const QString &name, std::function<void()> onTap) {
        auto *tile = new presentation::DashboardCard(title, icon, accent);
        tile->setObjectName(name);
        // The screen is the connection's context object, so the handler is dropped together with
        // the screen.
        connect(tile, &presentation::DashboardCard::tapped, this, std::move(onTap));
        Q_UNUSED(push);
        return tile;
    };
    // Turns a route into a tap handler. The handler owns copies of the callback and the route
    // because it runs long after the constructor has returned, and an empty callback makes the tap
    // do nothing.
    auto go = [push](const QString &route) {
        return [push, route] {
            if (push) {
                push(route);
            }
        };
    };
    column->addWidget(supportHeading(QStringLiteral("Knowledge Base")));
    auto *knowledge = new presentation::ResponsiveCardGrid(16);
    knowledge->addWidget(card(QStringLiteral("FAQs"), kSupportFaq, theme::Accent::blue, QStringLiteral("supportFaqs"),
                              go(QStringLiteral("/dashboard/support/faqs"))));
    column->addWidget(knowledge);
    column->addWidget(supportHeading(QStringLiteral("Support & Feedback")));
    auto *desk = new presentation::ResponsiveCardGrid(16);
    desk->addWidget(card(QStringLiteral("Support Tickets"), kSupportTicket, theme::Accent::violet,
                         QStringLiteral("supportTickets"), go(QStringLiteral("/dashboard/support/tickets"))));
    desk->addWidget(card(QStringLiteral("Feedback / Bugs"), kSupportBug, theme::Accent::emerald,
                         QStringLiteral("supportFeedback"), go(QStringLiteral("/dashboard/helpdesk/feedback"))));
    // The one card that opens no route: it calls showAbout() directly, so it works without a
    // navigation callback.
    desk->addWidget(card(QStringLiteral("App Info"), presentation::icons::kInfo, theme::Accent::slate,
                         QStringLiteral("supportAppInfo"), [this] { showAbout(); }));
    column->addWidget(desk);
    column->addStretch(1);
    frame->setBody(body);
}

void SupportDashboardScreen::showAbout()
{
    const QString name = QApplication::applicationName();
    const QString version = QApplication::applicationVersion();
    // The separating space is added only with a version: name "Desk" and version "1.2" give "Desk
    // 1.2", while an empty version gives just "Desk".
    const QString text = version.isEmpty() ? name : name + QStringLiteral(" ") + version;
    const QPixmap icon = supportAboutIcon();
    // A presenter that has been set replaces the message box entirely, which also avoids the
    // blocking exec() below.
    if (m_aboutPresenter) {
        m_aboutPresenter(this, name, text, icon);
        return;
    }
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About ") + name);
    box.setText(text);
    box.setIconPixmap(icon);
    box.exec();
}

// ---------------------------------------------------------------------------------------------------------

FaqListScreen::FaqListScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("faqListScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("FAQs"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    // The status label and the tree share the body with equal stretch; the listener below shows
    // exactly one of them at a time, so the visible one fills the space.
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("faqStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setProperty("kitText", QStringLiteral("muted"));
    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("faqTree"));
    m_tree->setColumnCount(2);
    m_tree->setHeaderHidden(true);
    m_tree->setStyleSheet(QStringLiteral("QTreeView::item { padding: 8px 4px; }"));
    // The header is hidden but its sections still set the column widths. Without turning this off,
    // the last section would stretch too and the category column would not shrink to its contents,
    // leaving less room for the question.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->setWordWrap(true);
    m_tree->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_status, 1);
    column->addWidget(m_tree, 1);
    frame->setBody(body);
    frame->setRefreshAction([this] { m_container.invalidate(faqListProvider); });

    // Becomes null when the screen is destroyed, so a notification that arrives afterwards returns
    // before touching any widget.
    QPointer<FaqListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        faqListProvider,
        [self](const auto &, const providers::AsyncValue<QList<FaqItem>> &next) {
            if (!self) {
                return;
            }
            // Cleared on every notification, before the state is examined, so entries never pile
            // up across refreshes and old answers do not linger behind a loading or error text.
            self->m_tree->clear();
            QString status;
            if (next.isLoading()) {
                status = QStringLiteral("Loading...");
            } else if (next.hasError()) {
                // An empty status means "show the tree", so each branch without entries must set
                // some text. The constant prefix guarantees that here even if the error text
                // itself is empty.
                status = QStringLiteral("Error: ") + supportErrorOf(next);
            } else if (next.valueOrPrevious().value_or(QList<FaqItem> {}).isEmpty()) {
                status = QStringLiteral("No FAQs available.");
            } else {
                QFont bold = self->m_tree->font();
                bold.setBold(true);
                for (const FaqItem &faq : *next.valueOrPrevious()) {
                    // Passing the tree as parent appends the question as a top-level entry and
                    // gives the tree ownership, so clear() deletes it along with its answer.
                    auto *item = new QTreeWidgetItem(self->m_tree,
                                                     {faq.question, QStringLiteral("Category: ") + faq.category});
                    item->setFont(0, bold);
                    auto *answer = new QTreeWidgetItem(item, {faq.answer});
                    // Enabled but not selectable: the answer can be read, while selection stays on
                    // the questions.
                    answer->setFlags(Qt::ItemIsEnabled);
                    // Has an effect only once the item belongs to a tree, which the parent passed
                    // to its constructor ensures. The answer then uses the full width instead of
                    // the question column alone.
                    answer->setFirstColumnSpanned(true);
                }
            }
            self->m_status->setText(status);
            self->m_status->setVisible(!status.isEmpty());
            self->m_tree->setVisible(status.isEmpty());
        },
        providers::ListenOptions {true}));
}

FaqListScreen::~FaqListScreen() = default;

QString FaqListScreen::statusText() const
{
    // isVisibleTo() asks whether the label would show if the screen did, so the text is reported
    // even before the screen itself is shown; isVisible() would be false then.
    return m_status->isVisibleTo(this) ? m_status->text() : QString();
}

// ---------------------------------------------------------------------------------------------------------

TicketListScreen::TicketListScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("ticketListScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Support Tickets"));
    frame->addAction(QStringLiteral("New Support Ticket"), [this] { openNewTicket(); },
                     ScreenFrame::ActionKind::primary, presentation::icons::kAdd)
        ->setObjectName(QStringLiteral("ticketAddButton"));
    frame->setRefreshAction([this] { m_container.invalidate(ticketListProvider); });
    // The order of these headings is a contract with the listener below, which fills each row by
    // position, and with the width calls, which address columns by index.
    m_list = new ActionList({{QStringLiteral("Problem")},
                             {QStringLiteral("Details")},
                             {QStringLiteral("To Email")},
                             {QStringLiteral("Status")},
                             {QStringLiteral("Priority")},
                             {QStringLiteral("Created")}});
    m_list->setObjectName(QStringLiteral("ticketList"));
    m_list->list()->setColumnWidth(0, 260);
    m_list->list()->setColumnWidth(1, 340);
    m_list->list()->setColumnWidth(2, 200);
    m_list->setEmptyState(kSupportTicket, QStringLiteral("No tickets found."), QString());
    frame->setBody(m_list);

    QPointer<TicketListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        ticketListProvider,
        [self](const auto &, const providers::AsyncValue<QList<SupportTicket>> &next) {
            if (!self) {
                return;
            }
            // Loading and error each hand the list its own state and return, so rows are built
            // only from a finished result.
            if (next.isLoading()) {
                self->m_list->setLoading();
                return;
            }
            if (next.hasError()) {
                self->m_list->setError(QStringLiteral("Error: ") + supportErrorOf(next));
                return;
            }
            // Tickets carry no address, so the configured mailbox is read once per update and
            // repeated in each row.
            const QString mailbox = self->m_container.read(supportMailboxProvider);
            QList<QVariantList> rows;
            QStringList ids;
            // value_or() yields a list of its own, which the loop keeps alive while it runs; with
            // no value the loop is skipped and empty rows are set.
            for (const SupportTicket &ticket : next.valueOrPrevious().value_or(QList<SupportTicket> {})) {
                rows << QVariantList {ticketTitleLine(ticket), QStringLiteral("Details: ") + ticket.description,
                                      mailbox, ticket.status, ticket.priority,
                                      SafeDate::shownDate(ticket.createdAt.date())};
                // Appended in step with the rows, so that the id at an index belongs to the row at
                // the same index.
                ids << ticket.id;
            }
            self->m_list->setRows(rows, ids);
        },
        providers::ListenOptions {true}));
}

TicketListScreen::~TicketListScreen() = default;

// Builds the dialog without showing it. The screen is its parent, but a caller should dispose of
// it when done, as openNewTicket() does; otherwise each dialog stays until the screen is
// destroyed.
FormDialog *TicketListScreen::createTicketDialog()
{
    const QString mailbox = m_container.read(supportMailboxProvider);
    auto *dialog = new FormDialog(QStringLiteral("New Support Ticket"), this);
    dialog->setObjectName(QStringLiteral("newTicketDialog"));
    FormView *form = dialog->form();
    // The key "problem" is what submitFrom() looks the title up by, so both must change together.
    form->addTextField(QStringLiteral("problem"), QStringLiteral("Problem"),
                       presentation::requiredField(QStringLiteral("Required")));
    auto *details = new QPlainTextEdit;
    // submitFrom() finds this editor by its object name, and the priority box likewise, and uses
    // the pointer unchecked; renaming either one here alone would make it dereference null.
    details->setObjectName(QStringLiteral("ticketDetails"));
    details->setMinimumHeight(100);
    // Tab moves on to the next field instead of inserting a tab character into the text.
    details->setTabChangesFocus(true);
    form->addField(QStringLiteral("Details *"), details, [details]() -> std::optional<QString> {
        // Trimmed before the test, so text made only of spaces or line breaks counts as missing.
        // submitFrom() trims the same way, so what is checked is what is stored.
        return details->toPlainText().trimmed().isEmpty() ? std::optional<QString>(QStringLiteral("Required"))
                                                          : std::nullopt;
    });
    // The stored address is always the support mailbox: the field only shows it.
    auto *toEmail = form->addTextField(QStringLiteral("toEmail"), QStringLiteral("To Email"));
    toEmail->setText(mailbox.isEmpty() ? kSupportMailboxMissing : mailbox);
    toEmail->setReadOnly(true);
    auto *defaultLine = new QLabel(QStringLiteral("Default: ") + (mailbox.isEmpty() ? kSupportMailboxMissing : mailbox));
    defaultLine->setObjectName(QStringLiteral("ticketDefaultEmail"));
    defaultLine->setProperty("kitText", QStringLiteral("muted"));
    form->addField(QString(), defaultLine);
    auto *priority = new QComboBox;
    priority->setObjectName(QStringLiteral("ticketPriority"));
    priority->addItems({QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")});
    // Must match one of the items above: on a box that is not editable, an unknown text is ignored
    // and the first item, "Low", would stay selected.
    priority->setCurrentText(QStringLiteral("Medium"));
    form->addField(QStringLiteral("Priority"), priority);
    form->saveButton()->setLabel(QStringLiteral("Submit"));
    connect(form, &FormView::saveRequested, dialog, [this, dialog] {
        // Closing comes first, but the fields can still be read: openNewTicket() schedules
        // deletion only after exec() has returned, and submitFrom() copies the values before it
        // starts the write.
        dialog->accept();
        submitFrom(dialog);
    });
    connect(form, &FormView::cancelRequested, dialog, &QDialog::reject);
    return dialog;
}

void TicketListScreen::openNewTicket()
{
    FormDialog *dialog = createTicketDialog();
    // A hook gets the dialog instead of exec() and has to finish with it before returning, because
    // deletion is scheduled right after.
    if (m_dialogHook) {
        m_dialogHook(dialog);
    } else {
        dialog->exec();
    }
    // Deferred deletion, so that signal handlers of the dialog still on the stack can finish
    // before it goes away.
    dialog->deleteLater();
}

void TicketListScreen::submitFrom(FormDialog *dialog)
{
    const QString mailbox = m_container.read(supportMailboxProvider);
    // The id stays empty, as the repository generates one. The status is fixed to "Open", since
    // the form has no field for it.
    SupportTicket ticket;
    ticket.title = dialog->form()->values().value(QStringLiteral("problem")).trimmed();
    ticket.description = dialog->findChild<QPlainTextEdit *>(QStringLiteral("ticketDetails"))->toPlainText().trimmed();
    ticket.status = QStringLiteral("Open");
    ticket.priority = dialog->findChild<QComboBox *>(QStringLiteral("ticketPriority"))->currentText();
    ticket.createdAt = Clock::instance().now();
    const auto repository = m_container.read(supportRepositoryProvider);
    QPointer<TicketListScreen> self(this);
    // The write continues after this method returns, so the callback takes the mailbox by value
    // and the screen through a guarded pointer, and relies on nothing from the dialog.
    fireAndForget(repository->createTicket(ticket), QStringLiteral("SupportTicket"), this,
                  [self, mailbox](Result<SupportTicket> created) {
                      if (!self) {
                          return;
                      }
                      if (!created) {
                          // On failure the list is left as it is and the dialog is already closed,
                          // so the toast is what tells the user.
                          Toast::show(self, created.error().message(), presentation::ToastKind::error);
                          return;
                      }
                      // Makes the list load again so that the new ticket comes from the store
                      // rather than being inserted by hand.
                      self->m_container.invalidate(ticketListProvider);
                      Toast::show(self, QStringLiteral("Ticket submitted to ") + mailbox,
                                  presentation::ToastKind::success, 4000);
                  });
}

} // namespace veltra::support
