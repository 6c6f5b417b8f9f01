/*
 * Builds the sign-in screen and runs password sign-in, Google sign-in and password reset requests.
 * The busy state and "remember me" live in the login form provider, not in the widgets: handlers
 * change the provider, its listener calls applyFormState(), and that copies the state to the
 * buttons and the check box. Each handler refuses to start while the form is loading, then
 * launches a coroutine that reports its outcome in a toast. A second listener, on the auth
 * provider, keeps the signed-out notice current. The chosen role is held by the screen itself and
 * stays empty until one is picked.
 */
#include "features/auth/presentation/login_screen.h"

#include "core/presentation/kit_icons.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "features/auth/presentation/auth_input_validators.h"
#include "features/auth/presentation/auth_password_field.h"
#include "core/session/auth_providers.h"
#include "features/auth/presentation/login_form_notifier.h"
#include "veltra/foundation/async_utils.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <vector>

namespace veltra::auth {

namespace {

// The order here is the order of the chips on screen, filled in rows of three. A role left out of
// this list gets no chip.
constexpr LoginRole kLoginRoles[] = {LoginRole::superAdmin, LoginRole::schoolAdmin, LoginRole::teacher,
                                     LoginRole::staff,      LoginRole::parent,      LoginRole::student};

// Gives the stable part of a role chip's object name, as in "roleChip_teacher". It is separate
// from the visible label, so rewording the label does not rename the widget. The empty string
// after the switch is reached only by a value outside the listed roles.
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

// Material icon glyphs of the form.
constexpr presentation::IconGlyph kLoginMailGlyph = 0xe0be;
constexpr presentation::IconGlyph kLoginCheckGlyph = 0xe86c;

// The brand mark: a gold gradient square with the school glyph.
QLabel *loginLogo(QWidget *parent, int size)
{
    // Drawn at twice the size with a pixel ratio of 2, to stay sharp on dense displays: size 56
    // makes a 112 by 112 pixmap, while the painting below still uses coordinates from 0 to 56.
    QPixmap pm(QSize(size, size) * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, theme::gold::kDark);
    gradient.setColorAt(0.5, theme::gold::kAccent);
    gradient.setColorAt(1, theme::gold::kLight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    // The corner radius follows the size, so both logos keep the same shape: 72 gives about 20.9,
    // 56 about 16.2.
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.29, size * 0.29);
    painter.setPen(theme::AppTheme::current().brandPaneStart);
    // Integer arithmetic from left to right, so the multiplication must come first: 56 * 5 / 8 is
    // 35 and 72 * 5 / 8 is 45, whereas 5 / 8 on its own would be 0.
    painter.setFont(presentation::KitIcons::font(size * 5 / 8));
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, presentation::KitIcons::text(presentation::icons::kSchool));
    // The painter is ended before the pixmap is copied into the label, so nothing is still drawing
    // on it at that point.
    painter.end();
    auto *logo = new QLabel(parent);
    logo->setObjectName(QStringLiteral("appLogo"));
    logo->setPixmap(pm);
    logo->setFixedSize(size, size);
    return logo;
}

// The letter mark of the Google button.
QIcon loginGoogleIcon()
{
    // Matches the icon size set on the Google button; change both together or the mark is scaled.
    const int size = 20;
    QPixmap pm(QSize(size, size) * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::AppTheme::current().googleMarkBackground);
    painter.drawEllipse(QRectF(0, 0, size, size));
    QFont font = theme::AppTheme::font(theme::TextStyle::labelLarge, QFont::Black);
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(theme::AppTheme::current().googleMark);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("G"));
    painter.end();
    return QIcon(pm);
}

// Makes a wrapping label in a theme text style. A weight of -1 is handed on to the theme's font
// function as it is, and without a kitText no property is set, so the label keeps its default
// look.
QLabel *loginText(const QString &text, QWidget *parent, theme::TextStyle style, int weight = -1,
                  const char *kitText = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setFont(theme::AppTheme::font(style, weight));
    label->setWordWrap(true);
    if (kitText) {
        label->setProperty("kitText", QString::fromLatin1(kitText));
    }
    return label;
}

// Shared by two rows that look alike but act differently: role chips are checkable and keep a
// selection, sign-up chips are plain buttons that navigate.
QPushButton *loginChip(const QString &text, QWidget *parent, bool checkable)
{
    auto *chip = new QPushButton(text, parent);
    chip->setProperty("variant", QStringLiteral("chip"));
    chip->setCheckable(checkable);
    chip->setCursor(Qt::PointingHandCursor);
    return chip;
}

// The branding pane of the wide layout: navy with the gold mark, the product name and what it offers.
class LoginBrandingPane : public QWidget
{
public:
    // Lays the texts out between two stretches, which keeps the block vertically centred. The
    // tagline and the feature lines are remembered as members because restyle() colours them, so
    // that call comes last, once they all exist.
    explicit LoginBrandingPane(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("loginBranding"));
        auto *brand = new QVBoxLayout(this);
        brand->setContentsMargins(56, 56, 56, 56);
        brand->setSpacing(14);
        brand->addStretch();
        brand->addWidget(loginLogo(this, 72));
        brand->addSpacing(8);
        auto *product = new QLabel(QStringLiteral("VELTRA\nSCHOOL ERP"), this);
        product->setObjectName(QStringLiteral("productName"));
        QFont productFont = theme::AppTheme::font(theme::TextStyle::headlineSmall, QFont::Black);
        productFont.setPixelSize(34);
        productFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        product->setFont(productFont);
        product->setProperty("kitAccent", theme::accentName(theme::Accent::gold));
        brand->addWidget(product);
        auto *tagline = new QLabel(QStringLiteral("Enterprise-grade school management\nfor the modern institution."),
                                   this);
        tagline->setObjectName(QStringLiteral("tagline"));
        tagline->setFont(theme::AppTheme::font(theme::TextStyle::bodyLarge));
        brand->addWidget(tagline);
        m_tagline = tagline;
        brand->addSpacing(12);
        for (const char *line : {"Attendance & Academics", "Financial Management", "Multi-Role RBAC Security"}) {
            auto *row = new QHBoxLayout;
            row->setSpacing(10);
            row->addWidget(presentation::KitIcons::label(kLoginCheckGlyph, 20, theme::gold::kAccent, this));
            auto *text = new QLabel(QString::fromUtf8(line), this);
            text->setFont(theme::AppTheme::font(theme::TextStyle::bodyLarge, QFont::DemiBold));
            m_lines.push_back(text);
            row->addWidget(text, 1);
            brand->addLayout(row);
        }
        brand->addStretch();
        restyle();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        // The colours set by restyle() are fixed text in each label's own style sheet, so they
        // must be written again after a theme change. Those style sheets are set on the child
        // labels, not on the pane, so this does not trigger itself.
        if (event->type() == QEvent::StyleChange) {
            restyle();
        }
        QWidget::changeEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        // Colours are read from the theme at each paint and not stored, so a repaint is enough to
        // pick up a new theme.
        const auto &t = theme::AppTheme::current();
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, t.brandPaneStart);
        gradient.setColorAt(1, t.brandPaneEnd);
        painter.fillRect(rect(), gradient);
        // A soft gold glow in the lower corner.
        QRadialGradient glow(QPointF(width() * 0.85, height() * 0.9), std::max(width(), height()) * 0.6);
        // The glow is laid over the finished base gradient and fades to zero opacity in its own
        // colour. On a pane of 800 by 900 its centre is at 680, 810 and its radius is 900 * 0.6 =
        // 540.
        glow.setColorAt(0, t.brandGlow);
        glow.setColorAt(1, theme::AppTheme::withOpacity(t.brandGlow, 0));
        painter.fillRect(rect(), glow);
    }

private:
    // The pane stays dark in both themes, so its texts take the pane's own colour, not the page's.
    void restyle()
    {
        const QColor text = theme::AppTheme::current().brandPaneText;
        const QString solid = QStringLiteral("color: %1;").arg(theme::AppTheme::css(text));
        // Empty until the constructor has made the label, so a style change before that is
        // harmless to it.
        if (m_tagline) {
            m_tagline->setStyleSheet(
                QStringLiteral("color: %1;").arg(theme::AppTheme::css(theme::AppTheme::withOpacity(text, 0.82))));
        }
        for (QLabel *line : m_lines) {
            line->setStyleSheet(solid);
        }
    }

    QLabel *m_tagline = nullptr;
    std::vector<QLabel *> m_lines;
};

} // namespace

// Builds the branding pane and the form side by side, then connects the widgets, subscribes to the
// two providers and fills the widgets from the present state. The subscriptions come after the
// widgets because their callbacks use them.
LoginScreen::LoginScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("LoginScreen"));
    setProperty("kitRole", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_brandingPane = new LoginBrandingPane(this);
    // The stretch factors share the width 5 to 6 with the form: of 1100 pixels the pane gets about
    // 500 and the form about 600, as far as minimum sizes allow. When the pane is hidden the form
    // takes the whole width.
    row->addWidget(m_brandingPane, 5);

    // The form, on a card in a scrolling column.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    auto *outer = new QVBoxLayout(holder);
    outer->setContentsMargins(24, 16, 24, 16);
    auto *card = new presentation::VeltraCard(holder);
    card->setObjectName(QStringLiteral("loginCard"));
    card->setPadding(24);
    card->setMaximumWidth(480);
    // With the 24 pixel margins on both sides, the form needs about 428 pixels before it has to
    // scroll sideways.
    card->setMinimumWidth(380);
    QWidget *form = card->body();
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Stands in for the branding pane in the narrow layout; resizeEvent() shows one or the other.
    m_narrowHeader = new QWidget(form);
    auto *header = new QVBoxLayout(m_narrowHeader);
    header->setContentsMargins(0, 0, 0, 8);
    header->setSpacing(6);
    header->addWidget(loginLogo(m_narrowHeader, 56), 0, Qt::AlignHCenter);
    auto *welcome = loginText(QStringLiteral("Welcome Back"), m_narrowHeader, theme::TextStyle::headlineSmall, 800);
    welcome->setAlignment(Qt::AlignCenter);
    header->addWidget(welcome);
    auto *subtitle = loginText(QStringLiteral("Sign in to VELTRA SCHOOL ERP"), m_narrowHeader,
                               theme::TextStyle::bodyMedium, -1, "muted");
    subtitle->setAlignment(Qt::AlignCenter);
    header->addWidget(subtitle);
    column->addWidget(m_narrowHeader);

    auto *title = loginText(QStringLiteral("Sign In"), form, theme::TextStyle::headlineSmall, 800);
    title->setObjectName(QStringLiteral("signInTitle"));
    column->addWidget(title);
    column->addWidget(loginText(QStringLiteral("Select your role, then sign in to your portal."), form,
                                theme::TextStyle::bodyMedium, -1, "muted"));
    // Why the last session ended, when the back end ended it: the desk does not just drop here without a word.
    m_notice = new QFrame(form);
    m_notice->setObjectName(QStringLiteral("signedOutNotice"));
    m_notice->setProperty("kitRole", QStringLiteral("surface"));
    auto *noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(12, 10, 12, 10);
    noticeRow->setSpacing(10);
    noticeRow->addWidget(presentation::KitIcons::label(presentation::icons::kInfo, 20,
                                                       theme::AppTheme::current().primary, m_notice),
                         0, Qt::AlignTop);
    // Created empty; applyNotice() supplies the text and decides whether the frame around it is
    // seen.
    m_noticeText = loginText(QString(), m_notice, theme::TextStyle::bodyMedium);
    m_noticeText->setObjectName(QStringLiteral("signedOutNoticeText"));
    noticeRow->addWidget(m_noticeText, 1);
    column->addWidget(m_notice);

    column->addWidget(loginText(QStringLiteral("I am a"), form, theme::TextStyle::labelLarge, QFont::DemiBold,
                                "muted"));
    auto *chips = new QGridLayout;
    chips->setHorizontalSpacing(8);
    chips->setVerticalSpacing(8);
    int chipIndex = 0;
    m_roles = new QButtonGroup(this);
    // Picking one chip releases the others. No chip is checked at the start, which matches the
    // empty role that handleSignIn() refuses.
    m_roles->setExclusive(true);
    for (const LoginRole role : kLoginRoles) {
        auto *chip = loginChip(LoginRoleX::label(role), form, true);
        chip->setObjectName(QStringLiteral("roleChip_") + QLatin1String(loginRoleKey(role)));
        // The enum value serves as the button id, so the click handler can cast the id back to a
        // role and selectRole() can find the chip for a role.
        m_roles->addButton(chip, static_cast<int>(role));
        // Row and column come from the running index: index 2 goes to row 0, column 2, and index 3
        // starts row 1 at column 0.
        chips->addWidget(chip, chipIndex / 3, chipIndex % 3);
        ++chipIndex;
    }
    column->addLayout(chips);
    // idClicked reports clicks, not checks made from code, so selectRole() has to store the role
    // itself.
    connect(m_roles, &QButtonGroup::idClicked, this, [this](int id) { m_role = static_cast<LoginRole>(id); });

    m_email = new presentation::VeltraTextField(QStringLiteral("Email Address"), form);
    m_email->setHint(QStringLiteral("admin@yourschool.edu.in"));
    m_email->setPrefixIcon(kLoginMailGlyph);
    m_email->setValidator([](const QString &text) { return AuthInputValidators::email(text); });
    m_email->lineEdit()->setObjectName(QStringLiteral("loginEmail"));
    // The label is looked up by the kit's generic name and given its own, so the e-mail error can
    // be told apart from that of other fields on the form.
    if (auto *error = m_email->findChild<QLabel *>(QStringLiteral("fieldError"))) {
        error->setObjectName(QStringLiteral("loginEmailError"));
    }
    column->addWidget(m_email);

    // No validator is set because the code may be left empty; both sign-in paths then pass on no
    // value rather than an empty string.
    m_schoolCode = new presentation::VeltraTextField(QStringLiteral("School Code (optional)"), form);
    m_schoolCode->setHint(QStringLiteral("The code your school gave you, e.g. GVS"));
    m_schoolCode->setPrefixIcon(presentation::icons::kApartment);
    m_schoolCode->lineEdit()->setObjectName(QStringLiteral("loginSchoolCode"));
    column->addWidget(m_schoolCode);

    // The length hint is off here, since an existing password is being entered. Submitting is left
    // at its default, so Enter in this field signs in.
    m_password = new AuthPasswordField(
        QStringLiteral("Password"), QStringLiteral("loginPassword"),
        [](const QString &text) { return AuthInputValidators::passwordRequired(text); }, false, form);
    column->addWidget(m_password);

    auto *options = new QHBoxLayout;
    // Its checked state is not set here: applyFormState() takes it from the provider at the end of
    // construction.
    m_rememberMe = new QCheckBox(QStringLiteral("Remember me"), form);
    m_rememberMe->setObjectName(QStringLiteral("loginRememberMe"));
    m_forgot = new QPushButton(QStringLiteral("Forgot Password?"), form);
    m_forgot->setObjectName(QStringLiteral("loginForgotPassword"));
    m_forgot->setProperty("variant", QStringLiteral("text"));
    options->addWidget(m_rememberMe);
    options->addStretch();
    options->addWidget(m_forgot);
    column->addLayout(options);

    m_signIn = new presentation::VeltraPrimaryButton(QStringLiteral("Sign In"), form);
    m_signIn->setObjectName(QStringLiteral("loginSignIn"));
    m_signIn->setFullWidth(true);
    column->addWidget(m_signIn);

    auto *signupCaption = loginText(QStringLiteral("New here? Sign up as"), form, theme::TextStyle::bodySmall, -1,
                                    "muted");
    column->addWidget(signupCaption);
    auto *signupRow = new QHBoxLayout;
    signupRow->setSpacing(8);
    for (const char *type : {"Student", "Teacher", "Staff", "Parent"}) {
        auto *chip = loginChip(QString::fromLatin1(type), form, false);
        // The lower-case key serves both the object name and the address: "Student" gives
        // "signup_student" and "/signup?type=student".
        const QString key = QString::fromLatin1(type).toLower();
        chip->setObjectName(QStringLiteral("signup_") + key);
        // Read out apart from the role chip of the same name above.
        chip->setAccessibleName(QStringLiteral("Sign up as ") + QString::fromLatin1(type));
        // The key is captured by value, since the loop's own variable is gone by the time the chip
        // is clicked.
        connect(chip, &QPushButton::clicked, this,
                [this, key] { emit navigateRequested(QStringLiteral("/signup?type=") + key); });
        signupRow->addWidget(chip);
    }
    signupRow->addStretch();
    column->addLayout(signupRow);
    auto *schoolSignup = new QPushButton(QStringLiteral("School Signup / Registration"), form);
    schoolSignup->setObjectName(QStringLiteral("signup_school"));
    schoolSignup->setProperty("variant", QStringLiteral("text"));
    connect(schoolSignup, &QPushButton::clicked, this,
            [this] { emit navigateRequested(QStringLiteral("/signup?type=school")); });
    column->addWidget(schoolSignup, 0, Qt::AlignLeft);

    auto *dividerRow = new QHBoxLayout;
    dividerRow->setSpacing(12);
    // Two passes draw the two rules, and the caption is added after the first, so it ends up
    // between them. The equal stretch keeps it centred.
    for (int i = 0; i < 2; ++i) {
        auto *line = new QFrame(form);
        line->setProperty("kitRole", QStringLiteral("divider"));
        dividerRow->addWidget(line, 1, Qt::AlignVCenter);
        if (i == 0) {
            dividerRow->addWidget(loginText(QStringLiteral("Or continue with"), form, theme::TextStyle::bodySmall, -1,
                                            "muted"));
        }
    }
    column->addLayout(dividerRow);
    m_google = new QPushButton(QStringLiteral("Sign in with Google"), form);
    m_google->setObjectName(QStringLiteral("loginGoogle"));
    m_google->setIcon(loginGoogleIcon());
    m_google->setIconSize(QSize(20, 20));
    column->addWidget(m_google);

    auto *footer = loginText(QStringLiteral("\u00A9 Veltra School ERP"), form, theme::TextStyle::bodySmall, -1,
                             "muted");
    footer->setAlignment(Qt::AlignCenter);
    column->addWidget(footer);

    outer->addStretch();
    // Centred by stretches rather than by alignment: an aligned card would be given the height its text
    // takes at the page's whole width, and a message that appears under a field would squeeze the field.
    auto *centred = new QHBoxLayout;
    centred->addStretch();
    centred->addWidget(card);
    centred->addStretch();
    outer->addLayout(centred);
    outer->addStretch();
    // The scroll area takes ownership of the holder, and with it the card and the whole form.
    scroll->setWidget(holder);
    row->addWidget(scroll, 6);

    // Enter jumps from the e-mail straight to the password and passes over the optional school
    // code. Tab still stops there, through the tab order set below.
    connect(m_email, &presentation::VeltraTextField::submitted, this,
            [this] { m_password->lineEdit()->setFocus(); });
    connect(m_schoolCode, &presentation::VeltraTextField::submitted, this,
            [this] { m_password->lineEdit()->setFocus(); });
    connect(m_password, &AuthPasswordField::submitted, this, &LoginScreen::handleSignIn);
    connect(m_signIn, &QPushButton::clicked, this, &LoginScreen::handleSignIn);
    connect(m_google, &QPushButton::clicked, this, &LoginScreen::handleGoogleSignIn);
    connect(m_forgot, &QPushButton::clicked, this, &LoginScreen::handleForgotPassword);
    // Uses clicked, not toggled: applyFormState() sets the box from code, which would emit toggled
    // and flip the stored value again, while clicked comes from the user alone.
    connect(m_rememberMe, &QCheckBox::clicked, this,
            [this] { m_container.read(loginFormProvider.notifier()).toggleRememberMe(); });

    // Both callbacks ignore the states they are handed and read the provider afresh, so the same
    // functions can also be called directly below.
    m_formSubscription = m_container.listen(
        loginFormProvider, [this](const std::optional<LoginFormState> &, const LoginFormState &) { applyFormState(); });
    m_authSubscription = m_container.listen(
        authProvider, [this](const std::optional<AuthState> &, const AuthState &) { applyNotice(); });
    // Brings the widgets in line with the present state at once, without waiting for the first
    // change.
    applyFormState();
    applyNotice();
    setTabOrder(m_email->lineEdit(), m_schoolCode->lineEdit());
    setTabOrder(m_schoolCode->lineEdit(), m_password->lineEdit());
    // Hidden until the first resize event tells which layout fits.
    m_narrowHeader->hide();
}

LoginScreen::~LoginScreen()
{
    // The callbacks hold a bare pointer to this screen, so both subscriptions are closed before
    // its widgets are destroyed. A change arriving later would otherwise call into a dead object.
    m_formSubscription.close();
    m_authSubscription.close();
}

void LoginScreen::applyNotice()
{
    // The notice is asked of the notifier, not taken from the auth state. Without one the frame is
    // hidden and the old text is cleared.
    const std::optional<QString> notice = m_container.read(authProvider.notifier()).signedOutNotice();
    m_noticeText->setText(notice.value_or(QString()));
    m_notice->setVisible(notice.has_value());
}

void LoginScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A width equal to the limit already counts as wide. The two calls below use opposite values,
    // so the logo and product name appear in one place at a time.
    const bool wide = event->size().width() >= kWideLayoutWidth;
    m_brandingPane->setVisible(wide);
    m_narrowHeader->setVisible(!wide);
}

// Chooses a role from code. It sets the stored role and checks the chip, because checking a button
// this way does not reach the click handler. A role without a chip is still stored.
void LoginScreen::selectRole(LoginRole role)
{
    m_role = role;
    if (auto *button = m_roles->button(static_cast<int>(role))) {
        button->setChecked(true);
    }
}

// The one place where form state reaches the widgets. A handler that wants a button disabled or a
// box checked changes the provider; setting the widget directly would be undone by the next state
// change.
void LoginScreen::applyFormState()
{
    const LoginFormState state = m_container.read(loginFormProvider);
    m_rememberMe->setChecked(state.rememberMe);
    m_forgot->setEnabled(!state.isLoading);
    m_forgot->setText(state.isLoading && state.loadingMessage == QStringLiteral("Sending Reset Email...")
                          ? *state.loadingMessage
                          : QStringLiteral("Forgot Password?"));
    // The fallback text covers a loading state that was set without a message.
    m_signIn->setLoading(state.isLoading, state.loadingMessage.value_or(QStringLiteral("Signing In...")));
    m_google->setEnabled(!state.isLoading);
    m_google->setText(state.isLoading ? QStringLiteral("Signing In...") : QStringLiteral("Sign in with Google"));
}

void LoginScreen::showError(const QString &message, int milliseconds)
{
    presentation::Toast::show(this, message, presentation::ToastKind::error, milliseconds);
}

// Validates the form and starts a password sign-in. The order decides what the user hears first:
// field errors appear under the fields, and a missing role is reported only once the fields are in
// order.
void LoginScreen::handleSignIn()
{
    LoginFormNotifier &form = m_container.read(loginFormProvider.notifier());
    // Enter in the password field arrives here without passing through the button, so the check
    // uses the shared state. That state also covers a running Google sign-in or reset request.
    if (form.state().isLoading) {
        return;
    }
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    form.clearError();
    // Both are validated before either is tested, so an empty form shows both messages. The focus
    // then goes to the first field that failed.
    const bool emailValid = m_email->validate();
    const bool passwordValid = m_password->validate();
    if (!emailValid || !passwordValid) {
        if (!emailValid) {
            m_email->lineEdit()->setFocus();
        } else {
            m_password->lineEdit()->setFocus();
        }
        return;
    }
    if (!m_role) {
        showError(QStringLiteral("Select your role before signing in."));
        return;
    }
    // Set before the coroutine starts, so the form is already locked while the request is being
    // made.
    form.setLoading(true, QStringLiteral("Signing In..."));
    const QString code = m_schoolCode->text().trimmed();
    // The e-mail and the code are trimmed but the password is not, as spaces may belong to it. A
    // code of blanks only becomes no value, and " GVS " becomes "GVS".
    fireAndForget(signIn(m_email->text().trimmed(), m_password->text(), *m_role, form.state().rememberMe,
                         code.isEmpty() ? std::nullopt : std::optional<QString>(code)),
                  QStringLiteral("Auth"));
}

// The parameters are taken by value so that they live in the coroutine itself; references to the
// caller's temporaries would dangle after the first wait.
QCoro::Task<> LoginScreen::signIn(QString email, QString password, LoginRole role, bool rememberMe,
                                  std::optional<QString> schoolCode)
{
    QPointer<LoginScreen> self(this);
    providers::ProviderContainer &container = m_container;
    std::optional<QString> message;
    try {
        AuthNotifier &auth = container.read(authProvider.notifier());
        // The answer is an optional within an optional. Empty outside means the time limit passed;
        // present but empty inside means success; a text inside is the reason for refusal.
        const auto answer = co_await withTimeLimit<std::optional<QString>>(
            auth.signIn(email, password, role, rememberMe, schoolCode), std::chrono::milliseconds(kSignInLimitMs),
            QStringLiteral("Auth"));
        message = answer ? *answer : std::optional<QString>(QStringLiteral("Request timed out. Please try again later."));
    } catch (const std::exception &error) {
        // Exceptions are told apart by the word "Timeout" in their text, so that a late answer
        // reads the same whichever way it is reported.
        message = QString::fromUtf8(error.what()).contains(QLatin1String("Timeout"))
            ? QStringLiteral("Request timed out. Please try again later.")
            : QStringLiteral("Sign-in failed. Please try again later.");
    }
    // The screen may have been closed during the wait. Nothing below may touch members except
    // through the guarded pointer.
    if (!self) {
        co_return;
    }
    if (message) {
        self->showError(*message);
    }
    // Runs after success and failure alike, or the form would stay locked. The notifier is read
    // again here instead of being kept across the wait.
    self->m_container.read(loginFormProvider.notifier()).setLoading(false);
}

// Starts a Google sign-in. The e-mail and password are not validated because they are not used,
// and the role is passed on even when none is chosen, unlike in handleSignIn().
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
        // Read before the first wait, while the screen is certain to exist.
        const QString codeText = m_schoolCode->text().trimmed();
        const std::optional<QString> code = codeText.isEmpty() ? std::nullopt : std::optional<QString>(codeText);
        AuthNotifier &auth = container.read(authProvider.notifier());
        // Same two-layer answer as in signIn(), with a time limit and messages of its own.
        const auto answer = co_await withTimeLimit<std::optional<QString>>(
            auth.signInWithGoogle(role, code), std::chrono::milliseconds(kGoogleLimitMs), QStringLiteral("Auth"));
        message = answer ? *answer
                         : std::optional<QString>(QStringLiteral("Google sign-in timed out. Please try again later."));
    } catch (const std::exception &error) {
        message = QString::fromUtf8(error.what()).contains(QLatin1String("Timeout"))
            ? QStringLiteral("Google sign-in timed out. Please try again later.")
            : QStringLiteral("Google sign-in failed. Please try again later.");
    }
    // As in signIn(), a screen closed during the wait gets neither a toast nor a state change.
    if (!self) {
        co_return;
    }
    if (message) {
        self->showError(*message);
    }
    self->m_container.read(loginFormProvider.notifier()).setLoading(false);
}

// Needs only the e-mail address, so the password and the role are not looked at. The loading state
// is not set here, because sendPasswordReset() raises and clears it itself.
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
    // The validator is called directly, not through the field, so the message comes as a toast and
    // no error line appears under the field.
    if (const auto message = AuthInputValidators::email(email)) {
        m_email->lineEdit()->setFocus();
        showError(*message);
        return;
    }
    fireAndForget(sendReset(email), QStringLiteral("Auth"));
}

QCoro::Task<> LoginScreen::sendReset(QString email)
{
    QPointer<LoginScreen> self(this);
    LoginFormNotifier &form = m_container.read(loginFormProvider.notifier());
    // An empty answer means success. The notifier turns exceptions from the request into a
    // message, so there is no try block here, and its reference is not used after the wait.
    const auto failure = co_await form.sendPasswordReset(email);
    if (!self) {
        co_return;
    }
    if (failure) {
        // Shown longer than the default for errors, and the success text below longer still, since
        // both need more reading time.
        self->showError(*failure, 6000);
    } else {
        // No e-mail goes out: the request waits for the system administrator, who sets a new password.
        presentation::Toast::show(self,
                                  QStringLiteral("Your password reset request for ") + email
                                      + QStringLiteral(" has gone to the system administrator, who will set a new "
                                                       "password and give it to you. No e-mail is sent."),
                                  presentation::ToastKind::success, 8000);
    }
}

} // namespace veltra::auth
