#pragma once

#include "core/providers/stream.h"
#include "features/ai/presentation/ai_screens_fwd.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace veltra::ai {

struct CampusSageConversation;

// The assistant's chat: the user's conversations (searchable) beside the chat pane; from 700 pixels side by
// side, below that one of them. An answer streams into a temporary bubble that the stored message replaces.
class CampusSageScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTwoPaneWidth = 700;

    explicit CampusSageScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~CampusSageScreen() override;

    void send();
    void setSearchText(const QString &text);
    void selectConversation(const QString &id);
    QString selectedId() const { return m_selected; }
    bool isSending() const { return m_sending; }
    // The conversation ids in list order.
    QStringList conversationIds() const;
    // Texts of the bubbles shown, in order ("stream" bubbles included).
    QStringList bubbleTexts() const;
    QString errorText() const;
    bool listPaneVisible() const;
    bool chatPaneVisible() const;

    void pinConversation(const QString &id);
    void exportConversation(const QString &id);
    void deleteConversation(const QString &id);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void subscribe();
    void applyConversations(const std::vector<CampusSageConversation> &list);
    void showListError(const QString &error);
    void renderChat();
    void updateStreamBubble();
    void applyLayout();
    void showMenu(const QPoint &pos);
    void finishSend(const std::optional<QString> &error);
    void startTurn(const QString &conversationId, const QString &text);

    providers::ProviderContainer &m_container;
    std::unique_ptr<providers::ProviderSubscription> m_listSubscription;
    providers::StreamSubscription m_turn;
    std::shared_ptr<std::vector<CampusSageConversation>> m_conversations;
    QString m_search;
    QString m_selected;
    bool m_sending = false;
    bool m_creating = false;
    QString m_streamed;
    QString m_error;

    QWidget *m_listPane = nullptr;
    QWidget *m_divider = nullptr;
    QWidget *m_chatPane = nullptr;
    QWidget *m_narrowHeader = nullptr;
    QLineEdit *m_searchField = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_messages = nullptr;
    QVBoxLayout *m_messagesLayout = nullptr;
    QLabel *m_placeholder = nullptr;
    QLabel *m_streamBubble = nullptr;
    // Pieces arriving close together are drawn together, so a long answer never floods the event loop.
    QTimer *m_streamRefresh = nullptr;
    QList<QLabel *> m_bubbles;
    QLabel *m_errorLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QLineEdit *m_input = nullptr;
    QPushButton *m_sendButton = nullptr;
};

} // namespace veltra::ai
