/*
 * Builds three screens: a board of notices, a form and list for circulars, and an inbox with
 * filter chips. The board listens to a provider and redraws on each value it delivers, while the
 * other two fetch through services when built, on refresh and, for circulars, after a change. Each
 * screen keeps its data in a list in the same order as the rows shown, so a row number leads back
 * to its item. Asynchronous callbacks hold a QPointer to their screen and stop if it is gone.
 */
#include "features/communications/presentation/screens/notice_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/communications/data/communication_platform_service.h"
#include "features/communications/domain/communication_repository.h"
#include "features/communications/presentation/communication_providers.h"
#include "features/communications/presentation/screens/communication_display.h"
#include "features/communications/presentation/screens/communication_row_delegate.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/id_generator.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::communications {

using presentation::KitIcons;

namespace {

// The match is exact, case included: "High" and "Urgent" count the same, and "high" does not
// count. Both the board's order and its pin and warning icon rest on this test.
bool boardIsHigh(const Notice &notice)
{
    return notice.priority == QLatin1String("High") || notice.priority == QLatin1String("Urgent");
}

QString noticeErrorText(const std::optional<providers::AsyncError> &error)
{
    return error ? error->message() : QString();
}

// Reads the theme at each call, so a repaint after a theme change picks up the new colour. The
// dark theme gets the stronger tint, 0.22 against 0.10.
QColor noticeTint()
{
    QColor tint = theme::AppTheme::current().primary;
    tint.setAlphaF(theme::AppTheme::current().isDark() ? 0.22 : 0.10);
    return tint;
}

} // namespace

// The board's rows: an icon, the title (bold when unread), audience and priority, the content and the read mark.
class NoticeBoardModel : public presentation::KitTableModel
{
public:
    // The column order is relied on elsewhere: data() puts the icon in column 0 and the bold font
    // in column 1, and the screen sets its widths by these numbers.
    explicit NoticeBoardModel(QObject *parent)
        : KitTableModel({{QString()},
                         {QStringLiteral("Notice")},
                         {QStringLiteral("Audience \u00b7 Priority")},
                         {QStringLiteral("Content")},
                         {QStringLiteral("Read"), Qt::AlignCenter}},
                        parent)
    {
    }

    // Rebuilds the flags, the icons and the rows in one pass, so entry n of each describes notice
    // n. The flags and icons are complete before setRows hands the rows to the base, because
    // data() reads them as soon as a view asks.
    void setNotices(const QList<Notice> &notices, const QString &uid)
    {
        m_unread.clear();
        m_icons.clear();
        QList<QVariantList> rows;
        for (const Notice &notice : notices) {
            const bool unread = !notice.readReceipts.contains(uid);
            const bool high = boardIsHigh(notice);
            m_unread << unread;
            // Looks for "principal" anywhere in the type or audience, in any case, so an audience
            // of "Principal Office" matches too.
            const bool principal = notice.type.toLower().contains(QLatin1String("principal"))
                || notice.audience.toLower().contains(QLatin1String("principal"));
            // Priority wins over the principal: an urgent notice to the principal gets 0, a normal
            // one 1, and other notices 2.
            m_icons << (high ? 0 : principal ? 1 : 2);
            // Line breaks become spaces so that the content reads as one line in its cell.
            QString content = notice.content;
            content.replace(QLatin1Char('\n'), QLatin1Char(' '));
            // A notice of type "Exam", title "Maths" and priority "High" shows as "📌 [Exam]
            // Maths"; the row delegate then swaps the pin for a glyph.
            rows << QVariantList {QString(),
                                  (high ? QStringLiteral("\U0001F4CC ") : QString()) + QStringLiteral("[") + notice.type
                                      + QStringLiteral("] ") + notice.title,
                                  notice.audience + QStringLiteral(" \u00b7 ") + notice.priority, content,
                                  unread ? QStringLiteral("\u25CF") : QStringLiteral("\u2713")};
        }
        setRows(rows);
    }

    // The range check lets data() ask before it knows whether the index is valid, whose row is -1
    // when it is not.
    bool isUnread(int row) const { return row >= 0 && row < m_unread.size() && m_unread[row]; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const int row = index.row();
        // The tint answers for the whole row, whatever the column. CommunicationRowDelegate reads
        // this role and paints it.
        if (role == Qt::BackgroundRole && isUnread(row)) {
            return noticeTint();
        }
        if (role == Qt::FontRole && index.column() == 1 && isUnread(row)) {
            QFont font;
            font.setBold(true);
            return font;
        }
        if (role == Qt::DecorationRole && index.column() == 0 && row < m_icons.size()) {
            const auto &t = theme::AppTheme::current();
            if (m_icons[row] == 0) {
                return KitIcons::icon(presentation::icons::kWarning, t.error, 20);
            }
            return KitIcons::icon(m_icons[row] == 1 ? presentation::icons::kAccountCircle : presentation::icons::kCampaign,
                                  theme::AppTheme::current().accent(theme::Accent::blue), 20);
        }
        return KitTableModel::data(index, role);
    }

private:
    // One entry per row, true when the user's id is not among the notice's read receipts.
    QList<bool> m_unread;
    // One entry per row: 0 for the warning icon, 1 for the account icon, 2 for the campaign icon.
    QList<int> m_icons;
};

// The inbox rows: kind icon, the title (bold when unread), kind and time, the body and the markers.
class InboxModel : public presentation::KitTableModel
{
public:
    explicit InboxModel(QObject *parent)
        : KitTableModel({{QString()},
                         {QStringLiteral("Title")},
                         {QStringLiteral("Kind \u00b7 Date")},
                         {QStringLiteral("Message")},
                         {QString(), Qt::AlignCenter}},
                        parent)
    {
    }

    // Keeps the items beside the text rows, because the icon, the bold font and the opening of a
    // row need fields that the text does not carry.
    void setItems(const QList<UnifiedInboxItem> &items)
    {
        m_items = items;
        QList<QVariantList> rows;
        for (const UnifiedInboxItem &item : items) {
            // The marks follow a fixed order with a space between them: a pinned item of high
            // priority with two files gives "📌 ❗ 2📎". The count stands before its clip, and an
            // item with none of these leaves the cell empty.
            QStringList marks;
            if (item.pinned) {
                marks << QStringLiteral("\U0001F4CC");
            }
            if (item.priority.toLower() == QLatin1String("high")) {
                marks << QStringLiteral("\u2757");
            }
            if (item.attachmentCount > 0) {
                marks << QString::number(item.attachmentCount) + QStringLiteral("\U0001F4CE");
            }
            // Converted to local time before it is formatted, so the date shown is that of the
            // user's time zone.
            const QDateTime at = item.createdAt.toLocalTime();
            QString body = item.body;
            body.replace(QLatin1Char('\n'), QLatin1Char(' '));
            rows << QVariantList {QString(), item.title,
                                  UnifiedInboxScreen::kindName(item.kind) + QStringLiteral(" \u00b7 ")
                                      + SafeDate::shownDateTime(at),
                                  body, marks.join(QLatin1Char(' '))};
        }
        setRows(rows);
    }

    const QList<UnifiedInboxItem> &items() const { return m_items; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const int row = index.row();
        // Out-of-range rows go to the base before m_items is touched, since the lookup below has
        // no check of its own.
        if (row < 0 || row >= m_items.size()) {
            return KitTableModel::data(index, role);
        }
        const UnifiedInboxItem &item = m_items[row];
        if (role == Qt::FontRole && index.column() == 1 && !item.read) {
            QFont font;
            font.setBold(true);
            return font;
        }
        if (role == Qt::DecorationRole && index.column() == 0) {
            // Notices and announcements keep this default glyph; the three kinds in the switch
            // replace it.
            presentation::IconGlyph glyph = presentation::icons::kCampaign;
            switch (item.kind) {
            case InboxItemKind::circular:
                glyph = presentation::icons::kDescription;
                break;
            case InboxItemKind::notification:
                glyph = presentation::icons::kNotifications;
                break;
            case InboxItemKind::broadcast:
                glyph = presentation::icons::kForum;
                break;
            default:
                break;
            }
            return KitIcons::icon(glyph, theme::AppTheme::current().accent(theme::Accent::blue), 20);
        }
        return KitTableModel::data(index, role);
    }

private:
    // The items as filtered, in row order: row n of the table is m_items[n].
    QList<UnifiedInboxItem> m_items;
};

// ---------------------------------------------------------------------------------------------------------

NoticeBoardScreen::NoticeBoardScreen(providers::ProviderContainer &container, std::function<void()> compose,
                                     QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("noticeBoardScreen"));
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Notice Board"));
    const std::optional<auth::AppUser> user = communicationSignedInUser(m_container);
    // The button needs both a compose callback and a signed-in user with the manage permission.
    // This is decided once, while the screen is built, so a later change of user or rights does
    // not add or remove it.
    if (compose && user && user->hasPermission(auth::AppPermission::communicationsManage)) {
        m_frame->addAction(QStringLiteral("Post Notice"), std::move(compose), presentation::ScreenFrame::ActionKind::primary,
                           presentation::icons::kAdd)
            ->setObjectName(QStringLiteral("noticePost"));
    }
    // Refreshing only invalidates the provider; the new notices come back through the listener set
    // up below, not through a return value.
    m_frame->setRefreshAction([this] { m_container.invalidate(visibleNoticeListProvider); });
    m_model = new NoticeBoardModel(this);
    m_list = new presentation::DataList(m_frame);
    m_list->setObjectName(QStringLiteral("noticeBoardList"));
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kCampaign, QStringLiteral("No notices found."), QString());
    m_list->setColumnWidth(0, 44);
    m_list->setColumnWidth(1, 340);
    m_list->setColumnWidth(2, 160);
    m_list->setColumnWidth(3, 380);
    // The rows stay in the order boardOrder gave them. openRow uses the row number as an index
    // into m_notices, so sorting by a header click would open the wrong notice.
    m_list->view()->setSortingEnabled(false);
    // A view does not take ownership of its item delegate, so the list is made its parent and
    // deletes it.
    m_list->view()->setItemDelegate(new CommunicationRowDelegate(m_list));
    m_frame->setBody(m_list);
    connect(m_list, &presentation::DataList::rowActivated, this, [this](int row) { openRow(row); });
    connect(m_list, &presentation::DataList::retryRequested, this,
            [this] { m_container.invalidate(visibleNoticeListProvider); });

    // The guard lets the listener do nothing if it is called once the screen no longer exists.
    QPointer<NoticeBoardScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        visibleNoticeListProvider,
        [self](const auto &, const providers::AsyncValue<QList<Notice>> &next) {
            if (self) {
                self->showNotices(next);
            }
        },
        providers::ListenOptions {true}));
}

NoticeBoardScreen::~NoticeBoardScreen() = default;

// Turning the pointer into its base type needs the full class, which is defined in this source
// file, so the body belongs here.
presentation::KitTableModel *NoticeBoardScreen::model() const
{
    return m_model;
}

// Works on a copy and puts high notices first, then the newest. A normal notice of 10 May, an
// urgent one of 2 May and a high one of 5 May come out as 5 May, 2 May, 10 May. Notices equal in
// both respects keep their incoming order, thanks to the stable sort.
QList<Notice> NoticeBoardScreen::boardOrder(const QList<Notice> &notices)
{
    QList<Notice> sorted = notices;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Notice &a, const Notice &b) {
        const bool highA = boardIsHigh(a);
        const bool highB = boardIsHigh(b);
        if (highA != highB) {
            return highA;
        }
        return a.date > b.date;
    });
    return sorted;
}

// Chooses between loading, error and rows. A reload that still carries the earlier value passes
// both checks below, so the old rows stay on screen until the new ones arrive.
void NoticeBoardScreen::showNotices(const providers::AsyncValue<QList<Notice>> &notices)
{
    if (notices.isLoading() && !notices.hasValue()) {
        m_list->setLoading();
        return;
    }
    // An error shows only once loading has ended, and then it takes the place of the list even if
    // an earlier value exists.
    if (notices.hasError() && !notices.isLoading()) {
        m_list->setError(QStringLiteral("Error: ") + noticeErrorText(notices.error()));
        return;
    }
    // Sorted once and used for both the member and the model, so that the row numbers of the view
    // match m_notices.
    m_notices = boardOrder(notices.valueOr({}));
    const auto user = communicationSignedInUser(m_container);
    m_model->setNotices(m_notices, user ? user->uid : QString());
    m_list->setReady();
    m_frame->setStatus(m_notices.size() == 1 ? QStringLiteral("1 notice")
                                             : QStringLiteral("%1 notices").arg(m_notices.size()));
}

// Opens the notice of a row in a dialog and, if the user has not read it, sends a read receipt on
// the side. The dialog does not wait for the receipt.
void NoticeBoardScreen::openRow(int row)
{
    if (row < 0 || row >= m_notices.size()) {
        return;
    }
    // A copy, so the dialog is built from one state of the notice even if m_notices is replaced in
    // the meantime.
    const Notice notice = m_notices[row];
    const auto user = communicationSignedInUser(m_container);
    const QString uid = user ? user->uid : QString();
    // Marked once: a failure is not shown, and the dialog opens anyway.
    if (!notice.readReceipts.contains(uid) && !m_marked.contains(notice.id)) {
        // Noted before the request starts, so opening the notice again while the receipt is on its
        // way sends no second one. The id is not taken out after a failure, so this screen does
        // not try again.
        m_marked.insert(notice.id);
        const auto repository = m_container.read(communicationRepositoryProvider);
        QPointer<NoticeBoardScreen> self(this);
        fireAndForget(repository->markAsRead(notice.id), QStringLiteral("NoticeRead"), this, [self](Result<Notice>) {
            // The result is not looked at: both notice providers are invalidated either way, and
            // the board then redraws with the receipts as they now stand.
            if (self) {
                self->m_container.invalidate(visibleNoticeListProvider);
                self->m_container.invalidate(noticeListProvider);
            }
        });
    }
    // Closing a dialog only hides it, as it is not set to delete itself. The previous one is
    // therefore removed here, when the next notice opens, or along with the screen that is its
    // parent.
    if (m_dialog) {
        m_dialog->deleteLater();
    }
    m_dialog = new QDialog(this);
    m_dialog->setObjectName(QStringLiteral("noticeDialog"));
    m_dialog->setWindowTitle(notice.title);
    m_dialog->setMinimumWidth(480);
    auto *layout = new QVBoxLayout(m_dialog);
    auto *title = new QLabel(notice.title, m_dialog);
    QFont font = title->font();
    font.setPixelSize(18);
    font.setBold(true);
    title->setFont(font);
    title->setWordWrap(true);
    layout->addWidget(title);
    auto *line = new QLabel(notice.type + QStringLiteral(" \u00b7 ") + notice.priority + QStringLiteral(" \u00b7 ")
                                + notice.audience,
                            m_dialog);
    line->setProperty("kitText", QStringLiteral("muted"));
    layout->addWidget(line);
    auto *content = new QLabel(notice.content, m_dialog);
    content->setWordWrap(true);
    content->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(content);
    if (!notice.attachments.isEmpty()) {
        layout->addWidget(new QLabel(QStringLiteral("Attachments: ") + notice.attachments.join(QStringLiteral(", ")),
                                     m_dialog));
    }
    // Counts the receipts in the copy taken above. With four receipts it says 4, even if this
    // opening is about to add a fifth.
    auto *acknowledgements = new QLabel(
        QStringLiteral("Acknowledgements: %1").arg(notice.readReceipts.size()), m_dialog);
    acknowledgements->setObjectName(QStringLiteral("noticeAcknowledgements"));
    layout->addWidget(acknowledgements);
    auto *buttons = new QDialogButtonBox(m_dialog);
    auto *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("noticeDialogClose"));
    connect(close, &QPushButton::clicked, m_dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // open() returns at once instead of running its own event loop like exec(), so this method
    // ends while the dialog is still showing.
    m_dialog->open();
}

// ---------------------------------------------------------------------------------------------------------

CircularWorkflowScreen::CircularWorkflowScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("circularWorkflowScreen"));
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Circular Management"));
    m_frame->setRefreshAction([this] { reload(); });

    auto *body = new QWidget(m_frame);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(10);

    m_bannerFrame = new QFrame(body);
    m_bannerFrame->setObjectName(QStringLiteral("circularBanner"));
    m_bannerFrame->setFrameShape(QFrame::StyledPanel);
    auto *bannerLayout = new QHBoxLayout(m_bannerFrame);
    m_bannerText = new QLabel(m_bannerFrame);
    m_bannerText->setWordWrap(true);
    auto *ok = new QPushButton(QStringLiteral("OK"), m_bannerFrame);
    ok->setObjectName(QStringLiteral("circularBannerOk"));
    bannerLayout->addWidget(m_bannerText, 1);
    bannerLayout->addWidget(ok);
    // An empty text is how setBanner hides the banner, so the button needs no other call.
    connect(ok, &QPushButton::clicked, this, [this] { setBanner(QString()); });
    m_bannerFrame->hide();
    bodyLayout->addWidget(m_bannerFrame);

    auto *heading = new QLabel(QStringLiteral("New circular"), body);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPixelSize(16);
    heading->setFont(headingFont);
    bodyLayout->addWidget(heading);
    m_title = new presentation::VeltraTextField(QStringLiteral("Title"), body);
    m_title->setObjectName(QStringLiteral("circularTitle"));
    m_title->setRequired(true);
    bodyLayout->addWidget(m_title);
    auto *bodyLabel = new QLabel(QStringLiteral("Body"), body);
    bodyLabel->setProperty("kitText", QStringLiteral("muted"));
    bodyLayout->addWidget(bodyLabel);
    m_body = new QPlainTextEdit(body);
    m_body->setObjectName(QStringLiteral("circularBody"));
    m_body->setMaximumHeight(110);
    bodyLabel->setBuddy(m_body);
    bodyLayout->addWidget(m_body);
    m_audience = new presentation::VeltraTextField(QStringLiteral("Audience (All / Students / Teachers / Parents)"), body);
    m_audience->setObjectName(QStringLiteral("circularAudience"));
    m_audience->setText(QStringLiteral("All"));
    bodyLayout->addWidget(m_audience);
    auto *buttons = new QHBoxLayout;
    m_expiryButton = new QPushButton(QStringLiteral("Set expiry"), body);
    m_expiryButton->setObjectName(QStringLiteral("circularExpiry"));
    m_publishButton = new QPushButton(QStringLiteral("Schedule publish"), body);
    m_publishButton->setObjectName(QStringLiteral("circularSchedule"));
    m_save = new presentation::VeltraPrimaryButton(QStringLiteral("Save draft / schedule"), body);
    m_save->setObjectName(QStringLiteral("circularSave"));
    buttons->addWidget(m_expiryButton);
    buttons->addWidget(m_publishButton);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    bodyLayout->addLayout(buttons);
    connect(m_expiryButton, &QPushButton::clicked, this, [this] { pickDate(true); });
    connect(m_publishButton, &QPushButton::clicked, this, [this] { pickDate(false); });
    connect(m_save, &QPushButton::clicked, this, [this] { createDraft(); });

    auto *listHeading = new QLabel(QStringLiteral("Circulars"), body);
    listHeading->setFont(headingFont);
    bodyLayout->addWidget(listHeading);
    m_list = new presentation::ActionList(
        {{QStringLiteral("Title")}, {QStringLiteral("Content")}, {QStringLiteral("Status")}}, body);
    m_list->setObjectName(QStringLiteral("circularList"));
    m_list->setEmptyState(presentation::icons::kDescription, QStringLiteral("No circulars"),
                          QStringLiteral("Circulars you draft or schedule appear here."));
    // The badge colour is picked from the label text in the cell. These strings must stay equal to
    // what noticeLifecycleStatusLabel returns, or a status falls through to the neutral badge.
    m_list->list()->view()->setItemDelegateForColumn(
        2, new presentation::StatusBadgeDelegate(
               [](const QString &label) {
                   if (label == QLatin1String("Published")) {
                       return presentation::ErpBadgeStatus::success;
                   }
                   if (label == QLatin1String("Pending Approval") || label == QLatin1String("Scheduled")) {
                       return presentation::ErpBadgeStatus::warning;
                   }
                   if (label == QLatin1String("Draft")) {
                       return presentation::ErpBadgeStatus::info;
                   }
                   return presentation::ErpBadgeStatus::neutral;
               },
               m_list));
    m_list->list()->setColumnWidth(0, 260);
    m_list->list()->setColumnWidth(1, 420);
    // Builds one row action per target status. The enabling test looks at the busy flag and the
    // row range, not at the circular's present status; a change the service turns down comes back
    // as an error in the banner. The handler indexes m_circulars without a check of its own and so
    // relies on that test.
    const auto action = [this](const QString &text, const QString &name, NoticeLifecycleStatus to) {
        m_list->addRowAction(
            text, name, [this](int row) { return !m_busy && row >= 0 && row < m_circulars.size(); },
            [this, to](int row) { transition(m_circulars[row].id, to); });
    };
    action(QStringLiteral("Submit for approval"), QStringLiteral("circularSubmit"), NoticeLifecycleStatus::pendingApproval);
    action(QStringLiteral("Publish"), QStringLiteral("circularPublish"), NoticeLifecycleStatus::published);
    action(QStringLiteral("Archive"), QStringLiteral("circularArchive"), NoticeLifecycleStatus::archived);
    connect(m_list, &presentation::ActionList::retryRequested, this, [this] { reload(); });
    bodyLayout->addWidget(m_list, 1);
    m_frame->setBody(body);
    // Comes last because reload() uses the list and its result may write to the banner, both
    // created above.
    reload();
}

CircularWorkflowScreen::~CircularWorkflowScreen() = default;

// isHidden() tells whether the banner itself was hidden. isVisible() would also be false while the
// window has not been shown yet, and the text would then seem to be missing.
QString CircularWorkflowScreen::banner() const
{
    return m_bannerFrame->isHidden() ? QString() : m_bannerText->text();
}

void CircularWorkflowScreen::setBanner(const QString &text)
{
    m_bannerText->setText(text);
    m_bannerFrame->setVisible(!text.isEmpty());
}

// The flag is set first, because the row actions' enabling test reads it when the actions are
// refreshed. createDraft and transition share this flag, so one keeps the other from starting.
void CircularWorkflowScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_save->setLoading(busy);
    m_list->refreshActions();
}

// Keeps the date for createDraft and shows it on the button, which is the only place where the
// user sees the choice.
void CircularWorkflowScreen::setExpiry(const QDate &date)
{
    m_expiry = date;
    m_expiryButton->setText(QStringLiteral("Expires ") + SafeDate::shownDate(date));
}

void CircularWorkflowScreen::setPublishDate(const QDate &date)
{
    m_publishOn = date;
    m_publishButton->setText(QStringLiteral("Scheduled ") + SafeDate::shownDate(date));
}

// One dialog serves both dates, with the flag choosing the title, the starting day and the setter.
// Cancelling leaves the earlier choice as it was.
void CircularWorkflowScreen::pickDate(bool expiry)
{
    const QDate today = Clock::instance().now().date();
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("circularDatePicker"));
    dialog.setWindowTitle(expiry ? QStringLiteral("Set expiry") : QStringLiteral("Schedule publish"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *calendar = new QCalendarWidget(&dialog);
    // Only days from today up to 365 days ahead can be chosen.
    calendar->setMinimumDate(today);
    calendar->setMaximumDate(today.addDays(365));
    // Starts at the date chosen before, if there is one. Otherwise, on 1 March, the expiry starts
    // at 8 March and the publish date at 1 March.
    calendar->setSelectedDate(expiry ? (m_expiry ? *m_expiry : today.addDays(7)) : (m_publishOn ? *m_publishOn : today));
    layout->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Activating a day, by double click or Enter, accepts the dialog without a press of OK.
    connect(calendar, &QCalendarWidget::activated, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    if (dialog.exec() == QDialog::Accepted) {
        expiry ? setExpiry(calendar->selectedDate()) : setPublishDate(calendar->selectedDate());
    }
}

// Fetches the circulars and their lifecycles one after the other in a coroutine, then fills the
// list in a callback. The method itself returns before any of this is finished.
void CircularWorkflowScreen::reload()
{
    const auto service = m_container.read(communicationPlatformServiceProvider);
    const auto repository = m_container.read(communicationRepositoryProvider);
    // Only an empty list shows the loading state; during a refresh the present rows remain.
    if (m_circulars.isEmpty()) {
        m_list->setLoading();
    }
    // Carries the results of the steps to the callback in one value. A text in error means that
    // the notices could not be read and the other two fields are to be ignored.
    struct Loaded
    {
        QList<Notice> circulars;
        std::map<QString, NoticeLifecycle> lifecycles;
        QString error;
    };
    // The lambda captures nothing and takes the services as parameters. Parameters are copied into
    // the coroutine's frame and live until it ends, while captures would belong to the local
    // object run, which is gone once reload() returns.
    auto run = [](std::shared_ptr<CommunicationPlatformService> service,
                  std::shared_ptr<CommunicationRepository> repository) -> QCoro::Task<Loaded> {
        Loaded loaded;
        // Publishes the circulars whose scheduled time has come; the list itself comes from the notices.
        co_await service->listVisibleNotices(QStringLiteral("Circular"));
        CommunicationQueryParams params;
        params.type = QStringLiteral("Circular");
        auto notices = co_await repository->getNotices(params);
        if (!notices) {
            loaded.error = notices.error().message();
            co_return loaded;
        }
        loaded.circulars = *notices;
        // The lifecycles are asked for in one call with the ids of all circulars, not in one call
        // per circular.
        QStringList ids;
        for (const Notice &notice : loaded.circulars) {
            ids << notice.id;
        }
        auto lifecycles = co_await service->lifecycles(ids);
        if (lifecycles) {
            loaded.lifecycles = *lifecycles;
        }
        co_return loaded;
    };
    QPointer<CircularWorkflowScreen> self(this);
    fireAndForget(run(service, repository), QStringLiteral("Circulars"), this, [self](Loaded loaded) {
        if (!self) {
            return;
        }
        if (!loaded.error.isEmpty()) {
            self->setBanner(loaded.error);
            // With nothing loaded before, an empty list ends the loading state; otherwise the
            // earlier rows stay under the error banner.
            if (self->m_circulars.isEmpty()) {
                self->m_list->setRows({}, {});
            }
            return;
        }
        // Replaced before the rows are set, because the row actions look up their circular in
        // m_circulars by row number.
        self->m_circulars = loaded.circulars;
        QList<QVariantList> rows;
        QStringList ids;
        for (const Notice &notice : loaded.circulars) {
            const auto it = loaded.lifecycles.find(notice.id);
            // A circular without a lifecycle is visible as it stands: published.
            const NoticeLifecycleStatus status =
                it == loaded.lifecycles.end() ? NoticeLifecycleStatus::published : it->second.status;
            QString content = notice.content;
            content.replace(QLatin1Char('\n'), QLatin1Char(' '));
            rows << QVariantList {notice.title, content, noticeLifecycleStatusLabel(status)};
            ids << notice.id;
        }
        self->m_list->setRows(rows, ids);
        self->m_list->refreshActions();
    });
}

// Stores a circular with its lifecycle from the form. The title is the only field that must be
// filled in; the audience falls back to "All" and the body may be empty.
void CircularWorkflowScreen::createDraft()
{
    // Ignores a second press while a create or a status change is still running.
    if (m_busy) {
        return;
    }
    const QString title = m_title->text().trimmed();
    if (title.isEmpty()) {
        setBanner(QStringLiteral("Title required"));
        return;
    }
    // Set only after the title check, since the early return there would otherwise leave the
    // screen busy with no callback to release it.
    setBusy(true);
    Notice notice;
    // The id is made here rather than by the store, so that the lifecycle can refer to the notice
    // before either is saved.
    notice.id = IdGenerator::instance().uuidV4();
    notice.title = title;
    notice.content = m_body->toPlainText().trimmed();
    notice.date = Clock::instance().now();
    notice.priority = QStringLiteral("Normal");
    const QString audience = m_audience->text().trimmed();
    notice.audience = audience.isEmpty() ? QStringLiteral("All") : audience;
    notice.type = QStringLiteral("Circular");
    NoticeLifecycle lifecycle;
    lifecycle.noticeId = notice.id;
    lifecycle.schoolId = m_container.read(auth::effectiveSchoolIdProvider).value_or(QString());
    // The publish date alone decides the status: with one the circular is scheduled, without one
    // it is a draft. An expiry date has no influence on it.
    lifecycle.status = m_publishOn ? NoticeLifecycleStatus::scheduled : NoticeLifecycleStatus::draft;
    lifecycle.scope = QStringLiteral("school");
    if (m_expiry) {
        lifecycle.expiresAt = localDateTime(*m_expiry, 0);
    }
    if (m_publishOn) {
        lifecycle.scheduledAt = localDateTime(*m_publishOn, 0);
    }
    lifecycle.priority = QStringLiteral("Normal");
    const auto service = m_container.read(communicationPlatformServiceProvider);
    QPointer<CircularWorkflowScreen> self(this);
    fireAndForget(service->createWithLifecycle(notice, lifecycle), QStringLiteral("CircularCreate"), this,
                  [self](Result<Notice> created) {
                      if (!self) {
                          return;
                      }
                      // Released before the result is examined, so success and failure both give
                      // the form back.
                      self->setBusy(false);
                      // On failure the title and body stay in the form, and the user can press
                      // save again without retyping them.
                      if (!created) {
                          self->setBanner(created.error().message());
                          return;
                      }
                      self->m_title->setText(QString());
                      self->m_body->setPlainText(QString());
                      self->setBanner(QStringLiteral("Circular draft created"));
                      self->reload();
                  });
}

// Asks the service to move a circular to another status. The rows are not changed here; after a
// success reload() fetches them again, and after a failure they stay as they are under the error.
void CircularWorkflowScreen::transition(const QString &noticeId, NoticeLifecycleStatus to)
{
    if (m_busy) {
        return;
    }
    setBusy(true);
    const auto service = m_container.read(communicationPlatformServiceProvider);
    QPointer<CircularWorkflowScreen> self(this);
    fireAndForget(service->transition(noticeId, to), QStringLiteral("CircularTransition"), this,
                  [self, to](Result<NoticeLifecycle> moved) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      if (!moved) {
                          self->setBanner(moved.error().message());
                          return;
                      }
                      // Names the status that was asked for, not the one in the returned
                      // lifecycle.
                      self->setBanner(QStringLiteral("Status \u2192 ") + noticeLifecycleStatusLabel(to));
                      self->reload();
                  });
}

// ---------------------------------------------------------------------------------------------------------

UnifiedInboxScreen::UnifiedInboxScreen(providers::ProviderContainer &container, CommunicationNavigation navigation,
                                       QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("unifiedInboxScreen"));
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Communication Inbox"));
    m_frame->setRefreshAction([this] { reload(); });
    // Each key serves as the chip's label, as the end of its object name and as the value that
    // setFilter compares, so changing a key changes all three.
    for (const QString &key : filterKeys()) {
        auto *chip = new QPushButton(key, m_frame);
        chip->setObjectName(QStringLiteral("inboxChip") + key);
        chip->setCheckable(true);
        chip->setProperty("variant", QStringLiteral("chip"));
        connect(chip, &QPushButton::clicked, this, [this, key] { setFilter(key); });
        m_frame->addFilter(chip);
        m_chips.emplace_back(key, chip);
    }
    auto *body = new QWidget(m_frame);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_progress = new QProgressBar(body);
    m_progress->setObjectName(QStringLiteral("inboxProgress"));
    // A range from 0 to 0 makes the bar show continuous movement instead of a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(3);
    bodyLayout->addWidget(m_progress);
    m_error = new QLabel(body);
    m_error->setObjectName(QStringLiteral("inboxError"));
    m_error->setProperty("kitText", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->hide();
    bodyLayout->addWidget(m_error);
    m_model = new InboxModel(this);
    m_list = new presentation::DataList(body);
    m_list->setObjectName(QStringLiteral("inboxList"));
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kInbox, QStringLiteral("Inbox is empty"), QString());
    m_list->setColumnWidth(0, 44);
    m_list->setColumnWidth(1, 280);
    m_list->setColumnWidth(2, 300);
    m_list->setColumnWidth(3, 420);
    // Sorting stays off because openRow takes the row number as an index into the model's items.
    m_list->view()->setSortingEnabled(false);
    m_list->view()->setItemDelegate(new CommunicationRowDelegate(m_list));
    connect(m_list, &presentation::DataList::rowActivated, this, [this](int row) { openRow(row); });
    connect(m_list, &presentation::DataList::retryRequested, this, [this] { reload(); });
    bodyLayout->addWidget(m_list, 1);
    m_frame->setBody(body);
    // Needs the chips, the progress bar, the model and the list, hence its place after them. It
    // checks the chip of the starting filter before the first fetch begins.
    setFilter(m_filter);
    reload();
}

UnifiedInboxScreen::~UnifiedInboxScreen() = default;

presentation::KitTableModel *UnifiedInboxScreen::model() const
{
    return m_model;
}

// "all" and "unread" are handled specially in filtered(); the others must equal a name from
// kindName. Announcements have no key here, so they appear under "all" and, until read, under
// "unread".
QStringList UnifiedInboxScreen::filterKeys()
{
    return {QStringLiteral("all"),          QStringLiteral("unread"),       QStringLiteral("notice"),
            QStringLiteral("circular"),     QStringLiteral("notification"), QStringLiteral("broadcast")};
}

// These names are shown in the inbox's kind column and also compared with the filter keys, so a
// change of wording here must be made in filterKeys as well.
QString UnifiedInboxScreen::kindName(InboxItemKind kind)
{
    switch (kind) {
    case InboxItemKind::notice:
        return QStringLiteral("notice");
    case InboxItemKind::circular:
        return QStringLiteral("circular");
    case InboxItemKind::announcement:
        return QStringLiteral("announcement");
    case InboxItemKind::notification:
        return QStringLiteral("notification");
    case InboxItemKind::broadcast:
        return QStringLiteral("broadcast");
    }
    // Reached only by a value outside the kinds above, which then gets an empty name.
    return {};
}

// Keeps the items that fit the key, in their incoming order. An unread circular is kept for "all",
// "unread" and "circular"; once read, it drops out of "unread". A key that is neither special nor
// a kind name keeps nothing.
QList<UnifiedInboxItem> UnifiedInboxScreen::filtered(const QList<UnifiedInboxItem> &items, const QString &key)
{
    QList<UnifiedInboxItem> kept;
    for (const UnifiedInboxItem &item : items) {
        if (key == QLatin1String("all") || (key == QLatin1String("unread") && !item.read) || kindName(item.kind) == key) {
            kept.append(item);
        }
    }
    return kept;
}

QPushButton *UnifiedInboxScreen::chip(const QString &key) const
{
    for (const auto &[name, chip] : m_chips) {
        if (name == key) {
            return chip;
        }
    }
    return nullptr;
}

QString UnifiedInboxScreen::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

// What the table holds after filtering, in row order, as opposed to m_items, which holds what was
// fetched.
QList<UnifiedInboxItem> UnifiedInboxScreen::shownItems() const
{
    return m_model->items();
}

// Filters the items already fetched, without a new request.
void UnifiedInboxScreen::setFilter(const QString &key)
{
    m_filter = key;
    for (const auto &[name, chip] : m_chips) {
        // A click toggles a checkable button by itself, so a second click on the active chip would
        // uncheck it; this sets it back. setChecked does not emit clicked, so the call does not
        // come round again.
        chip->setChecked(name == key);
    }
    refresh();
}

// Brings the progress bar, the rows and the list's state in line with m_loading, m_items and
// m_filter. Callers change those members first and then call this.
void UnifiedInboxScreen::refresh()
{
    m_progress->setVisible(m_loading);
    m_model->setItems(filtered(m_items, m_filter));
    // The test uses the unfiltered items: during a reload, a filter that matches none of the items
    // already present shows the empty state and not the loading one.
    if (m_loading && m_items.isEmpty()) {
        m_list->setLoading();
    } else {
        m_list->setReady();
    }
}

void UnifiedInboxScreen::reload()
{
    // Set before refresh(), which reads it to show the progress bar. An error from the last
    // attempt is cleared at the same time.
    m_loading = true;
    m_error->hide();
    refresh();
    const auto service = m_container.read(communicationPlatformServiceProvider);
    QPointer<UnifiedInboxScreen> self(this);
    fireAndForget(service->unifiedInbox(), QStringLiteral("Inbox"), this, [self](Result<QList<UnifiedInboxItem>> items) {
        if (!self) {
            return;
        }
        if (items) {
            self->m_items = *items;
        } else {
            // The previous items stay, with the error above them.
            self->m_error->setText(items.error().message());
            self->m_error->show();
        }
        // Cleared on success and failure alike, and before refresh(), or the progress bar would go
        // on running.
        self->m_loading = false;
        self->refresh();
    });
}

void UnifiedInboxScreen::openRow(int row)
{
    // Taken from the model and not from m_items, because the row counts only the items that pass
    // the filter.
    const QList<UnifiedInboxItem> &items = m_model->items();
    if (row < 0 || row >= items.size()) {
        return;
    }
    // Copied out of the list, so the text does not depend on the model's items while the
    // navigation runs.
    const QString route = items[row].route;
    // An item without a route, or a screen given no go callback, makes the click do nothing;
    // calling an empty std::function would throw.
    if (!route.isEmpty() && m_navigation.go) {
        m_navigation.go(route);
    }
}

} // namespace veltra::communications
