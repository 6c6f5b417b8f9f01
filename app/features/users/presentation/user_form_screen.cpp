/*
 * Shows a form for one account and saves it, either creating a new account or editing one fetched
 * by its id. The constructor builds the fields, subscribes to the saving state and, when it has an
 * id, starts load(), which fills the fields and sets m_loaded. save() validates the form and
 * builds a ManagedUser, which runSave() hands to the notifier before it reports the outcome in a
 * toast. m_loaded decides between creating and editing, so it ties load() to save(). Both
 * coroutines check a QPointer after their wait, because the screen may be gone by then.
 */
#include "features/users/presentation/user_form_screen.h"

#include "core/presentation/form_view.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "features/users/presentation/user_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QUuid>
#include <QVBoxLayout>

namespace veltra::users {

using theme::AppTheme;
using theme::TextStyle;

namespace {

// Where leave() goes: after a save, a cancel or a failed load.
const QString kUserFormList = QStringLiteral("/dashboard/users");

// A validator returns the message for a bad value, or nullopt for a good one. Here an empty value
// alone fails.
presentation::FieldValidator userFormRequired()
{
    // Blanks pass: the names are trimmed after validation.
    return [](const QString &value) -> std::optional<QString> {
        return value.isEmpty() ? std::optional<QString>(QStringLiteral("Required")) : std::nullopt;
    };
}

// Asks for no more than an @ sign: "a@b" passes, while "ab" and an empty value fail.
presentation::FieldValidator userFormEmail()
{
    return [](const QString &value) -> std::optional<QString> {
        return value.isEmpty() || !value.contains(QLatin1Char('@')) ? std::optional<QString>(QStringLiteral("Invalid email"))
                                                                    : std::nullopt;
    };
}

} // namespace

// An empty id is turned into nullopt, so it opens the form for a new account just as a missing id
// does.
UserFormScreen::UserFormScreen(providers::ProviderContainer &container, std::optional<QString> userId,
                               std::function<void(const QString &)> go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_userId(userId && !userId->isEmpty() ? userId : std::nullopt)
    , m_go(std::move(go))
    , m_presentPassword(&UserFormScreen::showOneTimePassword)
{
    setObjectName(QStringLiteral("UserFormScreen"));
    setProperty("kitRole", QStringLiteral("page"));
    // A plain QWidget subclass needs this to paint a background that comes from a style sheet.
    setAttribute(Qt::WA_StyledBackground, true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(24, 24, 24, 24);
    auto *column = new QWidget(page);
    column->setMaximumWidth(600);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    // The stretches 1, 100 and 1 give the column nearly the whole width until it reaches 600
    // pixels; what is left is then split evenly, which keeps it centred.
    pageLayout->addStretch(1);
    pageLayout->addWidget(column, 100, Qt::AlignTop);
    pageLayout->addStretch(1);
    scroll->setWidget(page);
    outer->addWidget(scroll);

    m_form = new presentation::FormView(column);
    auto *names = m_form->addRow();
    m_form->addTextField(QStringLiteral("firstName"), QStringLiteral("First Name"), userFormRequired(), names);
    m_form->addTextField(QStringLiteral("lastName"), QStringLiteral("Last Name"), userFormRequired(), names);
    auto *email = m_form->addTextField(QStringLiteral("email"), QStringLiteral("Email"), userFormEmail());
    email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);

    const UserAdministrator administrator = container.read(userAdministratorProvider);
    m_role = new QComboBox;
    m_role->setObjectName(QStringLiteral("userFormRole"));
    // A standard item model is used because its entries can be disabled one by one.
    auto *roles = new QStandardItemModel(m_role);
    for (const ManagedUserRole role : ManagedUserRoles::all()) {
        auto *item = new QStandardItem(ManagedUserRoles::label(role));
        // The role is stored as an int under Qt::UserRole, the role that findData() and
        // currentData() use by default. save() casts it back.
        item->setData(int(role), Qt::UserRole);
        // Only the platform administrator grants the platform role.
        if (role == ManagedUserRole::superAdmin && !administrator.isOperator()) {
            // A disabled entry cannot be picked by hand, but setCurrentIndex() can still select
            // it, so load() can show an account that already has this role.
            item->setEnabled(false);
        }
        roles->appendRow(item);
    }
    m_role->setModel(roles);
    // Has to follow setModel(), as findData() searches the model now in place. load() replaces
    // this preset for an existing account.
    m_role->setCurrentIndex(m_role->findData(int(ManagedUserRole::student)));
    m_form->addField(QStringLiteral("Role"), m_role);

    auto *activeRow = new QWidget;
    auto *activeLayout = new QVBoxLayout(activeRow);
    activeLayout->setContentsMargins(0, 0, 0, 0);
    activeLayout->setSpacing(2);
    m_active = new QCheckBox(QStringLiteral("Active Account"), activeRow);
    m_active->setObjectName(QStringLiteral("userFormActive"));
    m_active->setChecked(true);
    auto *subtitle = new QLabel(QStringLiteral("If inactive, user cannot log in."), activeRow);
    subtitle->setProperty("kitText", QStringLiteral("muted"));
    subtitle->setFont(AppTheme::font(TextStyle::bodySmall));
    activeLayout->addWidget(m_active);
    activeLayout->addWidget(subtitle);
    // The form is given the wrapper row, not the box itself, so changes of the box are reported to
    // it here.
    connect(m_active, &QCheckBox::toggled, m_form, &presentation::FormView::markDirty);
    m_form->addField(QString(), activeRow);

    m_form->saveButton()->setLabel(QStringLiteral("Save User"));
    m_form->saveButton()->setObjectName(QStringLiteral("userFormSave"));
    columnLayout->addWidget(m_form);
    connect(m_form, &presentation::FormView::saveRequested, this, &UserFormScreen::save);
    connect(m_form, &presentation::FormView::cancelRequested, this, [this] {
        if (m_form->confirmDiscard()) {
            // Asked already: the router does not ask again on the way out.
            m_form->markClean();
            leave();
        }
    });

    // Subscribed after the fields exist, since the callback reaches m_form, which has no value
    // before the constructor body sets it.
    QPointer<UserFormScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        userFormProvider,
        [self](const auto &, bool saving) {
            if (self) {
                self->showSaving(saving);
            }
        },
        {true}));
    if (m_userId) {
        fireAndForget(load(*m_userId), QStringLiteral("UserFormLoad"));
    }
}

UserFormScreen::~UserFormScreen() = default;

// A replacement presenter must call `done` when it has finished: after creating an account with a
// one-time password, that call is what makes the screen leave.
void UserFormScreen::setPasswordPresenter(PasswordPresenter presenter)
{
    m_presentPassword = std::move(presenter);
}

void UserFormScreen::showSaving(bool saving)
{
    m_form->setSaving(saving);
}

// Does nothing without a navigation callback. Navigating can replace this screen, so callers make
// it their last step.
void UserFormScreen::leave()
{
    if (m_go) {
        m_go(kUserFormList);
    }
}

// Takes the id by value, so that the coroutine owns it while it is suspended. If the account
// cannot be read, the error is shown and the screen goes back to the list.
QCoro::Task<> UserFormScreen::load(QString id)
{
    QPointer<UserFormScreen> self(this);
    const auto repository = m_container.read(userRepositoryProvider);
    auto found = co_await repository->getUserById(id);
    if (!self) {
        co_return;
    }
    if (!found) {
        presentation::Toast::show(self, found.error().message(), presentation::ToastKind::error, 4000);
        self->leave();
        co_return;
    }
    const ManagedUser user = *found;
    self->m_form->textField(QStringLiteral("firstName"))->setText(user.firstName);
    self->m_form->textField(QStringLiteral("lastName"))->setText(user.lastName);
    auto *email = self->m_form->textField(QStringLiteral("email"));
    email->setText(user.email);
    // The sign-in e-mail of an existing account does not change here.
    email->setReadOnly(true);
    self->m_role->setCurrentIndex(self->m_role->findData(int(user.role)));
    self->m_active->setChecked(user.isActive);
    // From here on isLoaded() is true and save() treats the form as an edit of this account.
    self->m_loaded = user;
    // Setting the check box above can mark the form dirty through its toggled signal, so the clean
    // state is set last.
    self->m_form->markClean();
}

namespace {

// What the office reads when a new account could not be linked to the school's record of its person.
QString linkProblemText(const CreatedUser &created)
{
    return QStringLiteral("User created, but not linked to the school's record of this person: ") + created.linkProblem
        + QStringLiteral(". Save the teacher's or staff member's record again to link it.");
}

} // namespace

// Builds the account from the form and starts the save without waiting for it. Nothing is sent if
// validation fails.
void UserFormScreen::save()
{
    if (!m_form->validate()) {
        return;
    }
    const bool isNew = !m_loaded;
    ManagedUser user;
    // A new account gets its id here, before it is sent; an edited one keeps its own.
    user.id = isNew ? QUuid::createUuid().toString(QUuid::WithoutBraces) : m_loaded->id;
    user.email = isNew ? m_form->textField(QStringLiteral("email"))->text().trimmed() : m_loaded->email;
    user.firstName = m_form->textField(QStringLiteral("firstName"))->text().trimmed();
    user.lastName = m_form->textField(QStringLiteral("lastName"))->text().trimmed();
    user.role = ManagedUserRole(m_role->currentData().toInt());
    user.isActive = m_active->isChecked();
    // The form has no field for the deletion mark or the creation time. The user object starts out
    // blank, so both are carried over from the loaded account or they would be lost.
    user.isDeleted = m_loaded ? m_loaded->isDeleted : false;
    user.createdAt = m_loaded ? m_loaded->createdAt : Clock::instance().now();
    fireAndForget(runSave(std::move(user), isNew), QStringLiteral("UserFormSave"));
}

// Sends the account and decides what follows. On failure the form stays open and dirty, so the
// input is kept for another try; on success the screen leaves, at once or after the password has
// been shown.
QCoro::Task<> UserFormScreen::runSave(ManagedUser user, bool isNew)
{
    QPointer<UserFormScreen> self(this);
    auto &notifier = m_container.read(userFormProvider.notifier());
    // Named first: a temporary built inside a co_await expression is destroyed twice (GCC 12).
    std::optional<ManagedUser> opened = isNew ? std::nullopt : m_loaded;
    // For an edit the notifier gets the changed account together with the copy from when it was
    // loaded; for a new one that copy is nullopt.
    auto saved = co_await notifier.saveUser(std::move(user), isNew, std::move(opened));
    if (!self) {
        co_return;
    }
    if (!saved) {
        presentation::Toast::show(self, saved.error().toString(), presentation::ToastKind::error, 4000);
        co_return;
    }
    // Cleared before leaving, or the router would ask about unsaved changes.
    self->m_form->markClean();
    const QString message = QStringLiteral("User ") + (isNew ? QStringLiteral("created") : QStringLiteral("updated"))
        + QStringLiteral(" successfully.");
    // A link problem does not undo the creation: the account exists, so the warning takes the
    // place of the success text and the steps below still run.
    if (isNew && !saved->linkProblem.isEmpty()) {
        presentation::Toast::show(self, linkProblemText(*saved), presentation::ToastKind::error, 6000);
    } else {
        presentation::Toast::show(self, message, presentation::ToastKind::success, 4000);
    }
    // With a password to show, leaving is put off until the presenter reports back, hence the
    // early return below.
    if (isNew && !saved->oneTimePassword.isEmpty() && self->m_presentPassword) {
        self->m_presentPassword(self, *saved, [self] {
            // After the dialog has gone: leaving replaces this screen.
            QMetaObject::invokeMethod(
                self, [self] {
                    if (self) {
                        self->leave();
                    }
                },
                Qt::QueuedConnection);
        });
        co_return;
    }
    self->leave();
}

// Returns while the dialog is still open. The texts of `created` are copied into the widgets
// first, so the reference need not outlive the call.
void UserFormScreen::showOneTimePassword(QWidget *screen, const CreatedUser &created, std::function<void()> done)
{
    auto *dialog = new QDialog(screen);
    dialog->setObjectName(QStringLiteral("userOneTimePasswordDialog"));
    dialog->setWindowTitle(QStringLiteral("User created"));
    // The dialog deletes itself once closed, and the field holding the password goes with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto *intro = new QLabel(QStringLiteral("One-time password for ") + created.user.email + QLatin1Char(':'), dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *password = new QLineEdit(created.oneTimePassword, dialog);
    password->setObjectName(QStringLiteral("userOneTimePassword"));
    password->setReadOnly(true);
    password->setFont(AppTheme::font(TextStyle::titleMedium, QFont::DemiBold));
    layout->addWidget(password);
    auto *note = new QLabel(QStringLiteral("It is shown only this once. The user must change it at the first sign-in."),
                            dialog);
    note->setWordWrap(true);
    note->setProperty("kitText", QStringLiteral("muted"));
    layout->addWidget(note);
    if (!created.linkProblem.isEmpty()) {
        auto *problem = new QLabel(linkProblemText(created), dialog);
        problem->setObjectName(QStringLiteral("userLinkProblem"));
        problem->setWordWrap(true);
        problem->setProperty("kitText", QStringLiteral("error"));
        layout->addWidget(problem);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *copy = new QPushButton(QStringLiteral("Copy"), dialog);
    copy->setProperty("variant", QStringLiteral("text"));
    QObject::connect(copy, &QPushButton::clicked, dialog,
                     [password] { QApplication::clipboard()->setText(password->text()); });
    auto *close = new QPushButton(QStringLiteral("Done"), dialog);
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // finished is emitted for Done, Escape and the window's close button alike, so `done` runs
    // whichever way the dialog ends. An empty `done` is allowed.
    QObject::connect(dialog, &QDialog::finished, dialog, [done = std::move(done)](int) {
        if (done) {
            done();
        }
    });
    // open() makes the dialog modal to its window without blocking in a nested event loop, unlike
    // exec().
    dialog->open();
}

} // namespace veltra::users
