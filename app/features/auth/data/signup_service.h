#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
class IdentityService;
struct PlatformError;
} // namespace veltra::platform

namespace veltra::auth {

class SignupNotificationService;

// One approved school that an applicant may choose.
struct SignupSchoolEntry
{
    QString id;
    QString name;
    QString code;
    QString branch;
    QString city;
    QString tenantId;

    bool operator==(const SignupSchoolEntry &) const = default;
};

struct SchoolSignupRequest
{
    QString email;
    std::optional<QString> mobile;
    QString ownerName;
    QString password;
    QString schoolCode;
    QString schoolName;
    // The code sendSignupCode mailed to `email`; needed unless the address is verified already.
    QString verificationCode;
};

struct RoleSignupRequest
{
    // "teacher", "staff", "parent" or "student".
    QString accountType;
    QString email;
    // "admissionNumber", "studentName", "studentDob", "familyId" as the account type asks; texts.
    Json extra;
    QString fullName;
    std::optional<QString> mobile;
    QString password;
    QString schoolCode;
    QString schoolId;
    QString schoolName;
    // As in SchoolSignupRequest.
    QString verificationCode;
};

// How long each step may take before the sign-up stops waiting for it.
struct SignupTimeLimits
{
    std::chrono::milliseconds account {15000};
    std::chrono::milliseconds write {12000};
    std::chrono::milliseconds cleanup {8000};
};

// Self-registration before anybody is signed in: a school owner registers a pending school, a teacher,
// staff member, parent or student applies to an active school. The new account stays signed in, waiting
// for approval. A sign-up that fails after the account exists deletes the account and its "users" and
// "user_approvals" documents, so that the applicant can try again.
class SignupService
{
public:
    SignupService(std::shared_ptr<platform::IdentityService> identity,
                  std::shared_ptr<platform::DocumentStore> documents,
                  std::shared_ptr<SignupNotificationService> notifications, SignupTimeLimits limits = {});

    // The active schools of "school_directory" whose tenant is not waiting, suspended, rejected or deleted,
    // sorted by name. A failure reads "Bad state: Failed to load approved schools: " + the cause.
    QCoro::Task<Result<std::vector<SignupSchoolEntry>>> listActiveSchools();

    // The first step of every sign-up: makes the applicant's account (signed in on this machine, nothing else
    // written) and mails a one-time code to its address; called again for the same e-mail it sends a new code.
    // Every failure is a ServerFailure whose message is meant for the applicant.
    QCoro::Task<Result<void>> sendSignupCode(QString email, QString password);

    // The sign-up itself, with the code of the first step: the account's e-mail is verified first (a wrong or
    // expired code fails and keeps the account for another try), then the documents are written. Without a
    // code for an unverified address, a code is sent and the sign-up stops there.
    // Every failure is a ServerFailure whose message is meant for the applicant.
    QCoro::Task<Result<void>> signupSchool(SchoolSignupRequest request);
    QCoro::Task<Result<void>> signupSchoolUser(RoleSignupRequest request);

    // The applicant's text for an identity-service error, with the fixed suffix.
    static QString authErrorMessage(const platform::PlatformError &error);
    // The applicant's text for an error of sending or checking the e-mail code.
    static QString codeErrorMessage(const platform::PlatformError &error);
    // What the applicant reads once a code is on its way.
    static QString codeSentMessage(const QString &email);
    // The role written for an account type.
    static QString roleForAccountType(const QString &accountType);
    // First word and the other words joined by single blanks; the whole trimmed name when it has no word.
    static std::pair<QString, QString> splitName(const QString &name);
    // The school entry of a "school_directory" document.
    static SignupSchoolEntry schoolEntry(const QString &id, const Json &doc);

private:
    std::shared_ptr<platform::IdentityService> m_identity;
    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<SignupNotificationService> m_notifications;
    SignupTimeLimits m_limits;
};

} // namespace veltra::auth
