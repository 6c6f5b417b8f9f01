#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace veltra::providers {
class ProviderContainer;
}

namespace veltra::ai {

class AiAssistantRepositoryImpl;
struct AiConversation;

// The school's repository of the first chat, answering through Campus Sage for the signed-in user; none
// while nobody is signed in.
std::shared_ptr<AiAssistantRepositoryImpl> aiAssistantRepositoryFor(providers::ProviderContainer &container);

// The first assistant chat: the school's conversation "conv_1" and a message field.
class AiChatScreen : public QWidget
{
    Q_OBJECT
public:
    AiChatScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~AiChatScreen() override;

    void reload();
    void send();
    bool isLoading() const { return m_loading; }
    bool isSending() const { return m_sending; }
    QString stateText() const;
    QString errorText() const;
    QStringList messageTexts() const;

private:
    void show(const std::vector<AiConversation> &list);

    providers::ProviderContainer &m_container;
    std::shared_ptr<AiAssistantRepositoryImpl> m_repository;
    bool m_loading = false;
    bool m_sending = false;
    QLabel *m_state;
    QWidget *m_messages;
    QVBoxLayout *m_messagesLayout;
    QLabel *m_error;
    QProgressBar *m_progress;
    QLineEdit *m_input;
    QPushButton *m_send;
};

} // namespace veltra::ai
