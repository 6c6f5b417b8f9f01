#pragma once

#include "core/providers/provider_container.h"
#include "features/auth/data/signup_service.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace veltra::presentation {
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::auth {

class AuthPasswordField;

// "/signup": self-registration of a school (the default) or of a teacher, staff member, parent or student
// of an approved school; the query parameter "type" chooses and, when given (and not "school"), locks the
// kind. The first "Submit signup" makes the account and mails a one-time code to its address; the form then
// asks for the code ("Resend code" sends a new one), and the next submit verifies it and registers. Success
// goes to "/waiting-approval" with the new account signed in.
class SchoolSignupScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSubmitLimitMs = 30000;

    SchoolSignupScreen(providers::ProviderContainer &container, std::optional<QString> initialType,
                       QWidget *parent = nullptr);
    ~SchoolSignupScreen() override;

    QString accountType() const { return m_accountType; }
    bool roleLocked() const { return m_roleLocked; }
    // The title of the header row for the current kind.
    QString titleLabel() const;
    void setAccountType(const QString &type);
    // Narrows the loaded schools to those whose name, code, city, branch or tenant id contains the query.
    void filterSchools(const QString &query);
    const std::vector<SignupSchoolEntry> &shownSchools() const { return m_shown; }
    void selectSchool(const SignupSchoolEntry &school);
    void submit();
    // Sends a new code to the address the last one went to.
    void resendCode();
    // A code was sent and the form waits for it.
    bool isAwaitingCode() const { return !m_codeEmail.isEmpty(); }
    void reloadSchools();
    bool isSubmitting() const { return m_submitting; }
    bool isSubmitted() const { return m_submitted; }
    bool isLoadingSchools() const { return m_loadingSchools; }

signals:
    void navigateRequested(const QString &location);

private:
    QCoro::Task<> runSubmit();
    QCoro::Task<> runSendCode(QString email, QString password);
    QCoro::Task<> loadActiveSchools();
    void rebuildSchoolList();
    void refresh();
    // An error unless `error` is false (then a note).
    void showMessage(const QString &text, int milliseconds, bool error = true);

    providers::ProviderContainer &m_container;
    QString m_accountType;
    bool m_roleLocked = false;
    bool m_submitting = false;
    bool m_submitted = false;
    bool m_loadingSchools = false;
    std::vector<SignupSchoolEntry> m_loaded;
    std::vector<SignupSchoolEntry> m_shown;
    std::optional<SignupSchoolEntry> m_selected;
    // The address the last code went to; empty while none was sent.
    QString m_codeEmail;

    QLabel *m_title = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_subline = nullptr;
    QWidget *m_form = nullptr;
    QWidget *m_done = nullptr;
    QComboBox *m_typeChoice = nullptr;
    presentation::VeltraTextField *m_typeLocked = nullptr;
    QWidget *m_schoolFields = nullptr;
    presentation::VeltraTextField *m_schoolName = nullptr;
    presentation::VeltraTextField *m_schoolCode = nullptr;
    QWidget *m_pickerBox = nullptr;
    QProgressBar *m_schoolsLoading = nullptr;
    QWidget *m_searchRow = nullptr;
    presentation::VeltraTextField *m_search = nullptr;
    QListWidget *m_schoolList = nullptr;
    QLabel *m_noSchools = nullptr;
    QWidget *m_selectedCard = nullptr;
    QLabel *m_selectedText = nullptr;
    presentation::VeltraTextField *m_ownerName = nullptr;
    presentation::VeltraTextField *m_admissionNumber = nullptr;
    presentation::VeltraTextField *m_studentName = nullptr;
    presentation::VeltraTextField *m_studentDob = nullptr;
    presentation::VeltraTextField *m_familyId = nullptr;
    presentation::VeltraTextField *m_email = nullptr;
    presentation::VeltraTextField *m_mobile = nullptr;
    AuthPasswordField *m_password = nullptr;
    AuthPasswordField *m_confirm = nullptr;
    QWidget *m_codeBox = nullptr;
    QLabel *m_codeSent = nullptr;
    presentation::VeltraTextField *m_code = nullptr;
    QPushButton *m_resend = nullptr;
    presentation::VeltraPrimaryButton *m_submit = nullptr;
};

} // namespace veltra::auth
