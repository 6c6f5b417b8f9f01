#include "features/auth/presentation/login_screen.h"

#include "features/auth/presentation/auth_input_validators.h"
#include "features/auth/presentation/auth_password_field.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/auth_snackbar.h"
#include "features/auth/presentation/login_form_notifier.h"
#include "veltra/foundation/async_utils.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::auth {

namespace {

constexpr LoginRole kLoginRoles[] = {LoginRole::superAdmin, LoginRole::schoolAdmin, LoginRole::teacher,
                                     LoginRole::staff,      LoginRole::parent,      LoginRole::student};

const char *loginRoleKey(LoginRole role)
{
    switch (role) {
    case LoginRole::superAdmin: return "superAdmin";
    case LoginRole::schoolAdmin: return "schoolAdmin";
    case LoginRole::teacher: return "teacher";
    case LoginRole::staff: return "staff";
    case LoginRole::parent: return "parent";
    case LoginRole::student: return "student";
    }
    return "";
}

QLabel *loginLogo(QWidget *parent, int size)
{
    auto *logo = new QLabel(QStringLiteral("V"), parent);
    logo->setObjectName(QStringLiteral("appLogo"));
    logo->setFixedSize(size, size);
    logo->setAlignment(Qt::AlignCenter);
    logo->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #B8941F, "
                                       "stop:0.5 #D4AF37, stop:1 #E8C96A); color: #111; border-radius: %1px; "
                                       "font-weight: 900; font-size: %2px;")
                            .arg(size / 4)
                            .arg(size / 2));
    return logo;
}

} // namespace

LoginScreen::LoginScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("LoginScreen"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Branding pane (wide layout).
    m_brandingPane = new QFrame(this);
    m_brandingPane->setObjectName(QStringLiteral("loginBranding"));
    m_brandingPane->setStyleSheet(QStringLiteral(
        "#loginBranding { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #0F172A, stop:1 #1E293B); }"
        "#loginBranding QLabel { color: #F8FAFC; }"));
    auto *brand = new QVBoxLayout(m_brandingPane);
    brand->setContentsMargins(48, 48, 48, 48);
    brand->addStretch();
    brand->addWidget(loginLogo(m_brandingPane, 72));
    auto *product = new QLabel(QStringLiteral("VELTRA\nSCHOOL ERP"), m_brandingPane);
    product->setObjectName(QStringLiteral("productName"));
    product->setStyleSheet(QStringLiteral("font-size: 30px; font-weight: 900; color: #D4AF37;"));
    brand->addWidget(product);
    auto *tagline = new QLabel(QStringLiteral("Enterprise-grade school management\nfor the modern institution."),
                               m_brandingPane);
    brand->addWidget(tagline);
    brand->addSpacing(16);
    for (const char *line : {"Attendance & Academics", "Financial Management", "Multi-Role RBAC Security",
                             "Works on Web, Desktop & Mobile"}) {
        brand->addWidget(new QLabel(QStringLiteral("\u2714  ") + QString::fromUtf8(line), m_brandingPane));
    }
    brand->addStretch();
    row->addWidget(m_brandingPane, 1);

    // The form, in a scrolling column.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    auto *outer = new QVBoxLayout(holder);
    outer->setContentsMargins(32, 32, 32, 32);
    auto *form = new QWidget(holder);
    form->setMaximumWidth(460);
    form->setMinimumWidth(360);
    auto *column = new QVBoxLayout(form);
    column->setSpacing(10);

    m_narrowHeader = new QWidget(form);
    auto *header = new QVBoxLayout(m_narrowHeader);
    header->addWidget(loginLogo(m_narrowHeader, 56), 0, Qt::AlignHCenter);
    auto *welcome = new QLabel(QStringLiteral("Welcome Back"), m_narrowHeader);
    welcome->setAlignment(Qt::AlignCenter);
    welcome->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800;"));
    header->addWidget(welcome);
    auto *subtitle = new QLabel(QStringLiteral("Sign in to VELTRA SCHOOL ERP"), m_narrowHeader);
    subtitle->setAlignment(Qt::AlignCenter);
    header->addWidget(subtitle);
    column->addWidget(m_narrowHeader);

    auto *title = new QLabel(QStringLiteral("Sign In"), form);
    title->setObjectName(QStringLiteral("signInTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 800;"));
    column->addWidget(title);
    column->addWidget(new QLabel(QStringLiteral("Select your role, then sign in to your portal."), form));

    column->addWidget(new QLabel(QStringLiteral("I am a"), form));
    auto *chips = new QGridLayout;
    chips->setSpacing(6);
    int chipIndex = 0;
    m_roles = new QButtonGroup(this);
    m_roles->setExclusive(true);
    for (const LoginRole role : kLoginRoles) {
        auto *chip = new QPushButton(LoginRoleX::label(role), form);
        chip->setObjectName(QStringLiteral("roleChip_") + QLatin1String(loginRoleKey(role)));
        chip->setCheckable(true);
        m_roles->addButton(chip, static_cast<int>(role));
        chips->addWidget(chip, chipIndex / 3, chipIndex % 3);
        ++chipIndex;
    }
    column->addLayout(chips);
    connect(m_roles, &QButtonGroup::idClicked, this, [this](int id) { m_role = static_cast<LoginRole>(id); });

    column->addWidget(new QLabel(QStringLiteral("Email Address"), form));
    m_email = new QLineEdit(form);
    m_email->setObjectName(QStringLiteral("loginEmail"));
    m_email->setPlaceholderText(QStringLiteral("admin@yourschool.edu.in"));
    column->addWidget(m_email);
    m_emailError = new QLabel(form);
    m_emailError->setObjectName(QStringLiteral("loginEmailError"));
    m_emailError->setStyleSheet(QStringLiteral("color: #EF4444;"));
    m_emailError->hide();
    column->addWidget(m_emailError);

    column->addWidget(new QLabel(QStringLiteral("School Code or Tenant ID (optional)"), form));
    m_schoolCode = new QLineEdit(form);
    m_schoolCode->setObjectName(QStringLiteral("loginSchoolCode"));
    m_schoolCode->setPlaceholderText(QStringLiteral("e.g. ALPHA or tenant doc id"));
    column->addWidget(m_schoolCode);

    m_password = new AuthPasswordField(
        QStringLiteral("Password"), QStringLiteral("loginPassword"),
        [](const QString &text) { return AuthInputValidators::passwordRequired(text); }, false, form);
    column->addWidget(m_password);

    auto *options = new QHBoxLayout;
    m_rememberMe = new QCheckBox(QStringLiteral("Remember me"), form);
    m_rememberMe->setObjectName(QStringLiteral("loginRememberMe"));
    m_forgot = new QPushButton(QStringLiteral("Forgot Password?"), form);
    m_forgot->setObjectName(QStringLiteral("loginForgotPassword"));
    m_forgot->setFlat(true);
    options->addWidget(m_rememberMe);
    options->addStretch();
    options->addWidget(m_forgot);
    column->addLayout(options);

    m_signIn = new QPushButton(QStringLiteral("Sign In"), form);
    m_signIn->setObjectName(QStringLiteral("loginSignIn"));
    m_signIn->setDefault(true);
    m_signIn->setMinimumHeight(40);
    column->addWidget(m_signIn);

    auto *signupRow = new QHBoxLayout;
    signupRow->setSpacing(6);
    for (const char *type : {"Student", "Teacher", "Staff", "Parent"}) {
        auto *chip = new QPushButton(QString::fromLatin1(type), form);
        const QString key = QString::fromLatin1(type).toLower();
        chip->setObjectName(QStringLiteral("signup_") + key);
        connect(chip, &QPushButton::clicked, this,
                [this, key] { emit navigateRequested(QStringLiteral("/signup?type=") + key); });
        signupRow->addWidget(chip);
    }
    signupRow->addStretch();
    column->addLayout(signupRow);
    auto *schoolSignup = new QPushButton(QStringLiteral("School Signup / Registration"), form);
    schoolSignup->setObjectName(QStringLiteral("signup_school"));
    schoolSignup->setFlat(true);
    connect(schoolSignup, &QPushButton::clicked, this,
            [this] { emit navigateRequested(QStringLiteral("/signup?type=school")); });
    column->addWidget(schoolSignup, 0, Qt::AlignLeft);

    auto *divider = new QLabel(QStringLiteral("Or continue with"), form);
    divider->setAlignment(Qt::AlignCenter);
    column->addWidget(divider);
    m_google = new QPushButton(QStringLiteral("G   Sign in with Google"), form);
    m_google->setObjectName(QStringLiteral("loginGoogle"));
    m_google->setMinimumHeight(40);
    column->addWidget(m_google);

    m_snackbar = new AuthSnackbar(form);
    column->addWidget(m_snackbar);
    auto *footer = new QLabel(QStringLiteral("\u00A9 Veltra School ERP"), form);
    footer->setAlignment(Qt::AlignCenter);
    column->addWidget(footer);

    outer->addStretch();
    outer->addWidget(form, 0, Qt::AlignHCenter);
    outer->addStretch();
    scroll->setWidget(holder);
    row->addWidget(scroll, 1);

    connect(m_email, &QLineEdit::returnPressed, this, [this] { m_password->lineEdit()->setFocus(); });
    connect(m_schoolCode, &QLineEdit::returnPressed, this, [this] { m_password->lineEdit()->setFocus(); });
    connect(m_password, &AuthPasswordField::submitted, this, &LoginScreen::handleSignIn);
    connect(m_signIn, &QPushButton::clicked, this, &LoginScreen::handleSignIn);
    connect(m_google, &QPushButton::clicked, this, &LoginScreen::handleGoogleSignIn);
    connect(m_forgot, &QPushButton::clicked, this, &LoginScreen::handleForgotPassword);
    connect(m_rememberMe, &QCheckBox::clicked, this,
            [this] { m_container.read(loginFormProvider.notifier()).toggleRememberMe(); });

    m_formSubscription = m_container.listen(
        loginFormProvider, [this](const std::optional<LoginFormState> &, const LoginFormState &) { applyFormState(); });
    applyFormState();
    setTabOrder(m_email, m_schoolCode);
    setTabOrder(m_schoolCode, m_password->lineEdit());
    m_narrowHeader->hide();
}

LoginScreen::~LoginScreen()
{
    m_formSubscription.close();
}

void LoginScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = event->size().width() >= kWideLayoutWidth;
    m_brandingPane->setVisible(wide);
    m_narrowHeader->setVisible(!wide);
}

void LoginScreen::selectRole(LoginRole role)
{
    m_role = role;
    if (auto *button = m_roles->button(static_cast<int>(role))) {
        button->setChecked(true);
    }
}

void LoginScreen::applyFormState()
{
    const LoginFormState state = m_container.read(loginFormProvider);
    m_rememberMe->setChecked(state.rememberMe);
    m_forgot->setEnabled(!state.isLoading);
    m_forgot->setText(state.isLoading && state.loadingMessage == QStringLiteral("Sending Reset Email...")
                          ? *state.loadingMessage
                          : QStringLiteral("Forgot Password?"));
    m_signIn->setEnabled(!state.isLoading);
    m_signIn->setText(state.isLoading ? state.loadingMessage.value_or(QStringLiteral("Signing In..."))
                                      : QStringLiteral("Sign In"));
    m_google->setEnabled(!state.isLoading);
    m_google->setText(state.isLoading ? QStringLiteral("Signing In...") : QStringLiteral("G   Sign in with Google"));
}

void LoginScreen::showError(const QString &message, int milliseconds)
{
    m_snackbar->showMessage(message, AuthSnackbar::kRed, milliseconds);
}

void LoginScreen::handleSignIn()
{
    LoginFormNotifier &form = m_container.read(loginFormProvider.notifier());
    if (form.state().isLoading) {
        return;
    }
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    form.clearError();
    const auto emailMessage = AuthInputValidators::email(m_email->text());
    m_emailError->setText(emailMessage.value_or(QString()));
    m_emailError->setVisible(emailMessage.has_value());
    const bool passwordValid = m_password->validate();
    if (emailMessage || !passwordValid) {
        if (emailMessage) {
            m_email->setFocus();
        } else {
            m_password->lineEdit()->setFocus();
        }
        return;
    }
    if (!m_role) {
        showError(QStringLiteral("Select your role before signing in."));
        return;
    }
    form.setLoading(true, QStringLiteral("Signing In..."));
    const QString code = m_schoolCode->text().trimmed();
    fireAndForget(signIn(m_email->text().trimmed(), m_password->text(), *m_role, form.state().rememberMe,
                         code.isEmpty() ? std::nullopt : std::optional<QString>(code)),
                  QStringLiteral("Auth"));
}

QCoro::Task<> LoginScreen::signIn(QString email, QString password, LoginRole role, bool rememberMe,
                                  std::optional<QString> schoolCode)
{
    QPointer<LoginScreen> self(this);
    providers::ProviderContainer &container = m_container;
    std::optional<QString> message;
    try {
        AuthNotifier &auth = container.read(authProvider.notifier());
        const auto answer = co_await withTimeLimit<std::optional<QString>>(
            auth.signIn(email, password, role, rememberMe, schoolCode), std::chrono::milliseconds(kSignInLimitMs),
            QStringLiteral("Auth"));
        message = answer ? *answer : std::optional<QString>(QStringLiteral("Request timed out. Please try again later."));
    } catch (const std::exception &error) {
        message = QString::fromUtf8(error.what()).contains(QLatin1String("Timeout"))
            ? QStringLiteral("Request timed out. Please try again later.")
            : QStringLiteral("Sign-in failed. Please try again later.");
    }
    if (!self) {
        co_return;
    }
    if (message) {
        self->showError(*message);
    }
    self->m_container.read(loginFormProvider.notifier()).setLoading(false);
}

void LoginScreen::handleGoogleSignIn()
{
    LoginFormNotifier &form = m_container.read(loginFormProvider.notifier());
    if (form.state().isLoading) {
        return;
    }
    form.clearError();
    form.setLoading(true, QStringLiteral("Signing In..."));
    fireAndForget(signInWithGoogle(m_role), QStringLiteral("Auth"));
}

QCoro::Task<> LoginScreen::signInWithGoogle(std::optional<LoginRole> role)
{
    QPointer<LoginScreen> self(this);
    providers::ProviderContainer &container = m_container;
    std::optional<QString> message;
    try {
        const QString codeText = m_schoolCode->text().trimmed();
        const std::optional<QString> code = codeText.isEmpty() ? std::nullopt : std::optional<QString>(codeText);
        AuthNotifier &auth = container.read(authProvider.notifier());
        const auto answer = co_await withTimeLimit<std::optional<QString>>(
            auth.signInWithGoogle(role, code), std::chrono::milliseconds(kGoogleLimitMs), QStringLiteral("Auth"));
        message = answer ? *answer
                         : std::optional<QString>(QStringLiteral("Google sign-in timed out. Please try again later."));
    } catch (const std::exception &error) {
        message = QString::fromUtf8(error.what()).contains(QLatin1String("Timeout"))
            ? QStringLiteral("Google sign-in timed out. Please try again later.")
            : QStringLiteral("Google sign-in failed. Please try again later.");
    }
    if (!self) {
        co_return;
    }
    if (message) {
        self->showError(*message);
    }
    self->m_container.read(loginFormProvider.notifier()).setLoading(false);
}

void LoginScreen::handleForgotPassword()
{
    LoginFormNotifier &form = m_container.read(loginFormProvider.notifier());
    if (form.state().isLoading) {
        return;
    }
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    const QString email = m_email->text().trimmed();
    if (const auto message = AuthInputValidators::email(email)) {
        m_email->setFocus();
        showError(*message);
        return;
    }
    fireAndForget(sendReset(email), QStringLiteral("Auth"));
}

QCoro::Task<> LoginScreen::sendReset(QString email)
{
    QPointer<LoginScreen> self(this);
    LoginFormNotifier &form = m_container.read(loginFormProvider.notifier());
    const auto failure = co_await form.sendPasswordReset(email);
    if (!self) {
        co_return;
    }
    if (failure) {
        self->showError(*failure, 6000);
    } else {
        self->m_snackbar->showMessage(
            QStringLiteral("Password reset email sent to ") + email + QStringLiteral(". Check your inbox."),
            AuthSnackbar::kGreen, 6000);
    }
}

} // namespace veltra::auth
