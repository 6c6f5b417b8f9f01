#include "features/ai/presentation/ai_chat_screen.h"

#include "core/presentation/screen_frame.h"
#include "core/providers/providers.h"
#include "features/ai/services/campus_sage.h"
#include "features/ai/data/ai_assistant_repository.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

namespace veltra::ai {

namespace {

// One Campus Sage turn of the user in a new conversation of theirs: the whole answer, or the turn's error.
QCoro::Task<Result<QString>> askCampusSage(std::shared_ptr<CampusSageService> service, auth::AppUser user, QString text)
{
    const auto created = co_await service->createConversation(user);
    if (!created) {
        co_return std::unexpected(created.error());
    }
    auto promise = std::make_shared<QPromise<Result<QString>>>();
    promise->start();
    QFuture<Result<QString>> future = promise->future();
    auto answer = std::make_shared<QString>();
    auto subscription = std::make_shared<providers::StreamSubscription>();
    *subscription = service->sendMessageStreaming(*created, user, text).listen([promise, answer](const CampusSageTurnEvent &e) {
        if (!e.done) {
            *answer += e.delta;
            return;
        }
        if (promise->future().isFinished()) {
            return;
        }
        if (e.error) {
            promise->addResult(Result<QString>(std::unexpected(GenericFailure(*e.error))));
        } else {
            promise->addResult(Result<QString>(*answer));
        }
        promise->finish();
    });
    co_await qCoro(future).waitForFinished();
    subscription->cancel();
    Result<QString> result = future.result();
    co_return result;
}

// The repository stays alive until its work ends, even when the screen closes first.
QCoro::Task<Result<std::vector<AiConversation>>> loadConversations(std::shared_ptr<AiAssistantRepositoryImpl> repository)
{
    auto result = co_await repository->getConversations();
    co_return result;
}

QCoro::Task<Result<AiMessage>> sendTo(std::shared_ptr<AiAssistantRepositoryImpl> repository, QString text)
{
    auto result = co_await repository->sendMessage(QString::fromLatin1(AiAssistantRepositoryImpl::kConversationId), text);
    co_return result;
}

} // namespace

std::shared_ptr<AiAssistantRepositoryImpl> aiAssistantRepositoryFor(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return nullptr;
    }
    auto service = container.read(campusSageServiceProvider);
    return std::make_shared<AiAssistantRepositoryImpl>(
        container.read(saas::firebaseFirestoreInstanceProvider), user->schoolId.value_or(QString()), user->uid,
        [service, who = *user](QString text) { return askCampusSage(service, who, std::move(text)); });
}

AiChatScreen::AiChatScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_repository(aiAssistantRepositoryFor(container))
{
    setObjectName(QStringLiteral("aiChatScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new presentation::ScreenFrame(QStringLiteral("AI Chat"), this);
    frame->setRefreshAction([this] { reload(); });
    layout->addWidget(frame);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    m_state = new QLabel(body);
    m_state->setObjectName(QStringLiteral("aiChatState"));
    m_state->setAlignment(Qt::AlignCenter);
    m_state->setTextFormat(Qt::PlainText);
    column->addWidget(m_state);
    auto *scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_messages = new QWidget;
    m_messagesLayout = new QVBoxLayout(m_messages);
    m_messagesLayout->setContentsMargins(16, 16, 16, 16);
    m_messagesLayout->addStretch(1);
    scroll->setWidget(m_messages);
    column->addWidget(scroll, 1);
    m_error = new QLabel(body);
    m_error->setObjectName(QStringLiteral("aiChatError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setProperty("kitText", QStringLiteral("error"));
    m_error->hide();
    column->addWidget(m_error);
    m_progress = new QProgressBar(body);
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(3);
    m_progress->setTextVisible(false);
    m_progress->hide();
    column->addWidget(m_progress);
    auto *row = new QHBoxLayout;
    m_input = new QLineEdit(body);
    m_input->setObjectName(QStringLiteral("aiChatInput"));
    m_input->setPlaceholderText(QStringLiteral("Type a message..."));
    connect(m_input, &QLineEdit::returnPressed, this, &AiChatScreen::send);
    m_send = new QPushButton(QStringLiteral("Send"), body);
    m_send->setObjectName(QStringLiteral("aiChatSend"));
    m_send->setProperty("primary", true);
    connect(m_send, &QPushButton::clicked, this, &AiChatScreen::send);
    row->addWidget(m_input, 1);
    row->addWidget(m_send);
    column->addLayout(row);
    frame->setBody(body);
    reload();
}

AiChatScreen::~AiChatScreen() = default;

void AiChatScreen::reload()
{
    if (!m_repository) {
        m_state->setText(QStringLiteral("Not signed in"));
        m_state->show();
        m_input->setEnabled(false);
        return;
    }
    m_loading = true;
    m_state->setText(QStringLiteral("Loading…"));
    m_state->show();
    fireAndForget(loadConversations(m_repository), QStringLiteral("ai-chat"), this,
                  [this](const Result<std::vector<AiConversation>> &r) {
                      m_loading = false;
                      if (!r) {
                          m_state->setText(QStringLiteral("Error: ") + r.error().message());
                          m_state->show();
                          show({});
                          return;
                      }
                      show(*r);
                  });
}

void AiChatScreen::show(const std::vector<AiConversation> &list)
{
    while (m_messagesLayout->count() > 1) {
        QLayoutItem *item = m_messagesLayout->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const AiConversation *current = nullptr;
    for (const AiConversation &c : list) {
        if (c.id == QLatin1String(AiAssistantRepositoryImpl::kConversationId)) {
            current = &c;
        }
    }
    if (!current) {
        if (!m_state->text().startsWith(QLatin1String("Error: ")) || list.empty()) {
            if (!m_state->text().startsWith(QLatin1String("Error: "))) {
                m_state->setText(QStringLiteral("No AI conversations found."));
            }
        }
        m_state->show();
        return;
    }
    m_state->hide();
    m_state->clear();
    for (const AiMessage &m : current->messages) {
        auto *bubble = new QLabel(m.content, m_messages);
        bubble->setObjectName(QStringLiteral("aiChatMessage"));
        bubble->setTextFormat(Qt::PlainText);
        bubble->setWordWrap(true);
        bubble->setMargin(12);
        bubble->setMaximumWidth(560);
        const bool user = m.role == QLatin1String("user");
        bubble->setStyleSheet(user ? QStringLiteral("QLabel{background:palette(highlight);color:palette(highlighted-text);"
                                                    "border-radius:12px;}")
                                   : QStringLiteral("QLabel{background:palette(base);border:1px solid palette(mid);"
                                                    "border-radius:12px;}"));
        auto *line = new QWidget(m_messages);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 8);
        if (user) {
            row->addStretch(1);
        }
        row->addWidget(bubble);
        if (!user) {
            row->addStretch(1);
        }
        m_messagesLayout->insertWidget(m_messagesLayout->count() - 1, line);
    }
}

void AiChatScreen::send()
{
    const QString text = m_input->text();
    if (text.isEmpty() || m_sending || !m_repository) {
        return;
    }
    m_input->clear();
    m_sending = true;
    m_send->setEnabled(false);
    m_progress->show();
    m_error->hide();
    fireAndForget(sendTo(m_repository, text),
                  QStringLiteral("ai-chat"), this, [this](const Result<AiMessage> &r) {
                      m_sending = false;
                      m_send->setEnabled(true);
                      m_progress->hide();
                      if (!r) {
                          m_error->setText(r.error().message());
                          m_error->show();
                      }
                      reload();
                  });
}

QString AiChatScreen::stateText() const
{
    return m_state->isHidden() ? QString() : m_state->text();
}

QString AiChatScreen::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

QStringList AiChatScreen::messageTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_messagesLayout->count(); ++i) {
        if (QWidget *line = m_messagesLayout->itemAt(i)->widget()) {
            if (auto *label = line->findChild<QLabel *>(QStringLiteral("aiChatMessage"))) {
                texts << label->text();
            }
        }
    }
    return texts;
}

} // namespace veltra::ai
