/*
 * Shows an account that may not enter yet where its registration stands: waiting, rejected or sent
 * back for changes. The base class supplies a centred column of fixed width and the logout; each
 * subclass fills the column from top to bottom in its constructor and adds the logout button last,
 * since the layout only appends. The user is read once during construction, so a later change of
 * the session does not alter an open page; only the name on the waiting page is replaced
 * afterwards, from the profile document. Logging out runs asynchronously and ends in a navigation
 * signal, so the owner of the screen does the actual move.
 */
#include "features/auth/presentation/approval_status_screens.h"

#include "core/presentation/kit_icons.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "core/cloud/cloud_instance_providers.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/document_store.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace veltra::auth {

using presentation::KitIcons;
using theme::AppTheme;
using theme::TextStyle;

namespace {

// Wrapping is needed because the column cannot grow: a long name or message has to continue on the
// next line.
QLabel *approvalText(const QString &text, QWidget *parent, TextStyle style, int weight = -1)
{
    auto *label = new QLabel(text, parent);
    label->setFont(AppTheme::font(style, weight));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// A card of one entry: a small caption above its text.
presentation::VeltraCard *approvalEntryCard(const QString &caption, const QString &text, const char *objectName,
                                            QWidget *parent)
{
    // Content belongs in the card's body. The padding of 16 set here is the one the width
    // calculation below subtracts, so the two must change together.
    auto *card = new presentation::VeltraCard(parent);
    card->setPadding(16);
    auto *layout = new QVBoxLayout(card->body());
    // The card's padding already gives the distance to the edge; the layout's default margins
    // would add to it and narrow the text below the width reckoned with.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *head = new QLabel(caption, card->body());
    head->setProperty("kitText", QStringLiteral("muted"));
    head->setFont(AppTheme::font(TextStyle::labelLarge, QFont::DemiBold));
    auto *value = new QLabel(text, card->body());
    value->setObjectName(QString::fromLatin1(objectName));
    // Wrapping and font are set before the height is measured below, as heightForWidth depends on
    // both. The width there is 480 - 32 - 2 = 446 pixels, taken from the fixed column width in the
    // ApprovalStatusScreen constructor.
    value->setWordWrap(true);
    value->setFont(AppTheme::font(TextStyle::bodyLarge, QFont::DemiBold));
    layout->addWidget(head);
    layout->addWidget(value);
    // The card is sized by its hint, which Qt guesses one line short for wrapped text: reserve the wrapped
    // height at the column's width.
    value->setMinimumHeight(value->heightForWidth(480 - 2 * 16 - 2));
    return card;
}

// A single reading, not a subscription. It is empty when the session holds no user, and both
// screens have a wording for that case.
std::optional<AppUser> approvalUser(providers::ProviderContainer &container)
{
    return container.read(authProvider).user();
}

} // namespace

// The layout is created on the column, so m_column must be declared before m_layout in the class:
// C++ initialises members in the order of declaration, whatever the order written here.
ApprovalStatusScreen::ApprovalStatusScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_column(new QWidget(this))
    , m_layout(new QVBoxLayout(m_column))
{
    setProperty("kitRole", QStringLiteral("page"));
    // Qt does not paint a style sheet background on a plain QWidget subclass without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    // approvalEntryCard repeats this width as a number when it reserves the height of wrapped
    // text; change both together.
    m_column->setFixedWidth(480);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);
    // Equal stretches above and below keep the column in the middle of the page's height.
    outer->addStretch();
    outer->addWidget(m_column, 0, Qt::AlignHCenter);
    outer->addStretch();
}

// Called by the subclasses at the end of their constructors, not by the base constructor, where
// the button would land above their content.
void ApprovalStatusScreen::addLogoutButton()
{
    m_logout = new presentation::VeltraPrimaryButton(QStringLiteral("Logout"), m_column);
    m_logout->setObjectName(QStringLiteral("approvalLogout"));
    m_logout->setFullWidth(true);
    m_layout->addWidget(m_logout);
    connect(m_logout, &QPushButton::clicked, this, &ApprovalStatusScreen::logout);
}

void ApprovalStatusScreen::logout()
{
    // The flag drops further clicks while a sign-out is under way, so only one runs at a time;
    // signOutThenLeave clears it.
    if (m_signingOut) {
        return;
    }
    m_signingOut = true;
    if (m_logout) {
        m_logout->setLoading(true);
    }
    fireAndForget(signOutThenLeave(), QStringLiteral("Auth"));
}

// The screen can be destroyed while the sign-out is awaited. The guarded pointer lives in the
// coroutine's frame and turns null in that case, so after the wait members may be touched only
// through it, once it has been checked.
QCoro::Task<> ApprovalStatusScreen::signOutThenLeave()
{
    QPointer<ApprovalStatusScreen> self(this);
    co_await m_container.read(authProvider.notifier()).signOut();
    if (!self) {
        co_return;
    }
    // The flag and the button are restored before the signal, because a receiver may remove this
    // screen in response; nothing after the emit uses it.
    self->m_signingOut = false;
    if (self->m_logout) {
        self->m_logout->setLoading(false);
    }
    emit self->navigateRequested(QStringLiteral("/login"));
}

// Fills the page at once from the session, then starts a read of the profile that may improve the
// name. The page never waits for that read.
WaitingApprovalScreen::WaitingApprovalScreen(providers::ProviderContainer &container, QWidget *parent)
    : ApprovalStatusScreen(container, parent)
{
    setObjectName(QStringLiteral("WaitingApprovalScreen"));
    QWidget *c = column();
    QVBoxLayout *layout = columnLayout();
    const auto user = approvalUser(container);
    layout->addWidget(KitIcons::label(presentation::icons::kHourglass, 72, theme::gold::kAccent, c), 0,
                      Qt::AlignHCenter);
    auto *title = approvalText(QStringLiteral("Waiting for approval"), c, TextStyle::headlineSmall, 800);
    title->setObjectName(QStringLiteral("approvalTitle"));
    layout->addWidget(title);
    // Name and address on two lines, or a neutral sentence without a user. This text stays when
    // the profile read brings no name.
    auto *who = approvalText(user ? user->fullName() + QLatin1Char('\n') + user->email
                                  : QStringLiteral("Your account is under review."),
                             c, TextStyle::bodyLarge);
    who->setObjectName(QStringLiteral("approvalUser"));
    who->setProperty("kitText", QStringLiteral("muted"));
    layout->addWidget(who);
    // The name as typed at sign-up, from the account's own profile: a session that began before the profile
    // was written knows only the e-mail address.
    if (user && !user->uid.isEmpty()) {
        std::shared_ptr<platform::DocumentStore> documents;
        // An exception from the provider leaves the pointer empty, so the read is skipped and the
        // page still opens with the session's name.
        try {
            documents = container.read(saas::firebaseFirestoreInstanceProvider);
        } catch (const std::exception &) {
        }
        if (documents) {
            // The lambda captures nothing and takes its arguments by value on purpose: a
            // coroutine's parameters are kept in its frame, whereas captures would stay in the
            // lambda object, which is gone when this block ends while the read may still be
            // suspended.
            auto read = [](std::shared_ptr<platform::DocumentStore> store, QString uid) -> QCoro::Task<QString> {
                const auto doc = co_await store->get(QStringLiteral("users/") + uid);
                // A failed read, a missing document and data that is not an object all give an
                // empty name, which the callback takes as "leave the label alone".
                if (!doc || !doc->exists || !doc->data.is_object()) {
                    co_return QString();
                }
                QStringList names;
                for (const char *key : {"firstName", "lastName"}) {
                    const auto it = doc->data.find(key);
                    // The type is tested before the conversion because the JSON library throws
                    // when a number or null is read as a string.
                    if (it != doc->data.end() && it->is_string() && !it->get<std::string>().empty()) {
                        names << QString::fromStdString(it->get<std::string>()).trimmed();
                    }
                }
                // The last trim removes the joint left by a name of blanks only: "Anu" and " " are
                // joined as "Anu " and come out as "Anu".
                co_return names.join(QLatin1Char(' ')).trimmed();
            };
            // The callback can run after the constructor has returned and the label is gone, hence
            // the guarded pointer and a copy of the address instead of a reference to the local
            // user.
            QPointer<QLabel> shown(who);
            const QString email = user->email;
            fireAndForget(read(documents, user->uid), QStringLiteral("ApprovalName"), who, [shown, email](const QString &name) {
                if (shown && !name.isEmpty()) {
                    shown->setText(name + QLatin1Char('\n') + email);
                }
            });
        }
    }
    // Without a user the status counts as "pending", which statusLabel shows as "Pending
    // approval".
    layout->addWidget(approvalEntryCard(QStringLiteral("Status"),
                                        statusLabel(user ? user->approvalStatus : QStringLiteral("pending")),
                                        "approvalStatus", c));
    auto *note = new QLabel(QStringLiteral("You cannot access the dashboard until an administrator approves your "
                                           "registration. You will be able to sign in again after approval."),
                            c);
    note->setObjectName(QStringLiteral("approvalNote"));
    QFont noteFont = AppTheme::font(TextStyle::bodySmall);
    // Sets the size in pixels over the one that came with the text style; the other font settings
    // stay.
    noteFont.setPixelSize(13);
    note->setFont(noteFont);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    note->setProperty("kitText", QStringLiteral("muted"));
    layout->addWidget(note);
    addLogoutButton();
}

// Compares exactly, case included. A status not named here, "pending" and an empty one among them,
// falls through to the general wording, so a new status shows something sensible before it gets
// its own text.
QString WaitingApprovalScreen::statusLabel(const QString &approvalStatus)
{
    if (approvalStatus == QLatin1String("pending_tenant")) {
        return QStringLiteral("Pending Super Admin approval (school registration)");
    }
    if (approvalStatus == QLatin1String("pending_school_approval")) {
        return QStringLiteral("Pending School Admin approval");
    }
    if (approvalStatus == QLatin1String("changes_requested")) {
        return QStringLiteral("Changes requested by admin");
    }
    return QStringLiteral("Pending approval");
}

// Serves two outcomes with one layout. Only a user whose status is exactly "changes_requested"
// gets the milder wording, icon and colour; any other status, or no user, is shown as a rejection.
RejectedApprovalScreen::RejectedApprovalScreen(providers::ProviderContainer &container, QWidget *parent)
    : ApprovalStatusScreen(container, parent)
{
    setObjectName(QStringLiteral("RejectedApprovalScreen"));
    QWidget *c = column();
    QVBoxLayout *layout = columnLayout();
    const auto user = approvalUser(container);
    const bool changes = user && user->approvalStatus == QLatin1String("changes_requested");
    // Orange, or the 700 shade of red.
    const theme::Accent iconColour = changes ? theme::Accent::orange : theme::Accent::crimson;
    layout->addWidget(KitIcons::label(changes ? presentation::icons::kEditNote : presentation::icons::kCancel, 72,
                                      iconColour, c),
                      0, Qt::AlignHCenter);
    auto *title = approvalText(changes ? QStringLiteral("Changes requested") : QStringLiteral("Registration rejected"),
                               c, TextStyle::headlineSmall, 800);
    title->setObjectName(QStringLiteral("approvalTitle"));
    layout->addWidget(title);
    // A missing reason and one of blanks only both end up empty here, so the card appears only
    // with text to show and the general message takes its place otherwise.
    const QString reason = user ? user->rejectionReason.value_or(QString()).trimmed() : QString();
    if (!reason.isEmpty()) {
        layout->addWidget(approvalEntryCard(QStringLiteral("Reason"), reason, "approvalReason", c));
    } else {
        auto *message = approvalText(changes ? QStringLiteral("An administrator asked you to update your registration.")
                                             : QStringLiteral("Your registration was rejected. Contact your school "
                                                              "administrator."),
                                     c, TextStyle::bodyLarge);
        message->setObjectName(QStringLiteral("approvalMessage"));
        message->setProperty("kitText", QStringLiteral("muted"));
        layout->addWidget(message);
    }
    addLogoutButton();
}

} // namespace veltra::auth
