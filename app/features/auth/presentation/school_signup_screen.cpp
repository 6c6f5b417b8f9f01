/*
 * Builds the sign-up form for schools and for people joining an approved school, then takes it
 * through the e-mail code and the registration itself. Members such as m_accountType, m_codeEmail,
 * m_submitting and m_submitted hold the state, and refresh() turns them into what is visible,
 * enabled and written, so it must run after they change. A first valid submit() leads to
 * runSendCode(), which records the address; a later one with the same address leads to
 * runSubmit(). Loaded schools stay in m_loaded, and m_shown is the filtered part that the list
 * displays row for row.
 */
#include "features/auth/presentation/school_signup_screen.h"
#include "core/forms/form_fields.h"

#include "core/presentation/kit_icons.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "features/auth/presentation/auth_input_validators.h"
#include "features/auth/presentation/auth_password_field.h"
#include "features/auth/presentation/signup_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/safe_date.h"
#include "core/presentation/kit_theme_icon.h"

#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltra::auth {

using presentation::KitIcons;
using presentation::VeltraTextField;
using theme::AppTheme;
using theme::TextStyle;

namespace {

// The type values as they are stored and compared: the combo box carries them as item data, and
// runSubmit() passes them on. The constructor and setAccountType() turn a value that is not in
// this list into "school", so a new type must be added here as well as to the combo box and
// titleLabel().
const QStringList &signupKnownTypes()
{
    static const QStringList types {QStringLiteral("teacher"), QStringLiteral("staff"), QStringLiteral("parent"),
                                    QStringLiteral("student"), QStringLiteral("school")};
    return types;
}

// Only the first character changes: "teacher" becomes "Teacher".
QString signupCapitalised(const QString &text)
{
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1);
}

// Follows the validator convention of the fields: no value means accepted, a string is the message
// to show. Because of the trimming, a field holding only spaces fails like an empty one.
std::optional<QString> signupRequired(const QString &value)
{
    if (value.trimmed().isEmpty()) {
        return QStringLiteral("Required");
    }
    return std::nullopt;
}

VeltraTextField *signupField(const QString &label, const char *objectName, QWidget *parent)
{
    auto *field = new VeltraTextField(label, parent);
    // The name goes on the inner line edit, not on the wrapping field, so a lookup by object name
    // finds the QLineEdit itself.
    field->lineEdit()->setObjectName(QString::fromLatin1(objectName));
    return field;
}

// With kitText left null the "kitText" property is not set at all; the callers that want the
// subdued look pass "muted".
QLabel *signupText(const QString &text, QWidget *parent, TextStyle style, int weight = -1, const char *kitText = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setFont(AppTheme::font(style, weight));
    label->setWordWrap(true);
    if (kitText) {
        label->setProperty("kitText", QString::fromLatin1(kitText));
    }
    return label;
}

// Joins only the parts that have a value, so no separator is left dangling: code "A1", no branch
// and city "Pune" give "Code: A1 · City: Pune". With all three empty the result is an empty
// string.
QString signupSchoolLine(const SignupSchoolEntry &s)
{
    QStringList parts;
    if (!s.code.isEmpty()) {
        parts << QStringLiteral("Code: ") + s.code;
    }
    if (!s.branch.isEmpty()) {
        parts << QStringLiteral("Branch: ") + s.branch;
    }
    if (!s.city.isEmpty()) {
        parts << QStringLiteral("City: ") + s.city;
    }
    return parts.join(QStringLiteral(" · "));
}

// Shows every loaded school again when the search field is clicked with nothing shown.
class SignupSearchClick : public QObject
{
public:
    SignupSearchClick(QObject *parent, std::function<void()> onClick)
        : QObject(parent)
        , m_onClick(std::move(onClick))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            m_onClick();
        }
        // The base class returns false, so the click still reaches the line edit and places the
        // cursor as usual.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

// Creates the widgets for all account types up front, so that refresh() only has to show or hide
// them when the type changes. The exception is the type control itself: either the read-only field
// or the combo box is created, depending on m_roleLocked.
SchoolSignupScreen::SchoolSignupScreen(providers::ProviderContainer &container, std::optional<QString> initialType,
                                       QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("SchoolSignupScreen"));
    setProperty("kitRole", QStringLiteral("page"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground, true);
    const QString wanted = initialType.value_or(QStringLiteral("school")).toLower();
    // An unknown or empty type becomes "school", so the later comparisons meet known values only.
    m_accountType = signupKnownTypes().contains(wanted) ? wanted : QStringLiteral("school");
    // A screen opened for a particular role does not let the user change it: "teacher" locks the
    // type, while no type, an empty one or "school" leaves the combo box available.
    m_roleLocked = initialType && !initialType->isEmpty() && *initialType != QLatin1String("school");

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header row: back to sign-in and the title.
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("signupHeader"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 16, 12);
    auto *back = new QToolButton(header);
    back->setObjectName(QStringLiteral("signupBack"));
    back->setIcon(presentation::kitThemeIcon(presentation::icons::kArrowBack, &theme::ThemeData::bodyText, 20));
    back->setToolTip(QStringLiteral("Back"));
    back->setAutoRaise(true);
    // The screen only announces where it wants to go; whoever listens to the signal does the
    // navigation.
    connect(back, &QToolButton::clicked, this, [this] { emit navigateRequested(QStringLiteral("/login")); });
    // Created without text, like the heading and subline below, because refresh() writes these
    // from the account type and the submission state.
    m_title = signupText(QString(), header, TextStyle::titleLarge, QFont::Bold);
    m_title->setObjectName(QStringLiteral("signupTitle"));
    headerRow->addWidget(back);
    headerRow->addWidget(m_title, 1);
    outer->addWidget(header);

    auto *scroll = new QScrollArea(this);
    // Lets the content follow the width of the scroll area; otherwise it would keep its own size
    // and the centring below would have no effect.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    auto *holderRow = new QHBoxLayout(holder);
    holderRow->setContentsMargins(24, 24, 24, 24);
    auto *column = new QWidget(holder);
    column->setMaximumWidth(560);
    holderRow->addStretch();
    // The column takes the available width first, up to its maximum of 560, and the stretches on
    // both sides share what remains. On a wide window this centres the form, on a narrow one it
    // fills the row.
    holderRow->addWidget(column, 100);
    holderRow->addStretch();
    scroll->setWidget(holder);
    outer->addWidget(scroll, 1);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_heading = signupText(QString(), column, TextStyle::headlineSmall, 800);
    m_heading->setObjectName(QStringLiteral("signupHeading"));
    m_subline = signupText(QString(), column, TextStyle::bodyMedium, -1, "muted");
    m_subline->setObjectName(QStringLiteral("signupSubline"));
    layout->addWidget(m_heading);
    layout->addWidget(m_subline);

    // The form.
    m_form = new QWidget(column);
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(12);
    if (m_roleLocked) {
        m_typeLocked = signupField(QStringLiteral("Account type"), "signupTypeLocked", m_form);
        m_typeLocked->setText(signupCapitalised(m_accountType));
        m_typeLocked->setReadOnly(true);
        form->addWidget(m_typeLocked);
    } else {
        form->addWidget(signupText(QStringLiteral("Account type *"), m_form, TextStyle::labelLarge, QFont::DemiBold, "muted"));
        m_typeChoice = new QComboBox(m_form);
        m_typeChoice->setObjectName(QStringLiteral("signupType"));
        for (const auto &[label, value] : std::initializer_list<std::pair<const char *, const char *>> {
                 {"School", "school"}, {"Teacher", "teacher"}, {"Staff", "staff"}, {"Parent", "parent"}, {"Student", "student"}}) {
            // The label is what the user sees; the lower-case value stored as item data is what
            // setAccountType() receives and what findData() looks for.
            m_typeChoice->addItem(QString::fromLatin1(label), QString::fromLatin1(value));
        }
        m_typeChoice->setCurrentIndex(m_typeChoice->findData(m_accountType));
        // activated fires only on a choice by the user, not on setCurrentIndex(). That lets
        // setAccountType() set the index itself without being called again.
        connect(m_typeChoice, &QComboBox::activated, this,
                [this](int index) { setAccountType(m_typeChoice->itemData(index).toString()); });
        form->addWidget(m_typeChoice);
    }

    m_schoolFields = new QWidget(m_form);
    auto *schoolFields = new QVBoxLayout(m_schoolFields);
    schoolFields->setContentsMargins(0, 0, 0, 0);
    schoolFields->setSpacing(12);
    m_schoolName = signupField(QStringLiteral("School name *"), "signupSchoolName", m_schoolFields);
    m_schoolCode = signupField(QStringLiteral("School code *"), "signupSchoolCode", m_schoolFields);
    m_schoolName->setValidator(signupRequired);
    m_schoolCode->setValidator(signupRequired);
    schoolFields->addWidget(m_schoolName);
    schoolFields->addWidget(m_schoolCode);
    form->addWidget(m_schoolFields);

    // The school picker of role applicants.
    m_pickerBox = new QWidget(m_form);
    auto *picker = new QVBoxLayout(m_pickerBox);
    picker->setContentsMargins(0, 0, 0, 0);
    picker->setSpacing(8);
    picker->addWidget(signupText(QStringLiteral("Select school (approved only — no manual entry)"), m_pickerBox,
                                 TextStyle::titleSmall, QFont::Bold));
    m_schoolsLoading = new QProgressBar(m_pickerBox);
    m_schoolsLoading->setObjectName(QStringLiteral("signupSchoolsLoading"));
    // Minimum and maximum both zero turn the bar into a busy indicator, as the progress of the
    // load is not known.
    m_schoolsLoading->setRange(0, 0);
    m_schoolsLoading->setTextVisible(false);
    m_schoolsLoading->setMaximumHeight(4);
    picker->addWidget(m_schoolsLoading);
    m_searchRow = new QWidget(m_pickerBox);
    auto *searchRow = new QHBoxLayout(m_searchRow);
    searchRow->setContentsMargins(0, 0, 0, 0);
    m_search = signupField(QStringLiteral("Search school name / code / city"), "signupSchoolSearch", m_searchRow);
    m_search->setPrefixIcon(presentation::icons::kSearch);
    auto *refreshButton = new QToolButton(m_searchRow);
    refreshButton->setObjectName(QStringLiteral("signupSchoolsRefresh"));
    refreshButton->setIcon(presentation::kitThemeIcon(presentation::icons::kRefresh, &theme::ThemeData::bodyText, 20));
    refreshButton->setToolTip(QStringLiteral("Refresh"));
    connect(refreshButton, &QToolButton::clicked, this, &SchoolSignupScreen::reloadSchools);
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(refreshButton, 0, Qt::AlignBottom);
    picker->addWidget(m_searchRow);
    connect(m_search, &VeltraTextField::textChanged, this, &SchoolSignupScreen::filterSchools);
    // The filter is a child of m_search, so it is deleted together with the field it watches.
    m_search->lineEdit()->installEventFilter(new SignupSearchClick(m_search, [this] {
        // The list is empty after a school was picked or when a query matched nothing. A click
        // then brings back all loaded schools, even though the search text stays as it is, so the
        // user can choose another one without deleting the text.
        if (m_shown.empty() && !m_loaded.empty()) {
            m_shown = m_loaded;
            rebuildSchoolList();
        }
    }));
    m_schoolList = new QListWidget(m_pickerBox);
    m_schoolList->setObjectName(QStringLiteral("signupSchoolList"));
    m_schoolList->setMaximumHeight(220);
    m_schoolList->setUniformItemSizes(false);
    m_schoolList->setSpacing(4);
    connect(m_schoolList, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        // Rows and m_shown have the same order, because rebuildSchoolList() adds one item per
        // entry. The range check keeps a row that has no entry from indexing past the end.
        const int row = m_schoolList->row(item);
        if (row >= 0 && row < int(m_shown.size())) {
            selectSchool(m_shown[std::size_t(row)]);
        }
    });
    // Forwards a single click as an activation, so one click picks a school just as the keyboard
    // does.
    connect(m_schoolList, &QListWidget::itemClicked, m_schoolList, &QListWidget::itemActivated);
    picker->addWidget(m_schoolList);
    m_noSchools = signupText(QStringLiteral("No approved schools available yet. Wait for Super Admin to activate a school."),
                             m_pickerBox, TextStyle::bodyMedium, -1, "muted");
    m_noSchools->setObjectName(QStringLiteral("signupNoSchools"));
    picker->addWidget(m_noSchools);
    auto *selectedCard = new presentation::VeltraCard(m_pickerBox);
    selectedCard->setPadding(12);
    m_selectedCard = selectedCard;
    auto *selectedLayout = new QVBoxLayout(selectedCard->body());
    selectedLayout->setContentsMargins(0, 0, 0, 0);
    selectedLayout->addWidget(signupText(QStringLiteral("Selected school"), selectedCard->body(), TextStyle::titleSmall, QFont::Bold));
    m_selectedText = signupText(QString(), selectedCard->body(), TextStyle::bodyMedium);
    m_selectedText->setObjectName(QStringLiteral("signupSelectedSchool"));
    selectedLayout->addWidget(m_selectedText);
    picker->addWidget(m_selectedCard);
    form->addWidget(m_pickerBox);

    // Has no label yet: refresh() sets "Owner / Principal name *" for schools and "Full name *"
    // for everyone else.
    m_ownerName = signupField(QString(), "signupOwnerName", m_form);
    m_ownerName->setValidator(signupRequired);
    form->addWidget(m_ownerName);
    // Also labelled by refresh(), since the wording differs between a parent and a student.
    m_admissionNumber = signupField(QString(), "signupAdmissionNumber", m_form);
    m_studentName = signupField(QStringLiteral("Student name (link)"), "signupStudentName", m_form);
    // The kit's date field: typed day first (dd/MM/yyyy) or picked from its calendar.
    auto *dob = new forms::SafeDateField(QStringLiteral("Student date of birth"), std::nullopt, m_form);
    dob->setBirthDate(true);
    dob->lineEdit()->setObjectName(QStringLiteral("signupStudentDob"));
    m_studentDob = dob;
    // Optional; when given, a date that exists and a possible date of birth.
    m_studentDob->setValidator([](const QString &value) -> std::optional<QString> {
        // Blank has to be accepted before the parsing, because the date is optional and
        // readEntry() is meant for an actual entry.
        if (value.trimmed().isEmpty()) {
            return std::nullopt;
        }
        const auto date = SafeDate::readEntry(value);
        if (!date) {
            return date.error();
        }
        // Today's date comes from the Clock instance, the same kind of date without time as the
        // birth date it is compared with.
        return SafeDate::birthDateProblem(date->date(), Clock::instance().now().date());
    });
    m_familyId = signupField(QStringLiteral("Family ID (optional)"), "signupFamilyId", m_form);
    for (auto *field : {m_admissionNumber, m_studentName, m_studentDob, m_familyId}) {
        form->addWidget(field);
    }

    m_email = signupField(QStringLiteral("Email *"), "signupEmail", m_form);
    m_email->setValidator([](const QString &value) { return AuthInputValidators::email(value); });
    m_mobile = signupField(QStringLiteral("Mobile"), "signupMobile", m_form);
    m_mobile->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_password = new AuthPasswordField(
        QStringLiteral("Password *"), QStringLiteral("signupPassword"),
        [](const QString &value) { return AuthInputValidators::passwordMin8(value); }, false, m_form, false);
    // The validator reads the password field at the moment it runs, not when it is created, so it
    // compares with the current text.
    m_confirm = new AuthPasswordField(
        QStringLiteral("Confirm Password *"), QStringLiteral("signupConfirmPassword"),
        [this](const QString &value) { return AuthInputValidators::confirmPassword(value, m_password->text()); }, false,
        m_form, true);
    // Submitting from the confirmation field takes the same path as the button, including the
    // guard against a second run.
    connect(m_confirm, &AuthPasswordField::submitted, this, &SchoolSignupScreen::submit);
    form->addWidget(m_email);
    form->addWidget(m_mobile);
    form->addWidget(m_password);
    form->addWidget(m_confirm);
    // The e-mail code step, shown once a code is on its way.
    m_codeBox = new QWidget(m_form);
    auto *codeBox = new QVBoxLayout(m_codeBox);
    codeBox->setContentsMargins(0, 0, 0, 0);
    codeBox->setSpacing(8);
    m_codeSent = signupText(QString(), m_codeBox, TextStyle::bodyMedium, QFont::Normal, "muted");
    m_codeSent->setObjectName(QStringLiteral("signupCodeSent"));
    m_codeSent->setWordWrap(true);
    m_code = signupField(QStringLiteral("Verification code *"), "signupCode", m_codeBox);
    m_code->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // Only checks that something was entered; whether the code is right is decided when
    // runSubmit() hands it to the service.
    m_code->setValidator([](const QString &value) {
        return value.trimmed().isEmpty() ? std::optional<QString>(QStringLiteral("Enter the code from the e-mail"))
                                         : std::nullopt;
    });
    m_resend = new QPushButton(QStringLiteral("Resend code"), m_codeBox);
    m_resend->setObjectName(QStringLiteral("signupResendCode"));
    m_resend->setFlat(true);
    m_resend->setProperty("variant", QStringLiteral("text"));
    connect(m_resend, &QPushButton::clicked, this, &SchoolSignupScreen::resendCode);
    codeBox->addWidget(m_codeSent);
    codeBox->addWidget(m_code);
    codeBox->addWidget(m_resend, 0, Qt::AlignLeft);
    form->addWidget(m_codeBox);
    // Another address needs its own code.
    connect(m_email, &VeltraTextField::textChanged, this, [this] {
        // Compares in the same trimmed, lower-case form that runSendCode() stores, so changing
        // only capitals or outer spaces keeps the code step. Any other change forgets the address
        // and the typed code, and the next submit() sends a new code.
        if (!m_codeEmail.isEmpty() && m_email->text().trimmed().toLower() != m_codeEmail) {
            m_codeEmail.clear();
            m_code->setText(QString());
            refresh();
        }
    });
    m_submit = new presentation::VeltraPrimaryButton(QStringLiteral("Submit signup"), m_form);
    m_submit->setObjectName(QStringLiteral("signupSubmit"));
    m_submit->setFullWidth(true);
    connect(m_submit, &QPushButton::clicked, this, &SchoolSignupScreen::submit);
    form->addWidget(m_submit);
    layout->addWidget(m_form);

    // What replaces the form after success.
    m_done = new QWidget(column);
    auto *done = new QVBoxLayout(m_done);
    done->setContentsMargins(0, 16, 0, 0);
    done->setSpacing(16);
    done->addWidget(KitIcons::label(presentation::icons::kHourglass, 64, theme::gold::kAccent, m_done), 0, Qt::AlignHCenter);
    auto *toLogin = new presentation::VeltraPrimaryButton(QStringLiteral("Go to Sign In"), m_done);
    toLogin->setObjectName(QStringLiteral("signupGoToSignIn"));
    toLogin->setFullWidth(true);
    connect(toLogin, &QPushButton::clicked, this, [this] { emit navigateRequested(QStringLiteral("/login")); });
    done->addWidget(toLogin);
    layout->addWidget(m_done);

    auto *already = new QPushButton(QStringLiteral("Already registered? Sign in"), column);
    already->setObjectName(QStringLiteral("signupAlreadyRegistered"));
    already->setFlat(true);
    already->setProperty("variant", QStringLiteral("text"));
    connect(already, &QPushButton::clicked, this, [this] { emit navigateRequested(QStringLiteral("/login")); });
    layout->addWidget(already, 0, Qt::AlignHCenter);
    layout->addStretch();

    // Must come after all widgets exist, since refresh() uses nearly every one of them without a
    // null check.
    refresh();
    if (m_accountType != QLatin1String("school")) {
        // Delayed until the event loop runs, so the load and a possible error message start only
        // after the constructor has finished. With this screen as context object the call is
        // dropped if the screen is destroyed first.
        QTimer::singleShot(0, this, &SchoolSignupScreen::reloadSchools);
    }
}

SchoolSignupScreen::~SchoolSignupScreen() = default;

// "school" has no branch of its own: it is the result when none of the four roles matches.
QString SchoolSignupScreen::titleLabel() const
{
    if (m_accountType == QLatin1String("student")) {
        return QStringLiteral("Student Registration");
    }
    if (m_accountType == QLatin1String("teacher")) {
        return QStringLiteral("Teacher Registration");
    }
    if (m_accountType == QLatin1String("staff")) {
        return QStringLiteral("Staff Registration");
    }
    if (m_accountType == QLatin1String("parent")) {
        return QStringLiteral("Parent Registration");
    }
    return QStringLiteral("School Signup");
}

// Switches the form to another type. The earlier school choice and search text are dropped, as
// they belonged to the previous applicant type, and the school list is fetched again for roles
// that need it.
void SchoolSignupScreen::setAccountType(const QString &type)
{
    m_accountType = signupKnownTypes().contains(type) ? type : QStringLiteral("school");
    // There is no combo box when the role is locked.
    if (m_typeChoice) {
        m_typeChoice->setCurrentIndex(m_typeChoice->findData(m_accountType));
    }
    // Cleared before the search text, because emptying that field can rebuild the list through
    // filterSchools(), and the old school must not be marked there any more.
    m_selected.reset();
    m_search->setText(QString());
    refresh();
    if (m_accountType != QLatin1String("school")) {
        reloadSchools();
    }
}

// The one place where state becomes visible. It reads the members and writes to the widgets but
// changes no state itself, so it can be called at any time after construction and any number of
// times.
void SchoolSignupScreen::refresh()
{
    const bool school = m_accountType == QLatin1String("school");
    m_title->setText(titleLabel());
    m_heading->setText(m_submitted ? QStringLiteral("Registration submitted") : QStringLiteral("Create account"));
    if (school) {
        m_subline->setText(m_submitted ? QStringLiteral("School is Pending Verification. Super Admin approves under "
                                                        "Multi-Tenant SaaS → Tenants (Schools).")
                                       : QStringLiteral("School registration requires Super Admin approval before activation."));
    } else {
        m_subline->setText(m_submitted ? QStringLiteral("Account is Pending School Approval. School Admin will approve "
                                                        "you from the Approval Center.")
                                       : QStringLiteral("Select an approved school, then register. You stay inactive "
                                                        "until School Admin approves."));
    }
    m_form->setVisible(!m_submitted);
    // Exactly one of the form and the closing box is visible, as both depend on m_submitted.
    m_done->setVisible(m_submitted);
    // Schools type their own name and code, while role applicants choose an existing school, so
    // one of these two groups is shown at a time.
    m_schoolFields->setVisible(school);
    m_pickerBox->setVisible(!school);
    m_ownerName->setVisible(true);
    m_ownerName->setLabel(school ? QStringLiteral("Owner / Principal name *") : QStringLiteral("Full name *"));
    const bool parent = m_accountType == QLatin1String("parent");
    const bool student = m_accountType == QLatin1String("student");
    // Only parents and students have an admission number. For other types the field is hidden and
    // its label is left alone.
    m_admissionNumber->setVisible(parent || student);
    if (parent || student) {
        m_admissionNumber->setLabel(parent ? QStringLiteral("Child admission number") : QStringLiteral("Admission number"));
    }
    m_studentName->setVisible(parent);
    m_studentDob->setVisible(parent);
    m_familyId->setVisible(parent);
    m_schoolsLoading->setVisible(m_loadingSchools);
    m_searchRow->setVisible(!m_loadingSchools);
    // The list disappears when there is nothing to show, for instance right after a school was
    // picked.
    m_schoolList->setVisible(!m_loadingSchools && !m_shown.empty());
    // Depends on m_loaded, not m_shown: a search without a match must not claim that no approved
    // schools exist.
    m_noSchools->setVisible(!m_loadingSchools && m_loaded.empty());
    m_selectedCard->setVisible(m_selected.has_value());
    if (m_selected) {
        // Branch and city may be missing, and a dash keeps their lines from ending in nothing.
        const auto dash = [](const QString &v) { return v.isEmpty() ? QStringLiteral("—") : v; };
        m_selectedText->setText(QStringLiteral("Name: ") + m_selected->name + QStringLiteral("\nCode: ") + m_selected->code
                                + QStringLiteral("\nBranch: ") + dash(m_selected->branch) + QStringLiteral("\nCity: ")
                                + dash(m_selected->city));
    }
    for (auto *field : {m_email, m_mobile}) {
        field->setEnabled(!m_submitting);
    }
    m_password->setFieldEnabled(!m_submitting);
    m_confirm->setFieldEnabled(!m_submitting);
    // A remembered address is what marks the code step as active, so clearing m_codeEmail is
    // enough to hide it again.
    m_codeBox->setVisible(!m_codeEmail.isEmpty());
    m_codeSent->setText(m_codeEmail.isEmpty() ? QString() : SignupService::codeSentMessage(m_codeEmail));
    m_code->setEnabled(!m_submitting);
    m_resend->setEnabled(!m_submitting);
    // The button shows the same progress text while a code is being sent and while the
    // registration runs, because both set m_submitting.
    m_submit->setLoading(m_submitting, QStringLiteral("Creating Account..."));
}

// Runs on each change of the search text. It always starts from m_loaded rather than from the
// previous result, so deleting characters brings schools back.
void SchoolSignupScreen::filterSchools(const QString &query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) {
        m_shown = m_loaded;
    } else {
        m_shown.clear();
        for (const auto &s : m_loaded) {
            // The tenant id is searched too, although the rows do not show it. Both sides are
            // lower-cased, so " MUM " finds the city "Mumbai".
            for (const QString *part : {&s.name, &s.code, &s.city, &s.branch, &s.tenantId}) {
                if (part->toLower().contains(q)) {
                    m_shown.push_back(s);
                    // One matching part is enough; without the break a school matching by name and
                    // by code would be listed twice.
                    break;
                }
            }
        }
    }
    rebuildSchoolList();
}

// Recreates the rows from m_shown in the same order, which the activation handler relies on, and
// ends with refresh() because the visibility of the list depends on whether m_shown is empty.
void SchoolSignupScreen::rebuildSchoolList()
{
    m_schoolList->clear();
    for (const auto &s : m_shown) {
        auto *item = new QListWidgetItem(s.name + QLatin1Char('\n') + signupSchoolLine(s), m_schoolList);
        // Compares ids, since m_selected is a copy and names may repeat. This marks the chosen
        // school when the list is opened again.
        if (m_selected && m_selected->id == s.id) {
            item->setIcon(KitIcons::icon(presentation::icons::kCheckCircle, theme::gold::kAccent, 18));
        }
    }
    refresh();
}

// Copies the school first and empties m_shown last. The argument can be a reference to an element
// of m_shown, so it must not be used after the clear.
void SchoolSignupScreen::selectSchool(const SignupSchoolEntry &school)
{
    m_selected = school;
    {
        // Without the blocker, writing the name into the field would start filterSchools() with
        // text such as "Name (CODE)", which the user never typed as a query.
        const QSignalBlocker quiet(m_search);
        m_search->setText(school.name + QStringLiteral(" (") + school.code + QStringLiteral(")"));
    }
    // Empties the visible list so it closes after the choice; m_loaded is kept for the next
    // search.
    m_shown.clear();
    rebuildSchoolList();
}

void SchoolSignupScreen::reloadSchools()
{
    fireAndForget(loadActiveSchools(), QStringLiteral("Signup"));
}

// Fetches the approved schools and replaces both lists on success. On failure the schools of an
// earlier load stay in place and only a message appears.
QCoro::Task<> SchoolSignupScreen::loadActiveSchools()
{
    // The screen may be closed during the wait. QPointer becomes null when that happens, which is
    // what the check after the wait relies on.
    QPointer<SchoolSignupScreen> self(this);
    m_loadingSchools = true;
    refresh();
    std::shared_ptr<SignupService> service;
    QString problem;
    try {
        service = m_container.read(signupServiceProvider);
    } catch (const std::exception &error) {
        problem = QString::fromUtf8(error.what());
    }
    // Starts as a failure, so that a service that could not be obtained ends in the same error
    // branch as a failed request, with the exception text as its message.
    Result<std::vector<SignupSchoolEntry>> loaded = fail(GenericFailure(problem));
    if (service) {
        loaded = co_await service->listActiveSchools();
    }
    // No member may be touched before this check, because the object may already be gone.
    if (!self) {
        co_return;
    }
    m_loadingSchools = false;
    if (!loaded) {
        refresh();
        showMessage(QStringLiteral("Could not load schools: ") + loaded.error().message(), 4000);
        co_return;
    }
    m_loaded = *loaded;
    // Shows all schools again, whatever the search field holds at that moment.
    m_shown = m_loaded;
    rebuildSchoolList();
}

void SchoolSignupScreen::showMessage(const QString &text, int milliseconds, bool error)
{
    presentation::Toast::show(this, text, error ? presentation::ToastKind::error : presentation::ToastKind::info,
                              milliseconds);
}

// Sends another code to the address already in use, with the password as it now stands in the
// field. Without such an address there is nothing to resend.
void SchoolSignupScreen::resendCode()
{
    if (m_submitting || m_codeEmail.isEmpty()) {
        return;
    }
    // Set before the coroutine starts, so a second click returns at the guard above. runSendCode()
    // resets it when it is done.
    m_submitting = true;
    refresh();
    fireAndForget(runSendCode(m_codeEmail, m_password->text()), QStringLiteral("Signup"));
}

// Serves both the first code and the resend. Its arguments are copies, which matters for the
// resend: m_codeEmail is passed in and may change while the request is waiting.
QCoro::Task<> SchoolSignupScreen::runSendCode(QString email, QString password)
{
    QPointer<SchoolSignupScreen> self(this);
    Result<void> sent = fail(GenericFailure(QStringLiteral("Could not create account. Please try again later.")));
    try {
        const auto service = m_container.read(signupServiceProvider);
        sent = co_await service->sendSignupCode(email, password);
    } catch (const std::exception &error) {
        // An exception becomes an ordinary failure, so the code below needs only one way of
        // reporting errors.
        sent = fail(GenericFailure(QString::fromUtf8(error.what())));
    }
    if (!self) {
        co_return;
    }
    m_submitting = false;
    if (sent) {
        // Stored only after a successful send. This moves the form to its code step: refresh()
        // shows the code field, and the next submit() with this address registers instead of
        // sending again.
        m_codeEmail = email.trimmed().toLower();
        showMessage(SignupService::codeSentMessage(m_codeEmail), 6000, false);
    } else {
        showMessage(sent.error().message(), 8000);
    }
    refresh();
}

// Checks the form, then starts one of two requests, depending on whether a code was already sent
// to the address now in the field. Nothing is sent when a check fails.
void SchoolSignupScreen::submit()
{
    if (m_submitting) {
        return;
    }
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    bool valid = true;
    const bool school = m_accountType == QLatin1String("school");
    if (school) {
        // validate() stands on the left so that it runs for every field. With "valid &&" first,
        // the check would stop at the first problem and the remaining fields would not be
        // examined.
        valid = m_schoolName->validate() && valid;
        valid = m_schoolCode->validate() && valid;
    }
    valid = m_ownerName->validate() && valid;
    if (m_accountType == QLatin1String("parent")) {
        // The date is visible to parents only, so text left over from another type must not block
        // the form.
        valid = m_studentDob->validate() && valid;
    }
    valid = m_email->validate() && valid;
    valid = m_password->validate() && valid;
    valid = m_confirm->validate() && valid;
    if (!valid) {
        return;
    }
    // runSubmit() reads m_selected without a check for every type other than "school", so this
    // test has to stay in front of it.
    if (!school && !m_selected) {
        showMessage(QStringLiteral("Select an approved school from the list (no typing)."), 4000);
        return;
    }
    if (m_password->text() != m_confirm->text()) {
        showMessage(QStringLiteral("Passwords must match."), 4000);
        return;
    }
    // The same normal form as in runSendCode(). If the two differed, the comparison below would
    // never match and each press would send another code.
    const QString email = m_email->text().trimmed().toLower();
    if (m_codeEmail != email) {
        // First the address: the account is made and a code mailed to it.
        m_submitting = true;
        refresh();
        fireAndForget(runSendCode(email, m_password->text()), QStringLiteral("Signup"));
        return;
    }
    // Checked only here, since the code field is not visible before the first code has been sent.
    if (!m_code->validate()) {
        return;
    }
    m_submitting = true;
    refresh();
    fireAndForget(runSubmit(), QStringLiteral("Signup"));
}

// Collects the form values into a request, waits for the service within a time limit and shows the
// outcome. The fields are read before the wait, so the request does not depend on widgets that may
// be gone later.
QCoro::Task<> SchoolSignupScreen::runSubmit()
{
    QPointer<SchoolSignupScreen> self(this);
    const QString type = m_accountType;
    const QString mobileText = m_mobile->text().trimmed();
    const std::optional<QString> mobile = mobileText.isEmpty() ? std::nullopt : std::optional<QString>(mobileText);
    // Distinguishes three endings: empty when an exception was thrown, holding a failure when the
    // call reported one, and holding a success.
    std::optional<Result<void>> outcome;
    QString exceptionText;
    try {
        const auto service = m_container.read(signupServiceProvider);
        QCoro::Task<Result<void>> call;
        if (type == QLatin1String("school")) {
            call = service->signupSchool(SchoolSignupRequest {m_email->text().trimmed(), mobile, m_ownerName->text().trimmed(),
                                                              m_password->text(), m_schoolCode->text().trimmed(),
                                                              m_schoolName->text().trimmed(), m_code->text().trimmed()});
        } else {
            // Teachers and staff send this as an empty object, students add one entry and parents
            // four.
            Json extra = Json::object();
            if (type == QLatin1String("student")) {
                // toStdString() gives UTF-8, the encoding the JSON library expects for strings.
                extra["admissionNumber"] = m_admissionNumber->text().trimmed().toStdString();
            } else if (type == QLatin1String("parent")) {
                extra["admissionNumber"] = m_admissionNumber->text().trimmed().toStdString();
                extra["studentName"] = m_studentName->text().trimmed().toStdString();
                // The date as typed, kept in its one stored form.
                const auto dob = SafeDate::readEntry(m_studentDob->text());
                // A birthday typed as 05/03/2015 is sent as "2015-03-05". If the entry cannot be
                // read as a date, an empty string is sent, so the key is present for each parent.
                extra["studentDob"] = dob ? dob->date().toString(Qt::ISODate).toStdString() : std::string();
                extra["familyId"] = m_familyId->text().trimmed().toStdString();
            }
            call = service->signupSchoolUser(RoleSignupRequest {type, m_email->text().trimmed(), extra,
                                                                m_ownerName->text().trimmed(), mobile, m_password->text(),
                                                                m_selected->code, m_selected->id, m_selected->name,
                                                                m_code->text().trimmed()});
        }
        // The task is moved in because a QCoro task cannot be copied. The failure passed along
        // carries the message for a registration that takes too long.
        outcome = co_await withTimeLimit(std::move(call), std::chrono::milliseconds(kSubmitLimitMs),
                                         ServerFailure(QStringLiteral("Signup timed out. Please try again later. If "
                                                                      "registration was partially created, contact support.")),
                                         QStringLiteral("Signup"));
    } catch (const std::exception &error) {
        exceptionText = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    if (!outcome) {
        // The exception text itself is not shown. It only selects between two messages, and the
        // search for "Timeout" is case-sensitive.
        showMessage(exceptionText.contains(QLatin1String("Timeout")) ? QStringLiteral("Signup timed out. Please try again later.")
                                                                     : QStringLiteral("Could not create account. Please try again later."),
                    8000);
    } else if (!*outcome) {
        showMessage(outcome->error().message(), 8000);
    } else {
        // Both flags change before refresh(), so a single pass hides the form, shows the closing
        // box and ends the loading state.
        m_submitted = true;
        m_submitting = false;
        refresh();
        // The waiting page has no code field: what the code step said ("Enter it below ...") gives way to
        // what has happened.
        showMessage(QStringLiteral("E-mail verified. Your registration is waiting for approval."), 6000, false);
        // Comes last on purpose: a listener may replace this screen, and no member is used after
        // the signal.
        emit navigateRequested(QStringLiteral("/waiting-approval"));
        co_return;
    }
    // Reached only after a failure. It makes the form usable again with its entries kept, and
    // m_codeEmail still set, so the user can retry without requesting a new code.
    m_submitting = false;
    refresh();
}

} // namespace veltra::auth
