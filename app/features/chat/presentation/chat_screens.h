#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/chat/domain/chat_models.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;
class QStackedWidget;
class QLabel;

namespace veltra::presentation {
class ActionList;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::chat {

// The signed-in user's rooms ("/dashboard/chat"): one row per room (avatar letter, title, last message);
// opening a row opens the room; "New Chat" starts or opens a direct room with another user.
class ChatListScreen : public QWidget
{
    Q_OBJECT
public:
    ChatListScreen(providers::ProviderContainer &container, std::function<void(const QString &)> push,
                   QWidget *parent = nullptr);
    ~ChatListScreen() override;

    presentation::ActionList *list() const { return m_list; }
    // Opens the "New Chat" dialog (modal); the test hook `onDialog` sees it before it runs.
    void openNewChat();
    void setDialogHook(std::function<void(QWidget *dialog)> hook) { m_dialogHook = std::move(hook); }
    // Starts the chat with the user of that id (trimmed; empty does nothing).
    void startChat(const QString &otherUserId);

private:
    void showRooms(const providers::AsyncValue<QList<ChatRoom>> &rooms);

    providers::ProviderContainer &m_container;
    std::function<void(const QString &)> m_push;
    std::function<void(QWidget *)> m_dialogHook;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::ActionList *m_list = nullptr;
    QList<ChatRoom> m_rooms;
};

// The messages of a room in display order: the list's first element at the bottom.
class ChatMessageModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { MineRole = Qt::UserRole + 1 };

    explicit ChatMessageModel(QObject *parent = nullptr);
    void setMessages(const QList<ChatMessage> &messages, const QString &currentUserId);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const ChatMessage &messageAt(int row) const;

private:
    QList<ChatMessage> m_messages;
    QString m_me;
};

// Draws a message as a rounded bubble: right in the primary colour for the user's own, left on a neutral
// surface for the others'.
class ChatBubbleDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The bubble's rectangle within the row.
    static QRect bubbleRect(const QRect &row, const QString &text, const QFont &font, bool mine);
};

// The list of bubbles: when they do not fill it, they sit at its bottom, above the field to type in.
class ChatBubbleView : public QListView
{
    Q_OBJECT
public:
    using QListView::QListView;
    // The empty space above the first bubble.
    int topGap() const { return m_topGap; }

protected:
    void updateGeometries() override;

private:
    int m_topGap = 0;
};

// One room ("/dashboard/chat/:roomId"): the messages, drawn from the bottom up, and the field to send.
class ChatRoomScreen : public QWidget
{
    Q_OBJECT
public:
    ChatRoomScreen(providers::ProviderContainer &container, QString roomId, QWidget *parent = nullptr);
    ~ChatRoomScreen() override;

    ChatBubbleView *view() const { return m_view; }
    ChatMessageModel *model() const { return m_model; }
    QLineEdit *input() const { return m_input; }
    // What the body shows: "loading", "error", "empty" or "messages".
    QString visiblePanel() const;
    void send();

private:
    void showMessages(const providers::AsyncValue<QList<ChatMessage>> &messages);
    QString currentUserId() const;

    providers::ProviderContainer &m_container;
    QString m_roomId;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_status = nullptr;
    ChatBubbleView *m_view = nullptr;
    ChatMessageModel *m_model = nullptr;
    QLineEdit *m_input = nullptr;
    QPushButton *m_sendButton = nullptr;
};

} // namespace veltra::chat
