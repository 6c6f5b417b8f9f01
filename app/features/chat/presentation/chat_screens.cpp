/*
 * Shows the room list, the dialog that starts a chat, and the screen of one room. Both screens
 * listen to their provider in the constructor and redraw from each value it delivers; they keep
 * the subscriptions as members, and the callbacks hold guarded pointers because the widget may go
 * first. Opening a room means handing its route to the push callback, whether it was picked in the
 * list or just created. In a room, sending goes to the repository, and the bubbles change when the
 * watched stream delivers a new list. Repository failures in those streams arrive as empty lists,
 * so the error panels are for errors of the providers themselves.
 */
#include "features/chat/presentation/chat_screens.h"

#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/cloud/cloud_instance_providers.h"
#include "core/session/auth_providers.h"
#include "core/session/user_role.h"
#include "features/chat/presentation/chat_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/document_store.h"

#include <QComboBox>
#include <QCompleter>
#include <QSignalBlocker>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace veltra::chat {

using presentation::ActionList;
using presentation::ScreenFrame;

namespace {

constexpr int kBubbleRadius = 16;
// Margins lie outside the bubble, padding inside it. bubbleRect takes the margins off the row and
// sizeHint adds them back; bubbleRect adds the padding and paint takes it off for the text. The
// three have to stay in step or text is cut.
constexpr int kBubbleMarginX = 8;
constexpr int kBubbleMarginY = 4;
constexpr int kBubblePadding = 12;

// Reads the session once without subscribing, so callers ask again whenever they need the uid.
// Empty means no one is signed in.
QString chatSignedInUid(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    return user ? user->uid : QString();
}

QString chatErrorText(const providers::AsyncValue<QList<ChatRoom>> &rooms)
{
    return rooms.error() ? rooms.error()->message() : QString();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

ChatListScreen::ChatListScreen(providers::ProviderContainer &container, std::function<void(const QString &)> push,
                               QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_push(std::move(push))
{
    setObjectName(QStringLiteral("chatListScreen"));
    m_frame = ScreenFrame::fill(this, QStringLiteral("Chat"));
    m_frame->addAction(QStringLiteral("New Chat"), [this] { openNewChat(); }, ScreenFrame::ActionKind::primary,
                       presentation::icons::kChat)
        ->setObjectName(QStringLiteral("chatNewButton"));

    m_list = new ActionList({{QString()}, {QStringLiteral("Chat")}, {QStringLiteral("Last message")}});
    m_list->setObjectName(QStringLiteral("chatRoomList"));
    m_list->setEmptyState(presentation::icons::kForum, QStringLiteral("No messages yet."), QString());
    // The row number is an index into m_rooms, which showRooms fills in the same order as the
    // visible rows. The range check covers a row that no longer exists in the list.
    m_list->addRowAction(
        QStringLiteral("Open"), QStringLiteral("chatOpenRoom"), [this](int row) { return row >= 0 && row < m_rooms.size(); },
        [this](int row) {
            if (m_push) {
                m_push(QStringLiteral("/dashboard/chat/") + m_rooms[row].id);
            }
        });
    m_list->list()->setColumnWidth(0, 56);
    m_frame->setBody(m_list);

    QPointer<ChatListScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        chatRoomsProvider,
        [self](const auto &, const providers::AsyncValue<QList<ChatRoom>> &next) {
            if (self) {
                self->showRooms(next);
            }
        },
        providers::ListenOptions {true}));
}

ChatListScreen::~ChatListScreen() = default;

// Called for each state of the rooms provider. Loading replaces the list only while there is no
// value yet, so a reload keeps the rooms on screen.
void ChatListScreen::showRooms(const providers::AsyncValue<QList<ChatRoom>> &rooms)
{
    if (rooms.isLoading() && !rooms.hasValue()) {
        m_list->setLoading();
        return;
    }
    if (rooms.hasError()) {
        m_list->setError(QStringLiteral("Error: ") + chatErrorText(rooms));
        return;
    }
    // m_rooms has to be replaced together with the rows set below, since the "Open" action looks
    // rooms up by row number.
    m_rooms = rooms.valueOrPrevious().value_or(QList<ChatRoom> {});
    const QString me = chatSignedInUid(m_container);
    QList<QVariantList> rows;
    QStringList ids;
    for (const ChatRoom &room : m_rooms) {
        const ChatRoomTile tile = chatRoomTile(room, me);
        rows << QVariantList {tile.avatarLetter, tile.title, tile.subtitle};
        ids << room.id;
    }
    m_list->setRows(rows, ids);
}

namespace {

// A person a chat may be started with: the account's uid and the name shown ("Kavya Menon · Teacher").
struct ChatPerson
{
    QString uid;
    QString shown;
};

// The parameters are taken by value because the coroutine outlives the call: after the first
// co_await, references to the caller's temporaries would dangle. A missing store, an empty school
// and a failed query all give an empty list, so the caller sees no difference between them.
QCoro::Task<QList<ChatPerson>> chatPeople(std::shared_ptr<platform::DocumentStore> documents, QString schoolId, QString me)
{
    QList<ChatPerson> people;
    if (!documents || schoolId.isEmpty()) {
        co_return people;
    }
    // The school's accounts the signed-in user may read (the rules leave out the others), and of those the ones
    // a room may be opened with: approved, active and not deleted.
    const auto found = co_await documents->runQuery(platform::Query(QStringLiteral("users")).whereEqualTo(
        QStringLiteral("schoolId"), Json(schoolId.toStdString())));
    if (!found) {
        co_return people;
    }
    const auto text = [](const Json &data, const char *key) {
        const auto it = data.find(key);
        return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
    };
    // A missing flag, or one that is not a boolean, takes the given default.
    const auto flag = [](const Json &data, const char *key, bool otherwise) {
        const auto it = data.find(key);
        return it != data.end() && it->is_boolean() ? it->get<bool>() : otherwise;
    };
    for (const platform::DocumentSnapshot &doc : found->docs) {
        const Json &data = doc.data;
        // Old or sparse accounts pass: without "approved" and "isActive" a person counts as
        // approved and active, and without "isDeleted" as not deleted. "approvalStatus" is judged
        // only when present; then anything but the text "approved" leaves the person out, even a
        // null. The user's own account is skipped by document id, which is also the uid handed on.
        if (doc.id == me || !data.is_object() || !flag(data, "approved", true) || !flag(data, "isActive", true)
            || flag(data, "isDeleted", false)
            || (data.contains("approvalStatus") && text(data, "approvalStatus") != QLatin1String("approved"))) {
            continue;
        }
        // The outer trim covers a missing half: no first name and "Menon" give " Menon", then
        // "Menon". With both missing the email stands in, and an account without that either is
        // left out, as it would be a blank entry.
        QString name = (text(data, "firstName") + QLatin1Char(' ') + text(data, "lastName")).trimmed();
        if (name.isEmpty()) {
            name = text(data, "email");
        }
        if (name.isEmpty()) {
            continue;
        }
        // A role that is not recognised is dropped from the label; the person stays in the list.
        const auto role = auth::UserRoleX::tryFromString(text(data, "role"));
        people.push_back({doc.id, role ? name + QStringLiteral(" \u00b7 ") + auth::UserRoleX::label(*role) : name});
    }
    std::sort(people.begin(), people.end(),
              [](const ChatPerson &a, const ChatPerson &b) { return a.shown.localeAwareCompare(b.shown) < 0; });
    co_return people;
}

} // namespace

// Runs the dialog modally on the stack while the people load in the background. The dialog opens
// at once with an empty list, and Start stays disabled until the text matches a loaded person.
void ChatListScreen::openNewChat()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("newChatDialog"));
    dialog.setWindowTitle(QStringLiteral("New Chat"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *caption = new QLabel(QStringLiteral("Person"), &dialog);
    caption->setProperty("kitText", QStringLiteral("muted"));
    layout->addWidget(caption);
    // The person by name, typed to search, from the school's people the signed-in user may reach.
    auto *person = new QComboBox(&dialog);
    person->setObjectName(QStringLiteral("newChatPerson"));
    person->setAccessibleName(QStringLiteral("Person"));
    person->setEditable(true);
    // By default an editable combo box adds typed text as an entry on Enter. Such an entry would
    // have no uid behind it, so inserting is turned off.
    person->setInsertPolicy(QComboBox::NoInsert);
    person->lineEdit()->setPlaceholderText(QStringLiteral("Type a name to search"));
    // Matching anywhere in the text lets "menon" find "Kavya Menon · Teacher"; the default matches
    // from the start of the entry.
    person->completer()->setFilterMode(Qt::MatchContains);
    person->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    person->completer()->setCompletionMode(QCompleter::PopupCompletion);
    caption->setBuddy(person);
    layout->addWidget(person);
    auto *status = new QLabel(QStringLiteral("Loading…"), &dialog);
    status->setObjectName(QStringLiteral("newChatStatus"));
    status->setProperty("kitText", QStringLiteral("muted"));
    layout->addWidget(status);
    auto *buttons = new QDialogButtonBox(&dialog);
    auto *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("newChatCancel"));
    auto *start = buttons->addButton(QStringLiteral("Start"), QDialogButtonBox::AcceptRole);
    start->setObjectName(QStringLiteral("newChatStart"));
    start->setDefault(true);
    layout->addWidget(buttons);
    // The chosen person: an entry of the list whose name the field shows; typed text alone chooses no one.
    const auto chosen = [person]() -> QString {
        // MatchFixedString compares the whole text without regard to case, so "kavya menon ·
        // teacher" picks the entry but "Kavya" alone does not. The uid travels as the item's data.
        const int at = person->findText(person->currentText().trimmed(), Qt::MatchFixedString);
        return at >= 0 ? person->itemData(at).toString() : QString();
    };
    const auto refresh = [start, chosen] { start->setEnabled(!chosen().isEmpty()); };
    connect(person, &QComboBox::currentTextChanged, &dialog, refresh);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(start, &QPushButton::clicked, &dialog, [&dialog, chosen] {
        // Checked again on the click itself, so the dialog cannot be accepted without a person.
        if (!chosen().isEmpty()) {
            dialog.accept();
        }
    });
    QString schoolId;
    if (const auto school = m_container.read(auth::effectiveSchoolIdProvider)) {
        schoolId = *school;
    }
    std::shared_ptr<platform::DocumentStore> documents;
    // If the store cannot be read, documents stays null and chatPeople answers with an empty list,
    // so the dialog still opens and says there is no one to chat with.
    try {
        documents = m_container.read(saas::firebaseFirestoreInstanceProvider);
    } catch (const std::exception &) {
    }
    // The query can finish after the dialog is closed, when its widgets are gone. These guarded
    // pointers turn null then, and the callback returns before it touches anything, including the
    // Start button used by refresh.
    QPointer<QComboBox> list(person);
    QPointer<QLabel> said(status);
    fireAndForget(chatPeople(documents, schoolId, chatSignedInUid(m_container)), QStringLiteral("ChatPeople"), &dialog,
                  [list, said, refresh](const QList<ChatPerson> &people) {
                      if (!list || !said) {
                          return;
                      }
                      // Refilling would otherwise send a text change for each step. With the
                      // signals blocked, refresh has to be called by hand at the end.
                      const QSignalBlocker quiet(list);
                      // The user may have typed while the people were loading, and clear() wipes
                      // the field, so the text is kept aside and put back.
                      const QString typed = list->currentText();
                      list->clear();
                      for (const ChatPerson &p : people) {
                          list->addItem(p.shown, p.uid);
                      }
                      // Adding to an empty combo box can select the first entry by itself.
                      // Clearing the selection makes sure no one is chosen unasked; it also
                      // empties the field, so the typed text must be restored after it.
                      list->setCurrentIndex(-1);
                      list->setEditText(typed);
                      said->setText(people.isEmpty() ? QStringLiteral("No one to chat with yet.") : QString());
                      said->setVisible(people.isEmpty());
                      refresh();
                  });
    refresh();
    // The hook has to come before exec(), which does not return until the dialog is closed.
    if (m_dialogHook) {
        m_dialogHook(&dialog);
    }
    if (dialog.exec() == QDialog::Accepted) {
        // chosen() reads the combo box, so it must be called while the dialog still exists.
        startChat(chosen());
    }
}

// Asks the repository for the direct room with this person and opens it, whether it existed or was
// just made. On failure the repository's own message appears as a toast and the list stays open.
void ChatListScreen::startChat(const QString &otherUserId)
{
    const QString other = otherUserId.trimmed();
    if (other.isEmpty()) {
        return;
    }
    const auto repository = m_container.read(chatRepositoryProvider);
    QPointer<ChatListScreen> self(this);
    fireAndForget(repository->createOrGetDirectChatRoom(chatSignedInUid(m_container), other),
                  QStringLiteral("ChatStart"), this, [self](Result<ChatRoom> room) {
                      if (!self) {
                          return;
                      }
                      if (!room) {
                          presentation::Toast::show(self, room.error().message(), presentation::ToastKind::error, 4000);
                          return;
                      }
                      if (self->m_push) {
                          self->m_push(QStringLiteral("/dashboard/chat/") + room->id);
                      }
                  });
}

// ---------------------------------------------------------------------------------------------------------

ChatMessageModel::ChatMessageModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// The user id is set within the same reset as the messages because MineRole depends on both; a
// view must not paint new messages against the old user.
void ChatMessageModel::setMessages(const QList<ChatMessage> &messages, const QString &currentUserId)
{
    beginResetModel();
    m_messages = messages;
    m_me = currentUserId;
    endResetModel();
}

int ChatMessageModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : int(m_messages.size());
}

// The row is not checked here; data() does that first. With three messages, row 0 is element 2 and
// row 2 is element 0, so a list that comes newest first is shown with the newest at the bottom.
const ChatMessage &ChatMessageModel::messageAt(int row) const
{
    // Row 0 is at the top: the list's last element.
    return m_messages[m_messages.size() - 1 - row];
}

QVariant ChatMessageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ChatMessage &message = messageAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return message.text;
    case MineRole:
        return message.senderId == m_me;
    default:
        return {};
    }
}

// Gives the bubble's place within a row, for both measuring and painting. In a row 600 wide the
// area is 584, 70 percent of it is 408, and less 24 of padding the text may take 384. Just the
// row's left, top and width count, which is why sizeHint can pass a height of 0.
QRect ChatBubbleDelegate::bubbleRect(const QRect &row, const QString &text, const QFont &font, bool mine)
{
    const QRect area = row.adjusted(kBubbleMarginX, kBubbleMarginY, -kBubbleMarginX, -kBubbleMarginY);
    const int maxText = std::max(40, int(area.width() * 0.7) - 2 * kBubblePadding);
    const QFontMetrics metrics(font);
    // Most messages are one short line: measured without the word wrapping, which costs far more.
    const int oneLine = text.contains(QLatin1Char('\n')) ? maxText + 1 : metrics.horizontalAdvance(text);
    const QRect textRect = oneLine <= maxText
        ? QRect(0, 0, oneLine, metrics.height())
        : metrics.boundingRect(QRect(0, 0, maxText, 100000), Qt::TextWordWrap, text);
    // The cap matters in narrow rows: with an area of 50 the text still gets its minimum of 40,
    // which with padding makes 64, and the bubble is held to 50.
    const int width = std::min(area.width(), textRect.width() + 2 * kBubblePadding);
    const int height = textRect.height() + 2 * kBubblePadding;
    // QRect::right() is left + width - 1, so the 1 is added back to put the bubble flush with the
    // right edge.
    const int x = mine ? area.right() - width + 1 : area.left();
    return QRect(x, area.top(), width, height);
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Before the view has been laid out the option may carry no width; 600 then stands in so that
    // wrapping has something to work with.
    const int width = option.rect.width() > 0 ? option.rect.width() : 600;
    const QRect bubble = bubbleRect(QRect(0, 0, width, 0), index.data(Qt::DisplayRole).toString(), option.font,
                                    index.data(ChatMessageModel::MineRole).toBool());
    return QSize(width, bubble.height() + 2 * kBubbleMarginY);
}

// Uses the same bubbleRect as sizeHint, so the painted bubble fits the height the row was given.
// The painter is shared with the other rows, hence save() and restore().
void ChatBubbleDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const theme::ThemeData &colors = theme::AppTheme::current();
    const bool mine = index.data(ChatMessageModel::MineRole).toBool();
    const QString text = index.data(Qt::DisplayRole).toString();
    const QRect bubble = bubbleRect(option.rect, text, option.font, mine);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(bubble, kBubbleRadius, kBubbleRadius);
    painter->fillPath(path, mine ? colors.primary : colors.surfaceContainerHigh);
    painter->setPen(mine ? colors.onPrimary : colors.onSurface);
    painter->setFont(option.font);
    painter->drawText(bubble.adjusted(kBubblePadding, kBubblePadding, -kBubblePadding, -kBubblePadding),
                      Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    painter->restore();
}

// Pushes a short conversation down to the input field by a top margin. The viewport shrinks by
// that margin, so the current gap is added back to get the full height: at 600 with 150 of content
// the gap is 450, and the next pass again finds 150 + 450 = 600.
void ChatBubbleView::updateGeometries()
{
    // Only the rows that fit are measured: once they fill the view there is no gap.
    const int available = viewport()->height() + m_topGap;
    int content = 0;
    const int rows = model() ? model()->rowCount() : 0;
    for (int row = 0; row < rows && content < available; ++row) {
        content += sizeHintForRow(row);
    }
    const int gap = std::max(0, available - content);
    // Changing the margins resizes the viewport, which can bring the view back into this method.
    // Storing the gap first and skipping an equal one ends that loop.
    if (gap != m_topGap) {
        m_topGap = gap;
        setViewportMargins(0, gap, 0, 0);
    }
    // Comes last so that the scroll bars are worked out for the viewport with its new margin.
    QListView::updateGeometries();
}

// ---------------------------------------------------------------------------------------------------------

ChatRoomScreen::ChatRoomScreen(providers::ProviderContainer &container, QString roomId, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_roomId(std::move(roomId))
{
    setObjectName(QStringLiteral("chatRoomScreen"));
    m_frame = ScreenFrame::fill(this, QStringLiteral("Chat"));

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget;
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("chatRoomStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setProperty("kitText", QStringLiteral("muted"));
    m_model = new ChatMessageModel(this);
    m_view = new ChatBubbleView;
    m_view->setObjectName(QStringLiteral("chatMessages"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(new ChatBubbleDelegate(m_view));
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setResizeMode(QListView::Adjust);
    m_view->setFrameShape(QFrame::NoFrame);
    // Bubble heights differ with their text, so each row has to be measured on its own.
    m_view->setUniformItemSizes(false);
    m_stack->addWidget(m_status);
    m_stack->addWidget(m_view);
    bodyLayout->addWidget(m_stack, 1);

    auto *composer = new QWidget;
    auto *row = new QHBoxLayout(composer);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    m_input = new QLineEdit;
    m_input->setObjectName(QStringLiteral("chatMessageInput"));
    m_input->setPlaceholderText(QStringLiteral("Type a message..."));
    m_input->setMinimumHeight(48);
    m_input->setStyleSheet(QStringLiteral("QLineEdit { border-radius: 24px; padding: 12px 16px; }"));
    row->addWidget(m_input, 1);
    m_sendButton = new QPushButton(QStringLiteral("Send"));
    m_sendButton->setObjectName(QStringLiteral("chatSendButton"));
    m_sendButton->setProperty("variant", QStringLiteral("filled"));
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setMinimumHeight(48);
    row->addWidget(m_sendButton);
    bodyLayout->addWidget(composer);
    m_frame->setBody(body);

    connect(m_sendButton, &QPushButton::clicked, this, &ChatRoomScreen::send);
    connect(m_input, &QLineEdit::returnPressed, this, &ChatRoomScreen::send);

    QPointer<ChatRoomScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        chatMessagesProvider(m_roomId),
        [self](const auto &, const providers::AsyncValue<QList<ChatMessage>> &next) {
            if (self) {
                self->showMessages(next);
            }
        },
        providers::ListenOptions {true}));

    // Once shown, the others' messages count as read.
    QTimer::singleShot(0, this, [self] {
        if (!self) {
            return;
        }
        const QString uid = self->currentUserId();
        if (uid.isEmpty()) {
            return;
        }
        fireAndForget(self->m_container.read(chatRepositoryProvider)->markRoomAsRead(self->m_roomId, uid),
                      QStringLiteral("ChatRead"));
    });
}

ChatRoomScreen::~ChatRoomScreen() = default;

QString ChatRoomScreen::currentUserId() const
{
    return chatSignedInUid(m_container);
}

// Names the panel on show. The status label serves three states, so showMessages has to set its
// "panel" property along with each text.
QString ChatRoomScreen::visiblePanel() const
{
    if (m_stack->currentWidget() == m_view) {
        return QStringLiteral("messages");
    }
    return m_status->property("panel").toString();
}

// Loading takes over only when there is no value yet, so a refresh leaves the conversation
// visible.
void ChatRoomScreen::showMessages(const providers::AsyncValue<QList<ChatMessage>> &messages)
{
    if (messages.isLoading() && !messages.hasValue()) {
        m_status->setText(QStringLiteral("Loading..."));
        m_status->setProperty("panel", QStringLiteral("loading"));
        m_stack->setCurrentWidget(m_status);
        return;
    }
    if (messages.hasError()) {
        m_status->setText(QStringLiteral("Error: ") + messages.error()->message());
        m_status->setProperty("panel", QStringLiteral("error"));
        m_stack->setCurrentWidget(m_status);
        return;
    }
    const QList<ChatMessage> list = messages.valueOrPrevious().value_or(QList<ChatMessage> {});
    if (list.isEmpty()) {
        m_status->setText(QStringLiteral("No messages here yet."));
        m_status->setProperty("panel", QStringLiteral("empty"));
        m_stack->setCurrentWidget(m_status);
        // The model is emptied too, so the hidden view does not hold on to messages that are gone.
        m_model->setMessages({}, currentUserId());
        return;
    }
    m_model->setMessages(list, currentUserId());
    m_stack->setCurrentWidget(m_view);
    // Has to follow the model reset, which puts the view back to the top. It runs on each
    // delivered list, so an update also brings a reader who had scrolled up back to the end.
    m_view->scrollToBottom();
}

// Serves both the button and Enter. Text of spaces alone is ignored and stays in the field. The id
// and the time are made here, before the repository sees the message, and isRead keeps its default
// of false.
void ChatRoomScreen::send()
{
    const QString text = m_input->text().trimmed();
    if (text.isEmpty()) {
        return;
    }
    ChatMessage message;
    message.id = IdGenerator::instance().uuidV4();
    message.roomId = m_roomId;
    message.senderId = currentUserId();
    message.text = text;
    message.timestamp = Clock::instance().now();
    fireAndForget(m_container.read(chatRepositoryProvider)->sendMessage(message), QStringLiteral("ChatSend"));
    m_input->clear();
}

} // namespace veltra::chat
