/*
 * Builds the communication screens for the dashboard, composing, gateway settings and delivery
 * logs, and a grid for the dashboard's figure cards. The constructors lay out the widgets and then
 * listen to providers, whose callbacks turn loading, error and data states into what is shown.
 * User actions copy their input, start a coroutine through fireAndForget and report in a toast
 * when it ends. Since a screen can be destroyed before a callback runs, callbacks hold it by
 * QPointer and test it first. The outbound queue links the parts: composing and test sends enqueue
 * and process messages there, and the logs screen lists and retries them.
 */
#include "features/communications/presentation/screens/communication_hub_screens.h"

#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/presentation/erp_empty_state.h"
#include "core/services/communication/communication_config.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/communication_models.h"
#include "core/services/communication/communication_providers.h"
#include "core/services/communication/communication_queue_service.h"
#include "core/services/communication/fcm_service.h"
#include "core/services/communication/fcm_service_provider.h"
#include "core/services/communication/smart_notification_service.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/chat/presentation/chat_providers.h"
#include "features/communications/data/communication_platform_service.h"
#include "features/communications/presentation/communication_providers.h"
#include "features/communications/presentation/screens/communication_display.h"
#include "features/communications/presentation/screens/communication_table_model.h"
#include "features/notifications/presentation/notification_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/backend_config.h"
#include "veltra/foundation/id_generator.h"
#include "core/presentation/kit_theme_icon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::communications {

using communication::CommunicationChannel;
using communication::DeliveryStatus;
using presentation::EnterpriseKpiCard;
using presentation::Toast;
using presentation::ToastKind;

namespace {

constexpr int kHubSpacing = 12;
// The fixed height of a figure card. heightForWidth() and place() both compute with it and with
// kHubSpacing; if they used different values, the grid would ask for a height that does not fit
// its cards.
constexpr int kHubKpiHeight = 128;
constexpr int kToastMs = 4000;
const QString kDash = QStringLiteral("\u2014");

// The parent may be null, as for the headings on the tools tab; the layout that takes the label
// then gives it its parent.
QLabel *hubHeading(const QString &text, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::ExtraBold);
    label->setFont(font);
    return label;
}

QScrollArea *hubScroll(QWidget *content, QWidget *parent)
{
    auto *scroll = presentation::scrollArea(content, parent);
    return scroll;
}

QString hubErrorText(const std::optional<providers::AsyncError> &error)
{
    return error ? error->message() : QString();
}

// A figure whose list could not be read shows "—", never a count of nothing.
template<typename T> bool hubUnreadable(const providers::AsyncValue<T> &value)
{
    // True when the read failed, no new attempt is running and no earlier value is left. During a
    // first load it is false, so the callers go on to valueOr({}) and show 0; after a failed
    // reload that still holds an old list, they go on counting that list.
    return value.hasError() && !value.isLoading() && !value.hasValue();
}

// A filter chip: a checkable button that looks like one.
QPushButton *hubChip(const QString &label, QWidget *parent, presentation::IconGlyph icon = presentation::icons::kNone)
{
    auto *chip = new QPushButton(label, parent);
    chip->setCheckable(true);
    // The look comes from this dynamic property, which a style sheet can select on, while the
    // checkable button supplies the on and off state.
    chip->setProperty("variant", QStringLiteral("chip"));
    chip->setCursor(Qt::PointingHandCursor);
    if (icon != presentation::icons::kNone) {
        chip->setIcon(presentation::KitIcons::icon(icon, chip->palette().color(QPalette::ButtonText), 18));
    }
    return chip;
}

QComboBox *hubCombo(const QStringList &choices, const QString &name, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->addItems(choices);
    combo->setObjectName(name);
    return combo;
}

// The in-app notice's type word for a composer type.
QString composeTypeWord(const QString &type)
{
    // Compares in lower case, so "Circular" and "circular" give the same word. The composer's
    // "Emergency Notice" becomes "emergencyNotice", and types without a word of their own, such as
    // "Homework" or "Fee Reminder", become "announcement".
    const QString lower = type.toLower();
    if (lower == QLatin1String("circular")) {
        return QStringLiteral("circular");
    }
    if (lower == QLatin1String("emergency") || lower == QLatin1String("emergency notice")) {
        return QStringLiteral("emergencyNotice");
    }
    return QStringLiteral("announcement");
}

// The compared texts are the entries of the composer's audience box, matched exactly. Renaming an
// entry there without changing it here would send the choice to the last line, which widens it to
// everyone.
communication::CommunicationAudience composeAudience(const QString &choice)
{
    using communication::CommunicationAudience;
    if (choice == QLatin1String("Students")) {
        return CommunicationAudience::student;
    }
    if (choice == QLatin1String("Teachers")) {
        return CommunicationAudience::teacher;
    }
    if (choice == QLatin1String("Parents")) {
        return CommunicationAudience::parent;
    }
    if (choice == QLatin1String("Staff")) {
        return CommunicationAudience::staff;
    }
    return CommunicationAudience::all;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

CommunicationKpiGrid::CommunicationKpiGrid(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("communicationKpiGrid"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A layout asks heightForWidth() only when the size policy says that the height depends on the
    // width. Without this flag the grid would keep the height of its size hint when its columns
    // change.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CommunicationKpiGrid::addCard(QWidget *card)
{
    // The grid becomes the card's parent and so its owner; m_cards holds plain pointers. Setting a
    // new parent hides a widget in Qt, which is why show() has to follow.
    card->setParent(this);
    m_cards.push_back(card);
    card->show();
    updateGeometry();
    place();
}

// The thresholds are inclusive: 1100 pixels give four columns, 1099 give two, 700 still two and
// 699 one. It never returns zero, so the divisions by the column count in heightForWidth() and
// place() are well defined.
int CommunicationKpiGrid::columnsFor(int width)
{
    if (width >= 1100) {
        return 4;
    }
    return width >= 700 ? 2 : 1;
}

int CommunicationKpiGrid::heightForWidth(int width) const
{
    const int columns = columnsFor(width);
    // Integer division rounded up, so that a partly filled last row counts as a row. Eight cards
    // at width 800 have two columns: (8 + 2 - 1) / 2 = 4 rows, and the height is 4 * 128 + 3 * 12
    // = 548. At width 1100 there are two rows and 268 pixels. Without cards the row count is 0,
    // and so is the height.
    const int rows = (int(m_cards.size()) + columns - 1) / columns;
    return rows <= 0 ? 0 : rows * kHubKpiHeight + (rows - 1) * kHubSpacing;
}

QSize CommunicationKpiGrid::sizeHint() const
{
    // Uses the present width once there is one, so that the hinted height follows the columns
    // actually shown. Before that it assumes 1100, the narrowest width with four columns.
    return {1100, heightForWidth(width() > 0 ? width() : 1100)};
}

QSize CommunicationKpiGrid::minimumSizeHint() const
{
    return {200, heightForWidth(width() > 0 ? width() : 200)};
}

void CommunicationKpiGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
    // The height the grid needs changes with its width, so the parent layout has to be told to ask
    // again. place() moves only the cards and leaves the grid's own size alone, so this handler
    // does not call itself.
    updateGeometry();
}

void CommunicationKpiGrid::place()
{
    const int columns = columnsFor(width());
    // The gaps are taken off first and the rest is shared out. At width 1100 with four columns a
    // card is (1100 - 36) / 4 = 266 wide. Card 5 then has column 5 % 4 = 1 and row 5 / 4 = 1, so
    // it stands at x = 278 and y = 140. A remainder of the division stays unused at the right
    // edge.
    const int cardWidth = (width() - (columns - 1) * kHubSpacing) / columns;
    for (int i = 0; i < int(m_cards.size()); ++i) {
        m_cards[size_t(i)]->setGeometry((i % columns) * (cardWidth + kHubSpacing),
                                        (i / columns) * (kHubKpiHeight + kHubSpacing), cardWidth, kHubKpiHeight);
    }
}

// ---------------------------------------------------------------------------------------------------------

CommunicationDashboardScreen::CommunicationDashboardScreen(providers::ProviderContainer &container,
                                                           CommunicationNavigation navigation, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("communicationDashboardScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    outer->addWidget(hubScroll(content, this));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(kHubSpacing);

    layout->addWidget(hubHeading(QStringLiteral("Communication Platform"), 24, content));
    auto *subtitle = new QLabel(
        QStringLiteral("Announcements, circulars, multi-channel delivery & notification center."), content);
    subtitle->setProperty("kitText", QStringLiteral("muted"));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);

    // The school and the user are read once, while the screen is built. Which figures are watched,
    // whether Compose is linked and what the tip says all follow from these values and do not
    // change during the life of the screen.
    const std::optional<QString> effective = m_container.read(auth::effectiveSchoolIdProvider);
    const bool noSchool = !effective || effective->trimmed().isEmpty();
    const std::optional<auth::AppUser> user = communicationSignedInUser(m_container);
    const bool superAdmin = user && user->role == auth::UserRole::superAdmin;
    // Without a school only the operator sees every school's queue and log; anyone else sees no figure.
    const bool showOutbound = !noSchool || superAdmin;

    auto *grid = new CommunicationKpiGrid(content);
    struct FigureSpec
    {
        const char *title;
        presentation::IconGlyph icon;
        std::optional<theme::Accent> accent;
    };
    // The order of this table fixes the meaning of the indexes used below: the listeners call
    // setFigure with 0 to 7, and the branch without a school blanks 2, 3 and 4. Inserting or
    // moving an entry means renumbering those calls.
    const FigureSpec specs[] = {
        {"Today's notifications", presentation::icons::kNotifications, std::nullopt},
        {"Unread", presentation::icons::kNotificationsNone, theme::Accent::orange},
        {"Scheduled / queued", presentation::icons::kSchedule, std::nullopt},
        {"Delivered", presentation::icons::kCheckCircle, theme::Accent::green},
        {"Failed", presentation::icons::kErrorOutline, theme::Accent::red},
        {"Announcements", presentation::icons::kCampaign, std::nullopt},
        {"Circulars", presentation::icons::kDescription, std::nullopt},
        {"Chat rooms", presentation::icons::kForum, std::nullopt},
    };
    int position = 0;
    for (const FigureSpec &spec : specs) {
        // fromLatin1 reads the title byte by byte, so the titles in the table have to stay within
        // Latin-1.
        auto *card = new EnterpriseKpiCard(QString::fromLatin1(spec.title), QStringLiteral("0"), spec.icon);
        card->setObjectName(QStringLiteral("communicationFigure%1").arg(position));
        if (spec.accent) {
            card->setAccent(*spec.accent);
        }
        // The delay grows with the position, from 0 for the first card to 140 for the eighth, so
        // the cards enter one after the other.
        card->setEntryDelay(20 * position);
        grid->addCard(card);
        m_figures.push_back(card);
        ++position;
    }
    layout->addWidget(grid);

    // The listeners below copy setFigure, and with it this QPointer. It becomes null when the
    // screen is destroyed, so a late update is dropped instead of writing to a deleted card.
    QPointer<CommunicationDashboardScreen> self(this);
    const auto setFigure = [self](int index, const QString &value) {
        if (self) {
            self->m_figures[size_t(index)]->setValue(value);
        }
    };

    m_subscriptions.push_back(m_container.listen(
        notifications::notificationsStreamProvider,
        [setFigure](const auto &, const providers::AsyncValue<notifications::NotificationList> &next) {
            // The current day is read at each update rather than once at construction. A screen
            // left open past midnight therefore counts for the new day from the next update on.
            const QDate today = Clock::instance().now().date();
            int count = 0;
            for (const auto &notification : next.valueOr({})) {
                QDateTime at = QDateTime::fromString(notification.timestamp, Qt::ISODateWithMs);
                // Timestamps are text, tried first in the form with milliseconds and then in the
                // plain ISO form. One that fits neither is left out of the count and does not end
                // the loop.
                if (!at.isValid()) {
                    at = QDateTime::fromString(notification.timestamp, Qt::ISODate);
                }
                // The day is compared in local time. A notification stamped 20:00 UTC reads 01:30
                // in a zone at +05:30 and so counts for the following day there.
                if (at.isValid() && at.toLocalTime().date() == today) {
                    ++count;
                }
            }
            setFigure(0, QString::number(count));
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        notifications::unreadNotificationsCountProvider,
        [setFigure](const auto &, const int &next) { setFigure(1, QString::number(next)); },
        providers::ListenOptions {true}));
    // Two providers are watched only in this branch, so a user without a school who is not a super
    // admin starts neither the queue nor the log subscription. The other branch writes a dash into
    // the same three figures.
    if (showOutbound) {
        m_subscriptions.push_back(m_container.listen(
            communicationQueueProvider,
            [setFigure](const auto &, const providers::AsyncValue<QList<communication::QueuedMessage>> &next) {
                if (hubUnreadable(next)) {
                    setFigure(2, kDash);
                    return;
                }
                int count = 0;
                for (const auto &item : next.valueOr({})) {
                    // Counts what still waits to go out: an item being processed has left the
                    // queue's waiting part, and one that was sent, failed or was cancelled is
                    // finished.
                    if (item.status == DeliveryStatus::queued || item.status == DeliveryStatus::retrying) {
                        ++count;
                    }
                }
                setFigure(2, QString::number(count));
            },
            providers::ListenOptions {true}));
        communication::CommunicationLogFilter filter;
        // An unset school leaves the filter open, which this branch reaches only for a super
        // admin. Anyone else arrives here with an effective school, which is trimmed so that stray
        // spaces do not become part of the id.
        filter.schoolId = noSchool ? std::nullopt : std::optional<QString>(effective->trimmed());
        // Caps the log entries asked for, so the Delivered and Failed figures are counts within
        // that selection and not totals over the whole history.
        filter.limit = 100;
        m_subscriptions.push_back(m_container.listen(
            communication::communicationLogsProvider(filter),
            [setFigure](const auto &, const providers::AsyncValue<QList<communication::CommunicationLog>> &next) {
                if (hubUnreadable(next)) {
                    setFigure(3, kDash);
                    setFigure(4, kDash);
                    return;
                }
                int delivered = 0;
                int failed = 0;
                for (const auto &log : next.valueOr({})) {
                    // Sent counts as delivered here, in line with deliveryBadgeStatus(), which
                    // gives both states the same success badge. Entries that are queued,
                    // processing, retrying or cancelled appear in neither figure.
                    if (log.status == DeliveryStatus::delivered || log.status == DeliveryStatus::sent) {
                        ++delivered;
                    } else if (log.status == DeliveryStatus::failed) {
                        ++failed;
                    }
                }
                setFigure(3, QString::number(delivered));
                setFigure(4, QString::number(failed));
            },
            providers::ListenOptions {true}));
    } else {
        for (int index : {2, 3, 4}) {
            m_figures[size_t(index)]->setValue(kDash);
        }
    }
    m_subscriptions.push_back(m_container.listen(
        noticeListProvider,
        [setFigure](const auto &, const providers::AsyncValue<QList<Notice>> &next) {
            if (hubUnreadable(next)) {
                setFigure(5, kDash);
                setFigure(6, kDash);
                return;
            }
            int announcements = 0;
            int circulars = 0;
            for (const Notice &notice : next.valueOr({})) {
                // Matches part of the type in lower case, so "Announcement" and "announcement"
                // both count. The tests are independent of each other: a type that holds both
                // words would count twice, and a plain "Notice" counts in neither figure.
                const QString type = notice.type.toLower();
                announcements += type.contains(QLatin1String("announce")) ? 1 : 0;
                circulars += type.contains(QLatin1String("circular")) ? 1 : 0;
            }
            setFigure(5, QString::number(announcements));
            setFigure(6, QString::number(circulars));
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        chat::chatRoomsProvider,
        [setFigure](const auto &, const providers::AsyncValue<chat::ChatRooms> &next) {
            setFigure(7, QString::number(next.valueOr({}).size()));
        },
        providers::ListenOptions {true}));

    layout->addSpacing(12);
    layout->addWidget(hubHeading(QStringLiteral("Announcements & Notices"), 18, content));
    auto *notices = new presentation::ResponsiveCardGrid(kHubSpacing, content);
    notices->setObjectName(QStringLiteral("communicationNoticeLinks"));
    addLink(notices, QStringLiteral("Unified Inbox"), presentation::icons::kInbox,
            QStringLiteral("/dashboard/communications/inbox"));
    addLink(notices, QStringLiteral("Notice Board"), presentation::icons::kCampaign,
            QStringLiteral("/dashboard/communications/notices"));
    addLink(notices, QStringLiteral("Circulars"), presentation::icons::kDescription,
            QStringLiteral("/dashboard/communications/circulars"));
    // Composing publishes a notice: only for those who manage the school's communications.
    if (user && user->hasPermission(auth::AppPermission::communicationsManage)) {
        addLink(notices, QStringLiteral("Compose"), presentation::icons::kEditNote,
                QStringLiteral("/dashboard/communications/compose"));
    }
    addLink(notices, QStringLiteral("Chats"), presentation::icons::kChat, QStringLiteral("/dashboard/chat"));
    addLink(notices, QStringLiteral("Notification Center"), presentation::icons::kNotifications,
            QStringLiteral("/dashboard/notifications"));
    addLink(notices, QStringLiteral("Campaigns"), presentation::icons::kCampaign,
            QStringLiteral("/dashboard/communications/campaigns"));
    addLink(notices, QStringLiteral("Analytics"), presentation::icons::kAnalytics,
            QStringLiteral("/dashboard/communications/analytics"));
    addLink(notices, QStringLiteral("Search"), presentation::icons::kSearch,
            QStringLiteral("/dashboard/communications/search"));
    layout->addWidget(notices);

    layout->addSpacing(12);
    layout->addWidget(hubHeading(QStringLiteral("Channels & Operations"), 18, content));
    auto *operations = new presentation::ResponsiveCardGrid(kHubSpacing, content);
    operations->setObjectName(QStringLiteral("communicationOperationLinks"));
    addLink(operations, QStringLiteral("Gateway Settings"), presentation::icons::kSettings,
            QStringLiteral("/dashboard/communications/gateway"));
    addLink(operations, QStringLiteral("Communication Logs"), presentation::icons::kDescription,
            QStringLiteral("/dashboard/communications/logs"));
    addLink(operations, QStringLiteral("Delivery Logs"), presentation::icons::kFactCheck,
            QStringLiteral("/dashboard/communications/delivery"));
    layout->addWidget(operations);

    m_tip = new QLabel(content);
    m_tip->setObjectName(QStringLiteral("communicationHubTip"));
    m_tip->setProperty("kitText", QStringLiteral("muted"));
    m_tip->setWordWrap(true);
    // The tip is shown only without a school, where it explains the dashes or the unscoped
    // figures. The label is built in either case and merely hidden, so m_tip can be used without a
    // null test.
    if (noSchool) {
        m_tip->setText(superAdmin ? QStringLiteral("Tip: open a school tenant to scope logs & queue KPIs.")
                                  : QStringLiteral("Communication is scoped to your school."));
    } else {
        m_tip->hide();
    }
    layout->addWidget(m_tip);
    layout->addStretch(1);
}

CommunicationDashboardScreen::~CommunicationDashboardScreen() = default;

// Adds one card and records its title, so linkTitles() lists the links of both grids in the order
// of the calls. The grid arrives as a plain QWidget but is cast without a check, so a caller must
// pass a ResponsiveCardGrid.
void CommunicationDashboardScreen::addLink(QWidget *grid, const QString &title, presentation::IconGlyph icon,
                                           const QString &location)
{
    auto *card = new presentation::DashboardCard(title, icon, theme::Accent::blue, grid);
    // remove() changes the string it is called on, hence the copy of the constant title. "Unified
    // Inbox" gives the object name "communicationLinkUnifiedInbox".
    card->setObjectName(QStringLiteral("communicationLink") + QString(title).remove(QLatin1Char(' ')));
    card->setFocusPolicy(Qt::StrongFocus);
    static_cast<presentation::ResponsiveCardGrid *>(grid)->addWidget(card);
    m_links << title;
    connect(card, &presentation::DashboardCard::tapped, this, [this, location] {
        // The navigation callbacks are optional. Testing go at the click rather than when the card
        // is built leaves the card visible and without effect when no callback is set.
        if (m_navigation.go) {
            m_navigation.go(location);
        }
    });
}

EnterpriseKpiCard *CommunicationDashboardScreen::figure(const QString &title) const
{
    return presentation::kpiCardTitled(m_figures, title);
}

QStringList CommunicationDashboardScreen::linkTitles() const
{
    return m_links;
}

// ---------------------------------------------------------------------------------------------------------

ComposeMessageScreen::ComposeMessageScreen(providers::ProviderContainer &container, CommunicationNavigation navigation,
                                           QString initialChannel, QString initialCategory, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
    , m_initialCategory(std::move(initialCategory))
{
    setObjectName(QStringLiteral("composeMessageScreen"));
    const std::optional<auth::AppUser> user = communicationSignedInUser(m_container);
    // Decided once, when the screen is built. send() tests the result again, so the refusal does
    // not depend on the form being absent.
    m_canCompose = user && user->hasPermission(auth::AppPermission::communicationsManage);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    outer->addWidget(hubScroll(content, this));
    auto *centre = new QHBoxLayout(content);
    centre->setContentsMargins(24, 24, 24, 24);
    auto *column = new QWidget(content);
    column->setMaximumWidth(720);
    centre->addStretch(1);
    // The stretch of 100 against 1 on either side gives the column nearly the whole width while
    // the window is narrow. Once the column reaches its maximum of 720, the two outer stretches
    // share the rest equally and keep it centred.
    centre->addWidget(column, 100);
    centre->addStretch(1);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(hubHeading(QStringLiteral("Compose"), 22, column));

    // Without the permission the constructor ends here and the form is not built. m_form then
    // stays unset, which is why refreshChannelState() and send() test it before they touch the
    // input widgets.
    if (!m_canCompose) {
        auto *denied = new presentation::ErpEmptyState(
            presentation::icons::kShield, QStringLiteral("Admin access required"),
            QStringLiteral("Publishing notices needs the permission to manage communications."), column);
        denied->setObjectName(QStringLiteral("composeDenied"));
        layout->addWidget(denied);
        layout->addStretch(1);
        return;
    }

    m_form = new presentation::FormView(column);
    m_form->setObjectName(QStringLiteral("composeForm"));
    // A title or message of blanks would publish an empty notice: refused like an empty one.
    m_title = m_form->addTextField(QStringLiteral("title"), QStringLiteral("Subject / Title"),
                                   presentation::requiredField(QStringLiteral("Required")));
    m_title->setObjectName(QStringLiteral("composeTitle"));
    auto *choices = m_form->addRow();
    // These texts are data as well as labels: the chosen one is stored as the notice's type, is
    // put into the message data and is translated by composeTypeWord(). Rewording an entry
    // therefore changes what is stored and compared.
    m_type = hubCombo({QStringLiteral("Notice"), QStringLiteral("Circular"), QStringLiteral("Announcement"),
                       QStringLiteral("Broadcast"), QStringLiteral("Homework"), QStringLiteral("Attendance"),
                       QStringLiteral("Fee Reminder"), QStringLiteral("Exam Reminder"),
                       QStringLiteral("Emergency Notice")},
                      QStringLiteral("composeType"), column);
    m_audience = hubCombo({QStringLiteral("All"), QStringLiteral("Students"), QStringLiteral("Teachers"),
                           QStringLiteral("Parents"), QStringLiteral("Staff")},
                          QStringLiteral("composeAudience"), column);
    m_priority = hubCombo({QStringLiteral("Normal"), QStringLiteral("High"), QStringLiteral("Emergency")},
                          QStringLiteral("composePriority"), column);
    m_form->addField(QStringLiteral("Type"), m_type, {}, choices);
    m_form->addField(QStringLiteral("Audience"), m_audience, {}, choices);
    m_form->addField(QStringLiteral("Priority"), m_priority, {}, choices);

    auto *channels = new QWidget(column);
    auto *channelsLayout = new QVBoxLayout(channels);
    channelsLayout->setContentsMargins(0, 0, 0, 0);
    auto *note = new QLabel(QStringLiteral("Notice Board is always published. Select additional channels below."),
                            channels);
    note->setProperty("kitText", QStringLiteral("muted"));
    note->setWordWrap(true);
    channelsLayout->addWidget(note);
    auto *chips = new QHBoxLayout;
    // WhatsApp and SMS are not offered here.
    m_fcmChip = hubChip(communicationChannelLabel(CommunicationChannel::fcm), channels,
                        communicationChannelIcon(CommunicationChannel::fcm));
    m_fcmChip->setObjectName(QStringLiteral("composeChannelfcm"));
    m_emailChip = hubChip(communicationChannelLabel(CommunicationChannel::email), channels,
                          communicationChannelIcon(CommunicationChannel::email));
    m_emailChip->setObjectName(QStringLiteral("composeChannelemail"));
    chips->addWidget(m_fcmChip);
    chips->addWidget(m_emailChip);
    chips->addStretch(1);
    channelsLayout->addLayout(chips);
    m_form->addField(QStringLiteral("Delivery Channels"), channels);
    // Connected to toggled and not to clicked, so that a chip checked by code also reaches
    // toggleChannel(). The preset channel further down relies on this.
    connect(m_fcmChip, &QPushButton::toggled, this,
            [this](bool on) { toggleChannel(CommunicationChannel::fcm, on); });
    connect(m_emailChip, &QPushButton::toggled, this,
            [this](bool on) { toggleChannel(CommunicationChannel::email, on); });

    m_recipient = m_form->addTextField(QStringLiteral("recipient"), QStringLiteral("Recipient phone / email / user id"));
    m_recipient->setObjectName(QStringLiteral("composeRecipient"));
    m_recipient->setHint(QStringLiteral("e.g. +919876543210 or parent@example.com (optional for Push to self)"));

    m_content = new QPlainTextEdit(column);
    m_content->setObjectName(QStringLiteral("composeContent"));
    m_content->setMinimumHeight(140);
    // The plain text editor is not one of the form's own text fields, so it brings its own
    // validator. The text is trimmed as in send(), so a message that passes here is not empty when
    // it is sent.
    m_form->addField(QStringLiteral("Message Content *"), m_content, [this]() -> std::optional<QString> {
        if (m_content->toPlainText().trimmed().isEmpty()) {
            return QStringLiteral("Required");
        }
        return std::nullopt;
    });
    m_form->cancelButton()->hide();
    m_form->saveButton()->setObjectName(QStringLiteral("composeSend"));
    connect(m_form, &presentation::FormView::saveRequested, this, [this] { send(); });
    layout->addWidget(m_form);

    auto *logs = new QPushButton(QStringLiteral("View Communication Logs"), column);
    logs->setObjectName(QStringLiteral("composeViewLogs"));
    logs->setFlat(true);
    logs->setIcon(presentation::kitThemeIcon(presentation::icons::kDescription, &theme::ThemeData::onSurface, 18));
    connect(logs, &QPushButton::clicked, this, [this] {
        if (m_navigation.push) {
            m_navigation.push(QStringLiteral("/dashboard/communications/logs"));
        }
    });
    layout->addWidget(logs, 0, Qt::AlignLeft);
    layout->addStretch(1);

    // Has to come after the chips are connected: checking the chip fires toggled, which enters the
    // channel in m_channels. Done earlier, the chip would look selected while the message went to
    // the notice board alone.
    if (const auto preset = presetChannel(initialChannel)) {
        channelChip(*preset)->setChecked(true);
    }
    // Without a preset no chip has been toggled yet, so the recipient's visibility and the
    // button's label still have to be set once for the empty selection.
    refreshChannelState();
}

ComposeMessageScreen::~ComposeMessageScreen() = default;

// Accepts several words for the two channels offered here, ignoring case and outer spaces: " Push
// " gives fcm and "mail" gives email. Other words, "whatsapp" and "sms" among them, give no
// preset, as there is no chip to check for them.
std::optional<CommunicationChannel> ComposeMessageScreen::presetChannel(const QString &initialChannel)
{
    const QString channel = initialChannel.toLower().trimmed();
    if (channel == QLatin1String("email") || channel == QLatin1String("mail")) {
        return CommunicationChannel::email;
    }
    if (channel == QLatin1String("fcm") || channel == QLatin1String("push") || channel == QLatin1String("notification")) {
        return CommunicationChannel::fcm;
    }
    return std::nullopt;
}

QPushButton *ComposeMessageScreen::channelChip(CommunicationChannel channel) const
{
    if (channel == CommunicationChannel::fcm) {
        return m_fcmChip;
    }
    // Null for a channel that has no chip on this screen. The constructor uses the result without
    // a test because presetChannel() returns only the two channels that have one.
    return channel == CommunicationChannel::email ? m_emailChip : nullptr;
}

void ComposeMessageScreen::toggleChannel(CommunicationChannel channel, bool on)
{
    // Removing first keeps a channel from standing in the list twice. The list follows the order
    // of selection: choosing Push, then Email, then switching Push off and on again leaves Email
    // before Push, and send() works through them in that order.
    m_channels.removeAll(channel);
    if (on) {
        m_channels.append(channel);
    }
    refreshChannelState();
}

void ComposeMessageScreen::refreshChannelState()
{
    if (!m_form) {
        return;
    }
    // A notice for the board alone needs no address, so the field is shown once a channel is
    // chosen. Hiding it does not clear it, so a typed address is back when a channel is selected
    // again.
    m_recipient->setVisible(!m_channels.isEmpty());
    m_recipient->setLabel(m_channels.contains(CommunicationChannel::email)
                              ? QStringLiteral("Recipient (email / phone / user id)")
                              : QStringLiteral("Recipient phone / email / user id"));
    m_form->saveButton()->setLabel(m_channels.isEmpty() ? QStringLiteral("Publish Notice")
                                                        : QStringLiteral("Send via Notice + Channels"));
}

void ComposeMessageScreen::send()
{
    // The order matters: m_form is tested before it is used, and the validation runs last, so a
    // second click during a send does not validate again. m_busy stays set until finish() runs.
    if (!m_form || m_busy || !m_canCompose || !m_form->validate()) {
        return;
    }
    m_busy = true;
    m_form->setSaving(true);

    // Everything the coroutine needs is read into values here, before it starts. The user can edit
    // the form or leave the screen while it waits, and the message must stay the one that was sent
    // off.
    const std::optional<auth::AppUser> user = communicationSignedInUser(m_container);
    const QString uid = user ? user->uid : QString();
    const QString school = communicationScreenSchool(m_container);
    const QString title = m_title->text().trimmed();
    const QString content = m_content->toPlainText().trimmed();
    const QString type = m_type->currentText();
    const QString audience = m_audience->currentText();
    const QString priority = m_priority->currentText();
    const QString recipient = m_recipient->text().trimmed();
    const QList<CommunicationChannel> channels = m_channels;
    const QString initialCategory = m_initialCategory;

    const auto platform = m_container.read(communicationPlatformServiceProvider);
    const auto smart = m_container.read(smartNotificationServiceProvider);
    const auto queue = m_container.read(communication::communicationQueueServiceProvider);
    std::shared_ptr<communication::FcmService> fcm;
    // Reading this provider may throw, and a push service that cannot be had must not stop the
    // notice. A null pointer then makes the coroutine skip the direct push.
    try {
        fcm = m_container.read(communication::fcmServiceProvider);
    } catch (...) {
        fcm = nullptr;
    }

    // The lambda captures nothing and takes its input as parameters by value. A coroutine copies
    // its parameters into its own frame, while captures would stay in the lambda object, which is
    // gone when send() returns and the coroutine is still suspended.
    auto run = [](std::shared_ptr<CommunicationPlatformService> platform,
                  std::shared_ptr<communication::SmartNotificationService> smart,
                  std::shared_ptr<communication::CommunicationQueueService> queue,
                  std::shared_ptr<communication::FcmService> fcm, QString uid, QString school, QString title,
                  QString content, QString type, QString audience, QString priority, QString recipient,
                  QList<CommunicationChannel> channels, QString initialCategory) -> QCoro::Task<QStringList> {
        QStringList errors;
        Notice notice;
        // The id is made here rather than left to the store, because the lifecycle has to name the
        // notice it belongs to and both are handed over in one call.
        notice.id = IdGenerator::instance().uuidV4();
        notice.title = title;
        notice.content = content;
        notice.date = Clock::instance().now();
        notice.priority = priority;
        notice.audience = audience;
        notice.type = type;
        // Published at once, with its lifecycle: audited, the composer its approver.
        NoticeLifecycle lifecycle;
        lifecycle.noticeId = notice.id;
        lifecycle.schoolId = school;
        lifecycle.status = NoticeLifecycleStatus::published;
        lifecycle.priority = priority;
        // Without a known user the approver and the creator stay unset, which is different from an
        // empty id.
        if (!uid.isEmpty()) {
            lifecycle.approvedBy = uid;
            lifecycle.createdBy = uid;
        }
        auto created = co_await platform->createWithLifecycle(notice, lifecycle);
        // Errors are collected and not returned at once, so a failure in one part does not keep
        // the remaining channels from being tried. The user gets them together at the end, one
        // line for each.
        if (!created) {
            errors << QStringLiteral("Notice: ") + created.error().message();
        }
        // The in-app notification is addressed to a school, so it is left out when neither the
        // session nor the user supplies one.
        if (!school.isEmpty()) {
            co_await smart->notifyInApp(school, title, content, composeTypeWord(type), priority);
        }
        // A category given when the screen was opened takes precedence over the chosen type. It is
        // worked out once and holds for all channels of this message.
        const communication::CommunicationCategory category = communication::CommunicationCategoryX::fromString(
            initialCategory.isEmpty() ? type : initialCategory);
        for (const CommunicationChannel channel : channels) {
            const QString label = communicationChannelLabel(channel);
            // Only a push may go without a recipient, and it then goes to the sender's own user
            // id. With the field empty, Push is addressed to that id, while Email keeps an empty
            // target and reports "Email: recipient required". A typed recipient is used for both
            // channels.
            const QString target = recipient.isEmpty() && channel == CommunicationChannel::fcm ? uid : recipient;
            if (target.isEmpty()) {
                errors << label + QStringLiteral(": recipient required");
                continue;
            }
            communication::OutboundMessage message;
            message.channel = channel;
            message.category = category;
            message.title = title;
            message.body = content;
            // The optional stays unset when there is no school, so that "no school" is not passed
            // on as a school with an empty id. The user id below is treated the same way.
            if (!school.isEmpty()) {
                message.schoolId = school;
            }
            if (!uid.isEmpty()) {
                message.userId = uid;
            }
            message.recipientAddress = target;
            message.audience = composeAudience(audience);
            // The priority word chosen in the form travels in this data. The numeric priority set
            // below is a separate field and has the same value for each message composed here.
            message.data = Json {{"type", type.toStdString()},
                                 {"priority", priority.toStdString()},
                                 {"source", "compose_message"}};
            message.priority = 0;
            message.maxRetries = 3;
            // Enqueueing gives back the item's id. The item is then processed at once under that
            // id, so that the outcome can be shown now instead of only saying that it waits in the
            // queue.
            auto queued = co_await queue->enqueue(message);
            if (!queued) {
                errors << label + QStringLiteral(": ") + queued.error().message();
            } else {
                auto processed = co_await queue->process(*queued);
                if (!processed) {
                    errors << label + QStringLiteral(": ") + processed.error().message();
                } else if (*processed != DeliveryStatus::sent && *processed != DeliveryStatus::delivered) {
                    // Queued is not sent: the channel's own outcome, with the reason when the item has one.
                    QString outcome = label + QStringLiteral(": ") + deliveryStatusLabel(*processed).toLower();
                    // process() returns a status but no reason, so the item is read again for its
                    // last error. A failed email with the error "timeout" reads "Email: failed
                    // (timeout)"; if the item cannot be read or holds no error, the text stops
                    // after the status.
                    auto stored = co_await queue->item(*queued);
                    if (stored && stored->lastError && !stored->lastError->isEmpty()) {
                        outcome += QStringLiteral(" (") + *stored->lastError + QLatin1Char(')');
                    }
                    errors << outcome;
                }
            }
            // The direct push is kept to the signed-in user's own id and to the case where the
            // service could be had. A push to another recipient goes through the queue alone.
            if (channel == CommunicationChannel::fcm && !uid.isEmpty() && target == uid && fcm) {
                const std::optional<QString> pushSchool = school.isEmpty() ? std::nullopt : std::optional<QString>(school);
                co_await fcm->sendToUser(uid, title, content, category, pushSchool, Json::object());
            }
        }
        co_return errors;
    };
    // The coroutine works on its copies and can go on without the screen. Only the closing step
    // needs the widgets, so only that step tests whether the screen still exists.
    QPointer<ComposeMessageScreen> self(this);
    fireAndForget(run(platform, smart, queue, fcm, uid, school, title, content, type, audience, priority, recipient,
                      channels, initialCategory),
                  QStringLiteral("Compose"), this, [self](QStringList errors) {
                      if (self) {
                          self->finish(std::move(errors));
                      }
                  });
}

void ComposeMessageScreen::finish(QStringList errors)
{
    m_busy = false;
    m_form->setSaving(false);
    // With an error the screen stays open and the form keeps its content and its changed state, so
    // the user can read the message and correct the input. The lists are refreshed and the screen
    // is left only after a run without errors.
    if (!errors.isEmpty()) {
        Toast::show(this, errors.join(QLatin1Char('\n')), ToastKind::error, kToastMs);
        return;
    }
    // Both lists are invalidated so that the views that watch them read the new notice instead of
    // showing what they had.
    m_container.invalidate(noticeListProvider);
    m_container.invalidate(visibleNoticeListProvider);
    QString text = QStringLiteral("Notice published");
    if (!m_channels.isEmpty()) {
        QStringList labels;
        for (const CommunicationChannel channel : m_channels) {
            labels << communicationChannelLabel(channel);
        }
        text = QStringLiteral("Sent via Notice + ") + labels.join(QStringLiteral(", "));
    }
    // Shown on the window and not on this screen, because the step back below can take the screen
    // away together with a toast that belongs to it. The error toast above can use the screen,
    // which stays.
    Toast::show(window(), text, ToastKind::success, kToastMs);
    // Comes before the step back, so that the form no longer counts as changed when the navigation
    // leaves it.
    m_form->markClean();
    if (m_navigation.back) {
        m_navigation.back();
    }
}

// ---------------------------------------------------------------------------------------------------------

CommunicationGatewaySettingsScreen::CommunicationGatewaySettingsScreen(providers::ProviderContainer &container,
                                                                       QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("communicationGatewaySettingsScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Gateway Settings"));
    m_save = frame->addAction(QStringLiteral("Save"), [this] { save(); }, presentation::ScreenFrame::ActionKind::primary,
                              presentation::icons::kTaskAlt, QKeySequence(QStringLiteral("Ctrl+S")));
    m_save->setObjectName(QStringLiteral("gatewaySave"));

    m_tabs = new QTabWidget(frame);
    m_tabs->setObjectName(QStringLiteral("gatewayTabs"));
    frame->setBody(m_tabs);
    // Returns the layout of the new page, not the page itself, because the callers only add
    // widgets to it. The page gets its parent through the scroll area that is put into the tab.
    const auto tab = [this](const QString &title) {
        auto *page = new QWidget;
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(24, 24, 24, 24);
        pageLayout->setSpacing(12);
        m_tabs->addTab(hubScroll(page, m_tabs), title);
        return pageLayout;
    };
    // Registers the field under its key in m_fields. hydrate() and save() look the fields up by
    // the same keys and use the result without a null test, so a key renamed here has to be
    // renamed there too.
    const auto field = [this](QVBoxLayout *into, const QString &key, const QString &label) {
        auto *f = new presentation::VeltraTextField(label);
        f->setObjectName(QStringLiteral("gateway_") + key);
        into->addWidget(f);
        m_fields.emplace_back(key, f);
        return f;
    };
    // The label shows rich text, so title and value are escaped; otherwise a character such as an
    // ampersand or an angle bracket would be read as markup.
    const auto infoRow = [](QVBoxLayout *into, const QString &title, const QString &value) {
        auto *row = new QLabel(QStringLiteral("<b>%1</b><br>%2").arg(title.toHtmlEscaped(), value.toHtmlEscaped()));
        row->setWordWrap(true);
        into->addWidget(row);
    };

    QVBoxLayout *fcmTab = tab(QStringLiteral("Push"));
    m_push = new QCheckBox(QStringLiteral("Enable push notifications"));
    m_push->setObjectName(QStringLiteral("gatewayPushSwitch"));
    m_push->setChecked(true);
    fcmTab->addWidget(m_push);
    auto *pushNote = new QLabel(QStringLiteral("Push notifications for Student, Parent, Teacher, Staff, Admin, SuperAdmin"));
    pushNote->setProperty("kitText", QStringLiteral("muted"));
    fcmTab->addWidget(pushNote);
    // Shown until a configuration arrives. The 60 here and the 3 below are also what save() falls
    // back to when the text is not a whole number, so the pairs should be changed together.
    field(fcmTab, QStringLiteral("maxPerMinute"), QStringLiteral("Max messages / minute"))->setText(QStringLiteral("60"));
    field(fcmTab, QStringLiteral("maxRetries"), QStringLiteral("Max retries"))->setText(QStringLiteral("3"));
    infoRow(fcmTab, QStringLiteral("Supported categories"),
            QStringLiteral("Homework \u00b7 Attendance \u00b7 Fee Reminder \u00b7 Exam Reminder \u00b7 Circular \u00b7 "
                           "Announcement \u00b7 Emergency Notice"));
    infoRow(fcmTab, QStringLiteral("Lifecycle"), QStringLiteral("Foreground \u00b7 Background \u00b7 Terminated open"));
    fcmTab->addStretch(1);

    const communication::CommunicationConfig defaults = communication::CommunicationConfig::defaults();
    QVBoxLayout *emailTab = tab(QStringLiteral("Email"));
    m_email = new QCheckBox(QStringLiteral("Enable Email"));
    m_email->setObjectName(QStringLiteral("gatewayEmailSwitch"));
    m_email->setChecked(true);
    emailTab->addWidget(m_email);
    field(emailTab, QStringLiteral("provider"), QStringLiteral("Provider"))->setText(defaults.email.provider);
    field(emailTab, QStringLiteral("fromEmail"), QStringLiteral("From email"))->setText(defaults.email.fromEmail);
    auto *server = field(emailTab, QStringLiteral("serverBaseUrl"),
                         QStringLiteral("Notify / email server URL (leave empty for default)"));
    // The default address is given as a hint and not as text. The field therefore reads as empty
    // in save(), and the stored setting stays empty unless somebody types an address.
    server->setHint(BackendConfig::commsBaseUrl());
    auto *serverNote = new QLabel(
        QStringLiteral("Firebase Auth only. Emails go to this HTTP server. Change this URL later to switch mail host "
                       "without a new app build. The URL can also be fixed at build time through ERP_COMMS_BASE_URL."));
    serverNote->setProperty("kitText", QStringLiteral("muted"));
    serverNote->setWordWrap(true);
    emailTab->addWidget(serverNote);
    field(emailTab, QStringLiteral("apiKeyPlaceholder"), QStringLiteral("API Key Placeholder"))
        ->setText(defaults.email.apiKeyPlaceholder);
    // The direct drivers' settings are only shown: nothing in the program writes them.
    auto *driverNote = new QLabel(QStringLiteral("Direct delivery settings as stored (read-only: this program does "
                                                 "not set them)"));
    driverNote->setObjectName(QStringLiteral("gatewayDriverNote"));
    driverNote->setProperty("kitText", QStringLiteral("muted"));
    driverNote->setWordWrap(true);
    emailTab->addWidget(driverNote);
    m_driverRows = new QLabel;
    m_driverRows->setObjectName(QStringLiteral("gatewayDriverRows"));
    m_driverRows->setWordWrap(true);
    m_driverRows->setTextFormat(Qt::RichText);
    emailTab->addWidget(m_driverRows);
    // Fills the rows from the defaults first, so that the label is not blank until hydrate()
    // replaces them with the stored values.
    showDriverRows(defaults);
    emailTab->addStretch(1);

    // "&&" shows one ampersand in a tab's title.
    QVBoxLayout *toolsTab = tab(QStringLiteral("Templates && Tests"));
    auto *toolRow = new QHBoxLayout;
    auto *seed = new presentation::VeltraPrimaryButton(QStringLiteral("Seed Default Templates"));
    seed->setObjectName(QStringLiteral("gatewaySeed"));
    auto *process = new presentation::VeltraPrimaryButton(QStringLiteral("Process Queue"));
    process->setObjectName(QStringLiteral("gatewayProcessQueue"));
    toolRow->addWidget(seed);
    toolRow->addWidget(process);
    toolRow->addStretch(1);
    toolsTab->addLayout(toolRow);
    connect(seed, &QPushButton::clicked, this, [this] { seedTemplates(); });
    connect(process, &QPushButton::clicked, this, [this] { processQueue(); });
    toolsTab->addWidget(hubHeading(QStringLiteral("Testing tools"), 15, nullptr));
    auto *tests = new QHBoxLayout;
    for (const CommunicationChannel channel : communication::kAllChannels) {
        // Leaves out the two channels that the composer does not offer either. The loop runs over
        // the common list of channels, so a channel added there would get a test button without a
        // change here.
        if (channel == CommunicationChannel::whatsapp || channel == CommunicationChannel::sms) {
            continue;
        }
        auto *button = new QPushButton(QStringLiteral("Test ") + communicationChannelLabel(channel));
        button->setObjectName(QStringLiteral("gatewayTest") + communication::channelName(channel));
        button->setIcon(
            presentation::kitThemeIcon(communicationChannelIcon(channel), &theme::ThemeData::onSurface, 18));
        connect(button, &QPushButton::clicked, this, [this, channel] { runTestSend(channel); });
        tests->addWidget(button);
    }
    tests->addStretch(1);
    toolsTab->addLayout(tests);
    toolsTab->addWidget(hubHeading(QStringLiteral("Templates"), 15, nullptr));
    m_templateModel = new CommunicationTableModel(
        {{QStringLiteral("Template")},
         {QStringLiteral("Channel \u00b7 Category")},
         {QStringLiteral("Enabled"), Qt::AlignCenter, {},
          [](const QVariant &value) -> std::optional<theme::Accent> {
              // The colour is chosen by comparing the cell's text with the check mark that the
              // templates listener writes for an enabled template. The two literals have to stay
              // the same, or enabled templates would turn grey.
              return value.toString() == QStringLiteral("\u2713") ? theme::Accent::green : theme::Accent::grey;
          }}},
        0, this);
    m_templates = new presentation::DataList;
    m_templates->setObjectName(QStringLiteral("gatewayTemplates"));
    m_templates->setModel(m_templateModel);
    m_templates->setEmptyState(presentation::icons::kDescription, QStringLiteral("No templates"), QString());
    m_templates->setMinimumHeight(320);
    m_templates->setLoading();
    m_templates->setColumnWidth(0, 280);
    m_templates->setColumnWidth(1, 320);
    toolsTab->addWidget(m_templates, 1);
    // Retrying only invalidates the provider. The listener registered below then receives the new
    // state and updates the list, so there is no second path for loading.
    connect(m_templates, &presentation::DataList::retryRequested, this,
            [this] { m_container.invalidate(messageTemplatesProvider); });

    QPointer<CommunicationGatewaySettingsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        communicationConfigProvider,
        [self](const auto &, const providers::AsyncValue<communication::CommunicationConfig> &next) {
            // A loading or failed state leaves the fields as they are and does not use up the
            // single filling that hydrate() allows.
            if (self && next.isData() && next.hasValue()) {
                self->hydrate(*next.valueOrPrevious());
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        messageTemplatesProvider,
        [self](const auto &, const providers::AsyncValue<QList<communication::MessageTemplate>> &next) {
            if (!self) {
                return;
            }
            // The order of the tests decides what a reload looks like. A first load shows the
            // loading state, a finished failure shows the error even if older rows exist, and a
            // reload with a value at hand falls through and keeps the rows on screen.
            if (next.isLoading() && !next.hasValue()) {
                self->m_templates->setLoading();
                return;
            }
            if (next.hasError() && !next.isLoading()) {
                self->m_templates->setError(QStringLiteral("Error: ") + hubErrorText(next.error()));
                return;
            }
            QList<QVariantList> rows;
            QList<presentation::IconGlyph> glyphs;
            // Glyphs and rows are appended in step, so that entry n of one belongs to entry n of
            // the other. A template passed over in this loop would have to be left out of both.
            for (const auto &t : next.valueOr({})) {
                glyphs << communicationChannelIcon(t.channel);
                rows << QVariantList {t.name,
                                      communicationChannelLabel(t.channel) + QStringLiteral(" \u00b7 ")
                                          + communication::CommunicationCategoryX::displayLabel(t.category),
                                      t.enabled ? QStringLiteral("\u2713") : QStringLiteral("\u2715")};
            }
            self->m_templateModel->setRows(rows, glyphs);
            self->m_templates->setReady();
        },
        providers::ListenOptions {true}));
}

CommunicationGatewaySettingsScreen::~CommunicationGatewaySettingsScreen() = default;

presentation::KitTableModel *CommunicationGatewaySettingsScreen::templateModel() const
{
    return m_templateModel;
}

presentation::VeltraTextField *CommunicationGatewaySettingsScreen::field(const QString &key) const
{
    for (const auto &[name, f] : m_fields) {
        if (name == key) {
            return f;
        }
    }
    // Null for an unknown key, so only keys registered in the constructor may be used without a
    // test.
    return nullptr;
}

QStringList CommunicationGatewaySettingsScreen::driverRows() const
{
    QString text = m_driverRows->text();
    text.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    text.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void CommunicationGatewaySettingsScreen::showDriverRows(const communication::CommunicationConfig &config)
{
    // The direct drivers' settings as stored; their credentials only by reference, never a value.
    const auto row = [](const QString &label, const QString &value) {
        // The label is set to rich text, so stored values are escaped before they are put in. An
        // empty value shows a dash, which tells "not set" from a row that failed to display.
        return QStringLiteral("<b>%1</b>: %2").arg(label.toHtmlEscaped(), value.isEmpty() ? kDash : value.toHtmlEscaped());
    };
    const QStringList rows {
        row(QStringLiteral("SMTP host"), config.email.smtpHost),
        row(QStringLiteral("SMTP port"), QString::number(config.email.smtpPort)),
        row(QStringLiteral("SMTP user"), config.email.smtpUser),
        row(QStringLiteral("SMTP password"), QString::fromLatin1(communication::EmailGatewayConfig::kApiKeyRef)),
        row(QStringLiteral("WhatsApp phone number id"), config.whatsapp.phoneNumberId),
        row(QStringLiteral("WhatsApp access token"),
            QString::fromLatin1(communication::WhatsAppGatewayConfig::kAccessTokenRef)),
    };
    m_driverRows->setText(rows.join(QStringLiteral("<br>")));
}

void CommunicationGatewaySettingsScreen::hydrate(const communication::CommunicationConfig &config)
{
    // Only the first configuration fills the fields: later changes never overwrite what is typed.
    if (m_hydrated) {
        return;
    }
    // Set before the fields are filled, so this function does its work once. A configuration that
    // arrives after a save, for example, no longer touches the fields.
    m_hydrated = true;
    // Keeps the configuration that the fields were filled from. save() uses it both as the base
    // for its changes and as the state to hand over for comparison; it stays null when the user
    // saves before a configuration has arrived.
    m_opened = std::make_unique<communication::CommunicationConfig>(config);
    m_push->setChecked(config.fcm.enabled);
    m_email->setChecked(config.email.enabled);
    field(QStringLiteral("fromEmail"))->setText(config.email.fromEmail);
    field(QStringLiteral("provider"))->setText(config.email.provider);
    field(QStringLiteral("apiKeyPlaceholder"))->setText(config.email.apiKeyPlaceholder);
    field(QStringLiteral("serverBaseUrl"))->setText(config.email.serverBaseUrl);
    field(QStringLiteral("maxPerMinute"))->setText(QString::number(config.rateLimits.maxPerMinute));
    field(QStringLiteral("maxRetries"))->setText(QString::number(config.rateLimits.maxRetries));
    showDriverRows(config);
}

void CommunicationGatewaySettingsScreen::save()
{
    const std::optional<auth::AppUser> user = communicationSignedInUser(m_container);
    // m_saving stops a second save while one is running. It is tested here and not only through
    // the disabled button, so a call that does not come from the button is held back too.
    if (!user || m_saving) {
        return;
    }
    // The role is tested before the busy state is set, so the refusal can return without having to
    // enable the button again.
    if (user->role != auth::UserRole::superAdmin && user->role != auth::UserRole::schoolAdmin) {
        Toast::show(this, QStringLiteral("Admin access required"), ToastKind::error, kToastMs);
        return;
    }
    m_saving = true;
    m_save->setEnabled(false);
    m_save->setText(QStringLiteral("Saving\u2026"));

    // The fields are laid over the configuration they were filled from, so that only what they changed is saved.
    const auto current = m_container.read(communicationConfigProvider);
    std::optional<communication::CommunicationConfig> opened;
    if (m_opened) {
        opened = *m_opened;
    }
    // The base is the configuration the fields were filled from, else the provider's present
    // value, else the defaults. Settings without a field on this screen, such as the SMTP host or
    // the WhatsApp number id, pass through from that base unchanged.
    communication::CommunicationConfig config = opened ? *opened
        : current.hasValue()                         ? *current.valueOrPrevious()
                                                     : communication::CommunicationConfig::defaults();
    config.fcm.enabled = m_push->isChecked();
    config.email.enabled = m_email->isChecked();
    config.email.provider = field(QStringLiteral("provider"))->text().trimmed();
    config.email.fromEmail = field(QStringLiteral("fromEmail"))->text().trimmed();
    config.email.apiKeyPlaceholder = field(QStringLiteral("apiKeyPlaceholder"))->text().trimmed();
    config.email.serverBaseUrl = field(QStringLiteral("serverBaseUrl"))->text().trimmed();
    bool ok = false;
    // toInt() writes ok at each call, so the flag has to be used before the next conversion. "90"
    // is stored as 90; "abc" or an empty field leaves ok false and stores 60, and the retries
    // below fall back to 3 in the same way.
    const int perMinute = field(QStringLiteral("maxPerMinute"))->text().toInt(&ok);
    config.rateLimits.maxPerMinute = ok ? perMinute : 60;
    const int retries = field(QStringLiteral("maxRetries"))->text().toInt(&ok);
    config.rateLimits.maxRetries = ok ? retries : 3;

    const auth::TenantSession session = m_container.read(auth::tenantContextProvider);
    std::optional<QString> target;
    // A super admin who is not previewing a school saves without a target school. A school admin,
    // and a super admin in a preview, save for the school of this screen.
    if (!(user->role == auth::UserRole::superAdmin && !session.isPreview)) {
        target = communicationScreenSchool(m_container);
    }
    const auto repository = m_container.read(communication::communicationConfigRepositoryProvider);
    QPointer<CommunicationGatewaySettingsScreen> self(this);
    auto saving = repository->saveConfig(config, target, user->uid, opened);
    fireAndForget(std::move(saving), QStringLiteral("GatewaySave"), this,
                  [self, config](Result<void> saved) {
                      if (!self) {
                          return;
                      }
                      if (saved) {
                          // After a successful save the sent configuration becomes the new base,
                          // so the next save is compared with what is stored now. After a failure
                          // the old base stays, and the same changes are sent again on the next
                          // attempt.
                          self->m_opened = std::make_unique<communication::CommunicationConfig>(config);
                      }
                      // The button is released before the outcome is looked at, so it is usable
                      // again after a failure as well.
                      self->m_saving = false;
                      self->m_save->setEnabled(true);
                      self->m_save->setText(QStringLiteral("Save"));
                      if (!saved) {
                          Toast::show(self, saved.error().message(), ToastKind::error, kToastMs);
                          return;
                      }
                      Toast::show(self, QStringLiteral("Communication settings saved"), ToastKind::success, kToastMs);
                  });
}

void CommunicationGatewaySettingsScreen::processQueue()
{
    const QString school = communicationScreenSchool(m_container);
    const auto queue = m_container.read(communication::communicationQueueServiceProvider);
    QPointer<CommunicationGatewaySettingsScreen> self(this);
    // An empty school becomes an unset scope rather than a scope with an empty id. seedTemplates()
    // does the same for its target.
    const std::optional<QString> scope = school.isEmpty() ? std::nullopt : std::optional<QString>(school);
    fireAndForget(queue->processDue(scope), QStringLiteral("GatewayProcess"), this, [self](Result<int> processed) {
        if (!self) {
            return;
        }
        if (!processed) {
            Toast::show(self, processed.error().message(), ToastKind::error, kToastMs);
            return;
        }
        // The singular has its own text. Zero takes the plural form and reads "Processed 0 queue
        // items", so an empty run is reported too.
        Toast::show(self,
                    *processed == 1 ? QStringLiteral("Processed 1 queue item")
                                    : QStringLiteral("Processed %1 queue items").arg(*processed),
                    ToastKind::success, kToastMs);
    });
}

void CommunicationGatewaySettingsScreen::seedTemplates()
{
    const QString school = communicationScreenSchool(m_container);
    const auto repository = m_container.read(communication::communicationConfigRepositoryProvider);
    QPointer<CommunicationGatewaySettingsScreen> self(this);
    const std::optional<QString> scope = school.isEmpty() ? std::nullopt : std::optional<QString>(school);
    fireAndForget(repository->seedDefaultTemplates(scope), QStringLiteral("GatewaySeed"), this,
                  [self](Result<void> seeded) {
                      if (!self) {
                          return;
                      }
                      if (!seeded) {
                          Toast::show(self, seeded.error().message(), ToastKind::error, kToastMs);
                          return;
                      }
                      // Only after the templates have been written does a new read make sense; the
                      // invalidation lets the listener in the constructor refill the table. A
                      // failed run returns earlier and leaves the table as it is.
                      self->m_container.invalidate(messageTemplatesProvider);
                      Toast::show(self, QStringLiteral("Default templates seeded"), ToastKind::success, kToastMs);
                  });
}

void CommunicationGatewaySettingsScreen::runTestSend(CommunicationChannel channel)
{
    const std::optional<auth::AppUser> user = communicationSignedInUser(m_container);
    // A test message goes to the person who asks for it, so without a signed-in user there is
    // nobody to address and nothing is queued.
    if (!user) {
        return;
    }
    const QString label = communicationChannelLabel(channel);
    const QString school = communicationScreenSchool(m_container);
    communication::OutboundMessage message;
    message.channel = channel;
    message.category = communication::CommunicationCategory::announcement;
    message.title = QStringLiteral("Test ") + label;
    message.body = QStringLiteral("This is a Phase E test message from SuperAdmin tools.");
    if (!school.isEmpty()) {
        message.schoolId = school;
    }
    message.userId = user->uid;
    // Email needs the user's mail address, while a push is addressed by user id.
    message.recipientAddress = channel == CommunicationChannel::email ? user->email : user->uid;
    message.audience = communication::CommunicationAudience::admin;
    message.priority = 0;
    message.maxRetries = 3;
    const auto queue = m_container.read(communication::communicationQueueServiceProvider);
    // The outcome of the send, not only that it was queued: "Test Email sent" or the failure's reason.
    auto run = [](std::shared_ptr<communication::CommunicationQueueService> queue,
                  communication::OutboundMessage message, QString label) -> QCoro::Task<std::pair<bool, QString>> {
        auto id = co_await queue->enqueue(message);
        if (!id) {
            co_return std::pair<bool, QString> {false, id.error().message()};
        }
        auto processed = co_await queue->process(*id);
        if (!processed) {
            co_return std::pair<bool, QString> {false, QStringLiteral("Test ") + label + QStringLiteral(" failed: ")
                                                           + processed.error().message()};
        }
        if (*processed == DeliveryStatus::sent || *processed == DeliveryStatus::delivered) {
            co_return std::pair<bool, QString> {true, QStringLiteral("Test ") + label + QStringLiteral(" sent")};
        }
        // Starts with the status word and replaces it if the stored item names an error. An item
        // still waiting without an error reads "Test Email failed: Queued"; one with the error
        // "timeout" reads "Test Email failed: timeout".
        QString reason = deliveryStatusLabel(*processed);
        auto stored = co_await queue->item(*id);
        if (stored && stored->lastError && !stored->lastError->isEmpty()) {
            reason = *stored->lastError;
        }
        co_return std::pair<bool, QString> {false, QStringLiteral("Test ") + label + QStringLiteral(" failed: ") + reason};
    };
    QPointer<CommunicationGatewaySettingsScreen> self(this);
    // The pair carries whether the send succeeded and the finished text, so the callback has
    // nothing left to decide but the kind of toast.
    fireAndForget(run(queue, message, label), QStringLiteral("GatewayTest"), this,
                  [self](std::pair<bool, QString> outcome) {
                      if (self) {
                          Toast::show(self, outcome.second, outcome.first ? ToastKind::success : ToastKind::error,
                                      kToastMs);
                      }
                  });
}

// ---------------------------------------------------------------------------------------------------------

CommunicationLogsScreen::CommunicationLogsScreen(providers::ProviderContainer &container, QString title,
                                                 bool expandQueue, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_title(std::move(title))
    , m_queueExpanded(expandQueue)
{
    setObjectName(QStringLiteral("communicationLogsScreen"));
    m_frame = presentation::ScreenFrame::fill(this, m_title);
    QLineEdit *search = m_frame->enableSearch(QStringLiteral("Search logs"));
    search->setObjectName(QStringLiteral("logsSearch"));
    connect(m_frame, &presentation::ScreenFrame::searchChanged, this, [this](const QString &text) { setSearchText(text); });

    const auto addChip = [this](const QString &label, presentation::IconGlyph icon, std::function<void()> choose) {
        auto *chip = hubChip(label, m_frame, icon);
        chip->setObjectName(QStringLiteral("logsChip") + QString(label).remove(QLatin1Char(' ')));
        // Listens to clicked, which fires for the user's click but not for setChecked().
        // refreshChips() calls setChecked() on the chips, so a connection to toggled would call
        // back into the filter again.
        connect(chip, &QPushButton::clicked, this, [this, choose] {
            choose();
            // A click on a checkable button flips it, even if its filter is already active.
            // Clicking Email while Email is chosen would leave the chip off; this call sets the
            // chips again from the filter that really applies.
            refreshChips();
        });
        m_frame->addFilter(chip);
        m_chips.emplace_back(label, chip);
    };
    addChip(QStringLiteral("All channels"), presentation::icons::kNone, [this] { selectChannel(std::nullopt); });
    for (const CommunicationChannel channel : communication::kAllChannels) {
        addChip(communicationChannelLabel(channel), communicationChannelIcon(channel),
                [this, channel] { selectChannel(channel); });
    }
    addChip(QStringLiteral("Failed"), presentation::icons::kErrorOutline, [this] { toggleFailed(); });

    auto *body = new QWidget(m_frame);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_queueToggle = new QPushButton(body);
    m_queueToggle->setObjectName(QStringLiteral("logsQueueToggle"));
    m_queueToggle->setCheckable(true);
    m_queueToggle->setProperty("variant", QStringLiteral("text"));
    m_queueToggle->setStyleSheet(QStringLiteral("text-align: left; font-weight: 700;"));
    bodyLayout->addWidget(m_queueToggle);
    m_queue = new presentation::ActionList({{QStringLiteral("Message")}, {QStringLiteral("Channel \u00b7 Status")}}, body);
    m_queue->setObjectName(QStringLiteral("logsQueue"));
    m_queue->setEmptyState(presentation::icons::kInbox, QStringLiteral("Queue is empty"), QString());
    m_queue->setMinimumHeight(200);
    m_queue->addRowAction(
        QStringLiteral("Retry"), QStringLiteral("logsQueueRetry"),
        [this](int row) { return row >= 0 && row < m_itemRetryable.size() && m_itemRetryable[row]; },
        [this](int row) { retry(m_itemIds[row]); });
    bodyLayout->addWidget(m_queue);
    m_queue->list()->setColumnWidth(0, 360);
    connect(m_queueToggle, &QPushButton::toggled, this, [this](bool on) { setQueueExpanded(on); });

    m_logModel = new CommunicationTableModel({{QStringLiteral("Channel")},
                                              {QStringLiteral("Title")},
                                              {QStringLiteral("Category")},
                                              {QStringLiteral("Recipient \u00b7 Time")},
                                              {QStringLiteral("Status")}},
                                             0, this);
    m_logs = new presentation::DataList(body);
    m_logs->setObjectName(QStringLiteral("logsList"));
    m_logs->setModel(m_logModel);
    m_logs->setEmptyState(presentation::icons::kDescription, QStringLiteral("No communication logs"),
                          QStringLiteral("Outbound messages will appear here."));
    // Column 4 holds the status as plain text, and the delegate gets the badge colour back from
    // that text through deliveryBadgeStatusOfLabel(). The number has to follow if the columns are
    // reordered. The view does not own its delegate, so m_logs is given as the parent that deletes
    // it.
    m_logs->view()->setItemDelegateForColumn(
        4, new presentation::StatusBadgeDelegate(&deliveryBadgeStatusOfLabel, m_logs));
    m_logs->setColumnWidth(0, 150);
    m_logs->setColumnWidth(1, 240);
    m_logs->setColumnWidth(2, 130);
    m_logs->setColumnWidth(3, 330);
    // A retry goes through watchLogs(), which builds the filter again, so it also picks up a
    // school that has changed since the last subscription.
    connect(m_logs, &presentation::DataList::retryRequested, this, [this] { watchLogs(); });
    bodyLayout->addWidget(m_logs, 1);
    m_frame->setBody(body);

    QPointer<CommunicationLogsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        communicationQueueProvider,
        [self](const auto &, const providers::AsyncValue<QList<communication::QueuedMessage>> &next) {
            if (!self) {
                return;
            }
            // Only a first load empties the queue view. While a reload is running and older items
            // are at hand, the code goes on and keeps them visible.
            if (next.isLoading() && !next.hasValue()) {
                self->m_queue->setLoading();
                self->m_queueToggle->setText(QStringLiteral("Outbound Queue    \u2026"));
                return;
            }
            if (next.hasError() && !next.isLoading()) {
                self->m_queue->setError(hubErrorText(next.error()));
                self->m_queueToggle->setText(QStringLiteral("Outbound Queue    \u2026"));
                return;
            }
            const auto items = next.valueOr({});
            QList<QVariantList> rows;
            QStringList ids;
            // Refilled in step with the rows and ids below. The three lists share their row
            // numbers, so an item has to be entered in all of them or in none.
            self->m_itemRetryable.clear();
            for (const auto &item : items) {
                rows << QVariantList {item.message.title, communicationChannelLabel(item.message.channel)
                                                              + QStringLiteral(" \u00b7 ") + deliveryStatusLabel(item.status)};
                ids << item.id;
                // A retry is offered for an item that failed and for one waiting for its next
                // attempt, which can so be moved forward. Queued, processing, finished and
                // cancelled items do not get one.
                self->m_itemRetryable << (item.status == DeliveryStatus::failed || item.status == DeliveryStatus::retrying);
            }
            self->m_itemIds = ids;
            self->m_queueToggle->setText(items.size() == 1 ? QStringLiteral("Outbound Queue    1 item")
                                                            : QStringLiteral("Outbound Queue    %1 items").arg(items.size()));
            // The ids and the retry flags are renewed before the rows are set and the actions
            // refreshed, because the Retry action reads them by row number. In the other order it
            // could test a new row against the old flags.
            self->m_queue->setRows(rows, ids);
            self->m_queue->refreshActions();
        },
        providers::ListenOptions {true}));
    // setChecked() signals only a change. If the queue starts collapsed, the button is already
    // unchecked and nothing fires, so the direct call below is needed to hide the list and set the
    // arrow. If it starts expanded, that call merely repeats the same state.
    m_queueToggle->setChecked(m_queueExpanded);
    setQueueExpanded(m_queueExpanded);
    refreshChips();
    // Comes last, because watchLogs() uses the list and the model that are created above.
    watchLogs();
}

CommunicationLogsScreen::~CommunicationLogsScreen() = default;

QPushButton *CommunicationLogsScreen::chip(const QString &label) const
{
    for (const auto &[name, chip] : m_chips) {
        if (name == label) {
            return chip;
        }
    }
    return nullptr;
}

void CommunicationLogsScreen::setSearchText(const QString &text)
{
    // The same text again would only replace the subscription with an equal one and show the
    // loading state for nothing.
    if (text == m_search) {
        return;
    }
    m_search = text;
    watchLogs();
}

void CommunicationLogsScreen::selectChannel(std::optional<CommunicationChannel> channel)
{
    // An empty optional lifts the restriction to one channel. The Failed filter is left alone, so
    // choosing Email while Failed is on shows failed emails.
    m_channel = channel;
    refreshChips();
    watchLogs();
}

void CommunicationLogsScreen::toggleFailed()
{
    // A switch of its own beside the channel choice: it limits the status and leaves m_channel as
    // it is.
    m_failedOnly = !m_failedOnly;
    refreshChips();
    watchLogs();
}

void CommunicationLogsScreen::setQueueExpanded(bool expanded)
{
    m_queueExpanded = expanded;
    m_queue->setVisible(expanded);
    m_queueToggle->setIcon(presentation::kitThemeIcon(
        expanded ? presentation::icons::kExpandMore : presentation::icons::kChevronRight, &theme::ThemeData::onSurface, 20));
    // The button's toggled signal leads back to this function. The comparison ends that circle: on
    // the second pass the button already has the wanted state and is not set again.
    if (m_queueToggle->isChecked() != expanded) {
        m_queueToggle->setChecked(expanded);
    }
}

void CommunicationLogsScreen::refreshChips()
{
    // Derives the chips' states from the filter and not from the clicks. Of the chips for the
    // channels and "All channels" one is on at a time, while "Failed" is independent. The chips
    // are recognised by their labels, so the texts used here must be those given in the
    // constructor.
    for (const auto &[label, chip] : m_chips) {
        bool on = false;
        if (label == QLatin1String("All channels")) {
            on = !m_channel;
        } else if (label == QLatin1String("Failed")) {
            on = m_failedOnly;
        } else {
            on = m_channel && communicationChannelLabel(*m_channel) == label;
        }
        chip->setChecked(on);
    }
}

void CommunicationLogsScreen::watchLogs()
{
    // The filter is built from nothing at each call, and parts that are not chosen stay unset and
    // so do not restrict the result. With Email, Failed and the search "fee" it holds that
    // channel, the failed status and that text, together with the school if there is one.
    communication::CommunicationLogFilter filter;
    filter.channel = m_channel;
    if (m_failedOnly) {
        filter.status = DeliveryStatus::failed;
    }
    const QString school = communicationScreenSchool(m_container);
    if (!school.isEmpty()) {
        filter.schoolId = school;
    }
    if (!m_search.isEmpty()) {
        filter.search = m_search;
    }
    filter.limit = 100;
    QPointer<CommunicationLogsScreen> self(this);
    // Shown before listening starts. The rows on screen belong to the previous filter, and if the
    // listener were called during listen(), a later setLoading() would cover the rows it had just
    // set.
    m_logs->setLoading();
    // Assigning to the member replaces the subscription for the previous filter, so there is one
    // log subscription at a time. It is kept out of m_subscriptions for this reason.
    m_logSubscription = m_container.listen(
        communication::communicationLogsProvider(filter),
        [self](const auto &, const providers::AsyncValue<QList<communication::CommunicationLog>> &next) {
            if (!self) {
                return;
            }
            if (next.isLoading() && !next.hasValue()) {
                self->m_logs->setLoading();
                return;
            }
            // A finished failure replaces the table with the error text, even when older rows
            // exist. The dashboard's figures differ here: hubUnreadable() lets them go on counting
            // an older list.
            if (next.hasError() && !next.isLoading()) {
                self->m_logs->setError(QStringLiteral("Error: ") + hubErrorText(next.error()));
                return;
            }
            QList<QVariantList> rows;
            QList<presentation::IconGlyph> glyphs;
            for (const auto &log : next.valueOr({})) {
                glyphs << communicationChannelIcon(log.channel);
                // The values follow the column order set in the constructor. The status label has
                // to stay last, in column 4, where the badge delegate reads it; an entry without a
                // recipient shows a dash before its time.
                rows << QVariantList {communicationChannelLabel(log.channel), log.title,
                                      communication::CommunicationCategoryX::displayLabel(log.category),
                                      log.recipientAddress.value_or(kDash) + QStringLiteral(" \u00b7 ")
                                          + communicationLogTime(log.createdAt.toDateTime()),
                                      deliveryStatusLabel(log.status)};
            }
            self->m_logModel->setRows(rows, glyphs);
            self->m_logs->setReady();
        },
        providers::ListenOptions {true});
}

presentation::KitTableModel *CommunicationLogsScreen::logModel() const
{
    return m_logModel;
}

void CommunicationLogsScreen::retry(const QString &queueId)
{
    const auto queue = m_container.read(communication::communicationQueueServiceProvider);
    // The retry's outcome: the item's new status, or why it failed.
    auto run = [](std::shared_ptr<communication::CommunicationQueueService> queue,
                  QString id) -> QCoro::Task<std::pair<bool, QString>> {
        auto retried = co_await queue->retryNow(id);
        if (!retried) {
            co_return std::pair<bool, QString> {false, QStringLiteral("Retry failed: ") + retried.error().message()};
        }
        // A successful retryNow() says that the retry was carried out, not that the message
        // arrived. The item is read again because its status and last error hold the actual
        // result.
        auto stored = co_await queue->item(id);
        if (!stored) {
            co_return std::pair<bool, QString> {false, QStringLiteral("Retry failed: ") + stored.error().message()};
        }
        const bool delivered = stored->status == DeliveryStatus::sent || stored->status == DeliveryStatus::delivered;
        if (!delivered && stored->lastError && !stored->lastError->isEmpty()) {
            co_return std::pair<bool, QString> {false, QStringLiteral("Retry: ") + deliveryStatusLabel(stored->status)
                                                           + QStringLiteral(" \u2014 ") + *stored->lastError};
        }
        co_return std::pair<bool, QString> {delivered, QStringLiteral("Retry: ") + deliveryStatusLabel(stored->status)};
    };
    // The coroutine holds the queue service by shared pointer and a copy of the id, so it can
    // finish without the screen. The table rows are not touched here; the toast is the callback's
    // only effect.
    QPointer<CommunicationLogsScreen> self(this);
    fireAndForget(run(queue, queueId), QStringLiteral("QueueRetry"), this, [self](std::pair<bool, QString> outcome) {
        if (self) {
            Toast::show(self, outcome.second, outcome.first ? ToastKind::success : ToastKind::error, kToastMs);
        }
    });
}

} // namespace veltra::communications
