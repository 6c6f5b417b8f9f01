#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/service_subscription.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace veltra::platform {

class DocumentStore;
class IdentityService;
class ListenerRegistration;

// Who is calling the back end: the signed-in identity and what its "users" document says about it.
// Everything the access rules decide on comes from here; the document's texts are read as the access
// layer needs them (role lower-cased without "_", "staff" read as "receptionist").
struct AccessSubject
{
    QString uid;
    QString email;
    // The identity has shown that it receives mail at `email`.
    bool emailVerified = false;
    // The "users" document exists and was read.
    bool hasProfile = false;
    QString role;
    QString schoolId;
    QString tenantId;
    QStringList permissions;
    // The approval rules let the account into the school's data (an operator always).
    bool approved = false;
    QString approvalStatus;
    // The school an operator has opened in preview.
    std::optional<QString> previewSchoolId;
    // The parent record ("parents/<id>") that the profile names ("parentRecordId"; the uid when absent).
    QString parentRecordId;
    // The teacher record ("teachers/<id>") that the profile names ("teacherRecordId"; the uid when absent);
    // it is the caller's own only while it names the caller back ("userId").
    QString teacherRecordId;
    // The staff record ("staff/<id>") that the profile names ("staffRecordId"; the uid when absent), the caller's
    // own on the same terms.
    QString staffRecordId;
    // The profile waits for a forced password change; `passwordChangedByUser`: the identity's password was
    // last set by the account itself (not by an administrator or at creation); `passwordSetAt`: when it was
    // last set (milliseconds since the epoch, 0 when unknown).
    bool mustChangePassword = false;
    bool passwordChangedByUser = false;
    qint64 passwordSetAt = 0;

    // The role of the shared server's gateway webhooks acting for one school; never read from a profile.
    static constexpr const char *kPaymentWebhookRole = "paymentwebhook";

    bool signedIn() const { return !uid.isEmpty(); }
    // The service operator (role "superadmin").
    bool isOperator() const;
    // The operator outside a preview: the one caller that reaches every school. Every rule that lets a
    // caller past the school boundary asks this.
    bool reachesEverySchool() const;
    bool hasRole(const QString &name) const { return role == name; }
    // One of the roles in a space-separated list; "admins" stands for the four school administrator roles,
    // "members" for every role of a person (not a service's).
    bool hasAnyRole(const QString &roles) const;
    // An approved school administrator (school admin, campus admin, principal, vice principal).
    bool isSchoolAdmin() const;
    // The school whose data the caller works on: the previewed school during an operator's preview, else
    // the caller's own school (empty when none).
    QString effectiveSchool() const;
    // Whether the caller may reach data of that school: an operator outside a preview reaches every school;
    // everyone else only their effective school, and only once approved.
    bool actsFor(const QString &schoolId) const;
};

// The subject that an account's "users" document describes, as the rules would see that account signed in
// (without its e-mail). A missing document gives a subject without a profile.
AccessSubject accessSubjectOfProfile(const QString &uid, const Json &profile);

// Binds the access rules to the signed-in identity. The subject is read from the identity service's
// current user and that user's "users" document (read through the unchecked store it is given, which
// never leaves the platform layer); it is kept while the uid stays the same and refreshed whenever the
// document changes or the signed-in account changes.
class AccessControl : public std::enable_shared_from_this<AccessControl>
{
public:
    // `profiles`: the unchecked document store the "users" documents are read from.
    AccessControl(std::shared_ptr<IdentityService> identity, std::shared_ptr<DocumentStore> profiles);
    ~AccessControl();
    AccessControl(const AccessControl &) = delete;
    AccessControl &operator=(const AccessControl &) = delete;

    // The access control of the program: bound to the identity service its plugin published and to the
    // default app's documents.
    static std::shared_ptr<AccessControl> shared();
    // A control whose subject is fixed and bound to no identity: a service of the shared server that acts
    // for one school (`kPaymentWebhookRole`), which no account's profile can name.
    static std::shared_ptr<AccessControl> forService(AccessSubject subject);
    // The shared instance when it is bound to `identity`, else a new one for that identity over the default
    // app's documents.
    static std::shared_ptr<AccessControl> forIdentity(const std::shared_ptr<IdentityService> &identity);

    // (Re)binds the identity service; the identity plugin calls it for the shared instance.
    void bindIdentity(std::shared_ptr<IdentityService> identity);

    // The caller as of now; reads the "users" document when the cached one is not the current user's.
    QCoro::Task<AccessSubject> subject();
    // The school of the signed-in caller as far as it is known without waiting (none when nobody is signed
    // in or the profile has not been read yet).
    std::optional<QString> signedInSchoolNow() const;

    // Opens or closes an operator's school preview. Honoured only while the same account, an operator, stays
    // signed in: another sign-in clears it.
    void setPreviewSchool(std::optional<QString> schoolId);
    const std::shared_ptr<IdentityService> &identity() const;
    // Forgets the cached profile (after a write to the caller's own "users" document).
    void invalidateProfile();

    // How long a temporary password (one the account must change, set by someone else) stays good; after
    // it the account reaches nothing but its own profile. Seven days unless changed.
    static void setTemporaryPasswordLifetime(std::chrono::seconds lifetime);
    static std::chrono::seconds temporaryPasswordLifetime();
    // Whether the subject's password is a temporary one (the profile asks for its change, someone else set
    // it) older than that lifetime at `nowMs` (milliseconds since the epoch).
    static bool temporaryPasswordLapsed(const AccessSubject &subject, qint64 nowMs);

private:
    struct State;
    void onIdentityChanged();
    void watchProfile(const QString &uid);
    AccessSubject withPreview(AccessSubject subject) const;

    std::unique_ptr<State> m_state;
};

} // namespace veltra::platform
