/*
 * Registers new schools and new users of a school, and lists the schools a user can choose. Both
 * sign-ups run checks first, then obtain an account with a verified e-mail, then write the
 * documents, and send notices last. A failure up to the verification keeps the account so that the
 * applicant can return with the code; a later failure to write the documents undoes the work
 * through signupCleanup. Account creation and document steps run under time limits. Failed notices
 * are logged and leave the sign-up successful.
 */
#include "features/auth/data/signup_service.h"

#include "core/services/hybrid/record_json.h"
#include "core/sync/field_change.h"
#include "features/auth/data/signup_notification_service.h"
#include "features/saas/data/tenant_lifecycle_service.h"
#include "features/saas/domain/tenant_status.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>

namespace veltra::auth {

namespace cloud = platform::cloud;

namespace {

using hybrid::record_json::fieldText;

// authErrorMessage appends this to each of its texts; the leading blank separates it from the
// sentence before.
constexpr char kSignupAuthSuffix[] = " (Firebase Auth REST typically returns HTTP 400 for this error.)";

void signupLog(const QString &line)
{
    qDebug().noquote() << QStringLiteral("[Signup] ") + line;
}

std::string signupStd(const QString &text)
{
    return text.toStdString();
}

// The first of the keys whose text is not empty.
QString signupFirstField(const Json &doc, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QString value = fieldText(doc, key);
        if (!value.isEmpty()) {
            return value;
        }
    }
    return {};
}

// Strict on purpose of type: a missing key, the text "true" or the number 1 all count as false.
// Something that is not an object is answered before the lookup.
bool signupIsTrue(const Json &doc, const char *key)
{
    if (!doc.is_object()) {
        return false;
    }
    const auto it = doc.find(key);
    return it != doc.end() && it->is_boolean() && it->get<bool>();
}

// An identity error that happened while the account was being made, or later.
struct SignupStepError
{
    QString text;
    bool identity = false;
    std::optional<platform::PlatformError> identityError;
};

// Creates the account; when the sign-up has stopped waiting for it (its time limit passed), an account
// that arrives late is deleted at once, so no account is left without its documents.
QCoro::Task<platform::PlatformResult<platform::IdentityUser>>
signupCreateAccount(std::shared_ptr<platform::IdentityService> identity, QString email, QString password,
                    std::shared_ptr<bool> abandoned)
{
    // The arguments are held by value, with shared ownership, because this coroutine may still be
    // running after signupVerifiedAccount has given up on it.
    auto created = co_await identity->createUserWithEmailAndPassword(email, password);
    // `abandoned` is shared with the waiting side and must be read after the await, since it can
    // turn true while the request is under way.
    if (created && *abandoned) {
        signupLog(QStringLiteral("account created after the time limit; deleting it uid=") + created->uid);
        const auto removed = co_await identity->deleteCurrentUser();
        if (!removed) {
            // If the account cannot be deleted it is at least signed out, so the next attempt does
            // not take it for the applicant's current account.
            signupLog(QStringLiteral("late account delete failed: ") + removed.error().toString());
            (void)co_await identity->signOut();
        }
    }
    // The user is returned even when just deleted; by then the waiting side has already answered
    // with a timeout and does not use it.
    co_return created;
}

// A document write under a time limit; the error's text, or nothing when it went through.
QCoro::Task<std::optional<QString>> signupWrite(std::shared_ptr<platform::DocumentStore> documents, QString path,
                                                Json data, bool merge, std::chrono::milliseconds limit,
                                                QString timeoutText)
{
    auto write = documents->set(path, std::move(data), platform::SetOptions {.merge = merge});
    // The answer has two layers: an empty outer value means the limit passed, and the inner one is
    // the store's own result. A timeout ends the wait but does not prove that nothing was written,
    // so callers clean up after it as after a refusal.
    const auto answer = co_await withTimeLimit(std::move(write), limit, QStringLiteral("Signup"));
    if (!answer) {
        co_return timeoutText;
    }
    if (!*answer) {
        co_return answer->error().toString();
    }
    co_return std::nullopt;
}

// Writes `fields` over a document the sign-up created, held to the version read; answers the error text.
QCoro::Task<std::optional<QString>> signupPatch(std::shared_ptr<platform::DocumentStore> documents, QString path,
                                                Json fields, std::chrono::milliseconds limit, QString timeoutText)
{
    sync::StoredChange change;
    change.documents = std::move(documents);
    change.path = std::move(path);
    change.what = QStringLiteral("school");
    // Ignores the stored content and gives the same fields each time. They are captured by copy
    // because the write runs after this statement has ended.
    change.fieldsOf = [fields](const Json &) -> Result<Json> { return fields; };
    auto write = sync::writeStoredChange(std::move(change));
    const auto answer = co_await withTimeLimit(std::move(write), limit, QStringLiteral("Signup"));
    if (!answer) {
        co_return timeoutText;
    }
    if (!*answer) {
        co_return answer->error().message();
    }
    co_return std::nullopt;
}

// Removes what the sign-up wrote under the new uid and then the account itself; when the account cannot
// be deleted it is signed out. Never fails.
QCoro::Task<> signupCleanup(std::shared_ptr<platform::IdentityService> identity,
                            std::shared_ptr<platform::DocumentStore> documents, QString uid,
                            std::chrono::milliseconds limit)
{
    // With nobody signed in there is no account left to delete, and the documents are left alone
    // too.
    if (!identity->currentUser()) {
        co_return;
    }
    // An empty uid would give paths without a document name, so the removals are skipped and just
    // the account is deleted.
    if (!uid.isEmpty()) {
        // The documents go before the account, while the user who wrote them is still signed in. A
        // school sign-up has no approval document, but the same two paths are tried for both
        // kinds. A failure is logged and the next removal still runs.
        for (const QString &path : {QStringLiteral("user_approvals/") + uid, QStringLiteral("users/") + uid}) {
            auto removal = documents->remove(path);
            const auto removed = co_await withTimeLimit(std::move(removal), limit, QStringLiteral("Signup"));
            if (!removed || !*removed) {
                signupLog(QStringLiteral("cleanup could not delete ") + path);
            }
        }
    }
    // This is the third wait with its own full limit: at 5 seconds each, the two removals and the
    // deletion can take up to 15 seconds.
    auto deletion = identity->deleteCurrentUser();
    const auto deleted = co_await withTimeLimit(std::move(deletion), limit, QStringLiteral("Signup"));
    if (deleted && *deleted) {
        signupLog(QStringLiteral("cleanup deleted the new account uid=") + uid);
        co_return;
    }
    // Signing out keeps signupVerifiedAccount from picking up the leftover account as the current
    // one on the next try. The result of signing out is dropped, as nothing more can be done here.
    signupLog(QStringLiteral("cleanup could not delete the account; signing out uid=") + uid);
    (void)co_await identity->signOut();
}

// Marks the half-created school and tenant as failed. One attempt; the first error ends it (logged).
QCoro::Task<> signupRollbackPartial(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                                    QString tenantId, std::chrono::milliseconds limit)
{
    // Each id is optional; an empty one skips its document.
    if (!schoolId.isEmpty()) {
        Json school = Json::object();
        school["active"] = false;
        school["tenantStatus"] = "rejected";
        school["provisionStatus"] = "failed";
        school["signupFailedAt"] = cloud::serverTimestamp();
        school["signupFailedReason"] = "phase1_incomplete";
        // The school is patched before the tenant, and an error here returns before the tenant is
        // touched.
        const auto error = co_await signupPatch(documents, QStringLiteral("schools/") + schoolId, std::move(school),
                                                limit, QStringLiteral("timeout"));
        if (error) {
            signupLog(QStringLiteral("rollback of the school failed: ") + *error);
            co_return;
        }
    }
    // Reached when the school was patched or had no id. The tenant gets the same "rejected" and
    // "failed" marks, so the two records agree.
    if (!tenantId.isEmpty()) {
        Json tenant = Json::object();
        tenant["status"] = "rejected";
        tenant["provisionStatus"] = "failed";
        tenant["updatedAt"] = cloud::serverTimestamp();
        const auto error = co_await signupPatch(documents, QStringLiteral("saas_tenants/") + tenantId,
                                                std::move(tenant), limit, QStringLiteral("timeout"));
        if (error) {
            signupLog(QStringLiteral("rollback of the tenant failed: ") + *error);
        }
    }
}

QString signupElapsed(const QElapsedTimer &timer)
{
    return QString::number(timer.elapsed()) + QStringLiteral("ms");
}

// The applicant's account with its e-mail verified: the one signed in on this machine for that e-mail (made by
// the code step), else a new one. An unverified address is verified with `code`; without a code one is sent
// and the sign-up stops with the text that says so (`codeSent` set, when given; the caller awaits at once).
// The account stays on every failure here.
QCoro::Task<Result<platform::IdentityUser>> signupVerifiedAccount(std::shared_ptr<platform::IdentityService> identity,
                                                                 QString email, QString password, QString code,
                                                                 SignupTimeLimits limits, bool *codeSent = nullptr)
{
    // `email` must arrive trimmed and in lower case, because only the account's side is normalised
    // in this comparison. Callers do that before they call.
    std::optional<platform::IdentityUser> account = identity->currentUser();
    if (!account || account->email.trimmed().toLower() != email) {
        // The flag lives on the heap and is owned by both sides, so a creation that outlasts this
        // coroutine can still read it.
        auto abandoned = std::make_shared<bool>(false);
        auto creation = signupCreateAccount(identity, email, password, abandoned);
        auto created = co_await withTimeLimit(std::move(creation), limits.account, QStringLiteral("Signup"));
        // Sets the flag before answering, so that a creation finishing later removes its own
        // account. The seconds named in the text are fixed wording and do not follow
        // `limits.account`.
        if (!created) {
            *abandoned = true;
            signupLog(QStringLiteral("account creation timed out"));
            co_return fail(ServerFailure(SignupService::authErrorMessage(platform::PlatformError {
                QStringLiteral("timeout"),
                QStringLiteral("Auth timed out after 15s (POST identitytoolkit signUp). Check network / API key.")})));
        }
        // The outer value said the call ended in time; this inner one says whether the identity
        // service accepted it.
        if (!*created) {
            signupLog(QStringLiteral("account creation failed: ") + created->error().toString());
            co_return fail(ServerFailure(SignupService::authErrorMessage(created->error())));
        }
        account = **created;
        signupLog(QStringLiteral("account created uid=") + account->uid);
    }
    // A verified address passes at once, and any code that was given is not looked at.
    if (account->emailVerified) {
        co_return *account;
    }
    // Both outcomes are failures to the caller: after a successful send the failure's text is
    // codeSentMessage, which asks for the code. The applicant then repeats the sign-up with it,
    // and the account made here is found as the current user.
    if (code.trimmed().isEmpty()) {
        const auto sent = co_await identity->sendEmailVerification();
        if (sent && codeSent) {
            *codeSent = true;
        }
        co_return fail(ServerFailure(sent ? SignupService::codeSentMessage(email)
                                          : SignupService::codeErrorMessage(sent.error())));
    }
    const auto verified = co_await identity->verifyEmail(code.trimmed());
    if (!verified) {
        signupLog(QStringLiteral("e-mail code refused: ") + verified.error().code);
        co_return fail(ServerFailure(SignupService::codeErrorMessage(verified.error())));
    }
    // `account` was copied before the verification and still says unverified, so the user is read
    // again. The uid is compared because the session may have ended or changed during the wait;
    // that case becomes "no-current-user", shown as a sign-up that has ended on this computer.
    const auto now = identity->currentUser();
    if (!now || now->uid != account->uid) {
        co_return fail(ServerFailure(SignupService::codeErrorMessage(
            platform::PlatformError {QStringLiteral("no-current-user"), QString()})));
    }
    co_return *now;
}

// Who decides on the applicant's sign-up, by uid; none when the identity service cannot say (logged).
QCoro::Task<QStringList> signupDeciders(std::shared_ptr<platform::IdentityService> identity)
{
    const auto deciders = co_await identity->signupDeciders();
    if (!deciders) {
        // An empty list does not stop the notices: the notification service then writes one
        // without a uid, and no push follows.
        signupLog(QStringLiteral("deciders unknown: ") + deciders.error().toString());
        co_return QStringList {};
    }
    co_return *deciders;
}

} // namespace

// `notifications` may be null, which makes the sign-ups skip that step. `identity` and `documents`
// are used without a test and must be set.
SignupService::SignupService(std::shared_ptr<platform::IdentityService> identity,
                             std::shared_ptr<platform::DocumentStore> documents,
                             std::shared_ptr<SignupNotificationService> notifications, SignupTimeLimits limits)
    : m_identity(std::move(identity))
    , m_documents(std::move(documents))
    , m_notifications(std::move(notifications))
    , m_limits(limits)
{
}

// Turns an identity error code into text for the applicant. Codes are compared exactly, and the
// suffix is added at the end whichever branch was taken.
QString SignupService::authErrorMessage(const platform::PlatformError &error)
{
    const QString &code = error.code;
    QString text;
    if (code == QLatin1String("email-already-in-use")) {
        text = QStringLiteral("An account already exists with this email. Sign in or use another email.");
    } else if (code == QLatin1String("invalid-email")) {
        text = QStringLiteral("Invalid email address.");
    } else if (code == QLatin1String("weak-password")) {
        text = QStringLiteral("Password is too weak (min 6 characters).");
    } else if (code == QLatin1String("operation-not-allowed")) {
        text = QStringLiteral("Email/password sign-up is disabled in Firebase Console (Authentication → Sign-in "
                              "method). Enable Email/Password.");
    } else if (code == QLatin1String("too-many-requests")) {
        text = QStringLiteral("Too many attempts. Try again later.");
    } else if (code == QLatin1String("network-request-failed")) {
        text = QStringLiteral("Network error reaching Firebase Auth.");
    } else if (code == QLatin1String("timeout")) {
        // Uses the message that signupVerifiedAccount puts in its own timeout error, with a
        // general sentence when there is none.
        text = error.message.isEmpty() ? QStringLiteral("Authentication timed out.") : error.message;
    } else if (code == QLatin1String("invalid-api-key")) {
        text = QStringLiteral("Invalid Firebase API key (check firebase_options).");
    } else if (code == QLatin1String("app-not-authorized")) {
        text = QStringLiteral("App not authorized for Firebase Auth.");
    } else {
        // An unlisted code stays visible for support: code "x" without a message gives "Auth
        // failed [x]: x" before the suffix.
        text = QStringLiteral("Auth failed [") + code + QStringLiteral("]: ") + (error.message.isEmpty() ? code : error.message);
    }
    return text + QLatin1String(kSignupAuthSuffix);
}

QString SignupService::codeSentMessage(const QString &email)
{
    return QStringLiteral("We sent a 6-digit code to ") + email
        + QStringLiteral(". Enter it below to finish signing up.");
}

// Words errors of the code step. Codes without a text here fall through to authErrorMessage,
// suffix included. Some codes appear in both methods because here the advice has to point at
// "Resend code".
QString SignupService::codeErrorMessage(const platform::PlatformError &error)
{
    const QString &code = error.code;
    if (code == QLatin1String("invalid-verification-code")) {
        return QStringLiteral("That code is not right. Check the latest e-mail and try again.");
    }
    if (code == QLatin1String("expired-verification-code")) {
        return QStringLiteral("That code has expired. Choose \"Resend code\" for a new one.");
    }
    if (code == QLatin1String("too-many-requests")) {
        return QStringLiteral("Too many tries. Wait a while, then choose \"Resend code\".");
    }
    // signupVerifiedAccount also makes this code itself when the current user is gone or has
    // changed after the verification.
    if (code == QLatin1String("no-current-user") || code == QLatin1String("user-not-found")) {
        return QStringLiteral("The sign-up has ended on this computer. Start again.");
    }
    if (code == QLatin1String("verification-code-not-sent")) {
        return QStringLiteral("The verification code could not be sent to this e-mail address. Check the address, "
                              "then try again in a few minutes.");
    }
    if (code == QLatin1String("network-request-failed") || code == QLatin1String("unavailable")) {
        return QStringLiteral("The code could not be sent. Check the connection and choose \"Resend code\".");
    }
    return authErrorMessage(error);
}

// The first half of a sign-up: it leaves an account signed in with a code under way. The later
// call to signupSchool or signupSchoolUser with the same e-mail finds that account and needs just
// the code.
QCoro::Task<Result<void>> SignupService::sendSignupCode(QString email, QString password)
{
    const auto identity = m_identity;
    const SignupTimeLimits limits = m_limits;
    // Needed before the comparisons below, and signupVerifiedAccount relies on it too.
    email = email.trimmed().toLower();
    // A rough test that spares a request for obvious mistakes; "a@" passes and is left to the
    // identity service to judge.
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
        co_return fail(ServerFailure(QStringLiteral("Valid email is required.")));
    }
    // Counts UTF-16 units of the password as typed, without trimming. Five are refused and six go
    // on.
    if (password.size() < 6) {
        co_return fail(ServerFailure(QStringLiteral("Password must be at least 6 characters.")));
    }
    const auto current = identity->currentUser();
    if (current && current->email.trimmed().toLower() == email) {
        // Asked again: a new code in place of the last one.
        const auto sent = co_await identity->sendEmailVerification();
        if (!sent) {
            co_return fail(ServerFailure(codeErrorMessage(sent.error())));
        }
        co_return Result<void> {};
    }
    // signupVerifiedAccount answers with a failure even when it has sent the code, so this flag is
    // what tells that case from a real error.
    bool sent = false;
    const auto account = co_await signupVerifiedAccount(identity, email, password, QString(), limits, &sent);
    if (account || sent) {
        co_return Result<void> {}; // a code is on its way, or the address is verified already
    }
    // Reached when there is neither a verified account nor a sent code, so the error holds the
    // actual cause.
    co_return fail(account.error());
}

// The comparison is exact. "staff" becomes "receptionist", "parent" and "student" stay as they
// are, and whatever else comes in becomes "teacher".
QString SignupService::roleForAccountType(const QString &accountType)
{
    if (accountType == QLatin1String("staff")) {
        return QStringLiteral("receptionist");
    }
    if (accountType == QLatin1String("parent") || accountType == QLatin1String("student")) {
        return accountType;
    }
    return QStringLiteral("teacher");
}

// The first word is the first name and the rest the last name, with runs of blanks reduced to one:
// " one  two three " gives "one" and "two three". A single word leaves the second part empty, and
// a blank name leaves both empty.
std::pair<QString, QString> SignupService::splitName(const QString &name)
{
    const QString trimmed = name.trimmed();
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = trimmed.split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return {trimmed, QString()};
    }
    return {words.first(), words.mid(1).join(QLatin1Char(' '))};
}

// Maps a directory document to a list entry, trying older or alternative keys in the order given.
// The branch falls back to "HQ", while name, code, city and tenant id may stay empty.
SignupSchoolEntry SignupService::schoolEntry(const QString &id, const Json &doc)
{
    SignupSchoolEntry entry;
    entry.id = id;
    entry.name = signupFirstField(doc, {"schoolName", "name"}).trimmed();
    entry.code = fieldText(doc, "schoolCode").trimmed();
    entry.branch = signupFirstField(doc, {"branch", "branchName", "campus"});
    if (entry.branch.isEmpty()) {
        entry.branch = QStringLiteral("HQ");
    }
    entry.city = signupFirstField(doc, {"city", "district"});
    entry.tenantId = fieldText(doc, "tenantId");
    return entry;
}

QCoro::Task<Result<std::vector<SignupSchoolEntry>>> SignupService::listActiveSchools()
{
    const auto documents = m_documents;
    const auto limit = m_limits.write;
    QElapsedTimer timer;
    timer.start();
    // The cap of 400 applies before the filters below, so the list can come out shorter than what
    // the query returned. No order is asked for; the sorting is done at the end.
    auto query = documents->runQuery(
        platform::Query(QStringLiteral("school_directory")).whereEqualTo(QStringLiteral("active"), true).limit(400));
    const auto answer = co_await withTimeLimit(std::move(query), limit, QStringLiteral("Signup"));
    // Gathers both kinds of failure, timeout and store error, so that one branch logs and reports
    // them. Past that branch both layers of `answer` hold a value and can be read.
    QString cause;
    if (!answer) {
        cause = QStringLiteral("TimeoutException after 0:00:12.000000: Future not completed");
    } else if (!*answer) {
        cause = (*answer).error().toString();
    }
    if (!cause.isEmpty()) {
        signupLog(QStringLiteral("listActiveSchools failed after ") + signupElapsed(timer) + QStringLiteral(": ") + cause);
        co_return fail(GenericFailure(QStringLiteral("Bad state: Failed to load approved schools: ") + cause));
    }
    std::vector<SignupSchoolEntry> schools;
    for (const auto &doc : (*answer)->docs) {
        const SignupSchoolEntry entry = schoolEntry(doc.id, doc.data);
        // Without a name or a code the applicant would have nothing to recognise the school by.
        if (entry.name.isEmpty() && entry.code.isEmpty()) {
            continue;
        }
        // Repeats the query's condition on the document itself, with the strict boolean test of
        // signupIsTrue.
        if (!signupIsTrue(doc.data, "active")) {
            continue;
        }
        // `tenantStatus` wins over `status`. A school with neither is kept, because the active
        // flag has already let it through; a pending, suspended, rejected or deleted one is
        // dropped.
        const QString status = signupFirstField(doc.data, {"tenantStatus", "status"}).trimmed();
        if (!status.isEmpty()) {
            const saas::TenantStatus tenant = saas::TenantStatusX::from(status);
            if (saas::TenantStatusX::isPendingApproval(tenant) || tenant == saas::TenantStatus::suspended
                || tenant == saas::TenantStatus::rejected || tenant == saas::TenantStatus::deleted) {
                continue;
            }
        }
        schools.push_back(entry);
    }
    // Plain case-sensitive order puts "Zeta" before "alpha". The stable sort keeps schools of the
    // same name in the order the query gave them.
    std::stable_sort(schools.begin(), schools.end(), [](const SignupSchoolEntry &a, const SignupSchoolEntry &b) {
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    signupLog(QStringLiteral("listActiveSchools ") + QString::number(schools.size()) + QStringLiteral(" in ")
              + signupElapsed(timer));
    co_return schools;
}

// Creates the account, then the tenant with its school, then the owner's profile, and last the
// notices. Each step needs what the one before returned: the uid for the tenant, the two ids for
// the profile.
QCoro::Task<Result<void>> SignupService::signupSchool(SchoolSignupRequest request)
{
    // The members are copied before the first await, so the steps after it do not read them
    // through the service object.
    const auto identity = m_identity;
    const auto documents = m_documents;
    const auto notifications = m_notifications;
    const SignupTimeLimits limits = m_limits;
    QElapsedTimer timer;
    timer.start();

    const QString email = request.email.trimmed().toLower();
    // The code is stored in one form: " ab1 " becomes "AB1".
    const QString code = request.schoolCode.trimmed().toUpper();
    // Both input checks come before any remote call, so there is nothing to undo when they fail.
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
        co_return fail(ServerFailure(QStringLiteral("Valid email is required.")));
    }
    if (request.password.size() < 6) {
        co_return fail(ServerFailure(QStringLiteral("Password must be at least 6 characters.")));
    }

    // No cleanup follows a failure here. The usual first failure is the request for the code, and
    // deleting the account would make that code useless.
    const auto created = co_await signupVerifiedAccount(identity, email, request.password, request.verificationCode,
                                                        limits);
    if (!created) {
        co_return fail(created.error());
    }
    const QString uid = created->uid;
    signupLog(QStringLiteral("account ready uid=") + uid + QStringLiteral(" in ") + signupElapsed(timer));
    // The uid names the profile document, so the sign-up cannot go on without it. Given an empty
    // uid, signupCleanup goes straight to the account.
    if (uid.isEmpty()) {
        co_await signupCleanup(identity, documents, uid, limits.cleanup);
        co_return fail(ServerFailure(QStringLiteral("Auth succeeded but UID missing.")));
    }

    saas::TenantLifecycleService lifecycle(documents);
    saas::PendingSchoolSignup pending {email, request.ownerName, request.mobile, uid, code, request.schoolName};
    auto tenantCreation = lifecycle.createPendingSchoolTenant(pending);
    // This form of withTimeLimit is handed the failure to use for a timeout, so the result has one
    // layer and a single test covers both a timeout and a refusal.
    const auto tenant = co_await withTimeLimit(
        std::move(tenantCreation), limits.write,
        ServerFailure(QStringLiteral("Firestore school/tenant create timed out. Check network and Firestore rules for "
                                     "public_signup.")),
        QStringLiteral("Signup"));
    // No ids came back, so there is no school or tenant to mark as failed; just the account side
    // is cleaned up.
    if (!tenant) {
        signupLog(QStringLiteral("school/tenant create failed: ") + tenant.error().message());
        co_await signupCleanup(identity, documents, uid, limits.cleanup);
        co_return fail(tenant.error());
    }
    const QString ids = *tenant;
    // The ids arrive in one string, tenant first: "T1|S1" has its bar at index 2 and gives tenant
    // "T1" and school "S1". Without a bar the whole text is taken as the tenant and the school id
    // is empty, which ends the sign-up below.
    const qsizetype bar = ids.indexOf(QLatin1Char('|'));
    const QString tenantId = bar < 0 ? ids : ids.left(bar);
    const QString schoolId = bar < 0 ? QString() : ids.mid(bar + 1);
    if (schoolId.isEmpty()) {
        co_await signupCleanup(identity, documents, uid, limits.cleanup);
        co_return fail(ServerFailure(QStringLiteral("School signup failed: missing schoolId.")));
    }
    signupLog(QStringLiteral("school/tenant created school=") + schoolId + QStringLiteral(" tenant=") + tenantId
              + QStringLiteral(" in ") + signupElapsed(timer));

    const auto ownerNames = splitName(request.ownerName);
    const QString firstName = ownerNames.first;
    const QString lastName = ownerNames.second;
    // The owner's profile starts unapproved with "pending_tenant", as the decision awaited is the
    // one on the tenant. A user who joins an existing school gets "pending_school_approval"
    // instead.
    Json user = Json::object();
    user["email"] = signupStd(email);
    user["firstName"] = signupStd(firstName);
    user["lastName"] = signupStd(lastName);
    user["role"] = "schooladmin";
    user["schoolId"] = signupStd(schoolId);
    user["tenantId"] = signupStd(tenantId);
    user["schoolCode"] = signupStd(code);
    user["approved"] = false;
    user["approvalStatus"] = "pending_tenant";
    // The key is present in either case, with null when no number was given.
    user["mobile"] = request.mobile ? Json(signupStd(*request.mobile)) : Json(nullptr);
    user["createdAt"] = cloud::serverTimestamp();
    user["source"] = "public_signup";
    const auto written = co_await signupWrite(documents, QStringLiteral("users/") + uid, std::move(user), false,
                                              limits.write, QStringLiteral("Firestore users write timed out."));
    // `written` holds the error text, so a value here means failure. The rollback must come before
    // the cleanup, because the cleanup ends the session of the account that created the school and
    // tenant.
    if (written) {
        signupLog(QStringLiteral("owner profile write failed: ") + *written);
        co_await signupRollbackPartial(documents, schoolId, tenantId, limits.write);
        co_await signupCleanup(identity, documents, uid, limits.cleanup);
        co_return fail(ServerFailure(*written));
    }

    // The sign-up is complete in the store at this point. An exception from the deciders or the
    // notices is caught and logged, so it cannot turn a finished registration into an error.
    if (notifications) {
        try {
            const QStringList deciders = co_await signupDeciders(identity);
            co_await notifications->notifySchoolSignup(request.mobile, email, request.ownerName.trimmed(), uid, code,
                                                       schoolId, request.schoolName.trimmed(), tenantId, deciders);
        } catch (const std::exception &error) {
            signupLog(QStringLiteral("notify failed: ") + QString::fromUtf8(error.what()));
        }
    }
    signupLog(QStringLiteral("school signup done in ") + signupElapsed(timer));
    co_return Result<void> {};
}

// Adds a user to an existing school: the school is checked first, then the account is made, then
// the profile and the approval request are written. Failing on the school costs nothing, since no
// account has been touched yet.
QCoro::Task<Result<void>> SignupService::signupSchoolUser(RoleSignupRequest request)
{
    const auto identity = m_identity;
    const auto documents = m_documents;
    const auto notifications = m_notifications;
    const SignupTimeLimits limits = m_limits;
    QElapsedTimer timer;
    timer.start();

    const QString email = request.email.trimmed().toLower();
    auto read = documents->get(QStringLiteral("school_directory/") + request.schoolId);
    // Three different answers follow: no reply in time, a store error, and a reply saying the
    // document does not exist. `data` is read after all three are ruled out.
    const auto school = co_await withTimeLimit(std::move(read), limits.write, QStringLiteral("Signup"));
    if (!school) {
        co_return fail(ServerFailure(QStringLiteral("School directory read timed out.")));
    }
    if (!*school) {
        co_return fail(ServerFailure((*school).error().toString()));
    }
    if (!(*school)->exists) {
        co_return fail(ServerFailure(QStringLiteral("School not found.")));
    }
    const Json schoolDoc = (*school)->data;
    // The choice may come from a list loaded a while ago, so the flag is tested again on the fresh
    // document.
    if (!signupIsTrue(schoolDoc, "active")) {
        co_return fail(ServerFailure(QStringLiteral("School is not active. Choose an approved school.")));
    }
    const QString role = roleForAccountType(request.accountType);

    // As in signupSchool, a failure leaves the account in place so that the applicant can come
    // back with the code.
    const auto created = co_await signupVerifiedAccount(identity, email, request.password, request.verificationCode,
                                                        limits);
    if (!created) {
        co_return fail(created.error());
    }
    const QString uid = created->uid;
    if (uid.isEmpty()) {
        co_await signupCleanup(identity, documents, uid, limits.cleanup);
        co_return fail(ServerFailure(QStringLiteral("Auth succeeded but UID missing.")));
    }
    signupLog(QStringLiteral("account created uid=") + uid + QStringLiteral(" in ") + signupElapsed(timer));
    // Taken from the directory document read above and not from the request; it may be empty.
    const QString tenantId = fieldText(schoolDoc, "tenantId");
    const QString fullName = request.fullName.trimmed();
    const auto names = splitName(fullName);
    const QString firstName = names.first;
    const QString lastName = names.second;
    // Anything but an object is replaced by an empty one, so `signupExtra` and `extra` are objects
    // in both documents.
    const Json extra = request.extra.is_object() ? request.extra : Json::object();

    Json user = Json::object();
    user["email"] = signupStd(email);
    user["firstName"] = signupStd(firstName);
    user["lastName"] = signupStd(lastName);
    // `role` is the mapped value and `signupType` the applicant's own choice: "staff" is stored as
    // role "receptionist" with signupType "staff".
    user["role"] = signupStd(role);
    user["schoolId"] = signupStd(request.schoolId);
    user["tenantId"] = signupStd(tenantId);
    user["schoolCode"] = signupStd(request.schoolCode);
    user["schoolName"] = signupStd(request.schoolName);
    user["approved"] = false;
    user["approvalStatus"] = "pending_school_approval";
    user["mobile"] = request.mobile ? Json(signupStd(*request.mobile)) : Json(nullptr);
    user["signupType"] = signupStd(request.accountType);
    user["signupExtra"] = extra;
    user["createdAt"] = cloud::serverTimestamp();
    user["source"] = "public_signup";

    // The request the school decides on, stored under the same uid as the profile. It repeats the
    // applicant's details, so a field changed in one document usually needs the same change in the
    // other.
    Json approval = Json::object();
    approval["userId"] = signupStd(uid);
    approval["schoolId"] = signupStd(request.schoolId);
    approval["tenantId"] = signupStd(tenantId);
    approval["role"] = signupStd(role);
    approval["signupType"] = signupStd(request.accountType);
    approval["email"] = signupStd(email);
    approval["fullName"] = signupStd(fullName);
    // An absent number is an empty text here, while the profile above stores null.
    approval["mobile"] = signupStd(request.mobile.value_or(QString()));
    approval["status"] = "pending";
    approval["extra"] = extra;
    approval["photoUrl"] = "";
    approval["documents"] = Json::array();
    approval["createdAt"] = cloud::serverTimestamp();
    approval["requestedRole"] = signupStd(request.accountType);

    // The profile goes first, and the approval request is tried only when that succeeded. `failed`
    // stays empty as long as all went well.
    auto failed = co_await signupWrite(documents, QStringLiteral("users/") + uid, std::move(user), false,
                                       limits.write, QStringLiteral("Firestore users write timed out."));
    if (!failed) {
        failed = co_await signupWrite(documents, QStringLiteral("user_approvals/") + uid, std::move(approval), false,
                                      limits.write, QStringLiteral("Firestore user_approvals write timed out."));
    }
    // signupCleanup tries both paths whichever write failed, which also covers one that timed out
    // but was stored. The school existed before this sign-up, so there is nothing to roll back on
    // it.
    if (failed) {
        signupLog(QStringLiteral("role signup write failed: ") + *failed);
        co_await signupCleanup(identity, documents, uid, limits.cleanup);
        co_return fail(ServerFailure(*failed));
    }

    if (notifications) {
        try {
            const QStringList deciders = co_await signupDeciders(identity);
            // The directory document is passed along because notifyRoleSignup looks up the
            // school's inbox in it.
            co_await notifications->notifyRoleSignup(request.accountType, email, fullName, request.mobile,
                                                     request.schoolCode, schoolDoc, request.schoolId,
                                                     request.schoolName, tenantId, uid, deciders);
        } catch (const std::exception &error) {
            signupLog(QStringLiteral("notify failed: ") + QString::fromUtf8(error.what()));
        }
    }
    signupLog(QStringLiteral("role signup done in ") + signupElapsed(timer));
    co_return Result<void> {};
}

} // namespace veltra::auth
