/*
 * Asks for a new password twice, sends it to the identity service and, on success, asks for
 * navigation to the user's home page. The save button and Enter in the second field both reach
 * submit(), which validates, marks the screen busy and starts the save() coroutine. save()
 * collects a problem text instead of returning early, so failures end in one toast and the busy
 * state is cleared at a single place. The screen may be destroyed while save() waits, so it is
 * reached through a guarded pointer afterwards.
 */
#include "features/auth/presentation/force_password_change_screen.h"

#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/session/landing_routes.h"
#include "features/auth/presentation/auth_input_validators.h"
#include "features/auth/presentation/auth_password_field.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/identity.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace veltra::auth {

namespace {

// Turns a platform error code into text for the user. An unlisted code falls back to the error's
// own message, and to a general sentence if that is blank: "user-not-found" with "Not signed in"
// shows "Not signed in".
QString forcedChangeMessage(const platform::PlatformError &error)
{
    if (error.is("weak-password")) {
        return QStringLiteral("Password must contain at least 8 characters.");
    }
    if (error.is("requires-recent-login")) {
        return QStringLiteral("Please sign out and sign in again, then change your password.");
    }
    if (error.is("network-request-failed")) {
        return QStringLiteral("Network unavailable.");
    }
    if (error.is("too-many-requests")) {
        return QStringLiteral("Too many attempts. Please try again later.");
    }
    return error.message.trimmed().isEmpty() ? QStringLiteral("Password update failed. Please try again later.")
                                             : error.message;
}

} // namespace

ForcePasswordChangeScreen::ForcePasswordChangeScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("ForcePasswordChangeScreen"));
    setProperty("kitRole", QStringLiteral("page"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The title row, without a back button: nothing else opens before the change.
    auto *frame = new presentation::ScreenFrame(QStringLiteral("Change temporary password"), this);
    frame->setObjectName(QStringLiteral("screenFrame"));
    column->addWidget(frame);

    auto *body = new QWidget(frame);
    auto *outer = new QVBoxLayout(body);
    outer->setContentsMargins(24, 24, 24, 24);
    auto *card = new presentation::VeltraCard(body);
    card->setPadding(24);
    card->setFixedWidth(460);
    auto *form = new QVBoxLayout(card->body());
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);
    auto *intro = new QLabel(QStringLiteral("Your account was provisioned with a temporary password. Set a new "
                                            "password to continue."),
                             card->body());
    intro->setObjectName(QStringLiteral("forcedChangeIntro"));
    intro->setWordWrap(true);
    intro->setProperty("kitText", QStringLiteral("muted"));
    form->addWidget(intro);
    // The last argument turns submitting off, so Enter here moves on to the confirmation instead
    // of saving. The length hint is on for this field only.
    m_newPassword = new AuthPasswordField(
        QStringLiteral("New password"), QStringLiteral("newPassword"),
        [](const QString &text) { return AuthInputValidators::passwordMin8(text); }, true, card->body(), false);
    // The validator reads the first field each time it runs, so it compares with the password as
    // it stands then, not as it was when the form was built.
    m_confirm = new AuthPasswordField(
        QStringLiteral("Confirm password"), QStringLiteral("confirmPassword"),
        [this](const QString &text) { return AuthInputValidators::confirmPassword(text, m_newPassword->text()); },
        false, card->body());
    form->addWidget(m_newPassword);
    form->addWidget(m_confirm);
    m_save = new presentation::VeltraPrimaryButton(QStringLiteral("Save and continue"), card->body());
    m_save->setObjectName(QStringLiteral("savePassword"));
    m_save->setFullWidth(true);
    form->addWidget(m_save);
    // Centred by stretches rather than by alignment: an aligned card would be given the height its text
    // takes at the page's whole width, and a message that appears under a field would squeeze the field.
    auto *centred = new QHBoxLayout;
    centred->addStretch();
    centred->addWidget(card);
    centred->addStretch();
    outer->addLayout(centred);
    outer->addStretch();
    frame->setBody(body);

    connect(m_confirm, &AuthPasswordField::submitted, this, &ForcePasswordChangeScreen::submit);
    connect(m_save, &QPushButton::clicked, this, &ForcePasswordChangeScreen::submit);
}

void ForcePasswordChangeScreen::setSubmitting(bool submitting)
{
    m_submitting = submitting;
    m_save->setLoading(submitting, QStringLiteral("Updating Password..."));
}

void ForcePasswordChangeScreen::submit()
{
    // Enter in the confirmation field does not pass through the button, so the button's loading
    // look alone would not stop a second request.
    if (m_submitting) {
        return;
    }
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    // Both fields are validated before either result is tested, so both messages appear at once
    // rather than one after the other.
    const bool first = m_newPassword->validate();
    const bool second = m_confirm->validate();
    if (!first || !second) {
        return;
    }
    // The busy flag goes up first, because the coroutine starts running as soon as save() is
    // called.
    setSubmitting(true);
    fireAndForget(save(m_newPassword->text()), QStringLiteral("Auth"));
}

QCoro::Task<> ForcePasswordChangeScreen::save(QString password)
{
    // Members may be gone after the wait below, so the container is held by its own reference and
    // the screen by a pointer that turns null on destruction.
    QPointer<ForcePasswordChangeScreen> self(this);
    providers::ProviderContainer &container = m_container;
    std::optional<QString> problem;
    try {
        const auto identity = container.read(saas::firebaseAuthInstanceProvider);
        // No identity service and no signed-in user are treated alike: both give an empty value
        // and end as "Not signed in".
        const auto current = identity ? identity->currentUser() : std::nullopt;
        if (!current) {
            problem = forcedChangeMessage(platform::PlatformError {QStringLiteral("user-not-found"),
                                                                   QStringLiteral("Not signed in")});
        } else {
            // There are two layers to unpack: an empty outer value means the time limit passed,
            // while a present one holds the service's own success or error.
            const auto updated = co_await withTimeLimit<platform::PlatformResult<void>>(
                identity->updatePassword(password), std::chrono::milliseconds(kUpdateLimitMs),
                QStringLiteral("Auth"));
            if (!updated) {
                problem = QStringLiteral("Request timed out. Please try again later.");
            } else if (!*updated) {
                problem = forcedChangeMessage(updated->error());
            } else if (self) {
                // The back end ended the forced change together with the password change itself (the
                // profile's flag is not the user's to clear).
                container.read(tenantContextProvider.notifier()).setMustChangePassword(false);
                const auto user = container.read(authProvider.notifier()).currentUser();
                // Sent after the forced-change flag is cleared, so receivers run with that call
                // already made. Without a known user a fixed dashboard path is used.
                emit self->navigateRequested(user ? homeForRole(*user) : QStringLiteral("/dashboard/school-admin"));
            }
        }
    } catch (const std::exception &error) {
        problem = QString::fromUtf8(error.what()).contains(QLatin1String("Timeout"))
            ? QStringLiteral("Request timed out. Please try again later.")
            : QStringLiteral("Password update failed. Please try again later.");
    }
    // Checked again here because a receiver of navigateRequested may have destroyed the screen,
    // not just the wait.
    if (!self) {
        co_return;
    }
    if (problem) {
        presentation::Toast::show(self, *problem, presentation::ToastKind::error, 4000);
    }
    self->setSubmitting(false);
}

} // namespace veltra::auth
