/*
 * Draws a chat with stored conversations in a list beside the open one, and sends messages whose
 * answers arrive in pieces. The list comes from a provider subscription: applyConversations stores
 * the delivered vector, fills the table and redraws the chat from it. Sending runs from send,
 * through a new conversation if needed, to startTurn, which gathers the pieces in m_streamed until
 * finishSend ends the turn. renderChat rebuilds the pane from m_conversations, m_selected,
 * m_sending, m_streamed and m_error, so these are changed first and drawn afterwards. applyLayout
 * picks the visible panes from the width, m_selected and m_sending.
 */
#include "features/ai/presentation/campus_sage_screen.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/toast.h"
#include "core/providers/providers.h"
#include "features/ai/services/campus_sage.h"
#include "features/ai/presentation/markdown_lite.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "veltra/foundation/async_utils.h"
#include "core/presentation/kit_theme_icon.h"
#include "core/theme/app_theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace veltra::ai {

using presentation::DataList;
using presentation::KitColumn;
using presentation::KitTableModel;

namespace {

// The user is copied into the caller's holder because the state read here is a local that ends
// with this function. The result points at holder, so it is valid as long as holder is; with
// nobody signed in it is null and holder stays as it was.
const auth::AppUser *signedInUser(providers::ProviderContainer &container, auth::AppUser &holder)
{
    const auth::AuthState state = container.read(auth::authProvider);
    if (const auth::AppUser *user = state.userOrNull()) {
        holder = *user;
        return &holder;
    }
    return nullptr;
}

// A role other than "user" gets the assistant's look. The label holds converted HTML, so the text
// as written is kept beside it in the plainContent property, which bubbleTexts reads back; whoever
// changes the text later has to change both, as updateStreamBubble does.
QLabel *makeBubble(const QString &role, const QString &content, QWidget *parent)
{
    auto *bubble = new QLabel(parent);
    bubble->setObjectName(role == QLatin1String("user") ? QStringLiteral("sageUserBubble")
                                                         : QStringLiteral("sageAssistantBubble"));
    bubble->setTextFormat(Qt::RichText);
    bubble->setText(MarkdownLite::toHtml(content));
    bubble->setProperty("plainContent", content);
    bubble->setWordWrap(true);
    bubble->setOpenExternalLinks(false);
    // Text can be selected and copied, but the link flags are left out, so a link in a message
    // does not react to a click.
    bubble->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    bubble->setMargin(12);
    bubble->setStyleSheet(role == QLatin1String("user")
                              ? QStringLiteral("QLabel{background:palette(highlight);color:palette(highlighted-text);"
                                               "border-radius:12px;}")
                              : QStringLiteral("QLabel{background:palette(base);border:1px solid palette(mid);"
                                               "border-radius:12px;}"));
    return bubble;
}

} // namespace

// The widgets and the refresh timer are made before subscribe, renderChat and applyLayout run at
// the end, because these use them without null checks. A new widget needed by the list callback or
// by drawing belongs above those three calls.
CampusSageScreen::CampusSageScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_conversations(std::make_shared<std::vector<CampusSageConversation>>())
{
    setObjectName(QStringLiteral("campusSageScreen"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_narrowHeader = new QWidget(this);
    auto *header = new QHBoxLayout(m_narrowHeader);
    auto *back = new QPushButton(presentation::kitThemeIcon(presentation::icons::kArrowBack, &theme::ThemeData::bodyText),
                                 QString(), m_narrowHeader);
    back->setObjectName(QStringLiteral("sageBack"));
    back->setToolTip(QStringLiteral("Back"));
    // Going back is selecting the empty id: in the narrow layout that hides the chat and shows the
    // list again, unless an answer is still being received.
    connect(back, &QPushButton::clicked, this, [this] { selectConversation(QString()); });
    auto *title = new QLabel(QStringLiteral("Campus Sage"), m_narrowHeader);
    title->setStyleSheet(QStringLiteral("font-weight:600;font-size:16px;"));
    header->addWidget(back);
    header->addWidget(title, 1);
    root->addWidget(m_narrowHeader);

    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    root->addLayout(row, 1);

    m_listPane = new QWidget(this);
    m_listPane->setObjectName(QStringLiteral("sageListPane"));
    m_listPane->setMaximumWidth(280);
    auto *listLayout = new QVBoxLayout(m_listPane);
    m_searchField = new QLineEdit(m_listPane);
    m_searchField->setObjectName(QStringLiteral("sageSearch"));
    m_searchField->setPlaceholderText(QStringLiteral("Search chats"));
    m_searchField->addAction(presentation::kitThemeIcon(presentation::icons::kSearch, &theme::ThemeData::inputHint),
                             QLineEdit::LeadingPosition);
    m_searchField->setClearButtonEnabled(true);
    connect(m_searchField, &QLineEdit::textChanged, this, &CampusSageScreen::setSearchText);
    listLayout->addWidget(m_searchField);
    m_model = new KitTableModel({KitColumn {QStringLiteral("Conversation"), Qt::AlignLeft | Qt::AlignVCenter, {}, {}}}, this);
    m_list = new DataList(m_listPane);
    m_list->setObjectName(QStringLiteral("sageConversations"));
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kChatOutline, QStringLiteral("No conversations"), QString());
    m_list->view()->horizontalHeader()->hide();
    m_list->view()->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->view()->setTextElideMode(Qt::ElideRight);
    connect(m_list->view(), &QWidget::customContextMenuRequested, this, &CampusSageScreen::showMenu);
    // The row is a source row, which is also the index into m_conversations, since
    // applyConversations fills both from the same vector in the same order.
    connect(m_list, &DataList::rowActivated, this, [this](int source) {
        if (source >= 0 && source < int(m_conversations->size())) {
            selectConversation((*m_conversations)[size_t(source)].id);
        }
    });
    // Acts on exactly one selected row. An empty selection is ignored, so a highlight that
    // disappears does not close the open chat, and the row that applyConversations selects again
    // is ignored because its id already equals m_selected.
    connect(m_list, &DataList::selectionChanged, this, [this] {
        const QList<int> rows = m_list->selectedSourceRows();
        if (rows.size() == 1 && rows.front() < int(m_conversations->size())
            && (*m_conversations)[size_t(rows.front())].id != m_selected) {
            selectConversation((*m_conversations)[size_t(rows.front())].id);
        }
    });
    connect(m_list, &DataList::retryRequested, this, [this] { subscribe(); });
    m_list->setLoading();
    listLayout->addWidget(m_list, 1);
    row->addWidget(m_listPane);

    m_divider = new QFrame(this);
    static_cast<QFrame *>(m_divider)->setFrameShape(QFrame::VLine);
    row->addWidget(m_divider);

    m_chatPane = new QWidget(this);
    m_chatPane->setObjectName(QStringLiteral("sageChatPane"));
    auto *chat = new QVBoxLayout(m_chatPane);
    m_scroll = new QScrollArea(m_chatPane);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_messages = new QWidget(m_scroll);
    m_messagesLayout = new QVBoxLayout(m_messages);
    m_messagesLayout->setSpacing(10);
    // This stretch stays the last item of the layout for good: renderChat inserts in front of it
    // and clears down to it. It takes the spare height, so a short chat sits at the top.
    m_messagesLayout->addStretch(1);
    m_scroll->setWidget(m_messages);
    chat->addWidget(m_scroll, 1);
    m_placeholder = new QLabel(QStringLiteral("Start a new Campus Sage conversation"), m_chatPane);
    m_placeholder->setObjectName(QStringLiteral("sagePlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    chat->addWidget(m_placeholder, 1);
    m_errorLabel = new QLabel(m_chatPane);
    m_errorLabel->setObjectName(QStringLiteral("sageError"));
    m_errorLabel->setWordWrap(true);
    // Error messages come from the service, so they are shown as they are and not read as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setProperty("kitText", QStringLiteral("error"));
    m_errorLabel->hide();
    chat->addWidget(m_errorLabel);
    m_progress = new QProgressBar(m_chatPane);
    m_progress->setObjectName(QStringLiteral("sageProgress"));
    // An empty range makes the bar a busy indicator, as the length of an answer is not known
    // ahead.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(3);
    m_progress->setTextVisible(false);
    m_progress->hide();
    chat->addWidget(m_progress);
    auto *input = new QHBoxLayout;
    m_input = new QLineEdit(m_chatPane);
    m_input->setObjectName(QStringLiteral("sageInput"));
    m_input->setPlaceholderText(QStringLiteral("Message Campus Sage"));
    connect(m_input, &QLineEdit::returnPressed, this, &CampusSageScreen::send);
    m_sendButton = new QPushButton(QStringLiteral("Send"), m_chatPane);
    m_sendButton->setObjectName(QStringLiteral("sageSend"));
    m_sendButton->setProperty("primary", true);
    connect(m_sendButton, &QPushButton::clicked, this, &CampusSageScreen::send);
    input->addWidget(m_input, 1);
    input->addWidget(m_sendButton);
    chat->addLayout(input);
    row->addWidget(m_chatPane, 1);

    m_streamRefresh = new QTimer(this);
    m_streamRefresh->setSingleShot(true);
    // Limits how often a streaming answer is drawn. With pieces at 0, 10, 30 and 45 ms, the first
    // is drawn at once and starts the timer, the next two are drawn together at 40 ms, and the
    // last finds the timer idle and is drawn at once again.
    m_streamRefresh->setInterval(40);
    connect(m_streamRefresh, &QTimer::timeout, this, &CampusSageScreen::updateStreamBubble);

    subscribe();
    renderChat();
    applyLayout();
}

// Defined here because destroying the unique_ptr members needs the complete ProviderSubscription,
// which the header merely forward declares.
CampusSageScreen::~CampusSageScreen() = default;

// Listens to the conversations matching m_search, and is called again for a changed search and for
// the list's retry. The new subscription is made before the assignment drops the old one. While
// loading, a list that already has a value stays on screen; the loading state is shown when there
// is no value yet. The callback holds a QPointer, so it does nothing once the screen is gone.
void CampusSageScreen::subscribe()
{
    QPointer<CampusSageScreen> self(this);
    m_listSubscription = std::make_unique<providers::ProviderSubscription>(m_container.listen(
        campusSageConversationsProvider(m_search),
        [self](const auto &, const providers::AsyncValue<std::vector<CampusSageConversation>> &state) {
            if (!self) {
                return;
            }
            if (state.hasError() && !state.isLoading()) {
                self->showListError(state.error()->message());
            } else if (state.hasValue() && !state.isLoading()) {
                self->applyConversations(*state.valueOrPrevious());
            } else if (!state.hasValue()) {
                self->m_list->setLoading();
            }
        },
        providers::ListenOptions {true}));
}

// Serves both typing and calls from code. m_search is set before the field, because setText emits
// textChanged and so enters this method again; that inner call finds the text equal to m_search
// and returns, leaving a single subscribe.
void CampusSageScreen::setSearchText(const QString &text)
{
    if (text == m_search) {
        return;
    }
    m_search = text;
    if (m_searchField->text() != text) {
        m_searchField->setText(text);
    }
    subscribe();
}

void CampusSageScreen::showListError(const QString &error)
{
    m_list->setError(error);
}

// Keeps the rule that a table row and its index in m_conversations mean the same conversation. The
// vector is replaced before the model, since selection signals raised by the steps below look
// conversations up in it. The open conversation is found by id, as its position may have changed,
// and the chat is redrawn because its messages may be new.
void CampusSageScreen::applyConversations(const std::vector<CampusSageConversation> &list)
{
    *m_conversations = list;
    QList<QVariantList> rows;
    rows.reserve(qsizetype(list.size()));
    for (const CampusSageConversation &c : list) {
        rows.push_back({(c.pinned ? QStringLiteral("★ ") : QString()) + c.title});
    }
    m_model->setRows(std::move(rows));
    m_list->setReady();
    for (int i = 0; i < int(list.size()); ++i) {
        if (list[size_t(i)].id == m_selected) {
            m_list->view()->selectRow(i);
        }
    }
    renderChat();
}

QStringList CampusSageScreen::conversationIds() const
{
    QStringList ids;
    for (const CampusSageConversation &c : *m_conversations) {
        ids << c.id;
    }
    return ids;
}

// Changes the open conversation and drops the error of the previous one. m_selected is set before
// the highlight is cleared, so handlers running in between see the new state. An empty id means no
// conversation and brings up the placeholder.
void CampusSageScreen::selectConversation(const QString &id)
{
    if (id == m_selected) {
        return;
    }
    m_selected = id;
    m_error.clear();
    if (id.isEmpty()) {
        m_list->view()->clearSelection();
    }
    renderChat();
    applyLayout();
}

// Rebuilds the whole chat pane from the fields. A selected id that is not in the loaded list
// counts as no conversation: the placeholder shows and no bubble is made, not even for a running
// answer. That is the case for a conversation just created, until the list delivers it.
void CampusSageScreen::renderChat()
{
    const CampusSageConversation *current = nullptr;
    for (const CampusSageConversation &c : *m_conversations) {
        if (c.id == m_selected) {
            current = &c;
        }
    }
    // Bubbles sit inside nested row layouts, so the loop below meets layouts and not these labels;
    // they have to be removed through m_bubbles. Deletion is deferred, while hiding and detaching
    // take them off the pane at once.
    for (QLabel *old : std::as_const(m_bubbles)) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    // Stops at one item to spare the stretch. Deleting a row layout does not delete the widgets it
    // arranged.
    while (m_messagesLayout->count() > 1) {
        QLayoutItem *item = m_messagesLayout->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->deleteLater();
            w->hide();
        }
        delete item;
    }
    m_streamBubble = nullptr;
    m_bubbles.clear();
    const bool show = current != nullptr;
    m_scroll->setVisible(show);
    m_placeholder->setVisible(!show);
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_errorLabel->setText(m_error);
    if (!show) {
        return;
    }
    // Bubbles take at most 55 percent of the screen's width but may be at least 200 pixels wide: a
    // width of 1000 gives 550, while 320 would give 176 and is raised to 200.
    const int maxWidth = std::max(200, int(width() * 0.55));
    auto add = [this, maxWidth](QLabel *bubble, bool user) {
        bubble->setMaximumWidth(maxWidth);
        m_bubbles << bubble;
        auto *line = new QHBoxLayout;
        if (user) {
            line->addStretch(1);
        }
        line->addWidget(bubble);
        if (!user) {
            line->addStretch(1);
        }
        // With two rows present the count is 3 and the stretch has index 2, so inserting at 2 puts
        // the new row after the others and before the stretch.
        m_messagesLayout->insertLayout(m_messagesLayout->count() - 1, line);
    };
    for (const CampusSageMessage &m : current->messages) {
        add(makeBubble(m.role, m.content, m_messages), m.role == QLatin1String("user"));
    }
    // The running answer is not among the stored messages, so it is added last from m_streamed.
    // Starting with the text so far keeps it whole when a list update redraws the chat in the
    // middle of an answer.
    if (m_sending) {
        m_streamBubble = makeBubble(QStringLiteral("assistant"), m_streamed, m_messages);
        m_streamBubble->setObjectName(QStringLiteral("sageStreamBubble"));
        add(m_streamBubble, false);
    }
    // The scroll bar's maximum still belongs to the old content here. Waiting for the event loop
    // lets the layout settle first, so the jump reaches the real end.
    QTimer::singleShot(0, m_scroll, [scroll = QPointer<QScrollArea>(m_scroll)] {
        if (scroll) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }
    });
}

// Replaces the text of the existing bubble instead of rebuilding the pane. Without a bubble, as
// when the conversation was not yet in the list, renderChat gets the chance to make one. The full
// text is converted each time, because markup may begin in one piece and end in another.
void CampusSageScreen::updateStreamBubble()
{
    if (!m_streamBubble) {
        renderChat();
        return;
    }
    m_streamBubble->setText(MarkdownLite::toHtml(m_streamed));
    m_streamBubble->setProperty("plainContent", m_streamed);
}

QStringList CampusSageScreen::bubbleTexts() const
{
    QStringList texts;
    for (const QLabel *label : m_bubbles) {
        texts << label->property("plainContent").toString();
    }
    return texts;
}

QString CampusSageScreen::errorText() const
{
    return m_error;
}

void CampusSageScreen::send()
{
    const QString text = m_input->text().trimmed();
    // The flags matter although the button is disabled meanwhile, since Return in the input also
    // leads here. m_creating covers the wait for a new conversation's id, when m_sending is still
    // false; without it a second Return would create a second conversation.
    if (text.isEmpty() || m_sending || m_creating) {
        return;
    }
    auth::AppUser holder;
    const auth::AppUser *user = signedInUser(m_container, holder);
    if (!user) {
        m_error = QStringLiteral("Not signed in");
        renderChat();
        return;
    }
    m_error.clear();
    // An existing conversation is continued if it is selected and in the loaded list; otherwise a
    // new one is created first and the message follows once its id is known.
    bool known = false;
    for (const CampusSageConversation &c : *m_conversations) {
        known = known || c.id == m_selected;
    }
    if (!m_selected.isEmpty() && known) {
        startTurn(m_selected, text);
        return;
    }
    m_creating = true;
    m_sendButton->setEnabled(false);
    auto service = m_container.read(campusSageServiceProvider);
    // The text is captured by value and the input is not cleared until startTurn, so after a
    // failed creation the typed message is still there to send again.
    fireAndForget(service->createConversation(*user), QStringLiteral("campus-sage"), this,
                  [this, text](const Result<QString> &created) {
                      m_creating = false;
                      m_sendButton->setEnabled(true);
                      if (!created) {
                          m_error = created.error().message();
                          renderChat();
                          return;
                      }
                      m_selected = *created;
                      startTurn(*created, text);
                  });
}

// Sets the sending state before drawing, so that renderChat adds an empty bubble for the answer
// and applyLayout shows the chat pane in a narrow window. The subscription is kept in m_turn while
// the pieces arrive.
void CampusSageScreen::startTurn(const QString &conversationId, const QString &text)
{
    auth::AppUser holder;
    const auth::AppUser *user = signedInUser(m_container, holder);
    if (!user) {
        return;
    }
    m_input->clear();
    m_sending = true;
    m_streamed.clear();
    m_sendButton->setEnabled(false);
    m_progress->show();
    renderChat();
    applyLayout();
    QPointer<CampusSageScreen> self(this);
    auto service = m_container.read(campusSageServiceProvider);
    m_turn = service->sendMessageStreaming(conversationId, holder, text).listen([self](const CampusSageTurnEvent &e) {
        if (!self) {
            return;
        }
        // The closing event carries the outcome, an error or none, and its delta is not read.
        if (e.done) {
            self->finishSend(e.error);
            return;
        }
        self->m_streamed += e.delta;
        // The first piece after a pause is drawn at once; the ones close behind it with the next refresh.
        if (!self->m_streamRefresh->isActive()) {
            self->updateStreamBubble();
            self->m_streamRefresh->start();
        }
    });
}

// Ends the turn whether it worked or failed. The timer is stopped first so that no pending refresh
// follows, and clearing m_sending before renderChat makes the temporary bubble disappear. Without
// an error m_error becomes empty, which hides the error line.
void CampusSageScreen::finishSend(const std::optional<QString> &error)
{
    m_streamRefresh->stop();
    m_sending = false;
    m_streamed.clear();
    m_sendButton->setEnabled(true);
    m_progress->hide();
    m_error = error.value_or(QString());
    renderChat();
}

void CampusSageScreen::showMenu(const QPoint &pos)
{
    const QModelIndex index = m_list->view()->indexAt(pos);
    if (!index.isValid()) {
        return;
    }
    const int source = m_list->sourceRowAt(index.row());
    if (source < 0 || source >= int(m_conversations->size())) {
        return;
    }
    // A copy, because exec runs its own event loop, in which a list update may replace the
    // contents of m_conversations while the menu is open.
    const CampusSageConversation c = (*m_conversations)[size_t(source)];
    QMenu menu(this);
    menu.addAction(c.pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin"), this, [this, id = c.id] { pinConversation(id); });
    menu.addAction(QStringLiteral("Export Markdown"), this, [this, id = c.id] { exportConversation(id); });
    menu.addAction(QStringLiteral("Delete"), this, [this, id = c.id] { deleteConversation(id); });
    // A scroll area reports the menu position in viewport coordinates, so it is the viewport that
    // maps it to the screen.
    menu.exec(m_list->view()->viewport()->mapToGlobal(pos));
}

// Turns the pin to the opposite of what the loaded list says; an id not in the list counts as
// unpinned and is therefore pinned. The table is not touched here, so the star changes with the
// next list delivered.
void CampusSageScreen::pinConversation(const QString &id)
{
    auth::AppUser holder;
    if (!signedInUser(m_container, holder)) {
        return;
    }
    bool pinned = false;
    for (const CampusSageConversation &c : *m_conversations) {
        if (c.id == id) {
            pinned = c.pinned;
        }
    }
    fireAndForget(m_container.read(campusSageServiceProvider)->pin(holder.uid, id, !pinned),
                  QStringLiteral("campus-sage"), this, [this](const Result<void> &r) {
                      if (!r) {
                          presentation::Toast::show(this, r.error().message(), presentation::ToastKind::error);
                      }
                  });
}

void CampusSageScreen::exportConversation(const QString &id)
{
    auth::AppUser holder;
    if (!signedInUser(m_container, holder)) {
        return;
    }
    fireAndForget(m_container.read(campusSageServiceProvider)->exportMarkdown(holder.uid, id),
                  QStringLiteral("campus-sage"), this, [this](const Result<QString> &r) {
                      if (!r) {
                          presentation::Toast::show(this, r.error().message(), presentation::ToastKind::error, 4000);
                          return;
                      }
                      QGuiApplication::clipboard()->setText(*r);
                      presentation::Toast::show(this, QStringLiteral("Conversation copied as Markdown"),
                                                presentation::ToastKind::success);
                  });
}

void CampusSageScreen::deleteConversation(const QString &id)
{
    auth::AppUser holder;
    if (!signedInUser(m_container, holder)) {
        return;
    }
    fireAndForget(m_container.read(campusSageServiceProvider)->softDelete(holder.uid, id), QStringLiteral("campus-sage"),
                  this, [this, id](const Result<void> &r) {
                      if (!r) {
                          presentation::Toast::show(this, r.error().message(), presentation::ToastKind::error);
                          return;
                      }
                      // Compared when the answer arrives, not when the deletion was asked for: if
                      // another conversation has been opened meanwhile, it stays open.
                      if (m_selected == id) {
                          selectConversation(QString());
                      }
                  });
}

// Asks for the pane's own hidden flag rather than isVisible, which would be false as long as the
// window itself is not on screen. The same holds for chatPaneVisible.
bool CampusSageScreen::listPaneVisible() const
{
    return !m_listPane->isHidden();
}

bool CampusSageScreen::chatPaneVisible() const
{
    return !m_chatPane->isHidden();
}

// At 700 pixels both panes show and the back header is hidden; at 699 there is one pane, the chat
// if a conversation is selected or an answer is running, else the list. The list shown alone loses
// its width cap to fill the window.
void CampusSageScreen::applyLayout()
{
    const bool wide = width() >= kTwoPaneWidth;
    if (wide) {
        m_narrowHeader->hide();
        m_listPane->show();
        m_divider->show();
        m_chatPane->show();
        return;
    }
    const bool chatShown = !m_selected.isEmpty() || m_sending;
    m_divider->hide();
    m_listPane->setVisible(!chatShown);
    m_narrowHeader->setVisible(chatShown);
    m_chatPane->setVisible(chatShown);
    m_listPane->setMaximumWidth(chatShown ? 280 : QWIDGETSIZE_MAX);
}

void CampusSageScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The wide branch of applyLayout leaves the cap alone, so growing from narrow to wide needs it
    // set back to 280 here.
    m_listPane->setMaximumWidth(width() >= kTwoPaneWidth ? 280 : QWIDGETSIZE_MAX);
    applyLayout();
}

} // namespace veltra::ai
