#include "features/auth/presentation/user_approval_center_screen.h"

#include "core/presentation/kit_icons.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "features/auth/data/user_approval_service.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/signup_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::auth {

using theme::AppTheme;
using theme::TextStyle;

namespace {

QString approvalCardText(const Json &doc, const char *key)
{
    if (!doc.is_object() || !doc.contains(key) || doc[key].is_null()) {
        return {};
    }
    const Json &value = doc[key];
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

QLabel *approvalCardLabel(const QString &text, QWidget *parent, TextStyle style, int weight = -1)
{
    auto *label = new QLabel(text, parent);
    label->setFont(AppTheme::font(style, weight));
    label->setWordWrap(true);
    return label;
}

// A round badge with the first letter of the name (or the photo is not loaded here: the letter stands in).
QLabel *approvalAvatar(const QString &name, QWidget *parent)
{
    auto *avatar = new QLabel(name.trimmed().isEmpty() ? QStringLiteral("?") : name.trimmed().left(1).toUpper(), parent);
    avatar->setObjectName(QStringLiteral("approvalAvatar"));
    avatar->setFixedSize(56, 56);
    avatar->setAlignment(Qt::AlignCenter);
    QFont font = AppTheme::font(TextStyle::titleLarge, QFont::Bold);
    font.setPixelSize(22);
    avatar->setFont(font);
    avatar->setStyleSheet(QStringLiteral("QLabel#approvalAvatar { border-radius: 28px; background: rgba(212,175,55,0.18); }"));
    return avatar;
}

} // namespace

UserApprovalCenterScreen::UserApprovalCenterScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("UserApprovalCenterScreen"));
    setProperty("kitRole", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_schoolId = container.read(effectiveSchoolIdProvider).value_or(QString());
    if (m_schoolId.isEmpty()) {
        auto *none = approvalCardLabel(QStringLiteral("No school selected."), this, TextStyle::bodyLarge);
        none->setObjectName(QStringLiteral("approvalNoSchool"));
        none->setAlignment(Qt::AlignCenter);
        outer->addWidget(none);
        return;
    }

    auto *header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(24, 24, 24, 8);
    headerLayout->setSpacing(8);
    auto *row = new QHBoxLayout;
    auto *title = approvalCardLabel(QStringLiteral("User Approval Center"), header, TextStyle::headlineSmall, 800);
    title->setObjectName(QStringLiteral("approvalCenterTitle"));
    row->addWidget(title, 1);
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    auto *segmentRow = new QHBoxLayout;
    segmentRow->setSpacing(6);
    for (const auto &[label, value] : std::initializer_list<std::pair<const char *, const char *>> {
             {"All", "all"}, {"Students", "student"}, {"Teachers", "teacher"}, {"Staff", "staff"}, {"Parents", "parent"}}) {
        auto *segment = new QPushButton(QString::fromLatin1(label), header);
        segment->setCheckable(true);
        segment->setObjectName(QStringLiteral("approvalFilter_") + QString::fromLatin1(value));
        segment->setProperty("variant", QStringLiteral("chip"));
        segment->setChecked(QLatin1String(value) == m_filter);
        const QString key = QString::fromLatin1(value);
        connect(segment, &QPushButton::clicked, this, [this, key] { setFilter(key); });
        m_segments->addButton(segment);
        segmentRow->addWidget(segment);
    }
    row->addLayout(segmentRow);
    headerLayout->addLayout(row);
    headerLayout->addWidget(approvalCardLabel(QStringLiteral("Pending public registrations. Users stay inactive until approved."),
                                              header, TextStyle::bodyMedium));
    outer->addWidget(header);

    m_state = approvalCardLabel(QString(), this, TextStyle::bodyLarge);
    m_state->setObjectName(QStringLiteral("approvalState"));
    m_state->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_state, 1);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("approvalList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_listHolder = new QWidget(scroll);
    m_list = new QVBoxLayout(m_listHolder);
    m_list->setContentsMargins(24, 24, 24, 24);
    m_list->setSpacing(12);
    scroll->setWidget(m_listHolder);
    outer->addWidget(scroll, 100);

    try {
        m_service = container.read(userApprovalServiceProvider);
    } catch (const std::exception &error) {
        m_latest = fail(ServerFailure(QString::fromUtf8(error.what())));
        m_received = true;
    }
    if (m_service) {
        QPointer<UserApprovalCenterScreen> self(this);
        m_registration = m_service->watchPending(m_schoolId, [self](const Result<std::vector<Json>> &requests) {
            if (!self) {
                return;
            }
            self->m_latest = requests;
            self->m_received = true;
            self->render();
        });
    }
    render();
}

UserApprovalCenterScreen::~UserApprovalCenterScreen() = default;

void UserApprovalCenterScreen::setFilter(const QString &filter)
{
    m_filter = filter;
    if (m_segments) {
        for (QAbstractButton *button : m_segments->buttons()) {
            button->setChecked(button->objectName() == QStringLiteral("approvalFilter_") + filter);
        }
    }
    render();
}

QStringList UserApprovalCenterScreen::shownIds() const
{
    QStringList ids;
    if (!m_listHolder) {
        return ids;
    }
    for (QWidget *child : m_listHolder->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QString id = child->property("requestId").toString();
        if (!id.isEmpty()) {
            ids << id;
        }
    }
    return ids;
}

void UserApprovalCenterScreen::render()
{
    if (!m_list) {
        return;
    }
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->deleteLater();
            widget->setParent(nullptr);
        }
        delete item;
    }
    QString state;
    std::vector<Json> shown;
    if (!m_received) {
        state = QStringLiteral("Loading…");
    } else if (!*m_latest) {
        state = QStringLiteral("Error: ") + m_latest->error().message();
    } else {
        for (const Json &request : **m_latest) {
            if (m_filter == QLatin1String("all") || UserApprovalService::kindText(request).contains(m_filter)) {
                shown.push_back(request);
            }
        }
        if (shown.empty()) {
            state = QStringLiteral("No pending approvals.");
        }
    }
    m_state->setText(state);
    m_state->setVisible(!state.isEmpty());
    m_listHolder->parentWidget()->parentWidget()->setVisible(state.isEmpty());
    for (const Json &request : shown) {
        m_list->addWidget(card(request));
    }
    m_list->addStretch();
}

QWidget *UserApprovalCenterScreen::card(const Json &request)
{
    const QString id = approvalCardText(request, "id");
    auto *card = new presentation::VeltraCard(m_listHolder);
    card->setObjectName(QStringLiteral("approvalCard_") + id);
    card->setProperty("requestId", id);
    card->setPadding(16);
    auto *row = new QHBoxLayout(card->body());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    const QString fullName = approvalCardText(request, "fullName");
    row->addWidget(approvalAvatar(fullName, card->body()), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    QFont nameFont = AppTheme::font(TextStyle::titleMedium, QFont::Bold);
    nameFont.setPixelSize(16);
    auto *name = approvalCardLabel(fullName.isEmpty() ? QStringLiteral("—") : fullName, card->body(), TextStyle::titleMedium);
    name->setFont(nameFont);
    column->addWidget(name);
    column->addWidget(approvalCardLabel(approvalCardText(request, "email"), card->body(), TextStyle::bodyMedium));
    const QString mobile = approvalCardText(request, "mobile");
    column->addWidget(approvalCardLabel(QStringLiteral("Phone: ") + (mobile.isEmpty() ? QStringLiteral("—") : mobile),
                                        card->body(), TextStyle::bodyMedium));
    QString kind;
    for (const char *key : {"signupType", "requestedRole", "role"}) {
        kind = approvalCardText(request, key);
        if (!kind.isEmpty()) {
            break;
        }
    }
    if (kind.isEmpty()) {
        kind = QStringLiteral("—");
    }
    auto *role = approvalCardLabel(QStringLiteral("Role: ") + kind.left(1).toUpper() + kind.mid(1), card->body(),
                                   TextStyle::bodyMedium, QFont::DemiBold);
    role->setObjectName(QStringLiteral("approvalRole"));
    QPalette gold = role->palette();
    gold.setColor(QPalette::WindowText, theme::gold::kAccent);
    role->setPalette(gold);
    role->setStyleSheet(QStringLiteral("color: #D4AF37;"));
    column->addWidget(role);
    const auto created = platform::cloud::asTimestamp(request.value("createdAt", Json()));
    column->addWidget(approvalCardLabel(QStringLiteral("Requested: ")
                                            + (created ? created->toDateTime().toString(QStringLiteral("dd MMM yyyy, HH:mm"))
                                                       : QStringLiteral("—")),
                                        card->body(), TextStyle::bodyMedium));
    if (request.contains("documents") && request["documents"].is_array() && !request["documents"].empty()) {
        column->addWidget(approvalCardLabel(QStringLiteral("Documents: ") + QString::number(request["documents"].size()),
                                            card->body(), TextStyle::bodyMedium));
    }
    if (request.contains("extra") && request["extra"].is_object() && !request["extra"].empty()) {
        QStringList entries;
        for (auto it = request["extra"].begin(); it != request["extra"].end(); ++it) {
            const QString value = it.value().is_string() ? QString::fromStdString(it.value().get<std::string>())
                                                         : QString::fromStdString(it.value().dump());
            entries << QString::fromStdString(it.key()) + QLatin1Char('=') + value;
        }
        auto *extra = approvalCardLabel(QStringLiteral("Extra: ") + entries.join(QStringLiteral(", ")), card->body(),
                                        TextStyle::bodySmall);
        extra->setProperty("kitText", QStringLiteral("muted"));
        column->addWidget(extra);
    }
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto *approve = new QPushButton(presentation::KitIcons::icon(presentation::icons::kCheckCircle, Qt::white, 18),
                                    QStringLiteral("Approve"), card->body());
    approve->setObjectName(QStringLiteral("approvalApprove"));
    approve->setProperty("variant", QStringLiteral("filled"));
    auto *reject = new QPushButton(presentation::KitIcons::icon(presentation::icons::kCancel, theme::gold::kDark, 18),
                                   QStringLiteral("Reject"), card->body());
    reject->setObjectName(QStringLiteral("approvalReject"));
    auto *changes = new QPushButton(presentation::KitIcons::icon(presentation::icons::kEditNote, theme::gold::kDark, 18),
                                    QStringLiteral("Request Changes"), card->body());
    changes->setObjectName(QStringLiteral("approvalRequestChanges"));
    changes->setProperty("variant", QStringLiteral("text"));
    changes->setFlat(true);
    for (QPushButton *button : {approve, reject, changes}) {
        button->setEnabled(!m_busy);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    connect(approve, &QPushButton::clicked, this, [this, id] { approveRequest(id); });
    connect(reject, &QPushButton::clicked, this, [this, id] { rejectRequest(id); });
    connect(changes, &QPushButton::clicked, this, [this, id] { requestChangesFor(id); });
    column->addLayout(buttons);
    row->addLayout(column, 1);
    return card;
}

void UserApprovalCenterScreen::setBusy(bool busy)
{
    m_busy = busy;
    if (!m_listHolder) {
        return;
    }
    for (QPushButton *button : m_listHolder->findChildren<QPushButton *>()) {
        button->setEnabled(!busy);
    }
}

std::optional<QString> UserApprovalCenterScreen::prompt(QWidget *parent, const QString &title)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("approvalPrompt"));
    dialog.setWindowTitle(title);
    auto *layout = new QVBoxLayout(&dialog);
    auto *heading = approvalCardLabel(title, &dialog, TextStyle::titleMedium, QFont::Bold);
    layout->addWidget(heading);
    auto *field = new QPlainTextEdit(&dialog);
    field->setObjectName(QStringLiteral("approvalPromptText"));
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 3 + 16);
    layout->addWidget(field);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("approvalPromptCancel"));
    cancel->setFlat(true);
    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setObjectName(QStringLiteral("approvalPromptOk"));
    ok->setProperty("variant", QStringLiteral("filled"));
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return field->toPlainText();
}

void UserApprovalCenterScreen::approveRequest(const QString &id)
{
    fireAndForget(decide(Decision::approve, id, QString()), QStringLiteral("Approvals"));
}

void UserApprovalCenterScreen::rejectRequest(const QString &id)
{
    const auto reason = prompt(this, QStringLiteral("Reject reason (optional)"));
    if (!reason) {
        return;
    }
    fireAndForget(decide(Decision::reject, id, *reason), QStringLiteral("Approvals"));
}

void UserApprovalCenterScreen::requestChangesFor(const QString &id)
{
    const auto note = prompt(this, QStringLiteral("What should the user change?"));
    if (!note || note->trimmed().isEmpty()) {
        return;
    }
    fireAndForget(decide(Decision::changes, id, note->trimmed()), QStringLiteral("Approvals"));
}

QCoro::Task<> UserApprovalCenterScreen::decide(Decision decision, QString id, QString text)
{
    QPointer<UserApprovalCenterScreen> self(this);
    const auto user = m_container.read(authProvider).user();
    const auto service = m_service;
    if (!user || !service || m_busy) {
        co_return;
    }
    setBusy(true);
    Result<void> outcome;
    QString success;
    QString failure;
    switch (decision) {
    case Decision::approve:
        outcome = co_await service->approve(id, user->fullName(), user->uid);
        success = QStringLiteral("User approved and activated.");
        failure = QStringLiteral("Approve failed: ");
        break;
    case Decision::reject:
        outcome = co_await service->reject(id, user->fullName(), user->uid, text);
        success = QStringLiteral("User rejected.");
        failure = QStringLiteral("Reject failed: ");
        break;
    case Decision::changes:
        outcome = co_await service->requestChanges(id, user->uid, text);
        success = QStringLiteral("Change request sent.");
        failure = QStringLiteral("Request failed: ");
        break;
    }
    if (!self) {
        co_return;
    }
    self->setBusy(false);
    if (outcome) {
        presentation::Toast::show(self, success, presentation::ToastKind::success);
    } else {
        presentation::Toast::show(self, failure + outcome.error().message(), presentation::ToastKind::error, 4000);
    }
}

} // namespace veltra::auth
